/*
 * Sends one prepared repeat over and over, tone by tone, with an identification between repeats
 * when one is due. RunTones enters it after resetting the loop's state. Once Enter has succeeded,
 * every way out calls Leave first; a refused Enter returns without it.
 */
#include "tones/run_pattern.h"

#include <cstdlib>
#include <limits>

#include "cwid/morse_pattern.h"
#include "platform/sound/tone_queue.h"
#include "tones/run_tones.h"
#include "tones/tone_loop_on_air.h"

namespace foxtone {

Next RunPattern(Program& program) {
  ProgramState& state = program.state;
  Platform& platform = program.platform;
  const PatternSettings& pattern = state.onAir.settings.pattern;
  const PatternRepeat repeat = LayOutRepeat(pattern, state.cwToneHz);

  ToneLoopOnAir onAir(program);
  onAir.SeparatePieces(RepeatGapPeriods(pattern));
  if (!onAir.Enter()) return AfterTheLoop(program);
  for (;;) {
    state.keyText = platform.console.PollKey();
    if (StopsTheTones(state.keyText)) {
      onAir.Leave();
      return Next::StartProgram;
    }
    if (!onAir.BeforePiece(repeat.periods, "repeat")) {
      onAir.Leave();
      return AfterTheLoop(program);
    }
    for (const PatternTone& tone : repeat.tones) {
      PlayValidTone(platform.tones, tone.hz, tone.ticks);
      // A stop key ends the repeat at the tone it came in: a repeat lasts seconds.
      state.keyText = platform.console.PollKey();
      if (StopsTheTones(state.keyText)) {
        onAir.Leave();
        return Next::StartProgram;
      }
    }
    // The repeats count as the random tones do for the identification's interval.
    if (state.tonesSinceId < std::numeric_limits<std::int32_t>::max()) ++state.tonesSinceId;

    // The sign of the interval is ignored: -150 and 150 are both due at a count of 150, and 0
    // after each repeat. Widening before abs lets -32768 become 32768.
    if (state.idEnabled >= 1 &&
        (std::abs(std::int32_t{state.idInterval}) <= state.tonesSinceId || onAir.IdGuardDue())) {
      if (!onAir.BeforeId()) {
        onAir.Leave();
        return AfterTheLoop(program);
      }
      const Next after = SendLoggedId(program);
      // RunTones here means carry on with this loop; any other value ends it and is passed to the
      // caller.
      if (after != Next::RunTones) {
        onAir.Leave();
        return after;
      }
    }
  }
}

}  // namespace foxtone
