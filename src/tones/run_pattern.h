#pragma once

#include "program/program.h"

namespace foxtone {

// The tone loop of a radio-orienteering fox: the pattern's repeats (onAir.settings.pattern) in
// place of the random tones, each a piece of its own on the air, a gap between two, with the
// periodic identification after every idInterval repeats (and the time guard's), each after a
// repeat, never inside one. The keying, the turns, the start and stop times and the time-out go
// as in the random tones. ESC, "E" or "e", read after each of its tones, hand on to StartProgram.
Next RunPattern(Program& program);

}  // namespace foxtone
