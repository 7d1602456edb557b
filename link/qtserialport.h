// The serial-port seam over Qt SerialPort, usable on any thread without an
// event loop: every wait blocks in the port's own poll with the remaining time.
#pragma once

#include <QtGlobal>
#include <array>
#include <chrono>
#include <memory>
#include <string>

#include "link/serialport.h"

QT_FORWARD_DECLARE_CLASS(QSerialPort)

namespace orbis {

// How late this machine ends a sleep: a sleep for the rest of a frame is
// cut short by that much, so that the wake-up comes before the frame's last
// bytes rather than after them. The margin is the latest of the last few
// sleeps, within a bound: one late wake-up is felt at once, a machine
// that turned quiet again takes its margin back after a few frames.
class WakeMargin {
 public:
  using Duration = std::chrono::steady_clock::duration;
  static constexpr size_t kRemembered = 8;
  static constexpr Duration kBound = std::chrono::microseconds(500);
  Duration margin() const;
  void lateBy(Duration lateness);

 private:
  std::array<Duration, kRemembered> m_late{};
  size_t m_next = 0;
};

class QtSerialPort final : public SerialPort {
 public:
  QtSerialPort();
  ~QtSerialPort() override;

  bool open(const std::string& device, uint32_t baud) override;
  void close() override;
  bool isOpen() const override;
  void purge() override;
  size_t write(const uint8_t* data, size_t count) override;
  ReadResult read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) override;
  ReadResult readRest(uint8_t* data, size_t count, size_t& got, Clock::time_point deadline) override;
  PortProblem problem() const override { return m_problem; }
  std::optional<bool> carrierDetect() const override;

  // What became of the request for the serial driver's low-latency mode on
  // the last open (Linux; USB serial adapters otherwise hold received bytes
  // for up to 16 ms). The flag is put back as it was on close.
  enum class LowLatency { NotAsked, Granted, AlreadyOn, Refused };
  LowLatency lowLatency() const { return m_lowLatency; }

 private:
  void requestLowLatency();
  void restoreLowLatency();
  // systemText: the failed call's own words; empty: the port's.
  // systemError: the errno of the call that failed, 0 when Qt reported it.
  void portFailed(const std::string& systemText = {}, int systemError = 0);
  bool hungUp() const;
  bool stillThere() const;
  // A wake-up for bytes that another reader took: noted as PortProblem::Kind::Shared.
  void emptyWakeUp();
  // read() without forgetting the run of bytes taken before.
  ReadResult take(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline);
  // Sleeps until then, less what the system is likely to add to the sleep.
  void sleepUntil(Clock::time_point until);

  // Created by open() on the calling thread, which then owns it.
  std::unique_ptr<QSerialPort> m_port;
  uint32_t m_baud = 0;
  std::string m_device;
  // Behind USB when opened: its hang-up is the adapter pulled out.
  bool m_usbAdapter = false;
  PortProblem m_problem;
  LowLatency m_lowLatency = LowLatency::NotAsked;
  WakeMargin m_wakeMargin;
  // The bytes taken since the last read(), assumed back to back on the
  // line: how many, the earliest the first of them can have been on it (each
  // take bounds it; the earliest bound holds for them all), and when the last
  // take was.
  size_t m_runTaken = 0;
  Clock::time_point m_runBegan = Clock::time_point::max();
  Clock::time_point m_lastTake{};
};

}  // namespace orbis
