#include "program/end_program.h"

namespace foxtone {
namespace {
constexpr int kBreakPauseMilliseconds = 500;
}

Next EndProgram(Program& program) {
  // No file is held open between operations, so only the sound needs stopping.
  program.platform.tones.Silence();
  return Next::End;
}

Next BreakProgram(Program& program) {
  Console& console = program.platform.console;
  program.platform.tones.Silence();
  TextScreen& screen = console.Screen();
  screen.LineEnd();
  screen.PrintText("Hit any key to return to system", Ending::None);
  console.Present();
  console.Pause(kBreakPauseMilliseconds);
  console.DropTypeahead();
  console.WaitKey();
  screen.LineEnd();
  console.Present();
  return Next::End;
}

}  // namespace foxtone
