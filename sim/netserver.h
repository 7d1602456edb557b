// The emulated meter over TCP, as a converter in "TCP server" mode would
// serve it (orbis-sim --tcp): listens on 127.0.0.1 only, takes one client at a
// time and relays its bytes to the emulator's pty and the meter's replies
// back, optionally late, in pieces, or cut off after some replies.
//
// With rfc2217 it also speaks the telnet com-port option: it agrees to the
// option, records the speed and the character size, parity and stop bits it
// is asked for, sets the speed on the pty (so a paced emulator runs at it)
// and confirms each setting; 0xFF bytes are doubled both ways.
//
//   NetServer server(emulator, options);    // emulator already started
//   server.start();                          // port 0: a free one is picked
//   link.OpenPort(server.url(), 9600);       // "tcp://127.0.0.1:40123"
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/emulator.h"

namespace orbis::sim {

struct NetOptions {
  uint16_t port = 0;  // 0: any free port
  bool rfc2217 = false;
  bool refuseComPort = false;  // rfc2217: answers DONT to the com-port option
  // rfc2217: answers DONT and WONT to binary mode (a converter keeping
  // telnet's text rule).
  bool refuseBinary = false;
  // rfc2217: what the converter confirms for the character size, parity and
  // stop bits: -1 what was asked, -2 no confirmation at all, else that value.
  int confirmDataSize = -1, confirmParity = -1, confirmStopSize = -1;
  uint32_t delayMs = 0;        // each reply leaves this long after it came from the meter
  uint32_t jitterMs = 0;       // up to this much more, and the reply split into pieces this far apart
  // Closes the connection once this many replies (counted over all
  // connections) have gone out; -1 never.
  int dropAfter = -1;
  // Sent to each client this long after it connected, before anything it
  // asks: a reply left in the converter from a session that was cut.
  std::vector<uint8_t> staleReply;
  uint32_t staleAfterMs = 0;
  uint32_t seed = 1;
  // The speed the converter's serial side runs at (set on the meter's line
  // at each connection; 0 leaves it); rfc2217 clients may change it.
  uint32_t lineBaud = 0;
};

class NetServer {
 public:
  NetServer(Emulator& emulator, NetOptions options);
  ~NetServer();
  NetServer(const NetServer&) = delete;
  NetServer& operator=(const NetServer&) = delete;

  // Binds 127.0.0.1 and starts serving. False with a reason on failure.
  bool start(std::string* error = nullptr);
  void stop();

  uint16_t port() const { return m_port; }
  // "tcp://127.0.0.1:PORT", or "rfc2217://..." with the option on.
  std::string url() const;

  // rfc2217: the speeds asked, oldest first, and the last character size,
  // parity and stop-bit codes asked (RFC 2217 values; 0 not asked).
  std::vector<uint32_t> speedsAsked() const;
  int dataSizeAsked() const;
  int parityAsked() const;
  int stopSizeAsked() const;
  // The pty's speed as last set from a client's request, 0 when none was.
  uint32_t lineSpeedSet() const;
  int connections() const;
  int drops() const;
  // Reply frames relayed to clients, over all connections.
  int replies() const;
  // Bytes from clients (after telnet decoding), for tests of the escaping.
  std::vector<uint8_t> received() const;

 private:
  void run();
  void serve(int client);

  Emulator& m_emulator;
  NetOptions m_options;
  int m_listen = -1;
  int m_control[2] = {-1, -1};
  uint16_t m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::vector<uint32_t> m_speeds;
  int m_dataSize = 0, m_parity = 0, m_stopSize = 0;
  uint32_t m_lineSpeed = 0;
  int m_connections = 0;
  int m_drops = 0;
  int m_replies = 0;
  std::vector<uint8_t> m_received;
};

}  // namespace orbis::sim
