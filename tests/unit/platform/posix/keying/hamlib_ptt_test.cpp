#include "platform/posix/keying/hamlib_ptt.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/posix/keying/ptt_emergency.h"
#include "platform/posix/process/signals.h"
#include "support/emulator.h"
#include "support/sanitizers.h"

// Hamlib keeps its registry of rig backends for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libhamlib.so\n"; }

namespace foxtone {
namespace {

using namespace std::chrono_literals;

std::string ErrorOf(const RigOptions& options) {
  try {
    OpenRig(options);
  } catch (const RigError& error) {
    return error.what();
  }
  return "";
}

void ExpectKeyingRoundTrip(PttLine& line) {
  for (const bool keyed : {true, false, true, false}) {
    EXPECT_EQ(line.Set(keyed), "");
    bool read = !keyed;
    EXPECT_EQ(line.Read(read), "");
    EXPECT_EQ(read, keyed);
  }
}

TEST(OpenRig, KeysHamlibsDummyRigByNumberOrName) {
  for (const char* model : {"1", "Dummy", "dummy", "Hamlib Dummy"}) {
    SCOPED_TRACE(model);
    std::unique_ptr<PttLine> line = OpenRig({model, "", "cat", ""});
    ASSERT_NE(line, nullptr);
    ExpectKeyingRoundTrip(*line);
  }
}

TEST(OpenRig, SaysWhyARigCannotBeOpened) {
  struct Case {
    RigOptions options;
    std::string error;
  };
  const Case cases[] = {
      {{"Q0RTY 9000", "", "cat", ""},
       "no Hamlib rig model 'Q0RTY 9000' (rigctl --list lists them)"},
      {{"99999999", "", "cat", ""}, "no Hamlib rig model 99999999 (rigctl --list lists them)"},
      // Numbers beyond Hamlib's: not cut to 32 bits (4294967297 would be 1, the dummy rig).
      {{"4294967297", "", "cat", ""}, "no Hamlib rig model 4294967297 (rigctl --list lists them)"},
      {{"99999999999999999999", "", "cat", ""},
       "no Hamlib rig model 99999999999999999999 (rigctl --list lists them)"},
      {{"IC-7300", "/nonexistent/ttyUSB9", "cat", ""},
       "cannot open the rig IC-7300 on /nonexistent/ttyUSB9: IO error: port_open: "
       "serial_open(/nonexistent/ttyUSB9) status=-6, err=No such file or directory"},
      {{"", "", "rts", "/nonexistent/ttyUSB9"},
       "cannot open the PTT line /nonexistent/ttyUSB9: IO error: rig_open: cannot open PTT "
       "device \"/nonexistent/ttyUSB9\""},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.options), c.error);
}

// A pseudo-terminal has no modem lines: the serial PTT line is refused with the kernel's reason.
TEST(OpenRig, RefusesASerialLineThatCannotBeDropped) {
  for (const char* type : {"rts", "dtr"}) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    const std::string error = ErrorOf({"", "", type, slave});
    EXPECT_NE(error.find("cannot open the PTT line " + slave + ": IO error: "), std::string::npos)
        << error;
    EXPECT_NE(error.find("Inappropriate ioctl for device"), std::string::npos) << error;
    close(master);
  }
}

// A rigctld on a loopback port, ended by its PID; skipped where libhamlib-utils is missing.
class Rigctld {
 public:
  // On `port`, or on a free one; keying the dummy rig's PTT with `pttType` "RIG", or no PTT
  // with "".
  explicit Rigctld(int port = 0, std::string pttType = "RIG") : pttType_(std::move(pttType)) {
    if (port != 0) {
      port_ = port;
      Start();
      return;
    }
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    close(probe);
    Start();
  }
  void Start() {
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
      const std::string port = std::to_string(port_);
      if (pttType_.empty()) {
        execlp("rigctld", "rigctld", "-m", "1", "-T", "127.0.0.1", "-t", port.c_str(),
               static_cast<char*>(nullptr));
      } else {
        execlp("rigctld", "rigctld", "-m", "1", "-P", pttType_.c_str(), "-T", "127.0.0.1", "-t",
               port.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
  }
  ~Rigctld() {
    if (pid_ > 0) {
      kill(pid_, SIGCONT);
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  int Port() const { return port_; }
  // As kill -STOP and kill -CONT from outside: it hangs with its connections open.
  void Stop() { kill(pid_, SIGSTOP); }
  void Continue() { kill(pid_, SIGCONT); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Whether rigctld listens (it takes a moment to start); false if it did not start.
  bool WaitListening() {
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      const int probe = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(port_));
      const bool listening =
          connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      close(probe);
      if (listening) return true;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (std::chrono::steady_clock::now() > giveUp) return false;
      std::this_thread::sleep_for(20ms);
    }
  }
  // Opens the rig once rigctld listens (it takes a moment to start).
  std::unique_ptr<PttLine> Open() {
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      try {
        return OpenRig({"2", Address(), "cat", ""});
      } catch (const RigError&) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          return nullptr;  // it did not start
        }
        if (std::chrono::steady_clock::now() > giveUp) throw;
        std::this_thread::sleep_for(20ms);
      }
    }
  }

 private:
  std::string pttType_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// Hamlib's word for rigctld's refusal names neither the missing PTT nor the way to give the
// dummy rig one.
TEST(OpenRig, SaysARigctldWhoseRigHasNoPttMayNeedPttTypeRig) {
  Rigctld rigctld(0, "");
  if (!rigctld.WaitListening()) GTEST_SKIP() << "rigctld (libhamlib-utils) did not start";
  EXPECT_EQ(ErrorOf({"2", rigctld.Address(), "cat", ""}),
            "cannot unkey the rig 2 on " + rigctld.Address() +
                ": Invalid parameter (the rig behind rigctld may have no PTT; Hamlib's dummy rig "
                "needs rigctld -m 1 -P RIG)");
}

TEST(OpenRig, KeysARigctldOnTheNetworkAndAnEmergencyUnkeysIt) {
  Rigctld rigctld;
  std::unique_ptr<PttLine> line = rigctld.Open();
  if (!line) GTEST_SKIP() << "rigctld (libhamlib-utils) did not start";
  ExpectKeyingRoundTrip(*line);
  ASSERT_EQ(line->Set(true), "");
  // What a crash handler does, on the rig's own socket; the answer is read by a second client.
  RunEmergencyUnkey();
  std::unique_ptr<PttLine> second = rigctld.Open();
  ASSERT_NE(second, nullptr);
  bool keyed = true;
  EXPECT_EQ(second->Read(keyed), "");
  EXPECT_FALSE(keyed);
}

TEST(OpenRig, ALostRigctldFailsTheNextCallAndIsFoundAgain) {
  auto rigctld = std::make_unique<Rigctld>();
  std::unique_ptr<PttLine> line = rigctld->Open();
  if (!line) GTEST_SKIP() << "rigctld (libhamlib-utils) did not start";
  const int port = rigctld->Port();
  rigctld.reset();
  EXPECT_NE(line->Set(true), "");
  line->Close();
  EXPECT_NE(line->Open(), "");
  // Back on the same port: the same line opens and keys again.
  Rigctld again(port);
  ASSERT_NE(again.Open(), nullptr);  // it listens
  EXPECT_EQ(line->Open(), "");
  ExpectKeyingRoundTrip(*line);
}

// Hamlib's own patience with a rigctld is 10 s for each answer. Bounds well above the
// rig's 2 s that a wait for the library's 10 s exceeds.
constexpr auto kOpenOfAHungRigctld = 8s;  // an open asks twice
constexpr auto kCallToAHungRigctld = 6s;

// A rigctld that takes the connection and never answers, as a hung one does: the kernel
// completes the connection from the backlog, and nothing is ever written back.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listening socket";
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    if (client_ >= 0) close(client_);
    if (fd_ >= 0) close(fd_);
  }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Takes the first connection; false when none came within 10 s.
  bool AwaitClient() {
    pollfd listening{fd_, POLLIN, 0};
    if (poll(&listening, 1, 10'000) != 1) return false;
    client_ = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return client_ >= 0;
  }

 private:
  int fd_ = -1;
  int client_ = -1;
  int port_ = 0;
};

TEST(OpenRigWithin, ARigThatNeverAnswersFailsAtTheBoundSayingSo) {
  SilentServer server;
  try {
    OpenRigWithin({"2", server.Address(), "cat", ""}, 300ms);
    ADD_FAILURE() << "the rig opened";
  } catch (const RigError& error) {
    const std::string what = error.what();
    EXPECT_NE(what.find("cannot open the rig 2 on " + server.Address()), std::string::npos) << what;
    EXPECT_NE(what.find("did not answer within 0.3 s"), std::string::npos) << what;
  }
}

TEST(OpenRigWithin, OpensARigThatAnswersAndSaysWhyOneDoesNot) {
  EXPECT_NE(OpenRigWithin({"1", "", "cat", ""}, 10s), nullptr);  // the dummy rig
  try {
    OpenRigWithin({"99999999", "", "cat", ""}, 10s);
    ADD_FAILURE() << "a rig model that does not exist opened";
  } catch (const RigError& error) {
    EXPECT_EQ(std::string(error.what()).find("did not answer"), std::string::npos) << error.what();
  }
}

// The first termination signal ends the wait at once, while Hamlib still waits for the rig:
// the bound is a minute, and SIGALRM after 10 s would end the child otherwise. In a process of
// its own, which the open left behind does not outlive.
TEST(OpenRigWithin, ASignalDuringTheOpenEndsItAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SilentServer server;
        InstallSignalHandlers();
        alarm(10);
        std::thread terminator([&server] {
          if (server.AwaitClient()) kill(getpid(), SIGTERM);
        });
        terminator.detach();
        try {
          OpenRigWithin({"2", server.Address(), "cat", ""}, 60s);
          _exit(3);
        } catch (const SignalExit& exit) {
          _exit(exit.signal == SIGTERM ? 42 : 40);
        } catch (const RigError&) {
          _exit(4);
        }
      },
      testing::ExitedWithCode(42), "");
}

// Out of memory, Hamlib cannot be loaded: that is a RigError saying why, not an abort (an
// exception out of call_once's pthread_once aborted on the opening thread). In a child started
// afresh, where Hamlib is not loaded yet.
TEST(OpenRig, AHamlibThatCannotBeLoadedIsAnErrorSayingWhy) {
  // A sanitizer maps its own shadow memory, which a limit on the address space takes away.
  if (test::kSanitized) GTEST_SKIP() << "an address-space limit leaves a sanitizer no room";
  if (test::UnderEmulator()) GTEST_SKIP() << test::kEmulatorIgnoresAddressLimit;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::ifstream statm("/proc/self/statm");
        long long pages = 0;
        statm >> pages;
        // Room for the opening thread's stack and two megabytes, not for the library (more
        // than ten).
        rlimit stack{};
        getrlimit(RLIMIT_STACK, &stack);
        const rlim_t stackBytes = stack.rlim_cur == RLIM_INFINITY ? (8 << 20) : stack.rlim_cur;
        const auto bytes =
            static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE)) + stackBytes + (2 << 20);
        rlimit limit{};
        limit.rlim_cur = bytes;
        limit.rlim_max = bytes;
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        try {
          OpenRigWithin({"1", "", "cat", ""}, 10s);
        } catch (const RigError& error) {
          _exit(std::string(error.what()).find("cannot load Hamlib: ") == 0 ? 42 : 3);
        } catch (...) {
          _exit(5);
        }
        _exit(4);
      },
      testing::ExitedWithCode(42), "");
}

TEST(OpenRig, ARigctldThatNeverAnswersFailsTheOpenWithinSeconds) {
  SilentServer server;
  const auto start = std::chrono::steady_clock::now();
  const std::string error = ErrorOf({"2", server.Address(), "cat", ""});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(
      error.rfind("cannot open the rig 2 on " + server.Address() + ": Communication timed out", 0),
      0u)
      << error;
  EXPECT_LT(took, kOpenOfAHungRigctld);
}

TEST(OpenRig, ARigctldThatHangsFailsTheNextCallWithinSeconds) {
  Rigctld rigctld;
  std::unique_ptr<PttLine> line = rigctld.Open();
  if (!line) GTEST_SKIP() << "rigctld (libhamlib-utils) did not start";
  EXPECT_EQ(line->What(), "the rig 2 on " + rigctld.Address());
  ASSERT_EQ(line->Set(true), "");
  rigctld.Stop();
  const auto start = std::chrono::steady_clock::now();
  const std::string error = line->Set(false);
  const auto took = std::chrono::steady_clock::now() - start;
  rigctld.Continue();
  EXPECT_EQ(error.rfind("Communication timed out", 0), 0u) << error;
  EXPECT_LT(took, kCallToAHungRigctld);
}

}  // namespace
}  // namespace foxtone
