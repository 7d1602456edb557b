// A modem's answers taken apart from any bytes: lines hold no line end and
// stay within their bound, at most a bounded number wait, the partial line
// stays bounded, and neither the lines nor the lost-carrier verdict depend
// on how the bytes were cut (the first input byte picks the piece size). A
// "NO CARRIER" line of its own is always seen.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "link/modemtalk.h"
#include "tests/fuzz/fuzzinput.h"

namespace {

using orbis::fuzz::check;

struct Heard {
  std::vector<std::string> lines;
  bool carrierLost = false;
};

Heard hear(const uint8_t* bytes, size_t size, size_t piece) {
  orbis::ModemLines lines;
  orbis::CarrierWatch watch;
  Heard out;
  for (size_t at = 0; at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    lines.feed(bytes + at, n);
    check(lines.pending() <= orbis::ModemLines::MaxLine);
    // Taken after every piece, as the port does between reads.
    for (std::string line; lines.next(line);) {
      check(!line.empty() && line.size() <= orbis::ModemLines::MaxLine);
      check(line.find_first_of("\r\n") == std::string::npos);
      out.lines.push_back(line);
    }
    if (!out.carrierLost) out.carrierLost = watch.feed(bytes + at, n);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t piece = orbis::fuzz::takePieceSize(data, size);
  if (piece == 0) return 0;
  const Heard whole = hear(data, size, std::max<size_t>(size, 1));
  const Heard cut = hear(data, size, piece);
  // Lines taken after every piece of at most 16 bytes never overflow the queue.
  check(cut.lines.size() >= whole.lines.size());
  check(std::equal(whole.lines.rbegin(), whole.lines.rend(), cut.lines.rbegin()));
  check(whole.carrierLost == cut.carrierLost);
  for (const std::string& line : cut.lines) (void)orbis::modemAnswerText(line);

  std::vector<uint8_t> withLine(data, data + size);
  const std::string text = "\r\nNO CARRIER\r\n";
  withLine.insert(withLine.end(), text.begin(), text.end());
  check(hear(withLine.data(), withLine.size(), piece).carrierLost);
  return 0;
}
