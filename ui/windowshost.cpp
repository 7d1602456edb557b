#include "ui/windowshost.h"

#include <QMetaObject>
#include <QString>
#include <QThread>
#include <exception>

#include "ui/umain.h"

namespace orbis {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
}  // namespace

void WindowsHost::onWindow(const std::function<void()>& fn) {
  if (QThread::currentThread() == m_form.thread()) {
    fn();
    return;
  }
  std::exception_ptr failure;
  QMetaObject::invokeMethod(
      &m_form,
      [&] {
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
  onWindow([&] { m_form.showProgress(maximum, q(text)); });
}

void WindowsHost::setProgressText(const std::string& text) {
  onWindow([&] { m_form.setProgressText(q(text)); });
}

void WindowsHost::setProgress(int position) {
  onWindow([&] { m_form.setProgressPosition(position); });
}

void WindowsHost::hideProgress() {
  onWindow([&] { m_form.hideProgress(); });
}

void WindowsHost::showPacketCounters(int32_t sent, int32_t received, int32_t errors) {
  onWindow([&] { m_form.showPacketCounters(sent, received, errors); });
}

void WindowsHost::errorMessage(const std::string& caption, const std::string& text) {
  onWindow([&] { m_form.dialogs().message(&m_form, WindowDialogs::Icon::Error, q(caption), q(text)); });
}

void WindowsHost::infoMessage(const std::string& caption, const std::string& text) {
  onWindow([&] { m_form.dialogs().message(&m_form, WindowDialogs::Icon::Information, q(caption), q(text)); });
}

bool WindowsHost::question(const std::string& caption, const std::string& text, bool defaultYes) {
  bool yes = false;
  onWindow([&] { yes = m_form.dialogs().question(&m_form, q(caption), q(text), defaultYes); });
  return yes;
}

bool WindowsHost::confirmInit(bool& eraseFlow, bool& eraseTP) {
  bool go = false;
  onWindow([&] { go = m_form.confirmInit(eraseFlow, eraseTP); });
  return go;
}

bool WindowsHost::confirmChanges(const std::vector<FieldDifference>& changes) {
  bool go = false;
  onWindow([&] { go = m_form.confirmChanges(changes); });
  return go;
}

void WindowsHost::setModifLabel(const std::string& text) {
  onWindow([&] { m_form.setModifLabel(q(text)); });
}

void WindowsHost::onEditor(const char*, const std::function<void()>& fn) { onWindow(fn); }

}  // namespace orbis
