// The telnet decoder fed any bytes: it never gives more data than it was fed,
// a subnegotiation never outgrows its bound, and neither the data nor the
// commands depend on how the bytes were cut into pieces (the first input byte
// picks the piece size). Data escaped and decoded again come back unchanged,
// with no command among them.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "link/telnet.h"
#include "tests/fuzz/fuzzinput.h"

namespace {

using namespace orbis::telnet;
using orbis::fuzz::check;

struct Decoded {
  std::vector<uint8_t> data;
  std::string events;
};

Decoded decodeInPieces(const uint8_t* bytes, size_t size, size_t piece) {
  Decoder d;
  Decoded out;
  std::vector<uint8_t> buffer(piece);
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    const size_t got = d.decode(bytes + at, n, buffer.data(), [&](const Event& e) {
      check(e.sub.size() <= MaxSub);
      out.events += char(e.kind);
      out.events += char(e.verb);
      out.events += char(e.option);
      out.events += std::to_string(e.sub.size());
      out.events.append(e.sub.begin(), e.sub.end());
    });
    check(got <= n);
    out.data.insert(out.data.end(), buffer.begin(), buffer.begin() + long(got));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t piece = orbis::fuzz::takePieceSize(data, size);
  if (piece == 0) return 0;
  const Decoded whole = decodeInPieces(data, size, std::max<size_t>(size, 1));
  const Decoded cut = decodeInPieces(data, size, piece);
  check(whole.data == cut.data && whole.events == cut.events);

  const std::vector<uint8_t> escaped = escape({data, size});
  const Decoded back = decodeInPieces(escaped.data(), escaped.size(), piece);
  check(back.events.empty() && back.data == std::vector<uint8_t>(data, data + size));
  return 0;
}
