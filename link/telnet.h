// Telnet (RFC 854) as the com-port option (RFC 2217) uses it: a decoder that
// splits a byte stream into data and commands, and the encoders for what a
// client or a converter sends. Pure functions over bytes, shared by the link's
// RFC 2217 port and the emulator's network server.
//
// The decoder holds a few bytes of state whatever it is fed: a subnegotiation
// longer than MaxSub is cut off and reported (Event::SubTooLong), so a peer
// that opens one and never closes it cannot swallow the data that follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orbis::telnet {

constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t OptBinary = 0, OptSuppressGoAhead = 3, OptComPort = 44;

// Com-port option commands (client to converter); the converter answers command
// c with c + ServerOffset and the value it set.
constexpr uint8_t SetBaudRate = 1, SetDataSize = 2, SetParity = 3, SetStopSize = 4;
constexpr uint8_t ServerOffset = 100;
// Values of SetParity and SetStopSize.
constexpr uint8_t ParityNone = 1, ParityOdd = 2, ParityEven = 3, ParityMark = 4, ParitySpace = 5;
constexpr uint8_t StopOne = 1, StopTwo = 2, StopOneAndHalf = 3;

// The longest subnegotiation kept, option byte included: the com-port
// option's longest (a speed) is six.
constexpr size_t MaxSub = 64;

struct Event {
  enum class Kind {
    Negotiation,     // verb (WILL, WONT, DO, DONT) and option
    Subnegotiation,  // sub: option byte first, doubled IAC undone
    Command,         // IAC and any other verb (NOP, GA, ...): verb
    SubTooLong,      // a subnegotiation ran past MaxSub bytes; dropped
  };
  Kind kind = Kind::Command;
  uint8_t verb = 0;
  uint8_t option = 0;
  std::span<const uint8_t> sub;
};

class Decoder {
 public:
  // Decodes count bytes. Data bytes go to data (room for count bytes is
  // enough); each command is handed to onEvent as it ends, its sub valid
  // only during the call. Returns the number of data bytes written.
  template <typename OnEvent>
  size_t decode(const uint8_t* bytes, size_t count, uint8_t* data, OnEvent&& onEvent) {
    size_t n = 0;
    for (size_t i = 0; i < count; ++i) {
      Event e;
      switch (step(bytes[i], data, n, e)) {
        case Step::None:
          break;
        case Step::Event:
          onEvent(static_cast<const Event&>(e));
          break;
      }
    }
    return n;
  }
  // True between an IAC and the end of its command.
  bool inCommand() const { return m_state != State::Data; }
  void reset() { *this = Decoder(); }

 private:
  enum class Step { None, Event };
  enum class State { Data, Iac, Verb, Sub, SubIac };
  Step step(uint8_t b, uint8_t* data, size_t& n, Event& e);
  State m_state = State::Data;
  uint8_t m_verb = 0;
  uint8_t m_sub[MaxSub] = {};
  size_t m_subLength = 0;
};

// The bytes as data: every IAC doubled.
std::vector<uint8_t> escape(std::span<const uint8_t> data);
// IAC verb option.
std::vector<uint8_t> negotiation(uint8_t verb, uint8_t option);
// IAC SB option command value IAC SE, IAC in the value doubled.
std::vector<uint8_t> comPort(uint8_t command, std::span<const uint8_t> value);
// A speed as the com-port option carries it: four bytes, most significant first.
std::vector<uint8_t> speedValue(uint32_t baud);
// The speed in a SetBaudRate subnegotiation's value; -1 when it is not four bytes.
long long speedOf(std::span<const uint8_t> value);

}  // namespace orbis::telnet
