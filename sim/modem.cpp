#include "sim/modem.h"

#include <algorithm>
#include <cctype>

namespace orbis::sim {

std::string ModemFront::commandByte(uint8_t byte, bool& dialing) {
  dialing = false;
  std::string out;
  if (m_echo) out += char(byte);
  if (byte == '\r') {
    std::string command;
    command.swap(m_line);
    if (!command.empty()) out += line(command, dialing);
    return out;
  }
  if (byte == '\n') return out;
  if (byte == 8 && !m_line.empty()) {
    m_line.pop_back();
  } else if (m_line.size() < 80) {
    m_line += char(byte);
  }
  return out;
}

std::string ModemFront::line(const std::string& text, bool& dialing) {
  m_commands.push_back(text);
  std::string cmd;
  for (char c : text) cmd += char(std::toupper(static_cast<unsigned char>(c)));
  if (cmd.compare(0, 2, "AT") != 0) return answer("ERROR");
  cmd.erase(0, 2);
  if (!cmd.empty() && cmd[0] == 'D') {
    dialing = true;
    return {};
  }
  if (cmd == "Z") {
    m_echo = true;
    return answer("OK");
  }
  // ATE0V1, ATH, ATH0, AT&D2 and the like: E sets the echo, the rest is taken.
  for (size_t i = 0; i + 1 < cmd.size(); ++i)
    if (cmd[i] == 'E' && (cmd[i + 1] == '0' || cmd[i + 1] == '1')) m_echo = cmd[i + 1] == '1';
  if (cmd.compare(0, 1, "H") == 0) m_online = false;
  return answer("OK");
}

std::string ModemFront::dialAnswer() {
  switch (m_options.dialResult) {
    case DialResult::Connect:
      m_online = true;
      m_replies = 0;
      m_pluses = 0;
      m_escapeDue = Clock::time_point::max();
      return answer("CONNECT 9600");
    case DialResult::Busy: return answer("BUSY");
    case DialResult::NoCarrier: return answer("NO CARRIER");
    case DialResult::NoAnswer: return answer("NO ANSWER");
    case DialResult::NoDialtone: return answer("NO DIALTONE");
  }
  return answer("ERROR");
}

void ModemFront::onlineByte(uint8_t byte, Clock::time_point now) {
  const auto guard = std::chrono::milliseconds(m_options.guardMs);
  const bool quietBefore = now - m_lastByte >= guard;
  m_lastByte = now;
  m_escapeDue = Clock::time_point::max();
  if (byte != '+') {
    m_pluses = 0;
    return;
  }
  // The first '+' must follow a guard time of silence; the other two come
  // quickly; then a second guard time of silence completes the escape.
  if (m_pluses == 0 && !quietBefore) return;
  if (++m_pluses == 3) {
    m_escapeDue = now + guard;
    m_pluses = 0;
  }
}

std::string ModemFront::escape() {
  m_escapeDue = Clock::time_point::max();
  ++m_escapes;
  m_online = false;  // in command mode; the call itself ends with ATH
  return answer("OK");
}

std::string ModemFront::replySent() {
  if (!m_online || m_options.dropAfter < 0 || ++m_replies < m_options.dropAfter) return {};
  m_online = false;
  return answer("NO CARRIER");
}

}  // namespace orbis::sim
