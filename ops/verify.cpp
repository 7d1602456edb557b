#include "verify.h"

#include <array>
#include <cstdio>

#include "model/configcompare.h"
#include "model/fieldcatalogue.h"

namespace orbis {

std::vector<std::string> differingFields(const TConfigImage& written, const TConfigImage& meter) {
  std::vector<std::string> names;
  std::array<uint8_t, kImageSize> covered{};
  std::array<bool, kImageSize> touched{};
  for (const FieldItem& it : fieldItems()) {
    if (!it.def->written) continue;
    bool differs = false;
    for (int at = it.offset; at < it.offset + it.size; ++at) {
      covered[static_cast<size_t>(at)] |= it.bits;
      touched[static_cast<size_t>(at)] = true;
      differs |= ((written.u8(at) ^ meter.u8(at)) & it.bits) != 0;
    }
    if (differs) names.push_back(itemLabel(it));
  }
  // A written byte is written whole: its bits that no field names are compared too.
  for (int at = 0; at < kImageSize; ++at) {
    if (!touched[static_cast<size_t>(at)] || ((written.u8(at) ^ meter.u8(at)) & ~covered[static_cast<size_t>(at)] & 0xFF) == 0)
      continue;
    char where[8];
    std::snprintf(where, sizeof where, "0x%03X", at);
    names.push_back(std::string(kOtherBytes) + " " + where);
  }
  return names;
}

}  // namespace orbis
