// Reading settings.ini of arbitrary content never fails: every key has a
// value, the line speed is one of the table's.
#include <algorithm>
#include <cstdint>

#include "app/settings.h"
#include "tests/fuzz/fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbis;
  using fuzz::check;
  const QString path = fuzz::inputFile("settings.ini", data, size);
  const Settings s = SettingsFile(path).read();
  check(std::find(BaudRates.begin(), BaudRates.end(), s.baudRate()) != BaudRates.end());
  check(!s.portName().empty());
  return 0;
}
