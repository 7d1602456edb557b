/*
 * Finds the first control character of a text and spells it printably, so one result is both the
 * test and the text to show.
 */
#include "link/controltext.h"

#include <cstdio>

namespace orbis {

std::string controlCharacterIn(std::string_view text) {
  for (const char c : text) {
    // As a signed char, a UTF-8 byte from 0x80 up would be negative and count as a control
    // character.
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) continue;
    if (c == '\r') return "\\r";
    if (c == '\n') return "\\n";
    if (c == '\t') return "\\t";
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02X", b);
    return hex;
  }
  return {};
}

}  // namespace orbis
