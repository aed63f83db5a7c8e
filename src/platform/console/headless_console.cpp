/*
 * Polls run the given callback and yield no key; waiting throws.
 */
#include "platform/console/headless_console.h"

namespace foxtone {

std::string HeadlessConsole::PollKey() {
  if (atPoll_) atPoll_();
  return "";
}

std::string HeadlessConsole::WaitKey() { throw NoKeyToWaitFor(); }

}  // namespace foxtone
