/*
 * Checks the operation that overwrites the meter's configuration with a ready template file chosen
 * for the model that answered. The fixture fills the templates folder, the emulated meter and the
 * editor with images grown from different seeds, so a comparison shows which image ended up where.
 * A test sets a preset, answers or failures, runs mxFSB_TypCfgClick, then compares the meter's
 * memory, the request log, the host's log and the workspace. Answers must be in host.answers
 * before the click, as the questions are asked inside it. Derived fixtures add an installed folder
 * layout and tables of models and failed identifications.
 */
#include "opsfixture.h"

namespace orbis::test {
namespace {

// The position of a name sets its seed: SetUp fills entry i from templateImage(100 + i), so
// orb26.rtc holds seed 101 and nav05.rtc seed 105. The block 17 test uses 101 as a plain number,
// so reordering the list breaks it.
const char* const kFiles[] = {"orb24.rtc", "orb26.rtc", "orb26-1.rtc", "orb26-2.rtc", "zir26200.rtc", "nav05.rtc"};
const std::string kQuestion =
    "question Внимание!|Вы действительно хотите продолжить?    \rКонфигурационные данные прибора будут "
    "перезаписаны.|No";

// A template recognisable by its seed, with no link to clear on load.
TConfigImage templateImage(uint8_t seed) {
  TConfigImage img = patternImage(seed);
  // Systems are numbered from 1 in at(), so the loop includes kSystems. A link left set would be
  // cleared on load, and the editor's image would then no longer equal the template it came from.
  for (int n = 1; n <= kSystems; ++n) img.setU8(TConfigImage::at(off::SysLink, n, 1), 0);
  return img;
}

// Keeps the editor's image as it stood after loading, so that tests of failures can show that
// nothing reached the workspace.
class TypicalTest : public OpsTest {
 protected:
  void SetUp() override {
    QDir().mkpath(paths.configsDir());
    for (uint8_t i = 0; i < std::size(kFiles); ++i) writeTemplate(kFiles[i], bytesOf(templateImage(100 + i)));
    // Meter 1, editor 200, templates 100 to 105: no seed is shared, so an equal image cannot have
    // come from the wrong source.
    emulator().setConfig(bytesOf(patternImage(1)));
    loadEditor(templateImage(200));
    m_editorImage = ws.ConfigImage;
    // One Yes, for the overwrite question. A test that also meets the backup question has to
    // replace the list.
    host.answers = {true};
  }
  // ASSERT_TRUE returns from the function it stands in, so this helper has to return void, and a
  // failure here is recorded without ending the calling test.
  void writeTemplate(const char* name, const std::vector<uint8_t>& bytes) {
    QFile f(paths.configsDir() + "/" + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  }
  std::string path(const char* name) const {
    return QDir::toNativeSeparators(paths.configsDir() + "/" + name).toStdString();
  }
  // The requests after the first identification: none while the file is looked for.
  void expectMeterContactedOnce() {
    // F1 goes out just before the block writes, so a count of zero shows that the operation ended
    // ahead of the write phase.
    EXPECT_EQ(emulator().requestCount(sim::Command::F1), 0);
    EXPECT_TRUE(blockWrites(emulator().requestLog()).empty());
  }
  // For runs that end early: compares with the snapshot from SetUp, so a test that loads another
  // image must renew m_editorImage first.
  void expectEditorUnchanged() {
    EXPECT_EQ(ws.ConfigImage, m_editorImage);
    EXPECT_FALSE(host.contains("editor LoadSystems"));
    EXPECT_FALSE(link().PortOpen);
    EXPECT_FALSE(host.progressVisible());
  }
  TConfigImage m_editorImage;
  // Not filled by SetUp, because the preset is applied later; the test that compares a backup
  // takes it just before the click.
  TConfigImage m_meterBefore;
};

// A row can pair one model's preset with another type text or modification code, which shows which
// of them decides the file.
struct ChoiceCase {
  const char* name;
  sim::Preset preset;
  std::string typeText;  // empty: the preset's
  int modifCode;         // -1: the preset's
  const char* file;
};
// GoogleTest finds this by argument type, so it must stay in the namespace of ChoiceCase; without
// it a failure would print the row as raw bytes.
void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class TypicalChoiceTest : public TypicalTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(TypicalChoiceTest, TheModelsTemplateIsWrittenAndReadBack) {
  const ChoiceCase& c = GetParam();
  emulator().applyPreset(c.preset);
  // The overrides must follow applyPreset, or the preset's own values would take their place.
  if (!c.typeText.empty()) emulator().setDeviceType(c.typeText);
  if (c.modifCode >= 0) emulator().setConfig(std::vector<uint8_t>{static_cast<uint8_t>(c.modifCode)}, off::ModifCode);
  // Turns the file name back into its seed: orb26-2.rtc is entry 3, so the meter must end up with
  // templateImage(103). The name in the row has to be one of kFiles.
  size_t index = 0;
  while (std::string(kFiles[index]) != c.file) ++index;
  const TConfigImage want = templateImage(static_cast<uint8_t>(100 + index));

  // Taken after the preset and the overrides, so it is exactly the memory the backup must hold.
  m_meterBefore = meterImage();
  ASSERT_EQ(ops().mxFSB_TypCfgClick(), OpResult::Done);
  EXPECT_EQ(meterImage(), want);
  const auto writes = blockWrites(emulator().requestLog());
  ASSERT_EQ(writes.size(), 32u);
  // 32 blocks of 64 bytes make up the 2048-byte image, so the addresses run 0, 64 and so on up to
  // 1984, in order and without repeats.
  for (int k = 0; k < 32; ++k) EXPECT_EQ(writes[static_cast<size_t>(k)].address, 64 * k);
  // One pause of 40 for each block written, the last one included.
  EXPECT_EQ(blockPauses.pauses(), std::vector<uint32_t>(32, 40));
  EXPECT_EQ(ws.ConfigImage, want) << "read back into the editor";
  const QStringList files = backups();
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(backup(files[0]), m_meterBefore) << "the meter's memory from before";
  EXPECT_EQ(host.messages(), (std::vector<std::string>{
                                 kQuestion, "info Информация|Данные записаны успешно.     \r" + backupLine(files[0])}));
  // The systems are reloaded after the success message, as the last step, because the editor's
  // image is now the template and the old systems no longer belong to it.
  EXPECT_EQ(host.log.back(), "editor LoadSystems");
  EXPECT_FALSE(link().PortOpen);
}

// The modification code picks between the orb26 files, while Orb24 keeps its file even with 0x11.
// On the Zir26 preset the text "ORB-26" still leads to zir26200.rtc, but "NAV05K" is enough to
// select nav05.rtc.
INSTANTIATE_TEST_SUITE_P(
    Table, TypicalChoiceTest,
    ::testing::Values(ChoiceCase{"Orb24WhateverItsModifCode", sim::Preset::Orb24, "", 0x11, "orb24.rtc"},
                      ChoiceCase{"Orb26Variant1", sim::Preset::Orb26v1, "", -1, "orb26-1.rtc"},
                      ChoiceCase{"Orb26Variant2", sim::Preset::Orb26v2, "", -1, "orb26-2.rtc"},
                      ChoiceCase{"Orb26ModifCode10", sim::Preset::Orb26, "", 0x10, "orb26.rtc"},
                      ChoiceCase{"Zir26WithoutWord", sim::Preset::Zir26, "", -1, "zir26200.rtc"},
                      ChoiceCase{"Orb26TextWithoutWord", sim::Preset::Zir26, "ORB-26", -1, "zir26200.rtc"},
                      ChoiceCase{"Nav05k", sim::Preset::Nav05k, "", -1, "nav05.rtc"},
                      ChoiceCase{"Nav05kWithoutWord", sim::Preset::Zir26, "NAV05K", -1, "nav05.rtc"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TypicalTest, TheWritePhaseStepsTheBarOncePerBlock) {
  emulator().applyPreset(sim::Preset::Orb26);
  ASSERT_EQ(ops().mxFSB_TypCfgClick(), OpResult::Done);
  // Up to the check of what was written: the first panel with the backup's
  // 32 blocks read, its hide, the second panel, 32 blocks written, then the
  // check's first block read back in the same panel.
  std::vector<std::string> head(host.log.begin(), host.log.begin() + 4 + 3 * 32 + 3 * 32 + 1);
  std::vector<std::string> want = {kQuestion, "show 32 Ждите, идёт поиск прибора"};
  for (const std::string& e : blockSteps(32, 3)) want.push_back(e);
  want.push_back("hide");
  want.push_back("show 32 Ждите, идёт поиск прибора");
  for (int k = 1; k <= 32; ++k) {
    want.push_back("text Ждите, идет запись конфигурации");
    want.push_back("pos " + std::to_string(k));
    // Identification, word, model bytes, 32 reads, the word, F1, then the blocks.
    want.push_back("counters S:" + std::to_string(37 + k) + " R:" + std::to_string(37 + k) + " E:0");
  }
  want.push_back("text Ждите, идет проверка конфигурации");
  EXPECT_EQ(head, want);
}

// No backup, no overwrite: the template is not written when the backup
// cannot be saved and the user answers No (the default).
TEST_F(TypicalTest, ABackupThatCannotBeSavedAndNoWritesNothing) {
  emulator().applyPreset(sim::Preset::Orb26);
  const TConfigImage before = meterImage();
  blockBackups();
  // Yes to the overwrite, then No to going on without a backup, which is why two questions are
  // expected in the log.
  host.answers = {true, false};
  EXPECT_EQ(ops().mxFSB_TypCfgClick(), OpResult::Refused);
  EXPECT_EQ(host.entries("question ").size(), 2u);
  EXPECT_NE(host.entries("question ").back().find("Записать конфигурацию в прибор без резервной копии?|No"),
            std::string::npos);
  EXPECT_TRUE(blockWrites(emulator().requestLog()).empty());
  EXPECT_EQ(meterImage(), before);
  expectEditorUnchanged();
}

TEST_F(TypicalTest, NoAtTheQuestionDoesNothing) {
  host.answers = {false};
  EXPECT_EQ(ops().mxFSB_TypCfgClick(), OpResult::Refused);
  EXPECT_EQ(host.log, std::vector<std::string>{kQuestion});
  // The question comes before the port is used: declining it leaves the emulator without a single
  // request.
  EXPECT_EQ(emulator().requestsReceived(), 0u);
}

TEST_F(TypicalTest, AMissingConfigsDirectoryIsCreatedAndTheTemplateReportedMissing) {
  emulator().applyPreset(sim::Preset::Orb26);
  // Removes the templates SetUp wrote along with their folder. The operation makes the folder
  // again but leaves it empty, and names the file it looked for.
  ASSERT_TRUE(QDir(paths.configsDir()).removeRecursively());
  EXPECT_EQ(ops().mxFSB_TypCfgClick(), OpResult::Failed);
  EXPECT_TRUE(QFileInfo(paths.configsDir()).isDir());
  EXPECT_TRUE(QDir(paths.configsDir()).isEmpty());
  EXPECT_EQ(host.messages(),
            (std::vector<std::string>{kQuestion, "error Ошибка|Файл " + path("orb26.rtc") + " не найден.     "}));
  expectMeterContactedOnce();
  expectEditorUnchanged();
}

// Installed under usr/ of the program directory: the installed templates
// first, then those beside the executable; no folder of the program is made.
class InstalledTypicalTest : public TypicalTest {
 protected:
  void SetUp() override {
    // The base writes its templates under the paths in force at this moment. They are replaced
    // below, so none of those files lies in a folder the installed layout searches.
    TypicalTest::SetUp();
    // The name is appended without a separator, so programDir has to end with one.
    root = paths.programDir + "usr";
    ASSERT_TRUE(QDir().mkpath(root + "/bin"));
    ASSERT_TRUE(QDir().mkpath(root + "/share/orbis-config"));
    paths = ProgramPaths::forExecutableIn(root + "/bin", {root + "/home/.config", root + "/home/Documents"});
    ASSERT_EQ(paths.mode, ProgramPaths::Mode::Installed);
    emulator().applyPreset(sim::Preset::Orb26);
  }
  // Takes the folder as an argument, since two places are searched here and writeTemplate knows
  // only configsDir().
  void put(const QString& dir, uint8_t seed) {
    ASSERT_TRUE(QDir().mkpath(dir));
    const std::vector<uint8_t> bytes = bytesOf(templateImage(seed));
    QFile f(dir + "/orb26.rtc");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
  }
  QString root;
};

TEST_F(InstalledTypicalTest, TheInstalledTemplateWinsOverTheOneBesideTheExecutable) {
  put(root + "/bin/configs", 50);
  put(root + "/share/orbis-config/configs", 60);
  ASSERT_EQ(ops().mxFSB_TypCfgClick(), OpResult::Done);
  // Seed 60 came from share/ and seed 50 from bin/, so the seed found in the meter tells which
  // folder won.
  EXPECT_EQ(meterImage(), templateImage(60));
}

TEST_F(InstalledTypicalTest, ATemplateOnlyBesideTheExecutableIsFound) {
  // The share folder exists but has no configs in it, so the search has to go on to bin/configs.
  put(root + "/bin/configs", 50);
  ASSERT_EQ(ops().mxFSB_TypCfgClick(), OpResult::Done);
  EXPECT_EQ(meterImage(), templateImage(50));
}

TEST_F(InstalledTypicalTest, AMissingTemplateIsNamedInTheInstalledFolderAndNoFolderIsMade) {
  EXPECT_EQ(ops().mxFSB_TypCfgClick(), OpResult::Failed);
  const std::string expected = QDir::toNativeSeparators(root + "/share/orbis-config/configs/orb26.rtc").toStdString();
  EXPECT_EQ(host.messages(), (std::vector<std::string>{kQuestion, "error Ошибка|Файл " + expected + " не найден.     "}));
  // Unlike the layout beside the program, where the missing folder is created, the installed one
  // must stay as it was in both places.
  EXPECT_FALSE(QFileInfo::exists(root + "/share/orbis-config/configs"));
  EXPECT_FALSE(QFileInfo::exists(root + "/bin/configs"));
  expectMeterContactedOnce();
  expectEditorUnchanged();
}

TEST_F(TypicalTest, AShortTemplateIsRefusedAndTheMeterNotContactedAgain) {
  emulator().applyPreset(sim::Preset::Orb26);
  // 1000 bytes cannot fill the 2048-byte image. The size is judged before the write phase, so a
  // damaged file costs the meter nothing.
  writeTemplate("orb26.rtc", std::vector<uint8_t>(1000, 0x33));
  EXPECT_EQ(ops().mxFSB_TypCfgClick(), OpResult::Failed);
  EXPECT_EQ(host.messages(),
            (std::vector<std::string>{kQuestion, "error Ошибка|Файл " + path("orb26.rtc") + " повреждён"}));
  expectMeterContactedOnce();
  expectEditorUnchanged();
}

TEST_F(TypicalTest, ALongTemplateWritesItsFirst2048Bytes) {
  emulator().applyPreset(sim::Preset::Orb26);
  std::vector<uint8_t> bytes = bytesOf(templateImage(77));
  // Adds 52 bytes of 0xEE after the 2048 of the image; they must not reach the meter, nor make the
  // file count as damaged.
  bytes.resize(2100, 0xEE);
  writeTemplate("orb26.rtc", bytes);
  ASSERT_EQ(ops().mxFSB_TypCfgClick(), OpResult::Done);
  EXPECT_EQ(meterImage(), templateImage(77));
}

TEST_F(TypicalTest, ATemplateThatCannotBeReadGoesToTheGeneralErrorHandler) {
  emulator().applyPreset(sim::Preset::Orb26);
  QFile::remove(paths.configsDir() + "/orb26.rtc");
  // A folder under the template's name exists but cannot be opened as a file, so this takes
  // another path than a missing template does.
  QDir().mkdir(paths.configsDir() + "/orb26.rtc");
  EXPECT_EQ(ops().mxFSB_TypCfgClick(), OpResult::Failed);
  const auto errors = host.entries("error ");
  ASSERT_EQ(errors.size(), 1u);
  // rfind with position 0 tests for a prefix: only the heading is fixed, the text after it is left
  // open.
  EXPECT_EQ(errors[0].rfind("error Конфигурирование приборов ЗИР/ОРБИС-2X  v4.33|", 0), 0u) << errors[0];
  expectMeterContactedOnce();
  expectEditorUnchanged();
}

TEST_F(TypicalTest, AFailureAtBlock17LeavesBlocks0To16AndNoReadBack) {
  emulator().applyPreset(sim::Preset::Orb26);
  const TConfigImage before = meterImage();
  sim::FailureModes f;
  // Blocks count from 0, so a stop at 17 leaves 17 blocks written, 0 to 16, which is the number
  // the message must give.
  f.stopAtWriteBlock = 17;
  emulator().setFailures(f);
  EXPECT_EQ(ops().mxFSB_TypCfgClick(), OpResult::Failed);
  const QStringList files = backups();
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(backup(files[0]), before);
  EXPECT_EQ(host.messages(), (std::vector<std::string>{kQuestion, afterWritesText(msg::kWriteError, 17, 32)}));
  const TConfigImage now = meterImage();
  // Seed 101 belongs to orb26.rtc, the second entry of kFiles.
  const TConfigImage tmpl = templateImage(101);
  for (int k = 0; k < 32; ++k)
    EXPECT_TRUE(std::equal(now.block(k), now.block(k) + 64, (k < 17 ? tmpl : before).block(k))) << "block " << k;
  // Reading the model bytes is itself one block read. A read-back after the failure would push the
  // count above 33.
  EXPECT_EQ(blockReads(emulator().requestLog()).size(), 1u + 32u) << "the model bytes and the backup's read";
  expectEditorUnchanged();
}

struct IdFailCase {
  const char* name;
  sim::Preset preset;
  // Number of the request at which the line drops: 1 is the identification, 2 the word, 3 the
  // model bytes. The QebMux row has 0, as its type is refused without help.
  int hangUpAt;
  std::string message;
};
void PrintTo(const IdFailCase& c, std::ostream* os) { *os << c.name; }

class TypicalIdFailTest : public TypicalTest, public ::testing::WithParamInterface<IdFailCase> {};

// Each row ends before a template is looked for, so the message is about the identification and F1
// is never sent.
TEST_P(TypicalIdFailTest, AbandonsBeforeTheTemplate) {
  const IdFailCase& c = GetParam();
  emulator().applyPreset(c.preset);
  sim::FailureModes f;
  f.hangUpAt = c.hangUpAt;
  emulator().setFailures(f);
  EXPECT_EQ(ops().mxFSB_TypCfgClick(), OpResult::Failed);
  EXPECT_EQ(host.messages(), (std::vector<std::string>{kQuestion, "error Ошибка|" + c.message + lostLine()}));
  expectMeterContactedOnce();
  expectEditorUnchanged();
}

// The second row shows that a Nav05k does not get by on its type text: if reading the word fails,
// the operation fails too.
INSTANTIATE_TEST_SUITE_P(
    Table, TypicalIdFailTest,
    ::testing::Values(IdFailCase{"QebMux", sim::Preset::QebMux, 0, "Неизвестный тип прибора.     "},
                      IdFailCase{"Nav05kWordStillRead", sim::Preset::Nav05k, 2, "Ошибка чтения из прибора [MODIF1].     "},
                      IdFailCase{"ModelBytes", sim::Preset::Orb26, 3, "Ошибка чтения из прибора [MODIF2].     "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orbis::test
