// Configuration files (.rtc): exactly the 2048 bytes of the image, byte 0 of
// the file = image offset 0, no header. A file that supplies at least 2048
// bytes is accepted and its first 2048 are used.
#pragma once

#include <QString>
#include <optional>

#include "app/appframe.h"
#include "app/safefile.h"
#include "model/workspace.h"

namespace orbis {

// "Файл <path> повреждён"
Message damagedFileMessage(const QString& path);
// "Ошибка записи в файл <path>.     "
Message fileWriteErrorMessage(const QString& path);
// The same; a write refused for what the path is or leads through adds why.
Message fileWriteErrorMessage(const QString& path, const FileOutcome& outcome);

// Reads up to 2048 bytes into image; true when all 2048 were there. On a
// short file image is left as it was. Throws FileSystemError when the file
// cannot be opened or read, or is no regular file (a FIFO, a device, a
// folder: these are never opened).
bool readConfigFile(const QString& path, TConfigImage& image);

// The open button, after its chooser: the file's image replaces ConfigImage
// and is loaded into the editor. A short file changes nothing and gives the
// message to show. Throws FileSystemError like readConfigFile.
std::optional<Message> openConfigFile(Workspace& ws, const QString& path);

// The save button, before its chooser: StoreSystems (nullopt when it refused;
// it has told the user), then the data directory is created and the proposed
// file, "<DevNum>.rtc" in it, is returned.
std::optional<QString> prepareSave(Workspace& ws, const ProgramPaths& paths);

// Writes the image all or nothing: a failure leaves an earlier file intact
// and gives the message to show. A target that exists and is no regular
// file (or link to one), and a path through another user's link in a shared
// folder, are refused as a failed write that says why.
std::optional<Message> saveConfigFile(const TConfigImage& image, const QString& path);

// Writes the image into a new file base + ".rtc", or base + "-2.rtc" and so on
// when that exists: never over a file, also one another process creates at
// the same moment, and never through another user's link in a shared folder.
// The path written; nullopt when no file could be made.
std::optional<QString> saveNewConfigFile(const TConfigImage& image, const QString& base);

}  // namespace orbis
