#include "tones/tuning_tone.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "onair/keying.h"
#include "platform/sound/tone_queue.h"

namespace foxtone {
namespace {

// The tone is queued in pieces this long (66 periods, 113 ms), each followed by a look at the
// keys: a key ends it within about a piece. Sounding pieces follow each other without a fade,
// the square wave's phase running on, so the pieces make one steady tone.
constexpr float kPieceTicks = 2.0f;

}  // namespace

std::string TuningLine(double levelDb, bool keyed) {
  // To the hundredth of a dB, without trailing zeros: -12, -12.5, -12.25.
  const long hundredths = std::lround(levelDb * 100.0);
  std::string level = std::to_string(std::labs(hundredths) / 100);
  if (const long fraction = std::labs(hundredths) % 100; fraction != 0) {
    level += fraction % 10 == 0 ? "." + std::to_string(fraction / 10)
                                : (fraction < 10 ? ".0" : ".") + std::to_string(fraction);
  }
  if (hundredths < 0) level = "-" + level;
  return "Tuning: " + std::to_string(kTuningToneHz) + " Hz at " + level + " dB" +
         (keyed ? ", transmitter keyed" : "") + ". Any key ends it, " +
         std::to_string(kTuningSeconds) + " s at most.";
}

void PlayTuningTone(Program& program, double levelDb) {
  Platform& platform = program.platform;
  Console& console = platform.console;
  TextScreen& screen = console.Screen();
  screen.ClearScreen();
  screen.PrintText(TuningLine(levelDb, program.state.onAir.settings.keying), Ending::None);
  console.Present();
  // Only a key pressed while the tone is on the screen ends it.
  console.DropTypeahead();

  BeginKeyed(program);
  // Counted from where the tone begins, after the lead.
  std::optional<std::int64_t> until;
  for (;;) {
    PlayValidTone(platform.tones, kTuningToneHz, kPieceTicks);
    const Tone piece = platform.tones.LastTone();
    if (!until) until = piece.startPeriod + PeriodsOfMs(std::int64_t{kTuningSeconds} * 1000);
    if (!console.PollKey().empty() || piece.EndPeriod() >= *until) break;
  }
  EndKeyed(program);
}

}  // namespace foxtone
