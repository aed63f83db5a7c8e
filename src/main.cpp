// foxtone: the command line, the real platform and the program loop, wired together.
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "cli/option_table.h"
#include "cwid/unattended_id.h"
#include "log/event_lines.h"
#include "log/keyed_tally.h"
#include "platform/console/headless_console.h"
#include "platform/posix/files/posix_files.h"
#include "platform/posix/keying/hamlib_ptt.h"
#include "platform/posix/keying/ptt_transmitter.h"
#include "platform/posix/log/log_writer.h"
#include "platform/posix/process/guard.h"
#include "platform/posix/process/instance_lock.h"
#include "platform/posix/process/signals.h"
#include "platform/posix/process/teardown.h"
#include "platform/posix/sound/sound_file.h"
#include "platform/posix/sound/sound_output.h"
#include "platform/posix/terminal/terminal.h"
#include "platform/posix/time/system_time_of_day.h"
#include "platform/random_source.h"
#include "platform/sound/synthesis.h"
#include "platform/sound/tone_queue.h"
#include "render/render_front_end.h"
#include "shell/run_program.h"
#include "tones/tuning_tone.h"

namespace {

// Exit statuses besides 0 and 128 + N after signal N.
constexpr int kStartFailed = 1;
constexpr int kUsageError = 2;

// How long the end of the program waits for the rig to be unkeyed, and a stop from outside for
// the same.
constexpr std::chrono::milliseconds kShutdownPatience{5000};
constexpr std::chrono::milliseconds kPausePatience{2000};

// How long the start waits for the rig to open: a healthy one answers in well under a second,
// a serial rig that probes its settings in a few.
constexpr std::chrono::milliseconds kRigOpenPatience{5000};

// How long the end gives the log's outputs to take its last lines.
constexpr std::chrono::milliseconds kLogPatience{1000};

// Says `text` on standard error, each line an error for the journal when it reads standard
// error (under systemd).
void SayError(const std::string& text) {
  static const bool journal = foxtone::IsJournalStream(STDERR_FILENO);
  std::string said;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::size_t next = end == std::string::npos ? text.size() : end + 1;
    if (journal) said += "<3>";
    said.append(text, at, next - at);
    at = next;
  }
  if (said.empty() || said.back() != '\n') said += '\n';
  std::fputs(said.c_str(), stderr);
}

// A step of the start failed: nothing of the program is left for the guard to undo.
int StartFailed(const std::string& why) {
  foxtone::EndedCleanly();
  SayError("foxtone: " + why);
  return kStartFailed;
}

// "SIGTERM", or the signal's number where it has no name.
std::string SignalName(int signal) {
  if (signal >= SIGRTMIN && signal <= SIGRTMAX) {
    return signal == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  }
  const char* name = sigabbrev_np(signal);
  return name != nullptr ? std::string("SIG") + name : std::to_string(signal);
}

// Standard output took everything written to it (it may be a full disk or a closed pipe).
int FinishOutput(int status, const char* what) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    std::fprintf(stderr, "foxtone: cannot write %s: %s\n", what, std::strerror(errno));
    return kStartFailed;
  }
  return status;
}

class SoundRenderFile : public foxtone::RenderFile {
 public:
  SoundRenderFile(const std::string& path, foxtone::SoundFileFormat format, std::int64_t samples,
                  bool overwrite)
      : writer_(path, format, foxtone::kSampleRate, samples,
                {.existing = overwrite ? foxtone::ExistingFile::Overwrite
                                       : foxtone::ExistingFile::Refuse}) {}
  void Write(std::span<const std::int16_t> samples) override { writer_.Write(samples); }
  std::optional<std::uint64_t> Commit() override { return writer_.Commit(); }

 private:
  foxtone::SoundFileWriter writer_;
};

// foxtone --render: the tone loop into an audio file.
int Render(const foxtone::RenderRequest& request) {
  // A signal ends the render without leaving the temporary file; a third one at once, or a
  // crash, still removes it.
  try {
    foxtone::InstallSignalHandlers();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "foxtone: cannot install the signal handlers: %s\n", error.what());
    return kStartFailed;
  }
  foxtone::AddEmergencyAction(&foxtone::SoundFileWriter::EmergencyRemoveTemporary);
  foxtone::PosixFiles files(".");
  foxtone::RenderOutlet outlet;
  outlet.open = [](const std::string& path, foxtone::SoundFileFormat format, std::int64_t samples,
                   bool overwrite) {
    return std::make_unique<SoundRenderFile>(path, format, samples, overwrite);
  };
  outlet.betweenBlocks = &foxtone::ServePendingSignals;
  outlet.messages = stderr;
  outlet.showProgress = isatty(STDERR_FILENO) == 1;
  try {
    return foxtone::RenderToFile(request, files, outlet);
  } catch (const foxtone::SignalExit& exit) {
    // The writer removed its temporary file and the bar was cleared as the stack unwound.
    foxtone::ExitBySignal(exit.signal);
  }
}

// Takes the rig and the recording for this process alone; "" or why another one has them.
std::string TakeRigAndRecording(foxtone::InstanceLock& lock, const foxtone::CommandLine& options,
                                const foxtone::RigOptions& rig) {
  std::vector<foxtone::ExclusivePlace> places;
  try {
    if (options.onAir.keying) places = foxtone::RigPlaces(rig);
  } catch (const foxtone::RigError& error) {
    return error.what();
  }
  if (!options.sound.recordPath.empty()) {
    places.push_back({foxtone::ExclusivePlace::Kind::File, options.sound.recordPath,
                      "the recording '" + options.sound.recordPath + "'"});
  }
  for (const foxtone::ExclusivePlace& place : places) {
    if (const auto refusal = lock.Take(place)) return "cannot start: " + refusal->message;
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::variant<foxtone::CommandLine, foxtone::UsageError> parsed =
      foxtone::ParseCommandLine(argc, argv);
  if (const auto* error = std::get_if<foxtone::UsageError>(&parsed)) {
    SayError("foxtone: " + error->what + "\nTry 'foxtone --help'.");
    return kUsageError;
  }
  const foxtone::CommandLine* const options = &std::get<foxtone::CommandLine>(parsed);
  if (options->help) {
    std::fputs(foxtone::HelpText().c_str(), stdout);
    return FinishOutput(0, "the help");
  }
  if (options->version) {
    std::printf("foxtone %s\n", FOXTONE_VERSION);
    return FinishOutput(0, "the version");
  }
  if (!options->render.path.empty()) return Render(options->render);
  if (options->listDevices) return FinishOutput(foxtone::ListDevices(stdout), "the device list");
  if (!options->sound.recordPath.empty() && foxtone::IsMessageFile(options->sound.recordPath)) {
    SayError("foxtone: cannot record into '" + options->sound.recordPath +
             "': it is the message file CW.DAT");
    return kStartFailed;
  }
  // A fox that runs itself is on the air with no one to read row 25: it must identify.
  if (foxtone::PosixFiles files(".");
      const auto refusal = foxtone::UnattendedIdRefusal(options->start, files)) {
    SayError("foxtone: " + *refusal);
    return kStartFailed;
  }
  if (!options->logPath.empty() && foxtone::IsMessageFile(options->logPath)) {
    SayError("foxtone: cannot log into '" + options->logPath + "': it is the message file CW.DAT");
    return kStartFailed;
  }
  // Unattended: the same program with no screen and no keys, told in log lines on standard
  // output. A terminal on standard input is then left alone.
  const bool headless =
      options->start.autoStart && (options->start.headless || !foxtone::StandardInputIsTerminal());
  if (!headless && !foxtone::StandardInputIsTerminal()) {
    SayError("foxtone: cannot start: standard input is not a terminal");
    if (!options->start.autoStart) SayError("foxtone: --auto runs the tones without one");
    return kStartFailed;
  }
  const foxtone::RigOptions rig{options->rig.model, options->rig.port, options->rig.pttType,
                                options->rig.pttPort};
  foxtone::SoundOptions soundOptions;
  soundOptions.device = options->sound.device;
  soundOptions.requireDevice = options->sound.deviceNamed;
  soundOptions.silent = options->sound.silent;
  soundOptions.recordPath = options->sound.recordPath;
  soundOptions.overwriteRecording = options->sound.overwrite;
  soundOptions.levelDb = options->sound.levelDb;

  std::setlocale(LC_ALL, "");
  // The log file first: one that cannot be kept is said before anything is taken.
  int logFd = -1;
  if (!options->logPath.empty()) {
    try {
      logFd = foxtone::OpenLogFile(options->logPath);
    } catch (const std::system_error& error) {
      return StartFailed("cannot open the log '" + options->logPath +
                         "': " + std::strerror(error.code().value()));
    }
  }
  // Every step up to the terminal fails with a line naming it and what went wrong, exit status
  // 1; the only wait among them, the rig's open, is bounded, and a signal ends it at once.
  foxtone::InstanceLock instanceLock(foxtone::LockDirectory());
  std::unique_ptr<foxtone::PttLine> pttLine;
  std::optional<foxtone::SoundOutput> sound;
  const char* step = "install the signal handlers";
  try {
    foxtone::InstallSignalHandlers();
    step = "load Hamlib";
    if (options->onAir.keying) foxtone::PreloadRigLibrary();
    // One fox per rig and per recording: a second one stops before it opens the rig (which
    // unkeys it) or the recording. The guard, forked next, holds the locks as long as it lives.
    step = "lock the rig and the recording";
    if (std::string refusal = TakeRigAndRecording(instanceLock, *options, rig); !refusal.empty()) {
      return StartFailed(refusal);
    }
    // Where no code of the program runs at the end (kill -9, a fault on a library's thread that
    // blocks the crash signals), the guard gives the terminal back and unkeys: opening the rig
    // unkeys it.
    step = "start the guard process";
    const bool guarded = foxtone::StartGuard([options, &rig] {
      if (!options->onAir.keying) return true;
      try {
        foxtone::OpenRig(rig);
        return true;
      } catch (const foxtone::RigError&) {
        return false;
      }
    });
    if (!guarded) throw std::system_error(errno, std::generic_category());
    // The rig first: a rig that does not open leaves nothing behind (no recording begun).
    step = "open the rig";
    if (options->onAir.keying) pttLine = foxtone::OpenRigWithin(rig, kRigOpenPatience);
    step = "start the sound output";
    sound.emplace(soundOptions);
  } catch (const foxtone::SignalExit& exit) {
    // Nothing to take down: the rig was unkeyed as it opened, if it did.
    foxtone::EndedCleanly();
    foxtone::ExitBySignal(exit.signal);
  } catch (const foxtone::SoundDeviceError& error) {
    return StartFailed(std::string(error.what()) + "\nfoxtone --list-devices lists the devices");
  } catch (const std::bad_alloc&) {
    return StartFailed(std::string("cannot ") + step + ": out of memory");
  } catch (const std::system_error& error) {
    return StartFailed(std::string("cannot ") + step + ": " + error.what());
  } catch (const std::runtime_error& error) {
    // The rig's or the recording's reason, which names them.
    return StartFailed(error.what());
  }

  // The keying follows what is heard of the stream.
  std::unique_ptr<foxtone::Transmitter> transmitter;
  foxtone::PttTransmitter* keyer = nullptr;
  std::string pttWhat;
  try {
    if (pttLine) {
      pttWhat = pttLine->What();
      auto ptt = std::make_unique<foxtone::PttTransmitter>(
          std::move(pttLine), [&sound] { return sound->HeardSample(); });
      keyer = ptt.get();
      transmitter = std::move(ptt);
      foxtone::SetOuterStopHooks([keyer] { keyer->Pause(kPausePatience); },
                                 [keyer] { keyer->Resume(); });
    } else {
      // Nothing keyed, but what the loop tells of its time on the air, or of an identification
      // that keys nothing, still reaches row 25.
      transmitter = std::make_unique<foxtone::UnkeyedTransmitter>();
    }
  } catch (const std::bad_alloc&) {
    return StartFailed("cannot start the keying: out of memory");
  } catch (const std::system_error& error) {
    // The sound ends and the rig, unkeyed as it opened, closes as they go out of scope.
    return StartFailed(std::string("cannot start the keying: ") + error.what());
  }

  // The log lines: on standard output without a screen, into --log's file too.
  foxtone::SystemTimeOfDay clock;
  std::optional<foxtone::LogWriter> logWriter;
  std::optional<foxtone::EventLines> lines;
  std::optional<foxtone::KeyedTally> tally;
  if (headless || logFd >= 0) {
    try {
      logWriter.emplace();
      if (headless) {
        logWriter->AddOutput(STDOUT_FILENO, false, foxtone::IsJournalStream(STDOUT_FILENO));
      }
      if (logFd >= 0) {
        logWriter->AddOutput(logFd, true, false);
        logFd = -1;
      }
    } catch (const std::system_error& error) {
      return StartFailed(std::string("cannot start the log: ") + error.what());
    }
    lines.emplace(clock, *logWriter);
    tally.emplace(*transmitter);
  }
  foxtone::Transmitter& air = tally ? static_cast<foxtone::Transmitter&>(*tally) : *transmitter;
  foxtone::EventLog& log = lines ? static_cast<foxtone::EventLog&>(*lines) : foxtone::NoEventLog();
  // Row 25's notices of the sound and the PTT line, as they begin and end.
  const auto lookAtNotices = [&lines, &sound, keyer] {
    if (!lines) return;
    lines->Look(foxtone::NoticeSource::Sound, sound->Notice());
    lines->Look(foxtone::NoticeSource::Ptt, keyer != nullptr ? keyer->LineNotice() : "");
  };

  // Every way out, in one order. The terminal outlives the stack of the program, so that a
  // signal or an error gives it back only after the transmitter and the sound. The bound
  // leaves the rig its patience, then the sound its drain (a device buffer and a bit, for up to
  // two devices) and the recording its last writes, with room to spare.
  constexpr std::chrono::milliseconds kTeardownBound = kShutdownPatience + std::chrono::seconds(5);
  std::optional<foxtone::Terminal> terminal;
  std::int64_t heardAtUnkey = 0;
  foxtone::Teardown teardown({.unkey = [keyer, &sound, &heardAtUnkey]() -> std::string {
                                if (keyer == nullptr) return "";
                                heardAtUnkey = foxtone::PeriodOfSample(sound->HeardSample());
                                foxtone::SetOuterStopHooks({}, {});
                                if (keyer->Shutdown(kShutdownPatience)) return "";
                                return keyer->UnkeyFailure();
                              },
                              .endSound =
                                  [&sound] {
                                    sound->SetAboutToWait(nullptr);
                                    sound->SetWaitWatch(-1, nullptr);
                                    sound->Stop();
                                  },
                              .giveBackTerminal = [&terminal] { terminal.reset(); },
                              .report =
                                  [&](const foxtone::Teardown::Outcome& outcome) {
                                    if (!lines) return;
                                    foxtone::EndFacts facts;
                                    if (outcome.signal != 0) {
                                      facts.why = foxtone::EndFacts::Why::Signal;
                                      facts.detail = SignalName(outcome.signal);
                                    } else if (!outcome.complaint.empty()) {
                                      facts.why = foxtone::EndFacts::Why::Error;
                                      facts.detail = outcome.complaint;
                                    } else {
                                      // Without a screen only the stop time ends the loop.
                                      facts.why = headless ? foxtone::EndFacts::Why::StopTime
                                                           : foxtone::EndFacts::Why::Operator;
                                    }
                                    facts.unkeyFailure = outcome.unkeyFailure;
                                    if (keyer != nullptr) {
                                      facts.keyedMs =
                                          foxtone::MsOfPeriods(tally->KeyedPeriods(heardAtUnkey));
                                    }
                                    facts.linesDropped = logWriter->Dropped();
                                    lines->End(facts);
                                    logWriter->Flush(kLogPatience);
                                  }},
                             kTeardownBound);

  std::optional<foxtone::HeadlessConsole> noScreen;
  try {
    foxtone::Console* console = nullptr;
    if (headless) {
      // Nothing drawn, nothing read: the loop's polls serve the signals and watch the notices.
      noScreen.emplace([&lookAtNotices] {
        foxtone::ServePendingSignals();
        lookAtNotices();
      });
      console = &*noScreen;
    } else {
      terminal.emplace();
      sound->SetAboutToWait([&terminal] { terminal->BeforeToneWait(); });
      sound->SetWaitWatch(foxtone::Terminal::InputFd(),
                          [&terminal] { terminal->ReadDuringToneWait(); });
      terminal->SetNoticeSource([&sound, &air, &lookAtNotices] {
        lookAtNotices();
        std::string notice = sound->Notice();
        return notice.empty() ? air.Notice() : notice;
      });
      console = &*terminal;
    }
    foxtone::PosixFiles files(".");
    foxtone::RandomSource random;
    foxtone::Platform platform{*console, *sound, files, clock, random, air, log};
    foxtone::Program program{{}, platform};
    program.state.onAir.settings = options->onAir;
    program.state.start = options->start;
    program.state.start.headless = headless;
    if (lines) {
      lines->Start({.version = FOXTONE_VERSION,
                    .device = options->sound.silent ? "" : options->sound.device,
                    .ptt = keyer != nullptr ? options->rig.pttType : "",
                    .pttLine = pttWhat,
                    .recordPath = options->sound.recordPath,
                    .headless = headless,
                    .levelDb = options->sound.levelGiven
                                   ? std::optional<double>(options->sound.levelDb)
                                   : std::nullopt});
      lookAtNotices();
    }
    if (options->tune) {
      foxtone::PlayTuningTone(program, options->sound.levelDb);
    } else {
      foxtone::RunProgram(program);
    }
  } catch (const foxtone::SignalExit& exit) {
    teardown.EndBySignal(exit.signal);
  } catch (const std::runtime_error& error) {
    // The terminal could not be taken over, or the run failed.
    return teardown.End(kStartFailed, error.what());
  }
  return teardown.End(0);
}
