// The transports behind the port seam against the emulator: TCP and RFC 2217
// through the emulator's network server on 127.0.0.1, a modem in front of the
// meter on its pty. Only loopback addresses, ports picked at run time, and
// names under the reserved .invalid domain are used.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "link/frame.h"
#include "link/linktrace.h"
#include "link/modemport.h"
#include "link/transport.h"
#include "sim/linespeed.h"
#include "sim/netserver.h"
#include "tests/support/emulatorfixture.h"
#include "tests/support/loopback.h"

namespace orbis::test {
namespace {

using namespace std::chrono_literals;
using sim::Command;

// --- the port names ---------------------------------------------------------------

struct AddressCase {
  const char* text;
  // When false, the fields below are placeholders: the loop skips them.
  bool valid;
  RemoteAddress::Scheme scheme;
  const char* host;
  uint16_t port;
};

TEST(RemoteAddressTest, ParsesWhatTheUserTypes) {
  // The scheme is accepted in either case, IPv6 brackets are stripped from the host, and one
  // closing slash is tolerated. The port must be 1 to 65535: 70000 has to be refused rather than
  // cut to 16 bits, where it would become 4464.
  const AddressCase cases[] = {
      {"tcp://10.0.0.5:4001", true, RemoteAddress::Scheme::Tcp, "10.0.0.5", 4001},
      {"TCP://meter-7.example:4001", true, RemoteAddress::Scheme::Tcp, "meter-7.example", 4001},
      {"tcp://[::1]:4001", true, RemoteAddress::Scheme::Tcp, "::1", 4001},
      {"tcp://[fe80::1:2]:65535/", true, RemoteAddress::Scheme::Tcp, "fe80::1:2", 65535},
      {"rfc2217://127.0.0.1:2217", true, RemoteAddress::Scheme::Rfc2217, "127.0.0.1", 2217},
      {"tcp://host", false, {}, "", 0},
      {"tcp://:4001", false, {}, "", 0},
      {"tcp://host:0", false, {}, "", 0},
      {"tcp://host:70000", false, {}, "", 0},
      {"tcp://host:40x1", false, {}, "", 0},
      {"tcp://[::1]4001", false, {}, "", 0},
      {"tcp://[::1:4001", false, {}, "", 0},
      {"tcp://a b:4001", false, {}, "", 0},
      {"tcp://a/b:4001", false, {}, "", 0},
      {"udp://host:4001", false, {}, "", 0},
      {"COM3", false, {}, "", 0},
  };
  for (const AddressCase& c : cases) {
    const std::optional<RemoteAddress> a = parseRemoteAddress(c.text);
    ASSERT_EQ(a.has_value(), c.valid) << c.text;
    // A refused name has no fields to compare, and reading an empty optional would be undefined.
    if (!a) continue;
    EXPECT_EQ(a->scheme, c.scheme) << c.text;
    EXPECT_EQ(a->host, c.host) << c.text;
    EXPECT_EQ(a->port, c.port) << c.text;
  }
  // Looks at the scheme alone, so a name without a port still counts as remote. Such a name then
  // fails as a bad network address, as the Malformed case below expects, and is not tried as a
  // serial device.
  EXPECT_TRUE(isRemotePortName("Rfc2217://x"));
  EXPECT_FALSE(isRemotePortName("/dev/ttyUSB0"));
}

// --- TCP and RFC 2217 against the emulator's server --------------------------------

// Records the frames the link reports.
class Frames : public LinkObserver {
 public:
  void frameSeen(const LinkFrame& f) override {
    std::lock_guard lock(m_mutex);
    // Copies the bytes into a string of its own, so a row does not depend on the frame after the
    // callback.
    rows.push_back({f.kind, std::string(f.bytes.begin(), f.bytes.end()), f.status});
  }
  struct Row {
    LinkFrame::Kind kind;
    std::string bytes;
    int32_t status;
  };
  std::vector<Row> rows;

 private:
  std::mutex m_mutex;
};

std::vector<uint8_t> pattern(uint8_t seed) {
  // Every byte value, 0xFF (telnet's IAC) and 0x0D (CR) among them.
  std::vector<uint8_t> bytes(sim::ConfigSize);
  // 7 is odd, so each run of 256 indexes yields every byte value once. With seed 3, index 36 gives
  // 252 + 3 = 0xFF and index 38 gives 269, cut to 0x0D. Neighbouring 64-byte blocks differ, as
  // their start shifts by 448, or 192 modulo 256; the contents repeat every four blocks.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + seed);
  return bytes;
}

struct NetCase {
  const char* name;
  bool rfc2217;
  uint32_t delayMs;
  uint32_t jitterMs;
};
void PrintTo(const NetCase& c, std::ostream* os) { *os << c.name; }

// The server is built on the meter's emulator, so meter must be declared first: members are
// destroyed in reverse order and the server has to go before the emulator it serves.
class OverTcp : public ::testing::TestWithParam<NetCase> {
 protected:
  // Returns void because ASSERT_TRUE needs that. The options differ from test to test, hence an
  // optional filled here instead of a server made with the fixture.
  void start(sim::NetOptions options) {
    server.emplace(meter.emulator, options);
    std::string error;
    ASSERT_TRUE(server->start(&error)) << error;
  }
  EmulatedMeter meter{sim::EmulatorOptions{}, false};
  std::optional<sim::NetServer> server;
};

TEST_P(OverTcp, ReadsAndWritesExactToTheByte) {
  const NetCase& c = GetParam();
  sim::NetOptions options;
  options.rfc2217 = c.rfc2217;
  options.delayMs = c.delayMs;
  options.jitterMs = c.jitterMs;
  start(options);
  const std::vector<uint8_t> memory = pattern(3);
  // Takes effect although the server is already running: it serves this emulator, not a copy made
  // at start.
  meter.emulator.setConfig(memory);
  Tmod07& link = meter.link;
  ASSERT_TRUE(link.OpenPort(server->url(), 19200)) << link.portProblem().systemText;

  std::vector<uint8_t> back(sim::ConfigSize);
  // 32 blocks of 64 bytes cover 2048 bytes, which has to be the whole of ConfigSize for the
  // comparison below to hold.
  for (int k = 0; k < 32; ++k) {
    ASSERT_EQ(link.ReadBlock(0, uint16_t(64 * k), 64, back.data() + 64 * k), link::Ok) << "block " << k;
  }
  EXPECT_EQ(back, memory);

  // A block of 0xFF and CR bytes written: the meter receives exactly the frame.
  uint8_t data[64];
  // Telnet doubles 0xFF and treats CR specially, so over RFC 2217 these are the bytes that an
  // escaping mistake would alter. Even positions hold 0x0D, odd ones 0xFF.
  for (size_t i = 0; i < sizeof data; ++i) data[i] = i % 2 ? 0xFF : 0x0D;
  // Drops the 32 reads from the log, so a size of one means the write went out once, without a
  // retry.
  meter.emulator.clearRequestLog();
  ASSERT_EQ(link.WriteBlock(0, 0x0100, 64, data), link::Ok);
  // 64 data bytes, 2 address bytes and the 7 bytes of overhead make 73, the part of RequestBuf
  // that holds this request.
  const std::vector<uint8_t> frame(link.RequestBuf, link.RequestBuf + 64 + 2 + frame::Overhead);
  ASSERT_EQ(meter.emulator.requestLog().size(), 1u);
  EXPECT_EQ(meter.emulator.requestLog()[0], frame);
  const std::vector<uint8_t> now = meter.emulator.config();
  EXPECT_TRUE(std::equal(data, data + 64, now.begin() + 0x100));
  EXPECT_EQ(link.ErrorCount.load(), 0) << "delays and pieces stay within the network time-outs";
  link.ClosePort();
  // Plain TCP has no way to pass line settings, so they are checked for RFC 2217 alone. A single
  // entry in speedsAsked also means the speed was not requested twice.
  if (c.rfc2217) {
    EXPECT_EQ(server->speedsAsked(), std::vector<uint32_t>{19200});
    EXPECT_EQ(server->lineSpeedSet(), 19200u) << "the speed is set on the meter's line, not only asked";
    EXPECT_EQ(server->dataSizeAsked(), 8);
    EXPECT_EQ(server->parityAsked(), 1);  // NONE
    EXPECT_EQ(server->stopSizeAsked(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, OverTcp,
                         ::testing::Values(NetCase{"Tcp", false, 0, 0}, NetCase{"Rfc2217", true, 0, 0},
                                           NetCase{"TcpLateAndInPieces", false, 40, 30},
                                           NetCase{"Rfc2217LateAndInPieces", true, 40, 30}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reuses start(), the meter and the server. These tests are written with TEST_F and have no
// parameter, so they must not call GetParam().
class TcpFailures : public OverTcp {};

// A reply 1.5 s late, far beyond the cable's silence budget (175 ms at Tb
// 120), is still within the network's first-byte time-out (2 s): taken at the
// first attempt.
TEST_F(TcpFailures, AReplyLateByMostOfTheNetworkTimeOutIsTakenAtOnce) {
  sim::NetOptions options;
  // No transport options are set in this test: it holds against the default time-outs, and raising
  // the delay above 2 s would break it.
  options.delayMs = 1500;
  start(options);
  const std::vector<uint8_t> memory = pattern(1);
  meter.emulator.setConfig(memory);
  Tmod07& link = meter.link;
  ASSERT_TRUE(link.OpenPort(server->url(), 57600));
  uint8_t block[64];
  ASSERT_EQ(link.ReadBlock(0, 0x400, 64, block), link::Ok);
  EXPECT_TRUE(std::equal(block, block + 64, memory.begin() + 0x400));
  // One request sent means the link waited; a retry that happened to succeed would count two.
  EXPECT_EQ(link.SentCount.load(), 1);
  EXPECT_EQ(link.ErrorCount.load(), 0);
}

// The late reply of an attempt that gave up is never taken for the next
// request, over a network as on a cable: the quiet wait is as long as the
// network's first-byte time-out.
TEST_F(TcpFailures, ALateReplyIsNotTakenForTheNextRequest) {
  start({});
  const std::vector<uint8_t> memory = pattern(9);
  meter.emulator.setConfig(memory);
  sim::FailureModes f;
  // The reply comes 300 ms after the 500 ms first-byte time-out set below has run out, which is
  // within a quiet wait of the same 500 ms. Keep the delay between 500 and 1000 ms, or the case no
  // longer tests the drop.
  f.lateReplyMs = 800;
  f.lateReplyFrom = 1;
  f.lateReplyEvery = 1000;  // only the first reply is late
  meter.emulator.setFailures(f);
  Tmod07& link = meter.link;
  TransportOptions t;
  t.network = {500ms, 200ms};
  link.setTransport(t);
  // With a second attempt allowed, that attempt could take the late reply and the first read would
  // not time out.
  link.SetNr(1);
  ASSERT_TRUE(link.OpenPort(server->url(), 57600));
  Frames frames;
  link.setObserver(&frames);
  uint8_t block[64];
  EXPECT_EQ(link.ReadBlock(0, 0, 64, block), link::Timeout);
  // The two blocks differ from their first byte, so a mix-up shows: pattern(9) starts block 0x00
  // with 9 and block 0x40 with 448 + 9 = 457, cut to 201.
  ASSERT_EQ(link.ReadBlock(0, 64, 64, block), link::Ok);
  EXPECT_TRUE(std::equal(block, block + 64, memory.begin() + 64)) << "block 0x40, not the late reply for 0x00";
  link.setObserver(nullptr);
}

// A converter still holding a reply from a session that was cut hands it
// to the next connection, at once or a moment later: the first exchange on
// the line waits for it to fall quiet, so the stale reply is shown and let
// go, never taken for the identification.
TEST_F(TcpFailures, AStaleReplyInTheConverterIsNotTheAnswer) {
  const std::vector<uint8_t> typeText{'Z', 'I', 'R', '-', '2', '6'};
  const std::vector<uint8_t> block(64, 0x5A);
  for (const auto& stale : {frame::buildReply(0, 0, 0, typeText), frame::buildReply(0, 0, 0, block)}) {
    for (const uint32_t after : {0u, 300u}) {
      sim::NetOptions options;
      options.staleReply = stale;
      options.staleAfterMs = after;
      server.reset();
      start(options);
      meter.emulator.setDeviceType("ORB-26");
      Tmod07 link;
      TransportOptions t;
      t.network = {800ms, 200ms};
      link.setTransport(t);
      ASSERT_TRUE(link.OpenPort(server->url(), 57600));
      EXPECT_EQ(link.Identify(0), "ORB-26") << stale.size() << " bytes after " << after << " ms";
      EXPECT_EQ(link.LinkStatus, link::Ok);
      link.ClosePort();
    }
  }
}

struct ConnectCase {
  const char* name;
  // A function rather than a string, so that closedPort() runs just before the connection attempt
  // and not when the cases are registered.
  std::function<std::string()> url;
  std::string reason;
};
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class ConnectFailure : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectFailure, SaysWhy) {
  Tmod07 link;
  // Called once and kept: another call could pick a different port, and the device reported below
  // must equal the text given to OpenPort.
  const std::string url = GetParam().url();
  EXPECT_FALSE(link.OpenPort(url, 57600));
  EXPECT_EQ(link.LinkStatus, link::PortFailed);
  EXPECT_FALSE(link.PortOpen);
  // Holds for the malformed address too, which is refused before there is a host and port to
  // connect to.
  EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Network);
  EXPECT_EQ(link.portProblem().systemText, GetParam().reason);
  EXPECT_EQ(link.portProblem().device, url);
}

INSTANTIATE_TEST_SUITE_P(
    Tcp, ConnectFailure,
    ::testing::Values(
        ConnectCase{"Refused", [] { return "tcp://127.0.0.1:" + std::to_string(freeLoopbackPort()); }, "соединение отклонено"},
        ConnectCase{"RefusedIPv6", [] { return "tcp://[::1]:" + std::to_string(freeLoopbackPort()); }, "соединение отклонено"},
        ConnectCase{"UnknownHost", [] { return std::string("tcp://meter.invalid:4001"); }, "узел не найден"},
        ConnectCase{"Malformed", [] { return std::string("tcp://127.0.0.1"); },
                    "неверный адрес: нужно tcp://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ"}),
    [](const auto& info) { return std::string(info.param.name); });

// A user name and password typed into an address are never echoed: not in
// the problem, not in the trace's port line.
TEST(PortNameForDisplay, HidesAUrlsUserNameAndPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"tcp://user:s3cret@127.0.0.1:4001", "tcp://***@127.0.0.1:4001"},
      {"rfc2217://admin:s3cret@[::1]:4001/", "rfc2217://***@[::1]:4001/"},
      {"TCP://:s3cret@meter:1", "TCP://***@meter:1"},
      {"tcp://a@b:s3cret@meter:1", "tcp://***@meter:1"},
      {"tcp://127.0.0.1:4001", "tcp://127.0.0.1:4001"},
      {"tcp://host:1/path@x", "tcp://host:1/path@x"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"COM3", "COM3"},
  };
  for (const auto& [name, shown] : cases) EXPECT_EQ(portNameForDisplay(name), shown) << name;
}

TEST(TcpConnect, AnAddressWithAUserNameAndPasswordIsRefusedWithoutEchoingThem) {
  for (const std::string url : {"tcp://user:s3cret@127.0.0.1:4001", "rfc2217://admin:s3cret@[::1]:4001"}) {
    Tmod07 link;
    EXPECT_FALSE(link.OpenPort(url, 57600));
    EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Network);
    EXPECT_EQ(link.portProblem().systemText,
              "имя пользователя и пароль в адресе не поддерживаются: нужно tcp://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ");
    EXPECT_EQ(link.portProblem().device.find("s3cret"), std::string::npos) << link.portProblem().device;
    EXPECT_NE(link.portProblem().device.find("***@"), std::string::npos) << link.portProblem().device;
    LinkFrame open;
    open.kind = LinkFrame::Kind::Open;
    open.port = url;
    const std::string line = traceLine(traceRow(open, open.time));
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_NE(line.find("***@"), std::string::npos) << line;
  }
}

// A listener whose queue of unaccepted connections is full drops further
// connection requests: the connection is neither made nor refused.
TEST(TcpConnect, NoAnswerWithinTheConnectTimeOutIsNamed) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The smallest backlog, so that a few connections fill the queue.
  ASSERT_EQ(::listen(listener, 0), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because once the queue is full a connect would otherwise hang the test itself.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(s);
  }
  // Gives the fillers time to occupy the queue before the link tries.
  std::this_thread::sleep_for(100ms);
  Tmod07 link;
  TransportOptions t;
  t.connectTimeout = 400ms;
  link.setTransport(t);
  EXPECT_FALSE(link.OpenPort("tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), 57600));
  // The limit was 400 ms, but the text counts whole seconds and says 1, not 0.
  EXPECT_EQ(link.portProblem().systemText, "нет ответа от узла за 1 с");
  // Closed after the attempt, since they are what keeps the queue full.
  for (int s : fillers) ::close(s);
  ::close(listener);
}

TEST_F(TcpFailures, AConverterThatRefusesTheComPortOptionIsNamed) {
  sim::NetOptions options;
  options.rfc2217 = true;
  options.refuseComPort = true;
  start(options);
  Tmod07& link = meter.link;
  EXPECT_FALSE(link.OpenPort(server->url(), 57600));
  EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Network);
  EXPECT_EQ(link.portProblem().systemText,
            "преобразователь не поддерживает управление портом (RFC 2217); для него укажите tcp:// вместо rfc2217://");
  // The refusal ends the opening before a speed is requested.
  EXPECT_TRUE(server->speedsAsked().empty());
}

TEST_F(TcpFailures, AConverterThatIgnoresTheOptionIsNamedAfterTheReplyTimeOut) {
  start({});  // transparent: the telnet bytes go to the meter, nobody answers them
  Tmod07& link = meter.link;
  TransportOptions t;
  // Shortens the wait for an answer to the telnet option, which is bounded by the first-byte
  // time-out; the other options keep their defaults.
  t.network.firstByte = 300ms;
  link.setTransport(t);
  // Swaps the scheme: the transparent server's URL starts with tcp, and substr(3) leaves "://" and
  // the rest.
  const std::string url = "rfc2217" + server->url().substr(3);
  EXPECT_FALSE(link.OpenPort(url, 57600));
  EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Network);
  EXPECT_NE(link.portProblem().systemText.find("RFC 2217"), std::string::npos);
}

TEST_F(TcpFailures, StopWhileConnectingGivesUpAtOnce) {
  sim::NetOptions options;
  options.rfc2217 = true;
  start(options);
  Tmod07& link = meter.link;
  std::atomic<int> asked{0};
  // Asks to stop on the very first call, as ++asked is then 1. The count checked below shows that
  // the stop came from this callback and not from some other failure.
  EXPECT_FALSE(link.OpenPort(server->url(), 57600, [&] { return ++asked > 0; }));
  EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Cancelled);
  EXPECT_GT(asked.load(), 0);
  EXPECT_FALSE(link.PortOpen);
}

// A connection that drops in the middle ends the exchange at once: no more
// attempts, PortGone, the reason kept.
TEST_F(TcpFailures, ADropMidOperationEndsTheExchangeAtOnce) {
  sim::NetOptions options;
  // The connection ends after three exchanges, matching the three reads that must succeed first.
  options.dropAfter = 3;
  start(options);
  Tmod07& link = meter.link;
  ASSERT_TRUE(link.OpenPort(server->url(), 57600));
  uint8_t block[64];
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(link.ReadBlock(0, uint16_t(64 * k), 64, block), link::Ok);
  }
  const int sent = link.SentCount.load();
  EXPECT_EQ(link.ReadBlock(0, 3 * 64, 64, block), link::PortGone);
  // Allows for either course: the drop may be noticed before the fourth request is sent or only
  // after it. A second request would mean a retry.
  EXPECT_LE(link.SentCount.load(), sent + 1) << "no retries into a closed connection";
  EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Network);
  EXPECT_EQ(link.portProblem().systemText, "соединение разорвано");
  EXPECT_EQ(server->drops(), 1);
}

// --- the modem ----------------------------------------------------------------------

sim::EmulatorOptions withModem(sim::DialResult result, int dropAfter = -1) {
  sim::EmulatorOptions o;
  o.modem.enabled = true;
  o.modem.dialResult = result;
  o.modem.connectDelayMs = 50;
  // Must stay below the 200 ms guard time in dialing(): a modem takes +++ as an escape only with
  // silence around it at least this long.
  o.modem.guardMs = 150;
  o.modem.dropAfter = dropAfter;
  return o;
}

TransportOptions dialing(const std::string& phone) {
  TransportOptions t;
  // A phone number is what makes the link dial before it talks to the meter.
  t.phone = phone;
  t.guardTime = 200ms;
  return t;
}

TEST(ModemTest, DialsReadsWritesAndHangsUpWithItsTalkShown) {
  EmulatedMeter meter(withModem(sim::DialResult::Connect), false);
  const std::vector<uint8_t> memory = pattern(5);
  meter.emulator.setConfig(memory);
  Tmod07& link = meter.link;
  link.setTransport(dialing("5551234"));
  Frames frames;
  // Attached before OpenPort, because the dialling is part of the talk compared at the end.
  link.setObserver(&frames);
  ASSERT_TRUE(link.OpenPort(meter.portName(), 57600)) << link.portProblem().systemText;
  EXPECT_TRUE(meter.emulator.modemOnline());
  std::vector<uint8_t> back(256);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(link.ReadBlock(0, uint16_t(64 * k), 64, back.data() + 64 * k), link::Ok);
  EXPECT_TRUE(std::equal(back.begin(), back.end(), memory.begin()));
  uint8_t data[64];
  // A run of 64 plus signs contains +++ many times over, but without the guard silence around it
  // the modem must pass it on as data.
  std::fill(std::begin(data), std::end(data), uint8_t(0x2B));  // '+' bytes inside a frame are no escape
  EXPECT_EQ(link.WriteBlock(0, 0x200, 64, data), link::Ok);
  EXPECT_EQ(meter.emulator.config()[0x200], 0x2B);
  EXPECT_EQ(meter.emulator.modemEscapes(), 0);
  // Closed while the observer is still attached, so that the escape and the hang-up are recorded
  // too.
  link.ClosePort();
  link.setObserver(nullptr);

  // +++ is not in this list, since the emulator counts it as an escape and not as a command; it
  // does appear in the talk below. The count of 1 after the 0 above comes from ClosePort.
  EXPECT_EQ(meter.emulator.modemCommands(), (std::vector<std::string>{"ATZ", "ATE0V1", "ATD5551234", "ATH"}));
  EXPECT_EQ(meter.emulator.modemEscapes(), 1);
  EXPECT_FALSE(meter.emulator.modemOnline());
  std::vector<std::string> talk;
  for (const Frames::Row& r : frames.rows)
    if (r.kind == LinkFrame::Kind::PortCommand || r.kind == LinkFrame::Kind::PortAnswer)
      talk.push_back((r.kind == LinkFrame::Kind::PortCommand ? "> " : "< ") + r.bytes);
  EXPECT_EQ(talk, (std::vector<std::string>{"> ATZ", "< OK", "> ATE0V1", "< OK", "> ATD5551234", "< CONNECT 9600",
                                            "> +++", "< OK", "> ATH", "< OK"}));
}

struct DialCase {
  const char* name;
  sim::DialResult result;
  std::string reason;
};
void PrintTo(const DialCase& c, std::ostream* os) { *os << c.name; }
class DialFailure : public ::testing::TestWithParam<DialCase> {};

TEST_P(DialFailure, NamesTheModemsAnswer) {
  EmulatedMeter meter(withModem(GetParam().result), false);
  Tmod07& link = meter.link;
  link.setTransport(dialing("5551234"));
  EXPECT_FALSE(link.OpenPort(meter.portName(), 57600));
  EXPECT_EQ(link.LinkStatus, link::PortFailed);
  EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Modem);
  EXPECT_EQ(link.portProblem().systemText, GetParam().reason);
  // After a failed dial nobody is at the other end, so no frame may be sent.
  EXPECT_EQ(meter.emulator.requestsReceived(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Modem, DialFailure,
    ::testing::Values(DialCase{"Busy", sim::DialResult::Busy, "линия занята (BUSY); повторите звонок позже"},
                      DialCase{"NoCarrier", sim::DialResult::NoCarrier, "нет связи с модемом прибора (NO CARRIER)"},
                      DialCase{"NoAnswer", sim::DialResult::NoAnswer, "модем прибора не отвечает (NO ANSWER)"},
                      DialCase{"NoDialtone", sim::DialResult::NoDialtone,
                               "нет гудка в линии (NO DIALTONE); проверьте линию или SIM-карту модема"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ModemTest, AnInitStringTheModemRefusesIsNamed) {
  EmulatedMeter meter(withModem(sim::DialResult::Connect), false);
  Tmod07& link = meter.link;
  TransportOptions t = dialing("1");
  // Not an AT command, so the emulated modem answers ERROR, and the message must quote the refused
  // string for the user to find it.
  t.modemInit = "XYZ";
  link.setTransport(t);
  EXPECT_FALSE(link.OpenPort(meter.portName(), 57600));
  EXPECT_EQ(link.portProblem().systemText, "модем не принял команду «XYZ» (ERROR); проверьте строку инициализации");
}

// A control character in the number or the init string would end the
// command there and send the rest as another: nothing reaches the modem.
TEST(ModemTest, ControlCharactersInThePhoneOrTheInitStringAreRefused) {
  struct Case {
    const char* phone;
    const char* init;
    const char* reason;
  };
  const Case cases[] = {
      {"5551234\rATH", "ATZ",
       "номер телефона (Phone) содержит управляющий символ \\r, с которым модем получил бы лишние команды; "
       "исправьте значение в настройках связи"},
      {"5551234", "ATZ\nAT&F",
       "строка инициализации модема (ModemInit) содержит управляющий символ \\n, с которым модем получил бы лишние "
       "команды; исправьте значение в настройках связи"},
      {"555\x1B""1234", "ATZ",
       "номер телефона (Phone) содержит управляющий символ \\x1B, с которым модем получил бы лишние команды; "
       "исправьте значение в настройках связи"},
  };
  for (const Case& c : cases) {
    EmulatedMeter meter(withModem(sim::DialResult::Connect), false);
    Tmod07& link = meter.link;
    TransportOptions t = dialing(c.phone);
    t.modemInit = c.init;
    link.setTransport(t);
    EXPECT_FALSE(link.OpenPort(meter.portName(), 57600));
    EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Modem);
    EXPECT_EQ(link.portProblem().systemText, c.reason);
    EXPECT_TRUE(meter.emulator.modemCommands().empty());
  }
}

TEST(ModemTest, ACarrierLostMidOperationEndsItAsALostPort) {
  // The carrier is lost after two exchanges, so the third read meets a closed line. The code is
  // PortGone as for a dropped TCP connection, but the problem's kind is Modem.
  EmulatedMeter meter(withModem(sim::DialResult::Connect, 2), false);
  Tmod07& link = meter.link;
  link.setTransport(dialing("1"));
  ASSERT_TRUE(link.OpenPort(meter.portName(), 57600));
  uint8_t block[64];
  ASSERT_EQ(link.ReadBlock(0, 0, 64, block), link::Ok);
  ASSERT_EQ(link.ReadBlock(0, 64, 64, block), link::Ok);
  EXPECT_EQ(link.ReadBlock(0, 128, 64, block), link::PortGone);
  EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Modem);
  EXPECT_EQ(link.portProblem().systemText, "связь с модемом прибора потеряна (NO CARRIER)");
  EXPECT_EQ(meter.emulator.requestCount(Command::ReadBlock), 2) << "nothing more was sent into the modem's commands";
}

TEST(ModemTest, AStopWhileDialingHangsUp) {
  sim::EmulatorOptions o = withModem(sim::DialResult::Connect);
  // Ten times the 300 ms after which the callback asks to stop, so the stop falls while the call
  // is still being set up.
  o.modem.connectDelayMs = 3000;
  EmulatedMeter meter(o, false);
  Tmod07& link = meter.link;
  link.setTransport(dialing("1"));
  // Taken before OpenPort, so the 300 ms include the commands sent ahead of the dialling. The
  // callback answers false until then, so it has to be asked repeatedly.
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(link.OpenPort(meter.portName(), 57600,
                             [&] { return std::chrono::steady_clock::now() - begin > 300ms; }));
  EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Cancelled);
  EXPECT_FALSE(meter.emulator.modemOnline());
}

}  // namespace
}  // namespace orbis::test
