// Late replies, against the emulator on a pty through the real link: one reply
// late at several places of a read, of a write and of the read-back that ends
// a typical configuration; every n-th reply late; every reply late; lateness
// from just over the reply budget up to 2 s; under the default timing, Tp 0,
// Tp 50 and Nr 10.
//
// Replies carry no block address, so a late reply taken for the answer to the
// next request moves every block after it by one and the read still ends
// "successfully". Each case must end with the meter's exact memory or with a
// failure message, never with a wrong image and success.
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
};
void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }

constexpr int kOnce = 1000000;

// Replies of a read of an ORB-26: 1 identification, 2 word, 3 model bytes,
// 4..35 blocks 0..31. Of a write: 1 identification, 2 F1, 3..34 blocks,
// 35 word, 36 F1, 37..68 block writes, 69..100 the verification's read-back.
// Of a typical configuration: 1..35 as a read, 36 F1, 37..68 block writes,
// 69..71 identification again, 72..103 the read-back.
std::vector<LateCase> cases() {
  struct Pattern {
    const char* name;
    Op op;
    int from, every;
  };
  const Pattern patterns[] = {
      {"ReadIdentification", Op::Read, 1, kOnce},  {"ReadWord", Op::Read, 2, kOnce},
      {"ReadModelBytes", Op::Read, 3, kOnce},      {"ReadFirstBlock", Op::Read, 4, kOnce},
      {"ReadBlock6", Op::Read, 10, kOnce},         {"ReadLastBlock", Op::Read, 35, kOnce},
      {"ReadEverySecond", Op::Read, 1, 2},         {"ReadEverySeventh", Op::Read, 3, 7},
      {"WriteF1", Op::Write, 36, kOnce},           {"WriteBlock3", Op::Write, 40, kOnce},
      {"WriteReadBackFirst", Op::Write, 69, kOnce}, {"WriteReadBackBlock11", Op::Write, 80, kOnce},
      {"WriteEveryFifth", Op::Write, 30, 5},       {"TypicalReadBackFirst", Op::Typical, 72, kOnce},
      {"TypicalReadBackBlock18", Op::Typical, 90, kOnce},
  };
  const Timing timings[] = {kDefaults, kTp0, kTp50, kNr10};
  const int lateness[] = {kJustOver, 400, 700, 2000};
  std::vector<LateCase> all;
  for (size_t t = 0; t < std::size(timings); ++t)
    for (size_t p = 0; p < std::size(patterns); ++p) {
      // Each pattern meets every lateness across the four timings.
      const int late = lateness[(p + t) % std::size(lateness)];
      all.push_back({std::string(patterns[p].name) + "_" + timings[t].name + "_" + std::to_string(late) + "ms",
                     patterns[p].op, timings[t], late, patterns[p].from, patterns[p].every});
    }
  // As first seen: only the tenth reply 700 ms late, under the defaults.
  all.push_back({"ReadBlock6_Defaults_700ms", Op::Read, kDefaults, 700, 10, kOnce});
  // Every reply late: by just over the budget (with Tp 0 the next attempt
  // meets it), and by far more than anything waits.
  all.push_back({"ReadEveryReply_Tp0_185ms", Op::Read, kTp0, kJustOver, 1, 1});
  all.push_back({"ReadEveryReply_Defaults_2000ms", Op::Read, kDefaults, 2000, 1, 1});
  all.push_back({"ReadEveryReply_Nr10_700ms", Op::Read, kNr10, 700, 1, 1});
  return all;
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

const std::string kError = "error Ошибка|";

bool startsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

TEST_P(LateReplies, EndWithTheExactMemoryOrAFailure) {
  const LateCase& c = GetParam();
  switch (c.op) {
    case Op::Read: {
      arrange(c);
      const TConfigImage before = ws.ConfigImage;
      const OpResult r = runBounded([&] { return ops().mxFSB_ReadRTCClick(); });
      if (r == OpResult::Done) {
        EXPECT_EQ(ws.ConfigImage, m_memory) << "a read that reported success differs from the meter's memory";
        EXPECT_EQ(host.modif, "ORB26");
        EXPECT_TRUE(host.messages().empty());
      } else {
        ASSERT_EQ(r, OpResult::Failed);
        const auto messages = host.messages();
        ASSERT_EQ(messages.size(), 1u);
        const std::string m = messages[0];
        // The step's line, alone or followed by the cause the link saw.
        const auto is = [&m](const std::string& first) { return m == first || startsWith(m, first + "\rПричина: "); };
        EXPECT_TRUE(is(kError + msg::kReadError) || is(kError + msg::kModif1Error) || is(kError + msg::kModif2Error))
            << m;
        EXPECT_EQ(ws.ConfigImage, before);
      }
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
      const OpResult r = runBounded([&] { return ops().mxFSB_WriteClick(); });
      if (r == OpResult::Done) {
        EXPECT_EQ(meterImage(), written);
        EXPECT_EQ(ws.ConfigImage, written);
        EXPECT_TRUE(host.messages().empty());
      } else {
        ASSERT_EQ(r, OpResult::Failed);
        const auto messages = host.messages();
        ASSERT_EQ(messages.size(), 1u);
        // Nothing here changes a byte the meter holds: a verification that
        // finds other values has taken one block's reply for another's.
        EXPECT_FALSE(startsWith(messages[0], kError + "Ошибка проверки записи")) << messages[0];
        EXPECT_TRUE(startsWith(messages[0], kError + msg::kReadError) ||
                    startsWith(messages[0], kError + msg::kModif1Error) ||
                    startsWith(messages[0], kError + msg::kWriteError) ||
                    startsWith(messages[0], kError + msg::kVerifyReadError))
            << messages[0];
      }
      break;
    }
    case Op::Typical: {
      arrange(c);
      const TConfigImage before = ws.ConfigImage;
      const OpResult r = runBounded([&] { return ops().mxFSB_TypCfgClick(); });
      // The template is written whole; its read-back must show it whole.
      if (r == OpResult::Done) {
        EXPECT_EQ(meterImage(), m_template);
        EXPECT_EQ(ws.ConfigImage, m_template) << "the read-back differs from what the meter holds";
      } else {
        ASSERT_EQ(r, OpResult::Failed);
        const auto messages = host.messages();
        ASSERT_FALSE(messages.empty());
        const std::string& last = messages.back();
        EXPECT_TRUE(startsWith(last, kError + msg::kReadError) || startsWith(last, kError + msg::kModif1Error) ||
                    startsWith(last, kError + msg::kModif2Error) || startsWith(last, kError + msg::kWriteError))
            << last;
        if (meterImage() != m_template) {
          EXPECT_EQ(ws.ConfigImage, before);
        }
      }
      break;
    }
  }
  EXPECT_FALSE(link().PortOpen);
}

INSTANTIATE_TEST_SUITE_P(Table, LateReplies, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orbis::test
