#pragma once

#include <signal.h>

#include <functional>

namespace foxtone {

// Thrown at the program thread's next wait point once a termination signal arrived: main tears
// down cleanly and then calls ExitBySignal.
struct SignalExit {
  int signal;
};

// Installs the handlers once (later calls do nothing) for every signal whose default action
// ends the process; signals ignored at start stay ignored. Termination signals (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM,
// SIGPROF, SIGPWR, SIGIO, SIGSTKFLT and the real-time signals) are recorded and wake
// SignalWakeFd(); a second one before the first was served runs the emergency actions and ends
// the process at once. Crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS,
// SIGTRAP) run the emergency actions and then take their default action. SIGTSTP from outside
// and SIGCONT are served at the next wait point.
void InstallSignalHandlers();

// Called at every wait point of the program thread: throws SignalExit when a termination is
// pending, and serves a pending stop (the terminal is handed back, the process stops, and on
// SIGCONT it takes the terminal again).
void ServePendingSignals();

// Ends the process the way `signal` does by default, after the clean teardown.
[[noreturn]] void ExitBySignal(int signal);

// Readable whenever a signal arrived; ServePendingSignals() empties it.
int SignalWakeFd();

// Records a termination as if `signal` had arrived (the terminal hung up under us).
void RequestTermination(int signal);

// Actions run in a crash signal handler, so they must be async-signal-safe. At most 8.
void AddEmergencyAction(void (*action)());

// What the terminal does around a stop from outside; empty functions remove them.
void SetStopHooks(std::function<void()> beforeStop, std::function<void()> afterContinue);
// More to do around a stop (unkeying the transmitter): run before the terminal's hook on the
// way into the stop, after it on the way out. Empty functions remove them.
void SetOuterStopHooks(std::function<void()> beforeStop, std::function<void()> afterContinue);

// True once after one or more terminal resizes.
bool TakeResizePending();
// Readable while a resize is pending (-1 if none could be made: then a resize wakes
// SignalWakeFd()). SIGWINCH stays blocked on the thread that installed the handlers, so a storm
// of resizes costs nothing until TakeResizePending() looks.
int ResizeFd();

// Every signal but the crash signals: a helper thread blocks these, so that signals from
// outside reach the program thread only while a fault in the thread still reaches its handler.
sigset_t AllButCrashSignals();

}  // namespace foxtone
