// The Win32 port against a meter paced at the line's speed, under wine: once
// a frame has begun and the link allows for its rest, the next read gives back
// the whole rest as soon as it is in, the driver waiting for it. A port that
// slept until the rest was due would come back only then: a sleep ends on
// Windows' timer tick, later than the frame.
//
//   orbis-win-portcheck COMn        (the emulator paced, 57600 bit/s)
//   orbis-win-portcheck COMn cut    (the same, its replies cut after 40 bytes)
// Prints one line per case; exit status 0 when all passed.
#include <chrono>
#include <memory>
#include <cstdio>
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
    if (port.read(reply + pos, before - pos, got, Clock::now() + std::chrono::seconds(2)) != SerialPort::ReadResult::Bytes) {
      check(false, name + ": no reply");
      return false;
    }
    pos += got;
  }
  return true;
}

// The reply taken up to `before` bytes, then its rest allowed for and read once.
void restInOneRead(SerialPort& port, size_t before, uint16_t block) {
  char address[16];
  std::snprintf(address, sizeof address, "0x%04X", unsigned(block));
  const std::string name = std::string("block ") + address + ", rest after " + std::to_string(before) + " bytes";
  uint8_t reply[kLength];
  if (!beginBlockRead(port, block, before, reply, name)) return;
  // Due long after the frame's end (12 ms at 57600 bit/s), bounded later still.
  const auto now = Clock::now();
  const auto due = now + std::chrono::milliseconds(500);
  port.allowUntil(due, now + std::chrono::seconds(2));
  size_t got = 0;
  if (port.read(reply + before, kLength - before, got, now + std::chrono::seconds(3)) != SerialPort::ReadResult::Bytes)
    return check(false, name + ": the rest did not come");
  // Well before it: a sleep until then may end a millisecond early.
  const bool beforeDue = Clock::now() < now + (due - now) / 2;
  check(got == kLength - before && beforeDue,
        name + ": the rest in one read, as soon as it was in (" + std::to_string(got) + " of " +
            std::to_string(kLength - before) + " bytes" + (beforeDue ? "" : ", only at the due time") + ")");
  check(before + got == kLength && reply[5] == 64 && frame::checksum({reply, kLength - 1}) == reply[kLength - 1],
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
  port.allowUntil(now + std::chrono::milliseconds(5), bound);
  size_t got = 0;
  if (port.read(reply + frame::Overhead, kLength - frame::Overhead, got, now + std::chrono::seconds(3)) !=
      SerialPort::ReadResult::Bytes)
    return check(false, name + ": the rest did not come");
  const bool early = Clock::now() < now + (bound - now) / 2;
  check(got == sent - frame::Overhead && early,
        name + ": what came, once the line was quiet (" + std::to_string(got) + " of " +
            std::to_string(sent - frame::Overhead) + " bytes" + (early ? "" : ", only at the bound") + ")");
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
    restInOneRead(*port, 1, 0x0040);
    restInOneRead(*port, frame::Overhead, 0x07C0);
  }
  port->close();
  return failures == 0 ? 0 : 1;
}
