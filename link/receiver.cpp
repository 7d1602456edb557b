/*
 * Builds one reply frame in the caller's Received from the pieces a port delivers. Until a start
 * byte comes it uses read() and keeps what it skips; after that readRest() asks for what the frame
 * still lacks. The bytes pass the shape checks in order, and the end lambda records the status of
 * whichever ending is met first.
 */
#include "link/receiver.h"

#include <algorithm>

namespace orbis {

void receiveFrame(SerialPort& port, const LinkClock& clock, const ReceiveLimits& limits, Received& out) {
  using Clock = LinkClock::Clock;
  out.length = 0;
  out.announced = 0;
  out.strayCount = 0;
  out.afterCount = 0;
  size_t expected = frame::Overhead;
  uint8_t chunk[frame::MaxReply];
  const auto end = [&](Received::Status status, size_t i = 0, size_t got = 0) {
    out.status = status;
    // With got 6 and i 2, chunk[3] to chunk[5] are copied. The default arguments, used when a read
    // brought nothing, leave afterCount at 0.
    if (got > i + 1) {
      out.afterCount = got - i - 1;
      std::copy_n(chunk + i + 1, out.afterCount, out.after.begin());
    }
  };
  auto lastTaken = clock.now();
  while (out.length < expected) {
    size_t got = 0;
    SerialPort::ReadResult r;
    if (out.length == 0) {
      // No frame is shorter than Overhead, so this cannot read past the reply's end. The second
      // bound keeps the strays within their array and is still 1 after 256 of them.
      const size_t want = std::min<size_t>(frame::Overhead, MaxStrayBytes + 1 - out.strayCount);
      r = port.read(chunk, want, got, lastTaken + (out.strayCount == 0 ? limits.firstByte : limits.betweenPieces));
    } else {
      // The rest of a begun frame: due by its line time, then the silence allowed.
      const size_t want = expected - out.length;
      r = port.readRest(chunk, want, got, lastTaken + limits.byteTime * Clock::rep(want) + limits.betweenPieces);
    }
    if (r == SerialPort::ReadResult::PortError) return end(Received::Status::PortGone);
    if (r != SerialPort::ReadResult::Bytes)
      return end(port.problem().kind == PortProblem::Kind::Shared ? Received::Status::EmptyReads
                                                                  : Received::Status::Silent);
    lastTaken = clock.now();
    for (size_t i = 0; i < got; ++i) {
      const uint8_t byte = chunk[i];
      if (out.length == 0) {
        if (byte == frame::ReplyStart) {
          out.bytes[0] = byte;
          out.length = 1;
          out.firstByte = lastTaken;
          continue;
        }
        if (out.strayCount == 0) out.firstStray = lastTaken;
        out.stray[out.strayCount] = byte;
        if (++out.strayCount > size_t(MaxStrayBytes)) return end(Received::Status::LineBusy, i, got);
        continue;
      }
      out.bytes[out.length++] = byte;
      // The cast matters because ~ yields an int: for 0x12 it leaves 0xED, the one partner
      // accepted.
      if (out.length == 3 && out.bytes[2] != static_cast<uint8_t>(~out.bytes[1]))
        return end(Received::Status::BadAddress, i, got);
      if (out.length == 6) {
        expected = size_t{byte} + frame::Overhead;
        out.announced = expected;
        // Must come before another byte is stored, since bytes holds only MaxReply.
        if (expected > frame::MaxReply) return end(Received::Status::BadLength, i, got);
      }
      if (out.length == expected) {
        // Never more is read than the frame announces: nothing comes after it.
        const bool sound = frame::checksum({out.bytes.data(), expected - 1}) == out.bytes[expected - 1];
        return end(sound ? Received::Status::Whole : Received::Status::BadChecksum, i, got);
      }
    }
  }
}

}  // namespace orbis
