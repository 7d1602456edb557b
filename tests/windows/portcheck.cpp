// The Win32 port against a meter paced at the line's speed, under wine: once
// a frame has begun and the link asks for its rest, the read gives back
// the whole rest as soon as it is in, the driver waiting for it (or a few
// reads do, when the emulator pauses on a busy machine). A port that
// slept until the rest was due would come back only then: a sleep ends on
// Windows' timer tick, later than the frame.
//
//   orbis-win-portcheck COMn        (the emulator paced, 57600 bit/s)
//   orbis-win-portcheck COMn cut    (the same, its replies cut after 40 bytes)
// Prints one line per case; exit status 0 when all passed.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/frame.h"
#include "link/serialport.h"

namespace {

using orbis::SerialPort;
using Clock = SerialPort::Clock;
namespace frame = orbis::frame;

int failures = 0;

void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
  if (!ok) ++failures;
}

constexpr size_t kLength = 64 + frame::Overhead;  // a 64-byte block's reply

// Asks for a 64-byte block and takes its reply up to `before` bytes; false
// (and a failed check) when that does not happen.
bool beginBlockRead(SerialPort& port, uint16_t block, size_t before, uint8_t* reply, const std::string& name) {
  const std::vector<uint8_t> request = frame::buildRequest(
      0, frame::GroupMemory, frame::CodeReadBlock, std::vector<uint8_t>{uint8_t(block >> 8), uint8_t(block), 64});
  port.purge();
  if (port.write(request.data(), request.size()) != request.size()) {
    check(false, name + ": request not sent");
    return false;
  }
  for (size_t pos = 0; pos < before;) {
    size_t got = 0;
    if (port.read(reply + pos, before - pos, got, Clock::now() + std::chrono::seconds(2)) !=
        SerialPort::ReadResult::Bytes) {
      check(false, name + ": no reply");
      return false;
    }
    pos += got;
  }
  return true;
}

// What takeRest took: `taken` bytes in `reads` reads, the last of them back
// at `last`; `failed` when a read came back without bytes.
struct Rest {
  size_t taken = 0;
  int reads = 0;
  Clock::time_point last;
  bool failed = false;
};

// Takes a begun frame's rest of `max` bytes as the link does, asking for
// what is still missing by `deadline`, until `want` of them are in.
Rest takeRest(SerialPort& port, uint8_t* data, size_t max, size_t want, Clock::time_point deadline) {
  Rest rest;
  while (rest.taken < want) {
    size_t got = 0;
    if (port.readRest(data + rest.taken, max - rest.taken, got, deadline) != SerialPort::ReadResult::Bytes) {
      rest.failed = true;
      break;
    }
    rest.last = Clock::now();
    rest.taken += got;
    ++rest.reads;
  }
  return rest;
}

// As "70 bytes in 1 read".
std::string described(const Rest& rest) {
  return std::to_string(rest.taken) + " bytes in " + std::to_string(rest.reads) +
         (rest.reads == 1 ? " read" : " reads");
}

// The most reads the rest may take: one, or one more for each pause of the
// emulator longer than the quiet-line interval (2 ms) on a busy machine;
// beside two busy loops, up to three were seen. A port that woke for each
// byte would take tens.
constexpr int kFewReads = 8;

// The reply taken up to `before` bytes, then its rest allowed for and read.
void restAsSoonAsIn(SerialPort& port, size_t before, uint16_t block) {
  char address[16];
  std::snprintf(address, sizeof address, "0x%04X", unsigned(block));
  const std::string name = std::string("block ") + address + ", rest after " + std::to_string(before) + " bytes";
  uint8_t reply[kLength];
  if (!beginBlockRead(port, block, before, reply, name)) return;
  // A deadline long after the frame's end (12 ms at 57600 bit/s): a port
  // that slept towards it would come back late.
  const auto now = Clock::now();
  const auto deadline = now + std::chrono::seconds(1);
  const Rest rest = takeRest(port, reply + before, kLength - before, kLength - before, deadline);
  if (rest.failed) return check(false, name + ": the rest did not come");
  const bool beforeDue = rest.last < now + (deadline - now) / 4;
  check(rest.reads <= kFewReads && beforeDue, name + ": the rest as soon as it was in, in one read or few (" +
                                                  described(rest) + (beforeDue ? "" : ", only near the deadline") + ")");
  check(reply[5] == 64 && frame::checksum({reply, kLength - 1}) == reply[kLength - 1],
        name + ": the reply whole and sound");
}

// Against a meter whose replies stop after 40 bytes: the read of the rest
// comes back with what came once the line is quiet, long before its bound.
void cutShort(SerialPort& port) {
  constexpr size_t sent = 40;
  const std::string name = "block 0x0080 cut short after 40 bytes";
  uint8_t reply[kLength];
  if (!beginBlockRead(port, 0x0080, frame::Overhead, reply, name)) return;
  const auto now = Clock::now();
  const auto bound = now + std::chrono::milliseconds(1500);
  const Rest rest = takeRest(port, reply + frame::Overhead, kLength - frame::Overhead, sent - frame::Overhead, bound);
  if (rest.failed) return check(false, name + ": the rest did not come");
  const bool early = rest.last < now + (bound - now) / 2;
  check(rest.reads <= kFewReads && early,
        name + ": what came, once the line was quiet (" + described(rest) + (early ? "" : ", only at the bound") + ")");
}

}  // namespace

int main(int argc, char** argv) {
  const bool cut = argc == 3 && std::string(argv[2]) == "cut";
  if (argc != 2 && !cut) {
    std::fprintf(stderr, "usage: %s COMn [cut]\n", argv[0]);
    return 2;
  }
  std::unique_ptr<SerialPort> port = orbis::makeSystemSerialPort();
  if (!port->open(argv[1], 57600)) {
    std::fprintf(stderr, "%s does not open\n", argv[1]);
    return 1;
  }
  if (cut) {
    cutShort(*port);
  } else {
    restAsSoonAsIn(*port, 1, 0x0040);
    restAsSoonAsIn(*port, frame::Overhead, 0x07C0);
  }
  port->close();
  return failures == 0 ? 0 : 1;
}
