/*
 * Routes one request frame to the meters it addresses and merges what they answer. The meters are
 * kept in the order they were added, which is also the order in which a broadcast reaches them;
 * the replies are then overlaid into the single byte sequence a shared line would carry.
 */
#include "sim/bus.h"

#include <algorithm>

namespace orbis::sim {

Meter& Bus::add(uint8_t address) {
  auto meter = std::make_unique<Meter>();
  meter->busAddress = address;
  meter->config[BusAddrAddress] = address;
  // Taken before the move; it stays valid as the vector grows, because the Meter itself lives on
  // the heap.
  Meter& added = *meter;
  m_meters.emplace_back(address, std::move(meter));
  return added;
}

Meter* Bus::meter(uint8_t address) {
  for (auto& [a, m] : m_meters)
    if (a == address) return m.get();
  return nullptr;
}

std::vector<uint8_t> Bus::addresses() const {
  std::vector<uint8_t> out;
  for (const auto& [a, m] : m_meters) out.push_back(a);
  return out;
}

Meter::Response Bus::handle(std::span<const uint8_t> request) {
  ++m_received;
  const uint8_t address = request.size() > 1 ? request[1] : 0;
  std::vector<Meter::Response> answers;
  for (auto& [a, m] : m_meters)
    if (address == 0 || a == address) answers.push_back(m->handle(request));
  if (answers.empty()) return {};
  Meter::Response out = answers.front();
  std::vector<std::vector<uint8_t>> sent;
  for (const Meter::Response& r : answers) {
    // One meter that hangs up takes the whole line down, so the other replies are dropped.
    if (r.hangUp) return r;
    if (!r.bytes.empty()) sent.push_back(r.bytes);
  }
  out.bytes = collide(sent);
  return out;
}

std::vector<uint8_t> collide(const std::vector<std::vector<uint8_t>>& replies) {
  size_t longest = 0;
  for (const auto& r : replies) longest = std::max(longest, r.size());
  // Replies 03 and 05 06 give 01 06: 03 & 05, then 06 against the idle FF.
  std::vector<uint8_t> line(longest, 0xFF);
  for (const auto& r : replies)
    for (size_t i = 0; i < r.size(); ++i) line[i] &= r[i];
  return line;
}

}  // namespace orbis::sim
