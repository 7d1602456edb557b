// An OperationHost for an operation that runs on a worker thread: every call
// is carried out by the window's own host on the window's thread, and the
// worker waits for it. Cancellation is a flag the window's cancel button
// sets; the worker reads it at every exchange without waiting for the window.
//
//   MarshallingHost host(mainWindow, windowHost);   // windowHost acts on widgets
//   std::thread worker([&] { Operations(link, ws, settings, paths, host).mxFSB_ReadRTCClick(); });
//   cancel button: host.requestCancel();
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>

#include "ops/operationhost.h"

namespace orbis {

class MarshallingHost : public OperationHost {
 public:
  // context: an object living on the window's thread; target: the host that
  // acts there.
  MarshallingHost(QObject* context, OperationHost& target);

  void requestCancel() { m_cancel = true; }
  void resetCancel() { m_cancel = false; }

  void showProgress(int maximum, const std::string& text) override;
  void setProgressText(const std::string& text) override;
  void setProgress(int position) override;
  void hideProgress() override;
  void showPacketCounters(int32_t sent, int32_t received, int32_t errors) override;
  void errorMessage(const std::string& caption, const std::string& text) override;
  void infoMessage(const std::string& caption, const std::string& text) override;
  bool question(const std::string& caption, const std::string& text, bool defaultYes) override;
  bool confirmInit(bool& eraseFlow, bool& eraseTP) override;
  bool cancelled() override { return m_cancel.load(); }
  void setModifLabel(const std::string& text) override;
  void onEditor(const char* what, const std::function<void()>& fn) override;

 private:
  // Runs fn on the context's thread and returns when it has run.
  void call(const std::function<void()>& fn);

  QPointer<QObject> m_context;
  OperationHost& m_target;
  std::atomic<bool> m_cancel{false};
};

}  // namespace orbis
