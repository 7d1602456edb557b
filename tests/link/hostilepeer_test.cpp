// The TCP and RFC 2217 ports against converters that misbehave: small peers
// written here, on 127.0.0.1 only, each ending by itself once its client has
// gone, its byte budget is spent or its time is up.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "link/telnet.h"
#include "link/umod07.h"
#include "sim/netserver.h"
#include "tests/support/emulatorfixture.h"

namespace orbis::test {
namespace {

using namespace std::chrono_literals;
using namespace orbis::telnet;

enum class Behaviour {
  FloodData,      // zero bytes without pause
  FloodDo,        // IAC DO <option> without pause, every option in turn
  FloodNop,       // IAC NOP without pause
  OpenSub,        // IAC SB, then zero bytes without pause and never IAC SE
  TelnetGreeting, // a telnet server's negotiation at once, then silence
  Silent,         // never a byte of data
};

// A converter on 127.0.0.1. With telnet, it answers the com-port
// negotiation as a sound converter does (binary both ways, every setting
// confirmed as asked). At the first data byte from the client it begins its
// behaviour, which ends when the client closes, budget bytes are out or
// lifetime has passed.
class HostilePeer {
 public:
  HostilePeer(Behaviour behaviour, bool telnet, size_t budget = size_t(64) << 20)
      : m_behaviour(behaviour), m_telnet(telnet), m_budget(budget) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(m_listen, 1), 0);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~HostilePeer() {
    m_quit = true;
    m_thread.join();
    ::close(m_listen);
  }
  std::string url() const { return std::string(m_telnet ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(m_port); }
  size_t sent() const { return m_sent; }
  size_t dataReceived() const { return m_data; }
  size_t budget() const { return m_budget; }

 private:
  void run() {
    const auto end = std::chrono::steady_clock::now() + 30s;
    int client = -1;
    while (client < 0 && !m_quit && std::chrono::steady_clock::now() < end) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    if (client < 0) return;
    if (m_behaviour == Behaviour::TelnetGreeting) {
      const uint8_t greeting[] = {IAC, WILL, 1, IAC, WILL, OptSuppressGoAhead, IAC, DO, 24, IAC, DO, 31};
      send(client, greeting, sizeof greeting);
    }
    Decoder decoder;
    std::vector<uint8_t> chunk = floodChunk();
    bool flooding = false;
    while (!m_quit && std::chrono::steady_clock::now() < end) {
      pollfd p{client, short(POLLIN | (flooding && m_sent < m_budget ? POLLOUT : 0)), 0};
      if (::poll(&p, 1, 20) < 0) break;
      if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
        uint8_t in[1024];
        const ssize_t n = ::recv(client, in, sizeof in, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;  // the client went
        if (n > 0) {
          std::vector<uint8_t> data(static_cast<size_t>(n));
          data.resize(m_telnet ? decoder.decode(in, size_t(n), data.data(), [&](const Event& e) { answer(client, e); })
                               : size_t(n));
          if (!m_telnet) std::copy_n(in, n, data.begin());
          m_data += data.size();
          if (!data.empty() && m_behaviour != Behaviour::Silent && m_behaviour != Behaviour::TelnetGreeting &&
              !flooding) {
            flooding = true;
            if (m_behaviour == Behaviour::OpenSub) send(client, std::vector<uint8_t>{IAC, SB, OptComPort}.data(), 3);
          }
        }
      }
      if (flooding && (p.revents & POLLOUT) && m_sent < m_budget) {
        const ssize_t n = ::send(client, chunk.data(), std::min(chunk.size(), m_budget - m_sent), MSG_NOSIGNAL);
        if (n > 0) m_sent += size_t(n);
      }
    }
    ::close(client);
  }
  std::vector<uint8_t> floodChunk() const {
    std::vector<uint8_t> c;
    for (size_t i = 0; c.size() < 65536; ++i) {
      switch (m_behaviour) {
        case Behaviour::FloodDo: c.insert(c.end(), {IAC, DO, uint8_t(i % 200 + 50)}); break;
        case Behaviour::FloodNop: c.insert(c.end(), {IAC, 241}); break;
        default: c.push_back(0); break;
      }
    }
    return c;
  }
  void send(int fd, const uint8_t* bytes, size_t count) {
    for (int tries = 0; count > 0 && tries < 100; ++tries) {
      const ssize_t n = ::send(fd, bytes, count, MSG_NOSIGNAL);
      if (n > 0) {
        bytes += n;
        count -= size_t(n);
      } else {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 20);
      }
    }
  }
  void answer(int fd, const Event& e) {
    if (e.kind == Event::Kind::Negotiation && (e.option == OptBinary || e.option == OptComPort)) {
      const auto bytes = negotiation(e.verb == WILL ? DO : WILL, e.option);
      if (e.verb == WILL || (e.verb == DO && e.option == OptBinary)) send(fd, bytes.data(), bytes.size());
    } else if (e.kind == Event::Kind::Subnegotiation && e.sub.size() >= 2 && e.sub[0] == OptComPort) {
      const auto bytes = comPort(uint8_t(e.sub[1] + ServerOffset), e.sub.subspan(2));
      send(fd, bytes.data(), bytes.size());
    }
  }

  Behaviour m_behaviour;
  bool m_telnet;
  size_t m_budget;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_quit{false};
  std::atomic<size_t> m_sent{0}, m_data{0};
  std::thread m_thread;
};

long peakRssKb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

struct FloodCase {
  const char* name;
  Behaviour behaviour;
  bool telnet;
  int32_t status;
  const char* reason;  // PortGone's reason; nullptr for a busy line
};
void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class Flood : public ::testing::TestWithParam<FloodCase> {};

// Each row runs in a process of its own (ctest runs one test per process), so
// the peak resident size before and after the read tells what the flood cost.
TEST_P(Flood, EndsTheExchangeWithinAFewKilobytesOfBuffers) {
  const FloodCase& c = GetParam();
  HostilePeer peer(c.behaviour, c.telnet);
  Tmod07 link;
  TransportOptions t;
  t.network = {1000ms, 300ms};
  link.setTransport(t);
  link.SetNr(3);
  link.SetTp(0);
  ASSERT_TRUE(link.OpenPort(peer.url(), 57600)) << link.portProblem().systemText;
  const long before = peakRssKb();
  uint8_t block[64];
  EXPECT_EQ(link.ReadBlock(0, 0, 64, block), c.status);
  const long grown = peakRssKb() - before;
  if (c.reason) {
    EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Network);
    EXPECT_EQ(link.portProblem().systemText, c.reason);
    EXPECT_EQ(link.SentCount.load(), 1) << "no attempt more into a broken connection";
  }
  link.ClosePort();
  EXPECT_LT(grown, 4096) << "kB grown while the peer sent " << peer.sent() << " bytes";
  EXPECT_LT(peer.sent(), peer.budget()) << "the flood was not read to its end";
}

INSTANTIATE_TEST_SUITE_P(
    Converters, Flood,
    ::testing::Values(FloodCase{"TcpData", Behaviour::FloodData, false, link::Timeout, nullptr},
                      FloodCase{"Rfc2217Data", Behaviour::FloodData, true, link::Timeout, nullptr},
                      FloodCase{"Rfc2217Do", Behaviour::FloodDo, true, link::PortGone,
                                "преобразователь шлёт поток команд telnet без данных"},
                      FloodCase{"Rfc2217Nop", Behaviour::FloodNop, true, link::PortGone,
                                "преобразователь шлёт поток команд telnet без данных"},
                      FloodCase{"Rfc2217SubWithoutEnd", Behaviour::OpenSub, true, link::PortGone,
                                "преобразователь нарушил протокол telnet (подсогласование длиннее 64 байт)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop asked in the middle of an attempt ends the exchange there, without
// the attempts that are left.
TEST(TcpStop, AStopInTheMiddleOfAnAttemptEndsTheExchange) {
  for (const bool telnet : {false, true}) {
    HostilePeer peer(Behaviour::Silent, telnet);
    Tmod07 link;
    TransportOptions t;
    t.network = {2000ms, 500ms};
    link.setTransport(t);
    link.SetTp(0);
    ASSERT_TRUE(link.OpenPort(peer.url(), 57600, [&] { return peer.dataReceived() > 0; }));
    uint8_t block[64];
    EXPECT_EQ(link.ReadBlock(0, 0, 64, block), link::PortGone) << telnet;
    EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Cancelled) << telnet;
    EXPECT_EQ(link.SentCount.load(), 1) << telnet;
    link.ClosePort();
  }
}

// A telnet server typed as a transparent converter is named at its first
// bytes, not after every attempt has timed out.
TEST(TcpTelnetServer, IsNamedWithTheSchemeToType) {
  HostilePeer peer(Behaviour::TelnetGreeting, false);
  Tmod07 link;
  link.SetTp(0);
  ASSERT_TRUE(link.OpenPort(peer.url(), 57600));
  std::this_thread::sleep_for(50ms);  // the greeting comes with the connection
  uint8_t block[64];
  EXPECT_EQ(link.ReadBlock(0, 0, 64, block), link::PortGone);
  EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Network);
  EXPECT_EQ(link.portProblem().systemText, "похоже на RFC 2217: укажите rfc2217://");
  EXPECT_LE(link.SentCount.load(), 1);
}

// --- RFC 2217 settings: each confirmed as asked ------------------------------------

struct ConfirmCase {
  const char* name;
  sim::NetOptions options;
  const char* reason;
};
void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }
class ComPortConfirmation : public ::testing::TestWithParam<ConfirmCase> {};

sim::NetOptions converter(void (*change)(sim::NetOptions&)) {
  sim::NetOptions o;
  o.rfc2217 = true;
  change(o);
  return o;
}

TEST_P(ComPortConfirmation, AnythingButWhatWasAskedIsRefusedByName) {
  EmulatedMeter meter(sim::EmulatorOptions{}, false);
  sim::NetServer server(meter.emulator, GetParam().options);
  ASSERT_TRUE(server.start());
  Tmod07& link = meter.link;
  TransportOptions t;
  t.network.firstByte = 500ms;
  link.setTransport(t);
  EXPECT_FALSE(link.OpenPort(server.url(), 57600));
  EXPECT_EQ(link.LinkStatus, link::PortFailed);
  EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Network);
  EXPECT_EQ(link.portProblem().systemText, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Rfc2217, ComPortConfirmation,
    ::testing::Values(
        ConfirmCase{"SevenDataBits", converter([](sim::NetOptions& o) { o.confirmDataSize = 7; }),
                    "преобразователь установил 7 бит данных вместо 8"},
        ConfirmCase{"EvenParity", converter([](sim::NetOptions& o) { o.confirmParity = ParityEven; }),
                    "преобразователь установил чётность (even) вместо работы без контроля чётности"},
        ConfirmCase{"TwoStopBits", converter([](sim::NetOptions& o) { o.confirmStopSize = StopTwo; }),
                    "преобразователь установил 2 стоповых бита вместо 1"},
        ConfirmCase{"NoDataSize", converter([](sim::NetOptions& o) { o.confirmDataSize = -2; }),
                    "преобразователь не подтвердил 8 бит данных"},
        ConfirmCase{"NoParity", converter([](sim::NetOptions& o) { o.confirmParity = -2; }),
                    "преобразователь не подтвердил работу без контроля чётности"},
        ConfirmCase{"NoStopBits", converter([](sim::NetOptions& o) { o.confirmStopSize = -2; }),
                    "преобразователь не подтвердил 1 стоповый бит"},
        ConfirmCase{"TextMode", converter([](sim::NetOptions& o) { o.refuseBinary = true; }),
                    "преобразователь отказался от двоичного режима telnet (BINARY) для данных к прибору; включите "
                    "его в настройках преобразователя"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orbis::test
