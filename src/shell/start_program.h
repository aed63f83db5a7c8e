#pragma once

#include "program/program.h"

namespace foxtone {

// The start and every restart: flags cleared, splash and opening motif, default settings,
// the display copy of the message loaded; then the menu.
Next StartProgram(Program& program);

void ShowSplash(Program& program);
void PlayOpeningMotif(Program& program);

}  // namespace foxtone
