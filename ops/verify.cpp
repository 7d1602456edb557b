#include "verify.h"

#include <cstring>

namespace orbis {

const std::vector<WrittenField>& writtenFields() {
  static const std::vector<WrittenField> fields{
      // Systems and channels.
      {"SysCount", off::SysCount, 1, 1},
      {"SysScheme", off::SysScheme, kSystems, 1},
      {"SysGMask", off::SysGMask, kSystems, 1},
      {"SysTMask", off::SysTMask, kSystems, 1},
      {"SysPMask", off::SysPMask, kSystems, 1},
      {"GUsedMask", off::GUsedMask, 1, 1},
      {"TMeasMask", off::TMeasMask, 1, 1},
      {"PMeasMask", off::PMeasMask, 1, 1},
      {"GPulseMask", off::GPulseMask, 1, 1},
      {"SysErrMask", off::SysErrMask, kSystems, 1},
      {"DU", off::DU, kFlowChannels, 2},
      {"FlowKept", off::FlowKept, kFlowChannels, 4},
      {"Gmax", off::Gmax, kFlowChannels, 4},
      {"Fmax", off::Fmax, kFlowChannels, 4},
      {"Kv", off::Kv, kFlowChannels, 4},
      {"GminPcnt", off::GminPcnt, kFlowChannels, 1},
      {"GmaxPcnt", off::GmaxPcnt, kFlowChannels, 1},
      {"Tprog", off::Tprog, kTempChannelsImage, 4},
      {"Pprog", off::Pprog, kPresChannels, 4},
      {"Irange", off::Irange, kPresMeasured, 1},
      {"Pmin", off::Pmin, kPresMeasured, 4},
      {"Pmax", off::Pmax, kPresMeasured, 4},
      {"Pdog", off::Pdog, kPresMeasured, 1},
      {"dTmin", off::dTmin, kSystems, 4},
      {"SysLink", off::SysLink, kSystems, 1},
      {"ZeroOnStoreA", off::ZeroOnStoreA, 2, 1},
      {"ZeroOnStoreB", off::ZeroOnStoreB, 1, 1},
      {"ZeroOnStoreC", off::ZeroOnStoreC, 1, 1},
      // Device-wide fields.
      {"DevNum", off::DevNum, 1, 4},
      {"BusAddr", off::BusAddr, 1, 1},
      {"TspType", off::TspType, 1, 1},
      {"IoutParam", off::IoutParam, 1, 1},
      {"IoutProg", off::IoutProg, 1, 1},
      {"ImpsOut", off::ImpsOut, kPulseOutputs, 1},
      {"SysStopMask", off::SysStopMask, 1, 1},
      {"SysOnMask", off::SysOnMask, 1, 1},
      {"RepDay", off::RepDay, 1, 1},
      {"Gclear", off::Gclear, 1, 4},
  };
  return fields;
}

std::vector<std::string> differingFields(const TConfigImage& written, const TConfigImage& meter) {
  std::vector<std::string> names;
  for (const WrittenField& f : writtenFields()) {
    for (int n = 1; n <= f.count; ++n) {
      const int at = TConfigImage::at(f.offset, n, f.elemSize);
      if (std::memcmp(written.data() + at, meter.data() + at, static_cast<size_t>(f.elemSize)) == 0) continue;
      names.push_back(f.count == 1 ? std::string(f.name) : std::string(f.name) + "[" + std::to_string(n) + "]");
    }
  }
  return names;
}

}  // namespace orbis
