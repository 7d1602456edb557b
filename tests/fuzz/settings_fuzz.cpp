// Reading settings.ini of arbitrary content never fails: every key has a
// value, the line speed is one of the table's.
#include <QTemporaryDir>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "app/settings.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbis;
  static QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("settings.ini"));
  {
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const Settings s = SettingsFile(path).read();
  check(std::find(BaudRates.begin(), BaudRates.end(), s.baudRate()) != BaudRates.end());
  check(!s.portName().empty());
  return 0;
}
