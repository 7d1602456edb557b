// Opening a configuration file of arbitrary content: a file of 2048 bytes or
// more replaces the image with its first 2048 and loads; anything shorter
// changes nothing and is reported as damaged.
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "app/configfile.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbis;
  static QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("fuzz.rtc"));
  {
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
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
