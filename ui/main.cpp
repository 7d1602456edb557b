// orbis-config: start-up and the message loop.
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include "app/appframe.h"
#include "link/umod07.h"
#include "model/workspace.h"
#include "ui/flatstyle.h"
#include "ui/uglobaloptions.h"
#include "ui/uininconf.h"
#include "ui/umain.h"
#include "ui/usettings.h"
#include "ui/usetup.h"
#include "ui/windowaids.h"

namespace {

const char* const kUsage =
    "orbis-config [FILE.rtc] [--version] [--help]\n"
    "  FILE.rtc    open this configuration file in the window\n"
    "  --version   print the version\n"
    "  -h, --help  print this usage\n"
    "Without options the window opens; orbis-cli does the same operations without one.\n";

// The window is a GUI-subsystem program on Windows: it has no console of its
// own, so what it prints goes to the console it was started from (output
// redirected to a file or a pipe is already there).
void useStartingConsole() {
#ifdef Q_OS_WIN
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out != nullptr && out != INVALID_HANDLE_VALUE) return;
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
  }
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
  // Answered before the application object, so that they need no display.
  for (int i = 1; i < argc; ++i) {
    const bool version = std::strcmp(argv[i], "--version") == 0;
    if (version || std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      useStartingConsole();
      if (version)
        std::printf("orbis-config %s\n", orbis::kVersion);
      else
        std::fputs(kUsage, stdout);
      std::fflush(stdout);
      return 0;
    }
  }

  // The link exists before any window, with its defaults.
  orbis::Tmod07& link = orbis::DevLink();

  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("orbis-config"));
  // The id of the desktop entry: docks and task bars match the window to it
  // (Wayland by this id, X11 by the window class orbis-config, which the
  // entry names as StartupWMClass).
  QGuiApplication::setDesktopFileName(QStringLiteral("org.orbis_config.OrbisConfig"));
  // QApplication takes the user's locale for the C library too; numbers stay
  // with "." (the main window sets the same for Qt).
  std::setlocale(LC_NUMERIC, "C");

  orbis::flat::applyFlatStyle(app);
  orbis::installWindowAids(app);

  // The windows in their order; only the main window is shown.
  orbis::Workspace& workspace = orbis::AppWorkspace();
  orbis::TMainForm mainForm(workspace, link, orbis::ProgramPaths::ofApplication());
  orbis::TSetupForm setupForm(workspace, &mainForm);
  orbis::TSettingsForm settingsForm(&mainForm);
  orbis::TGlobalOptionsForm optionsForm(workspace.ConfigImage, &mainForm);
  orbis::TConfirmInitForm confirmInitForm(&mainForm);
  // Every box of the program goes through the main window's seam.
  setupForm.setDialogs(&mainForm.dialogs());
  settingsForm.setDialogs(&mainForm.dialogs());
  optionsForm.setDialogs(&mainForm.dialogs());

  mainForm.setSetupDialog([&](int n) { orbis::SetupSystem(setupForm, workspace, n); });
  mainForm.setSettingsDialog([&](bool ctrlHeld) {
    orbis::EditCommunicationSettings(settingsForm, mainForm.settings(), mainForm.settingsIni(), link, ctrlHeld);
  });
  mainForm.setDeviceOptionsDialog([&] {
    optionsForm.setServiceMode(mainForm.settings().serviceMode());
    orbis::ShowDeviceOptions(optionsForm);
  });
  mainForm.setInitConfirmation(
      [&](bool& eraseFlow, bool& eraseTP) { return orbis::ConfirmInit(confirmInitForm, eraseFlow, eraseTP); });

  mainForm.show();
  // A file named on the command line (a double click on a .rtc file).
  const QStringList arguments = QCoreApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i)
    if (!arguments[i].startsWith(QLatin1Char('-'))) {
      mainForm.openFile(arguments[i]);
      break;
    }
  return app.exec();
  // Nothing is written at exit.
}
