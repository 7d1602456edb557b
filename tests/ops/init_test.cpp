/*
 * Runs the meter's initialisation against the emulator and checks the writes sent, the memory left
 * behind, the backup and what the host is told. A full run confirms, identifies the meter, reads
 * and backs up its configuration, sends F1, writes the script, checks the written bytes and reads
 * everything back into the editor. The expected writes are spelled out here instead of being taken
 * from the operation's own tables. The remaining tests break that path at one point and check how
 * much was written and that the message fits.
 */
#include "layouts.h"
#include "opsfixture.h"

namespace orbis::test {
namespace {

// Selects the expected opening steps. FourFlow also has ten extra steps and leaves out three of
// the later ones.
enum class Family { Default, FourFlow, Third };

std::string rep(const std::string& h, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += h;
  return s;
}
// The count is in bytes, two hex digits for each.
std::string zeros(int n) { return rep("00", n); }

// The default script as the meter must receive it, step by step: address and
// bytes, written out from the step tables (0.9 = 3F666666, 1.6 = 3FCCCCCD,
// 26214.0 = 46CCCC00, 2000.0 = 44FA0000, 16.0 = 41800000 ...).
std::vector<BlockWrite> expectedScript(Family family, bool flow, bool tp) {
  // A list and not a map, because some addresses are written twice and both the order and the
  // repeats are compared.
  std::vector<std::pair<int, std::string>> s;
  switch (family) {
    case Family::Default:
      // The five opening blocks follow each other without a gap: 7 bytes from 0x000, three times 6
      // from 0x007, then 3 from 0x019.
      s = {{0x000, "03 02 07 05 00 00 00"}, {0x007, "03 0C 10 00 00 00"}, {0x00D, "03 1C 20 00 00 00"},
           {0x013, "03 1C 20 00 00 00"},    {0x019, "3F 7F 7F"}};
      break;
    case Family::FourFlow:
      s = {{0x000, "04 00 00 05 05 00 00"}, {0x007, "01 02 04 08 00 00"}, {0x00D, "03 0C 10 20 00 00"},
           {0x013, "03 0C 10 20 00 00"},    {0x019, "0F 3F 0F"}};
      // Several of these addresses are written again by the common steps below, and the later
      // value stays in the meter: 0x134 gets 42700000 here and ends as 41800000. The values at
      // 0x074, 0x094 and 0x1D0 are written only here for this family.
      s.insert(s.end(), {{0x2EE, "0032 0032 0032 0032 0000 0000"},
                         {0x01E, "00"},
                         {0x104, rep("44FA0000", 6)},
                         {0x0B2, rep("3FCCCCCD", 6)},
                         {0x094, rep("02", 6)},
                         {0x074, rep("3F000000", 8)},
                         {0x1D0, rep("05", 6)},
                         {0x134, rep("42700000", 6)},
                         {0x14C, rep("64", 6)},
                         {0x4BE, rep("05", 6)}});
      break;
    case Family::Third:
      s = {{0x000, "02 05 05 00 00 00 00"}, {0x007, "01 02 00 00 00 00"}, {0x00D, "01 02 00 00 00 00"},
           {0x013, "01 02 00 00 00 00"},    {0x019, "03 03 03"}};
      break;
  }
  // Seventeen steps shared by the three families. 0x400 is the ninth of them, which the AtC9
  // failure row relies on.
  s.insert(s.end(), {{0x300, zeros(48)}, {0x330, zeros(48)}, {0x360, zeros(56)}, {0x680, zeros(64)},
                     {0x6C0, zeros(58)}, {0x700, zeros(64)}, {0x740, zeros(64)}, {0x780, zeros(64)},
                     {0x400, zeros(64)}, {0x440, zeros(60)}, {0x021, "00"},      {0x3DE, "00"},
                     {0x17B, "00 00"},   {0x1C0, "00 3F"},   {0x01E, "00"},      {0x2EA, "00"},
                     {0x01F, "00"}});
  if (flow) {
    const std::string steps = "3A83126F 3B23D70A 3BA3D70A 3C23D70A 3CA3D70A 3D23D70A 3DCCCCCD 3F000000";
    const std::string table = "00000000 " + steps + " 3F000000";  // 40 bytes
    // The sizes are 16 bytes of head, then 32 zeros, a 40-byte table, 32 zeros, the same table and
    // 32 zeros.
    const std::string area = "00000000 00000000 3F800000 3F800000" + zeros(32) + table + zeros(32) + table + zeros(32);
    const std::vector<uint8_t> bytes = hex(area);
    // The loop below takes six pieces of 32 bytes, so the area has to be exactly 192 bytes long.
    EXPECT_EQ(bytes.size(), 192u);
    for (int i = 0; i < 6; ++i) {
      std::string chunk;
      for (int j = 0; j < 32; ++j) {
        static const char* digits = "0123456789ABCDEF";
        const uint8_t b = bytes[static_cast<size_t>(32 * i + j)];
        // The list holds hex text, so each byte goes back to two digits, the high one first: 0x3F
        // gives "3F".
        chunk += digits[b >> 4];
        chunk += digits[b & 15];
      }
      s.push_back({0x5B0 + 32 * i, chunk});
    }
  }
  // These 28 bytes at 0x5C0 lie inside the flow area, which starts at 0x5B0, right after its
  // 16-byte head. With both options on they must come after the area, or its zeros would wipe them
  // out.
  if (tp) s.push_back({0x5C0, rep("46CCCC00", 7)});
  s.push_back({0x024, "42B40000 42A00000 428C0000 42700000 42480000 42200000 41F00000 41A00000"});
  s.push_back({0x044, rep("40400000", 6)});
  // Starts where the 24 bytes written at 0x044 end.
  if (tp) s.push_back({0x05C, rep("46CCCC00", 6)});
  // FourFlow wrote these three addresses among its extra steps. Sending them again would replace
  // its 3F000000 at 0x074 with 3F666666.
  if (family != Family::FourFlow)
    s.insert(s.end(), {{0x074, rep("3F666666", 8)}, {0x1D0, rep("05", 6)}, {0x094, rep("02", 6)}});
  // Eleven closing steps. Without options the Default script comes to 5 + 17 + 2 + 3 + 11 = 38
  // writes, the total the cancel and failure tests expect, and 0x172 is the last of them.
  s.insert(s.end(), {{0x17E, "00"},
                     {0x180, "3E800000"},
                     {0x0B2, rep("3FCCCCCD", 6)},
                     {0x2EE, rep("0032", 8)},
                     {0x0D0, rep("40000000", 6)},
                     {0x104, rep("44FA0000", 6)},
                     {0x134, rep("41800000", 6)},
                     {0x0F0, rep("41800000", 2)},
                     {0x14C, rep("64", 6)},
                     {0x4BE, rep("05", 6)},
                     {0x172, "01"}});
  std::vector<BlockWrite> out;
  for (const auto& [a, h] : s) out.push_back({a, hex(h)});
  return out;
}

// The type text is what the emulated meter reports; the family is the table the operation must
// choose from it.
struct InitCase {
  const char* name;
  std::string typeText;
  Family family;
  bool flow, tp;
};
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class InitTest : public OpsTest {
 protected:
  // The editor and the meter get images from different sources, so a test can tell whether the
  // editor was reloaded from the meter.
  void SetUp() override {
    loadEditor(layoutImage({0, 5}));
    m_editorImage = ws.ConfigImage;
    TConfigImage img = patternImage(5);
    for (int n = 1; n <= kSystems; ++n) img.setU8(TConfigImage::at(off::SysLink, n, 1), 0);  // no link to clear on load
    emulator().setConfig(bytesOf(img));
    emulator().applyPreset(sim::Preset::Orb26);
    // Taken after both the configuration and the preset are in place, so that it holds what the
    // operation will really find.
    m_meterBefore = meterImage();
  }
  // What the editor held before the operation; a failed write must leave it so.
  TConfigImage m_editorImage;
  // The meter's memory before the operation. The backup must equal it, and the expected memory is
  // built on top of it.
  TConfigImage m_meterBefore;
};

class InitScriptTest : public InitTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitScriptTest, TheMeterGetsTheTablesBytesStepByStep) {
  const InitCase& c = GetParam();
  // Comes after the preset applied in SetUp, so this text is the one the meter answers with.
  emulator().setDeviceType(c.typeText);
  // A meter that echoes other bytes than written: every step still sends the tables' bytes.
  emulator().setWriteReply(sim::WriteReply::Echo);
  host.eraseFlow = c.flow;
  host.eraseTP = c.tp;

  ASSERT_EQ(ops().mxFSB_InitClick(), OpResult::Done);

  const std::vector<BlockWrite> want = expectedScript(c.family, c.flow, c.tp);
  EXPECT_EQ(blockWrites(emulator().requestLog()), want);
  // Replays the expected writes in order over the old memory. Later writes win where addresses
  // overlap, and a byte outside the script must keep its old value.
  TConfigImage memory = m_meterBefore;
  for (const BlockWrite& w : want) std::copy(w.data.begin(), w.data.end(), memory.data() + w.address);
  EXPECT_EQ(meterImage(), memory);

  // The meter's configuration read and backed up (the word after it), F1
  // before the script; the check of what was written; then the success box
  // naming the backup and the read of the whole configuration.
  const auto log = emulator().requestLog();
  // The request order is fixed: identification at 0, the 32 block reads at 1 to 32, the word at 33
  // and F1 at 34. The slice and the two indexes below need at least these 35 entries.
  ASSERT_GE(log.size(), 35u);
  EXPECT_EQ(blockReads({log.begin(), log.begin() + 34}).size(), 32u);
  EXPECT_EQ(log[33], hex("55 00 FF 0F 02 02 80 04 14"));
  EXPECT_EQ(log[34], hex("55 00 FF 0F F1 00 AB"));
  EXPECT_EQ(host.log.front(), "confirmInit");
  EXPECT_EQ(host.log[1], "show 32 Ждите, идёт запись в прибор");
  // Two full reads of 32 blocks each.
  EXPECT_EQ(host.entries("text Ждите, идет чтение конфигурации").size(), 64u) << "the backup's read and the read-back";
  EXPECT_EQ(host.entries("text Ждите, идет проверка конфигурации").size(), 32u) << "the check of the script's bytes";
  EXPECT_EQ(host.entries("text ").size(), 96u) << "the script sets no text of its own";
  const QStringList files = backups();
  ASSERT_EQ(files.size(), 1);
  EXPECT_EQ(backup(files[0]), m_meterBefore);
  EXPECT_EQ(host.messages(), std::vector<std::string>{"info Информация|Данные записаны успешно.     \r" + backupLine(files[0])});
  EXPECT_EQ(host.maxPosition, 32);
  // The editor is reloaded last, once the progress panel is gone.
  EXPECT_EQ(host.log.back(), "editor LoadSystems");
  EXPECT_EQ(ws.ConfigImage, memory);
  EXPECT_FALSE(link().PortOpen);
  EXPECT_FALSE(host.progressVisible());
}

// Each family runs with the four combinations of the two options. The last two rows are about
// choosing the family: a text naming both ORB-26 and ORB-24 counts as FourFlow, and an empty one
// as Default.
INSTANTIATE_TEST_SUITE_P(
    Table, InitScriptTest,
    ::testing::Values(InitCase{"Default", "ORB-26", Family::Default, false, false},
                      InitCase{"DefaultFlow", "ZIR-26", Family::Default, true, false},
                      InitCase{"DefaultTP", "ORB-26", Family::Default, false, true},
                      InitCase{"DefaultBoth", "ORB-26", Family::Default, true, true},
                      InitCase{"FourFlow", "ORB-24", Family::FourFlow, false, false},
                      InitCase{"FourFlowFlow", "ORB-24", Family::FourFlow, true, false},
                      InitCase{"FourFlowTP", "ORB-24", Family::FourFlow, false, true},
                      InitCase{"FourFlowBoth", "ORB-24", Family::FourFlow, true, true},
                      InitCase{"Third", "NAV05K", Family::Third, false, false},
                      InitCase{"ThirdFlow", "NAV05K", Family::Third, true, false},
                      InitCase{"ThirdTP", "NAV05K", Family::Third, false, true},
                      InitCase{"ThirdBoth", "NAV05K", Family::Third, true, true},
                      InitCase{"Orb26AndOrb24IsFourFlow", "ORB-26/ORB-24", Family::FourFlow, false, false},
                      InitCase{"NoTypeTextIsDefault", "", Family::Default, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The third and fourth steps carry the same six bytes for different addresses. If the fourth were
// built from the echo of the third, the meter's 0x77 would travel on to 0x013.
TEST_F(InitTest, AStepAfterADifferentEchoStillSendsTheTablesBytes) {
  // The meter keeps and echoes another byte than A3 wrote; A4 follows A3.
  emulator().setWriteReply(sim::WriteReply::Echo);
  sim::FailureModes f;
  f.keepDifferentAddress = 0x00D;
  f.keepDifferentValue = 0x77;
  emulator().setFailures(f);
  // The check after the script finds the byte the meter kept: block 0.
  ASSERT_EQ(ops().mxFSB_InitClick(), OpResult::Failed);
  const auto writes = blockWrites(emulator().requestLog());
  ASSERT_GE(writes.size(), 4u);
  EXPECT_EQ(writes[2], (BlockWrite{0x00D, hex("03 1C 20 00 00 00")}));
  EXPECT_EQ(writes[3], (BlockWrite{0x013, hex("03 1C 20 00 00 00")}));
  EXPECT_EQ(meterImage().u8(0x013), 0x03);
  ASSERT_EQ(host.messages().size(), 1u);
  // A find from the end limited to position 0 tests how the message begins. Address 0x00D divided
  // by the block size of 64 gives block 0.
  EXPECT_EQ(host.messages()[0].rfind(std::string("error Ошибка|") + msg::kInitVerifyError + "0.     \r", 0), 0u)
      << host.messages()[0];
  EXPECT_NE(host.messages()[0].find(backupLine(backups()[0])), std::string::npos) << host.messages()[0];
}

TEST_F(InitTest, TheBarStepsAndStaysFullAtTheMaximum) {
  ASSERT_EQ(ops().mxFSB_InitClick(), OpResult::Done);
  // The script's positions: after the panel shown again once the backup's read is done.
  std::vector<std::string> positions;
  // The backup's read moves the same bar, so the list is emptied at each "show" and ends at the
  // first "hide" or at the text of the check. What stays is the script's own part.
  for (const std::string& e : host.log) {
    if (e == "hide" || e == "text Ждите, идет проверка конфигурации") break;
    if (e.rfind("show ", 0) == 0) positions.clear();
    if (e.rfind("pos ", 0) == 0) positions.push_back(e);
  }
  // A 4, C 17, F 2, G 2, H: 31 after H6, full at H8, full again at H9 and H10.
  std::vector<std::string> want;
  // This makes 34 positions for 38 writes, so not every step reports one.
  for (int p = 1; p <= 32; ++p) want.push_back("pos " + std::to_string(p));
  want.push_back("pos 32");
  want.push_back("pos 32");
  EXPECT_EQ(positions, want);
}

TEST_F(InitTest, ABackupThatCannotBeSavedAndNoWritesNothing) {
  blockBackups();
  // Answers no when asked whether to go on without a backup.
  host.answers = {false};
  EXPECT_EQ(ops().mxFSB_InitClick(), OpResult::Refused);
  backupQuestion();
  EXPECT_TRUE(blockWrites(emulator().requestLog()).empty());
  // F1 must be held back as well as the block writes, since it comes after the backup.
  EXPECT_EQ(emulator().requestCount(sim::Command::F1), 0);
  EXPECT_EQ(meterImage(), m_meterBefore);
  EXPECT_FALSE(link().PortOpen);
  EXPECT_FALSE(host.progressVisible());
}

TEST_F(InitTest, CancelAfterTheFirstStepsSaysHowManyWereWritten) {
  // Checks: identification, 32 reads, the word, the one after the backup, then one per step.
  host.cancelAtCheck = 1 + 32 + 1 + 1 + 4;
  // The sum above is 39. The check comes before its step's write, so stopping at the fourth step's
  // check leaves three steps written.
  EXPECT_EQ(ops().mxFSB_InitClick(), OpResult::Cancelled);
  EXPECT_EQ(blockWrites(emulator().requestLog()).size(), 3u);
  ASSERT_EQ(backups().size(), 1);
  EXPECT_EQ(host.messages(), std::vector<std::string>{afterWritesText(msg::kInterrupted, 3, 38)});
  EXPECT_FALSE(link().PortOpen);
  EXPECT_FALSE(host.progressVisible());
}

TEST_F(InitTest, RefusingTheConfirmationOpensNoPort) {
  host.confirm = false;
  EXPECT_EQ(ops().mxFSB_InitClick(), OpResult::Refused);
  // The confirmation is the only entry, so the question comes before the port is opened and before
  // the progress panel.
  EXPECT_EQ(host.log, std::vector<std::string>{"confirmInit"});
  EXPECT_EQ(emulator().requestsReceived(), 0u);
  EXPECT_EQ(meterImage(), m_meterBefore);
}

TEST_F(InitTest, QebMuxIsRefused) {
  // Replaces the ORB-26 preset of SetUp. The type is refused before a block is written.
  emulator().applyPreset(sim::Preset::QebMux);
  EXPECT_EQ(ops().mxFSB_InitClick(), OpResult::Failed);
  EXPECT_EQ(host.messages(), std::vector<std::string>{"error Ошибка|Неизвестный тип прибора.     "});
  EXPECT_TRUE(blockWrites(emulator().requestLog()).empty());
  EXPECT_FALSE(link().PortOpen);
}

// One way for a write to fail in the middle of the script, with the step it hits.
struct InitFailCase {
  const char* name;
  std::function<void(sim::Emulator&)> arrange;
  int lastAddress;  // of the step that failed
  int steps;        // block writes of the script
  bool lineLost;    // the port went away: the message says why
};
void PrintTo(const InitFailCase& c, std::ostream* os) { *os << c.name; }

class InitFailTest : public InitTest, public ::testing::WithParamInterface<InitFailCase> {};

TEST_P(InitFailTest, AWriteFailureStopsTheScriptWithoutReadBack) {
  GetParam().arrange(emulator());
  EXPECT_EQ(ops().mxFSB_InitClick(), OpResult::Failed);
  const auto writes = blockWrites(emulator().requestLog());
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back().address, GetParam().lastAddress);
  // The failed step's attempts close the list.
  size_t done = writes.size();
  while (done > 0 && writes[done - 1] == writes.back()) --done;
  ASSERT_EQ(backups().size(), 1);
  // Attempts with the same address and data as the last write count as the failed step and not as
  // done. AtC9 reports 13 of 38, the five opening steps and eight of the common ones; AtH11
  // reports 37 of 38.
  EXPECT_EQ(host.messages(),
            std::vector<std::string>{afterWritesText(msg::kWriteError, static_cast<int>(done), GetParam().steps) +
                                     (GetParam().lineLost ? lostLine() : std::string())});
  EXPECT_EQ(blockReads(emulator().requestLog()).size(), 32u) << "the backup's read, no read-back";
  // With no read-back the editor keeps the image it had.
  EXPECT_EQ(ws.ConfigImage, m_editorImage);
  EXPECT_FALSE(link().PortOpen);
  EXPECT_FALSE(host.progressVisible());
  EXPECT_EQ(host.log.back(), "hide");
}

INSTANTIATE_TEST_SUITE_P(Table, InitFailTest,
                         ::testing::Values(InitFailCase{"AtC9",
                                                        [](sim::Emulator& e) {
                                                          sim::FailureModes f;
                                                          // The emulator takes a block number, not an address:
                                                          // 0x400 / 64 is 16. No earlier step of the Default
                                                          // script writes in that block.
                                                          f.stopAtWriteBlock = 0x400 / 64;
                                                          e.setFailures(f);
                                                        },
                                                        0x400, 38, false},
                                           InitFailCase{"AtH11",
                                                        [](sim::Emulator& e) {
                                                          // The sum below is 73, counted in requests from the
                                                          // start of the operation. A step added to the
                                                          // script, or a request added before it, moves the
                                                          // last write and so changes this number.
                                                          sim::FailureModes f;
                                                          // identification, 32 reads, the word, F1, then 38 writes: H11
                                                          // is the last
                                                          f.hangUpAt = 1 + 32 + 1 + 1 + 38;
                                                          e.setFailures(f);
                                                        },
                                                        0x172, 38, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orbis::test
