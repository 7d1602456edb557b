// Reading and writing files so that neither another local user nor a damaged
// installation can turn them against the user.
//
// Reading takes only regular files, of a bounded size, and never waits: a
// FIFO, a device or a folder in place of a file is refused by what it is,
// before anything is read from it.
//
// Writing never goes through a symbolic link that another user owns in a
// sticky folder everyone may write (/tmp and the like): such a link is how
// that user would make this program replace a file of its own choosing. The
// kernel refuses to follow such links (fs.protected_symlinks) when the open
// is its own; every writer here resolves the path itself, so it checks the
// same rule on each link of the path. Links of the user's own, or of the
// folder's owner, are followed as ever (a Data folder linked to another
// disk). The file is then written in the folder it resolved to, through
// folder handles opened without following links, so a link planted after
// the check is never followed either.
#pragma once

#include <QByteArray>
#include <QString>
#include <string>

namespace orbis {

struct FileOutcome {
  enum class Status {
    Done,
    Missing,  // reading: there is no such file
    Refused,  // not taken: what it is or where it leads (why says which)
    Failed,   // the system refused or failed the access (why gives its words)
    Taken,    // creating: the name is taken
  };
  Status status = Status::Done;
  // In the user's words, without the path: "это канал (FIFO), а не файл".
  std::string why;
  bool ok() const { return status == Status::Done; }
};

// Reads the file at path: at most readAtMost bytes (a negative number: all
// of it). A file larger than maxSize (when maxSize >= 0) is refused unread.
FileOutcome readRegularFile(const QString& path, QByteArray& bytes, qint64 maxSize, qint64 readAtMost = -1);

enum class WriteMode {
  // Written beside the file and renamed over it: all or nothing.
  Replace,
  // As Replace; where the folder takes no new file, an existing regular file
  // is overwritten in place (a writable file in a read-only folder).
  ReplaceOrInPlace,
  // A new file only, where the name is: Taken when the name exists, also as
  // a link (dangling or not), which is never followed.
  CreateNew,
};

// Writes bytes to path. A target that exists and is no regular file (a FIFO,
// a device, a folder) is refused and left alone.
FileOutcome writeFileSafely(const QString& path, const QByteArray& bytes, WriteMode mode = WriteMode::Replace);

// Creates a new file with bytes, named stem + suffix, or, when that name is
// taken, stem + "-2" + suffix, "-3" and on; the name made goes to *made.
FileOutcome createNumberedFile(const QString& stem, const QString& suffix, const QByteArray& bytes, QString* made);

}  // namespace orbis
