/*
 * Checks a scripted console: keys are typed ahead for given periods of a virtual clock, and polls
 * or waits hand them out as they fall due. A poll returns at once, empty if no key is due, while a
 * wait records the screen and moves the clock to the next key. Two things end a run by exception,
 * an exhausted script and the horizon. The later tests cover typeahead, where keys that pile up
 * while the program is busy are limited to fifteen.
 */
#include "platform/sim/sim_console.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/sound/tone_queue.h"

namespace foxtone {
namespace {

TEST(SimConsoleTest, TypeMakesOneKeyPerByteAndOneForAnExtendedPair) {
  VirtualToneClock clock;
  SimConsole console(clock);
  // The length is given because the text holds a zero byte, where a plain literal would end. That
  // byte and the H after it make one extended key, so four bytes give three keys.
  console.Type(std::string("a\0H\r", 4));
  EXPECT_EQ(console.PollKey(), "a");
  EXPECT_EQ(console.PollKey(), keys::Extended(keys::kScanUp));
  EXPECT_EQ(console.PollKey(), "\r");
  EXPECT_EQ(console.PollKey(), "");
}

TEST(SimConsoleTest, KeysComeInTimeOrderAndOnlyWhenDue) {
  VirtualToneClock clock;
  SimConsole console(clock);
  console.Type("c", 300);
  console.Type("a", 100);
  // Each string here is one key, however long, whereas Type splits its text into bytes.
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
  // Only "c", due at 300, is still to come at 250.
  EXPECT_EQ(console.KeysLeft(), 1u);
}

TEST(SimConsoleTest, WaitKeyAdvancesTheClockAndSnapshotsTheScreen) {
  VirtualToneClock clock;
  SimConsole console(clock);
  console.Type("a", 500);
  console.Type("b", 0);
  console.Screen().PrintText("first", Ending::None);
  // "b" is due at 0 and comes first though it was typed second; the clock need not move for it.
  // The next wait jumps to 500 for "a".
  EXPECT_EQ(console.WaitKey(), "b");
  EXPECT_EQ(clock.Now(), 0);
  console.Screen().PrintText(" second", Ending::None);
  EXPECT_EQ(console.WaitKey(), "a");
  EXPECT_EQ(clock.Now(), 500);

  ASSERT_EQ(console.WaitSnapshots().size(), 2u);
  // Each snapshot is a copy of the screen as its wait began, so the first one lacks the text
  // printed later. Rows count from 1.
  EXPECT_EQ(console.WaitSnapshots()[0].RowText(1).substr(0, 12), "first       ");
  EXPECT_EQ(console.WaitSnapshots()[1].RowText(1).substr(0, 12), "first second");
  EXPECT_EQ(console.Presents(), 2);
}

TEST(SimConsoleTest, WaitKeyNeverMovesTheClockBack) {
  VirtualToneClock clock;
  SimConsole console(clock);
  console.Type("a", 100);
  // The key has been due since 100, so the wait returns it at once and the clock stays at 1000.
  clock.AdvanceTo(1000);
  EXPECT_EQ(console.WaitKey(), "a");
  EXPECT_EQ(clock.Now(), 1000);
}

TEST(SimConsoleTest, WaitKeyThrowsWhenTheScriptIsExhausted) {
  VirtualToneClock clock;
  SimConsole console(clock);
  EXPECT_THROW(console.WaitKey(), ScriptExhausted);
  // The screen the program waited on is still recorded.
  EXPECT_EQ(console.WaitSnapshots().size(), 1u);
}

TEST(SimConsoleTest, TheHorizonEndsPollsAndWaitsFromItsMomentOn) {
  VirtualToneClock clock;
  SimConsole console(clock);
  console.Type("a", 100);
  console.Type("b", 1000);
  console.EndAt(1000);
  // The last period before the horizon: keys due by now can still be read, and an empty poll does
  // not throw.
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
  VirtualToneClock clock;
  SimConsole console(clock);
  console.Type("a", 100);
  console.Type("b", 5000);
  console.EndAt(2000);
  EXPECT_EQ(console.WaitKey(), "a");
  // The next key is due at 5000, beyond the horizon, so the wait moves the clock only to 2000 and
  // throws there.
  EXPECT_THROW(console.WaitKey(), HorizonReached);
  EXPECT_EQ(clock.Now(), 2000);
  // Without a horizon, an exhausted script still ends a wait as before.
  SimConsole other(clock);
  // With no key left at all the wait reports the script's end and does not run on to the default
  // horizon.
  EXPECT_THROW(other.WaitKey(), ScriptExhausted);
}

TEST(SimConsoleTest, DropTypeaheadDropsOnlyKeysAlreadyTyped) {
  VirtualToneClock clock;
  SimConsole console(clock);
  console.Type("ab", 10);
  console.Type("c", 20);
  clock.AdvanceTo(10);
  // At period 10 both "a" and "b" are waiting and go; "c", due at 20, has not been typed yet and
  // survives.
  console.DropTypeahead();
  EXPECT_EQ(console.PollKey(), "");
  EXPECT_EQ(console.WaitKey(), "c");
}

TEST(SimConsoleTest, PauseAdvancesTheClockWithoutReadingKeys) {
  VirtualToneClock clock;
  SimConsole console(clock);
  console.Type("a", 0);
  console.Pause(500);
  EXPECT_EQ(clock.Now(), PeriodsOfMs(500));
  EXPECT_EQ(clock.Now(), 292);  // 500 ms of a 1193180/2048 Hz clock, rounded up
  // The key was due before the pause and is still there after it.
  EXPECT_EQ(console.KeysLeft(), 1u);
}

// A paste of `pasted` keys at period 100; `readFirst` takes its first key by WaitKey at once;
// the program is then busy until `busyUntil` and polls what is left.
struct TypeaheadCase {
  const char* name;
  int pasted;
  bool readFirst;
  std::int64_t busyUntil;
  int polled;  // keys the polls after the busy time see
  int bells;
};
void PrintTo(const TypeaheadCase& value, std::ostream* out) { *out << value.name; }

class SimConsoleTypeahead : public testing::TestWithParam<TypeaheadCase> {};

TEST_P(SimConsoleTypeahead, AtMostFifteenKeysWaitWhileTheProgramIsBusy) {
  const TypeaheadCase& c = GetParam();
  VirtualToneClock clock;
  SimConsole console(clock);
  std::vector<std::string> paste;
  for (int i = 0; i < c.pasted; ++i)
    paste.push_back(std::string(1, static_cast<char>('a' + i % 26)));
  console.TypeKeys(paste, 100);
  console.Type("z", 100000);  // typed later: never dropped for the paste
  std::vector<std::string> read;
  // Moves the clock to 100, the moment of the paste, so the other keys are already due when the
  // busy time starts.
  if (c.readFirst) read.push_back(console.WaitKey());
  clock.AdvanceTo(c.busyUntil);
  for (std::string key = console.PollKey(); !key.empty(); key = console.PollKey()) {
    read.push_back(key);
  }
  const int first = c.readFirst ? 1 : 0;
  // Must stop the test on a mismatch, as the loop below uses the same index for paste, which may
  // be shorter than read.
  ASSERT_EQ(static_cast<int>(read.size()), first + c.polled);
  // The keys kept are the first ones, in their order, as a full buffer takes no more.
  for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i], paste[i]) << "key " << i;
  EXPECT_EQ(console.DroppedKeys(), c.pasted - first - c.polled);
  EXPECT_EQ(console.Bells(), c.bells);
  // The late key arrives after the backlog is gone, so neither the limit nor the drops touch it.
  EXPECT_EQ(console.WaitKey(), "z");
}

// Of 40 keys unread until 200, 15 stay and 25 are dropped, with one bell for the lot. With the
// first key read, 39 remain, of which 15 stay and 24 are dropped. In the last row the clock is
// still at 100 when polling starts: no busy time has passed, so the limit does not apply and all
// 39 come through.
INSTANTIATE_TEST_SUITE_P(
    Table, SimConsoleTypeahead,
    testing::Values(TypeaheadCase{"PasteDuringBusyTimeKeepsFifteen", 40, false, 200, 15, 1},
                    TypeaheadCase{"FifteenAllWait", 15, false, 200, 15, 0},
                    TypeaheadCase{"PasteReadAtOnceThenBusyKeepsFifteenOfTheRest", 40, true, 200, 15,
                                  1},
                    TypeaheadCase{"PasteReadWithoutBusyTimeGoesInWhole", 40, true, 100, 39, 0}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(SimConsoleTest, TypeaheadBoundCountsKeysAlreadyWaitingFirst) {
  VirtualToneClock clock;
  SimConsole console(clock);
  console.Type("0123456789", 10);
  console.Type("abcdefghij", 20);
  clock.AdvanceTo(15);
  EXPECT_EQ(console.PollKey(), "0");  // nine keys still wait
  clock.AdvanceTo(30);
  std::string read;
  for (std::string key = console.PollKey(); !key.empty(); key = console.PollKey()) read += key;
  // Nine keys wait when ten more arrive at 20, which leaves room for 15 - 9 = 6: "a" to "f" get
  // in, "g" to "j" are the four dropped, again with a single bell.
  EXPECT_EQ(read, "123456789abcdef");
  EXPECT_EQ(console.DroppedKeys(), 4);
  EXPECT_EQ(console.Bells(), 1);
}

}  // namespace
}  // namespace foxtone
