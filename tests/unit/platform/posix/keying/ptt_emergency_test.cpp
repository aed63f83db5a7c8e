/*
 * Arms an emergency unkey on a descriptor the test can inspect, runs it and compares the exact
 * bytes or calls that come out. Socket pairs take the place of the rigctld connection and the
 * CM108 device, a temporary file that of the GPIO value, and a recording function that of the
 * serial call. What is armed outlives each call, so a test disarms before its descriptor closes;
 * the crash test arms only in a child process that dies.
 */
#include "platform/posix/keying/ptt_emergency.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/posix/process/signals.h"
#include "support/temp_dir.h"

namespace foxtone {
namespace {

// Reads what is waiting on `fd` without blocking.
std::string Waiting(int fd) {
  // An empty result means nothing was sent: a drained socket gives -1 and a closed peer 0, and
  // both end the loop.
  std::string got;
  char buffer[64];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  ~SocketPair() {
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

TEST(EmergencyUnkey, TellsARigctldToUnkeyAfterEndingAHalfSentCommand) {
  SocketPair sockets;
  ArmEmergencyUnkey({EmergencyUnkey::Kind::RigctldLine, sockets.fds[0], 0});
  RunEmergencyUnkey();
  EXPECT_EQ(Waiting(sockets.fds[1]), "\nT 0\n");
  DisarmEmergencyUnkey();
  // The first read drained the socket, so bytes found now could only come from this run.
  RunEmergencyUnkey();
  EXPECT_EQ(Waiting(sockets.fds[1]), "");
}

TEST(EmergencyUnkey, SetsACm108PinLow) {
  for (const int pin : {2, 3, 0}) {
    SocketPair sockets;
    ArmEmergencyUnkey({EmergencyUnkey::Kind::Cm108Report, sockets.fds[0], pin});
    RunEmergencyUnkey();
    DisarmEmergencyUnkey();
    // Report 0: write the GPIO data (all low) with the pin made an output.
    const std::string report = {0, 0, 0, static_cast<char>(1 << pin), 0};
    // Pin 3 gives 0, 0, 0, 8, 0; the string keeps its zero bytes, so all five are compared.
    EXPECT_EQ(Waiting(sockets.fds[1]), report) << "pin " << pin;
  }
}

TEST(EmergencyUnkey, WritesAGpioValueFromItsStart) {
  test::TempDir dir;
  dir.Write("value", "1\n");
  const int fd = open(dir.File("value").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // From this offset a plain write would leave "1\n0\n".
  ASSERT_EQ(lseek(fd, 0, SEEK_END), 2);
  ArmEmergencyUnkey({EmergencyUnkey::Kind::GpioValue, fd, '0'});
  RunEmergencyUnkey();
  DisarmEmergencyUnkey();
  close(fd);
  EXPECT_EQ(dir.Read("value"), "0\n");
}

std::vector<std::pair<int, int>> gCleared;
int RecordClear(int fd, int lines) {
  gCleared.emplace_back(fd, lines);
  return 0;
}

// A pseudo-terminal carries no modem lines, so the call itself is watched.
TEST(EmergencyUnkey, DropsTheSerialLineItKeysWith) {
  gCleared.clear();
  SetClearLinesCall(&RecordClear);
  // The second arming replaces the first without a disarm between. Descriptor 42 need not be open,
  // since the recorder takes the call.
  for (const int line : {TIOCM_RTS, TIOCM_DTR}) {
    ArmEmergencyUnkey({EmergencyUnkey::Kind::SerialLines, 42, line});
    RunEmergencyUnkey();
  }
  DisarmEmergencyUnkey();
  RunEmergencyUnkey();
  SetClearLinesCall(nullptr);
  EXPECT_EQ(gCleared, (std::vector<std::pair<int, int>>{{42, TIOCM_RTS}, {42, TIOCM_DTR}}));
}

TEST(EmergencyUnkey, RunsWhenTheProcessCrashes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Standard error is what the death test matches, and reaching the exit with 0 fails it.
  EXPECT_EXIT(
      {
        signal(SIGSEGV, SIG_DFL);
        InstallSignalHandlers();
        // Standard error stands in for the rig's socket.
        ArmEmergencyUnkey({EmergencyUnkey::Kind::RigctldLine, STDERR_FILENO, 0});
        raise(SIGSEGV);
        _exit(0);
      },
      testing::KilledBySignal(SIGSEGV), "T 0");
}

}  // namespace
}  // namespace foxtone
