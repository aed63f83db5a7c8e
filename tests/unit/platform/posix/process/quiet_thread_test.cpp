#include "platform/posix/process/quiet_thread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <system_error>

#include "support/emulator.h"

namespace foxtone {
namespace {

// The process's address space now, in bytes.
long long AddressSpaceBytes() {
  std::ifstream statm("/proc/self/statm");
  long long pages = 0;
  statm >> pages;
  return pages * sysconf(_SC_PAGESIZE);
}

// With no room left for a thread's stack, the thread is an error naming pthread_create, and the
// caller's signals are as they were: left blocked, the program thread would be deaf to every
// signal for the rest of its life. In a child started afresh: the limit and the mask are the
// process's.
TEST(StartQuietThread, AThreadThatCannotStartIsAnErrorAndLeavesTheSignalsAlone) {
  if (test::UnderEmulator()) GTEST_SKIP() << test::kEmulatorIgnoresAddressLimit;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
        // A megabyte beyond what is mapped: less than a thread's stack.
        const auto bytes = static_cast<rlim_t>(AddressSpaceBytes() + (1 << 20));
        rlimit limit{};
        limit.rlim_cur = bytes;
        limit.rlim_max = bytes;
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        int code = 3;
        try {
          StartQuietThread([] {}).join();
        } catch (const std::system_error& error) {
          code = std::string(error.what()).find("pthread_create") == 0 &&
                         error.code() == std::errc::resource_unavailable_try_again
                     ? 42
                     : 4;
        }
        sigset_t after;
        pthread_sigmask(SIG_SETMASK, nullptr, &after);
        _exit(sigismember(&after, SIGTERM) == 1 || sigismember(&after, SIGINT) == 1 ? 5 : code);
      },
      testing::ExitedWithCode(42), "");
}

}  // namespace
}  // namespace foxtone
