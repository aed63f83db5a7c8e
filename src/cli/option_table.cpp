/*
 * Defines the command line's options as one table and builds the help from the same rows, so that
 * the two cannot list different options. The parser finds a row and calls its take function, which
 * checks the value and writes it into GivenOptions, or returns false with `wanted` saying what
 * would have been accepted. A take function sees one option at a time, so it only notes that an
 * option was given where a later check of options together needs to know. An option that serves
 * both the live program and a rendering has a row in each group.
 */
#include "cli/option_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cwid/id_speed.h"
#include "cwid/morse_pattern.h"
#include "onair/on_air_options.h"
#include "platform/sound/tone_queue.h"

namespace foxtone {
namespace {

// Hamlib's own tools read a model number as an int.
constexpr int kMostRigModel = 2147483647;
// Stays below the largest int, since Whole reads the period into one.
constexpr int kMostMotifPeriod = 1'000'000'000;
constexpr std::size_t kHelpWidth = 79;
constexpr std::size_t kHelpColumn = 20;

// `least` to `most` into `into`, or what the option takes.
bool Whole(std::string_view value, int least, int most, const char* unit, int& into,
           std::string& wanted) {
  // On refusal `into` keeps its value and `wanted` completes the parser's sentence: for --interval
  // 0 it is "a number of tones from 1 to 32767", printed between "needs" and "not '0'".
  const std::optional<int> number = ParseWhole(value, least, most);
  if (!number) {
    wanted = std::string(unit) + " from " + std::to_string(least) + " to " + std::to_string(most);
    return false;
  }
  into = *number;
  return true;
}

// The shortest rendering: one tick (33 periods, 56.6 ms), the shortest tone the loop draws.
// Below it a file would hold a part of a tone, or no sample at all.
constexpr double kLeastRenderMinutes =
    33.0 * static_cast<double>(kTimerCountsPerPeriod) / static_cast<double>(kTimerInputHz) / 60.0;
// How the message writes it: rounded up, so that every value it allows is taken.
constexpr const char* kLeastRenderMinutesText = "0.000945";

// Digits with at most one point among them, from a tick up to the longest rendering.
std::optional<double> RenderMinutes(std::string_view text) {
  // Splits at the first point only. A second one stays in the fraction and fails the digits test,
  // so "1.2.3" is refused, while ".5" and "5." pass because one side may be empty.
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // The size test is needed because the digits test holds for an empty part: without it "" and "."
  // would get through to strtod.
  if (whole.size() + fraction.size() == 0 || !digits(whole) || !digits(fraction)) {
    return std::nullopt;
  }
  // strtod needs a terminated string, which a string_view does not promise, hence the copy. The
  // digits test has already ruled out the signs, exponents, hex and "inf" that strtod would also
  // read.
  const double minutes = std::strtod(std::string(text).c_str(), nullptr);
  if (!(minutes >= kLeastRenderMinutes) || minutes > kMostRenderMinutes) return std::nullopt;
  return minutes;
}

bool TakeTimeOfDay(std::string_view value, std::optional<int>& into, std::string& wanted) {
  // The target is an optional, so midnight as second 0 stays distinct from an option that was not
  // given. That start and stop differ is checked once both are known.
  const std::optional<int> second = ParseTimeOfDay(value);
  if (!second) {
    wanted = "a time of day HH:MM or HH:MM:SS, 00:00 to 23:59:59";
    return false;
  }
  into = *second;
  return true;
}

// 0 switches the guard off, as it is without the option (but with --auto).
bool TakeIdMinutes(std::string_view value, GivenOptions& given, std::string& wanted) {
  // A given 0 looks like the default 0, so the flag is what keeps --auto from replacing it with 10
  // minutes. It also lets --no-id refuse the option beside it.
  given.idMinutesGiven = true;
  return Whole(value, 0, kMostMinutes, "whole minutes", given.line.onAir.idMinutes, wanted);
}

// The tones between identifications, for every start and for a rendering alike.
bool TakeInterval(std::string_view value, GivenOptions& given, std::string& wanted) {
  // Read as an int first, then narrowed: the upper bound 32767 is the largest int16, so the cast
  // loses nothing. Both targets are written because the parser uses the first row of a name,
  // whether or not a rendering is asked for.
  int tones = 0;
  if (!Whole(value, 1, 32767, "a number of tones", tones, wanted)) return false;
  given.line.start.idInterval = static_cast<std::int16_t>(tones);
  given.line.render.settings.idInterval = static_cast<std::int16_t>(tones);
  return true;
}

bool TakeWpm(std::string_view value, GivenOptions& given, std::string& wanted) {
  int wpm = 0;
  // The range is that of the speed settings, not of words per minute on the air; SpeedText shows
  // how the two relate. If the option is left out, start.wpm stays empty and --auto picks the
  // setting.
  if (!Whole(value, kLeastSpeedSetting, kMostSpeedSetting, "a speed", wpm, wanted)) return false;
  given.line.start.wpm = static_cast<std::int16_t>(wpm);
  given.line.render.settings.wpm = static_cast<std::int16_t>(wpm);
  return true;
}

bool TakeNoId(std::string_view, GivenOptions& given, std::string&) {
  // Takes no value and cannot fail. Whether it is allowed, with --auto or --render and without the
  // other identification options, is decided after the last option is read.
  given.line.start.noId = true;
  given.line.render.settings.identify = false;
  return true;
}

constexpr double kLeastLevelDb = -60.0;

// A level in dB from 0 down to -60: an optional minus, digits, and at most one point among
// them.
bool TakeLevel(std::string_view value, GivenOptions& given, std::string& wanted) {
  // The minus is dropped for the digits test only; strtod below reads the whole value. "-6.5" is
  // tested as "6.5" and becomes -6.5, and "--6" fails because a minus is left over.
  const std::string_view number = value.substr(value.size() > 0 && value[0] == '-' ? 1 : 0);
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
  const auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // strtod gives 0 for text that is no number, and 0 is a legal level, so the result counts only
  // together with the digits test. A plain "6" passes that test and is refused by the upper bound.
  const double db = std::strtod(std::string(value).c_str(), nullptr);
  if (whole.size() + fraction.size() == 0 || !digits(whole) || !digits(fraction) ||
      !(db >= kLeastLevelDb) || db > 0.0) {
    wanted = "a level in dB from 0 down to -60";
    return false;
  }
  given.line.sound.levelDb = db;
  // Tells a given 0 from the default of 0 dB.
  given.line.sound.levelGiven = true;
  given.line.render.settings.levelDb = db;
  return true;
}

// A --pattern-* option, which needs --pattern.
bool TakePatternPart(const char* name, std::string_view value, int least, int most, int& into,
                     GivenOptions& given, std::string& wanted) {
  // Keeps the first such option's name for the message if --pattern turns out to be missing. The
  // check waits until the whole line is read, so --pattern may come after its parts.
  if (given.patternOption.empty()) given.patternOption = name;
  return Whole(value, least, most, "milliseconds", into, wanted);
}

// The PTT types as the command line names them; Hamlib's names are the keying's business.
constexpr const char* kPttTypes[] = {"cat", "rts", "dtr", "cm108", "gpio", "none"};

// The parser numbers a long option by its row's index and registers only the first row of a name,
// with that row's argument, letter and take function. Rows that share a name must therefore agree
// in these; their help may differ, as each is printed in its own group. A new option needs a row
// here and a group that kGroups lists.
constexpr OptionRow kOptions[] = {
    {"device", "NAME", OptionGroup::Live, "play on the ALSA device NAME (default: default)",
     [](std::string_view value, GivenOptions& given, std::string&) {
       given.line.sound.device = value;
       // Set even for "--device default", so naming the default device still conflicts with
       // --silent.
       given.line.sound.deviceNamed = true;
       return true;
     }},
    {"list-devices", nullptr, OptionGroup::Live,
     "list the sound cards by names that last (plughw:CARD=ID,DEV=N), then the sound servers "
     "and ALSA's plugins, and exit",
     [](std::string_view, GivenOptions& given, std::string&) {
       given.line.listDevices = true;
       return true;
     }},
    {"record", "FILE", OptionGroup::Live,
     "also write every sample played to FILE (16-bit mono WAV)",
     [](std::string_view value, GivenOptions& given, std::string&) {
       // An empty path means no recording. The parser refuses an empty value before any take
       // function runs, so a given option cannot be mistaken for none.
       given.line.sound.recordPath = value;
       return true;
     }},
    {"silent", nullptr, OptionGroup::Live,
     "open no sound device; time the tones by the system clock",
     [](std::string_view, GivenOptions& given, std::string&) {
       given.line.sound.silent = true;
       return true;
     }},
    {"level", "DB", OptionGroup::Live,
     "play, record and render the stream DB below its usual level, 0 down to -60", &TakeLevel},
    {"tune", nullptr, OptionGroup::Live,
     "play a steady 1200 Hz tone, the identification's, at --level to set the transmitter's "
     "deviation by, keyed when keying is given, until any key (60 s at most), and exit",
     [](std::string_view, GivenOptions& given, std::string&) {
       given.line.tune = true;
       return true;
     }},

    {"rig", "MODEL", OptionGroup::Keying,
     "the rig: a Hamlib model number or name ('rigctl --list'); 2 is a rigctld on the network",
     [](std::string_view value, GivenOptions& given, std::string& wanted) {
       // Digits are a model number, anything else a name for Hamlib to look up.
       if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
           !ParseWhole(value, 1, kMostRigModel)) {
         // Reached by values made of digits alone that are out of range, such as 0 or 2147483648.
         // Anything with another character in it skips the range check and is kept as a name.
         wanted = "a Hamlib model number from 1 to " + std::to_string(kMostRigModel) +
                  " or a model name";
         return false;
       }
       // A model that is not empty also lets the default type "cat" stand; without a model and
       // without --ptt the type is turned into "none" later.
       given.line.rig.model = value;
       return true;
     }},
    {"rig-port", "PORT", OptionGroup::Keying, "the rig's serial device, or HOST:PORT of a rigctld",
     [](std::string_view value, GivenOptions& given, std::string&) {
       given.line.rig.port = value;
       return true;
     }},
    {"ptt", "TYPE", OptionGroup::Keying,
     "cat (the default with --rig), rts, dtr, cm108, gpio, or none (none keys nothing)",
     [](std::string_view value, GivenOptions& given, std::string& wanted) {
       if (std::none_of(std::begin(kPttTypes), std::end(kPttTypes),
                        [value](const char* type) { return value == type; })) {
         wanted = "one of cat, rts, dtr, cm108, gpio, none";
         return false;
       }
       given.line.rig.pttType = value;
       // Separates a typed "cat" from the default "cat". Without a rig the default quietly becomes
       // "none", but a typed one is an error, because there is no rig to send the command to.
       given.pttGiven = true;
       return true;
     }},
    {"ptt-port", "PORT", OptionGroup::Keying,
     "the PTT line's device (a serial port, a hidraw device, a GPIO number) where it is not the "
     "rig's port; with it no --rig is needed",
     [](std::string_view value, GivenOptions& given, std::string&) {
       // Not enough by itself: with neither --rig nor --ptt the type falls to "none", and a port
       // with "none" or "cat" is refused.
       given.line.rig.pttPort = value;
       return true;
     }},
    {"ptt-lead", "MS", OptionGroup::Keying,
     "silence before the first tone once keyed, 0 to 5000 (default 150)",
     [](std::string_view value, GivenOptions& given, std::string& wanted) {
       return Whole(value, 0, kMostPttMilliseconds, "milliseconds",
                    given.line.onAir.leadMilliseconds, wanted);
     }},
    {"ptt-tail", "MS", OptionGroup::Keying, "keyed on after the last tone, 0 to 5000 (default 250)",
     [](std::string_view value, GivenOptions& given, std::string& wanted) {
       return Whole(value, 0, kMostPttMilliseconds, "milliseconds",
                    given.line.onAir.tailMilliseconds, wanted);
     }},

    // The schedule counts whole minutes.
    {"tx-limit", "MIN", OptionGroup::OnAir,
     "the longest the transmitter stays keyed, in whole minutes; then it rests",
     [](std::string_view value, GivenOptions& given, std::string& wanted) {
       // Starts from 1 because 0 in txLimitMinutes stands for no limit, which is also how the
       // check of --tx-rest sees that --tx-limit is absent.
       return Whole(value, 1, kMostMinutes, "whole minutes", given.line.onAir.txLimitMinutes,
                    wanted);
     }},
    {"tx-rest", "MIN", OptionGroup::OnAir,
     "how long it rests, unkeyed and silent, in whole minutes (default 1; needs --tx-limit)",
     [](std::string_view value, GivenOptions& given, std::string& wanted) {
       // The rest has a default of its own, so its value cannot show whether the option was used;
       // the flag lets it be refused without --tx-limit.
       given.txRestGiven = true;
       return Whole(value, 1, kMostMinutes, "whole minutes", given.line.onAir.txRestMinutes,
                    wanted);
     }},
    {"id-minutes", "M", OptionGroup::OnAir,
     "also identify M whole minutes after the last identification began (while the periodic "
     "identification is on); 0 for never: the default, but 10 with --auto",
     &TakeIdMinutes},
    {"start-at", "HH:MM[:SS]", OptionGroup::OnAir, "hold the loop silent until this time of day",
     [](std::string_view value, GivenOptions& given, std::string& wanted) {
       return TakeTimeOfDay(value, given.line.onAir.startSecond, wanted);
     }},
    {"stop-at", "HH:MM[:SS]", OptionGroup::OnAir, "end the loop at this time of day",
     [](std::string_view value, GivenOptions& given, std::string& wanted) {
       return TakeTimeOfDay(value, given.line.onAir.stopSecond, wanted);
     }},
    {"cycle", "STEP/COUNT/SLOT", OptionGroup::OnAir,
     "take turns with other foxes: keyed STEP seconds in every COUNT x STEP, this fox in turn "
     "SLOT, counted from --start-at (or from midnight)",
     [](std::string_view value, GivenOptions& given, std::string& wanted) {
       // The three parts are checked as one value, since SLOT is bounded by COUNT and COUNT x STEP
       // by the day. As an example, 60/5/2 asks for the second 60 seconds of every 300.
       const std::optional<CycleSettings> cycle = ParseCycle(value);
       if (!cycle) {
         wanted = "STEP/COUNT/SLOT: STEP seconds from " + std::to_string(kLeastCycleStepSeconds) +
                  ", COUNT from 2, SLOT from 1 to COUNT, COUNT x STEP within a day";
         return false;
       }
       given.line.onAir.cycle = *cycle;
       return true;
     }},

    {"auto", nullptr, OptionGroup::Unattended,
     "start the tone loop after the start-up, as key A would, with the identification on: at "
     "most 20 WPM on the air unless --wpm, and --id-minutes 10 unless given; refused while "
     "CW.DAT keys nothing",
     [](std::string_view, GivenOptions& given, std::string&) {
       // Only the flag is set here. The speed and the 10 minutes that go with --auto are filled in
       // after all options are read, so --wpm and --id-minutes count on either side of it.
       given.line.start.autoStart = true;
       return true;
     }},
    {"no-terminal", nullptr, OptionGroup::Unattended,
     "with --auto: no screen and no keys, log lines on standard output (also without a "
     "terminal on standard input)",
     [](std::string_view, GivenOptions& given, std::string&) {
       // Needs --auto, which may stand later on the line, so the pair is checked at the end.
       given.line.start.headless = true;
       return true;
     }},
    {"interval", "N", OptionGroup::Unattended,
     "an identification every N tones, 1 to 32767, at every start (switches it on)", &TakeInterval},
    {"wpm", "W", OptionGroup::Unattended,
     "the identification's speed setting, 1 to 20, at every start (switches it on); its speed "
     "on the air is below",
     &TakeWpm},
    {"no-id", nullptr, OptionGroup::Unattended,
     "with --auto: a fox that sends no identification (no --interval, --wpm or --id-minutes "
     "then)",
     &TakeNoId},
    {"log", "FILE", OptionGroup::Unattended, "also append the log lines to FILE",
     [](std::string_view value, GivenOptions& given, std::string&) {
       given.line.logPath = value;
       return true;
     }},

    {"help", nullptr, OptionGroup::General, "show this help and exit",
     [](std::string_view, GivenOptions& given, std::string&) {
       // Parsing goes on after this, so a faulty option further along still ends in a usage error
       // instead of the help.
       given.line.help = true;
       return true;
     },
     'h'},
    {"force", nullptr, OptionGroup::General,
     "let --record and --render overwrite an existing file (refused without it)",
     [](std::string_view, GivenOptions& given, std::string&) {
       // Covers both outputs, as it is not yet known here whether the line asks for a recording or
       // a rendering.
       given.line.sound.overwrite = true;
       given.line.render.overwrite = true;
       return true;
     }},
    {"version", nullptr, OptionGroup::General, "show the version and exit",
     [](std::string_view, GivenOptions& given, std::string&) {
       given.line.version = true;
       return true;
     }},

    {"render", "FILE", OptionGroup::Render,
     "write the tone loop as key A plays it after the start to FILE (WAV, FLAC, Ogg Vorbis or "
     "Opus by its extension; - for standard output) and exit",
     [](std::string_view value, GivenOptions& given, std::string&) {
       // A path that is not empty is what marks the whole command line as a rendering in the later
       // checks. The "-" for standard output gets past the parser's test for values that look like
       // options.
       given.line.render.path = value;
       return true;
     }},
    {"minutes", "M", OptionGroup::Render,
     "the file's length in minutes, fractions taken (default 60)",
     [](std::string_view value, GivenOptions& given, std::string& wanted) {
       const std::optional<double> minutes = RenderMinutes(value);
       if (!minutes) {
         wanted = std::string("a number of minutes from one tick (") + kLeastRenderMinutesText +
                  ") up to 525600";
         return false;
       }
       given.line.render.minutes = *minutes;
       return true;
     }},
    {"interval", "N", OptionGroup::Render,
     "an identification every N tones, 1 to 32767 (default 150)", &TakeInterval},
    {"wpm", "W", OptionGroup::Render, "the identification's speed setting, 1 to 20 (default 20)",
     &TakeWpm},
    // Not for the live program: its menu shows CW.DAT's text as the one sent, and key B writes
    // CW.DAT, so a second source of the text would have them tell of another identification
    // than the one on the air.
    {"message", "TEXT", OptionGroup::Render, "identify with TEXT instead of the message in CW.DAT",
     [](std::string_view value, GivenOptions& given, std::string&) {
       given.line.render.settings.message = std::string(value);
       return true;
     }},
    {"no-id", nullptr, OptionGroup::Render, "no identification", &TakeNoId},
    {"id-minutes", "M", OptionGroup::Render,
     "also identify M whole minutes of the stream after the last identification began, as in "
     "the tone loop; 0 for never (default)",
     &TakeIdMinutes},
    {"level", "DB", OptionGroup::Render, "the stream DB below its usual level, 0 down to -60",
     &TakeLevel},
    {"format", "F", OptionGroup::Render, "wav, flac, ogg or opus, whatever the extension",
     [](std::string_view value, GivenOptions& given, std::string& wanted) {
       // Assigned before it is tested; that does no harm, because a refusal makes the parser
       // return the error and drop the settings gathered so far.
       given.line.render.format = SoundFileFormatNamed(value);
       if (given.line.render.format) return true;
       wanted = "wav, flac, ogg or opus";
       return false;
     }},
    {"motif-period", "P", OptionGroup::Render,
     "place the start-up motif at tone-clock period P of the stream, as a --record file shows "
     "it, so that the two agree sample for sample",
     [](std::string_view value, GivenOptions& given, std::string& wanted) {
       // Read into a local, so the setting is touched only by a value in range.
       int period = 0;
       if (!Whole(value, 0, kMostMotifPeriod, "a tone-clock period", period, wanted)) {
         return false;
       }
       given.line.render.settings.motifPeriod = period;
       return true;
     }},

    {"pattern", "TEXT", OptionGroup::Ardf,
     "send TEXT in Morse over and over in place of the random tones: fox1 to fox5 (MOE, MOI, "
     "MOS, MOH, MO5), finish (MO), spectator (S), or a text of letters, digits and . ? , - /",
     [](std::string_view value, GivenOptions& given, std::string& wanted) {
       const std::optional<std::string> text = PatternText(value);
       if (!text) {
         wanted = "fox1 to fox5, finish, spectator, or up to " +
                  std::to_string(kMostPatternCharacters) + " letters, digits, blanks and . ? , - /";
         return false;
       }
       // Also serves a rendering: the checks at the end copy the whole pattern into the render
       // settings. The Ardf group counts as neither live nor on-air there, so these options go
       // with --render.
       given.line.onAir.pattern.text = *text;
       return true;
     }},
    {"pattern-wpm", "W", OptionGroup::Ardf,
     "the pattern's speed in true words per minute (PARIS: a dot of 1200/W ms), 1 to 60 "
     "(default 8)",
     [](std::string_view value, GivenOptions& given, std::string& wanted) {
       // Does by hand what TakePatternPart does, since that helper words its refusal in
       // milliseconds and this value is a speed.
       if (given.patternOption.empty()) given.patternOption = "--pattern-wpm";
       return Whole(value, kLeastPatternWpm, kMostPatternWpm, "a speed",
                    given.line.onAir.pattern.wpm, wanted);
     }},
    {"pattern-gap", "MS", OptionGroup::Ardf,
     "the silence between two repeats, from a word space (7 dots) to 60000 (default a word "
     "space)",
     [](std::string_view value, GivenOptions& given, std::string& wanted) {
       int ms = 0;
       // The lower bound is 0 here because the real one, a word space, depends on --pattern-wpm,
       // which may still follow. The later check compares gap x WPM with 7 x 1200: at 8 WPM a gap
       // of 1000 ms gives 8000, under 8400, and is refused, while 1050 ms is just enough.
       if (!TakePatternPart("--pattern-gap", value, 0, kMostPatternMilliseconds, ms, given,
                            wanted)) {
         return false;
       }
       // Left unset without the option, which stands for a gap of one word space at whatever speed
       // is chosen.
       given.line.onAir.pattern.gapMilliseconds = ms;
       return true;
     }},
    {"pattern-tone", "MS", OptionGroup::Ardf,
     "a long tone of MS after each repeat and a gap, 1 to 60000 (default none)",
     [](std::string_view value, GivenOptions& given, std::string& wanted) {
       return TakePatternPart("--pattern-tone", value, 1, kMostPatternMilliseconds,
                              given.line.onAir.pattern.longToneMilliseconds, given, wanted);
     }},
};

// A heading over one block of the help; a null one still gets the blank line that parts it from
// the block before.
struct GroupText {
  OptionGroup group;
  const char* heading;  // nullptr: none
};
// The order here is the order of the blocks in the help, whatever the order of the rows in
// kOptions. Options of a group that is not listed would be parsed but not shown.
constexpr GroupText kGroups[] = {
    {OptionGroup::Live, nullptr},
    {OptionGroup::Keying,
     "Keying the transmitter (through Hamlib) during the tones and identification:"},
    {OptionGroup::OnAir, "On the air on time (the tone loop, key A):"},
    {OptionGroup::Ardf, "Radio orienteering (ARDF): a fox's Morse pattern (key A and --render):"},
    {OptionGroup::Unattended, "A fox that runs itself:"},
    {OptionGroup::General, nullptr},
    {OptionGroup::Render, "Rendering a hunt to an audio file (no terminal needed):"},
};

// Head and tail are printed as they stand, without Wrapped, so their lines have to be broken by
// hand within the help's width.
constexpr const char kHelpHead[] =
    "Usage: foxtone [OPTION]...\n"
    "  or:  foxtone --render FILE [--minutes M] [RENDER OPTION]...\n"
    "Random tones with a CW identification for hidden-transmitter hunts.\n"
    "The message is read from CW.DAT in the current directory.\n";
constexpr const char kHelpTail[] =
    "Exit status: 0 when the program ends itself, 1 when it cannot start, 2 for a\n"
    "usage error, 3 when the rig did not take the unkey at the end (the transmitter\n"
    "may still be keyed), 128+N after signal N.\n";

// `text` wrapped at word breaks to the help's width, after `line` (which it goes on), the next
// lines beginning at column `indent`.
std::string Wrapped(std::string line, std::string_view text, std::size_t indent) {
  // `first` is true while the current line has no word of this text yet. Then no blank is put
  // before the word and no break is made, so a word too long for the width gets a line to itself
  // instead of leaving an empty one. The caller's `line` must bring its own spacing.
  std::string out;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find(' ');
    const std::string_view word = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The 1 is the blank before the word. A line may fill all 79 columns, so with an indent of 20
    // there are 59 left for the text.
    if (!first && line.size() + 1 + word.size() > kHelpWidth) {
      out += line + "\n";
      line = std::string(indent, ' ');
      first = true;
    }
    if (!first) line += ' ';
    line += word;
    first = false;
  }
  return out + line + "\n";
}

// An option's row: its name and argument, and its help from the help's column on.
std::string HelpRow(std::string head, std::string_view text) {
  // At least two blanks part the name from its help. "  --wpm W" has 9 characters and is padded to
  // 20; "  --cycle STEP/COUNT/SLOT" has 25, so its help starts after 27 and only the following
  // lines return to column 20.
  if (head.size() + 2 > kHelpColumn) {
    head += "  ";
  } else {
    head.resize(kHelpColumn, ' ');
  }
  return Wrapped(std::move(head), text, kHelpColumn);
}

// std::to_string would print six decimals.
std::string OneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// What each speed setting keys on the air, as a table of two rows: the settings, those of one
// speed together ("5-6"), and their speeds.
std::string SpeedText() {
  // Both row labels are 9 characters long; the columns line up only while they stay equal.
  std::string settings = "  setting";
  std::string speeds = "  WPM    ";
  // There is no step in the loop head: each pass handles a run of settings with one speed and
  // moves `first` past it at the end.
  for (std::int16_t first = kLeastSpeedSetting; first <= kMostSpeedSetting;) {
    const double wpm = OnAirWpm(first);
    std::int16_t last = first;
    // The bound is tested first, so OnAirWpm is not asked about a setting above the highest.
    // Speeds are compared exactly, before rounding, so two that merely print alike keep separate
    // columns.
    while (last < kMostSpeedSetting && OnAirWpm(static_cast<std::int16_t>(last + 1)) == wpm) {
      ++last;
    }
    std::string label = std::to_string(first);
    if (last != first) label += "-" + std::to_string(last);
    const std::string speed = OneDecimal(wpm);
    // The wider of the two texts plus two blanks sets the column, and both are aligned right.
    // "5-6" over "12.5" would give a width of 6, with 3 blanks before the label and 2 before the
    // speed.
    const std::size_t width = std::max(label.size(), speed.size()) + 2;
    settings += std::string(width - label.size(), ' ') + label;
    speeds += std::string(width - speed.size(), ' ') + speed;
    first = static_cast<std::int16_t>(last + 1);
  }
  char most[32];
  std::snprintf(most, sizeof most, "%g", kMostUnattendedWpm);
  // The same call that fills in the speed for --auto, so the help names the setting that is really
  // taken.
  const std::int16_t unattended = FastestSettingWithin(kMostUnattendedWpm);
  // Only the sentences are wrapped. The two rows of the table go in as built, because a break in
  // one of them would put the settings out of line with their speeds.
  return Wrapped("",
                 "The speed settings of --wpm and key D key the identification at these words "
                 "per minute on the air, by the word PARIS as it is sent:",
                 0) +
         settings + "\n" + speeds + "\n" +
         Wrapped("",
                 "--auto without --wpm takes " + std::to_string(unattended) +
                     ", the fastest at or under " + most + " WPM.",
                 0);
}

}  // namespace

// The table has static storage, so the span stays valid for the whole run and the parser can use
// positions in it as option values.
std::span<const OptionRow> OptionTable() { return kOptions; }

// True if at least one row of that name is in the group: "level" is in both Live and Render. Names
// are given without the leading dashes.
bool OptionInGroup(std::string_view name, OptionGroup group) {
  return std::any_of(std::begin(kOptions), std::end(kOptions),
                     [&](const OptionRow& o) { return o.name == name && o.group == group; });
}

bool OptionOnlyInGroup(std::string_view name, OptionGroup group) {
  // Rows of other names pass, so a name that is not in the table at all yields true; the parser
  // asks only about names taken from it. "minutes" is only in Render, but "interval" has a second
  // row in Unattended and so does not count as belonging to --render alone.
  return std::all_of(std::begin(kOptions), std::end(kOptions),
                     [&](const OptionRow& o) { return o.name != name || o.group == group; });
}

std::string HelpText() {
  std::string text = kHelpHead;
  for (const GroupText& g : kGroups) {
    text += "\n";
    if (g.heading != nullptr) text += std::string(g.heading) + "\n";
    // Goes through the whole table for each group, so a group's rows need not be adjacent, and an
    // option with rows in two groups is shown twice, each time with that row's help.
    for (const OptionRow& o : kOptions) {
      if (o.group != g.group) continue;
      std::string head = std::string("  --") + o.name;
      if (o.argument != nullptr) head += std::string(" ") + o.argument;
      text += HelpRow(std::move(head), o.help);
    }
  }
  return text + "\n" + SpeedText() + "\n" + kHelpTail;
}

}  // namespace foxtone
