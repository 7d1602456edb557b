// A system's own settings (on, stop, the add-to-system link) go with it
// wherever the engineer moves it in the window, and the meter gets them where
// the system lands: drag, close-up by the write, removal, undo and redo, each
// with the marked system taken in turn, checked in the bytes the emulator
// holds afterwards. The slot header shows a system that is off or stopped.
#include <QApplication>
#include <QTableWidget>
#include <QTimer>

#include "ops/operations.h"
#include "tests/support/emulatorfixture.h"
#include "tests/ui/mainwindow.h"
#include "ui/differencesdialog.h"
#include "ui/flatstyle.h"

namespace orbis {
namespace {

// Three complete systems: 1 "Подача" on flow 1 (DU 50), T1 T2, P1 P2;
// 2 "Магистраль" on flow 2 (DU 65), T3, P3; 3 "Расходомер" on flow 3
// (DU 80), T4, P4, added to system 1.
TConfigImage threeSystems() {
  TConfigImage img;
  img.setU8(off::SysCount, 3);
  const int schemes[] = {0, 6, 5};
  const uint8_t g[] = {0x01, 0x02, 0x04}, t[] = {0x03, 0x04, 0x08};
  for (int n = 1; n <= 3; ++n) {
    img.setU8(TConfigImage::at(off::SysScheme, n, 1), static_cast<uint8_t>(schemes[n - 1]));
    img.setU8(TConfigImage::at(off::SysGMask, n, 1), g[n - 1]);
    img.setU8(TConfigImage::at(off::SysTMask, n, 1), t[n - 1]);
    img.setU8(TConfigImage::at(off::SysPMask, n, 1), t[n - 1]);
  }
  img.setU16be(TConfigImage::at(off::DU, 1, 2), 50);
  img.setU16be(TConfigImage::at(off::DU, 2, 2), 65);
  img.setU16be(TConfigImage::at(off::DU, 3, 2), 80);
  img.setU8(TConfigImage::at(off::SysLink, 1, 1), 3);
  img.setU8(TConfigImage::at(off::SysLink, 3, 1), 1);
  img.setU8(off::SysOnMask, 0x3F);  // as the initialisation leaves it
  img.setU32be(off::DevNum, 4711);
  img.setU8(off::ModifCode, 0x11);
  return img;
}

int schemeOfSystem(int original) { return original == 1 ? 0 : original == 2 ? 6 : 5; }

class SystemSettingsWindow : public test::MainWindowTest {
 protected:
  SystemSettingsWindow() : meter(sim::EmulatorOptions{}, false) {
    meter.emulator.applyPreset(sim::Preset::Orb26v1);
    writeSettings("[Settings]\nPort=" + QByteArray::fromStdString(meter.portName()) + "\n");
  }
  ~SystemSettingsWindow() override { form.reset(); }

  void hold(const TConfigImage& img) { meter.emulator.setConfig(std::span<const uint8_t>(img.data(), kImageSize)); }
  TConfigImage inMeter() const {
    TConfigImage img;
    const std::vector<uint8_t> cfg = meter.emulator.config();
    std::copy(cfg.begin(), cfg.end(), img.data());
    return img;
  }
  void key(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(form.get(), k, m); }
  // The slot header as painted: its colour a few pixels in from the left end,
  // where no text is drawn.
  QColor headerColour(int n) const {
    auto* l = child<QLabel>(QStringLiteral("L_SysHeader%1").arg(n));
    return l ? l->grab().toImage().pixelColor(3, l->height() / 2) : QColor();
  }

  test::EmulatedMeter meter;
};

enum class Gesture { MoveOneToFour, MoveThreeToSix, RemoveTwo, MoveUndone, MoveUndoneRedone, NewOnFour };

struct TravelCase {
  const char* name;
  Gesture gesture;
  int marked;  // the system switched off and stopped in the meter at the start
  // The original system on positions 1, 2, 3 of the meter after the write
  // (0 for a new "Тупиковая ГВС"); a position past the list is not configured.
  std::vector<int> written;
};
void PrintTo(const TravelCase& c, std::ostream* os) { *os << c.name; }

class SettingsTravel : public SystemSettingsWindow, public ::testing::WithParamInterface<TravelCase> {};

TEST_P(SettingsTravel, TheMeterGetsEachSystemsBitsAndLinkWhereTheSystemLands) {
  const TravelCase& c = GetParam();
  TConfigImage start = threeSystems();
  // No system marked: the free position 4 is off and stopped instead.
  const int marking = c.marked != 0 ? c.marked : 4;
  start.setBit(off::SysOnMask, marking, false);
  start.setBit(off::SysStopMask, marking, true);
  hold(start);
  createForm();
  ASSERT_EQ(run("mxFSB_ReadRTC"), int(OpResult::Done));

  switch (c.gesture) {
    case Gesture::MoveOneToFour: dragSlotTo(1, slotCentre(4)); break;
    case Gesture::MoveThreeToSix: dragSlotTo(3, slotCentre(6)); break;
    case Gesture::RemoveTwo: dragSlotTopLeftTo(2, QPoint(300, 10)); break;
    case Gesture::MoveUndone:
      dragSlotTo(1, slotCentre(4));
      key(Qt::Key_Z, Qt::ControlModifier);
      break;
    case Gesture::MoveUndoneRedone:
      dragSlotTo(1, slotCentre(4));
      key(Qt::Key_Z, Qt::ControlModifier);
      key(Qt::Key_Y, Qt::ControlModifier);
      break;
    case Gesture::NewOnFour:
      dropNew(8, 4);  // flow 4, T5 T6, P5 P6
      ws.FlowChans[4].DU = 32;
      ws.RecountChannels();
      break;
  }
  ASSERT_TRUE(child<QPushButton>("mxFSB_Write")->isEnabled());
  dialogs.answers = {true};  // "Выстроить?" when asked
  ASSERT_EQ(run("mxFSB_Write"), int(OpResult::Done));
  for (const auto& m : dialogs.messages) ADD_FAILURE() << m.text.toStdString();

  const TConfigImage img = inMeter();
  const int count = static_cast<int>(c.written.size());
  ASSERT_EQ(img.u8(off::SysCount), count);
  int posOf[4] = {0, 0, 0, 0};
  for (int i = 1; i <= count; ++i) {
    SCOPED_TRACE("position " + std::to_string(i));
    const int sys = c.written[static_cast<size_t>(i - 1)];
    EXPECT_EQ(img.u8(TConfigImage::at(off::SysScheme, i, 1)), sys == 0 ? 8 : schemeOfSystem(sys));
    const bool marked = sys != 0 && sys == c.marked;
    EXPECT_EQ(img.bit(off::SysOnMask, i), !marked) << "in operation";
    EXPECT_EQ(img.bit(off::SysStopMask, i), marked) << "stopped";
    if (sys != 0) posOf[sys] = i;
  }
  // The flow meter stays added to the supply system, wherever both are now.
  for (int i = 1; i <= 6; ++i) {
    const int expected = posOf[1] != 0 && posOf[3] != 0 ? (i == posOf[1] ? posOf[3] : i == posOf[3] ? posOf[1] : 0) : 0;
    EXPECT_EQ(img.u8(TConfigImage::at(off::SysLink, i, 1)), expected) << "link of position " << i;
  }

  // What the meter holds is what the editor shows: the setup of the marked
  // system, wherever it is, says off and stopped.
  EXPECT_EQ(ws.ConfigImage, img);
}

INSTANTIATE_TEST_SUITE_P(
    Window, SettingsTravel,
    ::testing::Values(TravelCase{"MoveFirstMarkedFirst", Gesture::MoveOneToFour, 1, {2, 3, 1}},
                      TravelCase{"MoveFirstMarkedSecond", Gesture::MoveOneToFour, 2, {2, 3, 1}},
                      TravelCase{"MoveFirstMarkedThird", Gesture::MoveOneToFour, 3, {2, 3, 1}},
                      TravelCase{"MoveThirdMarkedThird", Gesture::MoveThreeToSix, 3, {1, 2, 3}},
                      TravelCase{"MoveThirdMarkedFirst", Gesture::MoveThreeToSix, 1, {1, 2, 3}},
                      TravelCase{"RemoveSecondMarkedSecond", Gesture::RemoveTwo, 2, {1, 3}},
                      TravelCase{"RemoveSecondMarkedThird", Gesture::RemoveTwo, 3, {1, 3}},
                      TravelCase{"RemoveSecondMarkedFirst", Gesture::RemoveTwo, 1, {1, 3}},
                      TravelCase{"UndoneMarkedFirst", Gesture::MoveUndone, 1, {1, 2, 3}},
                      TravelCase{"UndoneMarkedSecond", Gesture::MoveUndone, 2, {1, 2, 3}},
                      TravelCase{"RedoneMarkedFirst", Gesture::MoveUndoneRedone, 1, {2, 3, 1}},
                      TravelCase{"RedoneMarkedThird", Gesture::MoveUndoneRedone, 3, {2, 3, 1}},
                      TravelCase{"NewOnAStoppedFreeSlotRuns", Gesture::NewOnFour, 0, {1, 2, 3, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// A free position whose bits say off and stopped: a system placed there from
// the palette is in operation, not stopped.
TEST_F(SystemSettingsWindow, ANewSystemOnAnUninitialisedMeterIsInOperation) {
  TConfigImage blank;  // all zero: every position switched off
  blank.setU8(off::SysStopMask, 0x3F);
  blank.setU8(off::ModifCode, 0x11);
  hold(blank);
  createForm();
  ASSERT_EQ(run("mxFSB_ReadRTC"), int(OpResult::Done));
  dropNew(6, 1);
  ws.FlowChans[1].DU = 50;
  ws.RecountChannels();
  EXPECT_EQ(text("L_SysHeader1"), QStringLiteral("Система 1"));
  ASSERT_EQ(run("mxFSB_Write"), int(OpResult::Done));
  const TConfigImage img = inMeter();
  EXPECT_TRUE(img.bit(off::SysOnMask, 1));
  EXPECT_FALSE(img.bit(off::SysStopMask, 1));
  // The other positions keep the meter's own bits.
  EXPECT_EQ(img.u8(off::SysOnMask) & 0x3E, 0);
  EXPECT_EQ(img.u8(off::SysStopMask) & 0x3E, 0x3E);
}

// With "Показывать изменения перед записью" the write lists its changes as the
// systems will be after the close-up: the moved system's bits on its new
// position, not on the slot it left.
TEST_F(SystemSettingsWindow, TheWritePreviewShowsTheBitsWhereTheSystemsWillBe) {
  writeSettings("[Settings]\nPort=" + QByteArray::fromStdString(meter.portName()) + "\nShowChanges=1\n");
  TConfigImage start = threeSystems();
  start.setBit(off::SysOnMask, 1, false);
  hold(start);
  createForm();
  ASSERT_EQ(run("mxFSB_ReadRTC"), int(OpResult::Done));
  dragSlotTo(1, slotCentre(4));

  QStringList fields;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* d = qobject_cast<DifferencesDialog*>(QApplication::activeModalWidget());
    if (!d || !d->isVisible()) return;
    watch.stop();
    auto* table = d->findChild<QTableWidget*>(QStringLiteral("T_Differences"));
    for (int r = 0; table && r < table->rowCount(); ++r)
      fields << table->item(r, 0)->text() + ": " + table->item(r, 1)->text() + " → " + table->item(r, 2)->text();
    QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("B_Cancel")), Qt::LeftButton);
  });
  watch.start(20);
  dialogs.answers = {true};
  EXPECT_EQ(run("mxFSB_Write"), int(OpResult::Refused));
  EXPECT_TRUE(fields.contains(QStringLiteral("Система 1: Система откл.: да → нет"))) << fields.join('\n').toStdString();
  EXPECT_TRUE(fields.contains(QStringLiteral("Система 3: Система откл.: нет → да"))) << fields.join('\n').toStdString();
  for (const QString& f : fields) EXPECT_FALSE(f.startsWith(QStringLiteral("Система 4"))) << f.toStdString();
}

// The header of a slot whose system is off or stopped, as painted: the warm
// colour and the state named, the tooltip saying what it means; the mark goes
// with the system and leaves the slot it left.
TEST_F(SystemSettingsWindow, TheSlotHeaderMarksASystemThatIsOffOrStopped) {
  TConfigImage start = threeSystems();
  start.setBit(off::SysOnMask, 2, false);
  start.setBit(off::SysStopMask, 3, true);
  hold(start);
  createForm();
  const QColor green = headerColour(1);
  const QRect geometry = child<QLabel>(QStringLiteral("L_SysHeader2"))->geometry();
  ASSERT_EQ(run("mxFSB_ReadRTC"), int(OpResult::Done));

  struct Shown {
    int n;
    const char* text;
    bool marked;
    const char* tip;  // a part of the tooltip, "" for none
  };
  auto expectShown = [&](std::initializer_list<Shown> rows) {
    for (const Shown& s : rows) {
      SCOPED_TRACE(s.n);
      EXPECT_EQ(text(QStringLiteral("L_SysHeader%1").arg(s.n)), QString::fromUtf8(s.text));
      EXPECT_EQ(headerColour(s.n) != green, s.marked) << headerColour(s.n).name().toStdString();
      const QString tip = child<QLabel>(QStringLiteral("L_SysHeader%1").arg(s.n))->toolTip();
      if (*s.tip)
        EXPECT_NE(tip.indexOf(QString::fromUtf8(s.tip)), -1) << tip.toStdString();
      else
        EXPECT_TRUE(tip.isEmpty()) << tip.toStdString();
      EXPECT_EQ(child<QLabel>(QStringLiteral("L_SysInfo%1").arg(s.n))->toolTip(), tip);
    }
  };
  expectShown({{1, "Система 1", false, ""},
               {2, "Система 2 — отключена", true, "Система 2 отключена («Система откл.»: да)"},
               {3, "Система 3 — останов", true, "Для системы 3 задан останов («Останов»: да)"}});
  EXPECT_EQ(child<QLabel>(QStringLiteral("L_SysHeader2"))->geometry(), geometry);

  dragSlotTo(2, slotCentre(5));
  expectShown({{2, "Система 2", false, ""}, {5, "Система 5 — отключена", true, "Система 5 отключена"}});
  key(Qt::Key_Z, Qt::ControlModifier);
  expectShown({{2, "Система 2 — отключена", true, "Система 2 отключена"}, {5, "Система 5", false, ""}});
}

}  // namespace
}  // namespace orbis
