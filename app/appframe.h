// The frame around the editor: the application's title, where its files
// live, the message type the operations and files hand to a window, and the
// general error report for file-system failures.
#pragma once

#include <QString>
#include <QStringList>
#include <stdexcept>
#include <string>

namespace orbis {

// The main window's caption, also the application title used as the caption
// of the general error report and of the clock's success box.
extern const char* const kAppTitle;

// The program's version, as --version prints it and the caption ends.
extern const char* const kVersion;

// Caption of every error box.
extern const char* const kErrorCaption;

// A message box to show: caption and text, UTF-8; '\r' separates lines.
struct Message {
  std::string caption;
  std::string text;
  bool operator==(const Message&) const = default;
};

// Where the program's files live in this run. Two modes, chosen at start:
//
//  portable   settings.ini, Data/ (with Data/backups/) and configs/ beside
//             the executable, as in a folder copied onto a laptop;
//  installed  settings.ini in the user's configuration folder, Data/ in the
//             user's documents, typical configurations in the installed data
//             folder (share/orbis-config/configs beside the executable's bin/)
//             and then beside the executable.
//
// Every folder ends without a separator; programDir ends with '/'.
struct ProgramPaths {
  enum class Mode { Portable, Installed };

  // The per-user base folders an installed program writes under.
  struct UserFolders {
    QString config;     // ~/.config, %LOCALAPPDATA%
    QString documents;  // ~/Documents
    static UserFolders ofUser();
  };

  Mode mode = Mode::Portable;
  QString programDir;
  QString settingsDir;
  QString documentsDir;  // the folder that holds Data
  QStringList typicalDirs;  // searched in this order

  // The running executable's paths, its mode decided by modeOf.
  static ProgramPaths ofApplication();
  // Portable: a settings.ini beside the executable, or a folder that is not an
  // installed layout and that the user can write. Installed otherwise.
  static Mode modeOf(const QString& executableDir);
  static ProgramPaths forExecutableIn(const QString& executableDir, const UserFolders& user);
  // Portable, in a given directory (a trailing '/' is added when missing).
  static ProgramPaths at(const QString& dir);

  QString settingsFile() const { return settingsDir + QStringLiteral("/settings.ini"); }
  QString dataDir() const { return documentsDir + QStringLiteral("/Data"); }
  QString backupsDir() const { return dataDir() + QStringLiteral("/backups"); }
  // The reads of a fleet audit, one folder per serial number.
  QString archiveDir() const { return dataDir() + QStringLiteral("/archive"); }
  // The first folder searched for typical configurations.
  QString configsDir() const { return typicalDirs.value(0); }
  // The first of typicalDirs that holds name; when none does, name in the first.
  QString typicalConfigFile(const QString& name) const;
  static const char* modeName(Mode mode);
};

// A path as the user sees it in messages.
std::string displayPath(const QString& path);

// Thrown when a file cannot be opened, read or closed; the general error
// handler turns it into a message.
class FileSystemError : public std::runtime_error {
 public:
  explicit FileSystemError(const std::string& text) : std::runtime_error(text) {}
};

// What the application's general error handler shows for an exception: the
// application title as caption and the exception's text.
Message generalErrorMessage(const std::exception& e);

}  // namespace orbis
