/*
 * Sends the stored undo bytes to standard output, then restores the saved modes on standard input.
 */
#include "platform/posix/process/terminal_rescue.h"

#include <unistd.h>

namespace foxtone {

bool RescueTerminal(TerminalRescue& rescue) {
  // The atomic exchange lets only one caller restore per arming.
  if (!rescue.armed.exchange(false)) return false;
  std::size_t done = 0;
  while (done < rescue.length) {
    const ssize_t n = write(STDOUT_FILENO, rescue.bytes + done, rescue.length - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &rescue.saved);
  return true;
}

}  // namespace foxtone
