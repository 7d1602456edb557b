#include "link/portproblem.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#ifdef __linux__
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#endif

namespace orbis {

namespace {

namespace fs = std::filesystem;

bool deviceExists(const std::string& device) {
#ifdef __linux__
  struct stat st {};
  return ::stat(device.c_str(), &st) == 0;
#else
  (void)device;
  return true;  // Windows names its ports without paths; the open's error tells
#endif
}

// Every running process this user may see, with its name.
std::vector<FileHolder> runningProcesses() {
  std::vector<FileHolder> all;
#ifdef __linux__
  std::error_code ec;
  for (const fs::directory_entry& proc : fs::directory_iterator("/proc", ec)) {
    const std::string pidText = proc.path().filename().string();
    if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    FileHolder h{std::stol(pidText), {}};
    std::ifstream comm(proc.path() / "comm");
    if (std::getline(comm, h.name)) all.push_back(h);
  }
#endif
  return all;
}

bool brailleServiceInstalled() {
#ifdef __linux__
  const char* const places[] = {"/usr/bin/brltty", "/bin/brltty", "/usr/lib/udev/rules.d/85-brltty.rules",
                                "/lib/udev/rules.d/85-brltty.rules"};
  std::error_code ec;
  return std::any_of(std::begin(places), std::end(places), [&](const char* p) { return fs::exists(p, ec); });
#else
  return false;
#endif
}

}  // namespace

std::vector<FileHolder> processesHolding(const std::string& device) {
  std::vector<FileHolder> holders;
#ifdef __linux__
  std::error_code ec;
  const fs::path target = fs::canonical(device, ec);
  if (ec) return holders;
  const long self = ::getpid();
  for (const fs::directory_entry& proc : fs::directory_iterator("/proc", ec)) {
    const std::string pidText = proc.path().filename().string();
    if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
    const long pid = std::stol(pidText);
    if (pid == self) continue;
    std::error_code fdError;
    for (const fs::directory_entry& fd : fs::directory_iterator(proc.path() / "fd", fdError)) {
      std::error_code linkError;
      if (fs::read_symlink(fd.path(), linkError) != target || linkError) continue;
      FileHolder holder{pid, {}};
      std::ifstream comm(proc.path() / "comm");
      std::getline(comm, holder.name);
      holders.push_back(holder);
      break;
    }
  }
#else
  (void)device;
#endif
  return holders;
}

namespace {

#ifdef __linux__
// The PID of a lock file at path, when it is a regular file whose first word
// is one, with the file's owner.
std::optional<std::pair<long, uid_t>> lockFilePid(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  char text[64] = {};
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return std::nullopt;
  // The first word is the holder's PID, in text (Qt, lockdev) or as a
  // binary int (old UUCP, which this does not read).
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || pid <= 0) return std::nullopt;
  return std::make_pair(pid, st.st_uid);
}
#endif

}  // namespace

std::optional<FileHolder> lockFileHolder(const std::string& device) {
#ifdef __linux__
  // Qt names the lock after the port: the path without /dev/, '/' made '_'.
  std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
  std::replace(name.begin(), name.end(), '/', '_');
  for (const char* dir : {"/var/lock", "/run/lock"}) {
    const std::optional<std::pair<long, uid_t>> lock = lockFilePid(std::string(dir) + "/LCK.." + name);
    if (!lock) continue;
    const std::string proc = "/proc/" + std::to_string(lock->first);
    // A process runs as the user who made its lock file.
    struct stat owner {};
    if (::stat(proc.c_str(), &owner) != 0 || owner.st_uid != lock->second) continue;
    std::ifstream comm(proc + "/comm");
    FileHolder holder{lock->first, {}};
    if (std::getline(comm, holder.name)) return holder;
  }
#else
  (void)device;
#endif
  return std::nullopt;
}

std::optional<std::string> notASerialPort(const std::string& device) {
#ifdef __linux__
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) return "обычный файл";
  if (S_ISDIR(st.st_mode)) return "папка";
  if (S_ISFIFO(st.st_mode)) return "канал (FIFO)";
  if (S_ISSOCK(st.st_mode)) return "сокет";
  if (S_ISBLK(st.st_mode)) return "блочное устройство";
  if (!S_ISCHR(st.st_mode)) return std::nullopt;
  // The kernel files every character device under its class; serial ports
  // are of class tty. Pseudo-terminals have no entry and stay unjudged.
  std::error_code ec;
  const fs::path subsystem = fs::read_symlink("/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                                                  std::to_string(minor(st.st_rdev)) + "/subsystem",
                                              ec);
  if (ec) return std::nullopt;
  const std::string kind = subsystem.filename().string();
  if (kind == "tty") return std::nullopt;
  return "устройство класса " + kind;
#else
  (void)device;
  return std::nullopt;
#endif
}

PortProblem diagnoseOpenFailure(const std::string& device, bool busy, const std::string& systemText) {
  PortProblem p;
  p.device = device;
  p.systemText = systemText;
  if (!deviceExists(device)) {
    p.kind = PortProblem::Kind::Missing;
    p.brailleService = brailleServiceInstalled();
    return p;
  }
  // Whoever else has /dev/null open does not hold it as a port.
  if (const std::optional<std::string> what = notASerialPort(device)) {
    p.kind = PortProblem::Kind::NotSerial;
    p.systemText = *what;
    return p;
  }
#ifdef __linux__
  if (::access(device.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
    p.kind = PortProblem::Kind::Denied;
    struct stat st {};
    if (::stat(device.c_str(), &st) == 0) {
      const group* g = ::getgrgid(st.st_gid);
      const std::string name = g ? g->gr_name : std::string();
      // Joining a group helps only when the group may read and write the
      // device, and is advised only when it gives nothing beyond the port.
      const bool groupOpens = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
      const char* const wide[] = {"root", "wheel", "sudo", "adm", "disk"};
      const bool narrow = st.st_gid != 0 && !name.empty() &&
                          std::none_of(std::begin(wide), std::end(wide), [&](const char* w) { return name == w; });
      if (groupOpens && narrow) {
        p.group = name;
      } else if (const passwd* owner = ::getpwuid(st.st_uid)) {
        p.owner = owner->pw_name;
      }
    }
    if (const passwd* pw = ::getpwuid(::getuid())) p.user = pw->pw_name;
    return p;
  }
#endif
  // A lock file names the program that opened the port through it, also when
  // another program holds the port's other end (an emulator's pty).
  if (busy)
    if (const std::optional<FileHolder> locker = lockFileHolder(device)) {
      p.kind = PortProblem::Kind::Busy;
      p.holder = locker->name;
      p.holderPid = locker->pid;
      return p;
    }
  const std::vector<FileHolder> holders = processesHolding(device);
  if (!holders.empty()) {
    p.kind = PortProblem::Kind::Busy;
    // A modem manager among several holders is the one to name: it is the one
    // that grabs ports it was never asked to.
    const FileHolder* named = &holders.front();
    for (const FileHolder& h : holders)
      if (h.name == "ModemManager") named = &h;
    p.holder = named->name;
    p.holderPid = named->pid;
    return p;
  }
  p.kind = busy ? PortProblem::Kind::Busy : PortProblem::Kind::Other;
  if (!busy && serialPortType(device) == 0) p.kind = PortProblem::Kind::NoUart;
  if (busy) {
    // Another user's open files (a modem manager runs as root) cannot be
    // read; its name can.
    for (const FileHolder& h : runningProcesses())
      if (h.name == "ModemManager") {
        p.holder = h.name;
        p.holderPid = h.pid;
        p.holderGuessed = true;
      }
  }
  return p;
}

PortProblem diagnoseLostPort(const std::string& device, const std::string& systemText) {
  PortProblem p;
  p.device = device;
  p.systemText = systemText;
  p.kind = deviceExists(device) ? PortProblem::Kind::Other : PortProblem::Kind::Missing;
  p.brailleService = p.kind == PortProblem::Kind::Missing && brailleServiceInstalled();
  return p;
}

namespace {

class SystemDeviceNodes final : public DeviceNodes {
 public:
  bool exists(const std::string& device) const override { return deviceExists(device); }
  void pause(std::chrono::milliseconds d) const override { std::this_thread::sleep_for(d); }
};

// The tty's name in sysfs: the device's own name, symbolic links followed
// (/dev/serial/by-id/... names ttyUSB0).
std::string ttyName(const std::string& device) {
  std::error_code ec;
  const fs::path real = fs::canonical(device, ec);
  return (ec ? fs::path(device) : real).filename().string();
}

}  // namespace

const DeviceNodes& systemDeviceNodes() {
  static const SystemDeviceNodes nodes;
  return nodes;
}

bool meansDetached(int systemError) { return systemError == ENODEV; }

PortProblem diagnoseLostOpenPort(const std::string& device, const std::string& systemText,
                                 const std::function<bool()>& hungUp, bool usbAdapter, const DeviceNodes& nodes) {
  PortProblem p;
  p.device = device;
  p.systemText = systemText;
  bool hung = hungUp();
  const auto gone = [&] { return !nodes.exists(device) || (hung && usbAdapter); };
  bool missing = gone();
  for (auto waited = std::chrono::milliseconds(0); !missing && waited < kHangUpNodeGrace; waited += kHangUpRecheck) {
    nodes.pause(kHangUpRecheck);
    hung = hung || hungUp();
    missing = gone();
  }
  if (missing) {
    p.kind = PortProblem::Kind::Missing;
    p.brailleService = brailleServiceInstalled();
  } else {
    p.kind = serialPortType(device) == 0 ? PortProblem::Kind::NoUart : PortProblem::Kind::Other;
  }
  return p;
}

std::optional<int> serialPortType(const std::string& device, const std::string& sysTtyDir) {
  const std::string name = ttyName(device);
  if (name.rfind("ttyS", 0) != 0) return std::nullopt;
#ifdef __linux__
  std::ifstream in(sysTtyDir + "/" + name + "/type");
  int type = 0;
  if (in >> type) return type;
#else
  (void)sysTtyDir;
#endif
  return std::nullopt;
}

bool usbSerialDevice(const std::string& device, const std::string& sysTtyDir) {
  std::error_code ec;
  // .../usb1/1-1/1-1:1.0/ttyUSB0 for an adapter; pseudo-terminals have no
  // entry. A character device is found by its numbers, whatever its name.
  fs::path entry = fs::path(sysTtyDir) / ttyName(device) / "device";
#ifdef __linux__
  struct stat st {};
  if (::stat(device.c_str(), &st) == 0 && S_ISCHR(st.st_mode))
    entry = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
#endif
  const fs::path behind = fs::canonical(entry, ec);
  if (ec) return false;
  return std::any_of(behind.begin(), behind.end(),
                     [](const fs::path& part) { return part.string().rfind("usb", 0) == 0; });
}

}  // namespace orbis
