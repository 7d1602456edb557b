/*
 * These tests open and save configuration images as files in a temporary directory and check the
 * image, the workspace, the file bytes and the exact message texts. An open reports a damaged file
 * as a returned message and an unopenable one as an exception; a save returns a message only when
 * it fails. A save from the workspace has two steps: prepareSave puts pending edits into the image
 * and proposes a path, then saveConfigFile writes it. The later tests aim the same calls at FIFOs,
 * devices, folders and symbolic links.
 */
#include <gtest/gtest.h>

#include <future>

#include <QDir>
#include <QTemporaryDir>

#include "app/configfile.h"
#include "ops/initscript.h"
#include "testutil.h"

namespace orbis {
namespace {

using test::fileBytes;
using test::writeFile;

// Three systems (schemes 2, 7, 5), serial number 300.
TConfigImage sampleImage() {
  TConfigImage img;
  applyInitScript(initScript(InitFamily::Default, false, false), img);
  // The serial number matters to the save test, which expects the proposed file name 300.rtc.
  img.setU32be(off::DevNum, 300);
  return img;
}

QByteArray bytesOf(const TConfigImage& img) {
  // The constructor copies the bytes, so the result stays valid when img is a temporary, as in
  // bytesOf(sampleImage()).
  return QByteArray(reinterpret_cast<const char*>(img.data()), kImageSize);
}

// Gives each test an empty program directory that is deleted afterwards, and a workspace whose
// message boxes are recorded instead of shown. The workspace starts with no systems placed.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    ::chmod(m_dir.path().toLocal8Bit().constData(), 0755);
    m_paths = ProgramPaths::at(m_dir.path());
    m_ws.setView(&m_view);
  }
  QString file(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }

  QTemporaryDir m_dir;
  ProgramPaths m_paths;
  // Declared before m_ws, which holds its address, so it is destroyed after the workspace.
  test::RecordingView m_view;
  Workspace m_ws;
};

// The subdirectories are joined to programDir without a separator of their own, so the trailing
// slash has to be part of it.
TEST_F(ConfigFileTest, ProgramPathsEndInASeparator) {
  EXPECT_TRUE(m_paths.programDir.endsWith('/'));
  EXPECT_EQ(m_paths.dataDir(), m_paths.programDir + "Data");
  EXPECT_EQ(m_paths.configsDir(), m_paths.programDir + "configs");
  EXPECT_EQ(m_paths.backupsDir(), m_paths.programDir + "Data/backups");
  EXPECT_EQ(m_paths.settingsFile(), m_paths.programDir + "settings.ini");
}

// The parameter is the length of the file in bytes.
class ShortFileTest : public ConfigFileTest, public ::testing::WithParamInterface<int> {};

TEST_P(ShortFileTest, IsDamagedAndChangesNothing) {
  m_ws.ConfigImage = sampleImage();
  m_ws.LoadSystems();
  const auto target = prepareSave(m_ws, m_paths);
  ASSERT_TRUE(target.has_value());
  ASSERT_FALSE(saveConfigFile(m_ws.ConfigImage, *target).has_value());
  // The snapshots are taken after prepareSave, which may itself write to the image; any later
  // difference then comes from the failed open.
  const QByteArray savedBefore = fileBytes(*target);
  const TConfigImage imageBefore = m_ws.ConfigImage;
  const auto systemsBefore = m_ws.Systems;
  const auto slotsBefore = m_ws.SlotScheme;

  const QString path = file("short.rtc");
  writeFile(path, QByteArray(GetParam(), '\x55'));
  const auto message = openConfigFile(m_ws, path);
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->caption, "Ошибка");
  EXPECT_EQ(message->text, "Файл " + QDir::toNativeSeparators(path).toStdString() + " повреждён");
  EXPECT_EQ(m_ws.ConfigImage, imageBefore);
  EXPECT_EQ(m_ws.Systems, systemsBefore);
  EXPECT_EQ(m_ws.SlotScheme, slotsBefore);

  // A later save writes the same bytes as before the failed open.
  ASSERT_TRUE(prepareSave(m_ws, m_paths).has_value());
  ASSERT_FALSE(saveConfigFile(m_ws.ConfigImage, *target).has_value());
  EXPECT_EQ(fileBytes(*target), savedBefore);
}

// The empty file and 2047, one byte short of a full image, are the two ends of the damaged range.
INSTANTIATE_TEST_SUITE_P(Sizes, ShortFileTest, ::testing::Values(0, 1, 1000, 2047));

TEST_F(ConfigFileTest, A2048ByteFileReplacesTheImageAndTheSlots) {
  const TConfigImage img = sampleImage();
  writeFile(file("a.rtc"), bytesOf(img));
  EXPECT_FALSE(openConfigFile(m_ws, file("a.rtc")).has_value());
  EXPECT_EQ(m_ws.ConfigImage, img);
  // Slots count from 1: the sample's three systems fill slots 1 to 3 in order and the fourth stays
  // empty.
  EXPECT_EQ(m_ws.SlotScheme[1], 2);
  EXPECT_EQ(m_ws.SlotScheme[2], 7);
  EXPECT_EQ(m_ws.SlotScheme[3], 5);
  EXPECT_EQ(m_ws.SlotScheme[4], kNoScheme);
}

TEST_F(ConfigFileTest, A2100ByteFileUsesItsFirst2048Bytes) {
  const TConfigImage img = sampleImage();
  // 2048 + 52 = 2100 bytes. The tail's 0xEE filler would show up in the comparison if any of it
  // reached the image.
  writeFile(file("long.rtc"), bytesOf(img) + QByteArray(52, '\xEE'));
  EXPECT_FALSE(openConfigFile(m_ws, file("long.rtc")).has_value());
  EXPECT_EQ(m_ws.ConfigImage, img);
}

// Unlike a short file, a missing one throws. generalErrorMessage then turns the exception into the
// text for the user, which has to contain the path.
TEST_F(ConfigFileTest, AFileThatCannotBeOpenedGoesToTheGeneralErrorHandler) {
  m_ws.ConfigImage = sampleImage();
  const TConfigImage before = m_ws.ConfigImage;
  try {
    openConfigFile(m_ws, file("missing.rtc"));
    // Reached only if the open returns normally; without it the test would pass when nothing is
    // thrown.
    FAIL() << "no exception";
  } catch (const FileSystemError& e) {
    const Message m = generalErrorMessage(e);
    EXPECT_EQ(m.caption, "Конфигурирование приборов ЗИР/ОРБИС-2X  v4.33");
    EXPECT_NE(m.text.find(QDir::toNativeSeparators(file("missing.rtc")).toStdString()), std::string::npos);
  }
  EXPECT_EQ(m_ws.ConfigImage, before);
}

TEST_F(ConfigFileTest, SaveStoresFirstAndProposesTheSerialNumberInTheDataDirectory) {
  writeFile(file("a.rtc"), bytesOf(sampleImage()));
  ASSERT_FALSE(openConfigFile(m_ws, file("a.rtc")).has_value());
  // An edit that only the store puts into the image.
  m_ws.FlowChans[1].Gmax = 60.0f;

  // This call moves the edited Gmax from the workspace into the image and creates the Data
  // directory, as the checks below show. Saving the image without it would lose the edit.
  const auto target = prepareSave(m_ws, m_paths);
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(*target, m_paths.programDir + "Data/300.rtc");
  EXPECT_TRUE(QFileInfo(m_paths.dataDir()).isDir());
  // 60 is 1.875 × 2^5: the exponent field is 127 + 5 = 132 (0x84) and the fraction 0.875 sets the
  // top three mantissa bits, which gives 0x42700000.
  EXPECT_EQ(m_ws.ConfigImage.u32be(off::Gmax), 0x42700000u) << "60.0 stored before saving";

  ASSERT_FALSE(saveConfigFile(m_ws.ConfigImage, *target).has_value());
  EXPECT_EQ(fileBytes(*target), bytesOf(m_ws.ConfigImage));
  EXPECT_EQ(fileBytes(*target).size(), 2048);

  // Opened again, it gives the same systems.
  const auto systems = m_ws.Systems;
  // A fresh workspace, so equal systems can only have come from the file.
  Workspace other;
  ASSERT_FALSE(openConfigFile(other, *target).has_value());
  EXPECT_EQ(other.Systems, systems);
  EXPECT_EQ(other.FlowChans[1].Gmax, 60.0f);
}

TEST_F(ConfigFileTest, SaveWithNothingPlacedRefusesAndCreatesNoDirectory) {
  EXPECT_FALSE(prepareSave(m_ws, m_paths).has_value());
  // The size is asserted first because the next line indexes the list. A recorded box reads as
  // caption, a bar, then text.
  ASSERT_EQ(m_view.boxes.size(), 1u);
  EXPECT_EQ(m_view.boxes[0], "Ошибка|Отсутствуют данные для записи.     \rНе сконфигурированны системы.");
  // The refusal has to come before the directory is made, so a pointless save leaves no trace on
  // disk.
  EXPECT_FALSE(QFileInfo::exists(m_paths.dataDir()));
}

#ifndef _WIN32  // POSIX rights: a Windows folder marked read-only is still written into
TEST_F(ConfigFileTest, AFailedSaveNamesTheFileAndLeavesTheEarlierFileIntact) {
  const QString dir = file("ro");
  ASSERT_TRUE(QDir().mkdir(dir));
  const QString path = dir + "/300.rtc";
  writeFile(path, "earlier");
  test::makeReadOnly(dir, true);
  std::optional<Message> m;
  {
    // Root ignores directory permissions, so the save runs without root's rights inside this
    // block. m is declared outside it to keep the result for the checks.
    test::WithoutRoot unprivileged;
    m = saveConfigFile(sampleImage(), path);
  }
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->caption, "Ошибка");
  EXPECT_EQ(m->text, "Ошибка записи в файл " + QDir::toNativeSeparators(path).toStdString() + ".     ");
  // The old content must survive a failed save, so the target cannot be truncated before the new
  // bytes can be written.
  EXPECT_EQ(fileBytes(path), QByteArray("earlier"));
}
#endif

// saveConfigFile does not create folders; in an ordinary save prepareSave has already made the
// Data directory.
TEST_F(ConfigFileTest, ASaveIntoAMissingDirectoryFails) {
  const QString path = file("nowhere/1.rtc");
  const auto m = saveConfigFile(sampleImage(), path);
  ASSERT_TRUE(m.has_value());
  EXPECT_FALSE(QFileInfo::exists(path));
}

#ifndef _WIN32  // FIFOs and symbolic links
// A FIFO, a directory and a link to a FIFO stay what they were; the save
// fails with the file button's message and what the target is.
TEST_F(ConfigFileTest, ASaveOverSomethingThatIsNoRegularFileIsRefused) {
  const QString fifo = file("line.rtc"), directory = file("folder.rtc"), link = file("link.rtc");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0644), 0);
  ASSERT_TRUE(QDir().mkdir(directory));
  ASSERT_EQ(::symlink(fifo.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
  // A link is described by what it leads to, so the link to the FIFO gets the FIFO's text.
  for (const auto& [path, what] : {std::pair{fifo, "это канал (FIFO), а не файл"},
                                    std::pair{directory, "это папка, а не файл"},
                                    std::pair{link, "это канал (FIFO), а не файл"}}) {
    const auto m = saveConfigFile(sampleImage(), path);
    ASSERT_TRUE(m.has_value()) << path.toStdString();
    EXPECT_EQ(m->text, fileWriteErrorMessage(path).text + "\rЗапись отклонена: " + what + ".");
  }
  // lstat looks at the link itself. With stat, a link replaced by a FIFO would pass unnoticed.
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.toLocal8Bit().constData(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::lstat(directory.toLocal8Bit().constData(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(::lstat(link.toLocal8Bit().constData(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The filter lists the FIFO and the link but not the folder, hence 2. A temporary file left by a
  // refused save would make it 3.
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2) << "no file left beside";
}
#endif

#ifndef _WIN32  // FIFOs, devices, and links of another user
// Opening what is no regular file never waits on it: a FIFO with no writer,
// a device, a folder are named for what they are, and nothing changes.
TEST_F(ConfigFileTest, OpeningWhatIsNoRegularFileSaysWhatItIsWithoutWaiting) {
  const QString fifo = file("line.rtc"), device = file("zero.rtc"), folder = file("folder.rtc");
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0644), 0);
  // /dev/zero delivers bytes without end, so a reader that waited for the end of the file would
  // never finish.
  ASSERT_EQ(::symlink("/dev/zero", device.toLocal8Bit().constData()), 0);
  ASSERT_TRUE(QDir().mkdir(folder));
  m_ws.ConfigImage = sampleImage();
  for (const auto& [path, what] : {std::pair{fifo, "это канал (FIFO), а не файл"},
                                    std::pair{device, "это символьное устройство, а не файл"},
                                    std::pair{folder, "это папка, а не файл"}}) {
    // The open runs on its own thread so that a blocked one can be noticed and reported after 20
    // seconds.
    auto opening = std::async(std::launch::async, [&, p = path] {
      try {
        openConfigFile(m_ws, p);
      } catch (const FileSystemError& e) {
        return std::string(e.what());
      }
      return std::string("no exception");
    });
    if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // ADD_FAILURE lets the test go on, which is needed here: the future's destructor waits for
      // the thread, so leaving now would hang. Opening the FIFO for writing releases a reader
      // stuck in its open, and get() below can return.
      ADD_FAILURE() << "the open waits on " << path.toStdString();
      QFile unblock(path);
      (void)unblock.open(QIODevice::WriteOnly);
    }
    EXPECT_EQ(opening.get(), "Не удаётся открыть файл \"" + QDir::toNativeSeparators(path).toStdString() + "\": " + what);
  }
  EXPECT_EQ(m_ws.ConfigImage, sampleImage());
}

// A save, the output of orbis-cli read among them, never goes through a link
// another user planted in a shared sticky folder: the file it points at stays
// as it was, and the message says why.
TEST_F(ConfigFileTest, ASaveThroughAnotherUsersLinkInASharedFolderIsRefusedAndSaysWhy) {
  // Only root can give a link to another user, so elsewhere the test is skipped rather than
  // failed.
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user's takes root to make (lchown)";
  const QString shared = file("tmp"), victim = file("victim");
  ASSERT_TRUE(QDir().mkdir(shared));
  writeFile(victim, "root's own");
  ::chmod(victim.toLocal8Bit().constData(), 0600);
  // Two cases: out.rtc leads to an existing file that must not be overwritten, new.rtc to a
  // missing one that must not be created.
  const QString out = shared + "/out.rtc", dangling = shared + "/new.rtc", made = file("made");
  ASSERT_EQ(::symlink(victim.toLocal8Bit().constData(), out.toLocal8Bit().constData()), 0);
  ASSERT_EQ(::symlink(made.toLocal8Bit().constData(), dangling.toLocal8Bit().constData()), 0);
  // lchown changes the owner of the link and not of the file it points to. The message is expected
  // to name this uid.
  ASSERT_EQ(::lchown(out.toLocal8Bit().constData(), 65534, 65534), 0);
  ASSERT_EQ(::lchown(dangling.toLocal8Bit().constData(), 65534, 65534), 0);
  // Mode 01777 is world-writable with the sticky bit, as /tmp usually has; the refusal is about
  // such shared folders.
  ASSERT_EQ(::chmod(shared.toLocal8Bit().constData(), 01777), 0);
  for (const QString& path : {out, dangling}) {
    const auto m = saveConfigFile(sampleImage(), path);
    ASSERT_TRUE(m.has_value()) << path.toStdString();
    // rfind with position 0 compares only the beginning, so the message may go on after the
    // folder's name.
    EXPECT_EQ(m->text.rfind(fileWriteErrorMessage(path).text + "\rЗапись отклонена: путь ведёт через символическую "
                                                               "ссылку " + path.toStdString() +
                                ", которую создал другой пользователь (uid 65534) в общей папке " +
                                shared.toStdString(),
                            0),
              0u)
        << m->text;
  }
  EXPECT_EQ(fileBytes(victim), QByteArray("root's own"));
  EXPECT_FALSE(QFileInfo::exists(made));
  // The user's own link in the same folder is written through, as ever.
  const QString own = shared + "/own.rtc", ownTarget = file("own-target.rtc");
  // This link belongs to the user running the test, and that alone sets it apart from the refused
  // ones. Its target does not exist yet, so the save has to create it through the link.
  ASSERT_EQ(::symlink(ownTarget.toLocal8Bit().constData(), own.toLocal8Bit().constData()), 0);
  EXPECT_FALSE(saveConfigFile(sampleImage(), own).has_value());
  EXPECT_EQ(fileBytes(ownTarget), bytesOf(sampleImage()));
}

// The audit's archive: a new file each time, numbered when the name is taken,
// and never into a folder another user's link in a shared folder leads to.
TEST_F(ConfigFileTest, ANewFileIsNumberedAndNeverMadeThroughAnotherUsersLink) {
  // The base name has no extension; saveNewConfigFile adds .rtc and, if needed, a number before
  // it.
  const QString base = file("20270102-063000");
  writeFile(base + ".rtc", "earlier");
  const std::optional<QString> second = saveNewConfigFile(sampleImage(), base);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(*second, base + "-2.rtc");
  EXPECT_EQ(fileBytes(base + ".rtc"), QByteArray("earlier"));
  EXPECT_EQ(fileBytes(*second), bytesOf(sampleImage()));
  // With the plain name and -2 both taken, the count goes on to -3.
  EXPECT_EQ(saveNewConfigFile(sampleImage(), base), std::optional<QString>(base + "-3.rtc"));

  // The numbering checks above have already run by now; only the link part needs root.
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user's takes root to make (lchown)";
  const QString shared = file("tmp"), elsewhere = file("elsewhere");
  ASSERT_TRUE(QDir().mkdir(shared));
  ASSERT_TRUE(QDir().mkdir(elsewhere));
  // Here the foreign link is a folder on the way to the file and not the file itself, so the check
  // has to cover the whole path.
  const QString archive = shared + "/archive";
  ASSERT_EQ(::symlink(elsewhere.toLocal8Bit().constData(), archive.toLocal8Bit().constData()), 0);
  ASSERT_EQ(::lchown(archive.toLocal8Bit().constData(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(shared.toLocal8Bit().constData(), 01777), 0);
  EXPECT_EQ(saveNewConfigFile(sampleImage(), archive + "/20270102-063000"), std::nullopt);
  // An empty folder shows that no partial or temporary file was made behind the link either.
  EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

#endif

}  // namespace
}  // namespace orbis
