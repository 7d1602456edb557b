/*
 * Makes a meter behind a network converter look like a serial port, over a plain TCP connection or
 * over telnet with RFC 2217 port control. open() resolves the name, connects and, for telnet,
 * agrees on binary mode and then on the line settings. Afterwards receive() is the one place where
 * socket bytes come in: it strips and answers telnet commands and leaves data in m_in, from which
 * take() serves both kinds of read. waitFor() waits in slices when a stop check is set, so a stop
 * is noticed. A failure sets m_broken, and the port stays unusable until close() clears it.
 */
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
// EINTR counts as "nothing yet": an interrupted recv or send is tried again instead of ending the
// connection.
bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }
// A connect interrupted by a signal goes on in the background, so EINTR is waited out like
// EINPROGRESS.
bool inProgress() { return errno == EINPROGRESS || errno == EINTR; }
void setNonBlocking(NativeSocket s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK); }
#endif

// Waits are cut into slices of this length so that a stop is seen promptly.
constexpr auto kStopSlice = 50ms;

using namespace telnet;

// A purge takes at most this many buffers from a converter that keeps sending.
constexpr int kPurgeReceives = 16;

std::string parityName(int code) {
  switch (code) {
    case ParityNone: return "без контроля чётности";
    case ParityOdd: return "нечётность (odd)";
    case ParityEven: return "чётность (even)";
    case ParityMark: return "бит чётности 1 (mark)";
    case ParitySpace: return "бит чётности 0 (space)";
    default: return "код чётности " + std::to_string(code);
  }
}

std::string stopBitsName(int code) {
  switch (code) {
    case StopOne: return "1 стоповый бит";
    case StopTwo: return "2 стоповых бита";
    case StopOneAndHalf: return "1,5 стоповых бита";
    default: return "код стоповых битов " + std::to_string(code);
  }
}

// A name lookup that can be left behind: it runs on a thread of its own,
// which finishes (and frees the state) whenever the system's resolver returns.
struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  // Needed beside result: a failed lookup also leaves result null, and only this flag tells it
  // from one still running. Both are guarded by mutex.
  bool finished = false;
  addrinfo* result = nullptr;
  ~Lookup() {
    if (result) ::freeaddrinfo(result);
  }
};

// Rounds up, so that a short time-out is not shown as 0: 1500 ms gives (1500 + 999) / 1000 = 2,
// while 10000 ms stays 10.
std::string seconds(std::chrono::milliseconds ms) {
  const long long s = (ms.count() + 999) / 1000;
  return std::to_string(s) + " с";
}

}  // namespace

TcpPort::TcpPort() {
#ifdef _WIN32
  // A function-local static, so Winsock is started once, by the first port constructed, and before
  // any socket call.
  static WinsockUp up;
#endif
}

TcpPort::~TcpPort() { close(); }

// Returns false so that the steps of open() can end with "return cancelled()". close() leaves
// m_problem alone, which is why the kind can outlive the closed socket; fail() relies on the same.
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
  // Set before the first check that can fail, because fail() names the device from it.
  m_device = device;
  const std::optional<RemoteAddress> address = parseRemoteAddress(device);
  if (hasUserInfo(device))
    return fail("имя пользователя и пароль в адресе не поддерживаются: нужно tcp://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ");
  if (!address) return fail("неверный адрес: нужно tcp://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ");
  m_telnet = address->scheme == RemoteAddress::Scheme::Rfc2217;
  m_rest = RestWindow(baud);
  // One deadline for the lookup and all connection attempts together; negotiateComPort() counts
  // its own time afterwards.
  const auto deadline = Clock::now() + m_options.connectTimeout;
  if (!connectTo(address->host, address->port, deadline)) return false;
  if (m_telnet && !negotiateComPort(baud)) return false;
  return true;
}

bool TcpPort::connectTo(const std::string& host, uint16_t port, Clock::time_point deadline) {
  // Names under .invalid never exist (RFC 6761): no resolver is asked.
  std::string lower;
  // tolower is undefined for negative values, which a plain char above 0x7F can be; hence the
  // cast.
  for (char c : host) lower += char(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "invalid" || (lower.size() > 8 && lower.compare(lower.size() - 8, 8, ".invalid") == 0))
    return fail("узел не найден");
  auto lookup = std::make_shared<Lookup>();
  // The lambda owns copies of the name and port and a share of the state, since the thread may
  // still run after this call has given up and returned.
  std::thread([lookup, host, port] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    // Called without the mutex, so that the waiting side can go on checking for a stop and the
    // deadline while the resolver blocks.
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
      // Wakes at least once per slice. A spurious or early wake-up does no harm, as the loop tests
      // finished again.
      lookup->done.wait_until(lock, std::min(deadline, Clock::now() + kStopSlice));
    }
  }
  if (!lookup->result) return fail("узел не найден");
  bool refused = false;
  std::string otherError;
  // Addresses are tried in the resolver's order, and a refusal by one does not end the search: a
  // host whose first address refuses is still reached through its second. A time-out does end it,
  // because the deadline is shared and nothing is left for the next address.
  for (const addrinfo* a = lookup->result; a; a = a->ai_next) {
    const NativeSocket s = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == NativeSocket(-1)) continue;
    setNonBlocking(s);
    // Stored before the connection stands, because waitFor() polls m_socket and close() must find
    // the socket if the attempt is stopped.
    m_socket = static_cast<long long>(s);
    if (::connect(s, a->ai_addr, socklen_t(a->ai_addrlen)) != 0 && !inProgress()) {
      refused = refused || lastError() == kRefused;
      closeSocket(m_socket);
      m_socket = -1;
      continue;
    }
    const Wait w = waitFor(true, deadline, true);
    if (w == Wait::Ready) {
      // A socket also polls as ready when its connect failed. SO_ERROR tells the two apart: 0
      // means connected.
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length);
      if (error == 0) {
        // Small requests go out at once instead of waiting for the acknowledgement of earlier
        // data.
        const int on = 1;
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        return true;
      }
      if (error == kRefused)
        refused = true;
      else
        otherError = std::strerror(error);
    }
    // Reached by every attempt that did not connect; a plain failure goes on to the next address.
    closeSocket(m_socket);
    m_socket = -1;
    if (w == Wait::Stopped) return cancelled();
    if (w == Wait::Timeout) return fail("нет ответа от узла за " + seconds(m_options.connectTimeout));
  }
  // A refusal outranks the other errors, whichever address gave it.
  if (refused) return fail("соединение отклонено");
  return fail(otherError.empty() ? std::string("соединение не установлено") : otherError);
}

// Waits until m_socket can be written or read. Only a stoppable wait asks m_stop, and it does so
// before each slice: with 120 ms to go, the polls last about 50, 50 and 20 ms.
TcpPort::Wait TcpPort::waitFor(bool forWrite, Clock::time_point deadline, bool stoppable) {
  for (;;) {
    if (stoppable && m_stop && m_stop()) return Wait::Stopped;
    const auto now = Clock::now();
    auto until = deadline;
    if (stoppable && m_stop) until = std::min(until, now + kStopSlice);
    // Rounded up, since 0.3 ms cut to 0 would make the loop spin until the deadline. A deadline
    // already past gives 0, so the socket is still looked at once.
    const long long ms =
        std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(until - now).count());
    pollfd p{};
    p.fd = NativeSocket(m_socket);
    p.events = forWrite ? POLLOUT : POLLIN;
    const int r = pollSockets(&p, 1, int(std::min<long long>(ms, 1 << 30)));
    // An error or hang-up counts as ready as well: the recv, send or SO_ERROR that follows then
    // reports what happened. Only an invalid descriptor is a failure here.
    if (r > 0) return (p.revents & (forWrite ? POLLOUT : POLLIN)) || !(p.revents & POLLNVAL) ? Wait::Ready : Wait::Failed;
    if (r < 0 && errno != EINTR) return Wait::Failed;
    // A slice that ran out before the deadline is no time-out; the loop goes on.
    if (Clock::now() >= deadline) return Wait::Timeout;
  }
}

// Also the reset that open() starts from, so telnet state of one connection never reaches the
// next. m_problem is kept for the caller to read.
void TcpPort::close() {
  if (m_socket >= 0) closeSocket(m_socket);
  m_socket = -1;
  m_broken = false;
  m_inBegin = m_inEnd = 0;
  m_receivedTotal = 0;
  m_commandRun = 0;
  m_decoder.reset();
  m_answers.clear();
  m_answeredDo.reset();
  m_answeredWill.reset();
  // For the com-port option and both binary directions, 0 means no answer yet, 1 agreed and -1
  // refused.
  m_comPort = 0;
  m_binaryToMeter = m_binaryFromMeter = 0;
  // Here -1 stands for "not confirmed", because 0 could be a value the converter sends.
  m_baudConfirmed = -1;
  m_dataSizeConfirmed = m_parityConfirmed = m_stopSizeConfirmed = -1;
}

// The first reason wins: a later call, such as the lost() in take(), does not overwrite a more
// exact problem or a Cancelled. The socket itself stays open until close().
void TcpPort::broken(const std::string& reason) {
  m_broken = true;
  if (m_problem.kind == PortProblem::Kind::None) {
    m_problem.kind = PortProblem::Kind::Network;
    m_problem.device = portNameForDisplay(m_device);
    m_problem.systemText = reason;
  }
}

void TcpPort::lost() { broken("соединение разорвано"); }

// Does a single recv. True means the connection is usable, not that data came: the socket may have
// been empty, or all the bytes telnet commands. Callers must look at m_in.
bool TcpPort::receive() {
  if (m_broken) return false;
  uint8_t buffer[BufferSize];
  const size_t room = BufferSize - m_inEnd;
  if (room == 0) return true;  // a buffer of data not yet read: the socket keeps the rest
  const auto n = ::recv(NativeSocket(m_socket), reinterpret_cast<char*>(buffer), room, 0);
  if (n <= 0) {
    if (n < 0 && wouldBlock()) return true;
    lost();  // 0: the converter closed the connection
    return false;
  }
#if defined(TCP_QUICKACK)
  // Acknowledged at once: a converter whose sending waits for the
  // acknowledgement of its last piece (Nagle's rule) is not held for the
  // receiver's delayed one (40 ms and more) at each reply.
  const int on = 1;
  ::setsockopt(NativeSocket(m_socket), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
  const size_t got = size_t(n);
  if (!m_telnet) {
    // A telnet server answers a connection with its negotiation; a meter
    // never sends before it is asked, and never a byte 0xFF first.
    if (m_receivedTotal == 0 && got >= 2 && buffer[0] == IAC && buffer[1] >= SB && buffer[1] != IAC) {
      broken("похоже на RFC 2217: укажите rfc2217://");
      return false;
    }
    m_receivedTotal += got;
    std::copy_n(buffer, got, m_in + m_inEnd);
    m_inEnd += got;
    return true;
  }
  m_receivedTotal += got;
  // The callback only notes the fault; it is acted on after the decoder has returned and m_inEnd
  // is up to date.
  std::string fault;
  const size_t data = m_decoder.decode(buffer, got, m_in + m_inEnd, [&](const Event& e) {
    switch (e.kind) {
      case Event::Kind::Negotiation:
        negotiation(e.verb, e.option);
        break;
      case Event::Kind::Subnegotiation:
        subnegotiation(e.sub);
        break;
      case Event::Kind::Command:
        break;  // NOP, GA and the like carry nothing
      case Event::Kind::SubTooLong:
        fault = "преобразователь нарушил протокол telnet (подсогласование длиннее " + std::to_string(MaxSub) +
                " байт)";
        break;
    }
  });
  m_inEnd += data;
  // Bytes that were not data: commands, or the IAC of a doubled 0xFF.
  const size_t commands = got - data;
  // Counts command bytes since data last came. Receives of 3 and 6 bytes without data make 9; a
  // following one of 10 bytes with 8 of data sets it to 2.
  m_commandRun = data > 0 ? commands : m_commandRun + commands;
  if (!fault.empty()) {
    broken(fault);
    return false;
  }
  if (m_commandRun > MaxCommandRun) {
    broken("преобразователь шлёт поток команд telnet без данных");
    return false;
  }
  // Answers gathered by negotiation() during decoding go out together here. The swap empties
  // m_answers first, so nothing is sent twice even if sending fails.
  if (!m_answers.empty()) {
    std::vector<uint8_t> answers;
    answers.swap(m_answers);
    if (!sendRaw(answers)) return false;
  }
  return true;
}

void TcpPort::negotiation(uint8_t verb, uint8_t option) {
  // Each option is answered once per connection and direction. A converter that repeats its DO
  // gets one WONT, so two sides answering each other cannot loop.
  const auto answer = [&](std::bitset<256>& answered, uint8_t reply) {
    if (answered.test(option)) return;
    answered.set(option);
    m_answers.insert(m_answers.end(), {IAC, reply, option});
  };
  switch (verb) {
    case DO:
      // Our binary mode and the com-port option were offered by us; nothing else is.
      if (option == OptComPort)
        m_comPort = 1;
      else if (option == OptBinary)
        m_binaryToMeter = 1;
      else
        answer(m_answeredDo, WONT);
      break;
    case DONT:
      if (option == OptComPort) m_comPort = -1;
      if (option == OptBinary) m_binaryToMeter = -1;
      break;
    case WILL:
      // We asked for the converter's binary mode ourselves; its go-ahead
      // suppression is welcome; anything else is declined.
      if (option == OptBinary)
        m_binaryFromMeter = 1;
      else if (option == OptSuppressGoAhead)
        answer(m_answeredWill, DO);
      else if (option != OptComPort)
        answer(m_answeredWill, DONT);
      break;
    case WONT:
      if (option == OptBinary) m_binaryFromMeter = -1;
      break;
    default:
      break;
  }
}

void TcpPort::subnegotiation(std::span<const uint8_t> sub) {
  // The first byte is the option, the second the command, and the rest its value. Subnegotiations
  // of other options are ignored.
  if (sub.size() < 2 || sub[0] != OptComPort) return;
  const uint8_t command = sub[1];
  const std::span<const uint8_t> value = sub.subspan(2);
  if (command == ServerOffset + SetBaudRate) {
    m_baudConfirmed = speedOf(value);
  } else if (value.size() == 1) {
    if (command == ServerOffset + SetDataSize) m_dataSizeConfirmed = value[0];
    if (command == ServerOffset + SetParity) m_parityConfirmed = value[0];
    if (command == ServerOffset + SetStopSize) m_stopSizeConfirmed = value[0];
  }
}

bool TcpPort::sendRaw(const std::vector<uint8_t>& bytes) {
  if (m_broken) return false;
  size_t sent = 0;
  // One deadline for all the bytes, however many sends they take: with the default firstByte of 2
  // s it is 3 s.
  const auto deadline = Clock::now() + m_options.network.firstByte + 1s;
  while (sent < bytes.size()) {
#ifdef MSG_NOSIGNAL
    constexpr int flags = MSG_NOSIGNAL;  // a closed connection is an error, not a signal
#else
    constexpr int flags = 0;
#endif
    const auto n = ::send(NativeSocket(m_socket), reinterpret_cast<const char*>(bytes.data() + sent),
                          bytes.size() - sent, flags);
    // send may take only a part; the loop goes on from the first byte not taken.
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && wouldBlock()) {
      // A converter that stops taking bytes holds the write until the deadline or a stop.
      const Wait w = waitFor(true, deadline, true);
      if (w == Wait::Ready) continue;
      if (w == Wait::Stopped) {
        m_problem.kind = PortProblem::Kind::Cancelled;
        m_problem.device = m_device;
        m_broken = true;
        return false;
      }
    }
    // A time-out ends here like an error: part of the bytes may be out, and marking the connection
    // broken keeps anything from being sent after a torn request.
    lost();
    return false;
  }
  return true;
}

bool TcpPort::negotiateComPort(uint32_t baud) {
  // Takes the converter's answers until done() or the reply time-out,
  // counted once for the whole step; false (with the problem set) when the
  // user stopped or the connection went.
  const auto await = [&](const std::function<bool()>& done) {
    const auto deadline = Clock::now() + m_options.network.firstByte;
    while (!done()) {
      const Wait w = waitFor(false, deadline, true);
      if (w == Wait::Stopped) return cancelled();
      // Running out of time is not a failure here. The caller checks which answers are missing and
      // can so name the setting that was not confirmed.
      if (w != Wait::Ready) return true;
      if (!receive()) {
        const std::string reason = m_problem.systemText;
        m_problem = {};
        return fail(reason);
      }
      m_inBegin = m_inEnd = 0;  // no data is owed before the port is set
    }
    return true;
  };
  // Binary both ways, so that a CR is not followed by a NUL; then the com-port option.
  std::vector<uint8_t> offer = telnet::negotiation(WILL, OptBinary);
  for (const auto& n : {telnet::negotiation(DO, OptBinary), telnet::negotiation(WILL, OptComPort)})
    offer.insert(offer.end(), n.begin(), n.end());
  if (!sendRaw(offer)) return fail("соединение разорвано");
  // A refusal ends the wait as well as a consent does; only silence uses up the time-out. The port
  // settings are sent after this, once all three are known to be agreed.
  if (!await([&] { return m_comPort != 0 && m_binaryToMeter != 0 && m_binaryFromMeter != 0; })) return false;
  if (m_comPort != 1)
    return fail("преобразователь не поддерживает управление портом (RFC 2217); для него укажите tcp:// вместо rfc2217://");
  // A converter left in telnet's text mode sends CR as CR NUL (and takes ours
  // so): every reply holding 0x0D would be shifted.
  const auto binaryText = [](int answer, const char* way) {
    return std::string(answer < 0 ? "преобразователь отказался от двоичного режима telnet (BINARY) "
                                  : "преобразователь не подтвердил двоичный режим telnet (BINARY) ") +
           way + "; включите его в настройках преобразователя";
  };
  if (m_binaryToMeter != 1) return fail(binaryText(m_binaryToMeter, "для данных к прибору"));
  if (m_binaryFromMeter != 1) return fail(binaryText(m_binaryFromMeter, "для данных от прибора"));

  // The four settings go out in one piece, and their confirmations may come back in any order.
  std::vector<uint8_t> set = comPort(SetBaudRate, speedValue(baud));
  const uint8_t dataSize = 8, parity = ParityNone, stopSize = StopOne;
  for (const auto& c : {comPort(SetDataSize, {&dataSize, 1}), comPort(SetParity, {&parity, 1}),
                        comPort(SetStopSize, {&stopSize, 1})})
    set.insert(set.end(), c.begin(), c.end());
  if (!sendRaw(set)) return fail("соединение разорвано");
  if (!await([&] {
        return m_baudConfirmed >= 0 && m_dataSizeConfirmed >= 0 && m_parityConfirmed >= 0 && m_stopSizeConfirmed >= 0;
      }))
    return false;
  // Each setting is tested for a missing answer before a differing one, so that -1 is not reported
  // as a value. A converter that confirms 19200 when asked for 9600 fails the open, since a wrong
  // line speed would garble every reply.
  if (m_baudConfirmed < 0) return fail("преобразователь не подтвердил скорость " + std::to_string(baud) + " бит/с");
  if (m_baudConfirmed != baud)
    return fail("преобразователь установил скорость " + std::to_string(m_baudConfirmed) + " бит/с вместо " +
                std::to_string(baud));
  if (m_dataSizeConfirmed < 0) return fail("преобразователь не подтвердил 8 бит данных");
  if (m_dataSizeConfirmed != dataSize)
    return fail("преобразователь установил " + std::to_string(m_dataSizeConfirmed) + " бит данных вместо 8");
  if (m_parityConfirmed < 0) return fail("преобразователь не подтвердил работу без контроля чётности");
  if (m_parityConfirmed != parity)
    return fail("преобразователь установил " + parityName(m_parityConfirmed) + " вместо работы без контроля чётности");
  if (m_stopSizeConfirmed < 0) return fail("преобразователь не подтвердил 1 стоповый бит");
  if (m_stopSizeConfirmed != stopSize)
    return fail("преобразователь установил " + stopBitsName(m_stopSizeConfirmed) + " вместо 1");
  m_inBegin = m_inEnd = 0;
  return true;
}

void TcpPort::purge() {
  if (m_socket < 0) return;
  // What the socket holds is read (the telnet state must follow it) and
  // dropped, a few buffers at most.
  m_inBegin = m_inEnd = 0;
  for (int i = 0; i < kPurgeReceives && !m_broken; ++i) {
    pollfd p{};
    p.fd = NativeSocket(m_socket);
    p.events = POLLIN;
    // A zero time-out: purge takes what is there and does not wait for more.
    if (pollSockets(&p, 1, 0) <= 0) break;
    if (!receive()) break;
    // Emptied after each round, because receive() takes nothing once the buffer is full and the
    // rest would stay in the socket.
    m_inBegin = m_inEnd = 0;
  }
}

// Returns all or nothing, counted in the caller's bytes and not those on the wire: 01 FF 02 goes
// out over telnet as four bytes with FF doubled, and the result is 3.
size_t TcpPort::write(const uint8_t* data, size_t count) {
  if (m_socket < 0 || count == 0) return 0;
  if (!m_telnet) return sendRaw(std::vector<uint8_t>(data, data + count)) ? count : 0;
  return sendRaw(escape({data, count})) ? count : 0;
}

SerialPort::ReadResult TcpPort::read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) {
  m_rest.reset();
  return take(data, max, count, deadline);
}

// May return with a part, after which the caller asks again. If 10 bytes are due at T+100 ms and 4
// come, the next ask for 6 at T+150 is still cut to T+100 by m_rest.
SerialPort::ReadResult TcpPort::readRest(uint8_t* data, size_t count, size_t& got, Clock::time_point deadline) {
  const ReadResult r = take(data, count, got, m_rest.deadline(count, deadline));
  m_rest.took(got);
  return r;
}

SerialPort::ReadResult TcpPort::take(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) {
  count = 0;
  if (m_socket < 0 || m_broken) return ReadResult::PortError;
  if (max == 0) return ReadResult::Timeout;
  for (;;) {
    // Bytes already received are handed over before the stop and the deadline are looked at, so a
    // late call still gets them. What exceeds max waits for the next call: of 10 bytes with max 6,
    // 4 remain.
    if (m_inBegin < m_inEnd) {
      count = std::min(max, m_inEnd - m_inBegin);
      std::copy_n(m_in + m_inBegin, count, data);
      m_inBegin += count;
      if (m_inBegin == m_inEnd) m_inBegin = m_inEnd = 0;
      return ReadResult::Bytes;
    }
    if (stopAsked()) {
      m_problem.kind = PortProblem::Kind::Cancelled;
      m_problem.device = m_device;
      m_broken = true;
      return ReadResult::PortError;
    }
    // Needed besides the deadline in waitFor(): telnet commands without data make the socket ready
    // again and again, and this check ends that loop.
    if (Clock::now() >= deadline) return ReadResult::Timeout;
    const Wait w = waitFor(false, deadline, true);
    if (w == Wait::Timeout) return ReadResult::Timeout;
    // Goes back to the check above, where the cancellation is recorded.
    if (w == Wait::Stopped) continue;
    if (w == Wait::Failed || !receive()) {
      lost();
      return ReadResult::PortError;
    }
  }
}

}  // namespace orbis
