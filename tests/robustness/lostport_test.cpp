// Why an open port stopped working: a pulled USB adapter hangs its port up
// some tens of milliseconds before its device node goes, and a built-in
// port the kernel keeps without a UART fails every call. Both must be named
// as what they are, never as the system's raw words.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "link/portproblem.h"
#include "link/qtserialport.h"
#include "ops/operations.h"
#include "tests/support/emulatorfixture.h"

namespace orbis::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A device node that is there for the first `presentFor` looks and gone
// after (-1: stays); the pauses between looks are counted, not slept.
class FakeNodes final : public DeviceNodes {
 public:
  explicit FakeNodes(int presentFor) : m_presentFor(presentFor) {}
  bool exists(const std::string&) const override { return m_presentFor < 0 || m_looks++ < m_presentFor; }
  void pause(std::chrono::milliseconds d) const override { m_paused += d; }
  std::chrono::milliseconds paused() const { return m_paused; }

 private:
  int m_presentFor;
  mutable int m_looks = 0;
  mutable std::chrono::milliseconds m_paused{0};
};

// A line that reports its hang-up from its `hangsUpAt`-th look on (0: at
// the failure; -1: never).
class FakeLine {
 public:
  explicit FakeLine(int hangsUpAt) : m_hangsUpAt(hangsUpAt) {}
  bool operator()() { return m_hangsUpAt >= 0 && m_looks++ >= m_hangsUpAt; }

 private:
  int m_hangsUpAt;
  int m_looks = 0;
};

struct LostCase {
  const char* name;
  bool usbAdapter;
  int hangsUpAt;   // looks at the line before it reports the hang-up; -1: never
  int presentFor;  // looks at the node that still find it; -1: it stays
  PortProblem::Kind kind;
  std::chrono::milliseconds paused;  // looked at again for this long
};
void PrintTo(const LostCase& c, std::ostream* os) { *os << c.name; }
class LostPort : public ::testing::TestWithParam<LostCase> {};

constexpr int kLooksInGrace = int(kHangUpNodeGrace / kHangUpRecheck);

TEST_P(LostPort, IsNamedAsWhatBecameOfTheDevice) {
  const LostCase& c = GetParam();
  const FakeNodes nodes(c.presentFor);
  FakeLine line(c.hangsUpAt);
  const PortProblem p =
      diagnoseLostOpenPort("/dev/ttyUSB0", "No such file or directory", std::ref(line), c.usbAdapter, nodes);
  EXPECT_EQ(int(p.kind), int(c.kind));
  EXPECT_EQ(nodes.paused(), c.paused);
  EXPECT_EQ(p.device, "/dev/ttyUSB0");
  if (c.kind == PortProblem::Kind::Missing)
    EXPECT_EQ(portProblemText(p).rfind("Причина: устройство отсутствует (/dev/ttyUSB0). Проверьте, что адаптер "
                                       "подключён, и выберите порт в настройках связи.",
                                       0),
              0u)
        << portProblemText(p);
  else
    EXPECT_EQ(portProblemText(p), "Причина: No such file or directory.");
}

// A pull is seen at different moments: before the node went, while it goes,
// after it went; by a call that fails before the line hangs up, as a write
// to an adapter being pulled does. A USB adapter's hang-up is the pull itself.
INSTANTIATE_TEST_SUITE_P(
    Pulls, LostPort,
    ::testing::Values(
        LostCase{"UsbHangUpNodeGoneAlready", true, 0, 0, PortProblem::Kind::Missing, 0ms},
        LostCase{"UsbHangUpNodeStillThere", true, 0, -1, PortProblem::Kind::Missing, 0ms},
        LostCase{"UsbHangUpNodeGoesSoon", true, 0, 3, PortProblem::Kind::Missing, 0ms},
        LostCase{"OtherHangUpNodeGoneAlready", false, 0, 0, PortProblem::Kind::Missing, 0ms},
        LostCase{"OtherHangUpNodeGoesAfterOneLook", false, 0, 1, PortProblem::Kind::Missing, kHangUpRecheck},
        LostCase{"OtherHangUpNodeGoesAfterFiveLooks", false, 0, 5, PortProblem::Kind::Missing, 5 * kHangUpRecheck},
        LostCase{"OtherHangUpNodeGoesAtTheLastLook", false, 0, kLooksInGrace, PortProblem::Kind::Missing,
                 kHangUpNodeGrace},
        LostCase{"OtherHangUpNodeOutlivesTheGrace", false, 0, kLooksInGrace + 1, PortProblem::Kind::Other,
                 kHangUpNodeGrace},
        LostCase{"OtherHangUpNodeStays", false, 0, -1, PortProblem::Kind::Other, kHangUpNodeGrace},
        // A call failed before the hang-up: the line is looked at again.
        LostCase{"UsbErrorHangUpAtTheNextLook", true, 1, -1, PortProblem::Kind::Missing, kHangUpRecheck},
        LostCase{"UsbErrorHangUpAfterThreeLooks", true, 3, -1, PortProblem::Kind::Missing, 3 * kHangUpRecheck},
        LostCase{"UsbErrorHangUpAtTheLastLook", true, kLooksInGrace, -1, PortProblem::Kind::Missing,
                 kHangUpNodeGrace},
        LostCase{"UsbErrorHangUpAfterTheGrace", true, kLooksInGrace + 1, -1, PortProblem::Kind::Other,
                 kHangUpNodeGrace},
        LostCase{"OtherErrorHangUpThenNodeGoes", false, 2, 6, PortProblem::Kind::Missing, 6 * kHangUpRecheck},
        LostCase{"UsbErrorNodeGone", true, -1, 0, PortProblem::Kind::Missing, 0ms},
        LostCase{"OtherErrorNodeGoesAfterOneLook", false, -1, 1, PortProblem::Kind::Missing, kHangUpRecheck},
        // A port that keeps failing as it is, node and line up: its own words.
        LostCase{"UsbErrorNodeAndLineStay", true, -1, -1, PortProblem::Kind::Other, kHangUpNodeGrace},
        LostCase{"OtherErrorNodeAndLineStay", false, -1, -1, PortProblem::Kind::Other, kHangUpNodeGrace}),
    [](const auto& info) { return std::string(info.param.name); });

// The same over a real pseudo-terminal opened through a symbolic link: its
// other side closes (the line hangs up) while the link is made to point at a
// node that stays for a while, as a pulled adapter's does, then goes. The
// port finds out by a read that wakes, or by a write that fails.
struct LingerCase {
  const char* name;
  bool write;
  int lingerMs;  // -1: the node stays
  PortProblem::Kind kind;
};
void PrintTo(const LingerCase& c, std::ostream* os) { *os << c.name; }
class HungUpPty : public ::testing::TestWithParam<LingerCase> {};

TEST_P(HungUpPty, EndsAndNamesTheDeviceGoneWhileItsNodeLingers) {
  const LingerCase& c = GetParam();
  TempDir dir;
  const fs::path device = dir.path() / "ttyFAKE";
  const fs::path lingering = dir.path() / "lingering";
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  char slaveName[64];
  ASSERT_EQ(::ptsname_r(master, slaveName, sizeof slaveName), 0);
  ::close(slave);
  fs::create_symlink(slaveName, device);

  QtSerialPort port;
  ASSERT_TRUE(port.open(device.string(), 9600)) << portProblemText(port.problem());
  std::ofstream(lingering) << "x";
  fs::rename(dir.path() / "ttyFAKE", dir.path() / "old");
  fs::create_symlink(lingering, device);
  ::close(master);
  std::thread remover;
  if (c.lingerMs >= 0)
    remover = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(c.lingerMs));
      fs::remove(device);
    });

  uint8_t byte = 0x5a;
  size_t count = 0;
  if (c.write) {
    EXPECT_EQ(port.write(&byte, 1), 0u);
  } else {
    EXPECT_EQ(port.read(&byte, 1, count, SerialPort::Clock::now() + 5s), SerialPort::ReadResult::PortError);
  }
  if (remover.joinable()) remover.join();
  EXPECT_EQ(int(port.problem().kind), int(c.kind)) << portProblemText(port.problem());
}

INSTANTIATE_TEST_SUITE_P(Lingers, HungUpPty,
                         ::testing::Values(LingerCase{"ReadNodeGoneAtOnce", false, 0, PortProblem::Kind::Missing},
                                           LingerCase{"ReadNodeLingers60ms", false, 60, PortProblem::Kind::Missing},
                                           LingerCase{"ReadNodeLingers200ms", false, 200, PortProblem::Kind::Missing},
                                           LingerCase{"ReadNodeStays", false, -1, PortProblem::Kind::Other},
                                           LingerCase{"WriteNodeLingers60ms", true, 60, PortProblem::Kind::Missing},
                                           LingerCase{"WriteNodeLingers200ms", true, 200, PortProblem::Kind::Missing},
                                           LingerCase{"WriteNodeStays", true, -1, PortProblem::Kind::Other}),
                         [](const auto& info) { return std::string(info.param.name); });

// What sysfs says of a tty: which built-in ports have a UART, which ttys
// are behind USB.
TEST(SysfsOfATty, TellsUartTypeAndUsb) {
  TempDir dir;
  const fs::path sys = dir.path() / "class" / "tty";
  const fs::path dev = dir.path() / "dev";
  fs::create_directories(dev);
  const auto tty = [&](const char* name, const char* type, const fs::path& behind) {
    fs::create_directories(sys / name);
    if (type) std::ofstream(sys / name / "type") << type;
    if (!behind.empty()) {
      fs::create_directories(dir.path() / behind);
      fs::create_directory_symlink(dir.path() / behind, sys / name / "device");
    }
    std::ofstream(dev / name) << "";
  };
  tty("ttyS0", "4\n", "devices/pnp0/00:04");
  tty("ttyS2", "0\n", "devices/platform/serial8250");
  tty("ttyS3", nullptr, {});
  tty("ttyUSB0", nullptr, "devices/pci0000:00/0000:00:04.0/usb1/1-1/1-1:1.0/ttyUSB0");
  tty("ttyACM0", nullptr, "devices/pci0000:00/0000:00:04.0/usb1/1-2/1-2:1.0");
  fs::create_directories(dev / "serial" / "by-id");
  fs::create_symlink(dev / "ttyUSB0", dev / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

  const std::string s = sys.string();
  EXPECT_EQ(serialPortType((dev / "ttyS0").string(), s), 4);
  EXPECT_EQ(serialPortType((dev / "ttyS2").string(), s), 0);
  EXPECT_EQ(serialPortType((dev / "ttyS3").string(), s), std::nullopt);
  EXPECT_EQ(serialPortType((dev / "ttyUSB0").string(), s), std::nullopt);
  EXPECT_TRUE(usbSerialDevice((dev / "ttyUSB0").string(), s));
  EXPECT_TRUE(usbSerialDevice((dev / "ttyACM0").string(), s));
  EXPECT_TRUE(usbSerialDevice((dev / "serial" / "by-id" / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string(), s));
  EXPECT_FALSE(usbSerialDevice((dev / "ttyS0").string(), s));
  EXPECT_FALSE(usbSerialDevice((dev / "ttyS3").string(), s));
  EXPECT_FALSE(usbSerialDevice("/dev/pts/0", s));
}

TEST(SysfsOfATty, APortWithoutUartSaysSo) {
  PortProblem p;
  p.kind = PortProblem::Kind::NoUart;
  p.device = "/dev/ttyS2";
  p.systemText = "Input/output error";
  EXPECT_EQ(portProblemText(p),
            "Причина: за портом /dev/ttyS2 нет микросхемы порта (UART): система оставляет это имя про запас. "
            "Выберите в настройках связи порт, к которому подключён кабель.");
}

}  // namespace
}  // namespace orbis::test
