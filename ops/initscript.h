// The initialisation's default configuration, as the list of block writes
// the meter gets, per model family and erase choice. The initialisation sends
// it step by step; the typical-configuration generator applies it to an
// empty image.
#pragma once

#include <string>
#include <vector>

#include "model/configimage.h"

namespace orbis {

enum class InitFamily {
  Default,       // "ZIR-26", "ORB-26", or no type text
  FourFlow,      // "ORB-24"
  ThirdProduct,  // "NAV05K"
};

// From the upper-cased device-type text; "ORB-24" is tested before "NAV05K".
InitFamily initFamilyOf(const std::string& upperTypeText);

struct InitStep {
  std::string name;            // "A1" .. "H11"; "G" stands for the G steps the four-flow-channel family skips
  int address = 0;             // configuration memory address = image offset
  std::vector<uint8_t> bytes;  // one WriteBlock; empty sends nothing
  int advance = 0;             // progress bar advance after the step
};

// Steps A, B (four-flow-channel family), C, D (eraseFlow), E (eraseTP), F,
// G (all but the four-flow-channel family), H, in the order they are sent.
std::vector<InitStep> initScript(InitFamily family, bool eraseFlow, bool eraseTP);

// The script's writes, in order, on an image.
void applyInitScript(const std::vector<InitStep>& script, TConfigImage& image);

}  // namespace orbis
