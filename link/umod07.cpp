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
  ResetCounters();
}

bool Tmod07::OpenPort(const std::string& portName, uint32_t baud, std::function<bool()> stop) {
  if (PortOpen) {
    if (portName == PortName && baud == BaudRate) {
      LinkStatus = link::Ok;
      return true;
    }
    ClosePort();
  }
  const std::string device = systemPortName(portName);
  m_port->setStopCheck(std::move(stop));
  const bool opened = m_port->open(device, baud);
  m_port->setStopCheck({});
  if (!opened) {
    m_problem = m_port->problem();
    if (m_problem.kind == PortProblem::Kind::None) m_problem = diagnoseOpenFailure(device, false, {});
    LinkStatus = link::PortFailed;
    PortOpen = false;
    return false;
  }
  m_problem = {};
  PortName = portName;
  BaudRate = baud;
  LinkStatus = link::Ok;
  PortOpen = true;
  m_port->purge();
  return true;
}

void Tmod07::ClosePort() {
  if (m_port) m_port->close();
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
                    int32_t status) {
  LinkObserver* observer = m_observer.load(std::memory_order_acquire);
  if (!observer) return;
  LinkFrame f;
  f.kind = kind;
  f.time = time;
  f.bytes = bytes;
  f.request = {RequestBuf, m_requestLength};
  f.status = status;
  f.attempt = m_attempt;
  observer->frameSeen(f);
}

void Tmod07::SendFrame(int count) {
  m_port->purge();
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  if (m_observer.load(std::memory_order_relaxed)) {
    m_requestLength = std::min(n, sizeof RequestBuf);
    notify(LinkFrame::Kind::Request, SerialPort::Clock::now(), {RequestBuf, m_requestLength}, link::Ok);
  }
  if (n > 0 && m_port->write(RequestBuf, n) == n) {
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
  const auto finish = [&](int32_t status) {
    if (status != link::Ok) ++ErrorCount;
    LinkStatus = status;
    if (!observed) return;
    if (skipped > 0) notify(LinkFrame::Kind::Stray, firstStray, {stray.data(), size_t(skipped)}, status);
    notify(LinkFrame::Kind::Reply, pos > 0 ? firstByte : Clock::now(), {ReplyBuf, pos}, status);
  };
  // Every way out before the announced last byte leaves the rest of a reply,
  // or all of a late one, possibly still to come.
  const auto fail = [&](int32_t status) {
    m_replyMayFollow = true;
    finish(status);
  };
  uint8_t chunk[frame::MaxReply];
  auto lastTaken = Clock::now();
  while (pos < expected) {
    const size_t want = pos > 0 ? expected - pos : std::min<size_t>(frame::Overhead, MaxStrayBytes + 1 - skipped);
    size_t got = 0;
    const auto silence = pos == 0 && skipped == 0 ? timeouts.firstByte : perByte;
    const SerialPort::ReadResult r = m_port->read(chunk, want, got, lastTaken + silence);
    if (r == SerialPort::ReadResult::PortError) {
      m_problem = m_port->problem();
      if (m_problem.kind == PortProblem::Kind::None) m_problem = diagnoseLostPort(systemPortName(PortName), {});
      return finish(link::PortGone);
    }
    if (r != SerialPort::ReadResult::Bytes) return fail(link::Timeout);
    lastTaken = Clock::now();
    for (size_t i = 0; i < got; ++i) {
      const uint8_t byte = chunk[i];
      ReplyBuf[pos] = byte;
      if (pos == 5) {
        expected = size_t{byte} + frame::Overhead;
        if (expected > frame::MaxReply) {
          ++pos;
          return fail(link::BadLength);
        }
      }
      if (pos == 2 && ReplyBuf[2] != static_cast<uint8_t>(~ReplyBuf[1])) {
        ++pos;
        return fail(link::BadAddress);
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
        if (++skipped > MaxStrayBytes) return fail(link::Timeout);
      }
    }
    // The rest of a begun frame is on its way: rather than waking for each of
    // its bytes, give them their line time, within half the silence budget.
    if (pos > 0 && pos < expected && got < want) m_port->allowFor(expected - pos, lastTaken + perByte / 2);
  }
  ++ReceivedCount;
  if (frame::checksum({ReplyBuf, expected - 1}) != ReplyBuf[expected - 1]) return finish(link::BadChecksum);
  if (m_expectedData >= 0 && ReplyBuf[5] != m_expectedData) return finish(link::BadLength);
  finish(link::Ok);
}

bool Tmod07::awaitQuietLine() {
  // A late reply may still be as far off as a reply's first byte may be.
  const std::chrono::milliseconds perByte = replyTimeouts().firstByte;
  constexpr size_t limit = MaxStrayBytes + frame::MaxReply + 1;
  uint8_t chunk[frame::MaxReply];
  for (size_t dropped = 0; dropped < limit;) {
    size_t got = 0;
    const size_t want = std::min(sizeof chunk, limit - dropped);
    switch (m_port->read(chunk, want, got, SerialPort::Clock::now() + perByte)) {
      case SerialPort::ReadResult::Timeout:
        m_replyMayFollow = false;
        return true;
      case SerialPort::ReadResult::PortError:
        m_problem = m_port->problem();
        if (m_problem.kind == PortProblem::Kind::None) m_problem = diagnoseLostPort(systemPortName(PortName), {});
        LinkStatus = link::PortGone;
        ++ErrorCount;
        return false;
      case SerialPort::ReadResult::Bytes:
        dropped += got;
        break;
    }
  }
  LinkStatus = link::Timeout;
  ++ErrorCount;
  return false;
}

void Tmod07::Exchange(uint8_t address) {
  if (RequestBuf[5] > frame::MaxRequestData) throw std::length_error("request data longer than a frame holds");
  const size_t length = frame::completeRequest(RequestBuf, address);
  const uint32_t attempts = std::max<uint32_t>(Nr, 1);
  for (uint32_t attempt = 1; attempt <= attempts; ++attempt) {
    m_attempt = attempt;
    if (!m_replyMayFollow || awaitQuietLine()) {
      SendFrame(static_cast<int>(length));
      ReceiveFrame();
    }
    if (LinkStatus == link::Ok || LinkStatus == link::PortGone) return;
    if (attempt < attempts) pause(Tp);
  }
}

namespace {
// Sets the reply length ReceiveFrame insists on for the span of one command.
class ExpectData {
 public:
  ExpectData(int& slot, int count) : m_slot(slot) { m_slot = count; }
  ~ExpectData() { m_slot = -1; }
  ExpectData(const ExpectData&) = delete;
  ExpectData& operator=(const ExpectData&) = delete;

 private:
  int& m_slot;
};
}  // namespace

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
  {
    ExpectData expect(m_expectedData, count);
    Exchange(address);
  }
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
  {
    ExpectData expect(m_expectedData, count);
    Exchange(address);
  }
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
