// foxtone: options, the real platform, and the program loop.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "onair/on_air_options.h"
#include "platform/posix/files/posix_files.h"
#include "platform/posix/keying/hamlib_ptt.h"
#include "platform/posix/keying/ptt_transmitter.h"
#include "platform/posix/process/guard.h"
#include "platform/posix/process/signals.h"
#include "platform/posix/process/teardown.h"
#include "platform/posix/sound/sound_file.h"
#include "platform/posix/sound/sound_output.h"
#include "platform/posix/terminal/terminal.h"
#include "platform/posix/time/system_time_of_day.h"
#include "platform/random_source.h"
#include "platform/sound/synthesis.h"
#include "render/render_hunt.h"
#include "shell/run_program.h"

namespace {

// Exit statuses besides 0 and 128 + N after signal N.
constexpr int kStartFailed = 1;
constexpr int kUsageError = 2;

constexpr char kMessageFile[] = "CW.DAT";

// How long the end of the program waits for the rig to be unkeyed, and a stop from outside for
// the same.
constexpr std::chrono::milliseconds kShutdownPatience{5000};
constexpr std::chrono::milliseconds kPausePatience{2000};

constexpr std::string_view kUsage =
    "Usage: foxtone [OPTION]...\n"
    "  or:  foxtone --render FILE [--minutes M] [RENDER OPTION]...\n"
    "Random tones with a CW identification for hidden-transmitter hunts.\n"
    "The message is read from CW.DAT in the current directory.\n"
    "\n"
    "  --device NAME     play on the ALSA device NAME (default: default)\n"
    "  --list-devices    list the sound devices and exit\n"
    "  --record FILE     also write every sample played to FILE (16-bit mono WAV)\n"
    "  --silent          open no sound device; time the tones by the system clock\n"
    "\n"
    "Keying the transmitter (through Hamlib) during the tones and identification:\n"
    "  --rig MODEL       the rig: a Hamlib model number or name ('rigctl --list');\n"
    "                    2 is a rigctld on the network\n"
    "  --rig-port PORT   the rig's serial device, or HOST:PORT of a rigctld\n"
    "  --ptt TYPE        cat (the default with --rig), rts, dtr, cm108, gpio, or\n"
    "                    none (none keys nothing)\n"
    "  --ptt-port PORT   the PTT line's device (a serial port, a hidraw device, a\n"
    "                    GPIO number) where it is not the rig's port; with it no\n"
    "                    --rig is needed\n"
    "  --ptt-lead MS     silence before the first tone once keyed (default 150)\n"
    "  --ptt-tail MS     keyed on after the last tone (default 250)\n"
    "\n"
    "On the air on time (the tone loop, key A):\n"
    "  --tx-limit MIN    the longest the transmitter stays keyed; then it rests\n"
    "  --tx-rest MIN     how long it rests, unkeyed and silent (default 1; needs\n"
    "                    --tx-limit)\n"
    "  --id-minutes M    also identify M minutes after the last identification\n"
    "                    began (while the periodic identification is on)\n"
    "  --start-at HH:MM[:SS]  hold the loop silent until this time of day\n"
    "  --stop-at HH:MM[:SS]   end the loop at this time of day\n"
    "  --cycle STEP/COUNT/SLOT  take turns with other foxes: keyed STEP seconds in\n"
    "                    every COUNT x STEP, this fox in turn SLOT, counted from\n"
    "                    --start-at (or from midnight)\n"
    "\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Rendering a hunt to an audio file (no terminal needed):\n"
    "  --render FILE     write the tone loop as key A plays it after the start to\n"
    "                    FILE (WAV, FLAC, Ogg Vorbis or Opus by its extension) and\n"
    "                    exit\n"
    "  --minutes M       the length of the file in minutes (default 60)\n"
    "  --interval N      an identification every N tones, 1 to 32767 (default 150)\n"
    "  --wpm W           the identification's speed setting, 1 to 20 (default 20)\n"
    "  --message TEXT    identify with TEXT instead of the message in CW.DAT\n"
    "  --no-id           no identification\n"
    "  --id-minutes M    also identify M minutes of the stream after the last\n"
    "                    identification began, as in the tone loop\n"
    "  --format F        wav, flac, ogg or opus, whatever the extension\n"
    "  --motif-period P  place the start-up motif at tone-clock period P of the\n"
    "                    stream, as a --record file shows it, so that the two agree\n"
    "                    sample for sample\n"
    "\n"
    "Exit status: 0 when the program ends itself, 1 when it cannot start, 2 for a\n"
    "usage error, 128+N after signal N.\n";

enum OptionId : int {
  kHelp = 'h',
  kDevice = 256,
  kListDevices,
  kRecord,
  kSilent,
  kVersion,
  kRender,
  kMinutes,
  kInterval,
  kWpm,
  kMessage,
  kNoId,
  kFormat,
  kMotifPeriod,
  kRig,
  kRigPort,
  kPtt,
  kPttPort,
  kPttLead,
  kPttTail,
  kTxLimit,
  kTxRest,
  kIdMinutes,
  kStartAt,
  kStopAt,
  kCycle,
};

constexpr option kLongOptions[] = {
    {"device", required_argument, nullptr, kDevice},
    {"list-devices", no_argument, nullptr, kListDevices},
    {"record", required_argument, nullptr, kRecord},
    {"silent", no_argument, nullptr, kSilent},
    {"rig", required_argument, nullptr, kRig},
    {"rig-port", required_argument, nullptr, kRigPort},
    {"ptt", required_argument, nullptr, kPtt},
    {"ptt-port", required_argument, nullptr, kPttPort},
    {"ptt-lead", required_argument, nullptr, kPttLead},
    {"ptt-tail", required_argument, nullptr, kPttTail},
    {"tx-limit", required_argument, nullptr, kTxLimit},
    {"tx-rest", required_argument, nullptr, kTxRest},
    {"id-minutes", required_argument, nullptr, kIdMinutes},
    {"start-at", required_argument, nullptr, kStartAt},
    {"stop-at", required_argument, nullptr, kStopAt},
    {"cycle", required_argument, nullptr, kCycle},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"render", required_argument, nullptr, kRender},
    {"minutes", required_argument, nullptr, kMinutes},
    {"interval", required_argument, nullptr, kInterval},
    {"wpm", required_argument, nullptr, kWpm},
    {"message", required_argument, nullptr, kMessage},
    {"no-id", no_argument, nullptr, kNoId},
    {"format", required_argument, nullptr, kFormat},
    {"motif-period", required_argument, nullptr, kMotifPeriod},
    {nullptr, 0, nullptr, 0},
};

// The offline render's settings as given.
struct RenderOptions {
  std::string path;
  double minutes = 60.0;
  foxtone::RenderSettings settings;
  std::optional<foxtone::SoundFileFormat> format;
  std::string firstOnlyOption;  // a render option given without --render
  bool soundOptions = false;    // an option of the live program given with --render
};

struct Options {
  foxtone::SoundOptions sound;
  RenderOptions render;
  foxtone::RigOptions rig;
  bool pttGiven = false;
  bool txRestGiven = false;
  foxtone::OnAirSettings onAir;
  bool listDevices = false;
  bool help = false;
  bool version = false;
};

const char* LongName(int id) {
  for (const option& o : kLongOptions) {
    if (o.name != nullptr && o.val == id) return o.name;
  }
  return "";
}

void UsageError(const std::string& what) {
  std::fprintf(stderr, "foxtone: %s\nTry 'foxtone --help'.\n", what.c_str());
}

// Whether `value` is written like one of foxtone's own options (getopt_long takes any
// unambiguous abbreviation), so that it was most likely meant as one.
bool IsOption(std::string_view value) {
  if (value == "-h" || value == "--") return true;
  if (value.substr(0, 2) != "--") return false;
  const std::string_view name = value.substr(2, value.find('=') - 2);
  if (name.empty()) return false;
  for (const option& o : kLongOptions) {
    if (o.name != nullptr && std::string_view(o.name).substr(0, name.size()) == name) return true;
  }
  return false;
}

// A whole number from lo to hi, all of the text.
std::optional<long long> WholeNumber(std::string_view text, long long lo, long long hi) {
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(copy.c_str(), &end, 10);
  if (copy.empty() || *end != '\0' || errno != 0 || value < lo || value > hi) return std::nullopt;
  return value;
}

// The longest rendering: a year.
constexpr double kMaxRenderMinutes = 525600.0;

// Takes one option of the offline render; false (with the reason on stderr) when its value is
// not understood.
bool TakeRenderOption(int id, std::string_view value, RenderOptions& render) {
  auto bad = [&](const char* what) {
    UsageError(std::string("option '--") + LongName(id) + "' needs " + what + ", not '" +
               std::string(value) + "'");
    return false;
  };
  if (id != kRender && render.firstOnlyOption.empty()) {
    render.firstOnlyOption = std::string("--") + LongName(id);
  }
  switch (id) {
    case kRender:
      render.path = value;
      return true;
    case kMinutes: {
      const std::string copy(value);
      char* end = nullptr;
      const double minutes = std::strtod(copy.c_str(), &end);
      if (copy.empty() || *end != '\0' || !(minutes > 0.0) || minutes > kMaxRenderMinutes) {
        return bad("a number of minutes above 0 up to 525600");
      }
      render.minutes = minutes;
      return true;
    }
    case kInterval:
      if (const auto n = WholeNumber(value, 1, 32767)) {
        render.settings.idInterval = static_cast<std::int16_t>(*n);
        return true;
      }
      return bad("a number of tones from 1 to 32767");
    case kWpm:
      if (const auto n = WholeNumber(value, 1, 20)) {
        render.settings.wpm = static_cast<std::int16_t>(*n);
        return true;
      }
      return bad("a speed from 1 to 20");
    case kMessage:
      render.settings.message = std::string(value);
      return true;
    case kNoId:
      render.settings.identify = false;
      return true;
    case kFormat:
      render.format = foxtone::SoundFileFormatNamed(value);
      if (render.format) return true;
      return bad("wav, flac, ogg or opus");
    case kMotifPeriod:
      if (const auto n = WholeNumber(value, 0, 1'000'000'000)) {
        render.settings.motifPeriod = *n;
        return true;
      }
      return bad("a tone-clock period from 0 to 1000000000");
    default:
      return false;
  }
}

// Takes the value of one of the keying and schedule options; false (the reason on stderr) when
// it is not one the option takes.
bool TakeOnAirValue(Options& options, int id, std::string_view value) {
  using foxtone::ParseWhole;
  foxtone::OnAirSettings& air = options.onAir;
  const auto refuse = [id, value](const std::string& wanted) {
    UsageError(std::string("option '--") + LongName(id) + "' needs " + wanted + ", not '" +
               std::string(value) + "'");
    return false;
  };
  const auto whole = [&](int least, int most, int& into, const char* unit) {
    const std::optional<int> number = ParseWhole(value, least, most);
    if (!number) {
      return refuse(std::string(unit) + " from " + std::to_string(least) + " to " +
                    std::to_string(most));
    }
    into = *number;
    return true;
  };
  switch (id) {
    case kRig:
      options.rig.model = value;
      return true;
    case kRigPort:
      options.rig.port = value;
      return true;
    case kPtt:
      if (!foxtone::IsPttType(std::string(value))) {
        return refuse("one of cat, rts, dtr, cm108, gpio, none");
      }
      options.rig.pttType = value;
      options.pttGiven = true;
      return true;
    case kPttPort:
      options.rig.pttPort = value;
      return true;
    case kPttLead:
      return whole(0, foxtone::kMostPttMilliseconds, air.leadMilliseconds, "milliseconds");
    case kPttTail:
      return whole(0, foxtone::kMostPttMilliseconds, air.tailMilliseconds, "milliseconds");
    case kTxLimit:
      return whole(1, foxtone::kMostMinutes, air.txLimitMinutes, "minutes");
    case kTxRest:
      options.txRestGiven = true;
      return whole(1, foxtone::kMostMinutes, air.txRestMinutes, "minutes");
    case kIdMinutes:
      return whole(1, foxtone::kMostMinutes, air.idMinutes, "minutes");
    case kStartAt:
    case kStopAt: {
      const std::optional<int> second = foxtone::ParseTimeOfDay(value);
      if (!second) return refuse("a time of day HH:MM or HH:MM:SS");
      (id == kStartAt ? air.startSecond : air.stopSecond) = *second;
      return true;
    }
    case kCycle: {
      const std::optional<foxtone::CycleSettings> cycle = foxtone::ParseCycle(value);
      if (!cycle) {
        return refuse("STEP/COUNT/SLOT: STEP seconds from " +
                      std::to_string(foxtone::kLeastCycleStepSeconds) +
                      ", COUNT from 2, SLOT from 1 to COUNT, COUNT x STEP within a day");
      }
      air.cycle = *cycle;
      return true;
    }
    default:
      return false;
  }
}

// Whether the keying and schedule options fit together; decides whether there is anything to
// key.
bool CheckKeying(Options& options) {
  foxtone::RigOptions& rig = options.rig;
  const bool named = !rig.model.empty();
  if (!named && !options.pttGiven) rig.pttType = "none";
  if (!rig.port.empty() && !named) {
    UsageError("option '--rig-port' needs '--rig MODEL'");
    return false;
  }
  if (!rig.pttPort.empty() && (rig.pttType == "cat" || rig.pttType == "none")) {
    UsageError("option '--ptt-port' needs '--ptt rts', 'dtr', 'cm108' or 'gpio'");
    return false;
  }
  if (!named && rig.pttType != "none" && rig.pttPort.empty()) {
    UsageError(rig.pttType == "cat"
                   ? "'--ptt cat' needs '--rig MODEL'"
                   : "option '--ptt " + rig.pttType + "' needs '--ptt-port PORT' or '--rig MODEL'");
    return false;
  }
  // The rest follows a keyed stretch that --tx-limit ends; alone it would do nothing.
  if (options.txRestGiven && options.onAir.txLimitMinutes == 0) {
    UsageError("option '--tx-rest' needs '--tx-limit MIN'");
    return false;
  }
  if (options.onAir.startSecond && options.onAir.startSecond == options.onAir.stopSecond) {
    UsageError("the options '--start-at' and '--stop-at' name the same time");
    return false;
  }
  options.onAir.keying = rig.pttType != "none";
  if ((options.onAir.keying || options.onAir.CountsStretches() || options.onAir.Schedules()) &&
      !options.render.path.empty()) {
    UsageError(
        "--render keys nothing and keeps no time of day: the keying and schedule "
        "options do not go with it");
    return false;
  }
  // The time guard counts the stream's own time, which a rendering has too.
  options.render.settings.idMinutes = options.onAir.idMinutes;
  return true;
}

// Parses the command line with getopt_long; nothing when it is not understood (the reason is
// on stderr).
std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  opterr = 0;  // the messages are ours
  for (;;) {
    const int id = getopt_long(argc, argv, ":h", kLongOptions, nullptr);
    if (id == -1) break;
    const char* const given = argv[optind - 1];
    switch (id) {
      case kDevice:
      case kRecord: {
        const std::string_view value = optarg;
        if (value.empty() || IsOption(value)) {
          UsageError(std::string("option '--") + LongName(id) + "' needs a value" +
                     (value.empty() ? "" : ", not the option '" + std::string(value) + "'"));
          return std::nullopt;
        }
        (id == kDevice ? options.sound.device : options.sound.recordPath) = value;
        options.render.soundOptions = true;
        options.sound.requireDevice = options.sound.requireDevice || id == kDevice;
        break;
      }
      case kRig:
      case kRigPort:
      case kPtt:
      case kPttPort:
      case kPttLead:
      case kPttTail:
      case kTxLimit:
      case kTxRest:
      case kIdMinutes:
      case kStartAt:
      case kStopAt:
      case kCycle: {
        const std::string_view value = optarg;
        if (value.empty() || IsOption(value)) {
          UsageError(std::string("option '--") + LongName(id) + "' needs a value" +
                     (value.empty() ? "" : ", not the option '" + std::string(value) + "'"));
          return std::nullopt;
        }
        if (!TakeOnAirValue(options, id, value)) return std::nullopt;
        break;
      }
      case kListDevices:
        options.listDevices = true;
        options.render.soundOptions = true;
        break;
      case kSilent:
        options.sound.silent = true;
        options.render.soundOptions = true;
        break;
      case kRender:
      case kMinutes:
      case kInterval:
      case kWpm:
      case kMessage:
      case kFormat:
      case kMotifPeriod: {
        const std::string_view value = optarg;
        if (value.empty() || IsOption(value)) {
          UsageError(std::string("option '--") + LongName(id) + "' needs a value" +
                     (value.empty() ? "" : ", not the option '" + std::string(value) + "'"));
          return std::nullopt;
        }
        if (!TakeRenderOption(id, value, options.render)) return std::nullopt;
        break;
      }
      case kNoId:
        TakeRenderOption(id, "", options.render);
        break;
      case kHelp:
        options.help = true;
        break;
      case kVersion:
        options.version = true;
        break;
      case ':':
        UsageError(std::string("option '--") + LongName(optopt) + "' needs a value");
        return std::nullopt;
      default: {
        const std::string_view text = given;
        if (optopt != 0 && text.substr(0, 2) == "--") {
          UsageError(std::string("option '--") + LongName(optopt) + "' takes no value");
        } else if (optopt != 0) {
          UsageError(std::string("unknown option '-") + static_cast<char>(optopt) + "'");
        } else {
          UsageError("unknown option '" + std::string(text.substr(0, text.find('='))) + "'");
        }
        return std::nullopt;
      }
    }
  }
  if (optind < argc) {
    UsageError(std::string("unexpected argument '") + argv[optind] + "'");
    return std::nullopt;
  }
  if (options.render.path.empty() && !options.render.firstOnlyOption.empty()) {
    UsageError("option '" + options.render.firstOnlyOption + "' belongs to --render");
    return std::nullopt;
  }
  if (!options.render.path.empty() && options.render.soundOptions) {
    UsageError(
        "--render plays nothing: --device, --list-devices, --record and --silent do not go with "
        "it");
    return std::nullopt;
  }
  if (!CheckKeying(options)) return std::nullopt;
  return options;
}

// Standard output took everything written to it (it may be a full disk or a closed pipe).
int FinishOutput(int status, const char* what) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "foxtone: cannot write %s: %s\n", what, std::strerror(errno));
    return kStartFailed;
  }
  return status;
}

// Whether writing to `path` would write into the message file: the same file through any path
// or link, or the message file's own place while it does not exist.
bool IsMessageFile(const std::string& path) {
  struct stat target {};
  struct stat message {};
  if (stat(path.c_str(), &target) == 0 && stat(kMessageFile, &message) == 0) {
    return target.st_dev == message.st_dev && target.st_ino == message.st_ino;
  }
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path where = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) return false;
  const fs::path messagePlace = fs::weakly_canonical(fs::absolute(kMessageFile, error), error);
  return !error && where == messagePlace;
}

// mm:ss, or h:mm:ss from an hour on.
std::string DurationText(std::int64_t samples) {
  const std::int64_t seconds = (samples + foxtone::kSampleRate / 2) / foxtone::kSampleRate;
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

// A bar on stderr, redrawn when a percent more is done.
class ProgressBar {
 public:
  explicit ProgressBar(std::int64_t total) : total_(total), shown_(isatty(STDERR_FILENO) == 1) {}
  void Show(std::int64_t done) {
    if (!shown_) return;
    const auto percent = static_cast<int>(done * 100 / std::max<std::int64_t>(total_, 1));
    if (percent == percent_) return;
    percent_ = percent;
    constexpr int kWidth = 40;
    const std::string bar(static_cast<std::size_t>(percent * kWidth / 100), '#');
    std::fprintf(stderr, "\r[%-*s] %3d%%  %s of %s", kWidth, bar.c_str(), percent,
                 DurationText(done).c_str(), DurationText(total_).c_str());
  }
  void Clear() {
    if (shown_ && percent_ >= 0) std::fputs("\r\033[K", stderr);
  }

 private:
  std::int64_t total_;
  bool shown_;
  int percent_ = -1;
};

// foxtone --render: the tone loop into an audio file.
int Render(const RenderOptions& render) {
  const std::optional<foxtone::SoundFileFormat> format =
      render.format ? render.format : foxtone::SoundFileFormatOf(render.path);
  if (!format) {
    std::fprintf(stderr,
                 "foxtone: cannot tell the format of '%s' from its name: give it the extension "
                 ".wav, .flac, .ogg or .opus, or name the format with --format\n",
                 render.path.c_str());
    return kStartFailed;
  }
  if (IsMessageFile(render.path)) {
    std::fprintf(stderr, "foxtone: cannot render into '%s': it is the message file %s\n",
                 render.path.c_str(), kMessageFile);
    return kStartFailed;
  }
  foxtone::RenderSettings settings = render.settings;
  settings.samples = std::llround(render.minutes * 60.0 * foxtone::kSampleRate);
  ProgressBar bar(settings.samples);
  // A signal ends the render without leaving the temporary file; a second one at once, or a
  // crash, still removes it.
  foxtone::InstallSignalHandlers();
  foxtone::AddEmergencyAction(&foxtone::SoundFileWriter::EmergencyRemoveTemporary);
  try {
    foxtone::SoundFileWriter file(render.path, *format, foxtone::kSampleRate, settings.samples);
    foxtone::PosixFiles files(".");
    const foxtone::RenderSummary summary = foxtone::RenderHunt(
        settings, files, [&file](std::span<const std::int16_t> samples) { file.Write(samples); },
        [&bar](std::int64_t done) {
          foxtone::ServePendingSignals();
          bar.Show(done);
        });
    bar.Clear();
    const std::uint64_t bytes = file.Commit();
    std::fprintf(stderr, "foxtone: wrote %s: %lld tones, %lld identifications, %s, %llu bytes\n",
                 render.path.c_str(), static_cast<long long>(summary.tones),
                 static_cast<long long>(summary.identifications),
                 DurationText(summary.samples).c_str(), static_cast<unsigned long long>(bytes));
  } catch (const foxtone::SignalExit& exit) {
    // The writer removed its temporary file as the stack unwound.
    bar.Clear();
    foxtone::ExitBySignal(exit.signal);
  } catch (const std::runtime_error& error) {
    bar.Clear();
    std::fprintf(stderr, "foxtone: %s\n", error.what());
    return kStartFailed;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) return kUsageError;
  if (options->help) {
    std::fputs(kUsage.data(), stdout);
    return FinishOutput(0, "the help");
  }
  if (options->version) {
    std::printf("foxtone %s\n", FOXTONE_VERSION);
    return FinishOutput(0, "the version");
  }
  if (!options->render.path.empty()) return Render(options->render);
  if (options->listDevices) return FinishOutput(foxtone::ListDevices(stdout), "the device list");
  if (!options->sound.recordPath.empty() && IsMessageFile(options->sound.recordPath)) {
    std::fprintf(stderr, "foxtone: cannot record into '%s': it is the message file %s\n",
                 options->sound.recordPath.c_str(), kMessageFile);
    return kStartFailed;
  }
  if (!foxtone::StandardInputIsTerminal()) {
    std::fputs("foxtone: cannot start: standard input is not a terminal\n", stderr);
    return kStartFailed;
  }

  std::setlocale(LC_ALL, "");
  foxtone::InstallSignalHandlers();
  if (options->onAir.keying) foxtone::PreloadRigLibrary();
  // Where no code of the program runs at the end (kill -9, a fault on a library's thread that
  // blocks the crash signals), the guard gives the terminal back and unkeys: opening the rig
  // unkeys it.
  foxtone::StartGuard([&options] {
    if (!options->onAir.keying) return;
    try {
      foxtone::OpenRig(options->rig);
    } catch (const foxtone::RigError&) {
    }
  });
  // The rig first: a rig that does not open leaves nothing behind (no recording begun).
  std::unique_ptr<foxtone::PttLine> pttLine;
  if (options->onAir.keying) {
    try {
      pttLine = foxtone::OpenRig(options->rig);
    } catch (const foxtone::RigError& error) {
      foxtone::EndedCleanly();
      std::fprintf(stderr, "foxtone: %s\n", error.what());
      return kStartFailed;
    }
  }
  std::optional<foxtone::SoundOutput> sound;
  try {
    sound.emplace(options->sound);
  } catch (const foxtone::SoundDeviceError& error) {
    // The rig, if any, was unkeyed as it opened.
    foxtone::EndedCleanly();
    std::fprintf(stderr, "foxtone: %s\nfoxtone --list-devices lists the devices\n", error.what());
    return kStartFailed;
  } catch (const std::runtime_error& error) {
    foxtone::EndedCleanly();
    std::fprintf(stderr, "foxtone: %s\n", error.what());
    return kStartFailed;
  }

  // The keying follows what is heard of the stream.
  std::unique_ptr<foxtone::Transmitter> transmitter;
  foxtone::PttTransmitter* keyer = nullptr;
  if (pttLine) {
    auto ptt = std::make_unique<foxtone::PttTransmitter>(std::move(pttLine),
                                                         [&sound] { return sound->HeardSample(); });
    keyer = ptt.get();
    transmitter = std::move(ptt);
    foxtone::SetOuterStopHooks([keyer] { keyer->Pause(kPausePatience); },
                               [keyer] { keyer->Resume(); });
  } else if (options->onAir.Schedules()) {
    transmitter = std::make_unique<foxtone::UnkeyedTransmitter>();
  }
  foxtone::Transmitter& air = transmitter ? *transmitter : foxtone::NoTransmitter();

  // Every way out, in one order. The terminal outlives the stack of the program, so that a
  // signal or an error gives it back only after the transmitter and the sound. The bound
  // leaves the rig its patience, then the sound its drain (a device buffer and a bit, for up to
  // two devices) and the recording its last writes, with room to spare.
  constexpr std::chrono::milliseconds kTeardownBound = kShutdownPatience + std::chrono::seconds(5);
  std::optional<foxtone::Terminal> terminal;
  foxtone::Teardown teardown({.unkey =
                                  [keyer] {
                                    if (keyer == nullptr) return true;
                                    foxtone::SetOuterStopHooks({}, {});
                                    return keyer->Shutdown(kShutdownPatience);
                                  },
                              .endSound =
                                  [&sound] {
                                    sound->SetAboutToWait(nullptr);
                                    sound->SetWaitWatch(-1, nullptr);
                                    sound->Stop();
                                  },
                              .giveBackTerminal = [&terminal] { terminal.reset(); }},
                             kTeardownBound);

  try {
    terminal.emplace();
    sound->SetAboutToWait([&terminal] { terminal->BeforeToneWait(); });
    sound->SetWaitWatch(foxtone::Terminal::InputFd(),
                        [&terminal] { terminal->ReadDuringToneWait(); });
    terminal->SetNoticeSource([&sound, &air] {
      std::string notice = sound->Notice();
      return notice.empty() ? air.Notice() : notice;
    });
    foxtone::PosixFiles files(".");
    foxtone::SystemTimeOfDay clock;
    foxtone::RandomSource random;
    foxtone::Platform platform{*terminal, *sound, files, clock, random, air};
    foxtone::Program program{{}, platform};
    program.state.onAir.settings = options->onAir;
    foxtone::RunProgram(program);
  } catch (const foxtone::SignalExit& exit) {
    teardown.EndBySignal(exit.signal);
  } catch (const std::runtime_error& error) {
    // The terminal could not be taken over, or the run failed.
    return teardown.End(kStartFailed, error.what());
  }
  return teardown.End(0);
}
