#pragma once

#include "program/program.h"

namespace foxtone {

// The endless stream of random tones, with the periodic identification. Hands on to
// StartProgram when the poll after a tone has read ESC, "E" or "e".
Next RunTones(Program& program);

// The loop's identification: the time of day, the identification (SendId), the line's end.
// Returns where SendId hands on.
Next SendLoggedId(Program& program);

}  // namespace foxtone
