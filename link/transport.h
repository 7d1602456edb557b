// The transports behind the port seam, chosen by the port's name:
//
//   tcp://HOST:PORT      transparent TCP to a converter in "TCP server" mode
//   rfc2217://HOST:PORT  TCP with the telnet com-port option (speed and 8N1
//                        set through it)
//   any other name       a serial port; with a phone number in the options,
//                        a modem on it dials the meter's modem first
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "link/serialport.h"

namespace orbis {

struct RemoteAddress {
  enum class Scheme { Tcp, Rfc2217 };
  Scheme scheme = Scheme::Tcp;
  std::string host;  // without brackets
  uint16_t port = 0;
};

// True when the name starts with "tcp://" or "rfc2217://" (any letter case),
// whether or not the rest is well formed.
bool isRemotePortName(const std::string& name);
// The parts of a well-formed remote port name; nullopt otherwise.
std::optional<RemoteAddress> parseRemoteAddress(const std::string& name);

// The name as messages and traces show it: a URL's user name and password
// ("tcp://user:secret@host:port") replaced by "***", so that no secret typed
// into an address is ever echoed. Other names as they are.
std::string portNameForDisplay(const std::string& name);
// Whether a URL's authority holds a user name or password ("...@").
bool hasUserInfo(const std::string& name);

// The port the link uses unless a test gives it another: picks the transport
// at each open from the name and the options given by configure().
std::unique_ptr<SerialPort> makeTransportPort();

}  // namespace orbis
