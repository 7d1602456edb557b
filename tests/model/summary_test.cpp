/*
 * Checks what the user is shown about each system: the summary text and its colour, the formula,
 * the channel totals, and whether writing is allowed and why not. The tests fill slots and records
 * directly, then call RecountChannels, which works everything out afresh and passes it to the fake
 * view. Direct changes to the records have no visible effect until that call. The last tests cover
 * ShowSystemInfo and ClearSystemInfo, which also move a record in and out of MovedSystem during a
 * drag.
 */
#include <gtest/gtest.h>

#include "fakeview.h"
#include "model/workspace.h"

using namespace orbis;
using orbis::test::FakeSlotView;

namespace {

struct Summary : testing::Test {
  Workspace ws;
  FakeSlotView view;
  Summary() { ws.setView(&view); }

  // Occupies slot n without creating a picture, as these tests look at text and counts only. It
  // returns the record so that the caller can assign channels, and it does not clear entries set
  // earlier.
  TSystemRec& place(int n, int k) {
    ws.SlotFree[n] = kFalse;
    ws.SlotScheme[n] = k;
    TSystemRec& s = ws.Systems[n];
    s.Active = kTrue;
    s.GCount = SchemeTable[k].GCount;
    s.TCount = SchemeTable[k].TCount;
    return s;
  }
};

}  // namespace

TEST_F(Summary, CompleteSupplyScheme) {
  TSystemRec& s = place(1, 0);
  s.GChan[1] = 3;
  s.TChan[1] = 1;
  s.TChan[2] = 2;
  s.PChan[1] = 1;
  s.PChan[2] = 2;
  ws.FlowChans[3].DU = 50;
  ws.RecountChannels();
  // Lines are separated by a carriage return. Pressure channels are assigned here but do not
  // appear in the text.
  EXPECT_EQ(view.slots[1].summary, "G1 - к3 ДУ50\rt1 - канал 1\rt2 - канал 2");
  EXPECT_TRUE(view.slots[1].complete);
  EXPECT_EQ(view.slots[1].formula, "Q = M*(h1-h2)");
  EXPECT_TRUE(view.slots[1].setupEnabled);
  EXPECT_TRUE(view.writeEnabled);
  EXPECT_TRUE(view.saveEnabled);
  EXPECT_EQ(view.totals.gTotal, "6");
  EXPECT_EQ(view.totals.gUsed, "1");
  // Free is total minus used: 6 - 1 flow channels and 7 - 2 temperature channels.
  EXPECT_EQ(view.totals.gFree, "5");
  EXPECT_EQ(view.totals.tTotal, "7");
  EXPECT_EQ(view.totals.tUsed, "2");
  EXPECT_EQ(view.totals.tFree, "5");
}

// Which assignments leave a summary red, writing disabled, or both.
struct Incomplete {
  const char* what;
  int scheme;
  // Index 0 holds the first channel, whereas the record's arrays start at 1; the test shifts by
  // one.
  int g[3], t[3], p[3];
  int du;  // of every flow channel
  const char* summary;
  // True when the summary is shown as complete, and false when it is red.
  bool navy;
  bool writable;
  const char* why;  // the write buttons' hint, one line per lack
};

class SummaryCases : public Summary, public testing::WithParamInterface<Incomplete> {};

TEST_P(SummaryCases, TextColourAndWriting) {
  const Incomplete& c = GetParam();
  // Slot 2 is used so that the system number in the hints cannot be confused with a channel number
  // 1.
  TSystemRec& s = place(2, c.scheme);
  for (int i = 1; i <= 3; ++i) {
    s.GChan[i] = c.g[i - 1];
    s.TChan[i] = c.t[i - 1];
    s.PChan[i] = c.p[i - 1];
  }
  // All six flow channels get the same diameter, so the case need not say which one it uses.
  for (int ch = 1; ch <= 6; ++ch) ws.FlowChans[ch].DU = c.du;
  ws.RecountChannels();
  EXPECT_EQ(view.slots[2].summary, c.summary) << c.what;
  EXPECT_EQ(view.slots[2].complete, c.navy) << c.what;
  EXPECT_EQ(view.writeEnabled, c.writable) << c.what;
  EXPECT_EQ(view.saveEnabled, c.writable) << c.what;
  EXPECT_EQ(ws.WriteEnabled, c.writable) << c.what;
  std::string why;
  // Joins the hints with line breaks, which checks their order as well as their text.
  for (const std::string& line : ws.WriteBlockers) why += (why.empty() ? "" : "\n") + line;
  EXPECT_EQ(why, c.why) << c.what;
}

// Colour and writing follow different rules. The colour depends on the flow and temperature
// channels and the diameter, which the text shows; writing needs the pressure channels as well. A
// missing P2 therefore leaves the text navy but blocks writing. Scheme 9 has no flow, so its
// diameter of 0 does not matter. In the scheme 5 row the 9s lie beyond its counts of one and cause
// no hint.
INSTANTIATE_TEST_SUITE_P(
    Table, SummaryCases,
    testing::Values(
        Incomplete{"nothing assigned", 0, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 50,
                   "G1 - кx\rt1 - канал x\rt2 - канал x", false, false,
                   "Система 2: не назначен канал давления P1\nСистема 2: не назначен канал давления P2\n"
                   "Система 2: не назначен канал G1\nСистема 2: не назначен канал t1\nСистема 2: не назначен канал t2"},
        Incomplete{"only the second of three flows", 10, {0, 2, 0}, {1, 2, 3}, {1, 2, 3}, 80,
                   "G1 - кx\rG2 - к2 ДУ80\rG3 - кx\rt1 - канал 1\rt2 - канал 2\rt3 - канал 3", false, false,
                   "Система 2: не назначен канал G1\nСистема 2: не назначен канал G3"},
        Incomplete{"no diameter", 0, {1, 0, 0}, {1, 2, 0}, {1, 2, 0}, 0,
                   "G1 - к1 ДУ?\rt1 - канал 1\rt2 - канал 2", false, false,
                   "Система 2: не задан ДУ канала расхода 1"},
        Incomplete{"pressure missing: navy, not writable", 0, {1, 0, 0}, {1, 2, 0}, {1, 0, 0}, 15,
                   "G1 - к1 ДУ15\rt1 - канал 1\rt2 - канал 2", true, false,
                   "Система 2: не назначен канал давления P2"},
        Incomplete{"scheme 9 needs no pressure channel", 9, {0, 0, 0}, {4, 0, 0}, {0, 0, 0}, 0,
                   "t1 - канал 4", true, true, ""},
        Incomplete{"entries beyond the scheme's counts are ignored", 5, {2, 9, 9}, {3, 9, 9}, {3, 0, 0}, 25,
                   "G1 - к2 ДУ25\rt1 - канал 3", true, true, ""}));

TEST_F(Summary, SharedAndInactiveChannels) {
  TSystemRec& a = place(1, 0);
  a.GChan[1] = 3;
  a.TChan[1] = 1;
  a.TChan[2] = 2;
  TSystemRec& b = place(4, 6);
  // Flow channel 3 and temperature channel 2 serve both systems but count once, giving totals of 1
  // and 2.
  b.GChan[1] = 3;
  b.TChan[1] = 2;
  TSystemRec& inactive = place(5, 8);
  // An inactive record takes no channels even though its slot is occupied.
  inactive.Active = kFalse;
  inactive.GChan[1] = 6;
  inactive.TChan[1] = 7;
  ws.RecountChannels();
  EXPECT_EQ(ws.FlowChansUsed, 1);
  EXPECT_EQ(ws.TempChansUsed, 2);
  EXPECT_FALSE(ws.FlowChans[6].Used);
  EXPECT_FALSE(ws.TempChans[7].Used);
  EXPECT_EQ(view.totals.tUsed, "2");
}

TEST_F(Summary, ClearAndRecountWithNothingPlaced) {
  place(3, 0);  // incomplete
  ws.RecountChannels();
  ASSERT_FALSE(view.writeEnabled);
  // The slot is freed before its info is cleared; with the slot still occupied, the recount would
  // go on counting the system.
  ws.SlotFree[3] = kTrue;
  ws.ClearSystemInfo(3);
  EXPECT_EQ(ws.SlotScheme[3], kNoScheme);
  EXPECT_EQ(ws.Systems[3].Active, kFalse);
  EXPECT_EQ(view.slots[3].summary, "");
  EXPECT_EQ(view.slots[3].formula, "---");
  EXPECT_FALSE(view.slots[3].setupEnabled);
  ws.RecountChannels();
  // An empty set of systems has nothing incomplete, so the buttons are enabled again. The refusal
  // to store nothing comes from StoreSystems itself.
  EXPECT_TRUE(view.writeEnabled);
  EXPECT_TRUE(view.saveEnabled);
  EXPECT_EQ(view.totals.gUsed, "0");
  EXPECT_EQ(view.totals.gFree, "6");
  EXPECT_EQ(view.totals.tFree, "7");
}

TEST_F(Summary, PreviewAndLiftedSystems) {
  // A new picture dragged over a slot previews an inactive system.
  TSystemRec& s = place(2, 0);
  s.GChan[1] = 1;
  // -1 means the picture is new and comes from no slot. The preview then starts from an empty
  // record, so the channel 1 set above must vanish from the text.
  ws.OriginSlot = -1;
  ws.ShowSystemInfo(2, true);
  EXPECT_EQ(ws.Systems[2].Active, kFalse);
  EXPECT_EQ(view.slots[2].summary, "G1 - кx\rt1 - канал x\rt2 - канал x");

  // A lifted system travels in MovedSystem.
  TSystemRec moved = TSystemRec{};
  moved.Active = kTrue;
  moved.GChan[1] = 4;
  moved.TChan[1] = 5;
  moved.TChan[2] = 6;
  ws.MovedSystem = moved;
  // A real origin slot makes ShowSystemInfo copy MovedSystem into the slot under the picture. The
  // target's scheme has to be set first, because the text is built from it.
  ws.OriginSlot = 1;
  ws.SlotScheme[5] = 0;
  ws.ShowSystemInfo(5, true);
  EXPECT_EQ(ws.Systems[5], moved);
  EXPECT_EQ(view.slots[5].summary, "G1 - к4 ДУ?\rt1 - канал 5\rt2 - канал 6");
  // A change made while the system hovers here must go back into MovedSystem when it leaves, or it
  // would be lost on the next slot.
  ws.Systems[5].dTmin = 7;
  ws.ClearSystemInfo(5);
  EXPECT_EQ(ws.MovedSystem.dTmin, 7);
  EXPECT_EQ(ws.Systems[5].Active, kTrue);  // kept while the record travels

  ws.ShowSystemInfo(0, false);  // out of range: nothing happens
  ws.ClearSystemInfo(7);
}
