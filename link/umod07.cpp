#include "link/umod07.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "link/frame.h"
#include "link/transport.h"

namespace orbis {

namespace {

std::tm systemLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  return local;
}

bool sameFrame(std::span<const uint8_t> a, std::span<const uint8_t> b) { return std::ranges::equal(a, b); }

uint8_t bcd(int value) { return static_cast<uint8_t>(((value / 10) % 10) << 4 | (value % 10)); }

// Data bytes after the command's own header bytes must keep the whole
// request within RequestBuf.
void checkRequestData(size_t n) {
  if (n > frame::MaxRequestData) throw std::length_error("request data longer than a frame holds");
}

}  // namespace

std::string systemPortName(const std::string& portName) {
#ifdef _WIN32
  return portName;
#else
  if (portName.size() > 3 && portName.compare(0, 3, "COM") == 0 &&
      std::all_of(portName.begin() + 3, portName.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    const std::string digits = portName.substr(3);
    if (digits.size() <= 3) {
      const int n = std::stoi(digits);
      if (n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
    }
  }
  return portName;
#endif
}

Tmod07::Tmod07(std::unique_ptr<SerialPort> port)
    : localTime(systemLocalTime), m_port(port ? std::move(port) : makeTransportPort()) {
  m_port->setTalkObserver(this);
  InitLink();
}

Tmod07::~Tmod07() { ClosePort(); }

void Tmod07::InitLink() {
  ClosePort();
  LinkStatus = link::Ok;
  PortName.clear();
  BaudRate = 0;
  Tb = 120;
  Tp = 250;
  Nr = 5;
  m_replyMayFollow = false;
  m_lostTrack = false;
  m_unanswered.clear();
  m_learned.clear();
  ResetCounters();
}

bool Tmod07::OpenPort(const std::string& portName, uint32_t baud, std::function<bool()> stop) {
  if (PortOpen) {
    if (portName == PortName && baud == BaudRate) {
      m_port->setStopCheck(std::move(stop));
      LinkStatus = link::Ok;
      return true;
    }
    ClosePort();
  }
  const std::string device = systemPortName(portName);
  // Asked while the port is open too: a transport's read ends at a stop.
  m_port->setStopCheck(std::move(stop));
  const bool opened = m_port->open(device, baud);
  if (!opened) {
    m_port->setStopCheck({});
    m_problem = m_port->problem();
    if (m_problem.kind == PortProblem::Kind::None) m_problem = diagnoseOpenFailure(device, false, {});
    LinkStatus = link::PortFailed;
    PortOpen = false;
    return false;
  }
  // Replies still owed on this line stay owed; on another one they are not.
  // A request whose reply length was never seen belongs to an operation that
  // ended on it; nothing could be told from its reply, so it is let go.
  if (portName != PortName) m_unanswered.clear();
  m_lostTrack = std::erase_if(m_unanswered, [this](const Frame& r) { return replyDataOf(r) < 0; }) > 0;
  m_problem = {};
  PortName = portName;
  BaudRate = baud;
  LinkStatus = link::Ok;
  PortOpen = true;
  m_port->purge();
  notifyOpen();
  return true;
}

void Tmod07::ClosePort() {
  if (m_port) {
    m_port->close();
    m_port->setStopCheck({});
  }
  PortOpen = false;
}

void Tmod07::ResetCounters() {
  SentCount = 0;
  ReceivedCount = 0;
  ErrorCount = 0;
}

void Tmod07::pause(uint32_t ms) {
  if (m_sleeper)
    m_sleeper->sleepMs(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Tmod07::notify(LinkFrame::Kind kind, SerialPort::Clock::time_point time, std::span<const uint8_t> bytes,
                    int32_t status, LinkFrame::Cause cause) {
  LinkObserver* observer = m_observer.load(std::memory_order_acquire);
  if (!observer) return;
  LinkFrame f;
  f.kind = kind;
  f.time = time;
  f.bytes = bytes;
  f.request = m_current;
  f.status = status;
  f.attempt = m_attempt;
  f.cause = cause;
  f.sync = m_currentSync;
  observer->frameSeen(f);
}

void Tmod07::notifyOpen() {
  LinkObserver* observer = m_observer.load(std::memory_order_acquire);
  if (!observer) return;
  LinkFrame f;
  f.kind = LinkFrame::Kind::Open;
  f.time = SerialPort::Clock::now();
  f.port = systemPortName(PortName);
  f.baud = BaudRate;
  f.tb = Tb;
  f.tp = Tp;
  f.nr = Nr;
  observer->frameSeen(f);
}

void Tmod07::portFailed() {
  m_problem = m_port->problem();
  if (m_problem.kind == PortProblem::Kind::None) m_problem = diagnoseLostPort(systemPortName(PortName), {});
}

void Tmod07::SendFrame(int count) {
  const size_t n = count > 0 ? std::min(static_cast<size_t>(count), sizeof RequestBuf) : 0;
  m_current = {RequestBuf, n};
  sendFrame(m_current);
}

void Tmod07::sendFrame(std::span<const uint8_t> request) {
  m_port->purge();
  m_requestLength = request.size();
  if (m_observer.load(std::memory_order_relaxed))
    notify(LinkFrame::Kind::Request, SerialPort::Clock::now(), request, link::Ok);
  if (!request.empty() && m_port->write(request.data(), request.size()) == request.size()) {
    LinkStatus = link::Ok;
    ++SentCount;
  } else {
    LinkStatus = link::ShortWrite;
  }
}

void Tmod07::portTalk(bool sent, std::string_view line, SerialPort::Clock::time_point time) {
  if (!m_observer.load(std::memory_order_relaxed)) return;
  const auto size = m_requestLength;
  m_requestLength = 0;
  notify(sent ? LinkFrame::Kind::PortCommand : LinkFrame::Kind::PortAnswer, time,
         {reinterpret_cast<const uint8_t*>(line.data()), line.size()}, link::Ok);
  m_requestLength = size;
}

ReplyTimeouts Tmod07::replyTimeouts() const {
  if (std::optional<ReplyTimeouts> own = m_port->replyTimeouts()) return *own;
  return {perByteBudget(), perByteBudget()};
}

std::chrono::milliseconds Tmod07::perByteBudget() const {
  // The original reader made (Tb div 5) + 1 one-byte attempts per byte, each
  // a read of up to about 2 ms and a 5 ms pause: this is that silence, spent
  // blocked in the port until a byte comes.
  return std::chrono::milliseconds{(uint64_t{Tb} / 5 + 1) * 7};
}

void Tmod07::ReceiveFrame() {
  using Clock = SerialPort::Clock;
  const ReplyTimeouts timeouts = replyTimeouts();
  const std::chrono::milliseconds perByte = timeouts.betweenPieces;
  const bool observed = m_observer.load(std::memory_order_relaxed) != nullptr;
  Clock::time_point firstByte{}, firstStray{};
  std::array<uint8_t, MaxStrayBytes + 1> stray;
  size_t pos = 0;
  size_t expected = frame::Overhead;
  int skipped = 0;
  m_frameBegun = false;
  m_frameWhole = false;
  const auto finish = [&](int32_t status, LinkFrame::Cause cause = LinkFrame::Cause::None) {
    if (status != link::Ok) ++ErrorCount;
    LinkStatus = status;
    if (!observed) return;
    if (skipped > 0) notify(LinkFrame::Kind::Stray, firstStray, {stray.data(), size_t(skipped)}, status);
    notify(LinkFrame::Kind::Reply, pos > 0 ? firstByte : Clock::now(), {ReplyBuf, pos}, status, cause);
  };
  uint8_t chunk[frame::MaxReply];
  // Bytes already taken after the one that ended the attempt.
  std::span<const uint8_t> rest;
  // Every way out before the announced last byte leaves the rest of a reply,
  // or all of a late one, possibly still to come.
  const auto fail = [&](int32_t status, LinkFrame::Cause cause = LinkFrame::Cause::None) {
    m_replyMayFollow = pos > 0 || skipped > 0;
    finish(status, cause);
    if (observed && !rest.empty()) notify(LinkFrame::Kind::Late, Clock::now(), rest, link::Timeout);
  };
  auto lastTaken = Clock::now();
  // The line time of one byte: a start bit, eight data bits and a stop bit.
  const auto byteTime =
      std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(BaudRate ? 10'000'000'000LL / BaudRate : 0));
  while (pos < expected) {
    size_t got = 0;
    SerialPort::ReadResult r;
    if (pos == 0) {
      const size_t want = std::min<size_t>(frame::Overhead, MaxStrayBytes + 1 - skipped);
      r = m_port->read(chunk, want, got, lastTaken + (skipped == 0 ? timeouts.firstByte : perByte));
    } else {
      // The rest of a begun frame: due by its line time, then the silence allowed.
      const size_t want = expected - pos;
      r = m_port->readRest(chunk, want, got, lastTaken + byteTime * static_cast<Clock::rep>(want) + perByte);
    }
    if (r == SerialPort::ReadResult::PortError) {
      portFailed();
      return finish(link::PortGone);
    }
    if (r != SerialPort::ReadResult::Bytes) {
      const bool emptyReads = m_port->problem().kind == PortProblem::Kind::Shared;
      if (emptyReads) m_problem = m_port->problem();
      return fail(link::Timeout, emptyReads ? LinkFrame::Cause::EmptyReads : LinkFrame::Cause::None);
    }
    lastTaken = Clock::now();
    for (size_t i = 0; i < got; ++i) {
      const uint8_t byte = chunk[i];
      rest = std::span<const uint8_t>(chunk, got).subspan(i + 1);
      ReplyBuf[pos] = byte;
      if (pos == 5) {
        expected = size_t{byte} + frame::Overhead;
        if (expected > frame::MaxReply) {
          ++pos;
          return fail(link::BadLength);
        }
      }
      if (pos == 2) {
        if (ReplyBuf[2] != static_cast<uint8_t>(~ReplyBuf[1])) {
          ++pos;
          return fail(link::BadAddress);
        }
        m_frameBegun = true;
      }
      if (pos > 0) {
        ++pos;
      } else if (byte == frame::ReplyStart) {
        pos = 1;
        if (observed) firstByte = lastTaken;
      } else {
        if (observed) {
          if (skipped == 0) firstStray = lastTaken;
          stray[size_t(skipped)] = byte;
        }
        if (++skipped > MaxStrayBytes) return fail(link::Timeout, LinkFrame::Cause::LineBusy);
      }
    }
  }
  m_replyMayFollow = false;
  ++ReceivedCount;
  if (frame::checksum({ReplyBuf, expected - 1}) != ReplyBuf[expected - 1]) return finish(link::BadChecksum);
  m_frameWhole = true;
  if ((m_required >= 0 && ReplyBuf[5] != m_required) || m_owedLengths.test(ReplyBuf[5])) return finish(link::BadLength);
  finish(link::Ok);
}

bool Tmod07::drainLine(bool quiet) {
  using Clock = SerialPort::Clock;
  // A late reply may still be as far off as a reply's first byte may be.
  const std::chrono::milliseconds silence = quiet ? replyTimeouts().firstByte : std::chrono::milliseconds(0);
  constexpr size_t limit = MaxStrayBytes + frame::MaxReply + 1;
  const bool observed = m_observer.load(std::memory_order_relaxed) != nullptr;
  // The bytes not yet shown: a reply as far as it came, or a run of others.
  uint8_t run[limit];
  size_t runLength = 0;
  bool runIsFrame = false;
  Clock::time_point runStart{};
  const auto flush = [&](bool whole) {
    if (runLength == 0) return;
    if (whole) settle(run[5]);
    if (observed) notify(LinkFrame::Kind::Late, runStart, {run, runLength}, whole ? link::Ok : link::Timeout);
    runLength = 0;
    runIsFrame = false;
  };
  uint8_t chunk[frame::MaxReply];
  for (size_t dropped = 0; dropped < limit;) {
    size_t got = 0;
    const size_t want = std::min(sizeof chunk, limit - dropped);
    const SerialPort::ReadResult r = m_port->read(chunk, want, got, Clock::now() + silence);
    if (r == SerialPort::ReadResult::Timeout) {
      flush(false);
      if (quiet) m_replyMayFollow = false;
      return true;
    }
    if (r == SerialPort::ReadResult::PortError) {
      flush(false);
      portFailed();
      LinkStatus = link::PortGone;
      ++ErrorCount;
      return false;
    }
    const Clock::time_point now = Clock::now();
    for (size_t i = 0; i < got; ++i) {
      const uint8_t byte = chunk[i];
      if (byte == frame::ReplyStart && !runIsFrame) {
        flush(false);
        runIsFrame = true;
      }
      if (runLength == 0) runStart = now;
      run[runLength++] = byte;
      if (!runIsFrame) continue;
      // A frame that turns out not to be one is shown with the bytes around it.
      if ((runLength == 3 && run[2] != static_cast<uint8_t>(~run[1])) ||
          (runLength == 6 && size_t{run[5]} + frame::Overhead > frame::MaxReply)) {
        runIsFrame = false;
      } else if (runLength > 5 && runLength == size_t{run[5]} + frame::Overhead) {
        flush(frame::checksum({run, runLength - 1}) == run[runLength - 1]);
      }
    }
    dropped += got;
  }
  flush(false);
  LinkStatus = link::Timeout;
  ++ErrorCount;
  m_replyMayFollow = true;
  return false;
}

int Tmod07::replyDataOf(std::span<const uint8_t> request) const {
  const int fixed = frame::fixedReplyData(request);
  if (fixed >= 0 || request.size() < frame::Overhead) return fixed;
  const auto it = m_learned.find(uint32_t{request[3]} << 16 | uint32_t{request[4]} << 8 | request[5]);
  return it == m_learned.end() ? -1 : it->second;
}

void Tmod07::learn(std::span<const uint8_t> request, int dataLength) {
  if (frame::fixedReplyData(request) >= 0 || request.size() < frame::Overhead) return;
  m_learned[uint32_t{request[3]} << 16 | uint32_t{request[4]} << 8 | request[5]] = dataLength;
}

bool Tmod07::othersOutstanding(std::span<const uint8_t> request) const {
  return std::ranges::any_of(m_unanswered, [&](const Frame& r) { return !sameFrame(r, request); });
}

bool Tmod07::needsSync(std::span<const uint8_t> request) const {
  // A request whose reply length is not known takes a reply of any length
  // but those still owed (see exchangeFrame).
  const int length = replyDataOf(request);
  for (const Frame& other : m_unanswered) {
    if (sameFrame(other, request)) continue;
    const int otherLength = replyDataOf(other);
    if (otherLength < 0 || otherLength == length) return true;
  }
  return false;
}

Tmod07::Frame Tmod07::syncRequest(std::span<const uint8_t> request) const {
  // Both are part of every identification, so every meter answers them and
  // neither changes anything in it: the modification word (4 data bytes) and
  // the identification (its type text, once its length is known).
  const uint8_t address = request[1];
  const uint8_t word[] = {128, 4};
  const Frame candidates[] = {frame::buildRequest(address, frame::GroupMemory, frame::CodeReadAux, word),
                              frame::buildRequest(address, frame::GroupIdentify, frame::CodeIdentify, {})};
  Frame fallback;
  for (const Frame& sync : candidates) {
    const int length = replyDataOf(sync);
    if (length < 0) continue;
    const bool distinct = std::ranges::none_of(m_unanswered, [&](const Frame& other) {
      if (sameFrame(other, sync)) return false;
      const int otherLength = replyDataOf(other);
      return otherLength < 0 || otherLength == length;
    });
    if (!distinct) continue;
    // One whose length differs from the request's own leaves no need for another.
    if (length != replyDataOf(request)) return sync;
    if (fallback.empty()) fallback = sync;
  }
  return fallback;
}

void Tmod07::settle(int dataLength) {
  const auto first = std::ranges::find_if(m_unanswered, [&](const Frame& r) {
    const int length = replyDataOf(r);
    return length < 0 || length == dataLength;
  });
  if (first != m_unanswered.end()) m_unanswered.erase(m_unanswered.begin(), first + 1);
}

bool Tmod07::bringInStep(std::span<const uint8_t> request) {
  // Each round either settles what was outstanding or leaves only sync
  // requests of one kind, which the next round's other kind settles.
  constexpr int rounds = 4;
  for (int round = 0; needsSync(request); ++round) {
    // The replies still owed may come while the line is watched for silence;
    // a sync request is needed only for those that did not.
    if (!drainLine(true)) {
      m_current = request;
      m_currentSync = false;
      m_attempt = 1;
      notify(LinkFrame::Kind::Reply, SerialPort::Clock::now(), {}, LinkStatus,
             LinkStatus == link::PortGone ? LinkFrame::Cause::None : LinkFrame::Cause::LineBusy);
      return false;
    }
    if (!needsSync(request)) break;
    const Frame sync = syncRequest(request);
    if (round == rounds || sync.empty()) {
      m_current = request;
      m_currentSync = false;
      m_attempt = 1;
      LinkStatus = link::Timeout;
      ++ErrorCount;
      notify(LinkFrame::Kind::Reply, SerialPort::Clock::now(), {}, LinkStatus, LinkFrame::Cause::NotInStep);
      return false;
    }
    exchangeFrame(sync, true);
    if (LinkStatus != link::Ok) return false;
  }
  return true;
}

bool Tmod07::prepareToSend(std::span<const uint8_t> request) {
  if (drainLine(m_replyMayFollow || othersOutstanding(request))) return true;
  if (LinkStatus != link::PortGone)
    notify(LinkFrame::Kind::Reply, SerialPort::Clock::now(), {}, LinkStatus, LinkFrame::Cause::LineBusy);
  else
    notify(LinkFrame::Kind::Reply, SerialPort::Clock::now(), {}, LinkStatus);
  return false;
}

void Tmod07::exchangeFrame(std::span<const uint8_t> request, bool sync, uint32_t firstAttempt) {
  m_current = request;
  m_currentSync = sync;
  const uint32_t attempts = std::max<uint32_t>(Nr, 1);
  for (uint32_t attempt = firstAttempt; attempt <= attempts; ++attempt) {
    m_attempt = attempt;
    if (prepareToSend(request)) {
      const bool inStep = m_unanswered.empty() && !m_lostTrack;
      m_unanswered.emplace_back(request.begin(), request.end());
      // While others are outstanding a reply must have the length this
      // request was cleared for; one whose length is not known yet must not
      // have the length of a reply still owed to another.
      const int fixed = frame::fixedReplyData(request);
      m_required = fixed >= 0 || !othersOutstanding(request) ? fixed : replyDataOf(request);
      m_owedLengths.reset();
      if (m_required < 0)
        for (const Frame& other : m_unanswered)
          if (const int length = replyDataOf(other); length >= 0 && !sameFrame(other, request))
            m_owedLengths.set(size_t(length));
      sendFrame(request);
      ReceiveFrame();
      m_required = -1;
      m_owedLengths.reset();
      if (LinkStatus == link::Ok) {
        if (m_problem.kind == PortProblem::Kind::Shared) m_problem = {};
        learn(request, ReplyBuf[5]);
        settle(ReplyBuf[5]);
      } else if (m_frameBegun && inStep) {
        m_unanswered.pop_back();  // nothing else was owed: the meter's own answer to this attempt, refused
      } else if (m_frameWhole) {
        settle(ReplyBuf[5]);
      }
    }
    if (LinkStatus == link::Ok || LinkStatus == link::PortGone) return;
    if (attempt < attempts) pause(Tp);
  }
}

void Tmod07::Exchange(uint8_t address) {
  if (RequestBuf[5] > frame::MaxRequestData) throw std::length_error("request data longer than a frame holds");
  const size_t length = frame::completeRequest(RequestBuf, address);
  const std::span<const uint8_t> request{RequestBuf, length};
  // An attempt that finds the line busy while the link waits to let go of
  // replies fails unsent, as it would before its own frame.
  const uint32_t attempts = std::max<uint32_t>(Nr, 1);
  uint32_t attempt = 1;
  for (; !letGoOfUnknownReplies(request, attempt); ++attempt) {
    if (LinkStatus == link::PortGone || attempt == attempts) return;
    pause(Tp);
  }
  if (!bringInStep(request)) return;
  exchangeFrame(request, false, attempt);
}

bool Tmod07::letGoOfUnknownReplies(std::span<const uint8_t> request, uint32_t attempt) {
  const auto unknown = [&](const Frame& r) { return !sameFrame(r, request) && replyDataOf(r) < 0; };
  if (std::ranges::none_of(m_unanswered, unknown)) return true;
  // A command the meter has never answered (an identification it ignores,
  // an F1 it does not know): no length tells its late reply from another, so
  // after a quiet line it is taken for one that will not come. From then on
  // a refused reply no longer counts as the refused attempt's own.
  if (!drainLine(true)) {
    // The attempt of the request fails unsent, and is shown so.
    m_current = request;
    m_currentSync = false;
    m_attempt = attempt;
    notify(LinkFrame::Kind::Reply, SerialPort::Clock::now(), {}, LinkStatus,
           LinkStatus == link::PortGone ? LinkFrame::Cause::None : LinkFrame::Cause::LineBusy);
    return false;
  }
  if (std::erase_if(m_unanswered, unknown) > 0) m_lostTrack = true;
  return true;
}

std::string Tmod07::Identify(uint8_t address) {
  RequestBuf[3] = frame::GroupIdentify;
  RequestBuf[4] = frame::CodeIdentify;
  RequestBuf[5] = 0;
  Exchange(address);
  if (LinkStatus != link::Ok) return {};
  return std::string(reinterpret_cast<const char*>(ReplyBuf + 6), ReplyBuf[5]);
}

int32_t Tmod07::ReadAux(uint8_t address, uint8_t start, uint8_t count, uint8_t* destination) {
  RequestBuf[3] = frame::GroupMemory;
  RequestBuf[4] = frame::CodeReadAux;
  RequestBuf[5] = 2;
  RequestBuf[6] = start;
  RequestBuf[7] = count;
  Exchange(address);
  if (LinkStatus == link::Ok) std::memcpy(destination, ReplyBuf + 6, count);
  return LinkStatus;
}

int32_t Tmod07::WriteAux(uint8_t address, uint8_t start, uint8_t count, uint8_t* buffer) {
  checkRequestData(size_t{count} + 1);
  RequestBuf[3] = frame::GroupMemory;
  RequestBuf[4] = frame::CodeWriteAux;
  RequestBuf[5] = static_cast<uint8_t>(count + 1);
  RequestBuf[6] = start;
  std::memcpy(RequestBuf + 7, buffer, count);
  Exchange(address);
  if (LinkStatus == link::Ok) std::memcpy(buffer, ReplyBuf + 6, std::min<size_t>(ReplyBuf[5], count));
  return LinkStatus;
}

int32_t Tmod07::ReadBlock(uint8_t address, uint16_t start, uint8_t count, uint8_t* destination) {
  RequestBuf[3] = frame::GroupMemory;
  RequestBuf[4] = frame::CodeReadBlock;
  RequestBuf[5] = 3;
  RequestBuf[6] = static_cast<uint8_t>(start >> 8);
  RequestBuf[7] = static_cast<uint8_t>(start);
  RequestBuf[8] = count;
  Exchange(address);
  if (LinkStatus == link::Ok) std::memcpy(destination, ReplyBuf + 6, count);
  return LinkStatus;
}

int32_t Tmod07::WriteBlock(uint8_t address, uint16_t start, uint8_t count, uint8_t* buffer) {
  checkRequestData(size_t{count} + 2);
  RequestBuf[3] = frame::GroupMemory;
  RequestBuf[4] = frame::CodeWriteBlock;
  RequestBuf[5] = static_cast<uint8_t>(count + 2);
  RequestBuf[6] = static_cast<uint8_t>(start >> 8);
  RequestBuf[7] = static_cast<uint8_t>(start);
  std::memcpy(RequestBuf + 8, buffer, count);
  Exchange(address);
  if (LinkStatus != link::Ok && LinkStatus != link::PortGone) Exchange(address);
  if (LinkStatus == link::Ok) std::memcpy(buffer, ReplyBuf + 6, std::min<size_t>(ReplyBuf[5], count));
  return LinkStatus;
}

int32_t Tmod07::CommandF1(uint8_t address) {
  RequestBuf[3] = frame::GroupMemory;
  RequestBuf[4] = frame::CodeF1;
  RequestBuf[5] = 0;
  Exchange(address);
  if (LinkStatus == link::Ok) std::memcpy(ScratchBuf, ReplyBuf + 6, ReplyBuf[5]);
  return LinkStatus;
}

int32_t Tmod07::SetClock(uint8_t address) {
  const std::tm now = localTime();
  const int year = now.tm_year + 1900;
  ScratchBuf[0] = bcd(now.tm_sec);
  ScratchBuf[1] = 0;
  ScratchBuf[2] = bcd(now.tm_min);
  ScratchBuf[3] = 0;
  ScratchBuf[4] = bcd(now.tm_hour);
  ScratchBuf[5] = 0;
  ScratchBuf[6] = static_cast<uint8_t>(((now.tm_wday % 7) + 7) % 7 + 1);  // 1 = Sunday
  ScratchBuf[7] = bcd(now.tm_mday);
  ScratchBuf[8] = bcd(now.tm_mon + 1);
  ScratchBuf[9] = static_cast<uint8_t>(((year / 10) % 10) << 4 | (year % 10));
  return WriteAux(address, 0, 10, ScratchBuf);
}

Tmod07& DevLink() {
  static Tmod07 link;
  return link;
}

}  // namespace orbis
