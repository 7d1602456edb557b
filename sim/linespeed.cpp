// Kept apart: <asm/termbits.h>, which has the termios2 that carries the
// speed as a number, cannot share a translation unit with <termios.h>.
#include "sim/linespeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace orbis::sim {

uint32_t lineSpeed(int fd) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return 0;
  return tio.c_ospeed;
}

bool setLineSpeed(int fd, uint32_t baud) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_cflag &= ~CBAUD;
  tio.c_cflag |= BOTHER;
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  return ioctl(fd, TCSETS2, &tio) == 0;
}

}  // namespace orbis::sim
