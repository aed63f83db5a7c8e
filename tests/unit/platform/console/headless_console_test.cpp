#include "platform/console/headless_console.h"

#include <gtest/gtest.h>

namespace foxtone {
namespace {

TEST(HeadlessConsole, ReadsNoKeysAndRunsItsLookAtEveryPoll) {
  int looks = 0;
  HeadlessConsole console([&looks] { ++looks; });
  EXPECT_EQ(console.PollKey(), "");
  EXPECT_EQ(console.PollKey(), "");
  EXPECT_EQ(looks, 2);
  // What the program draws goes into a model nobody sees.
  console.Screen().PrintText("12:00:00", Ending::NextZone);
  console.Present();
  console.Bell();
  console.Pause(500);
  EXPECT_EQ(console.Screen().RowText(1).substr(0, 8), "12:00:00");
  EXPECT_EQ(looks, 2);
}

// Waiting for a key nobody can press would wedge the fox: the program ends instead.
TEST(HeadlessConsole, AWaitForAKeyEndsTheProgramRatherThanHang) {
  HeadlessConsole console;
  EXPECT_EQ(console.PollKey(), "");
  EXPECT_THROW(console.WaitKey(), NoKeyToWaitFor);
}

}  // namespace
}  // namespace foxtone
