// foxtone: options, the real platform, and the program loop.
#include <clocale>
#include <cstdio>
#include <cstring>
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
    "  --version         show the version and exit\n";

struct Options {
  foxtone::SoundOptions sound;
  bool listDevices = false;
  bool help = false;
  bool version = false;
};

// Parses the command line; nothing when it is not understood (the reason is on stderr).
std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&](std::string_view name, std::string& into) {
      const std::string prefix = std::string(name) + "=";
      if (arg.substr(0, prefix.size()) == prefix) {
        into = std::string(arg.substr(prefix.size()));
        return true;
      }
      if (arg != name) return false;
      if (i + 1 >= argc) throw std::invalid_argument(std::string(name) + " needs a value");
      into = argv[++i];
      return true;
    };
    try {
      if (value("--device", options.sound.device) || value("--record", options.sound.recordPath)) {
        continue;
      }
    } catch (const std::invalid_argument& error) {
      std::fprintf(stderr, "foxtone: %s\n", error.what());
      return std::nullopt;
    }
    if (arg == "--silent") {
      options.sound.silent = true;
    } else if (arg == "--list-devices") {
      options.listDevices = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else {
      std::fprintf(stderr, "foxtone: unknown option '%s'\nTry 'foxtone --help'.\n", argv[i]);
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) return 2;
  if (options->help) {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("foxtone %s\n", FOXTONE_VERSION);
    return 0;
  }
  if (options->listDevices) return foxtone::ListDevices(stdout);
  if (!foxtone::StandardInputIsTerminal()) {
    std::fputs("foxtone: standard input is not a terminal\n", stderr);
    return 1;
  }

  std::setlocale(LC_ALL, "");
  foxtone::InstallSignalHandlers();
  std::optional<foxtone::SoundOutput> sound;
  try {
    sound.emplace(options->sound);
  } catch (const std::runtime_error& error) {
    std::fprintf(stderr, "foxtone: %s\n", error.what());
    return 1;
  }

  try {
    foxtone::Terminal terminal;
    sound->SetConsole(&terminal);
    terminal.SetNoticeSource([&sound] { return sound->Notice(); });
    foxtone::PosixFiles files(".");
    foxtone::SystemClock clock;
    foxtone::RandomSource random;
    foxtone::Platform platform{terminal, *sound, files, clock, random};
    foxtone::Program program{{}, platform};
    foxtone::RunProgram(program);
    sound->SetConsole(nullptr);
    sound->Stop();
    terminal.Restore();
  } catch (const foxtone::SignalExit& exit) {
    // The terminal was put back as the stack unwound; now the sound and the recording.
    sound->SetConsole(nullptr);
    sound->Stop();
    foxtone::ExitBySignal(exit.signal);
  } catch (const std::runtime_error& error) {
    // The terminal could not be taken over (or was put back as the stack unwound).
    sound->Stop();
    std::fprintf(stderr, "foxtone: %s\n", error.what());
    return 1;
  }
  return 0;
}
