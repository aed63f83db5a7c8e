// Every test process works in directories of its own: a temporary directory, which must be
// empty when the tests end, so tests leave nothing behind; and a home, configuration and
// runtime directory, so no test reads or writes the user's (ALSA's default device loads
// libpulse, which keeps a runtime link in ~/.config/pulse) and the first run on a new machine
// meets what every later one does.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char kOwnerVariable[] = "FOXTONE_TEST_TMPDIR_OWNER";

void MakeDirectory(const fs::path& path, fs::perms perms) {
  fs::create_directories(path);
  fs::permissions(path, perms);
}

// PulseAudio's variables from the user's session would lead a client to the user's server,
// cookie or configuration.
void UnsetPulseVariables() {
  std::vector<std::string> names;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("PULSE_", 0) == 0) names.push_back(text.substr(0, text.find('=')));
  }
  for (const std::string& name : names) unsetenv(name.c_str());
}

class PrivateEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // A death test's child runs in its parent's directories, and what it leaves counts there.
    const std::string self = std::to_string(getpid());
    if (const char* owner = getenv(kOwnerVariable); owner != nullptr && owner != self) return;
    std::string pattern = (fs::temp_directory_path() / "foxtone-tests-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "cannot make the private directory";
    root_ = pattern;
    // Tests that hand a directory to an unprivileged child need it reachable, as under /tmp.
    const fs::perms reachable =
        fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec;
    fs::permissions(root_, reachable);
    const fs::path tmp = root_ / "tmp";
    const fs::path home = root_ / "home";
    const fs::path runtime = root_ / "run";
    MakeDirectory(tmp, reachable);
    MakeDirectory(home, fs::perms::owner_all);
    MakeDirectory(runtime, fs::perms::owner_all);  // as XDG_RUNTIME_DIR must be
    setenv("TMPDIR", tmp.c_str(), 1);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    UnsetPulseVariables();
    setenv("PULSE_RUNTIME_PATH", (runtime / "pulse").c_str(), 1);
    // No server listens there: a client neither reaches the user's or the system's server nor
    // spawns one, however the machine is set up.
    setenv("PULSE_SERVER", ("unix:" + (runtime / "pulse/native").string()).c_str(), 1);
    // An X display's properties can name a sound server too.
    unsetenv("DISPLAY");
    setenv(kOwnerVariable, self.c_str(), 1);
    tmp_ = tmp;
  }

  void TearDown() override {
    if (root_.empty()) return;
    std::string left;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(tmp_, error)) {
      left += " " + entry.path().filename().string();
    }
    EXPECT_EQ(left, "") << "left behind in the temporary directory " << tmp_;
    foxtone::test::RemoveTree(root_);
  }

 private:
  fs::path root_;
  fs::path tmp_;
};

[[maybe_unused]] testing::Environment* const kPrivateEnvironment =
    testing::AddGlobalTestEnvironment(new PrivateEnvironment);

}  // namespace
