#include "link/modemport.h"

#include <algorithm>
#include <thread>

#include "link/controltext.h"
#include "link/linktrace.h"

namespace orbis {

namespace {

using namespace std::chrono_literals;

// How long a modem may take to answer a command other than the dial.
constexpr auto kCommandWait = 5s;
// Waits are cut into slices of this length so that a stop is seen promptly.
constexpr auto kStopSlice = 50ms;
constexpr std::string_view kNoCarrier = "NO CARRIER";
// A stop ends a dial or a hang-up within this: what the modem still says is
// waited for this long at most, then the port is closed (which drops DTR).
constexpr auto kStopGrace = 400ms;
// Hang-up: how long the modem may take to answer "+++" after the guard time, and ATH.
constexpr auto kEscapeWait = 2s;
constexpr auto kHangUpWait = 2s;

// compare clamps to the text's length, so a text shorter than the prefix simply does not match.
bool startsWith(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

// Rounds up to whole seconds, so 1500 ms is shown as 2 and 60000 ms as 60.
std::string seconds(std::chrono::milliseconds ms) { return std::to_string((ms.count() + 999) / 1000) + " с"; }

}  // namespace

ModemPort::ModemPort(std::unique_ptr<SerialPort> serial) : m_serial(std::move(serial)) {}

ModemPort::~ModemPort() { close(); }

std::string ModemPort::answerText(const std::string& answer) { return modemAnswerText(answer); }

// Records the reason, closes the serial port and returns false, so open() can return its result
// directly. It replaces any problem recorded earlier.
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
    while (m_lines.next(line)) {
      if (!sent.empty() && line == sent) continue;
      if (m_talk) m_talk->portTalk(false, line, Clock::now());
      m_lastLine = line;
      return Answer::Line;
    }
    if (stoppable && stopAsked()) return Answer::Stopped;
    const auto now = Clock::now();
    if (now >= deadline) return Answer::Timeout;
    uint8_t buffer[128];
    size_t got = 0;
    const auto until = stoppable ? std::min(deadline, now + kStopSlice) : deadline;
    switch (m_serial->read(buffer, sizeof buffer, got, until)) {
      case ReadResult::Bytes:
        m_lines.feed(buffer, got);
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
  m_rest = RestWindow(baud);
  m_lines.clear();
  m_carrier.clear();
  m_carrierDetectAtConnect = false;
  m_lastLine.clear();
  // Nothing reaches the modem but the one command each text is meant to be.
  for (const auto& [text, name] : {std::pair{&m_options.phone, "номер телефона (Phone)"},
                                   std::pair{&m_options.modemInit, "строка инициализации модема (ModemInit)"}}) {
    if (const std::string c = controlCharacterIn(*text); !c.empty()) {
      m_problem.kind = PortProblem::Kind::Modem;
      m_problem.device = device;
      m_problem.systemText = std::string(name) + " содержит управляющий символ " + c +
                             ", с которым модем получил бы лишние команды; исправьте значение в настройках связи";
      return false;
    }
  }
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
    // Any character stops a dial in progress; the call, if any, goes, and
    // closing the port drops DTR as well.
    static const uint8_t cr = '\r';
    m_serial->write(&cr, 1);
    std::string line;
    nextLine(line, Clock::now() + kStopGrace / 2, false);
    command("ATH");
    nextLine(line, Clock::now() + kStopGrace / 2, false, "ATH");
    return fail(PortProblem::Kind::Cancelled, {});
  };
  std::vector<std::string> setup;
  if (!m_options.modemInit.empty()) setup.push_back(m_options.modemInit);
  setup.push_back("ATE0V1");
  for (const std::string& text : setup) {
    m_serial->purge();
    m_lines.clear();
    m_lastLine.clear();
    if (!command(text)) return gone();
    std::string line;
    // The answer is due by one time, however many other lines come first.
    const auto deadline = Clock::now() + kCommandWait;
    for (;;) {
      const Answer a = nextLine(line, deadline, true, text);
      if (a == Answer::Gone) return gone();
      if (a == Answer::Stopped) return cancelled();
      if (a == Answer::Timeout && !m_lastLine.empty())
        return fail(PortProblem::Kind::Modem, "на порту модема не модем: на команду «" + text +
                                                  "» пришли другие строки («" + printableText(m_lastLine, 40) +
                                                  "»); проверьте порт модема в настройках связи");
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
  m_lines.clear();
  m_carrier.clear();
  // Only a line seen high while the call is up can tell of its loss: a
  // three-wire cable or a modem set to hold DCD low says nothing.
  m_carrierDetectAtConnect = m_serial->carrierDetect() == true;
  return true;
}

bool ModemPort::pauseFor(std::chrono::milliseconds time) {
  const auto end = Clock::now() + time;
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    if (stopAsked()) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(end - now, kStopSlice));
  }
  return !stopAsked();
}

void ModemPort::hangUp() {
  // Escape to commands: silence, "+++", silence, then the modem answers OK.
  // What the meter sent last goes first; nothing is purged after the escape,
  // which on some ports would take it back before it went out. Each step is
  // due by a time of its own, whatever the modem prints meanwhile (RING);
  // a stop leaves the rest to the port's closing, which drops DTR.
  m_serial->purge();
  m_lines.clear();
  if (!pauseFor(m_options.guardTime)) return;
  if (m_talk) m_talk->portTalk(true, "+++", Clock::now());
  static const uint8_t escape[] = {'+', '+', '+'};
  if (m_serial->write(escape, sizeof escape) != sizeof escape) return;
  std::string line;
  const auto escaped = Clock::now() + m_options.guardTime + kEscapeWait;
  Answer a;
  while ((a = nextLine(line, escaped, true)) == Answer::Line && line != "OK" && !startsWith(line, kNoCarrier)) {
  }
  if (a == Answer::Stopped || a == Answer::Gone || !command("ATH")) return;
  const auto hungUp = Clock::now() + kHangUpWait;
  while (nextLine(line, hungUp, true, "ATH") == Answer::Line && line != "OK") {
  }
}

void ModemPort::close() {
  // Hanging up needs a live call. After a lost carrier or a failed dial m_online is false, so the
  // port closes without the guard-time delays.
  if (m_online && m_serial->isOpen()) hangUp();
  m_online = false;
  m_serial->close();
}

bool ModemPort::carrierLost(const uint8_t* data, size_t count, bool inFrame) {
  if (inFrame) {
    m_carrier.clear();
    return false;
  }
  if (!m_carrier.feed(data, count)) return false;
  if (m_talk) m_talk->portTalk(false, std::string(kNoCarrier), Clock::now());
  m_online = false;
  m_problem.kind = PortProblem::Kind::Modem;
  m_problem.device = m_device;
  m_problem.systemText = "связь с модемом прибора потеряна (NO CARRIER)";
  return true;
}

bool ModemPort::carrierDropped() {
  if (!m_carrierDetectAtConnect || m_serial->carrierDetect() != false) return false;
  if (m_talk) m_talk->portTalk(false, "DCD off", Clock::now());
  m_online = false;
  m_problem.kind = PortProblem::Kind::Modem;
  m_problem.device = m_device;
  m_problem.systemText =
      "связь с модемом прибора потеряна: модем снял сигнал несущей (DCD), не сообщив NO CARRIER; позвоните ещё "
      "раз, а если связь рвётся снова, проверьте сигнал сети у модема прибора";
  return true;
}

void ModemPort::purge() {
  if (!m_online) return;
  // What is waiting is looked at before it goes: it may tell of a lost carrier.
  // A few buffers at most: a device that streams bytes cannot hold the purge.
  uint8_t buffer[128];
  size_t got = 0;
  for (int i = 0; i < 32 && m_serial->read(buffer, sizeof buffer, got, Clock::now()) == ReadResult::Bytes; ++i)
    if (carrierLost(buffer, got, false)) return;
  m_serial->purge();
}

size_t ModemPort::write(const uint8_t* data, size_t count) {
  // Offline, nothing is sent: the modem would be in command mode and take frame bytes as commands.
  if (!m_online) return 0;
  return m_serial->write(data, count);
}

SerialPort::ReadResult ModemPort::read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) {
  m_rest.reset();
  return take(data, max, count, deadline, false);
}

SerialPort::ReadResult ModemPort::readRest(uint8_t* data, size_t count, size_t& got, Clock::time_point deadline) {
  const ReadResult r = take(data, count, got, m_rest.deadline(count, deadline), true);
  m_rest.took(got);
  return r;
}

SerialPort::ReadResult ModemPort::take(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline,
                                       bool rest) {
  count = 0;
  if (!m_online) return ReadResult::PortError;
  // In slices, so that a stop ends the wait within one.
  for (;;) {
    if (stopAsked()) {
      m_problem.kind = PortProblem::Kind::Cancelled;
      m_problem.device = m_device;
      return ReadResult::PortError;
    }
    const auto until = std::min(deadline, Clock::now() + kStopSlice);
    const ReadResult r =
        rest ? m_serial->readRest(data, max, count, until) : m_serial->read(data, max, count, until);
    if (r == ReadResult::Timeout && Clock::now() < deadline) continue;
    if (r == ReadResult::Timeout && carrierDropped()) return ReadResult::PortError;
    if (r == ReadResult::PortError) {
      m_problem = m_serial->problem();
      m_online = false;
    } else if (r == ReadResult::Bytes && carrierLost(data, count, rest)) {
      count = 0;
      return ReadResult::PortError;
    }
    return r;
  }
}

}  // namespace orbis
