/*
 * Raises signals in child processes and judges the handlers by how each child ends: its exit code,
 * the signal that killed it, and what it wrote to stderr. A termination signal is first only noted
 * and later thrown as SignalExit at a wait point, while a second one or a crash signal runs the
 * emergency actions and kills the process. The handlers must be installed before the signal is
 * raised.
 */
#include "platform/posix/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace foxtone {
namespace {

// Signal state is process-wide, so each case runs in a child process of its own, started
// afresh (other tests of this executable leave threads behind a plain fork would copy).
class InChild {
 protected:
  // Runs while the fixture is built, so the style is set before the test body reaches its
  // EXPECT_EXIT.
  InChild() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void WriteMarker() {
  const char marker[] = "emergency action ran\n";
  // Uses write because this runs inside a signal handler, where buffered stdio is not
  // async-signal-safe. The size less one leaves out the terminating zero.
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, marker, sizeof marker - 1);
}

// Returns the signal number on success. The other results, 0 for nothing thrown, 100 for no
// wake-up and 101 for a wake pipe still readable, match none of the signals tested.
int ServeAfter(int signal) {
  InstallSignalHandlers();
  raise(signal);
  pollfd wake{SignalWakeFd(), POLLIN, 0};
  // A zero timeout is enough: raise returns only after the handler has run.
  if (poll(&wake, 1, 0) != 1) return 100;  // the wake pipe must be readable
  try {
    ThrowIfTerminationPending();
  } catch (const SignalExit& exit) {
    // Served once, the wake pipe is empty again.
    return poll(&wake, 1, 0) == 0 ? exit.signal : 101;
  }
  return 0;
}

class TerminationSignal : public testing::TestWithParam<int>, protected InChild {};

TEST_P(TerminationSignal, IsThrownAtTheNextWaitPoint) {
  EXPECT_EXIT(_exit(ServeAfter(GetParam())), testing::ExitedWithCode(GetParam()), "");
}

TEST_P(TerminationSignal, EndsTheProcessByThatSignalAfterTheTeardown) {
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        raise(GetParam());
        ExitBySignal(GetParam());
      },
      testing::KilledBySignal(GetParam()), "");
}

// The first SIGTERM only becomes pending, so the child lives on to raise the second signal, and it
// is the second that must show as the cause of death.
TEST_P(TerminationSignal, ASecondOneEndsTheProcessAtOnceAfterTheEmergencyActions) {
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        AddEmergencyAction(&WriteMarker);
        raise(SIGTERM);
        raise(GetParam());
        _exit(0);
      },
      testing::KilledBySignal(GetParam()), "emergency action ran");
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT));

class CrashSignal : public testing::TestWithParam<int>, protected InChild {};

TEST_P(CrashSignal, RunsTheEmergencyActionsThenTheDefaultAction) {
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        AddEmergencyAction(&WriteMarker);
        raise(GetParam());
        _exit(0);
      },
      testing::KilledBySignal(GetParam()), "emergency action ran");
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashSignal,
                         testing::Values(SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT));

class Signals : public testing::Test, protected InChild {};

TEST_F(Signals, ARequestedTerminationIsThrownLikeASignal) {
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        RequestTermination(SIGHUP);
        try {
          ThrowIfTerminationPending();
        } catch (const SignalExit& exit) {
          _exit(exit.signal);
        }
        _exit(0);
      },
      testing::ExitedWithCode(SIGHUP), "");
}

TEST_F(Signals, NothingPendingThrowsNothing) {
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        ThrowIfTerminationPending();
        _exit(7);
      },
      testing::ExitedWithCode(7), "");
}

TEST_F(Signals, AnIgnoredSignalStaysIgnored) {
  EXPECT_EXIT(
      {
        signal(SIGHUP, SIG_IGN);
        InstallSignalHandlers();
        raise(SIGHUP);
        ThrowIfTerminationPending();
        _exit(7);
      },
      testing::ExitedWithCode(7), "");
}

TEST_F(Signals, AResizeIsReportedOnce) {
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        raise(SIGWINCH);
        const bool first = TakeResizePending();
        const bool second = TakeResizePending();
        _exit(first && !second ? 7 : 1);
      },
      testing::ExitedWithCode(7), "");
}

TEST_F(Signals, AContinueTakesTheTerminalBack) {
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        static int resumed = 0;
        SetStopHooks([] {}, [] { ++resumed; });
        raise(SIGCONT);
        ThrowIfTerminationPending();
        ThrowIfTerminationPending();
        _exit(resumed == 1 ? 7 : 1);
      },
      testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace foxtone
