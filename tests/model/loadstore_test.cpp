/*
 * Checks how a Workspace turns its configuration image into slots, systems and channels, and how
 * it writes them back. Load tests plant bytes in the image, call LoadSystems and look at the model
 * and at what the fake view was told. Store tests fill the model by hand with place() or by a
 * load, call StoreSystems and look at the image. The fixture's img is the workspace's own image,
 * so both directions work on the same bytes, and a load can change them too, by clearing invalid
 * links.
 */
#include <gtest/gtest.h>

#include <vector>

#include "fakeview.h"
#include "model/workspace.h"

using namespace orbis;
using orbis::test::FakeSlotView;

namespace {

// googletest builds a new fixture for every test, so picture numbers, flags and image bytes do not
// carry over from one test to the next.
struct Fixture : testing::Test {
  Workspace ws;
  FakeSlotView view;
  // A reference into ws, so ws has to be declared before it. Tests that need the state before a
  // call must take a copy by value.
  TConfigImage& img = ws.ConfigImage;

  Fixture() { ws.setView(&view); }

  // Writes the four bytes that describe system n, with n counted from 1. In the masks bit 0 stands
  // for channel 1, so g = 0x0C names channels 3 and 4. SysCount is not touched; a test that loads
  // has to set it as well, or the system is ignored.
  void sys(int n, int scheme, uint8_t g, uint8_t t, uint8_t p) {
    img.setU8(TConfigImage::at(off::SysScheme, n, 1), static_cast<uint8_t>(scheme));
    img.setU8(TConfigImage::at(off::SysGMask, n, 1), g);
    img.setU8(TConfigImage::at(off::SysTMask, n, 1), t);
    img.setU8(TConfigImage::at(off::SysPMask, n, 1), p);
  }
  uint8_t link(int n) const { return img.u8(TConfigImage::at(off::SysLink, n, 1)); }
  void setLink(int n, uint8_t v) { img.setU8(TConfigImage::at(off::SysLink, n, 1), v); }

  // Places scheme k on slot n as drag and drop leaves it: active, counts set.
  void place(int n, int k) {
    ws.SlotFree[n] = kFalse;
    ws.SlotScheme[n] = k;
    ws.SlotPicture[n] = ws.nextPicture();
    view.createPicture(ws.SlotPicture[n], k, n);
    // The record is reset first, so the channel numbers, ErrMask and AddToSys start at their
    // defaults; a test sets those it needs after place().
    TSystemRec& s = ws.Systems[n];
    s = TSystemRec{};
    s.Active = kTrue;
    s.GCount = SchemeTable[k].GCount;
    s.TCount = SchemeTable[k].TCount;
  }
};

}  // namespace

// --- load ------------------------------------------------------------------------

using Load = Fixture;

// Scheme byte 0 is a valid scheme, so it is SysCount = 0 that keeps the positions free here, not
// the zero scheme bytes. A clear TMeasMask bit means that the programmed value is used, hence
// TprogFl is true for all seven channels.
TEST_F(Load, ZeroImageGivesSixFreePositions) {
  ws.LoadSystems();
  for (int n = 1; n <= 6; ++n) {
    EXPECT_TRUE(ws.SlotFree[n]);
    EXPECT_EQ(ws.SlotScheme[n], kNoScheme);
    EXPECT_EQ(ws.SlotPicture[n], kNoPicture);
    EXPECT_EQ(view.slots[n].formula, "---");
  }
  EXPECT_TRUE(view.pictures.empty());
  for (int c = 1; c <= 6; ++c) {
    EXPECT_EQ(ws.FlowChans[c].PulseInputs, 0);
    EXPECT_EQ(ws.FlowChans[c].DU, 0);
  }
  for (int c = 1; c <= 7; ++c) {
    EXPECT_EQ(ws.TempChans[c].TprogFl, kTrue);
    EXPECT_EQ(ws.TempChans[c].Tprog, 0.0f);
  }
  EXPECT_EQ(view.totals.gUsed, "0");
  EXPECT_EQ(view.totals.tUsed, "0");
  EXPECT_EQ(view.totals.gFree, "6");
  EXPECT_EQ(view.totals.tFree, "7");
}

// Channels are taken from a mask from the lowest bit up, until the scheme has as many as it needs.
// System 2 has scheme 0, which takes one flow channel, so mask 0x0C gives GChan[1] = 3 and bit 4
// is left over. Its temperature mask 0x05 << 3 = 0x28 has bits 4 and 6 set, which become TChan[1]
// and TChan[2].
TEST_F(Load, SystemsAndChannelsFromMasks) {
  img.setU8(off::SysCount, 2);
  sys(1, 4, 0x03, 0x07, 0x38);
  sys(2, 0, 0x0C, 0x05 << 3, 0xC0);  // G: channel 3 wins over 4; T 4, 6; P 7, 8
  img.setU8(TConfigImage::at(off::SysErrMask, 1, 1), 0x1F);
  ws.LoadSystems();

  EXPECT_FALSE(ws.SlotFree[1]);
  EXPECT_EQ(ws.SlotScheme[1], 4);
  EXPECT_EQ(ws.Systems[1].GCount, 2);
  EXPECT_EQ(ws.Systems[1].TCount, 3);
  EXPECT_EQ(ws.Systems[1].ErrMask, 0x1F);
  EXPECT_EQ(ws.Systems[1].GChan[1], 1);
  EXPECT_EQ(ws.Systems[1].GChan[2], 2);
  EXPECT_EQ(ws.Systems[1].TChan[3], 3);
  EXPECT_EQ(ws.Systems[1].PChan[1], 4);
  EXPECT_EQ(ws.Systems[1].PChan[3], 6);

  EXPECT_EQ(ws.SlotScheme[2], 0);
  EXPECT_EQ(ws.Systems[2].GChan[1], 3);
  EXPECT_EQ(ws.Systems[2].GChan[2], 0);
  EXPECT_EQ(ws.Systems[2].TChan[1], 4);
  EXPECT_EQ(ws.Systems[2].TChan[2], 6);
  EXPECT_EQ(ws.Systems[2].PChan[1], 7);
  EXPECT_EQ(ws.Systems[2].PChan[2], 8);
  for (int n = 3; n <= 6; ++n) EXPECT_TRUE(ws.SlotFree[n]);
  EXPECT_EQ(view.pictures.size(), 2u);
  EXPECT_EQ(view.kinds[ws.SlotPicture[1]], 4);
  EXPECT_TRUE(view.slots[1].occupied);
  EXPECT_FALSE(view.slots[3].occupied);
}

// A scheme number above 11 frees only its own position. Later positions are still loaded where
// they stand, so the model can hold a gap straight after a load.
TEST_F(Load, SchemeAbove11AndSysCountAbove6) {
  img.setU8(off::SysCount, 9);  // behaves as 6
  for (int n = 1; n <= 6; ++n) sys(n, 5, 1, 1, 1);
  img.setU8(TConfigImage::at(off::SysScheme, 2, 1), 12);
  ws.LoadSystems();
  EXPECT_FALSE(ws.SlotFree[1]);
  EXPECT_TRUE(ws.SlotFree[2]);  // gap left by scheme 12
  for (int n = 3; n <= 6; ++n) EXPECT_FALSE(ws.SlotFree[n]) << n;
}

TEST_F(Load, UnfilledChannelEntriesAreCleared) {
  // An earlier configuration's channel numbers do not survive a load whose
  // masks name fewer channels than the scheme needs.
  img.setU8(off::SysCount, 1);
  sys(1, 2, 0x3F, 0x03, 0x03);
  ws.LoadSystems();
  // Guards the second half of the test: unless the first load really filled GChan[2], finding 0
  // there later would prove nothing.
  ASSERT_EQ(ws.Systems[1].GChan[2], 2);
  sys(1, 2, 0x04, 0x00, 0x01);
  ws.LoadSystems();
  EXPECT_EQ(ws.Systems[1].GChan[1], 3);
  EXPECT_EQ(ws.Systems[1].GChan[2], 0);
  EXPECT_EQ(ws.Systems[1].TChan[1], 0);
  EXPECT_EQ(ws.Systems[1].PChan[2], 0);
  EXPECT_FALSE(view.slots[1].complete);
}

// A temperature mask has eight bits but TempChans has seven entries, so channel 8 needs care on
// both ways. It must stay in the system's TChan and mask without being counted as used, and the
// store must leave bit 0x80 of TMeasMask and the eighth Tprog value as they were.
TEST_F(Load, TemperatureChannel8IsKeptShownAndStoredBack) {
  img.setU8(off::SysCount, 1);
  sys(1, 0, 0x01, 0x81, 0x03);  // T channels 1 and 8
  img.setU8(off::TMeasMask, 0x80);
  img.setF32be(TConfigImage::at(off::Tprog, 8, 4), 55.5f);
  ws.LoadSystems();
  EXPECT_EQ(ws.Systems[1].TChan[2], 8);
  EXPECT_EQ(ws.TempChansUsed, 1);  // channel 8 marks no entry of the seven
  EXPECT_NE(view.slots[1].summary.find("t2 - канал 8"), std::string::npos);
  ASSERT_TRUE(ws.StoreSystems());
  EXPECT_EQ(img.u8(TConfigImage::at(off::SysTMask, 1, 1)), 0x81);
  EXPECT_EQ(img.u8(off::TMeasMask) & 0x80, 0x80);
  EXPECT_EQ(img.f32be(TConfigImage::at(off::Tprog, 8, 4)), 55.5f);
}

struct StepCase {
  uint8_t modif;
  uint8_t byte;
  float expected;
};

// Fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class LoadSteps : public Fixture, public testing::WithParamInterface<StepCase> {};

TEST_P(LoadSteps, GminPcntFollowsModifCode) {
  const StepCase c = GetParam();
  img.setU8(off::ModifCode, c.modif);
  img.setU8(TConfigImage::at(off::GminPcnt, 3, 1), c.byte);
  ws.LoadSystems();
  EXPECT_FLOAT_EQ(ws.FlowChans[3].GminPcnt, c.expected);
}

// ModifCode 20 selects a step of 0.25, the other codes tried here 0.05: byte 10 gives 2.5 or 0.5,
// and byte 255 gives 63.75 or 12.75.
INSTANTIATE_TEST_SUITE_P(Table, LoadSteps,
                         testing::Values(StepCase{20, 10, 2.5f}, StepCase{0, 10, 0.5f}, StepCase{17, 10, 0.5f},
                                         StepCase{20, 255, 63.75f}, StepCase{0, 255, 12.75f}));

TEST_F(Load, ChannelParameters) {
  img.setU8(TConfigImage::at(off::Pdog, 2, 1), 25);
  img.setU8(off::PMeasMask, 0x01);
  // 0x22 has bits 2 and 6 set, so those two flow channels get PulseInputs = 1 and channel 1 gets
  // 0.
  img.setU8(off::GPulseMask, 0x22);
  img.setU8(TConfigImage::at(off::Irange, 4, 1), 2);
  img.setF32be(TConfigImage::at(off::Pprog, 8, 4), 0.9f);
  img.setU8(TConfigImage::at(off::GmaxPcnt, 1, 1), 110);
  img.setF32be(TConfigImage::at(off::dTmin, 6, 4), 3.0f);
  // The two flags are given opposite values before the load, so a load that set both the same way
  // would be caught. PMeasMask supplies the flags of channels 1 to 6 only.
  ws.PresChans[7].PprogFl = kTrue;
  ws.PresChans[8].PprogFl = kFalse;
  ws.LoadSystems();
  EXPECT_FLOAT_EQ(ws.PresChans[2].Pdog, 2.5f);
  EXPECT_EQ(ws.PresChans[1].PprogFl, kFalse);
  EXPECT_EQ(ws.PresChans[2].PprogFl, kTrue);
  EXPECT_EQ(ws.PresChans[7].PprogFl, kTrue);  // 7 and 8 keep their flags
  EXPECT_EQ(ws.PresChans[8].PprogFl, kFalse);
  EXPECT_EQ(ws.PresChans[4].Irange, 2);
  EXPECT_EQ(ws.PresChans[8].Pprog, 0.9f);
  EXPECT_EQ(ws.FlowChans[2].PulseInputs, 1);
  EXPECT_EQ(ws.FlowChans[6].PulseInputs, 1);
  EXPECT_EQ(ws.FlowChans[1].PulseInputs, 0);
  EXPECT_EQ(ws.FlowChans[1].GmaxPcnt, 110.0f);
  EXPECT_EQ(ws.Systems[6].dTmin, 3.0f);  // loaded for unconfigured systems too
}

// Links: the image bytes and schemes before the load, the bytes and AddToSys after.
struct LinkCase {
  const char* what;
  int sysCount;
  std::vector<int> schemes;       // per position 1..sysCount
  std::vector<uint8_t> before;    // six link bytes
  std::vector<uint8_t> after;
  std::vector<uint8_t> addToSys;  // per position 1..6 (free positions: 0 in a fresh workspace)
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.what; }

class LoadLinks : public Fixture, public testing::WithParamInterface<LinkCase> {};

// A link survives when both positions are occupied and each names the other. Invalid bytes are
// cleared in the image itself, not just ignored in the model. AddToSys is set only on the side
// whose scheme is 5: in the first case links 2 and 1 both stay, but system 2 has scheme 0 and
// keeps AddToSys = 0.
TEST_P(LoadLinks, ValidatedInOrder) {
  const LinkCase& c = GetParam();
  img.setU8(off::SysCount, static_cast<uint8_t>(c.sysCount));
  for (size_t i = 0; i < c.schemes.size(); ++i) sys(static_cast<int>(i) + 1, c.schemes[i], 1, 1, 1);
  for (int n = 1; n <= 6; ++n) setLink(n, c.before[n - 1]);
  ws.LoadSystems();
  for (int n = 1; n <= 6; ++n) {
    EXPECT_EQ(link(n), c.after[n - 1]) << c.what << " link " << n;
    EXPECT_EQ(ws.Systems[n].AddToSys, c.addToSys[n - 1]) << c.what << " AddToSys " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadLinks,
    testing::Values(
        LinkCase{"mutual, 1 is scheme 5", 2, {5, 0}, {2, 1, 0, 0, 0, 0}, {2, 1, 0, 0, 0, 0}, {2, 0, 0, 0, 0, 0}},
        LinkCase{"not mutual", 3, {5, 0, 0}, {3, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        LinkCase{"partner free, cleared in turn", 1, {5}, {2, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        LinkCase{"link to itself", 2, {5, 0}, {1, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        LinkCase{"partner above 6", 4, {0, 0, 0, 5}, {0, 0, 0, 9, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}},
        // A link cleared for a smaller n is seen as cleared by a larger one.
        LinkCase{"third system not mutual", 3, {5, 5, 0}, {2, 1, 2, 0, 0, 0}, {2, 1, 0, 0, 0, 0}, {2, 1, 0, 0, 0, 0}}));

// Handles come from a running counter and are not reused: the first load hands out 0 and 1, the
// second destroys those and hands out 2 and 3. The systems must still compare equal, so loading
// twice adds nothing up.
TEST_F(Load, PicturesGetNewNamesEachLoad) {
  img.setU8(off::SysCount, 2);
  sys(1, 0, 1, 3, 3);
  sys(2, 1, 2, 12, 12);
  ws.LoadSystems();
  EXPECT_EQ(ws.SlotPicture[1], 0);
  EXPECT_EQ(ws.SlotPicture[2], 1);
  const auto first = ws.Systems;
  ws.LoadSystems();
  EXPECT_EQ(ws.SlotPicture[1], 2);
  EXPECT_EQ(ws.SlotPicture[2], 3);
  EXPECT_EQ(view.destroyed, (std::vector<PictureHandle>{0, 1}));
  EXPECT_EQ(ws.Systems, first);
  EXPECT_EQ(Workspace::pictureName(3), "I_Copy3");
}

// --- store -----------------------------------------------------------------------

using Store = Fixture;

// The pulse mask is written before the check for placed systems, so even a refused store changes
// that one byte. Comparing whole images shows that it changes no other.
TEST_F(Store, NothingPlacedIsRefusedAfterSettingThePulseMask) {
  ws.FlowChans[2].PulseInputs = 1;
  const TConfigImage before = img;
  EXPECT_FALSE(ws.StoreSystems());
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_EQ(view.errors[0], "Ошибка|Отсутствуют данные для записи.     \rНе сконфигурированны системы.");
  EXPECT_EQ(img.u8(off::GPulseMask), 0x02);
  TConfigImage expected = before;
  expected.setU8(off::GPulseMask, 0x02);
  EXPECT_EQ(img, expected);
}

// Systems 2 and 5 move to 1 and 2 with their order kept. The moved scheme 2 uses channels 2 and 5,
// so its mask is 0x02 | 0x10 = 0x12; the other uses channel 4, mask 0x08; GUsedMask is their
// union, 0x1A.
TEST_F(Store, GapsClosedWhenTheUserAgrees) {
  place(2, 0);
  place(5, 2);
  ws.Systems[2].GChan[1] = 4;
  ws.Systems[5].GChan[1] = 2;
  ws.Systems[5].GChan[2] = 5;
  // Taken before the store, because the reorder empties slot 5. The picture must move with its
  // system under the same handle instead of being created anew.
  const PictureHandle p5 = ws.SlotPicture[5];
  view.answer = true;
  ASSERT_TRUE(ws.StoreSystems());
  ASSERT_EQ(view.questions.size(), 1u);
  EXPECT_EQ(view.questions[0],
            "Выстроить?|Системы должны быть заполнены по порядку, без пропуска несконфигурированных.     \r"
            "Выстроить системы по порядку автоматически?");
  EXPECT_EQ(img.u8(off::SysCount), 2);
  EXPECT_EQ(ws.SlotScheme[1], 0);
  EXPECT_EQ(ws.SlotScheme[2], 2);
  EXPECT_EQ(ws.SlotPicture[2], p5);
  EXPECT_EQ(view.pictures[p5], 2);
  EXPECT_EQ(ws.Systems[2].GChan[2], 5);
  EXPECT_EQ(img.u8(TConfigImage::at(off::SysGMask, 2, 1)), 0x12);
  EXPECT_EQ(img.u8(TConfigImage::at(off::SysGMask, 1, 1)), 0x08);
  EXPECT_EQ(img.u8(off::GUsedMask), 0x1A);
  for (int n = 1; n <= 6; ++n) {
    EXPECT_EQ(view.slots[n].occupied, n <= 2) << n;
    EXPECT_EQ(static_cast<bool>(ws.SlotFree[n]), n > 2) << n;
  }
  EXPECT_EQ(ws.Systems[5].Active, kFalse);
  EXPECT_EQ(view.slots[5].formula, "---");
}

// Declining stops the whole store: nothing is moved and no systems are written, so the call
// returns false and the gaps stay for the user to close.
TEST_F(Store, GapsKeptWhenTheUserDeclines) {
  place(2, 0);
  place(5, 2);
  view.answer = false;
  const TConfigImage before = img;
  EXPECT_FALSE(ws.StoreSystems());
  EXPECT_FALSE(ws.SlotFree[2]);
  EXPECT_FALSE(ws.SlotFree[5]);
  EXPECT_TRUE(ws.SlotFree[1]);
  EXPECT_EQ(img, before);  // GPulseMask was 0 already
}

TEST_F(Store, NoQuestionWithoutGaps) {
  place(1, 0);
  place(2, 0);
  place(3, 9);
  ASSERT_TRUE(ws.StoreSystems());
  EXPECT_TRUE(view.questions.empty());
  EXPECT_EQ(img.u8(off::SysCount), 3);
  EXPECT_EQ(img.u8(TConfigImage::at(off::SysScheme, 3, 1)), 9);
}

// AddToSys holds a position, so it has to be renumbered when its target moves: 3 and 4 become 1
// and 2, and AddToSys goes from 4 to 2. The image stores the pair in both directions, although
// only the scheme 5 system carries AddToSys. The test leaves view.answer at its default and relies
// on that agreeing to the reorder.
TEST_F(Store, LinkMovesWithTheReorderedSystems) {
  place(3, 5);
  place(4, 0);
  ws.Systems[3].AddToSys = 4;
  ASSERT_TRUE(ws.StoreSystems());
  EXPECT_EQ(ws.Systems[1].AddToSys, 2);
  EXPECT_EQ(link(1), 2);
  EXPECT_EQ(link(2), 1);
  EXPECT_EQ(link(3), 0);
  EXPECT_EQ(link(4), 0);
}

TEST_F(Store, LinkToAFreePositionWritesNothing) {
  place(1, 5);
  place(2, 0);
  ws.Systems[1].AddToSys = 4;
  // Filling the link bytes with 7 first shows that a store rewrites all six, including those of
  // free positions.
  for (int n = 1; n <= 6; ++n) setLink(n, 7);
  ASSERT_TRUE(ws.StoreSystems());
  for (int n = 1; n <= 6; ++n) EXPECT_EQ(link(n), 0) << n;
}

TEST_F(Store, EntriesBeyondSysCountKeepTheirBytes) {
  img.setU8(off::SysCount, 5);
  for (int n = 1; n <= 5; ++n) sys(n, 0, 1 << (n - 1), 3, 3);
  img.setU8(TConfigImage::at(off::SysErrMask, 5, 1), 0x15);
  ws.LoadSystems();
  // Frees the last two positions directly in the model. As they are at the end there is no gap, so
  // the store asks nothing and SysCount drops from 5 to 3.
  for (int n = 4; n <= 5; ++n) {
    ws.SlotFree[n] = kTrue;
    ws.SlotScheme[n] = kNoScheme;
  }
  const TConfigImage before = img;
  ASSERT_TRUE(ws.StoreSystems());
  EXPECT_EQ(img.u8(off::SysCount), 3);
  // A store writes the per-system arrays only up to the new SysCount; what stood behind it, such
  // as the error mask 0x15 of system 5, has to remain.
  for (int n = 4; n <= 5; ++n)
    for (int o : {off::SysScheme, off::SysGMask, off::SysTMask, off::SysPMask, off::SysErrMask})
      EXPECT_EQ(img.u8(TConfigImage::at(o, n, 1)), before.u8(TConfigImage::at(o, n, 1)));
}

// Step fields: value held in the model -> byte stored.
struct StoreStepCase {
  const char* what;
  uint8_t modif;
  float gmin, gmaxPcnt, pdog;
  uint8_t gminByte, gmaxByte, pdogByte;
};

class StoreSteps : public Fixture, public testing::WithParamInterface<StoreStepCase> {};

TEST_P(StoreSteps, RoundedAndCapped) {
  const StoreStepCase& c = GetParam();
  place(1, 0);
  // The step is chosen by the ModifCode in the image at the time of the store, so the same
  // GminPcnt gives a different byte under another code.
  img.setU8(off::ModifCode, c.modif);
  ws.FlowChans[1].GminPcnt = c.gmin;
  ws.FlowChans[1].GmaxPcnt = c.gmaxPcnt;
  ws.PresChans[1].Pdog = c.pdog;
  ASSERT_TRUE(ws.StoreSystems());
  EXPECT_EQ(img.u8(TConfigImage::at(off::GminPcnt, 1, 1)), c.gminByte) << c.what;
  EXPECT_EQ(img.u8(TConfigImage::at(off::GmaxPcnt, 1, 1)), c.gmaxByte) << c.what;
  EXPECT_EQ(img.u8(TConfigImage::at(off::Pdog, 1, 1)), c.pdogByte) << c.what;
}

// GminPcnt is divided by its step and capped at 255, GmaxPcnt is capped at 120 and Pdog at 25
// steps of 0.1. So 100 / 0.25 = 400 is stored as 255. Pdog 0.35 is no tie: as a float it lies just
// below 0.35, which makes slightly less than 3.5 steps and is stored as 3.
INSTANTIATE_TEST_SUITE_P(
    Table, StoreSteps,
    testing::Values(StoreStepCase{"0.35 % at 0.05", 0, 0.35f, 100, 0.7f, 7, 100, 7},
                    StoreStepCase{"2.5 % at 0.25", 20, 2.5f, 120, 0.7f, 10, 120, 7},
                    StoreStepCase{"caps", 0, 255.0f, 150, 3.0f, 255, 120, 25},
                    StoreStepCase{"caps at 0.25", 20, 100.0f, 121, 25.5f, 255, 120, 25},
                    // Ties go to the even neighbour: 0.125/0.25 = 0.5 -> 0, 0.375/0.25 = 1.5 -> 2,
                    // 100.5 % -> 100, 101.5 % -> 102, 0.25 MPa -> 2 steps.
                    StoreStepCase{"ties 1", 20, 0.125f, 100.5f, 0.25f, 0, 100, 2},
                    StoreStepCase{"ties 2", 20, 0.375f, 101.5f, 0.35f, 2, 102, 3},
                    StoreStepCase{"zero", 0, 0.0f, 0.0f, 0.0f, 0, 0, 0}));

// Byte 7 loads as 0.7, which as a float lies just below 0.7, so a store that cut off the fraction
// instead of rounding could write 6. Byte 30 is beyond the cap of 25 and does not survive a round
// trip.
TEST_F(Store, PdogReadFrom7IsWrittenBack7AndFrom30As25) {
  img.setU8(off::SysCount, 1);
  sys(1, 0, 1, 3, 3);
  img.setU8(TConfigImage::at(off::Pdog, 1, 1), 7);
  img.setU8(TConfigImage::at(off::Pdog, 2, 1), 30);
  ws.LoadSystems();
  ASSERT_TRUE(ws.StoreSystems());
  EXPECT_EQ(img.u8(TConfigImage::at(off::Pdog, 1, 1)), 7);
  EXPECT_EQ(img.u8(TConfigImage::at(off::Pdog, 2, 1)), 25);
}

TEST_F(Store, ChannelFieldsAndUntouchedBytes) {
  // Neighbouring bytes differ by 7, so a byte that is shifted, swapped or cleared by mistake
  // stands out as it would not in a zero image.
  for (int i = 0; i < kImageSize; ++i) img.setU8(i, static_cast<uint8_t>(i * 7 + 3));
  img.setU8(off::SysCount, 1);
  sys(1, 0, 1, 3, 3);
  img.setRaw32(TConfigImage::at(off::FlowKept, 2, 4), 0xFFFFFFFF);
  ws.LoadSystems();
  ws.FlowChans[1].DU = 300;
  ws.PresChans[3].Irange = -1;
  // Copied after the load and the edits, so the comparisons below show what the store alone did.
  const TConfigImage before = img;
  ASSERT_TRUE(ws.StoreSystems());
  EXPECT_EQ(img.u16be(off::DU), 300);
  EXPECT_EQ(img.u8(off::DU), 0x01);
  EXPECT_EQ(img.u8(off::DU + 1), 0x2C);
  EXPECT_EQ(img.raw32(TConfigImage::at(off::FlowKept, 2, 4)), 0xFFFFFFFFu);
  EXPECT_EQ(img.u8(TConfigImage::at(off::Irange, 3, 1)), 0xFF);
  EXPECT_EQ(img.u8(off::ZeroOnStoreA), 0);
  EXPECT_EQ(img.u8(off::ZeroOnStoreA + 1), 0);
  EXPECT_EQ(img.u8(off::ZeroOnStoreB), 0);
  EXPECT_EQ(img.u8(off::ZeroOnStoreC), 0);
  EXPECT_EQ(img.u8(off::PMeasMask) & 0xC0, 0);
  // Runs from the start of the first spare array to the end of the second (six channels of 4
  // bytes), so the bytes between the two must be unchanged as well.
  for (int o = off::FlowSpare1; o < off::FlowSpare2 + 24; ++o) EXPECT_EQ(img.u8(o), before.u8(o)) << o;
  for (int o : {off::SysOnMask, off::SysStopMask, off::DevNum, off::BusAddr, off::RepDay, off::TspType})
    EXPECT_EQ(img.u8(o), before.u8(o)) << o;
}
