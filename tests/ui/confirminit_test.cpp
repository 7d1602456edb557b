// The initialisation confirmation: only "Продолжить" in the current showing
// confirms, and the erase choices survive between showings and reach the
// initialisation's script.
#include "ui/uininconf.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <set>

#include "ops/initscript.h"
#include "tests/ui/modaldriver.h"
#include "tests/ui/uitest.h"

namespace orbis {
namespace {

// The window is a member, so each test gets a fresh one with both boxes off, while several
// showings inside one test share its state.
class ConfirmInitTest : public ::testing::Test {
 protected:
  template <class T>
  T* child(const char* name) {
    return test::childOf<T>(form, name);
  }
  QPushButton* button(const char* name) { return child<QPushButton>(name); }
  void click(const char* name) { QTest::mouseClick(button(name), Qt::LeftButton); }
  // The click goes 6 px from the left edge at half height because mouseClick() aims at the centre
  // by default, and a check box wider than its text does not react there. A click toggles, so a
  // caller that wants a given state has to look at isChecked() first.
  void tick(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2)); }

  // The driver has to exist before Confirm() is called: inDialog acts while that call is still
  // running, and the call returns only once the dialog has been answered. An inDialog that neither
  // clicks a button nor closes the window would leave the showing open.
  bool confirm(std::function<void()> inDialog) {
    test::ModalDriver driver(form, std::move(inDialog));
    return form.Confirm();
  }

  // Members are initialised in the order they are declared, so this has to stay above form: a
  // QWidget cannot be built without a QApplication. The comma expression is there only to give the
  // member a value.
  bool m_app = (test::testApp(), true);  // before the first widget
  TConfirmInitForm form;
};

TEST_F(ConfirmInitTest, FormTextsAndOrder) {
  EXPECT_EQ(form.windowTitle().toStdString(), "Начальная инициализация");
  EXPECT_EQ(form.size(), QSize(402, 151));
  EXPECT_EQ(child<QLabel>("Label1")->text().toStdString(),
            "Вы действительно хотите выполнить начальную инициализацию?");
  EXPECT_EQ(child<QLabel>("Label2")->text().toStdString(), "Все интеграторы и настройки будут сброшены.");
  EXPECT_EQ(form.mxFCB_ClbG->text().toStdString(), "Стереть калибровочные данные каналов расхода");
  EXPECT_EQ(form.mxFCB_ClbT->text().toStdString(), "Стереть калибровочные данные каналов T,P");
  EXPECT_EQ(button("mxFlatButton1")->text().toStdString(), "Продолжить");
  EXPECT_EQ(button("mxFlatButton2")->text().toStdString(), "Отказаться");
  EXPECT_FALSE(form.mxFCB_ClbG->isChecked());
  EXPECT_FALSE(form.mxFCB_ClbT->isChecked());

  // Every text fits the window in the font at hand.
  const QRect client(QPoint(0, 0), form.size());
  // The element type is spelled out because the list mixes label and check box pointers, from
  // which no common type is deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{child<QLabel>("Label1"), child<QLabel>("Label2"),
                                                    form.mxFCB_ClbG, form.mxFCB_ClbT}) {
    EXPECT_TRUE(client.contains(w->geometry())) << w->objectName().toStdString();
    // Lying inside the window is not enough: a widget narrower than its size hint would cut its
    // own text off.
    EXPECT_GE(w->width(), w->sizeHint().width()) << w->objectName().toStdString();
  }

  // The picture: 27 x 23, transparent around the drawing, drawn in the middle.
  auto* picture = child<QLabel>("Image1");
  EXPECT_EQ(picture->geometry().size(), QSize(27, 23));
  const QImage pixels = picture->pixmap().toImage();
  ASSERT_FALSE(pixels.isNull());
  // The image is measured in device pixels, so at a ratio of 2 the 27 x 23 picture has 54 x 46 of
  // them.
  EXPECT_EQ(pixels.size(), QSize(27, 23) * pixels.devicePixelRatio());
  EXPECT_EQ(qAlpha(pixels.pixel(0, 0)), 0);
  EXPECT_EQ(qAlpha(pixels.pixel(pixels.width() / 2, pixels.height() * 3 / 4)), 255);

  EXPECT_TRUE(confirm([&] {
    EXPECT_EQ(form.focusWidget(), button("mxFlatButton1"));
    QWidget* order[] = {button("mxFlatButton1"), button("mxFlatButton2"), form.mxFCB_ClbG, form.mxFCB_ClbT};
    // Three comparisons link the four widgets. Each has to be the direct successor of the one
    // before, so a widget slipped in between fails the test too.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(order[i]->nextInFocusChain(), order[i + 1]) << i;
    click("mxFlatButton1");
  }));
}

TEST_F(ConfirmInitTest, EveryWayOfRefusingReturnsFalse) {
  // All the refusals run on the same form, one showing after another. Escape is sent both to the
  // focused widget and to a check box, since the key has to get through to the dialog from either.
  const std::vector<std::pair<const char*, std::function<void()>>> refusals = {
      {"Отказаться", [&] { click("mxFlatButton2"); }},
      {"Escape", [&] { QTest::keyClick(form.focusWidget(), Qt::Key_Escape); }},
      {"Escape on a check box", [&] { QTest::keyClick(form.mxFCB_ClbT, Qt::Key_Escape); }},
      {"close box", [&] { form.close(); }},
  };
  for (const auto& [way, act] : refusals) {
    EXPECT_FALSE(confirm(act)) << way;
    EXPECT_EQ(form.FConfirmed, 0) << way;
  }
  EXPECT_TRUE(confirm([&] { click("mxFlatButton1"); }));
  // Seeing 1 here shows that the zeros above came from the refusals and not from a field that
  // never changes.
  EXPECT_EQ(form.FConfirmed, 1);
  // Enter on the focused "Продолжить".
  EXPECT_TRUE(confirm([&] { QTest::keyClick(form.focusWidget(), Qt::Key_Return); }));
}

TEST_F(ConfirmInitTest, CloseBoxAfterAnEarlierContinueRefuses) {
  EXPECT_TRUE(confirm([&] { click("mxFlatButton1"); }));
  // The showing before left FConfirmed at 1. Closing the window presses no button, so an answer
  // not reset for each showing would come back as true here.
  EXPECT_FALSE(confirm([&] { form.close(); }));
  EXPECT_FALSE(confirm([&] { QTest::keyClick(button("mxFlatButton1"), Qt::Key_Escape); }));
}

TEST_F(ConfirmInitTest, EraseChoicesKeepTheirStateBetweenShowings) {
  EXPECT_FALSE(confirm([&] {
    tick(form.mxFCB_ClbG);
    click("mxFlatButton2");
  }));
  EXPECT_FALSE(confirm([&] {
    EXPECT_TRUE(form.mxFCB_ClbG->isChecked());
    EXPECT_FALSE(form.mxFCB_ClbT->isChecked());
    tick(form.mxFCB_ClbT);
    form.close();
  }));
  // Both flags start false, so the true values below can only come from the boxes ticked in the
  // two refused showings.
  bool eraseFlow = false, eraseTP = false;
  test::ModalDriver driver(form, [&] {
    EXPECT_TRUE(form.mxFCB_ClbG->isChecked());
    EXPECT_TRUE(form.mxFCB_ClbT->isChecked());
    click("mxFlatButton1");
  });
  EXPECT_TRUE(ConfirmInit(form, eraseFlow, eraseTP));
  EXPECT_TRUE(eraseFlow);
  EXPECT_TRUE(eraseTP);
}

// The script's erase steps: D1.. for the flow calibration, E1 and F3 for the
// temperature and pressure calibration.
std::set<std::string> eraseSteps(bool eraseFlow, bool eraseTP) {
  std::set<std::string> names;
  for (const InitStep& s : initScript(InitFamily::Default, eraseFlow, eraseTP)) {
    if (s.name[0] == 'D') names.insert("D");
    if (s.name == "E1") names.insert("E");
    if (s.name == "F3") names.insert("F3");
  }
  return names;
}

struct Choice {
  bool flow, tp;
  std::set<std::string> steps;
};

class ConfirmChoiceTest : public ConfirmInitTest, public ::testing::WithParamInterface<Choice> {};

TEST_P(ConfirmChoiceTest, CheckBoxesReachTheInitialisationScript) {
  const Choice c = GetParam();
  // The flags start as the opposite of what is expected. For Choice{false, true} they go in as
  // true and false, so a ConfirmInit() that left either one unwritten would be caught.
  bool eraseFlow = !c.flow, eraseTP = !c.tp;
  test::ModalDriver driver(form, [&] {
    // A click toggles, so the box is clicked only when it differs from the wanted state.
    if (form.mxFCB_ClbG->isChecked() != c.flow) tick(form.mxFCB_ClbG);
    if (form.mxFCB_ClbT->isChecked() != c.tp) tick(form.mxFCB_ClbT);
    click("mxFlatButton1");
  });
  ASSERT_TRUE(ConfirmInit(form, eraseFlow, eraseTP));
  EXPECT_EQ(eraseFlow, c.flow);
  EXPECT_EQ(eraseTP, c.tp);
  EXPECT_EQ(eraseSteps(eraseFlow, eraseTP), c.steps);
}

// Two flags give four combinations and all four are listed, so a swap of the two boxes shows up in
// the rows where only one is set.
INSTANTIATE_TEST_SUITE_P(Table, ConfirmChoiceTest,
                         ::testing::Values(Choice{false, true, {"E", "F3"}},  // T,P only
                                           Choice{true, false, {"D"}}, Choice{true, true, {"D", "E", "F3"}},
                                           Choice{false, false, {}}));

TEST_F(ConfirmInitTest, RefusalLeavesTheChoicesUntaken) {
  // The box is ticked while eraseFlow starts false, so a refusal that still copied the choices
  // would turn it true.
  form.mxFCB_ClbG->setChecked(true);
  bool eraseFlow = false, eraseTP = false;
  test::ModalDriver driver(form, [&] { click("mxFlatButton2"); });
  EXPECT_FALSE(ConfirmInit(form, eraseFlow, eraseTP));
  EXPECT_FALSE(eraseFlow);
}

}  // namespace
}  // namespace orbis
