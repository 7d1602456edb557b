#include "link/transport.h"

#include <algorithm>
#include <cctype>

#include "link/modemport.h"
#include "link/tcpport.h"

namespace orbis {

namespace {

// Only the text is folded to lower case, so the prefix must be given in lower case.
bool startsWithNoCase(const std::string& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i)
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// Picks the transport at open and forwards everything to it.
class TransportPort final : public SerialPort {
 public:
  bool open(const std::string& device, uint32_t baud) override {
    close();
    if (std::optional<RemoteAddress> remote = parseRemoteAddress(device); remote || isRemotePortName(device))
      m_active = std::make_unique<TcpPort>();
    else if (!m_options.phone.empty())
      m_active = std::make_unique<ModemPort>(makeSystemSerialPort());
    else
      m_active = makeSystemSerialPort();
    m_active->configure(m_options);
    m_active->setStopCheck(m_stop);
    m_active->setTalkObserver(m_talk);
    return m_active->open(device, baud);
  }
  void close() override {
    if (m_active) m_active->close();
  }
  bool isOpen() const override { return m_active && m_active->isOpen(); }
  void purge() override {
    if (m_active) m_active->purge();
  }
  size_t write(const uint8_t* data, size_t count) override { return m_active ? m_active->write(data, count) : 0; }
  ReadResult read(uint8_t* data, size_t max, size_t& count, Clock::time_point deadline) override {
    count = 0;
    return m_active ? m_active->read(data, max, count, deadline) : ReadResult::PortError;
  }
  ReadResult readRest(uint8_t* data, size_t count, size_t& got, Clock::time_point deadline) override {
    got = 0;
    return m_active ? m_active->readRest(data, count, got, deadline) : ReadResult::PortError;
  }
  PortProblem problem() const override { return m_active ? m_active->problem() : PortProblem{}; }
  std::optional<bool> carrierDetect() const override { return m_active ? m_active->carrierDetect() : std::nullopt; }
  std::optional<ReplyTimeouts> replyTimeouts() const override {
    return m_active ? m_active->replyTimeouts() : std::nullopt;
  }
  void configure(const TransportOptions& options) override {
    m_options = options;
    if (m_active) m_active->configure(options);
  }
  void setStopCheck(std::function<bool()> stop) override {
    m_stop = std::move(stop);
    if (m_active) m_active->setStopCheck(m_stop);
  }
  void setTalkObserver(PortTalkObserver* observer) override {
    m_talk = observer;
    if (m_active) m_active->setTalkObserver(observer);
  }

 private:
  // Null until the first open; kept after close, so problem() can still be asked of it.
  std::unique_ptr<SerialPort> m_active;
  TransportOptions m_options;
  std::function<bool()> m_stop;
  PortTalkObserver* m_talk = nullptr;
};

}  // namespace

bool isRemotePortName(const std::string& name) {
  return startsWithNoCase(name, "tcp://") || startsWithNoCase(name, "rfc2217://");
}

namespace {

// Where the authority of a URL starts and ends: [begin, end); npos when the
// name is no URL.
std::pair<size_t, size_t> authorityOf(const std::string& name) {
  const size_t scheme = name.find("://");
  if (scheme == std::string::npos) return {std::string::npos, std::string::npos};
  const size_t begin = scheme + 3;
  const size_t end = name.find_first_of("/?#", begin);
  return {begin, end == std::string::npos ? name.size() : end};
}

}  // namespace

bool hasUserInfo(const std::string& name) {
  const auto [begin, end] = authorityOf(name);
  return begin != std::string::npos && name.find('@', begin) < end;
}

std::string portNameForDisplay(const std::string& name) {
  if (!hasUserInfo(name)) return name;
  const auto [begin, end] = authorityOf(name);
  const size_t at = name.rfind('@', end - 1);
  return name.substr(0, begin) + "***" + name.substr(at);
}

// Works on what follows the scheme, less one trailing slash; both host forms leave the index of
// the port's colon.
std::optional<RemoteAddress> parseRemoteAddress(const std::string& name) {
  RemoteAddress a;
  std::string rest;
  if (startsWithNoCase(name, "tcp://")) {
    a.scheme = RemoteAddress::Scheme::Tcp;
    rest = name.substr(6);
  } else if (startsWithNoCase(name, "rfc2217://")) {
    a.scheme = RemoteAddress::Scheme::Rfc2217;
    rest = name.substr(10);
  } else {
    return std::nullopt;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  size_t colon;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    // For "[::1]:4001" the bracket closes at 4, the host is "::1" and the colon is at 5.
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
    a.host = rest.substr(1, close - 1);
    colon = close + 1;
    if (a.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) return std::nullopt;
  } else {
    // An IPv6 address without brackets leaves colons in the host, which the check below refuses.
    colon = rest.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    a.host = rest.substr(0, colon);
    // A host name or an IPv4 address: letters, digits, '-', '.'.
    if (!std::all_of(a.host.begin(), a.host.end(), [](char c) {
          return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
        }))
      return std::nullopt;
  }
  const std::string digits = rest.substr(colon + 1);
  // Five digits at most keep stoul from overflowing; 65536 to 99999 still get through and are
  // refused before the cast to 16 bits.
  if (a.host.empty() || digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const unsigned long port = std::stoul(digits);
  if (port == 0 || port > 65535) return std::nullopt;
  a.port = static_cast<uint16_t>(port);
  return a;
}

std::unique_ptr<SerialPort> makeTransportPort() { return std::make_unique<TransportPort>(); }

}  // namespace orbis
