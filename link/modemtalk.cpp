#include "link/modemtalk.h"

#include <string_view>

namespace orbis {

namespace {

constexpr std::string_view kNoCarrier = "NO CARRIER";

bool endsLine(char c) { return c == '\r' || c == '\n'; }

bool startsWith(const std::string& text, std::string_view prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

}  // namespace

void ModemLines::feed(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (!endsLine(c)) {
      if (m_partial.size() < MaxLine) m_partial += c;
      continue;
    }
    if (m_partial.empty()) continue;
    if (m_lines.size() == MaxLines) m_lines.pop_front();
    m_lines.push_back(std::move(m_partial));
    m_partial.clear();
  }
}

bool ModemLines::next(std::string& line) {
  if (m_lines.empty()) return false;
  line = std::move(m_lines.front());
  m_lines.pop_front();
  return true;
}

void ModemLines::clear() {
  m_partial.clear();
  m_lines.clear();
}

bool CarrierWatch::feed(const uint8_t* bytes, size_t count) {
  // The tail holds the bytes since the last line end, the line end included
  // (at most the text and one byte before it): enough to see the line whole.
  for (size_t i = 0; i < count; ++i) {
    const char c = static_cast<char>(bytes[i]);
    if (endsLine(c)) {
      if (m_tail.size() == kNoCarrier.size() + 1 && endsLine(m_tail[0]) &&
          std::string_view(m_tail).substr(1) == kNoCarrier)
        return true;
      m_tail.assign(1, c);
      continue;
    }
    // Past the text's length the line can no longer be it.
    if (m_tail.empty() || m_tail.size() > kNoCarrier.size()) {
      m_tail.clear();
      continue;
    }
    m_tail += c;
  }
  return false;
}

std::string modemAnswerText(const std::string& answer) {
  if (answer == "BUSY") return "линия занята (BUSY); повторите звонок позже";
  if (startsWith(answer, kNoCarrier)) return "нет связи с модемом прибора (NO CARRIER)";
  if (answer == "NO ANSWER") return "модем прибора не отвечает (NO ANSWER)";
  if (answer == "NO DIALTONE" || answer == "NO DIAL TONE") return "нет гудка в линии (NO DIALTONE); проверьте линию или SIM-карту модема";
  if (answer == "ERROR") return "модем не принял команду (ERROR)";
  return {};
}

}  // namespace orbis
