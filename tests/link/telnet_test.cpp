// The telnet codec against hand-written byte sequences.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/telnet.h"

namespace orbis::test {
namespace {

using namespace orbis::telnet;
using Bytes = std::vector<uint8_t>;

// What the decoder made of some bytes, written out: the data as hex, then the
// events in brackets.
std::string decoded(const Bytes& in, size_t piece) {
  Decoder d;
  std::string out, data;
  char hex[4];
  for (size_t at = 0; at < in.size(); at += piece) {
    const size_t n = std::min(piece, in.size() - at);
    Bytes bytes(n);
    const size_t got = d.decode(in.data() + at, n, bytes.data(), [&](const Event& e) {
      switch (e.kind) {
        case Event::Kind::Negotiation:
          out += "[" + std::to_string(e.verb) + " " + std::to_string(e.option) + "]";
          break;
        case Event::Kind::Subnegotiation:
          out += "[SB";
          for (uint8_t b : e.sub) out += " " + std::to_string(b);
          out += "]";
          break;
        case Event::Kind::Command:
          out += "[C " + std::to_string(e.verb) + "]";
          break;
        case Event::Kind::SubTooLong:
          out += "[LONG " + std::to_string(e.option) + "]";
          break;
      }
    });
    for (size_t i = 0; i < got; ++i) {
      std::snprintf(hex, sizeof hex, "%02X", bytes[i]);
      data += hex;
    }
  }
  return data + out;
}

TEST(TelnetDecoder, SplitsDataFromCommandsHoweverTheBytesArrive) {
  struct Case {
    Bytes in;
    std::string out;
  };
  Bytes longSub{IAC, SB, OptComPort};
  longSub.insert(longSub.end(), MaxSub + 3, 0x41);
  std::string longOut = "414141[LONG 44]";
  const Case cases[] = {
      {{0x41, 0x0D, 0x00, 0x42}, "410D0042"},
      {{0x41, IAC, IAC, 0x42}, "41FF42"},
      {{IAC, DO, OptBinary, 0x41}, "41[253 0]"},
      {{IAC, WILL, OptComPort, IAC, WONT, 1}, "[251 44][252 1]"},
      {{IAC, 241, 0x41, IAC, 249}, "41[C 241][C 249]"},
      // A speed confirmation whose value holds a doubled 0xFF.
      {{IAC, SB, OptComPort, 101, 0, 0, IAC, IAC, 0x10, IAC, SE, 0x55}, "55[SB 44 101 0 0 255 16]"},
      {{IAC, SB, IAC, SE}, "[SB]"},
      {longSub, longOut},
  };
  for (const Case& c : cases) {
    for (const size_t piece : {size_t(1), size_t(2), size_t(1000)}) {
      EXPECT_EQ(decoded(c.in, piece), c.out) << "in pieces of " << piece;
    }
  }
}

TEST(TelnetEncoder, DoublesEveryIac) {
  EXPECT_EQ(escape(Bytes{0x01, IAC, 0x0D, IAC, IAC}), (Bytes{0x01, IAC, IAC, 0x0D, IAC, IAC, IAC, IAC}));
  EXPECT_EQ(comPort(SetBaudRate, speedValue(0x00FF2580)),
            (Bytes{IAC, SB, OptComPort, SetBaudRate, 0x00, IAC, IAC, 0x25, 0x80, IAC, SE}));
  EXPECT_EQ(speedOf(speedValue(57600)), 57600);
  EXPECT_EQ(speedOf(Bytes{1, 2, 3}), -1);
}

}  // namespace
}  // namespace orbis::test
