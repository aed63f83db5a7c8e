#include "platform/posix/process/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace foxtone {
namespace {

// Signal state is process-wide, so each case runs in a child process of its own, started
// afresh (other tests of this executable leave threads behind a plain fork would copy).
class InChild {
 protected:
  InChild() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Every signal whose default action ends the process and that no fault raises.
std::vector<int> TerminationSignals() {
  std::vector<int> signals = {SIGINT,    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1,
                              SIGUSR2,   SIGALRM, SIGPIPE, SIGXCPU, SIGXFSZ,
                              SIGVTALRM, SIGPROF, SIGPWR,  SIGIO,   SIGSTKFLT};
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) signals.push_back(signal);
  return signals;
}

const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

std::string SignalName(const testing::TestParamInfo<int>& info) {
  if (info.param >= SIGRTMIN && info.param <= SIGRTMAX) {
    return "RTMIN" + std::to_string(info.param - SIGRTMIN);
  }
  return sigabbrev_np(info.param);
}

std::vector<int> EveryEndingSignal() {
  std::vector<int> signals = TerminationSignals();
  signals.insert(signals.end(), std::begin(kCrashSignals), std::end(kCrashSignals));
  return signals;
}

// The child starts with every one of them at its default action (the test runner ignores
// SIGPROF around the start of a child, and an ignored signal rightly stays ignored), then the
// handlers are installed.
void ResetToDefaults() {
  for (int signal : EveryEndingSignal()) ::signal(signal, SIG_DFL);
}

void InstallFromDefaults() {
  ResetToDefaults();
  InstallSignalHandlers();
}

void WriteMarker() {
  const char marker[] = "emergency action ran\n";
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, marker, sizeof marker - 1);
}

int ServeAfter(int signal) {
  InstallFromDefaults();
  raise(signal);
  pollfd wake{SignalWakeFd(), POLLIN, 0};
  if (poll(&wake, 1, 0) != 1) return 100;  // the wake pipe must be readable
  try {
    ServePendingSignals();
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
        InstallFromDefaults();
        raise(GetParam());
        ExitBySignal(GetParam());
      },
      testing::KilledBySignal(GetParam()), "");
}

TEST_P(TerminationSignal, ASecondOneEndsTheProcessAtOnceAfterTheEmergencyActions) {
  EXPECT_EXIT(
      {
        InstallFromDefaults();
        AddEmergencyAction(&WriteMarker);
        raise(SIGTERM);
        raise(GetParam());
        _exit(0);
      },
      testing::KilledBySignal(GetParam()), "emergency action ran");
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal, testing::ValuesIn(TerminationSignals()),
                         SignalName);

class CrashSignal : public testing::TestWithParam<int>, protected InChild {};

TEST_P(CrashSignal, RunsTheEmergencyActionsThenTheDefaultAction) {
  EXPECT_EXIT(
      {
        InstallFromDefaults();
        AddEmergencyAction(&WriteMarker);
        raise(GetParam());
        _exit(0);
      },
      testing::KilledBySignal(GetParam()), "emergency action ran");
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashSignal, testing::ValuesIn(kCrashSignals), SignalName);

class IgnoredSignal : public testing::TestWithParam<int>, protected InChild {};

TEST_P(IgnoredSignal, StaysIgnored) {
  EXPECT_EXIT(
      {
        ResetToDefaults();
        signal(GetParam(), SIG_IGN);
        InstallSignalHandlers();
        raise(GetParam());
        ServePendingSignals();
        struct sigaction now {};
        sigaction(GetParam(), nullptr, &now);
        _exit(now.sa_handler == SIG_IGN ? 7 : 1);
      },
      testing::ExitedWithCode(7), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignal, testing::ValuesIn(EveryEndingSignal()),
                         SignalName);

class Signals : public testing::Test, protected InChild {};

TEST_F(Signals, ARequestedTerminationIsThrownLikeASignal) {
  EXPECT_EXIT(
      {
        InstallFromDefaults();
        RequestTermination(SIGHUP);
        try {
          ServePendingSignals();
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
        InstallFromDefaults();
        ServePendingSignals();
        _exit(7);
      },
      testing::ExitedWithCode(7), "");
}

TEST_F(Signals, AHelperThreadLeavesOnlyTheCrashSignalsUnblocked) {
  const sigset_t blocked = AllButCrashSignals();
  for (int signal : EveryEndingSignal()) {
    const bool crash = std::find(std::begin(kCrashSignals), std::end(kCrashSignals), signal) !=
                       std::end(kCrashSignals);
    EXPECT_EQ(sigismember(&blocked, signal) == 1, !crash) << sigabbrev_np(signal);
  }
}

TEST_F(Signals, AResizeIsReportedOnce) {
  EXPECT_EXIT(
      {
        InstallFromDefaults();
        raise(SIGWINCH);
        const bool first = TakeResizePending();
        const bool second = TakeResizePending();
        _exit(first && !second ? 7 : 1);
      },
      testing::ExitedWithCode(7), "");
}

// A storm of resizes wakes nothing but the resize descriptor, and is one resize to serve.
int ServeAStormOfResizes() {
  InstallFromDefaults();
  for (int i = 0; i < 1000; ++i) raise(SIGWINCH);
  pollfd fds[2] = {{SignalWakeFd(), POLLIN, 0}, {ResizeFd(), POLLIN, 0}};
  if (poll(fds, 2, 0) != 1 || fds[1].revents != POLLIN) return 1;
  const bool first = TakeResizePending();
  const bool second = TakeResizePending();
  if (poll(fds, 2, 0) != 0) return 2;
  return first && !second ? 7 : 3;
}

TEST_F(Signals, ResizesWakeOnlyTheResizeDescriptorAndCoalesce) {
  EXPECT_EXIT(_exit(ServeAStormOfResizes()), testing::ExitedWithCode(7), "");
}

TEST_F(Signals, AContinueTakesTheTerminalBack) {
  EXPECT_EXIT(
      {
        InstallFromDefaults();
        static int resumed = 0;
        SetStopHooks([] {}, [] { ++resumed; });
        raise(SIGCONT);
        ServePendingSignals();
        ServePendingSignals();
        _exit(resumed == 1 ? 7 : 1);
      },
      testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace foxtone
