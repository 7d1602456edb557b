// Captions as the window system gets them: the windows run on an X server of
// the test's own (Xvfb on a display it picks itself) and each caption is read
// back from the window's _NET_WM_NAME property, which window managers show.
#include <gtest/gtest.h>

#include <QDialog>
#include <QFileDialog>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtGui/qguiapplication_platform.h>
#include <cstring>
#include <functional>
#include <memory>
#include <xcb/xcb.h>

#include "model/workspace.h"
#include "tests/ui/uitest.h"
#include "ui/uglobaloptions.h"
#include "ui/uininconf.h"
#include "ui/umain.h"
#include "ui/usettings.h"
#include "ui/usetup.h"
#include "ui/windowdialogs.h"

namespace orbis {
namespace {

// Starts Xvfb and points the application at it; empty on success, else why not.
// The server ends with this process: -terminate stops it when its last
// client, this test's application, goes.
std::string startServer() {
  static auto* server = new QProcess;  // outlives the tests on purpose
  server->setProgram(QStringLiteral("Xvfb"));
  server->setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-terminate"),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-screen"),
                        QStringLiteral("0"), QStringLiteral("1024x768x24")});
  server->setProcessChannelMode(QProcess::SeparateChannels);
  server->start();
  if (!server->waitForStarted(10000)) return "Xvfb does not start (scripts/setup installs it)";
  QByteArray number;
  while (!number.contains('\n')) {
    if (!server->waitForReadyRead(30000)) return "Xvfb gives no display number: " + server->readAllStandardError().toStdString();
    number += server->readAllStandardOutput();
  }
  qputenv("DISPLAY", ":" + number.trimmed());
  qputenv("QT_QPA_PLATFORM", "xcb");
  return {};
}

class Captions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_serverError = startServer();
    if (s_serverError.empty()) test::testApp();
  }

  void SetUp() override {
    ASSERT_EQ(s_serverError, "");
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr);
    m_connection = x11->connection();
    m_name = atom("_NET_WM_NAME");
    m_utf8 = atom("UTF8_STRING");
    // The main window exists, as when the program runs.
    form = std::make_unique<TMainForm>(ws, link, ProgramPaths::at(dir.path()));
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }

  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
    xcb_atom_t a = XCB_ATOM_NONE;
    if (r) a = r->atom;
    free(r);
    return a;
  }

  // The name the X server holds for the widget's window.
  QString shownCaption(QWidget* w) {
    const auto window = static_cast<xcb_window_t>(w->winId());
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        m_connection, xcb_get_property(m_connection, 0, window, m_name, m_utf8, 0, 1024), nullptr);
    QString caption = QStringLiteral("(no name)");
    if (r && r->type == m_utf8)
      caption = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
    free(r);
    return caption;
  }

  // Runs open() (which shows a modal window and waits for it) and reads the
  // caption of the modal window it shows.
  QString captionOfModal(const std::function<void()>& open) {
    QString caption = QStringLiteral("(no modal window)");
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!d || !QTest::qWaitForWindowExposed(d)) return;
      poll.stop();
      caption = shownCaption(d);
      d->done(QDialog::Rejected);
    });
    poll.start();
    open();
    return caption;
  }

  static inline std::string s_serverError;
  xcb_connection_t* m_connection = nullptr;
  xcb_atom_t m_name = XCB_ATOM_NONE, m_utf8 = XCB_ATOM_NONE;
  QTemporaryDir dir;
  Workspace ws;
  Tmod07 link;
  std::unique_ptr<TMainForm> form;
};

TEST_F(Captions, MainWindowKeepsItsCaption) {
  EXPECT_EQ(shownCaption(form.get()).toStdString(), "Конфигурирование приборов ЗИР/ОРБИС-2X  v4.33");
}

TEST_F(Captions, BoxesShowTheirCaptionAlone) {
  QtWindowDialogs boxes;
  using Icon = WindowDialogs::Icon;
  const struct {
    const char* caption;
    std::function<void(const QString&)> open;
  } cases[] = {
      {"Ошибка", [&](const QString& c) { boxes.message(form.get(), Icon::Error, c, QStringLiteral("Нет ответа")); }},
      {"Внимание!", [&](const QString& c) { boxes.message(form.get(), Icon::Warning, c, QStringLiteral("x")); }},
      {"Справка", [&](const QString& c) { boxes.message(form.get(), Icon::Information, c, QStringLiteral("x")); }},
      {"Информация", [&](const QString& c) { boxes.message(form.get(), Icon::Information, c, QStringLiteral("x")); }},
      {"Выстроить?", [&](const QString& c) { boxes.question(form.get(), c, QStringLiteral("x"), true); }},
  };
  for (const auto& c : cases) {
    const QString caption = QString::fromUtf8(c.caption);
    EXPECT_EQ(captionOfModal([&] { c.open(caption); }).toStdString(), c.caption);
  }
}

TEST_F(Captions, FileChoosersShowTheirCaptionAlone) {
  QtWindowDialogs choosers;
  EXPECT_EQ(captionOfModal([&] { choosers.saveFileName(form.get(), dir.path(), QStringLiteral("1.rtc")); })
                .toStdString(),
            "Сохранить как");
  EXPECT_EQ(captionOfModal([&] { choosers.openFileName(form.get(), dir.path()); }).toStdString(), "Открыть");
}

TEST_F(Captions, DialogsShowTheirCaptionAlone) {
  TSettingsForm settings(form.get());
  TGlobalOptionsForm options(ws.ConfigImage, form.get());
  TConfirmInitForm confirm(form.get());
  TSetupForm setup(ws, form.get());
  const struct {
    QDialog* dialog;
    const char* caption;
  } cases[] = {
      {&settings, "Настройка"},
      {&options, "Общие настройки"},
      {&confirm, "Начальная инициализация"},
      {&setup, "Настройка измерительных каналов"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(captionOfModal([&] { c.dialog->exec(); }).toStdString(), c.caption);
  }
}

}  // namespace
}  // namespace orbis
