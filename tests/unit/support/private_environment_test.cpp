// Every test process has its own home, configuration and runtime directories beside its
// temporary directory, so no test reads or writes the user's and no sound server is reached.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/posix/sound/sound_output.h"

namespace foxtone {
namespace {

namespace fs = std::filesystem;

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

// The directory the temporary directory and the private ones stand in.
fs::path PrivateRoot() { return fs::temp_directory_path().parent_path(); }

bool Inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

class PrivateDirectory : public testing::TestWithParam<const char*> {};

TEST_P(PrivateDirectory, IsTheProcesssOwnAndNotTheUsers) {
  const fs::path path = Variable(GetParam());
  ASSERT_FALSE(path.empty()) << GetParam() << " is not set";
  EXPECT_TRUE(path.is_absolute()) << path;
  EXPECT_EQ(PrivateRoot().filename().string().rfind("foxtone-tests-", 0), 0u) << PrivateRoot();
  EXPECT_TRUE(Inside(path, PrivateRoot())) << path << " is not inside " << PrivateRoot();
  if (const passwd* user = getpwuid(getuid()); user != nullptr) {
    EXPECT_FALSE(Inside(path, user->pw_dir) || path == user->pw_dir)
        << path << " is in the user's home " << user->pw_dir;
  }
}

INSTANTIATE_TEST_SUITE_P(Variables, PrivateDirectory,
                         testing::Values("HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                         "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR",
                                         "PULSE_RUNTIME_PATH"));

TEST(PrivateEnvironment, RuntimeDirectoryIsOpenToItsOwnerAlone) {
  struct stat status {};
  ASSERT_EQ(stat(Variable("XDG_RUNTIME_DIR").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_uid, getuid());
  EXPECT_EQ(status.st_mode & 07777, 0700u);
}

TEST(PrivateEnvironment, SoundServerIsOneThatDoesNotExist) {
  const std::string socket = Variable("XDG_RUNTIME_DIR") + "/pulse/native";
  EXPECT_EQ(Variable("PULSE_SERVER"), "unix:" + socket);
  EXPECT_FALSE(fs::exists(socket));
}

std::set<std::string> Tree(const fs::path& folder) {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    paths.insert(entry.path().string());
  }
  return paths;
}

// Opening an ALSA device runs the configuration's PulseAudio hook, which loads libpulse; with
// the user's environment it made its runtime folder in the temporary directory and a link to
// it in the home.
TEST(PrivateEnvironment, OpeningASoundDeviceLeavesHomeAndTemporaryDirectoryAlone) {
  const fs::path home = Variable("HOME");
  const fs::path tmp = fs::temp_directory_path();
  const std::set<std::string> homeBefore = Tree(home), tmpBefore = Tree(tmp);
  SoundOptions options;
  options.device = "foxtone_no_such_device";
  SoundOutput sound(options);
  EXPECT_NE(sound.Notice(), "");
  EXPECT_EQ(Tree(home), homeBefore);
  EXPECT_EQ(Tree(tmp), tmpBefore);
}

}  // namespace
}  // namespace foxtone
