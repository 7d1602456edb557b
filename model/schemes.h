// The twelve hydraulic schemes and the table of nominal diameters.
#pragma once

#include <array>
#include <cstdint>

namespace orbis {

// 0..11 name a scheme; -1 marks a position without one.
using SchemeKind = int32_t;
constexpr SchemeKind kNoScheme = -1;
constexpr int kSchemeCount = 12;

// Error-mask bits a scheme offers in the setup dialog.
namespace errbit {
constexpr uint8_t G1Min = 0x01;  // "G1 < Gmin"
constexpr uint8_t G2Min = 0x02;  // "G2 < Gmin"
constexpr uint8_t G1Max = 0x04;  // "G1 > Gmax"
constexpr uint8_t G2Max = 0x08;  // "G2 > Gmax"
constexpr uint8_t DtMin = 0x10;  // "dT < dTmin"
}  // namespace errbit

struct SchemeRow {
  const char* caption;  // UTF-8, shown under the palette picture
  const char* formula;  // UTF-8, the heat formula shown on a slot
  uint8_t GCount;       // flow channels
  uint8_t TCount;       // temperature channels, and as many pressure channels
  uint8_t errBits;      // error-mask bits offered, and the default mask of a new system
};

extern const std::array<SchemeRow, kSchemeCount> SchemeTable;

inline bool IsScheme(int k) { return k >= 0 && k < kSchemeCount; }

// Scheme 5 is a flow meter without heat calculation; it is the only scheme
// that can be added to another system.
constexpr SchemeKind kFlowMeterScheme = 5;
constexpr SchemeKind kMainlineScheme = 6;
// Scheme 9 has no pressure channel in the setup dialog.
constexpr SchemeKind kTemperatureScheme = 9;

struct DuRow {
  int du;       // nominal diameter, mm
  float gmax;   // default Gmax, m3/h
  float kv;     // default Kv, l/pulse
};

constexpr int kDuRows = 12;
extern const std::array<DuRow, kDuRows> DuTable;

// Default maximum input frequency of a flow channel, Hz.
constexpr float kDefaultFmax = 2000.0f;

// Largest Gmax for a bore of d mm: the flow at 12.5 m/s, in m3/h, computed in
// extended precision and rounded to single.
float GmaxLimit(float d);

// Row of DuTable for a diameter, or -1.
int DuRowOf(int du);

}  // namespace orbis
