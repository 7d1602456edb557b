// The meter's side of the protocol, without any I/O: its memories, its
// identity, the answer it gives to each request, and named ways to fail.
// orbis::sim::Emulator (sim/emulator.h) puts it on a pseudo-terminal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orbis::sim {

constexpr size_t ConfigSize = 2048;
constexpr size_t AuxSize = 256;
// Auxiliary memory: the clock at 0..9 (BCD seconds, 0, minutes, 0, hours, 0,
// weekday 1 = Sunday, day, month, two-digit year), the modification word at
// 128..131, big-endian.
constexpr uint8_t AuxModificationWord = 128;
// A modification word with this value makes the model bytes of the
// configuration memory count.
constexpr uint32_t ModelWord = 0x86550300;
constexpr uint16_t ModifCodeAddress = 0x020;
constexpr uint16_t ModelCodeAddress = 0x023;
// The meter's bus address in its configuration (BusAddr, 0..99).
constexpr uint16_t BusAddrAddress = 0x172;

// Identities of the models the tool tells apart.
enum class Preset {
  Zir26,    // "ZIR-26", six flow channels, no modification word
  Orb26,    // "ORB-26", word, ModifCode 0x10
  Orb26v1,  // "ORB-26", word, ModifCode 0x11
  Orb26v2,  // "ORB-26", word, ModifCode 0x12
  Orb24,    // "ORB-24", word, ModelCode 1
  Nav05k,   // "NAV05K", word, ModifCode 0x14 (20)
  QebMux,   // "QEB-MUX", no word; readable, not writable by the tool
};

struct PresetInfo {
  Preset preset;
  std::string_view name;  // as given to orbis-sim --preset
  std::string_view deviceType;
  uint32_t modificationWord;
  int modifCode;  // -1: the preset leaves the byte alone
  int modelCode;
  std::string_view description;
};

std::span<const PresetInfo> presets();
const PresetInfo& presetInfo(Preset preset);
std::optional<Preset> presetByName(std::string_view name);

enum class Command { Identify, ReadBlock, WriteBlock, ReadAux, WriteAux, F1, Other };

// What a write command (block or auxiliary) gets back.
enum class WriteReply {
  NoData,  // a reply without data
  Echo,    // the bytes as stored, normally the bytes written
};

// Every mode is off in a default-constructed value. Counts of requests start
// when the modes are set; modes may be changed at any time.
struct FailureModes {
  bool silent = false;            // answers nothing
  bool silentToIdentify = false;  // answers everything but identification
  int missFirst = 0;              // ignores the next k requests, as if they never arrived
  bool badChecksum = false;       // every reply's checksum byte is wrong
  bool badInvertedAddress = false;  // reply byte 2 is not the NOT of byte 1
  int lengthByte = -1;            // 0..255: every reply announces this many data bytes and
                                  // sends them (its data cut or padded with zeros)
  std::vector<uint8_t> strayBytes;  // sent before every reply's start byte
  int stopAtReadBlock = -1;       // from the read of block k (address 64 k) on, answers nothing
  int stopAtWriteBlock = -1;      // from the write of block k on, answers nothing (k is not stored)
  int hangUpAt = 0;               // hangs up when the k-th request arrives (once); 0 = never
  int comeBackAfterMs = -1;       // after that hang-up, comes back after this long; -1 = stays down
  double corruptRate = 0;         // each reply byte is replaced by another with this probability
  double corruptReplyRate = 0;    // this fraction of replies carries one fault each: a single
                                  //   flipped bit or one byte replaced by another, anywhere in it
  uint32_t seed = 1;              // of the corruption's generator
  int keepDifferentAddress = -1;  // a write to this configuration address stores
  uint8_t keepDifferentValue = 0; //   this value instead of the one written
  int wrongLengthReplies = 0;     // the next k replies to ReadBlock and ReadAux carry
  int wrongLengthDelta = -1;      //   this many data bytes more (or fewer) than asked
  int truncateReplyAt = -1;       // sends only the first n bytes of every reply
  int replyAddress = -1;          // replies as this device address (0..255)
  int lateReplyMs = 0;            // the lateReplyFrom-th reply after the modes were set (1-based)
  int lateReplyFrom = 1;          //   and every lateReplyEvery-th after it leave this long after
  int lateReplyEvery = 1;         //   their request, ms
  int replyByteGapMs = 0;         // each reply byte leaves this long after the one before, ms
};

// Splits an incoming byte stream into request frames: 55 a ~a g c N d[N] s.
// Bytes before a start byte, and frames whose address pair does not match,
// are skipped; the checksum is left to the meter.
class RequestParser {
 public:
  // The frame that this byte completes, if any.
  std::optional<std::vector<uint8_t>> feed(uint8_t byte);
  void reset() { m_frame.clear(); }
  bool midFrame() const { return !m_frame.empty(); }

 private:
  std::vector<uint8_t> m_frame;
};

class Meter {
 public:
  // Requests kept in the log; older ones are dropped.
  static constexpr size_t LogLimit = 100000;

  struct Response {
    std::vector<uint8_t> bytes;  // empty: no reply
    bool hangUp = false;         // close the line instead of answering
    int delayMs = -1;            // silence before the reply, ms; -1: the emulator's turnaround
    int byteGapMs = 0;           // silence between reply bytes, ms
  };

  Meter();

  std::array<uint8_t, ConfigSize> config{};
  std::array<uint8_t, AuxSize> aux{};
  std::string deviceType = "ORB-26";
  WriteReply writeReply = WriteReply::NoData;
  // On a bus (sim/bus.h) the meter's replies name its own address; -1: the
  // address asked, as the one meter on a cable answers.
  int busAddress = -1;

  void setModificationWord(uint32_t word);
  uint32_t modificationWord() const;
  // Sets the type text and the word and, where the preset names them, the model bytes.
  void applyPreset(Preset preset);

  void setFailures(const FailureModes& modes);
  const FailureModes& failures() const { return m_modes; }

  // Every complete request frame, valid or not, in arrival order.
  const std::deque<std::vector<uint8_t>>& requestLog() const { return m_log; }
  size_t requestsReceived() const { return m_received; }
  void clearRequestLog();
  // Requests with a valid checksum, per command.
  int requestCount(Command command) const;
  // Replies the corruption modes changed since the modes were set.
  int corruptedReplies() const { return m_corruptedReplies; }

  // Answers one request frame as split by RequestParser.
  Response handle(std::span<const uint8_t> request);

 private:
  std::optional<std::vector<uint8_t>> answer(Command command, std::span<const uint8_t> data);
  std::vector<uint8_t> shape(std::vector<uint8_t> reply);

  FailureModes m_modes;
  int m_hangUpSeen = 0;
  int m_corruptedReplies = 0;
  int m_replies = 0;
  bool m_stopped = false;
  std::mt19937 m_random;
  std::deque<std::vector<uint8_t>> m_log;
  size_t m_received = 0;
  std::map<Command, int> m_counts;
};

Command commandOf(uint8_t group, uint8_t code);

}  // namespace orbis::sim
