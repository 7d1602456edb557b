// Undo and redo of the editor through the window's own events: gestures, the
// setup and device options dialogs, files and device commands, each one step;
// every undo and redo puts back the editor and what the window shows. And the
// question about unsaved edits when the window is closed.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QSignalSpy>
#include <QTimer>
#include <functional>
#include <optional>

#include "app/configfile.h"
#include "model/configcompare.h"
#include "ops/operations.h"
#include "tests/support/emulatorfixture.h"
#include "tests/ui/mainwindow.h"
#include "tests/ui/modaldriver.h"
#include "ui/uglobaloptions.h"
#include "ui/usetup.h"

namespace orbis {
namespace {

// What the window shows of the editor.
struct Shown {
  // Slots are numbered from 1 in the window and from 0 in the array, so slot 4 is slot[3].
  struct Slot {
    int pictureKind = -1;  // the scheme picture lying on the slot, -1 for none
    QString summary, formula;
    QColor summaryColour;
    bool setupEnabled = false;
    QRgb fill = 0;  // the drop area as painted
  };
  std::array<Slot, kSystems> slot;
  QStringList totals;
  bool writeEnabled = false, saveEnabled = false;
  // Compared last in expectSame, it catches differences in the window that none of the fields
  // above stands for.
  QImage painted;  // the whole window
};

// Fixture for a window with its setup and device options dialogs connected. The helpers act
// through mouse and key events. ws.state() tells what the editor holds and shown() what the window
// displays; a test takes both before and after and compares them with expectSame.
class EditorWindowTest : public test::MainWindowTest {
 protected:
  // The window comes first, since both dialogs are constructed with form.get(). The callbacks look
  // up setup and options when they run, so both objects have to exist whenever a dialog can be
  // opened.
  void SetUp() override {
    createForm();
    activate();
    setup = std::make_unique<TSetupForm>(ws, form.get());
    // Messages of the setup dialog are collected here instead of failing at once; TearDown fails
    // the test if there were any.
    setupDialogs.onMessage = [this](const test::FakeDialogs::Shown& m) { warnings << m.text; };
    setup->setDialogs(&setupDialogs);
    form->setSetupDialog([this](int n) { SetupSystem(*setup, ws, n); });
    options = std::make_unique<TGlobalOptionsForm>(ws.ConfigImage, form.get());
    form->setDeviceOptionsDialog([this] { ShowDeviceOptions(*options); });
  }
  // The dialogs were given the window's pointer when they were built, so they are destroyed while
  // it still exists.
  void TearDown() override {
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(' ').toStdString();
    options.reset();
    setup.reset();
  }

  // The offscreen platform leaves a closed dialog the active window; a window
  // system gives the activation back to its owner.
  void activate() {
    // Events left over from the closing dialog are handled first, so that they cannot take the
    // activation away again afterwards. Keyboard shortcuts such as Ctrl+Z need the window to be
    // active.
    QCoreApplication::processEvents();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  }
  // The click goes to the window at the button's place and so takes the same way as a user's. A
  // disabled button would swallow it silently, hence the check. A failed ASSERT leaves this helper
  // but not the test that called it.
  void click(const QString& button) {
    auto* b = child<QPushButton>(button);
    ASSERT_TRUE(b->isEnabled()) << button.toStdString();
    QTest::mouseClick(window(), Qt::LeftButton, {}, b->mapTo(form.get(), b->rect().center()));
  }
  void key(Qt::Key k, Qt::KeyboardModifiers m) { QTest::keyClick(form.get(), k, m); }
  void undo() { key(Qt::Key_Z, Qt::ControlModifier); }
  QAction* undoAction() const { return child<QAction>(QStringLiteral("UndoAction")); }
  QAction* redoAction() const { return child<QAction>(QStringLiteral("RedoAction")); }

  // "Настроить" of slot n: the DU of the first flow channel typed (none when
  // empty), "Применить".
  void setUpDiameter(int n, const QString& du) {
    // The driver gets its script before the click below opens the dialog. By the time click
    // returns, the dialog has been closed and the window needs its activation back.
    test::ModalDriver driver(*setup, [&] {
      if (du.isEmpty()) {
        // The dialog's "Применить" has the same object name as the main window's button for slot
        // 1; searching from setup finds the dialog's own.
        QTest::mouseClick(setup->findChild<QPushButton*>(QStringLiteral("mxFSB_SetupSys1")), Qt::LeftButton);
        return;
      }
      QLineEdit* edit = setup->findChild<QComboBox*>(QStringLiteral("mxFCB_DU1"))->lineEdit();
      edit->setFocus(Qt::MouseFocusReason);
      // Selecting and deleting first empties the field, so that the digits typed do not join the
      // old diameter.
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Delete);
      QTest::keyClicks(edit, du);
      QTest::mouseClick(setup->findChild<QPushButton*>(QStringLiteral("mxFSB_SetupSys1")), Qt::LeftButton);
    });
    click(QStringLiteral("mxFSB_SetupSys%1").arg(n));
    activate();
  }
  // "Общие настройки прибора": the network address typed, "Применить".
  void setBusAddress(const QString& address) {
    test::ModalDriver driver(*options, [&] {
      auto* f = options->findChild<QLineEdit*>(QStringLiteral("mxFFE_BusAddr"));
      f->setFocus();
      // Typing replaces the selected text, so the old address needs no deleting.
      f->selectAll();
      QTest::keyClicks(f, address);
      QTest::mouseClick(options->findChild<QPushButton*>(QStringLiteral("mxFSB_SetupSys1")), Qt::LeftButton);
    });
    click(QStringLiteral("mxFSB_DeviceOptions"));
    activate();
  }
  // saveConfigFile returns an optional that is empty on success. After a failure the test is
  // marked failed, but the path is still returned.
  QString writeFile(const QString& name, const TConfigImage& image) {
    const QString path = dir.filePath(name);
    EXPECT_FALSE(saveConfigFile(image, path).has_value());
    return path;
  }
  void openFile(const QString& path) {
    // The chooser's answer has to be in place before the click that asks for it.
    dialogs.openAnswer = path;
    click(QStringLiteral("mxFSB_ReadFromFile"));
  }

  // Reads the window back through its widgets. It moves the mouse, so call it between gestures and
  // not while a picture is being dragged.
  Shown shown() {
    // Away from every control, so that no hover shows in the picture.
    QTest::mouseMove(window(), QPoint(kWindowWidth - 3, 5));
    Shown s;
    for (int n = 1; n <= kSystems; ++n) {
      Shown::Slot& slot = s.slot[static_cast<size_t>(n - 1)];
      // A picture belongs to the slot when it is visible, 100 wide and exactly one pixel right of
      // and below the slot's corner. One that lies even a pixel off leaves pictureKind at -1, so a
      // wrong position shows up as a missing picture.
      const QPoint origin = form->slotRect(n).topLeft() + QPoint(1, 1);
      for (SchemePicture* p : form->findChildren<SchemePicture*>())
        if (p->isVisible() && p->width() == 100 && p->pos() == origin) {
          // Here -1 still means that no picture was found yet; a second match on the same slot is
          // an error, not a replacement.
          EXPECT_EQ(slot.pictureKind, -1) << "two pictures on slot " << n;
          slot.pictureKind = p->kind();
        }
      auto* info = child<QLabel>(QStringLiteral("L_SysInfo%1").arg(n));
      slot.summary = info->text();
      slot.summaryColour = info->palette().color(QPalette::WindowText);
      slot.formula = text(QStringLiteral("L_Formula_Sys%1").arg(n));
      slot.setupEnabled = child<QPushButton>(QStringLiteral("mxFSB_SetupSys%1").arg(n))->isEnabled();
      // One pixel near the corner stands for the colour of the whole area.
      slot.fill = child<DropArea>(QStringLiteral("S_System%1").arg(n))->grab().toImage().pixel(5, 5);
    }
    for (const char* l : {"L_G_Total", "L_T_Total", "L_G_Used", "L_T_Used", "L_G_Ost", "L_T_Ost"})
      s.totals << text(QString::fromLatin1(l));
    s.writeEnabled = child<QPushButton>("mxFSB_Write")->isEnabled();
    s.saveEnabled = child<QPushButton>("mxFSB_SaveToFile")->isEnabled();
    // The model label and the packet counters tell of the meter, not of the editor.
    s.painted = form->grab().toImage();
    // Blacked out, both labels give the same pixels in every picture, so packets counted between
    // two calls cannot make them differ.
    QPainter blank(&s.painted);
    for (const char* l : {"L_Modif", "L_Packets"}) {
      const QWidget* w = child<QLabel>(QString::fromLatin1(l));
      blank.fillRect(QRect(w->mapTo(form.get(), QPoint(0, 0)), w->size()), Qt::black);
    }
    return s;
  }

  // Compares member by member instead of with one ==, so that a failure names the part that
  // differs and the others are still checked. A member added to EditorState needs its own line
  // here, or a difference in it goes unnoticed.
  static void expectSame(const EditorState& a, const EditorState& b) {
    EXPECT_TRUE(a.ConfigImage == b.ConfigImage) << "image";
    EXPECT_TRUE(a.Systems == b.Systems) << "system records";
    EXPECT_TRUE(a.FlowChans == b.FlowChans) << "flow channels";
    EXPECT_TRUE(a.TempChans == b.TempChans) << "temperature channels";
    EXPECT_TRUE(a.PresChans == b.PresChans) << "pressure channels";
    EXPECT_TRUE(a.SlotFree == b.SlotFree) << "free slots";
    EXPECT_TRUE(a.SlotScheme == b.SlotScheme) << "slot schemes";
    EXPECT_EQ(a.FlowChansUsed, b.FlowChansUsed);
    EXPECT_EQ(a.TempChansUsed, b.TempChansUsed);
    EXPECT_EQ(a.WriteEnabled, b.WriteEnabled);
    EXPECT_EQ(a.SaveEnabled, b.SaveEnabled);
  }
  static void expectSame(const Shown& a, const Shown& b) {
    for (int n = 1; n <= kSystems; ++n) {
      // Adds the slot number to the failures below, which would otherwise look alike for the
      // different slots.
      SCOPED_TRACE(n);
      const Shown::Slot& x = a.slot[static_cast<size_t>(n - 1)];
      const Shown::Slot& y = b.slot[static_cast<size_t>(n - 1)];
      EXPECT_EQ(x.pictureKind, y.pictureKind);
      EXPECT_EQ(x.summary, y.summary);
      EXPECT_EQ(x.summaryColour, y.summaryColour);
      EXPECT_EQ(x.formula, y.formula);
      EXPECT_EQ(x.setupEnabled, y.setupEnabled);
      EXPECT_EQ(x.fill, y.fill);
    }
    EXPECT_EQ(a.totals, b.totals);
    EXPECT_EQ(a.writeEnabled, b.writeEnabled);
    EXPECT_EQ(a.saveEnabled, b.saveEnabled);
    EXPECT_TRUE(a.painted == b.painted) << "the window is painted otherwise";
  }

  // shown() parks the mouse three pixels inside this width, at x = 838.
  static constexpr int kWindowWidth = 841;
  std::unique_ptr<TSetupForm> setup;
  std::unique_ptr<TGlobalOptionsForm> options;
  test::FakeDialogs setupDialogs;
  QStringList warnings;
};

// --- a table of sequences -----------------------------------------------------------

struct Step {
  const char* what;
  // Takes the base fixture, because UndoSequence is declared further down; the functions in Steps
  // cast it back.
  std::function<void(EditorWindowTest&)> act;
  // The step's name after "Отменить: ".
  const char* name;
};

// One row of the table. The name becomes the suffix of the test's name, so it may hold only
// letters, digits and underscores and must not occur twice.
struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

// googletest finds this by its name and prints the parameter with it; otherwise it would dump the
// struct's bytes.
void PrintTo(const Sequence& s, std::ostream* os) { *os << s.name; }

class UndoSequence : public EditorWindowTest, public ::testing::WithParamInterface<Sequence> {
  // The steps of the table act as the test does.
  friend struct Steps;
};

// Makes the table's steps. The fixture's helpers are protected, and a friend of UndoSequence may
// call them only on an UndoSequence, hence the casts. They hold because the steps are run by the
// UndoSequence test alone.
struct Steps {
  // The lambda captures by value: the table is built when the tests are registered, and the step
  // runs long after this function has returned.
  static Step dropNew(int kind, int n, const char* name) {
    return {"drop", [=](EditorWindowTest& t) { static_cast<UndoSequence&>(t).dropNew(kind, n); }, name};
  }
  static Step move(int from, int to, const char* name) {
    return {"move",
            [=](EditorWindowTest& t) {
              auto& u = static_cast<UndoSequence&>(t);
              u.dragSlotTo(from, u.slotCentre(to));
            },
            name};
  }
  // A picture let go with its top left corner at (300, 0) counts as taken off its slot, which
  // removes the system.
  static Step remove(int from, const char* name) {
    return {"remove", [=](EditorWindowTest& t) { static_cast<UndoSequence&>(t).dragSlotTopLeftTo(from, {300, 0}); },
            name};
  }
  // Only the pointer to du is kept until the step runs, so pass a string literal.
  static Step setUp(int n, const char* du, const char* name) {
    return {"set up", [=](EditorWindowTest& t) { static_cast<UndoSequence&>(t).setUpDiameter(n, QString::fromUtf8(du)); },
            name};
  }
  static Step options(const char* address) {
    return {"options",
            [=](EditorWindowTest& t) { static_cast<UndoSequence&>(t).setBusAddress(QString::fromUtf8(address)); },
            "общие настройки прибора"};
  }
  // The file's name is part of the step's name, so the two have to change together. The file is
  // written anew each time the step runs.
  static Step open() {
    return {"open",
            [](EditorWindowTest& t) {
              auto& u = static_cast<UndoSequence&>(t);
              u.openFile(u.writeFile(QStringLiteral("4711.rtc"), test::twoSystemsImage()));
            },
            "открытие файла 4711.rtc"};
  }
};

// Runs the steps forward and records the editor and the window after each, then undoes them all
// and redoes them all, comparing with the records on the way.
TEST_P(UndoSequence, EveryUndoAndRedoPutsBackTheEditorAndTheWindow) {
  const std::vector<Step>& steps = GetParam().steps;
  // Entry 0 is the window before the first step and entry i + 1 the one after step i. Six steps
  // give seven entries: undoing step 5 must lead to entry 5, redoing it to entry 6.
  std::vector<EditorState> states{ws.state()};
  std::vector<Shown> views{shown()};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act(*this);
    ASSERT_TRUE(dialogs.messages.empty()) << dialogs.messages.back().text.toStdString();
    // If a step left the editor as it was, comparing after its undo would prove nothing, so the
    // sequence stops here.
    ASSERT_FALSE(ws.state() == states.back()) << "the step changed nothing";
    EXPECT_EQ(undoAction()->text(), QStringLiteral("Отменить: ") + QString::fromUtf8(s.name));
    EXPECT_TRUE(undoAction()->isEnabled());
    EXPECT_FALSE(redoAction()->isEnabled());
    states.push_back(ws.state());
    views.push_back(shown());
  }

  // The index is unsigned, so it is tested before it is lowered: with six steps the body sees 5
  // down to 0. A condition i >= 0 would hold forever.
  for (size_t i = steps.size(); i-- > 0;) {
    SCOPED_TRACE(std::string("undo ") + steps[i].name);
    undo();
    expectSame(ws.state(), states[i]);
    expectSame(shown(), views[i]);
    EXPECT_EQ(redoAction()->text(), QStringLiteral("Повторить: ") + QString::fromUtf8(steps[i].name));
    EXPECT_TRUE(redoAction()->isEnabled());
  }
  // As many undos as steps must empty the undo side; the item then loses the step's name and is
  // disabled.
  EXPECT_FALSE(undoAction()->isEnabled());
  EXPECT_EQ(undoAction()->text(), QStringLiteral("Отменить"));

  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(std::string("redo ") + steps[i].name);
    // Even steps are redone with Ctrl+Y and odd ones with Ctrl+Shift+Z, so both shortcuts are used
    // in a sequence of two or more steps.
    if (i % 2 == 0)
      key(Qt::Key_Y, Qt::ControlModifier);
    else
      key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    expectSame(ws.state(), states[i + 1]);
    expectSame(shown(), views[i + 1]);
    EXPECT_EQ(undoAction()->text(), QStringLiteral("Отменить: ") + QString::fromUtf8(steps[i].name));
  }
  EXPECT_FALSE(redoAction()->isEnabled());
  EXPECT_EQ(redoAction()->text(), QStringLiteral("Повторить"));
}

// The first sequence starts from an empty editor. The second places a scheme that opening the file
// then replaces, edits what was opened, and opens the same file again: its contents are known by
// then, but they differ from the edited state just before, so it is a step again.
INSTANTIATE_TEST_SUITE_P(
    Table, UndoSequence,
    ::testing::Values(
        Sequence{"DragMoveSetUpOptionsRemove",
                 {Steps::dropNew(0, 1, "перенос схемы «Подача» в систему 1"),
                  Steps::move(1, 4, "перенос схемы «Подача» из системы 1 в систему 4"),
                  Steps::setUp(4, "65", "настройка системы 4"), Steps::options("7"),
                  Steps::dropNew(2, 2, "перенос схемы «Подача+Р» в систему 2"),
                  Steps::remove(2, "удаление схемы «Подача+Р» из системы 2")}},
        Sequence{"OpenThenEditOverIt",
                 {Steps::dropNew(11, 3, "перенос схемы «НСО» в систему 3"), Steps::open(),
                  Steps::move(2, 6, "перенос схемы «Расходомер» из системы 2 в систему 6"),
                  Steps::setUp(1, "80", "настройка системы 1"), Steps::options("42"),
                  Steps::remove(1, "удаление схемы «Подача» из системы 1"), Steps::open()}}),
    [](const ::testing::TestParamInfo<Sequence>& info) { return std::string(info.param.name); });

// --- what makes no step, and when undo waits ---------------------------------------------

class Undo : public EditorWindowTest {};

TEST_F(Undo, NoStepForAGestureThatEndsWhereItBeganNorForAnUnchangedDialog) {
  openFile(writeFile(QStringLiteral("4711.rtc"), test::twoSystemsImage()));
  // Opening the file has its own place in the history, so the count is taken after it and compared
  // relative to that.
  const int steps = form->history().stack().count();
  const EditorState opened = ws.state();
  // The entries run in this order in one window. Each must leave the editor as it was opened,
  // since the next relies on systems 1 and 2 being in their slots.
  const std::function<void()> nothing[] = {
      [&] {  // a new picture let go over the palette
        const QPoint p = paletteAt(4);
        // The picture is gripped at (10, 10) and mouseFor is given the same offset. It passes over
        // slot 5 before it is let go two pixels from where it began.
        drag(p + QPoint(10, 10), {p + QPoint(10, 200), mouseFor(slotCentre(5), {10, 10}), p + QPoint(10, 12)});
      },
      [&] { dragSlotTo(1, slotCentre(1) + QPoint(3, 2)); },  // lifted and laid back on its slot
      [&] {
        dragSlotTo(2, slotCentre(4));
        dragSlotTo(4, slotCentre(2));
      },
      [&] { setUpDiameter(1, QString()); },  // applied as it was
      [&] { setBusAddress(QString::number(ws.ConfigImage.u8(off::BusAddr))); },
  };
  // Stays at steps for the first two entries and is steps + 2 from the third on, because the move
  // out and the move back both remain in the history.
  int expected = steps;
  for (size_t i = 0; i < std::size(nothing); ++i) {
    SCOPED_TRACE(i);
    nothing[i]();
    // Moving out and back again is two steps, and still no edit.
    if (i == 2) expected += 2;
    EXPECT_EQ(form->history().stack().count(), expected);
    // Holds even after the two moves, so unsaved() has to go by what the editor contains and not
    // by the position in the history.
    EXPECT_FALSE(form->history().unsaved());
  }
  expectSame(ws.state(), opened);
}

// Ctrl+Z with the button held must leave both the editor and the drag alone. The gesture then ends
// as usual and becomes a step that can be undone by itself.
TEST_F(Undo, RefusedDuringAGesture) {
  dropNew(0, 1);
  const EditorState one = ws.state();
  const QPoint p = paletteAt(6);
  QTest::mousePress(window(), Qt::LeftButton, {}, p + QPoint(10, 10));
  QTest::mouseMove(window(), mouseFor(slotCentre(3), {10, 10}));
  // Taken after the move, so that the comparison does not depend on whether the lifted picture
  // already shows in the state.
  const EditorState midGesture = ws.state();
  undo();
  expectSame(ws.state(), midGesture);
  EXPECT_TRUE(form->placement().dragging());
  QTest::mouseRelease(window(), Qt::LeftButton, {}, mouseFor(slotCentre(3), {10, 10}));
  // SlotScheme is indexed by the slot number itself, from 1, and holds the number of the palette
  // picture dropped there.
  EXPECT_EQ(ws.SlotScheme[3], 6);
  EXPECT_EQ(undoAction()->text(), QStringLiteral("Отменить: перенос схемы «Магистраль» в систему 3"));
  undo();
  expectSame(ws.state(), one);
}

TEST_F(Undo, OfferedInTheRightClickMenuAndAtLeastAHundredStepsKept) {
  auto* menu = child<QMenu>("HelpMenu");
  const QPoint inside(700, 420);
  auto openMenu = [&] {
    // The event is sent directly and delivered before sendEvent returns, so the menu must be up at
    // the next line.
    QContextMenuEvent e(QContextMenuEvent::Mouse, inside, form->mapToGlobal(inside));
    QApplication::sendEvent(form.get(), &e);
    EXPECT_TRUE(menu->isVisible());
  };
  auto closeMenu = [&] {
    menu->hide();
    activate();
  };
  openMenu();
  EXPECT_TRUE(menu->actions().contains(undoAction()));
  EXPECT_TRUE(menu->actions().contains(redoAction()));
  EXPECT_FALSE(undoAction()->isEnabled());
  closeMenu();

  // 120 steps: a scheme dropped on slot 1 and removed, 60 times.
  for (int i = 0; i < 60; ++i) {
    dropNew(0, 1);
    dragSlotTopLeftTo(1, {300, 0});
  }
  for (int i = 0; i < 120; ++i) undo();
  // True only if all 120 steps were kept. With a limit of 100 the count would be 100 and the index
  // would stop at 0, not at 100 - 120.
  EXPECT_EQ(form->history().stack().index(), form->history().stack().count() - 120);

  // The menu's item undoes as the shortcut does.
  const EditorState before = ws.state();
  openMenu();
  ASSERT_TRUE(redoAction()->isEnabled());
  EXPECT_EQ(redoAction()->text(), QStringLiteral("Повторить: перенос схемы «Подача» в систему 1"));
  // The item's rectangle is in the menu's own coordinates, as the click on the menu needs it.
  const QRect r = menu->actionGeometry(redoAction());
  QTest::mouseClick(menu, Qt::LeftButton, {}, r.center());
  EXPECT_FALSE(menu->isVisible());
  EXPECT_EQ(ws.SlotScheme[1], 0);
  // The menu has closed, so the window is activated again before the shortcut is used.
  activate();
  undo();
  expectSame(ws.state(), before);
}

// --- device commands -----------------------------------------------------------------------

class UndoDevice : public EditorWindowTest {
 protected:
  // The constructor runs before SetUp, so the emulated meter holds its configuration and the
  // settings name its port by the time the window is created.
  UndoDevice() : meter(sim::EmulatorOptions{}, false) {
    meter.emulator.applyPreset(sim::Preset::Orb26v1);
    const TConfigImage img = test::twoSystemsImage();
    meter.emulator.setConfig(std::span<const uint8_t>(img.data(), kImageSize));
    writeSettings("[Settings]\nPort=" + QByteArray::fromStdString(meter.portName()) + "\n");
  }
  // The window belongs to a base class and would outlive the meter, which is destroyed first as a
  // member of this class. Resetting it here ends the window while the meter still exists.
  void TearDown() override {
    EditorWindowTest::TearDown();
    form.reset();
  }

  // Returns the operation's result as a number to compare with OpResult, or -1 if it has not ended
  // after a minute. The spy is set up before the click; wait() needs the signal to arrive while it
  // is waiting, so the operation has to end after click returns.
  int run(const char* button) {
    QSignalSpy finished(form.get(), &TMainForm::operationFinished);
    click(QString::fromLatin1(button));
    if (!finished.wait(60000)) {
      ADD_FAILURE() << button << " did not end";
      return -1;
    }
    return finished.at(0).at(0).toInt();
  }
  // Two equal counts show that nothing was asked of the meter in between.
  size_t requests() const { return meter.emulator.requestLog().size(); }

  test::EmulatedMeter meter;
};

TEST_F(UndoDevice, UndoWaitsForTheOperationAndTheUndoOfAWriteLeavesTheMeterAlone) {
  dropNew(9, 5);

  // Ctrl+Z while the read is running changes nothing.
  std::optional<EditorState> duringRead;
  // Must be 1 when checked below: the drop above is the one step in the history, and the refused
  // undo has not gone back over it.
  std::optional<int> indexDuringRead;
  // The progress bar gives a moment in the middle of the read. The handler acts the first time the
  // bar shows 5 and then not again; if that value never came, duringRead would stay empty and the
  // check after the read fails.
  QObject::connect(child<QProgressBar>("G_Progress"), &QProgressBar::valueChanged, form.get(), [&](int v) {
    if (v != 5 || duringRead) return;
    const EditorState before = ws.state();
    undo();
    duringRead = ws.state();
    indexDuringRead = form->history().stack().index();
    EXPECT_TRUE(*duringRead == before);
  });
  ASSERT_EQ(run("mxFSB_ReadRTC"), int(OpResult::Done));
  ASSERT_TRUE(duringRead.has_value());
  EXPECT_EQ(*indexDuringRead, 1);
  EXPECT_EQ(undoAction()->text(), QStringLiteral("Отменить: чтение из прибора"));
  EXPECT_FALSE(form->history().unsaved());
  const EditorState read = ws.state();

  // System 1 moved to 4 leaves a gap: the write closes it (agreed), which
  // puts the flow meter first, and replaces the editor's image; undone, the
  // editor shows the gap again while the meter keeps what was written.
  dragSlotTo(1, slotCentre(4));
  const EditorState gap = ws.state();
  ASSERT_EQ(run("mxFSB_Write"), int(OpResult::Done));
  ASSERT_EQ(dialogs.questions.size(), 1u);
  EXPECT_EQ(dialogs.questions[0].caption, QString::fromUtf8(kReorderCaption));
  // The slots go from 0 and 5 in 1 and 2, through 5 in 2 and 0 in 4 after the move, to 5 in 1 and
  // 0 in 2 once the gap is closed.
  EXPECT_EQ(ws.SlotScheme[1], 5);
  EXPECT_EQ(ws.SlotScheme[2], 0);
  EXPECT_EQ(undoAction()->text(), QStringLiteral("Отменить: запись в прибор (в редакторе)"));
  EXPECT_FALSE(form->history().unsaved());
  // Both are taken after the write and before the undos, so the last two checks show that undoing
  // neither changed the meter's configuration nor sent it a request.
  const std::vector<uint8_t> written = meter.emulator.config();
  const size_t afterWrite = requests();
  undo();
  expectSame(ws.state(), gap);
  EXPECT_EQ(ws.SlotScheme[4], 0);
  // Saved, the gap would close as the write closed it: nothing unsaved. One
  // step further back the systems stand in the meter's old order.
  EXPECT_FALSE(form->history().unsaved());
  // Now scheme 0 stands before scheme 5 again, while the meter holds 5 before 0, so the editor
  // counts as unsaved.
  undo();
  expectSame(ws.state(), read);
  EXPECT_TRUE(form->history().unsaved());
  EXPECT_EQ(meter.emulator.config(), written);
  EXPECT_EQ(requests(), afterWrite);
}

// Every command that replaces the editor is one step, named after it; once it
// is done the editor counts as saved; its undo and redo leave the meter alone.
struct ReplacingCommand {
  const char* name;
  const char* button;
  const char* step;
};

void PrintTo(const ReplacingCommand& c, std::ostream* os) { *os << c.name; }

class UndoReplacingCommand : public UndoDevice, public ::testing::WithParamInterface<ReplacingCommand> {};

TEST_P(UndoReplacingCommand, IsOneStepOfTheEditor) {
  const ReplacingCommand& c = GetParam();
  // The typical configuration of this meter: the sample with its systems swapped.
  TConfigImage typical = test::twoSystemsImage();
  // The swap makes this file differ from what the meter holds.
  typical.setU8(TConfigImage::at(off::SysScheme, 1, 1), 5);
  typical.setU8(TConfigImage::at(off::SysScheme, 2, 1), 0);
  ASSERT_TRUE(QDir().mkpath(form->paths().configsDir()));
  writeFile(QStringLiteral("typical.rtc"), typical);
  // QFile::copy does not overwrite and returns false if the target exists, so the directory must
  // not hold this file yet.
  ASSERT_TRUE(QFile::copy(dir.filePath(QStringLiteral("typical.rtc")), form->paths().configsDir() + "/orb26-1.rtc"));

  // Gives the command something to replace, and the undo an edited, unsaved editor to come back
  // to.
  dropNew(3, 2);
  const EditorState before = ws.state();
  const Shown beforeShown = shown();
  ASSERT_EQ(run(c.button), int(OpResult::Done));
  EXPECT_EQ(undoAction()->text(), QStringLiteral("Отменить: ") + QString::fromUtf8(c.step));
  EXPECT_FALSE(form->history().unsaved());
  const EditorState after = ws.state();
  ASSERT_FALSE(after == before);
  // Taken once the command is done, since what counts is that the undo and redo after it leave the
  // meter as it is.
  const std::vector<uint8_t> meterHolds = meter.emulator.config();
  const size_t asked = requests();

  undo();
  expectSame(ws.state(), before);
  expectSame(shown(), beforeShown);
  EXPECT_TRUE(form->history().unsaved());
  key(Qt::Key_Y, Qt::ControlModifier);
  expectSame(ws.state(), after);
  EXPECT_FALSE(form->history().unsaved());
  EXPECT_EQ(meter.emulator.config(), meterHolds);
  EXPECT_EQ(requests(), asked);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UndoReplacingCommand,
    ::testing::Values(ReplacingCommand{"Read", "mxFSB_ReadRTC", "чтение из прибора"},
                      ReplacingCommand{"Typical", "mxFSB_TypCfg", "типовая конфигурация (в редакторе)"},
                      ReplacingCommand{"Init", "mxFSB_Init", "инициализация (в редакторе)"}),
    [](const ::testing::TestParamInfo<ReplacingCommand>& info) { return std::string(info.param.name); });

// --- unsaved edits on close ------------------------------------------------------------------

struct CloseCase {
  const char* name;
  bool edit;                          // a diameter set after the file was opened
  WindowDialogs::Answer answer;       // to the question, when asked
  const char* saveAs;                 // the save chooser's answer, "" for cancelled
  // Whether the close is accepted; the window must then be hidden, and otherwise still visible.
  bool closed;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class UnsavedEdits : public EditorWindowTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(UnsavedEdits, ClosingAsksOnlyAfterAnEdit) {
  const CloseCase& c = GetParam();
  openFile(writeFile(QStringLiteral("4711.rtc"), test::twoSystemsImage()));
  if (c.edit) setUpDiameter(1, QStringLiteral("65"));
  dialogs.threeWayAnswers = {c.answer};
  // An empty saveAs becomes an empty path, which stands for the cancelled chooser.
  dialogs.saveAnswer = c.saveAs[0] ? dir.filePath(QString::fromUtf8(c.saveAs)) : QString();
  const bool accepted = form->close();

  EXPECT_EQ(accepted, c.closed);
  EXPECT_EQ(form->isVisible(), !c.closed);
  // Without an edit the answer prepared above must stay unused, and there is no question to
  // examine.
  if (!c.edit) {
    EXPECT_TRUE(dialogs.questions.empty());
    return;
  }
  ASSERT_EQ(dialogs.questions.size(), 1u);
  // A short caption, as every other box has; not the program's whole title.
  EXPECT_EQ(dialogs.questions[0].caption, QStringLiteral("Внимание!"));
  EXPECT_EQ(dialogs.questions[0].text, QStringLiteral("Сохранить изменения конфигурации в файл?"));
  // The chooser belongs to the answer Yes; No and Cancel must not bring it up.
  EXPECT_EQ(dialogs.saveAsked, c.answer == WindowDialogs::Answer::Yes ? 1 : 0);
  if (c.saveAs[0]) {
    TConfigImage saved;
    ASSERT_TRUE(readConfigFile(dialogs.saveAnswer, saved));
    EXPECT_EQ(saved.u16be(TConfigImage::at(off::DU, 1, 2)), 65);
    // The file is compared with the image as it would be stored, since the editor may show gaps
    // that saving closes.
    EXPECT_TRUE(saved == storedImage(ws));
    EXPECT_FALSE(form->history().unsaved());
  }
}

// The last case is the least obvious: Yes followed by a cancelled chooser saves nothing, so the
// window has to stay open with the edits.
INSTANTIATE_TEST_SUITE_P(
    Table, UnsavedEdits,
    ::testing::Values(CloseCase{"NoEdit", false, WindowDialogs::Answer::Cancel, "", true},
                      CloseCase{"Cancel", true, WindowDialogs::Answer::Cancel, "", false},
                      CloseCase{"No", true, WindowDialogs::Answer::No, "", true},
                      CloseCase{"YesSaved", true, WindowDialogs::Answer::Yes, "kept.rtc", true},
                      CloseCase{"YesChooserCancelled", true, WindowDialogs::Answer::Yes, "", false}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

TEST_F(Undo, NoQuestionOnceTheEditsAreUndoneOrSavedOrWhenNothingWasEverPlaced) {
  const QPoint p = paletteAt(0);
  drag(p + QPoint(10, 10), {mouseFor(slotCentre(1), {10, 10}), p + QPoint(10, 12)});  // in and out again
  EXPECT_FALSE(form->history().unsaved());

  // System 2 moved on to 5 would be saved as it was opened; system 1 moved
  // behind it changes their order.
  openFile(writeFile(QStringLiteral("4711.rtc"), test::twoSystemsImage()));
  // What counts is the order in which the systems would be stored. With 1 in slot 1 and 2 in slot
  // 5 they still come out as 1, 2; with 1 moved on to slot 6 they come out as 2, 1, which is an
  // edit.
  dragSlotTo(2, slotCentre(5));
  EXPECT_FALSE(form->history().unsaved());
  dragSlotTo(1, slotCentre(6));
  EXPECT_TRUE(form->history().unsaved());
  undo();
  EXPECT_FALSE(form->history().unsaved());
  key(Qt::Key_Y, Qt::ControlModifier);
  EXPECT_TRUE(form->history().unsaved());

  // The save closes the gap with the user's consent: one step of its own.
  dialogs.saveAnswer = dir.filePath(QStringLiteral("saved.rtc"));
  click(QStringLiteral("mxFSB_SaveToFile"));
  ASSERT_EQ(dialogs.questions.size(), 1u);
  EXPECT_EQ(dialogs.questions[0].caption, QString::fromUtf8(kReorderCaption));
  EXPECT_EQ(undoAction()->text(), QStringLiteral("Отменить: выстраивание систем"));
  EXPECT_FALSE(form->history().unsaved());
  EXPECT_TRUE(form->close());
  // Still the one question about the order from the save: closing added none.
  EXPECT_EQ(dialogs.questions.size(), 1u);
}

// An emptied editor differs from the opened file and must bring up the question, unlike one in
// which nothing was ever placed.
TEST_F(Undo, RemovingEverySystemIsAnEdit) {
  openFile(writeFile(QStringLiteral("4711.rtc"), test::twoSystemsImage()));
  dragSlotTopLeftTo(2, {300, 0});
  dragSlotTopLeftTo(1, {300, 0});
  EXPECT_TRUE(form->history().unsaved());
  dialogs.threeWayAnswers = {WindowDialogs::Answer::Cancel};
  EXPECT_FALSE(form->close());
  EXPECT_EQ(dialogs.questions.size(), 1u);
}

// The answer Yes cannot be carried out, so the user gets a message instead of the file chooser and
// the window stays open.
TEST_F(Undo, AnIncompleteConfigurationCannotBeSavedOnClose) {
  dropNew(0, 1);  // no diameter yet: the save button is off
  ASSERT_FALSE(child<QPushButton>("mxFSB_SaveToFile")->isEnabled());
  dialogs.threeWayAnswers = {WindowDialogs::Answer::Yes};
  EXPECT_FALSE(form->close());
  EXPECT_EQ(dialogs.saveAsked, 0);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("Внимание"));
  EXPECT_TRUE(form->isVisible());
  dialogs.messages.clear();
}

// The box itself: Yes, No, Cancel in Russian, Cancel by default.
TEST_F(Undo, TheCloseQuestionBoxDefaultsToCancel) {
  // Without the fake dialogs the window brings up its real message box.
  form->setDialogs(nullptr);
  dropNew(0, 1);
  QString caption, boxText;
  QStringList buttons;
  // Queued before close(), which does not return while the box is open; the timer fires inside the
  // box's own event loop. The texts are copied there because the box is gone when they are
  // compared.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    caption = box->windowTitle();
    boxText = box->text();
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    ASSERT_NE(box->defaultButton(), nullptr);
    // Return presses the default button. That close() then gives false without a file chooser
    // shows it was Cancel.
    QTest::keyClick(box, Qt::Key_Return);
  });
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(caption, QStringLiteral("Внимание!"));
  EXPECT_EQ(boxText, QStringLiteral("Сохранить изменения конфигурации в файл?"));
  // The order of a message box's buttons depends on the platform, so they are sorted before
  // comparing.
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{QStringLiteral("Да"), QStringLiteral("Нет"), QStringLiteral("Отмена")}));
  form->setDialogs(&dialogs);
}

}  // namespace
}  // namespace orbis
