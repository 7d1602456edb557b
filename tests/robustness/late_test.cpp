// Late replies, end to end against the emulator on a pty through the real
// link and its Qt port: one reply late at a few places of a read, of a write
// and of the check after a typical configuration, every n-th reply late,
// under the default timing, Tp 0, Tp 50 and Nr 10. Every row names its
// outcome: a late reply is never taken for another request, and with a
// later attempt to meet it each operation ends with the meter's exact memory.
// The link's rule itself is shown in virtual time (provenance_test.cpp).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <random>

#include "app/settings.h"
#include "ops/operations.h"
#include "tests/robustness/faults.h"
#include "tests/support/operationsrig.h"

namespace orbis::test {
namespace {

enum class Op { Read, Write, Typical };

struct Timing {
  const char* name;
  uint32_t tb, tp, nr;
};
constexpr Timing kDefaults{"Defaults", 120, 250, 5};
constexpr Timing kTp0{"Tp0", 120, 0, 5};
constexpr Timing kTp50{"Tp50", 120, 50, 5};
constexpr Timing kNr10{"Nr10", 120, 250, 10};
// The reply budget at Tb 120 is ((120 div 5) + 1) * 7 = 175 ms.
constexpr int kJustOver = 185;

struct LateCase {
  std::string name;
  Op op;
  Timing timing;
  int lateMs;
  int from;   // the first late reply (1 = the operation's first)
  int every;  // and every n-th after it; a large number for that one only
  // The outcome: the meter's exact memory, or (no attempt left to meet the
  // late reply) the read's failure message with the editor unchanged.
  bool exact = true;
};
void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

constexpr int kOnce = 1000000;

// Replies of a read of an ORB-26: 1 identification, 2 word, 3 model bytes,
// 4..35 blocks 0..31, 36 word. Of a write: 1 identification, 2 F1, 3..34
// blocks, 35 word, 36 F1, 37..68 block writes, 69..100 the verification's
// read-back, 101 word. Of a typical configuration: 1..36 as a read, 37 F1,
// 38..69 block writes, 70..101 their check, 102 word, then the read.
std::vector<LateCase> cases() {
  return {
      {"ReadFirstBlock_Defaults_700ms", Op::Read, kDefaults, 700, 4, kOnce},
      // Five attempts end 1875 ms after the first: the reply comes after them all.
      {"ReadBlock6_Defaults_2000ms", Op::Read, kDefaults, 2000, 10, kOnce, false},
      {"ReadLastBlock_Tp0_185ms", Op::Read, kTp0, kJustOver, 35, kOnce},
      {"ReadTheWordAfterTheBlocks_Nr10_400ms", Op::Read, kNr10, 400, 36, kOnce},
      {"ReadEverySeventh_Tp50_400ms", Op::Read, kTp50, 400, 3, 7},
      {"WriteF1_Defaults_400ms", Op::Write, kDefaults, 400, 36, kOnce},
      {"WriteReadBackBlock11_Nr10_2000ms", Op::Write, kNr10, 2000, 80, kOnce},
      {"TypicalCheckFirst_Tp0_700ms", Op::Typical, kTp0, 700, 70, kOnce},
  };
}

class LateReplies : public ::testing::TestWithParam<LateCase>, public OperationsRig {
 protected:
  LateReplies() {
    settings.Verify = true;
    host.defaultAnswer = true;  // the typical configuration's question
    std::mt19937 rng(1911);
    // Every block differs from every other, so that a shifted one shows.
    m_memory = randomMemory(rng);
    m_memory.setU8(off::ModifCode, 0x10);
    m_memory.setU8(off::ModelCode, 0);
    emulator().applyPreset(sim::Preset::Orb26);
    emulator().setConfig(bytesOf(m_memory));
    m_template = randomMemory(rng);
    QDir().mkpath(paths.configsDir());
    QFile f(paths.configsDir() + QStringLiteral("/orb26.rtc"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(m_template.data()), kImageSize);
  }

  void arrange(const LateCase& c) {
    sim::FailureModes f;
    f.lateReplyMs = c.lateMs;
    f.lateReplyFrom = c.from;
    f.lateReplyEvery = c.every;
    emulator().setFailures(f);
    link().SetTb(c.timing.tb);
    link().SetTp(c.timing.tp);
    link().SetNr(c.timing.nr);
    // Paced as a real line at the port's speed: a reply takes its line time
    // to arrive, so the next request goes out before the one behind it has
    // come, as on a real line.
    emulator().setPacing(true, 0, 5);
    // The pauses between attempts are real: they decide what a late reply meets.
    meter.sleeper.realSleep = true;
  }

  TConfigImage m_memory;
  TConfigImage m_template;
};

TEST_P(LateReplies, EndWithTheMetersExactMemory) {
  const LateCase& c = GetParam();
  switch (c.op) {
    case Op::Read: {
      arrange(c);
      const TConfigImage before = ws.ConfigImage;
      const OpResult r = runBounded([&] { return ops().mxFSB_ReadRTCClick(); });
      if (!c.exact) {
        EXPECT_EQ(r, OpResult::Failed);
        EXPECT_EQ(host.messages(), std::vector<std::string>{"error Ошибка|" + std::string(msg::kReadError)});
        EXPECT_EQ(ws.ConfigImage, before);
        break;
      }
      ASSERT_EQ(r, OpResult::Done) << host.messages().front();
      EXPECT_EQ(ws.ConfigImage, m_memory) << "a read that reported success differs from the meter's memory";
      EXPECT_EQ(host.modif, "ORB26");
      EXPECT_TRUE(host.messages().empty());
      break;
    }
    case Op::Write: {
      loadEditor(editedImage());
      // The image a write leaves in the meter, from a write on a clean line.
      ASSERT_EQ(ops().mxFSB_WriteClick(), OpResult::Done);
      const TConfigImage written = meterImage();
      emulator().setConfig(bytesOf(m_memory));
      loadEditor(editedImage());
      host.log.clear();
      emulator().withMeter([](sim::Meter& m) { m.clearRequestLog(); });
      arrange(c);
      ASSERT_EQ(runBounded([&] { return ops().mxFSB_WriteClick(); }), OpResult::Done) << host.messages().front();
      EXPECT_EQ(meterImage(), written);
      EXPECT_EQ(ws.ConfigImage, written);
      EXPECT_TRUE(host.messages().empty());
      break;
    }
    case Op::Typical: {
      arrange(c);
      ASSERT_EQ(runBounded([&] { return ops().mxFSB_TypCfgClick(); }), OpResult::Done) << host.messages().back();
      EXPECT_EQ(meterImage(), m_template);
      EXPECT_EQ(ws.ConfigImage, m_template) << "the read-back differs from what the meter holds";
      break;
    }
  }
  EXPECT_FALSE(link().PortOpen);
}

INSTANTIATE_TEST_SUITE_P(Table, LateReplies, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orbis::test
