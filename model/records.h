// The in-memory model: six systems and the flow, temperature and pressure
// channel tables. Indexes count from 1; channel number 0 means not assigned.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>

#include "schemes.h"

namespace orbis {

// Booleans of the records are 32-bit: 0 false, -1 true, any non-zero reads true.
using Bool32 = int32_t;
constexpr Bool32 kFalse = 0;
constexpr Bool32 kTrue = -1;
inline Bool32 ToBool32(bool b) { return b ? kTrue : kFalse; }

// A fixed array indexed from 1 to N.
template <class T, int N>
class Array1 {
 public:
  T& operator[](int i) {
    assert(i >= 1 && i <= N);
    return m_v[static_cast<size_t>(i - 1)];
  }
  const T& operator[](int i) const {
    assert(i >= 1 && i <= N);
    return m_v[static_cast<size_t>(i - 1)];
  }
  static constexpr int size() { return N; }
  void fill(const T& v) { m_v.fill(v); }
  bool operator==(const Array1&) const = default;

 private:
  std::array<T, N> m_v{};
};

struct TSystemRec {
  Bool32 Active = kFalse;
  uint8_t GCount = 0;
  uint8_t TCount = 0;           // also the system's pressure-channel count
  Array1<int32_t, 3> GChan;     // flow channels 1..6
  Array1<int32_t, 3> TChan;     // temperature channels 1..7 (8 kept from an image)
  Array1<int32_t, 3> PChan;     // pressure channels 1..8
  float dTmin = 0;              // degrees C
  uint8_t ErrMask = 0;          // bits 0..4, see errbit
  uint8_t AddToSys = 0;         // scheme 5 only: partner system 1..6, 0 = none
  bool operator==(const TSystemRec&) const = default;
};

struct TFlowChanRec {
  Bool32 Used = kFalse;
  int32_t DU = 0;               // mm, 0 = not set
  uint32_t FlowKept = 0;        // raw bits, never interpreted
  float Gmax = 0;               // m3/h
  float Fmax = 0;               // Hz
  float Kv = 0;                 // l/pulse
  float GminPcnt = 0;           // %
  float GmaxPcnt = 0;           // %
  uint8_t PulseInputs = 0;      // 0 frequency inputs, 1 pulse inputs
  bool operator==(const TFlowChanRec&) const = default;
};

struct TTempChanRec {
  Bool32 Used = kFalse;
  Bool32 TprogFl = kFalse;      // uses the programmed value
  float Tprog = 0;              // degrees C
  bool operator==(const TTempChanRec&) const = default;
};

struct TPresChanRec {
  Bool32 Used = kFalse;
  Bool32 PprogFl = kFalse;      // uses the programmed value
  float Pprog = 0;              // MPa
  int32_t Irange = 0;           // 0 "0-5 mA", 1 "0-20 mA", 2 "4-20 mA"
  float Pmin = 0;               // MPa
  float Pmax = 0;               // MPa
  float Pdog = 0;               // contract pressure, MPa
  bool operator==(const TPresChanRec&) const = default;
};

}  // namespace orbis
