// The modem port against modems and devices that misbehave: a modem played
// by the test on a pseudo-terminal, and the emulator's modem in front of a
// meter whose data hold the modem's own words. Every peer ends by itself
// once its client has gone or its time is up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <optional>
#include <thread>

#include "link/modemport.h"
#include "link/umod07.h"
#include "sim/emulator.h"
#include "sim/netserver.h"
#include "tests/support/emulatorfixture.h"
#include "tests/support/forwardingport.h"

namespace orbis::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct ModemScript {
  bool answers = true;  // OK to commands, CONNECT to a dial, OK to "+++" and ATH
  // A line printed every so often from the start, in command mode and
  // online alike (a GPS receiver on the port); 0 none.
  std::chrono::milliseconds lineEvery{0};
  // After "+++": OK, then RING every so often, ATH never answered.
  std::chrono::milliseconds ringAfterEscape{0};
};

// A modem on the master side of a pty; the port is its slave side.
class ScriptedModem {
 public:
  explicit ScriptedModem(ModemScript script) : m_script(script) {
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(m_master, 0);
    ::grantpt(m_master);
    ::unlockpt(m_master);
    m_name = ::ptsname(m_master);
    termios tio{};
    ::tcgetattr(m_master, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(m_master, TCSANOW, &tio);
    m_thread = std::thread([this] { run(); });
  }
  ~ScriptedModem() {
    m_quit = true;
    m_thread.join();
    ::close(m_master);
  }
  const std::string& portName() const { return m_name; }
  int printed() const { return m_printed; }
  bool sawHangUp() const { return m_hangUp; }

 private:
  void say(const std::string& line) {
    const std::string bytes = "\r\n" + line + "\r\n";
    [[maybe_unused]] const auto n = ::write(m_master, bytes.data(), bytes.size());
  }
  void run() {
    const auto end = Clock::now() + 30s;
    std::string input;
    auto nextLine = Clock::now() + m_script.lineEvery;
    auto nextRing = Clock::time_point::max();
    bool online = false;
    while (!m_quit && Clock::now() < end) {
      pollfd p{m_master, POLLIN, 0};
      ::poll(&p, 1, 10);
      if (m_script.lineEvery.count() > 0 && Clock::now() >= nextLine) {
        say("$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47");
        ++m_printed;
        nextLine += m_script.lineEvery;
      }
      if (Clock::now() >= nextRing) {
        say("RING");
        ++m_printed;
        nextRing += m_script.ringAfterEscape;
      }
      if (!(p.revents & POLLIN)) continue;
      char buffer[256];
      const ssize_t n = ::read(m_master, buffer, sizeof buffer);
      if (n <= 0) continue;  // no one has the port open yet, or it was closed
      input.append(buffer, size_t(n));
      if (online) {
        if (input.find("+++") == std::string::npos) continue;
        input.clear();
        online = false;
        if (!m_script.answers) continue;
        say("OK");
        if (m_script.ringAfterEscape.count() > 0) nextRing = Clock::now() + m_script.ringAfterEscape;
        continue;
      }
      for (size_t cr; (cr = input.find('\r')) != std::string::npos;) {
        const std::string command = input.substr(0, cr);
        input.erase(0, cr + 1);
        if (command == "ATH") m_hangUp = true;
        if (!m_script.answers || command.empty()) continue;
        if (command.rfind("ATD", 0) == 0) {
          say("CONNECT 9600");
          online = true;
        } else if (command != "ATH" || m_script.ringAfterEscape.count() == 0) {
          say("OK");
        }
      }
    }
  }

  ModemScript m_script;
  int m_master = -1;
  std::string m_name;
  std::atomic<bool> m_quit{false};
  std::atomic<int> m_printed{0};
  std::atomic<bool> m_hangUp{false};
  std::thread m_thread;
};

// The emulator, with its modem in front of the meter or not.
sim::EmulatorOptions emulatedModem(bool on) {
  sim::EmulatorOptions o;
  o.modem.enabled = on;
  o.modem.connectDelayMs = 50;
  o.modem.guardMs = 150;
  return o;
}

TransportOptions dialing() {
  TransportOptions t;
  t.phone = "5551234";
  t.guardTime = 200ms;
  return t;
}

// A device that prints a line every 200 ms is no modem: the command's answer
// is due five seconds after it went, however many lines come meanwhile.
TEST(ModemPhases, LinesThatAreNoAnswerDoNotHoldTheCommandOpen) {
  ModemScript s;
  s.answers = false;
  s.lineEvery = 200ms;
  ScriptedModem device(s);
  Tmod07 link;
  link.setTransport(dialing());
  EXPECT_FALSE(link.OpenPort(device.portName(), 57600));
  const int printed = device.printed();
  EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Modem);
  EXPECT_EQ(link.portProblem().systemText,
            "на порту модема не модем: на команду «ATZ» пришли другие строки («$GPGGA,123519,4807.038,N,01131.000,E,1,"
            "0…»); проверьте порт модема в настройках связи");
  EXPECT_LT(printed, 60) << "the five seconds were not re-armed by each line";
}

// A modem that says RING every 500 ms after "+++" and never answers ATH: the
// hang-up ends when its steps are due, or at once at a stop.
TEST(ModemPhases, AHangUpEndsWhateverTheModemPrints) {
  struct Case {
    const char* name;
    int stopAfterRings;  // -1 never
    int atMost;          // rings printed by the time the hang-up ended
  };
  for (const Case c : {Case{"due", -1, 20}, Case{"stopped", 2, 3}}) {
    ModemScript s;
    s.ringAfterEscape = 500ms;
    ScriptedModem modem(s);
    Tmod07 link;
    link.setTransport(dialing());
    ASSERT_TRUE(link.OpenPort(modem.portName(), 57600, [&] {
      return c.stopAfterRings >= 0 && modem.printed() >= c.stopAfterRings;
    })) << link.portProblem().systemText;
    link.ClosePort();
    EXPECT_LE(modem.printed(), c.atMost) << c.name;
    EXPECT_TRUE(modem.sawHangUp()) << c.name;
  }
}

// The modem's words inside the meter's data are data: only a line of its own
// between frames ends the call.
TEST(ModemCarrier, NoCarrierInsideMeterDataIsData) {
  EmulatedMeter meter(emulatedModem(true), false);
  std::vector<uint8_t> memory(sim::ConfigSize, 0x11);
  for (const size_t at : {size_t(0x40), size_t(0x80 + 64 - 14), size_t(0xC0 + 20)}) {
    const char* text = "\r\nNO CARRIER\r\n";
    std::memcpy(memory.data() + at, text, std::strlen(text));
  }
  meter.emulator.setConfig(memory);
  Tmod07& link = meter.link;
  link.setTransport(dialing());
  ASSERT_TRUE(link.OpenPort(meter.portName(), 57600)) << link.portProblem().systemText;
  for (int k = 1; k < 4; ++k) {
    uint8_t block[64];
    ASSERT_EQ(link.ReadBlock(0, uint16_t(64 * k), 64, block), link::Ok) << "block " << k;
    EXPECT_TRUE(std::equal(block, block + 64, memory.begin() + 64 * k)) << "block " << k;
  }
  link.ClosePort();
}

// The serial port under the modem, its carrier-detect line (DCD) as the test
// tells it, the way a USB adapter wired to a modem reports it (without dcd:
// as the real port reports it); the bytes are the real port's, over the
// emulator's pty.
class CarrierLine final : public ForwardingPort {
 public:
  explicit CarrierLine(std::function<std::optional<bool>()> dcd)
      : ForwardingPort(makeQtSerialPort()), m_dcd(std::move(dcd)) {}
  std::optional<bool> carrierDetect() const override { return m_dcd ? m_dcd() : ForwardingPort::carrierDetect(); }

 private:
  std::function<std::optional<bool>()> m_dcd;
};

enum class Dcd { DropsWithTheCall, CannotTell, NeverHigh, PseudoTerminal };
struct CarrierCase {
  const char* name;
  bool write;  // the call drops during the blocks' writing, else their reading
  int block;   // from this block on the meter's side is gone
  Dcd line;
  bool named;  // the loss ends the exchange at once, by name
};
void PrintTo(const CarrierCase& c, std::ostream* os) { *os << c.name; }
class SilentCarrierLoss : public ::testing::TestWithParam<CarrierCase> {};

// A modem that drops the call without "NO CARRIER": where the port reports
// DCD and it was high at CONNECT, the first unanswered attempt ends the
// exchange with the cause; where it cannot tell, the attempts run out as
// before.
TEST_P(SilentCarrierLoss, IsNamedAtTheFirstUnansweredAttemptWhereThePortTells) {
  const CarrierCase& c = GetParam();
  EmulatedMeter meter(emulatedModem(true), false);
  sim::FailureModes f;
  (c.write ? f.stopAtWriteBlock : f.stopAtReadBlock) = c.block;
  meter.emulator.setFailures(f);
  const sim::Command command = c.write ? sim::Command::WriteBlock : sim::Command::ReadBlock;
  // High until the request the far end no longer hears has gone out.
  std::function<std::optional<bool>()> dcd = [&, line = c.line]() -> std::optional<bool> {
    if (line == Dcd::CannotTell) return std::nullopt;
    if (line == Dcd::NeverHigh) return false;
    return meter.emulator.requestCount(command) <= c.block;
  };
  if (c.line == Dcd::PseudoTerminal) dcd = nullptr;
  Tmod07 link(std::make_unique<ModemPort>(std::make_unique<CarrierLine>(dcd)));
  TransportOptions t = dialing();
  t.network = {300ms, 100ms};
  link.setTransport(t);
  link.SetNr(3);
  link.SetTp(0);
  ASSERT_TRUE(link.OpenPort(meter.portName(), 57600)) << link.portProblem().systemText;
  std::vector<uint8_t> block(64, 0x5A);
  const auto exchange = [&](int k) {
    return c.write ? link.WriteBlock(0, uint16_t(64 * k), 64, block.data())
                   : link.ReadBlock(0, uint16_t(64 * k), 64, block.data());
  };
  for (int k = 0; k < c.block; ++k) ASSERT_EQ(exchange(k), link::Ok) << "block " << k;
  const int32_t sentBefore = link.SentCount.load();
  const int32_t status = exchange(c.block);
  const int32_t attempts = link.SentCount.load() - sentBefore;
  if (c.named) {
    EXPECT_EQ(status, link::PortGone);
    EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Modem);
    EXPECT_EQ(link.portProblem().systemText,
              "связь с модемом прибора потеряна: модем снял сигнал несущей (DCD), не сообщив NO CARRIER; позвоните "
              "ещё раз, а если связь рвётся снова, проверьте сигнал сети у модема прибора");
    EXPECT_EQ(attempts, 1) << "no attempt more into a call that is gone";
  } else {
    EXPECT_EQ(status, link::Timeout);
    EXPECT_EQ(attempts, 3);
  }
  link.ClosePort();
}

INSTANTIATE_TEST_SUITE_P(
    Modem, SilentCarrierLoss,
    ::testing::Values(CarrierCase{"FirstRead", false, 0, Dcd::DropsWithTheCall, true},
                      CarrierCase{"LaterRead", false, 5, Dcd::DropsWithTheCall, true},
                      CarrierCase{"FirstWrite", true, 0, Dcd::DropsWithTheCall, true},
                      CarrierCase{"LaterWrite", true, 3, Dcd::DropsWithTheCall, true},
                      CarrierCase{"PortCannotTell", false, 2, Dcd::CannotTell, false},
                      CarrierCase{"PseudoTerminal", false, 2, Dcd::PseudoTerminal, false},
                      CarrierCase{"NeverHighAtConnect", false, 2, Dcd::NeverHigh, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop in the middle of an attempt over a call ends the exchange there.
TEST(ModemStop, AStopInTheMiddleOfAnAttemptEndsTheExchange) {
  EmulatedMeter meter(emulatedModem(true), false);
  sim::FailureModes f;
  f.silent = true;
  meter.emulator.setFailures(f);
  Tmod07& link = meter.link;
  link.setTransport(dialing());
  link.SetTp(0);
  ASSERT_TRUE(link.OpenPort(meter.portName(), 57600, [&] { return meter.emulator.requestsReceived() > 0; }));
  uint8_t block[64];
  EXPECT_EQ(link.ReadBlock(0, 0, 64, block), link::PortGone);
  EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Cancelled);
  EXPECT_EQ(link.SentCount.load(), 1);
  link.ClosePort();
}

// A meter, or a converter, that drips its reply one byte every 100 ms, each
// within the 300 ms allowed between pieces: the reply is due by its first
// bytes plus its line time plus one allowance, not one allowance per byte.
TEST(WholeReply, ADrippingReplyEndsAtItsDeadline) {
  for (const bool modem : {false, true}) {
    EmulatedMeter meter(emulatedModem(modem), false);
    sim::FailureModes f;
    f.replyByteGapMs = 100;
    meter.emulator.setFailures(f);
    std::optional<sim::NetServer> server;
    if (!modem) {
      server.emplace(meter.emulator, sim::NetOptions{});
      ASSERT_TRUE(server->start());
    }
    Tmod07& link = meter.link;
    TransportOptions t = dialing();
    if (!modem) t.phone.clear();
    t.network = {1000ms, 300ms};
    link.setTransport(t);
    link.SetNr(1);
    ASSERT_TRUE(link.OpenPort(modem ? meter.portName() : server->url(), 57600)) << link.portProblem().systemText;
    uint8_t block[64];
    EXPECT_EQ(link.ReadBlock(0, 0, 64, block), link::Timeout) << (modem ? "modem" : "tcp");
    link.ClosePort();
  }
}

}  // namespace
}  // namespace orbis::test
