// "Найти приборы на линии…": the scan of a bus of three emulated meters from
// the window's right-click menu, the list as shown, the meter picked from the
// keyboard and then read; Escape during the scan.
#include <QHeaderView>
#include <QMenu>
#include <QSignalSpy>
#include <QTableWidget>

#include "tests/support/emulatorfixture.h"
#include "tests/ui/mainwindow.h"
#include "ui/foundmeters.h"

namespace orbis {
namespace {

class FindMeters : public test::MainWindowTest {
 protected:
  FindMeters() : meter(sim::EmulatorOptions{}, false) {
    auto bus = std::make_unique<sim::Bus>();
    for (const auto& [address, preset] : {std::pair{3, sim::Preset::Orb26v1}, {7, sim::Preset::Orb24}, {12, sim::Preset::Zir26}}) {
      sim::Meter& m = bus->add(uint8_t(address));
      TConfigImage img = test::twoSystemsImage();
      img.setU32be(off::DevNum, uint32_t(address) * 1001);
      img.setU8(off::BusAddr, uint8_t(address));
      std::copy_n(img.data(), kImageSize, m.config.begin());
      m.applyPreset(preset);
    }
    meter.emulator.setBus(std::move(bus));
    writeSettings("[Settings]\nPort=" + QByteArray::fromStdString(meter.portName()) + "\n");
  }
  ~FindMeters() override { form.reset(); }

  // Opens the right-click menu and clicks the entry.
  void chooseFindMeters() {
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(600, 30), form->mapToGlobal(QPoint(600, 30)));
    QCoreApplication::sendEvent(form.get(), &menuEvent);
    auto* menu = child<QMenu>(QStringLiteral("HelpMenu"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QAction* entry = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == QStringLiteral("Найти приборы на линии…")) entry = a;
    ASSERT_NE(entry, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
  }
  FoundMetersDialog* dialog() const { return form->findChild<FoundMetersDialog*>(); }
  // The table's rows as shown.
  static std::vector<QStringList> rows(FoundMetersDialog& d) {
    std::vector<QStringList> out;
    auto* t = d.findChild<QTableWidget*>(QStringLiteral("MeterList"));
    for (int r = 0; r < t->rowCount(); ++r) {
      QStringList row;
      for (int c = 0; c < t->columnCount(); ++c) row << (t->item(r, c) ? t->item(r, c)->text() : QString());
      out.push_back(row);
    }
    return out;
  }

  test::EmulatedMeter meter;
};

TEST_F(FindMeters, ListsTheMetersOfTheBusAndThePickedOneIsRead) {
  createForm();
  QSignalSpy finished(form.get(), &TMainForm::operationFinished);
  chooseFindMeters();
  FoundMetersDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
  EXPECT_EQ(d->windowTitle(), QStringLiteral("Приборы на линии"));
  EXPECT_TRUE(d->findChild<QLabel*>(QStringLiteral("L_ScanStatus"))->text().startsWith(
      QStringLiteral("Ждите, идёт поиск приборов на линии (адреса 1–99)")));
  ASSERT_TRUE(finished.wait(60000));
  QCoreApplication::processEvents();
  auto* t = d->findChild<QTableWidget*>(QStringLiteral("MeterList"));
  QStringList headers;
  for (int c = 0; c < t->columnCount(); ++c) headers << t->horizontalHeaderItem(c)->text();
  EXPECT_EQ(headers, (QStringList{"Адрес", "Тип прибора", "Исполнение", "Серийный номер"}));
  EXPECT_EQ(rows(*d), (std::vector<QStringList>{{"3", "ORB-26", "ORB26-1", "3003"},
                                                {"7", "ORB-24", "ORB24", "7007"},
                                                {"12", "ZIR-26", "—", "12012"}}));
  EXPECT_EQ(d->findChild<QLabel*>(QStringLiteral("L_ScanStatus"))->text(),
            QStringLiteral("Найдено приборов: 3. Выберите прибор и нажмите «Выбрать»."));
  EXPECT_FALSE(d->findChild<QPushButton*>(QStringLiteral("B_Stop"))->isEnabled());
  EXPECT_TRUE(t->hasFocus());

  // Escape with a meter selected closes the list, as "Закрыть" does; nothing is picked.
  QTest::keyClick(t, Qt::Key_Escape);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(form->settings().Address, 0);
  chooseFindMeters();
  d = dialog();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(finished.wait(60000));
  QCoreApplication::processEvents();
  t = d->findChild<QTableWidget*>(QStringLiteral("MeterList"));
  ASSERT_EQ(t->rowCount(), 3);

  // The keyboard: the first meter is selected; Down, then Enter picks the second.
  QTest::keyClick(t, Qt::Key_Down);
  QTest::keyClick(t, Qt::Key_Return);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_EQ(form->settings().Address, 7);
  QFile ini(dir.filePath(QStringLiteral("settings.ini")));
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_TRUE(ini.readAll().contains("Address=7"));

  // The read button now reads the meter picked.
  EXPECT_EQ(run("mxFSB_ReadRTC"), int(OpResult::Done));
  EXPECT_EQ(ws.ConfigImage.u32be(off::DevNum), 7007u);
  EXPECT_TRUE(dialogs.messages.empty());
}

// Escape while the line is being scanned closes the list and stops the scan
// at its next address; the address of the settings stays.
TEST_F(FindMeters, EscapeDuringTheScanStopsIt) {
  createForm();
  QSignalSpy finished(form.get(), &TMainForm::operationFinished);
  QTest::keyClick(form.get(), Qt::Key_L, Qt::ControlModifier);
  FoundMetersDialog* d = dialog();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
  // The window's thread serves the scan's host meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (meter.emulator.requestsReceived() == 0 && std::chrono::steady_clock::now() < deadline) QTest::qWait(5);
  ASSERT_GT(meter.emulator.requestsReceived(), 0u);
  // The key goes where the focus is: the list.
  auto* list = d->findChild<QTableWidget*>(QStringLiteral("MeterList"));
  ASSERT_TRUE(list->hasFocus());
  QTest::keyClick(list, Qt::Key_Escape);
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_EQ(finished.at(0).at(0).toInt(), int(OpResult::Cancelled));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_FALSE(form->operationRunning());
  EXPECT_EQ(form->settings().Address, 0);
  // Far fewer than the 99 addresses were asked.
  EXPECT_LT(meter.emulator.requestsReceived(), 30u);
}

}  // namespace
}  // namespace orbis
