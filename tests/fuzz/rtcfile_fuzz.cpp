// Opening a configuration file of arbitrary content: a file of 2048 bytes or
// more replaces the image with its first 2048 and loads; anything shorter
// changes nothing and is reported as damaged.
#include <cstdint>

#include "app/configfile.h"
#include "tests/fuzz/fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbis;
  using fuzz::check;
  const QString path = fuzz::inputFile("fuzz.rtc", data, size);
  Workspace ws;
  ws.ConfigImage.setU8(off::DevNum, 0x7E);
  const TConfigImage before = ws.ConfigImage;
  const std::optional<Message> message = openConfigFile(ws, path);
  if (size >= static_cast<size_t>(kImageSize)) {
    check(!message);
    // The load may clear invalid links; every other byte is the file's.
    for (int i = 0; i < kImageSize; ++i)
      if (i < off::SysLink || i >= off::SysLink + kSystems) check(ws.ConfigImage.u8(i) == data[i]);
  } else {
    check(message.has_value());
    check(ws.ConfigImage == before);
  }
  return 0;
}
