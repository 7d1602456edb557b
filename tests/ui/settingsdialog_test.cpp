// The communication settings dialog and the main window's "Настройка" button:
// limits, what is shown, what an applied dialog takes over into the settings,
// the link and settings.ini, and what every other way out leaves alone.
#include "ui/usettings.h"

#include <gtest/gtest.h>

#include <cctype>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

#include "app/settings.h"
#include "link/controltext.h"
#include "link/umod07.h"
#include "tests/ui/fakedialogs.h"
#include "tests/ui/modaldriver.h"
#include "tests/ui/uitest.h"

namespace orbis {
namespace {

// ----------------------------------------------------------------------------
// The dialog on its own.

class SettingsFormTest : public ::testing::Test {
 protected:
  // Looks the control up by object name on each call, so a test names the control where it uses it
  // and nothing is cached between two runs of the dialog. The typed helpers below all go through
  // here.
  template <class T>
  T* child(const char* name) {
    return test::childOf<T>(form, name);
  }
  QComboBox* port() { return child<QComboBox>("mxFCB_ComPort"); }
  QComboBox* baud() { return child<QComboBox>("mxFCB_BaudRate"); }
  QSpinBox* spin(const char* name) { return child<QSpinBox>(name); }
  // The press and release go to the middle of the button and are handled before this returns, so
  // the effect of the click can be checked on the next line.
  void click(const char* name) { QTest::mouseClick(child<QPushButton>(name), Qt::LeftButton); }

  // Execute with the action run inside the dialog's modal loop.
  bool execute(std::function<void()> action) {
    // The driver has to exist before Execute, because Execute blocks in the dialog's own event
    // loop and the action can only run from inside it. The action therefore ends with something
    // that closes the dialog, otherwise this call would not come back. The result is true when the
    // dialog was applied and false for every other way out tried here.
    test::ModalDriver driver(form, std::move(action));
    return form.Execute();
  }

  // Members are initialised in the order they are declared, so the comma expression creates the
  // application object before form is constructed. Moved below form, it would leave a QWidget
  // being built without a QApplication, which Qt answers by aborting.
  bool m_app = (test::testApp(), true);  // before the first widget
  TSettingsForm form;
};

TEST_F(SettingsFormTest, FormControlsAndLimits) {
  // An empty list in place of the machine's real ports makes the item texts below the same on
  // every computer.
  form.setPortLister([] { return QList<ReportedPort>{}; });
  EXPECT_EQ(form.windowTitle().toStdString(), "Настройка");
  // Taller than 217 x 204 for the verification and the changes check boxes,
  // the remote meter and the bus address, and wider for their captions and
  // for a converter's address.
  EXPECT_EQ(form.size(), QSize(300, 418));

  // One row per label: object name, caption and top left corner. Sizes are left out because only
  // Label4 has its size checked, further down.
  struct Text {
    const char* name;
    const char* text;
    QPoint at;
  };
  for (const Text& t : {Text{"Label3", "Соединение", {8, 10}}, Text{"Label1", "Порт или адрес:", {8, 34}},
                        Text{"Label2", "Скорость обмена:", {12, 60}}, Text{"Label4", "Параметры протокола", {7, 90}},
                        Text{"Label5", "Tb", {8, 116}}, Text{"Label6", "Tp", {120, 116}},
                        Text{"Label7", "N", {124, 148}}}) {
    auto* l = child<QLabel>(t.name);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->text().toStdString(), t.text);
    EXPECT_EQ(l->geometry().topLeft(), t.at) << t.name;
  }
  EXPECT_TRUE(child<QLabel>("Label3")->font().bold());
  EXPECT_EQ(child<QLabel>("Label4")->geometry().size(), QSize(201, 13));

  EXPECT_EQ(port()->geometry(), QRect(104, 30, 188, 21));
  EXPECT_EQ(baud()->geometry(), QRect(124, 56, 79, 21));
  EXPECT_FALSE(baud()->isEditable());

  // The limits here are the dialog's own. They are narrower at the bottom than what is accepted
  // from settings.ini at start-up, where Tb and Tp may be 0 and Nr may be 1.
  struct Spin {
    const char* name;
    QRect at;
    int min, max, step;
  };
  for (const Spin& s : {Spin{"SETb", {32, 112, 57, 22}, 50, 1000, 10}, Spin{"SETp", {144, 112, 57, 22}, 50, 3000, 10},
                        Spin{"SENrepeat", {144, 144, 57, 22}, 2, 15, 1}}) {
    QSpinBox* w = spin(s.name);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), s.at) << s.name;
    EXPECT_EQ(w->minimum(), s.min) << s.name;
    EXPECT_EQ(w->maximum(), s.max) << s.name;
    EXPECT_EQ(w->singleStep(), s.step) << s.name;
  }
  EXPECT_EQ(child<QCheckBox>("mxFCB_Verify")->text().toStdString(), "Проверять запись в прибор");
  EXPECT_EQ(child<QPushButton>("mxFSB_Aply")->text().toStdString(), "Применить");
  EXPECT_EQ(child<QPushButton>("mxFSB_Aply")->geometry(), QRect(8, 392, 98, 21));
  EXPECT_EQ(child<QPushButton>("mxFSB_Close")->text().toStdString(), "Закрыть");
  EXPECT_EQ(child<QPushButton>("mxFSB_Close")->geometry(), QRect(111, 392, 98, 21));

  execute([&] {
    QStringList ports, rates;
    for (int i = 0; i < port()->count(); ++i) ports << port()->itemText(i);
    for (int i = 0; i < baud()->count(); ++i) rates << baud()->itemText(i);
    // None of them is a port the system reports here.
    EXPECT_EQ(ports.join(u'|').toStdString(),
              "COM1 — нет в системе|COM2 — нет в системе|COM3 — нет в системе|COM4 — нет в системе|"
              "COM5 — нет в системе|COM6 — нет в системе");
    EXPECT_EQ(rates.join(u' ').toStdString(), "9600 19200 28800 38400 57600");
#ifdef Q_OS_LINUX
    // COMn is /dev/ttyS<n-1> here; the item says so.
    EXPECT_EQ(port()->itemData(0, Qt::ToolTipRole).toString().toStdString(), "/dev/ttyS0");
    EXPECT_EQ(port()->itemData(5, Qt::ToolTipRole).toString().toStdString(), "/dev/ttyS5");
#endif
    click("mxFSB_Close");
  });
}

// One row of the clamping table: the setter to call, the value handed to it and the value the form
// must hold afterwards. Both numbers are unsigned, as the setters take them.
struct Clamp {
  const char* field;
  uint32_t given;
  uint32_t kept;
};

// Adds a table row to the dialog fixture; each row gets a fresh form, so one clamped value cannot
// influence the next.
class SettingsClampTest : public SettingsFormTest, public ::testing::WithParamInterface<Clamp> {};

TEST_P(SettingsClampTest, ProtocolValuesAreClampedAsUnsigned) {
  const Clamp c = GetParam();
  const std::string f = c.field;
  // Stays 0 if the row names a field that none of the three branches knows. No row expects 0, so a
  // misspelt name fails instead of passing unnoticed.
  uint32_t kept = 0;
  // The comma runs the setter first and reads the field after it, so kept is the value after
  // clamping.
  if (f == "Tb") form.SetTb(c.given), kept = form.FTb;
  if (f == "Tp") form.SetTp(c.given), kept = form.FTp;
  if (f == "Nr") form.SetNr(c.given), kept = form.FNr;
  EXPECT_EQ(kept, c.kept);
}

// Negative inputs are there to pin down the unsigned comparison: -5 becomes 4294967291, which is
// above 1000, so Tb ends at its upper limit and not at 50. In the same way -1 gives 3000 for Tp
// and 15 for Nr.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsClampTest,
    ::testing::Values(Clamp{"Tb", 20, 50}, Clamp{"Tb", 50, 50}, Clamp{"Tb", 120, 120}, Clamp{"Tb", 1000, 1000},
                      Clamp{"Tb", 1001, 1000}, Clamp{"Tb", static_cast<uint32_t>(-5), 1000},
                      Clamp{"Tp", 49, 50}, Clamp{"Tp", 3000, 3000}, Clamp{"Tp", 3001, 3000},
                      Clamp{"Tp", static_cast<uint32_t>(-1), 3000}, Clamp{"Nr", 0, 2}, Clamp{"Nr", 1, 2},
                      Clamp{"Nr", 5, 5}, Clamp{"Nr", 15, 15}, Clamp{"Nr", 16, 15},
                      Clamp{"Nr", static_cast<uint32_t>(-1), 15}));

// Starts from values that all differ from the edits made later, so a field taken over by mistake
// shows up. Tp is never edited and must come through every round as 300.
TEST_F(SettingsFormTest, FieldsAreTakenBackOnlyWhenApplied) {
  form.setPortLister([] { return QList<ReportedPort>{}; });
  form.SetComPort(2);
  form.SetBaudIndex(0);
  form.SetTb(200);
  form.SetTp(300);
  form.SetNr(3);

  // Each entry leaves the dialog by another road without "Применить". The two Escape rows send the
  // key to an inner control, so they also check that a spin edit or the port box does not keep the
  // key for itself.
  const std::vector<std::pair<const char*, std::function<void()>>> refusals = {
      {"Закрыть", [&] { click("mxFSB_Close"); }},
      {"Escape in a spin edit", [&] { QTest::keyClick(spin("SETp"), Qt::Key_Escape); }},
      {"Escape in the port box", [&] { QTest::keyClick(port()->lineEdit(), Qt::Key_Escape); }},
      {"close box", [&] { form.close(); }},
  };
  for (const auto& refusal : refusals) {
    const char* way = refusal.first;
    const std::function<void()>& act = refusal.second;
    // The same form is executed again for every way out. The checks at the start of the action
    // therefore also prove that the edits refused in the previous round are not shown again.
    const bool applied = execute([&] {
      EXPECT_EQ(port()->currentText().toStdString(), "COM2 — нет в системе");
      EXPECT_EQ(baud()->currentText().toStdString(), "9600");
      EXPECT_EQ(spin("SETb")->value(), 200);
      EXPECT_EQ(spin("SETp")->value(), 300);
      EXPECT_EQ(spin("SENrepeat")->value(), 3);
      // Item 4 is COM5 and item 3 of the speeds is 38400. If they were applied, FComPort would
      // become 5 and FBaudIndex 3, as the last part of the test expects.
      port()->setCurrentIndex(4);
      baud()->setCurrentIndex(3);
      spin("SETb")->setValue(500);
      spin("SENrepeat")->setValue(9);
      act();
    });
    EXPECT_FALSE(applied) << way;
    EXPECT_EQ(form.FResult, -1) << way;
    EXPECT_EQ(form.FComPort, 2) << way;
    EXPECT_EQ(form.FBaudIndex, 0) << way;
    EXPECT_EQ(form.FTb, 200u) << way;
    EXPECT_EQ(form.FNr, 3u) << way;
  }

  // The very same edits, this time confirmed, show that the refusals above were due to the way out
  // and not to edits that never reached the controls.
  EXPECT_TRUE(execute([&] {
    port()->setCurrentIndex(4);
    baud()->setCurrentIndex(3);
    spin("SETb")->setValue(500);
    spin("SENrepeat")->setValue(9);
    click("mxFSB_Aply");
  }));
  EXPECT_EQ(form.FResult, 1);
  EXPECT_EQ(form.FComPort, 5);
  EXPECT_EQ(form.FBaudIndex, 3);
  EXPECT_EQ(form.FTb, 500u);
  EXPECT_EQ(form.FTp, 300u);
  EXPECT_EQ(form.FNr, 9u);
}

TEST_F(SettingsFormTest, EscapeWithThePortListOpenClosesOnlyTheList) {
  form.setPortLister([] { return QList<ReportedPort>{}; });
  form.SetComPort(2);
  // The states are noted inside the dialog and checked after it has closed, because by then
  // neither the list nor the form is visible any more.
  bool listOpened = false, listClosed = false, dialogStayed = false;
  const bool applied = execute([&] {
    spin("SETb")->setValue(500);
    port()->lineEdit()->setFocus(Qt::TabFocusReason);
    // The keys go to the window and not to a widget, so Qt routes them as it does for a user:
    // Alt+Down to the focused port box, and the next Escape to the popup that is open by then.
    // Sent straight to the line edit, Escape would bypass the popup and test something else.
    QTest::keyClick(form.windowHandle(), Qt::Key_Down, Qt::AltModifier);
    listOpened = QApplication::activePopupWidget() != nullptr && port()->view()->isVisible();
    QTest::keyClick(form.windowHandle(), Qt::Key_Escape);
    listClosed = QApplication::activePopupWidget() == nullptr && !port()->view()->isVisible();
    dialogStayed = form.isVisible();
    // The edit survives and can be applied.
    EXPECT_EQ(spin("SETb")->value(), 500);
    click("mxFSB_Aply");
  });
  EXPECT_TRUE(listOpened);
  EXPECT_TRUE(listClosed);
  EXPECT_TRUE(dialogStayed);
  EXPECT_TRUE(applied);
  EXPECT_EQ(form.FTb, 500u);
  EXPECT_EQ(form.FComPort, 2);
}

TEST_F(SettingsFormTest, TypedSpinValueIsTakenWithinItsLimits) {
  form.SetTb(120);
  EXPECT_TRUE(execute([&] {
    QSpinBox* tb = spin("SETb");
    tb->setFocus();
    // With the old number selected the typed digits replace it; otherwise they would be inserted
    // into the 120 already there.
    tb->selectAll();
    QTest::keyClicks(tb, QStringLiteral("700"));
    click("mxFSB_Aply");  // takes no focus: the typed text is still in the box
  }));
  EXPECT_EQ(form.FTb, 700u);

  EXPECT_TRUE(execute([&] {
    QSpinBox* tb = spin("SETb");
    tb->setFocus();
    tb->selectAll();
    QTest::keyClicks(tb, QStringLiteral("5"));  // below 50: brought up to the lower limit
    click("mxFSB_Aply");
  }));
  EXPECT_EQ(form.FTb, 50u);
}

// The lister mixes ports that have a COM item of their own with ports that do not. The former must
// be merged into the fixed items, the latter appended after them in the reported order.
TEST_F(SettingsFormTest, ReportedPortsFollowTheComItemsWithTheirDescription) {
  form.setPortLister([] {
    return QList<ReportedPort>{{QStringLiteral("ttyUSB0"), QStringLiteral("FT232R USB UART"), {}, {}},
                               {QStringLiteral("ttyACM3"), QString(), {}, {}},
#ifdef Q_OS_LINUX
                               {QStringLiteral("ttyS2"), QStringLiteral("stands for COM3"), {}, {}},
#endif
                               {QStringLiteral("COM4"), QStringLiteral("stands for COM4"), {}, {}}};
  });
  form.SetComPort(1);
  EXPECT_TRUE(execute([&] {
    // Six COM items plus ttyUSB0 and ttyACM3 make eight. ttyS2 (COM3 on Linux) and COM4 add no
    // item; they only lend their description to items 2 and 3.
    ASSERT_EQ(port()->count(), 8) << "the COM items are not repeated";
    // A COM item the system reports carries its description; one it does not is marked.
    EXPECT_EQ(port()->itemText(0).toStdString(), "COM1 — нет в системе");
#ifdef Q_OS_LINUX
    EXPECT_EQ(port()->itemText(2).toStdString(), "COM3 — stands for COM3");
#endif
    EXPECT_EQ(port()->itemText(3).toStdString(), "COM4 — stands for COM4");
    EXPECT_EQ(port()->itemText(5).toStdString(), "COM6 — нет в системе");
    EXPECT_EQ(port()->itemText(6).toStdString(), "ttyUSB0 — FT232R USB UART");
    EXPECT_EQ(port()->itemText(7).toStdString(), "ttyACM3");
    port()->setCurrentIndex(6);
    click("mxFSB_Aply");
  }));
  // Only the system's name is stored, without the description that the item shows after the dash.
  EXPECT_EQ(form.FPort, "ttyUSB0");

  // Shown again by its item; a COM item clears the name.
  EXPECT_TRUE(execute([&] {
    // The stored name is looked up in the new list and lands on item 6 again. Choosing item 2 then
    // empties FPort and sets FComPort to 3, so a name and a COM item are not both in force.
    EXPECT_EQ(port()->currentIndex(), 6);
    port()->setCurrentIndex(2);
    click("mxFSB_Aply");
  }));
  EXPECT_EQ(form.FPort, "");
  EXPECT_EQ(form.FComPort, 3);
}

// While the dialog is shown it asks for the ports about once a second: an
// adapter plugged in appears, one pulled out goes, the chosen port stays
// chosen by its name. Closed, it asks no more.
TEST_F(SettingsFormTest, ThePortListFollowsAdaptersWhileShown) {
  // Changed while the dialog is open. The lister captures it by reference and returns its present
  // content, so appending or removing an entry acts like plugging an adapter in or out.
  QList<ReportedPort> ports{{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"),
                             QStringLiteral("A50285BI")}};
  int asked = 0;
  form.setPortLister([&] {
    ++asked;
    return ports;
  });
  // Set before the dialog opens, so the chosen port is one with an item of its own: index 6, right
  // after the six COM items.
  form.SetPort("/dev/ttyUSB0");
  EXPECT_TRUE(execute([&] {
    ASSERT_EQ(port()->count(), 7);
    EXPECT_EQ(port()->itemText(6).toStdString(), "/dev/ttyUSB0 — FT232R USB UART (FTDI), A50285BI");
    EXPECT_EQ(port()->currentIndex(), 6);
    ports.append({QStringLiteral("/dev/ttyACM0"), QStringLiteral("USB Serial"), QString(), QString()});
    // Waiting processes events, which lets the dialog's periodic query run. Five seconds leave
    // room for several queries on a slow machine, and the wait ends as soon as the count changes.
    EXPECT_TRUE(QTest::qWaitFor([&] { return port()->count() == 8; }, 5000)) << "the adapter plugged in is not listed";
    EXPECT_EQ(port()->itemText(7).toStdString(), "/dev/ttyACM0 — USB Serial");
    EXPECT_EQ(port()->currentIndex(), 6);
    // Takes out the chosen port itself. ttyACM0 moves up from item 7 to item 6, and the box must
    // not slide over to it: it falls back to the plain name /dev/ttyUSB0, with no description, and
    // that name is what gets applied.
    ports.removeFirst();
    EXPECT_TRUE(QTest::qWaitFor([&] { return port()->count() == 7; }, 5000)) << "the adapter pulled out stays listed";
    EXPECT_EQ(port()->itemText(6).toStdString(), "/dev/ttyACM0 — USB Serial");
    EXPECT_EQ(port()->currentText().toStdString(), "/dev/ttyUSB0");
    click("mxFSB_Aply");
  }));
  EXPECT_EQ(form.FPort, "/dev/ttyUSB0");
  // Read after Execute has returned. The pause that follows is longer than the interval of about a
  // second and processes events, so a query still scheduled would raise the counter.
  const int askedWhileShown = asked;
  QTest::qWait(1500);
  EXPECT_EQ(asked, askedWhileShown) << "the closed dialog still asks for the ports";
}

// Covers what happens when parts are absent: description and serial number are each joined only if
// present, and a port with nothing but a name is shown without a dash. For COM7 the vendor is not
// added in brackets, since the description already names it.
TEST(ReportedPortText, ShowsWhatTheSystemTells) {
  const std::pair<ReportedPort, const char*> cases[] = {
      {{"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A50285BI"}, "/dev/ttyUSB0 — FT232R USB UART (FTDI), A50285BI"},
      {{"/dev/ttyUSB1", "CP2102 USB to UART Bridge Controller", "Silicon Labs", ""},
       "/dev/ttyUSB1 — CP2102 USB to UART Bridge Controller (Silicon Labs)"},
      {{"COM7", "Prolific USB-to-Serial Comm Port", "Prolific", ""}, "COM7 — Prolific USB-to-Serial Comm Port"},
      {{"/dev/ttyACM0", "", "", "0001"}, "/dev/ttyACM0 — 0001"},
      {{"/dev/ttyS4", "", "", ""}, "/dev/ttyS4"},
  };
  for (const auto& [port, text] : cases) EXPECT_EQ(reportedPortText(port).toStdString(), text);
}

// The port as the settings hold it, a COM number and a name, and what the box must make of it. An
// item of -1 means that the text stands in the box without any list entry selected.
struct PortShown {
  int32_t comPort;
  const char* name;
  const char* shown;  // text of the port box
  int item;
};

class PortShownTest : public SettingsFormTest, public ::testing::WithParamInterface<PortShown> {};

// Applying unchanged keeps the port whatever the list could show for it.
TEST_P(PortShownTest, APortWithoutItemIsShownAndKept) {
  const PortShown p = GetParam();
  form.setPortLister([] { return QList<ReportedPort>{}; });
  // The number and the name are both set in every row. In the last one they compete, COM1 against
  // /dev/ttyUSB7, and the name is the one shown.
  form.SetComPort(p.comPort);
  form.SetPort(p.name);
  EXPECT_TRUE(execute([&] {
    EXPECT_EQ(port()->currentText().toStdString(), p.shown);
    EXPECT_EQ(port()->currentIndex(), p.item);
    click("mxFSB_Aply");
  }));
  // Numbers that show as empty text, 0 and -4, have to come back unchanged too: applying an
  // untouched dialog must not turn them into COM1.
  EXPECT_EQ(form.FComPort, p.comPort);
  EXPECT_EQ(form.FPort, p.name);
}

// COM3 has item 2 and carries the mark for a port the system does not report. COM9 lies beyond the
// six fixed items, so it appears as bare text with no item and no mark.
INSTANTIATE_TEST_SUITE_P(Table, PortShownTest,
                         ::testing::Values(PortShown{3, "", "COM3 — нет в системе", 2}, PortShown{9, "", "COM9", -1},
                                           PortShown{0, "", "", -1},   // ComIndex -1 in the file
                                           PortShown{-4, "", "", -1},  //
                                           PortShown{1, "/dev/ttyUSB7", "/dev/ttyUSB7", -1}));

// The table has five speeds, so index 7 points past its end. The box then shows 57600, and
// applying stores that item's index 4; unlike an unlisted port, the odd value is not preserved.
TEST_F(SettingsFormTest, BaudIndexOutsideTheTableShowsTheSpeedInEffect) {
  form.SetBaudIndex(7);
  EXPECT_TRUE(execute([&] {
    EXPECT_EQ(baud()->currentText().toStdString(), "57600");
    click("mxFSB_Aply");
  }));
  EXPECT_EQ(form.FBaudIndex, 4);
}

// ----------------------------------------------------------------------------
// The main window's button, with settings.ini in a temporary directory.

class SettingsButtonTest : public SettingsFormTest {
 protected:
  // Replaces the base fixture's empty set-up: the form gets no system ports and reports through
  // the fake dialogs, so no real message box can open and block the run.
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    ::chmod(dir.path().toLocal8Bit().constData(), 0777);
    form.setPortLister([] { return QList<ReportedPort>{}; });
    // Anything reported is expected to be an error and is kept for the test to compare. A test
    // that expects a warning has to install its own handler, as the control character test does.
    dialogs.onMessage = [this](const test::FakeDialogs::Shown& m) {
      EXPECT_EQ(m.icon, WindowDialogs::Icon::Error);
      errors.push_back({m.caption.toStdString(), m.text.toStdString()});
    };
    form.setDialogs(&dialogs);
  }
  QString path() const { return dir.filePath(QStringLiteral("settings.ini")); }

  // Replaces the whole file. The section header is added here, so callers pass only the key lines,
  // each with its newline. The file is closed on return, which makes the text visible to the reads
  // that follow.
  void writeIni(const QByteArray& keys) {
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[Settings]\n" + keys);
  }
  // The raw bytes, read past SettingsFile, to check which keys are in the file and that untouched
  // files stay identical. A file that is missing or cannot be opened gives an empty array.
  QByteArray ini() const {
    QFile f(path());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Start-up: the file into the settings and the link.
  void startUp() {
    // The settings are replaced as a whole, so calling this a second time stands for the next run
    // of the program: what was not written to the file is lost. Of the values read, the link
    // receives the two time-outs and the number of attempts.
    settings = file.read();
    link.SetTb(settings.Tb);
    link.SetTp(settings.Tp);
    link.SetNr(settings.Nr);
  }
  // Goes one level above execute: EditCommunicationSettings opens the form and, when it is
  // applied, carries the values into settings, file and link. The ctrl argument stands for the key
  // held during the click. As with execute, the driver must be in place first and inDialog must
  // close the dialog.
  bool clickSettings(bool ctrl, std::function<void()> inDialog) {
    test::ModalDriver driver(form, std::move(inDialog));
    return EditCommunicationSettings(form, settings, file, link, ctrl);
  }

  // Declared before file, whose path is built from it during construction; the two must stay in
  // this order.
  QTemporaryDir dir;
  SettingsFile file{dir.filePath(QStringLiteral("settings.ini"))};
  Settings settings;
  Tmod07 link;
  test::FakeDialogs dialogs;
  std::vector<Message> errors;
};

// Follows one value through both sets of limits: 20 from the file goes to the link as it is, the
// dialog can show no less than 50, and applying without an edit puts 50 into the link and the
// file.
TEST_F(SettingsButtonTest, TimeOutBelowTheLimitIsShownAndStoredAs50) {
  writeIni("Tb=20\n");
  startUp();
  EXPECT_EQ(link.Tb, 20u) << "taken as it is at start-up";
  EXPECT_TRUE(clickSettings(false, [&] {
    EXPECT_EQ(spin("SETb")->value(), 50);
    click("mxFSB_Aply");
  }));
  EXPECT_EQ(link.Tb, 50u);
  EXPECT_EQ(file.read().Tb, 50u);
}

// A value in the file outside the one range is taken as its nearest limit at
// start-up, and the dialog shows it within its own limits.
struct FileValue {
  const char* line;
  const char* spin;
  // A pointer to the link's member, so that one test body can read Tb, Tp or Nr as the row
  // demands.
  uint32_t Tmod07::*field;
  // What the link gets at start-up; shown, below, is what the spin box makes of it. The two differ
  // where the dialog's lower limit is the higher one.
  uint32_t taken;
  int shown;
};
// GoogleTest finds this overload through the argument's namespace and prints the ini line for a
// failing row in place of the struct's raw bytes.
void PrintTo(const FileValue& c, std::ostream* os) { *os << c.line; }

class SettingsFileValueTest : public SettingsButtonTest, public ::testing::WithParamInterface<FileValue> {};

TEST_P(SettingsFileValueTest, OutsideTheRangeIsTheNearestLimitAndTheDialogShowsIt) {
  const FileValue& c = GetParam();
  writeIni(QByteArray(c.line) + "\n");
  startUp();
  EXPECT_EQ(link.*c.field, c.taken) << "taken at start-up";
  EXPECT_FALSE(clickSettings(false, [&] {
    EXPECT_EQ(spin(c.spin)->value(), c.shown);
    click("mxFSB_Close");
  }));
  // Opening the dialog displayed a corrected value, but closing it must not pass that on: with
  // Tb=-5 the box shows 50 and the link keeps 0.
  EXPECT_EQ(link.*c.field, c.taken);
}

// Here a negative number is read as signed and goes to the lower limit, so Tb=-1 gives 0, whereas
// the form's unsigned setters would send the same number to the top. The upper limits agree on
// both sides, hence 1000, 3000 and 15 appear twice in their rows.
INSTANTIATE_TEST_SUITE_P(Table, SettingsFileValueTest,
                         ::testing::Values(FileValue{"Tb=-5", "SETb", &Tmod07::Tb, 0, 50},
                                           FileValue{"Tb=-1", "SETb", &Tmod07::Tb, 0, 50},
                                           FileValue{"Tb=5000", "SETb", &Tmod07::Tb, 1000, 1000},
                                           FileValue{"Tp=-1", "SETp", &Tmod07::Tp, 0, 50},
                                           FileValue{"Tp=100000", "SETp", &Tmod07::Tp, 3000, 3000},
                                           FileValue{"Nr=-1", "SENrepeat", &Tmod07::Nr, 1, 2},
                                           FileValue{"Nr=99", "SENrepeat", &Tmod07::Nr, 15, 15}),
                         [](const auto& info) {
                           std::string name = info.param.line;
                           // GoogleTest accepts only letters, digits and underscores in a test
                           // name, so "Tb=-5" becomes "Tb__5". New rows must still differ after
                           // this replacement, because duplicate names are rejected.
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// Three values of the same setting are in play: 0 in the file, 1 in the link and 2 in the dialog.
// Both ways of leaving without applying must keep the first two, and only "Применить" makes all of
// them 2.
TEST_F(SettingsButtonTest, ZeroAttemptsShowAs2AndAreKeptByClosing) {
  writeIni("Nr=0\n");
  startUp();
  EXPECT_EQ(link.Nr, 1u) << "at least one attempt";
  EXPECT_FALSE(clickSettings(false, [&] {
    EXPECT_EQ(spin("SENrepeat")->value(), 2);
    click("mxFSB_Close");
  }));
  EXPECT_EQ(link.Nr, 1u);
  EXPECT_EQ(ini(), QByteArray("[Settings]\nNr=0\n")) << "the file is not touched";

  EXPECT_FALSE(clickSettings(false, [&] { QTest::keyClick(spin("SETp"), Qt::Key_Escape); }));
  EXPECT_EQ(link.Nr, 1u);

  EXPECT_TRUE(clickSettings(false, [&] { click("mxFSB_Aply"); }));
  EXPECT_EQ(link.Nr, 2u);
  EXPECT_EQ(file.read().Nr, 2u);
}

TEST_F(SettingsButtonTest, CtrlClickWritesTheServiceMarkerAtOnceEvenWhenClosed) {
  // No file exists yet, so the settings are the defaults; the Tb of 120 expected at the end comes
  // from there.
  startUp();
  EXPECT_FALSE(settings.serviceMode());
  EXPECT_FALSE(clickSettings(true, [&] {
    // Read while the dialog is still open, which is the only moment that tells a write before
    // showing from a write on closing.
    EXPECT_TRUE(file.read().serviceMode()) << "written before the dialog shows";
    click("mxFSB_Close");
  }));
  EXPECT_FALSE(settings.serviceMode()) << "service mode starts with the next run";
  const Settings next = file.read();
  EXPECT_TRUE(next.serviceMode());
  const QByteArray text = ini();
  // The marker must be written alone. Finding either key here would mean that the dialog's values
  // were saved along with it although the dialog was closed.
  EXPECT_FALSE(text.contains("ComIndex") || text.contains("Tb=")) << text.constData();
  EXPECT_EQ(link.Tb, 120u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(SettingsButtonTest, Com3At19200IsAppliedAtOnceAndWritten) {
  // User is a key the dialog has no control for; it has to survive the rewriting of the file. The
  // port and speed are left out, so the dialog opens with the defaults COM1 and 57600.
  writeIni("Tb=130\nTp=260\nNr=6\nUser=x\n");
  startUp();
  EXPECT_TRUE(clickSettings(false, [&] {
    EXPECT_EQ(port()->currentText().toStdString(), "COM1 — нет в системе");
    EXPECT_EQ(baud()->currentText().toStdString(), "57600");
    // Searched by the item's data, since the visible text also holds a description or the mark for
    // a missing port. The speeds have plain texts and can be found by them.
    port()->setCurrentIndex(port()->findData(QStringLiteral("COM3")));
    baud()->setCurrentIndex(baud()->findText(QStringLiteral("19200")));
    click("mxFSB_Aply");
  }));
  EXPECT_EQ(settings.ComPortNumber, 3);
  EXPECT_EQ(settings.BaudIndex, 1);
  EXPECT_EQ(settings.portName(), "COM3");
  EXPECT_EQ(settings.baudRate(), 19200u);

  // Keys already in the file keep their lines and new ones follow them, so
  // the file shows the values, not the order of the writes.
  const QByteArray text = ini();
  // The file counts ports from 0 and the settings from 1, so COM3 is ComIndex=2. 19200 is the
  // second speed and therefore BrIndex=1.
  for (const char* k : {"ComIndex=2", "BrIndex=1", "Tb=130", "Tp=260", "Nr=6"})
    EXPECT_TRUE(text.contains(k)) << k << " in " << text.constData();
  EXPECT_TRUE(text.contains("User=x"));
  EXPECT_TRUE(errors.empty());
}

TEST_F(SettingsButtonTest, TypedPortNameRoundTripsThroughTheFile) {
  startUp();
  EXPECT_TRUE(clickSettings(false, [&] {
    port()->lineEdit()->selectAll();
    QTest::keyClicks(port()->lineEdit(), QStringLiteral("/dev/ttyUSB7"));
    click("mxFSB_Aply");
  }));
  EXPECT_EQ(settings.portName(), "/dev/ttyUSB7");

  // Reloading from the file between the steps makes sure the name is checked as stored and not as
  // left in memory by the dialog.
  startUp();  // the next run
  EXPECT_EQ(settings.portName(), "/dev/ttyUSB7");
  EXPECT_TRUE(clickSettings(false, [&] {
    EXPECT_EQ(port()->currentText().toStdString(), "/dev/ttyUSB7");
    click("mxFSB_Aply");
  }));
  startUp();
  EXPECT_EQ(settings.portName(), "/dev/ttyUSB7");

  // Back to a COM item: the name is gone from the file.
  EXPECT_TRUE(clickSettings(false, [&] {
    port()->setCurrentIndex(1);
    click("mxFSB_Aply");
  }));
  startUp();
  EXPECT_EQ(settings.portName(), "COM2");
  EXPECT_FALSE(ini().contains("Port="));

  // "com4" typed is the COM4 item.
  EXPECT_TRUE(clickSettings(false, [&] {
    // Typed over the old text in lower case. It must be recognised as the fixed item, which stores
    // number 4 and an empty name, and not be saved as a port called "com4".
    port()->lineEdit()->selectAll();
    QTest::keyClicks(port()->lineEdit(), QStringLiteral("com4"));
    click("mxFSB_Aply");
  }));
  EXPECT_EQ(file.read().ComPortNumber, 4);
  EXPECT_EQ(file.read().Port, "");
}

// A converter's address typed into the port box: for tcp:// the speed box is
// off and says the converter sets the speed; rfc2217:// sets it itself. The
// address, the modem's number and init string and the network time-outs
// reach settings.ini under keys of their own.
TEST_F(SettingsButtonTest, RemoteMetersAreTypedAppliedAndWritten) {
  startUp();
  EXPECT_TRUE(clickSettings(false, [&] {
    QLabel* hint = child<QLabel>("L_SpeedHint");
    // A widget counts as visible only while its window is shown, so the hint has to be checked
    // from inside the open dialog.
    EXPECT_FALSE(hint->isVisible());
    EXPECT_TRUE(baud()->isEnabled());
    port()->lineEdit()->selectAll();
    // The characters arrive one by one as from a keyboard, and the hint and the speed box must
    // have followed by the time the last one is in, without leaving the field.
    QTest::keyClicks(port()->lineEdit(), QStringLiteral("tcp://10.0.0.5:4001"));
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text().toStdString(), "скорость задаёт преобразователь");
    EXPECT_FALSE(baud()->isEnabled());
    port()->lineEdit()->selectAll();
    QTest::keyClicks(port()->lineEdit(), QStringLiteral("rfc2217://[::1]:2217"));
    EXPECT_FALSE(hint->isVisible());
    EXPECT_TRUE(baud()->isEnabled());
    port()->lineEdit()->selectAll();
    QTest::keyClicks(port()->lineEdit(), QStringLiteral("tcp://10.0.0.5:4001"));
    spin("SENetReply")->selectAll();
    QTest::keyClicks(spin("SENetReply"), QStringLiteral("3500"));
    click("mxFSB_Aply");
  }));
  EXPECT_EQ(settings.portName(), "tcp://10.0.0.5:4001");
  EXPECT_EQ(settings.NetReply, 3500u);
  EXPECT_TRUE(ini().contains("Port=tcp://10.0.0.5:4001"));
  EXPECT_TRUE(ini().contains("NetReply=3500"));
  // An empty phone number leaves no key in the file.
  EXPECT_FALSE(ini().contains("Phone="));

  // A modem on a serial port: the number and the init string.
  EXPECT_TRUE(clickSettings(false, [&] {
    // With no ModemInit in the file the field offers ATZ, which is why it is selected before
    // typing, while the empty phone field is not.
    EXPECT_EQ(child<QLineEdit>("mxFE_ModemInit")->text().toStdString(), "ATZ");
    port()->lineEdit()->selectAll();
    QTest::keyClicks(port()->lineEdit(), QStringLiteral("/dev/ttyUSB1"));
    QTest::keyClicks(child<QLineEdit>("mxFE_Phone"), QStringLiteral("+7 900 123-45-67"));
    child<QLineEdit>("mxFE_ModemInit")->selectAll();
    QTest::keyClicks(child<QLineEdit>("mxFE_ModemInit"), QStringLiteral("AT&F"));
    click("mxFSB_Aply");
  }));
  startUp();  // the next run
  EXPECT_EQ(settings.portName(), "/dev/ttyUSB1");
  EXPECT_EQ(settings.Phone, "+7 900 123-45-67");
  EXPECT_EQ(settings.ModemInit, "AT&F");
  // Set in the first dialog and not touched in the second: applying the modem's fields must carry
  // the network time-out along unchanged.
  EXPECT_EQ(settings.NetReply, 3500u);
}

// A control character in the phone number or the init string would reach
// the modem as the end of one command and the start of another: "Применить"
// refuses it, whether pasted or read from settings.ini, with the character
// selected in its field and nothing stored; once it is deleted, the text is
// applied.
struct ControlCase {
  const char* name;
  const char* field;
  // The field's caption as the warning quotes it, compared word for word.
  const char* label;
  bool pasted;      // else read from settings.ini
  const char* raw;  // pasted, or the value in the file
  // The refused character in escaped form, for example a backslash and an r for a carriage return.
  // It is used both in the expected message and to identify the character selected in the field.
  const char* shown;
  const char* applied;  // after the character is deleted
};
// Prints the row's name only, which also keeps raw control characters out of the test's output.
void PrintTo(const ControlCase& c, std::ostream* os) { *os << c.name; }
class SettingsControlCharacter : public SettingsButtonTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(SettingsControlCharacter, IsRefusedAtApplyWithTheCharacterMarked) {
  const ControlCase& c = GetParam();
  const bool isPhone = std::string(c.field) == "mxFE_Phone";
  // This local array hides the fixture's member called file; startUp still reads through the
  // member. Rows that paste start from a file with a harmless Tb line, the others have the control
  // character in the file from the beginning.
  const QByteArray file = c.pasted ? QByteArray("Tb=120\n")
                                   : QByteArray(isPhone ? "Phone=" : "ModemInit=") + QByteArray(c.raw) + "\n";
  writeIni(file);
  startUp();
  const Settings before = settings;
  std::vector<test::FakeDialogs::Shown> shown;
  // Takes the place of the handler from SetUp, which would fail here because the refusal comes as
  // a warning and not as an error.
  dialogs.onMessage = [&](const test::FakeDialogs::Shown& m) { shown.push_back(m); };
  // The field, the text pasted over what it holds (Ctrl+V) where the row says so.
  const auto enter = [&] {
    // For rows read from the file the field already holds the text, so only the pasting rows
    // change anything. It is called in both dialogs, since the refused text was not stored and has
    // to be entered again.
    auto* edit = child<QLineEdit>(c.field);
    if (c.pasted) {
      QGuiApplication::clipboard()->setText(QString::fromUtf8(c.raw));
      edit->setFocus(Qt::TabFocusReason);
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    }
    return edit;
  };
  bool stayed = false, focused = false;
  QString selected;
  EXPECT_FALSE(clickSettings(false, [&] {
    QLineEdit* edit = enter();
    click("mxFSB_Aply");
    // Sampled between the refused "Применить" and the closing click. Afterwards the form is hidden
    // and could no longer tell whether it had stayed open.
    stayed = form.isVisible();
    focused = form.focusWidget() == edit;
    selected = edit->selectedText();
    click("mxFSB_Close");
  }));
  EXPECT_TRUE(stayed) << "the dialog closed";
  EXPECT_TRUE(focused);
  EXPECT_EQ(selected.toStdString().size(), 1u);
  // The selection is a single character, which controlCharacterIn turns into its escaped form, so
  // an invisible character can be compared with the row.
  EXPECT_TRUE(controlCharacterIn(selected.toStdString()) == c.shown) << "selected: " << selected.toStdString();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].icon, WindowDialogs::Icon::Warning);
  EXPECT_EQ(shown[0].text.toStdString(), std::string("Поле «") + c.label + "» содержит управляющий символ " + c.shown +
                                             ", с которым модем получил бы лишние команды. Удалите его.");
  // Byte for byte the file as it was written, so neither the refused text nor any other field of
  // the dialog was saved.
  EXPECT_EQ(ini(), "[Settings]\n" + file) << "nothing stored";
  EXPECT_EQ(settings.Phone, before.Phone);
  EXPECT_EQ(settings.ModemInit, before.ModemInit);

  // Deleted with the key, the rest is applied.
  shown.clear();
  EXPECT_TRUE(clickSettings(false, [&] {
    QLineEdit* edit = enter();
    click("mxFSB_Aply");
    // Delete removes just the selection left by the refusal. From "5550123\rATH" that takes the
    // carriage return alone and leaves "5550123ATH", which the second click applies.
    QTest::keyClick(edit, Qt::Key_Delete);
    click("mxFSB_Aply");
  }));
  // One warning from the first click and none from the second.
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(isPhone ? settings.Phone : settings.ModemInit, c.applied);
}

// Each row has exactly one control character, so a single deletion is enough for the text to be
// accepted. In the escape row the hexadecimal sequence ends at the bracket, which is no
// hexadecimal digit, and the printable "[2J" stays in the number.
INSTANTIATE_TEST_SUITE_P(
    PhoneAndModemInit, SettingsControlCharacter,
    ::testing::Values(
        ControlCase{"PhonePasted", "mxFE_Phone", "Номер телефона", true, "5550123\rATH", "\\r", "5550123ATH"},
        ControlCase{"ModemInitPasted", "mxFE_ModemInit", "Строка инициализации", true, "ATZ\nATD911", "\\n", "ATZATD911"},
        ControlCase{"PhoneFromTheFile", "mxFE_Phone", "Номер телефона", false, "555\x1b[2J0123", "\\x1B", "555[2J0123"},
        ControlCase{"ModemInitFromTheFile", "mxFE_ModemInit", "Строка инициализации", false, "AT\tZ", "\\t", "ATZ"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsButtonTest, APortThatDoesNotExistFailsWhenUsed) {
  startUp();
  // A path inside the temporary directory that is never created. The dialog accepts it without
  // trying it; the failure appears only when the link opens the port.
  const QString missing = dir.filePath(QStringLiteral("no-such-port"));
  EXPECT_TRUE(clickSettings(false, [&] {
    port()->lineEdit()->selectAll();
    QTest::keyClicks(port()->lineEdit(), missing);
    click("mxFSB_Aply");
  }));
  EXPECT_FALSE(link.OpenPort(settings.portName(), settings.baudRate()));
  EXPECT_EQ(link.LinkStatus, link::PortFailed);
}

TEST_F(SettingsButtonTest, VerificationCheckBoxIsWrittenWhenChanged) {
  startUp();
  EXPECT_TRUE(settings.Verify);
  EXPECT_TRUE(clickSettings(false, [&] {
    auto* verify = child<QCheckBox>("mxFCB_Verify");
    EXPECT_TRUE(verify->isChecked());
    // Clicks near the left edge, on the box itself. The middle of the widget may lie to the right
    // of a short caption, where a check box does not react.
    QTest::mouseClick(verify, Qt::LeftButton, {}, QPoint(6, verify->height() / 2));
    click("mxFSB_Aply");
  }));
  EXPECT_FALSE(settings.Verify);
  EXPECT_FALSE(file.read().Verify);

  // The second round opens with the stored value and applies it untouched, so a box that came up
  // with its default would switch the setting on again.
  EXPECT_TRUE(clickSettings(false, [&] {
    EXPECT_FALSE(child<QCheckBox>("mxFCB_Verify")->isChecked());
    click("mxFSB_Aply");
  }));
  EXPECT_FALSE(file.read().Verify);
}

TEST_F(SettingsButtonTest, ShowChangesIsOffUntilCheckedAndThenWrittenToTheFile) {
  startUp();
  EXPECT_FALSE(settings.ShowChanges);
  EXPECT_TRUE(clickSettings(false, [&] {
    auto* box = child<QCheckBox>("mxFCB_ShowChanges");
    EXPECT_EQ(box->text(), QStringLiteral("Показывать изменения перед записью"));
    // Compares the width the caption asks for with the width the form gives it, so a longer text
    // or a narrower form fails here.
    EXPECT_LE(box->sizeHint().width(), box->width()) << "the caption fits";
    EXPECT_GE(box->y(), child<QCheckBox>("mxFCB_Verify")->geometry().bottom());
    EXPECT_FALSE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    click("mxFSB_Aply");
  }));
  EXPECT_TRUE(settings.ShowChanges);
  EXPECT_TRUE(file.read().ShowChanges);
  EXPECT_TRUE(ini().contains("ShowChanges=1"));
}

// The bus address: shown as the file has it, typed from the keyboard in its
// turn after the remote meter's fields, applied into the settings and the
// file; a typed text that is no address is refused at "Применить".
TEST_F(SettingsButtonTest, TheMetersAddressIsShownTypedAndWritten) {
  writeIni("Address=7\n");
  startUp();
  EXPECT_EQ(settings.Address, 7);
  EXPECT_TRUE(clickSettings(false, [&] {
    EXPECT_EQ(child<QLabel>("Label14")->text(), QStringLiteral("Адрес прибора:"));
    QSpinBox* address = spin("SEAddress");
    EXPECT_EQ(address->value(), 7);
    EXPECT_EQ(address->minimum(), 0);
    EXPECT_EQ(address->maximum(), 99);
    // The address has to sit between the last network time-out and the buttons; the two
    // comparisons guard the form's fixed layout against overlaps.
    EXPECT_GE(address->y(), spin("SENetGap")->geometry().bottom());
    EXPECT_LE(address->geometry().bottom(), child<QPushButton>("mxFSB_Aply")->y());
    // Tab from the last remote field reaches the address.
    QWidget* next = spin("SENetGap")->nextInFocusChain();
    while (next && (spin("SENetGap")->isAncestorOf(next) || next->focusPolicy() == Qt::NoFocus)) next = next->nextInFocusChain();
    // The loop above passes over SENetGap's own inner editor and over widgets that take no focus,
    // so next is the control where the user really arrives.
    EXPECT_EQ(next, address);
    address->selectAll();
    QTest::keyClicks(address, "12");
    click("mxFSB_Aply");
  }));
  EXPECT_EQ(settings.Address, 12);
  EXPECT_TRUE(ini().contains("Address=12"));

  // Address 0 is stored by removing the key, not by writing Address=0, so the line written a
  // moment ago has to disappear.
  EXPECT_TRUE(clickSettings(false, [&] {
    QSpinBox* address = spin("SEAddress");
    address->selectAll();
    QTest::keyClick(address, Qt::Key_0);
    click("mxFSB_Aply");
  }));
  EXPECT_EQ(settings.Address, 0);
  EXPECT_FALSE(ini().contains("Address"));
}

TEST_F(SettingsButtonTest, FailedWriteIsReportedNamingTheFileAndValuesStayInEffect) {
  writeIni("Tb=130\n");
  ::chmod(path().toLocal8Bit().constData(), 0444);
  ::chmod(dir.path().toLocal8Bit().constData(), 0555);
  // Reading still works at this point, but the file and its directory are both without write
  // permission, so neither rewriting the file in place nor putting a new one in its stead can
  // succeed.
  startUp();
  // Root writes through permissions; run the click as nobody.
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(seteuid(65534), 0);
  }
  // The click is made with Ctrl held, which adds the write of the service marker before the dialog
  // to the write on applying. That is why two errors are expected.
  const bool applied = clickSettings(true, [&] {
    spin("SETb")->setValue(400);
    click("mxFSB_Aply");
  });
  // Done before any further check and before the directory's mode is restored: user 65534 does not
  // own the directory and could not change it, and the tests that follow must not run under that
  // identity.
  if (root) {
    ASSERT_EQ(seteuid(0), 0);
  }
  ::chmod(dir.path().toLocal8Bit().constData(), 0777);

  EXPECT_TRUE(applied);
  const Message expected{"Ошибка", "Ошибка записи в файл " + path().toStdString() + ".     "};
  ASSERT_EQ(errors.size(), 2u) << "the marker, then the settings";
  EXPECT_EQ(errors[0], expected);
  EXPECT_EQ(errors[1], expected);
  // The failed write must not undo the change: 400 goes to the link and the settings, while the
  // file keeps its 130.
  EXPECT_EQ(link.Tb, 400u) << "in effect for the run";
  EXPECT_EQ(settings.Tb, 400u);
  EXPECT_EQ(ini(), QByteArray("[Settings]\nTb=130\n"));
}

}  // namespace
}  // namespace orbis

namespace orbis {
namespace {

// The serial devices beside COM1..COM6: USB and Bluetooth ports, and built-in
// ones only where a UART stands behind them; the rest of /dev is not listed.
TEST(SerialDevices, AreTheAdaptersAndTheBuiltInPortsWithAUart) {
  // Two temporary directories stand in for /dev and for the system's tree of port types, so the
  // result does not depend on the machine's hardware.
  QTemporaryDir dev, sys;
  ASSERT_TRUE(dev.isValid() && sys.isValid());
  // Ordinary empty files are enough, since the choice rests on the name and, for built-in ports,
  // on the type file.
  for (const char* name : {"ttyUSB0", "ttyACM1", "rfcomm0", "ttyS0", "ttyS4", "ttyS7", "ttyAMA0", "tty1", "null"}) {
    QFile f(dev.filePath(QString::fromLatin1(name)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // Creates the directory for one port with its type file inside. A port for which this is not
  // called has no such file, which is a case of its own.
  const auto type = [&](const char* name, const char* value) {
    ASSERT_TRUE(QDir(sys.path()).mkpath(QString::fromLatin1(name)));
    QFile f(sys.filePath(QString::fromLatin1(name) + QStringLiteral("/type")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(value);
  };
  type("ttyS0", "4\n");
  type("ttyS4", "0\n");  // reserved by the kernel, no UART
  // ttyS7 tells no type at all.
  const QStringList found = SerialDevicesIn(dev.path(), sys.path());
  const QString d = dev.path() + QLatin1Char('/');
  // The order is part of the expectation: sorted by name with capitals before small letters, so
  // ttyACM1 comes before ttyS0 and ttyUSB0 last. ttyS4 drops out for its type 0, and ttyS7 has no
  // type file.
  EXPECT_EQ(found, (QStringList{d + "rfcomm0", d + "ttyACM1", d + "ttyS0", d + "ttyUSB0"}));
}

TEST_F(SettingsFormTest, ThePortBoxSaysThatAPathCanBeTyped) {
  EXPECT_TRUE(port()->toolTip().contains(QStringLiteral("Введите его имя или путь"))) << port()->toolTip().toStdString();
  EXPECT_TRUE(port()->isEditable());
}


// A converter's address or a device path typed into the port box is shown
// whole, under a label that names what the box takes.
TEST_F(SettingsFormTest, AnAddressIsShownWholeInThePortBox) {
  // Shown without Execute, because only the layout is measured and nothing has to be applied.
  // Waiting for the window makes sure the geometry is settled first.
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  auto* name = child<QLabel>("Label1");
  EXPECT_LE(name->sizeHint().width(), name->width());
  EXPECT_LT(name->geometry().right(), port()->x());
  for (const char* typed : {"tcp://192.168.100.1:47401", "rfc2217://10.10.10.10:2217", "/dev/ttyUSB0", "COM12"}) {
    QLineEdit* edit = port()->lineEdit();
    edit->setText(QString::fromUtf8(typed));
    // Puts the cursor at the start, so the field is scrolled to the beginning of the text.
    edit->home(false);
    const int needed = edit->fontMetrics().horizontalAdvance(edit->text());
    // Four pixels are held back from the field's inner width, so a text that would fill it to the
    // very edge does not count as fitting.
    EXPECT_LE(needed, edit->contentsRect().width() - 4) << typed;
  }
}

// The remote-speed hint is drawn smaller than the form's text, and making the
// form asks Qt for no impossible font.
TEST(SettingsFormFont, TheHintIsSmallerWithoutAFontWarning) {
  // This test uses no fixture, so the application object has to be created here before the form.
  test::testApp();
  // Static so that the handler below can use it without capturing anything; a lambda with captures
  // does not convert to the plain function pointer that Qt takes. It outlives the test, hence the
  // clearing before use.
  static QStringList warnings;
  warnings.clear();
  // The handler applies to the whole process and swallows every message, so it is in place only
  // while the form is constructed, and the previous one is put back straight after.
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
  auto form = std::make_unique<TSettingsForm>();
  qInstallMessageHandler(previous);
  EXPECT_TRUE(warnings.filter(QStringLiteral("QFont")).isEmpty()) << warnings.join(u'\n').toStdString();
  auto* hint = form->findChild<QLabel*>(QStringLiteral("L_SpeedHint"));
  ASSERT_NE(hint, nullptr);
  // QFontInfo gives the size of the font really used. QFont itself answers -1 in pixels when its
  // size was set in points, which would make the comparison meaningless.
  EXPECT_LT(QFontInfo(hint->font()).pixelSize(), QFontInfo(form->font()).pixelSize());
  EXPECT_GT(QFontInfo(hint->font()).pixelSize(), 4);
}

}  // namespace
}  // namespace orbis
