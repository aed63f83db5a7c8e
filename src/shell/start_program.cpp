#include "shell/start_program.h"

#include <array>
#include <string_view>

#include "cwid/message_file.h"
#include "onair/keying.h"
#include "platform/sound/tone_queue.h"

namespace foxtone {
namespace {

constexpr int kSplashFirstRow = 5;
constexpr int kSplashColumn = 15;
constexpr std::array<std::string_view, 13> kSplashRows = {
    " *************************************************",
    " ",
    " *************************************************",
    " *        Random Tone Generator Program          *",
    " *  with CW Message ID'er that can be time set.  *",
    " *     Intended for Hidden Transmitter Hunts     *",
    " *                                               *",
    " *                                               *",
    " *                 Version 1a                    *",
    " *                                               *",
    " *                                               *",
    " *                                               *",
    " *************************************************",
};

struct MotifNote {
  std::int16_t hz;
  float ticks;
};
constexpr std::array<MotifNote, 5> kMotif = {{
    {880, 5.0f},
    {988, 5.0f},
    {784, 8.0f},
    {392, 8.0f},
    {587, 15.0f},
}};
constexpr int kMotifRests = 10;
constexpr float kMotifRestTicks = 5.0f;

}  // namespace

void ShowSplash(Program& program) {
  TextScreen& screen = program.platform.console.Screen();
  int row = kSplashFirstRow;
  for (std::string_view text : kSplashRows) {
    screen.MoveCursor(row++, kSplashColumn);
    screen.PrintText(text, Ending::LineEnd);
  }
}

void PlayOpeningMotif(Program& program) {
  for (const MotifNote& note : kMotif) PlayValidTone(program.platform.tones, note.hz, note.ticks);
  for (int rest = 1; rest <= kMotifRests; ++rest) {
    PlayValidTone(program.platform.tones, kRestCode, kMotifRestTicks);
  }
}

Next StartProgram(Program& program) {
  ProgramState& state = program.state;
  TextScreen& screen = program.platform.console.Screen();

  screen.ClearScreen();
  state.idEnabled = 0;
  state.keyText.clear();
  state.messageEdited = 0;
  state.idMessage.clear();
  state.shownMessage.clear();

  ShowSplash(program);
  // The motif is not for the air: it follows the last keyed stretch's tail.
  QuietUntilUnkeyed(program);
  PlayOpeningMotif(program);
  // The last rest is still sounding: the menu is drawn while it runs on.
  screen.ClearScreen();

  state.cwToneHz = 1200;
  state.wpm = 20;
  state.idInterval = 150;
  LoadMessage(program.platform.files, state.shownMessage, /*startUp=*/true);
  // The command line's settings hold at every start, as if set on the timing screen.
  if (state.start.idInterval) state.idInterval = *state.start.idInterval;
  if (state.start.wpm) state.wpm = *state.start.wpm;
  if (state.start.IdentifiesFromStart()) state.idEnabled = 1;
  // --auto: the loop follows the program's load. A restart from the loop shows the menu, where
  // the operator who pressed ESC or E wants to be.
  if (state.start.autoStart && !state.start.autoStarted) {
    state.start.autoStarted = true;
    return Next::RunTones;
  }
  return Next::ShowMenu;
}

}  // namespace foxtone
