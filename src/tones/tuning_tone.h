#pragma once

#include <cstdint>
#include <string>

#include "program/program.h"

namespace foxtone {

// The identification's pitch (StartProgram's cwToneHz): the same square wave through the same
// synthesis, so the tone's level is the identification's.
inline constexpr std::int16_t kTuningToneHz = 1200;
// The longest a tuning tone plays: a keyed carrier without an identification must not run on.
inline constexpr int kTuningSeconds = 60;

// The screen's one line while a tuning tone plays at `levelDb`, keyed or not.
std::string TuningLine(double levelDb, bool keyed);

// foxtone --tune: a steady tone of kTuningToneHz to set the transmitter's deviation by, played
// until any key, or kTuningSeconds, with TuningLine on a clear screen. When keying is set, the
// transmitter is keyed for it as for the tone loop, the lead before it and the tail after.
void PlayTuningTone(Program& program, double levelDb);

}  // namespace foxtone
