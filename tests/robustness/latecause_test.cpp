// A read or a write whose replies come later than the link waits for them,
// in virtual time: the message names late replies as the cause, counts them
// over the whole operation, says how late they came and what to set, on a
// cable (Tb) and behind a network (NetReply). Not "no answer" when the late
// replies were seen (nor when the last attempt's came only after the link
// stopped waiting), and not one exchange's count.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "link/frame.h"
#include "tests/robustness/faults.h"
#include "tests/support/virtualops.h"

namespace orbis::test {
namespace {

enum class Late { FirstBlock, All, LastBlock };

struct LateRow {
  const char* name;
  bool network;
  bool write;
  Late where;
  int delayMs;
  uint32_t nr;
  const char* first;  // the operation's own first line
  // How late the text says, and what it says to set.
  const char* lateness;
  const char* wanted;
};

void PrintTo(const LateRow& r, std::ostream* os) { *os << r.name; }

bool isBlock(const std::vector<uint8_t>& request, bool write, int block) {
  if (request.size() < 8 || request[3] != frame::GroupMemory) return false;
  if (request[4] != (write ? frame::CodeWriteBlock : frame::CodeReadBlock)) return false;
  return (request[6] << 8 | request[7]) == block * kBlockSize;
}

// The time-outs behind a network: the first byte within NetReply.
constexpr uint32_t kNetReply = 300;

class LateCauseTest : public ::testing::TestWithParam<LateRow> {};

TEST_P(LateCauseTest, TheMessageSaysEveryLateReplyOfTheOperationAndWhatToSet) {
  const LateRow& row = GetParam();
  std::mt19937 rng(3);
  VirtualOps v(sim::Preset::Orb26);
  const TConfigImage memory = randomMemory(rng);
  std::copy_n(memory.data(), kImageSize, v.meter.config.begin());
  v.meter.applyPreset(sim::Preset::Orb26);
  v.ws.ConfigImage = editedImage();
  v.ws.LoadSystems();
  v.link->SetNr(row.nr);
  if (row.network) {
    v.line.network = true;
    v.settings.setPortName("tcp://192.0.2.7:4001");
    v.settings.NetReply = kNetReply;
    v.settings.NetGap = 200;
  }
  v.line.faults = [&](size_t i) {
    const std::vector<uint8_t>& request = v.line.requests()[i];
    ReplyFault f;
    const bool late = row.where == Late::All ||
                      isBlock(request, row.write, row.where == Late::FirstBlock ? 0 : kBlockCount - 1);
    if (late) f.delayMs = row.delayMs;
    return f;
  };
  Operations ops = v.ops();
  const OpResult r = row.write ? ops.mxFSB_WriteClick() : ops.mxFSB_ReadRTCClick();
  ASSERT_EQ(r, OpResult::Failed) << v.check.trace();
  EXPECT_TRUE(v.check.violations.empty()) << v.check.violations.front();

  // Every reply the meter sent came; those the link did not take came late.
  const size_t replies = v.line.frames().size();
  ASSERT_GT(replies, v.check.taken);
  const size_t late = replies - v.check.taken;
  EXPECT_EQ(v.line.pending(), 0u) << "the operation ended before a late reply came";
  const std::string counted = std::to_string(late) + " из " + std::to_string(replies) + " ответов";
  std::string cause;
  if (row.network) {
    // Room for the lateness and half a second, in whole half seconds.
    cause = std::string("Причина: ответы прибора приходят с опозданием до ") + row.lateness + " (" + counted +
            "), а программа ждёт первый байт ответа 0,3 с. Увеличьте время ожидания ответа (NetReply) в "
            "настройках связи хотя бы до " + row.wanted + " мс.";
  } else {
    // Tb 120 waits 175 ms; a quarter more than the lateness, in tens of ms of
    // Tb: 400 ms late wants 500 ms, which Tb 360 gives (511 ms).
    cause = "Причина: прибор отвечает с опозданием (" + counted + " пришли после ожидания, до " + row.lateness +
            " после запроса при ожидании первого байта 175 мс).\rУвеличьте Tb (сейчас 120 мс) в «Настройке» хотя бы до " +
            row.wanted + " мс.";
  }
  const std::vector<std::string> shown = v.host.messages();
  ASSERT_EQ(shown.size(), 1u);
  const std::string head = std::string("error Ошибка|") + row.first + "\r";
  ASSERT_EQ(shown[0].substr(0, head.size()), head) << shown[0];
  EXPECT_EQ(shown[0].substr(head.size(), cause.size()), cause) << shown[0] << "\n" << v.check.trace();
  // What follows the cause is the operation's own: the blocks written and the backup.
  const std::string rest = shown[0].substr(std::min(shown[0].size(), head.size() + cause.size()));
  if (row.write && row.where == Late::LastBlock) {
    EXPECT_EQ(rest.rfind("\rЗаписано блоков: 31 из 32.", 0), 0u) << rest;
  } else {
    EXPECT_EQ(rest, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LateCauseTest,
    ::testing::Values(
        // On a cable: 400 ms late falls in the pause after each attempt's wait.
        LateRow{"CableReadAll", false, false, Late::All, 400, 5, msg::kModif1Error, "400 мс", "360"},
        LateRow{"CableReadFirstBlock", false, false, Late::FirstBlock, 400, 5, msg::kReadError, "400 мс", "360"},
        LateRow{"CableReadLastBlock", false, false, Late::LastBlock, 400, 5, msg::kReadError, "400 мс", "360"},
        LateRow{"CableWriteAll", false, true, Late::All, 400, 5, msg::kReadError, "400 мс", "360"},
        LateRow{"CableWriteFirstBlock", false, true, Late::FirstBlock, 400, 5, msg::kWriteError, "400 мс", "360"},
        LateRow{"CableWriteLastBlock", false, true, Late::LastBlock, 400, 5, msg::kWriteError, "400 мс", "360"},
        // Behind a network, NetReply 300: a read's 400 ms late in the pause
        // after each wait; a block write's second exchange would take a reply
        // less than two waits late, so 1 s late with one attempt each.
        LateRow{"NetworkReadAll", true, false, Late::All, 400, 5, msg::kModif1Error, "0,4 с", "1000"},
        LateRow{"NetworkReadFirstBlock", true, false, Late::FirstBlock, 400, 5, msg::kReadError, "0,4 с", "1000"},
        LateRow{"NetworkReadLastBlock", true, false, Late::LastBlock, 400, 5, msg::kReadError, "0,4 с", "1000"},
        LateRow{"NetworkWriteAll", true, true, Late::All, 1000, 1, msg::kReadError, "1,0 с", "1500"},
        LateRow{"NetworkWriteFirstBlock", true, true, Late::FirstBlock, 1000, 1, msg::kWriteError, "1,0 с", "1500"},
        LateRow{"NetworkWriteLastBlock", true, true, Late::LastBlock, 1000, 1, msg::kWriteError, "1,0 с", "1500"}),
    [](const auto& info) { return std::string(info.param.name); });

// "Отмена" or Ctrl+C while the link listens for late replies after a meter
// that did not answer: the listening ends within its slice, as a stop, not
// after its two seconds and not as an error. On a cable nothing else asks for
// the stop then (the port's read does not); behind a network the simulated
// line does not either, so both rows need the listening's own check.
class ListenStopTest : public ::testing::TestWithParam<bool> {};

TEST_P(ListenStopTest, AStopWhileTheLinkListensEndsItAtOnceAsAStop) {
  const bool network = GetParam();
  VirtualOps v(sim::Preset::Orb26);
  const uint32_t nr = 2;
  v.link->SetNr(nr);
  if (network) {
    v.line.network = true;
    v.settings.setPortName("tcp://192.0.2.7:4001");
    v.settings.NetReply = kNetReply;
    v.settings.NetGap = 200;
  }
  v.line.faults = [](size_t) {
    ReplyFault f;
    f.lost = true;
    return f;
  };
  // The stop comes once a second has gone by without a request: no attempt
  // nor the pause after it lasts that long, only the listening does.
  size_t seen = 0;
  VirtualClock::Clock::time_point lastNew{};
  std::optional<VirtualClock::Clock::time_point> stoppedAt;
  size_t sentAtStop = 0;
  v.host.cancelWhen = [&] {
    if (v.line.requests().size() != seen) {
      seen = v.line.requests().size();
      lastNew = v.clock.now();
    }
    if (seen == 0 || v.clock.now() < lastNew + std::chrono::seconds(1)) return false;
    if (!stoppedAt) stoppedAt = v.clock.now(), sentAtStop = seen;
    return true;
  };
  Operations ops = v.ops();
  const OpResult r = ops.mxFSB_ReadRTCClick();
  EXPECT_EQ(r, OpResult::Cancelled) << (v.host.messages().empty() ? "" : v.host.messages().front()) << "\n"
                                    << v.check.trace();
  ASSERT_TRUE(stoppedAt.has_value()) << "nothing asked for the stop while the link listened\n" << v.check.trace();
  EXPECT_LE(v.clock.now() - *stoppedAt, Tmod07::kListenSlice) << "the listening went on after the stop";
  EXPECT_EQ(v.line.requests().size(), sentAtStop) << "nothing is sent after the stop";
  EXPECT_GE(sentAtStop, size_t{nr});
}

INSTANTIATE_TEST_SUITE_P(Table, ListenStopTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Network" : "Cable"); });

}  // namespace
}  // namespace orbis::test
