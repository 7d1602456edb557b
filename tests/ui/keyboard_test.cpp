// The windows from the keyboard: Tab through the main window's buttons, a
// focus frame that is painted, Space and Enter on the focused button, and the
// confirmation's default button marked.
#include <QCheckBox>

#include "tests/ui/mainwindow.h"
#include "tests/ui/modaldriver.h"
#include "ui/uininconf.h"

namespace orbis {
namespace {

using test::painted;
using test::pixelsOf;

// The controls of the main window in screen order: the command column top
// down, the palette left to right, then each slot and its set-up button.
const char* const kScreenOrder[] = {
    "mxFSB_Settings",    "mxFSB_ReadRTC",    "mxFSB_Write",     "mxFSB_DeviceOptions", "mxFSB_SetDateTime",
    "mxFSB_ReadFromFile", "mxFSB_SaveToFile", "mxFSB_Init",      "mxFSB_TypCfg",        "Image7",
    "Image8",            "Image9",           "Image10",         "Image12",             "Image11",
    "Image1",            "Image2",           "Image3",          "Image4",              "Image5",
    "Image6",            "S_System1",        "mxFSB_SetupSys1", "S_System2",           "mxFSB_SetupSys2",
    "S_System3",         "mxFSB_SetupSys3",  "S_System4",       "mxFSB_SetupSys4",     "S_System5",
    "mxFSB_SetupSys5",   "S_System6",        "mxFSB_SetupSys6",
};

class Keyboard : public test::MainWindowTest {
 protected:
  Keyboard() {
    createForm();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  QString focused() const {
    QWidget* w = QApplication::focusWidget();
    return w ? w->objectName() : QStringLiteral("(none)");
  }
  std::string focusName() const { return focused().toStdString(); }
};

TEST_F(Keyboard, TabAndShiftTabWalkTheEnabledControlsInScreenOrder) {
  // A complete system on slot 4 and an incomplete one on slot 2: some set-up
  // buttons on, "Записать в прибор" off.
  dropNew(9, 4);
  dropNew(0, 2);
  QStringList expected;
  for (const char* name : kScreenOrder)
    if (child<QWidget>(QLatin1String(name))->isEnabled()) expected << QLatin1String(name);
  ASSERT_TRUE(expected.contains("mxFSB_SetupSys2") && expected.contains("mxFSB_SetupSys4"));
  ASSERT_FALSE(expected.contains("mxFSB_Write"));

  // The activated window gives the first button the focus.
  QStringList forward{focused()};
  for (int i = 0; i < expected.size(); ++i) {
    QTest::keyClick(window(), Qt::Key_Tab);
    forward << focused();
  }
  // And round again.
  EXPECT_EQ(forward.join(' ').toStdString(), (expected + QStringList{expected.first()}).join(' ').toStdString());

  QStringList backward;
  for (int i = 0; i < expected.size(); ++i) {
    QTest::keyClick(window(), Qt::Key_Backtab, Qt::ShiftModifier);
    backward << focused();
  }
  const QStringList reversed(expected.rbegin(), expected.rend());
  EXPECT_EQ(backward.join(' ').toStdString(), reversed.join(' ').toStdString());
}

TEST_F(Keyboard, FocusedButtonShowsAFrameAndOtherwiseLooksAsBefore) {
  auto* b = child<QPushButton>("mxFSB_Settings");
  // The focus the window gave at its activation is not shown until the
  // keyboard moves it.
  ASSERT_TRUE(b->hasFocus());
  const QImage before = painted(*b);
  QTest::keyClick(window(), Qt::Key_Tab);
  QTest::keyClick(window(), Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_TRUE(b->hasFocus());
  const QImage focusedLook = painted(*b);
  // A dotted frame inside the border: black pixels along a row and a column
  // that are plain button face without the focus.
  const QRect inner = b->rect().adjusted(1, 1, -1, -1);
  int frameRow = -1;
  for (int y = inner.top(); y < inner.top() + 5 && frameRow < 0; ++y)
    if (pixelsOf(focusedLook, Qt::black, QRect(inner.left(), y, inner.width(), 1)) > inner.width() / 4) frameRow = y;
  ASSERT_GE(frameRow, 0) << "no focus frame near the top";
  EXPECT_EQ(pixelsOf(before, Qt::black, QRect(inner.left(), frameRow, inner.width(), 1)), 0);
  EXPECT_GT(pixelsOf(focusedLook, Qt::black, QRect(inner.left(), inner.top(), 5, inner.height())), inner.height() / 5);
  // The border and the face stay flat.
  EXPECT_EQ(focusedLook.pixelColor(0, 0), QColor(Qt::black));
  EXPECT_EQ(focusedLook.pixelColor(1, 1), flat::buttonFace());

  // Focus elsewhere: the frame goes.
  QTest::keyClick(window(), Qt::Key_Tab);
  EXPECT_EQ(painted(*b), before);
}

TEST_F(Keyboard, ClickingAButtonLeavesTheFocusWhereItWas) {
  ASSERT_EQ(focusName(), "mxFSB_Settings");
  int shown = 0;
  form->setDeviceOptionsDialog([&] { ++shown; });
  auto* options = child<QPushButton>("mxFSB_DeviceOptions");
  QTest::mouseClick(window(), Qt::LeftButton, {}, options->mapTo(form.get(), options->rect().center()));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(focusName(), "mxFSB_Settings");
}

TEST_F(Keyboard, SpaceAndEnterPressTheFocusedButton) {
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } keys[] = {{Qt::Key_Space, {}}, {Qt::Key_Return, {}}, {Qt::Key_Enter, Qt::KeypadModifier}};
  int settingsShown = 0, optionsShown = 0;
  form->setSettingsDialog([&](bool) { ++settingsShown; });
  form->setDeviceOptionsDialog([&] { ++optionsShown; });
  ASSERT_EQ(focusName(), "mxFSB_Settings");
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    const int before = settingsShown;
    QTest::keyClick(window(), k.key, k.modifiers);
    EXPECT_EQ(settingsShown, before + 1);
  }
  EXPECT_EQ(optionsShown, 0);
  // Another key does nothing.
  QTest::keyClick(window(), Qt::Key_A);
  EXPECT_EQ(settingsShown, 3);
}

// --- building a configuration from the keyboard --------------------------------

// A key as the user presses it on the control that has the focus.
void press(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  QWidget* w = QApplication::focusWidget();
  ASSERT_NE(w, nullptr);
  QTest::keyClick(w, key, modifiers);
}

struct TakeKey {
  const char* what;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
};
const TakeKey kTakeKeys[] = {{"Enter", Qt::Key_Return, {}}, {"Space", Qt::Key_Space, {}},
                             {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier}};

// A scheme taken on the palette and put on a slot reached by the arrows,
// for the first and the last scheme and both columns of slots; undone with
// Ctrl+Z.
TEST_F(Keyboard, ASchemeTakenOnThePaletteIsPutOnTheFocusedFreeSlot) {
  struct Case {
    int kind;
    std::vector<Qt::Key> arrows;  // from the first free slot, where the focus goes
    int slot;
  } cases[] = {{0, {}, 1}, {11, {Qt::Key_Right, Qt::Key_Down, Qt::Key_Down}, 6}, {5, {Qt::Key_Down}, 2}};
  for (const TakeKey& k : kTakeKeys) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(k.what) + " scheme " + std::to_string(c.kind));
      ASSERT_NE(ws.SlotFree[c.slot], kFalse);
      SchemePicture* scheme = nullptr;
      for (SchemePicture* p : form->findChildren<SchemePicture*>())
        if (p->kind() == c.kind && p->width() == 50) scheme = p;
      ASSERT_NE(scheme, nullptr);
      scheme->setFocus(Qt::TabFocusReason);
      press(k.key, k.modifiers);
      EXPECT_EQ(scheme->mark(), SchemePicture::Mark::Taken);
      EXPECT_EQ(focusName(), "S_System1");
      for (Qt::Key arrow : c.arrows) press(arrow);
      EXPECT_EQ(focusName(), "S_System" + std::to_string(c.slot));
      press(k.key, k.modifiers);
      EXPECT_EQ(ws.SlotFree[c.slot], kFalse);
      EXPECT_EQ(ws.SlotScheme[c.slot], c.kind);
      EXPECT_EQ(text(QStringLiteral("L_Formula_Sys%1").arg(c.slot)),
                QString::fromUtf8(SchemeTable[static_cast<size_t>(c.kind)].formula));
      EXPECT_EQ(scheme->mark(), SchemePicture::Mark::None);
      EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
      // The focused slot's picture shows the focus.
      SchemePicture* placed = form->picture(ws.SlotPicture[c.slot]);
      ASSERT_NE(placed, nullptr);
      EXPECT_EQ(placed->mark(), SchemePicture::Mark::Focus);
      EXPECT_GT(pixelsOf(painted(*placed), Qt::black), 0);

      QTest::keyClick(window(), Qt::Key_Z, Qt::ControlModifier);
      EXPECT_NE(ws.SlotFree[c.slot], kFalse);
      EXPECT_EQ(ws.SlotScheme[c.slot], kNoScheme);
    }
  }
}

// A system taken on its slot goes to a free one with its settings; Delete
// removes one, Ctrl+Z brings it back with them.
TEST_F(Keyboard, ASystemIsMovedAndRemovedFromTheKeyboardWithItsSettings) {
  dropNew(0, 1);
  ws.Systems[1].GChan[1] = 3;
  ws.Systems[1].TChan[1] = 5;
  ws.Systems[1].TChan[2] = 6;
  ws.RecountChannels();
  const QString summary = text("L_SysInfo1");
  ASSERT_TRUE(summary.contains(QStringLiteral("канал 5"))) << summary.toStdString();

  child<QWidget>("S_System1")->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Space);
  EXPECT_EQ(form->picture(ws.SlotPicture[1])->mark(), SchemePicture::Mark::Taken);
  press(Qt::Key_Right);
  press(Qt::Key_Down);
  EXPECT_EQ(focusName(), "S_System5");
  press(Qt::Key_Return);
  EXPECT_NE(ws.SlotFree[1], kFalse);
  EXPECT_EQ(ws.SlotScheme[5], 0);
  EXPECT_EQ(ws.Systems[5].GChan[1], 3);
  EXPECT_EQ(ws.Systems[5].TChan[1], 5);
  EXPECT_EQ(text("L_SysInfo5"), summary);

  press(Qt::Key_Delete);
  EXPECT_NE(ws.SlotFree[5], kFalse);
  EXPECT_EQ(text("L_SysInfo5"), QString());
  EXPECT_EQ(text("L_Formula_Sys5"), QStringLiteral("---"));

  QTest::keyClick(window(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(ws.SlotScheme[5], 0);
  EXPECT_EQ(ws.Systems[5].TChan[2], 6);
  EXPECT_EQ(text("L_SysInfo5"), summary);
  QTest::keyClick(window(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(ws.SlotScheme[1], 0);
  EXPECT_EQ(text("L_SysInfo1"), summary);
}

// Escape lets go of a scheme taken from the keyboard, and of a picture being
// dragged by the mouse (it goes as if let go outside every slot).
TEST_F(Keyboard, EscapeCancelsAKeyboardTakeAndAMouseDrag) {
  auto* first = child<QWidget>("Image9");
  first->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Return);
  press(Qt::Key_Escape);
  EXPECT_EQ(qobject_cast<SchemePicture*>(first)->mark(), SchemePicture::Mark::None);
  press(Qt::Key_Return);  // on slot 1: nothing is taken now
  EXPECT_NE(ws.SlotFree[1], kFalse);

  // Mouse: a new picture over slot 3, a moved one over slot 2.
  const QPoint p = paletteAt(3);
  QTest::mousePress(window(), Qt::LeftButton, {}, p + QPoint(10, 10));
  QTest::mouseMove(window(), mouseFor(slotCentre(3), {10, 10}));
  ASSERT_TRUE(form->placement().dragging());
  ASSERT_EQ(text("L_Formula_Sys3"), QStringLiteral("Q = M2*(h1-h2)"));
  press(Qt::Key_Escape);
  EXPECT_FALSE(form->placement().dragging());
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  EXPECT_EQ(text("L_Formula_Sys3"), QStringLiteral("---"));
  QTest::mouseRelease(window(), Qt::LeftButton, {}, mouseFor(slotCentre(3), {10, 10}));
  EXPECT_NE(ws.SlotFree[3], kFalse);

  dropNew(0, 1);
  const QPoint grab = form->slotRect(1).topLeft() + QPoint(41, 31);
  QTest::mousePress(window(), Qt::LeftButton, {}, grab);
  QTest::mouseMove(window(), grab + QPoint(5, 5));
  QTest::mouseMove(window(), mouseFor(slotCentre(2), {40, 30}));
  ASSERT_TRUE(form->placement().dragging());
  press(Qt::Key_Escape);
  EXPECT_FALSE(form->placement().dragging());
  EXPECT_EQ(ws.SlotScheme[1], 0);
  EXPECT_EQ(ws.SlotFree[1], kFalse);
  EXPECT_NE(ws.SlotFree[2], kFalse);
  QTest::mouseRelease(window(), Qt::LeftButton, {}, mouseFor(slotCentre(2), {40, 30}));
  EXPECT_NE(ws.SlotFree[2], kFalse);
}

// Ctrl+O and Ctrl+S are the file buttons'; a disabled save takes none.
// (A button's key shows it pressed for a moment before it clicks.)
TEST_F(Keyboard, CtrlOAndCtrlSPressTheFileButtons) {
  QTest::keyClick(window(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs.openAsked == 1; }));
  // Nothing placed: the save says there is nothing to write.
  QTest::keyClick(window(), Qt::Key_S, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dialogs.messages.size() == 1; }));
  EXPECT_TRUE(dialogs.messages[0].text.startsWith(QStringLiteral("Отсутствуют данные для записи")));
  dropNew(0, 1);  // incomplete: the save is off
  ASSERT_FALSE(child<QPushButton>("mxFSB_SaveToFile")->isEnabled());
  QTest::keyClick(window(), Qt::Key_S, Qt::ControlModifier);
  QTest::qWait(300);
  EXPECT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.saveAsked, 0);
  EXPECT_EQ(dialogs.openAsked, 1);
}

// --- the initialisation's confirmation ---------------------------------------

class ConfirmationKeys : public ::testing::Test {
 protected:
  bool m_app = (test::testApp(), true);  // before the first widget
  TConfirmInitForm form;
  QPushButton* button(const char* name) { return test::childOf<QPushButton>(form, name); }
  // The default button has a second black line inside its border.
  bool markedAsDefault(const char* name) {
    const QImage img = painted(*button(name));
    return img.pixelColor(0, img.height() / 2) == QColor(Qt::black) &&
           img.pixelColor(1, img.height() / 2) == QColor(Qt::black) &&
           img.pixelColor(img.width() / 2, 1) == QColor(Qt::black);
  }
};

TEST_F(ConfirmationKeys, DefaultButtonIsMarkedAndFollowsTheFocus) {
  bool continueMarked = false, refuseMarked = true, refuseMarkedAfterTab = false, continueMarkedAfterTab = true;
  test::ModalDriver driver(form, [&] {
    continueMarked = markedAsDefault("mxFlatButton1");
    refuseMarked = markedAsDefault("mxFlatButton2");
    QTest::keyClick(form.windowHandle(), Qt::Key_Tab);
    refuseMarkedAfterTab = markedAsDefault("mxFlatButton2");
    continueMarkedAfterTab = markedAsDefault("mxFlatButton1");
    // Enter presses the marked one.
    QTest::keyClick(form.windowHandle(), Qt::Key_Return);
  });
  EXPECT_FALSE(form.Confirm());
  EXPECT_TRUE(continueMarked);
  EXPECT_FALSE(refuseMarked);
  EXPECT_TRUE(refuseMarkedAfterTab);
  EXPECT_FALSE(continueMarkedAfterTab);
}

TEST_F(ConfirmationKeys, EnterAtOnceContinuesWithTheMarkedButton) {
  bool marked = false;
  test::ModalDriver driver(form, [&] {
    marked = markedAsDefault("mxFlatButton1");
    QTest::keyClick(form.windowHandle(), Qt::Key_Return);
  });
  EXPECT_TRUE(form.Confirm());
  EXPECT_TRUE(marked);
}

}  // namespace
}  // namespace orbis
