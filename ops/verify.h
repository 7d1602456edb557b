// The fields the write puts into the meter from the program: everything the
// store of the systems writes and the device-wide fields put back over the
// meter's own image. After a write they are read back and compared.
#pragma once

#include <string>
#include <vector>

#include "model/configimage.h"

namespace orbis {

struct WrittenField {
  const char* name;
  int offset;
  int count;     // elements; 1 for a single field
  int elemSize;  // bytes per element
};

const std::vector<WrittenField>& writtenFields();

// The written fields whose bytes differ between the two images, by name, an
// array element as "Gmax[2]".
std::vector<std::string> differingFields(const TConfigImage& written, const TConfigImage& meter);

}  // namespace orbis
