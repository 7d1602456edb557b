/*
 * Builds request and reply frames from one layout and checks received bytes against it, without
 * keeping any state. The same checksum closes a frame and tests it, always over the bytes before
 * the sum. replyNames and pairOfSeveral judge a reply by its address bytes alone, before the rest
 * has come.
 */
#include "link/frame.h"

namespace orbis::frame {

// For 55 00 FF 00 00 00 the sum is 0x154, its low byte 54 and the result AB.
uint8_t checksum(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(~sum);
}

namespace {
std::vector<uint8_t> build(uint8_t start, uint8_t address, uint8_t b3, uint8_t b4,
                           std::span<const uint8_t> data) {
  std::vector<uint8_t> f;
  f.reserve(data.size() + Overhead);
  f.push_back(start);
  f.push_back(address);
  f.push_back(static_cast<uint8_t>(~address));
  f.push_back(b3);
  f.push_back(b4);
  // The length is one byte, so the caller must keep data within 255 bytes.
  f.push_back(static_cast<uint8_t>(data.size()));
  f.insert(f.end(), data.begin(), data.end());
  f.push_back(checksum(f));
  return f;
}
}  // namespace

std::vector<uint8_t> buildRequest(uint8_t address, uint8_t group, uint8_t code,
                                  std::span<const uint8_t> data) {
  return build(RequestStart, address, group, code, data);
}

std::vector<uint8_t> buildReply(uint8_t address, uint8_t b3, uint8_t b4,
                                std::span<const uint8_t> data) {
  return build(ReplyStart, address, b3, b4, data);
}

size_t completeRequest(uint8_t* frame, uint8_t address) {
  frame[0] = RequestStart;
  frame[1] = address;
  frame[2] = static_cast<uint8_t>(~address);
  const size_t n = frame[5];
  frame[6 + n] = checksum({frame, 6 + n});
  return n + Overhead;
}

// Data begins at byte 6, so the count is byte 8 after a two-byte start and byte 7 after a one-byte
// start.
int fixedReplyData(std::span<const uint8_t> r) {
  if (r.size() < Overhead || r[3] != GroupMemory) return -1;
  if (r[4] == CodeReadBlock && r[5] == 3 && r.size() > 8) return r[8];
  if (r[4] == CodeReadAux && r[5] == 2 && r.size() > 7) return r[7];
  return -1;
}

bool replyNames(std::span<const uint8_t> reply, uint8_t address) {
  if (reply.size() < 3 || reply[2] != static_cast<uint8_t>(~reply[1])) return false;
  return address == 0 || reply[1] == address;
}

bool pairOfSeveral(uint8_t byte1, uint8_t byte2) {
  if (byte2 == static_cast<uint8_t>(~byte1)) return false;
  // The AND of all the addresses and their OR: the addresses of 1..99 that lie
  // between the two give both when at least two of them do.
  const unsigned all = byte1, any = static_cast<uint8_t>(~byte2);
  // Addresses 1 and 2 arrive as 00 FC, so all is 0 and any is 3; 1, 2 and 3 lie between and give
  // both back. For 00 FE only address 1 fits, which is not several.
  unsigned seenAll = 0xFF, seenAny = 0;
  int count = 0;
  for (unsigned a = 1; a <= MaxBusAddress; ++a)
    if ((a & all) == all && (a | any) == any) {
      seenAll &= a;
      seenAny |= a;
      ++count;
    }
  return count >= 2 && seenAll == all && seenAny == any;
}

Check checkFrame(std::span<const uint8_t> f, uint8_t start) {
  if (f.size() < Overhead) return Check::Short;
  if (f[0] != start) return Check::BadStart;
  if (f[2] != static_cast<uint8_t>(~f[1])) return Check::BadAddress;
  // A reply that announces over 77 bytes is BadLength even while few have come; otherwise it would
  // count as Short.
  const size_t expected = size_t{f[5]} + Overhead;
  if (start == ReplyStart && expected > MaxReply) return Check::BadLength;
  if (f.size() < expected) return Check::Short;
  if (f.size() > expected) return Check::BadLength;
  if (checksum(f.first(expected - 1)) != f[expected - 1]) return Check::BadChecksum;
  return Check::Ok;
}

}  // namespace orbis::frame
