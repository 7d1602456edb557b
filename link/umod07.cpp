#include "link/umod07.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "link/frame.h"
#include "link/receiver.h"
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

namespace {

class SystemLinkClock final : public LinkClock {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  void sleepFor(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

LinkClock& systemLinkClock() {
  static SystemLinkClock clock;
  return clock;
}

namespace {

std::atomic<LinkObserver*> observerForNewLinks{nullptr};

}  // namespace

void Tmod07::setObserverForNewLinks(LinkObserver* observer) {
  observerForNewLinks.store(observer, std::memory_order_release);
}

Tmod07::Tmod07(std::unique_ptr<SerialPort> port, LinkClock* clock)
    : localTime(systemLocalTime),
      m_port(port ? std::move(port) : makeTransportPort()),
      m_clock(clock ? clock : &systemLinkClock()) {
  m_port->setTalkObserver(this);
  InitLink();
  setObserver(observerForNewLinks.load(std::memory_order_acquire));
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
  m_lineKnown = false;
  m_ledger.clear();
  m_failure = {};
  m_collisions = 0;
  ResetCounters();
}

bool Tmod07::OpenPort(const std::string& portName, uint32_t baud, std::function<bool()> stop) {
  if (PortOpen) {
    if (portName == PortName && baud == BaudRate) {
      m_stop = stop;
      m_port->setStopCheck(std::move(stop));
      LinkStatus = link::Ok;
      return true;
    }
    ClosePort();
  }
  const std::string device = systemPortName(portName);
  // Asked while the port is open too: a transport's read ends at a stop,
  // and so does the link's listening for late replies.
  m_stop = stop;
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
  // Replies still owed on this line stay owed; on another one they are not,
  // and what it may still bring from before is not known.
  if (portName != PortName) {
    m_ledger.clearOwed();
    m_lineKnown = false;
  }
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
  m_stop = {};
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
    m_clock->sleepFor(std::chrono::milliseconds(ms));
}

int64_t Tmod07::nowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->now().time_since_epoch()).count();
}

void Tmod07::notify(LinkFrame::Kind kind, SerialPort::Clock::time_point time, std::span<const uint8_t> bytes,
                    int32_t status, LinkFrame::Cause cause) {
  LinkObserver* observer = m_observer.load(std::memory_order_acquire);
  if (!observer) return;
  LinkFrame f;
  f.kind = kind;
  f.time = time;
  f.bytes = bytes;
  f.request = m_current.request;
  f.status = status;
  f.attempt = m_current.attempt;
  f.cause = cause;
  f.sync = m_current.sync;
  observer->frameSeen(f);
}

void Tmod07::notifyOpen() {
  LinkObserver* observer = m_observer.load(std::memory_order_acquire);
  if (!observer) return;
  LinkFrame f;
  f.kind = LinkFrame::Kind::Open;
  f.time = m_clock->now();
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
  m_current = {Frame(RequestBuf, RequestBuf + n), 1, false};
  sendFrame({RequestBuf, n});
}

void Tmod07::sendFrame(std::span<const uint8_t> request) {
  m_requestLength = request.size();
  if (m_observer.load(std::memory_order_relaxed))
    notify(LinkFrame::Kind::Request, m_clock->now(), request, link::Ok);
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

ReceiveLimits Tmod07::receiveLimits() const {
  const ReplyTimeouts timeouts = replyTimeouts();
  ReceiveLimits limits;
  limits.firstByte = timeouts.firstByte;
  limits.betweenPieces = timeouts.betweenPieces;
  // A start bit, eight data bits and a stop bit.
  limits.byteTime = std::chrono::duration_cast<LinkClock::Clock::duration>(
      std::chrono::nanoseconds(BaudRate ? 10'000'000'000LL / BaudRate : 0));
  limits.address = m_address;
  return limits;
}

namespace {

int32_t statusOf(Received::Status status) {
  switch (status) {
    case Received::Status::Whole:
      return link::Ok;
    case Received::Status::BadChecksum:
      return link::BadChecksum;
    case Received::Status::BadAddress:
      return link::BadAddress;
    case Received::Status::BadLength:
      return link::BadLength;
    case Received::Status::PortGone:
      return link::PortGone;
    case Received::Status::Silent:
    case Received::Status::LineBusy:
    case Received::Status::EmptyReads:
      return link::Timeout;
  }
  return link::Timeout;
}

LinkFrame::Cause causeOf(Received::Status status) {
  if (status == Received::Status::LineBusy) return LinkFrame::Cause::LineBusy;
  if (status == Received::Status::EmptyReads) return LinkFrame::Cause::EmptyReads;
  return LinkFrame::Cause::None;
}

}  // namespace

void Tmod07::notifyReceived(int32_t status, LinkFrame::Cause cause) {
  if (!m_observer.load(std::memory_order_relaxed)) return;
  const Received& r = m_received;
  if (r.strayCount > 0) notify(LinkFrame::Kind::Stray, r.firstStray, {r.stray.data(), r.strayCount}, status);
  notify(LinkFrame::Kind::Reply, r.length > 0 ? r.firstByte : m_clock->now(), r.frame(), status, cause);
  if (r.afterCount > 0) notify(LinkFrame::Kind::Late, m_clock->now(), {r.after.data(), r.afterCount}, link::Timeout);
}

void Tmod07::ReceiveFrame() {
  receiveFrame(*m_port, *m_clock, receiveLimits(), m_received);
  std::copy_n(m_received.bytes.begin(), m_received.length, ReplyBuf);
  if (m_received.status == Received::Status::PortGone) portFailed();
  if (m_received.status == Received::Status::EmptyReads) m_problem = m_port->problem();
  if (m_received.status == Received::Status::Whole || m_received.status == Received::Status::BadChecksum)
    ++ReceivedCount;
  LinkStatus = statusOf(m_received.status);
  if (LinkStatus != link::Ok) ++ErrorCount;
  notifyReceived(LinkStatus, causeOf(m_received.status));
}

void Tmod07::awaitReply(uint64_t exchange) {
  // Replies owed to earlier requests come first; each settles one at least,
  // so the wait takes at most that many and a few the line made up.
  size_t frames = m_ledger.owed().size() + 4;
  int32_t refused = link::Ok;
  bool heard = false;
  for (;;) {
    receiveFrame(*m_port, *m_clock, receiveLimits(), m_received);
    const Received& r = m_received;
    std::copy_n(r.bytes.begin(), r.length, ReplyBuf);
    m_replyMayFollow = r.restMayFollow();
    const int64_t lineFreeMs = m_lastFrameEndMs;
    if (r.length > 0) m_lastFrameEndMs = nowMs();
    int32_t status = statusOf(r.status);
    LinkFrame::Cause cause = causeOf(r.status);
    switch (r.status) {
      case Received::Status::PortGone:
        portFailed();
        break;
      case Received::Status::EmptyReads:
        m_problem = m_port->problem();
        break;
      case Received::Status::Silent:
        if (r.length == 0 && r.strayCount == 0) {
          // Nothing came after a refused reply: the refusal, shown and
          // counted, is the attempt's outcome.
          if (refused != link::Ok) {
            LinkStatus = refused;
            return;
          }
          if (!heard) ++m_failure.silent;
        } else {
          ++m_failure.badFrame;
          if (r.length > 0) ++m_tally.replies, ++m_tally.badFrame;
        }
        if (r.begun()) m_ledger.arrivedBroken();
        break;
      case Received::Status::LineBusy:
        ++m_failure.busy;
        break;
      case Received::Status::BadAddress:
      case Received::Status::BadLength:
        ++m_failure.badFrame;
        ++m_tally.replies, ++m_tally.badFrame;
        if (r.status == Received::Status::BadAddress && frame::pairOfSeveral(r.bytes[1], r.bytes[2]))
          ++m_collisions;
        if (r.begun()) m_ledger.arrivedBroken();
        break;
      case Received::Status::BadChecksum:
        ++ReceivedCount;
        ++m_failure.badChecksum;
        ++m_tally.replies, ++m_tally.badChecksum;
        m_ledger.arrivedBroken();
        break;
      case Received::Status::Whole: {
        ++ReceivedCount;
        ++m_tally.replies;
        const int64_t since = lateBy(r.dataLength(), r.firstByte, exchange, lineFreeMs);
        const ReplyLedger::Verdict verdict = m_ledger.arrived(r.dataLength(), exchange);
        if (verdict.meaning == ReplyLedger::Meaning::Answer) {
          if (m_problem.kind == PortProblem::Kind::Shared) m_problem = {};
          m_ledger.learn(m_current.request, r.dataLength());
          LinkStatus = link::Ok;
          notifyReceived(link::Ok, LinkFrame::Cause::None);
          return;
        }
        // Another request's reply, or one that may be: shown as refused, and
        // the wait goes on for this attempt's own. A length nothing owed
        // can have is the attempt's outcome if nothing follows; a late reply
        // of another request is not (the attempt then got no answer).
        status = link::BadLength;
        heard = true;
        if (verdict.meaning == ReplyLedger::Meaning::Unasked)
          notifyReceived(status, LinkFrame::Cause::None);
        else if (m_observer.load(std::memory_order_relaxed))
          notify(LinkFrame::Kind::Late, r.firstByte, r.frame(), link::Ok);
        if (verdict.meaning == ReplyLedger::Meaning::Unasked) {
          ++m_failure.wrongLength;
          ++m_tally.wrongLength;
          if (refused == link::Ok) ++ErrorCount;
          refused = status;
        } else {
          countLate(since);
        }
        m_replyMayFollow = true;
        if (--frames == 0) {
          LinkStatus = status;
          return;
        }
        continue;
      }
    }
    if (status != link::Ok) ++ErrorCount;
    LinkStatus = status;
    notifyReceived(status, cause);
    return;
  }
}

bool Tmod07::drainLine(bool quiet, bool fromBefore) {
  using Clock = SerialPort::Clock;
  const ReceiveLimits limits = receiveLimits();
  // A late reply may still be as far off as a reply's first byte may be.
  const auto silence = quiet ? limits.firstByte : std::chrono::milliseconds(0);
  constexpr size_t limit = MaxStrayBytes + frame::MaxReply + 1;
  const bool observed = m_observer.load(std::memory_order_relaxed) != nullptr;
  // The bytes not yet shown: a reply as far as it came, or a run of others.
  uint8_t run[limit];
  size_t runLength = 0;
  bool runIsFrame = false;
  Clock::time_point runStart{};
  // The run began in a read that waited for it: runStart is when it came,
  // not only when it was taken.
  bool runTimed = false;
  const auto flush = [&](bool whole) {
    if (runLength == 0) return;
    if (observed) notify(LinkFrame::Kind::Late, runStart, {run, runLength}, whole ? link::Ok : link::Timeout);
    runLength = 0;
    runIsFrame = false;
  };
  uint8_t chunk[frame::MaxReply];
  // Bytes that settled nothing: whole replies owed to a request do not count.
  size_t idle = 0;
  while (idle < limit) {
    size_t got = 0;
    const size_t want = std::min(sizeof chunk, limit - idle);
    // A frame begun is taken to its end before a request may go out into it.
    const bool inFrame = runIsFrame && runLength > 0;
    const auto wait = inFrame ? std::max<std::chrono::milliseconds>(silence, limits.betweenPieces) : silence;
    const Clock::time_point asked = m_clock->now();
    const SerialPort::ReadResult r = m_port->read(chunk, want, got, asked + wait);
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
    const Clock::time_point now = m_clock->now();
    // Bytes the port already held come back at once; a read that woke for them saw them come.
    const bool waited = now - asked >= std::chrono::milliseconds(1);
    idle += got;
    for (size_t i = 0; i < got; ++i) {
      const uint8_t byte = chunk[i];
      if (byte == frame::ReplyStart && !runIsFrame) {
        flush(false);
        runIsFrame = true;
      }
      if (runLength == 0) {
        runStart = now;
        runTimed = waited && i == 0;
      }
      run[runLength++] = byte;
      if (!runIsFrame) continue;
      // A frame that turns out not to be one is shown with the bytes around it.
      if ((runLength == 3 && run[2] != static_cast<uint8_t>(~run[1])) ||
          (runLength == 6 && size_t{run[5]} + frame::Overhead > frame::MaxReply)) {
        runIsFrame = false;
      } else if (runLength > 5 && runLength == size_t{run[5]} + frame::Overhead) {
        const bool sound = frame::checksum({run, runLength - 1}) == run[runLength - 1];
        if (sound) {
          const size_t frameLength = runLength;
          if (fromBefore && m_ledger.empty()) {
            // Owed to an earlier process: let go, no evidence.
          } else {
            ++m_tally.replies;
            const int64_t since = runTimed ? lateBy(run[5], runStart, 0, m_lastFrameEndMs) : -1;
            if (m_ledger.arrived(run[5], 0).settled > 0) {
              // Owed to a request whose wait had ended: the meter answers late.
              countLate(since);
              idle -= std::min(idle, frameLength);
            } else {
              ++m_tally.wrongLength;
            }
          }
        } else {
          m_ledger.arrivedBroken();
          ++m_tally.replies, ++m_tally.badChecksum;
        }
        m_lastFrameEndMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
        flush(sound);
      }
    }
  }
  flush(false);
  m_ledger.noteIrregular();
  LinkStatus = link::Timeout;
  ++ErrorCount;
  m_replyMayFollow = true;
  return false;
}

bool Tmod07::awaitQuietLine() {
  // Asked after the line showed doubt: a reply length learned since may
  // have come from a frame that answered something else.
  m_ledger.forgetLearned();
  const bool fromBefore = !m_lineKnown;
  if (!drainLine(true, fromBefore)) return false;
  m_lineKnown = true;
  return true;
}

void Tmod07::failedUnsent(LinkFrame::Cause cause) {
  if (cause == LinkFrame::Cause::LineBusy && LinkStatus != link::PortGone) ++m_failure.busy;
  notify(LinkFrame::Kind::Reply, m_clock->now(), {}, LinkStatus,
         LinkStatus == link::PortGone ? LinkFrame::Cause::None : cause);
}

Tmod07::Frame Tmod07::syncRequest(std::span<const uint8_t> request, uint64_t exchange) const {
  // The modification word (4 data bytes) and the identification (its type
  // text, once its length is known) are part of every identification, so
  // every meter answers them and neither changes anything in it; the word's
  // first two or three bytes give lengths of their own. A request owed whose
  // length is not known settles with whatever comes first, so only the
  // known lengths owed count here.
  const uint8_t address = request[1];
  const int own = m_ledger.lengthOf(request);
  const uint8_t word[] = {128, 4}, two[] = {128, 2}, three[] = {128, 3};
  const Frame candidates[] = {frame::buildRequest(address, frame::GroupMemory, frame::CodeReadAux, word),
                              frame::buildRequest(address, frame::GroupIdentify, frame::CodeIdentify, {}),
                              frame::buildRequest(address, frame::GroupMemory, frame::CodeReadAux, two),
                              frame::buildRequest(address, frame::GroupMemory, frame::CodeReadAux, three)};
  for (const Frame& sync : candidates) {
    const int length = m_ledger.lengthOf(sync);
    if (length < 0 || length == own) continue;
    const bool owed = std::ranges::any_of(m_ledger.owed(), [&](const ReplyLedger::Entry& e) {
      return e.exchange != exchange && e.length == length;
    });
    if (!owed) return sync;
  }
  return {};
}

Tmod07::Step Tmod07::bringInStep(std::span<const uint8_t> request, uint64_t exchange, uint32_t attempt) {
  // Each round settles at least the earliest owed request that could be
  // mistaken for this one.
  constexpr int rounds = 4;
  const int length = m_ledger.lengthOf(request);
  for (int round = 0; m_ledger.owedCouldGive(length, exchange); ++round) {
    // Replies already there settle their requests first.
    m_current = {Frame(request.begin(), request.end()), attempt, false};
    if (!drainLine(m_replyMayFollow || !m_lineKnown, !m_lineKnown)) {
      failedUnsent(LinkFrame::Cause::LineBusy);
      return LinkStatus == link::PortGone ? Step::Failed : Step::Busy;
    }
    m_lineKnown = true;
    if (!m_ledger.owedCouldGive(length, exchange)) break;
    const Frame sync = syncRequest(request, exchange);
    if (round == rounds || sync.empty()) {
      LinkStatus = link::Timeout;
      ++ErrorCount;
      m_failure.cause = LinkFailure::Cause::NotInStep;
      failedUnsent(LinkFrame::Cause::NotInStep);
      return Step::Failed;
    }
    const LinkFailure own = m_failure;
    exchangeFrame(sync, ++m_exchange, true, 1);
    const LinkFailure syncFailure = m_failure;
    m_failure = own;
    // A sync whose reply may have been taken for an owed one of unknown
    // length still settled that one: the next round tells the rest.
    if (LinkStatus == link::PortGone || (LinkStatus != link::Ok && syncFailure.silent >= syncFailure.attempts)) {
      // The sync went unanswered: so did this request.
      m_failure.silent += syncFailure.silent;
      return Step::Failed;
    }
  }
  return Step::Ready;
}

void Tmod07::exchangeFrame(std::span<const uint8_t> request, uint64_t exchange, bool sync, uint32_t firstAttempt) {
  m_current = {Frame(request.begin(), request.end()), firstAttempt, sync};
  const uint32_t attempts = std::max<uint32_t>(Nr, 1);
  for (uint32_t attempt = firstAttempt; attempt <= attempts; ++attempt) {
    m_current.attempt = attempt;
    ++m_failure.attempts;
    // On a line not watched yet, replies owed to an earlier process may still come.
    const bool unknownLine = !m_lineKnown;
    if (drainLine(m_replyMayFollow || unknownLine, unknownLine)) {
      m_lineKnown = true;
      sendFrame(request);
      // Owed from the moment its last byte left: the meter's delay and the
      // link's wait both count from there.
      m_ledger.sent(request, exchange, nowMs());
      if (LinkStatus == link::Ok) awaitReply(exchange);
    } else {
      failedUnsent(LinkFrame::Cause::LineBusy);
    }
    if (LinkStatus == link::Ok || LinkStatus == link::PortGone) return;
    if (attempt < attempts) pause(Tp);
  }
}

int64_t Tmod07::lateBy(int length, SerialPort::Clock::time_point firstByte, uint64_t exchange, int64_t lineFreeMs) const {
  // From the earliest request that could have sent it, as the ledger takes
  // it; or from the end of the frame before it, if that came later: a meter
  // that answers one request at a time takes the next only then, and its
  // lateness would otherwise count the queue of attempts waiting for it (and
  // a request left unanswered long ago would count for nothing).
  for (const ReplyLedger::Entry& e : m_ledger.owed())
    if (e.exchange != exchange && ReplyLedger::canGive(e, length))
      return std::chrono::duration_cast<std::chrono::milliseconds>(firstByte.time_since_epoch()).count() -
             std::max(e.sentMs, lineFreeMs);
  return -1;
}

void Tmod07::countLate(int64_t byMs) {
  ++m_failure.late;
  ++m_tally.late;
  m_failure.latestByMs = std::max(m_failure.latestByMs, byMs);
  m_tally.latestByMs = std::max(m_tally.latestByMs, byMs);
}

void Tmod07::awaitLateReplies() {
  using C = LinkFailure::Cause;
  if (!PortOpen || LinkStatus == link::Ok || LinkStatus == link::PortGone) return;
  if (m_failure.cause != C::NoAnswer && m_failure.cause != C::Late) return;
  const ReceiveLimits limits = receiveLimits();
  const auto until = m_clock->now() + std::max<std::chrono::milliseconds>(kLateListen, limits.firstByte);
  const int32_t status = LinkStatus;
  while (!m_ledger.empty() && m_clock->now() < until) {
    // A cable's port does not ask for the stop: the listening does, between
    // slices of its wait.
    if (m_stop && m_stop()) {
      m_problem = {};
      m_problem.kind = PortProblem::Kind::Cancelled;
      break;
    }
    ReceiveLimits wait = limits;
    wait.firstByte =
        std::min(kListenSlice, std::chrono::ceil<std::chrono::milliseconds>(until - m_clock->now()));
    receiveFrame(*m_port, *m_clock, wait, m_received);
    const Received& r = m_received;
    std::copy_n(r.bytes.begin(), r.length, ReplyBuf);
    const int64_t lineFreeMs = m_lastFrameEndMs;
    if (r.length > 0) m_lastFrameEndMs = nowMs();
    if (r.status == Received::Status::PortGone) {
      portFailed();
      break;
    }
    if (r.length > 0) ++m_tally.replies;
    if (r.status == Received::Status::Whole) {
      ++ReceivedCount;
      // Nobody waits: whatever it settles was owed to a request given up on.
      const int64_t since = lateBy(r.dataLength(), r.firstByte, 0, lineFreeMs);
      if (m_ledger.arrived(r.dataLength(), 0).meaning == ReplyLedger::Meaning::Unasked) {
        ++m_failure.wrongLength;
        ++m_tally.wrongLength;
        notifyReceived(link::BadLength, LinkFrame::Cause::None);
      } else {
        countLate(since);
        if (m_observer.load(std::memory_order_relaxed)) notify(LinkFrame::Kind::Late, r.firstByte, r.frame(), link::Ok);
      }
      continue;
    }
    // Nothing in this slice: listen on.
    if (r.status == Received::Status::Silent && r.length == 0 && r.strayCount == 0) continue;
    if (r.begun()) m_ledger.arrivedBroken();
    if (r.status == Received::Status::BadChecksum) ++ReceivedCount, ++m_tally.badChecksum;
    else if (r.length > 0) ++m_tally.badFrame;
    if (r.length > 0 || r.strayCount > 0) notifyReceived(statusOf(r.status), causeOf(r.status));
    if (r.status != Received::Status::BadChecksum && r.status != Received::Status::BadAddress &&
        r.status != Received::Status::BadLength)
      break;
  }
  // Whatever came, the exchange stays failed: only its cause may change.
  LinkStatus = status;
  m_replyMayFollow = !m_ledger.empty();
  finishFailure();
}

void Tmod07::finishFailure() {
  LinkFailure& f = m_failure;
  f.firstByteMs = std::chrono::duration_cast<std::chrono::milliseconds>(replyTimeouts().firstByte).count();
  if (LinkStatus == link::Ok) {
    f.cause = LinkFailure::Cause::None;
  } else if (LinkStatus == link::PortGone) {
    f.cause = LinkFailure::Cause::PortGone;
  } else if (f.cause == LinkFailure::Cause::NotInStep) {
  } else if (m_problem.kind == PortProblem::Kind::Shared) {
    f.cause = LinkFailure::Cause::SharedPort;
  } else if (f.late > 0 && f.busy == 0) {
    // Attempts that heard nothing in their own wait, with replies seen after it.
    f.cause = LinkFailure::Cause::Late;
  } else if (f.silent >= f.attempts) {
    f.cause = LinkFailure::Cause::NoAnswer;
  } else if (f.busy > 0 && f.busy + f.silent >= f.attempts) {
    // The replies that came after a stream are no sign of a slow meter.
    f.cause = LinkFailure::Cause::LineBusy;
  } else if (f.late > 0) {
    f.cause = LinkFailure::Cause::Late;
  } else if (f.badChecksum > 0) {
    f.cause = LinkFailure::Cause::BadChecksum;
  } else if (f.wrongLength > 0) {
    f.cause = LinkFailure::Cause::WrongLength;
  } else if (f.badFrame > 0) {
    f.cause = LinkFailure::Cause::BadFrame;
  } else {
    f.cause = LinkFailure::Cause::LineBusy;
  }
}

void Tmod07::Exchange(uint8_t address) {
  m_ownExchange = ++m_exchange;
  exchangeAs(address, m_ownExchange);
}

void Tmod07::exchangeAs(uint8_t address, uint64_t exchange) {
  if (RequestBuf[5] > frame::MaxRequestData) throw std::length_error("request data longer than a frame holds");
  const size_t length = frame::completeRequest(RequestBuf, address);
  const std::span<const uint8_t> request{RequestBuf, length};
  m_address = address;
  m_failure = {};
  // An attempt that finds the line busy while it is brought in step fails
  // unsent, as it would before its own frame.
  const uint32_t attempts = std::max<uint32_t>(Nr, 1);
  for (uint32_t attempt = 1;; ++attempt) {
    const Step step = bringInStep(request, exchange, attempt);
    if (step == Step::Ready) {
      exchangeFrame(request, exchange, false, attempt);
      break;
    }
    // A failed step has set what its attempts got (a sync unanswered, the port gone).
    if (step == Step::Failed) break;
    ++m_failure.attempts;
    if (attempt == attempts) break;
    pause(Tp);
  }
  finishFailure();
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
  // The same request again, nothing between: a late answer to the first
  // exchange is an answer to this one.
  if (LinkStatus != link::Ok && LinkStatus != link::PortGone) exchangeAs(address, m_ownExchange);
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
