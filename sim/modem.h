// A Hayes modem in front of the emulated meter: the program's side of the
// pty first talks to it in AT commands; after ATD and CONNECT the bytes go to
// the meter. Escape back to commands by "+++" between two guard times, then
// ATH hangs up. Plain logic over bytes and times; the Emulator drives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orbis::sim {

enum class DialResult { Connect, Busy, NoCarrier, NoAnswer, NoDialtone };

struct ModemOptions {
  bool enabled = false;
  DialResult dialResult = DialResult::Connect;
  uint32_t connectDelayMs = 200;  // from ATD to the answer
  uint32_t guardMs = 1000;        // silence before and after "+++"
  // Replies the meter sends during a call before the carrier is lost
  // ("NO CARRIER"); -1 never.
  int dropAfter = -1;
};

class ModemFront {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ModemFront(ModemOptions options = {}) : m_options(options) {}
  const ModemOptions& options() const { return m_options; }

  bool online() const { return m_online; }
  // Command mode: one byte from the program. Returns what the modem sends
  // back (echo, answers); dialing is set when a dial command is complete.
  std::string commandByte(uint8_t byte, bool& dialing);
  // The dial's outcome: "CONNECT 9600" (and online) or the failure answer.
  std::string dialAnswer();
  // During a call: one byte from the program, at now, for the escape.
  void onlineByte(uint8_t byte, Clock::time_point now);
  // When a "+++" completes its second guard time; max when none is pending.
  Clock::time_point escapeDue() const { return m_escapeDue; }
  // Back in command mode after the escape: "OK".
  std::string escape();
  // Counts a reply sent during a call; the carrier's loss when dropAfter is reached.
  std::string replySent();

  // Every command line received, in order ("ATZ", "ATD5551234", "ATH").
  const std::vector<std::string>& commands() const { return m_commands; }
  int escapes() const { return m_escapes; }

 private:
  std::string answer(const std::string& text) const { return "\r\n" + text + "\r\n"; }
  std::string line(const std::string& command, bool& dialing);

  ModemOptions m_options;
  bool m_online = false;
  bool m_echo = true;
  std::string m_line;
  std::vector<std::string> m_commands;
  int m_escapes = 0;
  int m_replies = 0;
  // Escape detection during a call.
  Clock::time_point m_lastByte{};
  int m_pluses = 0;
  Clock::time_point m_escapeDue = Clock::time_point::max();
};

}  // namespace orbis::sim
