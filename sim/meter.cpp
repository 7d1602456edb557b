/*
 * Plays the meter's side of the request and reply protocol, with faults on demand. RequestParser
 * gathers single bytes into a frame by its length alone; Meter::handle then checks the frame,
 * works out the command, lets answer() read or change the memories, and passes the built reply
 * through shape(), which damages it as the failure modes ask. The result carries bytes, delays and
 * a hang-up flag; sending them is up to the caller. Some modes use themselves up as requests
 * arrive, and setFailures() starts them and their counters afresh.
 */
#include "sim/meter.h"

#include <algorithm>

#include "link/frame.h"

namespace orbis::sim {

namespace {

// A code of -1 leaves that configuration byte as it is, while the modification word is always
// written, 0 included. The first entry is also what presetInfo() falls back to.
constexpr PresetInfo kPresets[] = {
    {Preset::Zir26, "zir26", "ZIR-26", 0, -1, -1, "six flow channels, no modification word"},
    {Preset::Orb26, "orb26", "ORB-26", ModelWord, 0x10, 0, "six flow channels, ModifCode 0x10"},
    {Preset::Orb26v1, "orb26-1", "ORB-26", ModelWord, 0x11, 0, "six flow channels, variant 1 (ModifCode 0x11)"},
    {Preset::Orb26v2, "orb26-2", "ORB-26", ModelWord, 0x12, 0, "six flow channels, variant 2 (ModifCode 0x12)"},
    {Preset::Orb24, "orb24", "ORB-24", ModelWord, -1, 1, "four flow channels (ModelCode 1)"},
    {Preset::Nav05k, "nav05k", "NAV05K", ModelWord, 0x14, 0, "NAV-05 (ModifCode 20)"},
    {Preset::QebMux, "qeb-mux", "QEB-MUX", 0, -1, -1, "readable, not writable by the tool"},
};

}  // namespace

std::span<const PresetInfo> presets() { return kPresets; }

const PresetInfo& presetInfo(Preset preset) {
  for (const auto& p : kPresets)
    if (p.preset == preset) return p;
  return kPresets[0];
}

std::optional<Preset> presetByName(std::string_view name) {
  for (const auto& p : kPresets)
    if (p.name == name) return p.preset;
  return std::nullopt;
}

// Pairs without a meaning here become Other, which is counted but gets no reply.
Command commandOf(uint8_t group, uint8_t code) {
  if (group == frame::GroupIdentify) return code == frame::CodeIdentify ? Command::Identify : Command::Other;
  if (group != frame::GroupMemory) return Command::Other;
  switch (code) {
    case frame::CodeReadBlock: return Command::ReadBlock;
    case frame::CodeWriteBlock: return Command::WriteBlock;
    case frame::CodeReadAux: return Command::ReadAux;
    case frame::CodeWriteAux: return Command::WriteAux;
    case frame::CodeF1: return Command::F1;
    default: return Command::Other;
  }
}

// Keeps the partial frame between calls and drops bytes ahead of a start byte. A frame is handed
// out once, complete but with its checksum untested; that is left to handle().
std::optional<std::vector<uint8_t>> RequestParser::feed(uint8_t byte) {
  if (m_frame.empty()) {
    if (byte == frame::RequestStart) m_frame.push_back(byte);
    return std::nullopt;
  }
  m_frame.push_back(byte);
  // Byte 2 must be the inverse of byte 1, such as 0xFA after 0x05. The cast is needed because ~
  // works on int and would give a negative number that no byte equals.
  if (m_frame.size() == 3 && m_frame[2] != static_cast<uint8_t>(~m_frame[1])) {
    // Not a frame after all; a start byte among the three may begin one.
    std::vector<uint8_t> rest(m_frame.begin() + 1, m_frame.end());
    m_frame.clear();
    // Only two bytes are replayed, too few to get back to this test, so the recursion stays one
    // level deep.
    for (uint8_t b : rest) {
      if (auto done = feed(b)) return done;
    }
    return std::nullopt;
  }
  // Byte 5 holds the number of data bytes; the first test makes sure it has arrived before it is
  // read.
  if (m_frame.size() >= frame::Overhead && m_frame.size() == size_t{m_frame[5]} + frame::Overhead) {
    std::vector<uint8_t> done;
    done.swap(m_frame);
    return done;
  }
  return std::nullopt;
}

Meter::Meter() { setModificationWord(ModelWord); }

// High byte first: 0x86550300 is stored as 86 55 03 00.
void Meter::setModificationWord(uint32_t word) {
  for (int i = 0; i < 4; ++i) aux[AuxModificationWord + i] = static_cast<uint8_t>(word >> (24 - 8 * i));
}

uint32_t Meter::modificationWord() const {
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word = word << 8 | aux[AuxModificationWord + i];
  return word;
}

void Meter::applyPreset(Preset preset) {
  const PresetInfo& p = presetInfo(preset);
  deviceType = std::string(p.deviceType);
  setModificationWord(p.modificationWord);
  if (p.modifCode >= 0) config[ModifCodeAddress] = static_cast<uint8_t>(p.modifCode);
  if (p.modelCode >= 0) config[ModelCodeAddress] = static_cast<uint8_t>(p.modelCode);
}

// Reseeding makes a run repeatable: the same seed and the same requests damage the same bytes. The
// request log is left alone.
void Meter::setFailures(const FailureModes& modes) {
  m_modes = modes;
  m_hangUpSeen = 0;
  m_corruptedReplies = 0;
  m_replies = 0;
  m_stopped = false;
  m_random.seed(modes.seed);
}

void Meter::clearRequestLog() {
  m_log.clear();
  m_received = 0;
  m_counts.clear();
}

int Meter::requestCount(Command command) const {
  const auto it = m_counts.find(command);
  return it == m_counts.end() ? 0 : it->second;
}

// Logs the request before checking it, so broken frames show up in the log and in m_received, but
// not in the counts per command.
Meter::Response Meter::handle(std::span<const uint8_t> request) {
  m_log.emplace_back(request.begin(), request.end());
  if (m_log.size() > LogLimit) m_log.pop_front();
  ++m_received;
  if (frame::checkFrame(request, frame::RequestStart) != frame::Check::Ok) return {};
  const Command command = commandOf(request[3], request[4]);
  ++m_counts[command];

  // Comes before the silent modes, so a mute meter can still hang up. Clearing hangUpAt makes it
  // happen once.
  if (m_modes.hangUpAt > 0 && ++m_hangUpSeen == m_modes.hangUpAt) {
    m_modes.hangUpAt = 0;
    return {{}, true};
  }
  if (m_modes.silent || m_stopped) return {};
  if (m_modes.missFirst > 0) {
    --m_modes.missFirst;
    return {};
  }
  if (command == Command::Identify && m_modes.silentToIdentify) return {};

  // A write takes effect here, even if its reply is then damaged, cut or late.
  auto data = answer(command, request.subspan(6, request[5]));
  if (!data) return {};
  if (m_modes.lengthByte >= 0) data->resize(size_t(m_modes.lengthByte), 0);
  const uint8_t address = m_modes.replyAddress >= 0 ? static_cast<uint8_t>(m_modes.replyAddress)
                          : busAddress >= 0         ? static_cast<uint8_t>(busAddress)
                                                    : request[1];
  Response response{shape(frame::buildReply(address, request[3], request[4], *data))};
  // Counts replies, not requests. With lateReplyFrom 3 and lateReplyEvery 2, replies 3, 5 and 7
  // give 0, 2 and 4 and are late.
  const int sinceFirstLate = ++m_replies - std::max(m_modes.lateReplyFrom, 1);
  if (m_modes.lateReplyMs > 0 && m_modes.lateReplyEvery > 0 && sinceFirstLate >= 0 &&
      sinceFirstLate % m_modes.lateReplyEvery == 0)
    response.delayMs = m_modes.lateReplyMs;
  response.byteGapMs = std::max(m_modes.replyByteGapMs, 0);
  return response;
}

// nullopt means no reply at all; an empty vector means a reply without data.
std::optional<std::vector<uint8_t>> Meter::answer(Command command, std::span<const uint8_t> data) {
  // The longest reply the program accepts carries 70 bytes.
  const auto readLength = [this](uint8_t count) {
    int n = count;
    if (m_modes.wrongLengthReplies > 0) {
      --m_modes.wrongLengthReplies;
      n += m_modes.wrongLengthDelta;
    }
    return size_t(std::clamp(n, 0, int(frame::MaxReplyData)));
  };
  const auto echo = [this](std::vector<uint8_t> stored) {
    return writeReply == WriteReply::Echo ? stored : std::vector<uint8_t>{};
  };

  switch (command) {
    case Command::Identify: {
      const size_t n = std::min(deviceType.size(), frame::MaxReplyData);
      return std::vector<uint8_t>(deviceType.begin(), deviceType.begin() + long(n));
    }
    case Command::ReadBlock: {
      if (data.size() != 3) return std::nullopt;
      const size_t start = size_t{data[0]} << 8 | data[1];
      // Only a read starting exactly at the block triggers this, for block 2 address 128.
      // m_stopped then silences every command until setFailures().
      if (m_modes.stopAtReadBlock >= 0 && start == size_t(m_modes.stopAtReadBlock) * 64) m_stopped = true;
      if (m_stopped) return std::nullopt;
      std::vector<uint8_t> out(readLength(data[2]));
      // Beyond the configuration memory reads as erased.
      for (size_t i = 0; i < out.size(); ++i) out[i] = start + i < ConfigSize ? config[start + i] : 0xFF;
      return out;
    }
    case Command::ReadAux: {
      if (data.size() != 2) return std::nullopt;
      std::vector<uint8_t> out(readLength(data[1]));
      for (size_t i = 0; i < out.size(); ++i) out[i] = aux[(data[0] + i) % AuxSize];
      return out;
    }
    case Command::WriteBlock: {
      if (data.size() < 2) return std::nullopt;
      const size_t start = size_t{data[0]} << 8 | data[1];
      if (m_modes.stopAtWriteBlock >= 0 && start == size_t(m_modes.stopAtWriteBlock) * 64) m_stopped = true;
      if (m_stopped) return std::nullopt;
      std::vector<uint8_t> stored;
      for (size_t i = 2; i < data.size(); ++i) {
        const size_t at = start + i - 2;
        uint8_t value = data[i];
        if (int(at) == m_modes.keepDifferentAddress) value = m_modes.keepDifferentValue;
        // Bytes beyond the configuration memory are dropped, yet still appear in an echo.
        if (at < ConfigSize) config[at] = value;
        stored.push_back(value);
      }
      return echo(std::move(stored));
    }
    case Command::WriteAux: {
      if (data.empty()) return std::nullopt;
      std::vector<uint8_t> stored(data.begin() + 1, data.end());
      for (size_t i = 0; i < stored.size(); ++i) aux[(data[0] + i) % AuxSize] = stored[i];
      return echo(std::move(stored));
    }
    case Command::F1:
      return std::vector<uint8_t>{};
    case Command::Other:
      break;
  }
  return std::nullopt;
}

std::vector<uint8_t> Meter::shape(std::vector<uint8_t> reply) {
  if (m_modes.badInvertedAddress) {
    // The checksum is computed again, so that the address is the only fault in the reply.
    reply[2] ^= 0x01;
    reply.back() = frame::checksum(std::span(reply).first(reply.size() - 1));
  }
  if (m_modes.badChecksum) reply.back() ^= 0x01;
  bool corrupted = false;
  if (m_modes.corruptRate > 0) {
    std::bernoulli_distribution hit(std::min(m_modes.corruptRate, 1.0));
    // Starts at 1, since XOR with 0 would leave the byte unchanged.
    std::uniform_int_distribution<int> flip(1, 255);
    for (auto& b : reply)
      if (hit(m_random)) {
        b ^= static_cast<uint8_t>(flip(m_random));
        corrupted = true;
      }
  }
  if (m_modes.corruptReplyRate > 0 && std::bernoulli_distribution(std::min(m_modes.corruptReplyRate, 1.0))(m_random)) {
    uint8_t& b = reply[std::uniform_int_distribution<size_t>(0, reply.size() - 1)(m_random)];
    if (std::bernoulli_distribution(0.5)(m_random))
      b ^= static_cast<uint8_t>(1u << std::uniform_int_distribution<int>(0, 7)(m_random));
    else
      b ^= static_cast<uint8_t>(std::uniform_int_distribution<int>(1, 255)(m_random));
    corrupted = true;
  }
  // Counts damaged replies, not bytes: one reply adds 1 however many bytes were hit.
  if (corrupted) ++m_corruptedReplies;
  // Cuts after the checksum was set, so the checksum is lost with the tail. Stray bytes are added
  // later and do not count towards the limit.
  if (m_modes.truncateReplyAt >= 0 && size_t(m_modes.truncateReplyAt) < reply.size())
    reply.resize(size_t(m_modes.truncateReplyAt));
  if (!m_modes.strayBytes.empty()) reply.insert(reply.begin(), m_modes.strayBytes.begin(), m_modes.strayBytes.end());
  return reply;
}

}  // namespace orbis::sim
