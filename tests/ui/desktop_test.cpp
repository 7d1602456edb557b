// The window from the desktop: a .rtc file dropped onto it or named on the
// command line opens (after the question about unsaved edits), the last five
// files are in the right-click menu, and the window comes back where it
// stood.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QUrl>

#include "app/configfile.h"
#include "tests/ui/mainwindow.h"

namespace orbis {
namespace {

class Desktop : public test::MainWindowTest {
 protected:
  QString saveFile(const QString& name, uint32_t serial) {
    TConfigImage img = test::twoSystemsImage();
    img.setU32be(off::DevNum, serial);
    const QString path = dir.filePath(name);
    EXPECT_FALSE(saveConfigFile(img, path).has_value());
    return path;
  }
  // Drops urls onto the window as a file manager does; true when the window
  // took the drag.
  bool drop(const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(400, 250);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent dropped(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(form.get(), &dropped);
    QCoreApplication::processEvents();
    return dropped.isAccepted();
  }
  uint32_t serial() const { return ws.ConfigImage.u32be(off::DevNum); }
  QByteArray ini() const {
    QFile f(dir.filePath(QStringLiteral("settings.ini")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  QStringList recentMenu() {
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(600, 30), form->mapToGlobal(QPoint(600, 30)));
    QCoreApplication::sendEvent(form.get(), &menuEvent);
    auto* menu = child<QMenu>(QStringLiteral("HelpMenu"));
    QStringList items;
    for (QAction* a : menu->actions())
      if (a->objectName().startsWith(QLatin1String("RecentFile"))) items << a->text() + QLatin1Char('|') + a->toolTip();
    menu->hide();
    return items;
  }
};

// What a drag from the desktop carries: only one local .rtc file is taken.
TEST_F(Desktop, OnlyOneConfigurationFileIsTakenFromADrop) {
  createForm();
  const QString file = saveFile(QStringLiteral("300.rtc"), 300);
  const QString other = saveFile(QStringLiteral("301.rtc"), 301);
  QFile text(dir.filePath(QStringLiteral("notes.txt")));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.close();
  struct Case {
    const char* what;
    QList<QUrl> urls;
    bool taken;
  } cases[] = {
      {"two files", {QUrl::fromLocalFile(file), QUrl::fromLocalFile(other)}, false},
      {"a text file", {QUrl::fromLocalFile(text.fileName())}, false},
      {"a web address", {QUrl(QStringLiteral("https://example.org/300.rtc"))}, false},
      {"one .rtc file", {QUrl::fromLocalFile(file)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(drop(c.urls), c.taken);
  }
  EXPECT_EQ(serial(), 300u);
  EXPECT_EQ(ws.SlotScheme[2], 5);
  EXPECT_TRUE(dialogs.questions.empty());
}

// With unsaved edits a drop asks first: Cancel keeps the edits, No opens
// the file, Yes saves first; the command line's file goes the same way.
TEST_F(Desktop, ADroppedFileAsksAboutUnsavedEditsFirst) {
  createForm();
  const QString file = saveFile(QStringLiteral("300.rtc"), 300);
  dropNew(0, 1);
  ASSERT_EQ(ws.SlotScheme[1], 0);

  dialogs.threeWayAnswers = {WindowDialogs::Answer::Cancel};
  EXPECT_TRUE(drop({QUrl::fromLocalFile(file)}));
  ASSERT_EQ(dialogs.questions.size(), 1u);
  EXPECT_EQ(dialogs.questions[0].text, QString::fromUtf8(TMainForm::kUnsavedText));
  EXPECT_EQ(serial(), 0u);
  EXPECT_EQ(ws.SlotScheme[2], kNoScheme);

  dialogs.threeWayAnswers = {WindowDialogs::Answer::No};
  form->openFile(file);
  EXPECT_EQ(dialogs.questions.size(), 2u);
  EXPECT_EQ(serial(), 300u);
  EXPECT_EQ(ws.SlotScheme[2], 5);
  // Opened: nothing unsaved now, the next one asks nothing.
  form->openFile(saveFile(QStringLiteral("301.rtc"), 301));
  EXPECT_EQ(dialogs.questions.size(), 2u);
  EXPECT_EQ(serial(), 301u);
}

// The last five files opened or saved, newest first, in the menu and in
// settings.ini; choosing one opens it.
TEST_F(Desktop, TheLastFiveFilesAreInTheMenu) {
  createForm();
  EXPECT_TRUE(recentMenu().isEmpty());
  QStringList paths;
  for (int i = 0; i < 7; ++i) paths << saveFile(QStringLiteral("%1.rtc").arg(300 + i), 300 + i);
  for (const QString& p : paths) form->openFile(p);
  form->openFile(paths[3]);  // again: to the top, not twice
  const QStringList shown = recentMenu();
  ASSERT_EQ(shown.size(), 5);
  const int order[] = {3, 6, 5, 4, 2};
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(shown[i], QStringLiteral("&%1 %2.rtc|%3").arg(i + 1).arg(300 + order[i]).arg(QDir::toNativeSeparators(paths[order[i]])));
  EXPECT_TRUE(ini().contains("Recent1=" + paths[3].toUtf8()));

  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(600, 30), form->mapToGlobal(QPoint(600, 30)));
  QCoreApplication::sendEvent(form.get(), &menuEvent);
  auto* menu = child<QMenu>(QStringLiteral("HelpMenu"));
  QAction* fifth = menu->findChild<QAction*>(QStringLiteral("RecentFile5"));
  if (!fifth)
    for (QAction* a : menu->actions())
      if (a->objectName() == QLatin1String("RecentFile5")) fifth = a;
  ASSERT_NE(fifth, nullptr);
  fifth->trigger();
  menu->hide();
  EXPECT_EQ(serial(), 302u);
}

// The window stands where it stood when it was closed, when a screen still
// shows that place; elsewhere it is centred as at the first start.
TEST_F(Desktop, TheWindowComesBackWhereItStood) {
  struct Case {
    const char* what;
    QByteArray kept;
    bool restored;
  } cases[] = {
      {"on the screen", "WindowPos=60,40\n", true},
      {"off every screen", "WindowPos=5000,4000\n", false},
      {"not a position", "WindowPos=x,40\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeSettings("[Settings]\n" + c.kept);
    createForm();
    // (The test's screen is narrower than the window, which is therefore
    // kept at its left edge; the height is where it stood.)
    if (c.restored) {
      EXPECT_NEAR(form->pos().y(), 40, 4);
    } else {
      EXPECT_GT(std::abs(form->pos().y() - 40), 20) << "centred";
    }
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().intersects(form->frameGeometry()));
    form->move(80, 50);
    ASSERT_TRUE(form->close());
    EXPECT_TRUE(ini().contains("WindowPos=80,50")) << ini().toStdString();
    form.reset();
  }
}

}  // namespace
}  // namespace orbis
