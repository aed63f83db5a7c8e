#include "cli/command_line.h"

#include <getopt.h>

#include <vector>

#include "cli/option_table.h"
#include "cwid/id_speed.h"
#include "cwid/morse_pattern.h"
#include "onair/on_air_options.h"
#include "platform/sound/tone_queue.h"

namespace foxtone {
namespace {

// A fox that runs itself identifies at least this often unless told otherwise: licence rules
// commonly ask for it, and an interval of tones has no bound in time.
constexpr int kUnattendedIdMinutes = 10;
// The pitch a pattern is sized at (the CW tone of every start); its lengths do not depend on it.
constexpr std::int16_t kPatternSizingHz = 1200;

// getopt_long's value for the table's row `index`: above every short option.
constexpr int kFirstLongValue = 256;

// The row getopt_long's value `value` stands for.
const OptionRow& RowOf(int value) {
  return OptionTable()[static_cast<std::size_t>(value - kFirstLongValue)];
}

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// Whether `value` is written like one of foxtone's own options (getopt_long takes any
// unambiguous abbreviation), so that it was most likely meant as one.
bool IsOption(std::string_view value) {
  if (value == "--") return true;
  if (value.size() == 2 && value[0] == '-') {
    for (const OptionRow& o : OptionTable()) {
      if (o.letter != 0 && value[1] == o.letter) return true;
    }
    return false;
  }
  if (value.substr(0, 2) != "--") return false;
  const std::string_view name = value.substr(2, value.find('=') - 2);
  if (name.empty()) return false;
  for (const OptionRow& o : OptionTable()) {
    if (std::string_view(o.name).substr(0, name.size()) == name) return true;
  }
  return false;
}

// The long options whose names begin with `prefix`, each once.
std::vector<std::string_view> NamesStartingWith(std::string_view prefix) {
  std::vector<std::string_view> names;
  for (const OptionRow& o : OptionTable()) {
    const std::string_view name = o.name;
    if (name.substr(0, prefix.size()) != prefix) continue;
    if (name == prefix) return {name};
    bool seen = false;
    for (const std::string_view n : names) seen = seen || n == name;
    if (!seen) names.push_back(name);
  }
  return names;
}

// The refusal of an option getopt_long did not take (it returned '?').
std::string NotTaken(std::string_view given, int optionValue) {
  const std::string_view option = given.substr(0, given.find('='));
  if (optionValue >= kFirstLongValue && given.substr(0, 2) == "--") {
    return "option '--" + std::string(RowOf(optionValue).name) + "' takes no value";
  }
  if (optionValue != 0) {
    return "unknown option '-" + std::string(1, static_cast<char>(optionValue)) + "'";
  }
  if (option.substr(0, 2) == "--") {
    const std::vector<std::string_view> names = NamesStartingWith(option.substr(2));
    if (names.size() > 1) {
      std::string which;
      for (const std::string_view n : names) {
        which += (which.empty() ? "--" : ", --") + std::string(n);
      }
      return "option " + Quoted(option) + " is ambiguous: " + which;
    }
  }
  return "unknown option " + Quoted(option);
}

// The unattended run's options.
std::optional<std::string> CheckUnattended(GivenOptions& given, bool rendering,
                                           bool unattendedGiven) {
  CommandLine& line = given.line;
  StartSettings& start = line.start;
  if (rendering && unattendedGiven) {
    return "--render runs no program to start: --auto, --no-terminal and --log do not go with it";
  }
  if (start.headless && !start.autoStart) return "option '--no-terminal' needs '--auto'";
  if (rendering) return std::nullopt;
  if (start.noId) {
    if (!start.autoStart) return "option '--no-id' needs '--auto' or '--render FILE'";
    if (start.idInterval || start.wpm || given.idMinutesGiven) {
      return "--no-id sends no identification: --interval, --wpm and --id-minutes do not go "
             "with it";
    }
  }
  return std::nullopt;
}

// A word space at `wpm` (7 dots of 1200 / wpm ms), in whole milliseconds rounded up.
int WordSpaceMs(int wpm) { return (7 * 1200 + wpm - 1) / wpm; }

// "1.2 s", rounded to tenths.
std::string SecondsText(std::int64_t periods) {
  const std::int64_t tenths = (MsOfPeriods(periods) + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

// The pattern's options together: the others need --pattern, and the gap is a word space at
// least (a shorter one runs the repeats together).
std::optional<std::string> PatternOptionsProblem(const GivenOptions& given) {
  const PatternSettings& pattern = given.line.onAir.pattern;
  if (!pattern.On()) {
    if (given.patternOption.empty()) return std::nullopt;
    return "option '" + given.patternOption + "' needs '--pattern TEXT'";
  }
  if (pattern.gapMilliseconds && *pattern.gapMilliseconds * pattern.wpm < 7 * 1200) {
    return "option '--pattern-gap' needs at least a word space at " + std::to_string(pattern.wpm) +
           " WPM (" + std::to_string(WordSpaceMs(pattern.wpm)) + " ms), not '" +
           std::to_string(*pattern.gapMilliseconds) + "'";
  }
  return std::nullopt;
}

// The unattended run's lawful defaults: an identification at a speed the rules allow, and at
// least every kUnattendedIdMinutes.
void TakeUnattendedDefaults(GivenOptions& given) {
  StartSettings& start = given.line.start;
  if (!start.autoStart || start.noId) return;
  if (!start.wpm) start.wpm = FastestSettingWithin(kMostUnattendedWpm);
  if (!given.idMinutesGiven) given.line.onAir.idMinutes = kUnattendedIdMinutes;
}

// The loop's longest piece must fit a turn and the time-out: a tone of 20 ticks, or a repeat of
// the pattern with the gap before it.
std::optional<std::string> LongestPieceProblem(const OnAirSettings& settings) {
  const PatternSettings& pattern = settings.pattern;
  if (!pattern.On()) return OnAirSettingsProblem(settings);
  const std::int64_t periods =
      LayOutRepeat(pattern, kPatternSizingHz).periods + RepeatGapPeriods(pattern);
  return PieceProblem(settings, periods,
                      "a repeat of " + pattern.text + " at " + std::to_string(pattern.wpm) +
                          " WPM with the gap before it (" + SecondsText(periods) + ")");
}

// The checks of options that go together; the keying is decided here.
std::optional<std::string> CheckTogether(GivenOptions& given, bool renderOnlyGiven,
                                         const std::string& firstRenderOnly, bool liveGiven,
                                         bool onAirGiven, bool unattendedGiven) {
  CommandLine& line = given.line;
  RigRequest& rig = line.rig;
  const bool rendering = !line.render.path.empty();
  if (!rendering && renderOnlyGiven) {
    return "option '" + firstRenderOnly + "' belongs to --render";
  }
  if (rendering && liveGiven) {
    return "--render plays nothing: --device, --list-devices, --record, --silent and --tune do "
           "not go with it";
  }
  if (std::optional<std::string> problem = CheckUnattended(given, rendering, unattendedGiven)) {
    return problem;
  }
  if (line.sound.silent && line.sound.deviceNamed) {
    return "--silent opens no sound device: --device does not go with it";
  }
  const bool named = !rig.model.empty();
  if (!named && !given.pttGiven) rig.pttType = "none";
  if (!rig.port.empty() && !named) return "option '--rig-port' needs '--rig MODEL'";
  if (!rig.pttPort.empty() && (rig.pttType == "cat" || rig.pttType == "none")) {
    return "option '--ptt-port' needs '--ptt rts', 'dtr', 'cm108' or 'gpio'";
  }
  if (!named && rig.pttType != "none" && rig.pttPort.empty()) {
    return rig.pttType == "cat"
               ? "'--ptt cat' needs '--rig MODEL'"
               : "option '--ptt " + rig.pttType + "' needs '--ptt-port PORT' or '--rig MODEL'";
  }
  // The rest follows a keyed stretch that --tx-limit ends; alone it would do nothing.
  if (given.txRestGiven && line.onAir.txLimitMinutes == 0) {
    return "option '--tx-rest' needs '--tx-limit MIN'";
  }
  if (line.onAir.startSecond && line.onAir.startSecond == line.onAir.stopSecond) {
    return "the options '--start-at' and '--stop-at' name the same time";
  }
  if (std::optional<std::string> problem = PatternOptionsProblem(given)) return problem;
  line.onAir.keying = rig.pttType != "none";
  // The tuning tone is the operator's at the fox, at once and briefly.
  if (line.tune && (line.start.autoStart || line.start.headless || line.onAir.Schedules() ||
                    line.onAir.idMinutes > 0)) {
    return "--tune plays at once until a key: --auto, --no-terminal and the schedule options do "
           "not go with it";
  }
  if (std::optional<std::string> problem = LongestPieceProblem(line.onAir)) return problem;
  if (rendering && onAirGiven) {
    return "--render keys nothing and keeps no time of day: the keying and schedule options do "
           "not go with it";
  }
  // The time guard counts the stream's own time, which a rendering has too.
  line.render.settings.idMinutes = line.onAir.idMinutes;
  TakeUnattendedDefaults(given);
  line.render.settings.pattern = line.onAir.pattern;
  return std::nullopt;
}

}  // namespace

std::variant<CommandLine, UsageError> ParseCommandLine(int argc, char** argv) {
  const std::span<const OptionRow> table = OptionTable();
  std::vector<option> longOptions;
  std::string shortOptions = ":";  // ':' for a missing value; the messages are ours
  for (std::size_t i = 0; i < table.size(); ++i) {
    const OptionRow& o = table[i];
    bool listed = false;
    for (const option& l : longOptions) listed = listed || std::string_view(l.name) == o.name;
    if (listed) continue;
    const int value = kFirstLongValue + static_cast<int>(i);
    longOptions.push_back(
        {o.name, o.argument != nullptr ? required_argument : no_argument, nullptr, value});
    if (o.letter != 0) shortOptions += o.letter;
  }
  longOptions.push_back({nullptr, 0, nullptr, 0});

  GivenOptions given;
  bool renderOnlyGiven = false;
  std::string firstRenderOnly;
  bool liveGiven = false;
  bool onAirGiven = false;
  bool unattendedGiven = false;
  opterr = 0;
  optind = 0;  // from the start, whatever was parsed before
  for (;;) {
    const int id = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
    if (id == -1) break;
    const std::string_view givenText = argv[optind - 1];
    if (id == '?') return UsageError{NotTaken(givenText, optopt)};
    if (id == ':') {
      return UsageError{"option '--" + std::string(RowOf(optopt).name) + "' needs a value"};
    }
    std::size_t row = 0;
    if (id < kFirstLongValue) {
      while (table[row].letter != id) ++row;
    } else {
      row = static_cast<std::size_t>(id - kFirstLongValue);
    }
    const OptionRow& o = table[row];
    const std::string name = std::string("--") + o.name;
    const std::string_view value = o.argument != nullptr ? optarg : "";
    if (o.argument != nullptr && (value.empty() || IsOption(value))) {
      return UsageError{"option '" + name + "' needs a value" +
                        (value.empty() ? "" : ", not the option " + Quoted(value))};
    }
    std::string wanted;
    if (!o.take(value, given, wanted)) {
      return UsageError{"option '" + name + "' needs " + wanted + ", not " + Quoted(value)};
    }
    if (OptionOnlyInGroup(o.name, OptionGroup::Render) && name != "--render" && !renderOnlyGiven) {
      renderOnlyGiven = true;
      firstRenderOnly = name;
    }
    liveGiven = liveGiven || (OptionInGroup(o.name, OptionGroup::Live) &&
                              !OptionInGroup(o.name, OptionGroup::Render));
    onAirGiven = onAirGiven || ((OptionInGroup(o.name, OptionGroup::Keying) ||
                                 OptionInGroup(o.name, OptionGroup::OnAir)) &&
                                !OptionInGroup(o.name, OptionGroup::Render));
    unattendedGiven = unattendedGiven || OptionOnlyInGroup(o.name, OptionGroup::Unattended);
  }
  if (optind < argc) return UsageError{"unexpected argument " + Quoted(argv[optind])};
  if (const std::optional<std::string> refused = CheckTogether(
          given, renderOnlyGiven, firstRenderOnly, liveGiven, onAirGiven, unattendedGiven)) {
    return UsageError{*refused};
  }
  return given.line;
}

}  // namespace foxtone
