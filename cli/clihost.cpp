/*
 * Answers the program's dialogs on a console: it draws a progress bar, prints messages and asks
 * yes/no questions. The bar and the questions go to m_err, while information goes to m_out, so
 * results can be redirected apart from the dialogue. Messages and questions clear the bar before
 * they print, and the next progress update draws it again from the stored maximum, position, text
 * and counters. An error shown or a question refused sets m_reported.
 */
#include "clihost.h"

#include "console.h"

#include <algorithm>
#include <cstring>

namespace orbis::cli {

// Static, so one flag serves every host in the process.
std::atomic<bool> CliHost::interrupted{false};

namespace {

constexpr int kBarWidth = 32;

// Blanks and line ends are dropped wherever they stand, and an empty rest takes the default. Only
// the listed spellings mean yes; anything else, such as "yep", is a no even when the default is
// yes.
bool answerIsYes(const std::string& line, bool defaultYes) {
  std::string a;
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') a += c;
  if (a.empty()) return defaultYes;
  return a == "y" || a == "Y" || a == "yes" || a == "Yes" || a == "YES" || a == "д" || a == "Д" || a == "да" ||
         a == "Да" || a == "ДА";
}

}  // namespace

// Dialog texts separate lines with \r, which on a terminal would go back and overwrite the same
// line. Each \r or \n becomes a newline, and spaces before it or at the end of the text are
// dropped: "a  \rb" gives "a\nb".
std::string terminalText(const std::string& text) {
  std::string out, line;
  auto flush = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    line.clear();
  };
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      flush();
      out += '\n';
    } else {
      line += c;
    }
  }
  flush();
  return out;
}

// The terminal is looked up for err, not out, because the bar is drawn there.
CliHost::CliHost(bool assumeYes, std::FILE* out, std::FILE* err)
    : m_assumeYes(assumeYes), m_out(out), m_err(err), m_terminal(Terminal::of(err)) {}

void CliHost::drawBar() {
  if (!m_terminal.terminal) return;
  // A maximum of zero would divide by zero below.
  const int max = m_maximum > 0 ? m_maximum : 1;
  // Position 50 of 200 fills 50 * 32 / 200 = 8 of the 32 cells; a position past the maximum stops
  // at a full bar.
  const int filled = std::min(kBarWidth, m_position * kBarWidth / max);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  const std::string line = m_text + " [" + bar + "] " + std::to_string(m_position) + "/" + std::to_string(m_maximum) +
                           " " + m_counters;
  writeText(m_err, progressLine(line, m_terminal, m_shownWidth));
  std::fflush(m_err);
  m_barVisible = true;
}

// m_barVisible is set only after a bar was drawn on a terminal, so a redirected m_err gets no
// clearing output.
void CliHost::clearProgress() {
  if (!m_barVisible) return;
  writeText(m_err, clearedLine(m_terminal, m_shownWidth));
  std::fflush(m_err);
  m_barVisible = false;
}

void CliHost::showProgress(int maximum, const std::string& text) {
  m_maximum = maximum;
  m_position = 0;
  m_text = text;
  drawBar();
}

void CliHost::setProgressText(const std::string& text) {
  m_text = text;
  drawBar();
}

void CliHost::setProgress(int position) {
  m_position = position;
  drawBar();
}

// The stored progress values stay, so a later update shows the bar again.
void CliHost::hideProgress() { clearProgress(); }

void CliHost::showPacketCounters(int32_t sent, int32_t received, int32_t errors) {
  m_counters = "S:" + std::to_string(sent) + " R:" + std::to_string(received) + " E:" + std::to_string(errors);
  drawBar();
}

void CliHost::errorMessage(const std::string&, const std::string& text) {
  clearProgress();
  print(m_err, "%s\n", terminalText(text).c_str());
  std::fflush(m_err);
  m_reported = true;
}

void CliHost::infoMessage(const std::string&, const std::string& text) {
  clearProgress();
  print(m_out, "%s\n", terminalText(text).c_str());
  std::fflush(m_out);
}

bool CliHost::question(const std::string& caption, const std::string& text, bool defaultYes) {
  clearProgress();
  const std::string shown = caption + "\n" + terminalText(text);
  // Checked before stdin, so --yes also works without a terminal, and it gives yes whatever the
  // default is.
  if (m_assumeYes) {
    print(m_err, "%s\n--yes: да\n", shown.c_str());
    std::fflush(m_err);
    return true;
  }
  // Piped input is not read as an answer; without a terminal the question is refused.
  if (!isTerminal(stdin)) {
    print(m_err, "%s\nОтказано: нет терминала для ответа (ответ «да» даёт --yes).\n", shown.c_str());
    std::fflush(m_err);
    m_reported = true;
    return false;
  }
  print(m_err, "%s %s ", shown.c_str(), defaultYes ? "[Y/n]" : "[y/N]");
  std::fflush(m_err);
  char line[256];
  // End of input or a read error is a no, even when the default is yes.
  if (!std::fgets(line, sizeof line, stdin)) {
    print(m_err, "\n");
    m_reported = true;
    return false;
  }
  const bool yes = answerIsYes(line, defaultYes);
  if (!yes) m_reported = true;
  return yes;
}

// --yes alone does not agree to this: it refuses and returns false. noBackup agrees, also when
// both are set; with neither, the user is asked and the default is no.
bool CliHost::writeWithoutBackup(const std::string& caption, const std::string& text) {
  if (noBackup || m_assumeYes) {
    clearProgress();
    print(m_err, "%s\n%s\n%s\n", caption.c_str(), terminalText(text).c_str(),
                 noBackup ? "--no-backup: да"
                          : "Отказано: --yes на этот вопрос не отвечает; записать без резервной копии позволяет "
                            "--no-backup. Конфигурация прибора не изменена.");
    std::fflush(m_err);
    if (!noBackup) m_reported = true;
    return noBackup;
  }
  return question(caption, text, false);
}

// flow and tp are set from the options before the question, so they hold values after a refusal
// too; the caller must go by the return value.
bool CliHost::confirmInit(bool& flow, bool& tp) {
  flow = eraseFlow;
  tp = eraseTP;
  std::string text = "Вы действительно хотите выполнить начальную инициализацию?\rВсе интеграторы и настройки будут сброшены.";
  if (eraseFlow) text += "\rБудут стерты калибровочные данные каналов расхода.";
  if (eraseTP) text += "\rБудут стерты калибровочные данные каналов T,P.";
  return question("Начальная инициализация", text, false);
}

bool CliHost::question(const std::string& caption, const std::string& text) { return question(caption, text, false); }

bool CliHost::confirmChanges(const std::vector<FieldDifference>& changes) {
  clearProgress();
  print(m_out, "Изменения (в приборе → будет записано):\n");
  for (const FieldDifference& d : changes) print(m_out, "  %s\n", d.line().c_str());
  // Flushed before the question, which goes to the other stream; otherwise the prompt could appear
  // ahead of the list it asks about.
  std::fflush(m_out);
  return question("Изменения перед записью", "Записать эти изменения в прибор?", false);
}

void CliHost::error(const std::string& caption, const std::string& text) { errorMessage(caption, text); }

}  // namespace orbis::cli
