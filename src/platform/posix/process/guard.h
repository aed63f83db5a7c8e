#pragma once

#include <chrono>
#include <functional>

#include "platform/posix/process/terminal_rescue.h"

namespace foxtone {

// How long the guard goes on trying to unkey a rig that does not take it. Long enough to
// outlast what hangs a rig's link for a while (a rigctld stopped and continued or restarted, a
// USB hub that resets, a network path that comes back), short enough that a guard does not
// linger to fight an operator who has long since taken the rig over by hand.
inline constexpr std::chrono::minutes kGuardKeepsTrying{10};

// How the guard paces its tries of the last resort.
struct GuardTiming {
  std::chrono::milliseconds firstBackoff{1000};  // doubling after each failed try
  std::chrono::milliseconds longestBackoff{30'000};
  // One try that hangs is cut short after this. A rigctld's open and unkey wait for three
  // answers of at most 2 s each; a serial rig's backend, with its retries, leaves room too.
  std::chrono::milliseconds tryBound{30'000};
  // No try begins after this, counted from the first.
  std::chrono::milliseconds keepTrying{kGuardKeepsTrying};
};

// Starts the guard: a small process of its own (in a process group of its own, ignoring every
// signal it can) that sleeps until this process is gone, however it ended, kill -9 and a fault
// on a library's thread included. Unless EndedCleanly() was called by then, it gives the
// terminal back if the program still held it and runs `lastResort` (unkeying the transmitter),
// with nothing of its own on the screen: each try in a process of its own, cut short after
// `timing.tryBound`, again with backoff until one returns true or `timing.keepTrying` has
// passed. The program keeps its process id, its signals and its exit status. Call while the
// process has one thread, before the rescue is armed; `lastResort` may use only what exists
// now. False when no guard could be started.
bool StartGuard(std::function<bool()> lastResort, GuardTiming timing = {});

// Whether StartGuard started one.
bool GuardStarted();

// The program has given back the terminal and unkeyed by itself: the guard has nothing to do.
void EndedCleanly();

}  // namespace foxtone
