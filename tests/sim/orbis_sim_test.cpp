// orbis-sim as a user runs it: the port on the first line, the memory file
// loaded and saved, the request log, a clean stop on SIGTERM.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "link/frame.h"
#include "tests/support/emulatorfixture.h"

// Runs the orbis-sim binary as a child process and judges it from outside: by its output, its exit
// status, the files it leaves, and what a Tmod07 client gets from it. A test that talks to the
// simulator first reads its first line, which carries the port or URL to open and shows that the
// start is over. It then stops the child and only afterwards compares the memory file, because the
// save belongs to the stop. Exit status 0 means a clean stop, 2 a refused start and 1 a refused
// save.
extern char** environ;

namespace orbis {
namespace {

namespace fs = std::filesystem;

// ORBIS_BIN_DIR in the environment wins over ORBIS_SIM_PATH. A variable that is set but empty
// still counts and gives the relative path "orbis-sim", which is then looked up in the working
// directory.
fs::path simBinary() {
  if (const char* dir = std::getenv("ORBIS_BIN_DIR")) return fs::path(dir) / "orbis-sim";
  return ORBIS_SIM_PATH;
}

// Owns one child and the read end of its output pipe. m_pid is positive only while there is a
// child not yet waited for, and m_out is -1 until the pipe exists.
class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args) {
    int out[2];
    // Both fields are still -1 here, so the destructor has nothing to kill or close.
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child before the program starts: its standard output becomes the
    // pipe, and its copy of the read end goes away.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // argv will point into the strings of this vector, so it is filled completely before the first
    // pointer is taken and must not change until the spawn is done.
    std::vector<std::string> all = {simBinary().string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The path is used as it stands, without a search of PATH. Errors come back as the return
    // value, and -1 then tells the destructor that there is no child.
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // With the parent's copy of the write end closed, a read reports the end of the output once
    // the child is gone, so firstLine need not sit out its whole bound.
    m_out = out[0];
  }
  // Cleans up after a test that left early through a failed ASSERT. SIGKILL cannot be caught, so
  // the blocking wait does end; a child that waitExit has already collected is skipped.
  ~SimProcess() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) ::close(m_out);
  }

  // The first line of its output, within a safety bound.
  std::string firstLine() {
    std::string line;
    // The poll below waits in slices of 100 ms so that this deadline is looked at again even when
    // nothing arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{m_out, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char c;
      // Reads one byte at a time so that nothing after the newline is taken from the pipe. The end
      // of the output breaks the loop.
      if (::read(m_out, &c, 1) != 1) break;
      if (c == '\n') return line;
      line += c;
    }
    // Reached on the time limit or the end of output: the text may be cut short or empty, which is
    // why callers check it before opening it as a port.
    return line;
  }

  // The exit status after SIGTERM, or -1 if it did not end within the bound.
  int terminate() { return stop(SIGTERM); }
  int stop(int signal) {
    ::kill(m_pid, signal);
    return waitExit();
  }
  // Polls up to 1000 times with 10 ms between, about 10 s. An ordinary exit gives its own status,
  // and death by a signal gives 128 plus its number, so SIGKILL (9) gives 137. On -1 the child is
  // still running and stays with the destructor.
  int waitExit() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // The child has been collected and the system may give its number to another process, so
        // the destructor must not signal it any more.
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
};

// A file that cannot be opened reads as empty, so a missing file shows up as a difference in size
// or content.
std::vector<uint8_t> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before a simulator is started on it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(OrbisSim, ServesLogsAndSavesItsMemory) {
  test::TempDir dir;
  const fs::path memory = dir.path() / "meter.rtc";
  const fs::path log = dir.path() / "requests.log";
  const fs::path port = dir.path() / "port";
  // Longer than the 2048 bytes that are saved back: the last 52 bytes are expected to be gone
  // after the stop.
  std::vector<uint8_t> image(2100);
  // Neighbouring blocks get different contents, so a read from the wrong offset shows. Byte 64,
  // for example, is 64 * 7 + 1 = 449, which is 193 after the cast.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
  writeFile(memory, image);

  SimProcess sim({"--unpaced", "--preset", "orb24", "--memory", memory.string(), "--log", log.string(), "--link",
                  port.string()});
  // With --link, the printed name is the one asked for on the command line.
  ASSERT_EQ(sim.firstLine(), port.string());

  Tmod07 link;
  ASSERT_TRUE(link.OpenPort(port.string(), 57600));
  EXPECT_EQ(link.Identify(0), "ORB-24");
  std::vector<uint8_t> block(64);
  ASSERT_EQ(link.ReadBlock(0, 64, 64, block.data()), link::Ok);
  EXPECT_EQ(block, std::vector<uint8_t>(image.begin() + 64, image.begin() + 128));
  std::vector<uint8_t> written(64, 0x3C);
  ASSERT_EQ(link.WriteBlock(0, 128, 64, written.data()), link::Ok);
  link.ClosePort();

  EXPECT_EQ(sim.terminate(), 0);
  // The link name goes away with the simulator.
  EXPECT_FALSE(fs::exists(port));

  auto expected = std::vector<uint8_t>(image.begin(), image.begin() + 2048);
  // The loaded image had 35 * 7 + 1 = 246 at this place; the preset wins over the file.
  expected[0x23] = 1;  // ModelCode of the preset
  std::fill(expected.begin() + 128, expected.begin() + 192, 0x3C);
  EXPECT_EQ(readFile(memory), expected);

  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One line each for Identify, ReadBlock and WriteBlock. The exact count also shows that no
  // request was repeated.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "55 00 FF 00 00 00 AB");
  // 03 counts the bytes 00 40 40 after it: address 64 in two bytes, then a length of 64. The last
  // byte is the inverted low byte of the sum of the others: they add up to 1E7 hex, and E7
  // inverted is 18.
  EXPECT_EQ(lines[1], "55 00 FF 0F 01 03 00 40 40 18");
  // Only the first eight bytes are compared, at three characters each. 42 hex is 66, two address
  // bytes and 64 of data, and 00 80 is address 128.
  EXPECT_EQ(lines[2].substr(0, 24), "55 00 FF 0F 81 42 00 80 ");
}

// Writes bytes at address of the memory of the emulator on port.
void writeToMeter(const std::string& port, uint16_t address, std::vector<uint8_t> bytes) {
  // A failed ASSERT here leaves only this helper; the calling test goes on to its own checks.
  ASSERT_FALSE(port.empty());
  Tmod07 link;
  ASSERT_TRUE(link.OpenPort(port, 9600));
  // The length travels in one byte, so a call can write at most 255 bytes.
  ASSERT_EQ(link.WriteBlock(0, address, static_cast<uint8_t>(bytes.size()), bytes.data()), link::Ok);
  link.ClosePort();
}

TEST(OrbisSim, StopsOnSigintAndCreatesAMissingMemoryFile) {
  test::TempDir dir;
  const fs::path memory = dir.path() / "new.rtc";
  SimProcess sim({"--unpaced", "--memory", memory.string()});
  const std::vector<uint8_t> written = {1, 2, 3};
  // 2045 + 3 = 2048: the write ends exactly on the last byte of the memory, and the saved file is
  // checked at its very end.
  writeToMeter(sim.firstLine(), 2045, written);
  EXPECT_EQ(sim.stop(SIGINT), 0);
  const auto saved = readFile(memory);
  ASSERT_EQ(saved.size(), 2048u);
  EXPECT_EQ(std::vector<uint8_t>(saved.end() - 3, saved.end()), written);
}

TEST(OrbisSim, RefusesAShortMemoryFileAndLeavesIt) {
  test::TempDir dir;
  const fs::path memory = dir.path() / "short.rtc";
  writeFile(memory, std::vector<uint8_t>(100, 0x11));
  SimProcess sim({"--memory", memory.string()});
  // No signal is sent: the simulator has to give up by itself.
  EXPECT_EQ(sim.waitExit(), 2);
  EXPECT_EQ(readFile(memory), std::vector<uint8_t>(100, 0x11));
}

// The memory is saved beside its file under a name nobody can foresee: a
// link planted at the old fixed name "<memory>.saving" leads nowhere.
TEST(OrbisSim, SavesItsMemoryUnderNoNameAnotherUserCouldForesee) {
  test::TempDir dir;
  const fs::path memory = dir.path() / "meter.rtc", victim = dir.path() / "victim";
  writeFile(victim, {'v', 'i', 'c', 't', 'i', 'm'});
  // A save that went through this name would overwrite the victim file. The checks below want the
  // victim's content and the link itself both unchanged.
  fs::create_symlink(victim, dir.path() / "meter.rtc.saving");
  SimProcess sim({"--unpaced", "--memory", memory.string()});
  ASSERT_FALSE(sim.firstLine().empty());
  EXPECT_EQ(sim.terminate(), 0);
  EXPECT_EQ(readFile(memory).size(), 2048u);
  EXPECT_EQ(readFile(victim), std::vector<uint8_t>({'v', 'i', 'c', 't', 'i', 'm'}));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "meter.rtc.saving"));
}

// Nor is it saved through a link another user planted in a shared folder.
TEST(OrbisSim, NeverSavesThroughAnotherUsersLinkInASharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user's takes root to make (lchown)";
  test::TempDir dir;
  const fs::path shared = dir.path() / "shared", victim = dir.path() / "victim";
  fs::create_directories(shared);
  // Filled to the full 2048 bytes so that it passes as a memory file: the start succeeds, and only
  // the save at the stop is put to the test.
  writeFile(victim, std::vector<uint8_t>(2048, 0x5A));
  const fs::path memory = shared / "meter.rtc";
  fs::create_symlink(victim, memory);
  // lchown changes the owner of the link itself and leaves the victim's alone.
  ASSERT_EQ(::lchown(memory.c_str(), 65534, 65534), 0);
  // Writable by everyone and with the sticky bit set, as a shared temporary folder is.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  SimProcess sim({"--unpaced", "--memory", memory.string()});
  // Makes the memory differ from the victim's 0x5A bytes; otherwise a save through the link would
  // leave no trace to find.
  writeToMeter(sim.firstLine(), 0, {1, 2, 3});
  EXPECT_EQ(sim.terminate(), 1) << "the save is refused";
  EXPECT_EQ(readFile(victim), std::vector<uint8_t>(2048, 0x5A));
}

// A FIFO given as the memory file is refused at start, not waited on.
TEST(OrbisSim, RefusesAFifoAsItsMemoryFile) {
  test::TempDir dir;
  const fs::path memory = dir.path() / "line.rtc";
  ASSERT_EQ(::mkfifo(memory.c_str(), 0644), 0);
  SimProcess sim({"--memory", memory.string()});
  const int status = sim.waitExit();
  if (status == -1) {
    ADD_FAILURE() << "waits on the FIFO";
    // Opening the write end releases a simulator blocked on opening the FIFO for reading.
    // O_NONBLOCK keeps the test from blocking in turn: without a reader the open fails at once,
    // hence the check of the descriptor.
    const int unblock = ::open(memory.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) ::close(unblock);
  }
  EXPECT_EQ(status, 2);
}

TEST(OrbisSim, ServesOverTcpOnLoopbackWithTheComPortOption) {
  // Port 0 lets the system pick a free one, so tests can run side by side; the real number is in
  // the printed URL.
  SimProcess sim({"--tcp", "0", "--rfc2217", "--preset", "orb24", "--unpaced"});
  const std::string url = sim.firstLine();
  ASSERT_TRUE(url.starts_with("rfc2217://127.0.0.1:")) << url;
  Tmod07 link;
  ASSERT_TRUE(link.OpenPort(url, 9600)) << link.portProblem().systemText;
  EXPECT_EQ(link.Identify(0), "ORB-24");
  link.ClosePort();
  EXPECT_EQ(sim.terminate(), 0);
}

// A converter that gets the com-port option wrong, chosen on the command
// line: the link refuses it, naming what the converter did.
struct ConverterFault {
  // Becomes the end of the test's name, so it has to be unique and made of characters googletest
  // accepts there.
  const char* name;
  std::vector<std::string> args;
  // Compared with the whole systemText, so a change of wording in the link has to be made here as
  // well.
  const char* reason;
};
// googletest finds this by argument lookup, which needs it in the namespace of ConverterFault, and
// prints the name in place of the raw bytes.
void PrintTo(const ConverterFault& c, std::ostream* os) { *os << c.name; }
class OrbisSimConverterFault : public ::testing::TestWithParam<ConverterFault> {};

TEST_P(OrbisSimConverterFault, IsRefusedByName) {
  std::vector<std::string> args = {"--tcp", "0", "--rfc2217", "--unpaced"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  SimProcess sim(args);
  const std::string url = sim.firstLine();
  ASSERT_TRUE(url.starts_with("rfc2217://127.0.0.1:")) << url;
  Tmod07 link;
  // The refusal has to come from opening the port, before a request is sent to the meter.
  EXPECT_FALSE(link.OpenPort(url, 57600));
  EXPECT_EQ(link.portProblem().kind, PortProblem::Kind::Network);
  EXPECT_EQ(link.portProblem().systemText, GetParam().reason);
  link.ClosePort();
  // A client that turned away must not have brought the simulator down: it still stops cleanly.
  EXPECT_EQ(sim.terminate(), 0);
}

// --confirm-data-size appears twice because a wrong confirmation (7) and one that does not come at
// all (never) are reported differently.
INSTANTIATE_TEST_SUITE_P(
    Switches, OrbisSimConverterFault,
    ::testing::Values(
        ConverterFault{"RefuseComPort", {"--refuse-com-port"},
                       "преобразователь не поддерживает управление портом (RFC 2217); для него укажите tcp:// "
                       "вместо rfc2217://"},
        ConverterFault{"RefuseBinary", {"--refuse-binary"},
                       "преобразователь отказался от двоичного режима telnet (BINARY) для данных к прибору; включите "
                       "его в настройках преобразователя"},
        ConverterFault{"ConfirmDataSize", {"--confirm-data-size", "7"}, "преобразователь установил 7 бит данных вместо 8"},
        ConverterFault{"ConfirmNoDataSize", {"--confirm-data-size", "never"}, "преобразователь не подтвердил 8 бит данных"},
        ConverterFault{"ConfirmParity", {"--confirm-parity", "even"},
                       "преобразователь установил чётность (even) вместо работы без контроля чётности"},
        ConverterFault{"ConfirmStopBits", {"--confirm-stop-bits", "2"}, "преобразователь установил 2 стоповых бита вместо 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// The bytes a client gets from its connection before it sends anything,
// once they stop coming (bounded), and how long after the connection the
// first of them came.
struct Unasked {
  std::vector<uint8_t> bytes;
  // Stays -1 when nothing comes, which fails even the row whose lower bound is 0.
  std::chrono::milliseconds firstAfter{-1};
};
// Uses a bare socket because the client must send nothing itself; bytes that arrive are then
// unasked for by construction.
Unasked unaskedBytes(const std::string& url) {
  Unasked got;
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(std::stoi(url.substr(url.rfind(':') + 1))));
  EXPECT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const auto connected = std::chrono::steady_clock::now();
  // Up to 10 s for the first byte, then until 500 ms pass without one.
  for (int wait = 10000;;) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, wait) <= 0) break;
    uint8_t in[256];
    const ssize_t n = ::recv(s, in, sizeof in, 0);
    if (n <= 0) break;
    // Only the first piece sets the time; later pieces are appended, since TCP may split the reply
    // anywhere.
    if (got.bytes.empty())
      got.firstAfter = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - connected);
    got.bytes.insert(got.bytes.end(), in, in + n);
    wait = 500;
  }
  ::close(s);
  return got;
}

// --stale-reply: each connection gets the bytes before it asks anything,
// --stale-after later by that much; a plain server sends nothing unasked.
TEST(OrbisSim, AStaleReplyGoesToEachClientAsItConnects) {
  const std::vector<uint8_t> stale = frame::buildReply(0, 0, 0, std::vector<uint8_t>{'Z', 'I', 'R', '-', '2', '6'});
  // The option takes the bytes as two-digit hex separated by spaces, so the frame is spelled out
  // that way.
  std::string hex;
  for (uint8_t b : stale) {
    char two[4];
    std::snprintf(two, sizeof two, "%02X", b);
    hex += (hex.empty() ? "" : " ") + std::string(two);
  }
  struct Row {
    std::vector<std::string> args;
    std::vector<uint8_t> expected;
    std::chrono::milliseconds atLeast;
  };
  // The second bound is 100 ms below the delay asked for, because the client's clock starts only
  // once connect has returned, which can be later than the simulator's.
  const Row rows[] = {
      {{"--stale-reply", hex}, stale, std::chrono::milliseconds(0)},
      {{"--stale-reply", hex, "--stale-after", "1500"}, stale, std::chrono::milliseconds(1400)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.size());
    std::vector<std::string> args = {"--tcp", "0", "--unpaced"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    SimProcess sim(args);
    const std::string url = sim.firstLine();
    ASSERT_TRUE(url.starts_with("tcp://127.0.0.1:")) << url;
    // The second connection shows that the reply is sent anew for each client and not used up by
    // the first.
    for (int connection = 0; connection < 2; ++connection) {
      const Unasked got = unaskedBytes(url);
      EXPECT_EQ(got.bytes, row.expected) << "connection " << connection;
      EXPECT_GE(got.firstAfter, row.atLeast) << "connection " << connection;
    }
    EXPECT_EQ(sim.terminate(), 0);
  }
  // Refused in turn: half a byte as the reply, a stale reply without --tcp, a delay without a
  // reply to delay, a parity confirmation without --rfc2217, and a misspelt parity.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--tcp", "0", "--stale-reply", "0"}, {"--stale-reply", "FF"}, {"--tcp", "0", "--stale-after", "5"},
        {"--confirm-parity", "even"}, {"--tcp", "0", "--rfc2217", "--confirm-parity", "evens"}}) {
    SimProcess refused(bad);
    EXPECT_EQ(refused.waitExit(), 2) << bad.front();
  }
}

TEST(OrbisSim, AModemInFrontOfTheMeterAnswersAsAsked) {
  SimProcess sim({"--modem", "--dial-result", "no-answer", "--dial-delay", "10"});
  const std::string port = sim.firstLine();
  ASSERT_FALSE(port.empty());
  Tmod07 link;
  TransportOptions t;
  // The phone number makes OpenPort dial through the modem, so the transport has to be set before
  // the port is opened.
  t.phone = "1";
  link.setTransport(t);
  EXPECT_FALSE(link.OpenPort(port, 9600));
  EXPECT_EQ(link.portProblem().systemText, "модем прибора не отвечает (NO ANSWER)");
  EXPECT_EQ(sim.terminate(), 0);
}

TEST(OrbisSim, FailureModesFromTheCommandLine) {
  SimProcess sim({"--unpaced", "--silent-identify", "--stray", "00 13"});
  const std::string path = sim.firstLine();
  ASSERT_FALSE(path.empty());
  test::RecordingSleeper sleeper;
  Tmod07 link;
  link.setSleeper(&sleeper);
  ASSERT_TRUE(link.OpenPort(path, 57600));
  link.SetNr(1);
  // Identify is meant to run into its timeout, so the time allowed is kept short here and raised
  // again before the read that must succeed.
  link.SetTb(20);
  EXPECT_EQ(link.Identify(0), "");
  EXPECT_EQ(link.LinkStatus, link::Timeout);
  link.SetTb(1000);
  uint8_t word[4] = {};
  EXPECT_EQ(link.ReadAux(0, 128, 4, word), link::Ok);
  // The stray bytes 00 13 must not turn up in the data.
  EXPECT_EQ(std::vector<uint8_t>(word, word + 4), test::hex("86 55 03 00"));
  link.ClosePort();
  EXPECT_EQ(sim.terminate(), 0);
}

TEST(OrbisSim, HangsUpAndComesBackUnderItsLinkName) {
  test::TempDir dir;
  const fs::path port = dir.path() / "port";
  // The hang-up is set for the second request, so the first Identify below is answered and the
  // second is not.
  SimProcess sim({"--unpaced", "--hang-up-at", "2", "--come-back-after", "100", "--link", port.string()});
  ASSERT_EQ(sim.firstLine(), port.string());
  test::RecordingSleeper sleeper;
  Tmod07 link;
  link.setSleeper(&sleeper);
  link.SetNr(1);
  ASSERT_TRUE(link.OpenPort(port.string(), 57600));
  EXPECT_EQ(link.Identify(0), "ORB-26");
  EXPECT_EQ(link.Identify(0), "");
  EXPECT_NE(link.LinkStatus, link::Ok);
  link.ClosePort();
  // Back within the safety bound, under the same name.
  bool reopened = false;
  // At least 5 s of pauses in all, well over the time after which the simulator is asked to come
  // back.
  for (int i = 0; i < 100 && !reopened; ++i) {
    reopened = link.OpenPort(port.string(), 57600);
    if (!reopened) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(reopened);
  EXPECT_EQ(link.Identify(0), "ORB-26");
  link.ClosePort();
  EXPECT_EQ(sim.terminate(), 0);
}

class OrbisSimStopTest : public ::testing::TestWithParam<int> {};

// At 300 bit/s a 64-byte block's reply takes over two seconds to go out; the
// signal comes as soon as the request is in the log, so it meets the reply
// on its way.
TEST_P(OrbisSimStopTest, StopsAndSavesWhenSignalledDuringAPacedReply) {
  test::TempDir dir;
  const fs::path memory = dir.path() / "meter.rtc";
  const fs::path log = dir.path() / "requests.log";
  SimProcess sim({"--baud", "300", "--turnaround", "0", "--memory", memory.string(), "--log", log.string()});
  const std::string path = sim.firstLine();
  ASSERT_FALSE(path.empty());

  Tmod07 link;
  ASSERT_TRUE(link.OpenPort(path, 9600));
  link.SetNr(1);
  link.SetTb(1000);  // about 1.4 s allowed before each byte; one byte takes 33 ms
  std::vector<uint8_t> written = {0xA1, 0xB2};
  // Written before the signal so that the saved file can prove it held this memory. It is also the
  // first line of the log.
  ASSERT_EQ(link.WriteBlock(0, 100, 2, written.data()), link::Ok);

  // ReadBlock blocks until the slow reply ends or fails, so it needs a thread of its own while
  // this one sends the signal.
  std::thread reader([&link] {
    std::vector<uint8_t> block(64);
    // The request in the log is what is looked at.
    (void)link.ReadBlock(0, 0, 64, block.data());
  });
  bool requested = false;
  for (int i = 0; i < 500 && !requested; ++i) {
    std::ifstream in(log);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    // Line one is the write, line two the block read. The file is reopened each time round to see
    // what has been added.
    requested = lines >= 2;
    if (!requested) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // -2 keeps a request that never arrived apart from the -1 of waitExit.
  const int status = requested ? sim.stop(GetParam()) : -2;
  // The join comes before ClosePort because the reader is using link, and before the ASSERT
  // because leaving with an unjoined thread would end the whole test program.
  reader.join();
  link.ClosePort();
  ASSERT_TRUE(requested) << "the read request never arrived";
  EXPECT_EQ(status, 0) << "-1: still running long after the signal";
  const auto saved = readFile(memory);
  ASSERT_EQ(saved.size(), 2048u);
  EXPECT_EQ(std::vector<uint8_t>(saved.begin() + 100, saved.begin() + 102), written);
}

INSTANTIATE_TEST_SUITE_P(Signals, OrbisSimStopTest, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "Sigint" : info.param == SIGTERM ? "Sigterm" : "Sighup");
                         });

// --bus: three meters on one pty, over TCP too, each answering its own
// address with its own memory (saved back at the stop); address 0 gets the
// collision; a list that cannot be a bus is refused.
TEST(OrbisSim, ServesABusOfMetersEachAtItsAddress) {
  test::TempDir dir;
  const fs::path a = dir.path() / "a.rtc", b = dir.path() / "b.rtc";
  writeFile(a, std::vector<uint8_t>(2048, 0x11));
  writeFile(b, std::vector<uint8_t>(2048, 0x22));
  // The second pass starts from the files the first one saved and makes the same write, so one
  // comparison after the loop holds for both.
  for (const bool tcp : {false, true}) {
    SCOPED_TRACE(tcp ? "tcp" : "pty");
    // Entries are separated by commas, each an address with an optional preset and memory file.
    // The bare 12 gets the default model, ORB-26.
    std::vector<std::string> args = {"--unpaced", "--bus", "3:orb24:" + a.string() + ",7:zir26:" + b.string() + ",12"};
    if (tcp) args.insert(args.end(), {"--tcp", "0"});
    SimProcess sim(args);
    const std::string port = sim.firstLine();
    ASSERT_FALSE(port.empty());
    Tmod07 link;
    ASSERT_TRUE(link.OpenPort(port, 57600));
    link.SetNr(1);
    EXPECT_EQ(link.Identify(3), "ORB-24");
    // The second byte of the reply is the address of the meter that answered.
    EXPECT_EQ(link.ReplyBuf[1], 3);
    EXPECT_EQ(link.Identify(7), "ZIR-26");
    EXPECT_EQ(link.ReplyBuf[1], 7);
    EXPECT_EQ(link.Identify(12), "ORB-26");
    uint8_t block[4];
    // Covers 0x170 to 0x173, so the address at 0x172 is the third byte, between untouched bytes of
    // the file.
    ASSERT_EQ(link.ReadBlock(7, 0x170, 4, block), link::Ok);
    // Its memory, and the bus address in it.
    EXPECT_EQ(std::vector<uint8_t>(block, block + 4), (std::vector<uint8_t>{0x22, 0x22, 7, 0x22}));
    std::vector<uint8_t> written(64, 0x3C);
    ASSERT_EQ(link.WriteBlock(3, 64, 64, written.data()), link::Ok);
    link.SetNr(2);
    // All three meters answer address 0 at once, so what arrives is a mixture and no model name
    // can come out of it.
    EXPECT_EQ(link.Identify(0), "");
    EXPECT_EQ(link.LinkStatus, link::BadAddress);
    EXPECT_TRUE(frame::pairOfSeveral(link.ReplyBuf[1], link.ReplyBuf[2]));
    link.ClosePort();
    EXPECT_EQ(sim.terminate(), 0);
  }
  std::vector<uint8_t> expected(2048, 0x11);
  expected[0x23] = 1;  // ModelCode of the preset
  expected[0x172] = 3;
  std::fill(expected.begin() + 64, expected.begin() + 128, 0x3C);
  EXPECT_EQ(readFile(a), expected);

  // An address of 0, one that is too large, the same address twice, an unknown preset, and an
  // empty list.
  for (const char* bad : {"0", "100", "3,3", "3:nosuch", ""}) {
    SimProcess refused({"--bus", bad});
    EXPECT_EQ(refused.waitExit(), 2) << bad;
  }
}

}  // namespace
}  // namespace orbis
