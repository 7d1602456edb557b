// The fields the write puts into the meter from the program (those the
// catalogue marks written): everything the store of the systems writes and
// the device-wide fields put back over the meter's own image. After a write
// they are read back and compared.
#pragma once

#include <string>
#include <vector>

#include "model/configimage.h"

namespace orbis {

// The written fields whose bits differ between the two images, each named as
// the catalogue labels it ("Канал расхода 2: Gв"); other bits of a byte a
// written field shares are named as other bytes by offset.
std::vector<std::string> differingFields(const TConfigImage& written, const TConfigImage& meter);

// The blocks (0-based) in which a byte marked in `written` (its bytes that
// went to the meter) differs between `expected` and `meter`.
std::vector<int> differingBlocks(const TConfigImage& expected, const TConfigImage& meter,
                                 const std::vector<bool>& written);

}  // namespace orbis
