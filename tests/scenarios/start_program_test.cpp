/*
 * Checks what the start-up does before the menu takes over: the tones it queues and when, the
 * screen shown meanwhile, and the state it resets or leaves alone. Tests of timing run the program
 * on to the menu's wait for a key. The others call StartProgram directly, so they see the state
 * and the cleared screen before the menu changes them. Times are periods of the virtual tone
 * clock, 33 to a tick.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cwid/message_file.h"
#include "scenario.h"
#include "shell/start_program.h"

namespace foxtone::test {
namespace {

using ::testing::ElementsAre;

// The divisor is the PC timer's 1193180 Hz divided by the pitch, with the fraction dropped:
// 1193180 / 880 = 1355.9 gives 1355. The length is ticks times 33, so a note of 5 ticks lasts 165
// periods.
struct ExpectedTone {
  std::int16_t hz;
  std::uint16_t divisor;
  std::uint32_t periods;
};

// The opening motif and its ten rests of five ticks, as the tone generator receives them.
const std::vector<ExpectedTone> kMotifTones = {
    {880, 1355, 165}, {988, 1207, 165}, {784, 1521, 264}, {392, 3043, 264}, {587, 2032, 495},
    {32767, 36, 165}, {32767, 36, 165}, {32767, 36, 165}, {32767, 36, 165}, {32767, 36, 165},
    {32767, 36, 165}, {32767, 36, 165}, {32767, 36, 165}, {32767, 36, 165}, {32767, 36, 165},
};

TEST(StartProgram, PlaysTheMotifAndTenRestsBackToBack) {
  Scenario scenario;
  ASSERT_EQ(scenario.Run(), Scenario::Outcome::ScriptExhausted);

  const std::vector<LoggedTone>& log = scenario.tones.Log();
  // Must stop the test on a mismatch, as the loop indexes both lists by the log's size.
  ASSERT_EQ(log.size(), kMotifTones.size());
  // Running sum of the lengths so far, which is where the next tone has to begin if nothing lies
  // between them.
  std::int64_t start = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(log[i].hz, kMotifTones[i].hz);
    EXPECT_EQ(log[i].divisor, kMotifTones[i].divisor);
    EXPECT_EQ(log[i].periods, kMotifTones[i].periods);
    EXPECT_EQ(log[i].startPeriod, start) << "no gap between the tones";
    start += kMotifTones[i].periods;
  }
  // 33 periods a tick: 41 ticks of motif and 50 of rests.
  EXPECT_EQ(start, 91 * 33);
}

TEST(StartProgram, DrawsTheMenuAsSoonAsTheTenthRestIsQueued) {
  Scenario scenario;
  ASSERT_EQ(scenario.Run(), Scenario::Outcome::ScriptExhausted);

  // With 3003 periods in all, the tenth rest begins at 3003 - 165 = 2838 and its call returns at
  // 2837.
  const LoggedTone& lastRest = scenario.tones.Log().back();
  // The tenth rest is taken while the ninth sounds with one period left, one period before the
  // tenth begins; nothing reads the clock between that return and the menu's wait for a key.
  EXPECT_EQ(lastRest.returnedAt, lastRest.startPeriod - 1);
  EXPECT_EQ(scenario.clock.Now(), lastRest.returnedAt);
  EXPECT_EQ(scenario.Row(2), RowOf(15, "   Q0RTY/7  Amateur Radio Hidden Transmitter"));
}

// Records the screen whenever a tone is handed over, to show what the operator sees meanwhile.
class WatchingTones : public ToneOutput {
 public:
  // Keeps references only, so the wrapped output and the console must outlive this object.
  WatchingTones(ToneOutput& inner, Console& console) : inner_(inner), console_(console) {}
  ToneResult PlayTone(std::int16_t hz, float ticks) override {
    // Copies the screen before passing the call on, because the inner call may wait and the
    // picture wanted is the one present when the tone was asked for.
    screens.push_back(console_.Screen());
    return inner_.PlayTone(hz, ticks);
  }
  void Silence() override { inner_.Silence(); }
  Tone LastTone() const override { return inner_.LastTone(); }
  std::vector<TextScreen> screens;

 private:
  ToneOutput& inner_;
  Console& console_;
};

TEST(StartProgram, ShowsTheSplashWhileTheMotifPlays) {
  Scenario scenario;
  WatchingTones watching(scenario.tones, scenario.console);
  // Shares the scenario's devices but puts the watcher in place of its tone output. The program
  // therefore has to be built anew on this platform, and scenario.program takes no part.
  Platform platform{scenario.console, watching, scenario.files, scenario.timeOfDay,
                    scenario.random};
  Program program{{}, platform};
  EXPECT_EQ(StartProgram(program), Next::ShowMenu);

  // Also proves that the screens cover every call, five notes and ten rests.
  ASSERT_EQ(watching.screens.size(), 15u);
  const std::vector<std::string> splash = {
      " *************************************************",
      " ",
      " *************************************************",
      " *        Random Tone Generator Program          *",
      " *  with CW Message ID'er that can be time set.  *",
      " *     Intended for Hidden Transmitter Hunts     *",
      " *                                               *",
      " *                                               *",
      " *                 Version 1a                    *",
      " *                                               *",
      " *                                               *",
      " *                                               *",
      " *************************************************",
  };
  for (const TextScreen& screen : watching.screens) {
    for (int row = 1; row <= 25; ++row) {
      // The box has 13 lines on rows 5 to 17, so row 5 takes entry 0 and row 17 entry 12.
      const bool boxRow = row >= 5 && row <= 17;
      EXPECT_EQ(screen.RowText(row),
                boxRow ? RowOf(15, splash[static_cast<std::size_t>(row - 5)]) : RowOf(1, ""))
          << "row " << row;
    }
  }
  // After the tenth rest the screen is cleared for the menu.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(scenario.Row(row), RowOf(1, ""));
  // The clearing also brings the cursor home, where the menu's drawing begins.
  EXPECT_EQ(scenario.console.Screen().CursorRow(), 1);
}

TEST(StartProgram, SetsTheDefaultsAndKeepsWhatARestartKeeps) {
  Scenario scenario;
  scenario.files.Write("CW.DAT", "\"FOX HUNT \"\r\n");
  ProgramState& state = scenario.program.state;
  // Each field gets a value that differs from its start-up default, so a reset field and an
  // untouched one can be told apart below.
  state.idEnabled = 1;
  state.keyText = "x";
  state.messageEdited = 1;
  state.idMessage = "OLD";
  state.shownMessage = "OLD";
  state.wpm = 10;
  state.idInterval = 300;
  state.cwToneHz = 700;
  state.tonesRunning = 1;
  state.toneCounter = 31234;
  state.durationSpan = 20;
  state.tonesSinceId = 77;
  state.currentPattern = "-.-";
  state.dotTicks = 2;
  scenario.random.SetState(0x123456);

  EXPECT_EQ(StartProgram(scenario.program), Next::ShowMenu);

  EXPECT_EQ(state.idEnabled, 0);
  EXPECT_EQ(state.keyText, "");
  EXPECT_EQ(state.messageEdited, 0);
  EXPECT_EQ(state.idMessage, "");
  // Comes from CW.DAT with its trailing blank, whereas idMessage is only emptied.
  EXPECT_EQ(state.shownMessage, "FOX HUNT ");
  EXPECT_EQ(state.cwToneHz, 1200);
  EXPECT_EQ(state.wpm, 20);
  EXPECT_EQ(state.idInterval, 150);
  // From here on the values must be those set above. The start leaves tonesRunning at 1; it is the
  // menu that clears it.
  EXPECT_EQ(state.tonesRunning, 1);
  EXPECT_EQ(state.toneCounter, 31234);
  EXPECT_EQ(state.durationSpan, 20);
  EXPECT_EQ(state.tonesSinceId, 77);
  EXPECT_EQ(state.currentPattern, "-.-");
  EXPECT_EQ(state.dotTicks, 2);
  // An unchanged state shows that the start neither reseeds the generator nor draws from it.
  EXPECT_EQ(scenario.random.State(), 0x123456u);
}

TEST(StartProgram, GoesOnWithAnEmptyMessageWhenCwDatCannotBeRead) {
  // Covers both ways the read can fail: there is no such name, or the name exists but is not a
  // file.
  for (bool directoryNamedCwDat : {false, true}) {
    SCOPED_TRACE(directoryNamedCwDat ? "CW.DAT is a directory" : "no CW.DAT");
    Scenario scenario;
    if (directoryNamedCwDat) scenario.files.MakeDirectory("CW.DAT");
    // Without an old message the test would pass even if a failed read left the field untouched.
    scenario.program.state.shownMessage = "stale";
    EXPECT_EQ(StartProgram(scenario.program), Next::ShowMenu);
    EXPECT_EQ(scenario.program.state.shownMessage, "");
  }
}

TEST(StartProgram, ARestartFromAToneStillSoundingWaitsForItsEnd) {
  Scenario scenario;
  // A tone of 20 ticks handed over just before the restart.
  ASSERT_EQ(scenario.tones.PlayTone(1000, 20.0f), ToneResult::Queued);
  EXPECT_EQ(StartProgram(scenario.program), Next::ShowMenu);
  const std::vector<LoggedTone>& log = scenario.tones.Log();
  // The tone queued by the test is entry 0, so the motif starts at entry 1.
  ASSERT_EQ(log.size(), 16u);
  EXPECT_EQ(log[1].hz, 880);
  // 20 ticks of 33 periods are 660: the start lets the old tone finish instead of silencing it.
  EXPECT_EQ(log[1].startPeriod, 660) << "the first note follows the sounding tone";
  EXPECT_EQ(log[1].returnedAt, 659) << "the call waits until one period of that tone is left";
}

}  // namespace
}  // namespace foxtone::test
