// What a modem says, taken apart: its answers as lines, and the "NO CARRIER"
// that tells of a lost call among the bytes that arrive during it. Pure code
// over bytes, bounded whatever comes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace orbis {

// The modem's answers (ended by CR or LF) one by one, empty lines skipped.
// A line longer than MaxLine keeps its first MaxLine bytes; at most MaxLines
// complete lines wait to be taken, older ones going first.
class ModemLines {
 public:
  static constexpr size_t MaxLine = 256;
  static constexpr size_t MaxLines = 16;
  void feed(const uint8_t* bytes, size_t count);
  // The oldest complete line not yet taken; false when there is none.
  bool next(std::string& line);
  void clear();
  // Bytes of the line still being received.
  size_t pending() const { return m_partial.size(); }

 private:
  std::string m_partial;
  std::deque<std::string> m_lines;
};

// Looks for "NO CARRIER" on a line of its own (CR or LF before and after) in
// the bytes that arrive between frames; the bytes of a frame are not fed, so
// the text inside meter data never ends a call.
class CarrierWatch {
 public:
  // True once the line has been seen whole.
  bool feed(const uint8_t* bytes, size_t count);
  // A frame came between: what was before it is no longer the same line.
  void clear() { m_tail.clear(); }

 private:
  std::string m_tail;
};

// The Russian reason for a modem's final answer; empty for OK, CONNECT and
// anything that is not a final answer.
std::string modemAnswerText(const std::string& answer);

}  // namespace orbis
