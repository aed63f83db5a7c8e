#pragma once

#include <functional>

#include "platform/posix/process/terminal_rescue.h"

namespace foxtone {

// Starts the guard: a small process of its own (in a process group of its own, ignoring every
// signal it can) that sleeps until this process is gone, however it ended, kill -9 and a fault
// on a library's thread included. Unless EndedCleanly() was called by then, it gives the
// terminal back if the program still held it and runs `lastResort` (unkeying the transmitter),
// with nothing of its own on the screen. The program keeps its process id, its signals and its
// exit status. Call while the process has one thread, before the rescue is armed; `lastResort`
// may use only what exists now. False when no guard could be started.
bool StartGuard(std::function<void()> lastResort);

// The program has given back the terminal and unkeyed by itself: the guard has nothing to do.
void EndedCleanly();

}  // namespace foxtone
