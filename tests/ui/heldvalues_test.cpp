// What a dialog field shows is what the meter will hold: every number field
// of the catalogue, typed with a value off its step, shows at once the value
// its bytes will hold, the apply stores exactly that and the dialog shows it
// again when opened. Out of range, the field takes its limit the same way
// whether it is left by Tab, by a click elsewhere or by "Применить", and its
// tooltip names the range. The serial number outside service mode.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <ostream>
#include <set>
#include <string>

#include "model/conversion.h"
#include "model/fieldcatalogue.h"
#include "tests/ui/uitest.h"
#include "ui/numberfield.h"
#include "ui/uglobaloptions.h"
#include "ui/usetup.h"

namespace orbis {
namespace {

struct AppFirst {
  AppFirst() { test::testApp(); }
};

enum class Dialog { Setup, Options };

// Scheme 0 on position 1: flow 1 (DU 50, Gв limit 88.36), temperatures 1 and 2
// (T1 programmed), pressures 1 (measured) and 2 (programmed).
struct Dialogs : private AppFirst {
  Dialogs() {
    test::placeSupplySystem(ws);
    ws.FlowChans[1].DU = 50;
    ws.FlowChans[1].Gmax = 60;
    ws.TempChans[1].TprogFl = kTrue;
    ws.PresChans[2].PprogFl = kTrue;
    ws.ConfigImage.setU8(off::ModifCode, 0x11);  // "Gу н" in steps of 0.05 %
    ws.ConfigImage.setU32be(off::DevNum, 4711);
    setup.setDialogs(nullptr);
    options.setDialogs(nullptr);
  }

  QDialog& open(Dialog d) {
    QDialog& dialog = d == Dialog::Setup ? static_cast<QDialog&>(setup) : options;
    if (d == Dialog::Setup) {
      EXPECT_TRUE(setup.loadSystem(1));
    }
    dialog.show();
    dialog.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
    return dialog;
  }
  void apply(QDialog& dialog) {
    QTest::mouseClick(test::childOf<QPushButton>(dialog, "mxFSB_SetupSys1"), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible()) << "the apply went through";
  }
  // The image a write or a save would give, through the catalogue's texts.
  std::string heldText(const char* key, int n) {
    const TConfigImage img = imageFromRecords(ws.records(), ws.ConfigImage);
    return itemText(*findItem(key, n), img);
  }

  Workspace ws;
  TSetupForm setup{ws};
  TGlobalOptionsForm options{ws.ConfigImage};
};

void typeInto(QWidget* field, const QString& text) {
  field->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, text);
}

// The text of a number field, or of the DU box.
QString shownIn(QDialog& dialog, const char* name) {
  QObject* w = dialog.findChild<QObject*>(QLatin1String(name));
  if (auto* box = qobject_cast<QComboBox*>(w)) return box->currentText();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text();
  ADD_FAILURE() << "no field " << name;
  return {};
}

// --- every number field of the catalogue ---------------------------------------------

struct Held {
  const char* key;  // the catalogue's field
  int n;            // its element the dialog edits
  Dialog dialog;
  const char* field;
  const char* typed;  // off the field's step
  const char* shown;  // what it shows once left, stores, and shows when opened again
};
void PrintTo(const Held& h, std::ostream* os) { *os << h.key << " \"" << h.typed << '"'; }

const Held kHeld[] = {
    {"dTmin", 1, Dialog::Setup, "mxFFE_dTmin", "2,006", "2.01"},
    {"DU", 1, Dialog::Setup, "mxFCB_DU1", "12.5", "12"},
    {"Gmax", 1, Dialog::Setup, "mxFFE_Gmax1", "16.007", "16.01"},
    {"Fmax", 1, Dialog::Setup, "mxFFE_Fmax1", "1999.6", "2000"},
    {"Kv", 1, Dialog::Setup, "mxFFE_Kv1", "3.5004", "3.500"},
    {"GmaxPcnt", 1, Dialog::Setup, "mxFFE_GmaxPcnt1", "100.6", "101"},
    {"GminPcnt", 1, Dialog::Setup, "mxFFE_GminPcnt1", "0.33", "0.35"},
    {"Tprog", 1, Dialog::Setup, "mxFFE_Tprog1", "20.004", "20.00"},
    {"Pmin", 1, Dialog::Setup, "mxFFE_Pmin1", "0.1234", "0.123"},
    {"Pmax", 1, Dialog::Setup, "mxFFE_Pmax1", "1.6006", "1.601"},
    {"Pprog", 2, Dialog::Setup, "mxFFE_Pprog2", "0,333", "0.33"},
    {"Pdog", 1, Dialog::Setup, "mxFFE_Pdog1", "0.35", "0.30"},
    {"DevNum", 1, Dialog::Options, "mxFFE_DevNum", "300.5", "300"},
    {"BusAddr", 1, Dialog::Options, "mxFFE_BusAddr", "7.5", "8"},
    {"Gclear", 1, Dialog::Options, "mxFFE_Gclear", "0.12345", "0.1235"},
    {"IoutProg", 1, Dialog::Options, "FEIProg", "7.6", "7"},
};

TEST(HeldValues, TheTableCoversEveryNumberFieldOfTheCatalogue) {
  std::set<std::string> numbers, rows;
  for (const FieldDef& d : fieldCatalogue())
    if (d.number != NumberCodec::None) numbers.insert(d.key);
  for (const Held& h : kHeld) rows.insert(h.key);
  EXPECT_EQ(rows, numbers);
}

class HeldValuesTest : public ::testing::TestWithParam<Held>, protected Dialogs {};

TEST_P(HeldValuesTest, ShownAtOnceStoredAndShownAgain) {
  const Held& h = GetParam();
  QDialog& dialog = open(h.dialog);
  QWidget* field = test::childOf<QWidget>(dialog, h.field);
  ASSERT_TRUE(field->isEnabled());
  typeInto(field, QString::fromUtf8(h.typed));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), field) << "the field was left";
  EXPECT_EQ(shownIn(dialog, h.field).toStdString(), h.shown) << "once left";

  apply(dialog);
  EXPECT_EQ(heldText(h.key, h.n), h.shown) << "what the meter gets";
  open(h.dialog);
  EXPECT_EQ(shownIn(dialog, h.field).toStdString(), h.shown) << "opened again";
  dialog.reject();
}

INSTANTIATE_TEST_SUITE_P(Catalogue, HeldValuesTest, ::testing::ValuesIn(kHeld),
                         [](const auto& info) { return std::string(info.param.key); });

// --- out of range ---------------------------------------------------------------------

enum class Leave { Tab, Click, Apply };

struct OutOfRange {
  const char* name;
  Dialog dialog;
  const char* field;
  const char* typed;
  Leave leave;
  const char* shown;  // the limit, as taken and stored
  const char* key;
  int n;
  const char* tip;  // the tooltip
};
void PrintTo(const OutOfRange& o, std::ostream* os) { *os << o.name; }

class OutOfRangeTest : public ::testing::TestWithParam<OutOfRange>, protected Dialogs {};

TEST_P(OutOfRangeTest, TheFieldTakesItsLimitHoweverItIsLeft) {
  const OutOfRange& o = GetParam();
  QDialog& dialog = open(o.dialog);
  auto* field = test::childOf<NumberField>(dialog, o.field);
  EXPECT_EQ(field->toolTip().toStdString(), o.tip);
  typeInto(field, QString::fromUtf8(o.typed));
  switch (o.leave) {
    case Leave::Tab: QTest::keyClick(field, Qt::Key_Tab); break;
    case Leave::Click: {
      // Another field of the same dialog.
      auto* other = test::childOf<NumberField>(dialog, o.dialog == Dialog::Setup ? "mxFFE_Kv1" : "mxFFE_Gclear");
      QTest::mouseClick(other, Qt::LeftButton);
      EXPECT_TRUE(other->hasFocus());
      break;
    }
    case Leave::Apply: break;
  }
  if (o.leave != Leave::Apply) {
    EXPECT_EQ(field->text().toStdString(), o.shown) << "shown once left";
  }
  apply(dialog);
  EXPECT_EQ(field->text().toStdString(), o.shown);
  EXPECT_EQ(heldText(o.key, o.n), o.shown);
}

const char* const kGmaxTip = "Допустимые значения: от 0 до 88.36";
const char* const kBusTip = "Допустимые значения: от 0 до 99";
const char* const kPdogTip = "Допустимые значения: от 0 до 2.5, шаг 0.1";

INSTANTIATE_TEST_SUITE_P(
    Dialogs, OutOfRangeTest,
    ::testing::Values(
        OutOfRange{"GmaxByTab", Dialog::Setup, "mxFFE_Gmax1", "100", Leave::Tab, "88.36", "Gmax", 1, kGmaxTip},
        OutOfRange{"GmaxByClick", Dialog::Setup, "mxFFE_Gmax1", "100", Leave::Click, "88.36", "Gmax", 1, kGmaxTip},
        OutOfRange{"GmaxByApply", Dialog::Setup, "mxFFE_Gmax1", "500", Leave::Apply, "88.36", "Gmax", 1, kGmaxTip},
        OutOfRange{"PdogByTab", Dialog::Setup, "mxFFE_Pdog1", "3", Leave::Tab, "2.50", "Pdog", 1, kPdogTip},
        OutOfRange{"PdogNegativeByClick", Dialog::Setup, "mxFFE_Pdog1", "-1", Leave::Click, "0.00", "Pdog", 1, kPdogTip},
        OutOfRange{"BusByTab", Dialog::Options, "mxFFE_BusAddr", "150", Leave::Tab, "99", "BusAddr", 1, kBusTip},
        OutOfRange{"BusByClick", Dialog::Options, "mxFFE_BusAddr", "150", Leave::Click, "99", "BusAddr", 1, kBusTip},
        OutOfRange{"BusByApply", Dialog::Options, "mxFFE_BusAddr", "150", Leave::Apply, "99", "BusAddr", 1, kBusTip}),
    [](const auto& info) { return std::string(info.param.name); });

// The range follows the diameter, and "Gу н" names its step.
TEST_F(OutOfRangeTest, TheTooltipFollowsTheLimitAndNamesTheStep) {
  QDialog& dialog = open(Dialog::Setup);
  auto* du = test::childOf<QComboBox>(dialog, "mxFCB_DU1");
  du->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(du, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(du, QStringLiteral("100"));
  EXPECT_EQ(test::childOf<NumberField>(dialog, "mxFFE_Gmax1")->toolTip(),
            QStringLiteral("Допустимые значения: от 0 до 353.43"));
  EXPECT_EQ(test::childOf<NumberField>(dialog, "mxFFE_GminPcnt1")->toolTip(),
            QStringLiteral("Допустимые значения: от 0 до 12.75, шаг 0.05"));
  dialog.reject();
  ws.ConfigImage.setU8(off::ModifCode, 20);
  open(Dialog::Setup);
  EXPECT_EQ(test::childOf<NumberField>(dialog, "mxFFE_GminPcnt1")->toolTip(),
            QStringLiteral("Допустимые значения: от 0 до 63.75, шаг 0.25"));
  dialog.reject();
}

// --- the serial number outside service mode --------------------------------------------

TEST_F(OutOfRangeTest, OutsideServiceModeTheSerialNumberIsReadOnlyAndSaysWhy) {
  for (const bool service : {false, true}) {
    SCOPED_TRACE(service);
    ws.ConfigImage.setU32be(off::DevNum, 4711);
    options.setServiceMode(service);
    QDialog& dialog = open(Dialog::Options);
    auto* serial = test::childOf<NumberField>(dialog, "mxFFE_DevNum");
    EXPECT_EQ(serial->isReadOnly(), !service);
    // Painted on the form's face while it cannot be typed into, as an edit field otherwise.
    const QColor inside = serial->grab().toImage().pixelColor(6, serial->height() / 2);
    EXPECT_EQ(inside == dialog.palette().color(QPalette::Window), !service) << inside.name().toStdString();
    EXPECT_EQ(serial->toolTip(), service ? QStringLiteral("Допустимые значения: от 0 до 1000000000")
                                         : QString::fromUtf8(TGlobalOptionsForm::kSerialLockedText));
    typeInto(serial, QStringLiteral("300"));
    QTest::keyClick(serial, Qt::Key_Tab);
    EXPECT_EQ(serial->text(), service ? QStringLiteral("300") : QStringLiteral("4711"));
    apply(dialog);
    EXPECT_EQ(ws.ConfigImage.u32be(off::DevNum), service ? 300u : 4711u);
  }
}

}  // namespace
}  // namespace orbis
