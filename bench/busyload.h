// The benches' two machines: as it is, and with a busy loop on every core
// beside the measurement, as on an engineer's laptop that is never idle.
#pragma once

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace orbis::bench {

// While it lives, a busy loop runs on every core (when on).
class BusyLoad {
 public:
  explicit BusyLoad(bool on) {
    if (!on) return;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i)
      m_threads.emplace_back([this] {
        volatile unsigned long spin = 0;
        while (!m_stop.load(std::memory_order_relaxed)) spin = spin + 1;
      });
  }
  ~BusyLoad() {
    m_stop = true;
    for (std::thread& t : m_threads) t.join();
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;

 private:
  std::atomic<bool> m_stop{false};
  std::vector<std::thread> m_threads;
};

// /proc/loadavg as it reads now.
inline std::string loadAverage() {
  std::string line;
  std::getline(std::ifstream("/proc/loadavg"), line);
  return line;
}

}  // namespace orbis::bench
