/*
 * Reads and writes whole files and reports each result as a FileOutcome, through Qt on Windows and
 * through system calls elsewhere. In the system-call branch a write first turns the path into a
 * link-free folder and a name, opens that folder as a handle, and then works relative to the
 * handle, so a path changed meanwhile cannot redirect it. Replacing a file normally means filling
 * a temporary one and renaming it over the target. The numbered names are built on the create-new
 * mode and its Taken status, so they work the same on both branches.
 */
#include "app/safefile.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#ifdef Q_OS_WIN
#include <QSaveFile>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#endif

namespace orbis {

namespace {

FileOutcome outcome(FileOutcome::Status status, std::string why = {}) { return {status, std::move(why)}; }

std::string tooLarge(qint64 size, qint64 maxSize) {
  return "файл слишком велик (" + std::to_string(size) + " байт, допускается не больше " + std::to_string(maxSize) +
         ")";
}

}  // namespace

#ifdef Q_OS_WIN

// Windows has no sticky shared folders nor FIFOs among files; its devices
// (NUL, COM1) are no regular files either.
FileOutcome readRegularFile(const QString& path, QByteArray& bytes, qint64 maxSize, qint64 readAtMost) {
  const QFileInfo info(path);
  if (!info.exists()) return outcome(FileOutcome::Status::Missing);
  if (info.isDir()) return outcome(FileOutcome::Status::Refused, "это папка, а не файл");
  if (!info.isFile()) return outcome(FileOutcome::Status::Refused, "это не обычный файл");
  // A negative maxSize means no limit.
  if (maxSize >= 0 && info.size() > maxSize) return outcome(FileOutcome::Status::Refused, tooLarge(info.size(), maxSize));
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return outcome(FileOutcome::Status::Failed, f.errorString().toStdString());
  bytes = readAtMost >= 0 ? f.read(readAtMost) : f.readAll();
  if (f.error() != QFileDevice::NoError) return outcome(FileOutcome::Status::Failed, f.errorString().toStdString());
  return {};
}

FileOutcome writeFileSafely(const QString& path, const QByteArray& bytes, WriteMode mode) {
  const QFileInfo target(path);
  if (mode == WriteMode::CreateNew) {
    QFile f(path);
    // exists() follows a link and is false for one whose target is gone, so the link itself is
    // asked about too.
    if (target.exists() || target.isSymLink()) return outcome(FileOutcome::Status::Taken);
    if (!f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      if (target.exists()) return outcome(FileOutcome::Status::Taken);
      return outcome(FileOutcome::Status::Failed, f.errorString().toStdString());
    }
    // The flush brings out errors of buffered data while the half-made file can still be removed.
    if (f.write(bytes) != bytes.size() || !f.flush()) {
      // Taken before remove(), which can change the file's error text.
      const std::string why = f.errorString().toStdString();
      f.remove();
      return outcome(FileOutcome::Status::Failed, why);
    }
    return {};
  }
  if (target.exists() && !target.isFile()) return outcome(FileOutcome::Status::Refused, "это не обычный файл");
  QSaveFile f(path);
  // With the fallback, a folder that allows no temporary file has the target written directly;
  // plain Replace fails there instead.
  f.setDirectWriteFallback(mode == WriteMode::ReplaceOrInPlace);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
    return outcome(FileOutcome::Status::Failed, f.errorString().toStdString());
  if (f.write(bytes) != bytes.size()) {
    f.cancelWriting();
    return outcome(FileOutcome::Status::Failed, f.errorString().toStdString());
  }
  // Until the commit a temporary file holds the new bytes, and the target keeps its old ones.
  if (!f.commit()) return outcome(FileOutcome::Status::Failed, f.errorString().toStdString());
  return {};
}

#else

namespace {

std::string systemWords(int error) { return std::strerror(error); }

FileOutcome failed(int error) { return outcome(FileOutcome::Status::Failed, systemWords(error)); }

std::string whatItIs(mode_t mode) {
  if (S_ISDIR(mode)) return "это папка, а не файл";
  if (S_ISFIFO(mode)) return "это канал (FIFO), а не файл";
  if (S_ISCHR(mode)) return "это символьное устройство, а не файл";
  if (S_ISBLK(mode)) return "это блочное устройство, а не файл";
  if (S_ISSOCK(mode)) return "это сокет, а не файл";
  return "это не обычный файл";
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // Two owners of one descriptor would close it twice, the second time perhaps closing an
  // unrelated file that got the same number.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&& other) noexcept {
    // The old descriptor goes into the other object, whose destructor closes it.
    std::swap(m_fd, other.m_fd);
    return *this;
  }
  int get() const { return m_fd; }
  // Closes now, as the last step of a write whose errors count.
  int close() {
    const int r = ::close(m_fd);
    // Forgotten even when the close failed, so that the destructor does not close the number
    // again.
    m_fd = -1;
    return r;
  }

 private:
  int m_fd;
};

// One write may take fewer bytes than asked, so the rest is offered again until nothing is left.
// On false, errno tells why.
bool writeAll(int fd, const QByteArray& bytes) {
  const char* p = bytes.constData();
  qint64 left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, yet the callers report errno, so it gets a value
      // here.
      if (n == 0) errno = ENOSPC;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

#ifdef O_PATH
// An O_PATH handle serves as a base for the *at calls without needing read permission on the
// folder.
constexpr int kDirectoryHandle = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kDirectoryHandle = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// The components of an absolute path.
std::deque<std::string> componentsOf(const std::string& path) {
  // Empty parts are skipped: "/a//b/" gives "a" and "b", and "/" gives none.
  std::deque<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = path.find('/', at);
    const size_t end = slash == std::string::npos ? path.size() : slash;
    if (end > at) parts.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// The folder (without links) and the name that writing path comes to, each
// link on the way checked against the rule of protected links; a link as the
// last part is followed only when followLast. dir is "" for the root.
FileOutcome resolveForWriting(const std::string& path, bool followLast, std::string& dir, std::string& name) {
  constexpr int kMaxLinks = 40;  // as the kernel counts
  // The parts still to walk; current is the part already walked, free of links.
  std::deque<std::string> rest = componentsOf(path);
  std::string current;
  int links = 0;
  while (!rest.empty()) {
    const std::string part = rest.front();
    rest.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // Since current holds no link, cutting its last part gives the real parent: "/a/b" becomes
      // "/a". At the root it stays empty.
      current.erase(current.empty() ? 0 : current.rfind('/'));
      continue;
    }
    const std::string next = current + '/' + part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      // A missing last part is a file yet to be made; a missing folder before it is an error.
      if (errno == ENOENT && rest.empty()) {
        dir = current;
        name = part;
        return {};
      }
      return failed(errno);
    }
    // An ordinary part, or a final link that must not be followed, is taken as it stands. For
    // CreateNew the caller then finds that link under the name and reports Taken.
    if (!S_ISLNK(st.st_mode) || (rest.empty() && !followLast)) {
      if (rest.empty()) {
        dir = current;
        name = part;
        return {};
      }
      current = next;
      continue;
    }
    struct stat folder {};
    if (::stat(current.empty() ? "/" : current.c_str(), &folder) != 0) return failed(errno);
    // Sticky and writable by everyone, as /tmp with mode 1777 is.
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    // Links of the writing user and of the folder's owner are followed. In a /tmp owned by root,
    // uid 1000 passes its own links and root's, but one made by uid 1001 is refused.
    if (shared && st.st_uid != ::geteuid() && st.st_uid != folder.st_uid)
      return outcome(FileOutcome::Status::Refused,
                     "путь ведёт через символическую ссылку " + next + ", которую создал другой пользователь (uid " +
                         std::to_string(st.st_uid) + ") в общей папке " + (current.empty() ? "/" : current) +
                         "; запись по ней заменила бы файл, выбранный им. Укажите путь без этой ссылки");
    // Also ends a circle of links: the 41st one fails.
    if (++links > kMaxLinks) return failed(ELOOP);
    // The spare 256 bytes cover a link whose reported size is 0 or which has grown since lstat;
    // readlink cuts a longer target without saying so.
    std::string target(size_t(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0) return failed(errno);
    target.resize(size_t(n));
    if (target.empty()) return failed(ENOENT);
    // An absolute target starts again at the root; a relative one goes on from the folder that
    // holds the link.
    if (target.front() == '/') current.clear();
    std::deque<std::string> parts = componentsOf(target);
    // The target's parts go before the remaining ones: with "c" left, a link to "a/b" leaves "a",
    // "b", "c".
    rest.insert(rest.begin(), parts.begin(), parts.end());
    if (parts.empty() && rest.empty()) {
      // A link to "/": nothing to write to.
      return outcome(FileOutcome::Status::Refused, whatItIs(S_IFDIR));
    }
  }
  // Reached when no part is left to serve as a file name, as for "/" or a path ending in "..".
  return outcome(FileOutcome::Status::Refused, whatItIs(S_IFDIR));
}

// A handle of the folder dir, opened part by part without following a link:
// a link put in place of one after the check fails the open.
FileOutcome openFolder(const std::string& dir, Fd& handle) {
  Fd at(::open("/", kDirectoryHandle));
  if (at.get() < 0) return failed(errno);
  for (const std::string& part : componentsOf(dir)) {
    Fd next(::openat(at.get(), part.c_str(), kDirectoryHandle));
    // A link in place of a folder shows up as ELOOP or ENOTDIR, depending on the system and the
    // flags. As dir came without links, either one means the path has changed since.
    if (next.get() < 0)
      return errno == ELOOP || errno == ENOTDIR
                 ? outcome(FileOutcome::Status::Refused, "путь изменился во время записи (папка " + dir + ")")
                 : failed(errno);
    // The swap hands the parent's descriptor to next, which closes it at the end of this round.
    at = std::move(next);
  }
  handle = std::move(at);
  return {};
}

FileOutcome writeInPlace(int folder, const std::string& name, const QByteArray& bytes) {
  // Without O_CREAT, so a file that has vanished is not made anew; O_NONBLOCK keeps a FIFO put
  // under the name from blocking the open.
  Fd fd(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return failed(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  // Checked on the open descriptor and before the truncation, so that nothing but a regular file
  // is cut.
  if (!S_ISREG(st.st_mode)) return outcome(FileOutcome::Status::Refused, whatItIs(st.st_mode));
  if (::ftruncate(fd.get(), 0) != 0 || !writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || fd.close() != 0)
    return failed(errno);
  return {};
}

}  // namespace

// The caller's bytes are assigned at the very end, so a failed or refused read leaves them as they
// were.
FileOutcome readRegularFile(const QString& path, QByteArray& bytes, qint64 maxSize, qint64 readAtMost) {
  const QByteArray name = QFile::encodeName(path);
  // Looked at before the open: opening a FIFO or a device can wait, or do
  // something to the device.
  struct stat st {};
  // stat follows links, so a link to a regular file is read like the file itself.
  if (::stat(name.constData(), &st) != 0)
    return errno == ENOENT ? outcome(FileOutcome::Status::Missing) : failed(errno);
  if (!S_ISREG(st.st_mode)) return outcome(FileOutcome::Status::Refused, whatItIs(st.st_mode));
  if (maxSize >= 0 && st.st_size > maxSize) return outcome(FileOutcome::Status::Refused, tooLarge(st.st_size, maxSize));
  Fd fd(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? outcome(FileOutcome::Status::Missing) : failed(errno);
  // What was opened may not be what was looked at.
  if (::fstat(fd.get(), &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return outcome(FileOutcome::Status::Refused, whatItIs(st.st_mode));
  // A file that grows while it is read is read no further than its bound.
  const qint64 bound = readAtMost >= 0 ? readAtMost : maxSize >= 0 ? maxSize + 1 : -1;
  QByteArray got;
  char chunk[65536];
  while (bound < 0 || got.size() < bound) {
    const qint64 want = bound < 0 ? qint64(sizeof chunk) : std::min<qint64>(sizeof chunk, bound - got.size());
    const ssize_t n = ::read(fd.get(), chunk, size_t(want));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(errno);
    if (n == 0) break;
    got.append(chunk, n);
  }
  if (readAtMost < 0 && maxSize >= 0 && got.size() > maxSize)
    return outcome(FileOutcome::Status::Refused, tooLarge(got.size(), maxSize));
  bytes = got;
  return {};
}

FileOutcome writeFileSafely(const QString& path, const QByteArray& bytes, WriteMode mode) {
  std::string dir, name;
  // A new file is made where the name is, never at the end of a link.
  if (FileOutcome r = resolveForWriting(QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString(),
                                        mode != WriteMode::CreateNew, dir, name);
      !r.ok())
    return r;
  Fd folder;
  if (FileOutcome r = openFolder(dir, folder); !r.ok()) return r;

  struct stat st {};
  // st describes the old file only when existed is true; the permission copy and the in-place
  // fallback depend on it.
  const bool existed = ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (mode == WriteMode::CreateNew) {
    if (existed) return outcome(FileOutcome::Status::Taken);
    // O_EXCL decides, not the look above: a name another process took in between gives EEXIST and
    // so Taken.
    Fd fd(::openat(folder.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) return errno == EEXIST ? outcome(FileOutcome::Status::Taken) : failed(errno);
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || fd.close() != 0) {
      // Saved first, because unlinkat can overwrite errno.
      const int error = errno;
      ::unlinkat(folder.get(), name.c_str(), 0);
      return failed(error);
    }
    return {};
  }
  // resolveForWriting has followed a final link already, so one found here was put there
  // afterwards.
  if (existed && S_ISLNK(st.st_mode))
    return outcome(FileOutcome::Status::Refused, "путь изменился во время записи (" + dir + '/' + name + ")");
  if (existed && !S_ISREG(st.st_mode)) return outcome(FileOutcome::Status::Refused, whatItIs(st.st_mode));

  // Replacing a file its mode forbids to write is refused, as by an open.
  if (existed && ::faccessat(folder.get(), name.c_str(), W_OK, AT_EACCESS) != 0) return failed(errno);

  // Written unnamed where the system can, and named only when whole, beside
  // the file under a name nobody can have foreseen (the open chooser's filter
  // hides it: it does not end in the file's suffix).
#ifdef O_TMPFILE
  Fd fd(::openat(folder.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
#else
  Fd fd;
  // Stands for a failed O_TMPFILE open, so that the named attempt below is made.
  errno = EOPNOTSUPP;
#endif
  const bool unnamed = fd.get() >= 0;
  std::string temporary;
  const auto freshName = [&] { return name + '.' + std::to_string(QRandomGenerator::system()->generate64()); };
  // These three errors mean that the folder takes no new file, so a named one would fail as well.
  // Others, such as a file system without O_TMPFILE, are worth the attempt.
  if (!unnamed && errno != EACCES && errno != EPERM && errno != EROFS) {
    for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
      temporary = freshName();
      fd = Fd(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      if (fd.get() < 0 && errno != EEXIST) break;
    }
  }
  if (fd.get() < 0) {
    const int error = errno;
    // Writing into the file itself is left to this one case: the mode allows it, the file exists,
    // and the folder refused a new one.
    if (mode == WriteMode::ReplaceOrInPlace && existed && (error == EACCES || error == EPERM || error == EROFS))
      return writeInPlace(folder.get(), name, bytes);
    return failed(error);
  }
  // The error comes in as an argument, read before unlinkat can change errno. An unnamed file has
  // no temporary name yet and disappears when its descriptor closes.
  const auto discard = [&](int error) {
    if (!temporary.empty()) ::unlinkat(folder.get(), temporary.c_str(), 0);
    return failed(error);
  };
  // The new file takes over the old one's mode: 0600 stays 0600 instead of what the umask makes of
  // 0666. The fsync precedes the rename, so that the name does not come to stand for data not yet
  // on the disk.
  if (!writeAll(fd.get(), bytes) || (existed && ::fchmod(fd.get(), st.st_mode & 07777) != 0) || ::fsync(fd.get()) != 0)
    return discard(errno);
  if (unnamed) {
    // Linking through this path gives the open unnamed file a name without the privilege that
    // linking by bare descriptor can require.
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
      temporary = freshName();
      // linkat does not replace an existing name, hence a fresh temporary name on EEXIST and a
      // rename afterwards to reach the real one.
      error = ::linkat(AT_FDCWD, self.c_str(), folder.get(), temporary.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
    }
    if (error != 0) {
      temporary.clear();
      return failed(error);
    }
  }
  // Closing first lets a late write error stop the replacement. The rename swaps the files in one
  // step, so a reader sees the old content or the new.
  if (fd.close() != 0 || ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0)
    return discard(errno);
  return {};
}

#endif

// With stem "7" and suffix ".rtc" the names tried are 7.rtc, 7-2.rtc and so on up to 7-1000.rtc.
FileOutcome createNumberedFile(const QString& stem, const QString& suffix, const QByteArray& bytes, QString* made) {
  constexpr int kMostNumbers = 1000;
  for (int i = 1; i <= kMostNumbers; ++i) {
    const QString path = i == 1 ? stem + suffix : stem + QLatin1Char('-') + QString::number(i) + suffix;
    const FileOutcome r = writeFileSafely(path, bytes, WriteMode::CreateNew);
    // Only a taken name leads to the next number; any other failure is returned at once.
    if (r.status == FileOutcome::Status::Taken) continue;
    if (r.ok() && made) *made = path;
    return r;
  }
  return outcome(FileOutcome::Status::Failed, "все имена заняты");
}

}  // namespace orbis
