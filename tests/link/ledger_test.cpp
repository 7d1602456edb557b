// The ledger of owed requests as tables: what was sent (and when, in ms),
// what arrives, what it means and what is left owed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/frame.h"
#include "link/ledger.h"

namespace orbis {
namespace {

using Meaning = ReplyLedger::Meaning;

std::vector<uint8_t> readBlock(uint16_t start, uint8_t count) {
  return frame::buildRequest(0, frame::GroupMemory, frame::CodeReadBlock,
                             std::vector<uint8_t>{uint8_t(start >> 8), uint8_t(start), count});
}
std::vector<uint8_t> readWord() {
  return frame::buildRequest(0, frame::GroupMemory, frame::CodeReadAux, std::vector<uint8_t>{128, 4});
}
std::vector<uint8_t> identify() { return frame::buildRequest(0, frame::GroupIdentify, frame::CodeIdentify, {}); }
std::vector<uint8_t> f1() { return frame::buildRequest(0, frame::GroupMemory, frame::CodeF1, {}); }

// One step: a request sent as an attempt of an exchange at ms, or a reply of
// a data length arriving while an exchange waits (0: none waits), with what
// it must mean and how many owed requests it must settle.
struct Step {
  enum Kind { Sent, Arrived, Broken } kind;
  std::vector<uint8_t> request{};
  uint64_t exchange = 0;
  int64_t ms = 0;
  int length = 0;
  Meaning meaning = Meaning::Answer;
  size_t settled = 0;
};

Step sent(std::vector<uint8_t> r, uint64_t exchange, int64_t ms) { return {Step::Sent, std::move(r), exchange, ms}; }
Step arrived(int length, uint64_t exchange, Meaning m, size_t settled) {
  return {Step::Arrived, {}, exchange, 0, length, m, settled};
}
Step broken(size_t settled) { return {Step::Broken, {}, 0, 0, 0, Meaning::Answer, settled}; }

struct Case {
  const char* name;
  std::vector<Step> steps;
  size_t owedAfter;
  uint64_t irregularAfter;
};

TEST(Ledger, TellsWhatEachReplyMeans) {
  const Case cases[] = {
      {"a reply in time answers its request",
       {sent(readBlock(0, 64), 1, 0), arrived(64, 1, Meaning::Answer, 1)}, 0, 0},
      {"a late reply to the first attempt answers the second: the same bytes, the same exchange",
       {sent(readBlock(0, 64), 1, 0), sent(readBlock(0, 64), 1, 285), arrived(64, 1, Meaning::Answer, 1)}, 1, 0},
      {"the reply to an earlier block while the next waits is that block's, not this one's",
       {sent(readBlock(0, 64), 1, 0), sent(readBlock(64, 64), 2, 300), arrived(64, 2, Meaning::Unsure, 1)}, 1, 0},
      {"a length only an earlier request can give is that one's, and the wait goes on",
       {sent(readWord(), 1, 0), sent(readBlock(0, 64), 2, 250), arrived(4, 2, Meaning::Earlier, 1),
        arrived(64, 2, Meaning::Answer, 1)},
       0, 0},
      {"a reply of a length nothing owed can give is evidence",
       {sent(readBlock(0, 64), 1, 0), arrived(63, 1, Meaning::Unasked, 0)}, 1, 1},
      {"a reply while nothing is owed is evidence",
       {sent(readBlock(0, 64), 1, 0), arrived(64, 1, Meaning::Answer, 1), arrived(64, 0, Meaning::Unasked, 0)}, 0, 1},
      {"a reply of any length may be an identification's whose length is not known",
       {sent(identify(), 1, 0), sent(readWord(), 2, 200), arrived(4, 2, Meaning::Unsure, 1),
        arrived(4, 2, Meaning::Answer, 1)},
       0, 0},
      {"a late acknowledgement of F1 is not block 0's write",
       {sent(f1(), 1, 0), sent(frame::buildRequest(0, frame::GroupMemory, frame::CodeWriteBlock, std::vector<uint8_t>(66, 0)), 2, 250),
        arrived(0, 2, Meaning::Unsure, 1)},
       1, 0},
      {"a broken reply settles the earliest owed request",
       {sent(readWord(), 1, 0), sent(readBlock(0, 64), 2, 200), broken(1), arrived(64, 2, Meaning::Answer, 1)}, 0, 0},
      {"a broken reply while nothing is owed settles nothing", {broken(0)}, 0, 0},
      {"a reply settles every request before its earliest candidate",
       {sent(readWord(), 1, 0), sent(readBlock(0, 64), 2, 100), sent(readBlock(64, 32), 3, 200),
        arrived(32, 3, Meaning::Answer, 3)},
       0, 0},
      {"a reply before the request goes out settles what it can and answers nothing",
       {sent(readBlock(0, 64), 1, 0), arrived(64, 0, Meaning::Earlier, 1)}, 0, 0},
  };
  for (const Case& c : cases) {
    ReplyLedger ledger;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      if (s.kind == Step::Sent) {
        ledger.sent(s.request, s.exchange, s.ms);
      } else if (s.kind == Step::Broken) {
        EXPECT_EQ(ledger.arrivedBroken(), s.settled) << c.name << ", step " << i;
      } else {
        const ReplyLedger::Verdict v = ledger.arrived(s.length, s.exchange);
        EXPECT_EQ(int(v.meaning), int(s.meaning)) << c.name << ", step " << i;
        EXPECT_EQ(v.settled, s.settled) << c.name << ", step " << i;
      }
    }
    EXPECT_EQ(ledger.owed().size(), c.owedAfter) << c.name;
    EXPECT_EQ(ledger.irregularities(), c.irregularAfter) << c.name;
  }
}

// Which owed requests keep a new request from being told apart.
TEST(Ledger, SaysWhenARequestCouldBeTakenForAnOwedOne) {
  const struct {
    const char* name;
    std::vector<std::vector<uint8_t>> owed;  // each an exchange of its own, 1, 2, ...
    std::vector<uint8_t> next;
    bool confusable;
  } cases[] = {
      {"nothing owed", {}, readBlock(0, 64), false},
      {"a block owed, another block next", {readBlock(0, 64)}, readBlock(64, 64), true},
      {"a word owed, a block next", {readWord()}, readBlock(64, 64), false},
      {"an identification owed (any length), a block next", {identify()}, readBlock(0, 64), true},
      {"a word owed, an identification next (any length)", {readWord()}, identify(), true},
  };
  for (const auto& c : cases) {
    ReplyLedger ledger;
    uint64_t exchange = 0;
    for (const auto& r : c.owed) ledger.sent(r, ++exchange, 0);
    EXPECT_EQ(ledger.owedCouldGive(ledger.lengthOf(c.next), exchange + 1), c.confusable) << c.name;
  }
}

// A length learned from an answer applies to the same command later, and to
// requests of it still owed.
TEST(Ledger, LearnsTheLengthOfACommandFromItsAnswer) {
  ReplyLedger ledger;
  EXPECT_EQ(ledger.lengthOf(identify()), ReplyLedger::AnyLength);
  EXPECT_EQ(ledger.lengthOf(readBlock(0, 64)), 64);
  ledger.sent(identify(), 1, 0);
  ledger.learn(identify(), 6);
  EXPECT_EQ(ledger.lengthOf(identify()), 6);
  EXPECT_EQ(ledger.owed().front().length, 6);
  EXPECT_FALSE(ledger.owedCouldGive(64, 2));
  EXPECT_TRUE(ledger.owedCouldGive(6, 2));
}

}  // namespace
}  // namespace orbis
