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

// The buttons of the main window in screen order: the command column top
// down, then the slots' set-up buttons 1..6.
const char* const kScreenOrder[] = {
    "mxFSB_Settings",    "mxFSB_ReadRTC",   "mxFSB_Write",     "mxFSB_DeviceOptions", "mxFSB_SetDateTime",
    "mxFSB_ReadFromFile", "mxFSB_SaveToFile", "mxFSB_Init",      "mxFSB_TypCfg",        "mxFSB_SetupSys1",
    "mxFSB_SetupSys2",   "mxFSB_SetupSys3", "mxFSB_SetupSys4", "mxFSB_SetupSys5",     "mxFSB_SetupSys6",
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

TEST_F(Keyboard, TabAndShiftTabWalkTheEnabledButtonsInScreenOrder) {
  // A complete system on slot 4 and an incomplete one on slot 2: some set-up
  // buttons on, "Записать в прибор" off.
  dropNew(9, 4);
  dropNew(0, 2);
  QStringList expected;
  for (const char* name : kScreenOrder)
    if (child<QPushButton>(QLatin1String(name))->isEnabled()) expected << QLatin1String(name);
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
