/*
 * Runs the configuration read, mxFSB_ReadRTCClick, against the emulated meter and checks the
 * result code, what the host recorded, the link's frame counts and the workspace afterwards.
 * ReadTest loads an editor image and takes a snapshot of it: a failed or cancelled read must leave
 * that state alone, while a completed one replaces it with the meter's bytes. The emulator has to
 * be arranged before the click, because the whole read happens inside that one call. The exchanges
 * go identification, word, model bytes for some types, 32 blocks, then the word again.
 * Parameterised fixtures built on ReadTest vary the model label, the fault, the lateness of
 * replies and the reported cause.
 */
#include "opsfixture.h"
#include "ops/initscript.h"

namespace orbis::test {
namespace {

// The trailing spaces belong to the message: the log is compared exactly, and the test appends
// missingPortLine() straight after them.
const std::string kPortError =
    "error Ошибка|Ошибка инициализации COM порта.\rПорт используется другой программой или не существует.     ";

// An editor with three systems, so that "unchanged" means something.
TConfigImage editorImage() {
  // DevNum goes in after the script has run over the image, so the snapshot holds 777 whatever the
  // script writes there.
  TConfigImage img;
  applyInitScript(initScript(InitFamily::Default, false, false), img);
  img.setU32be(off::DevNum, 777);
  return img;
}

class ReadTest : public OpsTest {
 protected:
  // The snapshot is taken from the workspace after loadEditor, not from editorImage(), so anything
  // loading itself changes is already part of the baseline.
  void SetUp() override {
    loadEditor(editorImage());
    m_image = ws.ConfigImage;
    m_systems = ws.Systems;
    m_slots = ws.SlotScheme;
  }
  // Comparing the data alone would miss a needless reload of the same systems, so the log is also
  // searched for the editor's LoadSystems call.
  void expectEditorUnchanged() {
    EXPECT_EQ(ws.ConfigImage, m_image);
    EXPECT_EQ(ws.Systems, m_systems);
    EXPECT_EQ(ws.SlotScheme, m_slots);
    EXPECT_FALSE(host.contains("editor LoadSystems"));
  }
  // Holds after success, failure and cancel alike: whichever way the read ends, the port is closed
  // and the progress panel is gone.
  void expectWindowBack() {
    EXPECT_FALSE(link().PortOpen);
    EXPECT_FALSE(host.progressVisible());
  }

  TConfigImage m_image;
  Array1<TSystemRec, kSystems> m_systems;
  Array1<SchemeKind, kSystems> m_slots;
};

// Compares the whole host log, so an extra, missing or swapped step fails the test. The image is
// patterned so that a block stored at the wrong place shows up in the comparison at the end.
TEST_F(ReadTest, StepsInOrderAndTheImageLoaded) {
  emulator().applyPreset(sim::Preset::Orb26v1);
  TConfigImage meterImg = patternImage(3);
  meterImg.setU8(off::SysCount, 2);
  meterImg.setU8(off::SysScheme, 4);
  meterImg.setU8(off::SysScheme + 1, 0);
  // setConfig comes after applyPreset, so the image brings its own model codes; they have to agree
  // with the ORB26-1 label expected below.
  meterImg.setU8(off::ModifCode, 0x11);
  meterImg.setU8(off::ModelCode, 0);
  for (int n = 1; n <= kSystems; ++n) meterImg.setU8(TConfigImage::at(off::SysLink, n, 1), 0);
  emulator().setConfig(bytesOf(meterImg));

  ASSERT_EQ(ops().mxFSB_ReadRTCClick(), OpResult::Done);

  // The label is set twice: "п300" once the word has been read, then the exact model after the
  // model bytes. The Modif2 failure case relies on the same order.
  std::vector<std::string> want = {"show 32 Ждите, идёт поиск прибора", "modif п300", "modif ORB26-1"};
  for (int k = 1; k <= 32; ++k) {
    want.push_back("text Ждите, идет чтение конфигурации");
    want.push_back("pos " + std::to_string(k));
    // Identification, word and model bytes before block 0.
    want.push_back("counters S:" + std::to_string(3 + k) + " R:" + std::to_string(3 + k) + " E:0");
  }
  // The panel is hidden before the editor reloads. With three exchanges ahead of the blocks, the
  // last counters entry is S:35; the closing read of the word adds no entry to the log.
  want.push_back("hide");
  want.push_back("editor LoadSystems");
  EXPECT_EQ(host.log, want);

  EXPECT_EQ(ws.ConfigImage, meterImg);
  // SlotScheme counts from 1 while the image offsets count from 0, so slot 1 is the byte at
  // SysScheme and slot 2 the one after it. Slot 3 lies beyond the SysCount of 2 and must be
  // kNoScheme, although the test did not clear its scheme byte in the pattern.
  EXPECT_EQ(ws.SlotScheme[1], 4);
  EXPECT_EQ(ws.SlotScheme[2], 0);
  EXPECT_EQ(ws.SlotScheme[3], kNoScheme);
  expectWindowBack();
}

struct LabelCase {
  const char* name;
  sim::Preset preset;
  std::string typeText;  // empty: the preset's
  std::string label;
  int sent;  // frames for the whole read, the word after the blocks included
};

class ReadLabelTest : public ReadTest, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(ReadLabelTest, LabelAndSentFrames) {
  const LabelCase& c = GetParam();
  emulator().applyPreset(c.preset);
  if (!c.typeText.empty()) emulator().setDeviceType(c.typeText);
  // Frames are counted as a difference, so whatever the link sent before the click does not
  // matter.
  const int32_t sentBefore = link().SentCount;
  ASSERT_EQ(ops().mxFSB_ReadRTCClick(), OpResult::Done);
  EXPECT_EQ(host.modif, c.label);
  // 35 frames are the identification, the word, 32 blocks and the closing word; a model whose
  // model bytes are read as well takes 36.
  EXPECT_EQ(link().SentCount - sentBefore, c.sent);
  EXPECT_EQ(host.maxPosition, 32);
  EXPECT_EQ(ws.ConfigImage, imageOf(emulator().config()));
  expectWindowBack();
}

// Nav05kWithoutWord puts the NAV05K text on a Zir26 preset: the label N05 must come from the text,
// with no model bytes read, hence 35 frames. LowerCaseInText checks that the type is found inside
// a longer text whatever its case.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadLabelTest,
    ::testing::Values(LabelCase{"Zir26", sim::Preset::Zir26, "", "", 35},
                      LabelCase{"Orb26", sim::Preset::Orb26, "", "ORB26", 36},
                      LabelCase{"Orb26v1", sim::Preset::Orb26v1, "", "ORB26-1", 36},
                      LabelCase{"Orb26v2", sim::Preset::Orb26v2, "", "ORB26-2", 36},
                      LabelCase{"Orb24", sim::Preset::Orb24, "", "ORB24", 36},
                      LabelCase{"Nav05k", sim::Preset::Nav05k, "", "N05", 36},
                      LabelCase{"QebMux", sim::Preset::QebMux, "", "", 35},
                      LabelCase{"Nav05kWithoutWord", sim::Preset::Zir26, "NAV05K", "N05", 35},
                      LabelCase{"LowerCaseInText", sim::Preset::Orb26v2, "meter orb-26 rev.2", "ORB26-2", 36}),
    [](const auto& info) { return std::string(info.param.name); });

// Silence at the identification does not end the read: it goes on to the word and the blocks and
// shows no message. A meter silent to everything fails one step later, with the MODIF1 error.
TEST_F(ReadTest, AMeterThatDoesNotAnswerTheIdentificationIsReadNormally) {
  emulator().applyPreset(sim::Preset::Zir26);
  sim::FailureModes f;
  f.silentToIdentify = true;
  emulator().setFailures(f);
  ASSERT_EQ(ops().mxFSB_ReadRTCClick(), OpResult::Done);
  EXPECT_TRUE(host.messages().empty());
  EXPECT_EQ(ws.ConfigImage, imageOf(emulator().config()));
}

TEST_F(ReadTest, PortThatCannotBeOpenedChangesNothing) {
  settings.setPortName(programDir.path().string() + "/no-such-port");
  EXPECT_EQ(ops().mxFSB_ReadRTCClick(), OpResult::Failed);
  // The log holds the error and nothing else: the port is opened before the panel is shown, so
  // there is no "show" or "hide" entry.
  EXPECT_EQ(host.log, std::vector<std::string>{kPortError + missingPortLine(settings.portName())});
  EXPECT_EQ(emulator().requestsReceived(), 0u);
  EXPECT_EQ(host.modif, "(untouched)");
  expectEditorUnchanged();
  expectWindowBack();
}

struct FailCase {
  const char* name;
  std::function<void(sim::Emulator&)> arrange;
  std::vector<std::string> log;  // the whole log
};

// GoogleTest finds these by argument-dependent lookup when it prints a parameter; without them it
// would fall back to dumping the struct's raw bytes.
void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class ReadFailTest : public ReadTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(ReadFailTest, MessageAndStateAfterwards) {
  const FailCase& c = GetParam();
  c.arrange(emulator());
  EXPECT_EQ(ops().mxFSB_ReadRTCClick(), OpResult::Failed);
  std::vector<std::string> log = c.log;
  // The table leaves out the tail that error entries share. lostLine() comes from the fixture and
  // can be called only while a test runs, not when the table is built.
  for (std::string& entry : log)
    if (entry.rfind("error ", 0) == 0) entry += lostLine();
  EXPECT_EQ(host.log, log);
  expectEditorUnchanged();
  expectWindowBack();
}

const std::string kShow = "show 32 Ждите, идёт поиск прибора";

// Joins the fixed entries with generated ones. In Block10, blockSteps(10, 3) covers blocks 0 to 9
// and ends at S:13 R:13; the error follows because block 10, the eleventh, gets no answer.
std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReadFailTest,
    ::testing::Values(
        FailCase{"UnknownType", [](sim::Emulator& e) { e.setDeviceType("FOO-7"); },
                 {kShow, "error Ошибка|Неизвестный тип прибора.     ", "hide"}},
        FailCase{"Modif1",
                 [](sim::Emulator& e) {
                   sim::FailureModes f;
                   f.silent = true;
                   e.setFailures(f);
                 },
                 {kShow,
                  "error Ошибка|Ошибка чтения из прибора [MODIF1].     \rПричина: прибор не ответил ни на один из 5 "
                  "запросов.\rПроверьте кабель, скорость обмена (сейчас 57600 бит/с), сетевой адрес и питание прибора.",
                  "hide"}},
        FailCase{"Modif2",
                 [](sim::Emulator& e) {
                   e.applyPreset(sim::Preset::Orb26);
                   sim::FailureModes f;
                   // Request 1 is the identification and request 2 the word, so "modif п300" is
                   // already in the log when the third fails.
                   f.hangUpAt = 3;  // the read of the model bytes
                   e.setFailures(f);
                 },
                 {kShow, "modif п300", "error Ошибка|Ошибка чтения из прибора [MODIF2].     ", "hide"}},
        FailCase{"Block10",
                 [](sim::Emulator& e) {
                   e.applyPreset(sim::Preset::Orb24);
                   sim::FailureModes f;
                   f.stopAtReadBlock = 10;
                   e.setFailures(f);
                 },
                 concat({{kShow, "modif п300", "modif ORB24"},
                         blockSteps(10, 3),
                         {"error Ошибка|Ошибка чтения из прибора.     \rПричина: прибор не ответил ни на один из 5 "
                          "запросов.\rПроверьте кабель, скорость обмена (сейчас 57600 бит/с), сетевой адрес и питание "
                          "прибора.",
                          "hide"}})}),
    [](const auto& info) { return std::string(info.param.name); });

// Late replies under several Tb, Tp and Nr: the read gives the meter's exact
// image and model, or fails with its message; a late reply taken for the
// answer to the next request would give the model bytes or every block the
// data of the request before.
struct ReadLateCase {
  const char* name;
  // The brace order is tb, tp, nr, lateMs, every, from. With {20, 0, 8, 60, 2, 1}, replies 1, 3, 5
  // and so on leave 60 ms after their request, past the 35 ms budget at Tb 20, while reply 2 is on
  // time, so a repeated request can succeed. With `every` at 1, no reply is on time from number
  // `from` onwards, and the read must fail.
  LateReplies late;
  std::string error;  // empty: the read succeeds
};

void PrintTo(const ReadLateCase& c, std::ostream* os) { *os << c.name; }

class ReadLateTest : public ReadTest, public ::testing::WithParamInterface<ReadLateCase> {};

TEST_P(ReadLateTest, GivesTheExactImageOrFails) {
  const ReadLateCase& c = GetParam();
  emulator().applyPreset(sim::Preset::Orb26v1);
  // Neighbouring blocks differ in this pattern: with seed 5, block 0 starts at 5 and block 1 at 64
  // * 7 + 5 = 453, which is 197 as a byte. A block filled with its predecessor's late reply
  // therefore breaks the comparison.
  TConfigImage meterImg = patternImage(5);
  meterImg.setU8(off::ModifCode, 0x11);
  meterImg.setU8(off::ModelCode, 0);
  for (int n = 1; n <= kSystems; ++n) meterImg.setU8(TConfigImage::at(off::SysLink, n, 1), 0);
  emulator().setConfig(bytesOf(meterImg));
  arrangeLateReplies(c.late);
  const OpResult r = ops().mxFSB_ReadRTCClick();
  if (c.error.empty()) {
    ASSERT_EQ(r, OpResult::Done);
    EXPECT_EQ(ws.ConfigImage, meterImg);
    EXPECT_EQ(host.modif, "ORB26-1");
    // Late replies that a retry made good are not reported to the user.
    EXPECT_TRUE(host.messages().empty());
  } else {
    EXPECT_EQ(r, OpResult::Failed);
    // The described line, then the late replies and the Tb in effect.
    const std::vector<std::string> shown = host.messages();
    ASSERT_EQ(shown.size(), 1u);
    const std::string head = "error Ошибка|" + c.error + "\rПричина: прибор отвечает с опозданием (";
    // Only the start is compared, because the measured lateness follows the bracket and changes
    // from run to run.
    EXPECT_EQ(shown[0].substr(0, head.size()), head) << shown[0];
    // The last line: the Tb to raise (and to what, as late as the replies came on this run).
    const std::string advice = "Увеличьте Tb (сейчас " + std::to_string(c.late.tb) + " мс) в «Настройке»";
    const size_t last = shown[0].rfind('\r');
    // Must stop the test here: npos + 1 wraps to 0, and the next check would then compare the
    // start of the message instead of its last line.
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(shown[0].substr(last + 1, advice.size()), advice) << shown[0];
    expectEditorUnchanged();
  }
  expectWindowBack();
}

// Replies: 1 identification, 2 word, 3 model bytes, 4.. blocks.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadLateTest,
    ::testing::Values(ReadLateCase{"EverySecondTb20Tp0Nr8", {20, 0, 8, 60, 2, 1}, ""},
                      ReadLateCase{"EveryThirdTb20Tp20Nr10", {20, 20, 10, 70, 3, 1}, ""},
                      ReadLateCase{"EveryFifthTb120Tp0Nr8", {120, 0, 8, 240, 5, 1}, ""},
                      ReadLateCase{"ModelBytesOnTb20Tp0Nr8", {20, 0, 8, 60, 1, 3}, msg::kReadError},
                      ReadLateCase{"BlocksTb20Tp20Nr10", {20, 20, 10, 70, 1, 4}, msg::kReadError},
                      ReadLateCase{"BlocksTb120Tp0Nr8", {120, 0, 8, 250, 1, 4}, msg::kReadError}),
    [](const auto& info) { return std::string(info.param.name); });

// The failed read says, on lines of its own after its described one, what
// the link saw and what to do, for each way a line fails.
struct CauseCase {
  const char* name;
  std::function<void(sim::FailureModes&)> mode;
  std::string first;   // the described line
  std::string cause;   // the cause line begins so (its counts may vary with the timing)
  std::string advice;  // the last line
  bool adviceBegins = false;  // the last line begins so (its figure varies with the timing)
};

void PrintTo(const CauseCase& c, std::ostream* os) { *os << c.name; }

class ReadCauseTest : public ReadTest, public ::testing::WithParamInterface<CauseCase> {};

// Splits the message at its carriage returns into the described line, the cause and the advice,
// and checks them separately because the last two may carry measured figures.
TEST_P(ReadCauseTest, TheMessageNamesTheCauseAndWhatToDo) {
  const CauseCase& c = GetParam();
  sim::FailureModes f;
  c.mode(f);
  emulator().setFailures(f);
  EXPECT_EQ(ops().mxFSB_ReadRTCClick(), OpResult::Failed);
  const std::vector<std::string> shown = host.messages();
  ASSERT_EQ(shown.size(), 1u);
  const std::string head = "error Ошибка|" + c.first + "\r";
  // An ASSERT, since the substr below throws std::out_of_range if the message is shorter than the
  // head.
  ASSERT_EQ(shown[0].substr(0, head.size()), head) << shown[0];
  const std::string rest = shown[0].substr(head.size());
  const size_t lineEnd = rest.find('\r');
  ASSERT_NE(lineEnd, std::string::npos) << rest;
  EXPECT_EQ(rest.substr(0, c.cause.size()), c.cause) << rest;
  // Without adviceBegins the length is npos, so the advice must match to the end of the message
  // and a further line after it fails the test.
  EXPECT_EQ(rest.substr(lineEnd + 1, c.adviceBegins ? c.advice.size() : std::string::npos), c.advice) << rest;
  expectEditorUnchanged();
}

const std::string kCheckCable = "Проверьте кабель, скорость обмена (сейчас 57600 бит/с), сетевой адрес и питание прибора.";

INSTANTIATE_TEST_SUITE_P(
    Table, ReadCauseTest,
    ::testing::Values(
        CauseCase{"NoAnswerAtAll", [](sim::FailureModes& f) { f.silent = true; }, msg::kModif1Error,
                  "Причина: прибор не ответил ни на один из 5 запросов.", kCheckCable},
        CauseCase{"NoAnswerFromBlock3", [](sim::FailureModes& f) { f.stopAtReadBlock = 3; }, msg::kReadError,
                  "Причина: прибор не ответил ни на один из 5 запросов.", kCheckCable},
        CauseCase{"ChecksumErrors", [](sim::FailureModes& f) { f.badChecksum = true; }, msg::kModif1Error,
                  // The identification's 5 replies and the word's, whose failure ends the read.
                  "Причина: ошибка контрольной суммы в 10 из 10 ответов.",
                  "Помехи на линии или неверная скорость обмена (сейчас 57600 бит/с): проверьте кабель, его экран и "
                  "скорость; можно увеличить N."},
        CauseCase{"RepliesLate",
                  [](sim::FailureModes& f) {
                    f.lateReplyMs = 400;
                    // Replies 1 and 2 are on time, so the read gets past the identification and
                    // the word and ends with the general read error, not MODIF1.
                    f.lateReplyFrom = 3;
                  },
                  msg::kReadError, "Причина: прибор отвечает с опозданием (",
                  "Увеличьте Tb (сейчас 120 мс) в «Настройке» хотя бы до ", true},
        CauseCase{"RepliesCut", [](sim::FailureModes& f) { f.truncateReplyAt = 5; }, msg::kModif1Error,
                  "Причина: ответы обрываются или искажены (",
                  "Плохой контакт или помехи: проверьте кабель и разъёмы; можно увеличить N."},
        CauseCase{"AStreamOfBytes", [](sim::FailureModes& f) { f.strayBytes.assign(600, 0x3C); }, msg::kModif1Error,
                  "Причина: на линии нет пауз, байты идут непрерывно: передаёт другое устройство.",
                  "Отключите его от линии; если других устройств на линии нет, увеличьте Tb (сейчас 120 мс) в "
                  "«Настройке»."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadTest, CancelStopsAtTheNextExchangeAndKeepsTheEditor) {
  emulator().applyPreset(sim::Preset::Zir26);
  host.cancelAtCheck = 7;  // identification, word, then blocks 0..3 read, stop before block 4
  EXPECT_EQ(ops().mxFSB_ReadRTCClick(), OpResult::Cancelled);
  // Blocks are 64 bytes long, so these are blocks 0 to 3. An address of 256 here would mean a
  // request went out after the cancel.
  EXPECT_EQ(blockReads(emulator().requestLog()), (std::vector<int>{0, 64, 128, 192}));
  EXPECT_TRUE(host.messages().empty());
  expectEditorUnchanged();
  expectWindowBack();
}

}  // namespace
}  // namespace orbis::test
