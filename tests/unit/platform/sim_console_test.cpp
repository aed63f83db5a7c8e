/*
 * Checks a scripted console whose keys are queued with a due time and read against a virtual clock
 * that the test also holds. PollKey returns an empty string when no key is due, while WaitKey
 * records the screen and moves the clock up to the next key. Time passes only through AdvanceTo,
 * WaitKey and Pause, so the expected moments are exact numbers.
 */
#include "platform/sim/sim_console.h"

#include <gtest/gtest.h>

namespace foxtone {
namespace {

TEST(SimConsoleTest, TypeMakesOneKeyPerByteAndOneForAnExtendedPair) {
  VirtualClock clock;
  SimConsole console(clock);
  // The length is given because the zero byte would end a plain C string. That byte and the H
  // after it make one extended key, so four bytes give three keys.
  console.Type(std::string("a\0H\r", 4));
  EXPECT_EQ(console.PollKey(), "a");
  EXPECT_EQ(console.PollKey(), keys::Extended(keys::kScanUp));
  EXPECT_EQ(console.PollKey(), "\r");
  EXPECT_EQ(console.PollKey(), "");
}

TEST(SimConsoleTest, KeysComeInTimeOrderAndOnlyWhenDue) {
  VirtualClock clock;
  SimConsole console(clock);
  console.Type("c", 300);
  console.Type("a", 100);
  console.TypeKeys({"b1", "b2"}, 200);
  console.Type("x", 100);  // same moment as "a": after it

  EXPECT_EQ(console.PollKey(), "");
  clock.AdvanceTo(100);
  EXPECT_EQ(console.PollKey(), "a");
  EXPECT_EQ(console.PollKey(), "x");
  EXPECT_EQ(console.PollKey(), "");
  clock.AdvanceTo(250);
  EXPECT_EQ(console.PollKey(), "b1");
  EXPECT_EQ(console.PollKey(), "b2");
  EXPECT_EQ(console.PollKey(), "");
  // The key left is "c", due at 300 while the clock stands at 250.
  EXPECT_EQ(console.KeysLeft(), 1u);
}

TEST(SimConsoleTest, WaitKeyAdvancesTheClockAndSnapshotsTheScreen) {
  VirtualClock clock;
  SimConsole console(clock);
  console.Type("a", 500);
  // Queued after "a" but due at once, so the first wait returns it with the clock still at 0 and
  // the second moves on to 500.
  console.Type("b", 0);
  console.Screen().PrintText("first", Ending::None);
  EXPECT_EQ(console.WaitKey(), "b");
  EXPECT_EQ(clock.Now(), 0);
  console.Screen().PrintText(" second", Ending::None);
  EXPECT_EQ(console.WaitKey(), "a");
  EXPECT_EQ(clock.Now(), 500);

  ASSERT_EQ(console.WaitSnapshots().size(), 2u);
  EXPECT_EQ(console.WaitSnapshots()[0].RowText(1).substr(0, 12), "first       ");
  // Each snapshot keeps the screen as it was at its own wait; the text printed between the two
  // waits shows up only in the second.
  EXPECT_EQ(console.WaitSnapshots()[1].RowText(1).substr(0, 12), "first second");
  EXPECT_EQ(console.Presents(), 2);
}

TEST(SimConsoleTest, WaitKeyNeverMovesTheClockBack) {
  VirtualClock clock;
  SimConsole console(clock);
  console.Type("a", 100);
  clock.AdvanceTo(1000);
  EXPECT_EQ(console.WaitKey(), "a");
  EXPECT_EQ(clock.Now(), 1000);
}

TEST(SimConsoleTest, WaitKeyThrowsWhenTheScriptIsExhausted) {
  VirtualClock clock;
  SimConsole console(clock);
  EXPECT_THROW(console.WaitKey(), ScriptExhausted);
  // The screen the program waited on is still recorded.
  EXPECT_EQ(console.WaitSnapshots().size(), 1u);
}

TEST(SimConsoleTest, TheHorizonEndsPollsAndWaitsFromItsMomentOn) {
  VirtualClock clock;
  SimConsole console(clock);
  console.Type("a", 100);
  console.Type("b", 1000);
  console.EndAt(1000);
  clock.AdvanceTo(999);
  EXPECT_EQ(console.PollKey(), "a");
  EXPECT_EQ(console.PollKey(), "");
  clock.AdvanceTo(1000);
  EXPECT_THROW(console.PollKey(), HorizonReached);
  EXPECT_EQ(console.KeysLeft(), 1u) << "a key at the horizon is never read";

  // Without EndAt the horizon lies far out, but it is there.
  SimConsole unbounded(clock);
  EXPECT_EQ(unbounded.PollKey(), "");
  clock.AdvanceTo(SimConsole::kDefaultHorizon);
  EXPECT_THROW(unbounded.PollKey(), HorizonReached);
}

TEST(SimConsoleTest, AWaitForAKeyAtOrBeyondTheHorizonEndsThere) {
  VirtualClock clock;
  SimConsole console(clock);
  console.Type("a", 100);
  console.Type("b", 5000);
  console.EndAt(2000);
  EXPECT_EQ(console.WaitKey(), "a");
  // The remaining key is due at 5000, so the wait stops at the horizon and leaves the clock at
  // 2000.
  EXPECT_THROW(console.WaitKey(), HorizonReached);
  EXPECT_EQ(clock.Now(), 2000);
  // Without a horizon, an exhausted script still ends a wait as before.
  SimConsole other(clock);
  EXPECT_THROW(other.WaitKey(), ScriptExhausted);
}

TEST(SimConsoleTest, DropTypeaheadDropsOnlyKeysAlreadyTyped) {
  VirtualClock clock;
  SimConsole console(clock);
  console.Type("ab", 10);
  console.Type("c", 20);
  clock.AdvanceTo(10);
  console.DropTypeahead();
  // Both keys of "ab" were due at 10 and are gone; "c", due at 20, survives for the wait.
  EXPECT_EQ(console.PollKey(), "");
  EXPECT_EQ(console.WaitKey(), "c");
}

TEST(SimConsoleTest, PauseAdvancesTheClockWithoutReadingKeys) {
  VirtualClock clock;
  SimConsole console(clock);
  console.Type("a", 0);
  console.Pause(500);
  EXPECT_EQ(clock.Now(), PeriodsOfMilliseconds(500));
  // 1193180 / 2048 is about 582.6 periods a second, so half a second is about 291.3 periods.
  EXPECT_EQ(clock.Now(), 292);  // 500 ms of a 1193180/2048 Hz clock, rounded up
  EXPECT_EQ(console.KeysLeft(), 1u);
}

}  // namespace
}  // namespace foxtone
