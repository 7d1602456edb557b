// Takes one reply frame off a port as it arrives, and says how far it came.
// It judges the frame's shape only (start byte, address pair, announced
// length, checksum); what a whole sound reply means is the ledger's
// (link/ledger.h).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "link/frame.h"
#include "link/linkclock.h"
#include "link/serialport.h"

namespace orbis {

// Bytes skipped while waiting for a reply's start byte before the attempt
// fails with Timeout: over three longest frames' worth, so a meter that precedes
// its reply with line noise is still heard, while a device that streams data
// on the port cannot hold the reader for ever.
constexpr int MaxStrayBytes = 256;

struct ReceiveLimits {
  std::chrono::milliseconds firstByte{0};      // silence allowed before the first byte
  std::chrono::milliseconds betweenPieces{0};  // and between two pieces of the reply
  LinkClock::Clock::duration byteTime{0};      // line time of one byte
};

struct Received {
  enum class Status {
    Whole,        // a whole frame with a sound checksum
    BadChecksum,  // a whole frame whose checksum is wrong
    BadAddress,   // byte 2 is not the NOT of byte 1
    BadLength,    // the announced length makes the frame longer than 77 bytes
    Silent,       // no byte at all, or the frame stopped before its end
    LineBusy,     // more than MaxStrayBytes bytes before a start byte
    EmptyReads,   // silent, the port woken again and again with nothing: someone else reads it
    PortGone,
  };
  Status status = Status::Silent;
  // The frame as far as it came (from its start byte), and how long its
  // length byte says it is (0 until that byte came).
  std::array<uint8_t, frame::MaxReply> bytes{};
  size_t length = 0;
  size_t announced = 0;
  LinkClock::Clock::time_point firstByte{};
  // Bytes before the start byte.
  std::array<uint8_t, MaxStrayBytes + 1> stray{};
  size_t strayCount = 0;
  LinkClock::Clock::time_point firstStray{};
  // Bytes taken in the same read after the one that ended a failed frame.
  std::array<uint8_t, frame::MaxReply> after{};
  size_t afterCount = 0;

  std::span<const uint8_t> frame() const { return {bytes.data(), length}; }
  // A start byte and a sound address pair came: a reply, whole or not.
  bool begun() const { return length >= 3 && status != Status::BadAddress; }
  // The frame stopped before its end, or something but a whole frame came:
  // the rest of a reply may still be on its way.
  bool restMayFollow() const { return status != Status::Whole && status != Status::BadChecksum && (length > 0 || strayCount > 0); }
  int dataLength() const { return length > 5 ? bytes[5] : -1; }
};

// Reads one reply off port, allowing limits.firstByte of silence before its
// first byte and limits.betweenPieces before each later piece.
void receiveFrame(SerialPort& port, const LinkClock& clock, const ReceiveLimits& limits, Received& out);

}  // namespace orbis
