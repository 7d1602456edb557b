// orbis-config: start-up and the message loop.
#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "app/appframe.h"
#include "link/umod07.h"
#include "model/workspace.h"
#include "ui/flatstyle.h"
#include "ui/uglobaloptions.h"
#include "ui/uininconf.h"
#include "ui/umain.h"
#include "ui/usettings.h"
#include "ui/usetup.h"

int main(int argc, char* argv[]) {
  // Answered before the application object, so that it needs no display.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("orbis-config %s\n", orbis::kVersion);
      return 0;
    }

  // The link exists before any window, with its defaults.
  orbis::Tmod07& link = orbis::DevLink();

  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("orbis-config"));
  // QApplication takes the user's locale for the C library too; numbers stay
  // with "." (the main window sets the same for Qt).
  std::setlocale(LC_NUMERIC, "C");

  // Qt's own texts (file choosers, their questions) in Russian where the
  // translation is installed.
  QTranslator qtTexts;
  if (qtTexts.load(QLocale(QLocale::Russian), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    app.installTranslator(&qtTexts);

  orbis::flat::applyFlatStyle(app);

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
  mainForm.setDeviceOptionsDialog([&] { orbis::ShowDeviceOptions(optionsForm); });
  mainForm.setInitConfirmation(
      [&](bool& eraseFlow, bool& eraseTP) { return orbis::ConfirmInit(confirmInitForm, eraseFlow, eraseTP); });

  mainForm.show();
  return app.exec();
  // Nothing is written at exit.
}
