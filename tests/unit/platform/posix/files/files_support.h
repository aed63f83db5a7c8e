#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace foxtone::test {

inline constexpr std::string_view kName = "CW.DAT";
// The unprivileged user and group the permission cases run as (Debian's nobody and nogroup).
inline constexpr uid_t kNobodyId = 65534;
inline constexpr gid_t kNogroupId = 65534;

inline mode_t ModeOf(const std::filesystem::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

enum class ChildSetup { Unprivileged, FileSizeLimit };

// Runs `action` in a child process and hands its result back. Unprivileged: the child drops to
// an ordinary user, since root ignores file permissions. FileSizeLimit: writes beyond 64 bytes
// fail with EFBIG, a stand-in for a full disk. Nothing when the child could not be set up.
inline std::optional<SaveResult> RunInChild(ChildSetup setup,
                                            const std::function<SaveResult()>& action) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    ::close(pipeFds[0]);
    if (setup == ChildSetup::Unprivileged && ::geteuid() == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroupId) != 0 || ::setuid(kNobodyId) != 0) {
        ::_exit(77);
      }
    }
    if (setup == ChildSetup::FileSizeLimit) {
      // SIGXFSZ keeps its default, which would end the child: the save itself must not let it.
      ::signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{64, 64};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(77);
    }
    const SaveResult result = action();
    const std::string message = (result.ok ? "1" : "0") + result.reason;
    const bool sent =
        ::write(pipeFds[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipeFds[1]);
  std::string message;
  char buffer[512];
  for (ssize_t count; (count = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || message.empty()) return std::nullopt;
  return SaveResult{message[0] == '1', message.substr(1)};
}

// A directory an unprivileged child can reach and, with `writable`, write to.
inline void OpenToChild(const TempDir& dir, bool writable) {
  namespace fs = std::filesystem;
  fs::permissions(dir.Path(), writable ? fs::perms::all
                                       : fs::perms::owner_read | fs::perms::owner_exec |
                                             fs::perms::group_read | fs::perms::group_exec |
                                             fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace foxtone::test
