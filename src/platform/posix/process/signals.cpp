#include "platform/posix/process/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <utility>
#include <vector>

namespace foxtone {
namespace {

// Every signal whose default action ends the process is one or the other. Those that a fault
// of the process raises are crash signals; the others come from outside (or from a limit) and
// are served at the next wait point.
constexpr int kNamedTerminationSignals[] = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,
                                            SIGUSR2,   SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ,
                                            SIGVTALRM, SIGPROF, SIGPWR,  SIGIO,   SIGSTKFLT};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

// The named ones and the real-time signals (their range is known only at run time).
std::vector<int> TerminationSignals() {
  std::vector<int> signals(std::begin(kNamedTerminationSignals),
                           std::end(kNamedTerminationSignals));
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

constexpr int kMaxEmergencyActions = 8;

std::atomic<int> gTermination{0};
std::atomic<bool> gStopPending{false};
std::atomic<bool> gContinued{false};
std::atomic<bool> gResized{false};
std::atomic<int> gResizeFd{-1};
std::atomic<int> gWakeRead{-1};
std::atomic<int> gWakeWrite{-1};
std::atomic<void (*)()> gEmergencyActions[kMaxEmergencyActions];
std::atomic<int> gEmergencyActionCount{0};
bool gInstalled = false;
std::function<void()> gBeforeStop;
std::function<void()> gAfterContinue;
std::function<void()> gOuterBeforeStop;
std::function<void()> gOuterAfterContinue;
// A crash by stack overflow still needs a stack to restore the terminal on.
alignas(16) char gAlternateStack[64 * 1024];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

void Wake() {
  const int savedErrno = errno;
  const int fd = gWakeWrite.load();
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);  // a full pipe is awake anyway
  }
  errno = savedErrno;
}

void RunEmergencyActions() {
  const int count = gEmergencyActionCount.load();
  for (int i = 0; i < count && i < kMaxEmergencyActions; ++i) {
    if (void (*action)() = gEmergencyActions[i].load()) action();
  }
}

void SetDefaultAndUnblock(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

extern "C" void OnTermination(int signal) {
  int expected = 0;
  if (!gTermination.compare_exchange_strong(expected, signal)) {
    // The first request was not served: the program is stuck somewhere, so leave now.
    RunEmergencyActions();
    SetDefaultAndUnblock(signal);
    raise(signal);
  }
  Wake();
}

extern "C" void OnCrash(int signal) {
  RunEmergencyActions();
  // The handler was reset on entry; the fault repeats or the raised signal is delivered on
  // return, now with its default action (and core dump).
  raise(signal);
}

extern "C" void OnStop(int) {
  gStopPending.store(true);
  Wake();
}

extern "C" void OnContinue(int) {
  gContinued.store(true);
  Wake();
}

// Runs only on a thread that does not block SIGWINCH (one a library started unblocked);
// the program's own threads leave resizes to ResizeFd().
extern "C" void OnResize(int) {
  gResized.store(true);
  Wake();
}

bool IsIgnored(int signal) {
  struct sigaction old {};
  sigaction(signal, nullptr, &old);
  return (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN;
}

void Install(int signal, void (*handler)(int), int flags, const sigset_t& mask) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_mask = mask;
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

void DrainWake() {
  const int fd = gWakeRead.load();
  if (fd < 0) return;
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

void InstallSignalHandlers() {
  if (gInstalled) return;
  gInstalled = true;

  int pipeFds[2];
  if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) == 0) {
    gWakeRead.store(pipeFds[0]);
    gWakeWrite.store(pipeFds[1]);
  }
  stack_t stack{};
  stack.ss_sp = gAlternateStack;
  stack.ss_size = sizeof gAlternateStack;
  sigaltstack(&stack, nullptr);

  // Handlers of one kind do not interrupt each other.
  const std::vector<int> terminationSignals = TerminationSignals();
  sigset_t terminationMask;
  sigemptyset(&terminationMask);
  for (int signal : terminationSignals) sigaddset(&terminationMask, signal);
  for (int signal : terminationSignals) {
    if (!IsIgnored(signal)) Install(signal, OnTermination, SA_RESTART, terminationMask);
  }
  sigset_t crashMask;
  sigemptyset(&crashMask);
  for (int signal : kCrashSignals) sigaddset(&crashMask, signal);
  for (int signal : kCrashSignals) {
    if (!IsIgnored(signal)) {
      Install(signal, OnCrash, static_cast<int>(SA_RESETHAND | SA_ONSTACK), crashMask);
    }
  }
  sigset_t empty;
  sigemptyset(&empty);
  if (!IsIgnored(SIGTSTP)) Install(SIGTSTP, OnStop, SA_RESTART, empty);
  Install(SIGCONT, OnContinue, SA_RESTART, empty);
  Install(SIGWINCH, OnResize, SA_RESTART, empty);
  // Resizes are read from a descriptor rather than handled: while SIGWINCH is blocked, a storm
  // of them is one pending signal and wakes nothing, until the terminal looks again.
  sigset_t resize;
  sigemptyset(&resize);
  sigaddset(&resize, SIGWINCH);
  gResizeFd.store(signalfd(-1, &resize, SFD_NONBLOCK | SFD_CLOEXEC));
  if (gResizeFd.load() >= 0) pthread_sigmask(SIG_BLOCK, &resize, nullptr);
}

void ServePendingSignals() {
  DrainWake();
  if (const int signal = gTermination.load()) throw SignalExit{signal};
  if (gStopPending.exchange(false)) {
    if (gOuterBeforeStop) gOuterBeforeStop();
    if (gBeforeStop) gBeforeStop();
    struct sigaction ours {};
    sigaction(SIGTSTP, nullptr, &ours);
    SetDefaultAndUnblock(SIGTSTP);
    // Stops here unless the process group is orphaned (then nobody could continue it and the
    // kernel ignores the stop); either way the terminal is taken back below.
    raise(SIGTSTP);
    sigaction(SIGTSTP, &ours, nullptr);
    gContinued.store(true);
  }
  if (gContinued.exchange(false)) {
    if (gAfterContinue) gAfterContinue();
    if (gOuterAfterContinue) gOuterAfterContinue();
  }
  if (const int signal = gTermination.load()) throw SignalExit{signal};
}

void ExitBySignal(int signal) {
  SetDefaultAndUnblock(signal);
  raise(signal);
  _exit(128 + signal);  // a signal whose default action does not end the process
}

int SignalWakeFd() { return gWakeRead.load(); }

void RequestTermination(int signal) {
  int expected = 0;
  gTermination.compare_exchange_strong(expected, signal);
  Wake();
}

void AddEmergencyAction(void (*action)()) {
  const int index = gEmergencyActionCount.load();
  if (index >= kMaxEmergencyActions) return;
  gEmergencyActions[index].store(action);
  gEmergencyActionCount.store(index + 1);
}

void SetStopHooks(std::function<void()> beforeStop, std::function<void()> afterContinue) {
  gBeforeStop = std::move(beforeStop);
  gAfterContinue = std::move(afterContinue);
}

void SetOuterStopHooks(std::function<void()> beforeStop, std::function<void()> afterContinue) {
  gOuterBeforeStop = std::move(beforeStop);
  gOuterAfterContinue = std::move(afterContinue);
}

bool TakeResizePending() {
  bool resized = gResized.exchange(false);
  if (const int fd = gResizeFd.load(); fd >= 0) {
    signalfd_siginfo info[8];
    while (read(fd, info, sizeof info) > 0) resized = true;
  }
  return resized;
}

int ResizeFd() { return gResizeFd.load(); }

sigset_t AllButCrashSignals() {
  sigset_t set;
  sigfillset(&set);
  for (int signal : kCrashSignals) sigdelset(&set, signal);
  return set;
}

}  // namespace foxtone
