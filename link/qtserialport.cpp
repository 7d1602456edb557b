#include "link/qtserialport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSerialPort>
#include <QThread>
#include <algorithm>
#include <climits>

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/syscall.h>
#endif

namespace orbis {

namespace {

// QSerialPort keeps socket notifiers, which need an event dispatcher on the
// thread that owns the port, even though every wait here is a blocking one.
// A plain std::thread has none (Qt then warns on each open). While an
// application object exists the thread gets Qt's usual dispatcher, so that an
// event loop run there later still works; without one it gets this dispatcher,
// which never dispatches anything. Qt deletes either when the thread ends.
// The main thread is left alone: a QCoreApplication created there later would
// adopt this dispatcher and never see an event.
class InertEventDispatcher final : public QAbstractEventDispatcher {
 public:
  bool processEvents(QEventLoop::ProcessEventsFlags) override { return false; }
  void registerSocketNotifier(QSocketNotifier*) override {}
  void unregisterSocketNotifier(QSocketNotifier*) override {}
  void registerTimer(int, qint64, Qt::TimerType, QObject*) override {}
  bool unregisterTimer(int) override { return false; }
  bool unregisterTimers(QObject*) override { return false; }
  QList<TimerInfo> registeredTimers(QObject*) const override { return {}; }
  int remainingTime(int) override { return -1; }
  void wakeUp() override {}
  void interrupt() override {}
};

bool onMainThread() {
  if (const QCoreApplication* app = QCoreApplication::instance())
    return app->thread() == QThread::currentThread();
#ifdef Q_OS_LINUX
  return syscall(SYS_gettid) == getpid();
#else
  return true;
#endif
}

void ensureEventDispatcher() {
  QThread* thread = QThread::currentThread();
  if (thread->eventDispatcher() || onMainThread()) return;
  if (QCoreApplication::instance()) {
    const QEventLoop creatingTheDispatcher;
    if (thread->eventDispatcher()) return;
  }
  thread->setEventDispatcher(new InertEventDispatcher);
}

}  // namespace

QtSerialPort::QtSerialPort() = default;

QtSerialPort::~QtSerialPort() { close(); }

bool QtSerialPort::open(const std::string& device, uint32_t baud) {
  close();
  ensureEventDispatcher();
  auto port = std::make_unique<QSerialPort>();
  port->setPortName(QString::fromStdString(device));
  port->setBaudRate(static_cast<qint32>(baud));
  port->setDataBits(QSerialPort::Data8);
  port->setParity(QSerialPort::NoParity);
  port->setStopBits(QSerialPort::OneStop);
  port->setFlowControl(QSerialPort::NoFlowControl);
  if (!port->open(QIODevice::ReadWrite)) return false;
  port->clear(QSerialPort::AllDirections);
  port->clearError();
  m_port = std::move(port);
  m_baud = baud;
  return true;
}

void QtSerialPort::close() {
  if (!m_port) return;
  m_port->close();
  m_port.reset();
}

bool QtSerialPort::isOpen() const { return m_port && m_port->isOpen(); }

void QtSerialPort::purge() {
  if (!m_port) return;
  m_port->clear(QSerialPort::AllDirections);
  m_port->clearError();
}

size_t QtSerialPort::write(const uint8_t* data, size_t count) {
  if (!m_port || count == 0) return 0;
  m_port->clearError();
  const qint64 queued = m_port->write(reinterpret_cast<const char*>(data), qint64(count));
  if (queued != qint64(count)) return 0;
  // Generous: the line time of the frame at the port's speed, plus a second.
  const auto lineMs = m_baud ? count * 10'000 / m_baud : 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(1000 + 2 * lineMs);
  while (m_port->bytesToWrite() > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !m_port->waitForBytesWritten(int(left.count()))) break;
  }
  if (m_port->bytesToWrite() > 0 || m_port->error() != QSerialPort::NoError) return 0;
#ifdef Q_OS_UNIX
  // Until the last bit has left the UART, not just the driver's queue.
  if (::tcdrain(int(m_port->handle())) != 0) return 0;
#endif
  return count;
}

SerialPort::ReadResult QtSerialPort::readByte(uint8_t& byte, Clock::time_point deadline) {
  if (!m_port) return ReadResult::PortError;
  char c = 0;
  if (m_port->bytesAvailable() > 0 && m_port->getChar(&c)) {
    byte = static_cast<uint8_t>(c);
    return ReadResult::Byte;
  }
  const auto now = Clock::now();
  if (now >= deadline) return ReadResult::Timeout;
  // Rounded up so that a time-out means the deadline has passed.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  m_port->clearError();
  if (m_port->waitForReadyRead(int(std::min<long long>(left, INT_MAX)))) {
    if (!m_port->getChar(&c)) return ReadResult::PortError;
    byte = static_cast<uint8_t>(c);
    return ReadResult::Byte;
  }
  // Anything but a time-out that ran its course (a hang-up, a failed read, a
  // wait that woke early with nothing) means the port is gone.
  if (m_port->error() == QSerialPort::TimeoutError &&
      Clock::now() + std::chrono::milliseconds(1) >= deadline)
    return ReadResult::Timeout;
  return ReadResult::PortError;
}

std::unique_ptr<SerialPort> makeQtSerialPort() { return std::make_unique<QtSerialPort>(); }

}  // namespace orbis
