#pragma once

#include <string>

#include "program/program.h"

namespace foxtone {

// The endless stream of random tones, with the periodic identification. Hands on to
// StartProgram when the poll after a tone has read ESC, "E" or "e".
Next RunTones(Program& program);

// Whether a key read by the loop's poll stops it: ESC, "E" or "e".
bool StopsTheTones(const std::string& keyText);

// Where the program goes when the loop ends by itself (the stop time): the start-up and the
// menu, or without a screen the end of the program.
Next AfterTheLoop(const Program& program);

// The loop's identification: the time of day, the identification (SendId), the line's end.
// Returns where SendId hands on.
Next SendLoggedId(Program& program);

}  // namespace foxtone
