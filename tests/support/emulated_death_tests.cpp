// Death tests in their own process where the tests run under a user-mode emulator (the arm64
// build under qemu on an x86-64 machine): a "threadsafe" death test starts the test program
// afresh with execv, which the machine's kernel cannot run without the emulator in front of it.
// FOXTONE_TEST_EMULATOR holds the emulator's command, words parted by spaces (the build sets it
// on every test that it runs through one).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

class EmulatedDeathTests : public testing::Environment {
 public:
  void SetUp() override {
    const char* emulator = getenv("FOXTONE_TEST_EMULATOR");
    if (emulator == nullptr) return;
    // The command line as the test program was started, with the emulator before it: the death
    // test adds its own flags after it and runs the first word.
    std::vector<std::string> command;
    std::istringstream words(emulator);
    for (std::string word; words >> word;) command.push_back(word);
    const std::vector<std::string> program = testing::internal::GetArgvs();
    command.insert(command.end(), program.begin(), program.end());
    testing::internal::SetInjectableArgvs(command);
  }
};

[[maybe_unused]] testing::Environment* const kEmulatedDeathTests =
    testing::AddGlobalTestEnvironment(new EmulatedDeathTests);

}  // namespace
