// Under wine, against the build machine's orbis-sim mapped as a COM port or
// serving on 127.0.0.1 (meter_on_com.sh, CTest fixtures): the link over the
// Win32 serial port, the modem in front of a serial port, the TCP and RFC 2217
// transports over Winsock, and the device operations through them.
//   COM5      the meter, answering at once
//   COM12     the meter, every fifth reply from the third on 400 ms late (past Tb)
//   COM7      the meter behind a modem, reached by dialling
//   tcp       the meter behind a transparent converter (tcp://)
//   rfc2217   the meter behind a converter speaking the com-port option
//   textmode  a converter that refuses telnet's binary mode
// Each fixture's memory starts as ORBIS_METER_MEMORY; the tests leave it so.
// A converter flooding the line is a small peer of this process's own.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/appframe.h"
#include "app/settings.h"
#include "link/umod07.h"
#include "model/workspace.h"
#include "ops/operations.h"
#include "tests/support/imagebytes.h"
#include "tests/support/recordinghost.h"

namespace orbis {
namespace {

using test::bytesOf;
using test::imageOf;

std::vector<uint8_t> meterMemory() {
  QFile f(QStringLiteral(ORBIS_METER_MEMORY));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << ORBIS_METER_MEMORY;
  const QByteArray bytes = f.read(kImageSize);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The address a network fixture serves at: the first line of its NAME.out.
std::string servedAt(const std::string& fixture) {
  QFile f(QStringLiteral(ORBIS_FIXTURE_DIR "/") + QString::fromStdString(fixture) + QStringLiteral(".out"));
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << fixture;
  return f.readLine().trimmed().toStdString();
}

// "COM5" as it is; "@tcp" the address the fixture tcp serves at.
std::string portOf(const char* port) { return port[0] == '@' ? servedAt(port + 1) : std::string(port); }

struct Line {
  const char* name;
  const char* port;   // COMn, or @fixture for a meter on the network
  const char* phone;  // "" for a cable
  bool retries;       // late replies make the link ask again
};
void PrintTo(const Line& l, std::ostream* os) { *os << l.name; }

const Line kLines[] = {
    {"Cable", "COM5", "", false},
    {"LateReplies", "COM12", "", true},
    {"Modem", "COM7", "5550123", false},
    {"Tcp", "@tcp", "", false},
    {"Rfc2217", "@rfc2217", "", false},
};

class OverTheLine : public ::testing::TestWithParam<Line> {
 protected:
  OverTheLine() {
    settings.setPortName(portOf(GetParam().port));
    settings.BaudIndex = 4;
    settings.Phone = GetParam().phone;
    paths = ProgramPaths::at(programDir.path());
    ws.setView(&host);
  }
  Operations ops() { return Operations(link, ws, settings, paths, host); }

  QTemporaryDir programDir;
  Tmod07 link;
  Workspace ws;
  Settings settings;
  ProgramPaths paths;
  test::RecordingHost host;
};

// The operation reads the whole memory, every block as the meter holds it,
// and loads it into the editor.
TEST_P(OverTheLine, ReadGetsTheMetersMemoryByteForByte) {
  ASSERT_EQ(ops().mxFSB_ReadRTCClick(), OpResult::Done) << (host.log.empty() ? "" : host.log.back());
  EXPECT_EQ(bytesOf(ws.ConfigImage), meterMemory());
  EXPECT_EQ(host.maxPosition, 32);
  EXPECT_FALSE(link.PortOpen) << "the port stays open after the operation";
  // The packet counters as the window shows them last: errors only where replies came late.
  std::string counters;
  for (const std::string& entry : host.log)
    if (entry.rfind("counters ", 0) == 0) counters = entry;
  EXPECT_EQ(counters.find(" E:0") == std::string::npos, GetParam().retries) << counters;
}

// Identification names the emulated model; the port is let go afterwards, so
// that the next operation (or another program) opens it again.
TEST_P(OverTheLine, IdentifyNamesTheModelAndLetsThePortGo) {
  for (int round = 0; round < 2; ++round) {
    Identification id;
    ASSERT_EQ(ops().identify(id), OpResult::Done) << "round " << round;
    EXPECT_EQ(id.rawTypeText.rfind("ORB-26", 0), 0u) << id.rawTypeText;
    EXPECT_TRUE(id.wordRead);
  }
}

// A write of what the meter holds goes through, verifies, and backs the
// meter's configuration up first: the backup is the meter's memory.
TEST_P(OverTheLine, AWriteVerifiesAndBacksTheMeterUpFirst) {
  ws.ConfigImage = imageOf(meterMemory());
  ws.LoadSystems();
  host.defaultAnswer = true;
  Operations write = ops();
  ASSERT_EQ(write.mxFSB_WriteClick(), OpResult::Done) << (host.log.empty() ? "" : host.log.back());
  ASSERT_FALSE(write.lastBackup().isEmpty());
  QFile backup(write.lastBackup());
  ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
  const QByteArray saved = backup.readAll();
  EXPECT_EQ(std::vector<uint8_t>(saved.begin(), saved.end()), meterMemory());
}

INSTANTIATE_TEST_SUITE_P(Lines, OverTheLine, ::testing::ValuesIn(kLines),
                         [](const auto& info) { return std::string(info.param.name); });

// The link itself over the cable: each block by its address, the reply's data
// exactly the block, whatever the order of the requests.
TEST(LinkOverComPort, EachBlockByItsAddressInAnyOrder) {
  const std::vector<uint8_t> memory = meterMemory();
  Tmod07 link;
  ASSERT_TRUE(link.OpenPort("COM5", 57600));
  for (int k : {31, 0, 16, 1, 30, 2}) {
    std::vector<uint8_t> block(64);
    ASSERT_EQ(link.ReadBlock(0, uint16_t(64 * k), 64, block.data()), link::Ok) << "block " << k;
    EXPECT_TRUE(std::equal(block.begin(), block.end(), memory.begin() + 64 * k)) << "block " << k;
  }
  link.ClosePort();
}

// The link over Winsock, each block by its address in any order, through a
// transparent converter and through one speaking the com-port option: 0xFF
// (telnet's IAC) and 0x0D among the bytes, none shifted.
TEST(LinkOverTheNetwork, EachBlockByItsAddressInAnyOrder) {
  const std::vector<uint8_t> memory = meterMemory();
  for (const char* fixture : {"tcp", "rfc2217"}) {
    Tmod07 link;
    ASSERT_TRUE(link.OpenPort(servedAt(fixture), 57600)) << fixture << ": " << link.portProblem().systemText;
    for (int k : {31, 0, 16, 1, 30, 2}) {
      std::vector<uint8_t> block(64);
      ASSERT_EQ(link.ReadBlock(0, uint16_t(64 * k), 64, block.data()), link::Ok) << fixture << " block " << k;
      EXPECT_TRUE(std::equal(block.begin(), block.end(), memory.begin() + 64 * k)) << fixture << " block " << k;
    }
    link.ClosePort();
  }
}

// A converter keeping telnet's text rule would turn CR into CR NUL: refused
// when the connection is made, by name, before a request goes out.
TEST(LinkOverTheNetwork, AConverterRefusingBinaryModeIsNamed) {
  Tmod07 link;
  EXPECT_FALSE(link.OpenPort(servedAt("textmode"), 57600));
  EXPECT_EQ(link.LinkStatus, link::PortFailed);
  EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Network);
  EXPECT_EQ(link.portProblem().systemText,
            "преобразователь отказался от двоичного режима telnet (BINARY) для данных к прибору; включите его в "
            "настройках преобразователя");
  EXPECT_EQ(link.SentCount.load(), 0);
}

// A peer on 127.0.0.1 that, from the client's first byte on, sends zero
// bytes without pause until the client goes, its budget is out or 30 s pass.
class FloodingPeer {
 public:
  FloodingPeer() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    m_listen = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof a;
    EXPECT_EQ(::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(m_listen, 1), 0);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~FloodingPeer() {
    m_quit = true;
    m_thread.join();
    ::closesocket(m_listen);
    WSACleanup();
  }
  std::string url() const { return "tcp://127.0.0.1:" + std::to_string(m_port); }
  size_t sent() const { return m_sent; }
  static constexpr size_t kBudget = size_t(64) << 20;

 private:
  void run() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    SOCKET client = INVALID_SOCKET;
    while (client == INVALID_SOCKET && !m_quit && std::chrono::steady_clock::now() < end) {
      WSAPOLLFD p{m_listen, POLLRDNORM, 0};
      if (WSAPoll(&p, 1, 50) > 0) client = ::accept(m_listen, nullptr, nullptr);
    }
    if (client == INVALID_SOCKET) return;
    u_long nonBlocking = 1;
    ::ioctlsocket(client, FIONBIO, &nonBlocking);
    const std::vector<char> chunk(65536, 0);
    bool flooding = false;
    while (!m_quit && std::chrono::steady_clock::now() < end) {
      WSAPOLLFD p{client, short(POLLRDNORM | (flooding && m_sent < kBudget ? POLLWRNORM : 0)), 0};
      if (WSAPoll(&p, 1, 20) < 0) break;
      if (p.revents & (POLLRDNORM | POLLHUP | POLLERR)) {
        char in[1024];
        const int n = ::recv(client, in, sizeof in, 0);
        if (n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) break;  // the client went
        if (n > 0) flooding = true;
      }
      if (flooding && (p.revents & POLLWRNORM) && m_sent < kBudget) {
        const int n = ::send(client, chunk.data(), int(std::min(chunk.size(), kBudget - m_sent)), 0);
        if (n > 0) m_sent += size_t(n);
      }
    }
    ::closesocket(client);
  }

  SOCKET m_listen = INVALID_SOCKET;
  uint16_t m_port = 0;
  std::atomic<bool> m_quit{false};
  std::atomic<size_t> m_sent{0};
  std::thread m_thread;
};

size_t peakPrivateBytes() {
  PROCESS_MEMORY_COUNTERS c{};
  c.cb = sizeof c;
  GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
  return c.PeakPagefileUsage;
}

// The Winsock receive loop under a flood: the exchange ends as a busy line
// (no reply) within the link's bounds, the memory held stays within a few
// kilobytes of buffers, and the flood is never read to its end.
TEST(LinkOverTheNetwork, AFloodEndsTheExchangeWithinAFewKilobytesOfBuffers) {
  FloodingPeer peer;
  Tmod07 link;
  TransportOptions t;
  t.network = {std::chrono::milliseconds(1000), std::chrono::milliseconds(300)};
  link.setTransport(t);
  link.SetNr(3);
  link.SetTp(0);
  ASSERT_TRUE(link.OpenPort(peer.url(), 57600)) << link.portProblem().systemText;
  const size_t before = peakPrivateBytes();
  uint8_t block[64];
  EXPECT_EQ(link.ReadBlock(0, 0, 64, block), link::Timeout);
  const size_t grown = peakPrivateBytes() - before;
  link.ClosePort();
  // More than any buffer the link may hold: the rest was read and let go,
  // or left in the socket.
  EXPECT_GE(peer.sent(), size_t(32) << 10) << "the peer flooded";
  EXPECT_LT(grown, size_t(4) << 20) << "bytes grown while the peer sent " << peer.sent();
  EXPECT_LT(peer.sent(), FloodingPeer::kBudget) << "the flood was not read to its end";
}

}  // namespace
}  // namespace orbis
