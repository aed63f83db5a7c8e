/*
 * Checks WriteAll on real descriptors: a pipe drained by a forked child that counts the bytes, and
 * a read-only one that refuses them.
 */
#include "platform/posix/process/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace foxtone {
namespace {

// More than a pipe holds: every byte arrives, as a slow reader takes them.
TEST(WriteAll, WritesEveryByteOfMoreThanAPipeHolds) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const int capacity = fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  const std::string bytes(static_cast<std::size_t>(capacity) * 3, 'x');
  const pid_t reader = fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    // Left open here, the reader's own copy of the write end would keep read from ever returning
    // 0.
    close(fds[1]);
    std::size_t total = 0;
    char chunk[4096];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;) {
      total += static_cast<std::size_t>(n);
    }
    _exit(total == bytes.size() ? 0 : 1);
  }
  close(fds[0]);
  EXPECT_TRUE(WriteAll(fds[1], bytes.data(), bytes.size()));
  // Must come before waitpid: the reader exits only at end of file, so both would wait forever.
  close(fds[1]);
  int status = 0;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the reader got another count";
}

TEST(WriteAll, SaysWhenAWriteFails) {
  const int readOnly = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  EXPECT_FALSE(WriteAll(readOnly, "x", 1));
  close(readOnly);
  // The descriptor is closed by now, so true here cannot come from a write that succeeded.
  EXPECT_TRUE(WriteAll(readOnly, "", 0)) << "nothing to write is written";
}

}  // namespace
}  // namespace foxtone
