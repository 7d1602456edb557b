// The meter emulator on a pseudo-terminal, for tests, demos and training.
//
//   orbis::sim::Emulator emu;                    // unpaced, no link path
//   emu.start();                                 // pty created, meter thread running
//   link.OpenPort(emu.portName(), 57600);        // the program's side
//   emu.applyPreset(Preset::Orb24);              // identity: type text, word, model bytes
//   emu.setConfig(image);                        // 2048 bytes of configuration memory
//   FailureModes f; f.stopAtWriteBlock = 5; emu.setFailures(f);   // at any time
//   ... the program runs an operation ...
//   emu.config(); emu.requestLog(); emu.requestCount(Command::WriteBlock);
//
// Pulled cable: hangUp() closes the pty (the program's next read fails at
// once); comeBack() opens a new one. Its slave has another name, so give
// EmulatorOptions::linkPath: a symbolic link that points at the current slave
// while the line is up and is absent while it is down, so the program reopens
// the same name. FailureModes::hangUpAt does the same from inside a run, and
// FailureModes::comeBackAfterMs brings the line back on its own.
//
// Every member is safe to call from any thread. The meter answers on its own
// thread; a reply is written before the next request is read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "sim/bus.h"
#include "sim/meter.h"
#include "sim/modem.h"

namespace orbis::sim {

struct EmulatorOptions {
  // Paced: the request is taken to arrive at the line speed, and the reply
  // leaves turnaroundMs after its last byte, one byte per 10 bit times, as on
  // a real line. Unpaced: the whole reply is written at once.
  bool paced = false;
  uint32_t baud = 0;  // pacing speed, bit/s; 0 = the speed the program set on the port
  uint32_t turnaroundMs = 5;
  // When set: a symbolic link kept pointing at the current slave. An existing
  // file there that is not a symbolic link is never replaced.
  std::string linkPath;
  // A modem in front of the meter (orbis-sim --modem): the program dials first.
  ModemOptions modem;
};

class Emulator {
 public:
  explicit Emulator(EmulatorOptions options = {});
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Creates the pty and starts the meter. False with a reason on failure.
  bool start(std::string* error = nullptr);
  // Stops the meter, closes the pty and removes the link. Also done by the destructor.
  void stop();

  // The slave device, e.g. /dev/pts/7; empty while hung up.
  std::string slavePath() const;
  // What the program opens: the link path if there is one, else the slave.
  std::string portName() const;
  bool connected() const;
  // Times the line was hung up, by hangUp() or by FailureModes::hangUpAt.
  int hangUps() const;

  // Closes the pty now, as if the cable were pulled.
  void hangUp();
  // Opens a new pty (and points the link at it). False with a reason on failure.
  bool comeBack(std::string* error = nullptr);
  // Waits until connected() == state; false on time-out.
  bool waitForConnected(bool state, std::chrono::milliseconds timeout) const;

  // --- the meter's state ---
  std::vector<uint8_t> config() const;  // 2048 bytes
  void setConfig(std::span<const uint8_t> bytes, size_t offset = 0);
  std::vector<uint8_t> aux() const;     // 256 bytes
  void setAux(std::span<const uint8_t> bytes, size_t offset = 0);
  std::string deviceType() const;
  void setDeviceType(const std::string& text);
  uint32_t modificationWord() const;
  void setModificationWord(uint32_t word);
  void applyPreset(Preset preset);
  void setWriteReply(WriteReply reply);
  FailureModes failures() const;
  void setFailures(const FailureModes& modes);
  void clearFailures() { setFailures({}); }
  void setPacing(bool paced, uint32_t baud, uint32_t turnaroundMs);

  // Every request frame received, as bytes, oldest first.
  std::vector<std::vector<uint8_t>> requestLog() const;
  size_t requestsReceived() const;
  // Requests with a valid checksum of one command.
  int requestCount(Command command) const;
  void clearRequestLog();
  // Waits until at least count requests were received in all; false on time-out.
  bool waitForRequests(size_t count, std::chrono::milliseconds timeout) const;
  // The modem's command lines received, oldest first, and the escapes it saw.
  std::vector<std::string> modemCommands() const;
  int modemEscapes() const;
  bool modemOnline() const;

  // Called on the meter's thread with every request frame (orbis-sim --log).
  void setRequestObserver(std::function<void(std::span<const uint8_t>)> observer);

  // Several meters on the line instead of the one (sim/bus.h); the members
  // above that name the meter's state then concern the one meter only, which
  // no longer answers. nullptr goes back to the one meter.
  void setBus(std::unique_ptr<Bus> bus);
  // f(bus) under the emulator's lock; the bus must be set.
  template <class F>
  auto withBus(F&& f) {
    std::lock_guard lock(m_mutex);
    return f(*m_bus);
  }

  // Direct access for what the members above do not cover.
  template <class F>
  auto withMeter(F&& f) {
    std::lock_guard lock(m_mutex);
    return f(m_meter);
  }

 private:
  using Clock = std::chrono::steady_clock;

  void run();
  bool openPty(std::string* error);
  void closePty(bool hangUp = false);
  void pointLink();
  void removeLink();
  // Waits until the deadline while watching the control pipe; false when a
  // hang-up or a stop came in meanwhile.
  bool waitUntil(Clock::time_point deadline);
  bool serveControl();
  void sendReply(const Meter::Response& response, Clock::time_point requestEnd);
  void writeAll(const uint8_t* data, size_t count);
  Clock::duration byteTime();
  void wake();

  const std::string m_linkPath;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  Meter m_meter;
  std::unique_ptr<Bus> m_bus;
  EmulatorOptions m_options;
  std::function<void(std::span<const uint8_t>)> m_observer;
  std::string m_slavePath;
  bool m_connected = false;
  int m_hangUps = 0;
  // Requests from other threads, served by the meter's thread.
  bool m_stopRequested = false;
  bool m_hangUpRequested = false;
  bool m_comeBackRequested = false;
  bool m_comeBackDone = false;
  bool m_comeBackOk = false;
  std::string m_comeBackError;

  // Owned by the meter's thread once it runs.
  // A served stop ends the thread, also one served during a paced reply.
  bool m_stopping = false;
  int m_master = -1;
  int m_slave = -1;  // held open so the master never sees a hang-up of its own
  int m_control[2] = {-1, -1};
  RequestParser m_parser;
  Clock::time_point m_lastByte{};
  Clock::time_point m_lineFree{};
  Clock::time_point m_comeBackAt = Clock::time_point::max();
  std::thread m_thread;
  ModemFront m_modem;  // owned by the meter's thread; its state copied below under the mutex
  std::vector<std::string> m_modemCommands;
  int m_modemEscapes = 0;
  bool m_modemOnline = false;
  // Modem: hands one byte from the program to the modem while it is in
  // command mode; false when the byte belongs to the meter.
  bool modemByte(uint8_t byte, Clock::time_point now);
  void modemState();
};

}  // namespace orbis::sim
