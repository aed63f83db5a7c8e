/*
 * Drives the CW.DAT message editor with scripted keys on a simulated console, file system and tone
 * generator, all on virtual time. Some tests call EditMessage alone and check the Next value it
 * returns; others run on from it through the identification, the restart and the menu. The console
 * keeps a snapshot of the screen for every wait for a key, so an index into the snapshots stands
 * for a position in the key script. Tests that must observe the file or the screen in mid-run
 * build the platform by hand around a watching subclass instead of using Scenario.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "scenario.h"
#include "screens/edit_message.h"

namespace foxtone::test {
namespace {

using Kind = MemoryFiles::Kind;
using Step = MemoryFiles::Step;

constexpr std::string_view kName = "CW.DAT";
// The stored form of a message: a quote, the text, one added blank, a quote, CR and LF. The blank
// belongs to the text read back, so it is also keyed and shown in the menu.
const std::string kOld = "\"OLD TEXT \"\r\n";
const std::string kEnter = "\r";

// Holds 26 entries so that the index equals the screen's row number, which starts at 1; entry 0 is
// never compared. Rows not set here are expected to be blank, so stray output anywhere on the
// screen fails a test.
std::vector<std::string> EditorRows() {
  std::vector<std::string> rows(26, RowOf(1, ""));
  rows[1] = RowOf(15, "             Q0RTY/7 Amateur Radio");
  rows[3] = RowOf(15, " Hidden Transmitter Sound and CW-ID'er Program");
  rows[4] = RowOf(15, "_______________________________________________");
  rows[5] = RowOf(10, "              CW.DAT file editor");
  // The hex escape ends at the blank after \xD9. A letter from A to F or a digit put directly
  // behind it would be read as part of the escape.
  rows[7] = RowOf(15, "Press <\xC4\xC4\xD9 ENTER twice when done with text input.");
  rows[8] = RowOf(1, " Usable charaters are ABC... or abcdefghijklmnopqrstuvwxyz 1234567890 ,-?./");
  rows[10] = RowOf(15, "Enter text below to be stored in the file CW.DAT:");
  rows[13] = RowOf(1, "Input text now:  ");
  return rows;
}

// The editor once "NEW TEXT" was typed and the save went wrong: what went wrong, and a key asked.
std::vector<std::string> RowsAfterTheSave(const std::string& reason) {
  std::vector<std::string> rows = EditorRows();
  rows[13] = RowOf(1, "Input text now:  NEW TEXT");
  rows[14] = RowOf(1, reason);
  rows[15] = RowOf(1, "Press any key to continue");
  return rows;
}

// Needs at least 26 entries in `rows`, indexed as EditorRows does. EXPECT rather than ASSERT lets
// one run report every row that differs.
void ExpectScreen(const TextScreen& screen, const std::vector<std::string>& rows) {
  for (int row = 1; row <= 25; ++row) {
    EXPECT_EQ(screen.RowText(row), rows[static_cast<std::size_t>(row)]) << "row " << row;
  }
}

// The simulated console, also noting what CW.DAT holds each time the program waits for a key.
class FileWatchingConsole : public SimConsole {
 public:
  // Keeps a reference to the files, so these must be declared before the console and outlive it.
  FileWatchingConsole(VirtualToneClock& clock, const MemoryFiles& files)
      : SimConsole(clock), files_(files) {}
  std::string WaitKey() override {
    // Noted before the base class waits, so entry n shows the file as it stood before key n was
    // taken, counting from 0. Nothing is noted when the file has no contents to give, which
    // differs from an empty string.
    seen_.push_back(files_.Contents(kName));
    return SimConsole::WaitKey();
  }
  const std::vector<std::optional<std::string>>& Seen() const { return seen_; }

 private:
  const MemoryFiles& files_;
  std::vector<std::optional<std::string>> seen_;
};

// Must equal the cwToneHz that the sending test puts in the program's state, because
// Identification expects this pitch for dots and dashes.
constexpr std::int16_t kCw = 1200;
constexpr std::int16_t kRest = 32767;

// A PlayTone call as the tone generator received it.
struct Sound {
  std::int16_t hz;
  float ticks;
  // Compares the floats exactly. This works because the expected lengths for a unit of 2 ticks (1,
  // 3, 1.5 and the rest of 5) have exact binary forms; another unit may need a tolerance.
  bool operator==(const Sound&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print a Sound in failure
// messages, so it must stay in the same namespace as Sound.
void PrintTo(const Sound& sound, std::ostream* out) {
  *out << "{" << sound.hz << " Hz, " << sound.ticks << " ticks}";
}

// The identification of `patterns` with a dot unit of `unit` ticks: the five-tick rest, then for
// each character its elements (dot unit/2, dash 1.5 units, blank a rest of unit/2), each followed
// by a rest of unit/2, and a closing rest of 0.75 units.
std::vector<Sound> Identification(const std::vector<std::string_view>& patterns, float unit) {
  // With a unit of 2, the pattern ".-" gives a rest of 5, tone 1, rest 1, tone 3, rest 1 and a
  // closing rest of 1.5. A blank gives two separate rests of 1 before the closing one; they are
  // not merged, since the log is compared call by call.
  std::vector<Sound> sounds = {{kRest, 5.0f}};
  for (std::string_view pattern : patterns) {
    for (const char element : pattern) {
      if (element == '.') sounds.push_back({kCw, unit / 2});
      if (element == '-') sounds.push_back({kCw, unit * 1.5f});
      if (element == ' ') sounds.push_back({kRest, unit / 2});
      sounds.push_back({kRest, unit / 2});
    }
    sounds.push_back({kRest, unit * 0.75f});
  }
  return sounds;
}

// The tone generator on virtual time, also noting row 1 of the screen at every call.
class ScreenWatchingTones : public SimTones {
 public:
  ScreenWatchingTones(VirtualToneClock& clock, const TextScreen& screen)
      : SimTones(clock), screen_(screen) {}
  ToneResult PlayTone(std::int16_t hz, float ticks) override {
    // Taken before the call is passed on, so the row shows what was on the screen when the sound
    // was requested. One entry is added per call, which lets the sending test use the same index
    // here and in the tone log.
    firstRows_.push_back(screen_.RowText(1));
    return SimTones::PlayTone(hz, ticks);
  }
  const std::vector<std::string>& FirstRows() const { return firstRows_; }

 private:
  const TextScreen& screen_;
  std::vector<std::string> firstRows_;
};

TEST(EditMessage, DrawsEveryRowStoresTheLineClearsAndHandsOnToTheIdentification) {
  Scenario scenario;
  scenario.files.Write(kName, kOld);
  scenario.console.Type("FOX HUNT\r");
  EXPECT_EQ(EditMessage(scenario.program), Next::SendId);

  const std::vector<TextScreen>& seen = scenario.console.WaitSnapshots();
  // Eight characters and ENTER make nine waits. Snapshot 0 is the untouched form, and snapshot 8
  // is taken while waiting for ENTER, so it holds the whole text. The ASSERT protects the indexing
  // below.
  ASSERT_EQ(seen.size(), 9u);
  ExpectScreen(seen[0], EditorRows());
  EXPECT_EQ(seen[0].CursorRow(), 13);
  // The prompt "Input text now:  " fills 17 columns, its two closing blanks included.
  EXPECT_EQ(seen[0].CursorColumn(), 18) << "typing starts in column 18";
  std::vector<std::string> typed = EditorRows();
  typed[13] = RowOf(1, "Input text now:  FOX HUNT");
  ExpectScreen(seen[8], typed);

  EXPECT_EQ(scenario.files.Contents(kName), "\"FOX HUNT \"\r\n");
  EXPECT_EQ(scenario.files.Names(), std::set<std::string>{"CW.DAT"});
  EXPECT_EQ(scenario.program.state.messageEdited, 1);
  ExpectScreen(scenario.console.Screen(), std::vector<std::string>(26, RowOf(1, "")));
  EXPECT_EQ(scenario.console.Screen().CursorRow(), 1);
  EXPECT_EQ(scenario.console.Screen().CursorColumn(), 1);
  // The editor itself plays nothing; it only hands on to the identification, which has not run
  // here.
  EXPECT_TRUE(scenario.tones.Log().empty());
}

TEST(EditMessage, StoresWhateverWasTypedAsTheWholeFile) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string keys;
    std::string stored;
    int bells = 0;
  };
  // The 200-byte old file is longer than its replacement, so any tail left over would show. A
  // quote inside the text is stored as typed, without escaping. In the last case 256 keys are
  // sent: 255 are kept, the last one rings the bell once, and the added blank comes on top of the
  // 255.
  const std::vector<Case> cases = {
      {"ENTER alone", kOld, "", std::string{34, 32, 34, 13, 10}},
      {"no file before", std::nullopt, "FOX", "\"FOX \"\r\n"},
      {"a long old file", std::string(200, 'X'), "abc", "\"abc \"\r\n"},
      {"lower case kept", kOld, "fox hunt", "\"fox hunt \"\r\n"},
      {"characters off the list", kOld, "A\"B;\xC4\xDB", "\"A\"B;\xC4\xDB \"\r\n"},
      {"255 characters, a 256th refused", kOld, std::string(256, 'Z'),
       "\"" + std::string(255, 'Z') + " \"\r\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    if (c.before) scenario.files.Write(kName, *c.before);
    scenario.console.Type(c.keys + kEnter);
    EXPECT_EQ(EditMessage(scenario.program), Next::SendId);
    EXPECT_EQ(scenario.files.Contents(kName), c.stored);
    EXPECT_EQ(scenario.files.Names(), std::set<std::string>{"CW.DAT"});
    EXPECT_EQ(scenario.console.Bells(), c.bells);
  }
}

TEST(EditMessage, AMissingFileExistsEmptyBeforeTheFirstKeyAndAnOldOneStaysUntilTheSave) {
  // Runs once with no file and once with the old one. value_or("") below turns "no file" into the
  // empty contents expected after the editor has created it.
  for (const std::optional<std::string>& before : {std::optional<std::string>{}, {kOld}}) {
    SCOPED_TRACE(before ? "an old file" : "no file");
    // Built by hand because the console must be the watching one. The order matters: the clock and
    // the files come before the objects that refer to them.
    VirtualToneClock clock;
    SimTones tones{clock};
    MemoryFiles files;
    if (before) files.Write(kName, *before);
    FileWatchingConsole console{clock, files};
    FixedTimeOfDay timeOfDay;
    RandomSource random;
    Platform platform{console, tones, files, timeOfDay, random};
    Program program{{}, platform};
    console.Type("NEW\r");

    EXPECT_EQ(EditMessage(program), Next::SendId);
    const std::vector<std::optional<std::string>>& seen = console.Seen();
    // Three letters and ENTER, hence four notes, the first of them taken before any key was read.
    ASSERT_EQ(seen.size(), 4u);
    for (const std::optional<std::string>& held : seen) EXPECT_EQ(held, before.value_or(""));
    EXPECT_EQ(files.Contents(kName), "\"NEW \"\r\n");
  }
}

TEST(EditMessage, CtrlCEndsTheProgramAndLeavesTheFileAsItWas) {
  for (const std::optional<std::string>& before : {std::optional<std::string>{}, {kOld}}) {
    SCOPED_TRACE(before ? "an old file" : "no file");
    Scenario scenario;
    if (before) scenario.files.Write(kName, *before);
    scenario.console.Type("FO\x03");
    // The k is scheduled long after the typing so that it answers the closing prompt. KeysLeft
    // below confirms that it was used.
    scenario.console.Type("k", 10000);
    EXPECT_EQ(scenario.Run(Next::EditMessage), Scenario::Outcome::Ended);

    EXPECT_EQ(scenario.Row(13), RowOf(1, "Input text now:  FO*Break*"));
    EXPECT_EQ(scenario.Row(14), RowOf(1, "Hit any key to return to system"));
    EXPECT_EQ(scenario.console.KeysLeft(), 0u);
    // A file that was missing stays as the editor's first step made it: empty.
    EXPECT_EQ(scenario.files.Contents(kName), before.value_or(""));
    EXPECT_EQ(scenario.files.Names(), std::set<std::string>{"CW.DAT"});
    EXPECT_EQ(scenario.program.state.messageEdited, 0);
  }
}

TEST(EditMessage, AFailedSaveSaysWhyKeepsTheOldFileAndRestartsWithoutSending) {
  struct Case {
    const char* name;
    // Runs after CW.DAT was written with kOld, so cases without a file must remove it first.
    std::function<void(MemoryFiles&)> arrange;  // on a directory holding CW.DAT with kOld
    std::string reason;
    std::optional<std::string> afterwards;  // CW.DAT's bytes; nothing: not a regular file
    std::string shown;                      // the menu's message row afterwards
  };
  const std::string oldShown = "         >>>  OLD TEXT  <<<";
  const std::vector<Case> cases = {
      {"read-only file", [](MemoryFiles& f) { f.SetWritable(kName, false); },
       "cannot write CW.DAT: Permission denied", kOld, oldShown},
      {"read-only directory and file",
       [](MemoryFiles& f) {
         f.SetWritable(kName, false);
         f.SetWritable(".", false);
       },
       "cannot write CW.DAT: Permission denied", kOld, oldShown},
      {"read-only directory, no file",
       [](MemoryFiles& f) {
         // The file is removed while the directory can still be written to; the directory is
         // locked afterwards.
         f.Remove(kName);
         f.SetWritable(".", false);
       },
       "cannot write CW.DAT: Permission denied", std::nullopt, "         >>>   <<<"},
      {"full disk", [](MemoryFiles& f) { f.SetFreeBytes(5); },
       "cannot write CW.DAT: No space left on device", kOld, oldShown},
      {"full disk, no file: the new file stays empty",
       [](MemoryFiles& f) {
         // Creating an empty file takes no free bytes, but writing the text does. The expected
         // result is therefore an empty regular file, not a missing one. In the case before, 5
         // free bytes are too few for the 13 of the quoted new line, and the old file survives.
         f.Remove(kName);
         f.SetFreeBytes(0);
       },
       "cannot write CW.DAT: No space left on device", "", "         >>>   <<<"},
      {"a directory named CW.DAT",
       [](MemoryFiles& f) {
         f.Remove(kName);
         f.MakeDirectory(kName);
       },
       "cannot write CW.DAT: Is a directory", std::nullopt, "         >>>   <<<"},
      {"a dangling symlink",
       [](MemoryFiles& f) {
         f.Remove(kName);
         // Nothing creates the directory "gone", so the link's target can be neither opened nor
         // created.
         f.MakeSymlink(kName, "gone/fox.dat");
       },
       "cannot write CW.DAT: No such file or directory", std::nullopt, "         >>>   <<<"},
      {"a symlink loop",
       [](MemoryFiles& f) {
         f.Remove(kName);
         f.MakeSymlink(kName, kName);
       },
       "cannot write CW.DAT: Too many levels of symbolic links", std::nullopt,
       "         >>>   <<<"},
      {"a failing write", [](MemoryFiles& f) { f.FailNext(Step::Write, std::errc::io_error); },
       "cannot write CW.DAT: Input/output error", kOld, oldShown},
      {"a failing rename",
       [](MemoryFiles& f) { f.FailNext(Step::Rename, std::errc::read_only_file_system); },
       "cannot write CW.DAT: Read-only file system", kOld, oldShown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario scenario;
    scenario.files.Write(kName, kOld);
    c.arrange(scenario.files);
    // Read after arrange, so it records what the editor will meet: a regular file, a directory, a
    // link or nothing.
    const std::optional<Kind> kindBefore = scenario.files.KindOf(kName);
    scenario.console.Type("NEW TEXT\r");
    scenario.console.Type("k", 10000);
    EXPECT_EQ(scenario.Run(Next::EditMessage), Scenario::Outcome::ScriptExhausted);

    const std::vector<TextScreen>& seen = scenario.console.WaitSnapshots();
    // Snapshots 0 to 8 belong to the eight letters and ENTER, 9 to the failure's prompt and 10 to
    // the menu, where the script runs out.
    ASSERT_EQ(seen.size(), 11u) << "the entry's keys, the failure's key, the menu";
    ExpectScreen(seen[9], RowsAfterTheSave(c.reason));

    // The restart: splash and motif, no identification, the file's real text in the menu.
    EXPECT_EQ(scenario.clock.Now(), scenario.tones.Log().back().returnedAt);
    EXPECT_GE(scenario.clock.Now(), 10000);
    EXPECT_EQ(scenario.tones.Log().size(), 15u) << "only the opening motif was played";
    EXPECT_EQ(scenario.program.state.messageEdited, 0);
    EXPECT_EQ(scenario.Row(16), RowOf(15, c.shown));
    EXPECT_EQ(scenario.files.Contents(kName), c.afterwards);
    // Where contents are expected, the entry must be a regular file, even if the editor had to
    // create it. Otherwise it must be what it was before: a directory stays a directory, a link
    // stays a link, and an absent file stays absent.
    EXPECT_EQ(scenario.files.KindOf(kName), c.afterwards ? Kind::Regular : kindBefore);
    // The name is expected if the file has contents afterwards or some entry existed before. Only
    // the locked directory without a file has neither and must end up empty. Comparing the full
    // set of names also catches a leftover temporary file.
    const bool named = c.afterwards || kindBefore;
    EXPECT_EQ(scenario.files.Names(),
              named ? std::set<std::string>{"CW.DAT"} : std::set<std::string>{})
        << "nothing is left behind";
  }
}

// Only the directory's flush after the rename failed: the new text is in place, so the editor
// says it is saved but perhaps not yet on disk, and goes on as after any save.
TEST(EditMessage, ASaveNotYetOnDiskSaysSoAndSendsTheNewText) {
  Scenario scenario;
  scenario.files.Write(kName, kOld);
  scenario.files.FailNext(Step::SyncDirectory, std::errc::io_error);
  // The identification's settings, as the timing screen leaves them.
  scenario.program.state.cwToneHz = 1200;
  scenario.program.state.wpm = 20;
  scenario.program.state.idInterval = 150;
  scenario.console.Type("NEW TEXT\r");
  scenario.console.Type("k", 10000);
  EXPECT_EQ(scenario.Run(Next::EditMessage), Scenario::Outcome::ScriptExhausted);

  const std::vector<TextScreen>& seen = scenario.console.WaitSnapshots();
  ASSERT_EQ(seen.size(), 11u) << "the entry's keys, the notice's key, the menu";
  ExpectScreen(seen[9],
               RowsAfterTheSave("CW.DAT saved, but perhaps not yet on disk: Input/output error"));

  EXPECT_EQ(scenario.files.Contents(kName), "\"NEW TEXT \"\r\n");
  EXPECT_EQ(scenario.files.Names(), std::set<std::string>{"CW.DAT"});
  // The motif alone accounts for 15 sounds, as the failed saves show, so anything above that comes
  // from the identification.
  EXPECT_GT(scenario.tones.Log().size(), 15u) << "the identification came before the motif";
  EXPECT_EQ(scenario.Row(16), RowOf(15, "         >>>  NEW TEXT  <<<"));
}

TEST(EditMessage, TheSecondEnterDoesNotDismissTheFailure) {
  Scenario scenario;
  scenario.files.Write(kName, kOld);
  scenario.files.SetWritable(kName, false);
  // The second ENTER that the editor asks for comes a moment after the first.
  scenario.console.Type("NEW\r");
  scenario.console.Type(kEnter, 100);
  scenario.console.Type("k", 20000);
  EXPECT_EQ(scenario.Run(Next::EditMessage), Scenario::Outcome::ScriptExhausted);
  const std::vector<TextScreen>& seen = scenario.console.WaitSnapshots();
  // Four waits for the entry, one for the prompt and one for the menu. Had the second ENTER
  // dismissed the failure, the k would have gone to the menu and caused a seventh wait.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[4].RowText(15), RowOf(1, "Press any key to continue"));
  EXPECT_GE(scenario.tones.Log().front().startPeriod, 20000) << "the restart waited for k";
}

TEST(EditMessage, SendsTheStoredTextOnceAndRestartsWithTheNewMessageAndTheDefaults) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    std::string typed;
    std::string stored;
    // One pattern per character, and the added blank has its own entry. The echoes start with the
    // empty row that is on the screen during the opening rest.
    std::vector<std::string_view> patterns;  // of the text read back, its blank included
    std::vector<std::string> echoes;         // row 1 as the keying goes on
    std::string shown;                       // the menu's message row
  };
  const std::vector<Case> cases = {
      {"FOX HUNT over an old file",
       kOld,
       "FOX HUNT",
       "\"FOX HUNT \"\r\n",
       {"..-.", "---", "-..-", " ", "....", "..-", "-.", "-", " "},
       {"", "F", "FO", "FOX", "FOX ", "FOX H", "FOX HU", "FOX HUN", "FOX HUNT", "FOX HUNT "},
       "         >>>  FOX HUNT  <<<"},
      {"ENTER alone: a single blank",
       kOld,
       "",
       std::string{34, 32, 34, 13, 10},
       {" "},
       {"", " "},
       "         >>>    <<<"},
      {"no CW.DAT before",
       std::nullopt,
       "ee",
       "\"ee \"\r\n",
       {".", ".", " "},
       {"", "e", "ee", "ee "},
       "         >>>  ee  <<<"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualToneClock clock;
    SimConsole console{clock};
    ScreenWatchingTones tones{clock, console.Screen()};
    MemoryFiles files;
    if (c.before) files.Write(kName, *c.before);
    FixedTimeOfDay timeOfDay;
    RandomSource random;
    Platform platform{console, tones, files, timeOfDay, random};
    Program program{{}, platform};
    program.state.cwToneHz = 1200;
    // These values differ from the 10 WPM and 300 counts typed on the timing screen next. The menu
    // rows checked at the end can thus tell whether the restart went back to 20 and 150.
    program.state.wpm = 20;
    program.state.idInterval = 150;
    // The timing screen first: its settings give the identification's speed, then are gone.
    console.Type("D300\r10\rx");
    // The second ENTER that the editor asks for reaches the menu after the restart.
    console.Type("B" + c.typed + "\r\r");
    // When the script runs out, the exception leaves RunOperation before its result is assigned,
    // so `next` still names the operation that was waiting for a key.
    Next next = Next::ShowMenu;
    try {
      while (next != Next::End) next = RunOperation(program, next);
    } catch (const ScriptExhausted&) {
    }
    EXPECT_EQ(next, Next::ShowMenu) << "the script ran out in the menu";

    EXPECT_EQ(files.Contents(kName), c.stored);
    EXPECT_EQ(files.Names(), std::set<std::string>{"CW.DAT"});
    // The identification at 10 WPM (a dot unit of 2 ticks) without a gap, then the motif.
    const std::vector<LoggedTone>& log = tones.Log();
    std::vector<Sound> sounds;
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (i > 0) {
        // Each sound must start in the very period in which the one before it ends; a gap or an
        // overlap breaks the equality.
        EXPECT_EQ(log[i].startPeriod, log[i - 1].startPeriod + log[i - 1].periods) << i;
      }
      sounds.push_back({log[i].hz, log[i].ticks});
    }
    const std::vector<Sound> expected = Identification(c.patterns, 2.0f);
    // For "ee" the patterns are two dots and a blank, each giving three sounds. With the opening
    // rest that makes 10, and the motif's 15 bring the log to 25. The ASSERT also keeps the slices
    // and indexes below within range.
    ASSERT_EQ(sounds.size(), expected.size() + 15);
    EXPECT_EQ(std::vector<Sound>(sounds.begin(), sounds.begin() + std::ssize(expected)), expected);
    EXPECT_EQ(sounds[expected.size()], (Sound{880, 5.0f})) << "the restart's motif follows";

    // Each character is echoed on the cleared screen from row 1 before its sounds are queued.
    std::vector<std::string> echoes;
    // Stops at the identification's last sound, since the motif plays over other screens. Runs of
    // equal rows collapse into one, leaving the sequence of distinct echoes.
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const std::string row = tones.FirstRows()[i];
      if (echoes.empty() || RowOf(1, echoes.back()) != row) echoes.push_back(row);
    }
    std::vector<std::string> expectedEchoes;
    for (const std::string& echo : c.echoes) {
      // Echoes that give equal rows are merged just as the observed ones were. A blank at the end
      // of the text looks like an unused cell, so "FOX" and "FOX " can count as one step.
      if (expectedEchoes.empty() || RowOf(1, expectedEchoes.back()) != RowOf(1, echo)) {
        expectedEchoes.push_back(RowOf(1, echo));
      }
    }
    EXPECT_EQ(echoes, expectedEchoes);

    const TextScreen& screen = console.Screen();
    EXPECT_EQ(screen.RowText(16), RowOf(15, c.shown));
    EXPECT_EQ(screen.RowText(18), RowOf(15, "         The CW ID speed is about 20 WPM."));
    EXPECT_EQ(screen.RowText(19), RowOf(15, "    CW ID interval is 150 PC timing counts."));
    EXPECT_EQ(program.state.messageEdited, 0);
    EXPECT_EQ(program.state.idEnabled, 0);
    // The menu ignored the second ENTER without drawing itself again.
    const std::vector<TextScreen>& seen = console.WaitSnapshots();
    ASSERT_GE(seen.size(), 2u);
    // The last two snapshots are the menu's waits before and after that ENTER. An equal version
    // means that nothing was written to the screen between them.
    EXPECT_EQ(seen.back().Version(), seen[seen.size() - 2].Version());
    EXPECT_EQ(console.KeysLeft(), 0u);
  }
}

TEST(EditMessage, TheMenuOpensItWithBOrLowerCaseB) {
  for (const std::string key : {"B", "b"}) {
    Scenario scenario;
    scenario.console.Type(key);
    EXPECT_EQ(scenario.Run(Next::ShowMenu), Scenario::Outcome::ScriptExhausted) << key;
    EXPECT_EQ(scenario.Row(10), RowOf(15, "Enter text below to be stored in the file CW.DAT:"));
    // No file was there at the start, so the empty one shows that the editor really began its work
    // and did not merely draw its form.
    EXPECT_EQ(scenario.files.Contents(kName), "") << key;
  }
}

}  // namespace
}  // namespace foxtone::test
