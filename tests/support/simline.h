// The emulator's meter (sim::Meter) behind a port in virtual time: the link
// runs on a VirtualClock that moves only when the line waits, and every reply
// goes through a fault script (delay, loss, copies, overtaking, a pause
// inside it, noise before it), beside frames nobody asked for and replies
// owed to requests of an earlier link. Each frame on the line is known by
// the request it answers, so a test can check where every reply the link
// took came from.
//
//   test::VirtualClock clock;
//   sim::Meter meter;
//   auto line = std::make_unique<test::SimLine>(meter, clock);
//   test::SimLine* sim = line.get();
//   Tmod07 link(std::move(line), &clock);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/linkclock.h"
#include "link/serialport.h"
#include "link/umod07.h"
#include "sim/meter.h"

namespace orbis::test {

class VirtualClock final : public LinkClock, public Sleeper {
 public:
  Clock::time_point now() const override { return m_now; }
  void sleepFor(std::chrono::milliseconds d) override { m_now += d; }
  void sleepMs(uint32_t ms) override { m_now += std::chrono::milliseconds(ms); }
  void advanceTo(Clock::time_point t) {
    if (t > m_now) m_now = t;
  }
  // Milliseconds since the clock began.
  double ms() const { return std::chrono::duration<double, std::milli>(m_now - kStart).count(); }

 private:
  static constexpr Clock::time_point kStart{std::chrono::hours(1)};
  Clock::time_point m_now = kStart;
};

// What becomes of one reply of the meter.
struct ReplyFault {
  int delayMs = 1;      // from the request's last byte to the reply's first
  bool lost = false;    // never sent
  int copies = 1;       // sent this many times, copyGapMs apart (end to start)
  int copyGapMs = 10;
  bool overtaken = false;  // the replies after it do not wait for it to be sent
  int splitAt = 0;         // a pause of splitGapMs after this many of its bytes
  int splitGapMs = 0;
  std::vector<uint8_t> noiseBefore;  // bytes sent just before it
};

// A frame on the line, and what it is.
struct LineFrame {
  std::vector<uint8_t> bytes;
  // The request it answers, by its index in requests(); -1 for a frame
  // nobody asked for, -2 - i for the i-th request of an earlier link.
  long request = -1;
  bool copy = false;  // a second or later copy of a reply
};

class SimLine final : public SerialPort {
 public:
  SimLine(sim::Meter& meter, VirtualClock& clock, uint32_t baud = 57600);

  // The fault of the reply to the n-th request (0-based); none by default.
  std::function<ReplyFault(size_t request)> faults;
  // A valid frame nobody asked for, arriving at ms on the clock.
  void unsolicited(double ms, std::vector<uint8_t> frame);
  // A request that an earlier link sent (the meter handles it now) whose
  // reply arrives delayMs from now, after the ones owed before it.
  void owedFromBefore(std::span<const uint8_t> request, int delayMs);

  bool open(const std::string& device, uint32_t baud) override;
  void close() override { m_open = false; }
  bool isOpen() const override { return m_open; }
  void purge() override;
  size_t write(const uint8_t* data, size_t count) override;
  ReadResult read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) override;
  ReadResult readRest(uint8_t* data, size_t count, size_t& got, Clock::time_point deadline) override;
  // Behind a network the link waits as the transport says (the time-outs it
  // is configured with), not by the cable's per-byte budget.
  bool network = false;
  std::optional<ReplyTimeouts> replyTimeouts() const override {
    return network ? std::optional<ReplyTimeouts>(m_timeouts) : std::nullopt;
  }
  void configure(const TransportOptions& options) override { m_timeouts = options.network; }

  const std::vector<std::vector<uint8_t>>& requests() const { return m_requests; }
  const std::vector<LineFrame>& frames() const { return m_frames; }
  // The frame whose last byte was the last one read, if a read ended one.
  std::optional<size_t> lastFrameEnded() const { return m_lastEnded; }
  // Bytes still to arrive or waiting to be read.
  size_t pending() const { return m_line.size(); }
  // Whether anything is still to arrive after now.
  bool quietFromNow() const;
  uint32_t baud() const { return m_baud; }

 private:
  using Clock = LinkClock::Clock;
  struct Byte {
    uint8_t value;
    long frame;  // index in m_frames, -1 for noise
    bool last;   // the frame's last byte
  };
  Clock::duration byteTime() const;
  // Puts bytes on the line from start on, one byte time apart (a pause after
  // splitAt bytes); returns when its last byte is in.
  Clock::time_point place(Clock::time_point start, const std::vector<uint8_t>& bytes, long frame, int splitAt = 0,
                          int splitGapMs = 0);
  void reply(std::span<const uint8_t> request, long index, Clock::time_point heard, const ReplyFault& fault);
  size_t take(uint8_t* data, size_t max);

  sim::Meter& m_meter;
  VirtualClock& m_clock;
  uint32_t m_baud;
  Clock::duration m_byteTime{};
  bool m_open = false;
  // Bytes in the order they arrive (equal times in the order placed).
  std::deque<std::pair<Clock::time_point, Byte>> m_line;
  // When the line carries a frame (or noise), from and to.
  std::vector<std::pair<Clock::time_point, Clock::time_point>> m_busy;
  // When the meter's last reply that keeps its order has left.
  Clock::time_point m_orderedEnd{};
  std::vector<std::vector<uint8_t>> m_requests;
  std::vector<LineFrame> m_frames;
  std::optional<size_t> m_lastEnded;
  long m_owedBefore = 0;
  sim::RequestParser m_parser;
  ReplyTimeouts m_timeouts;
};

}  // namespace orbis::test

namespace orbis::test {

// Watches the link over a SimLine: every reply the link takes must be the
// meter's answer to the request it was taken for (its very bytes, sent since
// another request last went out: an earlier attempt of the same request
// gives the same answer), and every frame the link reports must name the
// request being sent or answered as it was sent. Keeps the trace for a
// failure's message.
class ProvenanceCheck final : public LinkObserver {
 public:
  explicit ProvenanceCheck(const SimLine& line) : m_line(line) {}
  void frameSeen(const LinkFrame& frame) override;
  // Replies taken that came from another request, or from none.
  std::vector<std::string> violations;
  size_t taken = 0;
  // Taken replies that were the meter's answers to requests of an earlier link.
  size_t takenFromBefore = 0;
  std::string trace() const;

 private:
  // A frame as it was seen, formatted only when trace() is asked (a failure's
  // message): formatting every frame of thousands of runs costs more than the runs.
  struct Seen {
    LinkFrame frame;  // its spans point into the two vectors below
    std::vector<uint8_t> bytes, request;
  };
  const SimLine& m_line;
  std::vector<uint8_t> m_lastRequest;
  size_t m_runStart = 0;
  std::vector<Seen> m_trace;
};

}  // namespace orbis::test
