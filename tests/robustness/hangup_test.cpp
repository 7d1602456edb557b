// The line goes down in the middle of each device operation: the emulator
// closes its pty when a given request arrives, as a pulled cable or a
// switched-off adapter would. Each operation must end with its message at
// once (no waiting out budgets on a dead port, no spinning), close the port,
// give the window back, and the same operation must work once the line is
// back under the same name.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>
#include <iostream>
#include <random>

#include "app/settings.h"
#include "ops/operations.h"
#include "tests/robustness/faults.h"
#include "tests/support/operationsrig.h"
#include "tests/support/recordinghost.h"

namespace orbis::test {
namespace {

enum class Op { Read, Write, Init, Typical };

struct HangUpCase {
  const char* name;
  Op op;
  int hangUpAt;  // the request that finds the line gone (1 = the first of the operation)
  std::vector<std::string> messages;
};
void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

const std::string kQuestion = std::string("question Внимание!|") + msg::kTypicalQuestion + "|No";
const std::string kInitDone = std::string("info Информация|") + msg::kInitDone;
std::string error(const std::string& text) { return "error Ошибка|" + text; }
// What an operation says when it stopped after done of total block writes;
// BACKUP stands for the backup's path.
std::string afterWrites(int done, int total) {
  return error(std::string(msg::kWriteError) + "\rЗаписано блоков: " + std::to_string(done) + " из " +
               std::to_string(total) + ". Конфигурация прибора может быть неполной.\r" + msg::kBackupLine +
               "BACKUP\rЧтобы восстановить её, откройте этот файл и запишите его в прибор.");
}
// A failure once every block was written: the backup and how to put it back.
std::string afterAllWritten(const std::string& head) {
  return error(head + "\r" + msg::kBackupLine +
               "BACKUP\rЧтобы восстановить её, откройте этот файл и запишите его в прибор.");
}
const std::string kDoneWithBackup = kInitDone + "\r" + msg::kBackupLine + "BACKUP";

class HangUp : public ::testing::TestWithParam<HangUpCase>, public OperationsRig {
 protected:
  HangUp() {
    settings.Verify = true;
    host.defaultAnswer = true;  // the typical configuration's question

    std::mt19937 rng(4242);
    emulator().setConfig(bytesOf(randomMemory(rng)));
    // ORB-26: the word and the model bytes are read, the three systems may be written.
    emulator().applyPreset(sim::Preset::Orb26);
    m_template = randomMemory(rng);
    QDir().mkpath(paths.configsDir());
    QFile f(paths.configsDir() + QStringLiteral("/orb26.rtc"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(m_template.data()), kImageSize);
    f.close();

    ws.ConfigImage = editedImage();
    ws.LoadSystems();
  }

  OpResult perform(Op op) {
    Operations ops(meter.link, ws, settings, paths, host, &blockPauses);
    switch (op) {
      case Op::Read: return ops.mxFSB_ReadRTCClick();
      case Op::Write: return ops.mxFSB_WriteClick();
      case Op::Init: return ops.mxFSB_InitClick();
      case Op::Typical: return ops.mxFSB_TypCfgClick();
    }
    return OpResult::Failed;
  }

  TConfigImage m_template;
};

TEST_P(HangUp, EndsWithItsMessageAndWorksOnceTheLineIsBack) {
  const HangUpCase& c = GetParam();
  sim::FailureModes f;
  f.hangUpAt = c.hangUpAt;
  emulator().setFailures(f);
  const std::string slave = emulator().slavePath();
  ASSERT_GE(descriptorsOpenOn(slave), 1) << "the emulator holds its slave open while the line is up";
  const TConfigImage editorBefore = ws.ConfigImage;

  const double cpuBefore = processCpuSeconds();
  const OpResult r = runBounded([&] { return perform(c.op); });
  const double cpu = processCpuSeconds() - cpuBefore;
  std::cout << "hang-up " << c.name << ": CPU time of the failing run " << cpu << " s" << std::endl;

  EXPECT_EQ(r, OpResult::Failed);
  EXPECT_EQ(emulator().hangUps(), 1) << "the line went down where the case says";
  std::vector<std::string> messages = host.messages();
  const QStringList backups = QDir(paths.backupsDir()).entryList(QDir::Files);
  if (backups.size() == 1) {
    const std::string path = displayPath(paths.backupsDir() + "/" + backups[0]);
    for (std::string& m : messages)
      for (size_t at; (at = m.find(path)) != std::string::npos;) m.replace(at, path.size(), "BACKUP");
  }
  // The step's message names the port that went away with the line.
  std::vector<std::string> expected = c.messages;
  for (std::string& m : expected)
    if (m.rfind("error ", 0) == 0) m += lostLine();
  EXPECT_EQ(messages, expected);
  EXPECT_FALSE(meter.link.PortOpen);
  EXPECT_EQ(descriptorsOpenOn(slave), 0) << "the port is still open on " << slave;
  EXPECT_FALSE(host.progressVisible());
  // Each exchange on the dead line fails at once. A link that waited out its
  // budget polling would burn the five attempts' 0.9 s per command.
  EXPECT_LT(cpu, 0.5) << "CPU time of the failing run, s";
  EXPECT_EQ(ws.ConfigImage, editorBefore) << "the editor's image is left alone";

  std::string problem;
  ASSERT_TRUE(emulator().comeBack(&problem)) << problem;
  emulator().clearFailures();
  emulator().clearRequestLog();
  host.log.clear();
  ASSERT_EQ(runBounded([&] { return perform(c.op); }), OpResult::Done);
  EXPECT_FALSE(meter.link.PortOpen);
  EXPECT_FALSE(host.progressVisible());
  switch (c.op) {
    case Op::Read:
    case Op::Init:
      EXPECT_EQ(ws.ConfigImage, meterImage());
      break;
    case Op::Write:
      EXPECT_EQ(ws.ConfigImage, meterImage());
      EXPECT_EQ(meterImage().u8(off::BusAddr), 42);
      break;
    case Op::Typical:
      EXPECT_EQ(meterImage(), m_template);
      EXPECT_EQ(ws.ConfigImage, m_template);
      break;
  }
}

// Requests with an ORB-26 on the line:
//   read     1 identification, 2 word, 3 model bytes, 4..35 blocks 0..31, 36 word
//   write    1 identification, 2 F1, 3..34 read-back, 35 word; then the line
//            is opened again: 36 F1, 37..68 block writes, 69..100 verification,
//            101 word
//   init     1 identification, 2..33 the backup's read, 34 word, 35 F1,
//            36..73 the 38 steps, 74..105 their check, 106 word; then the
//            read, 107..
//   typical  1 identification, 2 word, 3 model bytes, 4..35 the backup's read,
//            36 word; then the line is opened again: 37 F1, 38..69 block
//            writes, 70..101 their check, 102 word; then the read, 103..
INSTANTIATE_TEST_SUITE_P(
    Points, HangUp,
    ::testing::Values(
        // An identification without an answer is passed; the word then fails.
        HangUpCase{"ReadAtIdentification", Op::Read, 1, {error(msg::kModif1Error)}},
        HangUpCase{"ReadAtWord", Op::Read, 2, {error(msg::kModif1Error)}},
        HangUpCase{"ReadAtModelBytes", Op::Read, 3, {error(msg::kModif2Error)}},
        HangUpCase{"ReadAtBlock16", Op::Read, 4 + 16, {error(msg::kReadError)}},
        HangUpCase{"ReadAtLastBlock", Op::Read, 4 + 31, {error(msg::kReadError)}},
        HangUpCase{"WriteAtIdentification", Op::Write, 1, {error(msg::kReadError)}},
        HangUpCase{"WriteAtReadBack", Op::Write, 3 + 9, {error(msg::kReadError)}},
        HangUpCase{"WriteAtWord", Op::Write, 35, {error(msg::kModif1Error)}},
        // F1's outcome is not looked at; the first block write finds the line gone.
        HangUpCase{"WriteAtSecondF1", Op::Write, 36, {error(msg::kWriteError)}},
        HangUpCase{"WriteAtBlock20", Op::Write, 37 + 20, {afterWrites(20, 32)}},
        HangUpCase{"WriteAtVerification", Op::Write, 69 + 10, {afterAllWritten(msg::kVerifyReadError)}},
        HangUpCase{"InitAtBackupRead", Op::Init, 2 + 5, {error(msg::kReadError)}},
        HangUpCase{"InitAtF1", Op::Init, 35, {error(msg::kWriteError)}},
        HangUpCase{"InitAtStep20", Op::Init, 35 + 20, {afterWrites(19, 38)}},
        HangUpCase{"InitAtLastStep", Op::Init, 35 + 38, {afterWrites(37, 38)}},
        HangUpCase{"InitAtCheck", Op::Init, 74 + 10, {afterAllWritten(msg::kVerifyReadError)}},
        HangUpCase{"InitAtReadBack", Op::Init, 106 + 3 + 10, {kDoneWithBackup, error(msg::kReadError)}},
        HangUpCase{"TypicalAtModelBytes", Op::Typical, 3, {kQuestion, error(msg::kModif2Error)}},
        HangUpCase{"TypicalAtBackupRead", Op::Typical, 4 + 10, {kQuestion, error(msg::kReadError)}},
        HangUpCase{"TypicalAtF1", Op::Typical, 37, {kQuestion, error(msg::kWriteError)}},
        HangUpCase{"TypicalAtBlock17", Op::Typical, 38 + 17, {kQuestion, afterWrites(17, 32)}},
        HangUpCase{"TypicalAtCheck", Op::Typical, 70 + 5, {kQuestion, afterAllWritten(msg::kVerifyReadError)}},
        HangUpCase{"TypicalAtReadBack", Op::Typical, 102 + 3 + 5,
                   {kQuestion, kDoneWithBackup, error(msg::kReadError)}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orbis::test
