// The drag-and-drop state machine without widgets.
#include <gtest/gtest.h>

#include <map>

#include "tests/model/fakeview.h"
#include "ui/schemeplacement.h"

namespace orbis {
namespace {

using B = SchemePlacement::Button;

// Adds the drag calls to the slot view's fake. Positions are kept by picture handle and the raised
// handles in call order, so a test can read where a picture ended up without any widget.
class FakePlacementView : public test::FakeSlotView, public PlacementView {
 public:
  std::map<PictureHandle, PanelPoint> positions;
  std::vector<PictureHandle> raised;
  std::vector<PictureHandle> ended;

  void createDragPicture(PictureHandle h, int kind, PanelPoint topLeft) override {
    kinds[h] = kind;
    // A dragged picture is on no slot yet; 0 is outside the slot numbers 1 to 6.
    pictures[h] = 0;
    positions[h] = topLeft;
  }
  void setPicturePosition(PictureHandle h, PanelPoint topLeft) override { positions[h] = topLeft; }
  void raisePicture(PictureHandle h) override { raised.push_back(h); }
  void gestureEnded(PictureHandle h) override { ended.push_back(h); }
  void createPicture(PictureHandle h, int kind, int n) override {
    FakeSlotView::createPicture(h, kind, n);
    // A picture created directly on a slot, as a load does, gets the position a dropped one snaps
    // to, so later drags start from the same place either way.
    positions[h] = PlacementGeometry::mainWindow().slotOrigin(n);
  }
  void destroyPicture(PictureHandle h) override {
    FakeSlotView::destroyPicture(h);
    // Keeps the positions in step with the pictures; a removed handle must not leave an old
    // position behind.
    positions.erase(h);
  }
};

// Palette pictures as the main window lays them out (SchemeKind -> top-left).
PanelPoint palettePicture(int kind) {
  // Indexed by scheme kind without a range check. Every top here is below 50, so a copy let go
  // where it was pressed still counts as over the palette strip and is removed.
  static const PanelPoint at[kSchemeCount] = {{130, 35}, {183, 21}, {236, 35}, {293, 21},
                                              {351, 35}, {414, 21}, {475, 35}, {536, 21},
                                              {597, 35}, {658, 21}, {718, 35}, {779, 21}};
  return at[kind];
}

// Drives the state machine with the mouse positions a window would deliver and checks both the
// workspace and what the view was told. A gesture is a press helper, any number of moves, then a
// release; the move helpers rely on the offset the press stored.
class Placement : public ::testing::Test {
 protected:
  // The view is attached before the recount so that the totals of the empty workspace reach it.
  Placement() { ws.setView(&view); ws.RecountChannels(); }

  // Picture top-left for a centre, the way the gesture computes the centre.
  static PanelPoint topLeftFor(PanelPoint centre) { return {centre.x - 50, centre.y - 37}; }
  // The halves are integer divisions: slot 5 at 484, 217 with 102 x 77 has its centre at 484 + 51
  // = 535 and 217 + 38 = 255.
  static PanelPoint slotCentre(int n) {
    const SlotRect r = PlacementGeometry::mainWindow().slot(n);
    return {r.left + r.width / 2, r.top + r.height / 2};
  }
  // A press 7 pixels into the palette picture, then moves that bring the
  // picture's centre to each point in turn.
  void pressPalette(int kind) {
    const PanelPoint p = palettePicture(kind);
    grab = {7, 7};
    machine.pressPalette(B::Left, kind, p, {p.x + grab.x, p.y + grab.y});
  }
  // The slot must be occupied, since picture and scheme are read from it. The offset differs from
  // the palette press, so a machine that assumed one fixed offset would fail.
  void pressSlot(int n) {
    const PanelPoint p = PlacementGeometry::mainWindow().slotOrigin(n);
    grab = {20, 30};
    machine.pressPicture(B::Left, ws.SlotPicture[n], ws.SlotScheme[n], p, {p.x + grab.x, p.y + grab.y});
  }
  // The machine receives mouse positions, so the grab offset is added to the picture's corner. For
  // centre 535, 255 the corner is 485, 218, and with a grab of 7, 7 the mouse is at 492, 225.
  void moveCentreTo(PanelPoint centre) {
    const PanelPoint tl = topLeftFor(centre);
    machine.move({tl.x + grab.x, tl.y + grab.y});
  }
  void moveTopLeftTo(PanelPoint tl) { machine.move({tl.x + grab.x, tl.y + grab.y}); }
  // Places a scheme only if slot n is free; over an occupied slot the new picture is destroyed on
  // release.
  void dropNew(int kind, int n) {
    pressPalette(kind);
    moveCentreTo(slotCentre(n));
    machine.release(B::Left);
  }
  void moveSystem(int from, int to) {
    pressSlot(from);
    moveCentreTo(slotCentre(to));
    machine.release(B::Left);
  }
  // Reads the link from the configuration image; the same link is also held in AddToSys, and the
  // tests compare both.
  uint8_t link(int n) const { return ws.ConfigImage.u8(TConfigImage::at(off::SysLink, n, 1)); }
  void setLink(int n, uint8_t v) { ws.ConfigImage.setU8(TConfigImage::at(off::SysLink, n, 1), v); }
  // Scheme 5 on slot s added to system p, both placed, as the load leaves them.
  void linkFlowMeter(int s, int p) {
    // Only the added flow meter carries AddToSys, while the image holds the link in both
    // directions. For s = 3 and p = 2: AddToSys of 3 is 2, link(3) is 2 and link(2) is 3.
    ws.Systems[s].AddToSys = static_cast<uint8_t>(p);
    setLink(s, static_cast<uint8_t>(p));
    setLink(p, static_cast<uint8_t>(s));
  }

  FakePlacementView view;
  Workspace ws;
  // Declared after the view and the workspace because it is initialised with both and works on
  // them by reference.
  SchemePlacement machine{ws, view};
  // Distance from the picture's top-left to the mouse, set by the press helpers and used by the
  // moves that follow.
  PanelPoint grab;
};

TEST_F(Placement, NewSchemeOnFreeSlotGetsLowestChannels) {
  dropNew(0, 2);

  EXPECT_FALSE(machine.dragging());
  EXPECT_EQ(ws.SlotFree[2], kFalse);
  EXPECT_EQ(ws.SlotPicture[2], 0);
  EXPECT_EQ(ws.SlotScheme[2], 0);
  EXPECT_EQ(Workspace::pictureName(ws.SlotPicture[2]), "I_Copy0");
  EXPECT_EQ(ws.PictureCounter, 1);
  // Slot 2 begins at 134, 217; the picture sits one pixel inside the frame.
  EXPECT_EQ(view.positions[0], (PanelPoint{135, 218}));
  EXPECT_TRUE(view.slots[2].occupied);

  const TSystemRec& s = ws.Systems[2];
  EXPECT_NE(s.Active, kFalse);
  EXPECT_EQ(s.GCount, 1);
  EXPECT_EQ(s.TCount, 2);
  EXPECT_EQ(s.ErrMask, 0x15);
  EXPECT_EQ(s.GChan[1], 1);
  EXPECT_EQ(s.TChan[1], 1);
  EXPECT_EQ(s.TChan[2], 2);
  EXPECT_EQ(s.PChan[1], 1);
  EXPECT_EQ(s.PChan[2], 2);

  // A fresh flow channel has no nominal diameter yet.
  EXPECT_EQ(view.slots[2].summary, "G1 - к1 ДУ?\rt1 - канал 1\rt2 - канал 2");
  // One missing diameter makes the system incomplete, and that alone blocks both writing and
  // saving.
  EXPECT_FALSE(view.slots[2].complete);
  EXPECT_EQ(view.slots[2].formula, "Q = M*(h1-h2)");
  EXPECT_TRUE(view.slots[2].setupEnabled);
  EXPECT_FALSE(view.writeEnabled);
  EXPECT_FALSE(view.saveEnabled);
  // Used and free add up to the channels there are: 1 + 5 = 6 flow and 2 + 5 = 7 temperature
  // channels.
  EXPECT_EQ(view.totals.gUsed, "1");
  EXPECT_EQ(view.totals.gFree, "5");
  EXPECT_EQ(view.totals.tUsed, "2");
  EXPECT_EQ(view.totals.tFree, "5");
}

TEST_F(Placement, NewSchemeLetGoOverOccupiedSlotOrBetweenSlotsDisappears) {
  dropNew(0, 1);
  // Copies taken after the first drop; each failed drop below has to leave the system records and
  // the image exactly like this.
  const auto systems = ws.Systems;
  const auto image = ws.ConfigImage;

  struct Case {
    const char* what;
    PanelPoint centre;
  } cases[] = {
      {"occupied slot 1", slotCentre(1)},
      {"between slots 1 and 2", {185, 197}},
      {"between the columns", {360, 137}},
      {"over the palette strip", {300, 40}},
  };
  int kind = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter holds the handle that the next press will use, so it is read before the press.
    const PictureHandle next = ws.PictureCounter;
    pressPalette(kind);
    moveCentreTo(c.centre);
    EXPECT_FALSE(machine.snapped());
    machine.release(B::Left);
    // A new picture has no slot to return to, so letting go anywhere but on a free slot destroys
    // it, not just over the strip.
    EXPECT_FALSE(view.pictures.count(next));
    EXPECT_EQ(view.destroyed.back(), next);
    EXPECT_TRUE(ws.Systems == systems);
    EXPECT_TRUE(ws.ConfigImage == image);
    EXPECT_EQ(ws.SlotPicture[1], 0);
    for (int n = 2; n <= 6; ++n) {
      EXPECT_NE(ws.SlotFree[n], kFalse);
      EXPECT_EQ(ws.SlotScheme[n], kNoScheme);
      EXPECT_EQ(view.slots[n].formula, "---");
    }
    // Gives each case another scheme: 2, 5, 8, 11. The remainder keeps the index inside the
    // palette table.
    kind = (kind + 3) % kSchemeCount;
  }
}

TEST_F(Placement, PreviewFollowsTheCentreAndIsWithdrawn) {
  pressPalette(4);
  moveCentreTo(slotCentre(3));
  EXPECT_TRUE(machine.snapped());
  EXPECT_EQ(machine.targetSlot(), 3);
  EXPECT_EQ(view.positions[0], (PanelPoint{135, 336}));  // snapped 1 px inside
  // The preview writes the scheme into the slot but leaves it free and assigns no channels, which
  // is why the summary shows x for each of them.
  EXPECT_EQ(ws.SlotScheme[3], 4);
  EXPECT_NE(ws.SlotFree[3], kFalse);  // still free: only a preview
  EXPECT_EQ(view.slots[3].formula, "Q = M1*(h1-h2) + (M1 - M2)*(h2-hхв)");
  EXPECT_EQ(view.slots[3].summary, "G1 - кx\rG2 - кx\rt1 - канал x\rt2 - канал x\rt3 - канал x");
  EXPECT_FALSE(view.slots[3].complete);
  EXPECT_TRUE(view.slots[3].setupEnabled);

  // Leaving the slot withdraws the preview.
  moveCentreTo({360, 300});
  EXPECT_FALSE(machine.snapped());
  // -1 stands for no target; 0 would not do as a check here, since the slots are numbered from 1.
  EXPECT_EQ(machine.targetSlot(), -1);
  EXPECT_EQ(ws.SlotScheme[3], kNoScheme);
  EXPECT_EQ(view.slots[3].formula, "---");
  EXPECT_EQ(view.slots[3].summary, "");
  EXPECT_FALSE(view.slots[3].setupEnabled);
  machine.release(B::Left);
  EXPECT_TRUE(view.pictures.empty());
}

TEST_F(Placement, PassingStraightFromOneFreeSlotIntoAnotherPreviewsOnlyTheSecond) {
  pressPalette(0);
  moveCentreTo(slotCentre(1));
  EXPECT_EQ(ws.SlotScheme[1], 0);
  // No position between the slots is delivered, as with a fast mouse, so this one move has to
  // withdraw the first preview and start the second.
  moveCentreTo(slotCentre(2));
  EXPECT_EQ(machine.targetSlot(), 2);
  EXPECT_EQ(ws.SlotScheme[1], kNoScheme);
  EXPECT_EQ(view.slots[1].formula, "---");
  EXPECT_EQ(ws.SlotScheme[2], 0);
  EXPECT_EQ(view.slots[2].formula, "Q = M*(h1-h2)");
}

TEST_F(Placement, CentreOnTheDropAreaEdgesCountsAsInside) {
  // Both far edges belong to the area: x = 484 + 102 = 586 and y = 217 + 77 = 294 are still
  // inside, 587 and 295 are not.
  const SlotRect r = PlacementGeometry::mainWindow().slot(5);  // 484, 217, 102 x 77
  struct Case {
    PanelPoint centre;
    bool inside;
  } cases[] = {
      {{r.left, r.top}, true},
      {{r.left + r.width, r.top + r.height}, true},
      {{r.left + r.width + 1, r.top + 10}, false},
      {{r.left + 10, r.top + r.height + 1}, false},
      {{r.left - 1, r.top + 10}, false},
  };
  for (const Case& c : cases) {
    pressPalette(6);
    moveCentreTo(c.centre);
    EXPECT_EQ(machine.snapped(), c.inside) << c.centre.x << "," << c.centre.y;
    machine.release(B::Left);
    EXPECT_EQ(ws.SlotFree[5] == kFalse, c.inside);
    // The drop has filled the slot; dragging the system up to the strip frees it again, as the
    // next case could not snap to an occupied slot.
    if (c.inside) {
      pressSlot(5);
      moveTopLeftTo({300, 10});
      machine.release(B::Left);
      ASSERT_NE(ws.SlotFree[5], kFalse);
    }
  }
}

TEST_F(Placement, MovedSystemKeepsChannelsSettingsAndTotals) {
  dropNew(2, 1);
  // Fresh channels have no diameter, so both are set by hand; the recount below then reports the
  // system as complete.
  ws.FlowChans[1].DU = 50;
  ws.FlowChans[2].DU = 80;
  ws.Systems[1].ErrMask = 0x03;
  ws.Systems[1].dTmin = 2.5f;
  ws.RecountChannels();
  // A copy by value: the move clears the record of slot 1, so a reference would compare against
  // the emptied one.
  const TSystemRec before = ws.Systems[1];
  const TotalsText totals = view.totals;
  ASSERT_TRUE(view.slots[1].complete);

  moveSystem(1, 6);
  EXPECT_NE(ws.SlotFree[1], kFalse);
  EXPECT_EQ(ws.SlotScheme[1], kNoScheme);
  EXPECT_EQ(ws.SlotPicture[1], kNoPicture);
  EXPECT_FALSE(view.slots[1].occupied);
  EXPECT_EQ(view.slots[1].formula, "---");
  // The old record must be emptied too, or its channels would be counted as used twice.
  EXPECT_EQ(ws.Systems[1].Active, kFalse);
  EXPECT_EQ(ws.Systems[1].GCount, 0);
  EXPECT_EQ(ws.Systems[1].GChan[1], 0);

  EXPECT_EQ(ws.SlotFree[6], kFalse);
  EXPECT_EQ(ws.SlotPicture[6], 0);
  EXPECT_EQ(ws.SlotScheme[6], 2);
  EXPECT_TRUE(ws.Systems[6] == before);
  EXPECT_EQ(view.slots[6].summary, "G1 - к1 ДУ50\rG2 - к2 ДУ80\rt1 - канал 1\rt2 - канал 2");
  EXPECT_TRUE(view.slots[6].complete);
  // The channels travel with the system instead of being freed and allotted afresh, so the totals
  // stay as they were.
  EXPECT_EQ(view.totals.gUsed, totals.gUsed);
  EXPECT_EQ(view.totals.tUsed, totals.tUsed);
  EXPECT_TRUE(view.writeEnabled);
  EXPECT_EQ(view.positions[0], PlacementGeometry::mainWindow().slotOrigin(6));
}

TEST_F(Placement, PickedUpAndLetGoOverItsOwnSlotStays) {
  dropNew(8, 4);
  const TSystemRec before = ws.Systems[4];
  pressSlot(4);
  EXPECT_TRUE(machine.snapped());
  EXPECT_EQ(ws.OriginSlot, 4);
  // Picking up already marks the slot as free, so the picture can snap back to its own place;
  // OriginSlot remembers where it came from.
  EXPECT_NE(ws.SlotFree[4], kFalse);
  EXPECT_EQ(view.raised.back(), 0);
  // 20 right and 15 up stays within the half sizes of 51 and 38, so the centre is still inside the
  // slot.
  moveCentreTo({slotCentre(4).x + 20, slotCentre(4).y - 15});
  machine.release(B::Left);
  EXPECT_EQ(ws.SlotFree[4], kFalse);
  EXPECT_EQ(ws.SlotPicture[4], 0);
  EXPECT_TRUE(ws.Systems[4] == before);
  EXPECT_EQ(view.positions[0], PlacementGeometry::mainWindow().slotOrigin(4));
}

// The picture's top decides what happens away from the slots: from 50 downwards it goes back to
// its origin, above that it is removed.
TEST_F(Placement, RemovedOverPaletteStripButPutBackFromTheGap) {
  dropNew(0, 1);
  ws.FlowChans[1].DU = 25;
  ws.Systems[1].ErrMask = 0x11;
  ws.RecountChannels();
  const TSystemRec before = ws.Systems[1];

  // Let go a little lower than the strip, in the gap above the slots: back
  // on its slot with every setting.
  pressSlot(1);
  moveTopLeftTo({300, 50});
  // During the drag the slot looks empty; the release has to restore the scheme, the record and
  // the texts.
  EXPECT_EQ(ws.SlotScheme[1], kNoScheme);
  machine.release(B::Left);
  EXPECT_EQ(ws.SlotFree[1], kFalse);
  EXPECT_EQ(ws.SlotScheme[1], 0);
  // Cleared once the gesture is over, so that a later new picture is not sent back to this slot.
  EXPECT_EQ(ws.OriginSlot, -1);
  EXPECT_TRUE(ws.Systems[1] == before);
  EXPECT_EQ(view.positions[0], PlacementGeometry::mainWindow().slotOrigin(1));
  EXPECT_EQ(view.slots[1].summary, "G1 - к1 ДУ25\rt1 - канал 1\rt2 - канал 2");
  EXPECT_TRUE(view.slots[1].occupied);

  // Over the palette strip (top below 50): removed, channels freed.
  pressSlot(1);
  // One pixel higher than the position that put it back, which pins the boundary between 49 and
  // 50.
  moveTopLeftTo({300, 49});
  machine.release(B::Left);
  EXPECT_EQ(view.destroyed.back(), 0);
  EXPECT_NE(ws.SlotFree[1], kFalse);
  EXPECT_EQ(ws.SlotScheme[1], kNoScheme);
  EXPECT_EQ(ws.Systems[1].Active, kFalse);
  EXPECT_EQ(ws.Systems[1].GChan[1], 0);
  EXPECT_EQ(ws.Systems[1].TChan[2], 0);
  EXPECT_EQ(ws.Systems[1].TCount, 0);
  EXPECT_EQ(view.totals.gUsed, "0");
  EXPECT_EQ(view.totals.tUsed, "0");
  EXPECT_EQ(view.totals.gFree, "6");
  EXPECT_EQ(view.totals.tFree, "7");
  EXPECT_EQ(view.slots[1].formula, "---");
  EXPECT_FALSE(view.slots[1].occupied);
}

TEST_F(Placement, LastIncompleteSystemRemovedEnablesWritingAgain) {
  dropNew(11, 3);
  ASSERT_FALSE(view.writeEnabled);
  pressSlot(3);
  moveTopLeftTo({400, 5});
  machine.release(B::Left);
  // No system at all counts as nothing incomplete, so an empty configuration can be written and
  // saved.
  EXPECT_TRUE(view.writeEnabled);
  EXPECT_TRUE(view.saveEnabled);
  EXPECT_EQ(view.totals.gUsed, "0");
}

// Each system takes the lowest channels still free. Four systems want eight temperature channels
// but there are seven, so the last gets 7 and then 0, meaning none, while the pressures still go
// up to 8.
TEST_F(Placement, FourSupplySystemsShareTheChannels) {
  for (int n = 1; n <= 4; ++n) dropNew(0, n);
  struct Expect {
    int g, t1, t2, p1, p2;
  } expected[] = {{1, 1, 2, 1, 2}, {2, 3, 4, 3, 4}, {3, 5, 6, 5, 6}, {4, 7, 0, 7, 8}};
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const TSystemRec& s = ws.Systems[n];
    const Expect& e = expected[n - 1];
    EXPECT_EQ(s.GChan[1], e.g);
    EXPECT_EQ(s.TChan[1], e.t1);
    EXPECT_EQ(s.TChan[2], e.t2);
    EXPECT_EQ(s.PChan[1], e.p1);
    EXPECT_EQ(s.PChan[2], e.p2);
  }
  EXPECT_EQ(view.slots[4].summary, "G1 - к4 ДУ?\rt1 - канал 7\rt2 - канал x");
  // The missing temperature channel is shown as x; like the unknown diameter it leaves the system
  // incomplete.
  EXPECT_FALSE(view.slots[4].complete);
  EXPECT_EQ(view.totals.gUsed, "4");
  EXPECT_EQ(view.totals.tUsed, "7");
  EXPECT_EQ(view.totals.tFree, "0");
}

TEST_F(Placement, MovingAFlowMeterAddedToAnotherSystemMovesItsLink) {
  dropNew(0, 2);
  dropNew(5, 3);
  linkFlowMeter(3, 2);
  moveSystem(3, 5);
  // Both ends change: the partner now points to the new slot 5, and slot 5 points back to 2. A
  // leftover in slot 3 would link an empty slot.
  EXPECT_EQ(link(2), 5);
  EXPECT_EQ(link(5), 2);
  EXPECT_EQ(link(3), 0);
  EXPECT_EQ(ws.Systems[5].AddToSys, 2);
  EXPECT_EQ(ws.Systems[3].AddToSys, 0);
}

TEST_F(Placement, MovingTheSystemAFlowMeterIsAddedToMovesTheLink) {
  dropNew(0, 2);
  dropNew(5, 3);
  linkFlowMeter(3, 2);
  moveSystem(2, 4);
  EXPECT_EQ(link(3), 4);
  EXPECT_EQ(link(4), 3);
  EXPECT_EQ(link(2), 0);
  // The flow meter is not dragged itself, but its record names its partner by slot number and so
  // has to be rewritten from 2 to 4.
  EXPECT_EQ(ws.Systems[3].AddToSys, 4);
  EXPECT_EQ(ws.Systems[4].AddToSys, 0);
}

TEST_F(Placement, RemovingEitherPartnerDissolvesTheLink) {
  for (int removed : {3, 2}) {
    SCOPED_TRACE(removed);
    // Runs once per removed partner; the load clears the slots and handles left by the previous
    // round before both systems are dropped again.
    ws.LoadSystems();  // SysCount 0: all slots free again
    dropNew(0, 2);
    dropNew(5, 3);
    linkFlowMeter(3, 2);
    pressSlot(removed);
    moveTopLeftTo({500, 0});
    machine.release(B::Left);
    EXPECT_EQ(link(2), 0);
    EXPECT_EQ(link(3), 0);
    // AddToSys is cleared on the partner that stays as well; otherwise it would refer to a slot
    // that is now free.
    EXPECT_EQ(ws.Systems[3].AddToSys, 0);
    EXPECT_EQ(ws.Systems[2].AddToSys, 0);
  }
}

TEST_F(Placement, OnlyTheLeftButtonAndOneGestureAtATime) {
  const PanelPoint p = palettePicture(1);
  machine.pressPalette(B::Other, 1, p, {p.x + 3, p.y + 3});
  EXPECT_FALSE(machine.dragging());
  // A refused press must not use up a picture number either.
  EXPECT_EQ(ws.PictureCounter, 0);

  pressPalette(1);
  ASSERT_TRUE(machine.dragging());
  // A second press while dragging, on the palette or on the dragged picture.
  machine.pressPalette(B::Left, 3, palettePicture(3), {300, 30});
  // Both presses are ignored, so no second copy is made and the machine keeps dragging picture 0.
  machine.pressPicture(B::Left, 0, 1, {0, 0}, {5, 5});
  EXPECT_EQ(ws.PictureCounter, 1);
  EXPECT_EQ(machine.picture(), 0);

  moveCentreTo(slotCentre(1));
  machine.release(B::Other);
  EXPECT_TRUE(machine.dragging());
  // Letting go of another button neither ends the gesture nor places the picture; the slot is
  // still only previewed.
  EXPECT_NE(ws.SlotFree[1], kFalse);
  machine.release(B::Left);
  EXPECT_FALSE(machine.dragging());
  EXPECT_EQ(ws.SlotFree[1], kFalse);
  EXPECT_EQ(ws.SlotScheme[1], 1);

  // Moves and releases outside a gesture do nothing.
  machine.move({10, 10});
  machine.release(B::Left);
  EXPECT_EQ(ws.SlotFree[1], kFalse);
}

TEST_F(Placement, PaletteCopyJumpsUnderTheCursorAtOnce) {
  const PanelPoint p = palettePicture(7);
  machine.pressPalette(B::Left, 7, p, {p.x + 12, p.y + 30});
  EXPECT_EQ(view.kinds[0], 7);
  // The copy appears exactly over its palette picture, before any move, whatever point inside it
  // was pressed.
  EXPECT_EQ(machine.picturePosition(), p);
  EXPECT_EQ(view.positions[0], p);
  EXPECT_FALSE(machine.snapped());
}

TEST_F(Placement, PictureNamesKeepCountingAcrossLoadsAndRemovals) {
  dropNew(0, 1);      // I_Copy0
  pressPalette(1);    // I_Copy1, removed
  // Released without a move the copy is still over the strip and is destroyed, but its number 1 is
  // not handed out again.
  machine.release(B::Left);
  // Two systems in the image, so the load fills slots 1 and 2 with new pictures and leaves slot 3
  // free for the drop after it.
  ws.ConfigImage.setU8(off::SysCount, 2);
  ws.ConfigImage.setU8(TConfigImage::at(off::SysScheme, 1, 1), 6);
  ws.ConfigImage.setU8(TConfigImage::at(off::SysScheme, 2, 1), 9);
  ws.LoadSystems();   // I_Copy2, I_Copy3
  dropNew(5, 3);      // I_Copy4
  EXPECT_EQ(ws.SlotPicture[1], 2);
  EXPECT_EQ(ws.SlotPicture[2], 3);
  EXPECT_EQ(ws.SlotPicture[3], 4);
  // The load does not restart the counter, so no new handle can coincide with one given out
  // earlier.
  EXPECT_EQ(ws.PictureCounter, 5);

  // A loaded picture is dragged like any other.
  moveSystem(2, 6);
  // Handle 3 came from the load and not from a drop; it moves to slot 6 together with its scheme
  // 9.
  EXPECT_EQ(ws.SlotPicture[6], 3);
  EXPECT_EQ(ws.SlotScheme[6], 9);
}

}  // namespace
}  // namespace orbis
