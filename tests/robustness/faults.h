// Helpers of the robustness tests: memories and images to move, process CPU
// time, a run bounded by a safety net, a run as nobody, the descriptors a
// port leaves open, and the figures each test prints.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "model/configimage.h"
#include "ops/initscript.h"
#include "tests/support/emulatorfixture.h"
#include "tests/support/imagebytes.h"

namespace orbis::test {

// Random bytes with every add-to-system link clear: loading such a memory
// into the editor changes none of its bytes, so the editor's image after a
// read can be compared with the meter's memory byte for byte.
inline TConfigImage randomMemory(std::mt19937& rng) {
  TConfigImage img;
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < kImageSize; ++i) img.setU8(i, static_cast<uint8_t>(byte(rng)));
  for (int n = 1; n <= kSystems; ++n) img.setU8(TConfigImage::at(off::SysLink, n, 1), 0);
  return img;
}

// The program's own configuration: the three systems of the default
// initialisation and device-wide fields of its own, serial number 300.
inline TConfigImage editedImage() {
  TConfigImage img;
  applyInitScript(initScript(InitFamily::Default, false, false), img);
  img.setU32be(off::DevNum, 300);
  img.setU8(off::BusAddr, 42);
  img.setU8(off::TspType, 1);
  img.setU8(off::RepDay, 0x15);
  img.setU8(off::SysStopMask, 0x04);
  img.setF32be(off::Gclear, 1.5f);
  img.setF32be(TConfigImage::at(off::Gmax, 2, 4), 60.0f);
  return img;
}

// CPU time of the whole process (every thread, the emulator's included), s.
inline double processCpuSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Runs fn on a thread of its own, as the windows run an operation. A run
// still going after bound cannot be stopped from outside, so the process
// ends with a message: a hung operation fails its test instead of holding
// the whole suite. The bound is a safety net, far above any real run.
template <class F>
auto runBounded(F fn, std::chrono::seconds bound = std::chrono::seconds(120)) -> decltype(fn()) {
  std::packaged_task<decltype(fn())()> task(std::move(fn));
  auto result = task.get_future();
  std::thread worker(std::move(task));
  if (result.wait_for(bound) != std::future_status::ready) {
    std::fprintf(stderr, "an operation still ran after %lld s\n", static_cast<long long>(bound.count()));
    std::abort();
  }
  worker.join();
  return result.get();
}

// Runs fn in a child process whose real and effective user is nobody and
// returns what fn returned, or nothing when the child did not get so far.
// WithoutRoot changes the effective user only, which is what the kernel asks
// when a file is created; Qt, though, asks access(2), which answers for the
// real user, whether an existing file may be replaced.
inline std::optional<std::string> asNobody(const std::function<std::string()>& fn) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(out[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(2);
    const std::string result = fn();
    for (size_t at = 0; at < result.size();) {
      const ssize_t n = ::write(out[1], result.data() + at, result.size() - at);
      if (n <= 0) ::_exit(3);
      at += size_t(n);
    }
    ::_exit(0);
  }
  ::close(out[1]);
  std::string result;
  char buffer[512];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) result.append(buffer, size_t(n));
  ::close(out[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return result;
}

// The descriptors of this process open on the device at path.
inline int descriptorsOpenOn(const std::string& path) {
  int n = 0;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(fd.path(), linkError).string() == path) ++n;
  }
  return n;
}

// What a fault run reports, one plain line per figure.
struct Figures {
  std::string what;
  int runs = 0;
  int corruptedReplies = 0;
  int retries = 0;
  int failures = 0;
  int silentCorruptions = 0;

  void print() const {
    const std::pair<const char*, int> lines[] = {{"runs", runs},
                                                 {"corrupted replies", corruptedReplies},
                                                 {"retries", retries},
                                                 {"failures", failures},
                                                 {"silent corruptions", silentCorruptions}};
    for (const auto& [name, value] : lines) std::cout << what << ": " << name << " " << value << std::endl;
  }
};

}  // namespace orbis::test
