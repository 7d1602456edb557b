// The right-click menu's compare and report commands: the differences dialog
// against a file and against the emulated meter on a pty, and the print
// preview of the report.
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QScrollBar>
#include <QLineEdit>
#include <QMenu>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTimer>

#include "app/configfile.h"
#include "ops/operations.h"
#include "tests/support/emulatorfixture.h"
#include "tests/ui/mainwindow.h"
#include "ui/differencesdialog.h"

// Drives the main window by menu, shortcut and button, then checks the tables, captions and
// previews that come up. The fixture sets up the emulated meter and the settings; a test changes
// either one first, then calls createForm, then loads a saved image into the editor. File choosers
// are answered beforehand through dialogs. File compares can be checked as soon as the click
// returns, while meter operations run until the form emits operationFinished. PrintTo sits in Qt's
// namespace so that GoogleTest finds it by argument-dependent lookup and prints a QString as text
// when a check fails.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

namespace orbis {
namespace {

// Two systems, with the used-channel mask the save stores, so that the editor
// and the file agree; Gв 160 on flow channel 3.
TConfigImage sample() {
  TConfigImage img = test::twoSystemsImage();
  img.setU8(off::GUsedMask, 0x05);
  // at() takes the field's offset, the channel's number and the 4 bytes one float occupies.
  img.setF32be(TConfigImage::at(off::Gmax, 3, 4), 160.0f);
  return img;
}

class CompareAndReport : public test::MainWindowTest {
 protected:
  // Runs before any form exists, so a test can still replace the preset with setConfig, or the
  // settings with writeSettings, before it calls createForm.
  CompareAndReport() : meter(sim::EmulatorOptions{}, false) {
    meter.emulator.applyPreset(sim::Preset::Orb26v1);
    writeSettings("[Settings]\nPort=" + QByteArray::fromStdString(meter.portName()) + "\n");
  }
  // The form belongs to the base class and would outlive meter, since a derived class's members
  // are destroyed first. Dropping it here means the window is gone before the emulated port it
  // uses.
  ~CompareAndReport() override { form.reset(); }

  // Checks with EXPECT because ASSERT cannot be used in a function that returns a value: a failed
  // save is reported and the path is returned all the same. An empty optional from saveConfigFile
  // means success.
  QString saveFile(const char* name, const TConfigImage& img) {
    const QString path = dir.filePath(QLatin1String(name));
    EXPECT_FALSE(saveConfigFile(img, path).has_value());
    return path;
  }
  // Opens a file into the editor through the open button.
  void openInEditor(const QString& path) {
    // Must be set before the click, which is what makes the window ask for a file.
    dialogs.openAnswer = path;
    auto* b = child<QPushButton>(QStringLiteral("mxFSB_ReadFromFile"));
    // The click goes to the window at the place of the button's centre, not to the button itself,
    // so it takes effect only if the button is shown there and nothing covers it.
    QTest::mouseClick(window(), Qt::LeftButton, {}, b->mapTo(form.get(), b->rect().center()));
  }
  // Opens the right-click menu and clicks the entry with text.
  void chooseFromMenu(const QString& text) {
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(600, 30), form->mapToGlobal(QPoint(600, 30)));
    // sendEvent returns only when the event is handled, and the lines below need the menu still
    // open: this works because the menu does not wait in an event loop of its own.
    QCoreApplication::sendEvent(form.get(), &menuEvent);
    auto* menu = child<QMenu>(QStringLiteral("HelpMenu"));
    // A failed ASSERT leaves only this helper, not the calling test, which then goes on and fails
    // where it looks for the dialog.
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // Texts are compared whole, since "Сравнить с прибором" is also the start of the entry for the
    // written fields.
    QAction* entry = nullptr;
    for (QAction* a : menu->actions())
      if (a->text() == text) entry = a;
    ASSERT_NE(entry, nullptr) << text.toStdString();
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(entry).center());
  }
  // Finds the dialog as a child of the form, so it relies on the compare dialog being parented to
  // the main window and open without blocking. It may return null after reporting it; callers
  // assert on the result before they use it.
  DifferencesDialog* differencesDialog() {
    auto* d = form->findChild<DifferencesDialog*>();
    EXPECT_NE(d, nullptr);
    if (d) {
      EXPECT_TRUE(d->isVisible());
      EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
    }
    return d;
  }
  // The rows of the table as shown: field | here | there, hidden rows left out.
  static std::vector<QStringList> shownRows(DifferencesDialog& d) {
    std::vector<QStringList> rows;
    auto* table = d.findChild<QTableWidget*>(QStringLiteral("T_Differences"));
    // Equal configurations have no table at all, so an empty result means either that or a filter
    // that hides every row.
    if (!table) return rows;
    // The filter hides rows rather than removing them, so rowCount() still counts them and each
    // row has to be asked.
    for (int r = 0; r < table->rowCount(); ++r)
      if (!table->isRowHidden(r))
        rows.push_back({table->item(r, 0)->text(), table->item(r, 1)->text(), table->item(r, 2)->text()});
    return rows;
  }
  static QStringList headers(DifferencesDialog& d) {
    QStringList h;
    auto* table = d.findChild<QTableWidget*>(QStringLiteral("T_Differences"));
    for (int c = 0; table && c < table->columnCount(); ++c) h << table->horizontalHeaderItem(c)->text();
    return h;
  }

  test::EmulatedMeter meter;
};

// No file is opened here on purpose: recently opened files are entries of this same menu and would
// make the list longer. The pair of empty strings is the separator.
TEST_F(CompareAndReport, TheRightClickMenuOffersThemWithShortcuts) {
  createForm();
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(600, 30), form->mapToGlobal(QPoint(600, 30)));
  QCoreApplication::sendEvent(form.get(), &menuEvent);
  auto* menu = child<QMenu>(QStringLiteral("HelpMenu"));
  ASSERT_NE(menu, nullptr);
  std::vector<std::pair<QString, QString>> items;
  for (QAction* a : menu->actions()) items.emplace_back(a->text(), a->shortcut().toString());
  menu->hide();
  const std::vector<std::pair<QString, QString>> want = {{QStringLiteral("Руководство пользователя"), QStringLiteral("F1")},
                                                         {QStringLiteral("Справка"), QStringLiteral("Shift+F1")},
                                                         {QStringLiteral("Сравнить с файлом…"), QStringLiteral("Ctrl+D")},
                                                         {QStringLiteral("Сравнить с прибором"), QStringLiteral("Ctrl+Shift+D")},
                                                         {QStringLiteral("Сравнить с прибором только записываемые поля"),
                                                          QStringLiteral("Ctrl+Alt+D")},
                                                         {QStringLiteral("Отчёт о конфигурации…"), QStringLiteral("Ctrl+P")},
                                                         {QStringLiteral("Монитор обмена"), QStringLiteral("Ctrl+M")},
                                                         {QStringLiteral("Найти приборы на линии…"), QStringLiteral("Ctrl+L")},
                                                         {QString(), QString()},
                                                         {QStringLiteral("Отменить"), QStringLiteral("Ctrl+Z")},
                                                         {QStringLiteral("Повторить"), QStringLiteral("Ctrl+Y")}};
  EXPECT_EQ(items, want);
}

// Every system taken off the slots: the editor is compared as it would store
// that, not as it was loaded, and the compare says there are no systems.
TEST_F(CompareAndReport, AnEditorWithNoSystemComparesAsSuch) {
  createForm();
  const QString path = saveFile("here.rtc", sample());
  openInEditor(path);
  for (int n = 1; n <= kSystems; ++n)
    if (ws.occupied(n)) {
      // The picture is destroyed while SlotPicture still holds its handle; only then is the slot
      // marked as having none.
      ws.view().destroyPicture(ws.SlotPicture[n]);
      ws.SlotPicture[n] = kNoPicture;
      ws.SlotFree[n] = kTrue;
      ws.ClearSystemInfo(n);
    }
  // Runs once after the loop, when every slot has its final state.
  ws.RecountChannels();

  // The same file is the other side of the compare, so it still holds the two systems and the
  // differences come only from emptying the slots.
  dialogs.openAnswer = path;
  chooseFromMenu(QStringLiteral("Сравнить с файлом…"));

  DifferencesDialog* d = differencesDialog();
  ASSERT_NE(d, nullptr);
  const std::vector<QStringList> rows = shownRows(*d);
  const QStringList count = {QStringLiteral("Число систем"), QStringLiteral("0 (Системы не настроены)"), QStringLiteral("2")};
  // Emptying the slots may change other fields too, so this row is looked for among the rest
  // instead of matching the whole table.
  EXPECT_NE(std::find(rows.begin(), rows.end(), count), rows.end()) << rows.size() << " rows";
}

TEST_F(CompareAndReport, AFileChosenFromTheMenuIsComparedWithTheEditorAsSaved) {
  createForm();
  openInEditor(saveFile("here.rtc", sample()));
  TConfigImage other = sample();
  other.setF32be(TConfigImage::at(off::Gmax, 3, 4), 50.0f);
  other.setU32be(off::DevNum, 4712);
  const QString there = saveFile("there.rtc", other);
  // An edit in the editor counts as the save would store it.
  ws.FlowChans[1].Kv = 2.5f;
  // A copy taken after the edit to Kv. The edit lives in FlowChans, so the compare has to work out
  // the stored form without writing it back into ConfigImage.
  const TConfigImage editorImage = ws.ConfigImage;

  dialogs.openAnswer = there;
  chooseFromMenu(QStringLiteral("Сравнить с файлом…"));

  EXPECT_EQ(dialogs.openDir, dir.filePath(QStringLiteral("Data"))) << "the chooser of the open button";
  DifferencesDialog* d = differencesDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowHandle()->title(), QStringLiteral("Сравнение конфигураций"));
  EXPECT_EQ(headers(*d), (QStringList{QStringLiteral("Поле"), QStringLiteral("В редакторе"), QStringLiteral("there.rtc")}));
  // One row for each of the three changes: Kv edited to 2.5 in the editor against 0 in the file,
  // Gв 160 against 50, and serial number 4711 against 4712.
  const std::vector<QStringList> want = {
      {QStringLiteral("Канал расхода 1: Kv"), QStringLiteral("2.500 л/имп"), QStringLiteral("0.000 л/имп")},
      {QStringLiteral("Канал расхода 3: Gв"), QStringLiteral("160.00 м3/ч"), QStringLiteral("50.00 м3/ч")},
      {QStringLiteral("Серийный номер прибора"), QStringLiteral("4711"), QStringLiteral("4712")}};
  EXPECT_EQ(shownRows(*d), want);
  EXPECT_TRUE(ws.ConfigImage == editorImage) << "the compare stores nothing into the editor";

  // The filter box keeps the rows that hold its text, whatever the case.
  auto* filter = d->findChild<QLineEdit*>(QStringLiteral("E_Filter"));
  ASSERT_NE(filter, nullptr);
  // Typed key by key; Qt Test's keyClicks knows only ASCII.
  for (QChar c : QStringLiteral("СЕРИЙНЫЙ")) QTest::sendKeyEvent(QTest::Click, filter, Qt::Key_unknown, QString(c), {});
  EXPECT_EQ(filter->text(), QStringLiteral("СЕРИЙНЫЙ"));
  EXPECT_EQ(shownRows(*d), (std::vector<QStringList>{want[2]}));
  // The filter now reads "СЕРИЙНЫЙx", which no row contains; clearing it below brings back all
  // three, so the rows were only hidden.
  QTest::keyClicks(filter, QStringLiteral("x"));
  EXPECT_TRUE(shownRows(*d).empty());
  filter->clear();
  EXPECT_EQ(shownRows(*d).size(), 3u);

  // "Сохранить…" opens in the data folder, as the open button's chooser does (cancelled here).
  dialogs.saveTextAnswer.clear();
  // An empty answer stands for a cancelled chooser; the folder it was opened with is recorded even
  // so.
  QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("B_Save")), Qt::LeftButton);
  EXPECT_EQ(dialogs.saveTextDir, dir.filePath(QStringLiteral("Data")));

  QTest::keyClick(d, Qt::Key_Escape);
  // A deferred delete is not carried out by ordinary event processing at this level, so it is
  // flushed by hand. The next check then shows that the closed dialog was destroyed and not merely
  // hidden.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(form->findChild<DifferencesDialog*>(), nullptr);
}

TEST_F(CompareAndReport, EqualConfigurationsAreSaidToBeEqual) {
  createForm();
  const QString path = saveFile("same.rtc", sample());
  openInEditor(path);
  dialogs.openAnswer = path;
  // The shortcut leads to the same file chooser as the menu entry, answered by the line above.
  QTest::keyClick(window(), Qt::Key_D, Qt::ControlModifier);
  DifferencesDialog* d = differencesDialog();
  ASSERT_NE(d, nullptr);
  auto* same = d->findChild<QLabel*>(QStringLiteral("L_Same"));
  ASSERT_NE(same, nullptr);
  EXPECT_TRUE(same->isVisible());
  EXPECT_EQ(same->text(), QStringLiteral("Конфигурации совпадают"));
  // The label takes the place of the table: no empty table is built beside it.
  EXPECT_EQ(d->findChild<QTableWidget*>(), nullptr);
}

TEST_F(CompareAndReport, TheMeterIsReadWithTheProgressPanelAndTheEditorKeepsItsConfiguration) {
  TConfigImage inMeter = sample();
  // Scheme 6 in the meter against 5 in the sample, the only difference between the two sides.
  inMeter.setU8(TConfigImage::at(off::SysScheme, 2, 1), 6);
  meter.emulator.setConfig(std::span<const uint8_t>(inMeter.data(), kImageSize));
  createForm();
  openInEditor(saveFile("here.rtc", sample()));
  const TConfigImage editorImage = ws.ConfigImage;

  bool panelShown = false;
  // The panel is looked at on each progress change, while the read is running; |= keeps a single
  // sighting, as the panel need not be visible any more at the end.
  QObject::connect(child<QProgressBar>(QStringLiteral("G_Progress")), &QProgressBar::valueChanged, form.get(),
                   [&] { panelShown |= child<QWidget>(QStringLiteral("P_Progress"))->isVisible(); });
  // Created before the key press so that the signal cannot be missed, however soon it comes.
  QSignalSpy finished(form.get(), &TMainForm::operationFinished);
  QTest::keyClick(window(), Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(finished.wait(60000));
  EXPECT_EQ(finished.at(0).at(0).toInt(), int(OpResult::Done));
  EXPECT_TRUE(panelShown);
  EXPECT_EQ(meter.emulator.requestCount(sim::Command::ReadBlock), 33);

  DifferencesDialog* d = differencesDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(headers(*d), (QStringList{QStringLiteral("Поле"), QStringLiteral("В редакторе"), QStringLiteral("В приборе")}));
  EXPECT_EQ(shownRows(*d), (std::vector<QStringList>{{QStringLiteral("Система 2: схема"), QStringLiteral("\"Расходомер\""),
                                                      QStringLiteral("\"Магистраль\"")}}));
  EXPECT_TRUE(ws.ConfigImage == editorImage);
  // The meter holds 6 for this system, so a 5 here shows that the image read did not reach the
  // slots.
  EXPECT_EQ(ws.SlotScheme[2], 5) << "the editor still shows its own systems";
}

// The meter differs from the editor in its serial number and a calibration
// word, which a write leaves alone, and in one written field: only that one
// is offered by the written-fields compare.
TEST_F(CompareAndReport, TheWrittenFieldsCompareLeavesOutWhatAWriteLeavesAlone) {
  TConfigImage inMeter = sample();
  inMeter.setU32be(off::DevNum, 4711);
  // The calibration word must not appear in the table; the bus address set on the next line must
  // be its only row.
  inMeter.setF32be(off::TPCalib6, 1.5f);
  inMeter.setU8(off::BusAddr, 9);
  meter.emulator.setConfig(std::span<const uint8_t>(inMeter.data(), kImageSize));
  createForm();
  openInEditor(saveFile("here.rtc", sample()));

  QSignalSpy finished(form.get(), &TMainForm::operationFinished);
  QTest::keyClick(window(), Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
  ASSERT_TRUE(finished.wait(60000));
  DifferencesDialog* d = differencesDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(shownRows(*d), (std::vector<QStringList>{{QStringLiteral("Сетевой адрес"), sample().u8(off::BusAddr) == 0
                                                                                           ? QStringLiteral("0")
                                                                                           : QString::number(sample().u8(off::BusAddr)),
                                                      QStringLiteral("9")}}));
}

// Copy, save as text or CSV (the rows the filter shows), and a print preview;
// the dialog opens with room for about twenty rows and wraps a long value.
TEST_F(CompareAndReport, TheDifferencesCanBeCopiedSavedAndPrinted) {
  // The differences are made by hand, so this test needs neither the form nor the meter.
  std::vector<FieldDifference> ds;
  // The dialog shows what it is given: for i = 1 both values are "1.00", and the row is still
  // listed and saved.
  for (int i = 1; i <= 25; ++i)
    ds.push_back({"Канал расхода " + std::to_string(i), "Gв", "м3/ч", "1.00", std::to_string(i) + ".00", 0x134, 4, "", ""});
  // The long value serves two checks: it has to wrap in the table, and its commas have to be
  // quoted in the CSV.
  ds.push_back({"Система 1", "Маска регистрации ошибок", "", "нет",
                "G1 < Gmin, G2 < Gmin, G1 > Gmax, G2 > Gmax, dT < dTmin, G1 < Gmin, G2 < Gmin, G1 > Gmax, G2 > Gmax",
                0x1BA, 1, "", ""});
  DifferencesDialog d(ds, QStringLiteral("A"), QStringLiteral("B"), DifferencesDialog::Purpose::Compare);
  // Sends the save button's file question to the test's recorded answers instead of a real
  // chooser.
  d.setDialogs(&dialogs);
  d.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
  auto* table = d.findChild<QTableWidget*>(QStringLiteral("T_Differences"));
  ASSERT_NE(table, nullptr);
  EXPECT_GE(table->viewport()->height() / table->rowHeight(0), 18) << "room for about twenty rows";
  EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
  // Row 25 is the 26th and last one, the mask; row 0 is an ordinary single-line row.
  EXPECT_GT(table->rowHeight(25), table->rowHeight(0)) << "the long mask wraps onto a second line";

  d.setFilter(QStringLiteral("Маска"));
  QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("B_Copy")), Qt::LeftButton);
  // Only the mask row passes the filter, so the clipboard holds that one line and its newline:
  // copying follows the filter.
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), ds.back().line() + "\n");

  // Without this the saved files would hold the mask row alone.
  d.setFilter(QString());
  // The extension of the chosen name decides the format: the same button writes plain lines or
  // CSV.
  for (const char* name : {"diff.txt", "diff.csv"}) {
    dialogs.saveTextAnswer = dir.filePath(QLatin1String(name));
    QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("B_Save")), Qt::LeftButton);
    QFile f(dialogs.saveTextAnswer);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (QString::fromLatin1(name).endsWith(QStringLiteral(".csv"))) {
      // 25 channel rows, the mask row and the heading make 27, so lines[1] is the first
      // difference.
      ASSERT_EQ(lines.size(), 27);
      EXPECT_EQ(lines[0], QStringLiteral("Поле,Адрес,Было,Стало,Ед."));
      EXPECT_EQ(lines[1], QStringLiteral("Канал расхода 1: Gв,0x134,1.00,1.00,м3/ч"));
      EXPECT_TRUE(lines[26].startsWith(QStringLiteral("Система 1: Маска регистрации ошибок,0x1BA,нет,\"G1 < Gmin,")));
    } else {
      // Plain text has no heading: 26 lines for 26 differences, and lines[1] is the second one,
      // ds[1].
      ASSERT_EQ(lines.size(), 26);
      EXPECT_EQ(lines[1].toStdString(), ds[1].line());
    }
  }
  QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("B_Print")), Qt::LeftButton);
  // The preview can be found right after the click, so it is opened without waiting for it to
  // close.
  auto* preview = d.findChild<QPrintPreviewDialog*>(QStringLiteral("DifferencesPreview"));
  ASSERT_NE(preview, nullptr);
  EXPECT_TRUE(preview->isVisible());
  preview->close();
}

TEST_F(CompareAndReport, CtrlPOpensThePrintPreviewOfTheEditorsReport) {
  createForm();
  openInEditor(saveFile("here.rtc", sample()));
  QTest::keyClick(window(), Qt::Key_P, Qt::ControlModifier);
  // Looked up under the form by its object name, which differs from that of the differences
  // dialog's preview.
  auto* preview = form->findChild<QPrintPreviewDialog*>(QStringLiteral("ReportPreview"));
  ASSERT_NE(preview, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(preview));
  EXPECT_EQ(preview->windowHandle()->title(), QStringLiteral("Отчёт о конфигурации"));
  auto* pages = preview->findChild<QPrintPreviewWidget*>();
  ASSERT_NE(pages, nullptr);
  EXPECT_EQ(pages->pageCount(), 2) << "a page for each of the two systems";
  preview->reject();
}


// ShowChanges: the write shows the differences table, from the meter as read
// back to what will be written; "Отмена" writes nothing, "Записать" writes.
TEST_F(CompareAndReport, WithShowChangesTheWriteAsksInTheDifferencesTable) {
  // Written before createForm, with the port given again beside the new option.
  writeSettings("[Settings]\nPort=" + QByteArray::fromStdString(meter.portName()) + "\nShowChanges=1\n");
  TConfigImage inMeter = sample();
  inMeter.setU8(TConfigImage::at(off::SysScheme, 2, 1), 6);
  meter.emulator.setConfig(std::span<const uint8_t>(inMeter.data(), kImageSize));
  createForm();
  openInEditor(saveFile("here.rtc", sample()));

  // The order matters: cancelling leaves scheme 6 in the meter, so the second round still has a
  // difference to show. After a write the two sides would agree.
  for (const char* button : {"B_Cancel", "B_Write"}) {
    SCOPED_TRACE(button);
    // Makes the request counts below those of this round alone.
    meter.emulator.clearRequestLog();
    QString title;
    QStringList columns;
    std::vector<QStringList> rows;
    QTimer watch;
    // The table is modal here and the operation waits for its answer, so a timer finds it and
    // presses the button while the test itself is waiting.
    QObject::connect(&watch, &QTimer::timeout, [&] {
      auto* d = qobject_cast<DifferencesDialog*>(QApplication::activeModalWidget());
      if (!d || !d->isVisible()) return;
      // Stopped before the click, so that no later tick handles the dialog again.
      watch.stop();
      // Title, columns and rows are copied out now, because the dialog cannot be relied on once
      // its button is pressed.
      title = d->windowHandle()->title();
      columns = headers(*d);
      rows = shownRows(*d);
      auto* b = d->findChild<QPushButton*>(QLatin1String(button));
      ASSERT_NE(b, nullptr);
      QTest::mouseClick(b, Qt::LeftButton);
    });
    watch.start(20);
    QSignalSpy finished(form.get(), &TMainForm::operationFinished);
    auto* write = child<QPushButton>(QStringLiteral("mxFSB_Write"));
    QTest::mouseClick(window(), Qt::LeftButton, {}, write->mapTo(form.get(), write->rect().center()));
    ASSERT_TRUE(finished.wait(60000));

    EXPECT_EQ(title, QStringLiteral("Изменения перед записью"));
    EXPECT_EQ(columns, (QStringList{QStringLiteral("Поле"), QStringLiteral("В приборе"), QStringLiteral("Будет записано")}));
    // The meter comes first here, unlike in the compare: scheme 6 as it stands, then 5 as it will
    // be written.
    EXPECT_EQ(rows, (std::vector<QStringList>{{QStringLiteral("Система 2: схема"), QStringLiteral("\"Магистраль\""),
                                               QStringLiteral("\"Расходомер\"")}}));
    const bool written = std::string(button) == "B_Write";
    // Cancelling still finishes the operation, with Refused as its result, so the wait above ends
    // in both rounds.
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(written ? OpResult::Done : OpResult::Refused));
    EXPECT_EQ(meter.emulator.requestCount(sim::Command::WriteBlock), written ? 32 : 0);
    // Read from the emulator itself: 5 once the editor's image is written, 6 when the write was
    // cancelled.
    EXPECT_EQ(meter.emulator.config()[TConfigImage::at(off::SysScheme, 2, 1)], written ? 5 : 6);
  }
}

}  // namespace
}  // namespace orbis
