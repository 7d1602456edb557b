// Why a port cannot be opened, or why an open one stopped working, as far as
// the system tells.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orbis {

struct PortProblem {
  enum class Kind {
    None,
    Missing,  // no such device (never there, or an adapter pulled out)
    Denied,   // this user may not open it
    Busy,     // another program holds it
    Other,    // whatever else the system said
    // Transports: systemText says what happened, in the user's words
    // ("узел не найден", "соединение отклонено", "линия занята", ...).
    Network,    // the connection to a converter could not be made, or dropped
    Modem,      // the modem did not connect the call, or lost the carrier
    Cancelled,  // the user stopped the operation while it was connecting
    Shared,   // open and there, but another program reads it too: replies vanish before they are read
    NoUart,   // a built-in port the kernel keeps a name for, with no UART behind it
    NotSerial,  // there, but no serial port (/dev/null, a file, a folder): systemText says what it is
  };
  Kind kind = Kind::None;
  std::string device;      // the system name that was opened
  // Denied: the group owning the device, when joining it is the advice: it
  // may read and write the device and gives nothing more (not root, wheel,
  // sudo, adm or disk). Empty otherwise.
  std::string group;
  std::string owner;       // Denied: the device's owner, when only the owner may open it
  std::string user;        // Denied: the user running this program
  std::string holder;      // Busy: the program holding the device, when it can be seen
  long holderPid = 0;
  // Busy: the holder could not be seen, but a modem manager runs, which
  // grabs new USB serial ports; holder and holderPid name it.
  bool holderGuessed = false;
  std::string systemText;  // the system's own words, when it gave any
  // Missing: the Braille display service is installed, which takes USB serial
  // adapters it mistakes for Braille displays a second after they appear.
  bool brailleService = false;
};

// A running process that has a file open.
struct FileHolder {
  long pid = 0;
  std::string name;  // as the process names itself (/proc/PID/comm)
};

// The other processes that have the device (a path, symbolic links followed)
// open, found among their open files where this user may read them; empty
// where the system does not tell.
std::vector<FileHolder> processesHolding(const std::string& device);

// The process named by a serial lock file of device (LCK..NAME in the
// system's lock directory, /var/lock or /run/lock), if one names a running
// process of the lock file's owner. Only a regular file is read, without
// waiting: anyone may put a file there, and a FIFO or a PID of somebody
// else's would otherwise stall the diagnosis or accuse a bystander.
std::optional<FileHolder> lockFileHolder(const std::string& device);

// What device is when it exists and is certainly no serial port, in the
// user's words ("устройство памяти (mem)", "обычный файл"); nullopt for a
// serial port and where the system does not tell.
std::optional<std::string> notASerialPort(const std::string& device);

// Why device could not be opened. busy: the port refused as held (a lock or
// an exclusive open by someone else); systemText: the port's own error text.
PortProblem diagnoseOpenFailure(const std::string& device, bool busy, const std::string& systemText);
// Why an open port failed: Missing when the device has gone, else Other.
PortProblem diagnoseLostPort(const std::string& device, const std::string& systemText);

// What the diagnosis of a lost port looks at, as a seam: the system's one
// stats the device and sleeps; tests fake both.
class DeviceNodes {
 public:
  virtual ~DeviceNodes() = default;
  virtual bool exists(const std::string& device) const = 0;
  virtual void pause(std::chrono::milliseconds) const = 0;
};
const DeviceNodes& systemDeviceNodes();

// A pulled adapter hangs its port up before the kernel removes the device
// node: 50-100 ms before, seen under emulation; and a write can fail a
// moment before the hang-up. A failed port whose node is still there is
// looked at again, this often, for this long.
inline constexpr std::chrono::milliseconds kHangUpRecheck{20};
inline constexpr std::chrono::milliseconds kHangUpNodeGrace{500};

// The errno of a call on an open port that says its device is gone even
// before the line hangs up: a USB adapter being pulled fails a write with
// ENODEV while its port is still up. Taken for a hang-up.
bool meansDetached(int systemError);

// Why a port that was open stopped working. hungUp: whether the line has
// hung up by now, asked as the diagnosis goes (a pulled adapter's calls can
// fail a moment before its port hangs up); usbAdapter: the port was a USB
// adapter's when it was opened. Until it is clear, the line and the node are
// looked at again every kHangUpRecheck for up to kHangUpNodeGrace. A USB
// adapter's port that hangs up is Missing (it hangs up only when the adapter
// is gone, also while its node is still there for a moment); any port whose
// node goes is Missing; then a port with no UART behind it is NoUart; else
// Other with the system's words.
PortProblem diagnoseLostOpenPort(const std::string& device, const std::string& systemText,
                                 const std::function<bool()>& hungUp, bool usbAdapter,
                                 const DeviceNodes& nodes = systemDeviceNodes());

// The UART type the kernel gives a built-in serial port (ttyS*) in sysfs, 0
// for a name it keeps with no UART behind it; nullopt for other devices or
// when sysfs does not tell. sysTtyDir is /sys/class/tty or a copy of it.
std::optional<int> serialPortType(const std::string& device, const std::string& sysTtyDir = "/sys/class/tty");
// Whether device (a path, symbolic links followed) is a tty behind USB: an
// FTDI, CP210x or CDC ACM adapter. A character device is looked up by its
// numbers in /sys/dev/char, so that any node of the adapter counts; another
// path by its name in sysTtyDir.
bool usbSerialDevice(const std::string& device, const std::string& sysTtyDir = "/sys/class/tty");

}  // namespace orbis
