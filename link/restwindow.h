// The whole rest of a frame is due by one time, however its bytes arrive.
// The link asks for the rest of a begun frame by a deadline counted from the
// last byte taken, and asks again for what is missing after a part; a peer
// that drips its bytes, each within the silence allowed, would be waited for
// one allowance per byte. A transport that keeps a RestWindow holds the
// deadline of the first ask for all later ones of the same frame, moved on
// only by the line time of bytes the frame turned out to have beyond those
// first asked (its length byte came in the meantime).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace orbis {

class RestWindow {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RestWindow(uint32_t baud = 0) { setBaud(baud); }
  void setBaud(uint32_t baud) {
    // A start bit, eight data bits and a stop bit.
    m_byteTime = std::chrono::nanoseconds(baud ? 10'000'000'000LL / baud : 0);
  }
  // Any other read: the next ask for a rest begins a frame of its own.
  void reset() { m_open = false; }
  // The deadline for an ask of count bytes whose own deadline is asked.
  Clock::time_point deadline(size_t count, Clock::time_point asked) {
    if (!m_open) {
      m_open = true;
      m_end = asked;
    } else if (count > m_left) {
      m_end += std::chrono::duration_cast<Clock::duration>(m_byteTime * static_cast<long long>(count - m_left));
    }
    m_left = count;
    return std::min(asked, m_end);
  }
  // got bytes of the last ask came.
  void took(size_t got) {
    m_left -= std::min(got, m_left);
    if (m_left == 0) m_open = false;
  }

 private:
  std::chrono::nanoseconds m_byteTime{0};
  bool m_open = false;
  size_t m_left = 0;
  Clock::time_point m_end{};
};

}  // namespace orbis
