// The device commands through the window's buttons against the emulated
// meter on a pty: the worker thread, the progress panel, the counters label,
// cancelling, and the messages the window shows.
#include <QApplication>
#include <QDir>
#include <QHelpEvent>
#include <QSignalSpy>
#include <QDeadlineTimer>
#include <QThread>
#include <QToolTip>

#include "ops/operations.h"
#include "tests/support/emulatorfixture.h"
#include "tests/ui/mainwindow.h"

namespace orbis {
namespace {

class DeviceButtons : public test::MainWindowTest {
 protected:
  DeviceButtons() : meter(sim::EmulatorOptions{}, false) {
    meter.emulator.applyPreset(sim::Preset::Orb26v1);
    writeSettings("[Settings]\nPort=" + QByteArray::fromStdString(meter.portName()) + "\n");
  }
  ~DeviceButtons() override { form.reset(); }

  void holdSample() {
    const TConfigImage img = test::twoSystemsImage();
    meter.emulator.setConfig(std::span<const uint8_t>(img.data(), kImageSize));
  }

  test::EmulatedMeter meter;
};

TEST_F(DeviceButtons, ReadShowsTheMeterAndRepaintsOnEveryBlock) {
  holdSample();
  createForm();
  std::vector<std::tuple<int, bool, bool, QString>> steps;
  auto* bar = child<QProgressBar>("G_Progress");
  QObject::connect(bar, &QProgressBar::valueChanged, form.get(), [&](int v) {
    steps.emplace_back(v, child<QWidget>("P_Main")->isEnabled(), child<QWidget>("P_Progress")->isVisible(),
                       text("L_Packets"));
  });

  EXPECT_EQ(run("mxFSB_ReadRTC"), int(OpResult::Done));
  EXPECT_TRUE(dialogs.messages.empty());

  // Every block moved the bar with the editor disabled and the panel shown,
  // and the counters label followed.
  ASSERT_EQ(steps.size(), 32u);
  for (int k = 0; k < 32; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(std::get<0>(steps[k]), k + 1);
    EXPECT_FALSE(std::get<1>(steps[k]));
    EXPECT_TRUE(std::get<2>(steps[k]));
    // By then the label counts identification, word, model bytes and the
    // blocks before this one.
    const QStringList parts = std::get<3>(steps[k]).split(QLatin1Char(' '));
    ASSERT_EQ(parts.size(), 3);
    if (k > 0) {
      EXPECT_GE(parts[0].mid(2).toInt(), k + 3) << parts[0].toStdString();
    }
    EXPECT_EQ(parts[2], QStringLiteral("E:0"));
  }
  EXPECT_EQ(bar->value(), 32);
  EXPECT_EQ(bar->maximum(), 32);

  // The window is given back and shows what the meter holds.
  EXPECT_TRUE(child<QWidget>("P_Main")->isEnabled());
  EXPECT_FALSE(child<QWidget>("P_Progress")->isVisible());
  EXPECT_FALSE(link.PortOpen);
  EXPECT_EQ(text("L_Modif"), QStringLiteral("ORB26-1"));
  // Identification, word, model bytes, 32 blocks and the word after them.
  EXPECT_EQ(text("L_Packets"), QStringLiteral("S:36 R:36 E:0"));
  EXPECT_EQ(text("L_SysInfo1"), QStringLiteral("G1 - к1 ДУ50\nt1 - канал 1\nt2 - канал 2"));
  EXPECT_EQ(text("L_SysInfo2"), QStringLiteral("G1 - к3 ДУ80\nt1 - канал 3"));
  EXPECT_EQ(text("L_Formula_Sys2"), QStringLiteral("Q - отсутствует"));
  EXPECT_EQ(text("L_G_Used"), QStringLiteral("2"));
  EXPECT_EQ(text("L_G_Ost"), QStringLiteral("4"));
  EXPECT_EQ(text("L_T_Used"), QStringLiteral("3"));
  EXPECT_EQ(text("L_T_Ost"), QStringLiteral("4"));
  EXPECT_TRUE(child<QPushButton>("mxFSB_Write")->isEnabled());
  ASSERT_NE(form->findChild<SchemePicture*>("I_Copy1"), nullptr);
  EXPECT_EQ(form->findChild<SchemePicture*>("I_Copy1")->kind(), 5);
  EXPECT_EQ(ws.ConfigImage.u32be(off::DevNum), 4711u);
}

TEST_F(DeviceButtons, WriteSendsWhatTheWindowShows) {
  holdSample();
  createForm();
  ASSERT_EQ(run("mxFSB_ReadRTC"), int(OpResult::Done));

  // A mainline scheme dragged onto slot 3 takes flow 2 and temperature and
  // pressure 4; its diameter is set as the setup dialog would.
  dropNew(6, 3);
  ASSERT_EQ(ws.Systems[3].GChan[1], 2);
  ws.FlowChans[2].DU = 65;
  ws.RecountChannels();
  ASSERT_TRUE(child<QPushButton>("mxFSB_Write")->isEnabled());

  meter.emulator.clearRequestLog();
  EXPECT_EQ(run("mxFSB_Write"), int(OpResult::Done));
  EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages[0].text.toStdString();
  const std::vector<uint8_t> cfg = meter.emulator.config();
  EXPECT_EQ(cfg[off::SysCount], 3);
  EXPECT_EQ(cfg[TConfigImage::at(off::SysScheme, 3, 1)], 6);
  EXPECT_EQ(cfg[TConfigImage::at(off::SysGMask, 3, 1)], 0x02);
  EXPECT_EQ(cfg[TConfigImage::at(off::SysTMask, 3, 1)], 0x08);
  EXPECT_EQ(cfg[TConfigImage::at(off::SysPMask, 3, 1)], 0x08);
  EXPECT_EQ(cfg[TConfigImage::at(off::DU, 2, 2) + 1], 65);
  EXPECT_EQ(meter.emulator.requestCount(sim::Command::WriteBlock), 32);
  EXPECT_TRUE(child<QWidget>("P_Main")->isEnabled());
  EXPECT_FALSE(child<QWidget>("P_Progress")->isVisible());
  // The meter's earlier configuration was kept.
  EXPECT_EQ(QDir(dir.filePath("Data/backups")).entryList(QDir::Files).size(), 1);
}

TEST_F(DeviceButtons, CancelStopsAtTheNextExchangeAndLeavesTheEditorAlone) {
  holdSample();
  createForm();
  auto* bar = child<QProgressBar>("G_Progress");
  QObject::connect(bar, &QProgressBar::valueChanged, form.get(), [&](int v) {
    if (v == 3) {
      auto* cancel = child<QPushButton>("B_Cancel");
      QTest::mouseClick(cancel, Qt::LeftButton);
    }
  });
  EXPECT_EQ(run("mxFSB_ReadRTC"), int(OpResult::Cancelled));
  EXPECT_EQ(bar->value(), 3);
  EXPECT_LE(meter.emulator.requestCount(sim::Command::ReadBlock), 4);
  EXPECT_TRUE(child<QWidget>("P_Main")->isEnabled());
  EXPECT_FALSE(child<QWidget>("P_Progress")->isVisible());
  EXPECT_FALSE(link.PortOpen);
  EXPECT_TRUE(ws.ConfigImage == TConfigImage());
  EXPECT_EQ(ws.SlotScheme[1], kNoScheme);
}

// Closing the window in the middle of a write: the question first; No lets
// the write run to its end, Yes stops it and the window says how far it got.
struct CloseCase {
  const char* name;
  const char* button;
  bool answer;
  int result;
  bool asked, closed;
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class CloseWhileRunning : public DeviceButtons, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseWhileRunning, AsksOnlyWhileTheMeterIsWritten) {
  const CloseCase& c = GetParam();
  holdSample();
  createForm();
  ASSERT_EQ(run("mxFSB_ReadRTC"), int(OpResult::Done));
  form->show();
  const bool writing = std::string(c.button) == "mxFSB_Write";
  auto* bar = child<QProgressBar>("G_Progress");
  bool closed = false;
  QObject::connect(bar, &QProgressBar::valueChanged, form.get(), [&](int v) {
    const bool inPhase = !writing || text("L_ProgressText") == QStringLiteral("Ждите, идет запись конфигурации");
    if (v == 5 && inPhase && !closed) {
      closed = true;
      form->close();
    }
  });
  dialogs.answers = {c.answer};
  meter.emulator.clearRequestLog();
  EXPECT_EQ(run(c.button), c.result);
  EXPECT_TRUE(closed);
  ASSERT_EQ(dialogs.questions.size(), c.asked ? 1u : 0u);
  if (c.asked) {
    EXPECT_EQ(dialogs.questions[0].caption, QStringLiteral("Внимание!"));
    EXPECT_NE(dialogs.questions[0].text.indexOf(QStringLiteral("частично записанная")), -1);
  }
  EXPECT_EQ(form->isVisible(), !c.closed);
  const int written = meter.emulator.requestCount(sim::Command::WriteBlock);
  if (c.result == int(OpResult::Done)) {
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_EQ(written, writing ? 32 : 0);
  } else if (writing) {
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("Ошибка"));
    EXPECT_TRUE(dialogs.messages[0].text.startsWith(
        QStringLiteral("Операция прервана.     \rЗаписано блоков: %1 из 32.").arg(written)))
        << dialogs.messages[0].text.toStdString();
    EXPECT_LT(written, 32);
  } else {
    EXPECT_TRUE(dialogs.messages.empty()) << "a stopped read says nothing";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Window, CloseWhileRunning,
    ::testing::Values(CloseCase{"WriteNoGoesOn", "mxFSB_Write", false, int(OpResult::Done), true, false},
                      CloseCase{"WriteYesStops", "mxFSB_Write", true, int(OpResult::Cancelled), true, true},
                      CloseCase{"ReadStopsUnasked", "mxFSB_ReadRTC", true, int(OpResult::Cancelled), false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The close question of a write left open until the write has ended: the
// answer is taken for the window as it is then. Yes closes it as if no
// operation had run (asking about unsaved edits first); nothing of the
// question stays behind for the next operation.
struct LateAnswerCase {
  const char* name;
  bool writeFails;                      // the meter stops answering at block 8
  WindowDialogs::Answer unsavedAnswer;  // to the unsaved-edits question, when asked
  bool closed;
};
void PrintTo(const LateAnswerCase& c, std::ostream* os) { *os << c.name; }

class CloseAnsweredAfterTheEnd : public DeviceButtons, public ::testing::WithParamInterface<LateAnswerCase> {};

TEST_P(CloseAnsweredAfterTheEnd, TakesTheWindowAsItIsThen) {
  const LateAnswerCase& c = GetParam();
  writeSettings("[Settings]\nPort=" + QByteArray::fromStdString(meter.portName()) + "\nNr=1\nTp=50\n");
  holdSample();
  createForm();
  ASSERT_EQ(run("mxFSB_ReadRTC"), int(OpResult::Done));
  dropNew(6, 3);
  ws.FlowChans[2].DU = 65;
  ws.RecountChannels();
  ASSERT_TRUE(form->history().unsaved());
  if (c.writeFails) {
    sim::FailureModes f;
    f.stopAtWriteBlock = 8;
    meter.emulator.setFailures(f);
  }

  QSignalSpy finished(form.get(), &TMainForm::operationFinished);
  auto* bar = child<QProgressBar>("G_Progress");
  bool closeAsked = false;
  QObject::connect(bar, &QProgressBar::valueChanged, form.get(), [&](int v) {
    if (v == 5 && !closeAsked && text("L_ProgressText") == QStringLiteral("Ждите, идет запись конфигурации")) {
      closeAsked = true;
      // The click on the close box comes as an event of its own.
      QMetaObject::invokeMethod(form.get(), [&] { form->close(); }, Qt::QueuedConnection);
    }
  });
  bool endedWhileAsked = false;
  dialogs.whileAsking = [&] {
    // The window thread keeps serving the operation while the box is open.
    const QDeadlineTimer deadline(60000);
    while (finished.isEmpty() && !deadline.hasExpired()) {
      QCoreApplication::sendPostedEvents();
      QThread::msleep(1);
    }
    endedWhileAsked = !finished.isEmpty();
    EXPECT_FALSE(form->operationRunning());
  };
  dialogs.answers = {true};
  dialogs.threeWayAnswers = {c.unsavedAnswer};
  auto* write = child<QPushButton>("mxFSB_Write");
  QTest::mouseClick(window(), Qt::LeftButton, {}, write->mapTo(form.get(), write->rect().center()));
  QTRY_VERIFY_WITH_TIMEOUT(endedWhileAsked || !form->isVisible() || finished.size() > 0, 60000);
  QCoreApplication::processEvents();
  ASSERT_TRUE(closeAsked);
  ASSERT_TRUE(endedWhileAsked);
  EXPECT_EQ(finished.at(0).at(0).toInt(), c.writeFails ? int(OpResult::Failed) : int(OpResult::Done));

  // The write's question, then the unsaved-edits question when edits are left.
  ASSERT_EQ(dialogs.questions.size(), c.writeFails ? 2u : 1u);
  EXPECT_NE(dialogs.questions[0].text.indexOf(QStringLiteral("частично записанная")), -1);
  if (c.writeFails) {
    EXPECT_EQ(dialogs.questions[1].caption, QStringLiteral("Внимание!"));
    EXPECT_EQ(dialogs.questions[1].text, QStringLiteral("Сохранить изменения конфигурации в файл?"));
  }
  EXPECT_EQ(form->isVisible(), !c.closed);
  if (c.closed) return;

  // A window left open: the next operation runs to its end and leaves it open.
  meter.emulator.setFailures({});
  const size_t asked = dialogs.questions.size();
  EXPECT_EQ(run("mxFSB_ReadRTC"), int(OpResult::Done));
  QCoreApplication::processEvents();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(dialogs.questions.size(), asked);
}

INSTANTIATE_TEST_SUITE_P(
    Window, CloseAnsweredAfterTheEnd,
    ::testing::Values(LateAnswerCase{"WrittenYesCloses", false, WindowDialogs::Answer::Cancel, true},
                      LateAnswerCase{"FailedYesAsksAboutEditsAndCloses", true, WindowDialogs::Answer::No, true},
                      LateAnswerCase{"FailedYesKeptByTheEditsQuestion", true, WindowDialogs::Answer::Cancel, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Disabled write buttons say, on hovering, which systems hold them back and why.
TEST_F(DeviceButtons, DisabledWriteButtonsNameEachSystemAndWhatItLacks) {
  holdSample();
  meter.emulator.setConfig(std::vector<uint8_t>{0x01}, TConfigImage::at(off::SysTMask, 1, 1));  // no t2
  meter.emulator.setConfig(std::vector<uint8_t>{0x00}, TConfigImage::at(off::SysPMask, 2, 1));  // no pressure
  createForm();
  form->show();
  ASSERT_EQ(run("mxFSB_ReadRTC"), int(OpResult::Done));
  for (const char* name : {"mxFSB_Write", "mxFSB_SaveToFile"}) {
    SCOPED_TRACE(name);
    auto* b = child<QPushButton>(name);
    ASSERT_FALSE(b->isEnabled());
    const QPoint at = b->rect().center();
    QHelpEvent hover(QEvent::ToolTip, at, b->mapToGlobal(at));
    QApplication::sendEvent(b, &hover);
    EXPECT_EQ(QToolTip::text(),
              QStringLiteral("Система 1: не назначен канал t2\nСистема 2: не назначен канал давления"));
    QToolTip::hideText();
  }
  // Once the lack is made good, the buttons are enabled and say nothing.
  ws.Systems[1].TChan[2] = 2;
  ws.Systems[2].PChan[1] = 3;
  ws.RecountChannels();
  EXPECT_TRUE(child<QPushButton>("mxFSB_Write")->isEnabled());
  EXPECT_TRUE(child<QPushButton>("mxFSB_Write")->toolTip().isEmpty());
}

TEST_F(DeviceButtons, PortErrorIsShownByTheWindow) {
  writeSettings("[Settings]\nPort=" + dir.filePath("no-such-port").toUtf8() + "\n");
  createForm();
  EXPECT_EQ(run("mxFSB_ReadRTC"), int(OpResult::Failed));
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].icon, WindowDialogs::Icon::Error);
  EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("Ошибка"));
  EXPECT_EQ(dialogs.messages[0].text,
            QStringLiteral("Ошибка инициализации COM порта.\rПорт используется другой программой или не существует.     "
                           "\rПричина: устройство отсутствует (") +
                dir.filePath("no-such-port") +
                QStringLiteral("). Проверьте, что адаптер подключён, и выберите порт в настройках связи."));
  EXPECT_EQ(dialogs.messages[0].owner, form.get());
  EXPECT_TRUE(child<QWidget>("P_Main")->isEnabled());
}

TEST_F(DeviceButtons, InitialisationAsksFirstAndClockReportsSuccess) {
  createForm();
  dialogs.answers = {false};
  EXPECT_EQ(run("mxFSB_Init"), int(OpResult::Refused));
  ASSERT_EQ(dialogs.questions.size(), 1u);
  EXPECT_EQ(meter.emulator.requestsReceived(), 0u);

  EXPECT_EQ(run("mxFSB_SetDateTime"), int(OpResult::Done));
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].icon, WindowDialogs::Icon::Information);
  EXPECT_EQ(dialogs.messages[0].caption, form->windowTitle());
  EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Информация успешно записана."));
  EXPECT_EQ(meter.emulator.requestCount(sim::Command::WriteAux), 1);
}

TEST_F(DeviceButtons, ConfirmationHookDecidesAndPassesTheEraseChoices) {
  createForm();
  int asked = 0;
  form->setInitConfirmation([&](bool& flow, bool& tp) {
    ++asked;
    flow = false;
    tp = true;
    return false;
  });
  EXPECT_EQ(run("mxFSB_Init"), int(OpResult::Refused));
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(dialogs.questions.empty());
}

}  // namespace
}  // namespace orbis
