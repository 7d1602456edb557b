// Any text as a remote port name: a name that parses has a scheme prefix, a
// host of the allowed characters and a port 1..65535, and written back in
// its own form it parses to the same parts.
#include <cstdint>
#include <string>

#include "link/transport.h"
#include "tests/fuzz/fuzzinput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using orbis::fuzz::check;
  const std::string name(reinterpret_cast<const char*>(data), size);
  const std::optional<orbis::RemoteAddress> a = orbis::parseRemoteAddress(name);
  if (!a) return 0;
  check(orbis::isRemotePortName(name));
  check(a->port >= 1 && !a->host.empty());
  for (const char c : a->host)
    check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' ||
          c == ':');
  const bool v6 = a->host.find(':') != std::string::npos;
  const std::string again = std::string(a->scheme == orbis::RemoteAddress::Scheme::Tcp ? "tcp://" : "rfc2217://") +
                            (v6 ? "[" + a->host + "]" : a->host) + ":" + std::to_string(a->port);
  const std::optional<orbis::RemoteAddress> b = orbis::parseRemoteAddress(again);
  check(b && b->scheme == a->scheme && b->host == a->host && b->port == a->port);
  return 0;
}
