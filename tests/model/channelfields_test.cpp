// Known answers for every field of every flow, temperature and pressure
// channel: an image with a different value in each element is loaded, each
// decoded value is compared with the value written out below, and the store
// gives back the same bytes. Addresses and values are written out here, not
// taken from the model's own tables, so that two fields swapped in both the
// load and the store (which a round trip alone never sees) fail.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "fakeview.h"
#include "model/workspace.h"

namespace orbis {
namespace {

enum class Kind {
  U8,     // one byte per element
  U16be,  // two bytes, high byte first
  F32be,  // IEEE single, high byte first
  Raw32,  // four bytes, high byte first, never a number
  Bit,    // bit c-1 of one byte
};

struct Field {
  const char* name;
  int address;  // of element 1, or of the mask byte
  Kind kind;
  // What the image holds for channel 1, 2, ... (a float for F32be, 0 or 1 for Bit).
  std::vector<double> stored;
  // What the load makes of it, channel 1, 2, ...
  std::vector<double> decoded;
  std::function<double(const Workspace&, int)> get;
};

std::ostream& operator<<(std::ostream& os, const Field& f) { return os << f.name; }

int width(Kind k) { return k == Kind::U8 ? 1 : k == Kind::U16be ? 2 : 4; }

void put(TConfigImage& img, const Field& f, int c) {
  const double v = f.stored[static_cast<size_t>(c - 1)];
  if (f.kind == Kind::Bit) {
    const uint8_t mask = static_cast<uint8_t>(1u << (c - 1));
    img.data()[f.address] = static_cast<uint8_t>(v != 0 ? img.data()[f.address] | mask : img.data()[f.address] & ~mask);
    return;
  }
  const uint32_t bits = f.kind == Kind::F32be ? std::bit_cast<uint32_t>(static_cast<float>(v)) : static_cast<uint32_t>(v);
  const int n = width(f.kind);
  uint8_t* at = img.data() + f.address + (c - 1) * n;
  for (int i = 0; i < n; ++i) at[i] = static_cast<uint8_t>(bits >> (8 * (n - 1 - i)));
}

// The bytes of the field's elements (the mask byte for a Bit field).
std::vector<uint8_t> bytesOf(const TConfigImage& img, const Field& f) {
  const int n = f.kind == Kind::Bit ? 1 : width(f.kind) * static_cast<int>(f.stored.size());
  return {img.data() + f.address, img.data() + f.address + n};
}

double flag(Bool32 b) { return b == kTrue ? 1 : b == kFalse ? 0 : -99; }

const std::vector<Field>& fields() {
  static const std::vector<Field> table = {
      // Flow channels 1..6.
      {"DU", 0x2EE, Kind::U16be, {15, 20, 25, 32, 40, 300}, {15, 20, 25, 32, 40, 300},
       [](const Workspace& w, int c) { return w.FlowChans[c].DU; }},
      {"FlowKept", 0x11C, Kind::Raw32,
       {0x01020304, 0x11223344, 0xFFFFFFFF, 0x7FC00001, 0x80000000, 0xA5A55A5A},
       {0x01020304, 0x11223344, 0xFFFFFFFF, 0x7FC00001, 0x80000000, 0xA5A55A5A},
       [](const Workspace& w, int c) { return w.FlowChans[c].FlowKept; }},
      {"Gmax", 0x134, Kind::F32be, {1.5, 2.25, 3.125, 40.5, 100.75, 2000}, {1.5, 2.25, 3.125, 40.5, 100.75, 2000},
       [](const Workspace& w, int c) { return w.FlowChans[c].Gmax; }},
      {"Fmax", 0x104, Kind::F32be, {1000, 1250, 1500, 2500, 500, 10000}, {1000, 1250, 1500, 2500, 500, 10000},
       [](const Workspace& w, int c) { return w.FlowChans[c].Fmax; }},
      {"Kv", 0x0D0, Kind::F32be, {0.5, 1, 2.5, 10, 0.75, 100}, {0.5, 1, 2.5, 10, 0.75, 100},
       [](const Workspace& w, int c) { return w.FlowChans[c].Kv; }},
      {"GminPcnt", 0x4BE, Kind::U8, {1, 2, 3, 4, 5, 200}, {0.05, 0.1, 0.15, 0.2, 0.25, 10},  // 0.05 % steps
       [](const Workspace& w, int c) { return w.FlowChans[c].GminPcnt; }},
      {"GmaxPcnt", 0x14C, Kind::U8, {100, 101, 102, 103, 110, 120}, {100, 101, 102, 103, 110, 120},
       [](const Workspace& w, int c) { return w.FlowChans[c].GmaxPcnt; }},
      {"PulseInputs", 0x01E, Kind::Bit, {1, 0, 1, 1, 0, 0}, {1, 0, 1, 1, 0, 0},
       [](const Workspace& w, int c) { return w.FlowChans[c].PulseInputs; }},
      // Temperature channels 1..7.
      {"Tprog", 0x024, Kind::F32be, {10.5, 20.25, 30.125, 45, 55.5, 70.75, 150},
       {10.5, 20.25, 30.125, 45, 55.5, 70.75, 150}, [](const Workspace& w, int c) { return w.TempChans[c].Tprog; }},
      {"TprogFl", 0x01A, Kind::Bit, {1, 1, 0, 1, 0, 0, 1}, {0, 0, 1, 0, 1, 1, 0},  // a set bit is measured
       [](const Workspace& w, int c) { return flag(w.TempChans[c].TprogFl); }},
      // Pressure channels 1..8 (Pprog) and 1..6.
      {"Pprog", 0x074, Kind::F32be, {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1},
       {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1}, [](const Workspace& w, int c) { return w.PresChans[c].Pprog; }},
      {"PprogFl", 0x01B, Kind::Bit, {0, 1, 1, 0, 1, 0}, {1, 0, 0, 1, 0, 1},
       [](const Workspace& w, int c) { return flag(w.PresChans[c].PprogFl); }},
      {"Irange", 0x094, Kind::U8, {0, 1, 2, 2, 1, 0}, {0, 1, 2, 2, 1, 0},
       [](const Workspace& w, int c) { return w.PresChans[c].Irange; }},
      {"Pmin", 0x09A, Kind::F32be, {0.0625, 0.1875, 0.3125, 0.4375, 0.5625, 0.6875},
       {0.0625, 0.1875, 0.3125, 0.4375, 0.5625, 0.6875}, [](const Workspace& w, int c) { return w.PresChans[c].Pmin; }},
      {"Pmax", 0x0B2, Kind::F32be, {1.25, 1.5, 1.75, 2, 2.25, 2.5}, {1.25, 1.5, 1.75, 2, 2.25, 2.5},
       [](const Workspace& w, int c) { return w.PresChans[c].Pmax; }},
      {"Pdog", 0x1D0, Kind::U8, {1, 5, 7, 12, 20, 25}, {0.1, 0.5, 0.7, 1.2, 2, 2.5},  // 0.1 MPa steps
       [](const Workspace& w, int c) { return w.PresChans[c].Pdog; }},
  };
  return table;
}

class ChannelFieldTest : public ::testing::TestWithParam<Field> {
 protected:
  ChannelFieldTest() { ws.setView(&view); }

  // Every field of the table in one image, with one system (scheme 0, flow
  // channel 1, temperature channel 1) so that the store has something to store.
  void loadAll() {
    TConfigImage& img = ws.ConfigImage;
    for (const Field& f : fields())
      for (int c = 1; c <= static_cast<int>(f.stored.size()); ++c) put(img, f, c);
    img.data()[0x000] = 1;  // SysCount
    img.data()[0x001] = 0;  // SysScheme 1
    img.data()[0x007] = 0x01;
    img.data()[0x00D] = 0x01;
    img.data()[0x013] = 0x01;
    ws.LoadSystems();
  }

  Workspace ws;
  test::FakeSlotView view;
};

TEST_P(ChannelFieldTest, LoadsTheValueOfEveryElementAndStoresItsBytesBack) {
  const Field& f = GetParam();
  loadAll();
  ASSERT_FALSE(ws.SlotFree[1]) << "the one system was not loaded";
  for (int c = 1; c <= static_cast<int>(f.decoded.size()); ++c) {
    const double want = f.decoded[static_cast<size_t>(c - 1)];
    EXPECT_FLOAT_EQ(static_cast<float>(f.get(ws, c)), static_cast<float>(want)) << f.name << " channel " << c;
  }

  const std::vector<uint8_t> before = bytesOf(ws.ConfigImage, f);
  ASSERT_TRUE(ws.StoreSystems());
  EXPECT_EQ(bytesOf(ws.ConfigImage, f), before) << f.name;
}

INSTANTIATE_TEST_SUITE_P(EveryChannelField, ChannelFieldTest, ::testing::ValuesIn(fields()),
                         [](const ::testing::TestParamInfo<Field>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orbis
