// The device options dialog on a configuration image: what each showing
// reads, what "Применить" writes, and that every other way out writes nothing.
#include "ui/uglobaloptions.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <map>
#include <random>
#include <vector>

#include "tests/ui/modaldriver.h"
#include "tests/ui/uitest.h"
#include "ui/numberfield.h"

namespace orbis {
namespace {

// Holds one image and one dialog bound to it. A test sets bytes in the image, calls open() to have
// them read into the controls, edits through the helpers, and looks at the image again after a
// button click.
class GlobalOptionsTest : public ::testing::Test {
 protected:
  template <class T>
  T* child(const char* name) {
    return test::childOf<T>(form, name);
  }
  NumberField* field(const char* name) { return child<NumberField>(name); }
  QComboBox* list(const char* name) { return child<QComboBox>(name); }
  // Number fields and the address are found as line edits. For a list that search gives null, and
  // the selected item's text is returned instead, which is empty when nothing is selected.
  QString shown(const char* name) {
    if (auto* f = form.findChild<QLineEdit*>(QLatin1String(name))) return f->text();
    return list(name)->currentText();
  }
  void click(const char* name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }
  // What the user does: select all, type, and leave nothing pending but what
  // the button click commits.
  void type(const char* name, const QString& text) {
    // The typed keys replace the selection, so the old value does not mix with the new text. Enter
    // is not pressed, which leaves the commit to the button click.
    NumberField* f = field(name);
    f->setFocus();
    f->selectAll();
    QTest::keyClicks(f, text);
  }
  // Each showing refills the dialog from the image.
  void open() {
    // Calling show() on a visible window does nothing, so the form is hidden first to make the
    // next show a real one that reads the image again.
    if (form.isVisible()) form.hide();
    form.show();
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_TRUE(form.isVisible());
  }
  // Copies the bytes for comparing with a literal vector. There is no range check: offset + count
  // must stay within TConfigImage::size().
  std::vector<uint8_t> bytes(int offset, int count) const {
    return std::vector<uint8_t>(image.data() + offset, image.data() + offset + count);
  }

  // Members are built in the order they are declared and destroyed in reverse. The image therefore
  // exists before the form that works on it and outlives it.
  TConfigImage image;
  // The comma expression calls testApp() for its effect and stores true. It has to stay above the
  // form, since a QWidget cannot be made without a QApplication.
  bool m_app = (test::testApp(), true);  // before the first widget
  TGlobalOptionsForm form{image};
};

TEST_F(GlobalOptionsTest, FormControlsLimitsAndItems) {
  EXPECT_EQ(form.windowTitle().toStdString(), "Общие настройки");
  EXPECT_EQ(form.size(), QSize(377, 340));

  struct Field {
    const char* name;
    QRect at;
    int decimals;
    double max;
  };
  // Limits are inclusive maxima. Only the cut-off has decimals, four of them; the other three
  // fields hold whole numbers.
  for (const Field& f : {Field{"mxFFE_DevNum", {220, 9, 79, 19}, 0, 1000000000},
                         Field{"mxFFE_BusAddr", {220, 37, 79, 19}, 0, 99},
                         Field{"mxFFE_Gclear", {220, 123, 79, 19}, 4, 99},
                         Field{"FEIProg", {305, 182, 41, 19}, 0, 20}}) {
    NumberField* w = field(f.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), f.at) << f.name;
    EXPECT_EQ(w->decimals(), f.decimals) << f.name;
    EXPECT_EQ(w->maxValue(), f.max) << f.name;
  }

  struct List {
    const char* name;
    QRect at;
    int count;
    int visible;
    const char* first;
    const char* last;
  };
  // The position of an item is what the image stores, so the count and both end items pin the
  // numbering: 29 report-day items are "нет" at 0 and days 1 to 28 at their own index.
  for (const List& l : {List{"mxFCB_TspType", {220, 93, 79, 21}, 2, 9, "1.391", "1.385"},
                        List{"mxFCB_RepDay", {220, 151, 79, 21}, 29, 9, "нет", "28"},
                        List{"mxFCB_IoutParametr", {220, 181, 79, 21}, 14, 13, "Прогр.", "Канал T7"},
                        List{"mxFCB_Imps1", {220, 209, 149, 21}, 20, 13, "не используется", "сумма Q"},
                        List{"mxFCB_Imps2", {220, 237, 149, 21}, 20, 13, "не используется", "сумма Q"},
                        List{"mxFCB_Imps3", {220, 265, 149, 21}, 20, 13, "не используется", "сумма Q"}}) {
    QComboBox* w = list(l.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), l.at) << l.name;
    EXPECT_FALSE(w->isEditable()) << l.name;
    EXPECT_EQ(w->count(), l.count) << l.name;
    EXPECT_EQ(w->maxVisibleItems(), l.visible) << l.name;
    EXPECT_EQ(w->itemText(0).toStdString(), l.first) << l.name;
    EXPECT_EQ(w->itemText(w->count() - 1).toStdString(), l.last) << l.name;
  }
  // Index 0 is the programmed value, the G channels start at 1 and the T channels at 7, which puts
  // T7 at 13, the last of 14 items.
  QComboBox* iout = list("mxFCB_IoutParametr");
  EXPECT_EQ(iout->itemText(1).toStdString(), "Канал G1");
  EXPECT_EQ(iout->itemText(7).toStdString(), "Канал T1");
  // Three runs of six follow "не используется": Q from 1, V from 7, M from 13 to 18. The sum at 19
  // closes the list. Inserting an item would change the meaning of stored bytes.
  QComboBox* imps = list("mxFCB_Imps1");
  EXPECT_EQ(imps->itemText(1).toStdString(), "интегратор Q1");
  EXPECT_EQ(imps->itemText(7).toStdString(), "интегратор V1");
  EXPECT_EQ(imps->itemText(13).toStdString(), "интегратор M1");
  EXPECT_EQ(imps->itemText(18).toStdString(), "интегратор M6");
  EXPECT_EQ(list("mxFCB_RepDay")->itemText(15).toStdString(), "15");

  auto* address = child<QLineEdit>("FE_BusAddr");
  EXPECT_FALSE(address->isEnabled());
  EXPECT_EQ(address->maxLength(), 20);
  EXPECT_EQ(address->geometry(), QRect(220, 65, 149, 19));

  // Labels are looked up by their text. Two labels with equal text would share one entry, and the
  // one found later would win.
  std::map<std::string, QLabel*> labels;
  for (QLabel* l : form.findChildren<QLabel*>()) labels[l->text().toStdString()] = l;
  for (const char* text : {"Серийный номер прибора:", "Сетевой адрес:", "Адрес установки прибора:",
                           "Тип датчиков ТСП:", "Отсечка G", "Отчетный день", "Токовый выход:", "mA",
                           "Импульсный выход №1:", "Импульсный выход №2:", "Импульсный выход №3:"}) {
    // This must stop the test before the next line: operator[] on a missing text would insert a
    // null pointer, and geometry() would be called on it.
    ASSERT_TRUE(labels.count(text)) << text;
    const QRect r = labels[text]->geometry();
    EXPECT_TRUE(QRect(0, 0, 377, 340).contains(r)) << text;
  }
  EXPECT_FALSE(labels["Адрес установки прибора:"]->isEnabled());
  EXPECT_EQ(labels["Сетевой адрес:"]->geometry().topLeft(), QPoint(120, 40));
  EXPECT_EQ(labels["mA"]->geometry().topLeft(), QPoint(351, 184));

  auto* apply = child<QPushButton>("mxFSB_SetupSys1");
  auto* close = child<QPushButton>("mxFlatSpeedButton1");
  EXPECT_EQ(apply->text().toStdString(), "Применить");
  EXPECT_EQ(apply->geometry(), QRect(58, 305, 121, 23));
  EXPECT_EQ(close->text().toStdString(), "Закрыть");
  EXPECT_EQ(close->geometry(), QRect(194, 305, 121, 23));
}

struct RepDayCase {
  uint8_t stored;
  const char* shown;
};

// Adds a parameter to the common fixture, so each table row runs with a fresh image and form.
class RepDayShownTest : public GlobalOptionsTest, public ::testing::WithParamInterface<RepDayCase> {};

TEST_P(RepDayShownTest, ReportDayIsDecodedFromBcd) {
  // The byte is set before open(), because the dialog reads the image when it is shown. For 0x15
  // the nibbles give 1 * 10 + 5 = 15.
  image.setU8(off::RepDay, GetParam().stored);
  open();
  EXPECT_EQ(shown("mxFCB_RepDay").toStdString(), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, RepDayShownTest,
                         ::testing::Values(RepDayCase{0x15, "15"}, RepDayCase{0x29, "нет"},  // day above 28
                                           RepDayCase{0x0A, "нет"},                          // low nibble above 9
                                           RepDayCase{0x28, "28"}, RepDayCase{0x01, "1"}, RepDayCase{0x00, "нет"},
                                           RepDayCase{0x10, "10"}, RepDayCase{0xFF, "нет"}));

TEST_F(GlobalOptionsTest, ChosenReportDayIsStoredAsBcd) {
  for (auto [text, stored] : {std::pair{"28", 0x28}, std::pair{"нет", 0x00}, std::pair{"9", 0x09},
                              std::pair{"10", 0x10}}) {
    // Starts from a day that none of the cases expects, so a byte that was never written cannot
    // pass. For "28" the result is 2 in the high nibble and 8 in the low one, 0x28.
    image.setU8(off::RepDay, 0x15);
    open();
    QComboBox* day = list("mxFCB_RepDay");
    // findText() gives -1 for a text that is not in the list, which would clear the selection
    // rather than fail here.
    day->setCurrentIndex(day->findText(QString::fromUtf8(text)));
    click("mxFSB_SetupSys1");
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(image.u8(off::RepDay), stored) << text;
  }
}

TEST_F(GlobalOptionsTest, SerialNumberIsUnsignedBigEndian) {
  // Most significant byte first: 0x01 * 256 + 0x2C = 256 + 44 = 300.
  const uint8_t b300[] = {0x00, 0x00, 0x01, 0x2C};
  std::copy(std::begin(b300), std::end(b300), image.data() + off::DevNum);
  open();
  EXPECT_EQ(shown("mxFFE_DevNum").toStdString(), "300");

  // Cleared so that the 300 found afterwards can only come from the typed text.
  image.setU32be(off::DevNum, 0);
  open();
  type("mxFFE_DevNum", QStringLiteral("300"));
  click("mxFSB_SetupSys1");
  EXPECT_EQ(bytes(off::DevNum, 4), std::vector<uint8_t>(std::begin(b300), std::end(b300)));

  // 0x80000000 would be negative as a signed number; it is above the limit.
  image.setU32be(off::DevNum, 0x80000000u);
  open();
  EXPECT_EQ(shown("mxFFE_DevNum").toStdString(), "1000000000");
}

TEST_F(GlobalOptionsTest, NetworkAddressAboveTheLimitIsShownAndStoredAs99) {
  image.setU8(off::BusAddr, 150);
  open();
  EXPECT_EQ(shown("mxFFE_BusAddr").toStdString(), "99");
  // Nothing was edited, yet the limited value is written: applying stores what the field holds,
  // 99, in place of the 150 that was read.
  click("mxFSB_SetupSys1");
  EXPECT_EQ(image.u8(off::BusAddr), 99);
}

// A fraction typed into a whole-number field: the serial number and the
// address go to the nearest whole number, ties to even; the current is cut
// toward zero. The field then shows what was stored.
TEST_F(GlobalOptionsTest, TypedFractionsFollowEachFieldsRule) {
  // Comma and point are both accepted as the decimal separator. The ties 12,5 and 13,5 go to 12
  // and 14, which tells ties-to-even from rounding half up; 2,9 giving 2 tells cutting from
  // rounding.
  const struct {
    const char* field;
    const char* typed;
    uint32_t stored;
  } cases[] = {
      {"mxFFE_BusAddr", "12,5", 12},       {"mxFFE_BusAddr", "13,5", 14},      {"mxFFE_BusAddr", "12,6", 13},
      {"mxFFE_DevNum", "123456,5", 123456}, {"mxFFE_DevNum", "123457.5", 123458}, {"FEIProg", "2,5", 2},
      {"FEIProg", "2,9", 2},               {"FEIProg", "19.99", 19},
  };
  // The image is not reset between cases. "2,9" expects the same 2 that the case before it stored,
  // but rounding would have made it 3, so the case still proves the rule.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " " + c.typed);
    open();
    type(c.field, QString::fromUtf8(c.typed));
    click("mxFSB_SetupSys1");
    const std::string f = c.field;
    const uint32_t got = f == "mxFFE_DevNum" ? image.u32be(off::DevNum)
                         : f == "mxFFE_BusAddr" ? image.u8(off::BusAddr)
                                                : image.u8(off::IoutProg);
    EXPECT_EQ(got, c.stored);
    // The click has hidden the form by now; its controls keep their contents and can still be
    // read.
    EXPECT_EQ(shown(c.field).toStdString(), std::to_string(c.stored));
  }
}

TEST_F(GlobalOptionsTest, CurrentOutputValueIsHeldWithin20mA) {
  image.setU8(off::IoutProg, 20);
  open();
  EXPECT_EQ(shown("FEIProg").toStdString(), "20");

  // Typed and applied without leaving the field: the click commits it.
  type("FEIProg", QStringLiteral("25"));
  click("mxFSB_SetupSys1");
  EXPECT_EQ(image.u8(off::IoutProg), 20);

  // A stored 200 is limited when it is read, as a typed 25 is when it is committed. The 7 then
  // shows that a value within the range passes unchanged.
  image.setU8(off::IoutProg, 200);
  open();
  EXPECT_EQ(shown("FEIProg").toStdString(), "20");
  type("FEIProg", QStringLiteral("7"));
  click("mxFSB_SetupSys1");
  EXPECT_EQ(image.u8(off::IoutProg), 7);
}

TEST_F(GlobalOptionsTest, ListsSelectTheStoredItemOrNone) {
  image.setU8(off::TspType, 1);
  image.setU8(off::IoutParam, 13);
  image.setU8(TConfigImage::at(off::ImpsOut, 1, 1), 19);
  // The last valid index is 19, so 20 is the first value past the list. It selects nothing instead
  // of the nearest item.
  image.setU8(TConfigImage::at(off::ImpsOut, 2, 1), 20);  // no such item
  image.setU8(TConfigImage::at(off::ImpsOut, 3, 1), 7);
  open();
  EXPECT_EQ(shown("mxFCB_TspType").toStdString(), "1.385");
  EXPECT_EQ(shown("mxFCB_IoutParametr").toStdString(), "Канал T7");
  EXPECT_EQ(shown("mxFCB_Imps1").toStdString(), "сумма Q");
  EXPECT_EQ(list("mxFCB_Imps2")->currentIndex(), -1);
  EXPECT_EQ(shown("mxFCB_Imps3").toStdString(), "интегратор V1");

  list("mxFCB_TspType")->setCurrentIndex(0);
  list("mxFCB_IoutParametr")->setCurrentIndex(1);
  list("mxFCB_Imps1")->setCurrentIndex(13);
  click("mxFSB_SetupSys1");
  EXPECT_EQ(image.u8(off::TspType), 0);
  EXPECT_EQ(image.u8(off::IoutParam), 1);
  // The three outputs lie in consecutive bytes. The first takes the new index 13, the second has
  // no selection and its index -1 becomes 255 in a byte, and the third keeps 7.
  EXPECT_EQ(bytes(off::ImpsOut, 3), (std::vector<uint8_t>{13, 255, 7}));
}

TEST_F(GlobalOptionsTest, FlowCutOffIsASingleBigEndian) {
  image.setF32be(off::Gclear, 0.25f);
  open();
  EXPECT_EQ(shown("mxFFE_Gclear").toStdString(), "0.2500");
  type("mxFFE_Gclear", QStringLiteral("1.5"));
  click("mxFSB_SetupSys1");
  // 1.5 as an IEEE single is 0x3FC00000, stored with the high byte first.
  EXPECT_EQ(bytes(off::Gclear, 4), (std::vector<uint8_t>{0x3F, 0xC0, 0x00, 0x00}));

  image.setF32be(off::Gclear, 150.0f);
  open();
  EXPECT_EQ(shown("mxFFE_Gclear").toStdString(), "99.0000");
  click("mxFSB_SetupSys1");
  // The 150 was cut to the field's maximum on reading, and 99.0 as a single is 0x42C60000.
  EXPECT_EQ(bytes(off::Gclear, 4), (std::vector<uint8_t>{0x42, 0xC6, 0x00, 0x00}));
}

// Every edit the dialog offers, then a way out other than "Применить".
TEST_F(GlobalOptionsTest, ClosingWithoutApplyingLeavesTheImageAsItWas) {
  // The fixed seed gives the same bytes in each run, so a failure can be repeated. Varied contents
  // make a stray write anywhere in the image likely to show.
  std::mt19937 random(7);
  for (int i = 0; i < TConfigImage::size(); ++i) image.data()[i] = static_cast<uint8_t>(random());
  // These two fields get valid values because their text is checked after reopening; the random
  // bytes might not decode.
  image.setU8(off::RepDay, 0x12);
  image.setU8(off::BusAddr, 42);
  const TConfigImage before = image;

  const std::vector<std::function<void()>> waysOut = {
      [&] { click("mxFlatSpeedButton1"); },
      [&] { QTest::keyClick(field("mxFFE_Gclear"), Qt::Key_Escape); },  // seen by the form first
      [&] { QTest::keyClick(list("mxFCB_RepDay"), Qt::Key_Escape); },
      [&] { form.close(); },  // the close box
  };
  for (size_t w = 0; w < waysOut.size(); ++w) {
    open();
    // The edits are made anew for each way out, since open() has refilled the controls.
    type("mxFFE_DevNum", QStringLiteral("12345"));
    type("mxFFE_BusAddr", QStringLiteral("7"));
    type("mxFFE_Gclear", QStringLiteral("3.25"));
    type("FEIProg", QStringLiteral("11"));
    list("mxFCB_RepDay")->setCurrentIndex(28);
    list("mxFCB_TspType")->setCurrentIndex(1);
    list("mxFCB_Imps2")->setCurrentIndex(5);
    waysOut[w]();
    EXPECT_FALSE(form.isVisible()) << "way out " << w;
    EXPECT_TRUE(image == before) << "way out " << w;

    // Abandoned edits must not survive in the hidden form: the next showing has to read 42 and day
    // 12 from the image, not the typed 7 and the chosen 28.
    open();
    EXPECT_EQ(shown("mxFFE_BusAddr").toStdString(), "42") << "way out " << w;
    EXPECT_EQ(shown("mxFCB_RepDay").toStdString(), "12") << "way out " << w;
  }
}

TEST_F(GlobalOptionsTest, ApplyingUnchangedValuesKeepsEveryByte) {
  image.setU32be(off::DevNum, 123456789);
  image.setU8(off::BusAddr, 17);
  image.setU8(off::TspType, 1);
  image.setU8(off::IoutParam, 13);
  image.setU8(off::IoutProg, 4);
  image.setU8(off::RepDay, 0x28);
  // The field shows four decimals, so storing the number parsed from its text would alter the low
  // bits. An untouched value has to go back exactly as it was read.
  image.setF32be(off::Gclear, 0.12345f);  // more digits than the field shows
  image.setU8(TConfigImage::at(off::ImpsOut, 1, 1), 0);
  image.setU8(TConfigImage::at(off::ImpsOut, 2, 1), 19);
  image.setU8(TConfigImage::at(off::ImpsOut, 3, 1), 12);
  // Known values directly before the report day and directly after the four bytes of the cut-off
  // reveal a write that is too wide or misplaced.
  image.setU8(off::RepDay - 1, 0xA5);
  image.setU8(off::Gclear + 4, 0x5A);
  const TConfigImage before = image;
  open();
  click("mxFSB_SetupSys1");
  EXPECT_TRUE(image == before);
}

// All bytes 0xFF: each of the eight fields meets its exception, every other
// byte stays 0xFF.
TEST_F(GlobalOptionsTest, ApplyingUnchangedValuesNormalisesWhatTheFieldsCannotHold) {
  std::fill(image.data(), image.data() + TConfigImage::size(), 0xFF);
  open();
  click("mxFSB_SetupSys1");

  struct Expected {
    int offset;
    std::vector<uint8_t> bytes;
  };
  // Read as unsigned, four 0xFF bytes are 4294967295, which is limited to 1000000000 = 0x3B9ACA00.
  // The same bytes read as a single are a NaN.
  const std::vector<Expected> changed = {
      {off::DevNum, {0x3B, 0x9A, 0xCA, 0x00}},  // 1000000000, the field's maximum
      {off::BusAddr, {99}},
      {off::IoutProg, {20}},
      {off::RepDay, {0x00}},                   // undecodable
      {off::Gclear, {0x00, 0x00, 0x00, 0x00}},  // not a number: 0
  };
  // Starts with 0xFF everywhere and overlays only the listed fields, so comparing the whole image
  // also proves that the remaining bytes were left alone.
  std::vector<uint8_t> expected(TConfigImage::size(), 0xFF);
  for (const Expected& e : changed) std::copy(e.bytes.begin(), e.bytes.end(), expected.begin() + e.offset);
  // TspType, IoutParam and ImpsOut are no item index: 255, as they were.
  EXPECT_EQ(bytes(0, TConfigImage::size()), expected);
}

TEST_F(GlobalOptionsTest, ShownModallyFromTheMainWindowButton) {
  image.setU8(off::BusAddr, 5);
  // The driver has to exist before ShowDeviceOptions(), because a modal call returns only once the
  // dialog is closed. Its steps run while the dialog is open, and the click on "Применить" ends
  // it.
  test::ModalDriver driver(form, [&] {
    EXPECT_EQ(shown("mxFFE_BusAddr").toStdString(), "5");
    type("mxFFE_BusAddr", QStringLiteral("6"));
    click("mxFSB_SetupSys1");
  });
  ShowDeviceOptions(form);
  EXPECT_EQ(image.u8(off::BusAddr), 6);
}

}  // namespace
}  // namespace orbis
