#include "platform/posix/process/guard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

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

// A last resort that hangs (a rig that does not answer) must not keep the guard forever.
constexpr unsigned kLastResortSeconds = 30;

[[noreturn]] void Guard(int programGone, const std::function<void()>& lastResort) {
  // Nothing meant for the program reaches the guard: not the terminal's signals (it is in no
  // foreground process group), not a signal to the program's group, none it can ignore.
  setpgid(0, 0);
  prctl(PR_SET_NAME, "foxtone-guard");
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::signal(signal, SIG_IGN);
  }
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
    if (lastResort) {
      ::signal(SIGALRM, SIG_DFL);
      alarm(kLastResortSeconds);
      lastResort();
    }
  }
  _exit(0);
}

}  // namespace

TerminalRescue& SharedTerminalRescue() { return gShared->rescue; }

bool StartGuard(std::function<void()> lastResort) {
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
    Guard(programGone[0], lastResort);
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

void EndedCleanly() { gShared->endedCleanly.store(true); }

}  // namespace foxtone
