#include "link/qtserialport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QSerialPort>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <thread>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#elif defined(Q_OS_UNIX)
#include <sys/ioctl.h>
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
  m_problem = {};
  m_lowLatency = LowLatency::NotAsked;
  auto port = std::make_unique<QSerialPort>();
  port->setPortName(QString::fromStdString(device));
  port->setBaudRate(static_cast<qint32>(baud));
  port->setDataBits(QSerialPort::Data8);
  port->setParity(QSerialPort::NoParity);
  port->setStopBits(QSerialPort::OneStop);
  port->setFlowControl(QSerialPort::NoFlowControl);
  if (!port->open(QIODevice::ReadWrite)) {
    // Qt reports a lock held by another program, and an exclusive open by
    // one, as a permission error.
    m_problem = diagnoseOpenFailure(device, port->error() == QSerialPort::PermissionError,
                                    port->errorString().toStdString());
    return false;
  }
  port->clear(QSerialPort::AllDirections);
  port->clearError();
  m_port = std::move(port);
  m_baud = baud;
  m_device = device;
  m_usbAdapter = usbSerialDevice(device);
  requestLowLatency();
  return true;
}

void QtSerialPort::requestLowLatency() {
#ifdef Q_OS_LINUX
  // Drivers without the flag (a pseudo-terminal, most built-in ports) refuse
  // the request; the port then works as it would have.
  const int fd = int(m_port->handle());
  serial_struct serial{};
  if (::ioctl(fd, TIOCGSERIAL, &serial) != 0) {
    m_lowLatency = LowLatency::Refused;
  } else if (serial.flags & ASYNC_LOW_LATENCY) {
    m_lowLatency = LowLatency::AlreadyOn;
  } else {
    serial.flags |= ASYNC_LOW_LATENCY;
    m_lowLatency = ::ioctl(fd, TIOCSSERIAL, &serial) == 0 ? LowLatency::Granted : LowLatency::Refused;
  }
#endif
}

void QtSerialPort::restoreLowLatency() {
#ifdef Q_OS_LINUX
  if (m_lowLatency != LowLatency::Granted) return;
  const int fd = int(m_port->handle());
  serial_struct serial{};
  if (::ioctl(fd, TIOCGSERIAL, &serial) == 0) {
    serial.flags &= ~ASYNC_LOW_LATENCY;
    ::ioctl(fd, TIOCSSERIAL, &serial);
  }
#endif
}

void QtSerialPort::close() {
  if (!m_port) return;
  if (m_port->isOpen()) restoreLowLatency();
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
  // Generous: the line time of the frame at the port's speed, plus a second.
  const auto lineMs = m_baud ? count * 10'000 / m_baud : 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(1000 + 2 * lineMs);
#ifdef Q_OS_UNIX
  // Straight to the driver: through Qt's buffer the bytes would leave only
  // after a poll for a writable port, some tens of microseconds later, and
  // every exchange waits for them.
  const int fd = int(m_port->handle());
  for (size_t done = 0; done < count;) {
    const ssize_t n = ::write(fd, data + done, count - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      const int error = n < 0 ? errno : 0;
      portFailed(n < 0 ? std::strerror(error) : "", error);
      return 0;
    }
    // The driver's queue is full: wait until it takes more.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd writable{fd, POLLOUT, 0};
    if (left <= 0) return 0;
    if (::poll(&writable, 1, int(left)) < 0 && errno != EINTR) {
      const int error = errno;
      portFailed(std::strerror(error), error);
      return 0;
    }
  }
  // Until the last bit has left the UART, not just the driver's queue.
  if (::tcdrain(fd) == 0) return count;
  const int error = errno;
  portFailed(std::strerror(error), error);
  return 0;
#else
  const qint64 queued = m_port->write(reinterpret_cast<const char*>(data), qint64(count));
  if (queued != qint64(count)) return 0;
  while (m_port->bytesToWrite() > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !m_port->waitForBytesWritten(int(left.count()))) break;
  }
  if (m_port->bytesToWrite() > 0 || m_port->error() != QSerialPort::NoError) return 0;
  return count;
#endif
}

void QtSerialPort::portFailed(const std::string& systemText, int systemError) {
  if (m_problem.kind != PortProblem::Kind::None && m_problem.kind != PortProblem::Kind::Shared) return;
  const std::string text = !systemText.empty() || !m_port ? systemText : m_port->errorString().toStdString();
  const bool detached = meansDetached(systemError);
  m_problem = diagnoseLostOpenPort(m_device, text, [&] { return detached || hungUp(); }, m_usbAdapter);
}

bool QtSerialPort::hungUp() const {
#ifdef Q_OS_UNIX
  // A hung-up line (a pulled adapter, a closed pty) reports so to poll.
  if (!m_port || !m_port->isOpen()) return false;
  pollfd line{int(m_port->handle()), POLLIN, 0};
  return ::poll(&line, 1, 0) < 0 || (line.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
  return false;
#endif
}

bool QtSerialPort::stillThere() const {
#ifdef Q_OS_UNIX
  // A device still there without a hang-up is merely being read by someone else.
  if (hungUp()) return false;
  return diagnoseLostPort(m_device, {}).kind != PortProblem::Kind::Missing;
#else
  return false;
#endif
}

SerialPort::ReadResult QtSerialPort::read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) {
  m_runTaken = 0;
  m_runBegan = Clock::time_point::max();
  return take(data, max, count, deadline);
}

namespace {

// The line time of one byte: a start bit, eight data bits and a stop bit.
SerialPort::Clock::duration byteTimeAt(uint32_t baud) {
  return std::chrono::duration_cast<SerialPort::Clock::duration>(std::chrono::nanoseconds(baud ? 10'000'000'000LL / baud : 0));
}

}  // namespace

SerialPort::ReadResult QtSerialPort::take(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) {
  count = 0;
  if (!m_port) return ReadResult::PortError;
  if (max == 0) return ReadResult::Timeout;
  // Empty wake-ups of this read only: an earlier one's are history.
  if (m_problem.kind == PortProblem::Kind::Shared) m_problem = {};
  for (;;) {
    if (m_port->bytesAvailable() == 0) {
      // Rounded up so that a time-out means the deadline has passed; a deadline
      // already passed still has the driver asked once, without waiting.
      const auto left =
          std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count());
      m_port->clearError();
      if (!m_port->waitForReadyRead(int(std::min<long long>(left, INT_MAX)))) {
        const QSerialPort::SerialPortError error = m_port->error();
        if (error == QSerialPort::TimeoutError && Clock::now() + std::chrono::milliseconds(1) >= deadline)
          return ReadResult::Timeout;
        // Woken for bytes that were gone when read: another program reads the
        // port too. The port is still there; the wait goes on to its deadline.
        if (error != QSerialPort::TimeoutError && stillThere()) {
          emptyWakeUp();
          if (Clock::now() >= deadline) return ReadResult::Timeout;
          continue;
        }
        // Anything else (a hang-up, a wait that woke early with nothing)
        // means the port is gone.
        portFailed();
        return ReadResult::PortError;
      }
    }
    const qint64 n = m_port->read(reinterpret_cast<char*>(data), qint64(std::min<size_t>(max, INT_MAX)));
    if (n > 0) {
      count = size_t(n);
      m_lastTake = Clock::now();
      m_runTaken += count;
      m_runBegan = std::min(m_runBegan, m_lastTake - byteTimeAt(m_baud) * Clock::rep(m_runTaken - 1));
      return ReadResult::Bytes;
    }
    if (!stillThere()) {
      portFailed();
      return ReadResult::PortError;
    }
    emptyWakeUp();
    if (Clock::now() >= deadline) return ReadResult::Timeout;
  }
}

void QtSerialPort::emptyWakeUp() {
  m_problem = diagnoseLostPort(m_device, {});
  m_problem.kind = PortProblem::Kind::Shared;
  // Never a spin: the next wake-up comes with the next byte, at most one per
  // byte time of the line, but a driver that keeps waking gets a pause.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

WakeMargin::Duration WakeMargin::margin() const { return *std::max_element(m_late.begin(), m_late.end()); }

void WakeMargin::lateBy(Duration lateness) {
  m_late[m_next] = std::clamp(lateness, Duration::zero(), kBound);
  m_next = (m_next + 1) % kRemembered;
}

SerialPort::ReadResult QtSerialPort::readRest(uint8_t* data, size_t count, size_t& got, Clock::time_point deadline) {
  got = 0;
  if (!m_port) return ReadResult::PortError;
  const Clock::duration byteTime = byteTimeAt(m_baud);
  // The last read was asked at once, the frame's line time having run out.
  bool readAtOnce = false;
  while (got < count) {
    // Rather than waking for each byte of the rest, sleep until its last
    // byte but one is due on the line, counted from the run's beginning so
    // that the lateness of one wake-up is not added to the next, and within
    // half the time left. The last bytes are left to the read, which wakes as
    // they arrive: a sleep that overshot them would cost the exchange time.
    // Once the line time has run out, either this thread came back late (the
    // rest is waiting) or the sender is slower than the line (a converter
    // passing bytes on in bursts): what is there is read at once, and if the
    // rest is still to come, it is counted from now.
    const size_t rest = count - got;
    const size_t lastButOne = m_runTaken + rest >= 2 ? m_runTaken + rest - 2 : 0;
    Clock::time_point due = m_runBegan == Clock::time_point::max()
                                ? m_lastTake
                                : m_runBegan + byteTime * Clock::rep(lastButOne);
    const bool outrun = due <= m_lastTake;
    if (outrun) due = readAtOnce ? m_lastTake + byteTime * Clock::rep(rest - 1) : m_lastTake;
    readAtOnce = outrun && !readAtOnce;
    if (deadline > m_lastTake) sleepUntil(std::min(due, m_lastTake + (deadline - m_lastTake) / 2));
    size_t n = 0;
    const ReadResult r = take(data + got, rest, n, deadline);
    if (r == ReadResult::PortError) return r;
    if (r == ReadResult::Timeout) return got > 0 ? ReadResult::Bytes : ReadResult::Timeout;
    got += n;
  }
  return ReadResult::Bytes;
}

void QtSerialPort::sleepUntil(Clock::time_point until) {
  until -= m_wakeMargin.margin();
  if (until <= Clock::now()) return;
  std::this_thread::sleep_until(until);
  m_wakeMargin.lateBy(Clock::now() - until);
}

std::unique_ptr<SerialPort> makeQtSerialPort() { return std::make_unique<QtSerialPort>(); }

std::optional<bool> QtSerialPort::carrierDetect() const {
  if (!m_port || !m_port->isOpen()) return std::nullopt;
#ifdef Q_OS_UNIX
  // Asked of the driver itself: QSerialPort would take a pseudo-terminal's
  // refusal for an error of the port.
  int lines = 0;
  if (::ioctl(int(m_port->handle()), TIOCMGET, &lines) != 0) return std::nullopt;
  return (lines & TIOCM_CAR) != 0;
#else
  const QSerialPort::PinoutSignals lines = m_port->pinoutSignals();
  if (m_port->error() != QSerialPort::NoError) {
    m_port->clearError();
    return std::nullopt;
  }
  return lines.testFlag(QSerialPort::DataCarrierDetectSignal);
#endif
}

}  // namespace orbis
