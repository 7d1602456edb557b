/*
 * Passes each host call made on a worker thread to the target host on the context's thread and
 * waits for it to finish. All forwarding goes through call; answers come back through variables
 * captured by reference.
 */
#include "marshallinghost.h"

#include <QMetaObject>
#include <QThread>

namespace orbis {

MarshallingHost::MarshallingHost(QObject* context, OperationHost& target) : m_context(context), m_target(target) {}

void MarshallingHost::call(const std::function<void()>& fn) {
  // On the window's own thread a blocking queued call would wait for itself forever, so fn runs
  // directly. The same happens once the context is gone, as QPointer then reads null.
  if (!m_context || QThread::currentThread() == m_context->thread()) {
    fn();
    return;
  }
  // Blocking is what keeps the callers' reference captures valid: their stack frames stay alive
  // until fn has run.
  QMetaObject::invokeMethod(m_context.data(), fn, Qt::BlockingQueuedConnection);
}

void MarshallingHost::showProgress(int maximum, const std::string& text) {
  call([&] { m_target.showProgress(maximum, text); });
}
void MarshallingHost::setProgressText(const std::string& text) {
  call([&] { m_target.setProgressText(text); });
}
void MarshallingHost::setProgress(int position) {
  call([&] { m_target.setProgress(position); });
}
void MarshallingHost::hideProgress() {
  call([&] { m_target.hideProgress(); });
}
void MarshallingHost::showPacketCounters(int32_t sent, int32_t received, int32_t errors) {
  call([&] { m_target.showPacketCounters(sent, received, errors); });
}
void MarshallingHost::errorMessage(const std::string& caption, const std::string& text) {
  call([&] { m_target.errorMessage(caption, text); });
}
void MarshallingHost::infoMessage(const std::string& caption, const std::string& text) {
  call([&] { m_target.infoMessage(caption, text); });
}
bool MarshallingHost::question(const std::string& caption, const std::string& text, bool defaultYes) {
  // Stays No if the call is not carried out.
  bool answer = false;
  call([&] { answer = m_target.question(caption, text, defaultYes); });
  return answer;
}
bool MarshallingHost::confirmInit(bool& eraseFlow, bool& eraseTP) {
  bool answer = false;
  // The target writes both erase choices straight into the caller's variables before the worker
  // continues.
  call([&] { answer = m_target.confirmInit(eraseFlow, eraseTP); });
  return answer;
}
void MarshallingHost::setModifLabel(const std::string& text) {
  call([&] { m_target.setModifLabel(text); });
}
void MarshallingHost::onEditor(const char* what, const std::function<void()>& fn) {
  call([&] { m_target.onEditor(what, fn); });
}

}  // namespace orbis
