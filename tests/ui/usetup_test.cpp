// The system setup dialog with real widgets: loading per scheme, the field
// rules, the checks with their messages, the apply and the main window's
// set-up call.
#include "model/configcompare.h"
#include "ui/usetup.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <ostream>
#include <vector>

#include "model/slotview.h"
#include "tests/ui/mainwindow.h"
#include "tests/ui/modaldriver.h"
#include "tests/ui/uitest.h"
#include "ui/numberfield.h"

namespace orbis {
namespace {

// A base class is constructed before any member of the class derived from it. SetupTest inherits
// from this struct so that testApp() has run by the time its form member, a widget, is built; Qt
// needs the application object to exist first.
struct AppFirst {
  AppFirst() { test::testApp(); }
};

// What the main window would show of the slots and the totals.
class RecordingView : public NullSlotView {
 public:
  // Both arrays are indexed directly by position number, so seven entries cover positions 1 to 6
  // and entry 0 stays empty. setSummary does no range check on n.
  std::string summary[7];
  bool complete[7] = {};
  TotalsText totals;
  // The counters let a test prove that no call arrived at all, which comparing texts cannot do: a
  // repeated call with the same text would go unnoticed.
  int summaryCalls = 0;
  int totalsCalls = 0;

  void setSummary(int n, const std::string& text, bool isComplete) override {
    summary[n] = text;
    complete[n] = isComplete;
    ++summaryCalls;
  }
  void showTotals(const TotalsText& t) override {
    totals = t;
    ++totalsCalls;
  }
};

// Runs act on the active modal window once one is up and act accepts it;
// gives up after a bounded number of tries.
void whenModal(std::function<bool(QWidget*)> act, int tries = 300) {
  // Each shot tries once and, if act did not accept the window, arms the next one with one try
  // fewer. With 300 this gives up to 301 shots about 10 ms apart, roughly three seconds. The timer
  // fires inside the event loop of the modal window, so it has to be armed before the call that
  // opens that window. act is copied into each shot, but whatever it captures by reference must
  // still be alive then.
  QTimer::singleShot(10, qApp, [act, tries] {
    QWidget* w = QApplication::activeModalWidget();
    if (w && act(w)) return;
    if (tries > 0) whenModal(act, tries - 1);
  });
}

// The user picks item index of a list from its drop-down.
void chooseItem(QComboBox* b, int index) {
  // The ASSERT macros leave only this function. The calling test continues, with the failure
  // recorded.
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(b->isEnabled());
  b->showPopup();
  QAbstractItemView* view = b->view();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
  // A long list may not show the item at first. Scrolling brings it into view, and cutting its
  // rectangle to the viewport keeps the click point on the visible part. An index that is not in
  // the list, such as the -1 of a failed findText, has an empty rectangle and fails the check
  // below instead of clicking somewhere else.
  view->scrollTo(b->model()->index(index, 0));
  const QRect r = view->visualRect(b->model()->index(index, 0)) & view->viewport()->rect();
  ASSERT_FALSE(r.isEmpty()) << b->objectName().toStdString() << " item " << index;
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
  // A real pick closes the list and makes the item current. Checking both here means a lost click
  // is reported at the choice, not later as a puzzling value.
  ASSERT_FALSE(view->isVisible());
  ASSERT_EQ(b->currentIndex(), index);
}

// One message as the dialog asked for it. The owner is kept to compare its address with the form.
struct Warning {
  QWidget* owner;
  QString caption;
  QString text;
};

// Shared fixture of the dialog tests. ws is declared before form because form is constructed from
// it and must be destroyed before it. Tests prepare ws with place, show the dialog with open, work
// the widgets by object name and then read ws, form.FApplyResult and warnings.
class SetupTest : public ::testing::Test, private AppFirst {
 protected:
  SetupTest() {
    // Takes the place of the message box, so a refused apply returns at once instead of waiting
    // for a click. Messages are collected in order, which lets a test check both the text and that
    // exactly one was shown.
    dialogs.onMessage = [this](const test::FakeDialogs::Shown& m) {
      EXPECT_EQ(m.icon, WindowDialogs::Icon::Warning);
      warnings.push_back({m.owner, m.caption, m.text});
    };
    form.setDialogs(&dialogs);
  }

  // Places scheme k on position n as the main window would, with its default
  // error mask.
  void place(int n, SchemeKind k) {
    // Fills the position and its system record from row k of SchemeTable, so k must be a valid
    // row. No channels are assigned, so the channel boxes start empty unless the test sets GChan,
    // TChan or PChan itself.
    ws.SlotFree[n] = kFalse;
    ws.SlotScheme[n] = k;
    TSystemRec& s = ws.Systems[n];
    s.Active = kTrue;
    s.GCount = SchemeTable[static_cast<size_t>(k)].GCount;
    s.TCount = SchemeTable[static_cast<size_t>(k)].TCount;
    s.ErrMask = SchemeTable[static_cast<size_t>(k)].errBits;
  }

  // Scheme 0 on position 1 with flow channel 1 (DU 50), temperature
  // channels 1 and 2 and pressure channels 1 and 2: a system the apply takes.
  void placeWithChannels() {
    place(1, 0);
    ws.Systems[1].GChan[1] = 1;
    ws.Systems[1].TChan[1] = 1;
    ws.Systems[1].TChan[2] = 2;
    ws.Systems[1].PChan[1] = 1;
    ws.Systems[1].PChan[2] = 2;
    // The system record holds only channel numbers. Diameter, limits and other channel settings
    // live in the channel arrays, which are indexed by channel number and not by the system's
    // column.
    ws.FlowChans[1].DU = 50;
  }

  // Shows the dialog without a modal loop, so the test can go on step by step in its own code. The
  // wait for activation matters because keyboard focus, which several tests type into or check,
  // needs an active window.
  void open(int n) {
    ASSERT_TRUE(form.loadSystem(n));
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  }

  // Looks a control up by object name and reports the missing name. EXPECT is used because the
  // ASSERT macros return without a value and do not compile in a function that returns one.
  template <class W>
  W* find(const QString& name) {
    W* w = form.findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  QComboBox* box(const QString& name) { return find<QComboBox>(name); }
  NumberField* field(const QString& name) { return find<NumberField>(name); }
  QCheckBox* check(const QString& name) { return find<QCheckBox>(name); }
  QString text(const QString& name) { return field(name)->text(); }

  void choose(const QString& name, int index) { chooseItem(box(name), index); }
  void chooseText(const QString& name, const QString& item) { chooseItem(box(name), box(name)->findText(item)); }

  // The user replaces the text of a DU box by typing.
  void typeDu(int c, const QString& text) {
    // The text is typed key by key, so the box reacts as it does to a user and not to one setText
    // call. Delete removes the selected old text first, which also makes an empty argument work:
    // the box is then simply left empty.
    QLineEdit* edit = box(QStringLiteral("mxFCB_DU%1").arg(c))->lineEdit();
    edit->setFocus(Qt::MouseFocusReason);
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
  }

  // Clicks the real button. The result shows up either as a new entry in warnings, with the dialog
  // still open, or as FApplyResult 1 with the dialog hidden.
  void apply() { QTest::mouseClick(find<QPushButton>(QStringLiteral("mxFSB_SetupSys1")), Qt::LeftButton); }

  Workspace ws;
  TSetupForm form{ws};
  test::FakeDialogs dialogs;
  std::vector<Warning> warnings;
};

// --- layout per scheme ------------------------------------------------------

struct Layout {
  // Expected look for one scheme. flow, temp and pres say how many of the three columns are
  // enabled, counted from column 1. Bit i of errEnabled stands for the box mxFCB_Err with number
  // i: 0x15 is binary 10101 and offers boxes 0, 2 and 4, while 0x0C offers 2 and 3.
  SchemeKind scheme;
  int flow, temp, pres;
  uint8_t errEnabled;
  bool dTmin;
  bool addToSys;
};

// GoogleTest prints a parameter through this operator, so a failing case names its scheme instead
// of dumping bytes. The other parameter structs have one for the same reason.
std::ostream& operator<<(std::ostream& os, const Layout& l) { return os << "scheme " << l.scheme; }

class SetupLayoutTest : public SetupTest, public ::testing::WithParamInterface<Layout> {};

// All three columns get a channel, even those the scheme does not use. That way the blank boxes
// and zero fields of the unused columns prove that the dialog ignores the stored numbers there,
// and not merely that nothing was stored.
TEST_P(SetupLayoutTest, ColumnsErrorBoxesAndAddToSystemFollowTheScheme) {
  const Layout l = GetParam();
  place(2, l.scheme);
  ws.Systems[2].ErrMask = 0x1F;  // every bit set: only the offered boxes show it
  for (int c = 1; c <= 3; ++c) {
    ws.Systems[2].GChan[c] = c;
    ws.Systems[2].TChan[c] = c;
    ws.Systems[2].PChan[c] = c;
    ws.FlowChans[c].Gmax = 5;
  }
  open(2);
  for (int c = 1; c <= 3; ++c) {
    const QString d = QString::number(c);
    for (const char* name : {"mxFCB_Gchan", "mxFCB_DU", "mxFFE_Gmax", "mxFFE_Fmax", "mxFFE_Kv", "mxFFE_GmaxPcnt",
                             "mxFFE_GminPcnt"})
      EXPECT_EQ(find<QWidget>(name + d)->isEnabled(), c <= l.flow) << name << c;
    // The list item is the channel number minus one, and -1 means nothing is selected. For scheme
    // 2, with two flow channels, columns 1 and 2 show items 0 and 1, and column 3 shows -1
    // although it holds channel 3.
    EXPECT_EQ(box("mxFCB_Gchan" + d)->currentIndex(), c <= l.flow ? c - 1 : -1);
    if (c > l.flow) {
      // The channel behind this column has Gmax 5, so 0.00 shows that the record was not loaded
      // into a column outside the scheme.
      EXPECT_EQ(text("mxFFE_Gmax" + d), "0.00") << c;
    }
    for (const char* name : {"mxFCB_Tchan", "mxFCB_TprogFl"})
      EXPECT_EQ(find<QWidget>(name + d)->isEnabled(), c <= l.temp) << name << c;
    EXPECT_EQ(box("mxFCB_Tchan" + d)->currentIndex(), c <= l.temp ? c - 1 : -1);
    for (const char* name : {"mxFCB_Pchan", "mxFFE_Pdog"})
      EXPECT_EQ(find<QWidget>(name + d)->isEnabled(), c <= l.pres) << name << c;
    EXPECT_EQ(box("mxFCB_Pchan" + d)->currentIndex(), c <= l.pres ? c - 1 : -1);
  }
  for (int i = 0; i < 5; ++i) {
    // With every bit of the system's mask set, a box must be checked exactly when it is offered. A
    // bit for a box that is not offered must not show as a tick.
    const bool offered = (l.errEnabled >> i) & 1;
    QCheckBox* err = check(QStringLiteral("mxFCB_Err%1").arg(i));
    EXPECT_EQ(err->isEnabled(), offered) << i;
    EXPECT_EQ(err->isChecked(), offered) << i;
  }
  EXPECT_EQ(field("mxFFE_dTmin")->isEnabled(), l.dTmin);
  EXPECT_EQ(find<QLabel>("L_AddToSys")->isVisible(), l.addToSys);
  EXPECT_EQ(box("mxFCB_AddToSys")->isVisible(), l.addToSys);
  // These two boxes are ticked and locked in every scheme of the table.
  for (const char* name : {"mxFlatCheckBox6", "mxFlatCheckBox7"}) {
    EXPECT_TRUE(check(name)->isChecked());
    EXPECT_FALSE(check(name)->isEnabled());
  }
}

// Each row gives scheme, flow, temperature and pressure counts, offered error boxes, whether dTmin
// is enabled and whether the link to another system is visible. Scheme 5 is the only row with the
// link, and scheme 9 the only one with neither flow nor pressure.
INSTANTIATE_TEST_SUITE_P(Schemes, SetupLayoutTest,
                         ::testing::Values(Layout{0, 1, 2, 2, 0x15, true, false},   //
                                           Layout{1, 1, 2, 2, 0x15, true, false},   //
                                           Layout{2, 2, 2, 2, 0x1F, true, false},   //
                                           Layout{4, 2, 3, 3, 0x1F, true, false},   //
                                           Layout{5, 1, 1, 1, 0x05, false, true},   //
                                           Layout{6, 1, 1, 1, 0x05, false, false},  //
                                           Layout{7, 2, 3, 3, 0x0C, false, false},  //
                                           Layout{8, 1, 2, 2, 0x04, false, false},  //
                                           Layout{9, 0, 1, 0, 0x00, false, false},  //
                                           Layout{10, 3, 3, 3, 0x1F, true, false},  //
                                           Layout{11, 3, 3, 3, 0x1F, true, false}));

TEST_F(SetupTest, CaptionSizeAndControlTexts) {
  EXPECT_EQ(form.windowTitle(), "Настройка измерительных каналов");
  EXPECT_EQ(form.size(), QSize(704, 470));
  EXPECT_EQ(find<QPushButton>("mxFSB_SetupSys1")->text(), "Применить");
  EXPECT_EQ(find<QPushButton>("mxFlatSpeedButton1")->text(), "Закрыть");
  EXPECT_EQ(find<QLabel>("L_AddToSys")->text(), "Добавить к системе: ");
  EXPECT_EQ(box("mxFCB_DU1")->count(), 12);
  // The diameter lists differ by column: 40 is offered in column 1 but missing in column 2. In
  // column 3, item 4 is already 50, whereas column 1 has 40 before it.
  EXPECT_EQ(box("mxFCB_DU2")->findText("40"), -1);
  EXPECT_EQ(box("mxFCB_DU3")->itemText(4), "50");
  EXPECT_EQ(box("mxFCB_Pchan1")->itemText(6), "канал 7п");
  EXPECT_EQ(box("mxFCB_Pchan1")->itemText(7), "канал 8п");
  EXPECT_EQ(box("mxFCB_Tchan3")->count(), 7);
  EXPECT_EQ(box("mxFCB_Irange2")->itemText(2), "4-20 mA");
  EXPECT_EQ(box("mxFCB_GChansType")->itemText(1), "импульсные");
  EXPECT_EQ(check("mxFCB_Err4")->text(), "dT < dTmin");
  EXPECT_EQ(check("mxFlatCheckBox6")->text(), "Техн. Неиспр. канала температуры");
  struct Limit {
    const char* name;
    int decimals;
    double max;
  };
  // The maximum of 12.75 for GminPcnt is what one byte can hold in steps of 0.05: 255 * 0.05. It
  // belongs to the default configuration image; SetupGminLimitTest covers the code that raises it.
  for (const Limit& l : {Limit{"mxFFE_Fmax2", 0, 10000}, Limit{"mxFFE_Kv3", 3, 10000},
                         Limit{"mxFFE_GmaxPcnt1", 0, 120}, Limit{"mxFFE_GminPcnt1", 2, 12.75},
                         Limit{"mxFFE_Tprog2", 2, 150}, Limit{"mxFFE_dTmin", 2, 100}, Limit{"mxFFE_Pmin3", 3, 2.5},
                         Limit{"mxFFE_Pmax1", 3, 2.5}, Limit{"mxFFE_Pprog1", 2, 2.5}, Limit{"mxFFE_Pdog2", 2, 2.5}}) {
    EXPECT_EQ(field(l.name)->decimals(), l.decimals) << l.name;
    EXPECT_EQ(field(l.name)->maxValue(), l.max) << l.name;
  }
}

// The caption stays the dialog's own; inside it the dialog says which
// system it edits, whole, on the dialog's visible part, for the first and the
// last slot and a scheme with a long name.
TEST_F(SetupTest, TheDialogNamesTheSystemItEdits) {
  // A position, the scheme placed on it and the full label text expected for the pair.
  struct Case {
    int n;
    SchemeKind k;
    const char* shown;
  };
  for (const Case& c : {Case{1, 0, "Система 1 — Подача"}, Case{6, 7, "Система 6 — ГВС циркуляц."},
                        Case{3, 5, "Система 3 — Расходомер"}}) {
    place(c.n, c.k);
    open(c.n);
    EXPECT_EQ(form.windowTitle(), "Настройка измерительных каналов");
    auto* name = find<QLabel>("L_SystemName");
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->text().toStdString(), c.shown);
    // A label cuts off text wider than itself without changing text(), so the width is compared
    // separately. The next check does the same for a label that reaches past the edge of the form.
    EXPECT_LE(name->fontMetrics().horizontalAdvance(name->text()), name->width());
    EXPECT_TRUE(form.rect().contains(name->geometry()));
    // Nothing else of the dialog lies under it.
    for (QWidget* w : form.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // Direct children all have their geometry in the form's coordinates, so the rectangles can
      // be compared as they are. Hidden controls, such as the link to another system in most
      // schemes, may share the space.
      if (w == name || !w->isVisible()) continue;
      EXPECT_FALSE(w->geometry().intersects(name->geometry())) << w->objectName().toStdString();
    }
    // The same form serves all three cases. Hiding it makes the next open a fresh showing.
    form.hide();
  }
}

// EditSystem has to refuse before it shows anything: 0 and 7 lie outside positions 1 to 6, and
// position 3 has no scheme. FApplyResult stays at -1, the value it has when nothing was applied.
TEST_F(SetupTest, InvalidSystemOrPositionWithoutSchemeShowsNothing) {
  EXPECT_FALSE(form.EditSystem(0));
  EXPECT_FALSE(form.EditSystem(7));
  EXPECT_FALSE(form.EditSystem(3));  // free position
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.FApplyResult, -1);
}

// --- DU rule -----------------------------------------------------------------

TEST_F(SetupTest, StoredGmaxAboveItsDuLimitIsShownAsTheLimit) {
  place(1, 0);
  // Column 1 is given channel 2, so the right numbers appear only if the record is looked up by
  // channel number and not by column. DU 50 allows at most 88.36, and the stored 100 is cut to
  // that.
  ws.Systems[1].GChan[1] = 2;
  ws.FlowChans[2].DU = 50;
  ws.FlowChans[2].Gmax = 100;
  ws.FlowChans[2].Fmax = 1234;
  ws.FlowChans[2].Kv = 2.5f;
  open(1);
  EXPECT_EQ(box("mxFCB_DU1")->currentText(), "50");
  EXPECT_EQ(text("mxFFE_Gmax1"), "88.36");
  // The stored values, not the diameter's defaults: the rule ran before them.
  EXPECT_EQ(text("mxFFE_Fmax1"), "1234");
  EXPECT_EQ(text("mxFFE_Kv1"), "2.500");
}

// What picking du in a column must produce. gmax is the default value put into the field, while
// limit is the largest value the field then accepts: for DU 50 these are 60.00 and 88.36.
struct DuPick {
  int column;
  const char* du;
  const char* gmax;
  const char* kv;
  const char* limit;
};

std::ostream& operator<<(std::ostream& os, const DuPick& p) { return os << "G" << p.column << " DU " << p.du; }

class SetupDuPickTest : public SetupTest, public ::testing::WithParamInterface<DuPick> {};

TEST_P(SetupDuPickTest, PickingADiameterGivesItsDefaults) {
  const DuPick p = GetParam();
  // Scheme 10 uses all three flow columns, so any column of the table is enabled and can be picked
  // from.
  place(1, 10);
  open(1);
  chooseText(QStringLiteral("mxFCB_DU%1").arg(p.column), p.du);
  const QString d = QString::number(p.column);
  EXPECT_EQ(text("mxFFE_Gmax" + d), p.gmax);
  EXPECT_EQ(text("mxFFE_Fmax" + d), "2000");
  EXPECT_EQ(text("mxFFE_Kv" + d), p.kv);
  // Formatting to two decimals keeps digits of the computed limit beyond those shown in the field
  // out of the comparison.
  EXPECT_EQ(QString::number(field("mxFFE_Gmax" + d)->maxValue(), 'f', 2), p.limit);
}

INSTANTIATE_TEST_SUITE_P(Table, SetupDuPickTest,
                         ::testing::Values(DuPick{1, "100", "300.00", "100.000", "353.43"},
                                           DuPick{2, "100", "300.00", "100.000", "353.43"},
                                           DuPick{3, "50", "60.00", "10.000", "88.36"},
                                           DuPick{1, "40", "40.00", "10.000", "56.55"},
                                           DuPick{1, "15", "6.00", "1.000", "7.95"},
                                           DuPick{2, "300", "2500.00", "400.000", "3180.86"}));

TEST_F(SetupTest, TypedDiameterSetsTheLimitOfEveryRow) {
  // Gmax limits of the diameter table, m3/h.
  const std::pair<const char*, const char*> rows[] = {
      {"15", "7.95"},    {"20", "14.14"},   {"25", "22.09"},   {"32", "36.19"},     {"40", "56.55"},
      {"50", "88.36"},   {"65", "149.32"},  {"80", "226.19"},  {"100", "353.43"},   {"150", "795.22"},
      {"200", "1413.72"}, {"300", "3180.86"}};
  place(1, 0);
  open(1);
  for (auto [du, limit] : rows) {
    typeDu(1, du);
    EXPECT_EQ(QString::number(field("mxFFE_Gmax1")->maxValue(), 'f', 2), limit) << du;
  }
}

TEST_F(SetupTest, TypingADiameterOutsideTheListGivesNoDefaults) {
  place(1, 0);
  open(1);
  // Picking 80 first fills the fields with non-zero defaults. The zeros after typing 12.5 are
  // therefore a real reset and not the initial state.
  chooseText("mxFCB_DU1", "80");
  typeDu(1, "12.5");
  EXPECT_EQ(text("mxFFE_Gmax1"), "0.00");
  EXPECT_EQ(text("mxFFE_Kv1"), "0.000");
  EXPECT_EQ(text("mxFFE_Fmax1"), "2000");
  // The limit is computed from the typed number even when the list does not contain it. Only the
  // default values depend on the list; an empty text gives a limit of 0, and typing a listed
  // diameter brings the defaults back.
  EXPECT_FLOAT_EQ(static_cast<float>(field("mxFFE_Gmax1")->maxValue()), GmaxLimit(12.5f));
  typeDu(1, "");
  EXPECT_EQ(field("mxFFE_Gmax1")->maxValue(), 0.0);
  typeDu(1, "65");
  EXPECT_EQ(text("mxFFE_Gmax1"), "100.00");
}

// The stored 50 and 500 are replaced by the defaults of DU 80, 160 and 2000, although the text of
// the box did not change: Enter alone runs the rule. The form must also stay open, since Enter in
// a dialog can otherwise press a default button.
TEST_F(SetupTest, EnterInTheDuBoxRunsTheDuRule) {
  place(1, 0);
  ws.Systems[1].GChan[1] = 1;
  ws.FlowChans[1].DU = 80;
  ws.FlowChans[1].Gmax = 50;
  ws.FlowChans[1].Fmax = 500;
  open(1);
  EXPECT_EQ(text("mxFFE_Gmax1"), "50.00");
  QLineEdit* edit = box("mxFCB_DU1")->lineEdit();
  edit->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(text("mxFFE_Gmax1"), "160.00");
  EXPECT_EQ(text("mxFFE_Fmax1"), "2000");
  EXPECT_TRUE(form.isVisible());
  EXPECT_EQ(box("mxFCB_DU1")->count(), 12);  // Enter adds no item
}

// --- flow channel rule -------------------------------------------------------

TEST_F(SetupTest, ChosenChannelsLimitFollowsItsDiameterBeforeItsValueIsSet) {
  place(1, 2);
  ws.Systems[1].GChan[1] = 1;
  ws.Systems[1].GChan[2] = 2;
  ws.FlowChans[2].DU = 15;
  ws.FlowChans[2].Gmax = 6;
  ws.FlowChans[4] = {kFalse, 100, 0, 300, 1500, 100, 1, 110, 0};
  open(1);
  EXPECT_EQ(text("mxFFE_Gmax2"), "6.00");
  field("mxFFE_GminPcnt2")->setValue(3);
  choose("mxFCB_Gchan2", 3);
  EXPECT_EQ(box("mxFCB_DU2")->currentText(), "100");
  EXPECT_EQ(text("mxFFE_Gmax2"), "300.00");
  EXPECT_EQ(text("mxFFE_Fmax2"), "1500");
  EXPECT_EQ(text("mxFFE_Kv2"), "100.000");
  EXPECT_EQ(text("mxFFE_GminPcnt2"), "3.00");  // the settings fields are left as they were
}

// --- temperature rules -----------------------------------------------------

TEST_F(SetupTest, TemperatureFlagEnablesItsValue) {
  place(1, 0);
  ws.Systems[1].TChan[1] = 1;
  ws.Systems[1].TChan[2] = 2;
  ws.TempChans[1] = {kFalse, kTrue, 20.5f};
  ws.TempChans[3] = {kFalse, kFalse, 7};
  open(1);
  NumberField* v1 = field("mxFFE_Tprog1");
  EXPECT_TRUE(check("mxFCB_TprogFl1")->isChecked());
  EXPECT_TRUE(v1->isEnabled());
  EXPECT_EQ(v1->background(), form.windowColor());
  EXPECT_EQ(v1->text(), "20.50");
  EXPECT_FALSE(field("mxFFE_Tprog2")->isEnabled());
  EXPECT_EQ(field("mxFFE_Tprog2")->background(), QColor(160, 160, 164));

  choose("mxFCB_Tchan1", 2);  // channel 3, flag off
  EXPECT_FALSE(check("mxFCB_TprogFl1")->isChecked());
  EXPECT_FALSE(v1->isEnabled());
  EXPECT_EQ(v1->background(), QColor(160, 160, 164));
  EXPECT_EQ(v1->text(), "7.00");

  // The click takes the user's path and the setChecked call below takes the code's path. Both have
  // to end in the same rule, because loading a channel sets the box from code.
  QTest::mouseClick(check("mxFCB_TprogFl1"), Qt::LeftButton);
  EXPECT_TRUE(v1->isEnabled());
  // Setting a flag from code runs its rule too.
  check("mxFCB_TprogFl1")->setChecked(false);
  EXPECT_FALSE(v1->isEnabled());
}

// The other tests ask a field for its background; this one reads a pixel of the painted widget, so
// it also catches a colour that is set but not drawn for a disabled field.
TEST_F(SetupTest, UnusedProgrammedValuesArePaintedInTheirGrey) {
  place(1, 0);
  ws.Systems[1].TChan[1] = 1;
  ws.Systems[1].TChan[2] = 2;
  ws.Systems[1].PChan[1] = 1;
  ws.TempChans[1] = {kFalse, kTrue, 20.5f};
  ws.TempChans[2] = {kFalse, kFalse, 7};
  ws.PresChans[1].PprogFl = kFalse;
  open(1);
  const QColor unused(160, 160, 164);
  // Inside the border, left of the text.
  auto face = [](QWidget* w) { return test::painted(*w).pixelColor(2, w->height() / 2); };
  const struct {
    const char* field;
    bool enabled;
    QColor colour;
  } cases[] = {
      {"mxFFE_Tprog1", true, flat::windowColor()},  // flag on
      {"mxFFE_Tprog2", false, unused},              // flag off
      {"mxFFE_Pprog1", false, unused},              // measured pressure, flag off
      {"mxFFE_Pmin1", true, flat::windowColor()},
      {"mxFFE_Tprog3", false, unused},              // no channel
      {"mxFFE_Gmax3", false, flat::buttonFace()},   // a disabled field of no use stays on the face
  };
  for (const auto& c : cases) {
    // Adds the field name to any failure inside this pass of the loop, as the checks themselves do
    // not mention it.
    SCOPED_TRACE(c.field);
    NumberField* f = field(c.field);
    EXPECT_EQ(f->isEnabled(), c.enabled);
    EXPECT_EQ(face(f), c.colour);
  }
  // A field turned off after it was in use.
  QTest::mouseClick(check("mxFCB_TprogFl1"), Qt::LeftButton);
  EXPECT_EQ(face(field("mxFFE_Tprog1")), unused);
}

// --- pressure rules ----------------------------------------------------------

TEST_F(SetupTest, ProgrammedOnlyChannelForcesTheFlag) {
  place(1, 0);
  ws.Systems[1].PChan[1] = 2;
  ws.PresChans[2] = {kFalse, kFalse, 0.3f, 2, 0.1f, 1.6f, 0.5f};
  ws.PresChans[7] = {kFalse, kFalse, 0.8f, 0, 0, 0, 0};
  open(1);
  EXPECT_EQ(box("mxFCB_Irange1")->currentIndex(), 2);
  EXPECT_TRUE(box("mxFCB_Irange1")->isEnabled());
  EXPECT_EQ(text("mxFFE_Pmax1"), "1.600");
  EXPECT_FALSE(field("mxFFE_Pprog1")->isEnabled());

  choose("mxFCB_Pchan1", 6);  // "канал 7п"
  EXPECT_TRUE(check("mxFCB_PprogFl1")->isChecked());
  EXPECT_FALSE(check("mxFCB_PprogFl1")->isEnabled());
  EXPECT_EQ(box("mxFCB_Irange1")->currentIndex(), -1);
  EXPECT_FALSE(box("mxFCB_Irange1")->isEnabled());
  EXPECT_FALSE(field("mxFFE_Pmin1")->isEnabled());
  EXPECT_FALSE(field("mxFFE_Pmax1")->isEnabled());
  EXPECT_EQ(text("mxFFE_Pmin1"), "0.000");
  EXPECT_EQ(text("mxFFE_Pmax1"), "0.000");
  EXPECT_TRUE(field("mxFFE_Pprog1")->isEnabled());
  EXPECT_EQ(text("mxFFE_Pprog1"), "0.80");
  EXPECT_EQ(text("mxFFE_Pdog1"), "0.50");  // the contract field is left as it was

  // The remaining choices exist to get past the checks of the apply: scheme 0 needs one flow, two
  // temperature and two pressure channels in rising order, and an input type.
  choose("mxFCB_Pchan2", 7);
  choose("mxFCB_GChansType", 0);
  choose("mxFCB_Gchan1", 0);
  choose("mxFCB_Tchan1", 0);
  choose("mxFCB_Tchan2", 1);
  apply();
  ASSERT_TRUE(warnings.empty()) << warnings.front().text.toStdString();
  EXPECT_EQ(ws.Systems[1].PChan[1], 7);
  // The cleared range is stored as -1, and the forced flag is stored as set although the record
  // had it off.
  EXPECT_EQ(ws.PresChans[7].Irange, -1);
  EXPECT_EQ(ws.PresChans[7].Pmin, 0.0f);
  EXPECT_EQ(ws.PresChans[7].Pmax, 0.0f);
  EXPECT_EQ(ws.PresChans[7].PprogFl, kTrue);
  EXPECT_EQ(ws.PresChans[7].Pprog, 0.8f);
  // Pdog follows the column and not the channel. The 0.5 came from channel 2, stayed in the field
  // when channel 7 was chosen and is now written to channel 7.
  EXPECT_EQ(ws.PresChans[7].Pdog, 0.5f);
}

// The last four values describe the controls after the second choice. valueEnabled is about the
// programmed value field, and rangeEnabled covers the current range and both pressure limits,
// which are expected to agree.
struct PresCase {
  const char* what;
  int before;          // channel chosen first (item position), -1 for none
  bool clickBefore;    // the user clicks the flag after the first choice
  int after;           // channel chosen then
  bool flag, flagEnabled, valueEnabled, rangeEnabled;
};

std::ostream& operator<<(std::ostream& os, const PresCase& p) { return os << p.what; }

class SetupPressureFlagTest : public SetupTest, public ::testing::WithParamInterface<PresCase> {};

// The outcome depends on the way taken and not only on the channel reached. Choosing item 1 after
// item 0 leaves the value field disabled, but choosing it after item 6 leaves the field enabled. A
// change to the order of steps in the channel rule shows up in this table.
TEST_P(SetupPressureFlagTest, FlagAndRangeControlsAfterAChannelChoice) {
  const PresCase p = GetParam();
  place(1, 0);
  ws.PresChans[1].PprogFl = kTrue;  // "канал 1": programmed value
  ws.PresChans[2].PprogFl = kFalse; // "канал 2": measured
  open(1);
  if (p.before >= 0) choose("mxFCB_Pchan1", p.before);
  if (p.clickBefore) QTest::mouseClick(check("mxFCB_PprogFl1"), Qt::LeftButton);
  choose("mxFCB_Pchan1", p.after);
  EXPECT_EQ(check("mxFCB_PprogFl1")->isChecked(), p.flag);
  EXPECT_EQ(check("mxFCB_PprogFl1")->isEnabled(), p.flagEnabled);
  EXPECT_EQ(field("mxFFE_Pprog1")->isEnabled(), p.valueEnabled);
  EXPECT_EQ(box("mxFCB_Irange1")->isEnabled(), p.rangeEnabled);
  EXPECT_EQ(field("mxFFE_Pmin1")->isEnabled(), p.rangeEnabled);
  EXPECT_EQ(field("mxFFE_Pmax1")->isEnabled(), p.rangeEnabled);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupPressureFlagTest,
    ::testing::Values(
        // The flag turns on and its rule runs first; the range controls of a
        // measuring channel are enabled after it.
        PresCase{"measured then programmed", 1, false, 0, true, true, true, true},
        // The flag was already on: no flag rule runs.
        PresCase{"flag already checked", 1, true, 0, true, true, true, true},
        PresCase{"programmed then measured", 0, false, 1, false, true, false, true},
        PresCase{"8p", 1, false, 7, true, false, true, false},
        // From 7p the flag rule runs while the flag is still disabled: the value keeps its state.
        PresCase{"7p then measured", 6, false, 1, false, true, true, true}));

// A click keeps the two groups opposed: with the flag on, the value field is open and the range is
// closed, and the other way round. This differs from choosing a channel whose flag is on, where
// the table above expects both to be enabled.
TEST_F(SetupTest, ClickingThePressureFlag) {
  place(1, 0);
  open(1);
  choose("mxFCB_Pchan1", 1);
  QCheckBox* flag = check("mxFCB_PprogFl1");
  QTest::mouseClick(flag, Qt::LeftButton);
  EXPECT_TRUE(field("mxFFE_Pprog1")->isEnabled());
  EXPECT_EQ(field("mxFFE_Pprog1")->background(), form.windowColor());
  EXPECT_FALSE(box("mxFCB_Irange1")->isEnabled());
  QTest::mouseClick(flag, Qt::LeftButton);
  EXPECT_FALSE(field("mxFFE_Pprog1")->isEnabled());
  EXPECT_EQ(field("mxFFE_Pprog1")->background(), QColor(160, 160, 164));
  EXPECT_TRUE(box("mxFCB_Irange1")->isEnabled());
}

// --- add to system -----------------------------------------------------------

void setLink(Workspace& ws, int m, int v) {
  ws.ConfigImage.setU8(TConfigImage::at(off::SysLink, m, 1), static_cast<uint8_t>(v));
}
// Reads back the byte that setLink writes, so tests can see what the apply recorded.
int link(const Workspace& ws, int m) { return ws.ConfigImage.u8(TConfigImage::at(off::SysLink, m, 1)); }

// A partner must not have scheme 5 or 6 and must be linked either to nobody or to the system being
// edited. This leaves 2 and 6. System 6 stays in the list because its recorded link points back to
// system 1, and for that same reason it is preselected.
TEST_F(SetupTest, AddToSystemOffersOnlyFreePartnersAndFindsTheRecordedOne) {
  place(1, 5);
  place(2, 0);  // candidate
  place(3, 6);  // scheme 6: never
  place(4, 5);  // scheme 5: never
  place(5, 2);
  setLink(ws, 5, 6);  // linked to a third system: never
  place(6, 0);
  setLink(ws, 6, 1);  // recorded only in the image
  ws.Systems[1].AddToSys = 0;
  open(1);
  QComboBox* b = box("mxFCB_AddToSys");
  QStringList items;
  for (int i = 0; i < b->count(); ++i) items << b->itemText(i);
  EXPECT_EQ(items, QStringList({"Нет", "2", "6"}));
  EXPECT_EQ(b->currentText(), "6");
  // Merely loading the dialog writes to the workspace here: AddToSys was 0 and takes over the
  // partner found in the image, before any apply.
  EXPECT_EQ(ws.Systems[1].AddToSys, 6);
}

// System 2 has scheme 6 and is never offered, so the stored number finds no item and the list
// falls back to none.
TEST_F(SetupTest, RecordedPartnerThatIsNoCandidateLeavesNone) {
  place(1, 5);
  place(2, 6);
  ws.Systems[1].AddToSys = 2;
  open(1);
  EXPECT_EQ(box("mxFCB_AddToSys")->currentText(), "Нет");
}

// The item chosen, then the link bytes expected for systems 1, 2 and 4, and the partner expected
// in the record of system 1.
struct Relink {
  const char* choice;
  int link1, link2, link4, addToSys;
};

std::ostream& operator<<(std::ostream& os, const Relink& r) { return os << r.choice; }

class SetupRelinkTest : public SetupTest, public ::testing::WithParamInterface<Relink> {};

// Systems 1 and 2 start linked to each other. Choosing 4 must write 4 for system 1 and 1 for
// system 4, and also clear system 2 to 0; otherwise system 2 would still point at a partner that
// has left it. Choosing none clears both sides, and choosing 2 again changes nothing.
TEST_P(SetupRelinkTest, LinkIsRecordedOnBothSides) {
  const Relink r = GetParam();
  place(1, 5);
  place(2, 0);
  place(4, 3);
  ws.Systems[1].AddToSys = 2;
  setLink(ws, 1, 2);
  setLink(ws, 2, 1);
  // Scheme 5 needs one channel of each kind, so these three are enough for the apply to go
  // through.
  ws.Systems[1].GChan[1] = 1;
  ws.Systems[1].TChan[1] = 1;
  ws.Systems[1].PChan[1] = 1;
  open(1);
  choose("mxFCB_GChansType", 0);
  chooseText("mxFCB_AddToSys", QString::fromUtf8(r.choice));
  apply();
  ASSERT_TRUE(warnings.empty());
  EXPECT_EQ(link(ws, 1), r.link1);
  EXPECT_EQ(link(ws, 2), r.link2);
  EXPECT_EQ(link(ws, 4), r.link4);
  EXPECT_EQ(ws.Systems[1].AddToSys, r.addToSys);
}

INSTANTIATE_TEST_SUITE_P(Table, SetupRelinkTest,
                         ::testing::Values(Relink{"4", 4, 0, 1, 4},  //
                                           Relink{"Нет", 0, 0, 0, 0},
                                           Relink{"2", 2, 1, 0, 2}));

// --- on and stop bits ----------------------------------------------------------

struct Bits {
  int off;   // mxFCB_SysOff item: 0 "нет", 1 "да"
  int stop;  // mxFCB_SysStop item
  uint8_t onBefore, stopBefore, onAfter, stopAfter;
};

std::ostream& operator<<(std::ostream& os, const Bits& b) { return os << "off " << b.off << " stop " << b.stop; }

class SetupBitsTest : public SetupTest, public ::testing::WithParamInterface<Bits> {};

// Each mask holds one bit per system, and position 3 owns 0x04. The off list works against its
// mask: choosing item 1 clears the on bit, so 0xFF becomes 0xFB, while item 1 of the stop list
// sets the stop bit. The rows starting from 0xFF and 0x00 show that the other systems' bits
// survive.
TEST_P(SetupBitsTest, OnlyTheSystemsBitChanges) {
  const Bits b = GetParam();
  // Scheme 9 asks for a single temperature channel, the shortest way to a system the apply
  // accepts.
  place(3, 9);
  ws.Systems[3].TChan[1] = 4;
  ws.ConfigImage.setU8(off::SysOnMask, b.onBefore);
  ws.ConfigImage.setU8(off::SysStopMask, b.stopBefore);
  open(3);
  EXPECT_EQ(box("mxFCB_SysOff")->currentIndex(), (b.onBefore & 0x04) ? 0 : 1);
  EXPECT_EQ(box("mxFCB_SysStop")->currentIndex(), (b.stopBefore & 0x04) ? 1 : 0);
  choose("mxFCB_SysOff", b.off);
  choose("mxFCB_SysStop", b.stop);
  apply();
  EXPECT_EQ(ws.ConfigImage.u8(off::SysOnMask), b.onAfter);
  EXPECT_EQ(ws.ConfigImage.u8(off::SysStopMask), b.stopAfter);
}

INSTANTIATE_TEST_SUITE_P(Table, SetupBitsTest,
                         ::testing::Values(Bits{1, 0, 0xFF, 0xFF, 0xFB, 0xFB},  // "да" off, not stopped
                                           Bits{0, 1, 0x00, 0x00, 0x04, 0x04},  // "нет" off, stopped
                                           Bits{0, 0, 0x04, 0x04, 0x04, 0x00},
                                           Bits{1, 1, 0x04, 0x00, 0x00, 0x04}));

// --- checks --------------------------------------------------------------------

struct Refusal {
  // what names the case in failures. The message is compared exactly, including the spaces at its
  // end and the \r between its two sentences.
  const char* what;
  SchemeKind scheme;
  std::array<int, 3> g, t, p;  // channel numbers chosen, 0 for none
  bool inputType;
  const char* message;
};

std::ostream& operator<<(std::ostream& os, const Refusal& r) { return os << r.what; }

class SetupCheckTest : public SetupTest, public ::testing::WithParamInterface<Refusal> {};

// Channels are picked in the open dialog and not stored beforehand, so a refused apply must leave
// every record as it was, even though the widgets hold new choices.
TEST_P(SetupCheckTest, FirstFailingCheckIsShownAndNothingIsStored) {
  const Refusal r = GetParam();
  place(2, r.scheme);
  open(2);
  for (int c = 1; c <= 3; ++c) {
    const QString d = QString::number(c);
    // Channel 3 is item 2 of its list. A 0 skips the choice, and the box stays empty because place
    // assigned no channel.
    if (r.g[c - 1]) choose("mxFCB_Gchan" + d, r.g[c - 1] - 1);
    if (r.t[c - 1]) choose("mxFCB_Tchan" + d, r.t[c - 1] - 1);
    if (r.p[c - 1]) choose("mxFCB_Pchan" + d, r.p[c - 1] - 1);
  }
  if (r.inputType) choose("mxFCB_GChansType", 1);
  // The copy is taken after the choices and right before the apply, so any difference found below
  // was made by the apply.
  const Workspace before = ws;
  apply();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text.toStdString(), r.message);
  EXPECT_EQ(warnings[0].caption, "Внимание");
  EXPECT_EQ(warnings[0].owner, &form);
  EXPECT_EQ(form.FApplyResult, -1);
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(ws.ConfigImage == before.ConfigImage);
  EXPECT_TRUE(ws.Systems == before.Systems);
  EXPECT_TRUE(ws.FlowChans == before.FlowChans);
  EXPECT_TRUE(ws.TempChans == before.TempChans);
  EXPECT_TRUE(ws.PresChans == before.PresChans);
}

// Some rows carry two faults to fix the order of the checks. With G1 and G2 both on channel 3 and
// T2 empty, the missing T2 is reported, so missing channels come before equal ones. With the flow,
// temperature and pressure channels all out of order, the flow message wins.
INSTANTIATE_TEST_SUITE_P(
    Table, SetupCheckTest,
    ::testing::Values(
        Refusal{"G2 without channel", 2, {1, 0, 0}, {1, 2, 0}, {1, 2, 0}, true,
                "Не указан канал расхода для G2      "},
        Refusal{"T1 without channel", 0, {1, 0, 0}, {0, 2, 0}, {1, 2, 0}, true,
                "Не указан канал температуры для T1      "},
        Refusal{"P2 without channel", 0, {1, 0, 0}, {1, 2, 0}, {1, 0, 0}, true,
                "Не указан канал давления для P2      "},
        Refusal{"no input type", 0, {1, 0, 0}, {1, 2, 0}, {1, 2, 0}, false,
                "Не указан тип входов для датчиков расхода.      "},
        Refusal{"G1 = G2", 2, {3, 3, 0}, {1, 2, 0}, {1, 2, 0}, true,
                "Недопустимый выбор каналов для расходов G1 и G2.\rНеобходимо выбрать разные каналы для измерения "
                "расхода.      "},
        Refusal{"G1 > G2", 2, {4, 2, 0}, {1, 2, 0}, {1, 2, 0}, true,
                "Недопустимый выбор каналов для расходов G1 и G2.\rДля расхода G1 необходимо выбрать канал с "
                "меньшим индексом.      "},
        Refusal{"G2 > G3", 10, {1, 5, 4}, {1, 2, 3}, {1, 2, 3}, true,
                "Недопустимый выбор каналов для расходов G2 и G3.\rДля расхода G2 необходимо выбрать канал с "
                "меньшим индексом.      "},
        Refusal{"T2 > T3", 4, {1, 2, 0}, {1, 3, 2}, {1, 2, 3}, true,
                "Недопустимый выбор каналов для температур T2 и T3.\rДля температуры T2 необходимо выбрать канал "
                "с меньшим индексом.      "},
        Refusal{"T1 = T2", 0, {1, 0, 0}, {5, 5, 0}, {1, 2, 0}, true,
                "Недопустимый выбор каналов для температур T1 и T2.\rНеобходимо выбрать разные каналы для "
                "измерения температуры.      "},
        Refusal{"P1 = P2", 0, {1, 0, 0}, {1, 2, 0}, {8, 8, 0}, true,
                "Недопустимый выбор каналов для давлений P1 и P2.\rНеобходимо выбрать разные каналы для измерения "
                "давления.      "},
        Refusal{"P1 > P2", 0, {1, 0, 0}, {1, 2, 0}, {7, 6, 0}, true,
                "Недопустимый выбор каналов для давлений P1 и P2.\rДля давления P1 необходимо выбрать канал с "
                "меньшим индексом.      "},
        Refusal{"missing T2 before G1 = G2", 2, {3, 3, 0}, {1, 0, 0}, {1, 2, 0}, true,
                "Не указан канал температуры для T2      "},
        Refusal{"G order before T order", 4, {2, 1, 0}, {2, 1, 3}, {2, 1, 3}, true,
                "Недопустимый выбор каналов для расходов G1 и G2.\rДля расхода G1 необходимо выбрать канал с "
                "меньшим индексом.      "}));

TEST_F(SetupTest, AfterTheInputTypeMessageTheFocusIsOnTheInputTypeBox) {
  place(1, 0);
  open(1);
  choose("mxFCB_Gchan1", 0);
  choose("mxFCB_Tchan1", 0);
  choose("mxFCB_Tchan2", 1);
  choose("mxFCB_Pchan1", 0);
  choose("mxFCB_Pchan2", 1);
  // The focus is first put on another field, so finding it on the input type box afterwards proves
  // that the refused apply moved it there.
  field("mxFFE_Kv1")->setFocus(Qt::MouseFocusReason);
  apply();
  ASSERT_EQ(warnings.size(), 1u);
  // focusWidget is the control the form remembers, while hasFocus also requires the window to be
  // active. Checking both shows that the user can use the box at once.
  EXPECT_EQ(form.focusWidget(), box("mxFCB_GChansType"));
  EXPECT_TRUE(box("mxFCB_GChansType")->hasFocus());
}

// Channels 1 and 2 hold types 0 and 1, so there is no single type to show and the box stays at -1.
// The apply treats that like a missing choice. Once item 1 is chosen, it is written to both
// channels, so channel 1 changes from 0 to 1.
TEST_F(SetupTest, MixedInputTypesAreRefusedUntilOneIsChosen) {
  place(1, 2);
  ws.Systems[1].GChan[1] = 1;
  ws.Systems[1].GChan[2] = 2;
  ws.FlowChans[1].PulseInputs = 0;
  ws.FlowChans[2].PulseInputs = 1;
  for (int c = 1; c <= 2; ++c) ws.Systems[1].TChan[c] = ws.Systems[1].PChan[c] = c;
  open(1);
  EXPECT_EQ(box("mxFCB_GChansType")->currentIndex(), -1);
  apply();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].text, "Не указан тип входов для датчиков расхода.      ");
  choose("mxFCB_GChansType", 1);
  apply();
  // Still the one message from the first attempt, so the second apply raised none.
  EXPECT_EQ(warnings.size(), 1u);
  EXPECT_EQ(form.FApplyResult, 1);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(ws.FlowChans[1].PulseInputs, 1);
  EXPECT_EQ(ws.FlowChans[2].PulseInputs, 1);
}

TEST_F(SetupTest, InputTypeShownWhenAllChannelsAgree) {
  place(1, 10);
  for (int c = 1; c <= 3; ++c) {
    // Column c uses channel c + 1, so the types must be read from channels 2 to 4. Reading by
    // column would pick up channel 1, whose type was never set.
    ws.Systems[1].GChan[c] = c + 1;
    ws.FlowChans[c + 1].PulseInputs = 1;
  }
  open(1);
  EXPECT_EQ(box("mxFCB_GChansType")->currentIndex(), 1);
  for (int c = 2; c <= 4; ++c) ws.FlowChans[c].PulseInputs = 0;
  form.loadSystem(1);
  EXPECT_EQ(box("mxFCB_GChansType")->currentIndex(), 0);
  // Without any flow channel there is nothing to agree on, so the box is empty and does not show
  // type 0.
  ws.Systems[1].GChan = {};
  form.loadSystem(1);
  EXPECT_EQ(box("mxFCB_GChansType")->currentIndex(), -1);
}

// --- apply -----------------------------------------------------------------------

TEST_F(SetupTest, ApplyStoresWhatTheDialogShows) {
  place(4, 0);
  ws.Systems[4].GChan[2] = 5;  // beyond the scheme's counts: kept
  ws.Systems[4].TChan[3] = 6;
  ws.Systems[4].PChan[3] = 4;
  ws.Systems[4].ErrMask = 0;
  // No control of the dialog shows this value. The apply has to change fields of the existing
  // record and must not replace the record, or the value would be lost.
  ws.FlowChans[3].FlowKept = 0xA1B2C3D4;
  open(4);
  choose("mxFCB_Gchan1", 2);
  // Picking 50 also fills Gmax 60, Fmax 2000 and Kv 10. The test never enters these three, yet
  // expects them to be stored.
  chooseText("mxFCB_DU1", "50");
  field("mxFFE_GmaxPcnt1")->setValue(105);
  field("mxFFE_GminPcnt1")->setValue(2.5);
  choose("mxFCB_GChansType", 1);
  choose("mxFCB_Tchan1", 1);
  choose("mxFCB_Tchan2", 6);
  QTest::mouseClick(check("mxFCB_TprogFl2"), Qt::LeftButton);
  field("mxFFE_Tprog2")->setValue(5.25);
  choose("mxFCB_Pchan1", 0);
  choose("mxFCB_Irange1", 1);
  field("mxFFE_Pmin1")->setValue(0.125);
  field("mxFFE_Pmax1")->setValue(1.6);
  field("mxFFE_Pdog1")->setValue(0.6);
  choose("mxFCB_Pchan2", 7);
  field("mxFFE_Pprog2")->setValue(0.3);
  field("mxFFE_dTmin")->setValue(3);
  // The mask started at 0, so clicking boxes 0 and 4 gives 0x01 + 0x10 = 0x11.
  QTest::mouseClick(check("mxFCB_Err0"), Qt::LeftButton);
  QTest::mouseClick(check("mxFCB_Err4"), Qt::LeftButton);
  apply();
  ASSERT_TRUE(warnings.empty()) << warnings.front().text.toStdString();
  EXPECT_EQ(form.FApplyResult, 1);
  EXPECT_FALSE(form.isVisible());

  const TSystemRec& s = ws.Systems[4];
  EXPECT_EQ(s.GChan[1], 3);
  EXPECT_EQ(s.GChan[2], 5);
  EXPECT_EQ(s.TChan[1], 2);
  EXPECT_EQ(s.TChan[2], 7);
  EXPECT_EQ(s.TChan[3], 6);
  EXPECT_EQ(s.PChan[1], 1);
  EXPECT_EQ(s.PChan[2], 8);
  EXPECT_EQ(s.PChan[3], 4);
  EXPECT_EQ(s.dTmin, 3.0f);
  EXPECT_EQ(s.ErrMask, 0x11);

  const TFlowChanRec& f = ws.FlowChans[3];
  EXPECT_EQ(f.Used, kTrue);
  EXPECT_EQ(f.DU, 50);
  EXPECT_EQ(f.Gmax, 60.0f);
  EXPECT_EQ(f.Fmax, 2000.0f);
  EXPECT_EQ(f.Kv, 10.0f);
  EXPECT_EQ(f.GmaxPcnt, 105.0f);
  EXPECT_EQ(f.GminPcnt, 2.5f);
  EXPECT_EQ(f.PulseInputs, 1);
  EXPECT_EQ(f.FlowKept, 0xA1B2C3D4u);

  EXPECT_EQ(ws.TempChans[2].Used, kTrue);
  EXPECT_EQ(ws.TempChans[2].TprogFl, kFalse);
  EXPECT_EQ(ws.TempChans[7].TprogFl, kTrue);
  EXPECT_EQ(ws.TempChans[7].Tprog, 5.25f);

  const TPresChanRec& p = ws.PresChans[1];
  EXPECT_EQ(p.Used, kTrue);
  EXPECT_EQ(p.PprogFl, kFalse);
  EXPECT_EQ(p.Irange, 1);
  EXPECT_EQ(p.Pmin, 0.125f);
  EXPECT_EQ(p.Pmax, 1.6f);
  EXPECT_EQ(p.Pdog, 0.6f);
  EXPECT_EQ(ws.PresChans[8].PprogFl, kTrue);
  EXPECT_EQ(ws.PresChans[8].Pprog, 0.3f);
  EXPECT_EQ(ws.PresChans[8].Irange, -1);
}

// Scheme 9 has no flow or pressure column. The apply must therefore accept an empty input type and
// leave alone the leftover pressure channel 3, its record and the type of flow channel 1.
TEST_F(SetupTest, SchemeNineStoresOnlyItsTemperature) {
  place(1, 9);
  ws.Systems[1].PChan[1] = 3;
  const TPresChanRec pres = ws.PresChans[3];
  ws.FlowChans[1].PulseInputs = 1;
  open(1);
  choose("mxFCB_Tchan1", 4);
  apply();
  ASSERT_TRUE(warnings.empty()) << warnings.front().text.toStdString();
  EXPECT_EQ(ws.Systems[1].TChan[1], 5);
  EXPECT_EQ(ws.TempChans[5].Used, kTrue);
  EXPECT_EQ(ws.Systems[1].PChan[1], 3);
  EXPECT_TRUE(ws.PresChans[3] == pres);
  EXPECT_EQ(ws.FlowChans[1].PulseInputs, 1);
}

// The text typed into the diameter box and the number stored for it. The fraction is dropped and
// not rounded (12.5 gives 12), leading blanks are skipped, text that is no number gives 0, and a
// number too large ends at 0xFFFF, or 65535.
struct DuText {
  const char* text;
  int32_t stored;
};

std::ostream& operator<<(std::ostream& os, const DuText& d) { return os << '"' << d.text << '"'; }

class SetupDuTextTest : public SetupTest, public ::testing::WithParamInterface<DuText> {};

TEST_P(SetupDuTextTest, DuTextIsStoredAsAWholeNumber) {
  const DuText d = GetParam();
  place(1, 5);
  ws.Systems[1].GChan[1] = 1;
  ws.Systems[1].TChan[1] = 1;
  ws.Systems[1].PChan[1] = 1;
  ws.FlowChans[1].DU = 80;
  open(1);
  choose("mxFCB_GChansType", 0);
  typeDu(1, QString::fromUtf8(d.text));
  apply();
  ASSERT_TRUE(warnings.empty());
  EXPECT_EQ(ws.FlowChans[1].DU, d.stored);
}

INSTANTIATE_TEST_SUITE_P(Table, SetupDuTextTest,
                         ::testing::Values(DuText{"12.5", 12}, DuText{"", 0}, DuText{"  65", 65},
                                           // The image holds 16 bits of it.
                                           DuText{"abc", 0}, DuText{"99999999999", 0xFFFF}));

// Once applied, a field shows what the image will hold: the contract
// pressure in steps of 0.1 MPa, "Gу н" in steps of 0.05 %, "Gу в" at most 120 %.
TEST_F(SetupTest, AfterApplyTheDialogShowsWhatTheImageHolds) {
  placeWithChannels();
  open(1);
  choose("mxFCB_GChansType", 0);
  field("mxFFE_Pdog1")->setValue(0.55);
  field("mxFFE_GminPcnt1")->setValue(0.33);
  field("mxFFE_GmaxPcnt1")->setValue(200);
  apply();
  ASSERT_TRUE(warnings.empty()) << warnings.front().text.toStdString();
  EXPECT_FLOAT_EQ(ws.PresChans[1].Pdog, 0.6f);
  open(1);
  EXPECT_EQ(text("mxFFE_Pdog1"), "0.60");
  EXPECT_EQ(text("mxFFE_GminPcnt1"), "0.35");
  EXPECT_EQ(text("mxFFE_GmaxPcnt1"), "120");
  // What the window shows is what a store writes.
  EXPECT_EQ(storedImage(ws).u8(TConfigImage::at(off::Pdog, 1, 1)), 6);
}

// "Gу н" is a byte of steps of 0.05 %, or of 0.25 % under modification code 20:
// the field takes no more than the image can hold.
struct GminLimit {
  // max is the limit expected of the field and held the value expected after typing and applying.
  // A full byte gives 255 * 0.05 = 12.75, or 255 * 0.25 = 63.75 under code 20. A typed 50 is
  // therefore cut to 12.75 in one case and kept in the other.
  uint8_t modifCode;
  const char* typed;
  double max;
  float held;
};

class SetupGminLimitTest : public SetupTest, public ::testing::WithParamInterface<GminLimit> {};

TEST_P(SetupGminLimitTest, TheFieldTakesWhatTheImageCanHold) {
  const GminLimit& c = GetParam();
  // The form was built with the fixture, before this code is set. The limit must therefore be
  // taken from the image when a system is loaded, and not once in the constructor.
  ws.ConfigImage.setU8(off::ModifCode, c.modifCode);
  placeWithChannels();
  open(1);
  // Scheme 0 does not use column 3, but its field gets the limit too.
  EXPECT_EQ(field("mxFFE_GminPcnt3")->maxValue(), c.max);
  choose("mxFCB_GChansType", 0);
  NumberField* gmin = field("mxFFE_GminPcnt1");
  gmin->setFocus(Qt::MouseFocusReason);
  gmin->selectAll();
  QTest::keyClicks(gmin, c.typed);
  apply();
  ASSERT_TRUE(warnings.empty()) << warnings.front().text.toStdString();
  EXPECT_FLOAT_EQ(ws.FlowChans[1].GminPcnt, c.held);
  open(1);
  EXPECT_FLOAT_EQ(static_cast<float>(field("mxFFE_GminPcnt1")->value()), c.held);
}

INSTANTIATE_TEST_SUITE_P(Table, SetupGminLimitTest,
                         ::testing::Values(GminLimit{0, "50", 12.75, 12.75f}, GminLimit{20, "50", 63.75, 50.0f},
                                           GminLimit{20, "99", 63.75, 63.75f}, GminLimit{0, "7,5", 12.75, 7.5f}));

// The typed 9999 is still in an unfinished edit when the button is clicked. The apply has to
// finish the edit first, which cuts the value to the DU 50 limit of 88.36; otherwise it would
// store the old 40 or the raw 9999.
TEST_F(SetupTest, FieldBeingEditedIsCommittedWithinItsLimitsByTheApply) {
  placeWithChannels();
  ws.FlowChans[1].Gmax = 40;
  open(1);
  choose("mxFCB_GChansType", 0);
  NumberField* gmax = field("mxFFE_Gmax1");
  gmax->setFocus(Qt::MouseFocusReason);
  gmax->selectAll();
  QTest::keyClicks(gmax, "9999");
  apply();  // the button takes no focus: the field is still being edited
  ASSERT_TRUE(warnings.empty());
  EXPECT_EQ(ws.FlowChans[1].Gmax, 88.36f);
}

// --- closing -------------------------------------------------------------------

enum class CloseBy { Button, Escape, EscapeInDuBox, CloseBox };

std::ostream& operator<<(std::ostream& os, CloseBy c) { return os << static_cast<int>(c); }

class SetupCancelTest : public SetupTest, public ::testing::WithParamInterface<CloseBy> {};

// Runs the whole set-up call with a modal dialog. Two channel choices are made first, so there are
// unsaved edits for each way of closing to throw away.
TEST_P(SetupCancelTest, ClosingWithoutApplyChangesNothing) {
  RecordingView view;
  ws.setView(&view);
  place(2, 0);
  ws.Systems[2].GChan[1] = 1;
  ws.Systems[2].TChan[1] = 1;
  ws.Systems[2].TChan[2] = 2;
  ws.Systems[2].PChan[1] = 1;
  ws.Systems[2].PChan[2] = 2;
  ws.FlowChans[1].DU = 50;
  // Sends the summary and totals to the view once, which gives a starting state to compare with.
  // The call count taken below then has to stay the same.
  ws.RecountChannels();
  const std::string summary = view.summary[2];
  const TotalsText totals = view.totals;
  const int calls = view.summaryCalls + view.totalsCalls;
  ASSERT_EQ(ws.FlowChansUsed, 1);
  const Workspace before = ws;

  const CloseBy how = GetParam();
  bool acted = false;
  // SetupSystem does not return until the dialog closes, so the user's actions are handed to the
  // driver beforehand and run while the dialog is up.
  test::ModalDriver driver(form, [&] {
    // If the dialog never opened, everything below would also be unchanged. This flag tells that
    // case apart from a true cancel.
    acted = true;
    choose("mxFCB_Gchan1", 3);
    choose("mxFCB_Tchan2", 5);
    switch (how) {
      case CloseBy::Button:
        QTest::mouseClick(find<QPushButton>("mxFlatSpeedButton1"), Qt::LeftButton);
        break;
      case CloseBy::Escape:
        QTest::keyClick(box("mxFCB_Tchan2"), Qt::Key_Escape);
        break;
      case CloseBy::EscapeInDuBox:
        // The key goes to the text field inside the box, which could keep Escape to itself. It
        // must still close the dialog.
        QTest::keyClick(box("mxFCB_DU1")->lineEdit(), Qt::Key_Escape);
        break;
      case CloseBy::CloseBox:
        form.close();
        break;
    }
  });
  EXPECT_FALSE(SetupSystem(form, ws, 2));
  EXPECT_TRUE(acted);
  EXPECT_EQ(form.FApplyResult, -1);
  EXPECT_EQ(view.summaryCalls + view.totalsCalls, calls);
  EXPECT_EQ(view.summary[2], summary);
  EXPECT_EQ(view.totals.gUsed, totals.gUsed);
  EXPECT_EQ(view.totals.tUsed, totals.tUsed);
  EXPECT_TRUE(ws.Systems == before.Systems);
  EXPECT_TRUE(ws.FlowChans == before.FlowChans);
  EXPECT_TRUE(ws.TempChans == before.TempChans);
  EXPECT_TRUE(ws.ConfigImage == before.ConfigImage);
  // view is local and is destroyed before the fixture's ws, so ws must let go of the pointer
  // first.
  ws.setView(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ways, SetupCancelTest,
                         ::testing::Values(CloseBy::Button, CloseBy::Escape, CloseBy::EscapeInDuBox,
                                           CloseBy::CloseBox));

TEST_F(SetupTest, EscapeWithTheDuListOpenClosesOnlyTheList) {
  place(2, 0);
  ws.Systems[2].GChan[1] = 1;
  ws.FlowChans[1].DU = 50;
  // The states are noted while the dialog is running and checked after it has closed.
  bool listOpened = false, listClosed = false, dialogStayed = false;
  std::string duShown;
  test::ModalDriver driver(form, [&] {
    choose("mxFCB_Tchan2", 5);
    QComboBox* du = box("mxFCB_DU1");
    du->lineEdit()->setFocus(Qt::TabFocusReason);
    // The keys are sent to the window and not to a chosen widget, so Qt itself decides whether the
    // open list or the dialog receives them. That routing is what is tested here: the first Escape
    // may reach only the list.
    QTest::keyClick(form.windowHandle(), Qt::Key_F4);
    listOpened = QApplication::activePopupWidget() != nullptr && du->view()->isVisible();
    QTest::keyClick(form.windowHandle(), Qt::Key_Escape);
    listClosed = QApplication::activePopupWidget() == nullptr && !du->view()->isVisible();
    dialogStayed = form.isVisible();
    duShown = du->currentText().toStdString();
    // The edit is still there; a second Escape closes the dialog as before.
    EXPECT_EQ(box("mxFCB_Tchan2")->currentIndex(), 5);
    QTest::keyClick(form.windowHandle(), Qt::Key_Escape);
  });
  EXPECT_FALSE(SetupSystem(form, ws, 2));
  EXPECT_TRUE(listOpened);
  EXPECT_TRUE(listClosed);
  EXPECT_TRUE(dialogStayed);
  EXPECT_EQ(duShown, "50");
  EXPECT_FALSE(form.isVisible());
}

// The system starts inactive, and the applied set-up must make it active, count its channels again
// and send the new texts to the view. Items are channel numbers minus one: flow item 1 is channel
// 2, and temperature items 0 and 2 are channels 1 and 3, which gives one flow and two temperature
// channels in use.
TEST_F(SetupTest, AppliedSystemIsActiveRecountedAndShown) {
  RecordingView view;
  ws.setView(&view);
  place(6, 0);
  ws.Systems[6].Active = kFalse;
  ws.RecountChannels();
  test::ModalDriver driver(form, [&] {
    choose("mxFCB_Gchan1", 1);
    chooseText("mxFCB_DU1", "80");
    choose("mxFCB_GChansType", 0);
    choose("mxFCB_Tchan1", 0);
    choose("mxFCB_Tchan2", 2);
    choose("mxFCB_Pchan1", 0);
    choose("mxFCB_Pchan2", 1);
    apply();
  });
  EXPECT_TRUE(SetupSystem(form, ws, 6));
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(ws.Systems[6].Active, kTrue);
  EXPECT_EQ(ws.FlowChansUsed, 1);
  EXPECT_EQ(ws.TempChansUsed, 2);
  EXPECT_EQ(view.summary[6], "G1 - к2 ДУ80\rt1 - канал 1\rt2 - канал 3");
  EXPECT_TRUE(view.complete[6]);
  EXPECT_EQ(view.totals.gUsed, "1");
  EXPECT_EQ(view.totals.tUsed, "2");
  ws.setView(nullptr);
}

TEST_F(SetupTest, WarningBoxIsOwnedByTheDialogWithTheWarningIcon) {
  form.setDialogs(nullptr);  // the real message box
  place(1, 9);
  open(1);
  QString seenTitle, seenText;
  QMessageBox::Icon seenIcon = QMessageBox::NoIcon;
  QWidget* seenParent = nullptr;
  // Armed before the apply, because the real message box blocks until it is closed. Returning
  // false for any other window makes whenModal try again. The locals captured by reference stay
  // valid, as apply returns only after the click on Ok.
  whenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box) return false;
    seenTitle = box->windowTitle();
    seenText = box->text();
    seenIcon = box->icon();
    seenParent = box->parentWidget();
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    return true;
  });
  apply();
  EXPECT_EQ(seenTitle, "Внимание");
  EXPECT_EQ(seenText, "Не указан канал температуры для T1      ");
  EXPECT_EQ(seenIcon, QMessageBox::Warning);
  EXPECT_EQ(seenParent, &form);
  EXPECT_TRUE(form.isVisible());
}

// System 1 uses all three columns, and system 2 has scheme 9 with one temperature only. Loading
// the second over the unsaved choices of the first must empty column 3 completely, including the
// typed diameter, the Gmax it brought and the flag.
TEST_F(SetupTest, EveryShowingRefillsTheControls) {
  place(1, 10);
  place(2, 9);
  open(1);
  choose("mxFCB_Gchan3", 5);
  chooseText("mxFCB_DU3", "200");
  QTest::mouseClick(check("mxFCB_TprogFl3"), Qt::LeftButton);
  ASSERT_TRUE(form.loadSystem(2));
  EXPECT_EQ(form.FSystemNo, 2);
  EXPECT_EQ(box("mxFCB_Gchan3")->currentIndex(), -1);
  EXPECT_EQ(box("mxFCB_DU3")->currentText(), "");
  EXPECT_EQ(text("mxFFE_Gmax3"), "0.00");
  EXPECT_FALSE(check("mxFCB_TprogFl3")->isChecked());
  EXPECT_FALSE(field("mxFFE_Tprog3")->isEnabled());
}

// The record still holds 2.5 in the second half; only Active has changed. A stored dTmin is
// therefore not enough for it to be shown.
TEST_F(SetupTest, DTminShownOnlyForAnActiveSystem) {
  place(1, 0);
  ws.Systems[1].dTmin = 2.5f;
  open(1);
  EXPECT_EQ(text("mxFFE_dTmin"), "2.50");
  ws.Systems[1].Active = kFalse;
  form.loadSystem(1);
  EXPECT_EQ(text("mxFFE_dTmin"), "0.00");
}

// Each number lies past the end of its list, as with temperature channel 8 in a list of seven. The
// dialog must show an empty box instead of the nearest item, and no diameter, since there is no
// flow channel to take one from.
TEST_F(SetupTest, ChannelNumbersOutsideTheListsShowNoChannel) {
  place(1, 4);
  ws.Systems[1].GChan[1] = 7;
  ws.Systems[1].TChan[1] = 8;  // an eighth temperature channel kept from an image
  ws.Systems[1].PChan[1] = 9;
  open(1);
  EXPECT_EQ(box("mxFCB_Gchan1")->currentIndex(), -1);
  EXPECT_EQ(box("mxFCB_DU1")->currentText(), "");
  EXPECT_EQ(box("mxFCB_Tchan1")->currentIndex(), -1);
  EXPECT_EQ(box("mxFCB_Pchan1")->currentIndex(), -1);
}


// --- from the main window ------------------------------------------------------

// The main window with the setup dialog wired as at start-up.
class SetupFromMainWindow : public test::MainWindowTest {
 protected:
  // The main window has to exist before the dialog, which becomes its child. The callback passes
  // on the number of the button's slot; the result of SetupSystem is not needed, since the tests
  // look at the window itself.
  void SetUp() override {
    createForm();
    setup = std::make_unique<TSetupForm>(ws, form.get());
    setupDialogs.onMessage = [this](const test::FakeDialogs::Shown& m) { warnings << m.text; };
    setup->setDialogs(&setupDialogs);
    form->setSetupDialog([this](int n) { SetupSystem(*setup, ws, n); });
  }
  // A Qt parent deletes its children. The dialog is also owned by the unique_ptr, so it must be
  // deleted here while the main window still exists; the other way round it would be deleted
  // twice.
  void TearDown() override { setup.reset(); }

  void clickSetup(int n) {
    auto* b = child<QPushButton>(QStringLiteral("mxFSB_SetupSys%1").arg(n));
    ASSERT_TRUE(b->isEnabled());
    // The centre of the button is converted to the main window's coordinates, because the click is
    // sent to the window and not to the button.
    QTest::mouseClick(window(), Qt::LeftButton, {}, b->mapTo(form.get(), b->rect().center()));
  }
  void chooseIn(const char* name, int index) { chooseItem(setup->findChild<QComboBox*>(name), index); }

  std::unique_ptr<TSetupForm> setup;
  test::FakeDialogs setupDialogs;
  QStringList warnings;
};

// The button is on the last position, which would show a number off by one between button and
// system. Choices are made before Escape, and the labels and the system record must be the same as
// before the click.
TEST_F(SetupFromMainWindow, ButtonOfSlotSixOpensSystemSixAndCancelLeavesTheWindowAsItWas) {
  dropNew(0, 6);
  ASSERT_FALSE(ws.SlotFree[6]);
  const QString summary = text("L_SysInfo6");
  const QString gUsed = text("L_G_Used"), tUsed = text("L_T_Used");
  const TSystemRec system = ws.Systems[6];
  int shownFor = 0;
  test::ModalDriver driver(*setup, [&] {
    shownFor = setup->FSystemNo;
    chooseIn("mxFCB_Gchan1", 2);
    chooseIn("mxFCB_Tchan1", 0);
    QTest::keyClick(setup->findChild<QComboBox*>("mxFCB_Tchan1"), Qt::Key_Escape);
  });
  clickSetup(6);
  EXPECT_EQ(shownFor, 6);
  EXPECT_FALSE(setup->isVisible());
  EXPECT_EQ(text("L_SysInfo6"), summary);
  EXPECT_EQ(text("L_G_Used"), gUsed);
  EXPECT_EQ(text("L_T_Used"), tUsed);
  EXPECT_TRUE(ws.Systems[6] == system);
}

// The same set-up as in the dialog's own test, but checked in the labels of the main window. Flow
// item 1 is channel 2, and temperature items 0 and 2 are channels 1 and 3, so the totals read 1
// and 2.
TEST_F(SetupFromMainWindow, AppliedSystemShowsInItsSummaryAndTheTotals) {
  dropNew(0, 3);
  test::ModalDriver driver(*setup, [&] {
    chooseIn("mxFCB_Gchan1", 1);
    chooseItem(setup->findChild<QComboBox*>("mxFCB_DU1"), 7);  // "80"
    chooseIn("mxFCB_GChansType", 0);
    chooseIn("mxFCB_Tchan1", 0);
    chooseIn("mxFCB_Tchan2", 2);
    chooseIn("mxFCB_Pchan1", 0);
    chooseIn("mxFCB_Pchan2", 1);
    QTest::mouseClick(setup->findChild<QPushButton*>("mxFSB_SetupSys1"), Qt::LeftButton);
  });
  clickSetup(3);
  EXPECT_TRUE(warnings.isEmpty()) << warnings.join(' ').toStdString();
  EXPECT_FALSE(setup->isVisible());
  EXPECT_EQ(ws.Systems[3].Active, kTrue);
  const QString summary = text("L_SysInfo3");
  EXPECT_TRUE(summary.contains(QStringLiteral("G1 - к2 ДУ80"))) << summary.toStdString();
  EXPECT_TRUE(summary.contains(QStringLiteral("t2 - канал 3"))) << summary.toStdString();
  EXPECT_EQ(text("L_G_Used"), "1");
  EXPECT_EQ(text("L_T_Used"), "2");
}

}  // namespace
}  // namespace orbis
