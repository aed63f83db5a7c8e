#include "platform/posix/process/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <system_error>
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
// Closing a terminal sends two SIGHUPs within a millisecond: the shell's, then the kernel's.
// Only a third termination signal means the way out is not wanted.
constexpr int kSignalsLettingTheTeardownFinish = 2;
constexpr long long kNanosecondsPerSecond = 1'000'000'000;

// The first termination, the one that is served.
std::atomic<int> gTermination{0};
std::atomic<int> gTerminationSignals{0};
// The bound on the way out: a timer made at installation, armed from a handler.
timer_t gBoundTimer{};
std::atomic<bool> gBoundTimerMade{false};
std::atomic<long long> gBoundNanoseconds{0};
std::atomic<bool> gBoundArmed{false};
std::atomic<int> gTeardownStatus{0};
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
// The crash handler's stack on the thread that installs the handlers; the threads the program
// starts make their own (AlternateSignalStack, in StartQuietThread).
constexpr std::size_t kAlternateStackBytes = 64 * 1024;
alignas(16) char gAlternateStack[kAlternateStackBytes];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
              std::atomic<long long>::is_always_lock_free);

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

// Async-signal-safe (timer_settime is): starts the bound once.
void ArmBound() {
  const long long nanoseconds = gBoundNanoseconds.load();
  if (nanoseconds <= 0 || !gBoundTimerMade.load() || gBoundArmed.exchange(true)) return;
  itimerspec expiry{};
  expiry.it_value.tv_sec = static_cast<time_t>(nanoseconds / kNanosecondsPerSecond);
  expiry.it_value.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
  timer_settime(gBoundTimer, 0, &expiry, nullptr);
}

[[noreturn]] void LeaveAtOnce(int signal) {
  RunEmergencyActions();
  if (signal != 0) {
    SetDefaultAndUnblock(signal);
    raise(signal);
    _exit(128 + signal);
  }
  _exit(gTeardownStatus.load());
}

extern "C" void OnTermination(int signal, siginfo_t* info, void*) {
  // The way out took longer than its bound: it hangs somewhere, so leave now.
  if (info != nullptr && info->si_code == SI_TIMER) LeaveAtOnce(gTermination.load());
  int expected = 0;
  const bool first = gTermination.compare_exchange_strong(expected, signal);
  if (gTerminationSignals.fetch_add(1) + 1 > kSignalsLettingTheTeardownFinish) {
    LeaveAtOnce(signal);
  }
  if (first) ArmBound();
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

void InstallWithInfo(int signal, void (*handler)(int, siginfo_t*, void*), int flags,
                     const sigset_t& mask) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_mask = mask;
  action.sa_flags = flags | SA_SIGINFO;
  sigaction(signal, &action, nullptr);
}

// The bound's timer signals one of the termination handlers, which tells it by its code. A
// real-time signal, since those queue: one from outside at the same moment is not lost.
void MakeBoundTimer(const std::vector<int>& handled) {
  if (handled.empty()) return;
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = handled.back();
  if (timer_create(CLOCK_MONOTONIC, &event, &gBoundTimer) == 0) gBoundTimerMade.store(true);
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
  // Without the wake-up a signal could not end a wait.
  int pipeFds[2];
  if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::system_error(errno, std::generic_category(), "pipe2");
  }
  gInstalled = true;
  gWakeRead.store(pipeFds[0]);
  gWakeWrite.store(pipeFds[1]);
  stack_t stack{};
  stack.ss_sp = gAlternateStack;
  stack.ss_size = sizeof gAlternateStack;
  sigaltstack(&stack, nullptr);

  // Handlers of one kind do not interrupt each other.
  const std::vector<int> terminationSignals = TerminationSignals();
  sigset_t terminationMask;
  sigemptyset(&terminationMask);
  for (int signal : terminationSignals) sigaddset(&terminationMask, signal);
  std::vector<int> handled;
  for (int signal : terminationSignals) {
    if (IsIgnored(signal)) continue;
    InstallWithInfo(signal, OnTermination, SA_RESTART, terminationMask);
    handled.push_back(signal);
  }
  MakeBoundTimer(handled);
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
  if (gTermination.compare_exchange_strong(expected, signal)) ArmBound();
  Wake();
}

void SetTeardownBound(std::chrono::milliseconds bound) {
  gBoundNanoseconds.store(std::chrono::nanoseconds(bound).count());
  if (gTermination.load() != 0) ArmBound();
}

void BeginTeardown(int status) {
  gTeardownStatus.store(status);
  ArmBound();
}

void EndTeardown() {
  if (!gBoundTimerMade.load()) return;
  const itimerspec disarmed{};
  timer_settime(gBoundTimer, 0, &disarmed, nullptr);
}

AlternateSignalStack::AlternateSignalStack() {
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t pageBytes = page > 0 ? static_cast<std::size_t>(page) : 4096;
  const long least = sysconf(_SC_MINSIGSTKSZ);
  const std::size_t stackBytes =
      std::max(kAlternateStackBytes, least > 0 ? 4 * static_cast<std::size_t>(least) : 0);
  // A page below it that faults, so a handler that overflows this stack too ends there.
  bytes_ = pageBytes + (stackBytes + pageBytes - 1) / pageBytes * pageBytes;
  void* memory = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return;
  memory_ = memory;
  mprotect(memory_, pageBytes, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory_) + pageBytes;
  stack.ss_size = bytes_ - pageBytes;
  installed_ = sigaltstack(&stack, nullptr) == 0;
}

AlternateSignalStack::~AlternateSignalStack() {
  if (installed_) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  }
  if (memory_ != nullptr) munmap(memory_, bytes_);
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
