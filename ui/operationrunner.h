// Runs the window's device operations on a worker thread that owns the link:
// the host that talks to the user from the operation, cancelling, the packet
// counters' refresh while it runs, and the state of the run (running, writing
// to the meter, asked to close). The window asks for a run and reacts to
// finished().
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <vector>

#include "app/appframe.h"
#include "app/settings.h"
#include "model/configcompare.h"

class QThread;
class QTimer;
class QWidget;

namespace orbis {

class Operations;
class ProgressPanel;
class Tmod07;
class WindowDialogs;
class WindowsHost;
class Workspace;
enum class OpResult;

// What an operation needs of the window it runs for; called on the window's
// thread.
class OperationWindow {
 public:
  virtual ~OperationWindow() = default;
  // The owner of the boxes and the seam they go through.
  virtual QWidget* boxOwner() = 0;
  virtual WindowDialogs& dialogs() = 0;
  virtual bool confirmInit(bool& eraseFlow, bool& eraseTP) = 0;
  virtual bool confirmChanges(const std::vector<FieldDifference>& changes) = 0;
  virtual void setModifLabel(const QString& text) = 0;
  virtual void showPacketCounters(int32_t sent, int32_t received, int32_t errors) = 0;
};

class OperationRunner : public QObject {
  Q_OBJECT

 public:
  OperationRunner(Tmod07& link, const ProgramPaths& paths, OperationWindow& window, ProgressPanel& panel,
                  QObject* parent = nullptr);
  // Waits for a running operation, which is asked to stop first.
  ~OperationRunner() override;

  // Starts operation on workspace with a copy of settings; nothing when one
  // runs. writes: it writes to the meter, so that stopping it halfway leaves
  // the meter with a mix of old and new blocks.
  void run(std::function<OpResult(Operations&)> operation, Workspace& workspace, const Settings& settings,
           bool writes);

  // True from run() until finished() has been emitted.
  bool running() const { return m_running; }
  bool writing() const { return m_running && m_writes; }
  // The operation stops at its next exchange.
  void cancel();
  // The window is to close once the running operation has ended: cancels it.
  // False (and nothing changes) when no operation runs.
  bool requestClose();
  // True while the running operation was asked to close the window; cleared
  // by the next run().
  bool closeRequested() const { return m_closeRequested; }

  // The link's packet counters to the window.
  void showCounters();

 signals:
  // The operation has ended; running() is already false.
  void finished(orbis::OpResult result);

 private:
  void ended(OpResult result);

  Tmod07& m_link;
  ProgramPaths m_paths;
  OperationWindow& m_window;
  ProgressPanel& m_panel;
  std::unique_ptr<WindowsHost> m_host;
  QThread* m_worker = nullptr;
  QObject* m_workerContext = nullptr;
  QTimer* m_counterTimer = nullptr;
  bool m_running = false;
  bool m_writes = false;
  bool m_closeRequested = false;
};

}  // namespace orbis
