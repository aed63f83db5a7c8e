#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <utility>

#include "platform/posix/process/signals.h"

namespace foxtone {

// Starts a thread with every signal blocked, so signals reach the program thread only. A fault
// in the thread itself must still reach the crash handler, or the terminal stays broken.
template <typename F>
std::thread StartQuietThread(F&& body) {
  const sigset_t all = AllButCrashSignals();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread thread(std::forward<F>(body));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

}  // namespace foxtone
