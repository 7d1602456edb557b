// Several meters on one line (an RS-485 bus behind one converter), each
// answering its own bus address; orbis-sim --bus puts them on the emulator's
// pty or TCP port.
//
//   auto bus = std::make_unique<Bus>();
//   bus->add(3).applyPreset(Preset::Orb26);
//   bus->add(7).applyPreset(Preset::Orb24);
//   emulator.setBus(std::move(bus));
//
// A request to address N is answered by the meter at N alone, in a reply that
// names N. A request to address 0 is answered by every meter at once, as on a
// real bus whose meters all take 0 for their own: the replies meet on the
// line, and what arrives is each byte's bitwise AND (a driven 0 wins over the
// idle 1; a shorter reply leaves the line idle after its end).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "sim/meter.h"

namespace orbis::sim {

class Bus {
 public:
  // A meter at address (1..99): its configuration's BusAddr says so too.
  Meter& add(uint8_t address);
  // nullptr when no meter has the address.
  Meter* meter(uint8_t address);
  std::vector<uint8_t> addresses() const;

  Meter::Response handle(std::span<const uint8_t> request);
  // Every request frame that came, whoever it went to.
  size_t requestsReceived() const { return m_received; }

 private:
  std::vector<std::pair<uint8_t, std::unique_ptr<Meter>>> m_meters;
  size_t m_received = 0;
};

// The bitwise AND of replies sent at the same moment, each padded with the
// idle line's 0xFF to the longest.
std::vector<uint8_t> collide(const std::vector<std::vector<uint8_t>>& replies);

}  // namespace orbis::sim
