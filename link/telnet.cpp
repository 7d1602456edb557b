#include "link/telnet.h"

namespace orbis::telnet {

Decoder::Step Decoder::step(uint8_t b, uint8_t* data, size_t& n, Event& e) {
  switch (m_state) {
    case State::Data:
      if (b == IAC)
        m_state = State::Iac;
      else
        data[n++] = b;
      return Step::None;
    case State::Iac:
      if (b == IAC) {
        data[n++] = IAC;
        m_state = State::Data;
        return Step::None;
      }
      if (b >= WILL && b <= DONT) {
        m_verb = b;
        m_state = State::Verb;
        return Step::None;
      }
      if (b == SB) {
        m_subLength = 0;
        m_state = State::Sub;
        return Step::None;
      }
      m_state = State::Data;
      e.kind = Event::Kind::Command;
      e.verb = b;
      return Step::Event;
    case State::Verb:
      m_state = State::Data;
      e.kind = Event::Kind::Negotiation;
      e.verb = m_verb;
      e.option = b;
      return Step::Event;
    case State::Sub:
      if (b == IAC) {
        m_state = State::SubIac;
        return Step::None;
      }
      break;
    case State::SubIac:
      if (b == SE) {
        m_state = State::Data;
        e.kind = Event::Kind::Subnegotiation;
        e.option = m_subLength > 0 ? m_sub[0] : 0;
        e.sub = std::span<const uint8_t>(m_sub, m_subLength);
        return Step::Event;
      }
      // IAC IAC inside is one 0xFF; IAC and anything else is a sender's
      // fault, kept as the byte after the IAC.
      m_state = State::Sub;
      break;
  }
  if (m_subLength == MaxSub) {
    m_state = State::Data;
    e.kind = Event::Kind::SubTooLong;
    e.option = m_sub[0];
    return Step::Event;
  }
  m_sub[m_subLength++] = b;
  return Step::None;
}

std::vector<uint8_t> escape(std::span<const uint8_t> data) {
  std::vector<uint8_t> out;
  out.reserve(data.size() + 8);
  for (uint8_t b : data) {
    out.push_back(b);
    if (b == IAC) out.push_back(IAC);
  }
  return out;
}

std::vector<uint8_t> negotiation(uint8_t verb, uint8_t option) { return {IAC, verb, option}; }

std::vector<uint8_t> comPort(uint8_t command, std::span<const uint8_t> value) {
  std::vector<uint8_t> out{IAC, SB, OptComPort, command};
  for (uint8_t b : value) {
    out.push_back(b);
    if (b == IAC) out.push_back(IAC);
  }
  out.insert(out.end(), {IAC, SE});
  return out;
}

std::vector<uint8_t> speedValue(uint32_t baud) {
  return {uint8_t(baud >> 24), uint8_t(baud >> 16), uint8_t(baud >> 8), uint8_t(baud)};
}

long long speedOf(std::span<const uint8_t> value) {
  if (value.size() != 4) return -1;
  return (long long)value[0] << 24 | (long long)value[1] << 16 | (long long)value[2] << 8 | value[3];
}

}  // namespace orbis::telnet
