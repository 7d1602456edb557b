// The serial-port seam over the Win32 communications API (CreateFileW,
// SetCommState, SetCommTimeouts, ReadFile, WriteFile, PurgeComm,
// FlushFileBuffers): the port Windows builds use. Ports are named COMn; the
// device namespace (\\.\COMn) is added here, which COM10 and above need.
#pragma once

#include <memory>
#include <string>

#include "link/serialport.h"

namespace orbis {

class WinSerialPort final : public SerialPort {
 public:
  WinSerialPort();
  ~WinSerialPort() override;

  bool open(const std::string& device, uint32_t baud) override;
  void close() override;
  bool isOpen() const override;
  void purge() override;
  size_t write(const uint8_t* data, size_t count) override;
  ReadResult read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) override;
  void allowUntil(Clock::time_point due, Clock::time_point notAfter) override;
  PortProblem problem() const override { return m_problem; }

  // The name CreateFileW opens for a port name (COM10 -> \\.\COM10).
  static std::wstring devicePath(const std::string& device);

 private:
  // Read time-out of the next ReadFile in ms (0: return at once).
  bool setReadTimeout(unsigned long ms);
  void openFailed(PortProblem::Kind kind, unsigned long code);
  void failed(unsigned long code);

  void* m_handle = nullptr;
  uint32_t m_baud = 0;
  unsigned long m_timeoutMs = 0;
  std::string m_device;
  PortProblem m_problem;
};

}  // namespace orbis
