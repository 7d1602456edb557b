// The communication settings dialog: serial port, line speed, the link's
// reply time-out Tb, pause Tp and attempts Nr, and the verification after a
// write. The dialog only edits its own fields; EditCommunicationSettings
// (the main window's "Настройка" button) takes applied values over into the
// settings, the link and settings.ini.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "app/appframe.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimer;

namespace orbis {

class WindowDialogs;

class SettingsFile;
class Tmod07;
struct Settings;

// A serial port the system reports: its name as the link opens it, and what
// the system tells of it (each empty when it tells nothing).
struct ReportedPort {
  QString name;
  QString description;
  QString manufacturer;
  QString serialNumber;
  bool operator==(const ReportedPort&) const = default;
};
using PortLister = std::function<QList<ReportedPort>()>;
// The ports QSerialPortInfo reports; on Unix by their device paths, and on
// Linux besides those every serial device in /dev that the system names:
// USB adapters (ttyUSB, ttyACM), Bluetooth (rfcomm) and built-in ports with a
// UART behind them (ttyS whose sysfs type is not 0).
QList<ReportedPort> SystemSerialPorts();
// The serial devices of a /dev-like folder, with a /sys/class/tty-like one
// telling which ttyS have a UART; by path, sorted.
QStringList SerialDevicesIn(const QString& devDir, const QString& sysTtyDir);
// The port list's text of a port: "/dev/ttyUSB0 — FT232R USB UART (FTDI), A50285BI".
QString reportedPortText(const ReportedPort& port);

class TSettingsForm : public QDialog {
  Q_OBJECT

 public:
  explicit TSettingsForm(QWidget* parent = nullptr);

  // The fields of the dialog. Set them, Execute, and read them back when it
  // returned true.
  void SetComPort(int32_t n);
  // A port name other than "COMn"; empty when FComPort applies.
  void SetPort(const std::string& name);
  void SetBaudIndex(int32_t i);
  // Clamped to 50 .. 1000, 50 .. 3000 and 2 .. 15 (unsigned comparisons: a
  // negative number from the file is a very large one here).
  void SetTb(uint32_t v);
  void SetTp(uint32_t v);
  void SetNr(uint32_t v);
  void SetVerify(bool on);
  void SetShowChanges(bool on);
  // The meter's modem number (empty: a cable) and the modem's init string.
  void SetPhone(const std::string& number);
  void SetModemInit(const std::string& text);
  // Network and modem reply time-outs, clamped to 100 .. 60000 and 50 .. 10000 ms.
  void SetNetReply(uint32_t ms);
  void SetNetGap(uint32_t ms);
  // The meter's bus address, clamped to 0 .. 99.
  void SetAddress(uint32_t address);

  // Fills the controls, shows the dialog modally and reports whether it was
  // applied; only then are the fields taken back from the controls.
  bool Execute();

  // "Применить": FResult := 1 and close.
  void mxFSB_AplyClick();
  // "Закрыть" and Escape: close, FResult stays -1.
  void mxFSB_CloseClick();

  void setPortLister(PortLister lister);
  // The boxes of the dialog and of its settings file go through these;
  // nullptr restores Qt's.
  void setDialogs(WindowDialogs* dialogs);
  // An error box with the message, owned by the dialog's parent.
  void reportError(const Message& message);

  int32_t FResult = -1;
  int32_t FComPort = 1;
  std::string FPort;
  int32_t FBaudIndex = 4;
  uint32_t FTb = 120;
  uint32_t FTp = 250;
  uint32_t FNr = 5;
  bool FVerify = true;
  bool FShowChanges = false;
  std::string FPhone;
  std::string FModemInit = "ATZ";
  uint32_t FNetReply = 2000;
  uint32_t FNetGap = 500;
  uint32_t FAddress = 0;

 private:
  // For tcp:// the speed box is off and says why.
  void showSpeedHint();
  // Before Execute shows the dialog: the controls from the fields.
  void fillControls();
  // After an apply: the fields from the controls.
  void takeControls();
  void fillPortList();
  // While the dialog is shown, about once a second: the list again when the
  // system's ports changed (an adapter plugged in or pulled out).
  void refreshPortList();
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

  PortLister m_listPorts;
  QList<ReportedPort> m_shownPorts;
  QTimer* m_portPoll = nullptr;
  WindowDialogs* m_dialogs;

  QComboBox* m_comPort = nullptr;
  QComboBox* m_baudRate = nullptr;
  QSpinBox* m_tb = nullptr;
  QSpinBox* m_tp = nullptr;
  QSpinBox* m_nr = nullptr;
  QCheckBox* m_verify = nullptr;
  QCheckBox* m_showChanges = nullptr;
  QLineEdit* m_phone = nullptr;
  QLineEdit* m_modemInit = nullptr;
  QSpinBox* m_netReply = nullptr;
  QSpinBox* m_netGap = nullptr;
  QSpinBox* m_address = nullptr;
  QLabel* m_speedHint = nullptr;
  QPushButton* m_apply = nullptr;
  QPushButton* m_close = nullptr;
};

// The main window's "Настройка" button. With ctrlHeld the service marker is
// written to the file at once (service mode follows at the next start,
// whatever the dialog's outcome). The dialog shows the port and speed of
// settings and the timing of link; an applied dialog sets them at once and
// writes ComIndex (or Port), BrIndex, Tb, Tp, Nr, the remote keys, Address, then Verify and
// ShowChanges when they changed. A failed write is reported naming the file; the values stay in
// effect for the run. Returns whether the dialog was applied.
bool EditCommunicationSettings(TSettingsForm& form, Settings& settings, SettingsFile& file, Tmod07& link,
                               bool ctrlHeld);

}  // namespace orbis
