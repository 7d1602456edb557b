/*
 * Simulates a serial line to a meter in virtual time and checks where the replies the link accepts
 * came from. Written bytes go through the request parser to the meter, and its answers are queued
 * in m_line as bytes with arrival times. Reads move the shared clock forward, remove bytes and
 * note the frame that ended last. ProvenanceCheck compares that note with the recorded requests
 * and frames, so it must see a request before it is written.
 */
#include "tests/support/simline.h"

#include <algorithm>

namespace orbis::test {

namespace {

// Ten bit times per byte: 57600 baud gives 173611 ns. A baud of 0 counts as 1 to avoid dividing by
// zero.
LinkClock::Clock::duration byteTimeAt(uint32_t baud) {
  return std::chrono::duration_cast<LinkClock::Clock::duration>(
      std::chrono::nanoseconds(10'000'000'000LL / std::max(baud, 1u)));
}

}  // namespace

SimLine::SimLine(sim::Meter& meter, VirtualClock& clock, uint32_t baud)
    : m_meter(meter), m_clock(clock), m_baud(baud), m_byteTime(byteTimeAt(baud)) {}

bool SimLine::open(const std::string&, uint32_t baud) {
  m_baud = baud;
  m_byteTime = byteTimeAt(baud);
  m_open = true;
  return true;
}

SimLine::Clock::duration SimLine::byteTime() const { return m_byteTime; }

SimLine::Clock::time_point SimLine::place(Clock::time_point start, const std::vector<uint8_t>& bytes, long frame,
                                          int splitAt, int splitGapMs) {
  // One sender on the line: a frame waits until the line is free for all of it.
  const Clock::duration length = byteTime() * Clock::rep(bytes.size()) +
                                 (splitAt > 0 ? std::chrono::milliseconds(splitGapMs) : Clock::duration::zero());
  // The scan repeats after a move because m_busy is not sorted by time. Frames may touch: with 10
  // to 15 ms busy, a 4 ms frame wanted at 8 goes to 15, while one wanted at 6 stays.
  for (bool moved = true; moved;) {
    moved = false;
    for (const auto& [from, to] : m_busy)
      if (start < to && from < start + length) {
        start = to;
        moved = true;
      }
  }
  m_busy.emplace_back(start, start + length);
  Clock::time_point t = start;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (splitAt > 0 && i == size_t(splitAt)) t += std::chrono::milliseconds(splitGapMs);
    t += byteTime();
    const Byte byte{bytes[i], frame, frame >= 0 && i + 1 == bytes.size()};
    if (m_line.empty() || m_line.back().first <= t) {
      m_line.emplace_back(t, byte);
    } else {
      // An overtaking frame can land among bytes already queued. Reading and purging work from the
      // front, so m_line must stay sorted.
      const auto at = std::upper_bound(m_line.begin(), m_line.end(), t,
                                       [](Clock::time_point x, const auto& e) { return x < e.first; });
      m_line.emplace(at, t, byte);
    }
  }
  return t;
}

void SimLine::reply(std::span<const uint8_t> request, long index, Clock::time_point heard, const ReplyFault& fault) {
  // The meter handles the request even if the reply is then lost, so a lost reply does not mean an
  // unheard request.
  const sim::Meter::Response response = m_meter.handle(request);
  if (response.bytes.empty() || fault.lost) return;
  Clock::time_point start = heard + std::chrono::milliseconds(std::max(fault.delayMs, 0));
  // A meter sends its replies one after another, in the order asked.
  if (!fault.overtaken) start = std::max(start, m_orderedEnd);
  Clock::time_point end = start;
  for (int copy = 0; copy < std::max(fault.copies, 1); ++copy) {
    if (copy == 0 && !fault.noiseBefore.empty()) start = place(start, fault.noiseBefore, -1);
    m_frames.push_back({response.bytes, index, copy > 0});
    end = place(start, response.bytes, long(m_frames.size() - 1), fault.splitAt, fault.splitGapMs);
    // Later ordered replies wait for the first copy only; further copies delay them just where
    // they occupy the line.
    if (copy == 0 && !fault.overtaken) m_orderedEnd = end;
    start = end + std::chrono::milliseconds(fault.copyGapMs);
  }
}

void SimLine::unsolicited(double ms, std::vector<uint8_t> frame) {
  const auto at = Clock::time_point(std::chrono::hours(1)) +
                  std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
  m_frames.push_back({frame, -1, false});
  place(at, frame, long(m_frames.size() - 1));
}

void SimLine::owedFromBefore(std::span<const uint8_t> request, int delayMs) {
  ReplyFault fault;
  fault.delayMs = delayMs;
  // Indexes run -2, -3 and on, clear of the -1 for unsolicited frames. m_requests is left alone,
  // so new requests still count from 0.
  reply(request, -2 - m_owedBefore++, m_clock.now(), fault);
}

void SimLine::purge() {
  // Bytes due after now stay queued, so a late reply can still arrive after a purge.
  const Clock::time_point now = m_clock.now();
  while (!m_line.empty() && m_line.front().first <= now) m_line.pop_front();
}

size_t SimLine::write(const uint8_t* data, size_t count) {
  if (!m_open) return 0;
  // The request is on the line for its bytes' time; the meter hears it at its end.
  m_clock.sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(byteTime() * Clock::rep(count)));
  for (size_t i = 0; i < count; ++i) {
    // m_parser outlives the call, so a request may be spread over several writes.
    if (std::optional<std::vector<uint8_t>> request = m_parser.feed(data[i])) {
      const long index = long(m_requests.size());
      m_requests.push_back(*request);
      reply(*request, index, m_clock.now(), faults ? faults(size_t(index)) : ReplyFault{});
    }
  }
  return count;
}

size_t SimLine::take(uint8_t* data, size_t max) {
  size_t n = 0;
  const Clock::time_point now = m_clock.now();
  for (; !m_line.empty() && m_line.front().first <= now && n < max; m_line.pop_front()) {
    const Byte& byte = m_line.front().second;
    data[n++] = byte.value;
    if (byte.last) m_lastEnded = size_t(byte.frame);
  }
  return n;
}

SerialPort::ReadResult SimLine::read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) {
  count = 0;
  if (!m_open) return ReadResult::PortError;
  if (max == 0) return ReadResult::Timeout;
  // A byte due exactly at the deadline is still delivered.
  if (m_line.empty() || m_line.front().first > deadline) {
    m_clock.advanceTo(deadline);
    return ReadResult::Timeout;
  }
  m_clock.advanceTo(m_line.front().first);
  count = take(data, max);
  return ReadResult::Bytes;
}

SerialPort::ReadResult SimLine::readRest(uint8_t* data, size_t count, size_t& got, Clock::time_point deadline) {
  got = 0;
  if (!m_open) return ReadResult::PortError;
  // Waits for the count-th byte to come, or the deadline.
  if (m_line.size() >= count) {
    m_clock.advanceTo(std::min(m_line[count - 1].first, deadline));
  } else {
    m_clock.advanceTo(deadline);
  }
  got = take(data, count);
  // A short count is still Bytes: if 3 of 4 bytes arrive by the deadline, got is 3.
  return got > 0 ? ReadResult::Bytes : ReadResult::Timeout;
}

bool SimLine::quietFromNow() const { return m_line.empty(); }

}  // namespace orbis::test

#include "link/linktrace.h"

namespace orbis::test {

void ProvenanceCheck::frameSeen(const LinkFrame& f) {
  // The cap limits what trace() can show, not the checks below. The frame holds only spans, so
  // their contents are copied.
  if (m_trace.size() < 4000) {
    Seen& seen = m_trace.emplace_back();
    seen.frame = f;
    seen.bytes.assign(f.bytes.begin(), f.bytes.end());
    seen.request.assign(f.request.begin(), f.request.end());
  }
  if (f.kind == LinkFrame::Kind::Request) {
    // Repeating a request keeps m_runStart, so a late answer to an earlier attempt passes: with A
    // sent as 4 and 5, answers to both are accepted. If B then goes out as 6 and A again as 7, the
    // start is 7 and an answer to 4 is a violation.
    const std::vector<uint8_t> request(f.bytes.begin(), f.bytes.end());
    // The request about to be written gets the next index.
    if (request != m_lastRequest) m_runStart = m_line.requests().size();
    m_lastRequest = request;
    return;
  }
  // A reply that came is reported for the request last sent; an attempt
  // that failed unsent names the request that did not go.
  if (f.kind == LinkFrame::Kind::Reply && !f.bytes.empty() && !std::ranges::equal(f.request, m_lastRequest))
    violations.push_back("a reply reported for a request other than the last sent");
  if (f.kind != LinkFrame::Kind::Reply || f.status != 0) return;
  ++taken;
  // This is the right frame only if the link reports a reply before reading the end of another.
  const std::optional<size_t> ended = m_line.lastFrameEnded();
  if (!ended) {
    violations.push_back("a reply taken that no frame on the line ended");
    return;
  }
  const LineFrame& source = m_line.frames()[*ended];
  if (!std::ranges::equal(source.bytes, f.bytes)) {
    violations.push_back("a reply taken whose bytes are not the frame that ended last");
    return;
  }
  // Negative indexes are sorted out first, so the casts to size_t below see only real request
  // indexes.
  if (source.request <= -2) {
    ++takenFromBefore;
    violations.push_back("a reply owed to an earlier link taken for " + describeRequest(f.request));
  } else if (source.request < 0) {
    violations.push_back("a frame nobody asked for taken for " + describeRequest(f.request));
  } else if (size_t(source.request) < m_runStart ||
             !std::ranges::equal(m_line.requests()[size_t(source.request)], f.request)) {
    violations.push_back("the answer to " + describeRequest(m_line.requests()[size_t(source.request)]) +
                         " (request " + std::to_string(source.request) + ") taken for " + describeRequest(f.request));
  }
}

std::string ProvenanceCheck::trace() const {
  std::string s;
  for (const Seen& seen : m_trace) {
    // The saved frame's spans still refer to the buffers given to frameSeen(), so a copy is
    // pointed at the saved vectors before formatting.
    LinkFrame f = seen.frame;
    f.bytes = seen.bytes;
    f.request = seen.request;
    s += traceLine(traceRow(f, LinkClock::Clock::time_point(std::chrono::hours(1)))) + "\n";
  }
  return s;
}

}  // namespace orbis::test
