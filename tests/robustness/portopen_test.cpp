// Why a port cannot be opened, as the second line of the port message says
// it: a device that is not there, one this user may not open, one another
// program holds. The cases that hang on permissions run as nobody in a child
// process (asNobody), as root opens everything.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "link/umod07.h"
#include "ops/operations.h"
#include "tests/robustness/faults.h"
#include "tests/support/emulatorfixture.h"

namespace orbis::test {
namespace {

constexpr uid_t kNobody = 65534;

// The port's text after an open of device by this process.
std::string openOutcome(const std::string& device) {
  Tmod07 link;
  // A failed open is the case looked at; LinkStatus says which.
  (void)link.OpenPort(device, 57600);
  return std::to_string(link.LinkStatus) + "|" + portProblemText(link.portProblem());
}

TEST(PortProblems, AMissingDeviceIsNamed) {
  TempDir dir;
  const std::string device = (dir.path() / "ttyUSB9").string();
  EXPECT_EQ(openOutcome(device), "100|Причина: устройство отсутствует (" + device +
                                     "). Проверьте, что адаптер подключён, и выберите порт в настройках связи.");
}

// Where the Braille display service is installed, a vanished adapter gets
// the likely taker named.
TEST(PortProblems, AVanishedAdapterNamesTheBrailleServiceWhereItIsInstalled) {
  PortProblem p;
  p.kind = PortProblem::Kind::Missing;
  p.device = "/dev/ttyUSB0";
  const std::string plain = portProblemText(p);
  EXPECT_EQ(plain.find("brltty"), std::string::npos);
  p.brailleService = true;
  EXPECT_EQ(portProblemText(p), plain +
                                    " Если адаптер пропадает через секунду после подключения, его забирает служба "
                                    "brltty (дисплеи Брайля): sudo apt remove brltty.");
}

// The group is advised only when it may read and write the device and gives
// nothing beyond it; otherwise the device is its owner's alone.
struct DeniedCase {
  const char* name;
  mode_t mode;
  const char* group;  // the device's group
  bool groupNamed;    // the advice names the device's group
};
void PrintTo(const DeniedCase& c, std::ostream* os) { *os << c.name; }
class DeniedPort : public ::testing::TestWithParam<DeniedCase> {};

TEST_P(DeniedPort, GetsTheAdviceThatOpensIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  const DeniedCase& c = GetParam();
  EmulatedMeter meter({}, false);
  const std::string slave = meter.emulator.slavePath();
  const group* wanted = ::getgrnam(c.group);
  if (!wanted) GTEST_SKIP() << "no group " << c.group;
  ASSERT_EQ(::chown(slave.c_str(), uid_t(-1), wanted->gr_gid), 0);
  ASSERT_EQ(::chmod(slave.c_str(), c.mode), 0);
  struct stat st {};
  ASSERT_EQ(::stat(slave.c_str(), &st), 0);
  const group* g = ::getgrgid(st.st_gid);
  ASSERT_NE(g, nullptr);
  const std::string groupName = g->gr_name;
  const auto outcome = asNobody([&] { return openOutcome(slave); });
  ASSERT_TRUE(outcome.has_value());
  const std::string head = "100|Причина: нет прав на доступ к " + slave + ". ";
  if (c.groupNamed) {
    EXPECT_EQ(*outcome, head + "Добавьте пользователя в группу " + groupName + ": sudo usermod -aG " + groupName +
                            " nobody, затем войдите в систему заново.");
  } else {
    EXPECT_EQ(*outcome, head + "Устройство открыто только его владельцу (root). Попросите администратора "
                               "добавить правило udev, которое отдаёт его группе dialout.");
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, DeniedPort,
                         ::testing::Values(DeniedCase{"GroupReadsAndWrites", 0660, "dialout", true},
                                           DeniedCase{"OwnerOnly", 0600, "dialout", false},
                                           DeniedCase{"GroupWritesOnly", 0620, "dialout", false},
                                           DeniedCase{"RootGroup", 0660, "root", false},
                                           DeniedCase{"DiskGroup", 0660, "disk", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Something that is there but no serial port is named for what it is, not
// for whoever else has it open (every shell holds /dev/null).
TEST(PortProblems, WhatIsNoSerialPortIsNamedAsSuch) {
  TempDir dir;
  const std::string file = (dir.path() / "meter.rtc").string(), folder = (dir.path() / "Data").string(),
                    fifo = (dir.path() / "line").string();
  ASSERT_TRUE(std::ofstream(file) << "x");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/null", "устройство класса mem"}, {"/dev/zero", "устройство класса mem"}, {file, "обычный файл"},
      {folder, "папка"},                      {fifo, "канал (FIFO)"}};
  for (const auto& [device, what] : cases)
    EXPECT_EQ(openOutcome(device), "100|Причина: " + device + " — не последовательный порт, а " + what +
                                       ". Выберите порт прибора в настройках связи.");
}

// A lock file is read only from the system's lock directory, only when it is
// a regular file, without waiting, and believed only when the process it
// names runs as the lock file's owner: anyone may write into /tmp, and into
// /run/lock on most systems.
struct LockCase {
  const char* name;
  const char* dir;
  enum Kind { OwnPid, PidOne, Fifo } kind;
  bool othersFile;
  bool named;
};
void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

class LockFileTest : public ::testing::TestWithParam<LockCase> {
 protected:
  void TearDown() override {
    if (!m_path.empty()) ::unlink(m_path.c_str());
  }
  std::string m_path;
};

TEST_P(LockFileTest, OnlyAProcessOfTheLockFilesOwnerInTheLockDirectoryIsNamed) {
  const LockCase& c = GetParam();
  if (c.othersFile && ::geteuid() != 0) GTEST_SKIP() << "another user's lock file takes root to make (chown)";
  if (::access(c.dir, W_OK) != 0) GTEST_SKIP() << c.dir << " cannot be written here";
  const std::string device = "/dev/orbis-lock-test-" + std::to_string(::getpid());
  m_path = std::string(c.dir) + "/LCK..orbis-lock-test-" + std::to_string(::getpid());
  if (c.kind == LockCase::Fifo) {
    ASSERT_EQ(::mkfifo(m_path.c_str(), 0644), 0);
  } else {
    std::ofstream(m_path) << "      " << (c.kind == LockCase::OwnPid ? long(::getpid()) : 1L) << "\n";
  }
  if (c.othersFile) {
    ASSERT_EQ(::chown(m_path.c_str(), kNobody, kNobody), 0);
  }
  auto looking = std::async(std::launch::async, [&] { return lockFileHolder(device); });
  if (looking.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the diagnosis waits on " << m_path;
    const int unblock = ::open(m_path.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) ::close(unblock);
  }
  const std::optional<FileHolder> holder = looking.get();
  EXPECT_EQ(holder.has_value(), c.named);
  if (holder && c.named) {
    EXPECT_EQ(holder->pid, long(::getpid()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LockFileTest,
    ::testing::Values(LockCase{"OwnLockInRunLock", "/run/lock", LockCase::OwnPid, false, true},
                      LockCase{"OwnPidInTmp", "/tmp", LockCase::OwnPid, false, false},
                      LockCase{"OwnPidInVarTmp", "/var/tmp", LockCase::OwnPid, false, false},
                      LockCase{"FifoInTmp", "/tmp", LockCase::Fifo, false, false},
                      LockCase{"FifoInRunLock", "/run/lock", LockCase::Fifo, false, false},
                      LockCase{"OthersFileNamingPidOne", "/run/lock", LockCase::PidOne, true, false},
                      LockCase{"OthersFileNamingThisProcess", "/run/lock", LockCase::OwnPid, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A port this program's link opened is named by its lock file, although the
// emulator holds the pty's other end.
TEST(PortProblems, ALockedPortNamesTheProgramOfTheLock) {
  EmulatedMeter meter;
  ASSERT_TRUE(meter.link.PortOpen);
  Tmod07 second;
  EXPECT_FALSE(second.OpenPort(meter.portName(), 57600));
  EXPECT_EQ(second.portProblem().kind, PortProblem::Kind::Busy);
  EXPECT_EQ(second.portProblem().holderPid, long(::getpid()));
}

// Another program reads the open port too (a terminal left open, a modem
// manager probing it): the link is woken for replies that are gone when it
// reads. The port is still there, so this is no lost port: every attempt is
// made, and a failure names the likely cause.
TEST(PortProblems, AnotherReaderOfTheOpenPortIsNoLostPort) {
  EmulatedMeter meter({}, false);
  const std::string slave = meter.emulator.slavePath();
  // Opened first: the link's exclusive open keeps out later ones only.
  const int other = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  std::atomic<bool> stop{false};
  // It takes every byte the moment it comes.
  std::thread reader([&] {
    uint8_t bytes[256];
    while (!stop) [[maybe_unused]] const auto n = ::read(other, bytes, sizeof bytes);
  });
  // The link is woken for nothing only when it polls before the other reader
  // has taken the bytes; on a loaded machine a whole exchange can go by with
  // the bytes taken first, and the line just looks silent. Each try is a new
  // run of the program (a link of its own, as orbis-cli starts one): its
  // exchange must make all its attempts, and one of a few tries must see the
  // empty wake-ups and name them. (One link that tries again still owes its
  // earlier requests, whose replies the other reader took: it first asks
  // what none of them can answer, or fails as not in step.)
  bool named = false, answered = false;
  std::string problem;
  for (int round = 0; round < 12 && !named && !answered; ++round) {
    Tmod07 link;
    ASSERT_TRUE(link.OpenPort(slave, 57600));
    link.SetTb(20);
    link.SetNr(3);
    link.Identify(0);
    ASSERT_NE(link.LinkStatus, link::PortGone);
    answered = link.LinkStatus == link::Ok;
    if (answered) break;
    EXPECT_EQ(link.SentCount, 3) << "every attempt is made";
    named = link.portProblem().kind == PortProblem::Kind::Shared;
    problem = portProblemText(link.portProblem());
  }
  stop = true;
  reader.join();
  ::close(other);
  if (!answered) {
    EXPECT_TRUE(named) << "in 12 tries the link was never woken for replies another reader took";
    EXPECT_EQ(problem, "Причина: порт " + slave +
                           " читает ещё одна программа (терминал, ModemManager), и ответы прибора пропадают. Закройте "
                           "её и повторите.");
  }
}

// A process of nobody's that holds the device open exclusively, under the
// given name, until the object goes.
class Holder {
 public:
  Holder(const std::string& device, const char* name) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(m_hold) != 0) return;
    m_pid = ::fork();
    if (m_pid == 0) {
      ::close(ready[0]);
      ::close(m_hold[1]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
      // Its open files stay readable by its own user after the change of user.
      ::prctl(PR_SET_DUMPABLE, 1);
      ::prctl(PR_SET_NAME, name);
      const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
      if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) ::_exit(3);
      if (::write(ready[1], "1", 1) != 1) ::_exit(4);
      char c;
      while (::read(m_hold[0], &c, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(m_hold[0]);
    char c = 0;
    m_ready = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  ~Holder() {
    ::close(m_hold[1]);
    if (m_pid > 0) ::waitpid(m_pid, nullptr, 0);
  }
  bool ready() const { return m_ready; }
  pid_t pid() const { return m_pid; }

 private:
  int m_hold[2] = {-1, -1};
  pid_t m_pid = -1;
  bool m_ready = false;
};

struct BusyCase {
  const char* holder;
  std::string (*reason)(pid_t pid);
};
void PrintTo(const BusyCase& c, std::ostream* os) { *os << c.holder; }

class BusyPort : public ::testing::TestWithParam<BusyCase> {};

TEST_P(BusyPort, NamesTheProgramThatHoldsIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  EmulatedMeter meter({}, false);
  const std::string slave = meter.emulator.slavePath();
  ASSERT_EQ(::chmod(slave.c_str(), 0666), 0);
  Holder holder(slave, GetParam().holder);
  ASSERT_TRUE(holder.ready());
  const auto outcome = asNobody([&] { return openOutcome(slave); });
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, "100|" + GetParam().reason(holder.pid()));
}

INSTANTIATE_TEST_SUITE_P(
    Holders, BusyPort,
    ::testing::Values(BusyCase{"porthold",
                               [](pid_t pid) {
                                 return "Причина: порт занят программой porthold (PID " + std::to_string(pid) +
                                        "). Закройте её и повторите.";
                               }},
                      BusyCase{"ModemManager",
                               [](pid_t pid) {
                                 return "Причина: порт занят программой ModemManager (PID " + std::to_string(pid) +
                                        "), которая захватывает новые USB-порты. Остановите её: sudo systemctl "
                                        "stop ModemManager.";
                               }}),
    [](const auto& info) { return std::string(info.param.holder); });

}  // namespace
}  // namespace orbis::test
