// The meter's 2048-byte configuration memory, held as one image.
//
// Image offset = address in the meter's configuration memory. Numbers wider
// than a byte are big-endian; reals are IEEE 754 single precision, most
// significant byte first. This header is the one place that names offsets:
// every other file reaches the image through these constants.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace orbis {

constexpr int kImageSize = 2048;
constexpr int kBlockSize = 64;
constexpr int kBlockCount = kImageSize / kBlockSize;  // 32

// Field map. Arrays hold element n (1-based) at offset + (n-1) * element size.
namespace off {
constexpr int SysCount = 0x000;      // u8, 0..6
constexpr int SysScheme = 0x001;     // u8 x6, SchemeKind
constexpr int SysGMask = 0x007;      // bitmask x6, flow channels of system n
constexpr int SysTMask = 0x00D;      // bitmask x6, temperature channels (1..8)
constexpr int SysPMask = 0x013;      // bitmask x6, pressure channels (1..8)
constexpr int GUsedMask = 0x019;     // bitmask, OR of SysGMask of the configured systems
constexpr int TMeasMask = 0x01A;     // bitmask, set = measured, clear = programmed value
constexpr int PMeasMask = 0x01B;     // bitmask, channels 1..6; bits 6, 7 written as 0
constexpr int GPulseMask = 0x01E;    // bitmask, set = pulse inputs, clear = frequency inputs
constexpr int TspType = 0x01F;       // u8, 0 = "1.391", 1 = "1.385"
constexpr int ModifCode = 0x020;     // u8, 17/18 = "-1"/"-2" variants, 20 = NAV-05
constexpr int IoutParam = 0x021;     // u8, 0 = programmed, 1..6 = G1..G6, 7..13 = T1..T7
constexpr int IoutProg = 0x022;      // u8, mA 0..20
constexpr int ModelCode = 0x023;     // u8, 1 = four-flow-channel model
constexpr int Tprog = 0x024;         // f32be x8, degrees C
constexpr int dTmin = 0x044;         // f32be x6, degrees C
constexpr int TPCalib6 = 0x05C;      // f32be x6, calibration words
constexpr int Pprog = 0x074;         // f32be x8, MPa
constexpr int Irange = 0x094;        // u8 x6, 0 = 0-5 mA, 1 = 0-20 mA, 2 = 4-20 mA
constexpr int Pmin = 0x09A;          // f32be x6, MPa
constexpr int Pmax = 0x0B2;          // f32be x6, MPa
constexpr int Kv = 0x0D0;            // f32be x6, l/pulse
constexpr int InitWords0F0 = 0x0F0;  // f32be x2, written by the initialisation only
constexpr int Fmax = 0x104;          // f32be x6, Hz
constexpr int FlowKept = 0x11C;      // 4 bytes x6, kept bit for bit
constexpr int Gmax = 0x134;          // f32be x6, m3/h
constexpr int GmaxPcnt = 0x14C;      // u8 x6, whole percent
constexpr int DevNum = 0x152;        // u32be, serial number
constexpr int BusAddr = 0x172;       // u8, network address 0..99
constexpr int ZeroOnStoreA = 0x17B;  // u8 x2, cleared by every store
constexpr int RepDay = 0x17E;        // BCD, report day 1..28, 0 = none
constexpr int Gclear = 0x180;        // f32be, flow cut-off
constexpr int SysErrMask = 0x1BA;    // u8 x6, error registration mask
constexpr int ZeroOnStoreB = 0x1C0;  // u8, cleared by every store
constexpr int SysOnMask = 0x1C1;     // bitmask, system n in operation
constexpr int Pdog = 0x1D0;          // steps x6 of 0.1 MPa
constexpr int FlowSpare1 = 0x288;    // 4 bytes x6, never written by the store
constexpr int FlowSpare2 = 0x2A0;    // 4 bytes x6, never written by the store
constexpr int SysStopMask = 0x2EA;   // bitmask, stop flag of system n
constexpr int DU = 0x2EE;            // u16be x6, mm
constexpr int InitWords2FA = 0x2FA;  // u16be x2 after DU, written by the initialisation only
constexpr int ZeroOnStoreC = 0x3DE;  // u8, cleared by every store
constexpr int SysLink = 0x488;       // u8 x6, add-to-system partner, 0 = none
constexpr int ImpsOut = 0x4BB;       // u8 x3, quantity on pulse output 1..3
constexpr int GminPcnt = 0x4BE;      // steps x6 of 0.25 % (ModifCode 20) or 0.05 %
constexpr int FlowCalib = 0x5B0;     // f32be words up to 0x66F, flow calibration
constexpr int FlowCalibEnd = 0x670;
constexpr int TPCalib7 = 0x5C0;      // f32be x7 inside FlowCalib
// Inside FlowCalib, as the initialisation leaves it after an erase.
constexpr int FlowCalibZero = 0x5B0;   // f32be x2, 0.0
constexpr int FlowCalibGain = 0x5B8;   // f32be x2, 1.0
constexpr int FlowCalibTable1 = 0x5E0; // f32be x10: 0.0, the eight steps, the last step again
constexpr int FlowCalibTable2 = 0x628; // f32be x10, the same

// Areas the initialisation clears (start, length).
constexpr int Clear300 = 0x300, Clear300Len = 0x398 - 0x300;
constexpr int Clear400 = 0x400, Clear400Len = 0x47C - 0x400;
constexpr int Clear680 = 0x680, Clear680Len = 0x6FA - 0x680;
constexpr int Clear700 = 0x700, Clear700Len = 0x7C0 - 0x700;
}  // namespace off

// Sizes of the per-system, per-channel arrays.
constexpr int kSystems = 6;
constexpr int kFlowChannels = 6;
constexpr int kTempChannels = 7;      // the model's; the image has room for eight
constexpr int kTempChannelsImage = 8;
constexpr int kPresChannels = 8;      // 7 and 8 are programmed values only
constexpr int kPresMeasured = 6;
constexpr int kPulseOutputs = 3;

// The nine per-flow-channel arrays, always handled in this order.
enum class FlowArray { DU, FlowKept, Gmax, Fmax, Kv, FlowSpare1, FlowSpare2, GminPcnt, GmaxPcnt };
struct FlowArrayDef {
  FlowArray array;
  int offset;
  int elemSize;
};
constexpr std::array<FlowArrayDef, 9> kFlowArrays{{
    {FlowArray::DU, off::DU, 2},
    {FlowArray::FlowKept, off::FlowKept, 4},
    {FlowArray::Gmax, off::Gmax, 4},
    {FlowArray::Fmax, off::Fmax, 4},
    {FlowArray::Kv, off::Kv, 4},
    {FlowArray::FlowSpare1, off::FlowSpare1, 4},
    {FlowArray::FlowSpare2, off::FlowSpare2, 4},
    {FlowArray::GminPcnt, off::GminPcnt, 1},
    {FlowArray::GmaxPcnt, off::GmaxPcnt, 1},
}};

// Reverses four bytes in place: big-endian image order <-> host order.
void Reverse4(uint8_t* buffer);
// Copies count (1..255) bytes.
void CopyBytes(void* destination, const void* source, int count);

// Decodes a BCD report day: a low nibble above 9 or a day above 28 reads as 0.
int DecodeRepDay(uint8_t bcd);
// Encodes a day 0..28 as BCD; anything else encodes as 0.
uint8_t EncodeRepDay(int day);

// Physical value of one step of the step fields.
constexpr long double kPdogStep = 0.1L;  // MPa

class TConfigImage;
// GminPcnt steps are 0.25 % on the NAV-05 (ModifCode 20) and 0.05 % otherwise.
long double GminPcntStep(const TConfigImage& image);

class TConfigImage {
 public:
  TConfigImage() { clear(); }

  void clear() { m_bytes.fill(0); }
  uint8_t* data() { return m_bytes.data(); }
  const uint8_t* data() const { return m_bytes.data(); }
  uint8_t* block(int b) { return m_bytes.data() + b * kBlockSize; }
  const uint8_t* block(int b) const { return m_bytes.data() + b * kBlockSize; }
  static constexpr int size() { return kImageSize; }

  uint8_t u8(int offset) const { return m_bytes.at(offset); }
  void setU8(int offset, uint8_t v) { m_bytes.at(offset) = v; }

  uint16_t u16be(int offset) const;
  void setU16be(int offset, uint16_t v);
  uint32_t u32be(int offset) const;
  void setU32be(int offset, uint32_t v);
  float f32be(int offset) const;
  void setF32be(int offset, float v);
  // Four bytes taken into host order without interpreting them.
  uint32_t raw32(int offset) const;
  void setRaw32(int offset, uint32_t v);

  // Element n (1-based) of an array field.
  static int at(int offset, int n, int elemSize) { return offset + (n - 1) * elemSize; }

  // Bit k-1 of a bitmask byte (k = 1..8).
  bool bit(int offset, int k) const { return (u8(offset) >> (k - 1)) & 1; }
  void setBit(int offset, int k, bool on);

  int repDay() const { return DecodeRepDay(u8(off::RepDay)); }
  void setRepDay(int day) { setU8(off::RepDay, EncodeRepDay(day)); }

  bool operator==(const TConfigImage& o) const { return m_bytes == o.m_bytes; }

 private:
  std::array<uint8_t, kImageSize> m_bytes;
};

}  // namespace orbis
