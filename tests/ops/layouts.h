// Editor images for the operation tests: systems laid out as the test says,
// over the initialisation's defaults, each system with its own channels.
#pragma once

#include <utility>
#include <vector>

#include "model/configimage.h"
#include "model/schemes.h"
#include "ops/initscript.h"

namespace orbis::test {

// Systems 1..n with their schemes; flow and temperature/pressure channels are
// handed out in order. kNoScheme leaves a position free (a scheme number of 12).
inline TConfigImage layoutImage(const std::vector<SchemeKind>& schemes) {
  TConfigImage img;
  applyInitScript(initScript(InitFamily::Default, false, false), img);
  img.setU8(off::SysCount, static_cast<uint8_t>(schemes.size()));
  int g = 0, t = 0;
  uint8_t used = 0;
  for (int n = 1; n <= kSystems; ++n) {
    uint8_t gm = 0, tm = 0;
    SchemeKind k = n <= static_cast<int>(schemes.size()) ? schemes[static_cast<size_t>(n - 1)] : kNoScheme;
    if (IsScheme(k)) {
      const SchemeRow& row = SchemeTable[static_cast<size_t>(k)];
      for (int i = 0; i < row.GCount; ++i) gm |= static_cast<uint8_t>(1u << (g++ % kFlowChannels));
      for (int i = 0; i < row.TCount; ++i) tm |= static_cast<uint8_t>(1u << (t++ % kTempChannels));
    }
    img.setU8(TConfigImage::at(off::SysScheme, n, 1), static_cast<uint8_t>(IsScheme(k) ? k : kSchemeCount));
    img.setU8(TConfigImage::at(off::SysGMask, n, 1), gm);
    img.setU8(TConfigImage::at(off::SysTMask, n, 1), tm);
    img.setU8(TConfigImage::at(off::SysPMask, n, 1), tm);
    img.setU8(TConfigImage::at(off::SysLink, n, 1), 0);
    used |= gm;
  }
  img.setU8(off::GUsedMask, used);
  return img;
}

}  // namespace orbis::test
