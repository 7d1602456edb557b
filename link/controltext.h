// Control characters in a text that goes to a device or a system call as it
// is (a modem command, a port's name): a CR would end a modem command there
// and make the rest another; a NUL would cut a name short.
#pragma once

#include <string>
#include <string_view>

namespace orbis {

// The first control character (C0 or DEL) in text, as \xNN (\r, \n and \t as
// such); empty when there is none.
std::string controlCharacterIn(std::string_view text);

}  // namespace orbis
