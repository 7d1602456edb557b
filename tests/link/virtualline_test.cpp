// The link against the emulator's meter in virtual time, with a fault
// script per reply: the faults the ledger of owed replies is there for.
#include <gtest/gtest.h>

#include <memory>

#include "link/frame.h"
#include "link/umod07.h"
#include "tests/support/simline.h"

namespace orbis {
namespace {

using test::ReplyFault;

// Sees the frames after the provenance check, keeping the late ones.
class LateRows : public LinkObserver {
 public:
  explicit LateRows(LinkObserver& next) : m_next(next) {}
  void frameSeen(const LinkFrame& f) override {
    m_next.frameSeen(f);
    if (f.kind == LinkFrame::Kind::Late || f.kind == LinkFrame::Kind::Reply) {
      // The request named is one the link sent or is about to send.
      const std::vector<uint8_t> request(f.request.begin(), f.request.end());
      if (request.size() < frame::Overhead || request[0] != frame::RequestStart ||
          frame::checkFrame(request, frame::RequestStart) != frame::Check::Ok)
        ++strangeRequests;
    }
    if (f.kind == LinkFrame::Kind::Late) {
      lateBytes += f.bytes.size();
      if (f.status == link::Ok) ++wholeLate;
    }
    if (f.kind == LinkFrame::Kind::Reply && f.cause == LinkFrame::Cause::LineBusy) ++busy;
  }
  size_t lateBytes = 0;
  int wholeLate = 0;
  int busy = 0;
  int strangeRequests = 0;

 private:
  LinkObserver& m_next;
};

// The meter behind a simulated line, a link on it in virtual time, the
// provenance check and the late rows as its observer.
struct VirtualLink {
  explicit VirtualLink(uint32_t baud = 57600, uint32_t nr = 5)
      : owned(std::make_unique<test::SimLine>(meter, clock)), line(*owned), check(line), rows(check) {
    for (size_t i = 0; i < meter.config.size(); ++i) meter.config[i] = uint8_t(i / 64 * 7 + i % 64);
    link = std::make_unique<Tmod07>(std::move(owned), &clock);
    link->SetNr(nr);
    link->setObserver(&rows);
    EXPECT_TRUE(link->OpenPort("sim", baud));
  }
  bool blockIs(const uint8_t* data, int k) const { return std::equal(data, data + 64, meter.config.begin() + 64 * k); }
  std::string failures() const {
    return (check.violations.empty() ? std::string() : check.violations.front()) + "\n" + check.trace();
  }

  test::VirtualClock clock;
  sim::Meter meter;
  std::unique_ptr<test::SimLine> owned;
  test::SimLine& line;
  test::ProvenanceCheck check;
  LateRows rows;
  std::unique_ptr<Tmod07> link;
};

// A sync request that never gets its answer is freed when its exchange
// ends; the next exchange of the same WriteBlock drains the line with the
// observer attached and must name its own request, not the freed one
// (under ASan: a use after free in the trace).
TEST(VirtualLine, AFailedSyncLeavesNoRequestBehindForTheObserver) {
  VirtualLink v(57600, 2);
  v.line.faults = [](size_t request) {
    ReplyFault f;
    // 0: the first write, answered; 1-4: the second write's attempts, lost;
    // 5-6: the sync before the third, answered only after it gave up.
    if (request >= 1 && request <= 4) f.lost = true;
    if (request == 5 || request == 6) f.delayMs = 900;
    return f;
  };
  uint8_t block[64] = {};
  ASSERT_EQ(v.link->WriteBlock(0, 0, 64, block), link::Ok) << v.failures();
  EXPECT_EQ(v.link->WriteBlock(0, 64, 64, block), link::Timeout) << v.failures();
  // The sync's late answers arrive while the write's second exchange brings the line in step.
  (void)v.link->WriteBlock(0, 128, 64, block);
  EXPECT_TRUE(v.check.violations.empty()) << v.failures();
  EXPECT_GT(v.rows.wholeLate, 0) << v.failures();
  EXPECT_EQ(v.rows.strangeRequests, 0) << v.failures();
}

// With Nr 6 and the first reply 3 s late, the six replies come back to back
// (426 bytes) before the next request: each settles an owed attempt, none
// counts against the bound on a busy line, and every byte is shown.
TEST(VirtualLine, OwedRepliesBackToBackAreNoBusyLine) {
  VirtualLink v(57600, 6);
  v.line.faults = [](size_t request) {
    ReplyFault f;
    if (request == 0) f.delayMs = 3000;
    return f;
  };
  uint8_t block[64] = {};
  EXPECT_EQ(v.link->ReadBlock(0, 0, 64, block), link::Timeout);
  EXPECT_EQ(v.link->ReadBlock(0, 64, 64, block), link::Ok) << v.failures();
  EXPECT_TRUE(v.blockIs(block, 1));
  EXPECT_EQ(v.rows.busy, 0) << v.failures();
  // Every byte on the line but the answer's is shown as late: the six
  // replies to the first read, the two to the sync's first attempts.
  EXPECT_EQ(v.rows.lateBytes, 6u * 71 + 2 * 11) << v.failures();
  EXPECT_TRUE(v.check.violations.empty()) << v.failures();
}

// At 9600 bit/s a late reply is on the line for 74 ms: a request that went
// out while it arrives would have its answer taken behind the rest. The link
// takes the begun frame to its end first, and shows it whole.
TEST(VirtualLine, ARequestNeverGoesOutIntoAnArrivingReply) {
  // Attempt 1 gives up at 360 ms, attempt 2 goes at 610 ms: the reply to the
  // first begins before, at or after that.
  for (const int delayMs : {380, 420, 440, 470}) {
    VirtualLink v(9600, 2);
    v.line.faults = [&](size_t request) {
      ReplyFault f;
      if (request == 0) f.delayMs = delayMs;
      return f;
    };
    uint8_t block[64] = {};
    EXPECT_EQ(v.link->ReadBlock(0, 0, 64, block), link::Ok) << delayMs << v.failures();
    EXPECT_TRUE(v.blockIs(block, 0)) << delayMs;
    uint8_t next[64] = {};
    EXPECT_EQ(v.link->ReadBlock(0, 64, 64, next), link::Ok) << delayMs << v.failures();
    EXPECT_TRUE(v.blockIs(next, 1)) << delayMs << v.failures();
    // The reply of the attempt not taken is shown whole, never cut by a request.
    EXPECT_EQ(v.rows.wholeLate, 1) << delayMs << v.failures();
    EXPECT_TRUE(v.check.violations.empty()) << delayMs << v.failures();
  }
}

// Replies owed to an earlier process (a clock acknowledgement, a block) that
// come while the new link watches the line before its first request are
// shown and let go.
TEST(VirtualLine, RepliesOwedFromBeforeAreLetGoOnTheFirstQuietLine) {
  const std::vector<uint8_t> clockWrite =
      frame::buildRequest(0, frame::GroupMemory, frame::CodeWriteAux, std::vector<uint8_t>(11, 0));
  const std::vector<uint8_t> block = frame::buildRequest(0, frame::GroupMemory, frame::CodeReadBlock,
                                                         std::vector<uint8_t>{0, 64, 64});
  for (const int delay : {0, 30, 100, 160}) {
    VirtualLink v;
    v.line.owedFromBefore(clockWrite, delay);
    v.line.owedFromBefore(block, 0);
    EXPECT_EQ(v.link->Identify(0), "ORB-26") << delay << v.failures();
    uint8_t data[64] = {};
    EXPECT_EQ(v.link->ReadBlock(0, 0, 64, data), link::Ok) << delay;
    EXPECT_TRUE(v.blockIs(data, 0)) << delay;
    EXPECT_TRUE(v.check.violations.empty()) << delay << v.failures();
    EXPECT_EQ(v.link->irregularities(), 0u) << delay << v.failures();
  }
}

}  // namespace
}  // namespace orbis
