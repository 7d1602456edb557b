#include "configfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace orbis {

Message damagedFileMessage(const QString& path) {
  return {kErrorCaption, "Файл " + displayPath(path) + " повреждён"};
}

Message fileWriteErrorMessage(const QString& path) {
  return {kErrorCaption, "Ошибка записи в файл " + displayPath(path) + ".     "};
}

bool readConfigFile(const QString& path, TConfigImage& image) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw FileSystemError("Не удаётся открыть файл \"" + displayPath(path) + "\": " + f.errorString().toStdString());
  TConfigImage buffer;
  qint64 got = 0;
  while (got < kImageSize) {
    const qint64 n = f.read(reinterpret_cast<char*>(buffer.data()) + got, kImageSize - got);
    if (n < 0)
      throw FileSystemError("Ошибка чтения файла \"" + displayPath(path) + "\": " + f.errorString().toStdString());
    if (n == 0) break;
    got += n;
  }
  f.close();
  if (got < kImageSize) return false;
  image = buffer;
  return true;
}

std::optional<Message> openConfigFile(Workspace& ws, const QString& path) {
  TConfigImage image;
  if (!readConfigFile(path, image)) return damagedFileMessage(path);
  ws.ConfigImage = image;
  ws.LoadSystems();
  return std::nullopt;
}

std::optional<QString> prepareSave(Workspace& ws, const ProgramPaths& paths) {
  if (!ws.StoreSystems()) return std::nullopt;
  QDir().mkpath(paths.dataDir());
  return paths.dataDir() + QLatin1Char('/') + QString::number(ws.ConfigImage.u32be(off::DevNum)) +
         QStringLiteral(".rtc");
}

std::optional<Message> saveConfigFile(const TConfigImage& image, const QString& path) {
  // A FIFO, a device or a directory is never replaced by a regular file.
  const QFileInfo target(path);
  if (target.exists() && !target.isFile()) return fileWriteErrorMessage(path);
  QSaveFile f(path);
  // Unbuffered, so that a disk that takes only part of the bytes (a full one)
  // shows in the count written: buffered bytes would reach the disk only in
  // commit(), which misses the short write and puts the cut file in place of
  // the earlier one.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) return fileWriteErrorMessage(path);
  if (f.write(reinterpret_cast<const char*>(image.data()), kImageSize) != kImageSize) {
    f.cancelWriting();
    return fileWriteErrorMessage(path);
  }
  if (!f.commit()) return fileWriteErrorMessage(path);
  return std::nullopt;
}

}  // namespace orbis

namespace orbis {

std::optional<QString> saveNewConfigFile(const TConfigImage& image, const QString& base) {
  // A bound on the names tried: a folder that takes no file at all fails at the first.
  constexpr int kNames = 1000;
  for (int i = 1; i <= kNames; ++i) {
    const QString path = i == 1 ? base + QStringLiteral(".rtc") : base + QStringLiteral("-%1.rtc").arg(i);
    QFile file(path);
    // NewOnly creates the file exclusively: an existing file or link there is never opened.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) continue;
      return std::nullopt;
    }
    const bool written = file.write(reinterpret_cast<const char*>(image.data()), kImageSize) == kImageSize && file.flush();
    file.close();
    if (written && file.error() == QFileDevice::NoError) return path;
    file.remove();
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace orbis
