// Drives a modal dialog from inside its own event loop: the action runs once
// the dialog is shown; a dialog still open long after that is closed and the
// test fails, so a broken dialog cannot hang the test run.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>

namespace orbis::test {

class ModalDriver {
 public:
  ModalDriver(QDialog& dialog, std::function<void()> action) {
    m_action.setSingleShot(true);
    QObject::connect(&m_action, &QTimer::timeout, [&dialog, action = std::move(action)] {
      EXPECT_TRUE(dialog.isVisible()) << "the dialog is not shown";
      action();
    });
    m_action.start(0);
    m_safetyNet.setSingleShot(true);
    QObject::connect(&m_safetyNet, &QTimer::timeout, [&dialog] {
      ADD_FAILURE() << "the dialog stayed open";
      dialog.done(QDialog::Rejected);
    });
    m_safetyNet.start(60000);
  }

 private:
  QTimer m_action;
  QTimer m_safetyNet;
};

// Runs action on the modal box or dialog as soon as one is open (polled
// from the event loop, so it also waits through the key presses that open
// it); fails when none opens within a minute.
inline void whenModalOpens(QObject* context, std::function<void(QWidget*)> action, int triesLeft = 12000) {
  QTimer::singleShot(5, context, [context, action = std::move(action), triesLeft]() mutable {
    if (QWidget* modal = QApplication::activeModalWidget()) return action(modal);
    if (triesLeft <= 0) {
      ADD_FAILURE() << "no modal window opened";
      return;
    }
    whenModalOpens(context, std::move(action), triesLeft - 1);
  });
}

}  // namespace orbis::test
