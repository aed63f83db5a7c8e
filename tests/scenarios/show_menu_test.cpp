/*
 * Drives the menu on a simulated console and compares the screen row by row with the expected
 * text. A run entered at Next::ShowMenu begins with the state the test has set, while a run
 * without an argument plays the whole start-up first and so takes its settings and message from
 * there. A run ends as Ended once ESC is taken, or as ScriptExhausted when the program waits for a
 * key and none is left. Every test builds its own Scenario, so no state, file or clock time
 * carries over.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scenario.h"
#include "shell/show_menu.h"

namespace foxtone::test {
namespace {

const std::string kEsc(1, keys::kEscape);
const std::string kRule = "_______________________________________________";

// The menu as drawn with the given message and settings, row by row.
std::vector<std::string> ExpectedMenu(const std::string& messageRow, const std::string& speedRow,
                                      const std::string& intervalRow) {
  // Entry 0 is a filler, so that an index equals its screen row from 1 to 25. Rows not assigned
  // below are expected blank, which also catches stray output.
  std::vector<std::string> rows(26, RowOf(1, ""));
  rows[2] = RowOf(15, "   Q0RTY/7  Amateur Radio Hidden Transmitter");
  rows[3] = RowOf(15, "    Random Audio Tones and CW-ID'er Program");
  rows[4] = RowOf(15, kRule);
  rows[5] = RowOf(15, "                 Program Menu");
  rows[7] = RowOf(15, "            A  = Start Random Tones ONLY");
  rows[8] = RowOf(15, "            B  = Create NEW CW.DAT file");
  rows[9] = RowOf(15, "            C  = Toggle CW ID on");
  rows[10] = RowOf(15, "            D  = ID'er timing set");
  rows[11] = RowOf(15, "            E  = Restart Program");
  rows[12] = RowOf(15, "           ESC = Quit Program or STOP Tones");
  rows[13] = RowOf(15, kRule);
  rows[15] = RowOf(15, "       This is the current CW.DAT file:");
  rows[16] = RowOf(15, messageRow);
  rows[18] = RowOf(15, speedRow);
  rows[19] = RowOf(15, intervalRow);
  rows[22] = RowOf(15, "    Make your selection and press <\xC4\xC4\xD9 ENTER");
  return rows;
}

// Uses EXPECT rather than ASSERT, so one run reports every row that differs.
void ExpectScreen(Scenario& scenario, const std::vector<std::string>& rows) {
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(scenario.Row(row), rows[static_cast<std::size_t>(row)]) << "row " << row;
  }
}

TEST(ShowMenu, DrawsEveryRowWithTheMessageAndSettings) {
  Scenario scenario;
  // The message brings its own trailing blank and the closing marker starts with another, which
  // makes two blanks before "<<<" in the expected row.
  scenario.program.state.shownMessage = "FOX HUNT ";
  scenario.program.state.wpm = 20;
  scenario.program.state.idInterval = 150;
  // Set so that the check for 0 below proves the menu itself clears it.
  scenario.program.state.tonesRunning = 1;
  EXPECT_EQ(scenario.Run(Next::ShowMenu), Scenario::Outcome::ScriptExhausted);

  ExpectScreen(scenario, ExpectedMenu("         >>>  FOX HUNT  <<<",
                                      "         The CW ID speed is about 20 WPM.",
                                      "    CW ID interval is 150 PC timing counts."));
  EXPECT_EQ(scenario.program.state.tonesRunning, 0);
  // The prompt stands on row 22, and the cursor must be left at the start of the row under it.
  EXPECT_EQ(scenario.console.Screen().CursorRow(), 23);
  EXPECT_EQ(scenario.console.Screen().CursorColumn(), 1);
}

// A number is printed with one place for its sign: 20 gives "about 20", -5 gives "about-5". The
// interval uses -32768, the lowest 16-bit value, as the longest case.
TEST(ShowMenu, ShowsNegativeSettingsWithTheirSignInTheBlanksPlace) {
  Scenario scenario;
  scenario.program.state.wpm = -5;
  scenario.program.state.idInterval = -32768;
  EXPECT_EQ(scenario.Run(Next::ShowMenu), Scenario::Outcome::ScriptExhausted);
  ExpectScreen(scenario,
               ExpectedMenu("         >>>   <<<", "         The CW ID speed is about-5 WPM.",
                            "    CW ID interval is-32768 PC timing counts."));
}

TEST(ShowMenu, PlacesLongMessagesByTheFitRule) {
  // The row starts in column 15 and its opening marker takes 14 columns, so the message begins in
  // column 29 and 52 characters end at 29 + 52 - 1 = 80.
  const std::string fits(52, 'M');
  const std::string tooLong(60, 'L');
  {
    SCOPED_TRACE("52 characters end in column 80; the closing marker goes to row 17");
    Scenario scenario;
    scenario.program.state.shownMessage = fits;
    scenario.Run(Next::ShowMenu);
    EXPECT_EQ(scenario.Row(16), RowOf(15, "         >>>  " + fits));
    EXPECT_EQ(scenario.Row(17), RowOf(1, " <<<"));
  }
  {
    SCOPED_TRACE("53 or more start on row 17; rows 18 and 19 overwrite what they cover");
    Scenario scenario;
    scenario.program.state.shownMessage = tooLong;
    scenario.program.state.wpm = 20;
    scenario.program.state.idInterval = 150;
    scenario.Run(Next::ShowMenu);
    // A message that does not fit is moved down whole, not split, so row 16 keeps only the opening
    // marker.
    EXPECT_EQ(scenario.Row(16), RowOf(15, "         >>>  "));
    EXPECT_EQ(scenario.Row(17), RowOf(1, tooLong + " <<<"));
  }
  {
    SCOPED_TRACE("a message that wraps past column 80 runs into rows 18 and 19");
    Scenario scenario;
    scenario.program.state.shownMessage = std::string(100, 'W');
    scenario.program.state.wpm = 20;
    scenario.program.state.idInterval = 150;
    scenario.Run(Next::ShowMenu);
    EXPECT_EQ(scenario.Row(17), std::string(80, 'W'));
    // 80 of the 100 characters fill row 17; the other 20 and the marker reach column 24 of row 18.
    // The speed line is drawn later from column 15, index 14, and its 41 characters cover the
    // rest, leaving 14 of the W's.
    std::string row18 = RowOf(1, std::string(20, 'W') + " <<<");
    row18.replace(14, 41, "         The CW ID speed is about 20 WPM.");
    EXPECT_EQ(scenario.Row(18), row18);
  }
}

TEST(DispatchKey, MatchesWholeKeyTextsOnly) {
  // An empty `next` means that the key is no command and the menu goes on waiting.
  struct Case {
    std::string key;
    std::optional<Next> next;
  };
  // Both cases of each letter count. "EE" and the extended key built from 'E' guard against
  // matching only a part of the key text.
  const std::vector<Case> cases = {
      {"E", Next::StartProgram},
      {"e", Next::StartProgram},
      {"C", Next::SendId},
      {"c", Next::SendId},
      {"D", Next::SetIdTiming},
      {"d", Next::SetIdTiming},
      {"A", Next::RunTones},
      {"a", Next::RunTones},
      {"B", Next::EditMessage},
      {"b", Next::EditMessage},
      {"\r", std::nullopt},
      {"1", std::nullopt},
      {" ", std::nullopt},
      {"F", std::nullopt},
      {"\x03", std::nullopt},
      {"EE", std::nullopt},
      {keys::Extended(keys::kScanF1), std::nullopt},
      {keys::Extended('E'), std::nullopt},
      {std::string(1, '\0'), std::nullopt},
      {"\xC5", std::nullopt},
  };
  Scenario scenario;
  for (const Case& c : cases) {
    scenario.program.state.keyText = c.key;
    // Reports the length because several of these keys have no printable form.
    EXPECT_EQ(DispatchKey(scenario.program), c.next) << "key of " << c.key.size() << " bytes";
  }
}

TEST(ShowMenu, IgnoresKeysThatAreNoCommandWithoutRedrawing) {
  Scenario scenario;
  scenario.console.TypeKeys({"\r", "x", keys::Extended(keys::kScanUp), "F", "7", kEsc}, 0);
  EXPECT_EQ(scenario.Run(Next::ShowMenu), Scenario::Outcome::Ended);
  const std::vector<TextScreen>& seen = scenario.console.WaitSnapshots();
  // One snapshot for each wait: five ignored keys and the ESC that ends the run.
  ASSERT_EQ(seen.size(), 6u);
  // An unchanged version shows that nothing was drawn between waits, which comparing the text
  // alone would miss if the same menu were drawn again.
  for (const TextScreen& screen : seen) EXPECT_EQ(screen.Version(), seen.front().Version());
  EXPECT_TRUE(scenario.tones.Log().empty());
}

TEST(Program, EndsOnEscTypedDuringTheSplashAsSoonAsTheMenuIsDrawn) {
  Scenario scenario;
  // Period 100 falls in the first note, which lasts 165 periods.
  scenario.console.Type(kEsc, 100);
  EXPECT_EQ(scenario.Run(), Scenario::Outcome::Ended);
  // Five notes and ten rests: the waiting ESC does not cut the start-up short.
  EXPECT_EQ(scenario.tones.Log().size(), 15u);
  EXPECT_EQ(scenario.clock.Now(), scenario.tones.Log().back().returnedAt)
      << "the key already waited when the menu was drawn";
  // The screen keeps the menu.
  EXPECT_EQ(scenario.Row(5), RowOf(15, "                 Program Menu"));
  // The tenth rest was taken one period before it began and lasts 165, so it would have run 166
  // periods more.
  EXPECT_EQ(scenario.tones.QuietAt(), scenario.clock.Now()) << "the sound stops at the end";
}

TEST(Program, RestartsOnETypedDuringTheSplashWithTheDefaultsAgain) {
  Scenario scenario;
  scenario.console.TypeKeys({"E", "e"}, 100);
  // Three starts take 3 * 3003 = 9009 periods, so ESC at 10000 comes when the third menu is
  // already waiting.
  scenario.console.Type(kEsc, 10000);
  EXPECT_EQ(scenario.Run(), Scenario::Outcome::Ended);
  // Three starts, each with its full motif.
  ASSERT_EQ(scenario.tones.Log().size(), 45u);
  EXPECT_EQ(scenario.tones.Log()[15].hz, 880);
  EXPECT_EQ(scenario.tones.Log()[30].hz, 880);
  EXPECT_EQ(scenario.program.state.wpm, 20);
  EXPECT_EQ(scenario.program.state.idInterval, 150);
  EXPECT_EQ(scenario.Row(18), RowOf(15, "         The CW ID speed is about 20 WPM."));
}

TEST(Program, ARestartBringsBackTheDefaultSettings) {
  Scenario scenario;
  // Both values differ from the defaults, so the rows checked below can only come from the menu
  // drawn after the restart.
  scenario.program.state.wpm = 10;
  scenario.program.state.idInterval = 300;
  scenario.console.TypeKeys({"E", kEsc}, 0);
  EXPECT_EQ(scenario.Run(Next::ShowMenu), Scenario::Outcome::Ended);
  EXPECT_EQ(scenario.Row(18), RowOf(15, "         The CW ID speed is about 20 WPM."));
  EXPECT_EQ(scenario.Row(19), RowOf(15, "    CW ID interval is 150 PC timing counts."));
}

TEST(Program, ShowsTheMessageOfCwDatAndNothingWithoutIt) {
  {
    Scenario scenario;
    // The quotes and the line end belong to the file format and are not shown; the blank before
    // the closing quote is part of the message.
    scenario.files.Write("CW.DAT", "\"FOX HUNT \"\r\n");
    scenario.Run();
    EXPECT_EQ(scenario.Row(16), RowOf(15, "         >>>  FOX HUNT  <<<"));
  }
  {
    Scenario scenario;
    scenario.Run();
    EXPECT_EQ(scenario.Row(16), RowOf(15, "         >>>   <<<"));
  }
}

// A CW.DAT far longer than the editor writes is shown as the first 256 bytes of its text, from
// row 17 on (the fit rule), so nothing scrolls: the keys and the rules above stay in place.
TEST(Program, AHugeCwDatLeavesTheMenuInPlace) {
  Scenario scenario;
  // The closing blank and quote lie far beyond the first 256 characters, so neither reaches the
  // screen or the state.
  scenario.files.Write("CW.DAT", "\"" + std::string(2 << 20, 'X') + " \"\r\n");
  scenario.Run();
  const std::vector<std::string> menu =
      ExpectedMenu("         >>>  ", "         The CW ID speed is about 20 WPM.",
                   "    CW ID interval is 150 PC timing counts.");
  for (int row = 1; row <= 16; ++row) {
    EXPECT_EQ(scenario.Row(row), menu[static_cast<std::size_t>(row)]) << "row " << row;
  }
  // 256 characters are three full rows and 16 more, so the text ends on row 20. Rows 18 and 19 are
  // left out here because the settings overwrite part of them.
  EXPECT_EQ(scenario.Row(17), std::string(80, 'X'));
  EXPECT_EQ(scenario.Row(20), RowOf(1, std::string(16, 'X') + " <<<"));
  EXPECT_EQ(scenario.Row(22), menu[22]);
  EXPECT_EQ(scenario.program.state.shownMessage, std::string(256, 'X'));
}

}  // namespace
}  // namespace foxtone::test
