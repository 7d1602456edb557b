/*
 * Checks the operation that writes the editor's configuration into the meter: it reads the meter's
 * memory, lays the edited fields and systems over it, saves a backup, writes 32 blocks and reads
 * them back. WriteTest arranges a meter image and an editor image that differ, keeps snapshots of
 * both, and works out by itself what the meter should hold. The tests then break the run at a
 * chosen request, block, answer or cancel check. Request numbers matter throughout: 1 to 35 are
 * the read phase, 36 is F1, 37 to 68 the writes, and 69 to 100 the read-back.
 */
#include <QDirIterator>
#include <QFileInfo>
#include <QRegularExpression>

#include "layouts.h"
#include "model/configcompare.h"
#include "opsfixture.h"

namespace orbis::test {
namespace {

// These three texts tell the phases apart: counting the log entries that begin with each gives the
// blocks handled in that phase.
const std::string kReadText = "text Ждите, идет чтение конфигурации";
const std::string kWriteText = "text Ждите, идет запись конфигурации";
const std::string kVerifyText = "text Ждите, идет проверка конфигурации";

// The program's image: three systems and device-wide fields of its own.
TConfigImage editedImage() {
  // The layout comes first and the single fields are set over it. Their values differ from the
  // meter's where a test needs to see whose value won, such as serial number 777 here against 1234
  // there.
  TConfigImage img = layoutImage({2, 7, 5});
  img.setU32be(off::DevNum, 777);
  img.setU8(off::BusAddr, 42);
  img.setU8(off::TspType, 1);
  img.setU8(off::IoutParam, 3);
  img.setU8(off::IoutProg, 12);
  img.setU8(off::ImpsOut, 1);
  img.setU8(off::ImpsOut + 1, 7);
  img.setU8(off::ImpsOut + 2, 19);
  img.setU8(off::SysStopMask, 0x04);
  img.setU8(off::SysOnMask, 0x03);
  img.setU8(off::RepDay, 0x15);
  // 1.5 is 0x3FC00000 as a big-endian float, the value the main test looks for in the meter.
  img.setF32be(off::Gclear, 1.5f);
  return img;
}

// The meter's own memory: a pattern with a configuration of its own.
TConfigImage meterOwnImage() {
  TConfigImage img = patternImage(11);
  const TConfigImage layout = layoutImage({0, 5});
  // Copies the system area, both ends included, from a layout with two systems, so the pattern's
  // bytes do not pass for a system configuration. Outside it the pattern stays, to reveal bytes a
  // write should have left alone.
  for (int a = off::SysCount; a <= off::PMeasMask; ++a) img.setU8(a, layout.u8(a));
  // Runs after the copy, so the links end up zero whether or not they lie in the copied range.
  for (int n = 1; n <= kSystems; ++n) img.setU8(TConfigImage::at(off::SysLink, n, 1), 0);
  img.setU32be(off::DevNum, 1234);
  return img;
}

// Expectations are built from the snapshots, not from live state, so they can be computed before
// or after the click.
class WriteTest : public OpsTest {
 protected:
  void SetUp() override { arrange(sim::Preset::Orb26, meterOwnImage(), editedImage()); }

  // Can be called again inside a test to start from other images: it renews the snapshots too, and
  // the checks below then refer to the new state.
  void arrange(sim::Preset preset, const TConfigImage& meterImg, const TConfigImage& editor) {
    emulator().setConfig(bytesOf(meterImg));
    emulator().applyPreset(preset);
    // Read from the emulator after the preset, not copied from meterImg, so it includes whatever
    // the preset changed in the memory.
    m_meterBefore = meterImage();
    loadEditor(editor);
    // Taken from the workspace after loading, so a change made by the load itself does not count
    // as one made by the write.
    m_editorImage = ws.ConfigImage;
    m_systems = ws.Systems;
  }

  // What the meter must hold after the write: its own image, the edited
  // device-wide fields over it, the systems stored over that.
  TConfigImage expectedMeter(bool service) {
    TConfigImage merged = m_meterBefore;
    // Address and length in bytes, 14 bytes in all. The serial number is not listed because it
    // goes to the meter in service mode alone.
    const int kept[][2] = {{off::BusAddr, 1}, {off::TspType, 1},     {off::IoutParam, 1}, {off::IoutProg, 1},
                           {off::ImpsOut, 3}, {off::SysStopMask, 1}, {off::SysOnMask, 1}, {off::RepDay, 1},
                           {off::Gclear, 4}};
    for (const auto& k : kept) std::copy_n(m_editorImage.data() + k[0], k[1], merged.data() + k[0]);
    if (service) std::copy_n(m_editorImage.data() + off::DevNum, 4, merged.data() + off::DevNum);
    // A separate workspace leaves ws untouched. The systems must be loaded from the editor's image
    // before ConfigImage is replaced, since StoreSystems then puts them into the merged image; the
    // other way round, the meter's own systems would be stored.
    Workspace other;
    other.ConfigImage = m_editorImage;
    other.LoadSystems();
    other.ConfigImage = merged;
    EXPECT_TRUE(other.StoreSystems());
    return other.ConfigImage;
  }

  // Covers both sides: the meter got no block and kept its memory, and the editor kept its image
  // and systems. Port and progress panel must be closed whatever ended the run.
  void expectNothingWritten() {
    EXPECT_TRUE(blockWrites(emulator().requestLog()).empty());
    EXPECT_EQ(meterImage(), m_meterBefore);
    EXPECT_EQ(ws.ConfigImage, m_editorImage);
    EXPECT_EQ(ws.Systems, m_systems);
    EXPECT_FALSE(link().PortOpen);
    EXPECT_FALSE(host.progressVisible());
  }

  // The log without the per-block entries.
  std::vector<std::string> outline() const {
    std::vector<std::string> out;
    for (const std::string& e : host.log)
      if (e.rfind("text ", 0) != 0 && e.rfind("pos ", 0) != 0 && e.rfind("counters ", 0) != 0) out.push_back(e);
    return out;
  }

  TConfigImage m_meterBefore;
  TConfigImage m_editorImage;
  Array1<TSystemRec, kSystems> m_systems;
};

TEST_F(WriteTest, ReadsBackMergesBacksUpWritesAndVerifies) {
  // Kept in a variable because lastBackup() is asked of the same object after the write.
  Operations op = ops();
  ASSERT_EQ(op.mxFSB_WriteClick(), OpResult::Done);

  const std::vector<std::string> want = {"editor image",  "show 32 Ждите, идёт поиск прибора",
                                         "hide",          "editor checks",
                                         "editor StoreSystems", "show 32 Ждите, идёт поиск прибора",
                                         "hide",          "editor replace"};
  // The panel is shown twice, once for reading and once for writing and checking together. The
  // checks and StoreSystems fall between the two, once the meter's memory is known.
  EXPECT_EQ(outline(), want);
  // 32 blocks in each of three phases: read, write and check.
  EXPECT_EQ(host.entries("text ").size(), 96u);
  EXPECT_EQ(host.entries(kReadText).size(), 32u);
  EXPECT_EQ(host.entries(kWriteText).size(), 32u);
  EXPECT_EQ(host.entries(kVerifyText).size(), 32u);
  EXPECT_EQ(blockPauses.pauses(), std::vector<uint32_t>(32, 40));

  // Requests: identification, F1, 32 reads, the word; F1, 32 writes, 32 reads, the word.
  const auto log = emulator().requestLog();
  // The meter is identified once, though F1 is sent twice: the write phase relies on the
  // identification made before the read phase.
  EXPECT_EQ(emulator().requestCount(sim::Command::Identify), 1);
  EXPECT_EQ(emulator().requestCount(sim::Command::F1), 2);
  EXPECT_EQ(emulator().requestCount(sim::Command::ReadAux), 2);
  EXPECT_EQ(blockReads(log).size(), 64u);
  const auto writes = blockWrites(log);
  ASSERT_EQ(writes.size(), 32u);
  for (int k = 0; k < 32; ++k) EXPECT_EQ(writes[static_cast<size_t>(k)].address, 64 * k);

  const TConfigImage want2 = expectedMeter(false);
  // Compares all of the memory; the single fields below only make a failure easier to place.
  EXPECT_EQ(meterImage(), want2);
  // Outside service mode the meter keeps its serial number; the other fields are the editor's.
  EXPECT_EQ(meterImage().u32be(off::DevNum), 1234u);
  EXPECT_EQ(meterImage().u8(off::BusAddr), 42);
  EXPECT_EQ(meterImage().u8(off::RepDay), 0x15);
  EXPECT_EQ(meterImage().u32be(off::Gclear), 0x3FC00000u);
  // The three systems of the editor replaced the two the meter had.
  EXPECT_EQ(meterImage().u8(off::SysCount), 3);
  // Memory the program does not edit keeps the meter's bytes.
  EXPECT_EQ(meterImage().u32be(off::FlowSpare1), m_meterBefore.u32be(off::FlowSpare1));
  EXPECT_EQ(meterImage().u8(off::Clear300 + 5), m_meterBefore.u8(off::Clear300 + 5));

  // The program's image is now the one written; the systems were not reloaded.
  EXPECT_EQ(ws.ConfigImage, want2);
  EXPECT_EQ(ws.Systems, m_systems);
  EXPECT_FALSE(link().PortOpen);
  EXPECT_TRUE(host.messages().empty());

  // The backup holds the meter's memory from before, named by its serial number.
  const QStringList files = backups();
  ASSERT_EQ(files.size(), 1);
  // The name is the serial number, then groups of eight and six digits. It starts with 1234, the
  // meter's number, not with the 777 of the editor.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^1234-\\d{8}-\\d{6}\\.rtc$")).match(files[0]).hasMatch())
      << files[0].toStdString();
  EXPECT_EQ(op.lastBackup(), paths.backupsDir() + "/" + files[0]);
  QFile f(paths.backupsDir() + "/" + files[0]);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Reads the raw file, so the backup must be the bare memory image with nothing before or after
  // it.
  EXPECT_EQ(f.readAll(), QByteArray(reinterpret_cast<const char*>(m_meterBefore.data()), kImageSize));
}

// Late replies in the read phase, to the block writes and in the
// verification's read-back: the meter ends up with exactly the merged image,
// or the write fails with its message.
struct WriteLateCase {
  // A failing case may still have written everything: when the read-back fails, the new image is
  // already in the meter. That is why the outcome and the written flag are separate.
  const char* name;
  LateReplies late;
  std::string error;  // empty: the write succeeds
  bool written;       // the blocks went out before the failure
};

// GoogleTest prints a failed case by its name with this, instead of dumping the bytes of the
// struct.
void PrintTo(const WriteLateCase& c, std::ostream* os) { *os << c.name; }

class WriteLateTest : public WriteTest, public ::testing::WithParamInterface<WriteLateCase> {};

TEST_P(WriteLateTest, WritesTheExactImageOrFails) {
  const WriteLateCase& c = GetParam();
  arrangeLateReplies(c.late);
  const OpResult r = ops().mxFSB_WriteClick();
  if (c.error.empty()) {
    // The first message is added to a failure to show why the write stopped; the test for empty
    // keeps it from indexing an empty list.
    ASSERT_EQ(r, OpResult::Done) << (host.messages().empty() ? std::string() : host.messages()[0]);
    EXPECT_EQ(ws.ConfigImage, expectedMeter(false));
    EXPECT_TRUE(host.messages().empty());
  } else {
    EXPECT_EQ(r, OpResult::Failed);
    const auto messages = host.messages();
    ASSERT_EQ(messages.size(), 1u);
    // Compares the beginning only, because the message may go on with the backup's name and other
    // lines.
    EXPECT_EQ(messages[0].rfind("error Ошибка|" + c.error, 0), 0u) << messages[0];
  }
  // Does not depend on the result: a failed run is held to one of two exact states, the complete
  // new image or no change at all.
  if (c.written)
    EXPECT_EQ(meterImage(), expectedMeter(false));
  else
    expectNothingWritten();
}

// Replies: 1 identification, 2 F1, 3..34 blocks, 35 word; 36 F1, 37..68
// block writes, 69..100 the read-back.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteLateTest,
    ::testing::Values(WriteLateCase{"EverySecondTb20Tp0Nr8", {20, 0, 8, 60, 2, 1}, "", true},
                      WriteLateCase{"EveryThirdTb20Tp20Nr10", {20, 20, 10, 70, 3, 1}, "", true},
                      WriteLateCase{"ReadPhaseTb20Tp0Nr8", {20, 0, 8, 60, 1, 3}, msg::kReadError, false},
                      WriteLateCase{"ReadBackTb20Tp20Nr10", {20, 20, 10, 70, 1, 69}, msg::kVerifyReadError, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteTest, ServiceModeWritesTheSerialNumber) {
  // The marker is written to the settings file and read back, and serviceMode() is asserted before
  // the write, so the test cannot pass in ordinary mode.
  SettingsFile file(QString::fromStdString((programDir.path() / "settings.ini").string()));
  ASSERT_TRUE(file.writeServiceMarker());
  settings.UserMarker = file.read().UserMarker;
  ASSERT_TRUE(settings.serviceMode());
  ASSERT_EQ(ops().mxFSB_WriteClick(), OpResult::Done);
  EXPECT_EQ(meterImage(), expectedMeter(true));
  // The editor's number, where the ordinary write leaves 1234 in place.
  EXPECT_EQ(meterImage().u32be(off::DevNum), 777u);
}

// The first write leaves serial number 1234 in the meter, so both backup names begin alike; the
// second must still not replace the first.
TEST_F(WriteTest, TwoWritesKeepTwoBackups) {
  ASSERT_EQ(ops().mxFSB_WriteClick(), OpResult::Done);
  ASSERT_EQ(ops().mxFSB_WriteClick(), OpResult::Done);
  EXPECT_EQ(backups().size(), 2);
}

TEST_F(WriteTest, WithoutVerifyNothingIsReadBackAfterTheLastBlock) {
  settings.Verify = false;
  ASSERT_EQ(ops().mxFSB_WriteClick(), OpResult::Done);
  // The 32 reads are those the merge needs before the write. With verification on there are 64.
  EXPECT_EQ(blockReads(emulator().requestLog()).size(), 32u);
  EXPECT_TRUE(host.entries(kVerifyText).empty());
}

TEST_F(WriteTest, AMeterThatKeepsADifferentByteFailsTheVerificationNamingTheField) {
  sim::FailureModes f;
  // at() counts from 1, so this is the first byte of the second channel's four, at Gmax + 4. The
  // message must name that channel and field.
  f.keepDifferentAddress = TConfigImage::at(off::Gmax, 2, 4);
  f.keepDifferentValue = 0x00;  // 16.0 starts with 0x41
  emulator().setFailures(f);
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Failed);
  ASSERT_EQ(backups().size(), 1);
  EXPECT_EQ(host.messages(), std::vector<std::string>{
                                 "error Ошибка|Ошибка проверки записи: прибор хранит другие значения полей Канал расхода 2: Gв.     \r" +
                                 backupLine(backups()[0]) +
                                 "\rЧтобы восстановить её, откройте этот файл и запишите его в прибор."});
  EXPECT_EQ(ws.ConfigImage, m_editorImage) << "an unverified write does not replace the program's image";
  EXPECT_FALSE(link().PortOpen);
  EXPECT_FALSE(host.progressVisible());
}

// Every way the verification fails comes after the last block was written:
// the message names the backup and how to put it back, as a failed block
// write does. Beside the meter that keeps another value (above): the
// read-back fails at its first block or at its last.
struct VerifyFailCase {
  const char* name;
  // Sets the failure in a fresh FailureModes, so a row changes only what it needs.
  std::function<void(sim::FailureModes&)> arrange;
  std::string head;
};

void PrintTo(const VerifyFailCase& c, std::ostream* os) { *os << c.name; }

class VerifyFailTest : public WriteTest, public ::testing::WithParamInterface<VerifyFailCase> {};

TEST_P(VerifyFailTest, NamesTheBackupAndHowToPutItBack) {
  sim::FailureModes f;
  GetParam().arrange(f);
  emulator().setFailures(f);
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Failed);
  ASSERT_EQ(backups().size(), 1);
  const auto messages = host.messages();
  ASSERT_EQ(messages.size(), 1u);
  const std::string expected = "error Ошибка|" + GetParam().head + "\r" + backupLine(backups()[0]) +
                               "\rЧтобы восстановить её, откройте этот файл и запишите его в прибор.";
  // A port that went away adds its reason on a line of its own after this.
  EXPECT_EQ(messages[0].rfind(expected, 0), 0u) << messages[0];
  // The file the message points to must really hold the old memory, otherwise putting it back
  // would not undo the write.
  EXPECT_EQ(backup(backups()[0]), m_meterBefore);
}

// Requests: 1 identification, 2 F1, 3..34 blocks, 35 word; 36 F1, 37..68
// block writes, 69..100 the read-back.
INSTANTIATE_TEST_SUITE_P(
    Table, VerifyFailTest,
    ::testing::Values(VerifyFailCase{"ReadBackFirstBlock", [](sim::FailureModes& f) { f.hangUpAt = 69; },
                                     msg::kVerifyReadError},
                      VerifyFailCase{"ReadBackLastBlock", [](sim::FailureModes& f) { f.hangUpAt = 100; },
                                     msg::kVerifyReadError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteTest, ADifferentByteOutsideTheWrittenFieldsIsNoError) {
  sim::FailureModes f;
  f.keepDifferentAddress = off::Clear300;
  // Inverting the old byte makes sure that the stored value differs from it. The write still
  // succeeds, so the verification compares the fields the program sets, not the whole memory.
  f.keepDifferentValue = static_cast<uint8_t>(~m_meterBefore.u8(off::Clear300));
  emulator().setFailures(f);
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Done);
  EXPECT_TRUE(host.messages().empty());
}

TEST_F(WriteTest, ABackupThatCannotBeSavedAsksAndNoWritesNothing) {
  blockBackups();
  // No to the question about going on without a backup, the only one this run asks.
  host.answers = {false};
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Refused);
  const std::string question = backupQuestion();
  // The digits after the serial number change from run to run, so the text is checked in two
  // parts, up to "1234-" and from ".rtc" on.
  EXPECT_EQ(question.rfind("question Внимание!|Не удалось сохранить конфигурацию прибора в файл " +
                                   QDir::toNativeSeparators(paths.backupsDir()).toStdString() + "/1234-",
                               0),
            0u)
      << question;
  EXPECT_NE(question.find(".rtc.     \rЗаписать конфигурацию"), std::string::npos);
  expectNothingWritten();
}

TEST_F(WriteTest, ABackupThatCannotBeSavedAsksAndYesWrites) {
  QDir().mkpath(paths.dataDir());
  // A plain file at the path of the backups folder keeps that folder from being created. Its
  // parent must exist first, hence mkpath above.
  QFile blocker(paths.backupsDir());
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  host.answers = {true};
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Done);
  // With Yes the write is a full one, the same as with a backup.
  EXPECT_EQ(meterImage(), expectedMeter(false));
}

struct CheckCase {
  const char* name;
  sim::Preset preset;
  // Schemes by position, the first for system 1, as layoutImage takes them.
  std::vector<SchemeKind> schemes;
  std::string message;  // empty: written
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class WriteCheckTest : public WriteTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(WriteCheckTest, ModelChecks) {
  const CheckCase& c = GetParam();
  // Replaces what SetUp arranged, so expectNothingWritten compares with the images of this row.
  arrange(c.preset, meterOwnImage(), layoutImage(c.schemes));
  const OpResult r = ops().mxFSB_WriteClick();
  if (c.message.empty()) {
    EXPECT_EQ(r, OpResult::Done);
    EXPECT_TRUE(host.messages().empty());
    EXPECT_EQ(blockWrites(emulator().requestLog()).size(), 32u);
  } else {
    EXPECT_EQ(r, OpResult::Refused);
    EXPECT_EQ(host.messages(), std::vector<std::string>{"error Ошибка|" + c.message});
    // The meter's memory has been read by then, but the refusal comes before the backup, so no
    // file is left behind.
    EXPECT_EQ(blockReads(emulator().requestLog()).size(), 32u) << "refused after the read-back";
    expectNothingWritten();
    EXPECT_TRUE(backups().empty());
  }
}

const std::string kOnlyOrb24 = "Данную конфигурацию можно записать только в ОРБИС-24.     ";
const std::string kNotNav05 = "Данную конфигурацию невозможно записать в НАВ-05.     ";
const std::string kMoreThan4 = "Данную конфигурацию (больше 4 каналов расхода) невозможно записать в ОРБИС-24.     ";

// Scheme 2 counts as two flow channels and scheme 5 as one: {2, 2} gives 4 and fits Orb24, {2, 2,
// 5} gives 5 and does not. Orb26 takes the six of {2, 2, 2}. Nav05k accepts scheme 5 in positions
// 1 and 2 and nothing in the third.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteCheckTest,
    ::testing::Values(CheckCase{"Scheme10OnOrb26", sim::Preset::Orb26, {10, 5}, kOnlyOrb24},
                      CheckCase{"Scheme11WithoutWord", sim::Preset::Zir26, {2, 11}, kOnlyOrb24},
                      CheckCase{"Scheme10OnOrb24", sim::Preset::Orb24, {10, 5}, ""},
                      CheckCase{"FiveFlowChannelsOnOrb24", sim::Preset::Orb24, {2, 2, 5}, kMoreThan4},
                      CheckCase{"FourFlowChannelsOnOrb24", sim::Preset::Orb24, {2, 2}, ""},
                      CheckCase{"FlowMeterOnPosition1OfNav05", sim::Preset::Nav05k, {5}, ""},
                      CheckCase{"FlowMetersOnPositions1And2OfNav05", sim::Preset::Nav05k, {5, 5}, ""},
                      CheckCase{"FlowMeterOnPosition3OfNav05", sim::Preset::Nav05k, {5, 5, 5}, kNotNav05},
                      CheckCase{"OtherSchemeOnNav05", sim::Preset::Nav05k, {0}, kNotNav05},
                      CheckCase{"SixChannelsOnOrb26", sim::Preset::Orb26, {2, 2, 2}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct WriteFailCase {
  const char* name;
  std::function<void(sim::Emulator&)> arrange;
  std::string message;
  // Tells how far the read phase got: 0 when the type is refused, 32 when the memory was read in
  // full and the word after it failed.
  size_t reads;  // ReadBlock requests sent
};
void PrintTo(const WriteFailCase& c, std::ostream* os) { *os << c.name; }

class WriteFailTest : public WriteTest, public ::testing::WithParamInterface<WriteFailCase> {};

TEST_P(WriteFailTest, FailsBeforeAnythingIsWritten) {
  const WriteFailCase& c = GetParam();
  c.arrange(emulator());
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Failed);
  EXPECT_EQ(host.messages(), std::vector<std::string>{"error Ошибка|" + c.message + lostLine()});
  EXPECT_EQ(blockReads(emulator().requestLog()).size(), c.reads);
  expectNothingWritten();
  // The editor's systems must not be stored into the image until the read phase has succeeded.
  EXPECT_FALSE(host.contains("editor StoreSystems"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, WriteFailTest,
    ::testing::Values(
        WriteFailCase{"QebMuxIsUnknown", [](sim::Emulator& e) { e.applyPreset(sim::Preset::QebMux); },
                      "Неизвестный тип прибора.     ", 0},
        WriteFailCase{"ReadBackBlock5",
                      [](sim::Emulator& e) {
                        sim::FailureModes f;
                        // Blocks 0 to 4 are answered once each and block 5 is tried five times,
                        // which makes the ten reads expected.
                        f.stopAtReadBlock = 5;
                        e.setFailures(f);
                      },
                      "Ошибка чтения из прибора.     ", 5 + 5},  // blocks 0..4, then Nr attempts
        WriteFailCase{"ModificationWord",
                      [](sim::Emulator& e) {
                        sim::FailureModes f;
                        // 1 + 1 + 32 + 1 = 35, so the line drops at the word, after the last block
                        // has been read.
                        f.hangUpAt = 35;  // identification, F1, 32 blocks, then the word
                        e.setFailures(f);
                      },
                      "Ошибка чтения из прибора [MODIF1].     ", 32}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteTest, PortThatCannotBeOpened) {
  settings.setPortName(programDir.path().string() + "/no-such-port");
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Failed);
  // The whole log is compared: the editor's image is fetched before the port is opened, and no
  // progress panel appears when opening fails.
  EXPECT_EQ(host.log, (std::vector<std::string>{"editor image",
                                                "error Ошибка|Ошибка инициализации COM порта.\rПорт используется "
                                                "другой программой или не существует.     " +
                                                    missingPortLine(settings.portName())}));
  expectNothingWritten();
}

TEST_F(WriteTest, NoSystemConfiguredIsRefusedByTheStoreAfterTheReadBack) {
  arrange(sim::Preset::Orb26, meterOwnImage(), layoutImage({}));
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Refused);
  EXPECT_EQ(host.messages(),
            std::vector<std::string>{"error Ошибка|Отсутствуют данные для записи.     \rНе сконфигурированны системы."});
  // An empty configuration is noticed at StoreSystems, not at the start, so the meter has already
  // been read once.
  EXPECT_EQ(blockReads(emulator().requestLog()).size(), 32u);
  expectNothingWritten();
}

TEST_F(WriteTest, GapsDeclinedWriteNothing) {
  // Systems 2 and 5 are filled, with gaps before and between them, which makes the program offer
  // to close up the order.
  arrange(sim::Preset::Orb26, meterOwnImage(), layoutImage({kNoScheme, 0, kNoScheme, kNoScheme, 5}));
  host.answers = {false};
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Refused);
  EXPECT_EQ(host.messages(), std::vector<std::string>{
                                 "question Выстроить?|Системы должны быть заполнены по порядку, без пропуска "
                                 "несконфигурированных.     \rВыстроить системы по порядку автоматически?"});
  expectNothingWritten();
  // SlotScheme counts from 1. After No the systems must still be in the positions the user gave
  // them.
  EXPECT_EQ(ws.SlotScheme[2], 0);
  EXPECT_EQ(ws.SlotScheme[5], 5);
}

TEST_F(WriteTest, GapsClosedWriteTheSystemsInOrder) {
  arrange(sim::Preset::Orb26, meterOwnImage(), layoutImage({kNoScheme, 0, kNoScheme, kNoScheme, 5}));
  host.answers = {true};
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Done);
  EXPECT_EQ(meterImage().u8(off::SysCount), 2);
  // Scheme 0 moves from position 2 to 1 and scheme 5 from 5 to 2. The meter stores them side by
  // side, the first at SysScheme itself.
  EXPECT_EQ(meterImage().u8(off::SysScheme), 0);
  EXPECT_EQ(meterImage().u8(off::SysScheme + 1), 5);
  // The program's image takes over the closed order too, as it is the one that was written.
  EXPECT_EQ(ws.ConfigImage, meterImage());
}

TEST_F(WriteTest, ABlockWriteFailureLeavesTheEarlierBlocksInTheMeterAndTheProgramImageAlone) {
  sim::FailureModes f;
  f.stopAtWriteBlock = 20;
  emulator().setFailures(f);
  const TConfigImage want = expectedMeter(false);
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Failed);
  ASSERT_EQ(backups().size(), 1);
  EXPECT_EQ(host.messages(), std::vector<std::string>{afterWritesText(msg::kWriteError, 20, 32)});
  const TConfigImage now = meterImage();
  // Blocks count from 0, so 20 of them, 0 to 19, hold the new image and the remaining 12 the old
  // one.
  for (int k = 0; k < 32; ++k)
    EXPECT_TRUE(std::equal(now.block(k), now.block(k) + 64, (k < 20 ? want : m_meterBefore).block(k))) << "block " << k;
  EXPECT_EQ(ws.ConfigImage, m_editorImage);
  EXPECT_EQ(ws.Systems, m_systems);
  EXPECT_FALSE(link().PortOpen);
  EXPECT_FALSE(host.progressVisible());
  // The error is in the same log, so it was reported before the panel was hidden and nothing
  // follows the hide.
  EXPECT_EQ(host.log.back(), "hide");
}

TEST_F(WriteTest, CancelInTheWritePhaseStopsAtTheNextBlock) {
  // Checks: identification, F1, 32 reads, word, F1 (36), then one per block;
  // the sixth block's check says stop.
  host.cancelAtCheck = 36 + 6;
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Cancelled);
  EXPECT_EQ(blockWrites(emulator().requestLog()).size(), 5u);
  EXPECT_EQ(ws.ConfigImage, m_editorImage);
  EXPECT_FALSE(link().PortOpen);
  EXPECT_FALSE(host.progressVisible());
  ASSERT_EQ(backups().size(), 1);
  EXPECT_EQ(host.messages(), std::vector<std::string>{afterWritesText(msg::kInterrupted, 5, 32)});
}

// Where the stop comes decides what the user is told: nothing was written,
// or every block was and only the check is missing.
TEST_F(WriteTest, CancelBeforeTheFirstBlockSaysTheMeterWasNotChanged) {
  // Checks 1 and 2 are the identification and F1, so the fifth falls on the third block read.
  host.cancelAtCheck = 5;  // in the read phase
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Cancelled);
  EXPECT_EQ(host.messages(),
            std::vector<std::string>{"info Информация|Операция прервана. Конфигурация прибора не изменена.     "});
  expectNothingWritten();
}

TEST_F(WriteTest, CancelInTheVerificationSaysAllWasWrittenButNotChecked) {
  // Check 71: 36 before the writes, 32 for the blocks, then the third block of the read-back. All
  // blocks are in the meter by then, so the message is an error that names the backup.
  host.cancelAtCheck = 36 + 32 + 3;
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Cancelled);
  EXPECT_EQ(meterImage(), expectedMeter(false));
  const auto messages = host.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("error Ошибка|Операция прервана.     \rКонфигурация записана в прибор, но не проверена.\r" +
                                  backupLine(backups()[0]),
                              0),
            0u)
      << messages[0];
}


// ShowChanges: the changes between the meter as read back and what is about
// to be written are shown; the answer decides whether anything is written.
TEST_F(WriteTest, ShowChangesWritesOnlyWhenTheChangesAreAgreedTo) {
  settings.ShowChanges = true;
  const TConfigImage expected = expectedMeter(false);
  std::string shown = "changes ";
  // 8 is the length of "changes ", so the separator is left out before the first line and put
  // before the later ones.
  for (const FieldDifference& d : compareImages(m_meterBefore, expected)) shown += (shown.size() > 8 ? "|" : "") + d.line();
  ASSERT_NE(shown.find("Сетевой адрес: " + std::to_string(m_meterBefore.u8(off::BusAddr)) + " → 42"), std::string::npos)
      << shown;

  // No has to come first: it leaves the meter and editor as they were, so the second pass finds
  // the same changes. After a Yes there would be nothing left to show.
  for (const bool agree : {false, true}) {
    SCOPED_TRACE(agree ? "Записать" : "Отмена");
    // Without this the search below would find the entry of the first pass.
    host.log.clear();
    host.answers = {agree};
    const OpResult r = ops().mxFSB_WriteClick();
    const std::vector<std::string> log = outline();
    const auto at = std::find(log.begin(), log.end(), shown);
    ASSERT_NE(at, log.end());
    EXPECT_EQ(*(at - 1), "editor StoreSystems") << "shown once the image to write is complete";
    if (!agree) {
      EXPECT_EQ(r, OpResult::Refused);
      // The list is shown after the read phase has closed its panel, so a refusal has nothing left
      // to hide or report.
      EXPECT_EQ(at + 1, log.end()) << "nothing after the refusal";
      expectNothingWritten();
      EXPECT_TRUE(backups().empty());
    } else {
      EXPECT_EQ(r, OpResult::Done);
      EXPECT_EQ(meterImage(), expected);
      EXPECT_EQ(backups().size(), 1);
    }
  }
}

TEST_F(WriteTest, ShowChangesWithNothingToChangeSaysSoAndWritesNothing) {
  settings.ShowChanges = true;
  // The meter already holds the merged result. The editor's serial number 777 still differs from
  // its 1234, but outside service mode that number is not written and so does not count as a
  // change.
  arrange(sim::Preset::Orb26, expectedMeter(false), editedImage());
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Done);
  EXPECT_EQ(host.messages(), std::vector<std::string>{"info Информация|Конфигурация прибора совпадает с записываемой.     "
                                                      "\rЗапись не выполнялась, прибор не изменён."});
  expectNothingWritten();
  // No write means no backup either, although the result is Done.
  EXPECT_TRUE(backups().empty());
}

TEST_F(WriteTest, WithoutShowChangesNoChangesAreShown) {
  // Guards the premise: the test is about the default setting, so it stops here if that default
  // changes.
  ASSERT_FALSE(settings.ShowChanges);
  EXPECT_EQ(ops().mxFSB_WriteClick(), OpResult::Done);
  for (const std::string& e : host.log) EXPECT_NE(e.rfind("changes", 0), 0u) << e;
}

}  // namespace
}  // namespace orbis::test
