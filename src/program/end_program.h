#pragma once

#include "program/program.h"

namespace foxtone {

// ESC in the menu: the sound stops; the caller of the loop puts the terminal back and the
// program ends with exit code 0, the screen keeping the menu.
Next EndProgram(Program& program);

// Ctrl+C in a prompted entry, after the entry has written "*Break*": the sound stops, the
// operator is asked for one key, and the program ends with exit code 0.
Next BreakProgram(Program& program);

}  // namespace foxtone
