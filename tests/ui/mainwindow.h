// The main window on the offscreen platform, with a settings directory of its
// own and message boxes and file choosers answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <deque>
#include <memory>
#include <vector>

#include "tests/ui/fakedialogs.h"
#include "tests/ui/uitest.h"
#include "ui/schemepicture.h"
#include "ui/umain.h"
#include "ui/windowdialogs.h"

namespace orbis::test {

// A meter configuration: scheme 0 on flow 1 (DU 50), temperatures and
// pressures 1, 2; scheme 5 on flow 3 (DU 80), temperature and pressure 3.
// Serial number 4711, ModifCode 0x11.
inline TConfigImage twoSystemsImage() {
  TConfigImage img;
  img.setU8(off::SysCount, 2);
  img.setU8(TConfigImage::at(off::SysScheme, 1, 1), 0);
  img.setU8(TConfigImage::at(off::SysScheme, 2, 1), 5);
  img.setU8(TConfigImage::at(off::SysGMask, 1, 1), 0x01);
  img.setU8(TConfigImage::at(off::SysGMask, 2, 1), 0x04);
  img.setU8(TConfigImage::at(off::SysTMask, 1, 1), 0x03);
  img.setU8(TConfigImage::at(off::SysTMask, 2, 1), 0x04);
  img.setU8(TConfigImage::at(off::SysPMask, 1, 1), 0x03);
  img.setU8(TConfigImage::at(off::SysPMask, 2, 1), 0x04);
  img.setU16be(TConfigImage::at(off::DU, 1, 2), 50);
  img.setU16be(TConfigImage::at(off::DU, 3, 2), 80);
  img.setU32be(off::DevNum, 4711);
  img.setU8(off::ModifCode, 0x11);
  return img;
}

class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() { testApp(); }
  ~MainWindowTest() override {
    form.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  void writeSettings(const QByteArray& text) {
    QFile f(dir.filePath(QStringLiteral("settings.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }

  void createForm() {
    form = std::make_unique<TMainForm>(ws, link, ProgramPaths::at(dir.path()));
    form->setDialogs(&dialogs);
    // The initialisation's confirmation as a plain question of the fake
    // boxes, erasing no calibration; tests that look at the dialog set their own.
    form->setInitConfirmation([this](bool& eraseFlow, bool& eraseTP) {
      eraseFlow = eraseTP = false;
      return dialogs.question(form.get(), QStringLiteral("Начальная инициализация"),
                              QStringLiteral("Вы действительно хотите выполнить начальную инициализацию?"), true);
    });
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }

  template <class T>
  T* child(const QString& name) const {
    T* w = form->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  QString text(const QString& labelName) const {
    auto* l = child<QLabel>(labelName);
    return l ? l->text() : QString();
  }

  QWindow* window() const { return form->windowHandle(); }

  // Clicks a command button and waits until its operation has ended.
  int run(const char* button) {
    QSignalSpy finished(form.get(), &TMainForm::operationFinished);
    auto* b = child<QPushButton>(button);
    QTest::mouseClick(window(), Qt::LeftButton, {}, b->mapTo(form.get(), b->rect().center()));
    EXPECT_TRUE(form->operationRunning());
    if (!finished.wait(60000)) {
      ADD_FAILURE() << button << " did not end";
      return -1;
    }
    return finished.at(0).at(0).toInt();
  }
  // A gesture of the left button through the window, as the platform
  // delivers it: press, moves, release.
  void drag(QPoint from, const std::vector<QPoint>& path) {
    QTest::mousePress(window(), Qt::LeftButton, {}, from);
    for (QPoint p : path) QTest::mouseMove(window(), p);
    QTest::mouseRelease(window(), Qt::LeftButton, {}, path.empty() ? from : path.back());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Palette picture of a scheme: its top-left in the window.
  QPoint paletteAt(int kind) const {
    for (SchemePicture* p : form->findChildren<SchemePicture*>())
      if (p->kind() == kind && p->width() == 50) return p->pos();
    ADD_FAILURE() << "no palette picture " << kind;
    return {};
  }
  // The mouse position that puts the centre of a 100 x 75 picture grabbed at
  // offset `grab` on `centre`.
  static QPoint mouseFor(QPoint centre, QPoint grab) { return centre - QPoint(50, 37) + grab; }
  QPoint slotCentre(int n) const { return form->slotRect(n).topLeft() + QPoint(51, 38); }

  // Drags scheme `kind` from the palette onto slot n (grabbed 10 px in).
  void dropNew(int kind, int n) {
    const QPoint p = paletteAt(kind);
    drag(p + QPoint(10, 10), {p + QPoint(30, 40), mouseFor(slotCentre(n), {10, 10})});
  }
  // Drags the picture on slot `from` so that its centre ends on `centre`.
  void dragSlotTo(int from, QPoint centre) {
    const QPoint grab(40, 30);
    const QPoint start = form->slotRect(from).topLeft() + QPoint(1, 1) + grab;
    drag(start, {start + QPoint(5, 5), mouseFor(centre, grab)});
  }
  // Drags the picture on slot `from` so that its top-left ends at topLeft.
  void dragSlotTopLeftTo(int from, QPoint topLeft) {
    const QPoint grab(40, 30);
    const QPoint start = form->slotRect(from).topLeft() + QPoint(1, 1) + grab;
    drag(start, {start + QPoint(5, 5), topLeft + grab});
  }

  QTemporaryDir dir;
  Workspace ws;
  Tmod07 link;
  FakeDialogs dialogs;
  std::unique_ptr<TMainForm> form;
};

}  // namespace orbis::test
