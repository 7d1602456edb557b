/*
 * Compares two configuration images, field by field through compareImages() and block by block
 * over the bytes marked as written.
 */
#include "verify.h"

#include "model/configcompare.h"

namespace orbis {

std::vector<std::string> differingFields(const TConfigImage& written, const TConfigImage& meter) {
  std::vector<std::string> names;
  for (const FieldDifference& d : compareImages(written, meter, {true, true})) names.push_back(d.label());
  return names;
}

std::vector<int> differingBlocks(const TConfigImage& expected, const TConfigImage& meter,
                                 const std::vector<bool>& written) {
  std::vector<int> blocks;
  for (int b = 0; b < kBlockCount; ++b)
    for (int i = b * kBlockSize; i < (b + 1) * kBlockSize; ++i)
      if (written[size_t(i)] && expected.u8(i) != meter.u8(i)) {
        // One differing byte is enough: leaving the inner loop here lists a block once, and the
        // numbers come out ascending.
        blocks.push_back(b);
        break;
      }
  return blocks;
}

}  // namespace orbis
