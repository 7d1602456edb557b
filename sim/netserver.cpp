/*
 * A single thread accepts one TCP client at a time and relays bytes between its socket and the
 * emulator's pty. Client bytes go to the pty at once, after telnet decoding in rfc2217 mode; meter
 * bytes are cut into pieces with due times and wait in a queue that the poll loop empties. Telnet
 * answers bypass that queue. A byte in the control pipe ends both the accept loop and a running
 * session. The settings asked for, the counters and the received bytes are shared with callers on
 * other threads under one mutex.
 */
#include "sim/netserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>

#include "link/telnet.h"
#include "sim/linespeed.h"

namespace orbis::sim {

namespace {

using Clock = std::chrono::steady_clock;

using namespace orbis::telnet;

std::string systemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The client socket is non-blocking, so a full send buffer gives EAGAIN and poll waits for room.
// MSG_NOSIGNAL turns a vanished client into an EPIPE error, which ends the loop; a plain send
// would raise SIGPIPE, which by default kills the process.
void sendAll(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    const ssize_t n = ::send(fd, data, count, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) return;
    data += n;
    count -= size_t(n);
  }
}

void writeAll(int fd, const uint8_t* data, size_t count) {
  while (count > 0) {
    const ssize_t n = ::write(fd, data, count);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    data += n;
    count -= size_t(n);
  }
}

// A piece of a reply on its way to the client.
struct Piece {
  Clock::time_point due;
  std::vector<uint8_t> bytes;
  bool lastOfDrop = false;  // the connection closes once it is out
};

// Finds the ends of reply frames in the meter's byte stream: AA, address,
// inverted address, two bytes, length M, M data bytes, checksum.
class ReplyCounter {
 public:
  // True when the byte ends a frame.
  bool feed(uint8_t b) {
    // Bytes between frames are skipped until a start byte. An AA inside a frame counts as data,
    // because m_pos is no longer 0 there.
    if (m_pos == 0 && b != 0xAA) return false;
    // The sixth byte is the length M. Six header bytes, M data bytes and a checksum make M + 7:
    // with M = 4 the frame ends at its 11th byte. Before the length is known m_length holds 7, the
    // shortest frame, so no header byte can end one.
    if (m_pos == 5) m_length = size_t(b) + 7;
    if (++m_pos < m_length) return false;
    m_pos = 0;
    m_length = 7;
    return true;
  }

 private:
  size_t m_pos = 0;
  size_t m_length = 7;
};

}  // namespace

// Only a reference to the emulator is kept, so it must outlive the server.
NetServer::NetServer(Emulator& emulator, NetOptions options) : m_emulator(emulator), m_options(options) {}

NetServer::~NetServer() { stop(); }

bool NetServer::start(std::string* error) {
  if (m_thread.joinable()) return true;
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listen < 0) {
    if (error) *error = systemError("socket");
    return false;
  }
  const int on = 1;
  ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never reachable from another machine
  a.sin_port = htons(m_options.port);
  socklen_t length = sizeof a;
  // With port 0 the system picks a port at bind, and getsockname reads the real one back into a.
  if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 1) != 0 ||
      ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
      ::pipe2(m_control, O_CLOEXEC | O_NONBLOCK) != 0) {
    // errno is turned into text before stop() runs, since closing descriptors may overwrite it.
    // stop() copes with a half-finished start by skipping whatever is still -1.
    if (error) *error = systemError("127.0.0.1");
    stop();
    return false;
  }
  m_port = ntohs(a.sin_port);
  m_thread = std::thread([this] { run(); });
  return true;
}

// The thread polls the listening socket and the pipe, so it is joined before they are closed. Each
// descriptor returns to -1, which lets the destructor call this again without effect.
void NetServer::stop() {
  if (m_thread.joinable()) {
    const char c = 0;
    [[maybe_unused]] const auto n = ::write(m_control[1], &c, 1);
    m_thread.join();
  }
  if (m_listen >= 0) ::close(m_listen);
  m_listen = -1;
  for (int& fd : m_control) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

std::string NetServer::url() const {
  return std::string(m_options.rfc2217 ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(m_port);
}

// This getter and those below copy under the lock, because the server thread may be changing the
// fields at that moment.
std::vector<uint32_t> NetServer::speedsAsked() const {
  std::lock_guard lock(m_mutex);
  return m_speeds;
}
int NetServer::dataSizeAsked() const {
  std::lock_guard lock(m_mutex);
  return m_dataSize;
}
int NetServer::parityAsked() const {
  std::lock_guard lock(m_mutex);
  return m_parity;
}
int NetServer::stopSizeAsked() const {
  std::lock_guard lock(m_mutex);
  return m_stopSize;
}
uint32_t NetServer::lineSpeedSet() const {
  std::lock_guard lock(m_mutex);
  return m_lineSpeed;
}
int NetServer::connections() const {
  std::lock_guard lock(m_mutex);
  return m_connections;
}
int NetServer::replies() const {
  std::lock_guard lock(m_mutex);
  return m_replies;
}
int NetServer::drops() const {
  std::lock_guard lock(m_mutex);
  return m_drops;
}
std::vector<uint8_t> NetServer::received() const {
  std::lock_guard lock(m_mutex);
  return m_received;
}

void NetServer::run() {
  for (;;) {
    pollfd fds[2] = {{m_control[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) return;
    if (!(fds[1].revents & POLLIN)) continue;
    const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) continue;
    {
      std::lock_guard lock(m_mutex);
      ++m_connections;
    }
    serve(client);
    ::close(client);
    char sink[16];
    // After a stop, serve() has left a byte here and the thread ends. After an ordinary disconnect
    // the pipe is empty, the non-blocking read returns -1 and the loop waits for the next client.
    if (::read(m_control[0], sink, sizeof sink) > 0) return;
  }
}

void NetServer::serve(int client) {
  const int on = 1;
  ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // The program's end of the meter's line, as a converter's serial side.
  const int line = ::open(m_emulator.portName().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (line < 0) return;
  termios tio{};
  ::tcgetattr(line, &tio);
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  ::tcsetattr(line, TCSANOW, &tio);
  ::tcflush(line, TCIOFLUSH);
  if (m_options.lineBaud) setLineSpeed(line, m_options.lineBaud);

  std::mt19937 random(m_options.seed);
  // A random wait from 0 to ms, both included. The generator is seeded anew for each connection,
  // so its sequence of draws restarts there.
  const auto upTo = [&](uint32_t ms) {
    return std::chrono::milliseconds(ms ? std::uniform_int_distribution<uint32_t>(0, ms)(random) : 0);
  };
  std::deque<Piece> out;
  if (!m_options.staleReply.empty())
    out.push_back({Clock::now() + std::chrono::milliseconds(m_options.staleAfterMs), m_options.staleReply, false});
  // Lives as long as the connection, so a frame cut short by a disconnect does not upset the count
  // for the next client.
  ReplyCounter counter;
  bool dropping = false;
  // Telnet decoder for what the client sends.
  Decoder decoder;
  const auto reply = [&](const std::vector<uint8_t>& bytes) { sendAll(client, bytes.data(), bytes.size()); };
  const auto comPortAnswer = [&](uint8_t command, std::span<const uint8_t> value) {
    reply(comPort(uint8_t(command + ServerOffset), value));
  };
  const auto subnegotiation = [&](std::span<const uint8_t> sub) {
    // A message is option, command, value. Requiring three bytes guarantees that value[0] exists
    // below.
    if (sub.size() < 3 || sub[0] != OptComPort) return;
    const uint8_t command = sub[1];
    const std::span<const uint8_t> value = sub.subspan(2);
    std::lock_guard lock(m_mutex);
    if (command == SetBaudRate) {
      const long long asked = speedOf(value);
      if (asked < 0) return;
      const uint32_t baud = uint32_t(asked);
      m_speeds.push_back(baud);
      // A request for speed 0 is recorded but leaves the line alone. Either way the answer carries
      // the speed the line really has, which may differ from the one asked.
      if (baud != 0 && setLineSpeed(line, baud)) m_lineSpeed = lineSpeed(line);
      comPortAnswer(command, speedValue(lineSpeed(line)));
    } else if (command == SetDataSize || command == SetParity || command == SetStopSize) {
      (command == SetDataSize ? m_dataSize : command == SetParity ? m_parity : m_stopSize) = value[0];
      const int confirm = command == SetDataSize ? m_options.confirmDataSize
                          : command == SetParity ? m_options.confirmParity
                                                 : m_options.confirmStopSize;
      // -2 stays silent although the request was recorded above; -1 echoes the asked value; 0 or
      // more is confirmed in its place.
      if (confirm == -2) return;
      const uint8_t set = confirm < 0 ? value[0] : uint8_t(confirm);
      comPortAnswer(command, {&set, 1});
    } else if (command < ServerOffset) {
      comPortAnswer(command, value);
    }
  };
  // Binary mode can be agreed to in both directions, the com-port option only when the client
  // offers it with WILL. Other options are declined, and WONT or DONT gets no answer.
  const auto negotiate = [&](uint8_t verb, uint8_t option) {
    const bool binary = option == OptBinary && !m_options.refuseBinary;
    if (verb == WILL)
      reply(negotiation((option == OptComPort && !m_options.refuseComPort) || binary ? DO : DONT, option));
    else if (verb == DO)
      reply(negotiation(binary ? WILL : WONT, option));
  };
  const auto fromClient = [&](const uint8_t* bytes, size_t count) {
    std::vector<uint8_t> data(count);
    if (m_options.rfc2217) {
      // Telnet commands are taken out of the data, so the result may be shorter than the input;
      // the vector shrinks to the count that decode returns.
      data.resize(decoder.decode(bytes, count, data.data(), [&](const Event& e) {
        if (e.kind == Event::Kind::Negotiation) negotiate(e.verb, e.option);
        if (e.kind == Event::Kind::Subnegotiation) subnegotiation(e.sub);
      }));
    } else {
      std::copy_n(bytes, count, data.begin());
    }
    if (data.empty()) return;
    {
      std::lock_guard lock(m_mutex);
      m_received.insert(m_received.end(), data.begin(), data.end());
    }
    writeAll(line, data.data(), data.size());
  };
  const auto fromMeter = [&](const uint8_t* bytes, size_t count) {
    // The reply leaves late and, with jitter, in pieces: each piece cut at a
    // random point, a random while after the one before.
    const auto now = Clock::now();
    // Taking the later of the new time and the last queued one keeps the queue sorted, so a reply
    // with little jitter cannot overtake an earlier one or the stale reply.
    Clock::time_point due = std::max(now + std::chrono::milliseconds(m_options.delayMs) + upTo(m_options.jitterMs),
                                     out.empty() ? now : out.back().due);
    size_t begin = 0;
    for (size_t i = 0; i < count; ++i) {
      const bool ends = counter.feed(bytes[i]);
      int replies = 0;
      if (ends) {
        std::lock_guard lock(m_mutex);
        replies = ++m_replies;
      }
      // Equality makes the drop happen once. With dropAfter = 2 the second reply closes its
      // connection; the next client's first reply is number 3 and passes.
      const bool dropNow = ends && replies == m_options.dropAfter;
      // Each byte but the last of the chunk has a 1 in 16 chance of ending a piece.
      const bool cut = m_options.jitterMs > 0 && i + 1 < count && std::uniform_int_distribution<int>(0, 15)(random) == 0;
      if (i + 1 == count || dropNow || cut) {
        Piece p;
        p.due = due;
        p.bytes.assign(bytes + begin, bytes + i + 1);
        p.lastOfDrop = dropNow;
        out.push_back(std::move(p));
        begin = i + 1;
        due += upTo(m_options.jitterMs);
        if (dropNow) {
          // Nothing may be queued behind the last piece: the rest of the chunk is discarded and
          // the loop stops polling the line for input.
          dropping = true;
          return;
        }
      }
    }
  };

  uint8_t buffer[512];
  for (;;) {
    auto timeout = -1;
    // With an empty queue poll sleeps until a descriptor wakes it. Otherwise the wait is rounded
    // up, so 0.4 ms becomes 1 ms and the loop does not spin just before the due time.
    if (!out.empty())
      timeout = int(std::max<long long>(
          0, std::chrono::ceil<std::chrono::milliseconds>(out.front().due - Clock::now()).count()));
    pollfd fds[3] = {{m_control[0], POLLIN, 0}, {client, POLLIN, 0}, {line, short(dropping ? 0 : POLLIN), 0}};
    if (::poll(fds, 3, timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      // A stop: left in the pipe for run() to see.
      const char c = 0;
      [[maybe_unused]] const auto n = ::write(m_control[1], &c, 1);
      break;
    }
    while (!out.empty() && out.front().due <= Clock::now()) {
      Piece p = std::move(out.front());
      out.pop_front();
      const std::vector<uint8_t> bytes = m_options.rfc2217 ? escape(p.bytes) : p.bytes;
      sendAll(client, bytes.data(), bytes.size());
      if (p.lastOfDrop) {
        // This return bypasses the close at the end of serve(), so the line is closed here.
        std::lock_guard lock(m_mutex);
        ++m_drops;
        ::close(line);
        return;
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
      if (n > 0) fromClient(buffer, size_t(n));
    }
    if (fds[2].revents & POLLIN) {
      const ssize_t n = ::read(line, buffer, sizeof buffer);
      if (n > 0) fromMeter(buffer, size_t(n));
    }
  }
  ::close(line);
}

}  // namespace orbis::sim
