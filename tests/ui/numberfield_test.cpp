// The number field: clamping, fixed decimals, "." shown whatever the locale
// and "," taken as well, refusal on leaving, commit, and change signals for
// user edits only.
#include "ui/numberfield.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <ostream>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "tests/ui/uitest.h"

namespace orbis {
namespace {

// Checks a text field that holds a number, along two paths: values set by the program through
// setValue and setMaxValue, and edits made with real key presses. The two differ when both limits
// are 0: the program's value is then left unclamped, while the user's range is 0..0. A pending
// edit ends either by moving the focus away or by commit(), and text that is no number is treated
// differently by each. Tables of input and expected text drive the clamping, leaving and commit
// tests; those that need focus share a fixture with two fields in one active window. The
// application object has to exist before the first widget is built.
struct Shown {
  int decimals;
  double max;
  double set;
  const char* text;
};

// GoogleTest prints a failing parameter through this operator; without it the struct would appear
// as raw bytes.
std::ostream& operator<<(std::ostream& os, const Shown& s) { return os << s.set << " -> " << s.text; }

class NumberFieldSetValueTest : public ::testing::TestWithParam<Shown> {};

TEST_P(NumberFieldSetValueTest, ClampsUnlessBothLimitsAreZeroAndShowsFixedDecimals) {
  test::testApp();
  const Shown s = GetParam();
  NumberField f(s.decimals, s.max);
  f.setValue(s.set);
  EXPECT_EQ(f.text().toStdString(), s.text);
}

// Clamping comes before rounding, so the text can lie above the limit: with maximum 88.357, 100
// becomes 88.357 and two decimals show it as 88.36.
INSTANTIATE_TEST_SUITE_P(Table, NumberFieldSetValueTest,
                         ::testing::Values(Shown{2, 2.5, 3.0, "2.50"},         // above: the upper limit
                                           Shown{2, 2.5, -1.0, "0.00"},        // below: the lower limit 0
                                           Shown{0, 10000, 2000, "2000"},      //
                                           Shown{3, 10000, 0.1, "0.100"},      //
                                           Shown{2, 150, 99.999, "100.00"},    // rounded to the decimals
                                           Shown{2, 0, 100, "100.00"},         // both limits 0: no clamping
                                           Shown{2, 88.357, 100, "88.36"},     // DU 50 limit, shown rounded
                                           Shown{0, 1000000000, 300, "300"},   //
                                           Shown{2, 0, -0.001, "0.00"}));      // never "-0.00"

// A base class because bases are constructed before members: the fixture's window is a member, and
// Qt aborts when a QWidget is built without an application object.
struct AppFirst {
  AppFirst() { test::testApp(); }
};

class NumberFieldTest : public ::testing::Test, private AppFirst {
 protected:
  void SetUp() override {
    // The layout hands both fields to the window as children, so the window's destructor deletes
    // them and the raw pointers need no cleanup.
    auto* layout = new QVBoxLayout(&window);
    first = new NumberField(2, 2.5);
    second = new NumberField(2, 2.5);
    layout->addWidget(first);
    layout->addWidget(second);
    window.show();
    window.activateWindow();
    // A widget reports hasFocus() only in the active window, so every focus check depends on this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // The known starting value: a refused edit in the leaving table comes back to this 1.00.
    first->setValue(1.0);
    first->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(first->hasFocus());
  }

  // Replaces the content by key events, so the field sees a user's edit and not a program's
  // change. With an empty text only the deletion happens, which leaves an empty edited field.
  void type(const QString& text) {
    first->selectAll();
    QTest::keyClick(first, Qt::Key_Backspace);
    QTest::keyClicks(first, text);
  }

  QWidget window;
  NumberField* first = nullptr;
  NumberField* second = nullptr;
};

// accepted says whether the focus may move on to the second field; after is the first field's text
// once Tab was pressed.
struct Entry {
  const char* typed;
  bool accepted;
  const char* after;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) { return os << '"' << e.typed << '"'; }

// NumberFieldTest already brings in ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring a second copy of that base.
class NumberFieldLeaveTest : public NumberFieldTest, public ::testing::WithParamInterface<Entry> {};

TEST_P(NumberFieldLeaveTest, ANumberIsTakenIntoTheRangeAndOnlyNoNumberKeepsTheFocus) {
  const Entry e = GetParam();
  type(QString::fromUtf8(e.typed));
  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_EQ(first->text().toStdString(), e.after);
  EXPECT_EQ(first->hasFocus(), !e.accepted);
  EXPECT_EQ(second->hasFocus(), e.accepted);
}

INSTANTIATE_TEST_SUITE_P(Table, NumberFieldLeaveTest,
                         ::testing::Values(Entry{"2.4", true, "2.40"},     //
                                           Entry{"", true, "0.00"},        // empty counts as 0
                                           Entry{"2.504", true, "2.50"},   // shows as the limit
                                           Entry{"2.506", true, "2.50"},   // above the limit: the limit
                                           Entry{"3", true, "2.50"},       //
                                           Entry{"-1", true, "0.00"},      // below: the lower limit
                                           Entry{"abc", false, "1.00"},    // no number: back, focus kept
                                           Entry{"1,5", true, "1.50"}));   // "," is a separator too

TEST_F(NumberFieldTest, ClickingAwayIsLeavingToo) {
  type("7");
  QTest::mouseClick(second, Qt::LeftButton);
  EXPECT_TRUE(second->hasFocus());
  EXPECT_EQ(first->text(), "2.50");
  first->setFocus(Qt::OtherFocusReason);
  // The 7 before was taken as 2.50, so the refused x returns to 2.50, the last value taken, and
  // not to the 1.00 set in SetUp.
  type("x");
  QTest::mouseClick(second, Qt::LeftButton);
  EXPECT_TRUE(first->hasFocus());
  EXPECT_EQ(first->text(), "2.50");
}

TEST_F(NumberFieldTest, UneditedValueOutsideTheRangeCanBeLeft) {
  // A value the program set with both limits 0 is outside the user's range
  // 0..0; passing through the field must not trap the focus in it.
  first->setMaxValue(0);
  first->setValue(50);
  first->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_TRUE(second->hasFocus());
  EXPECT_EQ(first->text(), "50.00");
}

// Unlike a value set by the program, a typed 5 is clamped to 0, and since that is a number the
// focus may leave.
TEST_F(NumberFieldTest, BothLimitsZeroTakeOnlyZeroFromTheUser) {
  first->setMaxValue(0);
  type("5");
  QTest::keyClick(first, Qt::Key_Tab);
  EXPECT_TRUE(second->hasFocus());
  EXPECT_EQ(first->text(), "0.00");
  EXPECT_EQ(first->toolTip(), QStringLiteral("Допустимое значение: 0"));
}

TEST_F(NumberFieldTest, ChangeSignalOnlyForUserEdits) {
  QSignalSpy spy(first, &NumberField::valueEdited);
  first->setValue(2.0);
  first->setMaxValue(1.0);
  first->setDecimals(3);
  EXPECT_EQ(spy.count(), 0);
  // One key press, so exactly one signal; the three setters before it changed the field without
  // any.
  QTest::keyClicks(first, "5");
  ASSERT_EQ(spy.count(), 1);
}

struct Commit {
  double max;
  const char* typed;
  const char* after;
};

std::ostream& operator<<(std::ostream& os, const Commit& c) { return os << '"' << c.typed << "\" max " << c.max; }

class NumberFieldCommitTest : public NumberFieldTest, public ::testing::WithParamInterface<Commit> {};

// commit() ends the edit with the focus still in the field. Text that is no number becomes 0 here,
// whereas leaving the field would restore the previous value.
TEST_P(NumberFieldCommitTest, PendingEditIsTakenIntoTheLimits) {
  const Commit c = GetParam();
  first->setMaxValue(c.max);
  first->setValue(1.0);
  first->setFocus(Qt::OtherFocusReason);
  type(QString::fromUtf8(c.typed));
  first->commit();
  EXPECT_EQ(first->text().toStdString(), c.after);
  EXPECT_FALSE(first->isEditPending());
  EXPECT_TRUE(first->hasFocus());
}

INSTANTIATE_TEST_SUITE_P(Table, NumberFieldCommitTest,
                         ::testing::Values(Commit{2.5, "7", "2.50"},       //
                                           Commit{2.5, "abc", "0.00"},     // no number reads as 0
                                           Commit{2.5, "1.2", "1.20"},     //
                                           Commit{2.5, "-3", "0.00"},      //
                                           Commit{88.357, "9999", "88.36"},
                                           Commit{0, "5", "0.00"}));      // the user's range is 0..0

TEST_F(NumberFieldTest, CommitLeavesAValueSetByTheProgram) {
  first->setMaxValue(0);
  first->setValue(50);
  // No edit is pending, so commit() returns false and 50 stays although the user's range is 0..0.
  EXPECT_FALSE(first->commit());
  EXPECT_EQ(first->text(), "50.00");
}

TEST_F(NumberFieldTest, LowerLimitClampsTheValueShown) {
  NumberField f(2, 10000);
  f.setValue(300);
  // Lowering the maximum clamps the held 300 at once, with no new setValue call.
  f.setMaxValue(226.19);
  EXPECT_EQ(f.text(), "226.19");
  f.setMaxValue(0);  // no clamping
  EXPECT_EQ(f.text(), "226.19");
}

TEST(NumberFieldParse, ValueReadsTheTextOrZero) {
  test::testApp();
  NumberField f(2, 100);
  // An exponent is accepted, so 1e2 reads as 100, but nan and inf must give 0 although common
  // number parsers take them.
  const std::pair<const char*, double> cases[] = {{"12.5", 12.5}, {"", 0}, {"abc", 0}, {" 3 ", 3}, {"1,5", 1.5},
                                                  {"1e2", 100},   {"nan", 0}, {"inf", 0}};
  for (auto [text, v] : cases) {
    f.setText(QString::fromUtf8(text));
    EXPECT_DOUBLE_EQ(f.value(), v) << text;
  }
}

TEST(NumberFieldLocale, PointWhateverTheLocale) {
  test::testApp();
  const QLocale before;
  // The default locale is process-wide. The field is built after the switch so that it starts out
  // under German rules, where the comma is the decimal separator.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  NumberField f(2, 100);
  f.setValue(1.5);
  EXPECT_EQ(f.text(), "1.50");
  f.setText("2.25");
  EXPECT_DOUBLE_EQ(f.value(), 2.25);
  f.setText("2,25");
  EXPECT_DOUBLE_EQ(f.value(), 2.25);
  // German notation for 1234.5; with both separators present the text is no number and reads as 0.
  f.setText("1.234,5");
  EXPECT_DOUBLE_EQ(f.value(), 0.0) << "no group separators";
  // Puts the default back for later tests in the same process; a failed EXPECT does not end the
  // test, so this line is still reached.
  QLocale::setDefault(before);
}

}  // namespace
}  // namespace orbis
