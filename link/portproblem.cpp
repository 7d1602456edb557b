#include "link/portproblem.h"

#include <filesystem>
#include <system_error>

#ifdef __linux__
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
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

PortProblem diagnoseOpenFailure(const std::string& device, bool busy, const std::string& systemText) {
  PortProblem p;
  p.device = device;
  p.systemText = systemText;
  if (!deviceExists(device)) {
    p.kind = PortProblem::Kind::Missing;
    return p;
  }
#ifdef __linux__
  if (::access(device.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
    p.kind = PortProblem::Kind::Denied;
    struct stat st {};
    if (::stat(device.c_str(), &st) == 0)
      if (const group* g = ::getgrgid(st.st_gid)) p.group = g->gr_name;
    if (const passwd* pw = ::getpwuid(::getuid())) p.user = pw->pw_name;
    return p;
  }
#endif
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
  return p;
}

}  // namespace orbis
