// The fleet audit's wall time and peak memory: orbis-cli audit of many
// emulated meters, each behind a network server of its own on 127.0.0.1, its
// serial side paced at 57600 bit/s and each reply held back by the network's
// delay; against the time one meter's audit takes (read, archive, compare)
// times the meters, divided by the jobs. The audit runs as its own process,
// so that its peak memory is the program's alone.
//
//   orbis-audit-bench [--meters N] [--jobs J] [--delay MS] [--repeat R]
//                     (defaults 100, 16, 50, 3: the one-meter time is the median of R)
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ops/audit.h"
#include "sim/emulator.h"
#include "sim/netserver.h"

// Handed to posix_spawn() below, so that the child runs in this process's environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// How far the measured wall time may exceed the ideal meters x one / jobs: 1.2 leaves 20% for
// start-up and uneven sharing of the jobs. It also decides the exit status.
constexpr double kRatioTarget = 1.2;

// The server is built on a reference to the emulator. Holding the emulator by pointer keeps its
// address when a Station moves into the vector, and the member order destroys the server first.
struct Station {
  std::unique_ptr<orbis::sim::Emulator> emulator;
  std::unique_ptr<orbis::sim::NetServer> server;
};

// The typical configuration of an ORB-26, with its own serial number.
std::vector<uint8_t> meterImage(const QByteArray& typical, uint32_t serial) {
  std::vector<uint8_t> image(typical.begin(), typical.end());
  // Pads a short file with zeros or cuts a long one, so the serial bytes below are written inside
  // the image.
  image.resize(orbis::sim::ConfigSize);
  // Highest byte first: serial 20001 is 0x00004E21 and is stored as 00 00 4E 21 from offset 0x152.
  for (int i = 0; i < 4; ++i) image[0x152 + i] = uint8_t(serial >> (24 - 8 * i));
  return image;
}

bool writeBytes(const QString& path, const std::vector<uint8_t>& bytes) {
  QFile f(path);
  // A short write counts as a failure, not only a file that does not open.
  return f.open(QIODevice::WriteOnly) && f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) ==
                                             qint64(bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  int meters = 100, jobs = 16, repeat = 3;
  uint32_t delay = 50;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    const int v = std::atoi(argv[i + 1]);
    // The counts must be positive: jobs is a divisor, the number of meters a modulus, and the
    // median needs at least one run. A delay of 0 is a valid case, a network without latency.
    if (a == "--meters" && v > 0) meters = v;
    else if (a == "--jobs" && v > 0) jobs = v;
    else if (a == "--delay" && v >= 0) delay = uint32_t(v);
    else if (a == "--repeat" && v > 0) repeat = v;
    else {
      std::fprintf(stderr, "usage: %s [--meters N] [--jobs J] [--delay MS] [--repeat R]\n", argv[0]);
      return 2;
    }
  }

  QTemporaryDir dir;
  // orbis-cli beside this program, copied into a portable folder of its own.
  const QString cli = dir.filePath(QStringLiteral("orbis-cli"));
  // The empty settings.ini holds no keys, so settings read from it are the defaults and a run does
  // not depend on how the machine is set up.
  if (!QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/orbis-cli"), cli) ||
      !writeBytes(dir.filePath(QStringLiteral("settings.ini")), {})) {
    std::fprintf(stderr, "orbis-cli not found beside %s\n", argv[0]);
    return 2;
  }
  // writeBytes() creates no folders, so this one must exist before the loop stores the reference
  // files in it.
  QDir().mkpath(dir.filePath(QStringLiteral("commissioning")));
  QFile typicalFile(QCoreApplication::applicationDirPath() + QStringLiteral("/configs/orb26.rtc"));
  if (!typicalFile.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "configs/orb26.rtc not found beside %s\n", argv[0]);
    return 2;
  }
  const QByteArray typical = typicalFile.readAll();

  std::vector<Station> stations;
  QByteArray list = "name;port;file\n";
  std::vector<orbis::AuditEntry> entries;
  for (int i = 0; i < meters; ++i) {
    orbis::sim::EmulatorOptions options;
    options.paced = true;
    options.turnaroundMs = 1;
    Station s{std::make_unique<orbis::sim::Emulator>(options), nullptr};
    std::string error;
    if (!s.emulator->start(&error)) {
      std::fprintf(stderr, "emulator %d: %s\n", i, error.c_str());
      return 2;
    }
    // The image with this meter's own serial is set after the preset, so that it is what the
    // emulator ends up holding.
    s.emulator->applyPreset(orbis::sim::Preset::Orb26);
    const std::vector<uint8_t> image = meterImage(typical, 20000 + uint32_t(i));
    s.emulator->setConfig(image);
    orbis::sim::NetOptions net;
    net.delayMs = delay;
    net.lineBaud = 57600;
    s.server = std::make_unique<orbis::sim::NetServer>(*s.emulator, net);
    // The server has to be running before its url() goes into the list.
    if (!s.server->start(&error)) {
      std::fprintf(stderr, "server %d: %s\n", i, error.c_str());
      return 2;
    }
    const QString file = QStringLiteral("commissioning/%1.rtc").arg(i);
    // The reference is what the emulator reports holding, not the image handed to it, so an
    // undisturbed audit should find each meter equal.
    writeBytes(dir.filePath(file), s.emulator->config());
    list += "Узел " + QByteArray::number(i) + ";" + QByteArray::fromStdString(s.server->url()) + ";" + file.toUtf8() + "\n";
    stations.push_back(std::move(s));
  }
  const QString listFile = dir.filePath(QStringLiteral("fleet.csv"));
  QFile f(listFile);
  if (!f.open(QIODevice::WriteOnly) || f.write(list) != list.size()) return 2;
  // The list is read back by path, here and by the child; closing first flushes what QFile still
  // buffers.
  f.close();
  const orbis::AuditList parsed = orbis::readAuditList(listFile);
  if (!parsed.errors.empty()) {
    std::fprintf(stderr, "list: %s\n", parsed.errors.front().c_str());
    return 2;
  }

  // One meter's audit, in this process, as the audit makes it.
  const orbis::ProgramPaths paths = orbis::ProgramPaths::at(dir.filePath(QStringLiteral("single")));
  // Rooted in a subfolder of its own, apart from the folder the child process works in.
  orbis::FleetAudit single(orbis::Settings{}, paths, {}, 1);
  std::vector<double> ones;
  for (int r = 0; r < repeat; ++r) {
    const auto start = Clock::now();
    // Runs go round the list rather than repeat one meter: with 2 meters and 3 runs the entries
    // taken are 0, 1, 0.
    const orbis::AuditResult result = single.auditOne(parsed.entries[size_t(r) % parsed.entries.size()]);
    ones.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    // Any other result ends the benchmark, since the time of a failed or differing audit would
    // distort the yardstick for the fleet.
    if (result.status != orbis::AuditStatus::Equal) {
      std::fprintf(stderr, "one meter: %s %s\n", orbis::auditStatusKey(result.status), result.cause.c_str());
      return 2;
    }
  }
  std::sort(ones.begin(), ones.end());
  // For 3 runs this is the middle one, index 1; for an even count it is the upper of the two
  // middle values, index 2 of 4.
  const double one = ones[ones.size() / 2];

  // The whole fleet, as a user runs it.
  const std::string program = cli.toStdString(), jobsText = std::to_string(jobs), listText = listFile.toStdString();
  std::vector<std::string> args = {program, "audit", "--jobs", jobsText, "--format", "tsv", listText};
  std::vector<char*> argv2;
  // These pointers lead into the strings of args, which must therefore stay unchanged until the
  // spawn; the null pointer ends the array, as posix_spawn() requires.
  for (auto& a : args) argv2.push_back(a.data());
  argv2.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Output goes to a file, not a pipe, so the child never waits for this process to drain it. Its
  // error text is discarded.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, dir.filePath(QStringLiteral("summary.tsv")).toLocal8Bit().constData(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // Taken before the spawn, so process start-up counts towards the fleet's wall time.
  const auto start = Clock::now();
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv2.data(), environ) != 0) return 2;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  // wait4() returns the usage of this one child. The emulators and servers live in this process,
  // so their memory and CPU time stay out of the figures.
  wait4(pid, &status, 0, &usage);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();

  QFile summary(dir.filePath(QStringLiteral("summary.tsv")));
  int equal = 0;
  if (summary.open(QIODevice::ReadOnly))
    for (const QByteArray& line : summary.readAll().split('\n'))
      if (line.split('\t').value(4) == "equal") ++equal;
  // With 2 s for one meter, 100 meters and 16 jobs the ideal is 12.5 s, so a wall time of up to 15
  // s meets the target.
  const double limit = meters * one / jobs;
  std::printf("meters %d, jobs %d, network delay %u ms, serial side 57600 bit/s\n", meters, jobs, delay);
  std::printf("one meter's audit (median of %d): %.1f ms\n", repeat, one * 1000);
  std::printf("audit: %.1f s, %d of %d equal, exit status %d\n", wall, equal, meters,
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::printf("meters x one / jobs: %.1f s; ratio %.3f (target <= %.1f: %s)\n", limit, wall / limit, kRatioTarget,
              wall / limit <= kRatioTarget ? "met" : "NOT met");
  // Linux gives ru_maxrss in KiB, hence the division by 1024 for MiB.
  std::printf("peak memory of orbis-cli audit: %.1f MiB; CPU %.2f s user, %.2f s system\n", usage.ru_maxrss / 1024.0,
              usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6, usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6);
  for (Station& s : stations) s.server->stop();
  // Speed alone does not pass: one meter not reported equal also gives 1. Set-up failures have
  // returned 2 earlier, so a script can tell them from a missed target.
  return equal == meters && wall / limit <= kRatioTarget ? 0 : 1;
}
