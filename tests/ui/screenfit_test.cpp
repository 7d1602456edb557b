// Every dialog on the screen the test runs on (CTest runs this file on
// 1024x768 at scale 1, 1.5 and 2, on 1366x768 at 1.5 and on 1920x1080 at 2;
// see CMakeLists.txt): the whole window, title bar included, on the screen's
// free area, its buttons painted on the screen where the user can reach them
// (scrolled to where the dialog scrolls inside), captions whole; the report's
// preview with its actions under the pages and "Сохранить PDF…" into the
// data folder.
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "tests/ui/mainwindow.h"
#include "ui/differencesdialog.h"
#include "ui/manual.h"
#include "ui/trafficmonitor.h"
#include "ui/uglobaloptions.h"
#include "ui/uininconf.h"
#include "ui/usettings.h"
#include "ui/usetup.h"

namespace orbis {
namespace {

// What a window system puts around a window: a title bar and borders of at
// least this size, whatever the platform under test says.
const QMargins kFrame(4, 30, 4, 4);

QRect outerOf(const QWidget* w) {
  const QRect f = w->frameGeometry(), g = w->geometry();
  return QRect(QPoint(std::min(f.left(), g.left() - kFrame.left()), std::min(f.top(), g.top() - kFrame.top())),
               QPoint(std::max(f.right(), g.right() + kFrame.right()), std::max(f.bottom(), g.bottom() + kFrame.bottom())));
}
constexpr int kTitleBarExtra = 120;

QRect screenFree() { return QGuiApplication::primaryScreen()->availableGeometry(); }

// Sixty differences, the write's confirmation fills its table with them.
std::vector<FieldDifference> manyDifferences() {
  std::vector<FieldDifference> d;
  for (int i = 0; i < 60; ++i) {
    FieldDifference f;
    f.group = "Канал расхода " + std::to_string(i % 6 + 1);
    f.name = "Gв";
    f.here = std::to_string(i);
    f.there = std::to_string(i + 1);
    f.unit = "м3/ч";
    d.push_back(f);
  }
  return d;
}

struct Context {
  Workspace& ws;
  QWidget* owner;
};

struct DialogCase {
  const char* what;
  std::function<std::unique_ptr<QWidget>(const Context&)> make;
  std::vector<const char*> buttons;  // object names the user must reach
};

const DialogCase kDialogs[] = {
    {"the setup dialog",
     [](const Context& t) -> std::unique_ptr<QWidget> {
       t.ws.SlotFree[1] = kFalse;
       t.ws.SlotScheme[1] = 4;
       auto f = std::make_unique<TSetupForm>(t.ws, t.owner);
       EXPECT_TRUE(f->loadSystem(1));
       return f;
     },
     {"mxFSB_SetupSys1", "mxFlatSpeedButton1"}},
    {"the device options",
     [](const Context& t) -> std::unique_ptr<QWidget> { return std::make_unique<TGlobalOptionsForm>(t.ws.ConfigImage, t.owner); },
     {"mxFSB_SetupSys1", "mxFlatSpeedButton1"}},
    {"the communication settings",
     [](const Context& t) -> std::unique_ptr<QWidget> { return std::make_unique<TSettingsForm>(t.owner); },
     {"mxFSB_Aply", "mxFSB_Close"}},
    {"the initialisation's confirmation",
     [](const Context& t) -> std::unique_ptr<QWidget> { return std::make_unique<TConfirmInitForm>(t.owner); },
     {"mxFlatButton1", "mxFlatButton2"}},
    {"the changes before a write",
     [](const Context& t) -> std::unique_ptr<QWidget> {
       return std::make_unique<DifferencesDialog>(manyDifferences(), QStringLiteral("Будет записано"),
                                                  QStringLiteral("В приборе"), DifferencesDialog::Purpose::ConfirmWrite,
                                                  t.owner);
     },
     {"B_Write", "B_Cancel", "B_Save"}},
    {"equal configurations",
     [](const Context& t) -> std::unique_ptr<QWidget> {
       return std::make_unique<DifferencesDialog>(std::vector<FieldDifference>{}, QStringLiteral("В редакторе"),
                                                  QStringLiteral("В приборе"), DifferencesDialog::Purpose::Compare,
                                                  t.owner);
     },
     {"B_Close"}},
    {"the traffic monitor",
     [](const Context& t) -> std::unique_ptr<QWidget> { return std::make_unique<TrafficMonitor>(t.owner); },
     {"save", "clear"}},
    {"the manual",
     [](const Context& t) -> std::unique_ptr<QWidget> {
       auto m = std::make_unique<ManualWindow>(t.owner);
       m->setAttribute(Qt::WA_DeleteOnClose, false);
       m->showChapter(QStringLiteral("setup"));
       return m;
     },
     {"B_Contents", "B_Close"}},
};

// The button as the screen shows it is the button as it paints itself.
void expectReachable(QWidget* window, QPushButton* b) {
  ASSERT_NE(b, nullptr);
  if (auto* area = window->findChild<QScrollArea*>(QStringLiteral("FitScroll"))) {
    if (b->focusPolicy() != Qt::NoFocus) {
      b->setFocus(Qt::TabFocusReason);
    } else {
      // The user moves the scroll bars to the button.
      area->ensureWidgetVisible(b);
    }
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(b->isVisible());
  const QRect onScreen(b->mapToGlobal(QPoint(0, 0)), b->size());
  EXPECT_TRUE(screenFree().contains(onScreen)) << b->objectName().toStdString();
  // Inside the window's visible part.
  const QRect inWindow(b->mapTo(window, QPoint(0, 0)), b->size());
  EXPECT_TRUE(window->rect().contains(inWindow)) << b->objectName().toStdString();
  // The window as it paints itself shows the button whole where it lies
  // (not cut off by the edge of a scrolled page).
  const QSize size = b->size();
  const QImage shown = window->grab(inWindow).toImage().scaled(size).convertToFormat(QImage::Format_RGB32);
  const QImage own = b->grab().toImage().scaled(size).convertToFormat(QImage::Format_RGB32);
  int same = 0;
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x) same += shown.pixel(x, y) == own.pixel(x, y);
  EXPECT_GE(same * 10, size.width() * size.height() * 9) << b->objectName().toStdString() << " is not what the window shows";
}

class ScreenFit : public test::MainWindowTest {
 protected:
  ScreenFit() { createForm(); }
};

TEST_F(ScreenFit, EveryDialogFitsTheScreenWithItsButtonsReachable) {
  const QRect free = screenFree();
  SCOPED_TRACE(QStringLiteral("free area %1x%2, scale %3")
                   .arg(free.width())
                   .arg(free.height())
                   .arg(QGuiApplication::primaryScreen()->devicePixelRatio())
                   .toStdString());
  for (const DialogCase& c : kDialogs) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<QWidget> w = c.make(Context{ws, form.get()});
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    const QRect outer = outerOf(w.get());
    EXPECT_TRUE(free.contains(outer)) << "window " << outer.x() << "," << outer.y() << " " << outer.width() << "x"
                                      << outer.height();
    if (w->minimumSize() != w->maximumSize() || w->findChild<QScrollArea*>(QStringLiteral("FitScroll"))) {
      const int caption = w->fontMetrics().horizontalAdvance(w->windowTitle()) + kTitleBarExtra;
      if (caption <= free.width() - kFrame.left() - kFrame.right()) {
        EXPECT_GE(w->width(), caption) << "caption cut";
      }
    }
    for (const char* name : c.buttons) expectReachable(w.get(), w->findChild<QPushButton*>(QLatin1String(name)));
    w->close();
  }
}

// The report's preview: on the screen, its actions under the pages, and
// "Сохранить PDF…" writes the report into the data folder the chooser opens in.
TEST_F(ScreenFit, TheReportPreviewShowsItsActionsAndSavesAPdfIntoTheDataFolder) {
  form->showReport();
  auto* preview = form->findChild<QDialog*>(QStringLiteral("ReportPreview"));
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
  EXPECT_TRUE(screenFree().contains(outerOf(preview)));
  auto* pdf = preview->findChild<QPushButton*>(QStringLiteral("B_SavePdf"));
  ASSERT_NE(pdf, nullptr);
  EXPECT_EQ(pdf->text(), QStringLiteral("Сохранить PDF…"));
  for (const char* name : {"B_Print", "B_SavePdf", "B_Close"})
    expectReachable(preview, preview->findChild<QPushButton*>(QLatin1String(name)));

  const QString data = ProgramPaths::at(dir.path()).dataDir();
  dialogs.savePdfAnswer = data + QStringLiteral("/отчёт.pdf");
  QTest::mouseClick(pdf, Qt::LeftButton);
  EXPECT_EQ(dialogs.savePdfDir, data);
  EXPECT_EQ(dialogs.savePdfPreset, QStringLiteral("отчёт-0.pdf"));
  EXPECT_TRUE(dialogs.messages.empty()) << (dialogs.messages.empty() ? "" : dialogs.messages[0].text.toStdString());
  QFile written(dialogs.savePdfAnswer);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_TRUE(written.read(5) == "%PDF-");
  preview->close();
}

}  // namespace
}  // namespace orbis
