/*
 * Checks how SettingsFile turns the text of a settings.ini into a Settings value and back, and
 * what it reports when it cannot. Reading tests write raw text, read it and compare fields;
 * writing tests fill a Settings, call writeCommunication or writeVerify, then look at both the
 * bytes on disk and a second read. Tests built on the fixture work in a temporary folder of their
 * own, so no state passes between them. Where rights matter, the files are prepared first, root is
 * dropped for the write, and the result is examined afterwards.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "app/settings.h"
#include "testutil.h"

namespace orbis {
namespace {

using test::fileBytes;
using test::writeFile;

class SettingsTest : public ::testing::Test {
 protected:
  // The folder is opened to other users because some tests write as an unprivileged one, who must
  // be able to pass through it.
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    ::chmod(m_dir.path().toLocal8Bit().constData(), 0755);
  }
  QString path() const { return m_dir.filePath(QStringLiteral("settings.ini")); }
  // Replaces the whole file, so a second call in one test starts afresh. The text may hold several
  // lines, and all of them land in the [Settings] section.
  Settings readText(const char* text) {
    writeFile(path(), QByteArray("[Settings]\n") + text + "\n");
    return SettingsFile(path()).read();
  }

  QTemporaryDir m_dir;
};

// The other tests lean on these defaults: a key that is absent or not a number reads as the value
// listed here. Index 4 in the speed table stands for 57600.
TEST_F(SettingsTest, NoFileGivesTheDefaults) {
  const Settings s = SettingsFile(path()).read();
  EXPECT_EQ(s.portName(), "COM1");
  EXPECT_EQ(s.ComPortNumber, 1);
  EXPECT_EQ(s.BaudIndex, 4);
  EXPECT_EQ(s.baudRate(), 57600u);
  EXPECT_EQ(s.Tb, 120u);
  EXPECT_EQ(s.Tp, 250u);
  EXPECT_EQ(s.Nr, 5u);
  EXPECT_TRUE(s.Verify);
  EXPECT_EQ(s.UserMarker, "");
  EXPECT_FALSE(s.serviceMode());
  EXPECT_FALSE(QFile::exists(path())) << "reading creates no file";
}

// One input with the complete expected result. Since the fields are compared in every row, a bad
// value for one key must also leave the others at their defaults.
struct ReadCase {
  const char* line;
  std::string port;
  uint32_t baud;
  uint32_t tb, tp, nr;
  bool verify;
};
// Shows the ini line itself when a row fails; it must share the namespace of ReadCase to be found.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.line; }

class SettingsReadTest : public SettingsTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(SettingsReadTest, ValuesAreTakenAsTheyAreWithinTheirRange) {
  const ReadCase& c = GetParam();
  const Settings s = readText(c.line);
  EXPECT_EQ(s.portName(), c.port);
  EXPECT_EQ(s.baudRate(), c.baud);
  EXPECT_EQ(s.Tb, c.tb);
  EXPECT_EQ(s.Tp, c.tp);
  EXPECT_EQ(s.Nr, c.nr);
  EXPECT_EQ(s.Verify, c.verify);
}

// Two rules meet here. An integer out of range moves to the nearest limit (Tb 0 to 1000, Tp 0 to
// 3000, Nr 1 to 15), while text that is no integer, such as 12.5 or abc, gives the default.
// ComIndex counts from zero, so 2 is COM3, and a Port key outranks it. An unknown speed index
// falls to 57600, even from below the table.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsReadTest,
    ::testing::Values(ReadCase{"ComIndex=2", "COM3", 57600, 120, 250, 5, true},
                      ReadCase{"ComIndex=x", "COM1", 57600, 120, 250, 5, true},
                      ReadCase{"BrIndex=1", "COM1", 19200, 120, 250, 5, true},
                      ReadCase{"BrIndex=0", "COM1", 9600, 120, 250, 5, true},
                      ReadCase{"BrIndex=5", "COM1", 57600, 120, 250, 5, true},
                      ReadCase{"BrIndex=-1", "COM1", 57600, 120, 250, 5, true},
                      ReadCase{"Tb=20", "COM1", 57600, 20, 250, 5, true},
                      // Outside the one range: its nearest limit, never a hang of days.
                      ReadCase{"Tb=-5", "COM1", 57600, 0, 250, 5, true},
                      ReadCase{"Tb=-1", "COM1", 57600, 0, 250, 5, true},
                      ReadCase{"Tb=0", "COM1", 57600, 0, 250, 5, true},
                      ReadCase{"Tb=1000", "COM1", 57600, 1000, 250, 5, true},
                      ReadCase{"Tb=1001", "COM1", 57600, 1000, 250, 5, true},
                      ReadCase{"Tb=99999999999", "COM1", 57600, 1000, 250, 5, true},
                      ReadCase{"Tp=-1", "COM1", 57600, 120, 0, 5, true},
                      ReadCase{"Tp=0", "COM1", 57600, 120, 0, 5, true},
                      ReadCase{"Nr=-1", "COM1", 57600, 120, 250, 1, true},
                      ReadCase{"Nr=1", "COM1", 57600, 120, 250, 1, true},
                      ReadCase{"Nr=16", "COM1", 57600, 120, 250, 15, true},
                      ReadCase{"Tb=12.5", "COM1", 57600, 120, 250, 5, true},
                      ReadCase{"Tp=abc", "COM1", 57600, 120, 250, 5, true},
                      ReadCase{"Tp=5000", "COM1", 57600, 120, 3000, 5, true},
                      ReadCase{"Nr=0", "COM1", 57600, 120, 250, 1, true},
                      ReadCase{"Verify=0", "COM1", 57600, 120, 250, 5, false},
                      ReadCase{"Verify=no", "COM1", 57600, 120, 250, 5, true},
                      ReadCase{"Port=/dev/ttyUSB0", "/dev/ttyUSB0", 57600, 120, 250, 5, true},
                      ReadCase{"ComIndex=4\nPort=/dev/ttyACM1", "/dev/ttyACM1", 57600, 120, 250, 5, true}));

// The stored index and the one in use are kept apart: 9 stays in BaudIndex, while
// effectiveBaudIndex gives 4, the end of the table.
TEST_F(SettingsTest, BaudIndexOutsideTheTableKeepsItsValueButUsesTheLastSpeed) {
  const Settings s = readText("BrIndex=9");
  EXPECT_EQ(s.BaudIndex, 9);
  EXPECT_EQ(s.effectiveBaudIndex(), 4);
}

TEST_F(SettingsTest, CommunicationKeysAreWrittenAndReadBack) {
  SettingsFile file(path());
  Settings s;
  // COM3 is stored as its zero-based index, hence ComIndex=2 below.
  s.setPortName("COM3");
  s.BaudIndex = 1;
  s.Tb = 300;
  s.Tp = 500;
  s.Nr = 7;
  ASSERT_TRUE(file.writeCommunication(s));
  const QByteArray text = fileBytes(path());
  EXPECT_TRUE(text.contains("[Settings]"));
  EXPECT_TRUE(text.contains("ComIndex=2"));
  EXPECT_TRUE(text.contains("BrIndex=1"));
  EXPECT_TRUE(text.contains("Tb=300"));
  EXPECT_TRUE(text.contains("Tp=500"));
  EXPECT_TRUE(text.contains("Nr=7"));
  // A COMn name is fully described by ComIndex. A Port key written as well would take precedence
  // over it on the next read.
  EXPECT_FALSE(text.contains("Port="));

  const Settings back = file.read();
  EXPECT_EQ(back.portName(), "COM3");
  EXPECT_EQ(back.baudRate(), 19200u);
  EXPECT_EQ(back.Tb, 300u);
  EXPECT_EQ(back.Tp, 500u);
  EXPECT_EQ(back.Nr, 7u);
}

TEST_F(SettingsTest, APortThatIsNotComNGoesToItsOwnKeyAndBackToComIndexLater) {
  SettingsFile file(path());
  Settings s;
  s.ComPortNumber = 2;
  ASSERT_TRUE(file.writeCommunication(s));
  s.setPortName("/dev/ttyUSB0");
  ASSERT_TRUE(file.writeCommunication(s));
  EXPECT_TRUE(fileBytes(path()).contains("Port=/dev/ttyUSB0"));
  EXPECT_EQ(file.read().portName(), "/dev/ttyUSB0");

  // Going back to a COM port must delete the Port line left by the previous write, or reading
  // would still return /dev/ttyUSB0. The lower-case name is recognised and comes back as COM5.
  s.setPortName("com5");
  ASSERT_TRUE(file.writeCommunication(s));
  EXPECT_FALSE(fileBytes(path()).contains("Port="));
  EXPECT_EQ(file.read().portName(), "COM5");
}

TEST_F(SettingsTest, RemoteKeysAreWrittenWhenSetAndGoneWhenBackAtTheirDefaults) {
  SettingsFile file(path());
  Settings s;
  s.setPortName("rfc2217://[::1]:2217");
  s.Phone = "89001234567";
  // The semicolon has to survive the round trip, although in an ini file it can begin a comment.
  s.ModemInit = "AT&F;E0";
  s.NetReply = 5000;
  s.NetGap = 800;
  ASSERT_TRUE(file.writeCommunication(s));
  const Settings back = file.read();
  EXPECT_EQ(back.portName(), "rfc2217://[::1]:2217");
  EXPECT_EQ(back.Phone, "89001234567");
  EXPECT_EQ(back.ModemInit, "AT&F;E0");
  EXPECT_EQ(back.NetReply, 5000u);
  EXPECT_EQ(back.NetGap, 800u);

  // These are the default values. Their lines must vanish from the file rather than be written
  // out, and reading without them must give the same values again.
  s.Phone.clear();
  s.ModemInit = "ATZ";
  s.NetReply = 2000;
  s.NetGap = 500;
  ASSERT_TRUE(file.writeCommunication(s));
  const QByteArray text = fileBytes(path());
  for (const char* key : {"Phone=", "ModemInit=", "NetReply=", "NetGap="}) EXPECT_FALSE(text.contains(key)) << key;
  const Settings defaults = file.read();
  EXPECT_EQ(defaults.Phone, "");
  EXPECT_EQ(defaults.ModemInit, "ATZ");
  EXPECT_EQ(defaults.NetReply, 2000u);
  EXPECT_EQ(defaults.NetGap, 500u);
}

// The reader takes Verify=no as true, so the switch has to be stored as a number to be read back
// as false.
TEST_F(SettingsTest, VerifyIsWrittenAsAnInteger) {
  SettingsFile file(path());
  ASSERT_TRUE(file.writeVerify(false));
  EXPECT_TRUE(fileBytes(path()).contains("Verify=0"));
  EXPECT_FALSE(file.read().Verify);
  ASSERT_TRUE(file.writeVerify(true));
  EXPECT_TRUE(file.read().Verify);
}

TEST_F(SettingsTest, ComPortNames) {
  // Zero means the name is not a COMn port. A leading zero, a missing number and a trailing space
  // are all rejected, while the case of the letters does not matter.
  const std::pair<const char*, int32_t> cases[] = {{"COM1", 1},  {"com12", 12}, {"COM256", 256}, {"COM0", 0},
                                                   {"COM01", 0}, {"COM", 0},    {"/dev/ttyS0", 0}, {"COM3 ", 0}};
  for (const auto& [name, n] : cases) EXPECT_EQ(comPortNumberOf(name), n) << name;
}

TEST_F(SettingsTest, TheServiceMarkerTakesEffectOnlyWhenReadAgainAndOnlyExactly) {
  SettingsFile file(path());
  // Read before the marker is written, so this copy shows that a write to the file does not reach
  // a Settings already in memory.
  Settings running = file.read();
  ASSERT_TRUE(file.writeServiceMarker());
  EXPECT_FALSE(running.serviceMode()) << "the marker is read at start-up only";
  const Settings next = file.read();
  EXPECT_TRUE(next.serviceMode());

  // Near misses of the marker: one character more, a space in front, and the first character gone.
  // The comparison neither trims nor accepts a part.
  Settings other = next;
  other.UserMarker += "0";
  EXPECT_FALSE(other.serviceMode());
  other.UserMarker = " " + next.UserMarker;
  EXPECT_FALSE(other.serviceMode());
  other.UserMarker = next.UserMarker.substr(1);
  EXPECT_FALSE(other.serviceMode());
}

#ifndef _WIN32  // POSIX rights: a Windows folder marked read-only is still written into
TEST_F(SettingsTest, AReadOnlyFileIsReportedByNameAndKeepsItsContent) {
  writeFile(path(), "[Settings]\nComIndex=1\nTb=200\n");
  test::makeReadOnly(path(), false);
  SettingsFile file(path());
  Settings s = file.read();
  // Both values differ from what the file gives, so a write that got through even partly would
  // show in the reads below.
  s.BaudIndex = 0;
  s.Tb = 999;
  {
    // Root could write the file in spite of its mode, and the failure would not occur.
    test::WithoutRoot unprivileged;
    EXPECT_FALSE(file.writeCommunication(s));
    EXPECT_FALSE(file.writeServiceMarker());
  }
  EXPECT_EQ(fileBytes(path()), QByteArray("[Settings]\nComIndex=1\nTb=200\n"));
  EXPECT_EQ(file.read().Tb, 200u);
  // The file has no BrIndex, so this is the default 4 and not the 0 that was refused.
  EXPECT_EQ(file.read().BaudIndex, 4);
  // The error stays available after the failed call, and its text names the file in the platform's
  // own path notation.
  EXPECT_EQ(file.writeError().caption, "Ошибка");
  EXPECT_EQ(file.writeError().text, "Ошибка записи в файл " + QDir::toNativeSeparators(path()).toStdString() + ".     ");
}
#endif

#ifndef _WIN32  // POSIX rights: a Windows folder marked read-only is still written into
TEST_F(SettingsTest, ADirectoryThatCannotBeWrittenFailsTheFirstWrite) {
  const QString dir = m_dir.filePath(QStringLiteral("ro"));
  ASSERT_TRUE(QDir().mkdir(dir));
  test::makeReadOnly(dir, true);
  SettingsFile file(dir + QStringLiteral("/settings.ini"));
  // Lives to the end of the body, so the check below also runs without root; it is gone before the
  // fixture removes its folder.
  test::WithoutRoot unprivileged;
  EXPECT_FALSE(file.writeCommunication(Settings{}));
  EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/settings.ini")));
}
#endif

// The ends of the 32-bit range; ComIndex = 2147483647 names no port number.
TEST_F(SettingsTest, IntegersAtTheEndsOfTheRangeReadWithoutOverflow) {
  // Adding one to this ComIndex would overflow a signed 32-bit number, so the default port 1 is
  // used instead. Nr is one past the largest such number and must still count as too large, giving
  // 15, instead of wrapping to a negative value that would give 1.
  Settings s = readText("ComIndex=2147483647\nBrIndex=-2147483648\nTb=2147483647\nTp=-2147483648\nNr=2147483648");
  EXPECT_EQ(s.ComPortNumber, 1);
  EXPECT_EQ(s.portName(), "COM1");
  EXPECT_EQ(s.baudRate(), 57600u);
  EXPECT_EQ(s.Tb, 1000u);
  EXPECT_EQ(s.Tp, 0u);
  EXPECT_EQ(s.Nr, 15u);
  // With a key given twice the first line counts: -2147483648 + 1 is -2147483647, where the second
  // line would have given 2.
  s = readText("ComIndex=-2147483648\nComIndex=1");
  EXPECT_EQ(s.ComPortNumber, -2147483647);
  // The largest index that can still be raised by one, giving exactly 2147483647.
  s = readText("ComIndex=2147483646");
  EXPECT_EQ(s.ComPortNumber, 2147483647);
}

TEST_F(SettingsTest, NetworkTimesAreTakenWithinTheirRange) {
  Settings s = readText("NetReply=-1\nNetGap=0");
  EXPECT_EQ(s.NetReply, 1u);
  EXPECT_EQ(s.NetGap, 1u);
  // 4294967296 is 2 to the power 32 and would become 0 if cut to 32 bits, which would then read as
  // 1. The expected upper limit of 10000 shows that the range is applied to the full number.
  s = readText("NetReply=600000\nNetGap=4294967296");
  EXPECT_EQ(s.NetReply, 60000u);
  EXPECT_EQ(s.NetGap, 10000u);
  s = readText("NetReply=3000\nNetGap=80");
  EXPECT_EQ(s.NetReply, 3000u);
  EXPECT_EQ(s.NetGap, 80u);
}

// A port name with a control character is refused where it is read: a NUL
// would cut it short on its way to the system, a line end or an escape
// would garble every message that names it.
TEST_F(SettingsTest, APortNameWithAControlCharacterIsRefusedAtLoad) {
  // The explicit length 11 keeps the NUL and the two characters after it. The third name holds a
  // backslash and an n inside quotes, so the check has to look at the name after unescaping. The
  // last literal is split so that the digit 1 is not read as part of the hex escape.
  for (const QByteArray& port : {QByteArray("/dev/tty\0S0", 11), QByteArray("/dev/ttyUSB0\x1b[2J"),
                                 QByteArray("\"COM1\\nCOM2\""), QByteArray("COM\x7f" "1")}) {
    // ComIndex=3 supplies the fallback, COM4, and Tb stands after the bad line to show that
    // reading goes on past it.
    writeFile(path(), "[Settings]\nComIndex=3\nPort=" + port + "\nTb=300\n");
    std::string problem;
    const Settings s = SettingsFile(path()).read(&problem);
    EXPECT_EQ(s.portName(), "COM4") << port.toStdString();
    EXPECT_EQ(s.Tb, 300u) << "the rest of the file is taken";
    EXPECT_EQ(problem, "В файле настроек " + QDir::toNativeSeparators(path()).toStdString() +
                           " имя порта (Port) содержит управляющие символы; используется порт COM4. Выберите порт в "
                           "настройках связи.");
  }
  writeFile(path(), "[Settings]\nPort=/dev/ttyUSB0\n");
  // Filled beforehand to show that a read without trouble clears the string, so a caller may reuse
  // it.
  std::string problem = "left over";
  EXPECT_EQ(SettingsFile(path()).read(&problem).portName(), "/dev/ttyUSB0");
  EXPECT_EQ(problem, "");
}

#ifndef _WIN32  // FIFOs, devices, and links of another user
// settings.ini is taken only as a regular file of at most 64 KiB, and never
// waited on: anything else gives the defaults and says what it is. A write
// then refuses to replace it.
struct NotAFile {
  // The name also selects what the test puts at the path, so renaming a row means changing the
  // comparisons in the test body.
  const char* name;
  const char* what;
};
void PrintTo(const NotAFile& c, std::ostream* os) { *os << c.name; }

class SettingsNotAFileTest : public SettingsTest, public ::testing::WithParamInterface<NotAFile> {};

TEST_P(SettingsNotAFileTest, GivesTheDefaultsAndSaysWhatItIs) {
  const std::string kind = GetParam().name;
  const QByteArray local = QFile::encodeName(path());
  if (kind == "Fifo") {
    ASSERT_EQ(::mkfifo(local.constData(), 0600), 0);
  } else if (kind == "LinkToDevZero") {
    ASSERT_EQ(::symlink("/dev/zero", local.constData()), 0);
  } else if (kind == "Folder") {
    ASSERT_TRUE(QDir().mkdir(path()));
  }
  // The header and the Tb line take 18 bytes, so the file has 18 + 65536 = 65554, the number in
  // the expected message. Tb=300 stands at the very start, yet 120 is expected: an oversized file
  // is not used even in part.
  if (kind == "Huge") writeFile(path(), "[Settings]\nTb=300\n" + QByteArray(65536, ';'));
  std::string problem;
  const Settings s = SettingsFile(path()).read(&problem);
  EXPECT_EQ(s.Tb, 120u);
  EXPECT_EQ(s.portName(), "COM1");
  EXPECT_EQ(problem, "Файл настроек " + QDir::toNativeSeparators(path()).toStdString() + " не прочитан: " +
                         GetParam().what + ". Используются настройки по умолчанию.");
  SettingsFile file(path());
  // The refusal has to hold for writing as well as for reading, otherwise saving a setting would
  // destroy whatever stands at the path.
  EXPECT_FALSE(file.writeVerify(false));
  EXPECT_NE(file.writeError().text.find(QDir::toNativeSeparators(path()).toStdString()), std::string::npos);
  if (kind == "Fifo") {
    struct stat st {};
    // Had the write put a new file in place by renaming, a regular file would be found here.
    ASSERT_EQ(::lstat(local.constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsNotAFileTest,
                         ::testing::Values(NotAFile{"Fifo", "это канал (FIFO), а не файл"},
                                           NotAFile{"LinkToDevZero", "это символьное устройство, а не файл"},
                                           NotAFile{"Folder", "это папка, а не файл"},
                                           NotAFile{"Huge", "файл слишком велик (65554 байт, допускается не больше "
                                                            "65536)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Written never through a link another user planted in a shared folder; the
// message says why.
TEST_F(SettingsTest, AWriteThroughAnotherUsersLinkInASharedFolderIsRefusedAndSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "a link of another user's takes root to make (lchown)";
  const QString shared = m_dir.filePath(QStringLiteral("tmp"));
  ASSERT_TRUE(QDir().mkdir(shared));
  const QString victim = m_dir.filePath(QStringLiteral("victim"));
  writeFile(victim, "victim");
  const QString ini = shared + QStringLiteral("/settings.ini");
  ASSERT_EQ(::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(ini).constData()), 0);
  // lchown changes the link itself; chown would follow it and give away the victim file instead.
  // The sticky, world-writable mode set next completes the situation in which the link must be
  // refused.
  ASSERT_EQ(::lchown(QFile::encodeName(ini).constData(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
  SettingsFile file(ini);
  EXPECT_FALSE(file.writeVerify(false));
  EXPECT_EQ(fileBytes(victim), QByteArray("victim"));
  const std::string text = file.writeError().text;
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // rest of the message, after the words about the symbolic link, is left unchecked.
  EXPECT_EQ(text.rfind("Ошибка записи в файл " + QDir::toNativeSeparators(ini).toStdString() + ".     \rЗапись отклонена: "
                       "путь ведёт через символическую ссылку ", 0),
            0u)
      << text;
}
#endif

// Unlike readText, these rows carry the whole file, because the section header, the byte order
// mark and the line ends are part of what is tested.
struct CaseText {
  const char* text;
  int32_t port;
  uint32_t tb;
};

class SettingsLetterCaseTest : public SettingsTest, public ::testing::WithParamInterface<CaseText> {};

TEST_P(SettingsLetterCaseTest, KeysAndSectionAreFoundWhateverTheirCase) {
  writeFile(path(), GetParam().text);
  const Settings s = SettingsFile(path()).read();
  EXPECT_EQ(s.ComPortNumber, GetParam().port);
  EXPECT_EQ(s.Tb, GetParam().tb);
}

// The third row has a byte order mark, a comment, CRLF line ends and spaces around the equals
// sign. The last two show that keys count only inside the right section: Tb=1 under [Other] is
// passed over, and [Settingsx] does not match, which leaves the default 120.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsLetterCaseTest,
    ::testing::Values(CaseText{"[settings]\ncomindex=2\ntb=300\n", 3, 300},
                      CaseText{"[SETTINGS]\nCOMINDEX=3\nTB=310\n", 4, 310},
                      CaseText{"\xEF\xBB\xBF; Windows\r\n[Settings]\r\nComIndex = 4\r\nTb = 320\r\n", 5, 320},
                      CaseText{"[Other]\nTb=1\n[settings]\nTb=330\n", 1, 330},
                      CaseText{"Tb=1\n[Settingsx]\nTb=2\n", 1, 120}));

TEST_F(SettingsTest, AWriteChangesTheKeysWhereTheyStandAndKeepsEveryOtherLine) {
  const QByteArray before = "; set up by the service\r\n[settings]\r\ncomindex=5\r\ntb=300\r\n\r\n[Other]\r\nTb=1\r\n";
  writeFile(path(), before);
  SettingsFile file(path());
  Settings s = file.read();
  s.Tb = 400;
  s.Nr = 7;
  ASSERT_TRUE(file.writeCommunication(s));
  // Tb changes in place and keeps its lower-case key. The keys that were absent are added after
  // the section's last key and before the blank line, with the CRLF ends of the file. Tb under
  // [Other] stays 1, and settings at their defaults that are written only when set, such as
  // Address, add no line.
  EXPECT_EQ(fileBytes(path()),
            QByteArray("; set up by the service\r\n[settings]\r\ncomindex=5\r\ntb=400\r\nBrIndex=4\r\nTp=250\r\nNr=7\r\n"
                       "\r\n[Other]\r\nTb=1\r\n"));
  EXPECT_EQ(file.read().Tb, 400u);
  EXPECT_EQ(file.read().portName(), "COM6");
}

TEST_F(SettingsTest, PortNamesThatNeedQuotesReadBackAsWritten) {
  SettingsFile file(path());
  Settings s;
  // After a plain name come a leading space with a semicolon, a backslash with a double quote, and
  // letters outside ASCII. Each is compared in full, so a trimmed space or a lost escape would
  // fail.
  for (const char* name : {"/dev/ttyUSB0", " COM 7;x", "a\\b\"c", "Порт 1"}) {
    s.setPortName(name);
    ASSERT_TRUE(file.writeCommunication(s));
    EXPECT_EQ(file.read().portName(), name);
  }
}

#ifndef _WIN32  // POSIX rights: a Windows folder marked read-only is still written into
// A settings.ini kept writable in a folder that is not (a shared install):
// written into the file itself, no lock or temporary file beside it needed.
TEST_F(SettingsTest, AWritableFileInAReadOnlyDirectoryIsUpdatedInPlace) {
  const QString dir = m_dir.filePath(QStringLiteral("ro"));
  ASSERT_TRUE(QDir().mkdir(dir));
  const QString ini = dir + QStringLiteral("/settings.ini");
  writeFile(ini, "[Settings]\nTb=200\n");
  ::chmod(ini.toLocal8Bit().constData(), 0666);
  // Must follow writeFile, which needs to create the file here. From now on an unprivileged user
  // can change the file but cannot add anything beside it.
  test::makeReadOnly(dir, true);
  SettingsFile file(ini);
  Settings s = file.read();
  s.Tb = 450;
  {
    // Without this root could create files in the folder, and the path that writes in place would
    // not be put to the test.
    test::WithoutRoot unprivileged;
    EXPECT_TRUE(file.writeCommunication(s));
    EXPECT_TRUE(file.writeVerify(false));
  }
  EXPECT_EQ(file.read().Tb, 450u);
  EXPECT_FALSE(file.read().Verify);
  // Exactly one entry, hidden ones included, means that nothing was left next to settings.ini.
  EXPECT_EQ(QDir(dir).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).size(), 1);
}
#endif

// The bus address: 0..99 as stored, outside its range its nearest limit as
// every protocol setting; written only when not 0, so a cable's file stays as it was.
struct AddressCase {
  const char* name;
  const char* line;
  uint8_t address;
};

class SettingsAddressTest : public SettingsTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(SettingsAddressTest, ReadsAsTheMetersAddressOrItsNearestLimit) {
  EXPECT_EQ(readText(GetParam().line).Address, GetParam().address);
}

// 100 and 99999999999 both come down to 99 and -1 goes up to 0, while x is no number and gives the
// default, which is also 0.
INSTANTIATE_TEST_SUITE_P(Settings, SettingsAddressTest,
                         ::testing::Values(AddressCase{"Missing", "Tb=120", 0}, AddressCase{"One", "Address=1", 1},
                                           AddressCase{"Highest", "Address=99", 99}, AddressCase{"Beyond", "Address=100", 99},
                                           AddressCase{"Huge", "Address=99999999999", 99},
                                           AddressCase{"Negative", "Address=-1", 0}, AddressCase{"Text", "Address=x", 0},
                                           AddressCase{"AnyCase", "address=12", 12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsTest, TheAddressIsWrittenWhenSetAndGoneAtZero) {
  SettingsFile file(path());
  Settings s;
  s.Address = 42;
  ASSERT_TRUE(file.writeCommunication(s));
  EXPECT_TRUE(fileBytes(path()).contains("Address=42"));
  EXPECT_EQ(file.read().Address, 42);
  s.Address = 0;
  ASSERT_TRUE(file.writeCommunication(s));
  // Searched without the equals sign, so a line left behind with an empty value or odd spacing
  // would be caught too.
  EXPECT_FALSE(fileBytes(path()).contains("Address"));
  EXPECT_EQ(file.read().Address, 0);
}

// Typed input is judged more strictly than the file: 100 is rejected here, where the file's
// Address=100 becomes 99. A leading zero is allowed, so 07 is 7, but a sign, a space, a trailing
// letter or an empty text gives no address.
TEST(Settings, BusAddressesAsTyped) {
  for (const auto& [text, want] : std::vector<std::pair<std::string, std::optional<uint8_t>>>{
           {"0", 0}, {"7", 7}, {"07", 7}, {"99", 99}, {"100", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt},
           {" 7", std::nullopt}, {"7a", std::nullopt}, {"999", std::nullopt}})
    EXPECT_EQ(busAddressOf(text), want) << text;
}

}  // namespace
}  // namespace orbis
