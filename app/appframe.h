// The frame around the editor: the application's title, where its files
// live, the message type the operations and files hand to a window, and the
// general error report for file-system failures.
#pragma once

#include <QString>
#include <stdexcept>
#include <string>

namespace orbis {

// The main window's caption, also the application title used as the caption
// of the general error report and of the clock's success box.
extern const char* const kAppTitle;

// Caption of every error box.
extern const char* const kErrorCaption;

// A message box to show: caption and text, UTF-8; '\r' separates lines.
struct Message {
  std::string caption;
  std::string text;
  bool operator==(const Message&) const = default;
};

// Directories of the program. programDir ends with '/'.
struct ProgramPaths {
  QString programDir;

  // The directory of the running executable.
  static ProgramPaths ofApplication();
  // For a given directory (a trailing '/' is added when missing).
  static ProgramPaths at(const QString& dir);

  QString settingsFile() const { return programDir + QStringLiteral("settings.ini"); }
  QString dataDir() const { return programDir + QStringLiteral("Data"); }
  QString backupsDir() const { return dataDir() + QStringLiteral("/backups"); }
  QString configsDir() const { return programDir + QStringLiteral("configs"); }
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
