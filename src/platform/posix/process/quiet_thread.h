#pragma once

#include <pthread.h>
#include <signal.h>

#include <thread>
#include <type_traits>
#include <utility>

#include "platform/posix/process/signals.h"

namespace foxtone {

// Starts a thread with every signal blocked, so signals reach the program thread only. A fault
// in the thread itself must still reach the crash handler, or the terminal stays broken: the
// crash signals stay unblocked, and the thread has a stack of its own for the handler, which a
// stack overflow would otherwise leave without one.
template <typename F>
std::thread StartQuietThread(F&& body) {
  const sigset_t all = AllButCrashSignals();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread thread([body = std::decay_t<F>(std::forward<F>(body))]() mutable {
    const AlternateSignalStack handlerStack;
    body();
  });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

}  // namespace foxtone
