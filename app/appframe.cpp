#include "appframe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace orbis {

const char* const kVersion = ORBIS_VERSION;
const char* const kAppTitle = "Конфигурирование приборов ЗИР/ОРБИС-2X  v" ORBIS_VERSION;
const char* const kErrorCaption = "Ошибка";

namespace {

// The name of the folders of ours under the user's folders and under share/.
const QString kOwnFolder = QStringLiteral("orbis-config");

#ifdef Q_OS_WIN
constexpr Qt::CaseSensitivity kFileNameCase = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity kFileNameCase = Qt::CaseSensitive;
#endif

QString withoutTrailingSlash(QString dir) {
  dir = QDir::cleanPath(QDir::fromNativeSeparators(dir));
  if (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) dir.chop(1);
  return dir;
}

// share/orbis-config of an installed layout around the executable's bin/.
QString installedDataDir(const QString& executableDir) {
  return QDir::cleanPath(executableDir + QStringLiteral("/../share/") + kOwnFolder);
}

bool isInstalledLayout(const QString& executableDir) {
  return QDir(executableDir).dirName().compare(QStringLiteral("bin"), kFileNameCase) == 0 &&
         QFileInfo(installedDataDir(executableDir)).isDir();
}

// Asks by creating a file: permission bits, ACLs, a read-only medium and
// the protection of Program Files all answer the same way.
bool userCanWriteIn(const QString& dir) {
  QTemporaryFile probe(dir + QStringLiteral("/.orbis-write-probe-XXXXXX"));
  return probe.open();
}

}  // namespace

ProgramPaths::UserFolders ProgramPaths::UserFolders::ofUser() {
  // GenericConfigLocation plus our name is what AppConfigLocation gives
  // orbis-config, whichever of the programs asks.
  return {QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
          QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)};
}

ProgramPaths ProgramPaths::ofApplication() {
  return forExecutableIn(QCoreApplication::applicationDirPath(), UserFolders::ofUser());
}

ProgramPaths::Mode ProgramPaths::modeOf(const QString& executableDir) {
  const QString dir = withoutTrailingSlash(executableDir);
  if (QFileInfo::exists(dir + QStringLiteral("/settings.ini"))) return Mode::Portable;
  // The layout first: root can write /usr/bin, and must still not put its files there.
  if (isInstalledLayout(dir) || !userCanWriteIn(dir)) return Mode::Installed;
  return Mode::Portable;
}

ProgramPaths ProgramPaths::forExecutableIn(const QString& executableDir, const UserFolders& user) {
  ProgramPaths p = at(executableDir);
  if (modeOf(executableDir) == Mode::Portable) return p;
  p.mode = Mode::Installed;
  p.settingsDir = withoutTrailingSlash(user.config) + QLatin1Char('/') + kOwnFolder;
  p.documentsDir = withoutTrailingSlash(user.documents) + QLatin1Char('/') + kOwnFolder;
  p.typicalDirs = QStringList{installedDataDir(p.programDir) + QStringLiteral("/configs"),
                              p.programDir + QStringLiteral("configs")};
  return p;
}

ProgramPaths ProgramPaths::at(const QString& dir) {
  ProgramPaths p;
  p.programDir = QDir::fromNativeSeparators(dir);
  if (!p.programDir.endsWith(QLatin1Char('/'))) p.programDir += QLatin1Char('/');
  p.settingsDir = p.programDir.chopped(1);
  p.documentsDir = p.settingsDir;
  p.typicalDirs = QStringList{p.programDir + QStringLiteral("configs")};
  return p;
}

QString ProgramPaths::typicalConfigFile(const QString& name) const {
  for (const QString& dir : typicalDirs) {
    const QString path = dir + QLatin1Char('/') + name;
    if (QFileInfo::exists(path)) return path;
  }
  return configsDir() + QLatin1Char('/') + name;
}

const char* ProgramPaths::modeName(Mode mode) { return mode == Mode::Installed ? "installed" : "portable"; }

std::string displayPath(const QString& path) { return QDir::toNativeSeparators(path).toStdString(); }

Message generalErrorMessage(const std::exception& e) { return {kAppTitle, e.what()}; }

}  // namespace orbis
