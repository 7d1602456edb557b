// Reading settings.ini of arbitrary content never fails: every key has a
// value, the line speed is one of the table's. A key written into any text
// reads back as written, whatever letter case it is asked in.
#include <algorithm>
#include <cstdint>

#include "app/inifile.h"
#include "app/settings.h"
#include "tests/fuzz/fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbis;
  using fuzz::check;
  const QString path = fuzz::inputFile("settings.ini", data, size);
  const Settings s = SettingsFile(path).read();
  check(std::find(BaudRates.begin(), BaudRates.end(), s.baudRate()) != BaudRates.end());
  check(!s.portName().empty());

  IniText text(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  text.setValue(QStringLiteral("Settings"), QStringLiteral("Port"), QStringLiteral(" a;\"b\\ "));
  const IniText back(text.bytes());
  check(back.value(QStringLiteral("SETTINGS"), QStringLiteral("port")) == QStringLiteral(" a;\"b\\ "));
  return 0;
}
