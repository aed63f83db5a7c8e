/*
 * Checks how the words of a command line become settings or a refusal, and that the option table
 * and the help text agree with the parser. Parse builds an argv and hands back ParseCommandLine's
 * variant; two parameterised tests run it over tables, one of lines that are accepted and one of
 * lines refused with an exact message. For an accepted line, Describe turns the parsed CommandLine
 * and an expected one into text, and the two texts are compared, so a setting that changed unasked
 * shows up as well. The tests after the tables cover a second parse in one process, the rows of
 * OptionTable and the layout of HelpText. Cases share no data of their own, but getopt_long keeps
 * its position in globals, so they do rely on each parse resetting it.
 */
#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/option_table.h"
#include "cwid/id_speed.h"

namespace foxtone {
namespace {

// Parses `args` after the program's name, as main gets them.
std::variant<CommandLine, UsageError> Parse(const std::vector<std::string>& args) {
  // getopt_long takes the first word for the program's name and starts at index 1, so without this
  // word the first argument of a case would be skipped.
  std::vector<std::string> words{"foxtone"};
  words.insert(words.end(), args.begin(), args.end());
  // The argument vector is not const because getopt_long may reorder its pointers; the strings in
  // `words` stay where they are.
  std::vector<char*> argv;
  // The loop must take references and run after `words` is complete: a pointer to a copy, or one
  // taken before a reallocation, would dangle.
  for (std::string& w : words) argv.push_back(w.data());
  // C promises a null pointer after the last argument, so the array is one longer than argc: for
  // {"--silent"} argc is 2 and argv has 3 entries.
  argv.push_back(nullptr);
  // Both `words` and `argv` are gone once this returns, so a result must own the text it keeps. A
  // pointer or view into an argument would dangle by the time a test reads it.
  return ParseCommandLine(static_cast<int>(words.size()), argv.data());
}

// Writes "-" for an empty optional, so that a setting left out differs from one given as zero: a
// start at 00:00 is "0", no start time is "-". The type needs an operator<<.
template <typename T>
std::string Optional(const std::optional<T>& value) {
  if (!value) return "-";
  std::ostringstream out;
  out << *value;
  return out.str();
}

// Every field of a command line, so that a case shows all it changed.
std::string Describe(const CommandLine& c) {
  // The tests compare this text and not the structs, so a field that is missing here goes
  // unchecked. Each value has its label, which lets a failed comparison show which setting
  // differs.
  std::ostringstream out;
  const OnAirSettings& a = c.onAir;
  const RenderSettings& r = c.render.settings;
  // Flags print as 0 or 1, and the format as its enumerator's number with -1 for none given.
  // Fractions get the stream's default six significant digits, enough to tell 0.000945 from
  // 0.000944. The id interval, speed, id minutes, level and overwrite flag appear once for the
  // live side and once for the render, as one option can set both or just one of them.
  out << "help=" << c.help << " version=" << c.version << " list=" << c.listDevices
      << " device=" << c.sound.device << " named=" << c.sound.deviceNamed
      << " silent=" << c.sound.silent << " record=" << c.sound.recordPath << " rig=" << c.rig.model
      << " port=" << c.rig.port << " ptt=" << c.rig.pttType << " pttPort=" << c.rig.pttPort
      << " keying=" << a.keying << " lead=" << a.leadMilliseconds << " tail=" << a.tailMilliseconds
      << " limit=" << a.txLimitMinutes << " rest=" << a.txRestMinutes
      << " idMinutes=" << a.idMinutes << " start=" << Optional(a.startSecond)
      << " stop=" << Optional(a.stopSecond) << " cycle=" << a.cycle.stepSeconds << "/"
      << a.cycle.count << "/" << a.cycle.slot << " render=" << c.render.path
      << " minutes=" << c.render.minutes
      << " format=" << (c.render.format ? static_cast<int>(*c.render.format) : -1)
      << " interval=" << r.idInterval << " wpm=" << r.wpm << " identify=" << r.identify
      << " renderIdMinutes=" << r.idMinutes << " message=" << Optional(r.message)
      << " motif=" << r.motifPeriod << " overwriteRecording=" << c.sound.overwrite
      << " overwriteRender=" << c.render.overwrite << " level=" << c.sound.levelDb << "/"
      << c.sound.levelGiven << " renderLevel=" << r.levelDb << " tune=" << c.tune
      << " startInterval=" << Optional(c.start.idInterval) << " startWpm=" << Optional(c.start.wpm)
      << " noId=" << c.start.noId << " auto=" << c.start.autoStart
      << " headless=" << c.start.headless << " log=" << c.logPath;
  // The live program and the render each hold a pattern of their own. Both are written, the live
  // one first, so a case that expects a pattern has to set it in both places.
  for (const PatternSettings* p : {&a.pattern, &r.pattern}) {
    out << " pattern=" << p->text << "/" << p->wpm << "/" << Optional(p->gapMilliseconds) << "/"
        << p->longToneMilliseconds;
  }
  return out.str();
}

// One accepted command line: `args` without the program's name, and the changes it should make.
// What `expect` leaves alone is thereby claimed to stay at its default.
struct SettingsCase {
  std::vector<std::string> args;
  std::function<void(CommandLine&)> expect;  // applied to the defaults
};

// Carries no state; TEST_P needs a fixture class that names the type of its parameter.
class SettingsTest : public ::testing::TestWithParam<SettingsCase> {};

// Builds the expected command line from the defaults and the case's own changes, then compares it
// with the parsed one as text.
TEST_P(SettingsTest, GiveTheseSettings) {
  const SettingsCase& c = GetParam();
  const auto parsed = Parse(c.args);
  // get_if gives null when the variant holds the other alternative, so a null `error` means that
  // the line was accepted.
  const auto* error = std::get_if<UsageError>(&parsed);
  // This has to be the ASSERT form: after a refusal, std::get<CommandLine> below would throw. The
  // message reads `error` only when the check fails, which is when it is not null.
  ASSERT_EQ(error, nullptr) << error->what;
  CommandLine expected;
  // Set before `expect` runs, so that a case that keys can replace it, as those that assign the
  // whole of `rig` do.
  expected.rig.pttType = "none";  // nothing to key unless asked
  c.expect(expected);
  EXPECT_EQ(Describe(std::get<CommandLine>(parsed)), Describe(expected));
}

// Each row lists only the departures from the defaults, so an option that sets two fields has two
// lines and an empty lambda says that the line changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsTest,
    ::testing::Values(
        SettingsCase{{}, [](CommandLine&) {}},
        // The live program's sound, each form of getopt_long.
        SettingsCase{{"--device", "hw:1,0"},
                     [](CommandLine& c) {
                       c.sound.device = "hw:1,0";
                       // Records that the option was given, whatever its value. The refusal of
                       // --silent together with --device is tested below with `--dev=default` too.
                       c.sound.deviceNamed = true;
                     }},
        SettingsCase{{"--dev=plughw:0", "--rec", "hunt.wav"},
                     [](CommandLine& c) {
                       // A long option may be cut to any prefix that fits one option alone, and
                       // its value may follow "=" or be the next word. `--rec` is enough for
                       // --record, while `--r` is refused below as ambiguous.
                       c.sound.device = "plughw:0";
                       c.sound.deviceNamed = true;
                       c.sound.recordPath = "hunt.wav";
                     }},
        SettingsCase{{"--rec=hunt.wav", "--sil"},
                     [](CommandLine& c) {
                       c.sound.recordPath = "hunt.wav";
                       c.sound.silent = true;
                     }},
        SettingsCase{{"--list-devices"}, [](CommandLine& c) { c.listDevices = true; }},
        // Leave to overwrite goes with the live program and with a rendering alike.
        SettingsCase{{"--record", "hunt.wav", "--force"},
                     [](CommandLine& c) {
                       c.sound.recordPath = "hunt.wav";
                       // One --force sets both overwrite flags, whichever of --record and --render
                       // it stands beside; the next case has the same two lines.
                       c.sound.overwrite = true;
                       c.render.overwrite = true;
                     }},
        SettingsCase{{"--force", "--render", "-", "--format", "flac"},
                     [](CommandLine& c) {
                       // A lone dash counts as the value of --render and not as an option. There
                       // is no file extension here, and the format comes from --format.
                       c.render.path = "-";
                       c.render.format = SoundFileFormat::Flac;
                       c.sound.overwrite = true;
                       c.render.overwrite = true;
                     }},
        SettingsCase{{"-h"}, [](CommandLine& c) { c.help = true; }},
        SettingsCase{{"--he", "--version"},
                     [](CommandLine& c) {
                       // Asking for help does not end the parse: the --version after it is still
                       // taken, and both flags are set.
                       c.help = true;
                       c.version = true;
                     }},
        // A value that begins with a dash but names no option of ours.
        SettingsCase{{"--record", "-x.wav"}, [](CommandLine& c) { c.sound.recordPath = "-x.wav"; }},
        // Keying.
        SettingsCase{{"--rig", "2", "--rig-port", "localhost:4532"},
                     [](CommandLine& c) {
                       // The four strings are the model, the rig's port, the PTT type and the PTT
                       // port. A --rig without --ptt is keyed by "cat", and naming a rig turns
                       // keying on.
                       c.rig = {"2", "localhost:4532", "cat", ""};
                       c.onAir.keying = true;
                     }},
        SettingsCase{{"--rig", "Hamlib Dummy", "--ptt", "rts", "--ptt-port", "/dev/ttyUSB0"},
                     [](CommandLine& c) {
                       // A model may be a name with a blank in it instead of a number. An explicit
                       // --ptt takes the place of the "cat" that --rig alone would give.
                       c.rig = {"Hamlib Dummy", "", "rts", "/dev/ttyUSB0"};
                       c.onAir.keying = true;
                     }},
        SettingsCase{{"--rig", "2147483647"},
                     [](CommandLine& c) {
                       // The largest model number taken, 2^31 - 1; 2147483648 is among the
                       // refusals.
                       c.rig = {"2147483647", "", "cat", ""};
                       c.onAir.keying = true;
                     }},
        SettingsCase{
            {"--ptt", "cm108", "--ptt-port", "/dev/hidraw0", "--ptt-lead", "0", "--ptt-tail=5000"},
            [](CommandLine& c) {
              // A PTT line with a port of its own keys without any rig, so model and rig port stay
              // empty.
              c.rig = {"", "", "cm108", "/dev/hidraw0"};
              c.onAir.keying = true;
              // The lead and the tail are given at the two ends of their range, 0 and 5000 ms. A
              // lead of 0 has to be kept as a value and not be taken for an option left out.
              c.onAir.leadMilliseconds = 0;
              c.onAir.tailMilliseconds = 5000;
            }},
        SettingsCase{{"--rig", "1", "--ptt", "none"},
                     [](CommandLine& c) {
                       // `--ptt none` wins over the "cat" that --rig brings, so keying stays off
                       // although a rig is named.
                       c.rig = {"1", "", "none", ""};
                     }},
        // On the air on time.
        SettingsCase{{"--tx-limit", "10", "--tx-rest", "2", "--id-minutes", "1440"},
                     [](CommandLine& c) {
                       c.onAir.txLimitMinutes = 10;
                       c.onAir.txRestMinutes = 2;
                       // One --id-minutes feeds two fields, the live program's and the render's.
                       // 1440 minutes, a whole day, is the top of the range.
                       c.onAir.idMinutes = 1440;
                       c.render.settings.idMinutes = 1440;
                     }},
        SettingsCase{{"--start-at", "14:00", "--stop-at=16:30:05", "--cycle", "60/5/2"},
                     [](CommandLine& c) {
                       // Times of day are kept as seconds since midnight: 14:00 is 14 x 3600 =
                       // 50400.
                       c.onAir.startSecond = 14 * 3600;
                       // 16:30:05 is 57600 + 1800 + 5 = 59405. Seconds are optional in the text,
                       // and the start above leaves them out.
                       c.onAir.stopSecond = 16 * 3600 + 30 * 60 + 5;
                       // Step, count and slot in that order: turns of 60 s, five to a round of 300
                       // s, of which this is the second.
                       c.onAir.cycle = {60, 5, 2};
                     }},
        // The render.
        SettingsCase{{"--render", "hunt.flac", "--minutes", "0.5", "--interval", "1", "--wpm", "8",
                      "--message", "ABC", "--format", "WAV", "--motif-period", "1000000000",
                      "--id-minutes", "10"},
                     [](CommandLine& c) {
                       // The name ends in .flac while --format says WAV. The parser keeps both as
                       // given and does not refuse the pair.
                       c.render.path = "hunt.flac";
                       c.render.minutes = 0.5;
                       c.render.settings.idInterval = 1;
                       c.render.settings.wpm = 8;
                       // --interval and --wpm also go to the start settings, even on a line that
                       // renders, so the expectation has them in both places.
                       c.start.idInterval = 1;
                       c.start.wpm = 8;
                       c.render.settings.message = "ABC";
                       // The format's name is taken without regard to case: "WAV" gives the same
                       // value as "wav".
                       c.render.format = SoundFileFormat::Wav;
                       // The largest motif period; 1000000001 is refused below.
                       c.render.settings.motifPeriod = 1000000000;
                       c.onAir.idMinutes = 10;
                       c.render.settings.idMinutes = 10;
                     }},
        SettingsCase{{"--no-id", "--render=x.wav", "--minutes", "525600"},
                     [](CommandLine& c) {
                       c.render.path = "x.wav";
                       // The longest render, 365 x 24 x 60 minutes. 525600.5 is refused below.
                       c.render.minutes = 525600;
                       // --no-id is noted twice: the render stops identifying, and the start
                       // settings remember the option itself.
                       c.render.settings.identify = false;
                       c.start.noId = true;
                     }},
        // One tick, the shortest tone, written as the refusal below rounds it.
        SettingsCase{{"--render", "x.wav", "--minutes", "0.000945"},
                     [](CommandLine& c) {
                       c.render.path = "x.wav";
                       // 0.000945 min x 60 is 0.0567 s, in line with the 1.13 s that a refusal
                       // below gives for 20 ticks. 0.000944 is already too short.
                       c.render.minutes = 0.000945;
                     }},
        // The level, for the live program and a rendering alike.
        SettingsCase{{"--level", "-12.5"},
                     [](CommandLine& c) {
                       // "-12.5" begins with a dash but names no option, so it is taken as the
                       // value.
                       c.sound.levelDb = -12.5;
                       // Tells a level that was given from the default: the `--level=0` case that
                       // follows changes this flag and nothing else.
                       c.sound.levelGiven = true;
                       c.render.settings.levelDb = -12.5;
                     }},
        SettingsCase{{"--level=0"}, [](CommandLine& c) { c.sound.levelGiven = true; }},
        SettingsCase{{"--render", "x.wav", "--level", "-60"},
                     [](CommandLine& c) {
                       c.render.path = "x.wav";
                       // -60 is the lowest level taken; -60.5 is refused below.
                       c.sound.levelDb = -60;
                       c.sound.levelGiven = true;
                       c.render.settings.levelDb = -60;
                     }},
        // The tuning tone, on the device, recorded and keyed as the program would be.
        SettingsCase{{"--tune"}, [](CommandLine& c) { c.tune = true; }},
        SettingsCase{{"--tu", "--level", "-20", "--rig", "2", "--record", "t.wav"},
                     [](CommandLine& c) {
                       c.tune = true;
                       c.sound.levelDb = -20;
                       c.sound.levelGiven = true;
                       c.render.settings.levelDb = -20;
                       c.sound.recordPath = "t.wav";
                       // --tune leaves the rig settings as they would be without it: "cat" by
                       // default, and keying on.
                       c.rig = {"2", "", "cat", ""};
                       c.onAir.keying = true;
                     }},
        SettingsCase{{"--render", "x.wav", "--minutes", "7", "--help"}, [](CommandLine& c) {
                       // --help does not clear the other options, so the path and the minutes are
                       // still expected beside it.
                       c.help = true;
                       c.render.path = "x.wav";
                       c.render.minutes = 7;
                     }},
        // The identification's settings at every start of the live program; a rendering takes
        // them too, and takes them alone (--render --no-id --wpm as before).
        SettingsCase{{"--interval", "300", "--wpm", "8"},
                     [](CommandLine& c) {
                       // Without --render the two options still reach the render's settings as
                       // well as the start's.
                       c.start.idInterval = 300;
                       c.start.wpm = 8;
                       c.render.settings.idInterval = 300;
                       c.render.settings.wpm = 8;
                     }},
        SettingsCase{{"--render", "x.wav", "--no-id", "--wpm", "5", "--interval", "3"},
                     [](CommandLine& c) {
                       // With --render, --no-id may stand beside --wpm and --interval. The same
                       // mix with --auto is refused through kNoIdSendsNothing.
                       c.render.path = "x.wav";
                       c.start.noId = true;
                       c.render.settings.identify = false;
                       c.start.wpm = 5;
                       c.render.settings.wpm = 5;
                       c.start.idInterval = 3;
                       c.render.settings.idInterval = 3;
                     }},
        // 0 minutes: no time guard, as without the option.
        SettingsCase{{"--id-minutes", "0"}, [](CommandLine&) {}},
        SettingsCase{{"--render", "x.wav", "--id-minutes", "0"},
                     [](CommandLine& c) { c.render.path = "x.wav"; }},
        // --auto: the lawful defaults, the fastest setting within 20 WPM and a guard of 10
        // minutes, unless given.
        SettingsCase{{"--auto"},
                     [](CommandLine& c) {
                       c.start.autoStart = true;
                       // A default that --auto fills in goes to the live side alone. The render's
                       // speed is not listed here, while a --wpm that is given, as in the next
                       // case, sets both.
                       c.start.wpm = 8;
                       // The render's idMinutes likewise stays at its default, as no --id-minutes
                       // was given.
                       c.onAir.idMinutes = 10;
                     }},
        SettingsCase{{"--au", "--wpm", "20", "--id-minutes", "0", "--interval", "40"},
                     [](CommandLine& c) {
                       c.start.autoStart = true;
                       // 20 is the highest setting. The `--id-minutes 0` of this line counts as
                       // given, so --auto does not put its 10 minutes in; the guard stays at 0,
                       // which is the default, and needs no line here.
                       c.start.wpm = 20;
                       c.render.settings.wpm = 20;
                       c.start.idInterval = 40;
                       c.render.settings.idInterval = 40;
                     }},
        SettingsCase{{"--id-minutes", "5", "--auto"},
                     [](CommandLine& c) {
                       // --id-minutes comes before --auto here and still wins, so the defaults can
                       // be filled in only once all the options are known. The speed was not given
                       // and becomes 8.
                       c.start.autoStart = true;
                       c.start.wpm = 8;
                       c.onAir.idMinutes = 5;
                       c.render.settings.idMinutes = 5;
                     }},
        // A fox that needs no identification: neither default applies.
        SettingsCase{{"--auto", "--no-id"},
                     [](CommandLine& c) {
                       c.start.autoStart = true;
                       // Neither start.wpm nor onAir.idMinutes is listed, which is how this case
                       // checks that --auto left both alone.
                       c.start.noId = true;
                       c.render.settings.identify = false;
                     }},
        SettingsCase{{"--auto", "--no-terminal", "--log", "fox.log", "--silent"},
                     [](CommandLine& c) {
                       c.start.autoStart = true;
                       // --no-terminal sets this flag and is accepted because --auto is there;
                       // without --auto it is refused below.
                       c.start.headless = true;
                       c.start.wpm = 8;
                       c.onAir.idMinutes = 10;
                       c.logPath = "fox.log";
                       c.sound.silent = true;
                     }},
        // The log goes with the screen as well.
        SettingsCase{{"--log=fox.log"}, [](CommandLine& c) { c.logPath = "fox.log"; }},
        // The level, live and rendered.
        SettingsCase{{"--level", "-20.5", "--record", "hunt.wav"},
                     [](CommandLine& c) {
                       c.sound.levelDb = -20.5;
                       c.sound.levelGiven = true;
                       c.render.settings.levelDb = -20.5;
                       c.sound.recordPath = "hunt.wav";
                     }},
        SettingsCase{{"--render", "x.wav", "--level=-60"}, [](CommandLine& c) {
                       c.render.path = "x.wav";
                       c.sound.levelDb = -60;
                       c.sound.levelGiven = true;
                       c.render.settings.levelDb = -60;
                     }},
        // A fox's pattern, for the tone loop and a rendering alike.
        SettingsCase{{"--pattern", "fox3"},
                     [](CommandLine& c) {
                       // "fox3" is a preset's name and turns into its text. Any other allowed text
                       // is sent as written, after tidying.
                       c.onAir.pattern.text = "MOS";
                       // The copy must come after the live pattern is filled in, or the render's
                       // expectation would keep the default pattern.
                       c.render.settings.pattern = c.onAir.pattern;
                     }},
        SettingsCase{{"--pattern", " de  n0call ", "--pattern-wpm", "60", "--pattern-gap", "140",
                      "--pattern-tone", "60000"},
                     [](CommandLine& c) {
                       // The text loses its outer blanks, runs of blanks shrink to one and letters
                       // become capitals. The values after it are the speed, the gap and the long
                       // tone. At 60 WPM a dot is 1200 / 60 = 20 ms and a word space seven dots,
                       // 140 ms, so this gap is the shortest allowed at that speed.
                       c.onAir.pattern = {"DE N0CALL", 60, 140, 60000};
                       c.render.settings.pattern = c.onAir.pattern;
                     }},
        // A word space at 11 WPM is 763.6 ms; a gap of 764 is one.
        SettingsCase{
            {"--pattern-wpm=11", "--pattern-gap=764", "--render=f.wav", "--pattern=Finish"},
            [](CommandLine& c) {
              // Preset names ignore case: "Finish" gives "MO". The word space is 7 x 1200 / 11 =
              // 763.6 ms, so 764 passes and 763 is refused below. The pattern's own options may
              // also come before --pattern.
              c.onAir.pattern = {"MO", 11, 764, 0};
              c.render.path = "f.wav";
              c.render.settings.pattern = c.onAir.pattern;
            }},
        // A sprint's turn of 12 s holds a repeat of MOE at 5 WPM with its gap (7.7 s), the lead
        // and the tail.
        SettingsCase{{"--pattern", "fox1", "--pattern-wpm", "5", "--cycle", "12/5/1", "--ptt",
                      "rts", "--ptt-port", "/dev/ttyS0"},
                     [](CommandLine& c) {
                       c.rig = {"", "", "rts", "/dev/ttyS0"};
                       c.onAir.keying = true;
                       c.onAir.cycle = {12, 5, 1};
                       // No gap was given, so the optional stays empty. At 5 WPM a dot is 240 ms;
                       // MOE takes 7 + 3 + 11 + 3 + 1 = 25 dots and the word space 7, so a repeat
                       // is 32 x 240 = 7680 ms. A lead of 150, a tail of 250 and 50 to spare make
                       // 8130 ms, inside the 12000 ms turn.
                       c.onAir.pattern = {"MOE", 5, std::nullopt, 0};
                       c.render.settings.pattern = c.onAir.pattern;
                     }}));

// One refused command line and the whole message it must give.
struct UsageCase {
  // Several numbers here are chosen to look valid once cut to fewer bits: 4294967297 is 2^32 + 1,
  // 4294967306 is 2^32 + 10 and 18446744073709551766 is 2^64 + 150. A parser that let them wrap
  // would accept 1, 10 and 150.
  std::vector<std::string> args;
  // Points at a string literal or at one of the arrays below, which live as long as the program,
  // so the case owns nothing.
  const char* error;
};

// Separate from SettingsTest because a refusal is compared by its message and needs no expected
// settings.
class UsageErrorTest : public ::testing::TestWithParam<UsageCase> {};

// The message is compared in full, so a change of wording or of a range in the parser has to be
// made in the table too.
TEST_P(UsageErrorTest, IsRefusedWithThisReason) {
  const auto parsed = Parse(GetParam().args);
  const auto* error = std::get_if<UsageError>(&parsed);
  // If the line was accepted after all, the failure prints the settings it gave. The variant then
  // holds a CommandLine, so std::get cannot throw.
  ASSERT_NE(error, nullptr) << Describe(std::get<CommandLine>(parsed));
  EXPECT_EQ(error->what, GetParam().error);
}

// Expected for schedule options and for keying options alike. `--rig 1 --ptt none` beside --render
// gets it too, although that pair turns keying off.
const char kRenderKeysNothing[] =
    "--render keys nothing and keeps no time of day: the keying and schedule options do not go "
    "with it";
// This reason comes before the one about a missing --auto: `--no-terminal --render x.wav` gives
// this text, and not that --no-terminal needs --auto.
const char kRenderStartsNothing[] =
    "--render runs no program to start: --auto, --no-terminal and --log do not go with it";
// Expected when --no-id stands with --auto, in either order. `--id-minutes 0` counts as given and
// is refused as well. Without --auto or --render, the need for one of them is reported first.
const char kNoIdSendsNothing[] =
    "--no-id sends no identification: --interval, --wpm and --id-minutes do not go with it";
// One text for the options that concern the sound device, a live recording or the tuning tone. The
// order of the words does not matter: `--list-devices --render x.wav` gives it too.
const char kRenderPlaysNothing[] =
    "--render plays nothing: --device, --list-devices, --record, --silent and --tune do not go "
    "with it";

// A transmit limit and the identification's minutes count as schedule options here. A rig, a level
// and a recording do go with --tune, as a case above shows.
const char kTuneAtOnce[] =
    "--tune plays at once until a key: --auto, --no-terminal and the schedule options do not go "
    "with it";

// The refusals by length can be worked out by hand. MOS at 8 WPM has dots of 150 ms: 29 for the
// letters and 7 for the word space give 36 x 150 = 5.4 s, more than a turn of 5 s. MO5 at 4 WPM is
// 40 x 300 ms = 12.0 s. PARIS with its space is 50 dots, so six of them at 2 WPM take 6 x 50 x 600
// ms = 180 s. Lead and tail count as 0 ms when nothing is keyed, and as 150 and 250 ms by default
// when something is.
INSTANTIATE_TEST_SUITE_P(
    Table, UsageErrorTest,
    ::testing::Values(
        // Forms getopt_long does not take.
        UsageCase{{"--bogus"}, "unknown option '--bogus'"},
        UsageCase{{"--bogus=1"}, "unknown option '--bogus'"},
        UsageCase{{"-x"}, "unknown option '-x'"},
        UsageCase{{"--r", "x"}, "option '--r' is ambiguous: --record, --rig, --rig-port, --render"},
        UsageCase{{"--ptt-", "x"},
                  "option '--ptt-' is ambiguous: --ptt-port, --ptt-lead, --ptt-tail"},
        UsageCase{{"plain"}, "unexpected argument 'plain'"},
        UsageCase{{"--silent", "--", "x"}, "unexpected argument 'x'"},
        UsageCase{{"--help=yes"}, "option '--help' takes no value"},
        UsageCase{{"--no-id=1", "--render", "x.wav"}, "option '--no-id' takes no value"},
        // Missing values, and options where a value belongs.
        UsageCase{{"--record"}, "option '--record' needs a value"},
        UsageCase{{"--rig"}, "option '--rig' needs a value"},
        UsageCase{{"--render", "x.wav", "--minutes"}, "option '--minutes' needs a value"},
        UsageCase{{"--record="}, "option '--record' needs a value"},
        UsageCase{{"--message", "", "--render", "x.wav"}, "option '--message' needs a value"},
        UsageCase{{"--record", "--sil"}, "option '--record' needs a value, not the option '--sil'"},
        UsageCase{{"--device", "-h"}, "option '--device' needs a value, not the option '-h'"},
        UsageCase{{"--rig", "--ptt-port=x"},
                  "option '--rig' needs a value, not the option '--ptt-port=x'"},
        UsageCase{{"--render", "--minutes", "5"},
                  "option '--render' needs a value, not the option '--minutes'"},
        // Numbers out of range or not numbers: each names its range.
        UsageCase{{"--rig", "99999999999999999999"},
                  "option '--rig' needs a Hamlib model number "
                  "from 1 to 2147483647 or a model name, not "
                  "'99999999999999999999'"},
        UsageCase{{"--rig", "4294967297"},
                  "option '--rig' needs a Hamlib model number from 1 to "
                  "2147483647 or a model name, not '4294967297'"},
        UsageCase{{"--rig", "2147483648"},
                  "option '--rig' needs a Hamlib model number from 1 to "
                  "2147483647 or a model name, not '2147483648'"},
        UsageCase{{"--rig", "0"},
                  "option '--rig' needs a Hamlib model number from 1 to "
                  "2147483647 or a model name, not '0'"},
        UsageCase{{"--ptt-lead", "5001"},
                  "option '--ptt-lead' needs milliseconds from 0 to 5000, not '5001'"},
        UsageCase{{"--ptt-tail", "-1"},
                  "option '--ptt-tail' needs milliseconds from 0 to 5000, not '-1'"},
        UsageCase{{"--ptt-lead", "18446744073709551766"},
                  "option '--ptt-lead' needs milliseconds from 0 to 5000, not "
                  "'18446744073709551766'"},
        UsageCase{{"--tx-limit", "0.5"},
                  "option '--tx-limit' needs whole minutes from 1 to 1440, not '0.5'"},
        UsageCase{{"--tx-limit", "1441"},
                  "option '--tx-limit' needs whole minutes from 1 to 1440, not '1441'"},
        UsageCase{{"--tx-limit", "5", "--tx-rest", "0.5"},
                  "option '--tx-rest' needs whole minutes from 1 to 1440, not '0.5'"},
        UsageCase{{"--id-minutes", "1441"},
                  "option '--id-minutes' needs whole minutes from 0 to 1440, not '1441'"},
        UsageCase{{"--id-minutes", "-1", "--auto"},
                  "option '--id-minutes' needs whole minutes from 0 to 1440, not '-1'"},
        UsageCase{{"--id-minutes", "4294967306"},
                  "option '--id-minutes' needs whole minutes from 0 to 1440, not '4294967306'"},
        UsageCase{{"--auto", "--wpm", "21"}, "option '--wpm' needs a speed from 1 to 20, not '21'"},
        UsageCase{{"--interval", "0"},
                  "option '--interval' needs a number of tones from 1 to 32767, not '0'"},
        UsageCase{{"--level", "1"},
                  "option '--level' needs a level in dB from 0 down to -60, not '1'"},
        UsageCase{{"--render", "x.wav", "--level", "-60.5"},
                  "option '--level' needs a level in dB from 0 down to -60, not '-60.5'"},
        UsageCase{{"--level", "-6dB"},
                  "option '--level' needs a level in dB from 0 down to -60, not '-6dB'"},
        UsageCase{{"--start-at", "24:00"},
                  "option '--start-at' needs a time of day HH:MM or "
                  "HH:MM:SS, 00:00 to 23:59:59, not '24:00'"},
        UsageCase{{"--stop-at", "9:00"},
                  "option '--stop-at' needs a time of day HH:MM or "
                  "HH:MM:SS, 00:00 to 23:59:59, not '9:00'"},
        UsageCase{{"--cycle", "4/2/1"},
                  "option '--cycle' needs STEP/COUNT/SLOT: STEP seconds from 5, COUNT from 2, "
                  "SLOT from 1 to COUNT, COUNT x STEP within a day, not '4/2/1'"},
        UsageCase{{"--cycle", "60/99999999999/1"},
                  "option '--cycle' needs STEP/COUNT/SLOT: STEP seconds from 5, COUNT from 2, "
                  "SLOT from 1 to COUNT, COUNT x STEP within a day, not '60/99999999999/1'"},
        // A turn that cannot hold the lead, the longest tone and the tail.
        UsageCase{
            {"--ptt", "rts", "--ptt-port", "/dev/null", "--ptt-lead", "4000", "--cycle", "5/2/1"},
            "--cycle 5/2/1: a turn of 5 s cannot hold the lead (4000 ms), a tone of 20 "
            "ticks (1.13 s), the tail (250 ms) and 50 ms to spare"},
        UsageCase{{"--level", "1"},
                  "option '--level' needs a level in dB from 0 down to -60, not '1'"},
        UsageCase{{"--level", "-60.5"},
                  "option '--level' needs a level in dB from 0 down to -60, not '-60.5'"},
        UsageCase{{"--render", "x.wav", "--level", "-6dB"},
                  "option '--level' needs a level in dB from 0 down to -60, not '-6dB'"},
        UsageCase{{"--level", "-"},
                  "option '--level' needs a level in dB from 0 down to -60, not '-'"},
        UsageCase{{"--render", "x.wav", "--tune"}, kRenderPlaysNothing},
        UsageCase{{"--tune", "--auto"}, kTuneAtOnce},
        UsageCase{{"--tune", "--auto", "--no-terminal"}, kTuneAtOnce},
        UsageCase{{"--tune", "--start-at", "14:00"}, kTuneAtOnce},
        UsageCase{{"--tune", "--tx-limit", "5"}, kTuneAtOnce},
        UsageCase{{"--tune", "--id-minutes", "10"}, kTuneAtOnce},
        UsageCase{{"--ptt", "vox"},
                  "option '--ptt' needs one of cat, rts, dtr, cm108, gpio, none, not 'vox'"},
        UsageCase{{"--render", "x.wav", "--minutes", "0"},
                  "option '--minutes' needs a number of minutes from one tick (0.000945) up to "
                  "525600, not '0'"},
        UsageCase{{"--render", "x.wav", "--minutes", "525600.5"},
                  "option '--minutes' needs a number of minutes from one tick (0.000945) up to "
                  "525600, not "
                  "'525600.5'"},
        // Shorter than a tick: a part of a tone, or no sample at all.
        UsageCase{{"--render", "x.wav", "--minutes", "0.0000000001"},
                  "option '--minutes' needs a number of minutes from one tick (0.000945) up to "
                  "525600, not '0.0000000001'"},
        UsageCase{{"--render", "x.wav", "--minutes", "0.000944"},
                  "option '--minutes' needs a number of minutes from one tick (0.000945) up to "
                  "525600, not '0.000944'"},
        UsageCase{{"--render", "x.wav", "--minutes", "1e3"},
                  "option '--minutes' needs a number of minutes from one tick (0.000945) up to "
                  "525600, not '1e3'"},
        UsageCase{{"--render", "x.wav", "--minutes", "nan"},
                  "option '--minutes' needs a number of minutes from one tick (0.000945) up to "
                  "525600, not 'nan'"},
        UsageCase{{"--render", "x.wav", "--minutes", " 5"},
                  "option '--minutes' needs a number of minutes from one tick (0.000945) up to "
                  "525600, not ' 5'"},
        UsageCase{{"--render", "x.wav", "--minutes", "."},
                  "option '--minutes' needs a number of minutes from one tick (0.000945) up to "
                  "525600, not '.'"},
        UsageCase{{"--render", "x.wav", "--interval", "32768"},
                  "option '--interval' needs a number of tones from 1 to 32767, not '32768'"},
        UsageCase{{"--render", "x.wav", "--interval", "+5"},
                  "option '--interval' needs a number of tones from 1 to 32767, not '+5'"},
        UsageCase{{"--render", "x.wav", "--wpm", "0"},
                  "option '--wpm' needs a speed from 1 to 20, not '0'"},
        UsageCase{{"--render", "x.wav", "--motif-period", "1000000001"},
                  "option '--motif-period' needs a tone-clock period from 0 to 1000000000, not "
                  "'1000000001'"},
        UsageCase{{"--render", "x.wav", "--format", "mp3"},
                  "option '--format' needs wav, flac, ogg or opus, not 'mp3'"},
        // Options of --render without it, and the live program's with it.
        UsageCase{{"--minutes", "5"}, "option '--minutes' belongs to --render"},
        UsageCase{{"--message", "FOX", "--auto"}, "option '--message' belongs to --render"},
        // The unattended run's options.
        // The pattern's options.
        UsageCase{{"--pattern", "MO#"},
                  "option '--pattern' needs fox1 to fox5, finish, spectator, or up to 64 letters, "
                  "digits, blanks and . ? , - /, not 'MO#'"},
        UsageCase{{"--pattern", " "},
                  "option '--pattern' needs fox1 to fox5, finish, spectator, or up to 64 letters, "
                  "digits, blanks and . ? , - /, not ' '"},
        UsageCase{{"--pattern", "MOE", "--pattern-wpm", "0"},
                  "option '--pattern-wpm' needs a speed from 1 to 60, not '0'"},
        UsageCase{{"--pattern", "MOE", "--pattern-wpm", "61"},
                  "option '--pattern-wpm' needs a speed from 1 to 60, not '61'"},
        UsageCase{{"--pattern", "MOE", "--pattern-tone", "0"},
                  "option '--pattern-tone' needs milliseconds from 1 to 60000, not '0'"},
        UsageCase{{"--pattern", "MOE", "--pattern-gap", "60001"},
                  "option '--pattern-gap' needs milliseconds from 0 to 60000, not '60001'"},
        UsageCase{{"--pattern-wpm", "10"}, "option '--pattern-wpm' needs '--pattern TEXT'"},
        UsageCase{{"--pattern-tone", "10", "--pattern-gap", "2000", "--render", "x.wav"},
                  "option '--pattern-tone' needs '--pattern TEXT'"},
        UsageCase{{"--pattern", "fox1", "--pattern-gap", "1049"},
                  "option '--pattern-gap' needs at least a word space at 8 WPM (1050 ms), not "
                  "'1049'"},
        UsageCase{{"--pattern", "MO", "--pattern-wpm", "11", "--pattern-gap", "763"},
                  "option '--pattern-gap' needs at least a word space at 11 WPM (764 ms), not "
                  "'763'"},
        // A turn or a time-out that cannot hold a repeat with the gap before it.
        UsageCase{{"--pattern", "fox3", "--cycle", "5/5/1"},
                  "--cycle 5/5/1: a turn of 5 s cannot hold the lead (0 ms), a repeat of MOS at 8 "
                  "WPM with the gap before it (5.4 s), the tail (0 ms) and 50 ms to spare"},
        UsageCase{{"--pattern", "fox5", "--cycle", "12/5/1", "--ptt", "dtr", "--ptt-port", "/dev/x",
                   "--pattern-wpm", "4"},
                  "--cycle 12/5/1: a turn of 12 s cannot hold the lead (150 ms), a repeat of MO5 "
                  "at 4 WPM with the gap before it (12.0 s), the tail (250 ms) and 50 ms to spare"},
        UsageCase{{"--pattern", "PARIS PARIS PARIS PARIS PARIS PARIS", "--pattern-wpm", "2",
                   "--tx-limit", "1"},
                  "--tx-limit 1: a time-out of 1 min cannot hold the lead (0 ms), a repeat of "
                  "PARIS PARIS PARIS PARIS PARIS PARIS at 2 WPM with the gap before it (180.0 s) "
                  "and the tail (0 ms)"},
        UsageCase{{"--id-minutes", "5", "--no-id", "--wpm", "5"},
                  "option '--no-id' needs '--auto' or '--render FILE'"},
        UsageCase{{"--no-id"}, "option '--no-id' needs '--auto' or '--render FILE'"},
        UsageCase{{"--no-terminal"}, "option '--no-terminal' needs '--auto'"},
        UsageCase{{"--no-terminal", "--no-id", "--log", "x"},
                  "option '--no-terminal' needs '--auto'"},
        UsageCase{{"--auto", "--no-id", "--interval", "3"}, kNoIdSendsNothing},
        UsageCase{{"--wpm", "3", "--no-id", "--auto"}, kNoIdSendsNothing},
        UsageCase{{"--auto", "--id-minutes", "0", "--no-id"}, kNoIdSendsNothing},
        UsageCase{{"--render", "x.wav", "--auto"}, kRenderStartsNothing},
        UsageCase{{"--no-terminal", "--render", "x.wav"}, kRenderStartsNothing},
        UsageCase{{"--render", "x.wav", "--log", "fox.log"}, kRenderStartsNothing},
        // A device that --silent would never open.
        UsageCase{{"--silent", "--device", "hw:0"},
                  "--silent opens no sound device: --device does not go with it"},
        UsageCase{{"--dev=default", "--sil"},
                  "--silent opens no sound device: --device does not go with it"},
        UsageCase{{"--render", "x.wav", "--silent"}, kRenderPlaysNothing},
        UsageCase{{"--list-devices", "--render", "x.wav"}, kRenderPlaysNothing},
        UsageCase{{"--render", "x.wav", "--record", "y.wav"}, kRenderPlaysNothing},
        UsageCase{{"--render", "x.wav", "--cycle", "60/2/1"}, kRenderKeysNothing},
        UsageCase{{"--render", "x.wav", "--tx-limit", "5"}, kRenderKeysNothing},
        UsageCase{{"--render", "x.wav", "--ptt-lead", "100"}, kRenderKeysNothing},
        UsageCase{{"--render", "x.wav", "--rig", "1", "--ptt", "none"}, kRenderKeysNothing},
        UsageCase{{"--render", "x.wav", "--stop-at", "12:00"}, kRenderKeysNothing},
        // Keying that CheckKeying refuses.
        UsageCase{{"--rig-port", "localhost:4532"}, "option '--rig-port' needs '--rig MODEL'"},
        UsageCase{{"--rig", "1", "--ptt-port", "/dev/ttyUSB0"},
                  "option '--ptt-port' needs '--ptt rts', 'dtr', 'cm108' or 'gpio'"},
        UsageCase{{"--ptt", "none", "--ptt-port", "/dev/ttyUSB0"},
                  "option '--ptt-port' needs '--ptt rts', 'dtr', 'cm108' or 'gpio'"},
        UsageCase{{"--ptt-port", "/dev/ttyUSB0"},
                  "option '--ptt-port' needs '--ptt rts', 'dtr', 'cm108' or 'gpio'"},
        UsageCase{{"--ptt", "cat"}, "'--ptt cat' needs '--rig MODEL'"},
        UsageCase{{"--ptt", "gpio"},
                  "option '--ptt gpio' needs '--ptt-port PORT' or '--rig MODEL'"},
        UsageCase{{"--tx-rest", "5"}, "option '--tx-rest' needs '--tx-limit MIN'"},
        UsageCase{{"--tx-rest", "5", "--render", "x.wav"},
                  "option '--tx-rest' needs '--tx-limit MIN'"},
        UsageCase{{"--start-at", "14:00", "--stop-at", "14:00:00"},
                  "the options '--start-at' and '--stop-at' name the same time"}));

// getopt_long keeps its place between calls; every parse starts afresh.
TEST(ParseCommandLine, EachParseStartsFromTheFirstArgument) {
  // This parse leaves getopt_long's index behind its one argument, at 2.
  ASSERT_TRUE(std::holds_alternative<UsageError>(Parse({"--bogus"})));
  // Here argc is 2 again. A parse that went on from the old index would find nothing left to read
  // and report success with `silent` still false, which is why the flag itself is checked below.
  const auto parsed = Parse({"--silent"});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
  EXPECT_TRUE(std::get<CommandLine>(parsed).sound.silent);
}

// Each option's row reaches the parser: every name of the table is taken, with a value where it
// has an argument.
TEST(OptionTable, EveryOptionIsKnownToTheParser) {
  // Walks the table itself, so a new option is covered without a change here.
  for (const OptionRow& o : OptionTable()) {
    // Builds `--name=?` for an option with an argument and a bare `--name` for one without; a null
    // `argument` marks the latter. The "?" need not be a valid value.
    const auto parsed =
        Parse({std::string("--") + o.name + (o.argument ? "=" : "") + (o.argument ? "?" : "")});
    // Being accepted passes, and so does a refusal for another reason, such as --no-id needing
    // --auto. Only the two messages below show that the table and the parser disagree.
    if (const auto* error = std::get_if<UsageError>(&parsed)) {
      EXPECT_EQ(error->what.find("unknown option"), std::string::npos) << o.name << error->what;
      // Seen when the table gives an option an argument and the parser does not take one.
      EXPECT_EQ(error->what.find("takes no value"), std::string::npos) << o.name << error->what;
    }
  }
}

// Checks the layout in general first, line lengths and one entry for each option, and then a few
// entries to the letter.
TEST(HelpText, ListsEveryOptionAndFitsAnEightyColumnTerminal) {
  const std::string help = HelpText();
  // rfind with position 0 can match at the very start and nowhere else, so this asks whether the
  // text begins with the usage line.
  EXPECT_EQ(help.rfind("Usage: foxtone [OPTION]...\n", 0), 0u);
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    // 79 and not 80 leaves the last column free. getline has already dropped the newline, so
    // size() is the length of the visible text.
    EXPECT_LE(line.size(), 79u) << line;
  }
  for (const OptionRow& o : OptionTable()) {
    // The newline and the indent tie the match to the start of an entry, so a mention of the
    // option within another entry's description does not count.
    std::string head = std::string("\n  --") + o.name;
    if (o.argument) head += std::string(" ") + o.argument;
    // The blank after the head ends the name: without it, `--ptt` could be found in the line of
    // `--ptt-port`.
    EXPECT_NE(help.find(head + " "), std::string::npos) << o.name;
  }
  // The words of a help line stay in order across the wrap.
  EXPECT_NE(
      help.find("  --ptt-port PORT   the PTT line's device (a serial port, a hidraw device, a\n"
                "                    GPIO number) where it is not the rig's port; with it no\n"
                "                    --rig is needed\n"),
      std::string::npos)
      << help;
  // Descriptions start after 20 characters: here 2 of indent, 7 of name and 11 blanks.
  EXPECT_NE(help.find("  --force           let --record and --render overwrite an existing file"),
            std::string::npos)
      << help;
  // The newline is part of the match and fixes where the line wraps. Up to "minutes;" it has 78
  // characters, so no further word fits within 79.
  EXPECT_NE(help.find("  --tx-limit MIN    the longest the transmitter stays keyed, in whole "
                      "minutes;\n"),
            std::string::npos)
      << help;
}

// The table of speeds on the air: every setting once, in order, under the speed it keys at.
TEST(HelpText, GivesTheSpeedOnTheAirOfEverySetting) {
  const std::string help = HelpText();
  // The row is found by its heading at the start of a line; the newline in the search keeps out
  // the word "setting" in running text.
  const std::size_t settingsAt = help.find("\n  setting ");
  ASSERT_NE(settingsAt, std::string::npos) << help;
  // The + 1 steps over the newline that was matched; otherwise the first getline would give an
  // empty row.
  std::istringstream rows(help.substr(settingsAt + 1));
  std::string settingsRow;
  std::string speedsRow;
  std::getline(rows, settingsRow);
  std::getline(rows, speedsRow);
  // The headings are cut off so that the streams hold columns alone; std::stoi would throw on the
  // word "setting".
  std::istringstream settings(settingsRow.substr(std::string("  setting").size()));
  std::istringstream speeds(speedsRow.substr(std::string("  WPM").size()));
  // The lowest setting not yet seen in the row.
  int next = 1;
  // Reads the two rows in step, one column at a time. A label is either a single setting or a
  // range with a dash.
  for (std::string label, speed; settings >> label;) {
    // Stops when the speeds run out before the settings; going on would check a label against no
    // speed.
    ASSERT_TRUE(speeds >> speed) << speedsRow;
    const std::size_t dash = label.find('-');
    // Without a dash, `dash` is npos and substr takes the whole label. A label such as "5-6" would
    // give first 5 and last 6.
    const int first = std::stoi(label.substr(0, dash));
    const int last = dash == std::string::npos ? first : std::stoi(label.substr(dash + 1));
    // Each column must begin where the one before it ended, so a setting that is left out,
    // repeated or out of order fails here.
    EXPECT_EQ(first, next) << settingsRow;
    for (int setting = first; setting <= last; ++setting) {
      // The help prints speeds to one decimal, as in 2.1, so a rounded value may be off by half of
      // the last place, 0.05.
      EXPECT_NEAR(std::stod(speed), OnAirWpm(static_cast<std::int16_t>(setting)), 0.05)
          << "setting " << setting;
    }
    // The settings of one speed stand together.
    if (last < 20) {
      // If the next setting had the same speed, it would belong in this column. Setting 20 is the
      // last and has no neighbour to compare with, hence the condition.
      EXPECT_NE(OnAirWpm(static_cast<std::int16_t>(last)),
                OnAirWpm(static_cast<std::int16_t>(last + 1)));
    }
    next = last + 1;
  }
  // After setting 20, `next` is 21. A row that ended early, or one without any column, would leave
  // it lower.
  EXPECT_EQ(next, 21) << settingsRow;
  // Together with the line below, this fixes the alignment: "1" and "2.1" both end at the 14th
  // character, so a setting stands above its speed.
  EXPECT_EQ(settingsRow.substr(0, 16), "  setting    1  ");
  EXPECT_EQ(speedsRow.substr(0, 16), "  WPM      2.1  ");
  // Ties the help's sentence to the default that the --auto cases above expect, a speed setting of
  // 8.
  EXPECT_NE(help.find("\n--auto without --wpm takes 8, the fastest at or under 20 WPM.\n"),
            std::string::npos)
      << help;
}

}  // namespace
}  // namespace foxtone
