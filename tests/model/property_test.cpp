// Load and store over many random images.
#include <gtest/gtest.h>

#include <bit>
#include <random>
#include <vector>

#include "fakeview.h"
#include "model/workspace.h"
#include "storeowned.h"

using namespace orbis;
using orbis::test::FakeSlotView;

namespace {

// A random image, biased so that the decoded fields are mostly meaningful.
TConfigImage randomImage(std::mt19937& rng) {
  // The seed fixes the generator's numbers, but the standard leaves the distributions' algorithm
  // to the library, so another standard library may produce different images.
  TConfigImage img;
  std::uniform_int_distribution<int> byte(0, 255);
  for (int i = 0; i < kImageSize; ++i) img.setU8(i, static_cast<uint8_t>(byte(rng)));
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  // Counts 7 and 8 are included on purpose: a load has to treat them as 6.
  img.setU8(off::SysCount, static_cast<uint8_t>(pick(0, 8)));
  for (int n = 1; n <= 6; ++n) {
    // Nine times in ten the scheme is one of the valid 0 to 11; plain random bytes would be valid
    // only 12 times in 256 and leave most positions free. Links are within 0 to 6 three times in
    // four for the same reason.
    img.setU8(TConfigImage::at(off::SysScheme, n, 1), static_cast<uint8_t>(pick(0, 9) ? pick(0, 11) : pick(12, 255)));
    img.setU8(TConfigImage::at(off::SysLink, n, 1), static_cast<uint8_t>(pick(0, 3) ? pick(0, 6) : pick(7, 255)));
  }
  if (pick(0, 1)) img.setU8(off::ModifCode, 20);
  return img;
}

// Compares bits, not values: random images contain NaNs, which are never equal to themselves under
// ==, while 0.0 and -0.0 must count as different.
bool same(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// Entries are numbered from 1, so index 0 is not compared. SlotPicture is left out, since picture
// numbers depend on how many pictures a workspace has handed out and not on the configuration.
bool sameModel(const Workspace& a, const Workspace& b) {
  for (int n = 1; n <= 6; ++n) {
    const TSystemRec &x = a.Systems[n], &y = b.Systems[n];
    if (x.Active != y.Active || x.GCount != y.GCount || x.TCount != y.TCount || x.GChan != y.GChan ||
        x.TChan != y.TChan || x.PChan != y.PChan || !same(x.dTmin, y.dTmin) || x.ErrMask != y.ErrMask ||
        x.AddToSys != y.AddToSys || a.SlotFree[n] != b.SlotFree[n] || a.SlotScheme[n] != b.SlotScheme[n])
      return false;
  }
  for (int c = 1; c <= 6; ++c) {
    const TFlowChanRec &x = a.FlowChans[c], &y = b.FlowChans[c];
    if (x.Used != y.Used || x.DU != y.DU || x.FlowKept != y.FlowKept || !same(x.Gmax, y.Gmax) ||
        !same(x.Fmax, y.Fmax) || !same(x.Kv, y.Kv) || !same(x.GminPcnt, y.GminPcnt) ||
        !same(x.GmaxPcnt, y.GmaxPcnt) || x.PulseInputs != y.PulseInputs)
      return false;
  }
  for (int c = 1; c <= 7; ++c) {
    const TTempChanRec &x = a.TempChans[c], &y = b.TempChans[c];
    if (x.Used != y.Used || x.TprogFl != y.TprogFl || !same(x.Tprog, y.Tprog)) return false;
  }
  for (int c = 1; c <= 8; ++c) {
    const TPresChanRec &x = a.PresChans[c], &y = b.PresChans[c];
    if (x.Used != y.Used || x.PprogFl != y.PprogFl || !same(x.Pprog, y.Pprog) || x.Irange != y.Irange ||
        !same(x.Pmin, y.Pmin) || !same(x.Pmax, y.Pmax) || !same(x.Pdog, y.Pdog))
      return false;
  }
  return a.FlowChansUsed == b.FlowChansUsed && a.TempChansUsed == b.TempChansUsed;
}

// Holds after a load and after a successful store alike. A failed ASSERT leaves only this
// function, so the caller has to test HasFatalFailure() before going on.
void expectInvariants(const Workspace& ws, const FakeSlotView& view, const TConfigImage& img) {
  int pictures = 0;
  for (int n = 1; n <= 6; ++n) {
    const bool occupied = ws.SlotFree[n] == kFalse;
    ASSERT_EQ(occupied, ws.SlotPicture[n] != kNoPicture) << n;
    ASSERT_EQ(occupied, IsScheme(ws.SlotScheme[n])) << n;
    if (!occupied) continue;
    ++pictures;
    ASSERT_EQ(view.pictures.at(ws.SlotPicture[n]), n);
    const TSystemRec& s = ws.Systems[n];
    const SchemeRow& row = SchemeTable[static_cast<size_t>(ws.SlotScheme[n])];
    ASSERT_NE(s.Active, kFalse);
    ASSERT_EQ(s.GCount, row.GCount);
    ASSERT_EQ(s.TCount, row.TCount);
    for (int i = 1; i <= 3; ++i) {
      // 0 means that no channel is assigned. Flow channels go up to 6, temperature and pressure
      // channels up to 8.
      ASSERT_TRUE(s.GChan[i] >= 0 && s.GChan[i] <= 6);
      ASSERT_TRUE(s.TChan[i] >= 0 && s.TChan[i] <= 8);
      ASSERT_TRUE(s.PChan[i] >= 0 && s.PChan[i] <= 8);
    }
    // AddToSys is only allowed on a flow meter scheme and must point to another occupied position
    // whose link byte points back to n.
    if (s.AddToSys != 0) {
      ASSERT_NE(s.AddToSys, n);
      ASSERT_EQ(ws.SlotScheme[n], kFlowMeterScheme);
      ASSERT_LE(s.AddToSys, 6);
      ASSERT_EQ(ws.SlotFree[s.AddToSys], kFalse);
      ASSERT_EQ(img.u8(TConfigImage::at(off::SysLink, s.AddToSys, 1)), n);
    }
  }
  // Together with the lookup in the loop this catches pictures left behind: the view may hold
  // exactly one for each occupied slot.
  ASSERT_EQ(static_cast<int>(view.pictures.size()), pictures);
  // Counts the used channels afresh, so that neither the kept counter nor the total on the view
  // can drift from the flags.
  int used = 0;
  for (int c = 1; c <= 6; ++c) used += ws.FlowChans[c].Used != kFalse;
  ASSERT_EQ(used, ws.FlowChansUsed);
  ASSERT_EQ(view.totals.gUsed, std::to_string(used));
  // Covers free positions too, where an old link byte must not survive a load or a store either.
  for (int n = 1; n <= 6; ++n) {
    const int l = img.u8(TConfigImage::at(off::SysLink, n, 1));
    ASSERT_LE(l, 6);
    ASSERT_NE(l, n);
  }
}

}  // namespace

// Each run takes one random image through load and store, checking the invariants after both, then
// shows that a stored image is stable: storing again or loading it into a new workspace changes
// nothing.
TEST(ModelProperties, LoadStoreOverRandomImages) {
  std::mt19937 rng(20261215);
  int stored = 0, reordered = 0;
  for (int run = 0; run < 3000; ++run) {
    const TConfigImage original = randomImage(rng);
    Workspace ws;
    FakeSlotView view;
    // Agrees to every reorder, so a store can be refused only because no system is placed, and
    // that must report exactly one error.
    view.answer = true;
    ws.setView(&view);
    ws.ConfigImage = original;
    ws.LoadSystems();
    expectInvariants(ws, view, ws.ConfigImage);
    if (HasFatalFailure()) {
      std::string d;
      for (int n = 1; n <= 6; ++n)
        d += std::to_string(n) + ": scheme " + std::to_string(ws.SlotScheme[n]) + " link " +
             std::to_string(original.u8(TConfigImage::at(off::SysLink, n, 1))) + "->" +
             std::to_string(ws.ConfigImage.u8(TConfigImage::at(off::SysLink, n, 1))) + " add " +
             std::to_string(ws.Systems[n].AddToSys) + "\n";
      FAIL() << "run " << run << "\n" << d;
    }

    const TConfigImage loaded = ws.ConfigImage;  // with invalid links cleared
    // Filled before the store, which moves the systems. With systems at 2 and 5 it holds {2, 5}:
    // afterwards bit 1 of a mask must equal the old bit 2, and bit 2 the old bit 5.
    std::vector<int> from;  // the positions the systems 1..count come from
    for (int n = 1; n <= 6; ++n)
      if (ws.SlotFree[n] == kFalse) from.push_back(n);
    if (!ws.StoreSystems()) {
      ASSERT_EQ(view.errors.size(), 1u);
      continue;
    }
    ++stored;
    // The view is new in every run, so a question recorded here belongs to this store and means
    // that gaps were closed.
    reordered += !view.questions.empty();
    expectInvariants(ws, view, ws.ConfigImage);
    ASSERT_FALSE(HasFatalFailure()) << "after store, run " << run;
    const int count = ws.ConfigImage.u8(off::SysCount);
    for (int i = 0; i < kImageSize; ++i) {
      // The on and stop masks are skipped because a reorder moves their bits along with the
      // systems; they are checked on their own below.
      if (test::StoreOwns(i, count) || i == off::SysOnMask || i == off::SysStopMask) continue;
      ASSERT_EQ(ws.ConfigImage.u8(i), loaded.u8(i)) << "run " << run << " byte " << i;
    }
    // Each system's on and stop bits came with it; the bits are only ever
    // traded between positions, never made up.
    ASSERT_EQ(static_cast<int>(from.size()), count);
    for (int mask : {off::SysOnMask, off::SysStopMask}) {
      for (int i = 1; i <= count; ++i)
        ASSERT_EQ(ws.ConfigImage.bit(mask, i), loaded.bit(mask, from[static_cast<size_t>(i - 1)]))
            << "run " << run << " mask " << mask << " system " << i;
      // An equal number of set bits shows that the bits of free positions were moved and not lost.
      // The top two bits belong to no position and must stay where they are.
      ASSERT_EQ(std::popcount(ws.ConfigImage.u8(mask)), std::popcount(loaded.u8(mask))) << "run " << run;
      ASSERT_EQ(ws.ConfigImage.u8(mask) & 0xC0, loaded.u8(mask) & 0xC0) << "run " << run;
    }

    const TConfigImage first = ws.ConfigImage;
    // The first store has closed the gaps and rounded and capped the values, so a second one must
    // find nothing left to change.
    ASSERT_TRUE(ws.StoreSystems());
    ASSERT_EQ(ws.ConfigImage, first) << "second store differs, run " << run;

    // load, store, load: the same model.
    Workspace a, b;
    // Neither a nor b is given a view, so this part also runs load and store without one.
    a.ConfigImage = first;
    a.LoadSystems();
    ASSERT_TRUE(a.StoreSystems());
    b.ConfigImage = a.ConfigImage;
    b.LoadSystems();
    ASSERT_TRUE(sameModel(a, b)) << "run " << run;
    ASSERT_EQ(a.ConfigImage, first);
  }
  // The generator must reach both the plain and the reordering paths.
  EXPECT_GT(stored, 1000);
  EXPECT_GT(reordered, 100);
}
