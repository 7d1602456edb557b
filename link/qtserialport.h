// The serial-port seam over Qt SerialPort, usable on any thread without an
// event loop: every wait blocks in the port's own poll with the remaining time.
#pragma once

#include <QtGlobal>
#include <memory>

#include "link/serialport.h"

QT_FORWARD_DECLARE_CLASS(QSerialPort)

namespace orbis {

class QtSerialPort final : public SerialPort {
 public:
  QtSerialPort();
  ~QtSerialPort() override;

  bool open(const std::string& device, uint32_t baud) override;
  void close() override;
  bool isOpen() const override;
  void purge() override;
  size_t write(const uint8_t* data, size_t count) override;
  ReadResult readByte(uint8_t& byte, Clock::time_point deadline) override;

 private:
  // Created by open() on the calling thread, which then owns it.
  std::unique_ptr<QSerialPort> m_port;
  uint32_t m_baud = 0;
};

}  // namespace orbis
