// The user manual inside the program: F1 in every window opens it at that
// window's chapter, also while the window is modal; the help box and the
// right-click menu lead to it; every page is there and every link leads to a
// page; Qt's own texts are Russian.
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTextBrowser>
#include <QTreeView>

#include "tests/ui/mainwindow.h"
#include "tests/ui/modaldriver.h"
#include "ui/differencesdialog.h"
#include "ui/manual.h"
#include "ui/trafficmonitor.h"
#include "ui/uglobaloptions.h"
#include "ui/uininconf.h"
#include "ui/usettings.h"
#include "ui/usetup.h"

namespace orbis {
namespace {

// The manual windows open now.
std::vector<ManualWindow*> openManuals() {
  std::vector<ManualWindow*> shown;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* m = qobject_cast<ManualWindow*>(w); m && m->isVisible()) shown.push_back(m);
  return shown;
}

// F1 as the user presses it in the window, on the control that has the focus.
void pressF1(QWidget* window) {
  QWidget* target = window->focusWidget() ? window->focusWidget() : window;
  QTest::keyClick(target, Qt::Key_F1);
}

// The page shown begins with the chapter's title.
void expectChapter(ManualWindow* manual, const QString& chapter) {
  ASSERT_NE(manual, nullptr);
  EXPECT_TRUE(manual->isVisible());
  EXPECT_EQ(manual->chapter(), chapter);
  const QString title = manualChapterTitle(chapter);
  ASSERT_FALSE(title.isEmpty()) << chapter.toStdString();
  EXPECT_TRUE(manual->browser()->toPlainText().startsWith(title)) << manual->browser()->toPlainText().left(80).toStdString();
  EXPECT_EQ(manual->windowTitle(), QStringLiteral("Руководство пользователя — ") + title);
}

class Manual : public test::MainWindowTest {
 protected:
  Manual() { createForm(); }
  ~Manual() override {
    for (ManualWindow* m : openManuals()) m->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

// What a window is made with: the editor, the main window over which it
// opens and the test's folder.
struct Context {
  Workspace& ws;
  QWidget* owner;
  QString dir;
};

struct WindowCase {
  const char* what;
  const char* chapter;
  // Makes the window (shown, not modal) over the main window.
  std::function<std::unique_ptr<QWidget>(const Context&)> make;
};

std::unique_ptr<QWidget> shown(std::unique_ptr<QWidget> w) {
  w->show();
  w->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  return w;
}

const WindowCase kWindows[] = {
    {"the setup dialog", "setup",
     [](const Context& t) -> std::unique_ptr<QWidget> {
       t.ws.SlotFree[2] = kFalse;
       t.ws.SlotScheme[2] = 0;
       auto form = std::make_unique<TSetupForm>(t.ws, t.owner);
       EXPECT_TRUE(form->loadSystem(2));
       return shown(std::move(form));
     }},
    {"the device options", "options",
     [](const Context& t) -> std::unique_ptr<QWidget> {
       return shown(std::make_unique<TGlobalOptionsForm>(t.ws.ConfigImage, t.owner));
     }},
    {"the communication settings", "settings",
     [](const Context& t) -> std::unique_ptr<QWidget> {
       return shown(std::make_unique<TSettingsForm>(t.owner));
     }},
    {"the initialisation's confirmation", "init",
     [](const Context& t) -> std::unique_ptr<QWidget> {
       return shown(std::make_unique<TConfirmInitForm>(t.owner));
     }},
    {"the differences", "compare",
     [](const Context& t) -> std::unique_ptr<QWidget> {
       return shown(std::make_unique<DifferencesDialog>(std::vector<FieldDifference>{}, QStringLiteral("a"),
                                                        QStringLiteral("b"), DifferencesDialog::Purpose::Compare,
                                                        t.owner));
     }},
    {"the traffic monitor", "monitor",
     [](const Context& t) -> std::unique_ptr<QWidget> {
       return shown(std::make_unique<TrafficMonitor>(t.owner));
     }},
    {"a message box", "messages",
     [](const Context& t) -> std::unique_ptr<QWidget> {
       return shown(std::make_unique<QMessageBox>(QMessageBox::Critical, QStringLiteral("Ошибка"),
                                                  QStringLiteral("Ошибка чтения из прибора."), QMessageBox::Ok,
                                                  t.owner));
     }},
    {"a file chooser", "files",
     [](const Context& t) -> std::unique_ptr<QWidget> {
       auto d = std::make_unique<QFileDialog>(t.owner, QStringLiteral("Открыть"), t.dir);
       d->setOption(QFileDialog::DontUseNativeDialog);
       return shown(std::move(d));
     }},
};

TEST_F(Manual, F1InEveryWindowOpensItsChapter) {
  for (const WindowCase& c : kWindows) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<QWidget> w = c.make(Context{ws, form.get(), dir.path()});
    pressF1(w.get());
    const std::vector<ManualWindow*> manuals = openManuals();
    ASSERT_EQ(manuals.size(), 1u);
    expectChapter(manuals[0], QString::fromLatin1(c.chapter));
    manuals[0]->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

// The main window's F1, its menu entry, and the report's preview.
TEST_F(Manual, TheMainWindowAndTheReportOpenTheirChapters) {
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QTest::keyClick(window(), Qt::Key_F1);
  ASSERT_EQ(openManuals().size(), 1u);
  expectChapter(openManuals()[0], QStringLiteral("main"));
  openManuals()[0]->close();

  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(600, 30), form->mapToGlobal(QPoint(600, 30)));
  QCoreApplication::sendEvent(form.get(), &menuEvent);
  auto* menu = child<QMenu>(QStringLiteral("HelpMenu"));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Руководство пользователя"));
  menu->actions()[0]->trigger();
  menu->hide();
  ASSERT_EQ(openManuals().size(), 1u);
  expectChapter(openManuals()[0], QStringLiteral("main"));
  openManuals()[0]->close();

  form->showReport();
  auto* preview = form->findChild<QDialog*>(QStringLiteral("ReportPreview"));
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
  pressF1(preview);
  ASSERT_EQ(openManuals().size(), 1u);
  expectChapter(openManuals()[0], QStringLiteral("report"));
  preview->close();
}

// A modal dialog blocks every other window; the manual opened from it is
// not blocked: its buttons work while the dialog waits.
TEST_F(Manual, TheManualWorksWhileTheModalDialogThatOpenedItWaits) {
  ws.SlotFree[1] = kFalse;
  ws.SlotScheme[1] = 5;
  TSetupForm setup(ws, form.get());
  bool contentsShown = false;
  test::ModalDriver driver(setup, [&] {
    pressF1(&setup);
    ASSERT_EQ(openManuals().size(), 1u);
    ManualWindow* manual = openManuals()[0];
    expectChapter(manual, QStringLiteral("setup"));
    auto* contents = manual->findChild<QPushButton*>(QStringLiteral("B_Contents"));
    ASSERT_NE(contents, nullptr);
    QTest::mouseClick(contents, Qt::LeftButton);
    contentsShown = manual->chapter() == QLatin1String("index");
    // A link followed, then back.
    manual->browser()->setSource(QUrl(QStringLiteral("messages.md")));
    EXPECT_EQ(manual->chapter(), QStringLiteral("messages"));
    QTest::mouseClick(manual->findChild<QPushButton*>(QStringLiteral("B_Back")), Qt::LeftButton);
    EXPECT_EQ(manual->chapter(), QStringLiteral("index"));
    manual->close();
    setup.done(QDialog::Rejected);
  });
  EXPECT_FALSE(setup.EditSystem(1));
  EXPECT_TRUE(contentsShown);
}

// The described help box keeps its text and offers the manual beside OK.
TEST_F(Manual, TheHelpBoxLeadsToTheManual) {
  form->setDialogs(nullptr);
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QString boxText;
  test::whenModalOpens(form.get(), [&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    boxText = box->text();
    auto* manual = box->findChild<QPushButton*>(QStringLiteral("B_Manual"));
    ASSERT_NE(manual, nullptr);
    EXPECT_EQ(manual->text(), QStringLiteral("Руководство пользователя"));
    QTest::mouseClick(manual, Qt::LeftButton);
  });
  QTest::keyClick(window(), Qt::Key_F1, Qt::ShiftModifier);
  EXPECT_EQ(boxText, shownText(QString::fromUtf8(TMainForm::kHelpText)));
  ASSERT_EQ(openManuals().size(), 1u);
  expectChapter(openManuals()[0], QStringLiteral("init"));
  form->setDialogs(&dialogs);
}

// Every chapter has its page, every page is a chapter, and every link
// between pages leads to one.
TEST(ManualPages, EveryChapterHasAPageAndEveryLinkAPage) {
  test::testApp();
  ManualWindow probe(nullptr);  // registers the pages
  QStringList pages = QDir(QStringLiteral(":/manual")).entryList({QStringLiteral("*.md")});
  QStringList chapters;
  for (const ManualChapter& c : manualChapters()) chapters << QString::fromLatin1(c.name) + QStringLiteral(".md");
  pages.sort();
  chapters.sort();
  EXPECT_EQ(pages, chapters);
  const QRegularExpression link(QStringLiteral("\\]\\(([^)#]+)\\)"));
  for (const ManualChapter& c : manualChapters()) {
    QFile page(QStringLiteral(":/manual/%1.md").arg(QString::fromLatin1(c.name)));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly)) << c.name;
    const QString text = QString::fromUtf8(page.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("# ") + QString::fromUtf8(c.title) + QLatin1Char('\n'))) << c.name;
    for (auto m = link.globalMatch(text); m.hasNext();) {
      const QString target = m.next().captured(1);
      EXPECT_TRUE(chapters.contains(target)) << c.name << " links to " << target.toStdString();
    }
  }
}

// Qt's own file chooser in Russian: its labels and buttons from Qt's
// translation, the kind of a folder from the program's supplement.
TEST_F(Manual, QtsOwnTextsAreRussian) {
  QDir(dir.path()).mkpath(QStringLiteral("Data/backups"));
  QFileDialog chooser(form.get(), QStringLiteral("Открыть"), dir.filePath(QStringLiteral("Data")));
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  chooser.setViewMode(QFileDialog::Detail);
  chooser.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&chooser));
  QStringList labels;
  for (QLabel* l : chooser.findChildren<QLabel*>())
    if (l->isVisible()) labels << l->text();
  EXPECT_TRUE(labels.contains(QStringLiteral("Перейти к:"))) << labels.join(u'|').toStdString();
  QStringList buttons;
  for (QAbstractButton* b : chooser.findChildren<QAbstractButton*>())
    if (b->isVisible()) buttons << b->text() + QLatin1Char('/') + b->toolTip();
  EXPECT_TRUE(buttons.contains(QStringLiteral("Отмена/"))) << buttons.join(u'|').toStdString();
  EXPECT_TRUE(buttons.contains(QStringLiteral("/Создать папку"))) << buttons.join(u'|').toStdString();

  QTreeView* view = nullptr;
  for (QTreeView* v : chooser.findChildren<QTreeView*>())
    if (v->isVisible()) view = v;
  ASSERT_NE(view, nullptr);
  QAbstractItemModel* model = view->model();
  QString kind;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const QModelIndex root = view->rootIndex();
    for (int r = 0; r < model->rowCount(root); ++r)
      if (model->index(r, 0, root).data().toString() == QLatin1String("backups"))
        kind = model->index(r, 2, root).data().toString();
    return !kind.isEmpty();
  }));
  EXPECT_EQ(kind, QStringLiteral("Папка"));
  EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Тип"));
}

}  // namespace
}  // namespace orbis
