// The serial-port seam of the link: the few things the frame exchange needs
// of a port. One implementation over Qt SerialPort (link/qtserialport.h);
// tests run it over a pseudo-terminal and may wrap it to watch the calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace orbis {

class SerialPort {
 public:
  using Clock = std::chrono::steady_clock;

  enum class ReadResult {
    Byte,       // one byte was taken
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
  // Takes one byte as soon as it arrives, or reports why none came by deadline.
  virtual ReadResult readByte(uint8_t& byte, Clock::time_point deadline) = 0;
};

// The Qt SerialPort implementation. The port is used on the thread that
// opened it; that thread needs no Qt event loop.
std::unique_ptr<SerialPort> makeQtSerialPort();

}  // namespace orbis
