#include "tones/run_tones.h"

#include <cstdlib>
#include <exception>
#include <limits>
#include <string>

#include "cwid/send_id.h"
#include "platform/sound/tone_queue.h"
#include "tones/run_pattern.h"
#include "tones/tone_draws.h"
#include "tones/tone_loop_on_air.h"

namespace foxtone {
bool StopsTheTones(const std::string& keyText) {
  return keyText == std::string(1, keys::kEscape) || keyText == "E" || keyText == "e";
}

Next SendLoggedId(Program& program) {
  TextScreen& screen = program.platform.console.Screen();
  screen.PrintText(TimeOfDayText(program.platform.timeOfDay), Ending::NextZone);
  program.platform.log.IdBegins();
  const Next after = SendId(program);
  program.platform.log.IdSent(program.state.idMessage);
  if (after == Next::RunTones) screen.PrintText("", Ending::LineEnd);
  return after;
}

Next AfterTheLoop(const Program& program) {
  return program.state.start.headless ? Next::End : Next::StartProgram;
}

namespace {

// The loop in the log: its settings as it begins, why it ends as it ends, except on the way out
// by a signal or an error, which the program's end tells.
class LoopInLog {
 public:
  explicit LoopInLog(Program& program)
      : program_(program), exceptions_(std::uncaught_exceptions()) {
    program.platform.log.TonesBegin(program.state);
  }
  ~LoopInLog() {
    if (std::uncaught_exceptions() > exceptions_) return;
    program_.platform.log.TonesEnd(StopsTheTones(program_.state.keyText));
  }
  LoopInLog(const LoopInLog&) = delete;
  LoopInLog& operator=(const LoopInLog&) = delete;

 private:
  Program& program_;
  int exceptions_;
};

}  // namespace

Next RunTones(Program& program) {
  ProgramState& state = program.state;
  Platform& platform = program.platform;
  TextScreen& screen = platform.console.Screen();

  state.toneCounter = kFirstToneCounter;
  state.durationSpan = kDurationSpan;
  state.tonesRunning = 1;
  state.keyText.clear();
  screen.ClearScreen();
  const LoopInLog inLog(program);
  // A fox of radio orienteering sends its pattern instead.
  if (state.onAir.settings.pattern.On()) return RunPattern(program);
  // Keying and schedules, from the command line: nothing unless asked for.
  ToneLoopOnAir onAir(program);
  if (!onAir.Enter()) return AfterTheLoop(program);

  for (;;) {
    // Only the third poll of the pass before is ever tested.
    if (StopsTheTones(state.keyText)) {
      onAir.Leave();
      return Next::StartProgram;
    }
    const PitchDraw pitch = DrawPitch(platform.random, state.toneCounter);
    state.keyText = platform.console.PollKey();
    const LengthDraw length = DrawLength(platform.random, state.durationSeed, state.durationSpan);
    state.keyText = platform.console.PollKey();
    if (!onAir.BeforeTone(length.toneTicks)) {
      onAir.Leave();
      return AfterTheLoop(program);
    }
    // Returns as this tone becomes the next to start: the rest of the pass runs while the tone
    // before it ends.
    PlayValidTone(platform.tones, static_cast<std::int16_t>(pitch.toneHz),
                  static_cast<float>(length.toneTicks));
    platform.log.Tone();
    state.keyText = platform.console.PollKey();

    ++state.toneCounter;
    // 32 bits never wrap in use (a tone lasts at least a tick: 2^31 tones take four years);
    // held at the top rather than overflow.
    if (state.tonesSinceId < std::numeric_limits<std::int32_t>::max()) ++state.tonesSinceId;

    if (state.idEnabled >= 1 &&
        (std::abs(std::int32_t{state.idInterval}) <= state.tonesSinceId || onAir.IdGuardDue())) {
      if (!onAir.BeforeId()) {
        onAir.Leave();
        return AfterTheLoop(program);
      }
      const Next after = SendLoggedId(program);
      if (after != Next::RunTones) {
        onAir.Leave();
        return after;
      }
    }
    if (state.toneCounter >= kToneCounterWrap) state.toneCounter = kFirstToneCounter;
  }
}

}  // namespace foxtone
