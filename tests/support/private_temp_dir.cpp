// Every test process works in a temporary directory of its own, and a run that leaves anything
// in it fails, so tests leave nothing behind.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

constexpr char kOwnerVariable[] = "FOXTONE_TEST_TMPDIR_OWNER";

class PrivateTempDir : public testing::Environment {
 public:
  void SetUp() override {
    // A death test's child runs in its parent's directory, and what it leaves counts there.
    const std::string self = std::to_string(getpid());
    if (const char* owner = getenv(kOwnerVariable); owner != nullptr && owner != self) return;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "foxtone-tests-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << "cannot make the temporary directory";
    path_ = pattern;
    // Tests that hand a directory to an unprivileged child need it reachable, as under /tmp.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all |
                                            std::filesystem::perms::group_exec |
                                            std::filesystem::perms::others_exec);
    setenv("TMPDIR", path_.c_str(), 1);
    setenv(kOwnerVariable, self.c_str(), 1);
  }

  void TearDown() override {
    if (path_.empty()) return;
    std::string left;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
      left += " " + entry.path().filename().string();
    }
    EXPECT_EQ(left, "") << "left behind in the temporary directory " << path_;
    foxtone::test::RemoveTree(path_);
  }

 private:
  std::string path_;
};

[[maybe_unused]] testing::Environment* const kPrivateTempDir =
    testing::AddGlobalTestEnvironment(new PrivateTempDir);

}  // namespace
