#include "platform/posix/process/guard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>

namespace foxtone {
namespace {

// How the program ends, and what its guard then does: gives the terminal back ("R", the
// rescue's bytes on standard output) and runs the last resort ("L").
struct EndCase {
  const char* name;
  bool terminalTaken;
  bool crashHandlerRan;  // the program gave the terminal back itself, as a crash handler does
  bool endedCleanly;
  int signal;  // 0: _exit(3)
  const char* guardDid;
};
void PrintTo(const EndCase& value, std::ostream* out) { *out << value.name; }

class GuardTest : public testing::TestWithParam<EndCase> {};

// The program runs in a child process; the guard it starts writes into a pipe that the test
// reads to its end, which comes when the program and the guard are both gone.
TEST_P(GuardTest, ActsOnlyWhenTheProgramDidNotEndByItself) {
  const EndCase& c = GetParam();
  int results[2];
  ASSERT_EQ(pipe(results), 0);
  const pid_t program = fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    close(results[0]);
    dup2(results[1], STDOUT_FILENO);
    const int out = results[1];
    if (!StartGuard([out] {
          [[maybe_unused]] const ssize_t n = write(out, "L", 1);
          return true;
        })) {
      _exit(100);
    }
    TerminalRescue& rescue = SharedTerminalRescue();
    rescue.bytes[0] = 'R';
    rescue.length = 1;
    rescue.armed.store(c.terminalTaken);
    if (c.crashHandlerRan) RescueTerminal(rescue);
    if (c.endedCleanly) EndedCleanly();
    if (c.signal != 0) {
      const rlimit noCore{0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      signal(c.signal, SIG_DFL);
      raise(c.signal);
    }
    _exit(3);
  }
  close(results[1]);
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  // The guard leaves the program's way out as it was.
  if (c.signal != 0) {
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
  } else {
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 3);
  }
  std::string written;
  char buffer[16];
  for (ssize_t n; (n = read(results[0], buffer, sizeof buffer)) > 0;) {
    written.append(buffer, static_cast<std::size_t>(n));
  }
  close(results[0]);
  // The program's own rescue ("R" before the crash) is not done twice.
  EXPECT_EQ(written, std::string(c.crashHandlerRan ? "R" : "") + c.guardDid);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GuardTest,
    testing::Values(EndCase{"Kill9WithTheTerminalTaken", true, false, false, SIGKILL, "RL"},
                    EndCase{"ExitWithoutTeardown", true, false, false, 0, "RL"},
                    EndCase{"CrashWhoseHandlerGaveTheTerminalBack", true, true, false, SIGABRT,
                            "L"},
                    EndCase{"Kill9BeforeTheTerminalWasTaken", false, false, false, SIGKILL, "L"},
                    EndCase{"CleanEnd", false, false, true, 0, ""},
                    EndCase{"SignalAfterTheCleanTeardown", false, false, true, SIGTERM, ""}),
    [](const auto& param) { return std::string(param.param.name); });

// How the last resort fares, try by try, and how the guard paces it.
struct TryCase {
  const char* name;
  int failures;  // tries that fail before one works; -1: none works
  bool firstHangs;
  GuardTiming timing;
};
void PrintTo(const TryCase& value, std::ostream* out) { *out << value.name; }

using namespace std::chrono_literals;

// Quick backoff, and a bound on the whole never reached.
constexpr GuardTiming kQuickTries{1ms, 4ms, 10s, 10min};

// The program ends with the rig not unkeyed; each try of the guard's last resort writes "L".
// The tries run in processes of their own: the count they share lives in shared memory. Returns
// what was written once the program, the guard and its tries are all gone.
std::string TriesOfTheGuard(const TryCase& c) {
  auto* tries =
      static_cast<std::atomic<int>*>(mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                                          MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (tries == MAP_FAILED) return "no shared memory";
  new (tries) std::atomic<int>(0);
  int results[2];
  if (pipe(results) != 0) return "no pipe";
  const pid_t program = fork();
  if (program == 0) {
    close(results[0]);
    const int out = results[1];
    const auto lastResort = [out, tries, &c] {
      [[maybe_unused]] const ssize_t n = write(out, "L", 1);
      const int done = tries->fetch_add(1);
      if (done == 0 && c.firstHangs) {
        for (;;) pause();
      }
      return c.failures >= 0 && done >= c.failures;
    };
    if (!StartGuard(lastResort, c.timing)) _exit(100);
    _exit(3);
  }
  close(results[1]);
  waitpid(program, nullptr, 0);
  std::string written;
  char buffer[64];
  for (ssize_t n; (n = read(results[0], buffer, sizeof buffer)) > 0;) {
    written.append(buffer, static_cast<std::size_t>(n));
  }
  close(results[0]);
  munmap(tries, sizeof(std::atomic<int>));
  return written;
}

class GuardTries : public testing::TestWithParam<TryCase> {};

TEST_P(GuardTries, TryAgainUntilTheRigIsUnkeyed) {
  const TryCase& c = GetParam();
  EXPECT_EQ(TriesOfTheGuard(c), std::string(static_cast<std::size_t>(c.failures) + 1, 'L'));
}

INSTANTIATE_TEST_SUITE_P(
    Table, GuardTries,
    testing::Values(TryCase{"TheFirstTryWorks", 0, false, kQuickTries},
                    TryCase{"ThreeTriesFailThenOneWorks", 3, false, kQuickTries},
                    // A rig that hangs the try: it is cut short, and the next one works.
                    TryCase{"AHungTryIsCutShort", 1, true, {1ms, 4ms, 50ms, 10min}}),
    [](const auto& param) { return std::string(param.param.name); });

// A rig that never takes the unkey: the guard tries again and again, then gives up.
TEST(GuardTries, GiveUpOnceTheBoundHasPassed) {
  const std::string tries = TriesOfTheGuard({"Never", -1, false, {1ms, 2ms, 10s, 50ms}});
  EXPECT_GE(tries.size(), 2u);
  EXPECT_EQ(tries, std::string(tries.size(), 'L'));
}

}  // namespace
}  // namespace foxtone
