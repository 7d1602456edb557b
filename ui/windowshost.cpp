/*
 * Turns the requests of a running operation into panel updates, boxes and window calls, passing
 * them through onWindow. Because onWindow returns only after the function has run, the lambdas can
 * capture by reference and leave answers in the caller's locals. Cancelling takes a separate path:
 * two atomic flags that are read and set without changing threads.
 */
#include "ui/windowshost.h"

#include <QMetaObject>
#include <QString>
#include <QThread>
#include <exception>

#include "ui/operationrunner.h"
#include "ui/progresspanel.h"
#include "ui/windowdialogs.h"

namespace orbis {

namespace {
// fromStdString reads the bytes as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void WindowsHost::onWindow(const std::function<void()>& fn) {
  // A blocking queued call to the current thread would wait for itself forever, so fn runs
  // directly here.
  if (QThread::currentThread() == m_windowThread.thread()) {
    fn();
    return;
  }
  std::exception_ptr failure;
  QMetaObject::invokeMethod(
      &m_windowThread,
      [&] {
        // An exception must not escape into Qt's event loop, so it is kept and thrown again on the
        // calling thread once the wait is over.
        try {
          fn();
        } catch (...) {
          failure = std::current_exception();
        }
      },
      Qt::BlockingQueuedConnection);
  if (failure) std::rethrow_exception(failure);
}

void WindowsHost::showProgress(int maximum, const std::string& text) {
  onWindow([&] { m_panel.start(maximum, q(text)); });
}

void WindowsHost::setProgressText(const std::string& text) {
  onWindow([&] { m_panel.setText(q(text)); });
}

void WindowsHost::setProgress(int position) {
  onWindow([&] { m_panel.setPosition(position); });
}

void WindowsHost::hideProgress() {
  // The window's controls stay disabled until the operation has ended: the
  // editor is reloaded after the panel goes.
  onWindow([&] { m_panel.hide(); });
}

void WindowsHost::showDone(const std::string& text, const std::string& detail) {
  onWindow([&] { m_panel.showDone(q(text), q(detail)); });
}

void WindowsHost::showPacketCounters(int32_t sent, int32_t received, int32_t errors) {
  onWindow([&] { m_window.showPacketCounters(sent, received, errors); });
}

void WindowsHost::errorMessage(const std::string& caption, const std::string& text) {
  // The owner is asked for inside the lambda, so it is the one current when the box opens.
  onWindow([&] { m_window.dialogs().message(m_window.boxOwner(), WindowDialogs::Icon::Error, q(caption), q(text)); });
}

void WindowsHost::infoMessage(const std::string& caption, const std::string& text) {
  onWindow([&] {
    m_window.dialogs().message(m_window.boxOwner(), WindowDialogs::Icon::Information, q(caption), q(text));
  });
}

bool WindowsHost::question(const std::string& caption, const std::string& text, bool defaultYes) {
  bool yes = false;
  onWindow([&] { yes = m_window.dialogs().question(m_window.boxOwner(), q(caption), q(text), defaultYes); });
  return yes;
}

bool WindowsHost::confirmInit(bool& eraseFlow, bool& eraseTP) {
  bool go = false;
  // Both flags refer straight to the caller's variables; a calling worker is blocked meanwhile and
  // cannot touch them at the same time.
  onWindow([&] { go = m_window.confirmInit(eraseFlow, eraseTP); });
  return go;
}

bool WindowsHost::confirmChanges(const std::vector<FieldDifference>& changes) {
  bool go = false;
  onWindow([&] { go = m_window.confirmChanges(changes); });
  return go;
}

bool WindowsHost::confirmStop(const std::string& text) {
  if (m_stopConfirmed.load()) return true;
  bool stop = false;
  onWindow([&] {
    stop = m_window.dialogs().question(m_window.boxOwner(), QStringLiteral("Внимание!"), q(text), false);
  });
  // "Нет": the request is taken back, and the next "Отмена" asks again.
  if (!stop && !m_stopConfirmed.load()) m_cancel.store(false);
  // The flag is read again because requestCancel(true) may come while the box is open. Then even
  // "Нет" leaves m_cancel set and the result is true.
  return stop || m_stopConfirmed.load();
}

void WindowsHost::setModifLabel(const std::string& text) {
  onWindow([&] { m_window.setModifLabel(q(text)); });
}

// The name is ignored; an exception from fn reaches the caller through onWindow.
void WindowsHost::onEditor(const char*, const std::function<void()>& fn) { onWindow(fn); }

}  // namespace orbis
