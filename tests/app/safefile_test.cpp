// Files written never through another user's link in a shared sticky folder,
// read only as regular files of bounded size without waiting, and created
// without replacing anything.
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <future>
#include <thread>

#include "app/safefile.h"
#include "testutil.h"

namespace orbis {
namespace {

using test::fileBytes;
using test::writeFile;

// Links, owners, modes, FIFOs and devices are POSIX's; on Windows only the
// exclusive creation below is tried.
#ifndef _WIN32
constexpr uid_t kOther = 65534;  // nobody: a user who is not the one running the test

QByteArray local(const QString& path) { return QFile::encodeName(path); }

bool isLink(const QString& path) {
  struct stat st {};
  return ::lstat(local(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A link from `at` to `target`, owned by uid.
void plantLink(const QString& target, const QString& at, uid_t uid) {
  ASSERT_EQ(::symlink(local(target).constData(), local(at).constData()), 0);
  ASSERT_EQ(::lchown(local(at).constData(), uid, uid_t(-1)), 0);
}

// Who owns the link, and what the folder it lies in is.
struct LinkCase {
  const char* name;
  bool otherUsersLink;    // else the link is the running user's own
  mode_t folderMode;      // 01777: shared and sticky, like /tmp
  bool folderIsOthers;    // the folder belongs to the link's owner
  enum Where { Last, Dangling, Folder } where;
  bool refused;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkRuleTest : public ::testing::TestWithParam<std::tuple<LinkCase, WriteMode>> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a link of another user's takes root to make (lchown)";
    ASSERT_TRUE(m_dir.isValid());
    shared = m_dir.filePath(QStringLiteral("shared"));
    elsewhere = m_dir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkdir(shared));
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    victim = elsewhere + QStringLiteral("/secret");
    writeFile(victim, "the victim's own bytes");
    ::chmod(local(victim).constData(), 0600);
  }

  QTemporaryDir m_dir;
  QString shared, elsewhere, victim;
};

TEST_P(LinkRuleTest, AnotherUsersLinkInASharedStickyFolderIsNeverWrittenThrough) {
  const auto& [c, mode] = GetParam();
  const uid_t owner = c.otherUsersLink ? kOther : ::geteuid();
  QString path = shared + QStringLiteral("/out.rtc");
  QString target = victim;
  switch (c.where) {
    case LinkCase::Last: plantLink(victim, path, owner); break;
    case LinkCase::Dangling:
      target = elsewhere + QStringLiteral("/made");
      plantLink(target, path, owner);
      break;
    case LinkCase::Folder:
      plantLink(elsewhere, shared + QStringLiteral("/into"), owner);
      path = shared + QStringLiteral("/into/secret");
      break;
  }
  if (c.folderIsOthers) {
    ASSERT_EQ(::chown(local(shared).constData(), kOther, kOther), 0);
  }
  ASSERT_EQ(::chmod(local(shared).constData(), c.folderMode), 0);
  const bool existed = QFileInfo::exists(target);

  const FileOutcome r = writeFileSafely(path, "meter bytes", mode);

  if (mode == WriteMode::CreateNew && c.where != LinkCase::Folder) {
    EXPECT_EQ(r.status, FileOutcome::Status::Taken) << "a new file is never made at the end of a link";
    if (existed) {
      EXPECT_EQ(fileBytes(target), QByteArray("the victim's own bytes"));
    } else {
      EXPECT_FALSE(QFileInfo::exists(target));
    }
  } else if (c.refused) {
    EXPECT_EQ(r.status, FileOutcome::Status::Refused);
    EXPECT_NE(r.why.find("другой пользователь (uid 65534)"), std::string::npos) << r.why;
    EXPECT_NE(r.why.find(local(shared).toStdString()), std::string::npos) << "names the folder: " << r.why;
    if (existed) {
      EXPECT_EQ(fileBytes(target), QByteArray("the victim's own bytes"));
    } else {
      EXPECT_FALSE(QFileInfo::exists(target)) << "nothing is made at the link's target";
    }
  } else if (mode == WriteMode::CreateNew && existed) {
    EXPECT_EQ(r.status, FileOutcome::Status::Taken);
    EXPECT_EQ(fileBytes(target), QByteArray("the victim's own bytes"));
  } else {
    EXPECT_TRUE(r.ok()) << r.why;
    EXPECT_EQ(fileBytes(target), QByteArray("meter bytes")) << "a link that may be followed leads where it leads";
  }
  if (c.where != LinkCase::Folder) {
    EXPECT_TRUE(isLink(path)) << "the link itself stays";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LinkRuleTest,
    ::testing::Combine(
        ::testing::Values(
            LinkCase{"OthersLinkToAFile", true, 01777, false, LinkCase::Last, true},
            LinkCase{"OthersDanglingLink", true, 01777, false, LinkCase::Dangling, true},
            LinkCase{"OthersLinkToAFolderOnThePath", true, 01777, false, LinkCase::Folder, true},
            LinkCase{"OwnLinkInASharedFolder", false, 01777, false, LinkCase::Last, false},
            LinkCase{"OwnDanglingLinkInASharedFolder", false, 01777, false, LinkCase::Dangling, false},
            LinkCase{"OwnLinkToAFolder", false, 01777, false, LinkCase::Folder, false},
            LinkCase{"OthersLinkInAFolderNotSticky", true, 0777, false, LinkCase::Last, false},
            LinkCase{"OthersLinkInAStickyFolderOnlyTheOwnerWrites", true, 01755, false, LinkCase::Last, false},
            LinkCase{"TheSharedFoldersOwnersLink", true, 01777, true, LinkCase::Last, false}),
        ::testing::Values(WriteMode::Replace, WriteMode::ReplaceOrInPlace, WriteMode::CreateNew)),
    [](const auto& info) {
      const WriteMode m = std::get<1>(info.param);
      return std::string(std::get<0>(info.param).name) +
             (m == WriteMode::Replace ? "_Replace" : m == WriteMode::CreateNew ? "_CreateNew" : "_InPlace");
    });

// What is there in place of a file, and the bound on its size.
struct ReadCase {
  const char* name;
  enum Kind { Fifo, Device, Folder, Large, Regular, Missing } kind;
  qint64 maxSize, readAtMost;
  FileOutcome::Status status;
  const char* why;  // part of the reason, when refused
  qint64 bytesRead;
};
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadTest : public ::testing::TestWithParam<ReadCase> {
 protected:
  QTemporaryDir m_dir;
};

TEST_P(ReadTest, OnlyARegularFileOfBoundedSizeIsReadAndNothingWaits) {
  const ReadCase& c = GetParam();
  const QString path = m_dir.filePath(QStringLiteral("input"));
  switch (c.kind) {
    case ReadCase::Fifo: ASSERT_EQ(::mkfifo(local(path).constData(), 0600), 0); break;
    case ReadCase::Device: ASSERT_EQ(::symlink("/dev/zero", local(path).constData()), 0); break;
    case ReadCase::Folder: ASSERT_TRUE(QDir().mkdir(path)); break;
    case ReadCase::Large: {
      // Sparse: large to look at, nothing on the disk.
      writeFile(path, "x");
      ASSERT_EQ(::truncate(local(path).constData(), 2'000'000'000), 0);
      break;
    }
    case ReadCase::Regular: writeFile(path, QByteArray(5000, 'r')); break;
    case ReadCase::Missing: break;
  }
  // A read that waits on a FIFO with no writer would never return: it is
  // given a while, then the FIFO is opened from here to end the wait.
  QByteArray bytes;
  auto reading = std::async(std::launch::async, [&] { return readRegularFile(path, bytes, c.maxSize, c.readAtMost); });
  if (reading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waits";
    QFile unblock(path);
    (void)unblock.open(QIODevice::WriteOnly);
  }
  const FileOutcome r = reading.get();
  EXPECT_EQ(r.status, c.status) << r.why;
  if (c.why) {
    EXPECT_NE(r.why.find(c.why), std::string::npos) << r.why;
  }
  EXPECT_EQ(bytes.size(), c.bytesRead);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadTest,
    ::testing::Values(
        ReadCase{"Fifo", ReadCase::Fifo, 65536, -1, FileOutcome::Status::Refused, "канал (FIFO)", 0},
        ReadCase{"FifoWithNoBound", ReadCase::Fifo, -1, 2048, FileOutcome::Status::Refused, "канал (FIFO)", 0},
        ReadCase{"LinkToDevZero", ReadCase::Device, 65536, -1, FileOutcome::Status::Refused, "символьное устройство",
                 0},
        ReadCase{"Folder", ReadCase::Folder, -1, 2048, FileOutcome::Status::Refused, "папка", 0},
        ReadCase{"LargerThanItsBound", ReadCase::Large, 65536, -1, FileOutcome::Status::Refused,
                 "слишком велик (2000000000 байт, допускается не больше 65536)", 0},
        ReadCase{"LargeButOnlyItsStartIsRead", ReadCase::Large, -1, 2048, FileOutcome::Status::Done, nullptr, 2048},
        ReadCase{"RegularWithinItsBound", ReadCase::Regular, 65536, -1, FileOutcome::Status::Done, nullptr, 5000},
        ReadCase{"RegularOneByteOverItsBound", ReadCase::Regular, 4999, -1, FileOutcome::Status::Refused,
                 "слишком велик", 0},
        ReadCase{"Missing", ReadCase::Missing, 65536, -1, FileOutcome::Status::Missing, nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreateNumberedFile, ATakenNameGetsTheNextSuffixAndIsNeverReplaced) {
  QTemporaryDir dir;
  const QString stem = dir.filePath(QStringLiteral("300-20270102-061500"));
  writeFile(stem + QStringLiteral(".rtc"), "first");
  // A dangling link at the next name: creating through it would make a file
  // wherever it points.
  const QString pointed = dir.filePath(QStringLiteral("pointed"));
  ASSERT_EQ(::symlink(local(pointed).constData(), local(stem + QStringLiteral("-2.rtc")).constData()), 0);
  QString made;
  const FileOutcome r = createNumberedFile(stem, QStringLiteral(".rtc"), "second", &made);
  ASSERT_TRUE(r.ok()) << r.why;
  EXPECT_EQ(made, stem + QStringLiteral("-3.rtc"));
  EXPECT_EQ(fileBytes(made), QByteArray("second"));
  EXPECT_EQ(fileBytes(stem + QStringLiteral(".rtc")), QByteArray("first"));
  EXPECT_FALSE(QFileInfo::exists(pointed));
}

#endif  // !_WIN32

// Many writers of the same name at the same moment (two runs on two meters of
// the same serial number): each gets a file of its own, and each file holds
// what its writer wrote.
TEST(CreateNumberedFile, WritersAtTheSameMomentEachGetTheirOwnFile) {
  QTemporaryDir dir;
  const QString stem = dir.filePath(QStringLiteral("300-20270102-061500"));
  constexpr int kWriters = 8;
  std::vector<QString> made(kWriters);
  std::vector<FileOutcome> outcomes(kWriters);
  {
    std::vector<std::thread> writers;
    std::promise<void> start;
    std::shared_future<void> go = start.get_future().share();
    for (int i = 0; i < kWriters; ++i)
      writers.emplace_back([&, i] {
        go.wait();
        outcomes[size_t(i)] =
            createNumberedFile(stem, QStringLiteral(".rtc"), QByteArray(2048, char('a' + i)), &made[size_t(i)]);
      });
    start.set_value();
    for (auto& w : writers) w.join();
  }
  QStringList names;
  for (int i = 0; i < kWriters; ++i) {
    ASSERT_TRUE(outcomes[size_t(i)].ok()) << outcomes[size_t(i)].why;
    EXPECT_EQ(fileBytes(made[size_t(i)]), QByteArray(2048, char('a' + i)));
    names << made[size_t(i)];
  }
  names.removeDuplicates();
  EXPECT_EQ(names.size(), kWriters);
}

#ifndef _WIN32
TEST(WriteFileSafely, ReplacingKeepsTheFilesPermissionsAndLeavesNothingBeside) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("settings.ini"));
  writeFile(path, "old");
  ASSERT_EQ(::chmod(local(path).constData(), 0640), 0);
  ASSERT_TRUE(writeFileSafely(path, "new").ok());
  EXPECT_EQ(fileBytes(path), QByteArray("new"));
  struct stat st {};
  ASSERT_EQ(::stat(local(path).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}
#endif  // !_WIN32

}  // namespace
}  // namespace orbis
