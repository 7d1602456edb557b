// Moving a configuration image to and from the emulator's byte vectors.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "model/configimage.h"

namespace orbis::test {

inline std::vector<uint8_t> bytesOf(const TConfigImage& img) { return {img.data(), img.data() + kImageSize}; }

inline TConfigImage imageOf(const std::vector<uint8_t>& bytes) {
  TConfigImage img;
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), kImageSize), img.data());
  return img;
}

}  // namespace orbis::test
