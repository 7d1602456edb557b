// The frame exchange of Tmod07 against the emulator over a real pty,
// through the Qt serial port.
#include <gtest/gtest.h>

#include <pty.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "link/frame.h"
#include "link/qtserialport.h"
#include "tests/support/emulatorfixture.h"
#include "tests/support/forwardingport.h"

namespace orbis {
namespace {

using sim::FailureModes;
using test::hex;
using test::ForwardingPort;

struct Counters {
  int32_t sent, received, errors;
  bool operator==(const Counters&) const = default;
};

Counters counters(const Tmod07& link) { return {link.SentCount, link.ReceivedCount, link.ErrorCount}; }

std::ostream& operator<<(std::ostream& os, const Counters& c) {
  return os << "S:" << c.sent << " R:" << c.received << " E:" << c.errors;
}

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

class Exchange : public test::EmulatorLinkTest {};

// A reply's shape against what the link makes of it: one table for the
// edge cases of reception. Nr is 2 throughout, so a failure costs two
// attempts and one pause.
struct ReplyCase {
  const char* name;
  FailureModes modes;
  int32_t status;
  Counters delta;
};

FailureModes modes(void (*set)(FailureModes&)) {
  FailureModes m;
  set(m);
  return m;
}

class ReplyShapes : public test::EmulatorLinkTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyShapes, GiveTheStatusAndCounts) {
  const ReplyCase& c = GetParam();
  emulator.setFailures(c.modes);
  link.SetNr(2);
  link.SetTb(200);
  link.Identify(0);
  EXPECT_EQ(link.LinkStatus, c.status);
  EXPECT_EQ(counters(link), c.delta);
  const size_t pauses = c.status == link::Ok ? 0 : 1;
  EXPECT_EQ(sleeper.pauses(), std::vector<uint32_t>(pauses, link.Tp));
}

INSTANTIATE_TEST_SUITE_P(
    Link, ReplyShapes,
    ::testing::Values(
        ReplyCase{"StrayBytesBeforeStart", modes([](auto& m) { m.strayBytes = hex("00 13"); }), link::Ok, {1, 1, 0}},
        ReplyCase{"OtherDeviceAddress", modes([](auto& m) { m.replyAddress = 7; }), link::Ok, {1, 1, 0}},
        ReplyCase{"LengthByte70", modes([](auto& m) { m.lengthByte = 70; }), link::Ok, {1, 1, 0}},
        // Cut after the length byte: a reader that waited for the rest would time out instead.
        ReplyCase{"LengthByte71", modes([](auto& m) { m.lengthByte = 71; m.truncateReplyAt = 6; }),
                  link::BadLength, {2, 0, 2}},
        ReplyCase{"LengthByte250", modes([](auto& m) { m.lengthByte = 250; }), link::BadLength, {2, 0, 2}},
        // Cut after byte 2, for the same reason.
        ReplyCase{"WrongInverseAddress", modes([](auto& m) { m.badInvertedAddress = true; m.truncateReplyAt = 3; }),
                  link::BadAddress, {2, 0, 2}},
        ReplyCase{"WrongChecksum", modes([](auto& m) { m.badChecksum = true; }), link::BadChecksum, {2, 2, 2}},
        ReplyCase{"CutShort", modes([](auto& m) { m.truncateReplyAt = 9; }), link::Timeout, {2, 0, 2}},
        ReplyCase{"StrayBytesAtTheBound", modes([](auto& m) { m.strayBytes.assign(MaxStrayBytes, 0x00); }),
                  link::Ok, {1, 1, 0}},
        ReplyCase{"StrayBytesBeyondTheBound", modes([](auto& m) { m.strayBytes.assign(MaxStrayBytes + 1, 0x00); }),
                  link::Timeout, {2, 0, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exchange, AcceptsTheLongestReply) {
  FailureModes m;
  m.lengthByte = 70;
  emulator.setFailures(m);
  const std::string text = link.Identify(0);
  ASSERT_EQ(link.LinkStatus, link::Ok);
  EXPECT_EQ(link.ReplyBuf[5], 70);
  EXPECT_EQ(text.substr(0, 6), "ORB-26");
  EXPECT_EQ(text.size(), 70u);
}

TEST_F(Exchange, SilentMeterCostsNrFramesAndNrMinusOnePauses) {
  FailureModes m;
  m.silent = true;
  emulator.setFailures(m);
  link.SetNr(5);
  link.SetTp(250);
  link.SetTb(20);
  const std::string text = link.Identify(0);
  EXPECT_EQ(text, "");
  EXPECT_EQ(link.LinkStatus, link::Timeout);
  EXPECT_EQ(counters(link), (Counters{5, 0, 5}));
  EXPECT_EQ(sleeper.pauses(), std::vector<uint32_t>(4, 250u));
  ASSERT_TRUE(emulator.waitForRequests(5, std::chrono::seconds(5)));
  const auto log = emulator.requestLog();
  ASSERT_EQ(log.size(), 5u);
  for (const auto& request : log) EXPECT_EQ(request, hex("55 00 FF 00 00 00 AB"));
}

TEST_F(Exchange, NrBelowOneMakesOneAttempt) {
  FailureModes m;
  m.silent = true;
  emulator.setFailures(m);
  link.SetNr(0);
  link.SetTb(20);
  link.LinkStatus = link::Ok;
  link.Identify(0);
  EXPECT_EQ(link.LinkStatus, link::Timeout);
  EXPECT_EQ(counters(link), (Counters{1, 0, 1}));
  EXPECT_TRUE(sleeper.pauses().empty());
}

TEST_F(Exchange, RetriesUntilTheMeterAnswers) {
  FailureModes m;
  m.missFirst = 2;
  emulator.setFailures(m);
  link.SetNr(3);
  link.SetTb(200);  // short for the silent attempts, ample for the answer
  EXPECT_EQ(link.Identify(0), "ORB-26");
  EXPECT_EQ(link.LinkStatus, link::Ok);
  EXPECT_EQ(counters(link), (Counters{3, 1, 2}));
  EXPECT_EQ(sleeper.pauses().size(), 2u);
}

TEST_F(Exchange, CountersResetAndKeepCountingAcrossPortChanges) {
  link.Identify(0);
  link.Identify(0);
  EXPECT_EQ(counters(link), (Counters{2, 2, 0}));
  link.ClosePort();
  ASSERT_TRUE(link.OpenPort(portName(), 9600));
  link.Identify(0);
  EXPECT_EQ(counters(link), (Counters{3, 3, 0}));
  link.ResetCounters();
  EXPECT_EQ(counters(link), (Counters{0, 0, 0}));
}

TEST_F(Exchange, WithoutAnOpenPortFailsAtOnce) {
  link.ClosePort();
  link.SetNr(1);
  link.Identify(0);
  EXPECT_EQ(link.LinkStatus, link::PortGone);
  EXPECT_EQ(counters(link), (Counters{0, 0, 1}));
}

// A meter whose every reply leaves 60 ms after its request, well past the
// 35 ms budget of Tb 20. Without the quiet wait the late reply to one
// attempt is taken for the answer to the next request, so that block 1 reads
// as block 0; with it, a read gives its own block or fails.
TEST_F(Exchange, ALateReplyIsNeverTakenForTheNextRequest) {
  std::vector<uint8_t> memory(sim::ConfigSize);
  for (size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<uint8_t>(i / 64 * 7 + i % 64);
  emulator.setConfig(memory);
  FailureModes m;
  m.lateReplyMs = 60;
  emulator.setFailures(m);
  link.SetTb(20);
  link.SetTp(0);
  link.SetNr(3);
  for (int k = 0; k < 4; ++k) {
    uint8_t block[64] = {};
    if (link.ReadBlock(0, static_cast<uint16_t>(k * 64), 64, block) == link::Ok)
      EXPECT_TRUE(std::equal(block, block + 64, memory.begin() + k * 64)) << "block " << k;
    else
      EXPECT_EQ(link.LinkStatus, link::Timeout);
  }
}

// The budget bounds the silence before each byte, not the whole reply: an
// 11-byte reply with 15 ms between its bytes takes 150 ms against 35 ms.
TEST_F(Exchange, ReplyBytesSpacedJustUnderTheBudgetAreTaken) {
  FailureModes m;
  m.replyByteGapMs = 15;
  emulator.setFailures(m);
  link.SetTb(20);
  link.SetNr(1);
  uint8_t bytes[4] = {};
  emulator.setConfig(std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}, 0x20);
  ASSERT_EQ(link.ReadBlock(0, 0x20, 4, bytes), link::Ok);
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), hex("11 22 33 44"));
  EXPECT_EQ(counters(link), (Counters{1, 1, 0}));
}

// A line that does not fall silent is waited on for at most MaxStrayBytes +
// 77 bytes per attempt, and such an attempt fails without sending. Here the
// meter puts 1000 bytes before its reply: the first attempt gives up after
// 257 of them, the next two each drop 334 more, and the exchange ends having
// sent one frame. The next exchange drops the last 86 bytes and is answered.
TEST_F(Exchange, ABusyLineEndsTheQuietWaitAsAFailedAttempt) {
  FailureModes m;
  m.strayBytes.assign(1000, 0x00);
  emulator.setFailures(m);
  link.SetTb(20);
  link.SetNr(3);
  link.Identify(0);
  EXPECT_EQ(link.LinkStatus, link::Timeout);
  EXPECT_EQ(counters(link), (Counters{1, 0, 3}));
  EXPECT_EQ(emulator.requestCount(sim::Command::Identify), 1);
  emulator.clearFailures();
  EXPECT_EQ(link.Identify(0), "ORB-26");
  EXPECT_EQ(counters(link), (Counters{2, 1, 3}));
}

// A pulled cable: the exchange must end at once instead of waiting out
// (or spinning through) a per-byte budget of Tb = 2000, about 2.8 s, and
// without the remaining attempts and their pauses: the device is gone.
class HangUp : public test::EmulatorLinkTest {
 protected:
  void expectPromptFailure() {
    link.SetTb(2000);
    link.SetNr(5);
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    link.Identify(0);
    const double cpu = processCpuSeconds() - cpu0;
    EXPECT_EQ(link.LinkStatus, link::PortGone);
    EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Missing);
    EXPECT_EQ(link.ReceivedCount, 0);
    EXPECT_EQ(link.ErrorCount, 1);
    EXPECT_TRUE(sleeper.pauses().empty()) << "a pause between attempts on a port that is gone";
    EXPECT_LT(cpu, 0.25) << "the link spun on a dead port";
    // A safety net, not a speed measure: five budgets would take 14 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  }
};

TEST_F(HangUp, BeforeTheExchange) {
  emulator.hangUp();
  ASSERT_FALSE(emulator.connected());
  expectPromptFailure();
}

TEST_F(HangUp, WhileTheLinkWaitsForTheReply) {
  FailureModes m;
  m.hangUpAt = 1;
  emulator.setFailures(m);
  expectPromptFailure();
  EXPECT_EQ(emulator.hangUps(), 1);
}

TEST_F(HangUp, ComesBackUnderTheSameName) {
  emulator.hangUp();
  link.ClosePort();
  EXPECT_FALSE(link.OpenPort(portName(), 57600));
  EXPECT_EQ(link.LinkStatus, link::PortFailed);
  std::string error;
  ASSERT_TRUE(emulator.comeBack(&error)) << error;
  ASSERT_TRUE(link.OpenPort(portName(), 57600));
  EXPECT_EQ(link.Identify(0), "ORB-26");
  EXPECT_EQ(link.LinkStatus, link::Ok);
}

TEST_F(HangUp, ComesBackOnItsOwnAfterTheFailureModeHangUp) {
  FailureModes m;
  m.hangUpAt = 1;
  m.comeBackAfterMs = 50;
  emulator.setFailures(m);
  link.SetNr(1);
  link.Identify(0);
  EXPECT_NE(link.LinkStatus, link::Ok);
  link.ClosePort();
  ASSERT_TRUE(emulator.waitForConnected(true, std::chrono::seconds(5)));
  ASSERT_TRUE(link.OpenPort(portName(), 57600));
  EXPECT_EQ(link.Identify(0), "ORB-26");
}

// Watches the calls Tmod07 makes on the real port.
class CountingPort : public ForwardingPort {
 public:
  explicit CountingPort(std::unique_ptr<SerialPort> inner, int* opens, int* closes)
      : ForwardingPort(std::move(inner)), m_opens(opens), m_closes(closes) {}
  bool open(const std::string& device, uint32_t baud) override {
    ++*m_opens;
    lastDevice = device;
    return ForwardingPort::open(device, baud);
  }
  void close() override {
    if (isOpen()) ++*m_closes;
    ForwardingPort::close();
  }
  std::string lastDevice;

 private:
  int* m_opens;
  int* m_closes;
};

// Counts the reads the link asks of the real port.
class ReadCountingPort : public ForwardingPort {
 public:
  using ForwardingPort::ForwardingPort;
  ReadResult readRest(uint8_t* data, size_t count, size_t& got, Clock::time_point deadline) override {
    ++reads;
    return ForwardingPort::readRest(data, count, got, deadline);
  }
  ReadResult read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) override {
    ++reads;
    return ForwardingPort::read(data, max, count, deadline);
  }
  int reads = 0;
};

// A reply's bytes are taken together: what is already there at once, and the
// rest of a begun frame after its line time, not one wake-up per byte (a
// 64-byte block reply is 71 bytes).
TEST(BytesTogether, AWholeReplyTakesAFewReads) {
  for (const bool paced : {false, true}) {
    sim::EmulatorOptions options;
    options.paced = paced;
    options.turnaroundMs = 1;
    test::EmulatedMeter meter(options, false);
    auto owned = std::make_unique<ReadCountingPort>(makeQtSerialPort());
    ReadCountingPort* port = owned.get();
    Tmod07 link(std::move(owned));
    ASSERT_TRUE(link.OpenPort(meter.portName(), 57600));
    uint8_t block[64];
    EXPECT_EQ(link.ReadBlock(0, 0x40, 64, block), link::Ok) << (paced ? "paced" : "unpaced");
    // Unpaced: everything is there at the first wake-up, taken in the
    // header's and the rest's reads. Paced: a few more where the line is late.
    EXPECT_LE(port->reads, paced ? 12 : 3) << (paced ? "paced" : "unpaced");
  }
}

// A meter that stops in the middle of a frame: the bytes that came are
// taken, and the silence after them ends the attempt as a missing reply.
TEST(BytesTogether, AFrameCutShortEndsAsNoReply) {
  sim::EmulatorOptions options;
  options.paced = true;
  test::EmulatedMeter meter(options, false);
  Tmod07 link;
  ASSERT_TRUE(link.OpenPort(meter.portName(), 57600));
  link.SetNr(1);
  sim::FailureModes f;
  f.truncateReplyAt = 10;
  meter.emulator.setFailures(f);
  uint8_t block[64] = {};
  EXPECT_EQ(link.ReadBlock(0, 0x40, 64, block), link::Timeout);
  EXPECT_EQ(link.ReceivedCount, 0);
  EXPECT_EQ(link.ErrorCount, 1);
  EXPECT_EQ(std::vector<uint8_t>(link.ReplyBuf, link.ReplyBuf + 6), hex("AA 00 FF 0F 01 40"));
}

// The sleep for the rest of a frame is cut short by how late the machine's
// last sleeps ended: a single late one counts at once, an early one as none,
// and neither a long stall nor an old lateness keeps the port waking early
// (each byte woken for is a wake-up of its own).
TEST(WakeMargin, FollowsTheLatestOfTheLastSleepsWithinItsBound) {
  using std::chrono::microseconds;
  const auto quiet = [](WakeMargin& m, size_t n) {
    for (size_t i = 0; i < n; ++i) m.lateBy(microseconds(20));
  };
  struct Case {
    const char* name;
    std::function<void(WakeMargin&)> sleeps;
    microseconds margin;
  };
  const Case cases[] = {
      {"no sleep yet", [](WakeMargin&) {}, microseconds(0)},
      {"one sleep 150 us late", [](WakeMargin& m) { m.lateBy(microseconds(150)); }, microseconds(150)},
      {"a sleep that ended early", [](WakeMargin& m) { m.lateBy(microseconds(-300)); }, microseconds(0)},
      {"a late one among quiet ones",
       [&](WakeMargin& m) {
         quiet(m, 3);
         m.lateBy(microseconds(150));
         quiet(m, WakeMargin::kRemembered - 1);
       },
       microseconds(150)},
      {"a late one followed by enough quiet ones",
       [&](WakeMargin& m) {
         m.lateBy(microseconds(150));
         quiet(m, WakeMargin::kRemembered);
       },
       microseconds(20)},
      {"a stall of 20 ms", [](WakeMargin& m) { m.lateBy(std::chrono::milliseconds(20)); },
       std::chrono::duration_cast<microseconds>(WakeMargin::kBound)},
  };
  for (const Case& c : cases) {
    WakeMargin margin;
    c.sleeps(margin);
    EXPECT_EQ(std::chrono::duration_cast<microseconds>(margin.margin()).count(), c.margin.count()) << c.name;
  }
}

// A line that takes nothing more (its other side reads nothing, its queue
// full): a write gives up within its deadline with nothing reported sent,
// rather than hanging the operation.
TEST(Write, AFullQueueEndsTheWriteAsFailed) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  QtSerialPort port;
  ASSERT_TRUE(port.open(::ttyname(slave), 57600));
  std::vector<uint8_t> request(256, 0x55);
  size_t written = request.size();
  int writes = 0;
  // The pseudo-terminal holds some tens of kilobytes; a thousand requests
  // are far more.
  while (written == request.size() && writes < 1000) {
    written = port.write(request.data(), request.size());
    ++writes;
  }
  EXPECT_EQ(written, 0u) << "after " << writes << " writes";
  EXPECT_GT(writes, 1);
  port.close();
  ::close(slave);
  ::close(master);
}

// On Linux the link asks for the serial driver's low-latency mode on open; a
// pseudo-terminal's driver refuses it, and the port works as before.
TEST(LowLatency, ARefusedRequestChangesNothing) {
  test::EmulatedMeter meter{{}, false};
  auto owned = std::make_unique<QtSerialPort>();
  QtSerialPort* port = owned.get();
  EXPECT_EQ(port->lowLatency(), QtSerialPort::LowLatency::NotAsked);
  Tmod07 link(std::move(owned));
  ASSERT_TRUE(link.OpenPort(meter.portName(), 57600));
#ifdef Q_OS_LINUX
  EXPECT_EQ(port->lowLatency(), QtSerialPort::LowLatency::Refused);
#endif
  EXPECT_EQ(link.Identify(0), "ORB-26");
  EXPECT_EQ(link.LinkStatus, link::Ok);
  link.ClosePort();
  ASSERT_TRUE(link.OpenPort(meter.portName(), 57600));
  EXPECT_EQ(link.Identify(0), "ORB-26");
}

class OpenPort : public ::testing::Test {
 protected:
  std::unique_ptr<SerialPort> countingPort() {
    auto p = std::make_unique<CountingPort>(makeQtSerialPort(), &opens, &closes);
    port = p.get();
    return p;
  }
  test::EmulatedMeter meter{{}, false};
  int opens = 0;
  int closes = 0;
  CountingPort* port = nullptr;
  Tmod07 link{countingPort()};
};

TEST_F(OpenPort, SameNameAndSpeedKeepsThePort) {
  ASSERT_TRUE(link.OpenPort(meter.portName(), 57600));
  ASSERT_TRUE(link.OpenPort(meter.portName(), 57600));
  EXPECT_EQ(link.LinkStatus, link::Ok);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(link.Identify(0), "ORB-26");
}

TEST_F(OpenPort, AnotherSpeedReopens) {
  ASSERT_TRUE(link.OpenPort(meter.portName(), 57600));
  ASSERT_TRUE(link.OpenPort(meter.portName(), 9600));
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(closes, 1);
  EXPECT_TRUE(link.PortOpen);
  EXPECT_EQ(link.BaudRate, 9600u);
  EXPECT_EQ(link.Identify(0), "ORB-26");
}

TEST_F(OpenPort, AnotherNameReopens) {
  ASSERT_TRUE(link.OpenPort(meter.portName(), 57600));
  ASSERT_TRUE(link.OpenPort(meter.emulator.slavePath(), 57600));
  EXPECT_EQ(opens, 2);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(link.PortName, meter.emulator.slavePath());
}

TEST_F(OpenPort, ComNamesMeanTtyS) {
  EXPECT_FALSE(link.OpenPort("COM250", 57600));
  EXPECT_EQ(link.LinkStatus, link::PortFailed);
  EXPECT_FALSE(link.PortOpen);
  ASSERT_EQ(opens, 1);
  EXPECT_EQ(port->lastDevice, "/dev/ttyS249");
  ASSERT_TRUE(link.OpenPort(meter.portName(), 57600));
  EXPECT_EQ(port->lastDevice, meter.portName());
}

TEST(PortNames, MapComToTtyS) {
  const std::pair<const char*, const char*> cases[] = {
      {"COM1", "/dev/ttyS0"}, {"COM2", "/dev/ttyS1"},     {"COM10", "/dev/ttyS9"},
      {"COM0", "COM0"},       {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"ttyACM1", "ttyACM1"},
      {"COM", "COM"},         {"COM1x", "COM1x"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(systemPortName(given), expected) << given;
}

TEST(OpenPortFailures, MissingPortGives100) {
  Tmod07 link;
  for (const char* name : {"/dev/orbis-no-such-port", "COM250"}) {
    link.LinkStatus = link::Ok;
    EXPECT_FALSE(link.OpenPort(name, 57600)) << name;
    EXPECT_EQ(link.LinkStatus, link::PortFailed) << name;
    EXPECT_FALSE(link.PortOpen) << name;
  }
}

TEST(OpenPortFailures, BusyPortGives100UntilReleased) {
  test::EmulatedMeter meter;
  Tmod07 other;
  EXPECT_FALSE(other.OpenPort(meter.portName(), 57600));
  EXPECT_EQ(other.LinkStatus, link::PortFailed);
  EXPECT_FALSE(other.PortOpen);
  meter.link.ClosePort();
  EXPECT_TRUE(other.OpenPort(meter.portName(), 57600));
  EXPECT_EQ(other.Identify(0), "ORB-26");
}

// The link belongs to whichever thread runs the operation; that thread has
// no Qt event loop.
TEST(Threads, LinkRunsOnAPlainThread) {
  test::EmulatedMeter meter{{}, false};
  std::string text;
  int32_t status = -1;
  std::thread worker([&] {
    if (!meter.link.OpenPort(meter.portName(), 57600)) return;
    text = meter.link.Identify(0);
    status = meter.link.LinkStatus;
    meter.link.ClosePort();
  });
  worker.join();
  EXPECT_EQ(status, link::Ok);
  EXPECT_EQ(text, "ORB-26");
  EXPECT_EQ(meter.link.SentCount, 1);
}

// A worker that used the link while the application exists can still run
// an event loop afterwards (the host may wait for the window that way).
TEST(Threads, AWorkerKeepsAWorkingEventLoop) {
  static int argc = 1;
  static char name[] = "link_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
  test::EmulatedMeter meter{{}, false};
  bool timerFired = false;
  std::string dispatcher;
  std::thread worker([&] {
    EXPECT_TRUE(meter.link.OpenPort(meter.portName(), 57600));
    EXPECT_EQ(meter.link.Identify(0), "ORB-26");
    dispatcher = QThread::currentThread()->eventDispatcher()->metaObject()->className();
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] { timerFired = true; });
    for (int i = 0; i < 100 && !timerFired; ++i) loop.processEvents(QEventLoop::AllEvents, 20);
    meter.link.ClosePort();
  });
  worker.join();
  EXPECT_TRUE(timerFired) << dispatcher;
}

}  // namespace
}  // namespace orbis
