// Qt's boxes and choosers as the main window shows them, driven from inside
// their own modal loops.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "tests/ui/uitest.h"
#include "ui/windowdialogs.h"

namespace orbis {
namespace {

// Runs action on the modal widget once it is up; closes it and fails should
// it still be open long after.
class WhenModal {
 public:
  // Construct this before the dialog call: that call blocks in its own event loop, and the two
  // timers started here fire inside that loop. The slots capture no context object, but both
  // timers are members, so their connections end with this object.
  explicit WhenModal(std::function<void(QWidget*)> action) : m_action(std::move(action)) {
    m_poll.setInterval(10);
    QObject::connect(&m_poll, &QTimer::timeout, [this] {
      QWidget* w = QApplication::activeModalWidget();
      // A tick that comes before the dialog is up does nothing, and the repeating timer tries
      // again 10 ms later.
      if (!w || !w->isVisible()) return;
      // Stopped before the action runs, so an action that spins the event loop cannot be entered a
      // second time.
      m_poll.stop();
      m_seen = true;
      m_action(w);
    });
    m_poll.start();
    m_safetyNet.setSingleShot(true);
    QObject::connect(&m_safetyNet, &QTimer::timeout, [] {
      ADD_FAILURE() << "the box stayed open";
      // Rejecting ends the modal loop, so the blocked test goes on to its next line instead of
      // hanging. The cast yields null when no dialog is active, and then only the failure is
      // recorded.
      if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
    });
    m_safetyNet.start(60000);
  }
  // Tests check this after the dialog call, since a call that returned without showing anything
  // would skip every expectation inside the action.
  bool seen() const { return m_seen; }

 private:
  std::function<void(QWidget*)> m_action;
  QTimer m_poll;
  QTimer m_safetyNet;
  bool m_seen = false;
};

class Boxes : public ::testing::Test {
 protected:
  Boxes() : app(test::testApp()) { owner.show(); }
  // Must stay above owner: members are initialised in declaration order, and a QWidget needs the
  // application to exist first.
  QApplication& app;
  QWidget owner;
  QtWindowDialogs dialogs;
};

TEST_F(Boxes, MessageBoxesHaveTheirIconCaptionAndOneOkButton) {
  struct Case {
    WindowDialogs::Icon icon;
    QMessageBox::Icon shown;
  } cases[] = {{WindowDialogs::Icon::Error, QMessageBox::Critical},
               {WindowDialogs::Icon::Warning, QMessageBox::Warning},
               {WindowDialogs::Icon::Information, QMessageBox::Information}};
  for (const Case& c : cases) {
    WhenModal driver([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      // A failed ASSERT returns from this lambda only, leaving the box open until the 60-second
      // safety net rejects it.
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->parentWidget(), &owner);
      EXPECT_EQ(box->icon(), c.shown);
      EXPECT_EQ(box->windowTitle(), QStringLiteral("Ошибка"));
      // The text goes in with \r between its lines and is expected back with \n, while the spaces
      // before the break are kept.
      EXPECT_EQ(box->text(), QStringLiteral("Ошибка чтения из прибора.     \nвторая строка"));
      ASSERT_EQ(box->buttons().size(), 1);
      EXPECT_EQ(box->buttons()[0]->text(), QStringLiteral("OK"));
      box->buttons()[0]->click();
    });
    dialogs.message(&owner, c.icon, QStringLiteral("Ошибка"), QStringLiteral("Ошибка чтения из прибора.     \rвторая строка"));
    EXPECT_TRUE(driver.seen());
  }
}

TEST_F(Boxes, QuestionIsYesOrNo) {
  // Each pass clicks one button and expects the matching result: Yes gives true, No gives false.
  for (bool yes : {true, false}) {
    WhenModal driver([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->icon(), QMessageBox::Question);
      EXPECT_EQ(box->windowTitle(), QStringLiteral("Выстроить?"));
      ASSERT_EQ(box->buttons().size(), 2);
      EXPECT_EQ(box->button(QMessageBox::Yes)->text(), QStringLiteral("Да"));
      EXPECT_EQ(box->button(QMessageBox::No)->text(), QStringLiteral("Нет"));
      // Both passes hand false to question() as the last argument and expect No as the default.
      // The cast brings the two pointers to one type for the comparison.
      EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::No));
      box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    EXPECT_EQ(dialogs.question(&owner, QStringLiteral("Выстроить?"), QStringLiteral("?"), false), yes);
    EXPECT_TRUE(driver.seen());
  }
}

TEST_F(Boxes, SaveChooserPresetsAndAsksBeforeOverwriting) {
  QTemporaryDir dir;
  WhenModal driver([&](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(d->nameFilters(), QStringList{QStringLiteral("Файл RTC (*.rtc)")});
    EXPECT_EQ(d->defaultSuffix(), QStringLiteral("rtc"));
    EXPECT_FALSE(d->testOption(QFileDialog::DontConfirmOverwrite));
    // Canonical paths are compared because the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(QDir(d->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
    ASSERT_EQ(d->selectedFiles().size(), 1);
    EXPECT_EQ(QFileInfo(d->selectedFiles()[0]).fileName(), QStringLiteral("300.rtc"));
    // Rejecting must make saveFileName return an empty string, which is checked after the call.
    d->reject();
  });
  EXPECT_TRUE(dialogs.saveFileName(&owner, dir.path(), QStringLiteral("300.rtc")).isEmpty());
  EXPECT_TRUE(driver.seen());
}

// The traffic monitor's chooser: a text file, asking before overwriting.
TEST_F(Boxes, TextSaveChooserAsksBeforeOverwriting) {
  // Copied out of the dialog so that it can be compared once the chooser has closed.
  QString caption;
  WhenModal driver([&](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(d, nullptr);
    caption = d->windowTitle();
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(d->nameFilters(), QStringList{QStringLiteral("Текст (*.txt)")});
    EXPECT_FALSE(d->testOption(QFileDialog::DontConfirmOverwrite));
    d->reject();
  });
  EXPECT_TRUE(dialogs.saveTextFileName(&owner, QStringLiteral("Сохранить обмен"), QDir::tempPath()).isEmpty());
  EXPECT_TRUE(driver.seen());
  EXPECT_EQ(caption, QStringLiteral("Сохранить обмен"));
}

TEST_F(Boxes, OpenChooserTakesOnlyAnExistingFile) {
  QTemporaryDir dir;
  QFile f(dir.filePath(QStringLiteral("a.rtc")));
  // The file has to be on disk, as a chooser in ExistingFile mode does not accept a missing name.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  WhenModal driver([&](QWidget* w) {
    auto* d = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(d->nameFilters(), QStringList{QStringLiteral("Файл RTC (*.rtc)")});
    EXPECT_EQ(QDir(d->directory()).canonicalPath(), QDir(dir.path()).canonicalPath());
    d->selectFile(dir.filePath(QStringLiteral("a.rtc")));
    // QFileDialog declares accept() protected, so it is called through the public QDialog one;
    // being virtual, it still runs the file dialog's own checks.
    static_cast<QDialog*>(d)->accept();
  });
  EXPECT_EQ(QFileInfo(dialogs.openFileName(&owner, dir.path())).canonicalFilePath(),
            QFileInfo(dir.filePath(QStringLiteral("a.rtc"))).canonicalFilePath());
  EXPECT_TRUE(driver.seen());
}

// At the first start the data folder is not there yet: both choosers create
// it and open in it, not in the working directory.
TEST_F(Boxes, ChoosersOpenInTheirFolderEvenBeforeItExists) {
  for (const bool save : {false, true}) {
    SCOPED_TRACE(save ? "save" : "open");
    // A fresh folder for each pass, so what the open chooser creates cannot satisfy the save pass.
    QTemporaryDir home;
    const QString data = home.filePath(QStringLiteral("Documents/orbis-config/Data"));
    WhenModal driver([&](QWidget* w) {
      auto* d = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(d, nullptr);
      // canonicalPath() is empty for a missing folder, so without this check two missing folders
      // would compare equal below.
      EXPECT_TRUE(QFileInfo(data).isDir());
      EXPECT_EQ(QDir(d->directory()).canonicalPath(), QDir(data).canonicalPath());
      d->reject();
    });
    if (save)
      EXPECT_TRUE(dialogs.saveFileName(&owner, data, QStringLiteral("300.rtc")).isEmpty());
    else
      EXPECT_TRUE(dialogs.openFileName(&owner, data).isEmpty());
    EXPECT_TRUE(driver.seen());
  }
}

}  // namespace
}  // namespace orbis
