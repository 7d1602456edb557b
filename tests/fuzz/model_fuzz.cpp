// LoadSystems then StoreSystems on an arbitrary image: the workspace stays
// consistent, the store writes only the bytes the model owns (and moves the
// systems' on and stop bits with them), and storing twice writes the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "model/workspace.h"
#include "tests/model/storeowned.h"

namespace {

class YesView : public orbis::NullSlotView {
 public:
  bool question(const std::string&, const std::string&) override { return true; }
};

void check(bool ok) {
  // Unlike assert, abort still fires when NDEBUG is defined, and libFuzzer reports it as a crash.
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace orbis;
  if (size < static_cast<size_t>(kImageSize)) return 0;
  YesView view;
  Workspace ws;
  ws.setView(&view);
  std::memcpy(ws.ConfigImage.data(), data, kImageSize);
  ws.LoadSystems();

  for (int n = 1; n <= kSystems; ++n) {
    const bool occupied = ws.SlotFree[n] == kFalse;
    check(occupied == (ws.SlotPicture[n] != kNoPicture));
    check(occupied == IsScheme(ws.SlotScheme[n]));
    if (!occupied) continue;
    const TSystemRec& s = ws.Systems[n];
    check(s.Active != kFalse && s.GCount == SchemeTable[ws.SlotScheme[n]].GCount);
    for (int i = 1; i <= 3; ++i) check(s.GChan[i] >= 0 && s.GChan[i] <= 6 && s.TChan[i] >= 0 && s.TChan[i] <= 8);
    if (s.AddToSys) check(s.AddToSys != n && ws.SlotFree[s.AddToSys] == kFalse);
  }

  const TConfigImage loaded = ws.ConfigImage;
  if (!ws.StoreSystems()) return 0;
  const int count = ws.ConfigImage.u8(off::SysCount);
  for (int i = 0; i < kImageSize; ++i)
    if (!test::StoreOwns(i, count) && i != off::SysOnMask && i != off::SysStopMask)
      check(ws.ConfigImage.u8(i) == loaded.u8(i));
  // The close-up moves each system's on and stop bits with it: bits are traded
  // between positions, never made up, and the two bits above the six systems stay.
  for (int mask : {off::SysOnMask, off::SysStopMask}) {
    check(__builtin_popcount(ws.ConfigImage.u8(mask)) == __builtin_popcount(loaded.u8(mask)));
    check((ws.ConfigImage.u8(mask) & 0xC0) == (loaded.u8(mask) & 0xC0));
  }
  const TConfigImage first = ws.ConfigImage;
  check(ws.StoreSystems());
  check(ws.ConfigImage == first);
  return 0;
}
