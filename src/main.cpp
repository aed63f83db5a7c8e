// foxtone: options, the real platform, and the program loop.
#include <getopt.h>
#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/posix/posix_files.h"
#include "platform/posix/signals.h"
#include "platform/posix/sound_output.h"
#include "platform/posix/system_clock.h"
#include "platform/posix/terminal.h"
#include "platform/random_source.h"
#include "shell/run_program.h"

namespace {

// Exit statuses besides 0 and 128 + N after signal N.
constexpr int kStartFailed = 1;
constexpr int kUsageError = 2;

constexpr char kMessageFile[] = "CW.DAT";

constexpr std::string_view kUsage =
    "Usage: foxtone [OPTION]...\n"
    "Random tones with a CW identification for hidden-transmitter hunts.\n"
    "The message is read from CW.DAT in the current directory.\n"
    "\n"
    "  --device NAME     play on the ALSA device NAME (default: default)\n"
    "  --list-devices    list the sound devices and exit\n"
    "  --record FILE     also write every sample played to FILE, a 16-bit mono WAV file\n"
    "  --silent          open no sound device; time the tones by the system clock\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Exit status: 0 when the program ends itself, 1 when it cannot start, 2 for a usage\n"
    "error, 128+N after signal N.\n";

enum OptionId : int {
  kHelp = 'h',
  kDevice = 256,
  kListDevices,
  kRecord,
  kSilent,
  kVersion,
};

constexpr option kLongOptions[] = {
    {"device", required_argument, nullptr, kDevice},
    {"list-devices", no_argument, nullptr, kListDevices},
    {"record", required_argument, nullptr, kRecord},
    {"silent", no_argument, nullptr, kSilent},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {nullptr, 0, nullptr, 0},
};

struct Options {
  foxtone::SoundOptions sound;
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
        options.sound.requireDevice = options.sound.requireDevice || id == kDevice;
        break;
      }
      case kListDevices:
        options.listDevices = true;
        break;
      case kSilent:
        options.sound.silent = true;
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
  std::optional<foxtone::SoundOutput> sound;
  try {
    sound.emplace(options->sound);
  } catch (const foxtone::SoundDeviceError& error) {
    std::fprintf(stderr, "foxtone: %s\nfoxtone --list-devices lists the devices\n", error.what());
    return kStartFailed;
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "foxtone: %s\n", error.what());
    return kStartFailed;
  }

  try {
    foxtone::Terminal terminal;
    sound->SetAboutToWait([&terminal] { terminal.Busy(); });
    sound->SetWaitWatch(foxtone::Terminal::InputFd(), [&terminal] { terminal.ReadWhileBusy(); });
    terminal.SetNoticeSource([&sound] { return sound->Notice(); });
    foxtone::PosixFiles files(".");
    foxtone::SystemClock clock;
    foxtone::RandomSource random;
    foxtone::Platform platform{terminal, *sound, files, clock, random};
    foxtone::Program program{{}, platform};
    foxtone::RunProgram(program);
    sound->SetAboutToWait(nullptr);
    sound->SetWaitWatch(-1, nullptr);
    sound->Stop();
    terminal.Restore();
  } catch (const foxtone::SignalExit& exit) {
    // The terminal was put back as the stack unwound; now the sound and the recording.
    sound->SetAboutToWait(nullptr);
    sound->SetWaitWatch(-1, nullptr);
    sound->Stop();
    foxtone::ExitBySignal(exit.signal);
  } catch (const std::runtime_error& error) {
    // The terminal could not be taken over (or was put back as the stack unwound).
    sound->Stop();
    std::fprintf(stderr, "foxtone: %s\n", error.what());
    return kStartFailed;
  }
  return 0;
}
