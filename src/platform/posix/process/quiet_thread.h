#pragma once

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/posix/process/signals.h"

namespace foxtone {

// Starts a thread with every signal blocked, so signals reach the program thread only. A fault
// in the thread itself must still reach the crash handler, or the terminal stays broken: the
// crash signals stay unblocked, and the thread has a stack of its own for the handler, which a
// stack overflow would otherwise leave without one. A thread that cannot be started throws
// std::system_error naming pthread_create; the calling thread's signals are as before either
// way (left blocked, it would be deaf to them).
template <typename F>
std::thread StartQuietThread(F&& body) {
  const sigset_t all = AllButCrashSignals();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &all, &old);
  std::thread thread;
  try {
    thread = std::thread([body = std::decay_t<F>(std::forward<F>(body))]() mutable {
      const AlternateSignalStack handlerStack;
      body();
    });
  } catch (const std::system_error& error) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw std::system_error(error.code(), "pthread_create");
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return thread;
}

}  // namespace foxtone
