/*
 * Breaks off a line entry with Ctrl-C while a tone is queued, lets the program end, and checks the
 * screen, the clock, the keys left and the tone queue.
 */
#include <gtest/gtest.h>

#include "platform/console/line_entry.h"
#include "program/end_program.h"
#include "scenarios/scenario.h"

namespace foxtone::test {
namespace {

TEST(BreakProgram, StopsTheSoundAsksForOneKeyAndEnds) {
  Scenario scenario;
  ASSERT_EQ(scenario.tones.PlayTone(1000, 20.0f), ToneResult::Queued);
  scenario.console.Screen().MoveCursor(13, 1);
  // Typed ahead with the break: dropped. Typed during the pause: dropped too.
  scenario.console.TypeKeys({"a", "b", "\x03", "x"}, 0);
  // If this key ended the wait, the clock would stand at 10 below, not at 5000.
  scenario.console.Type("p", 10);
  scenario.console.Type("k", 5000);

  const Entry<std::string> entry = ReadLine(scenario.console, "Input text now:  ");
  ASSERT_TRUE(entry.broke);
  EXPECT_EQ(BreakProgram(scenario.program), Next::End);

  EXPECT_EQ(scenario.Row(13), RowOf(1, "Input text now:  ab*Break*"));
  EXPECT_EQ(scenario.Row(14), RowOf(1, "Hit any key to return to system"));
  EXPECT_EQ(scenario.console.Screen().CursorRow(), 15);
  EXPECT_EQ(scenario.console.Screen().CursorColumn(), 1);
  // None left means a key typed ahead was discarded, not kept for whatever reads the console next.
  EXPECT_EQ(scenario.console.KeysLeft(), 0u);
  EXPECT_EQ(scenario.clock.Now(), 5000) << "the key after the pause ends it";
  const ToneQueue& queue = scenario.tones.Queue();
  EXPECT_TRUE(queue.Empty() || queue.Back().EndPeriod() == 0) << "the tone was cut off at once";
}

}  // namespace
}  // namespace foxtone::test
