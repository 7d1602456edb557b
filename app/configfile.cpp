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

std::optional<QString> saveNewConfigFile(const TConfigImage& image, const QString& base) {
  // Each name is created exclusively, never through a link: neither an existing
  // file nor another user's link in a shared folder is written to.
  QString made;
  const FileOutcome r = createNumberedFile(base, QStringLiteral(".rtc"),
                                           QByteArray(reinterpret_cast<const char*>(image.data()), kImageSize), &made);
  if (!r.ok()) return std::nullopt;
  return made;
}

}  // namespace orbis
