// The operation host of the main window. The operations run on the runner's
// worker thread; every call that shows something or touches the editor is
// carried out on the window's thread while the worker waits for it.
#pragma once

#include <atomic>

#include "ops/operationhost.h"

class QObject;

namespace orbis {

class OperationWindow;
class ProgressPanel;

class WindowsHost : public OperationHost {
 public:
  // windowThread: an object living on the window's thread.
  WindowsHost(QObject& windowThread, OperationWindow& window, ProgressPanel& panel)
      : m_windowThread(windowThread), m_window(window), m_panel(panel) {}

  void showProgress(int maximum, const std::string& text) override;
  void setProgressText(const std::string& text) override;
  void setProgress(int position) override;
  void hideProgress() override;
  void showDone(const std::string& text, const std::string& detail) override;
  void showPacketCounters(int32_t sent, int32_t received, int32_t errors) override;
  void errorMessage(const std::string& caption, const std::string& text) override;
  void infoMessage(const std::string& caption, const std::string& text) override;
  bool question(const std::string& caption, const std::string& text, bool defaultYes) override;
  bool confirmInit(bool& eraseFlow, bool& eraseTP) override;
  bool confirmChanges(const std::vector<FieldDifference>& changes) override;
  bool cancelled() override { return m_cancel.load(); }
  // Asks on the window, No the default; asks nothing once the stop was
  // confirmed with the request (closing the window).
  bool confirmStop(const std::string& question) override;
  void setModifLabel(const std::string& text) override;
  void onEditor(const char* what, const std::function<void()>& fn) override;

  // confirmed: the user already agreed to stop whatever the meter is left with.
  void requestCancel(bool confirmed = false) {
    if (confirmed) m_stopConfirmed.store(true);
    m_cancel.store(true);
  }
  void resetCancel() {
    m_cancel.store(false);
    m_stopConfirmed.store(false);
  }

 private:
  // Runs fn on the window's thread and returns when it has run; an exception
  // it throws is thrown again here.
  void onWindow(const std::function<void()>& fn);

  QObject& m_windowThread;
  OperationWindow& m_window;
  ProgressPanel& m_panel;
  std::atomic<bool> m_cancel{false};
  std::atomic<bool> m_stopConfirmed{false};
};

}  // namespace orbis
