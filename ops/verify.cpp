/*
 * Reduces a comparison of the written image with the meter's to the labels of their differences.
 */
#include "verify.h"

#include "model/configcompare.h"

namespace orbis {

std::vector<std::string> differingFields(const TConfigImage& written, const TConfigImage& meter) {
  std::vector<std::string> names;
  for (const FieldDifference& d : compareImages(written, meter, {true, true})) names.push_back(d.label());
  return names;
}

}  // namespace orbis
