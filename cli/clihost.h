// The operation host of orbis-cli: messages on the terminal, questions asked
// on it (or answered by --yes), a progress bar on standard error when that is
// a terminal, and Ctrl-C as the cancel button.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "console.h"
#include "model/slotview.h"
#include "ops/operationhost.h"

namespace orbis::cli {

// A message as the terminal shows it: '\r' starts a new line, and no line
// keeps trailing blanks.
std::string terminalText(const std::string& text);

class CliHost : public OperationHost, public NullSlotView {
 public:
  CliHost(bool assumeYes, std::FILE* out, std::FILE* err);

  // Ctrl-C sets this; the operation stops at its next exchange.
  static std::atomic<bool> interrupted;

  void showProgress(int maximum, const std::string& text) override;
  void setProgressText(const std::string& text) override;
  void setProgress(int position) override;
  void hideProgress() override;
  void showPacketCounters(int32_t sent, int32_t received, int32_t errors) override;
  void errorMessage(const std::string& caption, const std::string& text) override;
  void infoMessage(const std::string& caption, const std::string& text) override;
  bool question(const std::string& caption, const std::string& text, bool defaultYes) override;
  // Yes only with --no-backup; --yes leaves it unanswered (No); otherwise
  // asked on the terminal as any other question.
  bool writeWithoutBackup(const std::string& caption, const std::string& text) override;
  bool confirmInit(bool& eraseFlow, bool& eraseTP) override;
  // The changes on standard output, then a question as any other.
  bool confirmChanges(const std::vector<FieldDifference>& changes) override;
  bool cancelled() override { return interrupted.load(); }
  void setModifLabel(const std::string& text) override { m_modif = text; }
  void onEditor(const char*, const std::function<void()>& fn) override { fn(); }

  // The store's question and error.
  bool question(const std::string& caption, const std::string& text) override;
  void error(const std::string& caption, const std::string& text) override;

  // What initialisation asks for; set from the command line.
  bool eraseFlow = false;
  bool eraseTP = false;
  bool noBackup = false;  // --no-backup

  const std::string& modif() const { return m_modif; }
  // Takes the progress line away (a trace line takes its place); its next step draws it again.
  void clearProgress();
  // True once an error or a refusal was reported.
  bool reported() const { return m_reported; }

 private:
  void drawBar();

  bool m_assumeYes;
  std::FILE* m_out;
  std::FILE* m_err;
  Terminal m_terminal;
  size_t m_shownWidth = 0;
  bool m_barVisible = false;
  int m_maximum = 0;
  int m_position = 0;
  std::string m_text;
  std::string m_counters;
  std::string m_modif;
  bool m_reported = false;
};

}  // namespace orbis::cli
