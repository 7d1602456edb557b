#include "configfile.h"

#include <QDir>
#include <algorithm>

namespace orbis {

Message damagedFileMessage(const QString& path) {
  return {kErrorCaption, "Файл " + displayPath(path) + " повреждён"};
}

Message fileWriteErrorMessage(const QString& path) {
  return {kErrorCaption, "Ошибка записи в файл " + displayPath(path) + ".     "};
}

Message fileWriteErrorMessage(const QString& path, const FileOutcome& outcome) {
  Message m = fileWriteErrorMessage(path);
  // A refusal says why: the user would otherwise look for a full disk.
  if (outcome.status == FileOutcome::Status::Refused) m.text += "\rЗапись отклонена: " + outcome.why + ".";
  return m;
}

bool readConfigFile(const QString& path, TConfigImage& image) {
  // Only the first 2048 bytes are ever read, whatever the file's size.
  QByteArray bytes;
  const FileOutcome r = readRegularFile(path, bytes, -1, kImageSize);
  if (r.status == FileOutcome::Status::Missing)
    throw FileSystemError("Не удаётся открыть файл \"" + displayPath(path) + "\": файл не найден");
  if (!r.ok()) throw FileSystemError("Не удаётся открыть файл \"" + displayPath(path) + "\": " + r.why);
  if (bytes.size() < kImageSize) return false;
  std::copy(bytes.begin(), bytes.begin() + kImageSize, image.data());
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
  const FileOutcome r =
      writeFileSafely(path, QByteArray(reinterpret_cast<const char*>(image.data()), kImageSize), WriteMode::Replace);
  if (r.ok()) return std::nullopt;
  return fileWriteErrorMessage(path, r);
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
