// The lines a failed operation's message gets after its own first line: the
// cause the link saw in the exchange that failed and what the engineer can
// do about it. The window and orbis-cli show the same lines.
#pragma once

#include <cstdint>
#include <string>

#include "app/settings.h"
#include "link/umod07.h"

namespace orbis {

// "Причина: ...\rwhat to do", or empty when the link names no cause (a port
// problem has lines of its own). failure: the exchange that failed; tally:
// what the whole operation got, which the counts in the text are of.
// settings tell whether the meter is on a cable, behind a network or behind
// a modem, and give the speed and time-outs named. tb: the link's Tb in
// effect, ms.
std::string failureCauseLines(const LinkFailure& failure, const LinkTally& tally, const Settings& settings,
                              uint32_t tb);

// The line after "Неизвестный тип прибора." for a write to a meter whose type
// the program reads but does not write to.
std::string readOnlyTypeLine(const std::string& typeText);

}  // namespace orbis
