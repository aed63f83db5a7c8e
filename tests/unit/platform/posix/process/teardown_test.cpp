#include "platform/posix/process/teardown.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>

#include "platform/posix/process/signals.h"
#include "support/emulator.h"

namespace foxtone {
namespace {

// One way out of the program, and what its steps and the emergency actions say on standard
// error, in order.
struct WayOutCase {
  const char* name;
  int signal;  // 0: the program ends by itself, with `status`
  int status;
  const char* complaint;
  bool rigHangs;
  int signalsWhileUnkeying;  // SIGHUPs
  bool soundHangs;
  const char* said;
  int killedBy;  // 0: exited with `exited`
  int exited;
};
void PrintTo(const WayOutCase& value, std::ostream* out) { *out << value.name; }

void Say(const char* text) {
  [[maybe_unused]] const ssize_t n = write(STDERR_FILENO, text, std::strlen(text));
}

// Never reached, unless a step hangs.
constexpr std::chrono::milliseconds kLongBound{60'000};
constexpr std::chrono::milliseconds kShortBound{20};
constexpr const char* kRigHangs = "cannot unkey the rig 2: it does not answer";

[[noreturn]] void TakeTheWayOut(const WayOutCase& c) {
  // As a shell starts a program: the signals used here at their defaults.
  for (int signal : {SIGHUP, SIGTERM, SIGRTMAX}) ::signal(signal, SIG_DFL);
  InstallSignalHandlers();
  AddEmergencyAction([] { Say("emergency,"); });
  Teardown teardown({.unkey = [&c]() -> std::string {
                       Say("unkey,");
                       for (int i = 0; i < c.signalsWhileUnkeying; ++i) raise(SIGHUP);
                       return c.rigHangs ? kRigHangs : "";
                     },
                     .endSound =
                         [&c] {
                           Say("sound,");
                           if (c.soundHangs) {
                             for (;;) pause();
                           }
                         },
                     .giveBackTerminal = [] { Say("terminal,"); },
                     .report =
                         [](const Teardown::Outcome& outcome) {
                           const std::string said = "report " + std::to_string(outcome.signal) +
                                                    "/" + std::to_string(outcome.status) + "/" +
                                                    outcome.complaint + "/" + outcome.unkeyFailure +
                                                    ",";
                           Say(said.c_str());
                         }},
                    c.soundHangs ? kShortBound : kLongBound);
  if (c.signal != 0) {
    // As in the program: the signal is served at a wait point deep down, and the way out
    // taken once the stack has unwound.
    raise(c.signal);
    try {
      ServePendingSignals();
    } catch (const SignalExit& exit) {
      teardown.EndBySignal(exit.signal);
    }
    _exit(100);
  }
  const int status = teardown.End(c.status, c.complaint);
  Say("returned,");
  _exit(status);
}

class WayOut : public testing::TestWithParam<WayOutCase> {
 protected:
  // Signal state is process-wide: each case runs in a child started afresh.
  WayOut() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_P(WayOut, UnkeysThenEndsTheSoundThenGivesBackTheTerminal) {
  const WayOutCase& c = GetParam();
  // A hung sound is ended by the bound's timer.
  if (c.soundHangs && test::EmulatorLacksSignal(SIGRTMAX)) {
    GTEST_SKIP() << test::kEmulatorLacksSignal;
  }
  const auto ended = [&c](int status) {
    if (c.killedBy != 0) return WIFSIGNALED(status) && WTERMSIG(status) == c.killedBy;
    return WIFEXITED(status) && WEXITSTATUS(status) == c.exited;
  };
  EXPECT_EXIT(TakeTheWayOut(c), ended, c.said);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WayOut,
    testing::Values(
        WayOutCase{"TheProgramsEnd", 0, 0, "", false, 0, false,
                   "^unkey,sound,terminal,report 0/0//,returned,$", 0, 0},
        WayOutCase{"AnError", 0, 1, "boom", false, 0, false,
                   "^unkey,sound,terminal,report 0/1/boom/,foxtone: boom\nreturned,$", 0, 1},
        WayOutCase{"ASignal", SIGTERM, 0, "", false, 0, false,
                   "^unkey,sound,terminal,report 15/143//,$", SIGTERM, 0},
        WayOutCase{"ASecondSignalWhileItRuns", SIGHUP, 0, "", false, 1, false,
                   "^unkey,sound,terminal,report 1/129//,$", SIGHUP, 0},
        WayOutCase{"AThirdSignalWhileItRuns", SIGHUP, 0, "", false, 2, false, "^unkey,emergency,$",
                   SIGHUP, 0},
        WayOutCase{"TwoSignalsWhileTheProgramsEndRuns", 0, 0, "", false, 2, false,
                   "^unkey,sound,terminal,report 0/0//,returned,$", 0, 0},
        WayOutCase{"ThreeSignalsWhileTheProgramsEndRuns", 0, 0, "", false, 3, false,
                   "^unkey,emergency,$", SIGHUP, 0},
        // A hung rig: the end comes at once, without returning through the library teardown,
        // and says that the transmitter may be on the air.
        WayOutCase{"TheProgramsEndWithARigThatHangs", 0, 0, "", true, 0, false,
                   "^unkey,sound,terminal,report 0/0//cannot unkey the rig 2: it does not "
                   "answer,foxtone: cannot unkey the rig 2: it does not answer\n$",
                   0, kUnkeyFailedStatus},
        WayOutCase{"AnErrorWithARigThatHangs", 0, 1, "boom", true, 0, false,
                   "^unkey,sound,terminal,report 0/1/boom/cannot unkey the rig 2: it does not "
                   "answer,foxtone: boom\nfoxtone: cannot unkey the rig 2: it does not answer\n$",
                   0, kUnkeyFailedStatus},
        WayOutCase{"ASignalWithARigThatHangs", SIGTERM, 0, "", true, 0, false,
                   "^unkey,sound,terminal,report 15/143//cannot unkey the rig 2: it does not "
                   "answer,foxtone: cannot unkey the rig 2: it does not answer\n$",
                   SIGTERM, 0},
        // The emergency end after an unkey that failed says so by its status too.
        WayOutCase{"TheProgramsEndWithARigAndASoundThatHang", 0, 0, "", true, 0, true,
                   "^unkey,sound,emergency,$", 0, kUnkeyFailedStatus},
        WayOutCase{"ASignalWithASoundThatHangs", SIGTERM, 0, "", false, 0, true,
                   "^unkey,sound,emergency,$", SIGTERM, 0},
        WayOutCase{"TheProgramsEndWithASoundThatHangs", 0, 3, "", false, 0, true,
                   "^unkey,sound,emergency,$", 0, 3}),
    [](const testing::TestParamInfo<WayOutCase>& param) { return param.param.name; });

}  // namespace
}  // namespace foxtone
