/*
 * Pins the configuration image to fixed byte patterns, so a change in byte order, bit numbering or
 * bounds checks makes a test fail. Reads are checked on bytes planted one at a time with setU8 and
 * writes on the raw bytes they leave, so a getter and setter sharing one mistake cannot hide it.
 * The last test checks the scheme header's table and limit function against worked values and
 * needs no image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/configimage.h"
#include "model/schemes.h"

using namespace orbis;

namespace {

// Reads through data(), past the accessors and their range check, so the caller must keep offset +
// n inside the image.
std::vector<uint8_t> bytesAt(const TConfigImage& img, int offset, int n) {
  return {img.data() + offset, img.data() + offset + n};
}

}  // namespace

TEST(ConfigImage, ByteOrderHelpers) {
  uint8_t b[4] = {1, 2, 3, 4};
  Reverse4(b);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{4, 3, 2, 1}));
  uint8_t d[4] = {};
  CopyBytes(d, b, 3);
  EXPECT_EQ(std::vector<uint8_t>(d, d + 4), (std::vector<uint8_t>{4, 3, 2, 0}));
}

// Reading known bytes.
struct ReadCase {
  const char* what;
  int offset;
  std::vector<uint8_t> bytes;
  // A double holds any uint32_t or float exactly, so one field serves every kind without rounding.
  double expected;
  enum Kind { F32, U16, U32, Day } kind;
};
// By its name: a dump of the struct's bytes (pointers, padding) differs from run to run.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }

class ImageRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ImageRead, KnownBytes) {
  const ReadCase& c = GetParam();
  TConfigImage img;
  for (size_t i = 0; i < c.bytes.size(); ++i) img.setU8(c.offset + static_cast<int>(i), c.bytes[i]);
  switch (c.kind) {
    case ReadCase::F32: EXPECT_EQ(img.f32be(c.offset), static_cast<float>(c.expected)); break;
    case ReadCase::U16: EXPECT_EQ(img.u16be(c.offset), c.expected); break;
    case ReadCase::U32: EXPECT_EQ(img.u32be(c.offset), c.expected); break;
    case ReadCase::Day: EXPECT_EQ(img.repDay(), c.expected); break;
  }
}

// RepDay holds one decimal digit per half byte: 0x28 reads as 28. A day above 28 (0x29) or a half
// byte that is no decimal digit (0x1A, 0x0A) reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Examples, ImageRead,
    testing::Values(ReadCase{"f32 1.0", off::Gmax, {0x3F, 0x80, 0x00, 0x00}, 1.0, ReadCase::F32},
                    ReadCase{"f32 2000.0", off::Fmax, {0x44, 0xFA, 0x00, 0x00}, 2000.0, ReadCase::F32},
                    ReadCase{"DU 50", off::DU, {0x00, 0x32}, 50, ReadCase::U16},
                    ReadCase{"DU 300", off::DU + 2, {0x01, 0x2C}, 300, ReadCase::U16},
                    ReadCase{"DevNum 300", off::DevNum, {0x00, 0x00, 0x01, 0x2C}, 300, ReadCase::U32},
                    ReadCase{"DevNum msb first", off::DevNum, {0x3B, 0x9A, 0xCA, 0x00}, 1000000000, ReadCase::U32},
                    ReadCase{"RepDay 0x15", off::RepDay, {0x15}, 15, ReadCase::Day},
                    ReadCase{"RepDay 0x28", off::RepDay, {0x28}, 28, ReadCase::Day},
                    ReadCase{"RepDay 0x29", off::RepDay, {0x29}, 0, ReadCase::Day},
                    ReadCase{"RepDay 0x1A", off::RepDay, {0x1A}, 0, ReadCase::Day},
                    ReadCase{"RepDay 0x0A", off::RepDay, {0x0A}, 0, ReadCase::Day}));

TEST(ConfigImage, WritesKnownBytes) {
  TConfigImage img;
  img.setF32be(off::Gmax, 60.0f);
  EXPECT_EQ(bytesAt(img, off::Gmax, 4), (std::vector<uint8_t>{0x42, 0x70, 0x00, 0x00}));
  img.setU16be(off::DU, 50);
  EXPECT_EQ(bytesAt(img, off::DU, 2), (std::vector<uint8_t>{0x00, 0x32}));
  img.setU32be(off::DevNum, 300);
  EXPECT_EQ(bytesAt(img, off::DevNum, 4), (std::vector<uint8_t>{0x00, 0x00, 0x01, 0x2C}));
  img.setRepDay(28);
  EXPECT_EQ(img.u8(off::RepDay), 0x28);
  img.setRepDay(9);
  EXPECT_EQ(img.u8(off::RepDay), 0x09);
  // Bits are numbered from 1, so bit 3 is 1 << 2 = 0x04.
  img.setBit(off::SysOnMask, 3, true);
  EXPECT_EQ(img.u8(off::SysOnMask), 0x04);
  EXPECT_TRUE(img.bit(off::SysOnMask, 3));
  img.setBit(off::SysOnMask, 3, false);
  EXPECT_EQ(img.u8(off::SysOnMask), 0x00);
}

TEST(ConfigImage, RawWordsKeepEveryPattern) {
  // Including patterns that are no valid number (a signalling NaN, a denormal).
  for (uint32_t pattern : {0xFFFFFFFFu, 0x7F800001u, 0x7FC00000u, 0x00000001u, 0x12345678u, 0x80000000u}) {
    TConfigImage img;
    img.setRaw32(off::FlowKept, pattern);
    EXPECT_EQ(img.raw32(off::FlowKept), pattern);
    // The second check sends the pattern through a float value, which must not alter the bits even
    // when they form a NaN.
    TConfigImage copy;
    copy.setF32be(off::Gmax, img.f32be(off::FlowKept));
    EXPECT_EQ(bytesAt(copy, off::Gmax, 4), bytesAt(img, off::FlowKept, 4)) << std::hex << pattern;
  }
}

TEST(ConfigImage, AccessOutsideTheImageThrows) {
  TConfigImage img;
  EXPECT_THROW(img.u8(kImageSize), std::out_of_range);
  // Four bytes from kImageSize - 3 would end one byte past the image; kImageSize - 4 is the last
  // offset that fits.
  EXPECT_THROW(img.u32be(kImageSize - 3), std::out_of_range);
  EXPECT_NO_THROW(img.u32be(kImageSize - 4));
}

TEST(Schemes, DiameterDefaultsAndLimit) {
  EXPECT_EQ(DuTable[4].du, 40);
  EXPECT_EQ(DuTable[4].gmax, 40.0f);
  EXPECT_EQ(DuTable[4].kv, 10.0f);
  EXPECT_EQ(DuTable[DuRowOf(50)].gmax, 60.0f);
  // The limit grows with the square of the argument: doubling 50 to 100 gives 4 * 88.357 = 353.43.
  EXPECT_NEAR(GmaxLimit(50), 88.357, 0.001);
  EXPECT_NEAR(GmaxLimit(100), 353.429, 0.001);
  EXPECT_NEAR(GmaxLimit(300), 3180.86, 0.01);
  EXPECT_EQ(GmaxLimit(0), 0.0f);
  // A value without a row gives -1, so check the result before indexing DuTable with it.
  EXPECT_EQ(DuRowOf(41), -1);
}
