// The port seam over TCP to a converter: transparent ("tcp://HOST:PORT", the
// meter's bytes as on a cable) or with the telnet com-port option of RFC 2217
// ("rfc2217://HOST:PORT": speed, 8 data bits, no parity and one stop bit set
// through the option; the byte 0xFF doubled both ways).
//
// Connecting gives up after the connect time-out (name lookup included) or
// when the stop check says so; a connection that drops is PortError with the
// reason in problem().
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "link/serialport.h"

namespace orbis {

class TcpPort final : public SerialPort {
 public:
  TcpPort();
  ~TcpPort() override;

  bool open(const std::string& device, uint32_t baud) override;
  void close() override;
  bool isOpen() const override { return m_socket >= 0; }
  void purge() override;
  size_t write(const uint8_t* data, size_t count) override;
  ReadResult read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) override;
  PortProblem problem() const override { return m_problem; }
  std::optional<ReplyTimeouts> replyTimeouts() const override { return m_options.network; }
  void configure(const TransportOptions& options) override { m_options = options; }
  void setStopCheck(std::function<bool()> stop) override { m_stop = std::move(stop); }

 private:
  enum class Wait { Ready, Timeout, Stopped, Failed };
  bool fail(const std::string& reason);
  // Gives up the open at the user's request.
  bool cancelled();
  bool connectTo(const std::string& host, uint16_t port, Clock::time_point deadline);
  // Waits until the socket can be read (or written), the deadline or a stop.
  Wait waitFor(bool forWrite, Clock::time_point deadline, bool stoppable);
  // Takes what the socket holds into m_in (telnet decoded); false when the
  // connection is gone.
  bool receive();
  void decode(const uint8_t* bytes, size_t count);
  void telnetCommand(uint8_t verb, uint8_t option);
  void subnegotiation();
  bool sendRaw(const std::vector<uint8_t>& bytes);
  bool negotiateComPort(uint32_t baud);
  void lost();

  long long m_socket = -1;
  bool m_telnet = false;
  std::string m_device;
  TransportOptions m_options;
  std::function<bool()> m_stop;
  PortProblem m_problem;
  std::deque<uint8_t> m_in;  // data bytes received, not yet read
  // Telnet decoder.
  enum class Telnet { Data, Iac, Verb, Sub, SubIac };
  Telnet m_state = Telnet::Data;
  uint8_t m_verb = 0;
  std::vector<uint8_t> m_sub;
  std::vector<uint8_t> m_answers;  // negotiation replies owed to the converter
  int m_comPort = 0;               // 1 accepted, -1 refused, 0 not yet told
  long long m_baudConfirmed = -1;
  int m_settingsConfirmed = 0;     // data size, parity, stop size answers
};

}  // namespace orbis
