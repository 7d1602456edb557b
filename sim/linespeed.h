// The speed the other side of a terminal set on it, in bit/s (also speeds
// without a B-constant, such as 28800); 0 when it cannot be told.
#pragma once

#include <cstdint>

namespace orbis::sim {
uint32_t lineSpeed(int fd);
// Sets the terminal's speed both ways, any number of bit/s; false when refused.
bool setLineSpeed(int fd, uint32_t baud);
}
