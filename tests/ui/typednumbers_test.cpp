// Numbers as a user types them into the three dialogs with number fields:
// "," and "." alike, blanks, a text that is no number (refused at
// "Применить" with a warning that names the field and its range, nothing
// stored), values beyond the limits (the limit is stored and shown).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>

#include "tests/ui/modaldriver.h"
#include "tests/ui/uitest.h"
#include "ui/numberfield.h"
#include "ui/uglobaloptions.h"
#include "ui/usettings.h"
#include "ui/usetup.h"

namespace orbis {
namespace {

struct AppFirst {
  AppFirst() { test::testApp(); }
};

// The message box the next click brings up, as the user sees it; closed with
// its OK button.
struct SeenBox {
  QString caption, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QWidget* owner = nullptr;
};

// Watches for the next box until it comes or the watch ends, so that an
// unexpected box cannot hang the test. The watch ends with its owner.
class BoxWatch {
 public:
  BoxWatch() { poll(m_state, 300); }
  ~BoxWatch() { m_state->ended = true; }
  BoxWatch(const BoxWatch&) = delete;
  BoxWatch& operator=(const BoxWatch&) = delete;

  const std::optional<SeenBox>& seen() const { return m_state->seen; }

 private:
  struct State {
    std::optional<SeenBox> seen;
    bool ended = false;
  };
  static void poll(const std::shared_ptr<State>& state, int tries) {
    QTimer::singleShot(10, qApp, [state, tries] {
      if (state->ended) return;
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        state->seen = SeenBox{box->windowTitle(), box->text(), box->icon(), box->parentWidget()};
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
        return;
      }
      if (tries > 0) poll(state, tries - 1);
    });
  }
  std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The window system gives the dialog back its activation once the box is gone.
void backFromTheBox(QWidget& dialog) {
  dialog.activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog));
}

// The warning the user met: a box of the dialog with the warning icon, caption
// "Внимание" and the text expected.
void expectWarning(const BoxWatch& box, const QWidget& dialog, const char* text) {
  ASSERT_TRUE(box.seen().has_value()) << "no warning";
  EXPECT_EQ(box.seen()->caption.toStdString(), "Внимание");
  EXPECT_EQ(box.seen()->text.toStdString(), text);
  EXPECT_EQ(box.seen()->icon, QMessageBox::Warning);
  EXPECT_EQ(box.seen()->owner, &dialog);
}

// What the user types, replacing the whole text of the field that has the focus.
void typeInto(QWidget* field, const QString& text) {
  field->setFocus(Qt::MouseFocusReason);
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, text);
}

// One typed text: what the field shows after "Применить", what is stored, and
// the warning (empty: the apply went through).
struct Typed {
  const char* field;
  const char* typed;
  const char* shown;
  double stored;
  const char* warning;
};

std::ostream& operator<<(std::ostream& os, const Typed& t) { return os << t.field << " \"" << t.typed << '"'; }

// --- system setup dialog ------------------------------------------------------

// Scheme 0 on position 1 with every channel chosen: the apply's channel checks pass.
class SetupNumbersTest : public ::testing::TestWithParam<Typed>, private AppFirst {
 protected:
  SetupNumbersTest() {
    test::placeSupplySystem(ws);
    ws.Systems[1].dTmin = 2.0f;
    ws.FlowChans[1].DU = 50;
    ws.FlowChans[1].Kv = 3.5f;
    ws.PresChans[1].Pmax = 1.6f;
    form.setDialogs(nullptr);  // the real box
    EXPECT_TRUE(form.loadSystem(1));
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
  }

  double stored(const QString& field) const {
    if (field == "mxFFE_Kv1") return ws.FlowChans[1].Kv;
    if (field == "mxFFE_Pmax1") return ws.PresChans[1].Pmax;
    if (field == "mxFFE_dTmin") return ws.Systems[1].dTmin;
    ADD_FAILURE() << "no stored value known for " << field.toStdString();
    return -1;
  }
  void apply() { QTest::mouseClick(test::childOf<QPushButton>(form, "mxFSB_SetupSys1"), Qt::LeftButton); }

  Workspace ws;
  TSetupForm form{ws};
};

TEST_P(SetupNumbersTest, ShownStoredAndWarned) {
  const Typed t = GetParam();
  const QString name = QString::fromLatin1(t.field);
  auto* field = test::childOf<NumberField>(form, t.field);
  ASSERT_TRUE(field->isEnabled());
  const double before = stored(name);
  typeInto(field, QString::fromUtf8(t.typed));
  const BoxWatch box;
  apply();
  EXPECT_EQ(field->text().toStdString(), t.shown);
  if (*t.warning) {
    expectWarning(box, form, t.warning);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.FApplyResult, -1);
    backFromTheBox(form);
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_FLOAT_EQ(static_cast<float>(stored(name)), static_cast<float>(before)) << "nothing stored";
  } else {
    EXPECT_FALSE(box.seen().has_value());
    EXPECT_EQ(form.FApplyResult, 1);
    EXPECT_FLOAT_EQ(static_cast<float>(stored(name)), static_cast<float>(t.stored));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SetupNumbersTest,
    ::testing::Values(Typed{"mxFFE_Kv1", "12,5", "12.500", 12.5, ""},  //
                      Typed{"mxFFE_Kv1", "12.5", "12.500", 12.5, ""},  //
                      Typed{"mxFFE_Kv1", " 7 ", "7.000", 7, ""},       //
                      Typed{"mxFFE_Kv1", "abc", "abc", 0, "В поле «Kv, л/имп (G1)» должно быть число от 0 до 10000."},
                      Typed{"mxFFE_Kv1", "1,2,3", "1,2,3", 0, "В поле «Kv, л/имп (G1)» должно быть число от 0 до 10000."},
                      Typed{"mxFFE_Kv1", "", "0.000", 0, ""},            // empty counts as 0
                      Typed{"mxFFE_Kv1", "-1", "0.000", 0, ""},          // the lower limit
                      Typed{"mxFFE_Kv1", "20000", "10000.000", 10000, ""},  // the upper limit
                      Typed{"mxFFE_Pmax1", "2,6", "2.500", 2.5, ""},
                      Typed{"mxFFE_Pmax1", "x", "x", 0, "В поле «Pmax, МПа (P1)» должно быть число от 0 до 2.5."},
                      Typed{"mxFFE_dTmin", "1,25", "1.25", 1.25, ""}));

// After the warning the field is still being edited: leaving it with the text
// that is no number is refused as before, and the entry comes back.
TEST_F(SetupNumbersTest, AfterTheWarningTheFieldStillRefusesToBeLeft) {
  auto* kv = test::childOf<NumberField>(form, "mxFFE_Kv1");
  typeInto(kv, QStringLiteral("3,5x"));
  const BoxWatch box;
  apply();
  expectWarning(box, form, "В поле «Kv, л/имп (G1)» должно быть число от 0 до 10000.");
  backFromTheBox(form);
  ASSERT_EQ(QApplication::focusWidget(), kv);
  QTest::keyClick(kv, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), kv);
  EXPECT_EQ(kv->text().toStdString(), "3.500");
  const BoxWatch second;
  apply();
  EXPECT_FALSE(second.seen().has_value());
  EXPECT_EQ(form.FApplyResult, 1);
  EXPECT_FLOAT_EQ(ws.FlowChans[1].Kv, 3.5f);
}

// --- device options dialog ----------------------------------------------------

class DeviceOptionsNumbersTest : public ::testing::TestWithParam<Typed>, private AppFirst {
 protected:
  DeviceOptionsNumbersTest() {
    image.setU32be(off::DevNum, 300);
    image.setU8(off::BusAddr, 5);
    image.setF32be(off::Gclear, 0.5f);
    image.setU8(off::IoutProg, 4);
    form.show();
    form.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
  }

  double stored(const QString& field) const {
    if (field == "mxFFE_DevNum") return image.u32be(off::DevNum);
    if (field == "mxFFE_BusAddr") return image.u8(off::BusAddr);
    if (field == "mxFFE_Gclear") return image.f32be(off::Gclear);
    if (field == "FEIProg") return image.u8(off::IoutProg);
    ADD_FAILURE() << "no stored value known for " << field.toStdString();
    return -1;
  }

  TConfigImage image;
  TGlobalOptionsForm form{image};
};

TEST_P(DeviceOptionsNumbersTest, ShownStoredAndWarned) {
  const Typed t = GetParam();
  const QString name = QString::fromLatin1(t.field);
  auto* field = test::childOf<NumberField>(form, t.field);
  const TConfigImage before = image;
  typeInto(field, QString::fromUtf8(t.typed));
  const BoxWatch box;
  QTest::mouseClick(test::childOf<QPushButton>(form, "mxFSB_SetupSys1"), Qt::LeftButton);
  EXPECT_EQ(field->text().toStdString(), t.shown);
  if (*t.warning) {
    expectWarning(box, form, t.warning);
    EXPECT_TRUE(form.isVisible());
    backFromTheBox(form);
    EXPECT_EQ(QApplication::focusWidget(), field);
    EXPECT_TRUE(std::equal(image.data(), image.data() + kImageSize, before.data())) << "nothing stored";
  } else {
    EXPECT_FALSE(box.seen().has_value());
    EXPECT_FALSE(form.isVisible());
    EXPECT_FLOAT_EQ(static_cast<float>(stored(name)), static_cast<float>(t.stored));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceOptionsNumbersTest,
    ::testing::Values(Typed{"mxFFE_Gclear", "0,25", "0.2500", 0.25, ""},  //
                      Typed{"mxFFE_Gclear", "0.25", "0.2500", 0.25, ""},  //
                      Typed{"mxFFE_Gclear", " 7 ", "7.0000", 7, ""},      //
                      Typed{"mxFFE_Gclear", "", "0.0000", 0, ""},         //
                      Typed{"mxFFE_Gclear", "abc", "abc", 0, "В поле «Отсечка G» должно быть число от 0 до 99."},
                      Typed{"mxFFE_BusAddr", "150", "99", 99, ""},  // the limit, stored and shown
                      Typed{"mxFFE_BusAddr", "-1", "0", 0, ""},
                      Typed{"mxFFE_BusAddr", "1o", "1o", 0, "В поле «Сетевой адрес» должно быть число от 0 до 99."},
                      Typed{"mxFFE_DevNum", "301,4", "301", 301, ""},
                      Typed{"mxFFE_DevNum", "", "0", 0, ""},
                      Typed{"mxFFE_DevNum", "3 0", "3 0", 0,
                            "В поле «Серийный номер прибора» должно быть число от 0 до 1000000000."},
                      Typed{"FEIProg", "7,6", "7", 7, ""},  // cut toward zero, and shown as stored
                      Typed{"FEIProg", "25", "20", 20, ""}));

// --- communication settings dialog --------------------------------------------

class CommNumbersTest : public ::testing::TestWithParam<Typed>, private AppFirst {
 protected:
  CommNumbersTest() {
    form.setPortLister([] { return QList<ReportedPort>{}; });
    form.SetTb(500);
    form.SetTp(300);
    form.SetNr(5);
  }
  uint32_t stored(const QString& field) const {
    return field == "SETb" ? form.FTb : field == "SETp" ? form.FTp : form.FNr;
  }
  void click(const char* name) { QTest::mouseClick(test::childOf<QPushButton>(form, name), Qt::LeftButton); }

  TSettingsForm form;
};

TEST_P(CommNumbersTest, ShownStoredAndWarned) {
  const Typed t = GetParam();
  const QString name = QString::fromLatin1(t.field);
  const uint32_t before = stored(name);
  std::unique_ptr<BoxWatch> watch;
  QString shown;
  bool focused = false;
  test::ModalDriver driver(form, [&] {
    auto* spin = test::childOf<QSpinBox>(form, t.field);
    typeInto(spin, QString::fromUtf8(t.typed));
    watch = std::make_unique<BoxWatch>();
    click("mxFSB_Aply");
    if (form.isVisible()) backFromTheBox(form);
    shown = spin->text();
    focused = spin->hasFocus();
    if (form.isVisible()) click("mxFSB_Close");
  });
  const bool applied = form.Execute();
  ASSERT_TRUE(watch);
  const BoxWatch& box = *watch;
  EXPECT_EQ(shown.toStdString(), t.shown);
  if (*t.warning) {
    expectWarning(box, form, t.warning);
    EXPECT_TRUE(focused);
    EXPECT_FALSE(applied);
    EXPECT_EQ(stored(name), before);
  } else {
    EXPECT_FALSE(box.seen().has_value());
    EXPECT_TRUE(applied);
    EXPECT_EQ(stored(name), static_cast<uint32_t>(t.stored));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommNumbersTest,
    ::testing::Values(Typed{"SENrepeat", "12,5", "12", 12, ""},  // whole attempts: the decimals are cut off
                      Typed{"SENrepeat", "12.5", "12", 12, ""},  //
                      Typed{"SETp", " 700 ", "700", 700, ""},    //
                      Typed{"SETb", "30", "50", 50, ""},         // below the range: its lower end
                      Typed{"SETb", "5000", "1000", 1000, ""},   // above: its upper end
                      Typed{"SETb", "-1", "50", 50, ""},         // "-" cannot be typed: 1
                      // Letters cannot be typed: the field is left empty. Left for
                      // the box, an empty field shows again what is stored.
                      Typed{"SENrepeat", "abc", "5", 0, "В поле «N» должно быть число от 2 до 15."},
                      Typed{"SETb", "", "500", 0, "В поле «Tb» должно быть число от 50 до 1000."},
                      Typed{"SENrepeat", ",", "5", 0, "В поле «N» должно быть число от 2 до 15."}));

// Each field names its range, as the number fields of the other dialogs do.
TEST_F(CommNumbersTest, EveryFieldNamesItsRangeInItsTooltip) {
  const std::pair<const char*, const char*> fields[] = {{"SETb", "Допустимые значения: от 50 до 1000"},
                                                        {"SETp", "Допустимые значения: от "},
                                                        {"SENrepeat", "Допустимые значения: от 2 до 15"},
                                                        {"SENetReply", "Допустимые значения: от "},
                                                        {"SENetGap", "Допустимые значения: от "}};
  for (auto [name, tip] : fields)
    EXPECT_TRUE(test::childOf<QSpinBox>(form, name)->toolTip().startsWith(QString::fromUtf8(tip))) << name;
}

TEST_F(CommNumbersTest, LeavingAFieldShowsTheValueThatWillBeStored) {
  QString shown;
  test::ModalDriver driver(form, [&] {
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    auto* tb = test::childOf<QSpinBox>(form, "SETb");
    typeInto(tb, QStringLiteral("30"));
    QTest::keyClick(tb, Qt::Key_Tab);
    shown = tb->text();
    click("mxFSB_Close");
  });
  EXPECT_FALSE(form.Execute());
  EXPECT_EQ(shown.toStdString(), "50");
}

}  // namespace
}  // namespace orbis
