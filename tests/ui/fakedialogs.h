// Message boxes and file choosers answered by the test: what was shown is
// recorded, the answers are taken from queues.
#pragma once

#include <QString>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "ui/windowdialogs.h"

namespace orbis::test {

class FakeDialogs : public WindowDialogs {
 public:
  struct Shown {
    Icon icon = Icon::Information;
    QString caption;
    QString text;
    QWidget* owner = nullptr;
    bool defaultYes = false;  // questions: the default button
  };
  std::vector<Shown> messages;
  // Called with each message as it is shown, when set.
  std::function<void(const Shown&)> onMessage;
  std::vector<Shown> questions;
  std::deque<bool> answers;  // taken in turn; Yes when empty
  // Runs while a Yes/No box is open, before it is answered: the user
  // leaving the box open while the world goes on.
  std::function<void()> whileAsking;
  std::deque<Answer> threeWayAnswers;  // taken in turn; Cancel when empty
  QString saveAnswer, openAnswer, saveTextAnswer, savePdfAnswer;
  QString savePdfDir, savePdfPreset;
  QString saveDir, savePreset, openDir, saveTextCaption, saveTextDir;
  int saveAsked = 0, openAsked = 0;

  void message(QWidget* owner, Icon icon, const QString& caption, const QString& text) override {
    messages.push_back({icon, caption, text, owner});
    if (onMessage) onMessage(messages.back());
  }
  bool question(QWidget* owner, const QString& caption, const QString& text, bool defaultYes) override {
    questions.push_back({Icon::Information, caption, text, owner, defaultYes});
    if (whileAsking) std::exchange(whileAsking, nullptr)();
    if (answers.empty()) return true;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  Answer questionWithCancel(QWidget* owner, const QString& caption, const QString& text) override {
    questions.push_back({Icon::Information, caption, text, owner});
    if (threeWayAnswers.empty()) return Answer::Cancel;
    const Answer a = threeWayAnswers.front();
    threeWayAnswers.pop_front();
    return a;
  }
  QString saveFileName(QWidget*, const QString& dir, const QString& presetName) override {
    ++saveAsked;
    saveDir = dir;
    savePreset = presetName;
    return saveAnswer;
  }
  QString openFileName(QWidget*, const QString& dir) override {
    ++openAsked;
    openDir = dir;
    return openAnswer;
  }
  QString savePdfFileName(QWidget*, const QString& dir, const QString& presetName) override {
    savePdfDir = dir;
    savePdfPreset = presetName;
    return savePdfAnswer;
  }
  QString saveTextFileName(QWidget*, const QString& caption, const QString& dir) override {
    saveTextCaption = caption;
    saveTextDir = dir;
    return saveTextAnswer;
  }
};

}  // namespace orbis::test
