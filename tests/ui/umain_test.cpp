// The main window: layout, start-up, the slot view, totals, the packet
// counters, help, the set-up buttons and the file buttons.
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolTip>
#include <sys/stat.h>

#include "app/configfile.h"
#include "tests/ui/mainwindow.h"
#include "ui/progresspanel.h"

namespace orbis {
namespace {

using test::FakeDialogs;
using test::MainWindowTest;
using Icon = WindowDialogs::Icon;

// Each test runs the real window against a fake set of dialogs that records every message box and
// file question, so nothing waits for a user. Most tests build a configuration image with load and
// setDu and then call ws.LoadSystems(), which carries the image over into the slots, summaries,
// totals and button states that are checked. That order matters: load clears the image, so
// diameters and the serial number are set after it, and LoadSystems comes last. Clicks and keys
// mostly go to the window at mapped coordinates, so a control must really lie under the pointer to
// react.
class MainForm : public MainWindowTest {
 protected:
  // The window exists before any test body runs, with no settings.ini written by the test. Tests
  // that need the file in place first use the StartUp fixture and call createForm themselves.
  MainForm() { createForm(); }

  // An image with `count` systems as (scheme, flow mask, temperature mask,
  // pressure mask), loaded into the window as after a read.
  struct Sys {
    int scheme;
    // Bit c-1 stands for channel c: g = 0x04 is flow channel 3, t = 0x0C is temperature channels 3
    // and 4.
    uint8_t g, t, p;
  };
  // Systems take positions 1, 2, ... in list order, without gaps, and the count written at the end
  // tells how many there are. Only the image changes; the window shows the result after
  // ws.LoadSystems().
  void load(std::initializer_list<Sys> systems) {
    ws.ConfigImage.clear();
    int n = 0;
    for (const Sys& s : systems) {
      ++n;
      ws.ConfigImage.setU8(TConfigImage::at(off::SysScheme, n, 1), static_cast<uint8_t>(s.scheme));
      ws.ConfigImage.setU8(TConfigImage::at(off::SysGMask, n, 1), s.g);
      ws.ConfigImage.setU8(TConfigImage::at(off::SysTMask, n, 1), s.t);
      ws.ConfigImage.setU8(TConfigImage::at(off::SysPMask, n, 1), s.p);
    }
    ws.ConfigImage.setU8(off::SysCount, static_cast<uint8_t>(n));
  }
  // A diameter takes two bytes, high byte first, hence the step of 2 where the one-byte masks use
  // 1. Channel c counts from 1, and a diameter of 0 means that none is set.
  void setDu(int c, int du) { ws.ConfigImage.setU16be(TConfigImage::at(off::DU, c, 2), static_cast<uint16_t>(du)); }
  // Reads the colour from the label's palette, not from its pixels, so it tells which state the
  // window chose for the text. What is really painted, for instance when disabled, is checked with
  // test::painted.
  QColor colourOf(const QString& label) const {
    return child<QLabel>(label)->palette().color(QPalette::WindowText);
  }
};

TEST_F(MainForm, WindowCaptionAndSize) {
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Конфигурирование приборов ЗИР/ОРБИС-2X  v4.33"));
  EXPECT_EQ(form->size(), QSize(841, 434));
  // Equal limits mean that the user cannot resize the window, which the fixed coordinates in the
  // tests below rely on.
  EXPECT_EQ(form->minimumSize(), form->maximumSize());
  EXPECT_EQ(child<QWidget>("P_Main")->geometry(), QRect(0, 0, 841, 434));
}

TEST_F(MainForm, CommandButtonsInTheirPlaces) {
  struct B {
    const char* name;
    int top, height;
    const char* caption;
  } buttons[] = {
      {"mxFSB_Settings", 4, 21, "Настройка"},
      {"mxFSB_ReadRTC", 39, 32, "Прочитать\nиз прибора"},
      {"mxFSB_Write", 75, 32, "Записать\nв прибор"},
      {"mxFSB_DeviceOptions", 111, 32, "Общие настройки\nприбора"},
      {"mxFSB_SetDateTime", 147, 32, "Установить\nдату и время"},
      {"mxFSB_ReadFromFile", 189, 32, "Прочитать\nиз файла"},
      {"mxFSB_SaveToFile", 225, 32, "Записать\nв файл"},
      {"mxFSB_Init", 267, 21, "Инициализация"},
      {"mxFSB_TypCfg", 291, 21, "Тип. конфиг."},
  };
  QWidget* panel = child<QWidget>("P_Main");
  for (const B& b : buttons) {
    SCOPED_TRACE(b.name);
    auto* w = child<QPushButton>(b.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->text(), QString::fromUtf8(b.caption));
    // Mapped into P_Main, so the places compare in one coordinate system whichever widget is the
    // button's direct parent.
    const QRect r(w->mapTo(panel, QPoint(0, 0)), w->size());
    EXPECT_EQ(r.top(), b.top);
    EXPECT_EQ(r.height(), b.height);
    EXPECT_EQ(r.width(), 115);
    EXPECT_TRUE(w->toolTip().isEmpty());
  }
}

TEST_F(MainForm, PaletteHoldsTwelveSchemesWithHints) {
  // The object names do not follow the scheme numbers: Image7 shows scheme 0 and Image12 scheme 4.
  // The kind is what ties a picture to its scheme, so it is listed next to the name.
  struct P {
    const char* name;
    int kind, left, top;
    const char* hint;
  } pics[] = {
      {"Image7", 0, 130, 35, "Подача,  Q = M*(h1-h2)"},
      {"Image8", 1, 183, 21, "Обратка,  Q = M*(h1-h2)"},
      {"Image9", 2, 236, 35, "Р-Подача,  Q = M1*(h1-h2)"},
      {"Image10", 3, 293, 21, "Р-Обратка,  Q = M2*(h1-h2)"},
      {"Image12", 4, 351, 35, "Открытая,  Q = M1*(h1-h2) + (M1 - M2)*(h2-hхв)"},
      {"Image11", 5, 414, 21, "Расходомер,  Q - отсутствует"},
      {"Image1", 6, 475, 35, "Магистраль, Q = M*h1"},
      {"Image2", 7, 536, 21, "ГВС циркуляция,  Q = M1*(h1-hхв) - M2*(h2-hхв)"},
      {"Image3", 8, 597, 35, "Тупиковая ГВС, Q = M*(h1-hхв)"},
      {"Image4", 9, 658, 21, "Температура,  Q - отсутствует"},
      {"Image5", 10, 718, 35, "Источник,  Q = M1*(h1-hп) - M2*(h2-hп)"},
      {"Image6", 11, 779, 21, "НСО,  Q = M1*(h1-hп) + M2*(h2-hх)"},
  };
  for (const P& p : pics) {
    SCOPED_TRACE(p.name);
    auto* w = child<SchemePicture>(p.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->kind(), p.kind);
    EXPECT_EQ(w->geometry(), QRect(p.left, p.top, 50, 37));
    EXPECT_EQ(w->toolTip(), QString::fromUtf8(p.hint));
    // The drawing is there and differs from every other scheme's.
    const QImage img = SchemePicture::render(p.kind, QSize(50, 37));
    // Counts the pixels that are not fully transparent. Of the 50 x 37 = 1850, more than 100 must
    // be painted, so a blank or nearly blank picture fails.
    int drawn = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) drawn += img.pixelColor(x, y).alpha() > 0;
    EXPECT_GT(drawn, 100);
    for (const P& other : pics) {
      if (other.kind != p.kind) {
        // QImage compares content, so two schemes drawn alike fail here even though their kinds
        // differ.
        EXPECT_NE(img, SchemePicture::render(other.kind, QSize(50, 37))) << other.name;
      }
    }
  }
  EXPECT_EQ(text("Label19"), QStringLiteral("Схемы (для добавления перетяните мышкой на нужную систему)"));
}

TEST_F(MainForm, SlotsInTheirPlaces) {
  // Rows are 118 px apart (99, 217, 335) and the columns 350 px (134, 484). The set-up buttons do
  // not follow the column step: they stand at 392 and 750, 358 px apart, so their places cannot be
  // derived from the drop area.
  struct S {
    int n;
    QRect drop;
    QPoint info, formula, setup;
  } slots_[] = {
      {1, {134, 99, 102, 77}, {242, 100}, {194, 179}, {392, 99}},
      {2, {134, 217, 102, 77}, {242, 218}, {194, 297}, {392, 217}},
      {3, {134, 335, 102, 77}, {242, 336}, {194, 415}, {392, 335}},
      {4, {484, 99, 102, 77}, {592, 100}, {544, 179}, {750, 99}},
      {5, {484, 217, 102, 77}, {592, 218}, {544, 297}, {750, 217}},
      {6, {484, 335, 102, 77}, {592, 336}, {544, 415}, {750, 335}},
  };
  for (const S& s : slots_) {
    SCOPED_TRACE(s.n);
    EXPECT_EQ(child<QWidget>(QStringLiteral("S_System%1").arg(s.n))->geometry(), s.drop);
    // The form's own slotRect must agree with the widget's geometry, since other tests here place
    // pictures by slotRect.
    EXPECT_EQ(form->slotRect(s.n), s.drop);
    auto* info = child<QLabel>(QStringLiteral("L_SysInfo%1").arg(s.n));
    EXPECT_EQ(info->geometry(), QRect(s.info, QSize(97, 75)));
    EXPECT_EQ(child<QLabel>(QStringLiteral("L_Formula_Sys%1").arg(s.n))->pos(), s.formula);
    auto* setup = child<QPushButton>(QStringLiteral("mxFSB_SetupSys%1").arg(s.n));
    EXPECT_EQ(setup->geometry(), QRect(s.setup, QSize(69, 21)));
    EXPECT_EQ(setup->text(), QStringLiteral("Настроить"));
  }
  auto* progress = child<QWidget>("P_Progress");
  EXPECT_EQ(progress->geometry(), QRect(364, 188, 221, 67));
  // A child of the form and not of P_Main: Qt disables children along with their parent, and
  // P_Main is disabled while an operation runs. Inside it the panel would be disabled as well.
  EXPECT_EQ(progress->parentWidget(), form.get());
  EXPECT_FALSE(progress->isVisible());
  EXPECT_EQ(child<QProgressBar>("G_Progress")->height(), 16);
  EXPECT_EQ(child<QPushButton>("B_Cancel")->text(), QStringLiteral("Отмена"));
}

TEST_F(MainForm, StartsWithEmptySlotsZeroTotalsAndAZeroImage) {
  for (int n = 1; n <= 6; ++n) {
    EXPECT_EQ(text(QStringLiteral("L_Formula_Sys%1").arg(n)), QStringLiteral("---"));
    EXPECT_TRUE(text(QStringLiteral("L_SysInfo%1").arg(n)).isEmpty());
    EXPECT_FALSE(child<QPushButton>(QStringLiteral("mxFSB_SetupSys%1").arg(n))->isEnabled());
    EXPECT_FALSE(child<DropArea>(QStringLiteral("S_System%1").arg(n))->occupied());
    EXPECT_EQ(child<DropArea>(QStringLiteral("S_System%1").arg(n))->fillColor(), flat::windowColor());
  }
  // Total, used and left for flow (G) and temperature (T) channels. With nothing placed, what is
  // left equals the total: 6 - 0 = 6 and 7 - 0 = 7.
  const char* names[] = {"L_G_Total", "L_G_Used", "L_G_Ost", "L_T_Total", "L_T_Used", "L_T_Ost"};
  const char* values[] = {"6", "0", "6", "7", "0", "7"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(text(names[i]), QString::fromLatin1(values[i])) << names[i];
    EXPECT_EQ(child<QLabel>(names[i])->palette().color(QPalette::Window), flat::silver());
    EXPECT_EQ(child<QLabel>(names[i])->size(), QSize(25, 13));
  }
  // Empty slots do not block these buttons; only an incomplete system does. A save with nothing
  // placed is answered by an error box instead, see CancelledChoosersAndNothingToSave.
  EXPECT_TRUE(child<QPushButton>("mxFSB_Write")->isEnabled());
  EXPECT_TRUE(child<QPushButton>("mxFSB_SaveToFile")->isEnabled());
  EXPECT_TRUE(text("L_Modif").isEmpty());
  EXPECT_TRUE(ws.ConfigImage == TConfigImage());
}

TEST_F(MainForm, SummariesInNavyWhenCompleteAndRedWhenNot) {
  // Slot 1: scheme 0 on flow 3 (DU 50), temperatures 1, 2; slot 2: scheme 2
  // with only its second flow channel; slot 3: scheme 6 on flow 1 without DU.
  load({{0, 0x04, 0x03, 0x03}, {2, 0x02, 0x0C, 0x0C}, {6, 0x01, 0x10, 0x10}});
  setDu(3, 50);
  setDu(2, 80);
  ws.LoadSystems();

  EXPECT_EQ(text("L_SysInfo1"), QStringLiteral("G1 - к3 ДУ50\nt1 - канал 1\nt2 - канал 2"));
  EXPECT_EQ(colourOf("L_SysInfo1"), flat::navy());
  // Chosen channels fill the places in ascending order, whatever their number: mask 0x02 makes
  // channel 2 the G1 of this system, and G2, the place left over, shows "x". One missing channel
  // is enough to turn the whole summary red.
  EXPECT_EQ(text("L_SysInfo2"), QStringLiteral("G1 - к2 ДУ80\nG2 - кx\nt1 - канал 3\nt2 - канал 4"));
  EXPECT_EQ(colourOf("L_SysInfo2"), flat::red());
  // The channel is chosen but its diameter in the image is 0, shown as "?". That too makes the
  // summary red.
  EXPECT_EQ(text("L_SysInfo3"), QStringLiteral("G1 - к1 ДУ?\nt1 - канал 5"));
  EXPECT_EQ(colourOf("L_SysInfo3"), flat::red());
  EXPECT_EQ(text("L_Formula_Sys1"), QStringLiteral("Q = M*(h1-h2)"));
  EXPECT_EQ(text("L_Formula_Sys3"), QStringLiteral("Q = M*h1"));
  EXPECT_EQ(colourOf("L_Formula_Sys1"), flat::navy());
  for (int n = 1; n <= 3; ++n) {
    EXPECT_TRUE(child<QPushButton>(QStringLiteral("mxFSB_SetupSys%1").arg(n))->isEnabled());
    EXPECT_TRUE(child<DropArea>(QStringLiteral("S_System%1").arg(n))->occupied());
    EXPECT_EQ(child<DropArea>(QStringLiteral("S_System%1").arg(n))->fillColor(), flat::buttonFace());
  }
  // Loaded pictures lie 1 px inside their drop areas and are named by the counter.
  for (int n = 1; n <= 3; ++n) {
    // The counter starts at 0, so the picture of slot 1 is I_Copy0. This holds for slots loaded in
    // order into a fresh window.
    auto* pic = child<SchemePicture>(QStringLiteral("I_Copy%1").arg(n - 1));
    ASSERT_NE(pic, nullptr);
    // One pixel inside on every side: the drop area of 102 x 77 leaves 100 x 75 for the picture.
    EXPECT_EQ(pic->geometry(), QRect(form->slotRect(n).topLeft() + QPoint(1, 1), QSize(100, 75)));
    EXPECT_TRUE(pic->isVisible());
    // Opaque: the slot's placeholder text does not show through.
    EXPECT_EQ(form->grab(pic->geometry()).toImage().convertToFormat(QImage::Format_RGB32),
              pic->grab().toImage().convertToFormat(QImage::Format_RGB32))
        << n;
  }
  // Flow 1, 2, 3 in use; temperatures 1..5.
  EXPECT_EQ(text("L_G_Used"), QStringLiteral("3"));
  // Left is the total less the used: 6 - 3 = 3 flow channels, and 7 - 5 = 2 temperature channels
  // on the next lines.
  EXPECT_EQ(text("L_G_Ost"), QStringLiteral("3"));
  EXPECT_EQ(text("L_T_Used"), QStringLiteral("5"));
  EXPECT_EQ(text("L_T_Ost"), QStringLiteral("2"));
}

TEST_F(MainForm, DisabledWorkSurfaceDrawsFormulasAndSummariesDisabled) {
  // Slot 1 complete (navy), slot 2 without its diameter (red).
  load({{0, 0x04, 0x03, 0x03}, {6, 0x01, 0x10, 0x10}});
  setDu(3, 50);
  ws.LoadSystems();
  // The colour expected of disabled text. pixelsOf counts exact matches only, so blended edge
  // pixels do not count and the checks ask just for more than none.
  const QColor grey(0x80, 0x80, 0x80);
  const struct {
    const char* label;
    QColor enabledColour;
  } labels[] = {{"L_Formula_Sys1", flat::navy()}, {"L_SysInfo1", flat::navy()}, {"L_SysInfo2", flat::red()}};
  for (const auto& l : labels) {
    SCOPED_TRACE(l.label);
    const QImage img = test::painted(*child<QLabel>(l.label));
    EXPECT_GT(test::pixelsOf(img, l.enabledColour), 0);
    // No grey before the surface is disabled; otherwise the grey found afterwards would prove
    // nothing.
    EXPECT_EQ(test::pixelsOf(img, grey), 0);
  }

  // As while an operation runs.
  child<QWidget>("P_Main")->setEnabled(false);
  child<ProgressPanel>("P_Progress")->start(32, QStringLiteral("Чтение конфигурации..."));
  for (const auto& l : labels) {
    SCOPED_TRACE(l.label);
    const QImage img = test::painted(*child<QLabel>(l.label));
    // The enabled colour must be gone altogether, the red of an incomplete system included: a
    // disabled label keeps no trace of its state.
    EXPECT_EQ(test::pixelsOf(img, l.enabledColour), 0);
    EXPECT_GT(test::pixelsOf(img, grey), 0);
  }
}

TEST_F(MainForm, ProgressPanelHasABlackBorderOfFourPixels) {
  child<ProgressPanel>("P_Progress")->start(32, QStringLiteral("Чтение конфигурации..."));
  auto* panel = child<QWidget>("P_Progress");
  ASSERT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->geometry(), QRect(364, 188, 221, 67));
  const QImage img = test::painted(*panel);
  const int w = img.width(), h = img.height();
  // Each side: 4 black lines, then the panel's face.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Every pixel of the line has to be black, so the count equals the full width; the corners
    // belong to both a horizontal and a vertical line. The index i runs inward from the outer
    // edge.
    EXPECT_EQ(test::pixelsOf(img, Qt::black, QRect(0, i, w, 1)), w);
    EXPECT_EQ(test::pixelsOf(img, Qt::black, QRect(0, h - 1 - i, w, 1)), w);
    EXPECT_EQ(test::pixelsOf(img, Qt::black, QRect(i, 0, 1, h)), h);
    EXPECT_EQ(test::pixelsOf(img, Qt::black, QRect(w - 1 - i, 0, 1, h)), h);
  }
  // The first pixel after the border, which takes columns 0 to 3 on the left and w - 4 to w - 1 on
  // the right. Together with the black lines this fixes the thickness at exactly four; a fifth
  // black line would fail here.
  EXPECT_EQ(img.pixelColor(4, h / 2), flat::buttonFace());
  EXPECT_EQ(img.pixelColor(w - 5, 4), flat::buttonFace());
}

TEST_F(MainForm, PaletteHeaderTellsThatTheRightButtonOpensTheMenu) {
  form->activateWindow();
  // The window must be active before the pointer moves, as Qt by default shows tooltips only in an
  // active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  auto* header = child<QLabel>("Label19");
  const QPoint at = header->mapTo(form.get(), QPoint(100, 7));
  QTest::mouseMove(window(), at);
  // The tooltip appears after a hover delay, so the test polls for up to 10 seconds and goes on as
  // soon as it is there.
  ASSERT_TRUE(QTest::qWaitFor([] { return QToolTip::isVisible(); }, 10000));
  EXPECT_EQ(QToolTip::text(), QStringLiteral("Правая кнопка мыши — меню"));
  // Taken away before the click, so that the tooltip does not linger over the window while the
  // menu is checked.
  QToolTip::hideText();

  // The right button there opens the window's menu, the manual and the help
  // with their shortcuts.
  QTest::mouseClick(window(), Qt::RightButton, {}, at);
  auto* menu = child<QMenu>("HelpMenu");
  ASSERT_TRUE(menu->isVisible());
  // At least two, as the menu may hold further entries; the assertion also guards the indexes 0
  // and 1 used below.
  ASSERT_GE(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Руководство пользователя"));
  EXPECT_EQ(menu->actions()[0]->shortcut(), QKeySequence(Qt::Key_F1));
  EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Справка"));
  EXPECT_EQ(menu->actions()[1]->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F1));
  menu->hide();
}

TEST_F(MainForm, WriteButtonsFollowCompleteness) {
  // The cases run in one window, one after another, so the buttons must go off and also come back
  // on: the last case fails if a disabled state sticks.
  struct Case {
    const char* what;
    int du;        // DU of flow channel 1
    uint8_t pmask;  // pressure channels of the system
    bool enabled;
  } cases[] = {
      {"complete", 50, 0x03, true},
      {"no nominal diameter", 0, 0x03, false},
      {"a pressure channel missing", 50, 0x01, false},
      {"complete again", 65, 0x03, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    load({{0, 0x01, 0x03, c.pmask}});
    // After load, which clears the image and with it the diameter of the case before.
    setDu(1, c.du);
    ws.LoadSystems();
    EXPECT_EQ(child<QPushButton>("mxFSB_Write")->isEnabled(), c.enabled);
    EXPECT_EQ(child<QPushButton>("mxFSB_SaveToFile")->isEnabled(), c.enabled);
  }
  // A missing pressure channel leaves the summary navy.
  load({{0, 0x01, 0x03, 0x01}});
  setDu(1, 50);
  ws.LoadSystems();
  // The summary lists flow and temperature channels only, so its colour does not tell whether
  // writing is possible. With this very image, the third case above, both buttons are disabled
  // while the text stays navy.
  EXPECT_EQ(colourOf("L_SysInfo1"), flat::navy());
}

TEST_F(MainForm, PacketLabelClickResetsTheCounters) {
  link.SentCount = 12;
  link.ReceivedCount = 11;
  link.ErrorCount = 1;
  // The counters were set directly on the link, so the label has to be refreshed by hand before it
  // can be compared.
  form->ShowPacketCounters();
  auto* label = child<QLabel>("L_Packets");
  EXPECT_EQ(label->text(), QStringLiteral("S:12 R:11 E:1"));
  QTest::mouseClick(window(), Qt::LeftButton, {}, label->mapTo(form.get(), label->rect().center()));
  EXPECT_EQ(label->text(), QStringLiteral("S:0 R:0 E:0"));
  // The link's own counters are checked as well; a click that only rewrote the label would pass
  // the line above, and the old numbers would return with the next refresh.
  EXPECT_EQ(link.SentCount.load(), 0);
  EXPECT_EQ(link.ReceivedCount.load(), 0);
  EXPECT_EQ(link.ErrorCount.load(), 0);
}

TEST_F(MainForm, HelpBoxFromShiftF1AndFromTheContextMenu) {
  // The lines are separated by a carriage return alone, and the comparison is exact, so changing
  // the separators to "\n" fails the test.
  const QString helpText = QStringLiteral(
      "Файлы для записи типовой конфигурации размещаются в подкаталоге CONFIGS:\r"
      "Для исполнения ОРБИС-24 - orb24.rtc\rДля исполнения ОРБИС-26-1 - orb26-1.rtc\r"
      "Для исполнения ОРБИС-26-2 - orb26-2.rtc\rДля исполнения ЗИР-26-200 - zir26200.rtc\r"
      "Для исполнения ЗИР-26-300 - zir26300.rtc\r");
  // Kept to show at the end that asking for help neither moves, hides nor minimizes the window.
  const QPoint pos = form->pos();

  QTest::keyClick(window(), Qt::Key_F1, Qt::ShiftModifier);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].icon, Icon::Information);
  EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("Справка"));
  EXPECT_EQ(dialogs.messages[0].text, helpText);
  EXPECT_EQ(dialogs.messages[0].owner, form.get());

  // The same point twice, in window and in screen coordinates. The event is sent straight to the
  // form, so no right click on a particular control is involved.
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(600, 30), form->mapToGlobal(QPoint(600, 30)));
  QCoreApplication::sendEvent(form.get(), &menuEvent);
  auto* menu = child<QMenu>("HelpMenu");
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isVisible());
  ASSERT_GE(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Справка"));
  // Triggering the action from code runs it but does not close the open menu, so it is hidden
  // explicitly.
  menu->actions()[1]->trigger();
  menu->hide();
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[1].caption, QStringLiteral("Справка"));
  EXPECT_EQ(dialogs.messages[1].text, helpText);

  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isMinimized());
  EXPECT_EQ(form->pos(), pos);
}

TEST_F(MainForm, SetupButtonOpensTheDialogOfItsSlot) {
  std::vector<int> edited;
  // Replaces the set-up dialog with a recorder, so a click returns at once and leaves the slot
  // number it asked for.
  form->setSetupDialog([&](int n) { edited.push_back(n); });
  load({{0, 1, 3, 3}, {5, 2, 4, 4}, {6, 4, 16, 16}, {9, 0, 32, 32}});
  ws.LoadSystems();
  // Out of order on purpose of the check: slots 4 and 2 must arrive as 4 and 2, which a handler
  // that counts clicks or always passes the same number would not give.
  for (int n : {4, 2}) {
    auto* b = child<QPushButton>(QStringLiteral("mxFSB_SetupSys%1").arg(n));
    QTest::mouseClick(window(), Qt::LeftButton, {}, b->mapTo(form.get(), b->rect().center()));
  }
  EXPECT_EQ(edited, (std::vector<int>{4, 2}));
  // Disabled on a free slot.
  auto* b6 = child<QPushButton>("mxFSB_SetupSys6");
  // A click on a disabled button is swallowed, so the list must still hold the two earlier
  // entries.
  QTest::mouseClick(window(), Qt::LeftButton, {}, b6->mapTo(form.get(), b6->rect().center()));
  EXPECT_EQ(edited.size(), 2u);
}

TEST_F(MainForm, SettingsAndDeviceOptionsButtonsOpenTheirDialogs) {
  std::vector<bool> settingsCtrl;
  int options = 0;
  // The flag tells whether Ctrl was held during the click; the same button is pressed once without
  // and once with it, giving false and then true.
  form->setSettingsDialog([&](bool ctrl) { settingsCtrl.push_back(ctrl); });
  form->setDeviceOptionsDialog([&] { ++options; });
  auto click = [&](const char* name, Qt::KeyboardModifiers mods) {
    auto* b = child<QPushButton>(name);
    QTest::mouseClick(window(), Qt::LeftButton, mods, b->mapTo(form.get(), b->rect().center()));
  };
  click("mxFSB_Settings", Qt::NoModifier);
  click("mxFSB_Settings", Qt::ControlModifier);
  click("mxFSB_DeviceOptions", Qt::NoModifier);
  EXPECT_EQ(settingsCtrl, (std::vector<bool>{false, true}));
  EXPECT_EQ(options, 1);
}

TEST_F(MainForm, SaveProposesTheSerialNumberInDataAndOpenBringsItBack) {
  // The second system uses flow channels 2 and 3 (0x06) and temperatures 3 to 5 (0x1C). Channels 1
  // to 3 all need a diameter, set below, or the save button would be disabled.
  load({{0, 0x01, 0x03, 0x03}, {7, 0x06, 0x1C, 0x1C}});
  setDu(1, 50);
  setDu(2, 65);
  setDu(3, 80);
  ws.ConfigImage.setU32be(off::DevNum, 300);
  ws.LoadSystems();

  const QString path = dir.filePath(QStringLiteral("Data/saved.rtc"));
  dialogs.saveAnswer = path;
  // The button spans y 225 to 256 and is 115 px wide, so (60, 240) lies inside it. The click on
  // the open button further down works the same way: y 204 within 189 to 220.
  QTest::mouseClick(window(), Qt::LeftButton, {}, QPoint(60, 240));  // "Записать в файл"
  ASSERT_EQ(dialogs.saveAsked, 1);
  EXPECT_EQ(QFileInfo(dialogs.saveDir).absoluteFilePath(), QFileInfo(dir.filePath("Data")).absoluteFilePath());
  // The proposed name is the serial number stored in the image, 300, with the extension added.
  EXPECT_EQ(dialogs.savePreset, QStringLiteral("300.rtc"));
  EXPECT_TRUE(dialogs.messages.empty());
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QByteArray bytes = saved.readAll();
  // The file is the bare image, 2048 bytes with no header or trailer, which is why a plain memcmp
  // can compare the two.
  ASSERT_EQ(bytes.size(), 2048);
  EXPECT_EQ(0, memcmp(bytes.constData(), ws.ConfigImage.data(), 2048));
  // A copy, as the drag below changes ws.Systems; the record read back is compared with it.
  const auto systems = ws.Systems;

  // Remove slot 2 by dragging it onto the palette strip, then open the file.
  dragSlotTopLeftTo(2, {300, 5});
  // Makes sure that the slot really became free; were it still occupied, the checks after opening
  // would pass without the file having been read.
  ASSERT_NE(ws.SlotFree[2], kFalse);
  dialogs.openAnswer = path;
  QTest::mouseClick(window(), Qt::LeftButton, {}, QPoint(60, 204));  // "Прочитать из файла"
  ASSERT_EQ(dialogs.openAsked, 1);
  EXPECT_EQ(QFileInfo(dialogs.openDir).absoluteFilePath(), QFileInfo(dir.filePath("Data")).absoluteFilePath());
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_EQ(ws.SlotFree[2], kFalse);
  EXPECT_EQ(ws.SlotScheme[2], 7);
  EXPECT_TRUE(ws.Systems[2] == systems[2]);
  EXPECT_EQ(text("L_SysInfo2"), QStringLiteral("G1 - к2 ДУ65\nG2 - к3 ДУ80\nt1 - канал 3\nt2 - канал 4\nt3 - канал 5"));
}

TEST_F(MainForm, ShortFileIsRefusedAndChangesNothing) {
  load({{0, 0x01, 0x03, 0x03}});
  ws.LoadSystems();
  // Loaded without a diameter, since only the image and the slot have to stay as they are, whether
  // the system is complete or not.
  const TConfigImage before = ws.ConfigImage;
  // Both are shorter than the 2048 bytes of an image: an empty file and one that ends halfway. The
  // refusal must come before any byte reaches the workspace.
  for (int size : {0, 1000}) {
    SCOPED_TRACE(size);
    const QString path = dir.filePath(QStringLiteral("short%1.rtc").arg(size));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Filled with 7, not 0, so that bytes copied from the file would show up in the comparison
    // with the image.
    f.write(QByteArray(size, '\x07'));
    f.close();
    // Emptied for each size, so that exactly one box per attempt can be demanded.
    dialogs.messages.clear();
    dialogs.openAnswer = path;
    form->mxFSB_ReadFromFileClick();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].icon, Icon::Error);
    EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("Ошибка"));
    // The start and the end are fixed; the part between them, which depends on the temporary
    // folder, is left open.
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(QStringLiteral("Файл ")));
    EXPECT_TRUE(dialogs.messages[0].text.endsWith(QStringLiteral(" повреждён")));
    EXPECT_TRUE(ws.ConfigImage == before);
    EXPECT_EQ(ws.SlotScheme[1], 0);
  }
}

TEST_F(MainForm, CancelledChoosersAndNothingToSave) {
  // An empty answer stands for a chooser the user cancelled.
  dialogs.saveAnswer.clear();
  form->mxFSB_SaveToFileClick();  // nothing placed
  EXPECT_EQ(dialogs.saveAsked, 0);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("Ошибка"));
  EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Отсутствуют данные для записи.     \rНе сконфигурированны системы."));
  // The refusal comes before the chooser and before the Data folder is created, so it leaves
  // nothing on the disk.
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("Data")));

  load({{0, 0x01, 0x03, 0x03}});
  ws.LoadSystems();
  // The handler is called directly. No diameter is set here, so the button itself would be
  // disabled and a click would not get this far.
  form->mxFSB_SaveToFileClick();
  EXPECT_EQ(dialogs.saveAsked, 1);
  form->mxFSB_ReadFromFileClick();
  EXPECT_EQ(dialogs.openAsked, 1);
  // Still the one box from the first attempt: cancelling either chooser is silent.
  EXPECT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(QDir(dir.filePath("Data")).entryList(QDir::Files).size(), 0);
}

// --- start-up ------------------------------------------------------------------------

class StartUp : public MainWindowTest {};

TEST_F(StartUp, NoSettingsFileGivesTheDefaultsAndCreatesNone) {
  createForm();
  EXPECT_EQ(form->settings().ComPortNumber, 1);
  EXPECT_EQ(form->settings().BaudIndex, 4);
  EXPECT_EQ(form->settings().baudRate(), 57600u);
  EXPECT_EQ(link.Tb, 120u);
  EXPECT_EQ(link.Tp, 250u);
  EXPECT_EQ(link.Nr, 5u);
  EXPECT_FALSE(form->settings().serviceMode());
  // Closes the window and then destroys it before looking for the file, so a write from either
  // step would be noticed.
  form->close();
  form.reset();
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("settings.ini")));
}

// Within their one range values are taken as they are, below the dialog's
// lower limits too.
TEST_F(StartUp, SettingsAreTakenUnclampedAndNothingIsWrittenAtExit) {
  const QByteArray ini = "[Settings]\nComIndex=2\nBrIndex=1\nTb=20\nTp=7\nNr=0\nUser=480957\n";
  writeSettings(ini);
  createForm();
  EXPECT_EQ(form->settings().ComPortNumber, 3);
  // ComIndex counts from 0 and port numbers from 1, so ComIndex=2 becomes COM3.
  EXPECT_EQ(form->settings().portName(), "COM3");
  EXPECT_EQ(form->settings().BaudIndex, 1);
  // Below 50, the least value the settings dialog accepts for Tb, yet taken unchanged from the
  // file.
  EXPECT_EQ(link.Tb, 20u);
  EXPECT_EQ(link.Tp, 7u);
  EXPECT_EQ(link.Nr, 1u) << "Nr=0 is below the range: at least one attempt";
  EXPECT_EQ(form->settings().UserMarker, "480957");
  form->close();
  form.reset();
  QFile f(dir.filePath("settings.ini"));
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // Byte for byte the same text: the Nr corrected to 1 in memory is not written back either.
  EXPECT_EQ(f.readAll(), ini);
}

// A settings.ini that cannot be taken as it is (a NUL in the port name, a
// FIFO) is told in a box once the window is there, naming the file.
TEST_F(StartUp, ASettingsFileThatCannotBeTakenIsToldOnceTheWindowIsShown) {
  static const char text[] = "[Settings]\nComIndex=2\nPort=/dev/tty\0S0\n";
  // The length is given because the text holds a NUL: without it QByteArray would stop after
  // "/dev/tty" and the bad character would never reach the file. The -1 drops only the terminating
  // NUL of the literal.
  writeSettings(QByteArray(text, sizeof text - 1));
  createForm();
  // The box is not there yet when createForm returns; it comes from the event loop, which qWaitFor
  // keeps running.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.messages.empty(); }, 10000)) << "no box";
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].icon, WindowDialogs::Icon::Warning);
  EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("Внимание"));
  EXPECT_EQ(dialogs.messages[0].text,
            QStringLiteral("В файле настроек %1 имя порта (Port) содержит управляющие символы; используется порт "
                           "COM3. Выберите порт в настройках связи.")
                .arg(QDir::toNativeSeparators(dir.filePath("settings.ini"))));
  EXPECT_EQ(form->settings().portName(), "COM3");
  // Showing the window a second time must not bring the box back. The events are processed so that
  // a repeated box would have its chance to appear before the count is checked.
  form->hide();
  form->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(dialogs.messages.size(), 1u) << "told once";
}

// A settings.ini that is a FIFO or a link to a device neither hangs nor ends
// the window: the defaults serve, and a box names the file and what it is.
TEST_F(StartUp, ASettingsFileThatIsNoRegularFileNeitherHangsNorEndsTheWindow) {
  const QString ini = dir.filePath("settings.ini");
  for (const auto& [kind, what] : {std::pair{"fifo", "это канал (FIFO), а не файл"},
                                   std::pair{"device", "это символьное устройство, а не файл"}}) {
    // The path must be free: mkfifo fails on an existing name, and QFile::link does not overwrite.
    // For a link this removes the link itself and not its target.
    QFile::remove(ini);
    if (std::string(kind) == "fifo") {
      // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
      // plain open would hang the start.
      ASSERT_EQ(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);
    } else {
      // Reading /dev/zero never reaches an end, so code that reads the whole file would go on
      // without limit.
      ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), ini));
    }
    dialogs.messages.clear();
    createForm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialogs.messages.empty(); }, 10000)) << kind;
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Файл настроек %1 не прочитан: %2. Используются настройки по "
                                                       "умолчанию.")
                                            .arg(QDir::toNativeSeparators(ini), QString::fromUtf8(what)));
    EXPECT_EQ(form->settings().portName(), "COM1");
    EXPECT_EQ(link.Tb, 120u);
    // The next round needs a window that starts anew, as settings.ini is looked at during
    // start-up.
    form.reset();
  }
}

TEST_F(StartUp, DecimalPointWhateverTheLocale) {
  // Set before the window is created, since its creation is what has to replace the comma by a
  // point.
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  ASSERT_EQ(QLocale().decimalPoint(), QStringLiteral(","));
  createForm();
  EXPECT_EQ(QLocale().decimalPoint(), QStringLiteral("."));
  // Also shows that no thousands separator is put in: 1234.5 and not 1,234.5.
  EXPECT_EQ(QLocale().toString(1234.5, 'f', 1), QStringLiteral("1234.5"));
  bool ok = false;
  EXPECT_DOUBLE_EQ(QLocale().toDouble(QStringLiteral("2.5"), &ok), 2.5);
  EXPECT_TRUE(ok);
  // The C library keeps a locale of its own, apart from QLocale; printf and strtod follow this
  // one.
  EXPECT_EQ(std::string(std::localeconv()->decimal_point), ".");
}

}  // namespace
}  // namespace orbis
