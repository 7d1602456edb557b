// Prints the port list of the settings dialog, one item a line, as the dialog
// shows it once open: the guest's tests compare what it makes of a USB
// adapter that the kernel and udev describe. With --reported, the ports as
// the system reports them instead: name, description, maker and serial
// number, separated by '|'.
#include <QApplication>
#include <QComboBox>
#include <QStringList>
#include <QTimer>
#include <cstdio>

#include "ui/usettings.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (app.arguments().contains(QStringLiteral("--reported"))) {
    for (const orbis::ReportedPort& p : orbis::SystemSerialPorts())
      std::printf("%s\n", QStringList{p.name, p.description, p.manufacturer, p.serialNumber}
                               .join(QLatin1Char('|'))
                               .toUtf8()
                               .constData());
    return 0;
  }
  orbis::TSettingsForm form;
  QTimer::singleShot(0, &form, [&] {
    const auto* box = form.findChild<QComboBox*>(QStringLiteral("mxFCB_ComPort"));
    if (box)
      for (int i = 0; i < box->count(); ++i) std::printf("%s\n", box->itemText(i).toUtf8().constData());
    std::fflush(stdout);
    form.reject();
  });
  form.Execute();
  return 0;
}
