/*
 * Runs a simulated meter behind a pseudo-terminal on a thread of its own. start opens the control
 * pipe and the pty before it launches run, which polls both, passes incoming bytes through the
 * modem and the frame parser, and writes the meter's reply with or without line timing. Other
 * threads leave their requests as flags under m_mutex, write a byte into the control pipe and wait
 * on m_changed until serveControl has acted. The pty descriptors, the parser and the modem are
 * used by the meter's thread without the lock, so stop joins that thread before it cleans up.
 */
#include "sim/emulator.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "sim/linespeed.h"

namespace orbis::sim {

namespace {

using namespace std::chrono_literals;

// A request that stops arriving halfway is dropped after this silence, so
// that the start of the next one is not taken as its tail.
constexpr auto kFrameGap = 100ms;
constexpr uint32_t kFallbackBaud = 9600;

timespec toTimespec(std::chrono::nanoseconds d) {
  // A deadline may already have passed, and ppoll rejects a negative timeout; zero makes it look
  // once and return.
  if (d < 0ns) d = 0ns;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(d.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(d.count() % 1'000'000'000);
  return ts;
}

// lstat looks at the name itself, not at its target, so a dangling link left by an earlier run
// still counts as a link. Any error but ENOENT counts as occupied.
bool isSymlinkOrAbsent(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return S_ISLNK(st.st_mode);
}

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// Members are initialized in the order of their declaration: m_linkPath copies its string before
// options is moved from, and m_modem reads m_options once that is filled.
Emulator::Emulator(EmulatorOptions options)
    : m_linkPath(options.linkPath), m_options(std::move(options)), m_modem(m_options.modem) {}

Emulator::~Emulator() { stop(); }

bool Emulator::start(std::string* error) {
  if (m_thread.joinable()) return true;
  if (!m_linkPath.empty() && !isSymlinkOrAbsent(m_linkPath)) {
    if (error) *error = m_linkPath + " exists and is not a symbolic link";
    return false;
  }
  // Non-blocking at both ends: serveControl reads until the pipe is empty, and wake must not stall
  // when it is full.
  if (::pipe2(m_control, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = systemError("pipe");
    return false;
  }
  if (!openPty(error)) {
    ::close(m_control[0]);
    ::close(m_control[1]);
    m_control[0] = m_control[1] = -1;
    return false;
  }
  {
    std::lock_guard lock(m_mutex);
    m_stopRequested = false;
  }
  // Written without the lock, as the thread that reads it does not exist yet.
  m_stopping = false;
  m_thread = std::thread([this] { run(); });
  return true;
}

void Emulator::stop() {
  if (m_thread.joinable()) {
    {
      std::lock_guard lock(m_mutex);
      m_stopRequested = true;
    }
    wake();
    m_thread.join();
  }
  // run closes the pty on its way out, so after a join this finds m_master negative and returns at
  // once.
  closePty();
  for (int& fd : m_control) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

std::string Emulator::slavePath() const {
  std::lock_guard lock(m_mutex);
  return m_slavePath;
}

std::string Emulator::portName() const { return m_linkPath.empty() ? slavePath() : m_linkPath; }

bool Emulator::connected() const {
  std::lock_guard lock(m_mutex);
  return m_connected;
}

int Emulator::hangUps() const {
  std::lock_guard lock(m_mutex);
  return m_hangUps;
}

// Only the meter's thread may close a running pty, so this leaves a flag and waits. serveControl
// clears the flag after closing, so the line is already down when the wait ends, unless the 10 s
// run out first.
void Emulator::hangUp() {
  std::unique_lock lock(m_mutex);
  if (!m_connected || !m_thread.joinable()) return;
  m_hangUpRequested = true;
  lock.unlock();
  wake();
  lock.lock();
  m_changed.wait_for(lock, 10s, [this] { return !m_hangUpRequested; });
}

bool Emulator::comeBack(std::string* error) {
  std::unique_lock lock(m_mutex);
  if (m_connected) return true;
  if (!m_thread.joinable()) {
    if (error) *error = "the emulator is not running";
    return false;
  }
  m_comeBackRequested = true;
  // Cleared together with the new request, so that the result of an earlier call cannot end this
  // wait.
  m_comeBackDone = false;
  lock.unlock();
  wake();
  lock.lock();
  if (!m_changed.wait_for(lock, 10s, [this] { return m_comeBackDone; })) {
    if (error) *error = "the emulator did not answer";
    return false;
  }
  if (!m_comeBackOk && error) *error = m_comeBackError;
  return m_comeBackOk;
}

bool Emulator::waitForConnected(bool state, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_connected == state; });
}

std::vector<uint8_t> Emulator::config() const {
  std::lock_guard lock(m_mutex);
  return {m_meter.config.begin(), m_meter.config.end()};
}

void Emulator::setConfig(std::span<const uint8_t> bytes, size_t offset) {
  std::lock_guard lock(m_mutex);
  // Bytes past the end are dropped: at offset 2046 of the 2048, a span of four writes its first
  // two.
  for (size_t i = 0; i < bytes.size() && offset + i < ConfigSize; ++i) m_meter.config[offset + i] = bytes[i];
}

std::vector<uint8_t> Emulator::aux() const {
  std::lock_guard lock(m_mutex);
  return {m_meter.aux.begin(), m_meter.aux.end()};
}

void Emulator::setAux(std::span<const uint8_t> bytes, size_t offset) {
  std::lock_guard lock(m_mutex);
  for (size_t i = 0; i < bytes.size() && offset + i < AuxSize; ++i) m_meter.aux[offset + i] = bytes[i];
}

std::string Emulator::deviceType() const {
  std::lock_guard lock(m_mutex);
  return m_meter.deviceType;
}

void Emulator::setDeviceType(const std::string& text) {
  std::lock_guard lock(m_mutex);
  m_meter.deviceType = text;
}

uint32_t Emulator::modificationWord() const {
  std::lock_guard lock(m_mutex);
  return m_meter.modificationWord();
}

void Emulator::setModificationWord(uint32_t word) {
  std::lock_guard lock(m_mutex);
  m_meter.setModificationWord(word);
}

void Emulator::applyPreset(Preset preset) {
  std::lock_guard lock(m_mutex);
  m_meter.applyPreset(preset);
}

void Emulator::setWriteReply(WriteReply reply) {
  std::lock_guard lock(m_mutex);
  m_meter.writeReply = reply;
}

FailureModes Emulator::failures() const {
  std::lock_guard lock(m_mutex);
  return m_meter.failures();
}

void Emulator::setFailures(const FailureModes& modes) {
  std::lock_guard lock(m_mutex);
  m_meter.setFailures(modes);
}

// Takes effect from the next reply; one that is already going out keeps the timing it started
// with.
void Emulator::setPacing(bool paced, uint32_t baud, uint32_t turnaroundMs) {
  std::lock_guard lock(m_mutex);
  m_options.paced = paced;
  m_options.baud = baud;
  m_options.turnaroundMs = turnaroundMs;
}

std::vector<std::vector<uint8_t>> Emulator::requestLog() const {
  std::lock_guard lock(m_mutex);
  return {m_meter.requestLog().begin(), m_meter.requestLog().end()};
}

size_t Emulator::requestsReceived() const {
  std::lock_guard lock(m_mutex);
  return m_bus ? m_bus->requestsReceived() : m_meter.requestsReceived();
}

void Emulator::setBus(std::unique_ptr<Bus> bus) {
  std::lock_guard lock(m_mutex);
  m_bus = std::move(bus);
}

int Emulator::requestCount(Command command) const {
  std::lock_guard lock(m_mutex);
  return m_meter.requestCount(command);
}

void Emulator::clearRequestLog() {
  std::lock_guard lock(m_mutex);
  m_meter.clearRequestLog();
}

// run counts a request and notifies before it sends the reply, so true does not mean that the
// reply has been written.
bool Emulator::waitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] {
    return (m_bus ? m_bus->requestsReceived() : m_meter.requestsReceived()) >= count;
  });
}

void Emulator::setRequestObserver(std::function<void(std::span<const uint8_t>)> observer) {
  std::lock_guard lock(m_mutex);
  m_observer = std::move(observer);
}

std::vector<std::string> Emulator::modemCommands() const {
  std::lock_guard lock(m_mutex);
  return m_modemCommands;
}

int Emulator::modemEscapes() const {
  std::lock_guard lock(m_mutex);
  return m_modemEscapes;
}

bool Emulator::modemOnline() const {
  std::lock_guard lock(m_mutex);
  return m_modemOnline;
}

// Copies the modem's state for the public getters, which read the copies under the mutex and so
// never touch m_modem while the meter's thread is using it. Takes the mutex itself: call it
// unlocked.
void Emulator::modemState() {
  {
    std::lock_guard lock(m_mutex);
    m_modemCommands = m_modem.commands();
    m_modemEscapes = m_modem.escapes();
    m_modemOnline = m_modem.online();
  }
  m_changed.notify_all();
}

// True means the byte is used up and must not reach the parser. Once online, the modem still sees
// each byte through onlineByte, but the byte goes on to the meter as well.
bool Emulator::modemByte(uint8_t byte, Clock::time_point now) {
  if (!m_modem.options().enabled) return false;
  if (m_modem.online()) {
    m_modem.onlineByte(byte, now);
    return false;
  }
  bool dialing = false;
  const std::string out = m_modem.commandByte(byte, dialing);
  // The modem's state is published before its answer goes out: whoever acts
  // on the answer finds the state that goes with it.
  modemState();
  writeAll(reinterpret_cast<const uint8_t*>(out.data()), out.size());
  if (dialing) {
    // Any byte from the program while the modem dials stops the dial.
    const auto due = Clock::now() + std::chrono::milliseconds(m_modem.options().connectDelayMs);
    // The time left is worked out afresh on each pass, so an interrupted poll or a served control
    // request does not lengthen the dial.
    for (auto left = due - Clock::now(); left > Clock::duration::zero(); left = due - Clock::now()) {
      pollfd fds[2] = {{m_control[0], POLLIN, 0}, {m_master, POLLIN, 0}};
      const timespec ts = toTimespec(left);
      if (::ppoll(fds, 2, &ts, nullptr) <= 0) continue;
      if ((fds[0].revents & POLLIN) && (!serveControl() || m_master < 0)) return true;
      // The byte that breaks the dial is not read here; it stays in the pty for run to read next.
      if (fds[1].revents & POLLIN) {
        static const char aborted[] = "\r\nNO CARRIER\r\n";
        writeAll(reinterpret_cast<const uint8_t*>(aborted), sizeof aborted - 1);
        return true;
      }
    }
    const std::string answer = m_modem.dialAnswer();
    // Half a frame from before the dial must not be joined to the first bytes of the new
    // connection.
    m_parser.reset();
    modemState();
    writeAll(reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
  }
  return true;
}

void Emulator::wake() {
  // There is no pipe before start or after stop, hence nobody to wake.
  if (m_control[1] < 0) return;
  const char c = 0;
  // A full pipe already holds a wake-up.
  [[maybe_unused]] const auto n = ::write(m_control[1], &c, 1);
}

// The members are set only after both ends are open, so a failure leaves the line down with
// nothing to undo. Called from start before the thread exists, later by the meter's thread alone.
bool Emulator::openPty(std::string* error) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) {
    if (error) *error = systemError("posix_openpt");
    return false;
  }
  char name[128] = {};
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
    if (error) *error = systemError("pty");
    ::close(master);
    return false;
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  // O_NOCTTY keeps the slave from becoming the controlling terminal of this process.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    if (error) *error = systemError(name);
    ::close(master);
    return false;
  }
  // Raw, so that nothing is echoed or translated before the program sets
  // the line up itself; no hang-up when the program closes its end.
  termios tio{};
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~HUPCL;
  ::cfsetspeed(&tio, B9600);
  ::tcsetattr(slave, TCSANOW, &tio);

  m_master = master;
  m_slave = slave;
  m_parser.reset();
  {
    std::lock_guard lock(m_mutex);
    m_slavePath = name;
    m_connected = true;
  }
  // Must come after the block above: pointLink reads the new name through slavePath, which takes
  // the mutex itself.
  pointLink();
  m_changed.notify_all();
  return true;
}

// hangUp only decides whether the closing is counted. With the line already down it returns at
// once, so a repeated call neither counts nor notifies again.
void Emulator::closePty(bool hangUp) {
  if (m_master < 0) return;
  // The state goes first: the program notices the closed line at once and
  // may ask about it right away.
  {
    std::lock_guard lock(m_mutex);
    m_slavePath.clear();
    m_connected = false;
    if (hangUp) ++m_hangUps;
  }
  removeLink();
  ::close(m_master);
  ::close(m_slave);
  m_master = m_slave = -1;
  m_parser.reset();
  m_changed.notify_all();
}

void Emulator::pointLink() {
  // Checked again on each opening, since something else may have taken the path after start looked
  // at it.
  if (m_linkPath.empty() || !isSymlinkOrAbsent(m_linkPath)) return;
  const std::string target = slavePath();
  // The process id keeps two emulators given the same link path from using one temporary name.
  const std::string fresh = m_linkPath + ".new" + std::to_string(::getpid());
  ::unlink(fresh.c_str());
  // Replaced in one step, so that the name never points nowhere while the line is up.
  if (::symlink(target.c_str(), fresh.c_str()) != 0 || ::rename(fresh.c_str(), m_linkPath.c_str()) != 0)
    ::unlink(fresh.c_str());
}

void Emulator::removeLink() {
  if (m_linkPath.empty()) return;
  struct stat st {};
  if (::lstat(m_linkPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(m_linkPath.c_str());
}

// The pipe is emptied before the flags are read. Callers set their flag first and write the byte
// second, so a request that comes after the emptying leaves a byte for the next poll; the other
// order could swallow the byte and miss the flag. False means stop and nothing else.
bool Emulator::serveControl() {
  if (m_control[0] >= 0) {
    char sink[64];
    while (::read(m_control[0], sink, sizeof sink) > 0) {
    }
  }
  std::unique_lock lock(m_mutex);
  if (m_stopRequested) {
    m_stopping = true;
    return false;
  }
  if (m_hangUpRequested) {
    // closePty takes the mutex itself, as openPty does below, so the lock is let go around both.
    lock.unlock();
    closePty(true);
    lock.lock();
    m_hangUpRequested = false;
    // A hang-up that was asked for cancels a pending automatic return; the line then stays down
    // until comeBack.
    m_comeBackAt = Clock::time_point::max();
  }
  // Served after the hang-up, so that when both are pending the line goes down and then comes up
  // on a new pty.
  if (m_comeBackRequested) {
    m_comeBackRequested = false;
    lock.unlock();
    std::string error;
    // A line that is already up counts as success.
    const bool ok = m_master >= 0 || openPty(&error);
    lock.lock();
    m_comeBackAt = Clock::time_point::max();
    m_comeBackOk = ok;
    m_comeBackError = error;
    m_comeBackDone = true;
  }
  lock.unlock();
  m_changed.notify_all();
  return true;
}

bool Emulator::waitUntil(Clock::time_point deadline) {
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) return true;
    pollfd control{m_control[0], POLLIN, 0};
    const timespec ts = toTimespec(deadline - now);
    // Requests that leave the line up, such as a comeBack while connected, are served here and the
    // wait goes on for the time that remains.
    if (::ppoll(&control, 1, &ts, nullptr) > 0 && (control.revents & POLLIN)) {
      if (!serveControl() || m_master < 0) return false;
    }
  }
}

// The speed set in the options comes first, then the one the program set on the slave, then the
// fallback. At 9600 bit/s a byte takes 10'000'000'000 / 9600 = 1'041'666 ns. Takes the mutex, so
// call it unlocked.
Emulator::Clock::duration Emulator::byteTime() {
  uint32_t baud;
  {
    std::lock_guard lock(m_mutex);
    baud = m_options.baud;
  }
  if (baud == 0 && m_slave >= 0) baud = lineSpeed(m_slave);
  if (baud == 0) baud = kFallbackBaud;
  // One start bit, eight data bits, one stop bit.
  return std::chrono::nanoseconds(10'000'000'000LL / baud);
}

void Emulator::writeAll(const uint8_t* data, size_t count) {
  // write may accept only part of the data; the loop goes on with the rest. With the line down
  // nothing is written.
  while (count > 0 && m_master >= 0) {
    const ssize_t n = ::write(m_master, data, count);
    if (n < 0 && errno == EINTR) continue;
    // A full pty holds replies nobody reads; they are lost as on a real line.
    if (n <= 0) return;
    data += n;
    count -= size_t(n);
  }
}

void Emulator::sendReply(const Meter::Response& response, Clock::time_point requestEnd) {
  const std::vector<uint8_t>& bytes = response.bytes;
  bool paced;
  uint32_t turnaroundMs;
  {
    std::lock_guard lock(m_mutex);
    paced = m_options.paced;
    turnaroundMs = m_options.turnaroundMs;
  }
  const std::chrono::milliseconds gap{response.byteGapMs};
  // Without pacing, a delay or a gap there is no moment to wait for, so the reply goes out in one
  // piece. A negative delayMs means that the response sets no delay of its own.
  if (!paced && response.delayMs < 0 && gap == gap.zero()) {
    writeAll(bytes.data(), bytes.size());
    return;
  }
  const auto perByte = paced ? byteTime() : Clock::duration::zero();
  // A delay given by the response replaces the turnaround, even when it is 0.
  const auto silence = std::chrono::milliseconds(response.delayMs >= 0 ? uint32_t(response.delayMs)
                                                 : paced                ? turnaroundMs
                                                                        : 0);
  const auto begin = requestEnd + silence;
  // At 9600 bit/s with 5 ms of silence, byte 0 is due 6.04 ms after the request's end and byte 2
  // after 5 + 3 * 1.0417 = 8.12 ms. A gap of 2 ms adds two gaps before byte 2, which makes 12.12
  // ms.
  const auto due = [&](size_t i) { return begin + perByte * long(i + 1) + gap * long(i); };
  // Each byte is handed over when its stop bit would have arrived.
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A stop or a hang-up during the wait abandons the rest of the reply.
    if (!waitUntil(due(i))) return;
    // Bytes whose time has also come are sent in the same write, so a late wake-up is caught up
    // instead of delaying everything after it.
    size_t n = 1;
    while (i + n < bytes.size() && due(i + n) <= Clock::now()) ++n;
    writeAll(&bytes[i], n);
    i += n - 1;
  }
  // The line is busy until the reply's last byte, so the arrival of the next request is counted
  // from there at the earliest.
  if (!bytes.empty()) m_lineFree = std::max(m_lineFree, due(bytes.size() - 1));
}

void Emulator::run() {
#ifdef PR_SET_TIMERSLACK
  // Byte times at 57600 bit/s are 174 us; the default 50 us slack would show.
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
  uint8_t buffer[512];
  // A stop may have been requested before the thread got this far.
  if (!serveControl()) return closePty();
  for (;;) {
    // A stop served while a paced reply was going out has emptied the
    // control pipe already; the poll below would never see it.
    if (m_stopping) break;
    pollfd fds[2] = {{m_control[0], POLLIN, 0}, {m_master, POLLIN, 0}};
    const nfds_t count = m_master >= 0 ? 2 : 1;
    // The earliest of the automatic return, the modem's escape and the silence after half a frame
    // bounds the poll. If the result is still max(), ppoll waits without limit for a byte or a
    // wake-up.
    auto deadline = std::min(m_comeBackAt, m_modem.escapeDue());
    if (m_parser.midFrame()) deadline = std::min(deadline, m_lastByte + kFrameGap);
    timespec ts{};
    const bool bounded = deadline != Clock::time_point::max();
    if (bounded) ts = toTimespec(deadline - Clock::now());
    const int ready = ::ppoll(fds, count, bounded ? &ts : nullptr, nullptr);
    if (ready < 0 && errno != EINTR) break;
    if ((fds[0].revents & POLLIN) && !serveControl()) break;

    auto now = Clock::now();
    if (m_master < 0 && now >= m_comeBackAt) {
      // Cleared before the attempt, so the automatic return is tried once.
      m_comeBackAt = Clock::time_point::max();
      openPty(nullptr);
    }
    if (m_parser.midFrame() && now - m_lastByte >= kFrameGap) m_parser.reset();
    // The escape falls due by time passing, with no byte to set it off, which is why its moment is
    // part of the poll's deadline.
    if (m_master >= 0 && now >= m_modem.escapeDue()) {
      const std::string ok = m_modem.escape();
      m_parser.reset();
      modemState();
      writeAll(reinterpret_cast<const uint8_t*>(ok.data()), ok.size());
    }
    // count dates from before the poll: a pty opened since then was not polled, and its events
    // wait for the next pass.
    if (count < 2 || m_master < 0 || !(fds[1].revents & (POLLIN | POLLHUP | POLLERR))) continue;

    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    // The master is non-blocking, so an event that belonged to a pty replaced meanwhile ends here
    // in EAGAIN.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) {
      // Cannot happen while the slave is held open; never spin on it.
      closePty(true);
      continue;
    }
    now = Clock::now();
    bool paced;
    {
      std::lock_guard lock(m_mutex);
      paced = m_options.paced;
    }
    // One read can return a whole request at once. Paced, each byte moves m_lineFree on by one
    // byte time, so eight bytes read together at 9600 bit/s on a free line count as ended 8.33 ms
    // later, and the reply's silence starts there.
    const auto perByte = paced ? byteTime() : Clock::duration::zero();
    // modemByte and sendReply can serve a hang-up or a stop in the middle of the buffer; the bytes
    // left over are then dropped.
    for (ssize_t i = 0; i < n && m_master >= 0 && !m_stopping; ++i) {
      // When the byte would have finished arriving on a real line.
      m_lineFree = std::max(now, m_lineFree) + perByte;
      m_lastByte = now;
      if (modemByte(buffer[i], now)) continue;
      auto request = m_parser.feed(buffer[i]);
      if (!request) continue;

      Meter::Response response;
      std::function<void(std::span<const uint8_t>)> observer;
      int comeBackMs = -1;
      {
        std::lock_guard lock(m_mutex);
        response = m_bus ? m_bus->handle(*request) : m_meter.handle(*request);
        observer = m_observer;
        // Read under the same lock as the handling, so that it belongs to the failure modes this
        // request met.
        comeBackMs = m_meter.failures().comeBackAfterMs;
      }
      m_changed.notify_all();
      // Called without the mutex, on the copy taken above, so the observer may use the emulator's
      // locking members itself. An observer replaced in the meantime can still get this frame.
      if (observer) observer(*request);
      if (response.hangUp) {
        closePty(true);
        // A negative value sets no timer, and the line stays down until comeBack is called.
        if (comeBackMs >= 0) m_comeBackAt = Clock::now() + std::chrono::milliseconds(comeBackMs);
        break;
      }
      if (!response.bytes.empty()) {
        sendReply(response, m_lineFree);
        // Any text the modem returns here follows the reply on the line, after its state has been
        // published.
        if (const std::string lost = m_modem.replySent(); !lost.empty()) {
          modemState();
          writeAll(reinterpret_cast<const uint8_t*>(lost.data()), lost.size());
        }
      }
    }
  }
  // Also reached when the poll fails, so connected() turns false and the link goes away even
  // without a stop.
  closePty();
}

}  // namespace orbis::sim
