// The traffic monitor through the main window: opened by its menu item and
// Ctrl+M, filled live by a read against the emulated meter, filtered,
// copied, saved and cleared; and the bound on its rows.
#include <QAbstractItemModel>
#include <QClipboard>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>

#include "ops/operations.h"
#include "tests/support/emulatorfixture.h"
#include "tests/ui/mainwindow.h"
#include "ui/trafficmonitor.h"

namespace orbis {
namespace {

class Monitor : public test::MainWindowTest {
 protected:
  Monitor() : meter(sim::EmulatorOptions{}, false) {
    meter.emulator.applyPreset(sim::Preset::Orb26);
    writeSettings("[Settings]\nPort=" + QByteArray::fromStdString(meter.portName()) + "\n");
  }
  ~Monitor() override { form.reset(); }

  TrafficMonitor* openByKey() {
    QTest::keyClick(window(), Qt::Key_M, Qt::ControlModifier);
    TrafficMonitor* m = form->trafficMonitor();
    EXPECT_NE(m, nullptr) << "Ctrl+M opened nothing";
    if (m) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(m));
    }
    return m;
  }
  QTableView* table(TrafficMonitor* m) { return test::childOf<QTableView>(*m, "frames"); }
  QString cell(TrafficMonitor* m, int row, int column) {
    return table(m)->model()->index(row, column).data().toString();
  }
  void click(TrafficMonitor* m, const char* name) {
    auto* b = test::childOf<QPushButton>(*m, name);
    QTest::mouseClick(b, Qt::LeftButton);
  }

  test::EmulatedMeter meter;
};

TEST_F(Monitor, TheMenuHoldsItWithItsShortcut) {
  createForm();
  auto* menu = child<QMenu>(QStringLiteral("HelpMenu"));
  QAction* item = nullptr;
  for (QAction* a : menu->actions())
    if (a->text() == QStringLiteral("Монитор обмена")) item = a;
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->shortcut(), QKeySequence(QStringLiteral("Ctrl+M")));
  item->trigger();
  ASSERT_NE(form->trafficMonitor(), nullptr);
  EXPECT_TRUE(form->trafficMonitor()->isVisible());
  EXPECT_EQ(form->trafficMonitor()->windowHandle()->title(), QStringLiteral("Монитор обмена"));
  EXPECT_FALSE(form->trafficMonitor()->isModal());
}

TEST_F(Monitor, AReadWithAMissedReplyIsListedFrameByFrame) {
  createForm();
  TrafficMonitor* m = openByKey();
  ASSERT_NE(m, nullptr);
  sim::FailureModes f;
  f.missFirst = 1;
  meter.emulator.setFailures(f);
  EXPECT_EQ(run("mxFSB_ReadRTC"), int(OpResult::Done));

  // The opening of the port, then identification twice, the word, the model
  // bytes, 32 blocks and the word after them: 37 requests and as many replies.
  EXPECT_TRUE(QTest::qWaitFor([&] { return table(m)->model()->rowCount() == 75; }, 5000));
  ASSERT_EQ(table(m)->model()->rowCount(), 75);
  EXPECT_EQ(cell(m, 0, TraceModel::DirectionColumn), QStringLiteral("·"));
  EXPECT_EQ(cell(m, 0, TraceModel::WhatColumn),
            QString::fromStdString("Порт " + meter.portName() + ", 57600 бит/с, Tb 120 мс, Tp 250 мс, N 5"));
  EXPECT_EQ(cell(m, 0, TraceModel::OutcomeColumn), QStringLiteral("начало операции"));
  const QStringList first[] = {
      {"→", "55 00 FF 00 00 00 AB", "Идентификация", "попытка 1"},
      {"←", "", "Идентификация", "нет ответа, попытка 1"},
      {"→", "55 00 FF 00 00 00 AB", "Идентификация", "попытка 2"},
  };
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(cell(m, r + 1, c + 1), first[r][c]) << "row " << r + 1 << " column " << c + 1;
  EXPECT_EQ(cell(m, 4, TraceModel::OutcomeColumn), QStringLiteral("принят, попытка 2"));
  EXPECT_EQ(cell(m, 72, TraceModel::WhatColumn), QStringLiteral("Чтение блока 0x07C0, 64 байта"));
  EXPECT_EQ(cell(m, 72, TraceModel::OutcomeColumn), QStringLiteral("принят, попытка 1"));
  // The frame's whole bytes are its tooltip.
  EXPECT_EQ(table(m)->model()->index(72, TraceModel::FrameColumn).data(Qt::ToolTipRole).toString(),
            cell(m, 72, TraceModel::FrameColumn));
  double before = -1;
  for (int r = 0; r < 75; ++r) {
    const double ms = cell(m, r, TraceModel::TimeColumn).toDouble();
    EXPECT_GE(ms, before) << "row " << r;
    before = ms;
  }
  // At the window's own size the outcome is shown whole.
  const QString longest = cell(m, 2, TraceModel::OutcomeColumn);
  EXPECT_GE(table(m)->columnWidth(TraceModel::OutcomeColumn), table(m)->fontMetrics().horizontalAdvance(longest));
  EXPECT_LE(table(m)->horizontalHeader()->length(), table(m)->viewport()->width() + 1);

  // Errors only, with where the operation began, copied and saved as the user sees them.
  auto* filter = test::childOf<QComboBox>(*m, "filter");
  filter->setCurrentIndex(1);
  ASSERT_EQ(table(m)->model()->rowCount(), 2);
  EXPECT_EQ(cell(m, 0, TraceModel::OutcomeColumn), QStringLiteral("начало операции"));
  EXPECT_EQ(cell(m, 1, TraceModel::OutcomeColumn), QStringLiteral("нет ответа, попытка 1"));
  click(m, "copy");
  const QString copied = QGuiApplication::clipboard()->text();
  EXPECT_TRUE(copied.endsWith(QStringLiteral("\t←\t\tИдентификация\tнет ответа, попытка 1\n"))) << copied.toStdString();
  EXPECT_EQ(copied.count(u'\n'), 2);

  // A saved log starts with the program, its version, the date and the port's settings.
  const QString path = dir.filePath(QStringLiteral("exchange.txt"));
  dialogs.saveTextAnswer = path;
  click(m, "save");
  EXPECT_EQ(dialogs.saveTextCaption, QStringLiteral("Сохранить обмен"));
  QFile saved(path);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(saved.readAll()).split(u'\n');
  ASSERT_GE(lines.size(), 5);
  EXPECT_TRUE(lines[0].startsWith(QStringLiteral("# Монитор обмена, orbis-config "))) << lines[0].toStdString();
  EXPECT_TRUE(lines[0].contains(QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")))) << lines[0].toStdString();
  EXPECT_EQ(lines[1], "# " + cell(m, 0, TraceModel::WhatColumn));
  EXPECT_EQ(lines.mid(3).join(u'\n'), copied);
  EXPECT_TRUE(dialogs.messages.empty());
  // A folder that is not there: the box says which file could not be written and why.
  const QString nowhere = dir.filePath(QStringLiteral("no-such-folder/exchange.txt"));
  dialogs.saveTextAnswer = nowhere;
  click(m, "save");
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].icon, WindowDialogs::Icon::Error);
  EXPECT_EQ(dialogs.messages[0].owner, m);
  EXPECT_TRUE(dialogs.messages[0].text.startsWith(
      QStringLiteral("Ошибка записи в файл %1.\nПричина: ").arg(QDir::toNativeSeparators(nowhere))))
      << dialogs.messages[0].text.toStdString();

  filter->setCurrentIndex(0);
  EXPECT_EQ(table(m)->model()->rowCount(), 75);
  click(m, "clear");
  EXPECT_EQ(table(m)->model()->rowCount(), 0);
}

// Through a modem in front of the meter: the modem's commands and answers
// are rows of their own around the frames, and a busy line is an error row.
TEST_F(Monitor, AModemsTalkIsListedAroundTheFrames) {
  sim::EmulatorOptions o;
  o.modem.enabled = true;
  o.modem.connectDelayMs = 20;
  test::EmulatedMeter modem(o, false);
  modem.emulator.applyPreset(sim::Preset::Orb26);
  writeSettings("[Settings]\nPort=" + QByteArray::fromStdString(modem.portName()) + "\nPhone=5551234\n");
  createForm();
  TrafficMonitor* m = openByKey();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(run("mxFSB_ReadRTC"), int(OpResult::Done));
  // Init, ATE0V1 and the dial with their answers; the port's settings once
  // the call is connected; 36 requests and replies; the escape and ATH with
  // their answers.
  EXPECT_TRUE(QTest::qWaitFor([&] { return table(m)->model()->rowCount() == 6 + 1 + 72 + 4; }, 5000));
  ASSERT_EQ(table(m)->model()->rowCount(), 83);
  const QStringList rows[] = {
      {"→", "41 54 5A", "Модему: ATZ"},          {"←", "4F 4B", "Модем: OK"},
      {"→", "41 54 45 30 56 31", "Модему: ATE0V1"}, {"←", "4F 4B", "Модем: OK"},
      {"→", "41 54 44 35 35 35 31 32 33 34", "Модему: ATD5551234"},
      {"←", "43 4F 4E 4E 45 43 54 20 39 36 30 30", "Модем: CONNECT 9600"},
  };
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(cell(m, r, c + 1), rows[r][c]) << "row " << r << " column " << c + 1;
  EXPECT_EQ(cell(m, 6, TraceModel::OutcomeColumn), QStringLiteral("начало операции"));
  EXPECT_EQ(cell(m, 7, TraceModel::WhatColumn), QStringLiteral("Идентификация"));
  EXPECT_EQ(cell(m, 79, TraceModel::WhatColumn), QStringLiteral("Модему: +++"));
  EXPECT_EQ(cell(m, 81, TraceModel::WhatColumn), QStringLiteral("Модему: ATH"));
  EXPECT_TRUE(std::equal(ws.ConfigImage.data(), ws.ConfigImage.data() + sim::ConfigSize, modem.emulator.config().begin()));
}

TEST_F(Monitor, KeepsTheLastRowsOnly) {
  test::testApp();
  TraceModel model;
  for (int i = 0; i < TraceModel::MaxRows + 5; ++i) {
    TraceRow row;
    row.ms = i;
    model.add(row);
    if (i == 100) model.flush();  // some in the table already, the rest in a batch
  }
  EXPECT_EQ(model.rowCount(), 101);
  EXPECT_TRUE(model.flush());
  EXPECT_EQ(model.rowCount(), TraceModel::MaxRows);
  EXPECT_EQ(model.row(0).ms, 5);
  EXPECT_EQ(model.row(TraceModel::MaxRows - 1).ms, TraceModel::MaxRows + 4);
  EXPECT_FALSE(model.flush()) << "nothing new";
}

}  // namespace
}  // namespace orbis
