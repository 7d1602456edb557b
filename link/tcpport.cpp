#include "link/tcpport.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "link/transport.h"

namespace orbis {

namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr int kRefused = WSAECONNREFUSED;
int lastError() { return WSAGetLastError(); }
int pollSockets(pollfd* fds, unsigned n, int ms) { return WSAPoll(fds, n, ms); }
void closeSocket(long long s) { ::closesocket(NativeSocket(s)); }
bool wouldBlock() { return WSAGetLastError() == WSAEWOULDBLOCK; }
bool inProgress() { return WSAGetLastError() == WSAEWOULDBLOCK; }
void setNonBlocking(NativeSocket s) {
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
}
struct WinsockUp {
  WinsockUp() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};
#else
using NativeSocket = int;
constexpr int kRefused = ECONNREFUSED;
int lastError() { return errno; }
int pollSockets(pollfd* fds, nfds_t n, int ms) { return ::poll(fds, n, ms); }
void closeSocket(long long s) { ::close(int(s)); }
bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
bool inProgress() { return errno == EINPROGRESS || errno == EINTR; }
void setNonBlocking(NativeSocket s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK); }
#endif

// Waits are cut into slices of this length so that a stop is seen promptly.
constexpr auto kStopSlice = 50ms;

// Telnet (RFC 854) and its com-port option (RFC 2217).
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr uint8_t OptBinary = 0, OptSuppressGoAhead = 3, OptComPort = 44;
constexpr uint8_t SetBaudRate = 1, SetDataSize = 2, SetParity = 3, SetStopSize = 4;
constexpr uint8_t ServerOffset = 100;  // the converter answers command c with c + 100
constexpr uint8_t ParityNone = 1, StopOne = 1;

// A name lookup that can be left behind: it runs on a thread of its own,
// which finishes (and frees the state) whenever the system's resolver returns.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  addrinfo* result = nullptr;
  ~Lookup() {
    if (result) ::freeaddrinfo(result);
  }
};

std::string seconds(std::chrono::milliseconds ms) {
  const long long s = (ms.count() + 999) / 1000;
  return std::to_string(s) + " с";
}

}  // namespace

TcpPort::TcpPort() {
#ifdef _WIN32
  static WinsockUp up;
#endif
}

TcpPort::~TcpPort() { close(); }

bool TcpPort::cancelled() {
  close();
  m_problem.kind = PortProblem::Kind::Cancelled;
  m_problem.device = portNameForDisplay(m_device);
  return false;
}

bool TcpPort::fail(const std::string& reason) {
  close();
  m_problem.kind = PortProblem::Kind::Network;
  m_problem.device = portNameForDisplay(m_device);
  m_problem.systemText = reason;
  return false;
}

bool TcpPort::open(const std::string& device, uint32_t baud) {
  close();
  m_problem = {};
  m_device = device;
  const std::optional<RemoteAddress> address = parseRemoteAddress(device);
  if (hasUserInfo(device))
    return fail("имя пользователя и пароль в адресе не поддерживаются: нужно tcp://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ");
  if (!address) return fail("неверный адрес: нужно tcp://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ");
  m_telnet = address->scheme == RemoteAddress::Scheme::Rfc2217;
  const auto deadline = Clock::now() + m_options.connectTimeout;
  if (!connectTo(address->host, address->port, deadline)) return false;
  if (m_telnet && !negotiateComPort(baud)) return false;
  return true;
}

bool TcpPort::connectTo(const std::string& host, uint16_t port, Clock::time_point deadline) {
  // Names under .invalid never exist (RFC 6761): no resolver is asked.
  std::string lower;
  for (char c : host) lower += char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "invalid" || (lower.size() > 8 && lower.compare(lower.size() - 8, 8, ".invalid") == 0))
    return fail("узел не найден");
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    const int error = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &result);
    std::lock_guard lock(lookup->mutex);
    lookup->result = error == 0 ? result : nullptr;
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();
  {
    std::unique_lock lock(lookup->mutex);
    while (!lookup->finished) {
      if (m_stop && m_stop()) return cancelled();
      if (Clock::now() >= deadline) return fail("нет ответа от узла за " + seconds(m_options.connectTimeout));
      lookup->done.wait_until(lock, std::min(deadline, Clock::now() + kStopSlice));
    }
  }
  if (!lookup->result) return fail("узел не найден");
  bool refused = false;
  std::string otherError;
  for (const addrinfo* a = lookup->result; a; a = a->ai_next) {
    const NativeSocket s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == NativeSocket(-1)) continue;
    setNonBlocking(s);
    m_socket = static_cast<long long>(s);
    if (::connect(s, a->ai_addr, socklen_t(a->ai_addrlen)) != 0 && !inProgress()) {
      refused = refused || lastError() == kRefused;
      closeSocket(m_socket);
      m_socket = -1;
      continue;
    }
    const Wait w = waitFor(true, deadline, true);
    if (w == Wait::Ready) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
      if (error == 0) {
        const int on = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        return true;
      }
      if (error == kRefused)
        refused = true;
      else
        otherError = std::strerror(error);
    }
    closeSocket(m_socket);
    m_socket = -1;
    if (w == Wait::Stopped) return cancelled();
    if (w == Wait::Timeout) return fail("нет ответа от узла за " + seconds(m_options.connectTimeout));
  }
  if (refused) return fail("соединение отклонено");
  return fail(otherError.empty() ? std::string("соединение не установлено") : otherError);
}

TcpPort::Wait TcpPort::waitFor(bool forWrite, Clock::time_point deadline, bool stoppable) {
  for (;;) {
    if (stoppable && m_stop && m_stop()) return Wait::Stopped;
    const auto now = Clock::now();
    auto until = deadline;
    if (stoppable && m_stop) until = std::min(until, now + kStopSlice);
    const long long ms =
        std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    pollfd p{};
    p.fd = NativeSocket(m_socket);
    p.events = forWrite ? POLLOUT : POLLIN;
    const int r = pollSockets(&p, 1, int(std::min<long long>(ms, 1 << 30)));
    if (r > 0) return (p.revents & (forWrite ? POLLOUT : POLLIN)) || !(p.revents & POLLNVAL) ? Wait::Ready : Wait::Failed;
    if (r < 0 && errno != EINTR) return Wait::Failed;
    if (Clock::now() >= deadline) return Wait::Timeout;
  }
}

void TcpPort::close() {
  if (m_socket >= 0) closeSocket(m_socket);
  m_socket = -1;
  m_in.clear();
  m_state = Telnet::Data;
  m_sub.clear();
  m_answers.clear();
  m_comPort = 0;
  m_baudConfirmed = -1;
  m_settingsConfirmed = 0;
}

void TcpPort::lost() {
  if (m_problem.kind == PortProblem::Kind::None) {
    m_problem.kind = PortProblem::Kind::Network;
    m_problem.device = portNameForDisplay(m_device);
    m_problem.systemText = "соединение разорвано";
  }
}

bool TcpPort::receive() {
  uint8_t buffer[512];
  for (;;) {
    const auto n = ::recv(NativeSocket(m_socket), reinterpret_cast<char*>(buffer), sizeof buffer, 0);
    if (n > 0) {
      decode(buffer, size_t(n));
      if (size_t(n) < sizeof buffer) break;
      continue;
    }
    if (n < 0 && wouldBlock()) break;
    lost();  // 0: the converter closed the connection
    return false;
  }
  if (!m_answers.empty()) {
    std::vector<uint8_t> answers;
    answers.swap(m_answers);
    if (!sendRaw(answers)) return false;
  }
  return true;
}

void TcpPort::decode(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t b = bytes[i];
    if (!m_telnet) {
      m_in.push_back(b);
      continue;
    }
    switch (m_state) {
      case Telnet::Data:
        if (b == IAC)
          m_state = Telnet::Iac;
        else
          m_in.push_back(b);
        break;
      case Telnet::Iac:
        if (b == IAC) {
          m_in.push_back(IAC);
          m_state = Telnet::Data;
        } else if (b == WILL || b == WONT || b == DO || b == DONT) {
          m_verb = b;
          m_state = Telnet::Verb;
        } else if (b == SB) {
          m_sub.clear();
          m_state = Telnet::Sub;
        } else {
          m_state = Telnet::Data;  // NOP, GA and the like carry nothing
        }
        break;
      case Telnet::Verb:
        telnetCommand(m_verb, b);
        m_state = Telnet::Data;
        break;
      case Telnet::Sub:
        if (b == IAC)
          m_state = Telnet::SubIac;
        else if (m_sub.size() < 64)
          m_sub.push_back(b);
        break;
      case Telnet::SubIac:
        if (b == SE) {
          subnegotiation();
          m_state = Telnet::Data;
        } else {
          if (m_sub.size() < 64) m_sub.push_back(b);  // IAC IAC inside: one 0xFF
          m_state = Telnet::Sub;
        }
        break;
    }
  }
}

void TcpPort::telnetCommand(uint8_t verb, uint8_t option) {
  const bool ours = option == OptComPort || option == OptBinary;
  switch (verb) {
    case DO:
      if (option == OptComPort) m_comPort = 1;
      if (!ours) m_answers.insert(m_answers.end(), {IAC, WONT, option});
      break;
    case DONT:
      if (option == OptComPort) m_comPort = -1;
      break;
    case WILL:
      // We asked for the converter's binary mode ourselves; its go-ahead
      // suppression is welcome; anything else is declined.
      if (option == OptSuppressGoAhead)
        m_answers.insert(m_answers.end(), {IAC, DO, option});
      else if (option != OptBinary && option != OptComPort)
        m_answers.insert(m_answers.end(), {IAC, DONT, option});
      break;
    default:
      break;
  }
}

void TcpPort::subnegotiation() {
  if (m_sub.size() < 2 || m_sub[0] != OptComPort) return;
  const uint8_t command = m_sub[1];
  if (command == ServerOffset + SetBaudRate && m_sub.size() >= 6)
    m_baudConfirmed = (long long)m_sub[2] << 24 | m_sub[3] << 16 | m_sub[4] << 8 | m_sub[5];
  else if (command == ServerOffset + SetDataSize || command == ServerOffset + SetParity ||
           command == ServerOffset + SetStopSize)
    ++m_settingsConfirmed;
}

bool TcpPort::sendRaw(const std::vector<uint8_t>& bytes) {
  size_t sent = 0;
  const auto deadline = Clock::now() + m_options.network.firstByte + 1s;
  while (sent < bytes.size()) {
#ifdef MSG_NOSIGNAL
    constexpr int flags = MSG_NOSIGNAL;  // a closed connection is an error, not a signal
#else
    constexpr int flags = 0;
#endif
    const auto n = ::send(NativeSocket(m_socket), reinterpret_cast<const char*>(bytes.data() + sent),
                          bytes.size() - sent, flags);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && wouldBlock() && waitFor(true, deadline, false) == Wait::Ready) continue;
    lost();
    return false;
  }
  return true;
}

bool TcpPort::negotiateComPort(uint32_t baud) {
  // Takes the converter's answers until done() or the reply time-out; false
  // (with the problem set) when the user stopped or the connection went.
  const auto await = [&](const std::function<bool()>& done) {
    const auto deadline = Clock::now() + m_options.network.firstByte;
    while (!done()) {
      const Wait w = waitFor(false, deadline, true);
      if (w == Wait::Stopped) return cancelled();
      if (w != Wait::Ready) return true;
      if (!receive()) return fail("соединение разорвано");
    }
    return true;
  };
  // Binary both ways, so that a CR is not followed by a NUL; then the com-port option.
  if (!sendRaw({IAC, WILL, OptBinary, IAC, DO, OptBinary, IAC, WILL, OptComPort})) return fail("соединение разорвано");
  if (!await([&] { return m_comPort != 0; })) return false;
  if (m_comPort != 1)
    return fail("преобразователь не поддерживает управление портом (RFC 2217); для него укажите tcp:// вместо rfc2217://");
  std::vector<uint8_t> set{IAC, SB, OptComPort, SetBaudRate};
  for (int shift = 24; shift >= 0; shift -= 8) {
    const uint8_t b = uint8_t(baud >> shift);
    set.push_back(b);
    if (b == IAC) set.push_back(IAC);
  }
  set.insert(set.end(), {IAC, SE});
  set.insert(set.end(), {IAC, SB, OptComPort, SetDataSize, 8, IAC, SE});
  set.insert(set.end(), {IAC, SB, OptComPort, SetParity, ParityNone, IAC, SE});
  set.insert(set.end(), {IAC, SB, OptComPort, SetStopSize, StopOne, IAC, SE});
  if (!sendRaw(set)) return fail("соединение разорвано");
  if (!await([&] { return m_baudConfirmed >= 0 && m_settingsConfirmed >= 3; })) return false;
  if (m_baudConfirmed < 0) return fail("преобразователь не подтвердил скорость " + std::to_string(baud) + " бит/с");
  if (m_baudConfirmed != baud)
    return fail("преобразователь установил скорость " + std::to_string(m_baudConfirmed) + " бит/с вместо " +
                std::to_string(baud));
  m_in.clear();
  return true;
}

void TcpPort::purge() {
  if (m_socket < 0) return;
  // What the socket holds is read (the telnet state must follow it) and dropped.
  receive();
  m_in.clear();
}

size_t TcpPort::write(const uint8_t* data, size_t count) {
  if (m_socket < 0 || count == 0) return 0;
  std::vector<uint8_t> bytes;
  bytes.reserve(count + 8);
  for (size_t i = 0; i < count; ++i) {
    bytes.push_back(data[i]);
    if (m_telnet && data[i] == IAC) bytes.push_back(IAC);
  }
  return sendRaw(bytes) ? count : 0;
}

SerialPort::ReadResult TcpPort::read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) {
  count = 0;
  if (m_socket < 0) return ReadResult::PortError;
  if (max == 0) return ReadResult::Timeout;
  for (;;) {
    if (!m_in.empty()) {
      count = std::min(max, m_in.size());
      std::copy_n(m_in.begin(), count, data);
      m_in.erase(m_in.begin(), m_in.begin() + std::ptrdiff_t(count));
      return ReadResult::Bytes;
    }
    const Wait w = waitFor(false, deadline, false);
    if (w == Wait::Timeout) return ReadResult::Timeout;
    if (w == Wait::Failed || !receive()) {
      lost();
      return ReadResult::PortError;
    }
  }
}

}  // namespace orbis
