#include "link/modemport.h"

#include <algorithm>
#include <thread>

namespace orbis {

namespace {

using namespace std::chrono_literals;

// How long a modem may take to answer a command other than the dial.
constexpr auto kCommandWait = 5s;
// Waits are cut into slices of this length so that a stop is seen promptly.
constexpr auto kStopSlice = 50ms;
constexpr std::string_view kNoCarrier = "NO CARRIER";

bool startsWith(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

std::string seconds(std::chrono::milliseconds ms) { return std::to_string((ms.count() + 999) / 1000) + " с"; }

}  // namespace

ModemPort::ModemPort(std::unique_ptr<SerialPort> serial) : m_serial(std::move(serial)) {}

ModemPort::~ModemPort() { close(); }

std::string ModemPort::answerText(const std::string& answer) {
  if (answer == "BUSY") return "линия занята (BUSY); повторите звонок позже";
  if (startsWith(answer, kNoCarrier)) return "нет связи с модемом прибора (NO CARRIER)";
  if (answer == "NO ANSWER") return "модем прибора не отвечает (NO ANSWER)";
  if (answer == "NO DIALTONE" || answer == "NO DIAL TONE") return "нет гудка в линии (NO DIALTONE); проверьте линию или SIM-карту модема";
  if (answer == "ERROR") return "модем не принял команду (ERROR)";
  return {};
}

bool ModemPort::fail(PortProblem::Kind kind, const std::string& reason) {
  m_problem.kind = kind;
  m_problem.device = m_device;
  m_problem.systemText = reason;
  m_serial->close();
  m_online = false;
  return false;
}

bool ModemPort::command(const std::string& text) {
  if (m_talk) m_talk->portTalk(true, text, Clock::now());
  const std::string line = text + "\r";
  return m_serial->write(reinterpret_cast<const uint8_t*>(line.data()), line.size()) == line.size();
}

ModemPort::Answer ModemPort::nextLine(std::string& line, Clock::time_point deadline, bool stoppable,
                                      const std::string& sent) {
  for (;;) {
    // A complete line already received?
    for (;;) {
      const size_t end = m_pending.find_first_of("\r\n");
      if (end == std::string::npos) break;
      line = m_pending.substr(0, end);
      m_pending.erase(0, end + 1);
      if (line.empty() || (!sent.empty() && line == sent)) continue;
      if (m_talk) m_talk->portTalk(false, line, Clock::now());
      return Answer::Line;
    }
    if (stoppable && m_stop && m_stop()) return Answer::Stopped;
    const auto now = Clock::now();
    if (now >= deadline) return Answer::Timeout;
    uint8_t buffer[128];
    size_t got = 0;
    const auto until = stoppable ? std::min(deadline, now + kStopSlice) : deadline;
    switch (m_serial->read(buffer, sizeof buffer, got, until)) {
      case ReadResult::Bytes:
        m_pending.append(reinterpret_cast<const char*>(buffer), got);
        if (m_pending.size() > 512) m_pending.erase(0, m_pending.size() - 512);
        break;
      case ReadResult::Timeout:
        break;
      case ReadResult::PortError:
        return Answer::Gone;
    }
  }
}

bool ModemPort::open(const std::string& device, uint32_t baud) {
  close();
  m_problem = {};
  m_device = device;
  m_pending.clear();
  m_tail.clear();
  if (!m_serial->open(device, baud)) {
    m_problem = m_serial->problem();
    return false;
  }
  const auto gone = [&] {
    m_problem = m_serial->problem();
    if (m_problem.kind == PortProblem::Kind::None) return fail(PortProblem::Kind::Other, "порт модема недоступен");
    m_serial->close();
    return false;
  };
  const auto cancelled = [&] {
    // Any character stops a dial in progress; the call, if any, goes.
    static const uint8_t cr = '\r';
    m_serial->write(&cr, 1);
    std::string line;
    nextLine(line, Clock::now() + 1s, false);
    command("ATH");
    nextLine(line, Clock::now() + 1s, false, "ATH");
    return fail(PortProblem::Kind::Cancelled, {});
  };
  std::vector<std::string> setup;
  if (!m_options.modemInit.empty()) setup.push_back(m_options.modemInit);
  setup.push_back("ATE0V1");
  for (const std::string& text : setup) {
    m_serial->purge();
    m_pending.clear();
    if (!command(text)) return gone();
    std::string line;
    for (;;) {
      const Answer a = nextLine(line, Clock::now() + kCommandWait, true, text);
      if (a == Answer::Gone) return gone();
      if (a == Answer::Stopped) return cancelled();
      if (a == Answer::Timeout)
        return fail(PortProblem::Kind::Modem, "модем не отвечает на команду «" + text + "»; проверьте порт модема и его питание");
      if (line == "OK") break;
      if (line == "ERROR")
        return fail(PortProblem::Kind::Modem, "модем не принял команду «" + text + "» (ERROR); проверьте строку инициализации");
    }
  }
  const std::string dial = "ATD" + m_options.phone;
  if (!command(dial)) return gone();
  const auto deadline = Clock::now() + m_options.dialTimeout;
  for (;;) {
    std::string line;
    const Answer a = nextLine(line, deadline, true, dial);
    if (a == Answer::Gone) return gone();
    if (a == Answer::Stopped) return cancelled();
    if (a == Answer::Timeout) {
      cancelled();
      return fail(PortProblem::Kind::Modem, "модем прибора не ответил за " + seconds(m_options.dialTimeout));
    }
    if (startsWith(line, "CONNECT")) break;
    if (const std::string reason = answerText(line); !reason.empty()) return fail(PortProblem::Kind::Modem, reason);
  }
  m_online = true;
  m_pending.clear();
  return true;
}

void ModemPort::hangUp() {
  // Escape to commands: silence, "+++", silence, then the modem answers OK.
  // What the meter sent last goes first; nothing is purged after the escape,
  // which on some ports would take it back before it went out.
  m_serial->purge();
  m_pending.clear();
  std::this_thread::sleep_for(m_options.guardTime);
  if (m_talk) m_talk->portTalk(true, "+++", Clock::now());
  static const uint8_t escape[] = {'+', '+', '+'};
  if (m_serial->write(escape, sizeof escape) != sizeof escape) return;
  std::string line;
  const auto escaped = Clock::now() + m_options.guardTime + 2s;
  while (nextLine(line, escaped, false) == Answer::Line && line != "OK" && !startsWith(line, kNoCarrier)) {
  }
  if (!command("ATH")) return;
  while (nextLine(line, Clock::now() + 2s, false, "ATH") == Answer::Line && line != "OK") {
  }
}

void ModemPort::close() {
  if (m_online && m_serial->isOpen()) hangUp();
  m_online = false;
  m_serial->close();
}

bool ModemPort::carrierLost(const uint8_t* data, size_t count) {
  m_tail.append(reinterpret_cast<const char*>(data), count);
  const bool lost = m_tail.find(kNoCarrier) != std::string::npos;
  if (m_tail.size() > 2 * kNoCarrier.size()) m_tail.erase(0, m_tail.size() - 2 * kNoCarrier.size());
  if (!lost) return false;
  if (m_talk) m_talk->portTalk(false, std::string(kNoCarrier), Clock::now());
  m_online = false;
  m_problem.kind = PortProblem::Kind::Modem;
  m_problem.device = m_device;
  m_problem.systemText = "связь с модемом прибора потеряна (NO CARRIER)";
  return true;
}

void ModemPort::purge() {
  if (!m_online) return;
  // What is waiting is looked at before it goes: it may tell of a lost carrier.
  uint8_t buffer[128];
  size_t got = 0;
  while (m_serial->read(buffer, sizeof buffer, got, Clock::now()) == ReadResult::Bytes)
    if (carrierLost(buffer, got)) return;
  m_serial->purge();
}

size_t ModemPort::write(const uint8_t* data, size_t count) {
  if (!m_online) return 0;
  return m_serial->write(data, count);
}

SerialPort::ReadResult ModemPort::read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) {
  return take(data, max, count, deadline, false);
}

SerialPort::ReadResult ModemPort::readRest(uint8_t* data, size_t count, size_t& got, Clock::time_point deadline) {
  return take(data, count, got, deadline, true);
}

SerialPort::ReadResult ModemPort::take(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline,
                                       bool rest) {
  count = 0;
  if (!m_online) return ReadResult::PortError;
  const ReadResult r =
      rest ? m_serial->readRest(data, max, count, deadline) : m_serial->read(data, max, count, deadline);
  if (r == ReadResult::PortError) {
    m_problem = m_serial->problem();
    m_online = false;
  } else if (r == ReadResult::Bytes && carrierLost(data, count)) {
    count = 0;
    return ReadResult::PortError;
  }
  return r;
}

}  // namespace orbis
