#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "scenario.h"

namespace foxtone::test {
namespace {

// Keys pasted at one moment, with what the program then does.
struct PasteCase {
  const char* name;
  std::string keys;
  std::int64_t atPeriod;  // during the first splash, or later while the menu waits
  Scenario::Outcome outcome;
  int splashes;  // starts of the program, the first included
  int bells;
};
void PrintTo(const PasteCase& value, std::ostream* out) { *out << value.name; }

class Typeahead : public testing::TestWithParam<PasteCase> {};

// The program answers within a bounded number of screens whatever is pasted: while it is busy
// only fifteen keys wait.
TEST_P(Typeahead, AtMostFifteenKeysWaitWhileTheProgramIsBusy) {
  const PasteCase& c = GetParam();
  Scenario scenario;
  scenario.console.Type(c.keys, c.atPeriod);
  EXPECT_EQ(scenario.Run(), c.outcome);
  const auto& log = scenario.tones.Log();
  const auto splashes =
      std::count_if(log.begin(), log.end(), [](const LoggedTone& tone) { return tone.hz == 880; });
  EXPECT_EQ(splashes, c.splashes);
  EXPECT_EQ(scenario.console.Bells(), c.bells);
  EXPECT_EQ(scenario.console.KeysLeft(), 0u);
}

const std::string kEsc(1, keys::kEscape);

INSTANTIATE_TEST_SUITE_P(
    Table, Typeahead,
    testing::Values(
        PasteCase{"ManyRestartsDuringTheSplashRestartFifteenTimes", std::string(2099, 'E'), 100,
                  Scenario::Outcome::ScriptExhausted, 16, 1},
        PasteCase{"FifteenRestartsAllWait", std::string(15, 'E'), 100,
                  Scenario::Outcome::ScriptExhausted, 16, 0},
        PasteCase{"EscAsTheFifteenthKeyEndsTheProgram", std::string(14, 'x') + kEsc, 100,
                  Scenario::Outcome::Ended, 1, 0},
        PasteCase{"EscAsTheSixteenthKeyIsDropped", std::string(15, 'x') + kEsc, 100,
                  Scenario::Outcome::ScriptExhausted, 1, 1},
        // The menu reads the first E at once; fifteen of the rest wait through the restart.
        PasteCase{"ManyRestartsPastedAtTheMenu", std::string(40, 'E'), 100000,
                  Scenario::Outcome::ScriptExhausted, 17, 1}),
    [](const auto& param) { return std::string(param.param.name); });

// A paste into a prompted entry is read as it comes: the entry takes its 255 characters and
// sounds the bell for each one beyond, then ENTER ends it.
TEST(Typeahead, AnEntryTakesAPasteWhole) {
  Scenario scenario;
  scenario.console.Type("D", 100);
  const std::int64_t entryWaits = 100000;
  scenario.console.Type(std::string(254, '0') + "7" + std::string(45, '9') + "\r10\r", entryWaits);
  EXPECT_EQ(scenario.Run(), Scenario::Outcome::ScriptExhausted);
  EXPECT_EQ(scenario.program.state.idInterval, 7);
  EXPECT_EQ(scenario.program.state.wpm, 10);
  EXPECT_EQ(scenario.console.Bells(), 45);
  EXPECT_EQ(scenario.console.DroppedKeys(), 0);
}

}  // namespace
}  // namespace foxtone::test
