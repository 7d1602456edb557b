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

// Takes the input's first byte as a piece size, 1..16, for targets that feed
// the rest in pieces; 0 when the input is empty.
inline size_t takePieceSize(const uint8_t*& data, size_t& size) {
  if (size == 0) return 0;
  const size_t piece = size_t(data[0] % 16) + 1;
  ++data;
  --size;
  return piece;
}

}  // namespace orbis::fuzz
