// The serial-port seam of the link: the few things the frame exchange needs
// of a port. One implementation over Qt SerialPort (link/qtserialport.h), one
// over the Win32 calls for Windows (link/winserialport.h); tests run the first
// over a pseudo-terminal and may wrap it to watch the calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "link/portproblem.h"

namespace orbis {

// How long the link waits for a reply over a transport whose delays are not
// a cable's (a network, a converter): for its first byte after the request,
// and between two pieces of it.
struct ReplyTimeouts {
  std::chrono::milliseconds firstByte{2000};
  std::chrono::milliseconds betweenPieces{500};
};

// What the transports behind the seam need beyond a port name: the network
// reply time-outs, and the modem that dials the meter's modem first (used
// when phone is not empty and the port is a serial one).
struct TransportOptions {
  ReplyTimeouts network;
  std::string phone;
  // Sent first; the link then sends ATE0V1 itself (no echo, answers as words).
  std::string modemInit = "ATZ";
  std::chrono::milliseconds dialTimeout{60000};
  std::chrono::milliseconds connectTimeout{10000};
  // Silence before and after "+++" that the modem takes as the escape to commands.
  std::chrono::milliseconds guardTime{1000};
};

// Told of what a transport says and hears on its own account: a modem's
// commands and answers, one line each.
class PortTalkObserver {
 public:
  virtual ~PortTalkObserver() = default;
  virtual void portTalk(bool sent, std::string_view line, std::chrono::steady_clock::time_point time) = 0;
};

class SerialPort {
 public:
  using Clock = std::chrono::steady_clock;

  enum class ReadResult {
    Bytes,      // at least one byte was taken
    Timeout,    // the deadline passed with nothing
    PortError,  // the port failed or its other side is gone; waiting longer is useless
  };

  virtual ~SerialPort() = default;

  // Opens the device (a system name or path) exclusively, 8 data bits, no
  // parity, 1 stop bit, no flow control, at baud bit/s. False if it does not
  // exist, is busy or is refused.
  virtual bool open(const std::string& device, uint32_t baud) = 0;
  virtual void close() = 0;
  virtual bool isOpen() const = 0;
  // Drops whatever is waiting in both directions.
  virtual void purge() = 0;
  // Writes all bytes and waits until the driver has sent them; returns the
  // number written, less than count on failure.
  virtual size_t write(const uint8_t* data, size_t count) = 0;
  // Takes every byte that is already there, up to max, into data; waits
  // until deadline for the first one when none is. count is what was taken
  // (at least 1 for Bytes, 0 otherwise).
  virtual ReadResult read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) = 0;
  // Takes the rest of a begun frame, count bytes that follow the last byte
  // taken, into data: returns once all of them are in, or when deadline
  // passes with part of them (Bytes) or none (Timeout). got is what was
  // taken. The link gives as deadline the time the rest is due at the line's
  // speed plus the silence it allows, and asks again for what is still
  // missing after a part. How the port waits is its own: one that reads what
  // its driver has sleeps while the bytes are on their way, one whose driver
  // waits for a count of bytes lets it; this default returns with the first
  // bytes, as read does.
  virtual ReadResult readRest(uint8_t* data, size_t count, size_t& got, Clock::time_point deadline) {
    return read(data, count, got, deadline);
  }
  // Why the last open failed, or why the port failed while open; Kind::None
  // when the port cannot tell. Kind::Shared after a read that was woken for
  // bytes someone else had taken (the port is there; the read went on to its
  // deadline).
  virtual PortProblem problem() const { return {}; }
  // The carrier-detect line (DCD) from a modem: true or false where the port
  // can tell, nullopt where it cannot (a pseudo-terminal, a network).
  virtual std::optional<bool> carrierDetect() const { return std::nullopt; }

  // --- transports ---
  // The reply time-outs this port needs instead of the cable's per-byte
  // budget; none for a cable. Asked after open.
  virtual std::optional<ReplyTimeouts> replyTimeouts() const { return std::nullopt; }
  virtual void configure(const TransportOptions& options) { (void)options; }
  // Asked now and then while open() waits long (a connection, a dial), and
  // by a transport's reads while open; true gives up the open, or fails the
  // read as PortError, with PortProblem::Kind::Cancelled.
  virtual void setStopCheck(std::function<bool()> stop) { (void)stop; }
  virtual void setTalkObserver(PortTalkObserver* observer) { (void)observer; }
};

// The Qt SerialPort implementation. The port is used on the thread that
// opened it; that thread needs no Qt event loop.
std::unique_ptr<SerialPort> makeQtSerialPort();

#ifdef _WIN32
// The Win32 implementation (link/winserialport.h).
std::unique_ptr<SerialPort> makeWinSerialPort();
#endif

// The port the programs use on this system: Win32 on Windows, Qt elsewhere.
inline std::unique_ptr<SerialPort> makeSystemSerialPort() {
#ifdef _WIN32
  return makeWinSerialPort();
#else
  return makeQtSerialPort();
#endif
}

}  // namespace orbis
