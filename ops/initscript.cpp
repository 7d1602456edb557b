/*
 * Builds the default configuration as an ordered list of block writes and can replay that list on
 * an image. initScript picks a Layout for the family, appends the steps group by group and adds
 * the calibration steps only when asked. Order is part of the result: where two steps write the
 * same address, the later one wins. For the four-flow family B8 puts 60 into Gmax and H7 then
 * replaces it with 16.
 */
#include "initscript.h"

#include <bit>

namespace orbis {

namespace {

// Adjacent fields that one step writes together.
static_assert(off::SysScheme == off::SysCount + 1);
// A5 writes its three masks as one block, so they must lie side by side.
static_assert(off::TMeasMask == off::GUsedMask + 1 && off::PMeasMask == off::GUsedMask + 2);
// C14 sends 0 and 0x3F in one block; the second byte has to land on SysOnMask.
static_assert(off::SysOnMask == off::ZeroOnStoreB + 1);
// H4 writes eight words from DU on. Those beyond the kFlowChannels diameters run into
// InitWords2FA, which must follow directly.
static_assert(off::InitWords2FA == off::DU + 2 * kFlowChannels);
// The cleared areas are sent in the chunks the meter has always been given.
constexpr int kClear300Chunks[] = {48, 48, 56};
constexpr int kClear680Chunks[] = {64, 58};
constexpr int kClear700Chunks[] = {64, 64, 64};
constexpr int kClear400Chunks[] = {64, 60};
// Chunks have to add up to the area exactly, here 152 and 122 bytes. A shorter sum would leave old
// bytes behind, a longer one would clear the neighbouring fields.
static_assert(48 + 48 + 56 == off::Clear300Len && 64 + 58 == off::Clear680Len);
static_assert(3 * 64 == off::Clear700Len && 64 + 60 == off::Clear400Len);
// The flow-calibration area goes in six writes of 32 bytes.
constexpr int kFlowCalibChunk = 32;
constexpr int kFlowCalibLen = off::FlowCalibEnd - off::FlowCalib;
static_assert(kFlowCalibLen == 6 * kFlowCalibChunk);

constexpr float kFlowCalibSteps[8] = {0.001f, 0.0025f, 0.005f, 0.01f, 0.02f, 0.04f, 0.1f, 0.5f};
// Calibration word of an erased temperature or pressure channel.
constexpr float kTPCalibErased = 26214.0f;

// Collects the bytes of one block. Each call appends and returns the object, so values can be
// chained, and the conversion to a vector lets a chain stand directly in an InitStep.
class Bytes {
 public:
  Bytes& u8(uint8_t v, int count = 1) {
    m_v.insert(m_v.end(), static_cast<size_t>(count), v);
    return *this;
  }
  // High byte first: 50 becomes 00 32.
  Bytes& u16be(uint16_t v, int count = 1) {
    for (int i = 0; i < count; ++i) {
      m_v.push_back(static_cast<uint8_t>(v >> 8));
      m_v.push_back(static_cast<uint8_t>(v));
    }
    return *this;
  }
  // Sends the IEEE bit pattern from the top byte down: 1.0 becomes 3F 80 00 00.
  Bytes& f32be(float f, int count = 1) {
    const uint32_t v = std::bit_cast<uint32_t>(f);
    for (int i = 0; i < count; ++i)
      for (int shift = 24; shift >= 0; shift -= 8) m_v.push_back(static_cast<uint8_t>(v >> shift));
    return *this;
  }
  Bytes& raw(std::initializer_list<uint8_t> bytes) {
    m_v.insert(m_v.end(), bytes);
    return *this;
  }
  operator std::vector<uint8_t>() const { return m_v; }

 private:
  std::vector<uint8_t> m_v;
};

// The lists do not own their bytes. They stay valid because the layouts are brace-initialised
// constants at namespace scope; a layout built from temporary lists and kept longer would dangle.
struct Layout {
  std::initializer_list<uint8_t> a1, a2, a3, a5;
};

// SysCount and SysScheme 1..6; SysGMask; SysTMask (SysPMask the same);
// GUsedMask, TMeasMask, PMeasMask.
const Layout kDefaultLayout{{3, 2, 7, 5, 0, 0, 0}, {0x03, 0x0C, 0x10, 0, 0, 0}, {0x03, 0x1C, 0x20, 0, 0, 0}, {0x3F, 0x7F, 0x7F}};
// Count 4 with schemes 0, 0, 5, 5; unused places hold 0. The used masks cover the systems' masks:
// 0x01, 0x02, 0x04 and 0x08 give 0x0F, and 0x03, 0x0C, 0x10 and 0x20 give 0x3F.
const Layout kFourFlowLayout{{4, 0, 0, 5, 5, 0, 0}, {0x01, 0x02, 0x04, 0x08, 0, 0}, {0x03, 0x0C, 0x10, 0x20, 0, 0}, {0x0F, 0x3F, 0x0F}};
const Layout kThirdProductLayout{{2, 5, 5, 0, 0, 0, 0}, {0x01, 0x02, 0, 0, 0, 0}, {0x01, 0x02, 0, 0, 0, 0}, {0x03, 0x03, 0x03}};

// n is taken by reference so that numbering runs on from one area to the next: 3 + 2 + 3 + 2
// chunks give C1 to C10, and the fixed steps continue with C11.
void clearArea(std::vector<InitStep>& s, int& n, int start, const int* chunks, int count) {
  for (int i = 0; i < count; ++i) {
    s.push_back({"C" + std::to_string(++n), start, Bytes().u8(0, chunks[i]), 1});
    start += chunks[i];
  }
}

// Fills a scratch image at the real offsets and cuts the area out of it, so the field offsets need
// no conversion.
std::vector<uint8_t> erasedFlowCalib() {
  TConfigImage img;
  auto word = [&](int at, int i, float v) { img.setF32be(at + 4 * i, v); };
  word(off::FlowCalibZero, 0, 0.0f);
  word(off::FlowCalibZero, 1, 0.0f);
  word(off::FlowCalibGain, 0, 1.0f);
  word(off::FlowCalibGain, 1, 1.0f);
  for (int table : {off::FlowCalibTable1, off::FlowCalibTable2}) {
    word(table, 0, 0.0f);
    for (int i = 0; i < 8; ++i) word(table, 1 + i, kFlowCalibSteps[i]);
    // Ten words in each table: 0, the eight steps, then the last step 0.5 once more.
    word(table, 9, kFlowCalibSteps[7]);
  }
  // The words between the tables have no defined content; an erase leaves them zero.
  return {img.data() + off::FlowCalib, img.data() + off::FlowCalibEnd};
}

}  // namespace

// The search is case-sensitive and matches anywhere in the text, so the caller must pass upper
// case. Empty or unknown text gives Default.
InitFamily initFamilyOf(const std::string& upperTypeText) {
  if (upperTypeText.find("ORB-24") != std::string::npos) return InitFamily::FourFlow;
  if (upperTypeText.find("NAV05K") != std::string::npos) return InitFamily::ThirdProduct;
  return InitFamily::Default;
}

std::vector<InitStep> initScript(InitFamily family, bool eraseFlow, bool eraseTP) {
  const bool fourFlow = family == InitFamily::FourFlow;
  const Layout& l = fourFlow ? kFourFlowLayout : family == InitFamily::ThirdProduct ? kThirdProductLayout : kDefaultLayout;
  std::vector<InitStep> s;

  s.push_back({"A1", off::SysCount, Bytes().raw(l.a1), 1});
  s.push_back({"A2", off::SysGMask, Bytes().raw(l.a2), 1});
  s.push_back({"A3", off::SysTMask, Bytes().raw(l.a3), 0});
  s.push_back({"A4", off::SysPMask, Bytes().raw(l.a3), 1});
  s.push_back({"A5", off::GUsedMask, Bytes().raw(l.a5), 1});

  if (fourFlow) {
    // These values hold only until H4, which writes 50 to all eight words.
    s.push_back({"B1", off::DU, Bytes().u16be(50, 4).u16be(0, 2), 1});
    s.push_back({"B2", off::GPulseMask, Bytes().u8(0), 0});
    s.push_back({"B3", off::Fmax, Bytes().f32be(2000.0f, 6), 1});
    s.push_back({"B4", off::Pmax, Bytes().f32be(1.6f, 6), 1});
    s.push_back({"B5", off::Irange, Bytes().u8(2, 6), 1});  // 4-20 mA
    s.push_back({"B6", off::Pprog, Bytes().f32be(0.5f, 8), 1});
    s.push_back({"B7", off::Pdog, Bytes().u8(5, 6), 1});  // 0.5 MPa
    s.push_back({"B8", off::Gmax, Bytes().f32be(60.0f, 6), 0});
    s.push_back({"B9", off::GmaxPcnt, Bytes().u8(100, 6), 1});
    s.push_back({"B10", off::GminPcnt, Bytes().u8(5, 6), 1});
  }

  int c = 0;
  clearArea(s, c, off::Clear300, kClear300Chunks, 3);
  clearArea(s, c, off::Clear680, kClear680Chunks, 2);
  clearArea(s, c, off::Clear700, kClear700Chunks, 3);
  clearArea(s, c, off::Clear400, kClear400Chunks, 2);
  s.push_back({"C11", off::IoutParam, Bytes().u8(0), 1});
  s.push_back({"C12", off::ZeroOnStoreC, Bytes().u8(0), 1});
  s.push_back({"C13", off::ZeroOnStoreA, Bytes().u8(0, 2), 1});
  s.push_back({"C14", off::ZeroOnStoreB, Bytes().u8(0).u8(0x3F), 1});  // all six systems in operation
  s.push_back({"C15", off::GPulseMask, Bytes().u8(0), 1});
  s.push_back({"C16", off::SysStopMask, Bytes().u8(0), 1});
  s.push_back({"C17", off::TspType, Bytes().u8(0), 1});

  if (eraseFlow) {
    const std::vector<uint8_t> area = erasedFlowCalib();
    for (int i = 0; i < kFlowCalibLen / kFlowCalibChunk; ++i) {
      const auto from = area.begin() + i * kFlowCalibChunk;
      // Each step copies its own 32 bytes, so the area can go after the loop. The progress advance
      // for the whole group sits on the sixth and last step.
      s.push_back({"D" + std::to_string(i + 1), off::FlowCalib + i * kFlowCalibChunk,
                   std::vector<uint8_t>(from, from + kFlowCalibChunk), i == 5 ? 3 : 0});
    }
  }
  if (eraseTP) s.push_back({"E1", off::TPCalib7, Bytes().f32be(kTPCalibErased, 7), 1});

  Bytes tprog;
  // Eight values falling by 10, from 90 down to 20.
  for (int i = 0; i < 8; ++i) tprog.f32be(90.0f - 10.0f * static_cast<float>(i));
  s.push_back({"F1", off::Tprog, tprog, 1});
  s.push_back({"F2", off::dTmin, Bytes().f32be(3.0f, 6), 1});
  if (eraseTP) s.push_back({"F3", off::TPCalib6, Bytes().f32be(kTPCalibErased, 6), 1});

  if (fourFlow) {
    // A step without bytes only moves the progress bar. Leaving out G1 keeps the 0.5 that B6 wrote
    // to Pprog, where the other families get 0.9.
    s.push_back({"G", 0, {}, 1});
  } else {
    s.push_back({"G1", off::Pprog, Bytes().f32be(0.9f, 8), 0});
    s.push_back({"G2", off::Pdog, Bytes().u8(5, 6), 1});
    s.push_back({"G3", off::Irange, Bytes().u8(2, 6), 1});
  }

  s.push_back({"H1", off::RepDay, Bytes().u8(0), 1});
  s.push_back({"H2", off::Gclear, Bytes().f32be(0.25f), 1});
  s.push_back({"H3", off::Pmax, Bytes().f32be(1.6f, 6), 1});
  s.push_back({"H4", off::DU, Bytes().u16be(50, 8), 1});
  s.push_back({"H5", off::Kv, Bytes().f32be(2.0f, 6), 1});
  s.push_back({"H6", off::Fmax, Bytes().f32be(2000.0f, 6), 1});
  s.push_back({"H7", off::Gmax, Bytes().f32be(16.0f, 6), 0});
  s.push_back({"H8", off::InitWords0F0, Bytes().f32be(16.0f, 2), 1});
  s.push_back({"H9", off::GmaxPcnt, Bytes().u8(100, 6), 1});
  s.push_back({"H10", off::GminPcnt, Bytes().u8(5, 6), 1});
  s.push_back({"H11", off::BusAddr, Bytes().u8(1), 0});
  return s;
}

// Replays the steps in list order, which lets later writes replace earlier ones as described.
// Steps without bytes change nothing, and bytes no step touches keep their value.
void applyInitScript(const std::vector<InitStep>& script, TConfigImage& image) {
  for (const InitStep& step : script)
    for (size_t i = 0; i < step.bytes.size(); ++i) image.setU8(step.address + static_cast<int>(i), step.bytes[i]);
}

}  // namespace orbis
