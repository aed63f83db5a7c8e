/*
 * Drives the timing screen with typed keys and checks what it draws, which interval and speed it
 * stores and how it hands over to the menu. Several tests go through Visit, which sets the earlier
 * values, types two entries and a last key and runs until the menu waits for a key the script
 * lacks. The console keeps snapshots of the screen from its waits for keys, so a test can look
 * back at the timing screen after the menu has replaced it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scenario.h"

namespace foxtone::test {
namespace {

const std::string kEsc(1, keys::kEscape);
const std::string kMenuRow5 = RowOf(15, "                 Program Menu");

// The timing screen's rows 1-16 and 18 as it draws them, whatever the entries.
std::vector<std::string> FixedRows() {
  // Indexed by screen row, so element 0 is unused and 26 strings cover rows 1 to 25. Rows left
  // blank here include 17, 19 to 21 and 23, which the tests fill in themselves.
  std::vector<std::string> rows(26, RowOf(1, ""));
  rows[2] = RowOf(15, "           Q0RTY/7 Amateur Radio");
  rows[3] = RowOf(15, " Hidden Transmitter Sound and CW-ID'er Program");
  rows[4] = RowOf(15, "_______________________________________________");
  rows[5] = RowOf(15, "              Computer timing counts");
  rows[6] = RowOf(15, "                 (approximate) ");
  rows[7] = RowOf(15, "               1 min   [ 150 ] default ");
  rows[8] = RowOf(15, "               2 min     300   ");
  rows[9] = RowOf(15, "               3 min     450   ");
  rows[10] = RowOf(15, "               4 min     600   ");
  rows[11] = RowOf(15, "               5 min     750   ");
  rows[12] = RowOf(15, "               9 min    1350   ");
  rows[14] = RowOf(15, "       Code Speed in Words per Minute");
  rows[15] = RowOf(15, "        Any speed from 1 - [ 20 ] WPM");
  return rows;
}

void ExpectScreen(const TextScreen& screen, const std::vector<std::string>& rows) {
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(screen.RowText(row), rows[static_cast<std::size_t>(row)]) << "row " << row;
  }
}

// The timing screen entered with the given settings, the two entries typed, then `lastKey`.
struct Visit {
  Scenario scenario;
  Scenario::Outcome outcome;

  // An entry may hold a carriage return of its own, which makes it two answers: "abc\r" types abc
  // and then an empty line. The run does not stop after the last key but goes on into the menu, so
  // the scenario ends with the menu's screen.
  Visit(std::int16_t interval, std::int16_t wpm, const std::string& intervalEntry,
        const std::string& wpmEntry, const std::string& lastKey = "x") {
    scenario.program.state.idInterval = interval;
    scenario.program.state.wpm = wpm;
    scenario.console.Type(intervalEntry + "\r" + wpmEntry + "\r");
    scenario.console.Type(lastKey);
    outcome = scenario.Run(Next::SetIdTiming);
  }
  // The screen as the operator saw it while it waited for the last key.
  const TextScreen& TimingScreen() const {
    const std::vector<TextScreen>& seen = scenario.console.WaitSnapshots();
    // The last snapshot is the menu's wait and the one before it the wait for the last key. With
    // fewer than two, the unsigned index wraps to a huge number and `at` throws.
    return seen.at(seen.size() - 2);
  }
};

TEST(SetIdTiming, DrawsEveryRowTakesBothEntriesAndConfirms) {
  Visit visit(150, 20, "300", "10");
  EXPECT_EQ(visit.outcome, Scenario::Outcome::ScriptExhausted);

  std::vector<std::string> rows = FixedRows();
  rows[17] = RowOf(15, "  Current timing count 150 at about 20 WPM.");
  rows[19] = RowOf(15, "  Enter CW ID PC timing count? 300");
  rows[20] = RowOf(15, "  Enter CW ID WPM? 10");
  rows[21] = RowOf(15, "  Timing count is 300 at about 10 WPM.");
  rows[23] = RowOf(15, "          Press any key to continue");
  ExpectScreen(visit.TimingScreen(), rows);
  EXPECT_EQ(visit.TimingScreen().CursorRow(), 24);
  EXPECT_EQ(visit.TimingScreen().CursorColumn(), 1);

  // Typing starts in column 46 for the interval and in column 34 for the speed.
  const std::vector<TextScreen>& seen = visit.scenario.console.WaitSnapshots();
  // Snapshots 0 to 3 are the waits for "300" and its ENTER, so 4 is the first wait of the speed
  // entry. The columns are 15 plus the prompt's length: 15 + 31 = 46 and 15 + 19 = 34.
  EXPECT_EQ(seen[0].CursorRow(), 19);
  EXPECT_EQ(seen[0].CursorColumn(), 46);
  EXPECT_EQ(seen[4].CursorRow(), 20);
  EXPECT_EQ(seen[4].CursorColumn(), 34);

  const ProgramState& state = visit.scenario.program.state;
  EXPECT_EQ(state.idInterval, 300);
  EXPECT_EQ(state.wpm, 10);
  EXPECT_EQ(state.idEnabled, 1);
  EXPECT_EQ(visit.scenario.Row(5), kMenuRow5) << "the menu follows the key";
  EXPECT_EQ(visit.scenario.Row(18), RowOf(15, "         The CW ID speed is about 10 WPM."));
  EXPECT_EQ(visit.scenario.Row(19), RowOf(15, "    CW ID interval is 300 PC timing counts."));
  EXPECT_TRUE(visit.scenario.tones.Log().empty());
}

TEST(SetIdTiming, ChecksMagnitudesKeepsSignsAndConfirmsWithoutThem) {
  struct Case {
    std::int16_t intervalBefore, wpmBefore;
    std::string intervalEntry, wpmEntry;
    std::int16_t interval, wpm;  // stored
    // Both begin where the number does: with a blank or a minus sign in the first, and with a
    // blank alone in the second, which shows magnitudes.
    std::string shownBefore, confirmation;
  };
  // An interval is kept when its magnitude is 1 to 32767 and a speed when its magnitude is 1 to
  // 20; otherwise 150 and 20 are stored. So -32768 becomes 150 but -32767 stays, and -21 becomes
  // 20 but -20 stays. The last case reads &H1F4 as hexadecimal, 256 + 240 + 4 = 500, and rounds
  // 7.5 to 8.
  const std::vector<Case> cases = {
      // Empty entries give 0, which fails both checks, whatever was set.
      {-300, -5, "", "", 150, 20, "-300 at about-5 WPM.", " 150 at about 20 WPM."},
      {1350, 1, "", "", 150, 20, " 1350 at about 1 WPM.", " 150 at about 20 WPM."},
      {150, 20, "0", "21", 150, 20, " 150 at about 20 WPM.", " 150 at about 20 WPM."},
      {150, 20, "-32768", "-21", 150, 20, " 150 at about 20 WPM.", " 150 at about 20 WPM."},
      {150, 20, "-1", "0", -1, 20, " 150 at about 20 WPM.", " 1 at about 20 WPM."},
      {150, 20, "-300", "-32768", -300, 20, " 150 at about 20 WPM.", " 300 at about 20 WPM."},
      {150, 20, "1", "1", 1, 1, " 150 at about 20 WPM.", " 1 at about 1 WPM."},
      {150, 10, "32767", "20", 32767, 20, " 150 at about 10 WPM.", " 32767 at about 20 WPM."},
      {150, 20, "-32767", "-5", -32767, -5, " 150 at about 20 WPM.", " 32767 at about 5 WPM."},
      {150, 20, "450", "-20", 450, -20, " 150 at about 20 WPM.", " 450 at about 20 WPM."},
      {150, 20, "&H1F4", "7.5", 500, 8, " 150 at about 20 WPM.", " 500 at about 8 WPM."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("entries '" + c.intervalEntry + "' and '" + c.wpmEntry + "'");
    Visit visit(c.intervalBefore, c.wpmBefore, c.intervalEntry, c.wpmEntry);
    const ProgramState& state = visit.scenario.program.state;
    EXPECT_EQ(state.idInterval, c.interval);
    EXPECT_EQ(state.wpm, c.wpm);
    EXPECT_EQ(state.idEnabled, 1) << "the screen switches the identification on";
    const TextScreen& screen = visit.TimingScreen();
    EXPECT_EQ(screen.RowText(17), RowOf(15, "  Current timing count" + c.shownBefore));
    EXPECT_EQ(screen.RowText(21), RowOf(15, "  Timing count is" + c.confirmation));
  }
}

TEST(SetIdTiming, NegativeValuesShowWithTheirSignInTheMenuAndOnTheNextVisit) {
  Scenario scenario;
  scenario.console.Type("D-300\r-5\rx");
  scenario.console.Type("d\r\rx");
  EXPECT_EQ(scenario.Run(Next::ShowMenu), Scenario::Outcome::ScriptExhausted);
  const std::vector<TextScreen>& seen = scenario.console.WaitSnapshots();
  // Waits: the menu's key, 5 + 3 entry keys, the last key, the menu's key, 2 entry keys, the last
  // key, the menu.
  ASSERT_EQ(seen.size(), 15u);
  // Snapshots 0 to 9 belong to the first visit and the key that opened it: 1 + 5 + 3 + 1 waits.
  // Number 10 is the menu waiting for d, and 11 the first wait of the second visit.
  const TextScreen& menu = seen[10];
  EXPECT_EQ(menu.RowText(18), RowOf(15, "         The CW ID speed is about-5 WPM."));
  EXPECT_EQ(menu.RowText(19), RowOf(15, "    CW ID interval is-300 PC timing counts."));
  EXPECT_EQ(seen[11].RowText(17), RowOf(15, "  Current timing count-300 at about-5 WPM."));
  // The second visit's empty entries bring back the start-up values.
  EXPECT_EQ(scenario.Row(18), RowOf(15, "         The CW ID speed is about 20 WPM."));
  EXPECT_EQ(scenario.Row(19), RowOf(15, "    CW ID interval is 150 PC timing counts."));
}

TEST(SetIdTiming, ARefusedEntryAsksAgainBelowAndTheLaterRowsKeepTheirPlaces) {
  Visit visit(150, 20, "abc\r", "12");  // "abc", refused; then "" accepted as 0
  std::vector<std::string> rows = FixedRows();
  rows[17] = RowOf(15, "  Current timing count 150 at about 20 WPM.");
  rows[19] = RowOf(15, "  Enter CW ID PC timing count? abc");
  // Row 20 held "Redo from start"; the speed prompt is written over it from column 15.
  rows[20] = RowOf(1, "Redo from start");
  // Index 14 is column 15, and 21 is the new text's length. The message is 15 characters long, so
  // its last letter falls in column 15 and is overwritten by the prompt's leading blank.
  rows[20].replace(14, 21, "  Enter CW ID WPM? 12");
  // Row 21 held the repeated prompt with the empty entry; the confirmation covers part of it.
  rows[21] = RowOf(1, "  Enter CW ID PC timing count? ");
  rows[21].replace(14, 38, "  Timing count is 150 at about 12 WPM.");
  rows[23] = RowOf(15, "          Press any key to continue");
  ExpectScreen(visit.TimingScreen(), rows);
  EXPECT_EQ(visit.scenario.program.state.idInterval, 150);
  EXPECT_EQ(visit.scenario.program.state.wpm, 12);
}

TEST(SetIdTiming, OverflowIsRefusedAndTheRetryIsTaken) {
  // 40000 is above 32767, the largest interval, and is refused; 600 answers the repeated prompt.
  Visit visit(150, 20, "40000\r600", "3");
  const TextScreen& screen = visit.TimingScreen();
  EXPECT_EQ(screen.RowText(19), RowOf(15, "  Enter CW ID PC timing count? 40000"));
  std::string row20 = RowOf(1, "Overflow");
  row20.replace(14, 20, "  Enter CW ID WPM? 3");
  EXPECT_EQ(screen.RowText(20), row20);
  // "Redo from start" went to row 21 and the prompt again to row 22, in column 1; the
  // confirmation covers row 21 from column 15.
  std::string row21 = RowOf(1, "Redo from start");
  row21.replace(14, 37, "  Timing count is 600 at about 3 WPM.");
  EXPECT_EQ(screen.RowText(21), row21);
  EXPECT_EQ(screen.RowText(22), RowOf(1, "  Enter CW ID PC timing count? 600"));
  EXPECT_EQ(screen.RowText(23), RowOf(15, "          Press any key to continue"));
  EXPECT_EQ(visit.scenario.program.state.idInterval, 600);
  EXPECT_EQ(visit.scenario.program.state.wpm, 3);
}

TEST(SetIdTiming, AnyKeyEndsTheWaitAndIsNotSeenByTheMenu) {
  // Ctrl+C counts as an ordinary key here, unlike in the entries, where it ends the program. Keys
  // the menu itself would act on are included to show that this wait uses them up.
  const std::vector<std::string> lastKeys = {
      kEsc, "E", "d", "\r", "\x03", keys::Extended(keys::kScanF1), keys::Extended(keys::kScanUp)};
  for (const std::string& key : lastKeys) {
    SCOPED_TRACE("a key of " + std::to_string(key.size()) + " bytes, first " +
                 std::to_string(static_cast<unsigned char>(key[0])));
    Visit visit(150, 20, "300", "10", key);
    // The menu is waiting for its first key: ESC did not end it, E did not restart it, d did not
    // open the timing screen again.
    EXPECT_EQ(visit.outcome, Scenario::Outcome::ScriptExhausted);
    EXPECT_EQ(visit.scenario.Row(5), kMenuRow5);
    EXPECT_TRUE(visit.scenario.tones.Log().empty());
    EXPECT_EQ(visit.scenario.program.state.keyText, "") << "the key is not kept";
    // 4 waits for "300" and ENTER, 3 for "10" and ENTER, 1 for the last key and 1 in the menu. An
    // extended key takes a single wait too, so no part of it reaches the menu.
    EXPECT_EQ(visit.scenario.console.WaitSnapshots().size(), 9u);
  }
}

TEST(SetIdTiming, TheWaitBlocksUntilAKeyComesAndTheMenuFollowsAtOnce) {
  Scenario scenario;
  scenario.console.Type("\r\r");
  scenario.console.Type("x", 50000);
  EXPECT_EQ(scenario.Run(Next::SetIdTiming), Scenario::Outcome::ScriptExhausted);
  // Virtual time stops at the key's arrival: neither the end of the wait nor the menu adds a
  // delay.
  EXPECT_EQ(scenario.clock.Now(), 50000);
  EXPECT_EQ(scenario.Row(5), kMenuRow5);
}

TEST(SetIdTiming, CtrlCInEitherEntryEndsTheProgramThroughTheBreak) {
  struct Case {
    std::string keys;
    int breakRow;
    std::string breakRowText;
  };
  const std::vector<Case> cases = {
      {"12\x03", 19, "  Enter CW ID PC timing count? 12*Break*"},
      {"300\r7\x03", 20, "  Enter CW ID WPM? 7*Break*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.breakRowText);
    Scenario scenario;
    // Neither this nor the speed below is a default, so a speed of 15 at the end can be nothing
    // but the one set here.
    scenario.program.state.idInterval = 450;
    scenario.program.state.wpm = 15;
    scenario.console.Type(c.keys);
    // Answers "Hit any key to return to system"; the zero from KeysLeft below shows that it was
    // taken.
    scenario.console.Type("k", 10000);
    EXPECT_EQ(scenario.Run(Next::SetIdTiming), Scenario::Outcome::Ended);
    EXPECT_EQ(scenario.Row(c.breakRow), RowOf(15, c.breakRowText));
    EXPECT_EQ(scenario.Row(c.breakRow + 1), RowOf(1, "Hit any key to return to system"));
    EXPECT_EQ(scenario.console.KeysLeft(), 0u);
    EXPECT_EQ(scenario.program.state.wpm, 15) << "the speed entry was never taken";
  }
}

TEST(SetIdTiming, TheMenuOpensItWithDOrLowerCaseD) {
  for (const std::string key : {"D", "d"}) {
    Scenario scenario;
    scenario.program.state.wpm = 20;
    scenario.program.state.idInterval = 150;
    scenario.console.Type(key + "\r\rx" + kEsc);
    EXPECT_EQ(scenario.Run(Next::ShowMenu), Scenario::Outcome::Ended) << key;
    EXPECT_EQ(scenario.program.state.idEnabled, 1) << key;
    const std::vector<TextScreen>& seen = scenario.console.WaitSnapshots();
    // The menu, the two entries, the last key and the menu again, which ESC then ends.
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[1].RowText(5), RowOf(15, "              Computer timing counts")) << key;
  }
}

}  // namespace
}  // namespace foxtone::test
