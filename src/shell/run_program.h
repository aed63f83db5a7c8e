#pragma once

#include "program/program.h"

namespace foxtone {

// Runs one operation and returns the one it hands control to.
Next RunOperation(Program& program, Next operation);

// Runs the program from its start until an operation hands on to Next::End. The call stack
// never grows with restarts: each operation returns before the next one runs.
void RunProgram(Program& program);

}  // namespace foxtone
