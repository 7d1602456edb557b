// The time the link runs on: now, and a sleep. The programs use the system's
// steady clock; tests give the link a clock of their own that moves only when
// the line they simulate waits (tests/support/simline.h), so that a reply
// 3 s late costs no real time.
#pragma once

#include <chrono>

namespace orbis {

class LinkClock {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~LinkClock() = default;
  virtual Clock::time_point now() const = 0;
  virtual void sleepFor(std::chrono::milliseconds duration) = 0;
};

// The steady clock and a real sleep.
LinkClock& systemLinkClock();

}  // namespace orbis
