#pragma once

#include <signal.h>

#include <chrono>
#include <cstddef>
#include <functional>

namespace foxtone {

// Thrown at the program thread's next wait point once a termination signal arrived: main takes
// the way out (Teardown::EndBySignal), which ends by ExitBySignal.
struct SignalExit {
  int signal;
};

// Installs the handlers once (later calls do nothing) for every signal whose default action
// ends the process; signals ignored at start stay ignored. Termination signals (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ, SIGVTALRM,
// SIGPROF, SIGPWR, SIGIO, SIGSTKFLT and the real-time signals) are recorded and wake
// SignalWakeFd(); the first is served at the next wait point. A second one lets the teardown
// finish (closing a terminal sends two SIGHUPs at once); a third, or a way out that outlasts
// SetTeardownBound(), runs the emergency actions and ends the process at once. Crash signals
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP) run the emergency actions and
// then take their default action. SIGTSTP from outside and SIGCONT are served at the next
// wait point.
// Throws std::system_error, with nothing installed, when the wake-up cannot be made.
void InstallSignalHandlers();

// Called at every wait point of the program thread: throws SignalExit when a termination is
// pending, and serves a pending stop (the terminal is handed back, the process stops, and on
// SIGCONT it takes the terminal again).
void ServePendingSignals();

// Ends the process the way `signal` does by default, after the clean teardown.
[[noreturn]] void ExitBySignal(int signal);

// Readable whenever a signal arrived; ServePendingSignals() empties it.
int SignalWakeFd();

// Records a termination as if `signal` had arrived (the terminal hung up under us). It counts
// as no signal towards the emergency path, but starts the bound.
void RequestTermination(int signal);

// How long the way out may take, counted from the first termination (or from BeginTeardown(),
// whichever comes first): past it the emergency actions run and the process ends by that
// signal, or with BeginTeardown's status. Zero, the default, sets no bound.
void SetTeardownBound(std::chrono::milliseconds bound);
// The program begins its way out by itself, to end with `status`: the bound starts unless a
// termination started it already.
void BeginTeardown(int status);
// The way out is done and the process ends by itself now: the bound no longer runs.
void EndTeardown();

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

// While it lives, the thread that made it has a stack of its own for signal handlers, so that
// a stack overflow on the thread still reaches the crash handler.
class AlternateSignalStack {
 public:
  AlternateSignalStack();
  ~AlternateSignalStack();
  AlternateSignalStack(const AlternateSignalStack&) = delete;
  AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

 private:
  void* memory_ = nullptr;
  std::size_t bytes_ = 0;
  bool installed_ = false;
};

// Every signal but the crash signals: a helper thread blocks these, so that signals from
// outside reach the program thread only while a fault in the thread still reaches its handler.
sigset_t AllButCrashSignals();

}  // namespace foxtone
