// How late the link's thread takes a reply's last byte over a pseudo-terminal:
// from the moment the last byte of a 64-byte block's reply went into the
// line until the link's read returned with the whole frame (the Qt port's
// sleep until the rest is due and its read of what is left). Reported at
// 9600 and 57600 bit/s, as the machine is and with a busy loop on every
// core, not judged: it is a property of this machine's wake-ups.
//
// The meter here is a small loop on the pty's master, not the emulator: it
// writes each reply byte by byte at the line's speed and notes when it wrote
// the last one, so that the lateness is measured from a known time.
//
//   orbis-wakeup-bench [--exchanges N]   N block reads per row (default 200)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/busyload.h"
#include "link/frame.h"
#include "link/umod07.h"
#include "sim/meter.h"

namespace {

using namespace std::chrono;
using Clock = steady_clock;
using orbis::Tmod07;

// The meter's side: answers each block read with 64 bytes, one byte time
// apart from the first, and keeps when the last one was written.
class PacedReplier {
 public:
  PacedReplier(int master, uint32_t baud) : m_master(master), m_byteTime(nanoseconds(10'000'000'000LL / baud)) {
    m_thread = std::thread([this] { run(); });
  }
  ~PacedReplier() {
    m_stop = true;
    m_thread.join();
  }
  // When the last byte of the n-th reply was written.
  Clock::time_point lastByte(size_t n) {
    std::lock_guard lock(m_mutex);
    return n < m_lastBytes.size() ? m_lastBytes[n] : Clock::time_point{};
  }

 private:
  void run() {
    orbis::sim::RequestParser parser;
    uint8_t buffer[256];
    std::vector<uint8_t> data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + 1);
    const std::vector<uint8_t> reply = orbis::frame::buildReply(0, 0x0F, 0x01, data);
    while (!m_stop) {
      pollfd ready{m_master, POLLIN, 0};
      if (::poll(&ready, 1, 50) != 1) continue;
      const ssize_t n = ::read(m_master, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) {
        if (!parser.feed(buffer[i])) continue;
        // A turnaround of 1 ms, then the reply at the line's pace.
        const Clock::time_point start = Clock::now() + milliseconds(1);
        Clock::time_point written{};
        for (size_t b = 0; b < reply.size(); ++b) {
          std::this_thread::sleep_until(start + m_byteTime * Clock::rep(b + 1));
          if (::write(m_master, &reply[b], 1) != 1) break;
          written = Clock::now();
        }
        std::lock_guard lock(m_mutex);
        m_lastBytes.push_back(written);
      }
    }
  }

  int m_master;
  Clock::duration m_byteTime;
  std::atomic<bool> m_stop{false};
  std::mutex m_mutex;
  std::vector<Clock::time_point> m_lastBytes;
  std::thread m_thread;
};

struct Row {
  bool ok = true;
  std::vector<double> lateMs;
};

Row measure(uint32_t baud, int exchanges) {
  Row row;
  int master = -1, slave = -1;
  char name[128] = {};
  if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return {false, {}};
  termios tio{};
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);
  {
    PacedReplier meter(master, baud);
    // The link on a thread of its own without an event loop, as in the program.
    std::thread worker([&] {
      Tmod07 link;
      if (!link.OpenPort(name, baud) || !link.awaitQuietLine()) {
        row.ok = false;
        return;
      }
      uint8_t block[64];
      for (int i = 0; i < exchanges && row.ok; ++i) {
        row.ok = link.ReadBlock(0, 0x40, 64, block) == orbis::link::Ok;
        const Clock::time_point taken = Clock::now();
        const Clock::time_point last = meter.lastByte(size_t(i));
        if (row.ok && last != Clock::time_point{})
          row.lateMs.push_back(duration<double, std::milli>(taken - last).count());
        std::this_thread::sleep_for(milliseconds(5));
      }
      link.ClosePort();
    });
    worker.join();
  }
  ::close(slave);
  ::close(master);
  return row;
}

double at(std::vector<double> v, double fraction) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(fraction * double(v.size())))];
}

}  // namespace

int main(int argc, char** argv) {
  int exchanges = 200;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--exchanges") == 0 && i + 1 < argc) {
      exchanges = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--exchanges N]\n", argv[0]);
      return 2;
    }
  }
  bool ok = true;
  for (const bool loaded : {false, true}) {
    const orbis::bench::BusyLoad load(loaded);
    std::printf("%s; a 71-byte reply per exchange, %d exchanges; load average at the start: %s\n",
                loaded ? "LOADED (a busy loop on every core)" : "as the machine is", exchanges,
                orbis::bench::loadAverage().c_str());
    std::printf("%6s %10s %10s %10s %10s\n", "baud", "median ms", "90% ms", "99% ms", "max ms");
    for (const uint32_t baud : {57600u, 9600u}) {
      const Row row = measure(baud, exchanges);
      if (!row.ok || row.lateMs.empty()) {
        std::printf("%6u failed\n", baud);
        ok = false;
        continue;
      }
      std::printf("%6u %10.2f %10.2f %10.2f %10.2f\n", baud, at(row.lateMs, 0.5), at(row.lateMs, 0.9),
                  at(row.lateMs, 0.99), *std::max_element(row.lateMs.begin(), row.lateMs.end()));
    }
  }
  return ok ? 0 : 1;
}
