/*
 * Moves typed values in and out of the configuration image in its big-endian layout. Four-byte
 * integers and reals share raw32 and setRaw32, which reverse the bytes, while the two-byte
 * accessors build the value arithmetically.
 */
#include "configimage.h"

#include <bit>

namespace orbis {

// Wide fields are moved through a four-byte scratch value and Reverse4,
// which assumes a little-endian host.
static_assert(std::endian::native == std::endian::little);

void Reverse4(uint8_t* b) {
  std::swap(b[0], b[3]);
  std::swap(b[1], b[2]);
}

void CopyBytes(void* destination, const void* source, int count) {
  // memmove allows the two areas to overlap; a zero or negative count copies nothing.
  if (count > 0) std::memmove(destination, source, static_cast<size_t>(count));
}

int DecodeRepDay(uint8_t bcd) {
  const int lo = bcd & 0x0F;
  const int hi = bcd >> 4;
  // 0x17 reads as 17; 0x1A has no decimal low digit and 0x31 gives 31, so both read as 0.
  if (lo > 9) return 0;
  const int day = hi * 10 + lo;
  return day > 28 ? 0 : day;
}

uint8_t EncodeRepDay(int day) {
  if (day < 0 || day > 28) day = 0;
  // Day 17 becomes 7 + 1 * 16, which is 0x17.
  return static_cast<uint8_t>((day % 10) + (day / 10) * 16);
}

long double GminPcntStep(const TConfigImage& image) { return image.u8(off::ModifCode) == 20 ? 0.25L : 0.05L; }

uint16_t TConfigImage::u16be(int offset) const {
  return static_cast<uint16_t>(u8(offset) * 256 + u8(offset + 1));
}

void TConfigImage::setU16be(int offset, uint16_t v) {
  setU8(offset, static_cast<uint8_t>((v >> 8) & 0xFF));
  setU8(offset + 1, static_cast<uint8_t>(v & 0xFF));
}

uint32_t TConfigImage::u32be(int offset) const { return raw32(offset); }
void TConfigImage::setU32be(int offset, uint32_t v) { setRaw32(offset, v); }

uint32_t TConfigImage::raw32(int offset) const {
  uint8_t scratch[4];
  CopyBytes(scratch, &m_bytes.at(offset + 3) - 3, 4);  // at() checks the range
  Reverse4(scratch);  // image order (most significant first) -> little-endian host
  uint32_t v;
  std::memcpy(&v, scratch, 4);
  return v;
}

void TConfigImage::setRaw32(int offset, uint32_t v) {
  uint8_t scratch[4];
  std::memcpy(scratch, &v, 4);
  Reverse4(scratch);
  CopyBytes(&m_bytes.at(offset + 3) - 3, scratch, 4);
}

// The bits are reinterpreted, not converted: bytes 3F 80 00 00 read as 1.0.
float TConfigImage::f32be(int offset) const { return std::bit_cast<float>(raw32(offset)); }
void TConfigImage::setF32be(int offset, float v) { setRaw32(offset, std::bit_cast<uint32_t>(v)); }

void TConfigImage::setBit(int offset, int k, bool on) {
  // k counts from 1, so k = 3 gives mask 0x04; the other seven bits keep their state.
  const uint8_t mask = static_cast<uint8_t>(1u << (k - 1));
  setU8(offset, on ? (u8(offset) | mask) : (u8(offset) & ~mask));
}

}  // namespace orbis
