// settings.ini: the serial port, the line speed, the protocol timing, the
// verification after a write and the service marker, in section "Settings"
// of an INI file in the program directory.
//
//   ComIndex  port number minus one, for a port "COMn"       default 0
//   Port      any other port name; wins over ComIndex       default empty
//   BrIndex   index into BaudRates; outside 0..4 counts as 4 default 4
//   Tb, Tp    reply time-out and pause between attempts, ms  defaults 120, 250
//   Nr        attempts per exchange                          default 5
//   Verify    read back and compare after a write (0 = off)  default 1
//   ShowChanges  show what a write changes and ask first (1 = on) default 0
//   Address   the meter's bus address, 1..99; 0 is the one meter on a cable
//                                                            default 0
//   User      service marker                                 default empty
//   Phone     the meter modem's number; not empty: a modem on the port dials it first
//   ModemInit the modem's init string                        default ATZ
//   NetReply  tcp:// and rfc2217:// and modem: silence allowed before a reply's
//             first byte, ms                                 default 2000
//   NetGap    the same, between two pieces of a reply, ms   default 500
//
// A missing key or a value that is not an integer reads as the default.
// Tb, Tp, Nr, NetReply, NetGap and Address have one range wherever they come from
// (SettingRange below): a value in the file outside it is taken as its
// nearest limit; within it, as it is (the settings dialog keeps narrower
// lower limits, and clamps to them when shown). A Port holding a control
// character (a NUL among them) is refused: the default port is used.
// The file is read only when it is a regular file of at most
// kMaxSettingsSize bytes; anything else gives the defaults and a message.
// Keys and the section are found whatever their letter case; a write keeps
// every other line of the file.
#pragma once

#include <QPoint>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "app/appframe.h"
#include "app/safefile.h"

namespace orbis {

// Line speeds in bit/s by BaudIndex.
constexpr std::array<uint32_t, 5> BaudRates{9600, 19200, 28800, 38400, 57600};
constexpr int32_t kDefaultBaudIndex = 4;
constexpr const char* kDefaultModemInit = "ATZ";
constexpr uint32_t kDefaultNetReply = 2000;
constexpr uint32_t kDefaultNetGap = 500;

// The range of a protocol setting, the same for settings.ini, orbis-cli and
// the settings dialog. The dialog offers no less than dialogMin; the file and
// orbis-cli may go down to min, for diagnosis (Tp 0, Nr 1).
struct SettingRange {
  const char* key;
  const char* option;  // the orbis-cli option
  uint32_t min;
  uint32_t dialogMin;
  uint32_t max;

  constexpr bool contains(int64_t v) const { return v >= int64_t{min} && v <= int64_t{max}; }
  constexpr uint32_t nearest(int64_t v) const {
    return v < int64_t{min} ? min : v > int64_t{max} ? max : static_cast<uint32_t>(v);
  }
  constexpr uint32_t forDialog(uint32_t v) const { return v < dialogMin ? dialogMin : v > max ? max : v; }
  // "--tb must be a whole number from 0 to 1000"
  std::string usageText() const;
};

// ms: the reply time-out, the pause between attempts; attempts per exchange;
// ms: over a network or a modem, the silence before a reply, within a reply.
constexpr SettingRange kTbRange{"Tb", "--tb", 0, 50, 1000};
constexpr SettingRange kTpRange{"Tp", "--tp", 0, 50, 3000};
constexpr SettingRange kNrRange{"Nr", "--nr", 1, 2, 15};
constexpr SettingRange kNetReplyRange{"NetReply", "--net-reply", 1, 100, 60000};
constexpr SettingRange kNetGapRange{"NetGap", "--net-gap", 1, 50, 10000};
// The bus address: 0 the one meter on a cable, 1..99 a meter on a shared line.
constexpr SettingRange kAddressRange{"Address", "--address", 0, 0, 99};

constexpr qint64 kMaxSettingsSize = 64 * 1024;

struct Settings {
  int32_t ComPortNumber = 1;  // n of "COMn"
  int32_t BaudIndex = kDefaultBaudIndex;
  uint32_t Tb = 120;
  uint32_t Tp = 250;
  uint32_t Nr = 5;
  std::string Port;  // a port name that is not "COMn"; empty when ComPortNumber applies
  bool Verify = true;
  bool ShowChanges = false;
  std::string UserMarker;
  std::string Phone;
  std::string ModemInit = kDefaultModemInit;
  uint32_t NetReply = kDefaultNetReply;
  uint32_t NetGap = kDefaultNetGap;
  // Every request goes to this device address; with 1..99 only a reply that
  // names it is taken (a meter on a bus).
  uint8_t Address = 0;

  // The name the link opens: Port, or "COM" followed by ComPortNumber.
  std::string portName() const;
  // Takes a port name: "COMn" (any case) sets ComPortNumber and clears Port,
  // anything else goes to Port.
  void setPortName(const std::string& name);
  // BaudRates[BaudIndex]; an index outside the table counts as the default.
  uint32_t baudRate() const;
  int32_t effectiveBaudIndex() const;
  // Service mode: the marker read at start-up equals the build's marker exactly.
  bool serviceMode() const;
};

// A bus address as typed or stored: 0..99, nullopt for anything else.
std::optional<uint8_t> busAddressOf(const std::string& text);

// n when name is "COMn" with n >= 1 (case-insensitive), else 0.
int32_t comPortNumberOf(const std::string& name);

class SettingsFile {
 public:
  explicit SettingsFile(QString path);

  const QString& path() const { return m_path; }

  // Missing file or keys give the defaults. A file that cannot be taken
  // gives the defaults and, in *problem, the message naming it and what it
  // is; a refused Port gives the default port and its message.
  Settings read(std::string* problem = nullptr) const;

  // Writes, each key through at once, in this order: ComIndex (or Port),
  // BrIndex, Tb, Tp, Nr, then Phone, ModemInit, NetReply, NetGap, Address
  // (each of these five removed when it holds its default). Stops at the first key
  // that cannot be written and returns false.
  bool writeCommunication(const Settings& s);
  // User := the build's service marker. Takes effect at the next start.
  bool writeServiceMarker();
  bool writeVerify(bool on);
  bool writeShowChanges(bool on);

  // The message for a failed write, naming the file, and why when the write
  // was refused for what the path is or leads through.
  Message writeError() const;

  // The window's own keys, beside the described ones: the last files opened
  // or saved, newest first (Recent1 .. Recent5), and where the main window
  // stood (WindowPos=x,y; nullopt when none or unreadable).
  static constexpr int kRecentFiles = 5;
  QStringList readRecentFiles() const;
  bool writeRecentFiles(const QStringList& files);
  std::optional<QPoint> readWindowPos() const;
  bool writeWindowPos(QPoint topLeft);

 private:
  bool writeKey(const QString& key, const QVariant& value);
  bool removeKey(const QString& key);

  QString m_path;
  FileOutcome m_lastWrite;
};

}  // namespace orbis
