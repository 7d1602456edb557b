// Frames of the meter protocol as pure functions over bytes, shared by the
// link and the meter emulator.
//
// Request (program to meter), N data bytes, N + 7 in all:
//   55 addr ~addr group code N data[N] sum
// Reply (meter to program), M data bytes, M + 7 in all, at most 77 (M <= 70):
//   AA addr ~addr x x M data[M] sum
// sum is the bitwise NOT of the low eight bits of the sum of every byte
// before it. Bytes 3 and 4 of a reply are not examined by the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orbis::frame {

constexpr uint8_t RequestStart = 0x55;
constexpr uint8_t ReplyStart = 0xAA;
constexpr size_t Overhead = 7;          // start, address pair, group, code, length, sum
constexpr size_t MaxReply = 77;         // so at most 70 data bytes
constexpr size_t MaxReplyData = MaxReply - Overhead;
constexpr size_t MaxRequestData = 249;  // a whole request fits a 256-byte buffer

// Command groups and codes.
constexpr uint8_t GroupIdentify = 0x00;
constexpr uint8_t CodeIdentify = 0x00;
constexpr uint8_t GroupMemory = 0x0F;
constexpr uint8_t CodeReadBlock = 0x01;   // data: start hi, start lo, count
constexpr uint8_t CodeReadAux = 0x02;     // data: start, count
constexpr uint8_t CodeWriteBlock = 0x81;  // data: start hi, start lo, bytes
constexpr uint8_t CodeWriteAux = 0x82;    // data: start, bytes
constexpr uint8_t CodeF1 = 0xF1;          // no data

// NOT of the low byte of the sum of the bytes.
uint8_t checksum(std::span<const uint8_t> bytes);

// A whole request frame: 55 addr ~addr group code N data sum.
std::vector<uint8_t> buildRequest(uint8_t address, uint8_t group, uint8_t code,
                                  std::span<const uint8_t> data);
// A whole reply frame: AA addr ~addr b3 b4 M data sum.
std::vector<uint8_t> buildReply(uint8_t address, uint8_t b3, uint8_t b4,
                                std::span<const uint8_t> data);

// Fills the start byte, address pair and checksum of a frame whose bytes 3 .. 5 + N
// are already in place (N = frame[5]); the buffer must hold N + 7 bytes.
// Returns the frame length.
size_t completeRequest(uint8_t* frame, uint8_t address);

// The data length a reply to this request must have where the request fixes
// it (ReadBlock, ReadAux: the count asked for); -1 where it does not.
int fixedReplyData(std::span<const uint8_t> request);

enum class Check {
  Ok,
  Short,        // fewer bytes than the length byte announces, or under 7
  BadStart,     // byte 0 is not the expected start byte
  BadAddress,   // byte 2 is not the NOT of byte 1
  BadLength,    // more bytes than the length byte announces, or a reply over 77
  BadChecksum,
};

// Bus addresses a meter can be given; 0 is the one meter on a cable.
constexpr uint8_t MaxBusAddress = 99;

// Whether a reply that has come as far as its byte 2 may be the answer to a
// request sent to address: its address pair is sound (byte 2 the NOT of byte
// 1) and, for a meter on a bus (address 1 and up), names that address, since
// on a bus another meter may answer. A request to address 0 takes any sound
// pair, as the one meter on a cable answers as whatever address it has.
bool replyNames(std::span<const uint8_t> reply, uint8_t address);

// Whether bytes 1 and 2 of a reply are what the replies of several meters
// with bus addresses 1..99 give when they answer address 0 at once: bytes that
// meet on the line arrive as their bitwise AND, so the pair of addresses a and
// b comes as a & b, ~a & ~b. Never true for a sound pair, nor for the pair
// 00 FF of the one meter on a cable with a single bit changed.
bool pairOfSeveral(uint8_t byte1, uint8_t byte2);

// Checks one whole frame with the given start byte (RequestStart or ReplyStart).
Check checkFrame(std::span<const uint8_t> frame, uint8_t start);

}  // namespace orbis::frame
