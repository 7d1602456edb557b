// The bytes StoreSystems may write when it stores `count` systems; every other
// byte of the image must come through a store unchanged.
#pragma once

#include "model/configimage.h"

namespace orbis::test {

inline bool StoreOwns(int i, int count) {
  auto in = [i](int from, int len) { return i >= from && i < from + len; };
  if (in(off::SysCount, 1) || in(off::ZeroOnStoreA, 2)) return true;
  for (int o : {off::SysScheme, off::SysGMask, off::SysTMask, off::SysPMask, off::SysErrMask})
    if (in(o, count)) return true;
  for (int o : {off::GUsedMask, off::TMeasMask, off::PMeasMask, off::GPulseMask, off::ZeroOnStoreB, off::ZeroOnStoreC})
    if (i == o) return true;
  for (const FlowArrayDef& a : kFlowArrays)
    if (a.array != FlowArray::FlowSpare1 && a.array != FlowArray::FlowSpare2 && in(a.offset, 6 * a.elemSize))
      return true;
  return in(off::Tprog, 7 * 4) || in(off::Pprog, 8 * 4) || in(off::Pdog, 6) || in(off::Irange, 6) ||
         in(off::Pmin, 24) || in(off::Pmax, 24) || in(off::dTmin, 24) || in(off::SysLink, 6);
}

}  // namespace orbis::test
