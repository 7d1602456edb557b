// An OperationHost that writes down everything an operation shows, asks and
// does to the editor, in order, and answers as the test tells it. It is also
// the workspace's slot view, so the store's own boxes land in the same log.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "model/slotview.h"
#include "ops/operationhost.h"

namespace orbis::test {

class RecordingHost : public OperationHost, public NullSlotView {
 public:
  // Entries, one per call:
  //   "show 32 <text>", "text <text>", "pos <n>", "hide", "counters S:1 R:1 E:0",
  //   "error <caption>|<text>", "info <caption>|<text>",
  //   "question <caption>|<text>|<default Yes or No>", "confirmInit", "modif <text>",
  //   "editor <what>", "done <text>"
  std::vector<std::string> log;

  // Answers to questions, oldest first; when empty, defaultAnswer.
  std::deque<bool> answers;
  bool defaultAnswer = false;
  // The confirmation dialog's answer and check boxes.
  bool confirm = true;
  bool eraseFlow = false;
  bool eraseTP = false;
  // cancelled() turns true at its n-th call (1-based); 0 never.
  int cancelAtCheck = 0;
  // Cancelled from the first check at which this says so.
  std::function<bool()> cancelWhen;
  int cancelChecks = 0;
  // Called before every editor call, e.g. to look at the state in between.
  std::function<void(const char*)> onEditorCall;

  // --- OperationHost ---
  void showProgress(int maximum, const std::string& text) override {
    add("show " + std::to_string(maximum) + " " + text);
    m_visible = true;
  }
  void setProgressText(const std::string& text) override { add("text " + text); }
  void setProgress(int position) override {
    add("pos " + std::to_string(position));
    maxPosition = std::max(maxPosition, position);
  }
  void hideProgress() override {
    add("hide");
    m_visible = false;
  }
  void showDone(const std::string& text, const std::string& detail) override {
    add("done " + text);
    doneDetail = detail;
  }
  std::string doneDetail;
  void showPacketCounters(int32_t s, int32_t r, int32_t e) override {
    add("counters S:" + std::to_string(s) + " R:" + std::to_string(r) + " E:" + std::to_string(e));
  }
  void errorMessage(const std::string& caption, const std::string& text) override {
    add("error " + caption + "|" + text);
  }
  void infoMessage(const std::string& caption, const std::string& text) override {
    add("info " + caption + "|" + text);
  }
  bool question(const std::string& caption, const std::string& text, bool defaultYes) override {
    add("question " + caption + "|" + text + "|" + (defaultYes ? "Yes" : "No"));
    return nextAnswer();
  }
  // Answered from answers, like a question.
  bool confirmChanges(const std::vector<FieldDifference>& changes) override {
    std::string lines;
    for (const FieldDifference& d : changes) lines += (lines.empty() ? "" : "|") + d.line();
    add("changes " + lines);
    return nextAnswer();
  }
  bool confirmInit(bool& flow, bool& tp) override {
    add("confirmInit");
    flow = eraseFlow;
    tp = eraseTP;
    return confirm;
  }
  bool cancelled() override {
    if (cancelWhen && cancelWhen()) return true;
    return cancelAtCheck != 0 && ++cancelChecks >= cancelAtCheck;
  }
  // Answered with stopAnswer; No takes the request to stop back.
  bool confirmStop(const std::string& text) override {
    add("confirmStop " + text);
    if (!stopAnswer) cancelAtCheck = 0;
    return stopAnswer;
  }
  bool stopAnswer = true;
  void setModifLabel(const std::string& text) override {
    add("modif " + text);
    modif = text;
  }
  void onEditor(const char* what, const std::function<void()>& fn) override {
    add(std::string("editor ") + what);
    if (onEditorCall) onEditorCall(what);
    fn();
  }

  // --- SlotView: the store's question and error ---
  bool question(const std::string& caption, const std::string& text) override {
    add("question " + caption + "|" + text);
    return nextAnswer();
  }
  void error(const std::string& caption, const std::string& text) override { add("error " + caption + "|" + text); }

  // --- what the tests look at ---
  bool progressVisible() const { return m_visible; }
  std::string modif = "(untouched)";
  int maxPosition = 0;

  // The entries starting with prefix.
  std::vector<std::string> entries(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& e : log)
      if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    return out;
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const std::string& e : log)
      if (e.rfind("error ", 0) == 0 || e.rfind("info ", 0) == 0 || e.rfind("question ", 0) == 0) out.push_back(e);
    return out;
  }
  bool contains(const std::string& entry) const {
    return std::find(log.begin(), log.end(), entry) != log.end();
  }

 private:
  void add(std::string entry) { log.push_back(std::move(entry)); }
  bool nextAnswer() {
    if (answers.empty()) return defaultAnswer;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  bool m_visible = false;
};

}  // namespace orbis::test
