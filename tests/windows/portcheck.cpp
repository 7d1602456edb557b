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

// One block read: the reply is taken up to `before` bytes, then its rest is
// allowed for and read once.
void restInOneRead(SerialPort& port, size_t before, uint16_t block) {
  const std::vector<uint8_t> request = frame::buildRequest(
      0, frame::GroupMemory, frame::CodeReadBlock, std::vector<uint8_t>{uint8_t(block >> 8), uint8_t(block), 64});
  constexpr size_t length = 64 + frame::Overhead;
  char address[16];
  std::snprintf(address, sizeof address, "0x%04X", unsigned(block));
  const std::string name = std::string("block ") + address + ", rest after " + std::to_string(before) + " bytes";
  port.purge();
  if (port.write(request.data(), request.size()) != request.size()) return check(false, name + ": request not sent");
  uint8_t reply[length];
  size_t pos = 0;
  while (pos < before) {
    size_t got = 0;
    if (port.read(reply + pos, before - pos, got, Clock::now() + std::chrono::seconds(2)) != SerialPort::ReadResult::Bytes)
      return check(false, name + ": no reply");
    pos += got;
  }
  // Due long after the frame's end (12 ms at 57600 bit/s), bounded later still.
  const auto now = Clock::now();
  const auto due = now + std::chrono::milliseconds(500);
  port.allowUntil(due, now + std::chrono::seconds(2));
  size_t got = 0;
  if (port.read(reply + pos, length - pos, got, now + std::chrono::seconds(3)) != SerialPort::ReadResult::Bytes)
    return check(false, name + ": the rest did not come");
  // Well before it: a sleep until then may end a millisecond early.
  const bool beforeDue = Clock::now() < now + (due - now) / 2;
  check(got == length - pos && beforeDue,
        name + ": the rest in one read, as soon as it was in (" + std::to_string(got) + " of " +
            std::to_string(length - pos) + " bytes" + (beforeDue ? "" : ", only at the due time") + ")");
  pos += got;
  check(pos == length && reply[5] == 64 && frame::checksum({reply, length - 1}) == reply[length - 1],
        name + ": the reply whole and sound");
}

// Against a meter whose replies stop after 40 bytes: the read of the rest
// comes back with what came once the line is quiet, long before its bound.
void cutShort(SerialPort& port) {
  const std::vector<uint8_t> request =
      frame::buildRequest(0, frame::GroupMemory, frame::CodeReadBlock, std::vector<uint8_t>{0, 0x80, 64});
  constexpr size_t length = 64 + frame::Overhead, sent = 40;
  const std::string name = "block 0x0080 cut short after 40 bytes";
  port.purge();
  if (port.write(request.data(), request.size()) != request.size()) return check(false, name + ": request not sent");
  uint8_t reply[length];
  size_t pos = 0;
  while (pos < frame::Overhead) {
    size_t got = 0;
    if (port.read(reply + pos, frame::Overhead - pos, got, Clock::now() + std::chrono::seconds(2)) !=
        SerialPort::ReadResult::Bytes)
      return check(false, name + ": no reply");
    pos += got;
  }
  const auto now = Clock::now();
  const auto bound = now + std::chrono::milliseconds(1500);
  port.allowUntil(now + std::chrono::milliseconds(5), bound);
  size_t got = 0;
  if (port.read(reply + pos, length - pos, got, now + std::chrono::seconds(3)) != SerialPort::ReadResult::Bytes)
    return check(false, name + ": the rest did not come");
  const bool early = Clock::now() < now + (bound - now) / 2;
  check(got == sent - pos && early, name + ": what came, once the line was quiet (" + std::to_string(got) + " of " +
                                        std::to_string(sent - pos) + " bytes" + (early ? "" : ", only at the bound") + ")");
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
