// With ORBIS_TRACE_ALL_LINKS set (scripts/test sets it for the sanitizer
// build), every link a test makes starts with an observer that formats each
// frame as --trace does and drops the text: the observer's path runs under
// the sanitizers in every suite, not only where a test watches the line.
// Compiled into each test executable that links the fixtures.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

#include "link/linktrace.h"
#include "link/umod07.h"

namespace orbis::test {
namespace {

class NullTrace final : public LinkObserver {
 public:
  void frameSeen(const LinkFrame& frame) override {
    // Stateless but for a count, so that links on several threads may share it.
    const std::string line = traceLine(traceRow(frame, std::chrono::steady_clock::time_point{}));
    m_chars.fetch_add(line.size(), std::memory_order_relaxed);
  }

 private:
  std::atomic<size_t> m_chars{0};
};

[[maybe_unused]] const bool attached = [] {
  const char* on = std::getenv("ORBIS_TRACE_ALL_LINKS");
  if (!on || !*on || std::string_view(on) == "0") return false;
  static NullTrace trace;
  Tmod07::setObserverForNewLinks(&trace);
  return true;
}();

}  // namespace
}  // namespace orbis::test
