// Transfer time of a whole read, a whole write, and the two in a row (the
// backup before the typical configuration or the initialisation) against the paced
// emulator, next to the time the line itself needs.
//
// Line-time limit of a run: every byte of every request and reply at
// 10 bits per byte, one turnaround per exchange, and the pauses the write
// makes on purpose (40 ms after each block). The link can only add to it; the
// ratio elapsed / limit shows how much. CPU time is the link thread's own
// (the program), and the whole process's (program and emulator).
//
// Beside the link's read, the same exchanges made by a bare loop on the
// pseudo-terminal (write, then poll and read until the reply is whole, waking
// for every piece, nothing else): its ratio is the floor that this machine's
// wake-ups and the emulator's pacing set, and what the link adds is its read's
// ratio over that one. The bare loop's CPU is not a target: it wakes for
// every byte.
//
// Each task is measured twice: on the machine as it is, and then with a busy
// loop on every core beside it (started and stopped here), as on an
// engineer's laptop that is never idle. The load average is printed with
// each table, since other work on the machine counts too.
//
// Last, the read through converter programs from Debian (socat, ser2net in
// raw TCP and in RFC 2217 mode) between 127.0.0.1 and the emulator's pty, at
// their default settings and with Nagle's rule off on their side (nodelay):
// a converter that holds the last piece of each reply until it is
// acknowledged costs a delayed acknowledgement per reply unless the
// program acknowledges at once. Each is started here for one run and
// stopped; a program that is not installed is skipped (scripts/setup
// installs both).
//
//   orbis-transfer-bench [--repeat N] [--converters]
//     N runs of each (default 3; the median run is shown); --converters: the
//     converter programs' table only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/busyload.h"
#include "link/frame.h"
#include "link/umod07.h"
#include "sim/emulator.h"
#include "sim/linespeed.h"
#include "sim/netserver.h"
#include "tests/support/loopback.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using orbis::Tmod07;

constexpr uint32_t kTurnaroundMs = 1;
constexpr auto kBlockPause = milliseconds(40);
// The read's ratio on the machine as it is; every task's with the busy loops
// beside it, and the other tasks' always.
constexpr double kRatioTargetQuiet = 1.01;
constexpr double kRatioTarget = 1.05;
constexpr double kCpuTarget = 0.02;

double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Run {
  bool ok = true;
  int exchanges = 0;
  long bytes = 0;  // on the line, both directions
  double pausesSeconds = 0;
  double elapsed = 0;
  double linkCpu = 0;
  double processCpu = 0;
  double limit(uint32_t baud) const {
    return double(bytes) * 10.0 / baud + exchanges * kTurnaroundMs / 1000.0 + pausesSeconds;
  }
};

// Counts one command's exchange, given its status: the request and the reply
// as they went over the line.
void count(Tmod07& link, Run& run, int32_t status) {
  run.ok = run.ok && status == orbis::link::Ok;
  run.exchanges += 1;
  run.bytes += long(link.RequestBuf[5]) + 7 + long(link.ReplyBuf[5]) + 7;
}

void readAll(Tmod07& link, Run& run) {
  std::vector<uint8_t> image(2048);
  uint8_t word[4], model[4];
  link.Identify(0);
  count(link, run, link.LinkStatus);
  count(link, run, link.ReadAux(0, 128, 4, word));
  count(link, run, link.ReadBlock(0, 32, 4, model));
  for (int k = 0; k < 32; ++k) count(link, run, link.ReadBlock(0, uint16_t(64 * k), 64, image.data() + 64 * k));
  // The word again: the read's last exchange, whose length no block has.
  count(link, run, link.ReadAux(0, 128, 4, word));
}

void writeAll(Tmod07& link, Run& run) {
  std::vector<uint8_t> image(2048);
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 5 + 3);
  for (int k = 0; k < 32; ++k) {
    count(link, run, link.WriteBlock(0, uint16_t(64 * k), 64, image.data() + 64 * k));
    std::this_thread::sleep_for(kBlockPause);
    run.pausesSeconds += duration<double>(kBlockPause).count();
  }
}

// The typical configuration and the initialisation read the meter's whole
// configuration for the backup before they write: a read, then the write.
void backUpAndWrite(Tmod07& link, Run& run) {
  readAll(link, run);
  writeAll(link, run);
}

Run measure(const std::string& port, uint32_t baud, void (*task)(Tmod07&, Run&)) {
  Run run;
  // The link runs on its own thread without an event loop, as in the program.
  std::thread worker([&] {
    Tmod07 link;
    if (!link.OpenPort(port, baud)) {
      run.ok = false;
      return;
    }
    // A new link first watches the line quiet for the first byte's budget
    // (175 ms at Tb 120), once per process: not part of the transfer.
    if (!link.awaitQuietLine()) {
      run.ok = false;
      return;
    }
    const double cpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double all0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = steady_clock::now();
    task(link, run);
    run.elapsed = duration<double>(steady_clock::now() - t0).count();
    run.linkCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    run.processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - all0;
    link.ClosePort();
  });
  worker.join();
  return run;
}

// The read's exchanges (see readAll) by the bare loop on the port.
Run bareRead(const std::string& port, uint32_t baud) {
  namespace frame = orbis::frame;
  std::vector<std::vector<uint8_t>> requests{
      frame::buildRequest(0, frame::GroupIdentify, frame::CodeIdentify, {}),
      frame::buildRequest(0, frame::GroupMemory, frame::CodeReadAux, std::vector<uint8_t>{128, 4}),
      frame::buildRequest(0, frame::GroupMemory, frame::CodeReadBlock, std::vector<uint8_t>{0, 32, 4})};
  for (int k = 0; k < 32; ++k)
    requests.push_back(frame::buildRequest(0, frame::GroupMemory, frame::CodeReadBlock,
                                           std::vector<uint8_t>{uint8_t(k >> 2), uint8_t(64 * k), 64}));
  requests.push_back(requests[1]);
  Run run;
  std::thread worker([&] {
    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    if (fd < 0 || ::tcgetattr(fd, &tio) != 0) {
      run.ok = false;
      if (fd >= 0) ::close(fd);
      return;
    }
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    run.ok = ::tcsetattr(fd, TCSANOW, &tio) == 0 && orbis::sim::setLineSpeed(fd, baud);
    ::tcflush(fd, TCIOFLUSH);
    const double cpu0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double all0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const auto t0 = steady_clock::now();
    for (const std::vector<uint8_t>& request : requests) {
      if (!run.ok) break;
      run.ok = ::write(fd, request.data(), request.size()) == ssize_t(request.size()) && ::tcdrain(fd) == 0;
      uint8_t reply[frame::MaxReply];
      size_t pos = 0, expected = frame::Overhead;
      while (run.ok && pos < expected) {
        pollfd ready{fd, POLLIN, 0};
        run.ok = ::poll(&ready, 1, 1000) == 1;
        const ssize_t n = run.ok ? ::read(fd, reply + pos, expected - pos) : 0;
        if (n > 0) pos += size_t(n);
        if (pos > 5) expected = std::min(frame::MaxReply, size_t{reply[5]} + frame::Overhead);
      }
      run.exchanges += 1;
      run.bytes += long(request.size() + expected);
    }
    run.elapsed = duration<double>(steady_clock::now() - t0).count();
    run.linkCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
    run.processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - all0;
    ::close(fd);
  });
  worker.join();
  return run;
}

// A converter program between 127.0.0.1:port and the pty, for one connection.
struct Converter {
  const char* name;
  const char* setting;
  const char* scheme;  // of the program's URL
  // argv, with {port}, {pty} and {config} replaced; config is written first when not empty.
  std::vector<std::string> argv;
  std::string config;
};

bool listening(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

std::string replaced(std::string text, const std::string& key, const std::string& value) {
  for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

// One read through the converter, started for it and stopped after it; a
// failed run when the program cannot be started or never listens.
Run throughConverter(const Converter& c, const std::string& pty) {
  const uint16_t port = orbis::test::freeLoopbackPort();
  const std::string configPath = "/tmp/orbis-bench-" + std::to_string(::getpid()) + ".yaml";
  const auto fill = [&](const std::string& text) {
    return replaced(replaced(replaced(text, "{port}", std::to_string(port)), "{pty}", pty), "{config}", configPath);
  };
  if (!c.config.empty()) std::ofstream(configPath) << fill(c.config);
  std::vector<std::string> args;
  for (const std::string& a : c.argv) args.push_back(fill(a));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  Run run;
  run.ok = posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&quiet);
  // The probe connection is served and closed first; a program that serves
  // one connection only (socat without fork) is started again for the run.
  bool up = false;
  for (int i = 0; run.ok && i < 100 && !(up = listening(port)); ++i) std::this_thread::sleep_for(20ms);
  if (up && c.argv[0] == std::string("socat")) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    run.ok = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
    for (int i = 0; run.ok && i < 100; ++i) {
      // Listening shows in the kernel's table before a probe would be taken as the client.
      std::ifstream table("/proc/net/tcp");
      char hex[8];
      std::snprintf(hex, sizeof hex, ":%04X", port);
      std::string line;
      bool found = false;
      while (std::getline(table, line)) found = found || (line.find(std::string("0100007F") + hex) != std::string::npos && line.find(" 0A ") != std::string::npos);
      if ((up = found)) break;
      std::this_thread::sleep_for(20ms);
    }
  } else if (up) {
    std::this_thread::sleep_for(100ms);  // the probe's connection gone on the program's side
  }
  if (run.ok && up) run = measure(std::string(c.scheme) + "://127.0.0.1:" + std::to_string(port), 57600, readAll);
  else run.ok = false;
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
  if (!c.config.empty()) std::remove(configPath.c_str());
  return run;
}

bool installed(const char* program) {
  const std::string name = program;
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/"})
    if (::access((dir + name).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 3;
  bool convertersOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--converters") == 0) {
      convertersOnly = true;
    } else {
      std::fprintf(stderr, "usage: %s [--repeat N] [--converters]\n", argv[0]);
      return 2;
    }
  }

  orbis::sim::EmulatorOptions options;
  options.paced = true;
  options.baud = 0;  // paced at whatever speed the link sets
  options.turnaroundMs = kTurnaroundMs;
  orbis::sim::Emulator emulator(options);
  std::string error;
  if (!emulator.start(&error)) {
    std::fprintf(stderr, "emulator: %s\n", error.c_str());
    return 2;
  }
  const std::string port = emulator.portName();

  bool met = true;
  for (const bool loaded : {false, true}) {
  if (convertersOnly) break;
  // A busy loop on every core, for the loaded runs only.
  const orbis::bench::BusyLoad load(loaded);
  std::printf("%s; paced emulator, turnaround %u ms; median of %d runs; load average at the start: %s\n",
              loaded ? "LOADED (a busy loop on every core)" : "as the machine is", kTurnaroundMs, repeat,
              orbis::bench::loadAverage().c_str());
  std::printf("%6s %-12s %5s %6s %10s %10s %6s %9s %6s %9s\n", "baud", "task", "exch", "bytes", "elapsed ms",
              "limit ms", "ratio", "link cpu", "cpu %", "all cpu %");
  for (uint32_t baud : {57600u, 9600u}) {
    using Task = void (*)(Tmod07&, Run&);
    // No task: the read's exchanges by the bare loop.
    for (const auto& [name, task] : {std::pair<const char*, Task>{"read", &readAll}, std::pair<const char*, Task>{"read, bare", nullptr},
                                     std::pair<const char*, Task>{"write", &writeAll},
                                     std::pair<const char*, Task>{"backup+write", &backUpAndWrite}}) {
      const bool bare = task == nullptr;
      std::vector<Run> runs;
      for (int r = 0; r < repeat; ++r) runs.push_back(bare ? bareRead(port, baud) : measure(port, baud, task));
      std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.elapsed < b.elapsed; });
      const Run& run = runs[runs.size() / 2];
      if (!run.ok) {
        std::printf("%6u %-12s failed\n", baud, name);
        met = false;
        continue;
      }
      const double limit = run.limit(baud);
      const double ratio = run.elapsed / limit;
      const double cpu = run.linkCpu / run.elapsed;
      std::printf("%6u %-12s %5d %6ld %10.1f %10.1f %6.3f %6.1f ms %5.2f%% %8.2f%%\n", baud, name, run.exchanges,
                  run.bytes, run.elapsed * 1000, limit * 1000, ratio, run.linkCpu * 1000, cpu * 100,
                  run.processCpu / run.elapsed * 100);
      const double target = !loaded && std::strcmp(name, "read") == 0 ? kRatioTargetQuiet : kRatioTarget;
      if (!bare) met = met && ratio <= target && cpu <= kCpuTarget;
    }
  }
  }
  if (!convertersOnly)
    std::printf("target: read ratio <= %.2f as the machine is, every ratio <= %.2f, link cpu <= %.0f%%: %s\n",
              kRatioTargetQuiet, kRatioTarget, kCpuTarget * 100, met ? "met" : "NOT met");

  // The read through a converter in TCP server mode (the emulator's network
  // server on 127.0.0.1), its serial side at 57600 bit/s, each reply held
  // back by the network delay. The limit adds that delay to every exchange.
  if (!convertersOnly) std::printf("\nover TCP (127.0.0.1), serial side 57600 bit/s; median of %d runs\n", repeat);
  if (!convertersOnly) std::printf("%8s %-12s %5s %6s %10s %10s %6s %9s\n", "delay ms", "task", "exch", "bytes", "elapsed ms", "limit ms",
              "ratio", "link cpu");
  for (uint32_t delay : {0u, 50u}) {
    if (convertersOnly) break;
    orbis::sim::NetOptions net;
    net.delayMs = delay;
    net.lineBaud = 57600;
    orbis::sim::NetServer server(emulator, net);
    if (!server.start(&error)) {
      std::fprintf(stderr, "server: %s\n", error.c_str());
      return 2;
    }
    std::vector<Run> runs;
    for (int r = 0; r < repeat; ++r) runs.push_back(measure(server.url(), 57600, readAll));
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.elapsed < b.elapsed; });
    const Run& run = runs[runs.size() / 2];
    if (!run.ok) {
      std::printf("%8u %-12s failed\n", delay, "read");
      continue;
    }
    const double limit = run.limit(57600) + run.exchanges * delay / 1000.0;
    std::printf("%8u %-12s %5d %6ld %10.1f %10.1f %6.3f %6.1f ms\n", delay, "read", run.exchanges, run.bytes,
                run.elapsed * 1000, limit * 1000, run.elapsed / limit, run.linkCpu * 1000);
  }

  const char* const socatSerial = "FILE:{pty},raw,echo=0,b57600";
  const std::string ser2net = "connection: &bench\n"
                              "    accepter: {accepter}tcp{nodelay},127.0.0.1,{port}\n"
                              "    connector: serialdev,{pty},57600n81,local\n";
  const auto ser2netConfig = [&](bool telnet, bool nodelay) {
    return replaced(replaced(ser2net, "{accepter}", telnet ? "telnet(rfc2217)," : ""), "{nodelay}",
                    nodelay ? "(nodelay)" : "");
  };
  const std::vector<std::string> ser2netArgs{"ser2net", "-n", "-c", "{config}", "-P", "{config}.pid"};
  const Converter converters[] = {
      {"socat", "default", "tcp", {"socat", "TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr", socatSerial}, ""},
      {"socat", "nodelay", "tcp", {"socat", "TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr,nodelay", socatSerial}, ""},
      {"ser2net", "default", "tcp", ser2netArgs, ser2netConfig(false, false)},
      {"ser2net", "nodelay", "tcp", ser2netArgs, ser2netConfig(false, true)},
      {"ser2net", "default", "rfc2217", ser2netArgs, ser2netConfig(true, false)},
      {"ser2net", "nodelay", "rfc2217", ser2netArgs, ser2netConfig(true, true)},
  };
  std::printf("\nthrough converter programs (127.0.0.1), serial side 57600 bit/s; median of %d runs\n", repeat);
  std::printf("%-8s %-8s %-8s %10s %10s %6s %11s\n", "program", "setting", "scheme", "elapsed ms", "limit ms", "ratio",
              "vs nodelay");
  double nodelayElapsed[2][2] = {};  // [socat, ser2net][tcp, rfc2217], filled by the nodelay rows
  for (const bool nodelayFirst : {true, false}) {
    for (const Converter& c : converters) {
      const bool nodelay = std::strcmp(c.setting, "nodelay") == 0;
      if (nodelay != nodelayFirst) continue;
      if (!installed(c.argv[0].c_str())) {
        std::printf("%-8s %-8s %-8s not installed\n", c.name, c.setting, c.scheme);
        continue;
      }
      std::vector<Run> runs;
      for (int r = 0; r < repeat; ++r) runs.push_back(throughConverter(c, port));
      std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.elapsed < b.elapsed; });
      const Run& run = runs[runs.size() / 2];
      if (!run.ok) {
        std::printf("%-8s %-8s %-8s failed\n", c.name, c.setting, c.scheme);
        continue;
      }
      double& same = nodelayElapsed[c.name[1] == 'e'][std::strcmp(c.scheme, "rfc2217") == 0];
      if (nodelay) same = run.elapsed;
      const double limit = run.limit(57600);
      std::printf("%-8s %-8s %-8s %10.1f %10.1f %6.3f %11.3f\n", c.name, c.setting, c.scheme, run.elapsed * 1000,
                  limit * 1000, run.elapsed / limit, same > 0 ? run.elapsed / same : 0.0);
    }
  }
  return met ? 0 : 1;
}
