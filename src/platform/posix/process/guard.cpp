#include "platform/posix/process/guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace foxtone {
namespace {

// Written by the program, read by the guard once the program is gone.
struct GuardShared {
  TerminalRescue rescue;
  std::atomic<bool> endedCleanly{false};
};
static_assert(std::atomic<bool>::is_always_lock_free);

GuardShared gLocal;
GuardShared* gShared = &gLocal;

// Sleeps for `span`, whatever wakes it.
void SleepFor(std::chrono::milliseconds span) {
  timespec left{static_cast<time_t>(span.count() / 1000),
                static_cast<long>(span.count() % 1000) * 1'000'000};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// One try of the last resort, in a process of its own so that a try that hangs (a rig that
// does not answer) can be cut short, by the alarm, without the guard.
bool TryOnce(const std::function<bool()>& lastResort, std::chrono::milliseconds bound) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    ::signal(SIGALRM, SIG_DFL);
    itimerval alarm{};
    alarm.it_value.tv_sec = static_cast<time_t>(bound.count() / 1000);
    alarm.it_value.tv_usec = static_cast<suseconds_t>(bound.count() % 1000 * 1000);
    setitimer(ITIMER_REAL, &alarm, nullptr);
    _exit(lastResort() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void KeepTrying(const std::function<bool()>& lastResort, const GuardTiming& timing) {
  const auto giveUpAt = std::chrono::steady_clock::now() + timing.keepTrying;
  std::chrono::milliseconds backoff = timing.firstBackoff;
  while (!TryOnce(lastResort, timing.tryBound)) {
    if (std::chrono::steady_clock::now() + backoff > giveUpAt) return;
    SleepFor(backoff);
    backoff = std::min(backoff * 2, timing.longestBackoff);
  }
}

[[noreturn]] void Guard(int programGone, const std::function<bool()>& lastResort,
                        const GuardTiming& timing) {
  // Nothing meant for the program reaches the guard: not the terminal's signals (it is in no
  // foreground process group), not a signal to the program's group, none it can ignore.
  setpgid(0, 0);
  prctl(PR_SET_NAME, "foxtone-guard");
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_IGN);
  }
  // Ignored, it would take the tries' ends away from waitpid.
  ::signal(SIGCHLD, SIG_DFL);
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_UNBLOCK, &all, nullptr);
  // What a library says in the last resort is nobody's business on the screen.
  if (const int null = open("/dev/null", O_WRONLY | O_CLOEXEC); null >= 0) {
    dup2(null, STDERR_FILENO);
    close(null);
  }

  char byte = 0;
  for (;;) {
    const ssize_t n = read(programGone, &byte, 1);
    if (n == 0 || (n < 0 && errno != EINTR)) break;
  }
  if (!gShared->endedCleanly.load()) {
    // Standard output belongs to a background process group now: SIGTTOU is ignored, so the
    // bytes and the modes still get through.
    RescueTerminal(gShared->rescue);
    if (lastResort) KeepTrying(lastResort, timing);
  }
  _exit(0);
}

}  // namespace

TerminalRescue& SharedTerminalRescue() { return gShared->rescue; }

bool StartGuard(std::function<bool()> lastResort, GuardTiming timing) {
  if (gShared != &gLocal) return true;
  void* page =
      mmap(nullptr, sizeof(GuardShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return false;
  // Only the program holds the write end: it closes when the program is gone.
  int programGone[2];
  if (pipe2(programGone, O_CLOEXEC) != 0) {
    munmap(page, sizeof(GuardShared));
    return false;
  }
  gShared = new (page) GuardShared;
  const pid_t guard = fork();
  if (guard == 0) {
    close(programGone[1]);
    Guard(programGone[0], lastResort, timing);
  }
  close(programGone[0]);
  if (guard < 0) {
    close(programGone[1]);
    gShared = &gLocal;
    munmap(page, sizeof(GuardShared));
    return false;
  }
  return true;
}

bool GuardStarted() { return gShared != &gLocal; }

void EndedCleanly() { gShared->endedCleanly.store(true); }

}  // namespace foxtone
