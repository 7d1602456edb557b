/*
 * Runs one device operation at a time on a worker thread, so the window goes on handling events
 * meanwhile. run() posts the operation to m_workerContext, an object living on that thread; the
 * worker posts ended() back, which clears m_running and emits finished(). Cancelling or closing is
 * a request passed to m_host, so m_running stays true until the operation itself returns.
 */
#include "ui/operationrunner.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include "link/umod07.h"
#include "ops/operations.h"
#include "ui/progresspanel.h"
#include "ui/windowdialogs.h"
#include "ui/windowshost.h"

namespace orbis {

namespace {
// The counters follow the exchanges at about the rate the eye can read.
constexpr int kCounterRefreshMs = 50;
// How long the window waits at its end for an operation that was asked to stop.
constexpr int kStopWaitMs = 60000;
}  // namespace

OperationRunner::OperationRunner(Tmod07& link, const ProgramPaths& paths, OperationWindow& window,
                                 ProgressPanel& panel, QObject* parent)
    : QObject(parent), m_link(link), m_paths(paths), m_window(window), m_panel(panel) {
  m_host = std::make_unique<WindowsHost>(*this, window, panel);
  m_worker = new QThread;
  m_worker->setObjectName(QStringLiteral("DeviceLink"));
  // Has no parent, because moveToThread() refuses an object that has one; the destructor deletes
  // it.
  m_workerContext = new QObject;
  m_workerContext->moveToThread(m_worker);
  m_worker->start();
  m_counterTimer = new QTimer(this);
  m_counterTimer->setInterval(kCounterRefreshMs);
  connect(m_counterTimer, &QTimer::timeout, this, &OperationRunner::showCounters);
  connect(&m_panel, &ProgressPanel::cancelRequested, this, &OperationRunner::cancel);
}

OperationRunner::~OperationRunner() {
  if (m_running) {
    // The worker may be waiting for this thread; let it finish its call.
    m_host->requestCancel(true);
    // Events must still be handled here: the queued ended() is what clears m_running, and a plain
    // wait would not deliver it.
    const QDeadlineTimer deadline(kStopWaitMs);
    while (m_running && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  m_worker->quit();
  m_worker->wait();
  delete m_workerContext;
  delete m_worker;
}

void OperationRunner::run(std::function<OpResult(Operations&)> operation, Workspace& workspace,
                          const Settings& settings, bool writes) {
  if (m_running) return;
  m_running = true;
  m_writes = writes;
  m_closeRequested = false;
  m_host->resetCancel();
  m_counterTimer->start();
  // run() returns without waiting for the operation, so the lambda holds its own operation and
  // settings; workspace goes by reference and must outlive the operation.
  QMetaObject::invokeMethod(
      m_workerContext,
      [this, &workspace, operation = std::move(operation), settings] {
        OpResult result = OpResult::Failed;
        try {
          Operations ops(m_link, workspace, settings, m_paths, *m_host);
          result = operation(ops);
        } catch (const std::exception& e) {
          m_link.ClosePort();
          const Message m = generalErrorMessage(e);
          // Holds the worker until the message call returns, so ended() is queued after it.
          QMetaObject::invokeMethod(
              this,
              [this, m] {
                m_panel.hide();
                m_window.dialogs().message(m_window.boxOwner(), WindowDialogs::Icon::Error,
                                           QString::fromStdString(m.caption), QString::fromStdString(m.text));
              },
              Qt::BlockingQueuedConnection);
        }
        QMetaObject::invokeMethod(this, [this, result] { ended(result); }, Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void OperationRunner::ended(OpResult result) {
  m_counterTimer->stop();
  showCounters();
  // A success the panel shows goes by itself.
  if (!m_panel.showingDone()) m_panel.hide();
  // Cleared before finished() is emitted, so that a slot can start the next operation; run()
  // ignores calls while it is set.
  m_running = false;
  m_writes = false;
  emit finished(result);
}

void OperationRunner::cancel() {
  if (m_running) m_host->requestCancel();
}

// True means an operation still runs and finished() is yet to come; false means there is nothing
// to wait for.
bool OperationRunner::requestClose() {
  if (!m_running) return false;
  m_closeRequested = true;
  m_host->requestCancel(true);
  return true;
}

void OperationRunner::showCounters() {
  m_window.showPacketCounters(m_link.SentCount.load(), m_link.ReceivedCount.load(), m_link.ErrorCount.load());
}

}  // namespace orbis
