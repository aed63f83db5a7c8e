/*
 * Checks how the Morse identification is keyed at three levels: one character through
 * SendCharacter, a whole message through SendId, and the menu's key C through the program's
 * operations. The tests build a fresh Scenario, set the program state by hand or type keys at
 * virtual times, run the code and then compare the tone log, the text screen and the state it
 * left. Expected tones are built from dot-dash patterns by KeyedAtOneTick and joined by Concat,
 * while SoundsFrom reads the log back and can also check that the calls follow without gaps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cwid/send_character.h"
#include "cwid/send_id.h"
#include "scenario.h"

namespace foxtone::test {
namespace {

constexpr std::int16_t kCw = 1200;
constexpr std::int16_t kRest = 32767;
const std::string kEsc(1, keys::kEscape);
const std::string kMenuRow2 = RowOf(15, "   Q0RTY/7  Amateur Radio Hidden Transmitter");

// A PlayTone call as the tone generator received it: the pitch and the length in ticks.
struct Sound {
  std::int16_t hz;
  float ticks;
  bool operator==(const Sound&) const = default;
};
void PrintTo(const Sound& sound, std::ostream* out) {
  *out << "{" << sound.hz << " Hz, " << sound.ticks << " ticks}";
}

// The calls logged from `first` on, checked to follow each other without a gap unless told.
std::vector<Sound> SoundsFrom(const Scenario& scenario, std::size_t first = 0,
                              bool gapless = true) {
  const std::vector<LoggedTone>& log = scenario.tones.Log();
  std::vector<Sound> sounds;
  for (std::size_t i = first; i < log.size(); ++i) {
    // The call at `first` is not compared with its predecessor, since the program may have waited
    // for a key between the two.
    if (gapless && i > first) {
      // EXPECT rather than ASSERT, because GoogleTest's fatal checks return without a value and do
      // not compile in a function that returns one.
      EXPECT_EQ(log[i].startPeriod, log[i - 1].startPeriod + log[i - 1].periods)
          << "gap before call " << i;
    }
    sounds.push_back({log[i].hz, log[i].ticks});
  }
  return sounds;
}

// A pattern keyed with a dot unit of one tick at 1200 Hz: dot 0.5, dash 1.5, blank element a
// rest of 0.5, each followed by a rest of 0.5; then the closing rest of 0.75.
std::vector<Sound> KeyedAtOneTick(std::string_view pattern) {
  std::vector<Sound> sounds;
  for (const char element : pattern) {
    if (element == '.') sounds.push_back({kCw, 0.5f});
    if (element == '-') sounds.push_back({kCw, 1.5f});
    if (element == ' ') sounds.push_back({kRest, 0.5f});
    sounds.push_back({kRest, 0.5f});
  }
  // Added even for an empty pattern, which makes "" a single rest of 0.75. For ".-" the sum is 0.5
  // + 0.5 + 1.5 + 0.5 + 0.75 = 3.75 ticks.
  sounds.push_back({kRest, 0.75f});
  return sounds;
}

std::vector<Sound> Concat(std::vector<std::vector<Sound>> parts) {
  std::vector<Sound> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// SendId puts this in front of the message, and it sounds even when there is no text to key.
const std::vector<Sound> kLeadRest = {{kRest, 5.0f}};

// The program state as the menu leaves it after a start: the identification may be keyed.
void SetUpForKeying(Scenario& scenario, std::int16_t dotTicks = 1) {
  ProgramState& state = scenario.program.state;
  state.cwToneHz = 1200;
  state.wpm = 20;
  state.idInterval = 150;
  // One tick is the unit SendId derives at 20 WPM. Tests that call SendCharacter directly need it
  // set here, because the character is timed from this field.
  state.dotTicks = dotTicks;
}

// ---- SendCharacter

struct CharacterCase {
  int code;
  std::string_view pattern;  // "" for a character outside the table
};

TEST(SendCharacter, KeysEveryKindOfCharacterByTheTable) {
  // Lower case keys like upper case, and the codes 12 to 17, 25 and 31 key like the characters 32
  // above them: 13 like 45 '-', 16 like 48 '0', 31 like 63 '?'. The shift has limits: 0 gives
  // nothing although 32 is the space, and 11 and 26 land on '+' and ':', which have no pattern
  // either.
  const std::vector<CharacterCase> cases = {
      {'A', ".-"},    {'a', ".-"},     {'e', "."},     {' ', " "},     {'5', "....."},
      {'0', "-----"}, {'.', ".-.-.-"}, {'-', "-...-"}, {'/', "-..-."}, {'?', "..--.."},
      {'Z', "--.."},  {13, "-...-"},   {12, "--..--"}, {14, ".-.-.-"}, {15, "-..-."},
      {16, "-----"},  {17, ".----"},   {25, "----."},  {31, "..--.."}, {0, ""},
      {'!', ""},      {'=', ""},       {':', ""},      {'+', ""},      {'(', ""},
      {'*', ""},      {'@', ""},       {'`', ""},      {128, ""},      {0xC4, ""},
      {255, ""},      {26, ""},        {11, ""},
  };
  for (const CharacterCase& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    Scenario scenario;
    SetUpForKeying(scenario);
    // Left by a character keyed earlier, even before a restart: never keyed again.
    scenario.program.state.currentPattern = "--.-";
    scenario.console.Screen().MoveCursor(23, 1);

    SendCharacter(scenario.program, static_cast<char>(c.code));

    EXPECT_EQ(SoundsFrom(scenario), KeyedAtOneTick(c.pattern));
    EXPECT_EQ(scenario.program.state.currentPattern, c.pattern);
    // The character itself is echoed at the cursor, with no line end.
    EXPECT_EQ(scenario.console.Screen().Cell(23, 1), c.code);
    // Codes such as 13 and 12 are stored as cells and not obeyed as line end or form feed: the
    // cursor stays in row 23 and moves one column.
    EXPECT_EQ(scenario.console.Screen().CursorRow(), 23);
    EXPECT_EQ(scenario.console.Screen().CursorColumn(), 2);
  }
}

TEST(SendCharacter, TimesEveryElementFromTheDotUnit) {
  struct Case {
    std::int16_t dotTicks;
    std::int16_t cwToneHz;
    char c;
    std::vector<Sound> sounds;
    std::vector<std::uint32_t> periods;
  };
  // The periods are the ticks in units of 1/22, rounded to a whole unit, times 1.5 with the half
  // dropped. Half a tick is 11 units, 16.5, so 16 periods; 1.5 ticks are 33 units, 49.5, so 49;
  // 2.25 ticks are 49.5 units, rounded to the even 50, so 75.
  const std::vector<Case> cases = {
      // 3.75 ticks in all; 0.75 tick is 16.5 units of 1/22 tick, rounded to the even 16.
      {1,
       1200,
       'a',
       {{1200, 0.5f}, {kRest, 0.5f}, {1200, 1.5f}, {kRest, 0.5f}, {kRest, 0.75f}},
       {16, 16, 49, 16, 24}},
      {2, 1200, 'e', {{1200, 1.0f}, {kRest, 1.0f}, {kRest, 1.5f}}, {33, 33, 49}},
      {3,
       700,
       'n',
       {{700, 4.5f}, {kRest, 1.5f}, {700, 1.5f}, {kRest, 1.5f}, {kRest, 2.25f}},
       {148, 49, 49, 49, 75}},
      {21, 1200, ' ', {{kRest, 10.5f}, {kRest, 10.5f}, {kRest, 15.75f}}, {346, 346, 519}},
      {21, 1200, 't', {{1200, 31.5f}, {kRest, 10.5f}, {kRest, 15.75f}}, {1039, 346, 519}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("dotTicks ") + std::to_string(c.dotTicks) + " '" + c.c + "'");
    Scenario scenario;
    SetUpForKeying(scenario, c.dotTicks);
    scenario.program.state.cwToneHz = c.cwToneHz;
    SendCharacter(scenario.program, c.c);
    EXPECT_EQ(SoundsFrom(scenario), c.sounds);
    std::vector<std::uint32_t> periods;
    for (const LoggedTone& tone : scenario.tones.Log()) periods.push_back(tone.periods);
    EXPECT_EQ(periods, c.periods);
  }
}

// ---- SendId

TEST(SendId, DerivesTheDotUnitFromTheSpeedWithTiesToEven) {
  struct Case {
    std::int16_t wpm;
    std::int16_t dotTicks;
  };
  // The units match 21 divided by the magnitude of the speed. The ties show the rounding: 21 / 2 =
  // 10.5 gives 10, 21 / 6 = 3.5 gives 4 and 21 / 14 = 1.5 gives 2. A negative speed gives the same
  // unit as its positive one, as -5 and 5 both give 4.
  const std::vector<Case> cases = {
      {1, 21}, {2, 10}, {3, 7},  {4, 5},  {5, 4},  {6, 4},   {7, 3},   {8, 3},
      {9, 2},  {10, 2}, {11, 2}, {12, 2}, {13, 2}, {14, 2},  {15, 1},  {16, 1},
      {17, 1}, {18, 1}, {19, 1}, {20, 1}, {-5, 4}, {-2, 10}, {-20, 1}, {-1, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("wpm " + std::to_string(c.wpm));
    Scenario scenario;
    SetUpForKeying(scenario, 0);
    scenario.program.state.wpm = c.wpm;
    scenario.program.state.idMessage = "e";
    EXPECT_EQ(SendId(scenario.program), Next::ShowMenu);
    EXPECT_EQ(scenario.program.state.dotTicks, c.dotTicks);
    const float unit = static_cast<float>(c.dotTicks);
    EXPECT_EQ(SoundsFrom(scenario),
              (std::vector<Sound>{
                  {kRest, 5.0f}, {kCw, unit / 2}, {kRest, unit / 2}, {kRest, unit * 0.75f}}));
  }
}

TEST(SendId, SwitchesTheIdentificationOnRestsFiveTicksAndKeysEveryCharacter) {
  Scenario scenario;
  SetUpForKeying(scenario, 7);
  ProgramState& state = scenario.program.state;
  state.idEnabled = 0;
  state.tonesSinceId = 40000;
  state.idMessage = "a";
  scenario.console.Screen().MoveCursor(23, 1);

  EXPECT_EQ(SendId(scenario.program), Next::ShowMenu);

  EXPECT_EQ(state.idEnabled, 1);
  EXPECT_EQ(state.tonesSinceId, 0);
  EXPECT_EQ(state.dotTicks, 1);
  // "a" at 20 WPM: 3.75 ticks after the five-tick rest.
  EXPECT_EQ(SoundsFrom(scenario), Concat({kLeadRest, KeyedAtOneTick(".-")}));
  EXPECT_EQ(scenario.tones.Log()[0].periods, 165u);
  EXPECT_EQ(scenario.Row(23), RowOf(1, "a"));
}

TEST(SendId, PutsThreeUnitsOfSilenceBetweenWords) {
  Scenario scenario;
  SetUpForKeying(scenario);
  scenario.program.state.idMessage = "e e";
  SendId(scenario.program);

  EXPECT_EQ(SoundsFrom(scenario),
            Concat({kLeadRest, KeyedAtOneTick("."), KeyedAtOneTick(" "), KeyedAtOneTick(".")}));
  const std::vector<LoggedTone>& log = scenario.tones.Log();
  // The lead rest, then dot, rest and closing rest for "e", three rests for the blank and three
  // calls for the second "e": 1 + 3 + 3 + 3.
  ASSERT_EQ(log.size(), 10u);
  float silentTicks = 0.0f;
  // Entries 2 to 6 lie between the two dots: 0.5 + 0.75 + 0.5 + 0.5 + 0.75 ticks.
  for (std::size_t i = 2; i < 7; ++i) silentTicks += log[i].ticks;
  EXPECT_EQ(silentTicks, 3.0f);
  // Less than 3 * 33 = 99 periods, because the five rests are rounded one by one.
  EXPECT_EQ(log[7].startPeriod - (log[1].startPeriod + log[1].periods), 96)
      << "16 + 24 + 16 + 16 + 24 periods";
  EXPECT_EQ(scenario.Row(1), RowOf(1, "e e"));
}

TEST(SendId, KeysAnOutsideCharacterAsItsClosingRestOnly) {
  Scenario scenario;
  SetUpForKeying(scenario);
  scenario.program.state.idMessage = "E!T";
  SendId(scenario.program);
  // "!" between two letters never sends the "E" again.
  EXPECT_EQ(SoundsFrom(scenario),
            Concat({kLeadRest, KeyedAtOneTick("."), KeyedAtOneTick(""), KeyedAtOneTick("-")}));
  EXPECT_EQ(scenario.Row(1), RowOf(1, "E!T"));
}

TEST(SendId, HandsOnByWhoCalledItWithSignedTests) {
  struct Case {
    std::int16_t messageEdited;
    std::int16_t tonesRunning;
    Next next;
  };
  // A positive messageEdited wins over tonesRunning and restarts the program; next, a positive
  // tonesRunning returns to the tones; otherwise the menu follows. Zero and negative values count
  // as not set, so {-32768, 1} goes to the tones and {-1, -1} to the menu.
  const std::vector<Case> cases = {
      {1, 0, Next::StartProgram}, {1, 1, Next::StartProgram}, {32767, 1, Next::StartProgram},
      {0, 1, Next::RunTones},     {0, 2, Next::RunTones},     {-32768, 1, Next::RunTones},
      {0, 0, Next::ShowMenu},     {-1, -1, Next::ShowMenu},   {0, -32768, Next::ShowMenu},
      {-1, 0, Next::ShowMenu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("messageEdited " + std::to_string(c.messageEdited) + ", tonesRunning " +
                 std::to_string(c.tonesRunning));
    Scenario scenario;
    SetUpForKeying(scenario);
    scenario.program.state.messageEdited = c.messageEdited;
    scenario.program.state.tonesRunning = c.tonesRunning;
    // A positive messageEdited makes SendId look for CW.DAT. There is none in this scenario, so
    // the text set here is keyed in those cases too.
    scenario.program.state.idMessage = "t";
    EXPECT_EQ(SendId(scenario.program), c.next);
    // Every caller gets the whole identification first.
    EXPECT_EQ(SoundsFrom(scenario), Concat({kLeadRest, KeyedAtOneTick("-")}));
  }
}

TEST(SendId, ReadsCwDatOnlyAfterTheEditorOrWhenNoTextIsInMemory) {
  struct Case {
    const char* name;
    std::int16_t messageEdited;
    std::string idMessage;
    const char* file;  // nullptr: no CW.DAT
    std::string keyed;
    bool readable = true;
  };
  // The quotes and the line end in the file are not part of the text, while the blank before the
  // closing quote is kept and keyed.
  const std::vector<Case> cases = {
      {"empty: read", 0, "", "\"TE \"\r\n", "TE "},
      {"in memory: not read", 0, "E", "\"T \"\r\n", "E"},
      {"edited: read again", 1, "E", "\"T \"\r\n", "T "},
      {"edited, the read fails: the old text", 1, "E", nullptr, "E"},
      {"edited, an empty file: the old text", 1, "E", "", "E"},
      {"empty, no file: nothing keyed", 0, "", nullptr, ""},
      {"edited, an unreadable file: the old text", 1, "E", "\"T \"\r\n", "E", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    SetUpForKeying(scenario);
    if (c.file != nullptr) scenario.files.Write("CW.DAT", c.file);
    if (!c.readable) scenario.files.SetReadable("CW.DAT", false);
    scenario.program.state.messageEdited = c.messageEdited;
    scenario.program.state.idMessage = c.idMessage;
    SendId(scenario.program);
    EXPECT_EQ(scenario.program.state.idMessage, c.keyed);
    EXPECT_EQ(scenario.Row(1), RowOf(1, c.keyed));
    std::vector<Sound> expected = kLeadRest;
    for (const char ch : c.keyed) {
      const std::vector<Sound> keyed = KeyedAtOneTick(ch == 'E' ? "." : ch == 'T' ? "-" : " ");
      expected.insert(expected.end(), keyed.begin(), keyed.end());
    }
    EXPECT_EQ(SoundsFrom(scenario), expected);
  }
}

// ---- Key C in the menu

// Runs the program's operations from `next` until the one `until` is next, or the key script
// runs out; returns the operation that is next.
Next RunUntil(Scenario& scenario, Next next, Next until) {
  while (next != until && next != Next::End) next = RunOperation(scenario.program, next);
  return next;
}

TEST(KeyC, EchoesFromRow23ThenDrawsTheMenuAfresh) {
  Scenario scenario;
  scenario.files.Write("CW.DAT", "\"FOX HUNT \"\r\n");
  scenario.console.Type("c", 20000);
  ASSERT_EQ(RunUntil(scenario, Next::StartProgram, Next::SendId), Next::SendId);
  const std::size_t motifCalls = scenario.tones.Log().size();
  EXPECT_EQ(scenario.program.state.idEnabled, 0);

  EXPECT_EQ(RunOperation(scenario.program, Next::SendId), Next::ShowMenu);
  // The menu is still up, with the echo in row 23 from column 1.
  EXPECT_EQ(scenario.Row(2), kMenuRow2);
  EXPECT_EQ(scenario.Row(23), RowOf(1, "FOX HUNT "));
  EXPECT_EQ(scenario.program.state.idEnabled, 1);
  const std::vector<LoggedTone>& log = scenario.tones.Log();
  EXPECT_EQ(log[motifCalls].startPeriod, 20000) << "the rest begins when C is read";
  // The keying has been queued, not played: the menu comes while the last calls still sound.
  EXPECT_EQ(scenario.clock.Now(), log.back().returnedAt);
  // The last call returned before its own rest began to sound, so SendId does not wait for the
  // queue to empty.
  EXPECT_LT(scenario.clock.Now(), log.back().startPeriod);

  EXPECT_EQ(scenario.Run(Next::ShowMenu), Scenario::Outcome::ScriptExhausted);
  EXPECT_EQ(scenario.Row(23), RowOf(1, ""));
  EXPECT_EQ(scenario.Row(2), kMenuRow2);
  EXPECT_EQ(scenario.console.WaitSnapshots().size(), 2u);

  const std::vector<Sound> fox = Concat(
      {KeyedAtOneTick("..-."), KeyedAtOneTick("---"), KeyedAtOneTick("-..-"), KeyedAtOneTick(" ")});
  const std::vector<Sound> hunt =
      Concat({KeyedAtOneTick("...."), KeyedAtOneTick("..-"), KeyedAtOneTick("-."),
              KeyedAtOneTick("-"), KeyedAtOneTick(" ")});
  EXPECT_EQ(SoundsFrom(scenario, motifCalls), Concat({kLeadRest, fox, hunt}));
}

TEST(KeyC, WithoutCwDatRestsFiveTicksEachTimeAndGoesBackToTheMenu) {
  Scenario scenario;
  scenario.console.Type("C", 20000);
  scenario.console.Type("C", 30000);
  scenario.console.Type(kEsc, 40000);
  EXPECT_EQ(scenario.Run(), Scenario::Outcome::Ended);

  // The first 15 calls are the motif. The gap check is off because the menu waits between the two
  // rests: the first ends at 20165 and the second starts at 30000.
  EXPECT_EQ(SoundsFrom(scenario, 15, /*gapless=*/false),
            (std::vector<Sound>{{kRest, 5.0f}, {kRest, 5.0f}}));
  EXPECT_EQ(scenario.tones.Log()[15].startPeriod, 20000);
  EXPECT_EQ(scenario.tones.Log()[16].startPeriod, 30000);
  EXPECT_EQ(scenario.program.state.idEnabled, 1);
  EXPECT_EQ(scenario.program.state.idMessage, "");
  // The menu after each identification, nothing echoed.
  ASSERT_EQ(scenario.console.WaitSnapshots().size(), 3u);
  for (const TextScreen& screen : scenario.console.WaitSnapshots()) {
    EXPECT_EQ(screen.RowText(2), kMenuRow2);
    EXPECT_EQ(screen.RowText(23), RowOf(1, ""));
  }
}

TEST(KeyC, TheSecondIdentificationKeysTheTextInMemoryUntilARestart) {
  Scenario scenario;
  scenario.files.Write("CW.DAT", "\"E\"\r\n");
  scenario.console.Type("C", 20000);
  ASSERT_EQ(scenario.Run(), Scenario::Outcome::ScriptExhausted);
  EXPECT_EQ(SoundsFrom(scenario, 15), Concat({kLeadRest, KeyedAtOneTick(".")}));

  // Another program changes the file: the text in memory is keyed all the same.
  scenario.files.Write("CW.DAT", "\"T\"\r\n");
  scenario.console.Type("C", 30000);
  // The scenario keeps its state when the script runs out, so the test can add a key and go on
  // from ShowMenu.
  ASSERT_EQ(scenario.Run(Next::ShowMenu), Scenario::Outcome::ScriptExhausted);
  // 15 motif calls and the 4 of the first identification: the lead rest, a dot, its rest and the
  // closing rest.
  const std::size_t secondId = 15 + 4;
  EXPECT_EQ(SoundsFrom(scenario, secondId), Concat({kLeadRest, KeyedAtOneTick(".")}));
  EXPECT_EQ(scenario.program.state.idMessage, "E");

  // A restart forgets the text: the next identification reads the file again.
  scenario.console.Type("E", 40000);
  scenario.console.Type("C", 50000);
  ASSERT_EQ(scenario.Run(Next::ShowMenu), Scenario::Outcome::ScriptExhausted);
  // Four more calls for the second identification and 15 for the motif that the restart plays
  // again: 19 + 4 + 15 = 38.
  const std::size_t thirdId = secondId + 4 + 15;
  EXPECT_EQ(SoundsFrom(scenario, thirdId), Concat({kLeadRest, KeyedAtOneTick("-")}));
  EXPECT_EQ(scenario.program.state.idMessage, "T");
  EXPECT_EQ(scenario.program.state.idEnabled, 1);
}

}  // namespace
}  // namespace foxtone::test
