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
  ReadResult readRest(uint8_t* data, size_t count, size_t& got, Clock::time_point deadline) override;
  PortProblem problem() const override { return m_problem; }
  std::optional<bool> carrierDetect() const override;

  // The name CreateFileW opens for a port name (COM10 -> \\.\COM10).
  static std::wstring devicePath(const std::string& device);

 private:
  // Read time-out of the next ReadFile in ms (0: return at once); whole: the
  // read waits for every byte asked for, within the time-out.
  bool setReadTimeout(unsigned long ms, bool whole);
  void openFailed(PortProblem::Kind kind, unsigned long code);
  void failed(unsigned long code);

  void* m_handle = nullptr;
  uint32_t m_baud = 0;
  unsigned long m_timeoutMs = 0;
  bool m_wholeRead = false;
  // Set by readRest: the read waits for all it asks for until then.
  Clock::time_point m_restUntil{};
  // timeBeginPeriod(1) is in force for this port.
  bool m_finerTimer = false;
  std::string m_device;
  PortProblem m_problem;
};

}  // namespace orbis
