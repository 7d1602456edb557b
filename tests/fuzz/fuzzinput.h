// What the fuzz targets share: a failed property ends the run, and inputs
// that a program reads from disk are written to a file of their own.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace orbis::fuzz {

inline void check(bool ok) {
  if (!ok) std::abort();
}

// The input as the file `name` in a temporary directory kept for the run.
inline QString inputFile(const char* name, const uint8_t* data, size_t size) {
  static QTemporaryDir dir;
  const QString path = dir.filePath(QString::fromLatin1(name));
  std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

}  // namespace orbis::fuzz
