// Scheme placement through mouse events on the real window: the platform
// routes the gesture, the window's handlers drive the placement.
#include <QDialog>
#include <QMenu>
#include <QTimer>

#include "tests/ui/mainwindow.h"
#include "tests/ui/modaldriver.h"

namespace orbis {
namespace {

// Each test starts with an empty window that the constructor has already created. Slots 1 to 3
// form the left column and 4 to 6 the right one. A picture in a slot sits at x 135 or 485 and y
// 100, 218 or 336, so the positions expected below tell which slot it is in.
class Drag : public test::MainWindowTest {
 protected:
  Drag() { createForm(); }

  // Looks a picture up by its running number, not by its slot. Numbers start at 0 and are not
  // reused, so a removed picture leaves its number giving null and the next one made gets a higher
  // number.
  SchemePicture* picture(int counter) const {
    return form->findChild<SchemePicture*>(QStringLiteral("I_Copy%1").arg(counter));
  }
  // Reads the partner slot number stored for slot n directly from the configuration image; 0 means
  // no link.
  uint8_t link(int n) const { return ws.ConfigImage.u8(TConfigImage::at(off::SysLink, n, 1)); }
  // True only if formula, summary, setup button and drop area are all back in their empty state,
  // so a preview that is only partly cleared fails too. It looks at widgets alone; the tests check
  // the records in ws separately.
  bool slotShowsNothing(int n) const {
    return text(QStringLiteral("L_Formula_Sys%1").arg(n)) == QStringLiteral("---") &&
           text(QStringLiteral("L_SysInfo%1").arg(n)).isEmpty() &&
           !child<QPushButton>(QStringLiteral("mxFSB_SetupSys%1").arg(n))->isEnabled() &&
           !child<DropArea>(QStringLiteral("S_System%1").arg(n))->occupied();
  }
};

TEST_F(Drag, NewSchemeOnAFreeSlot) {
  const QPoint p = paletteAt(0);
  QTest::mousePress(window(), Qt::LeftButton, {}, p + QPoint(10, 10));
  // The copy exists at once, lies under the cursor and has the gesture.
  SchemePicture* copy = picture(0);
  ASSERT_NE(copy, nullptr);
  // The copy covers the palette picture exactly, so the press itself moves nothing and the cursor
  // stays 10 px inside it.
  EXPECT_EQ(copy->geometry(), QRect(p, QSize(100, 75)));
  EXPECT_EQ(copy->kind(), 0);
  EXPECT_EQ(QWidget::mouseGrabber(), copy);

  // Over slot 2: snapped 1 px inside, preview shown, slot still free.
  QTest::mouseMove(window(), mouseFor(slotCentre(2) + QPoint(7, -9), {10, 10}));
  // The picture was aimed 7 px right of the slot's centre and 9 px above it, yet it already stands
  // at the snapped place while the button is down.
  EXPECT_EQ(copy->pos(), QPoint(135, 218));
  EXPECT_EQ(text("L_Formula_Sys2"), QStringLiteral("Q = M*(h1-h2)"));
  // A new scheme owns no channels while it is only hovering, so its preview has x in place of
  // numbers. Numbers are given out on release.
  EXPECT_EQ(text("L_SysInfo2"), QStringLiteral("G1 - кx\nt1 - канал x\nt2 - канал x"));
  EXPECT_FALSE(child<DropArea>("S_System2")->occupied());
  // The setup button follows the preview, not occupancy: it is enabled here although the slot is
  // still free.
  EXPECT_TRUE(child<QPushButton>("mxFSB_SetupSys2")->isEnabled());

  QTest::mouseRelease(window(), Qt::LeftButton, {}, mouseFor(slotCentre(2) + QPoint(7, -9), {10, 10}));
  // A grab left behind would keep sending mouse events to this picture instead of to the widget
  // under the cursor.
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  EXPECT_EQ(copy->geometry(), QRect(135, 218, 100, 75));
  EXPECT_TRUE(copy->isVisible());
  EXPECT_TRUE(child<DropArea>("S_System2")->occupied());
  EXPECT_EQ(child<DropArea>("S_System2")->fillColor(), flat::buttonFace());
  // The new system has the lowest free channels; its flow channel has no
  // diameter yet, so the summary is red and writing is off.
  EXPECT_EQ(text("L_SysInfo2"), QStringLiteral("G1 - к1 ДУ?\nt1 - канал 1\nt2 - канал 2"));
  EXPECT_EQ(child<QLabel>("L_SysInfo2")->palette().color(QPalette::WindowText), flat::red());
  EXPECT_FALSE(child<QPushButton>("mxFSB_Write")->isEnabled());
  EXPECT_FALSE(child<QPushButton>("mxFSB_SaveToFile")->isEnabled());
  EXPECT_EQ(text("L_G_Used"), QStringLiteral("1"));
  EXPECT_EQ(text("L_T_Used"), QStringLiteral("2"));
  EXPECT_EQ(text("L_T_Ost"), QStringLiteral("5"));
  EXPECT_EQ(ws.Systems[2].PChan[2], 2);
  // Picture numbers start at 0, so this 0 is a real picture and not a mark for none.
  EXPECT_EQ(ws.SlotPicture[2], 0);
}

TEST_F(Drag, NewSchemeLetGoOnAnOccupiedSlotOrBetweenSlotsDisappears) {
  dropNew(6, 1);
  ASSERT_EQ(ws.SlotScheme[1], 6);
  // Whole copies of the records and the image are compared after every failed drop, so a change to
  // any field shows up.
  const auto systems = ws.Systems;
  const TConfigImage image = ws.ConfigImage;
  // Centres of the picture when let go: on the taken slot 1; between slots 1 and 2, whose pictures
  // cover y 100 to 175 and start again at 218; between the columns, which leave x 235 to 485 open;
  // and beyond the lower right slot.
  const QPoint targets[] = {slotCentre(1), {185, 197}, {360, 250}, {620, 430}};
  // The scheme placed in slot 1 took number 0, so the first failed drop is number 1.
  int counter = 1;
  for (QPoint centre : targets) {
    SCOPED_TRACE(centre.x());
    const QPoint p = paletteAt(3);
    drag(p + QPoint(10, 10), {p + QPoint(40, 60), mouseFor(centre, {10, 10})});
    EXPECT_EQ(picture(counter), nullptr);
    ++counter;
    EXPECT_TRUE(ws.Systems == systems);
    EXPECT_TRUE(ws.ConfigImage == image);
    for (int n = 2; n <= 6; ++n) EXPECT_TRUE(slotShowsNothing(n)) << n;
    // Slot 1 must keep its own formula: a preview of the picture hovering over it may not replace
    // the text.
    EXPECT_EQ(text("L_Formula_Sys1"), QStringLiteral("Q = M*h1"));
  }
  // Failed drops use up their numbers as well: one placed and four dropped make 5.
  EXPECT_EQ(ws.PictureCounter, 5);
}

TEST_F(Drag, MovedToAnotherSlotWithItsSettings) {
  dropNew(2, 1);
  ws.FlowChans[1].DU = 50;
  ws.FlowChans[2].DU = 80;
  // Gives the record a setting beyond its channels, so that comparing whole records at slot 5 also
  // proves that settings travel.
  ws.Systems[1].ErrMask = 0x05;
  ws.RecountChannels();
  const TSystemRec before = ws.Systems[1];

  // On the way it passes over slot 4 and shows its preview there.
  const QPoint grab(40, 30);
  // The picture lies 1 px inside the slot, so this point is 40 px right and 30 px down within it:
  // (135, 100) plus the grab gives (175, 130).
  const QPoint start = form->slotRect(1).topLeft() + QPoint(1, 1) + grab;
  QTest::mousePress(window(), Qt::LeftButton, {}, start);
  QTest::mouseMove(window(), mouseFor({360, 120}, grab));
  // The slot the picture came from is cleared as soon as the picture is away from it, before any
  // release.
  EXPECT_TRUE(slotShowsNothing(1));
  QTest::mouseMove(window(), mouseFor(slotCentre(4), grab));
  // Unlike a new scheme, a moved system shows its real channels and diameters in the preview,
  // because it keeps them during the drag.
  EXPECT_EQ(text("L_SysInfo4"), QStringLiteral("G1 - к1 ДУ50\nG2 - к2 ДУ80\nt1 - канал 1\nt2 - канал 2"));
  QTest::mouseMove(window(), mouseFor(slotCentre(5), grab));
  EXPECT_TRUE(slotShowsNothing(4));
  QTest::mouseRelease(window(), Qt::LeftButton, {}, mouseFor(slotCentre(5), grab));

  EXPECT_TRUE(slotShowsNothing(1));
  EXPECT_EQ(child<DropArea>("S_System1")->fillColor(), flat::windowColor());
  // Still number 0: the move carries the same picture along and does not make a new one.
  EXPECT_EQ(picture(0)->pos(), QPoint(485, 218));
  EXPECT_TRUE(ws.Systems[5] == before);
  EXPECT_EQ(ws.Systems[1].Active, kFalse);
  EXPECT_EQ(text("L_SysInfo5"), QStringLiteral("G1 - к1 ДУ50\nG2 - к2 ДУ80\nt1 - канал 1\nt2 - канал 2"));
  EXPECT_EQ(child<QLabel>("L_SysInfo5")->palette().color(QPalette::WindowText), flat::navy());
  EXPECT_EQ(text("L_G_Used"), QStringLiteral("2"));
  EXPECT_TRUE(child<QPushButton>("mxFSB_Write")->isEnabled());
}

TEST_F(Drag, RemovedOverThePaletteStripPutBackFromTheGap) {
  dropNew(0, 3);
  ws.FlowChans[1].DU = 32;
  ws.RecountChannels();
  const TSystemRec before = ws.Systems[3];

  // Let go just below the strip: back on slot 3, unchanged.
  dragSlotTopLeftTo(3, {250, 50});
  // Put back means snapped to slot 3's place, not left where it was released.
  EXPECT_EQ(picture(0)->pos(), QPoint(135, 336));
  EXPECT_TRUE(ws.Systems[3] == before);
  EXPECT_TRUE(child<DropArea>("S_System3")->occupied());
  EXPECT_EQ(text("L_SysInfo3"), QStringLiteral("G1 - к1 ДУ32\nt1 - канал 1\nt2 - канал 2"));

  // Over the strip: removed and its channels freed.
  dragSlotTopLeftTo(3, {250, 49});
  // One pixel decides: with its top edge at y 50 the picture went back, at y 49 it is removed.
  EXPECT_EQ(picture(0), nullptr);
  EXPECT_TRUE(slotShowsNothing(3));
  EXPECT_EQ(ws.Systems[3].Active, kFalse);
  EXPECT_EQ(text("L_G_Used"), QStringLiteral("0"));
  EXPECT_EQ(text("L_G_Ost"), QStringLiteral("6"));
  EXPECT_EQ(text("L_T_Ost"), QStringLiteral("7"));
  // A window without any system may be written; it is an incomplete system that turns writing off.
  EXPECT_TRUE(child<QPushButton>("mxFSB_Write")->isEnabled());
}

TEST_F(Drag, FourSupplySystemsGetTheirChannels) {
  for (int n = 1; n <= 4; ++n) dropNew(0, n);
  EXPECT_EQ(text("L_SysInfo1"), QStringLiteral("G1 - к1 ДУ?\nt1 - канал 1\nt2 - канал 2"));
  EXPECT_EQ(text("L_SysInfo2"), QStringLiteral("G1 - к2 ДУ?\nt1 - канал 3\nt2 - канал 4"));
  EXPECT_EQ(text("L_SysInfo3"), QStringLiteral("G1 - к3 ДУ?\nt1 - канал 5\nt2 - канал 6"));
  EXPECT_EQ(text("L_SysInfo4"), QStringLiteral("G1 - к4 ДУ?\nt1 - канал 7\nt2 - канал x"));
  // Each supply system asks for one flow, two temperature and two pressure channels. Four of them
  // need eight temperatures but there are seven, so the last has no t2. Pressure has a channel 8,
  // so its pair 7 and 8 is complete.
  EXPECT_EQ(ws.Systems[4].PChan[1], 7);
  EXPECT_EQ(ws.Systems[4].PChan[2], 8);
  EXPECT_EQ(text("L_G_Used"), QStringLiteral("4"));
  EXPECT_EQ(text("L_T_Used"), QStringLiteral("7"));
  EXPECT_EQ(text("L_T_Ost"), QStringLiteral("0"));
}

TEST_F(Drag, LinksMoveWithTheirSystemsAndDissolveOnRemoval) {
  // Builds a linked pair: the flow meter in slot 3 is added to the system in slot 2. The link is
  // held in three places, AddToSys of slot 3 and a link byte for each of the two slots, and all
  // three have to agree.
  auto setUp = [&] {
    dropNew(0, 2);
    dropNew(5, 3);
    ws.Systems[3].AddToSys = 2;
    ws.ConfigImage.setU8(TConfigImage::at(off::SysLink, 2, 1), 3);
    ws.ConfigImage.setU8(TConfigImage::at(off::SysLink, 3, 1), 2);
  };
  // Drags every taken slot onto the palette strip, which frees slots and channels so that the next
  // setUp can use slots 2 and 3 again.
  auto clear = [&] {
    for (int n = 1; n <= 6; ++n)
      if (ws.SlotFree[n] == kFalse) dragSlotTopLeftTo(n, {300, 0});
  };

  setUp();
  dragSlotTo(3, slotCentre(5));  // the flow meter moves
  // The partner did not move, but its link byte must follow the meter from 3 to 5, while the byte
  // of the vacated slot returns to 0.
  EXPECT_EQ(link(2), 5);
  EXPECT_EQ(link(5), 2);
  EXPECT_EQ(link(3), 0);
  EXPECT_EQ(ws.Systems[5].AddToSys, 2);
  clear();

  setUp();
  dragSlotTo(2, slotCentre(4));  // the system it is added to moves
  EXPECT_EQ(link(3), 4);
  EXPECT_EQ(link(4), 3);
  EXPECT_EQ(link(2), 0);
  // Here the meter stays in slot 3 and its own record has to change, since the system it refers to
  // is now in slot 4.
  EXPECT_EQ(ws.Systems[3].AddToSys, 4);
  clear();

  setUp();
  dragSlotTopLeftTo(2, {300, 0});  // the partner is removed
  EXPECT_EQ(link(2), 0);
  EXPECT_EQ(link(3), 0);
  // The meter itself stays in slot 3; only its reference to the removed system is cleared.
  EXPECT_EQ(ws.Systems[3].AddToSys, 0);
  clear();
}

TEST_F(Drag, OnlyTheLeftButtonAndOnePressAtATime) {
  const QPoint p = paletteAt(8);
  QTest::mousePress(window(), Qt::RightButton, {}, p + QPoint(5, 5));
  QTest::mouseRelease(window(), Qt::RightButton, {}, p + QPoint(5, 5));
  EXPECT_EQ(ws.PictureCounter, 0);
  EXPECT_FALSE(form->placement().dragging());
  // The right button opens the help menu instead.
  auto* menu = child<QMenu>("HelpMenu");
  EXPECT_TRUE(menu->isVisible());
  menu->hide();

  QTest::mousePress(window(), Qt::LeftButton, {}, p + QPoint(10, 10));
  ASSERT_TRUE(form->placement().dragging());
  const QPoint over = mouseFor(slotCentre(6), {10, 10});
  QTest::mouseMove(window(), over);
  // The right button pressed and let go meanwhile changes nothing.
  QTest::mousePress(window(), Qt::RightButton, {}, over);
  QTest::mouseRelease(window(), Qt::RightButton, {}, over);
  EXPECT_TRUE(form->placement().dragging());
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(ws.PictureCounter, 1);
  // SlotFree is kFalse for a taken slot, so hovering has not claimed slot 6 yet.
  EXPECT_NE(ws.SlotFree[6], kFalse);
  QTest::mouseRelease(window(), Qt::LeftButton, {}, over);
  EXPECT_FALSE(form->placement().dragging());
  EXPECT_EQ(ws.SlotFree[6], kFalse);
  EXPECT_EQ(ws.SlotScheme[6], 8);
  EXPECT_EQ(picture(0)->pos(), QPoint(485, 336));
}

// --- a box or another window in the middle of a gesture ----------------------

class InterruptedDrag : public Drag {
 protected:
  // The base constructor has already created the form. Without the test's dialogs a real modal box
  // opens, which the helper below needs to find and close.
  InterruptedDrag() { form->setDialogs(nullptr); }  // Qt's own boxes

  // Shift+F1 with the left button still down; inside the help box the button is
  // let go over the window at `at` (the box keeps the release from it), then
  // the box is closed.
  void helpBoxWithTheReleaseInside(QPoint at) {
    // Shift+F1 is a shortcut of the active window (the window system gives the
    // activation back when a box closes; the offscreen platform does not).
    form->activateWindow();
    // A failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QString caption;
    // Has to be set up before the key press, because the box is handled and closed while keyClick
    // is still running.
    test::whenModalOpens(form.get(), [&](QWidget* modal) {
      auto* box = qobject_cast<QDialog*>(modal);
      ASSERT_NE(box, nullptr);
      caption = box->windowTitle();
      QTest::mouseRelease(window(), Qt::LeftButton, {}, at);
      box->done(QDialog::Accepted);
    });
    QTest::keyClick(window(), Qt::Key_F1, Qt::ShiftModifier);
    // The caption is set only inside the callback, so this also proves that the box did open.
    EXPECT_EQ(caption, QStringLiteral("Справка"));
    // A picture given up for deferred deletion exists until such events are delivered; without
    // this, picture() could still find it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

TEST_F(InterruptedDrag, HelpBoxDuringANewPictureRemovesItAndTheNextDragStartsClean) {
  const QPoint p = paletteAt(3);
  QTest::mousePress(window(), Qt::LeftButton, {}, p + QPoint(10, 10));
  const QPoint over = mouseFor(slotCentre(1), {10, 10});
  QTest::mouseMove(window(), over);
  ASSERT_EQ(text("L_Formula_Sys1"), QStringLiteral("Q = M2*(h1-h2)"));

  helpBoxWithTheReleaseInside(over);
  EXPECT_FALSE(form->placement().dragging());
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  EXPECT_EQ(picture(0), nullptr);
  EXPECT_TRUE(slotShowsNothing(1));
  EXPECT_NE(ws.SlotFree[1], kFalse);
  EXPECT_EQ(text("L_T_Used"), QStringLiteral("0"));

  // The next gesture carries its own scheme.
  dropNew(9, 1);
  // The abandoned picture used number 0, so the new one is number 1.
  ASSERT_NE(picture(1), nullptr);
  EXPECT_EQ(picture(1)->kind(), 9);
  EXPECT_EQ(ws.SlotScheme[1], 9);
  EXPECT_EQ(ws.SlotPicture[1], 1);
  EXPECT_EQ(text("L_Formula_Sys1"), QStringLiteral("Q - отсутствует"));
}

TEST_F(InterruptedDrag, HelpBoxDuringAMovePutsThePictureBackWithItsSystem) {
  dropNew(0, 1);
  const TSystemRec system = ws.Systems[1];
  const QString summary = text("L_SysInfo1");
  const QPoint grab(40, 30);
  const QPoint start = form->slotRect(1).topLeft() + QPoint(1, 1) + grab;
  // Wherever the picture is when the box opens: over a free slot, over the
  // palette strip (a release there would remove it), between the slots.
  const struct {
    const char* where;
    // Mouse position with the grab included. Over the palette, (400, 20) is the picture's top left
    // corner, well above the y 50 limit for removal.
    QPoint mouse;
  } cases[] = {
      {"over slot 5", mouseFor(slotCentre(5), grab)},
      {"over the palette", QPoint(400, 20) + grab},
      {"between the slots", mouseFor(QPoint(400, 200), grab)},
  };
  // Every round presses at the same start point, which works only because the round before put the
  // picture back in slot 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    QTest::mousePress(window(), Qt::LeftButton, {}, start);
    QTest::mouseMove(window(), start + QPoint(5, 5));
    QTest::mouseMove(window(), c.mouse);
    ASSERT_TRUE(form->placement().dragging());

    helpBoxWithTheReleaseInside(c.mouse);
    EXPECT_FALSE(form->placement().dragging());
    ASSERT_NE(picture(0), nullptr);
    EXPECT_EQ(picture(0)->pos(), QPoint(135, 100));
    EXPECT_EQ(ws.SlotFree[1], kFalse);
    EXPECT_EQ(ws.SlotPicture[1], 0);
    // No slot is remembered as the origin any more, so the ended move cannot affect the next
    // gesture.
    EXPECT_EQ(ws.OriginSlot, -1);
    EXPECT_TRUE(ws.Systems[1] == system);
    EXPECT_EQ(text("L_SysInfo1"), summary);
    EXPECT_TRUE(child<DropArea>("S_System1")->occupied());
    EXPECT_TRUE(slotShowsNothing(5));
    EXPECT_EQ(text("L_G_Used"), QStringLiteral("1"));
  }
  // And it moves as before.
  dragSlotTo(1, slotCentre(5));
  EXPECT_EQ(ws.SlotPicture[5], 0);
  EXPECT_TRUE(slotShowsNothing(1));
}

TEST_F(InterruptedDrag, AnotherWindowTakingTheActivationEndsTheGesture) {
  form->activateWindow();
  // The form must really be active first, or the other window would have no activation to take
  // from it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  const QPoint p = paletteAt(2);
  QTest::mousePress(window(), Qt::LeftButton, {}, p + QPoint(10, 10));
  const QPoint over = mouseFor(slotCentre(3), {10, 10});
  QTest::mouseMove(window(), over);
  ASSERT_TRUE(form->placement().dragging());

  QWidget other;
  other.setGeometry(0, 0, 200, 100);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  // The release that follows finds no gesture.
  QTest::mouseRelease(window(), Qt::LeftButton, {}, over);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(form->placement().dragging());
  EXPECT_EQ(picture(0), nullptr);
  EXPECT_TRUE(slotShowsNothing(3));
  EXPECT_NE(ws.SlotFree[3], kFalse);

  other.close();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  dropNew(2, 3);
  EXPECT_EQ(ws.SlotScheme[3], 2);
  EXPECT_EQ(ws.SlotPicture[3], 1);
}

TEST_F(Drag, PicturesOfALoadAreDraggedLikeAnyOther) {
  ws.ConfigImage.setU8(off::SysCount, 1);
  ws.ConfigImage.setU8(TConfigImage::at(off::SysScheme, 1, 1), 9);
  // Bit k of the mask stands for channel k + 1: 0x40 is bit 6, hence channel 7 in the summary
  // below.
  ws.ConfigImage.setU8(TConfigImage::at(off::SysTMask, 1, 1), 0x40);
  ws.ConfigImage.setU8(TConfigImage::at(off::SysPMask, 1, 1), 0x40);
  ws.LoadSystems();
  // This picture was made by the load and not by a mouse press, yet it is numbered from 0 in the
  // same way.
  ASSERT_NE(picture(0), nullptr);
  dragSlotTo(1, slotCentre(6));
  EXPECT_EQ(picture(0)->pos(), QPoint(485, 336));
  EXPECT_EQ(text("L_SysInfo6"), QStringLiteral("t1 - канал 7"));
  EXPECT_EQ(text("L_Formula_Sys6"), QStringLiteral("Q - отсутствует"));
  EXPECT_TRUE(slotShowsNothing(1));
}

}  // namespace
}  // namespace orbis
