/*
 * Runs device operations on a worker thread while the test's own thread plays the window and runs
 * the Qt event loop. A MarshallingHost stands between the operation and ThreadCheck, which counts
 * calls made on a wrong thread and passes them on to the recording host. When the operation
 * returns, the worker queues a quit, the loop ends, and the result is read after the join.
 */
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <thread>

#include "ops/marshallinghost.h"
#include "opsfixture.h"

namespace orbis::test {
namespace {

// Forwards to the recording host and counts calls made off the window thread.
class ThreadCheck : public OperationHost {
 public:
  ThreadCheck(OperationHost& to, QThread* window) : m_to(to), m_window(window) {}
  int offThread = 0;
  // Called on the thread that delivers the position, after the call was forwarded, so a test can
  // react in the middle of an operation.
  std::function<void(int)> onPosition;

  void showProgress(int m, const std::string& t) override { check(), m_to.showProgress(m, t); }
  void setProgressText(const std::string& t) override { check(), m_to.setProgressText(t); }
  void setProgress(int p) override {
    check();
    m_to.setProgress(p);
    if (onPosition) onPosition(p);
  }
  void hideProgress() override { check(), m_to.hideProgress(); }
  void showPacketCounters(int32_t s, int32_t r, int32_t e) override { check(), m_to.showPacketCounters(s, r, e); }
  void errorMessage(const std::string& c, const std::string& t) override { check(), m_to.errorMessage(c, t); }
  void infoMessage(const std::string& c, const std::string& t) override { check(), m_to.infoMessage(c, t); }
  // The comma operator runs the check first and returns the forwarded answer.
  bool question(const std::string& c, const std::string& t, bool d) override { return check(), m_to.question(c, t, d); }
  bool confirmInit(bool& f, bool& t) override { return check(), m_to.confirmInit(f, t); }
  bool cancelled() override { return check(), m_to.cancelled(); }
  void setModifLabel(const std::string& t) override { check(), m_to.setModifLabel(t); }
  void onEditor(const char* w, const std::function<void()>& fn) override { check(), m_to.onEditor(w, fn); }

 private:
  // The comparison adds 1 for a call off the window thread and 0 otherwise.
  void check() { offThread += QThread::currentThread() != m_window; }
  OperationHost& m_to;
  QThread* m_window;
};

class ThreadedTest : public OpsTest {
 protected:
  // Runs the operation on a worker while this thread runs the event loop, as
  // the window does.
  OpResult runOnWorker(MarshallingHost& marshalling, OpResult (Operations::*op)()) {
    OpResult result = OpResult::Failed;
    Operations operations(meter.link, ws, settings, paths, marshalling, &blockPauses);
    std::thread worker([&] {
      result = (operations.*op)();
      // Queued, so the quit runs on the thread of qApp. If the operation ends before exec starts,
      // the event waits in the queue and is not lost.
      QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(60000, qApp, &QCoreApplication::quit);  // safety net only
    qApp->exec();
    // The join must come before result is read, because the worker writes it.
    worker.join();
    return result;
  }

  // QCoreApplication keeps a reference to argc and uses argv for its whole life, so these members
  // are declared before m_app and destroyed after it.
  int m_argc = 1;
  char m_arg0[16] = "ops_tests";
  char* m_argv[2] = {m_arg0, nullptr};
  QCoreApplication m_app{m_argc, m_argv};
};

TEST_F(ThreadedTest, AWorkerRunTouchesTheWindowOnlyOnItsThread) {
  emulator().applyPreset(sim::Preset::Orb26);
  ThreadCheck window(host, QThread::currentThread());
  MarshallingHost marshalling(qApp, window);
  ASSERT_EQ(runOnWorker(marshalling, &Operations::mxFSB_ReadRTCClick), OpResult::Done);
  EXPECT_EQ(window.offThread, 0);
  EXPECT_EQ(host.entries("pos ").size(), 32u);
  EXPECT_EQ(host.log.back(), "editor LoadSystems");
  EXPECT_EQ(ws.ConfigImage, meterImage());
}

TEST_F(ThreadedTest, TheCancelButtonStopsAtTheNextBlock) {
  emulator().applyPreset(sim::Preset::Zir26);
  const TConfigImage before = ws.ConfigImage;
  ThreadCheck window(host, QThread::currentThread());
  MarshallingHost marshalling(qApp, window);
  window.onPosition = [&](int p) {
    // Bar position 5 follows the fifth block, so the cancel is seen before a sixth read goes out.
    if (p == 5) marshalling.requestCancel();
  };
  EXPECT_EQ(runOnWorker(marshalling, &Operations::mxFSB_ReadRTCClick), OpResult::Cancelled);
  EXPECT_EQ(blockReads(emulator().requestLog()).size(), 5u);
  EXPECT_EQ(ws.ConfigImage, before);
  EXPECT_FALSE(link().PortOpen);
  EXPECT_FALSE(host.progressVisible());
  EXPECT_EQ(window.offThread, 0);
}

}  // namespace
}  // namespace orbis::test
