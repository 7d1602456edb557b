/*
 * Runs a meter emulator with a link attached for tests, and takes both down afterwards.
 * EmulatedMeter places the emulator's link path in its own temporary directory, starts the
 * emulator and only then opens the port, whose name comes from the emulator. Pauses the link asks
 * for land in a mutex-guarded list.
 */
#include "tests/support/emulatorfixture.h"

#include <QString>
#include <QtGlobal>
#include <stdexcept>
#include <stdlib.h>

namespace orbis::test {

namespace {
// Tests drive the link on gtest's main thread, where no QCoreApplication
// exists; QSerialPort then warns that its socket notifiers cannot be used.
// The link never relies on them (every wait blocks in the port), so the
// warning is noise here and nothing else is hidden.
QtMessageHandler g_previousHandler = nullptr;
void dropNotifierWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("QSocketNotifier: Can only be used with threads started with QThread")))
    return;
  g_previousHandler(type, context, message);
}
// Initialising this constant installs the filter, so no test has to call anything.
[[maybe_unused]] const bool g_filterInstalled = [] {
  g_previousHandler = qInstallMessageHandler(dropNotifierWarning);
  return true;
}();
}  // namespace

void RecordingSleeper::sleepMs(uint32_t ms) {
  {
    std::lock_guard lock(m_mutex);
    m_pauses.push_back(ms);
  }
  // The lock is released before this sleep, so pauses() and clear() need not wait for it.
  if (realSleep) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::vector<uint32_t> RecordingSleeper::pauses() const {
  std::lock_guard lock(m_mutex);
  return m_pauses;
}

void RecordingSleeper::clear() {
  std::lock_guard lock(m_mutex);
  m_pauses.clear();
}

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& parent) {
  // mkdtemp replaces the X's in place, so the string must be writable and holds the real name
  // afterwards.
  std::string pattern = (parent / "orbis-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary directory");
  m_path = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

sim::EmulatorOptions EmulatedMeter::withLink(sim::EmulatorOptions options, const TempDir& dir) {
  if (options.linkPath.empty()) options.linkPath = (dir.path() / "meter").string();
  return options;
}

// dir is declared before emulator, so its path exists when withLink() reads it.
EmulatedMeter::EmulatedMeter(sim::EmulatorOptions options, bool openLink, uint32_t baud)
    : emulator(withLink(std::move(options), dir)), baud(baud) {
  std::string error;
  if (!emulator.start(&error)) throw std::runtime_error("emulator: " + error);
  link.setSleeper(&sleeper);
  if (openLink && !link.OpenPort(portName(), baud)) throw std::runtime_error("cannot open " + portName());
}

EmulatedMeter::~EmulatedMeter() {
  // The port closes while the emulator still holds the other end.
  link.ClosePort();
  emulator.stop();
}

std::vector<uint8_t> hex(const std::string& text) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else if (c == ' ') continue;
    else throw std::invalid_argument("not hex: " + text);
    if (high < 0) {
      high = v;
    } else {
      // For "5A", high holds 5 until A comes, and 5 << 4 | 10 gives 90. Blanks are skipped even
      // inside a pair.
      bytes.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd hex digits: " + text);
  return bytes;
}

}  // namespace orbis::test
