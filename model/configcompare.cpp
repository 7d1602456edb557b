#include "configcompare.h"

#include <array>
#include <cstdio>

#include "fieldcatalogue.h"

namespace orbis {

const char* const kOtherBytes = "Прочие байты";

namespace {

std::string hex3(int offset) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%03X", offset);
  return s;
}

// The save's consent to close gaps, given without asking anybody.
class ConsentingView : public NullSlotView {
 public:
  bool question(const std::string&, const std::string&) override { return true; }
};

}  // namespace

TConfigImage storedImage(const Workspace& ws) {
  ConsentingView view;
  Workspace copy = ws;
  copy.setView(&view);
  return copy.StoreSystems() ? copy.ConfigImage : ws.ConfigImage;
}

std::string FieldDifference::label() const { return group.empty() ? name : group + ": " + name; }

std::string FieldDifference::line() const {
  const std::string change = here + " → " + there + (unit.empty() ? "" : " " + unit);
  return group.empty() ? name + ": " + change : group + ": " + name + " " + change;
}

std::string FieldDifference::lineWithBytes() const {
  return line() + "  [" + hex3(offset) + ": " + hereBytes + " → " + thereBytes + "]";
}

std::vector<FieldDifference> compareImages(const TConfigImage& here, const TConfigImage& there) {
  std::vector<FieldDifference> out;
  std::array<uint8_t, kImageSize> covered{};
  for (const FieldItem& it : fieldItems()) {
    bool differs = false;
    for (int i = 0; i < it.size; ++i) {
      const int at = it.offset + i;
      covered[static_cast<size_t>(at)] |= it.bits;
      differs |= ((here.u8(at) ^ there.u8(at)) & it.bits) != 0;
    }
    if (!differs) continue;
    out.push_back({groupTitle(it), itemName(it), it.def->unit, itemText(it, here), itemText(it, there), it.offset,
                   it.size, hexBytes(here, it.offset, it.size), hexBytes(there, it.offset, it.size)});
  }
  // Runs of neighbouring bytes that differ in bits no field covers.
  auto strayAt = [&](int at) {
    return ((here.u8(at) ^ there.u8(at)) & ~covered[static_cast<size_t>(at)] & 0xFF) != 0;
  };
  for (int at = 0; at < kImageSize;) {
    if (!strayAt(at)) {
      ++at;
      continue;
    }
    int end = at + 1;
    while (end < kImageSize && strayAt(end)) ++end;
    const int size = end - at;
    const std::string where = size == 1 ? hex3(at) : hex3(at) + ".." + hex3(end - 1);
    const std::string a = hexBytes(here, at, size), b = hexBytes(there, at, size);
    out.push_back({"", std::string(kOtherBytes) + " " + where, "", a, b, at, size, a, b});
    at = end;
  }
  return out;
}

}  // namespace orbis
