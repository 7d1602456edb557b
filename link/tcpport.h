// The port seam over TCP to a converter: transparent ("tcp://HOST:PORT", the
// meter's bytes as on a cable) or with the telnet com-port option of RFC 2217
// ("rfc2217://HOST:PORT": speed, 8 data bits, no parity and one stop bit set
// through the option and each confirmed as asked; telnet's binary mode
// confirmed both ways; the byte 0xFF doubled both ways).
//
// Connecting gives up after the connect time-out (name lookup included) or
// when the stop check says so; a connection that drops is PortError with the
// reason in problem().
#pragma once

#include <bitset>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "link/restwindow.h"
#include "link/serialport.h"
#include "link/telnet.h"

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
  // Bounded whatever the converter sends: at most one buffer of data is held,
  // the stop check is asked every kStopSlice, and a run of telnet commands
  // with no data in between (MaxCommandRun bytes) ends the connection.
  ReadResult read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) override;
  // The whole rest of a frame by the deadline of its first ask (RestWindow).
  ReadResult readRest(uint8_t* data, size_t count, size_t& got, Clock::time_point deadline) override;
  PortProblem problem() const override { return m_problem; }
  std::optional<ReplyTimeouts> replyTimeouts() const override { return m_options.network; }
  void configure(const TransportOptions& options) override { m_options = options; }
  void setStopCheck(std::function<bool()> stop) override { m_stop = std::move(stop); }

  // What a read takes from the socket at once, and so the most data held.
  static constexpr size_t BufferSize = 512;
  // Telnet command bytes accepted between two data bytes: far above any
  // negotiation (a few dozen bytes), far below what a flood sends in a blink.
  static constexpr size_t MaxCommandRun = 4096;

 private:
  enum class Wait { Ready, Timeout, Stopped, Failed };
  bool fail(const std::string& reason);
  // Gives up the open at the user's request.
  bool cancelled();
  bool connectTo(const std::string& host, uint16_t port, Clock::time_point deadline);
  // Waits until the socket can be read (or written), the deadline or a stop.
  Wait waitFor(bool forWrite, Clock::time_point deadline, bool stoppable);
  // One receive from the socket into the data buffer (telnet decoded) and
  // the negotiation answers owed sent; false when the connection is gone or
  // the converter broke the protocol (problem() says which).
  bool receive();
  void negotiation(uint8_t verb, uint8_t option);
  void subnegotiation(std::span<const uint8_t> sub);
  bool sendRaw(const std::vector<uint8_t>& bytes);
  bool negotiateComPort(uint32_t baud);
  // Marks the connection failed with reason, once; the socket stays for close().
  void broken(const std::string& reason);
  void lost();
  bool stopAsked() const { return m_stop && m_stop(); }
  ReadResult take(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline);

  long long m_socket = -1;
  bool m_telnet = false;
  std::string m_device;
  TransportOptions m_options;
  std::function<bool()> m_stop;
  PortProblem m_problem;
  bool m_broken = false;
  // Data bytes received, not yet read: m_in[m_inBegin, m_inEnd).
  uint8_t m_in[BufferSize] = {};
  size_t m_inBegin = 0, m_inEnd = 0;
  size_t m_receivedTotal = 0;  // bytes from the socket since the connection was made
  size_t m_commandRun = 0;     // telnet command bytes since the last data byte
  telnet::Decoder m_decoder;
  RestWindow m_rest;
  std::vector<uint8_t> m_answers;  // negotiation replies owed to the converter
  // Each option is answered once each way, so a flood of requests cannot
  // pile up answers.
  std::bitset<256> m_answeredDo, m_answeredWill;
  int m_comPort = 0;         // 1 accepted, -1 refused, 0 not yet told
  int m_binaryToMeter = 0;   // our WILL BINARY: 1 DO, -1 DONT
  int m_binaryFromMeter = 0; // our DO BINARY: 1 WILL, -1 WONT
  long long m_baudConfirmed = -1;
  int m_dataSizeConfirmed = -1, m_parityConfirmed = -1, m_stopSizeConfirmed = -1;
};

}  // namespace orbis
