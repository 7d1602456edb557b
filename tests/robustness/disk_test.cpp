// Faults on disk: a configuration saved where it cannot be written, or by a
// process killed in the middle of the save; settings.ini in a directory that
// cannot be written; a backup before a write that cannot be saved.
//
// The tests run as root, which writes through permissions: a case that
// relies on them runs as nobody, for its while (WithoutRoot) where only the
// kernel decides, in a child process of nobody's (asNobody) where Qt asks
// first. A full disk is a limit on the size of the process's files, which
// holds for root too.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <csignal>
#include <functional>
#include <grp.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/configfile.h"
#include "app/settings.h"
#include "ops/operations.h"
#include "tests/app/testutil.h"
#include "tests/robustness/faults.h"
#include "tests/support/recordinghost.h"
#include "tests/ui/fakedialogs.h"
#include "tests/ui/modaldriver.h"
#include "tests/ui/uitest.h"
#include "ui/usettings.h"

namespace orbis::test {
namespace {

// Files of this process cannot grow beyond the limit while it lives, as on a
// full disk: a write past it fails (EFBIG) instead of raising SIGXFSZ.
class NoRoomBeyond {
 public:
  explicit NoRoomBeyond(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &m_before);
    rlimit limit = m_before;
    limit.rlim_cur = bytes;
    m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    m_handler = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~NoRoomBeyond() {
    ::setrlimit(RLIMIT_FSIZE, &m_before);
    std::signal(SIGXFSZ, m_handler);
  }
  NoRoomBeyond(const NoRoomBeyond&) = delete;
  NoRoomBeyond& operator=(const NoRoomBeyond&) = delete;
  bool set() const { return m_set; }

 private:
  rlimit m_before{};
  bool m_set = false;
  void (*m_handler)(int) = SIG_DFL;
};

void allowThrough(const std::filesystem::path& dir) { ::chmod(dir.c_str(), 0755); }

QByteArray bytesIn(const TConfigImage& img) {
  return QByteArray(reinterpret_cast<const char*>(img.data()), kImageSize);
}

Message writeError(const QString& path) {
  return {"Ошибка", "Ошибка записи в файл " + QDir::toNativeSeparators(path).toStdString() + ".     "};
}

// ----------------------------------------------------------------------------
// Saving a configuration file.

class SavedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    allowThrough(dir.path());
    paths = ProgramPaths::at(QString::fromStdString(dir.path().string()));
    ws.setView(&view);
    // The earlier file, saved as the save button does after its chooser.
    ws.ConfigImage = editedImage();
    ws.LoadSystems();
    const auto target = prepareSave(ws, paths);
    ASSERT_TRUE(target.has_value());
    path = *target;
    ASSERT_EQ(path, paths.dataDir() + "/300.rtc");
    ASSERT_FALSE(saveConfigFile(ws.ConfigImage, path).has_value());
    earlierImage = ws.ConfigImage;
    earlier = fileBytes(path);
    ASSERT_EQ(earlier, bytesIn(earlierImage));

    // An edit that only the store puts into the image, stored for the next save.
    ws.FlowChans[1].Gmax = 25.0f;
    ASSERT_EQ(prepareSave(ws, paths), path);
    edited = ws.ConfigImage;
    ASSERT_NE(bytesIn(edited), earlier);
  }

  // The files in the data directory, hidden ones included.
  QStringList dataFiles() const {
    return QDir(paths.dataDir()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
  }

  TempDir dir;
  ProgramPaths paths;
  RecordingView view;
  Workspace ws;
  QString path;
  TConfigImage earlierImage;
  QByteArray earlier;
  TConfigImage edited;
};

enum class Denial { ReadOnlyDirectory, ReadOnlyFile, FullDisk };
struct SaveCase {
  const char* name;
  Denial denial;
};
void PrintTo(const SaveCase& c, std::ostream* os) { *os << c.name; }

class SaveDenied : public SavedFile, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveDenied, TheEarlierFileStaysWholeAndTheUserIsTold) {
  std::optional<Message> message;
  switch (GetParam().denial) {
    case Denial::ReadOnlyDirectory: {
      makeReadOnly(paths.dataDir(), true);
      WithoutRoot unprivileged;
      message = saveConfigFile(edited, path);
      break;
    }
    case Denial::ReadOnlyFile: {
      // The directory lets anyone replace the file; only its own mode says no.
      ::chmod(paths.dataDir().toLocal8Bit().constData(), 0777);
      makeReadOnly(path, false);
      const auto text = asNobody([&] {
        const auto m = saveConfigFile(edited, path);
        return m ? m->text : std::string();
      });
      ASSERT_TRUE(text.has_value());
      if (!text->empty()) message = Message{kErrorCaption, *text};
      break;
    }
    case Denial::FullDisk: {
      NoRoomBeyond limit(1000);
      ASSERT_TRUE(limit.set());
      message = saveConfigFile(edited, path);
      break;
    }
  }
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(*message, writeError(path));
  EXPECT_EQ(fileBytes(path), earlier);
  EXPECT_EQ(dataFiles(), QStringList{QStringLiteral("300.rtc")}) << "nothing half-written beside it";
}

INSTANTIATE_TEST_SUITE_P(Table, SaveDenied,
                         ::testing::Values(SaveCase{"ReadOnlyDirectory", Denial::ReadOnlyDirectory},
                                           SaveCase{"ReadOnlyFile", Denial::ReadOnlyFile},
                                           SaveCase{"FullDisk", Denial::FullDisk}),
                         [](const auto& info) { return std::string(info.param.name); });

// The kernel ends a process whose file grows past its size limit with
// SIGXFSZ, in the middle of the write that crossed it: a save killed at a
// known point, after 1000 of its 2048 bytes.
TEST_F(SavedFile, ASaveKilledInTheMiddleOfItsWriteLeavesTheEarlierFileWhole) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    rlimit size{};
    ::getrlimit(RLIMIT_FSIZE, &size);
    size.rlim_cur = 1000;
    ::setrlimit(RLIMIT_FSIZE, &size);
    std::signal(SIGXFSZ, SIG_DFL);
    saveConfigFile(edited, path);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the save ran to its end";
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
  EXPECT_EQ(fileBytes(path), earlier);
  EXPECT_EQ(dataFiles(), QStringList{QStringLiteral("300.rtc")}) << "nothing half-written beside it";
}

// A process saving over and over, killed with SIGKILL at seeded moments: the
// file is always one whole configuration, never a part of one.
TEST_F(SavedFile, SavesKilledAtAnyMomentLeaveOneWholeConfiguration) {
  std::mt19937 rng(31);
  int editedSeen = 0;
  constexpr int kKills = 20;
  for (int k = 0; k < kKills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(done[0]);
      for (unsigned i = 0;; ++i) {
        saveConfigFile(i % 2 ? earlierImage : edited, path);
        if (::write(done[1], "s", 1) != 1) ::_exit(1);
      }
    }
    ::close(done[1]);
    // A few whole saves, then the kill somewhere within the ones after.
    char c;
    bool saving = true;
    for (int n = std::uniform_int_distribution<int>(1, 3)(rng); n > 0 && saving; --n)
      saving = ::read(done[0], &c, 1) == 1;
    const auto moment = std::chrono::microseconds(std::uniform_int_distribution<int>(0, 400)(rng));
    if (saving) std::this_thread::sleep_for(moment);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(done[0]);
    ASSERT_TRUE(saving) << "the child stopped saving by itself";
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const QByteArray now = fileBytes(path);
    EXPECT_TRUE(now == earlier || now == bytesIn(edited)) << now.size() << " bytes";
    editedSeen += now == bytesIn(edited);
  }
  // A kill between the temporary file's naming and its rename leaves it
  // beside the file, under a name the open chooser's filter does not show.
  QStringList left = dataFiles();
  EXPECT_TRUE(left.removeOne(QStringLiteral("300.rtc")));
  for (const QString& name : left)
    EXPECT_TRUE(name.startsWith(QStringLiteral("300.rtc.")) && !name.endsWith(QStringLiteral(".rtc"))) << name.toStdString();
  std::cout << "saves killed: " << kKills << ", the file held the later configuration after " << editedSeen
            << ", the earlier after " << kKills - editedSeen << ", temporary files left " << left.size() << std::endl;
}

// ----------------------------------------------------------------------------
// settings.ini in a directory that cannot be written: the communication
// settings dialog's values are applied, the failure names the file, and the
// run goes on with the applied values.

TEST(SettingsOnDisk, AReadOnlyDirectoryIsNamedAndTheAppliedValuesServeTheRun) {
  testApp();
  EmulatedMeter meter(sim::EmulatorOptions{}, false);
  TempDir programDir;
  const ProgramPaths paths = ProgramPaths::at(QString::fromStdString(programDir.path().string()));
  makeReadOnly(paths.programDir, true);

  SettingsFile file(paths.settingsFile());
  Settings settings = file.read();
  Tmod07& link = meter.link;
  ASSERT_EQ(link.Nr, 5u);
  TSettingsForm form;
  form.setPortLister([] { return QList<ReportedPort>{}; });
  std::vector<Message> errors;
  test::FakeDialogs dialogs;
  dialogs.onMessage = [&](const test::FakeDialogs::Shown& m) {
    errors.push_back({m.caption.toStdString(), m.text.toStdString()});
  };
  form.setDialogs(&dialogs);

  bool applied = false;
  {
    WithoutRoot unprivileged;
    ModalDriver driver(form, [&] {
      auto* port = form.findChild<QComboBox*>(QStringLiteral("mxFCB_ComPort"));
      port->lineEdit()->selectAll();
      QTest::keyClicks(port->lineEdit(), QString::fromStdString(meter.portName()));
      form.findChild<QSpinBox*>(QStringLiteral("SENrepeat"))->setValue(2);
      QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("mxFSB_Aply")), Qt::LeftButton);
    });
    applied = EditCommunicationSettings(form, settings, file, link, false);
  }
  ::chmod(paths.programDir.toLocal8Bit().constData(), 0755);

  EXPECT_TRUE(applied);
  EXPECT_EQ(errors, std::vector<Message>{writeError(paths.settingsFile())});
  EXPECT_FALSE(QFile::exists(paths.settingsFile()));
  EXPECT_EQ(settings.portName(), meter.portName());
  EXPECT_EQ(link.Nr, 2u);

  // The next read goes to the port typed in the dialog with its two attempts:
  // the meter ignores the first two requests, so the identification fails and is passed.
  sim::FailureModes f;
  f.missFirst = 2;
  meter.emulator.setFailures(f);
  RecordingHost host;
  RecordingSleeper pauses;
  Workspace ws;
  ws.setView(&host);
  EXPECT_EQ(Operations(link, ws, settings, paths, host, &pauses).mxFSB_ReadRTCClick(), OpResult::Done);
  EXPECT_EQ(meter.emulator.requestCount(sim::Command::Identify), 2);
  EXPECT_EQ(ws.ConfigImage, imageOf(meter.emulator.config()));
}

// ----------------------------------------------------------------------------
// The backup before a write that cannot be saved: the write asks whether to
// go on without it, and does what the answer says.

enum class BackupDenial { ReadOnlyDirectory, FullDisk };
struct BackupCase {
  const char* name;
  BackupDenial denial;
  bool goOn;
};
void PrintTo(const BackupCase& c, std::ostream* os) { *os << c.name; }

class BackupDenied : public ::testing::TestWithParam<BackupCase> {};

TEST_P(BackupDenied, TheWriteAsksAndFollowsTheAnswer) {
  const BackupCase& c = GetParam();
  EmulatedMeter meter(sim::EmulatorOptions{}, false);
  std::mt19937 rng(99);
  TConfigImage meterOwn = randomMemory(rng);
  meterOwn.setU32be(off::DevNum, 1234);
  meter.emulator.setConfig(bytesOf(meterOwn));
  meter.emulator.applyPreset(sim::Preset::Orb26);
  const TConfigImage before = imageOf(meter.emulator.config());

  TempDir programDir;
  allowThrough(programDir.path());
  const ProgramPaths paths = ProgramPaths::at(QString::fromStdString(programDir.path().string()));
  ASSERT_TRUE(QDir().mkpath(paths.backupsDir()));
  RecordingHost host;
  host.answers = {c.goOn};
  RecordingSleeper pauses;
  Workspace ws;
  ws.setView(&host);
  ws.ConfigImage = editedImage();
  ws.LoadSystems();
  const TConfigImage editor = ws.ConfigImage;
  Settings settings;
  settings.setPortName(meter.portName());
  Operations ops(meter.link, ws, settings, paths, host, &pauses);

  OpResult r = OpResult::Failed;
  if (c.denial == BackupDenial::ReadOnlyDirectory) {
    makeReadOnly(paths.backupsDir(), true);
    // Nobody must still reach the line: through the emulator's directory to its pty.
    allowThrough(meter.dir.path());
    ::chmod(meter.emulator.slavePath().c_str(), 0666);
    WithoutRoot unprivileged;
    r = ops.mxFSB_WriteClick();
  } else {
    NoRoomBeyond limit(1000);
    ASSERT_TRUE(limit.set());
    r = ops.mxFSB_WriteClick();
  }

  const auto questions = host.entries("question ");
  ASSERT_EQ(questions.size(), 1u);
  const std::string head = "question Внимание!|Не удалось сохранить конфигурацию прибора в файл " +
                           QDir::toNativeSeparators(paths.backupsDir()).toStdString() + "/1234-";
  const std::string tail = ".rtc.     \rЗаписать конфигурацию в прибор без резервной копии?|No";
  EXPECT_EQ(questions[0].rfind(head, 0), 0u) << questions[0];
  EXPECT_TRUE(questions[0].size() > tail.size() &&
              questions[0].compare(questions[0].size() - tail.size(), tail.size(), tail) == 0)
      << questions[0];
  EXPECT_TRUE(host.entries("error ").empty());
  EXPECT_TRUE(QDir(paths.backupsDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
  EXPECT_FALSE(meter.link.PortOpen);
  EXPECT_FALSE(host.progressVisible());
  if (c.goOn) {
    EXPECT_EQ(r, OpResult::Done);
    EXPECT_EQ(imageOf(meter.emulator.config()), ws.ConfigImage);
    EXPECT_EQ(imageOf(meter.emulator.config()).u8(off::BusAddr), 42);
  } else {
    EXPECT_EQ(r, OpResult::Refused);
    EXPECT_EQ(meter.emulator.requestCount(sim::Command::WriteBlock), 0);
    EXPECT_EQ(imageOf(meter.emulator.config()), before);
    EXPECT_EQ(ws.ConfigImage, editor);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BackupDenied,
                         ::testing::Values(BackupCase{"ReadOnlyDirectoryNo", BackupDenial::ReadOnlyDirectory, false},
                                           BackupCase{"ReadOnlyDirectoryYes", BackupDenial::ReadOnlyDirectory, true},
                                           BackupCase{"FullDiskNo", BackupDenial::FullDisk, false},
                                           BackupCase{"FullDiskYes", BackupDenial::FullDisk, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orbis::test
