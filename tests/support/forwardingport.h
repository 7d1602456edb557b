// A serial port that passes every call to the port inside it: the base of
// the tests' wrappers that watch or change one of the calls.
//
//   class Counting : public test::ForwardingPort {
//     using ForwardingPort::ForwardingPort;
//     size_t write(const uint8_t* d, size_t n) override { ++writes; return ForwardingPort::write(d, n); }
//   };
#pragma once

#include <memory>
#include <utility>

#include "link/serialport.h"

namespace orbis::test {

class ForwardingPort : public SerialPort {
 public:
  explicit ForwardingPort(std::unique_ptr<SerialPort> inner) : m_inner(std::move(inner)) {}
  bool open(const std::string& device, uint32_t baud) override { return m_inner->open(device, baud); }
  void close() override { m_inner->close(); }
  bool isOpen() const override { return m_inner->isOpen(); }
  void purge() override { m_inner->purge(); }
  size_t write(const uint8_t* data, size_t count) override { return m_inner->write(data, count); }
  ReadResult read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) override {
    return m_inner->read(data, max, count, deadline);
  }
  ReadResult readRest(uint8_t* data, size_t count, size_t& got, Clock::time_point deadline) override {
    return m_inner->readRest(data, count, got, deadline);
  }
  PortProblem problem() const override { return m_inner->problem(); }
  std::optional<bool> carrierDetect() const override { return m_inner->carrierDetect(); }

 protected:
  SerialPort& inner() const { return *m_inner; }

 private:
  std::unique_ptr<SerialPort> m_inner;
};

}  // namespace orbis::test
