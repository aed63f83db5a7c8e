#include "platform/posix/process/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/posix/process/quiet_thread.h"
#include "support/descriptors.h"
#include "support/emulator.h"
#include "support/sanitizers.h"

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

void Say(const char* text) {
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, text, std::strlen(text));
}

void WriteMarker() { Say("emergency action ran\n"); }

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

class TerminationSignal : public testing::TestWithParam<int>, protected InChild {
 protected:
  void SetUp() override {
    if (test::EmulatorLacksSignal(GetParam())) GTEST_SKIP() << test::kEmulatorLacksSignal;
  }
};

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

// Two may come of one event (a closed terminal sends two SIGHUPs); a third is not wanting the
// way out.
TEST_P(TerminationSignal, AThirdOneEndsTheProcessAtOnceAfterTheEmergencyActions) {
  EXPECT_EXIT(
      {
        InstallFromDefaults();
        AddEmergencyAction(&WriteMarker);
        raise(SIGTERM);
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

// When signals come after the first termination (a SIGHUP): the way out still finishes, unless
// they are too many.
struct LaterSignalsCase {
  const char* name;
  bool terminalHungUp;  // the end of the terminal's input was seen too
  int beforeServed;     // more SIGHUPs before the first was served
  int duringTheWayOut;  // more SIGHUPs once it was
  const char* said;
};
void PrintTo(const LaterSignalsCase& value, std::ostream* out) { *out << value.name; }

class LaterSignals : public testing::TestWithParam<LaterSignalsCase>, protected InChild {};

[[noreturn]] void EndAfterLaterSignals(const LaterSignalsCase& c) {
  InstallFromDefaults();
  AddEmergencyAction([] { Say("emergency,"); });
  raise(SIGHUP);
  if (c.terminalHungUp) RequestTermination(SIGHUP);
  for (int i = 0; i < c.beforeServed; ++i) raise(SIGHUP);
  try {
    ServePendingSignals();
  } catch (const SignalExit& exit) {
    Say("served,");
    for (int i = 0; i < c.duringTheWayOut; ++i) raise(SIGHUP);
    Say("finished,");
    ExitBySignal(exit.signal);
  }
  _exit(1);
}

TEST_P(LaterSignals, LetTheWayOutFinishUnlessThereAreMoreThanTwo) {
  EXPECT_EXIT(EndAfterLaterSignals(GetParam()), testing::KilledBySignal(SIGHUP), GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LaterSignals,
    testing::Values(LaterSignalsCase{"None", false, 0, 0, "^served,finished,$"},
                    LaterSignalsCase{"ASecondDuringTheWayOut", false, 0, 1, "^served,finished,$"},
                    LaterSignalsCase{"ASecondBeforeItWasServed", false, 1, 0, "^served,finished,$"},
                    LaterSignalsCase{"AThirdDuringTheWayOut", false, 0, 2, "^served,emergency,$"},
                    LaterSignalsCase{"AThirdBeforeItWasServed", false, 2, 0, "^emergency,$"},
                    LaterSignalsCase{"AHangUpSeenTooIsNoSignal", true, 0, 1, "^served,finished,$"}),
    [](const testing::TestParamInfo<LaterSignalsCase>& param) { return param.param.name; });

// A way out that hangs ends past its bound by the emergency actions, then as it would have
// ended: by the signal that began it, or with the status it was begun with.
struct BoundCase {
  const char* name;
  int signal;  // 0: the program began its way out by itself
  bool killed;
  int ending;  // the signal, or the exit status
};
void PrintTo(const BoundCase& value, std::ostream* out) { *out << value.name; }

class TeardownBound : public testing::TestWithParam<BoundCase>, protected InChild {};

[[noreturn]] void HangOnTheWayOut(const BoundCase& c) {
  InstallFromDefaults();
  AddEmergencyAction(&WriteMarker);
  SetTeardownBound(std::chrono::milliseconds(20));
  if (c.signal != 0) {
    raise(c.signal);
  } else {
    BeginTeardown(c.ending);
  }
  for (;;) pause();
}

TEST_P(TeardownBound, EndsAWayOutThatHangsByTheEmergencyActions) {
  if (test::EmulatorLacksSignal(SIGRTMAX)) GTEST_SKIP() << test::kEmulatorLacksSignal;
  const BoundCase& c = GetParam();
  if (c.killed) {
    EXPECT_EXIT(HangOnTheWayOut(c), testing::KilledBySignal(c.ending), "^emergency action ran\n$");
  } else {
    EXPECT_EXIT(HangOnTheWayOut(c), testing::ExitedWithCode(c.ending), "^emergency action ran\n$");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TeardownBound,
    testing::Values(BoundCase{"AfterASignal", SIGHUP, true, SIGHUP},
                    BoundCase{"AfterTheTimerSignalFromOutside", SIGRTMAX, true, SIGRTMAX},
                    BoundCase{"BegunByTheProgram", 0, false, 5}),
    [](const testing::TestParamInfo<BoundCase>& param) { return param.param.name; });

// Deep enough to overflow any thread's stack; the flag keeps the compiler from calling it
// endless.
volatile bool gDeeper = true;

[[gnu::noinline]] int Recurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (!gDeeper) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

TEST_F(Signals, AStackOverflowOnAThreadOfTheProgramStillReachesTheCrashHandler) {
  EXPECT_EXIT(
      {
        InstallFromDefaults();
        AddEmergencyAction(&WriteMarker);
        std::thread thread = StartQuietThread([] { Recurse(0); });
        thread.join();
        _exit(0);
      },
      testing::KilledBySignal(SIGSEGV), "emergency action ran");
}

// Without the wake-up no signal could end a wait: that is an error naming the call, and no
// handler is installed (the signals keep their default action).
TEST_F(Signals, NoDescriptorForTheWakeUpIsAnError) {
  if (test::kSanitized) GTEST_SKIP() << test::kNoDescriptorsForSanitizers;
  EXPECT_EXIT(
      {
        ::signal(SIGTERM, SIG_DFL);
        if (!test::LeaveNoFreeDescriptor()) _exit(2);
        try {
          InstallSignalHandlers();
        } catch (const std::system_error& error) {
          struct sigaction now {};
          sigaction(SIGTERM, nullptr, &now);
          const bool named = std::string(error.what()).find("pipe2") == 0 &&
                             error.code() == std::errc::too_many_files_open;
          _exit(named && now.sa_handler == SIG_DFL ? 42 : 3);
        }
        _exit(4);
      },
      testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace foxtone
