// A dial-up modem (GSM or wired) on a serial port, in front of the meter's
// own modem. open() opens the serial port, sends the init string and ATE0V1,
// dials ("ATD" + number) and waits for CONNECT; the meter's frames then pass
// through. close() hangs up: guard time, "+++", guard time, ATH.
//
// The modem's answers that end a call become Russian reasons in problem():
// BUSY, NO CARRIER, NO ANSWER, NO DIALTONE, ERROR. "NO CARRIER" on a line of
// its own between frames while the call is up is a lost carrier: PortError,
// as a pulled adapter; so is the carrier-detect line (DCD) gone low after a
// reply that did not come, where the port reports it and it was high at
// CONNECT (a modem that drops the call without a word). Each phase (each command, the dial, the hang-up) is
// due by a time of its own however many lines come meanwhile, and a stop
// ends any of them within half a second.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "link/modemtalk.h"
#include "link/restwindow.h"
#include "link/serialport.h"

namespace orbis {

class ModemPort final : public SerialPort {
 public:
  explicit ModemPort(std::unique_ptr<SerialPort> serial);
  ~ModemPort() override;

  bool open(const std::string& device, uint32_t baud) override;
  void close() override;
  bool isOpen() const override { return m_serial->isOpen(); }
  void purge() override;
  size_t write(const uint8_t* data, size_t count) override;
  ReadResult read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) override;
  ReadResult readRest(uint8_t* data, size_t count, size_t& got, Clock::time_point deadline) override;
  PortProblem problem() const override { return m_problem; }
  // A data call adds its own delays, as a network does.
  std::optional<ReplyTimeouts> replyTimeouts() const override { return m_options.network; }
  void configure(const TransportOptions& options) override { m_options = options; }
  void setStopCheck(std::function<bool()> stop) override { m_stop = std::move(stop); }
  void setTalkObserver(PortTalkObserver* observer) override { m_talk = observer; }

  // The Russian reason for a modem's final answer; empty for OK and CONNECT.
  static std::string answerText(const std::string& answer);

 private:
  enum class Answer { Line, Timeout, Stopped, Gone };
  // A read (rest: of a frame's rest) of the serial port that ends the call on NO CARRIER.
  ReadResult take(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline, bool rest);
  // Sends command + CR; told to the observer.
  bool command(const std::string& text);
  // The next non-empty line from the modem that is not the echo of sent.
  Answer nextLine(std::string& line, Clock::time_point deadline, bool stoppable, const std::string& sent = {});
  bool fail(PortProblem::Kind kind, const std::string& reason);
  // Looks for a lost carrier in bytes arriving during the call between
  // frames; the bytes of a frame's rest (inFrame) are meter data.
  bool carrierLost(const uint8_t* data, size_t count, bool inFrame);
  // After a read that timed out: the carrier-detect line low where it was
  // high when the call began.
  bool carrierDropped();
  void hangUp();
  // Waits, false at a stop.
  bool pauseFor(std::chrono::milliseconds time);
  bool stopAsked() const { return m_stop && m_stop(); }

  std::unique_ptr<SerialPort> m_serial;
  TransportOptions m_options;
  std::function<bool()> m_stop;
  PortTalkObserver* m_talk = nullptr;
  PortProblem m_problem;
  std::string m_device;
  bool m_online = false;
  ModemLines m_lines;      // command mode
  std::string m_lastLine;  // the last line heard in command mode
  CarrierWatch m_carrier;  // during the call
  bool m_carrierDetectAtConnect = false;  // DCD reported high at CONNECT
  RestWindow m_rest;
};

}  // namespace orbis
