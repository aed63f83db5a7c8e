/*
 * Draws the menu once from the current program state, then turns key presses into the next
 * operation to run. ShowMenu stores each key in state.keyText, and DispatchKey reads it from
 * there, so the store has to come before the call. The chosen operation is only returned, not run
 * here; the caller's loop starts it after the menu has returned.
 */
#include "shell/show_menu.h"

#include <array>
#include <string_view>

#include "program/end_program.h"

namespace foxtone {
namespace {

constexpr int kMenuColumn = 15;
constexpr std::string_view kRule = "_______________________________________________";

struct MenuRow {
  int row;
  std::string_view text;
};
constexpr std::array<MenuRow, 12> kHeadRows = {{
    {2, "   Q0RTY/7  Amateur Radio Hidden Transmitter"},
    {3, "    Random Audio Tones and CW-ID'er Program"},
    {4, kRule},
    {5, "                 Program Menu"},
    {6, ""},
    {7, "            A  = Start Random Tones ONLY"},
    {8, "            B  = Create NEW CW.DAT file"},
    {9, "            C  = Toggle CW ID on"},
    {10, "            D  = ID'er timing set"},
    {11, "            E  = Restart Program"},
    {12, "           ESC = Quit Program or STOP Tones"},
    {13, kRule},
}};
// "<", two horizontal box lines and a lower right corner: the Enter key's arrow.
constexpr std::string_view kSelectionRow = "    Make your selection and press <\xC4\xC4\xD9 ENTER";

// The key is held as a capital: DispatchKey derives the small letter from it, so an entry given in
// lower case would miss its capital.
struct Command {
  char key;
  Next next;
};
// The menu's commands; every other key is no command.
constexpr std::array<Command, 5> kCommands = {{
    {'A', Next::RunTones},
    {'B', Next::EditMessage},
    {'C', Next::SendId},
    {'D', Next::SetIdTiming},
    {'E', Next::StartProgram},
}};

// Message, speed and interval are read once per call, so a change to them shows only when ShowMenu
// is entered again.
void DrawMenu(Program& program) {
  const ProgramState& state = program.state;
  TextScreen& screen = program.platform.console.Screen();
  for (const MenuRow& row : kHeadRows) {
    screen.MoveCursor(row.row, kMenuColumn);
    screen.PrintText(row.text, Ending::LineEnd);
  }
  screen.MoveCursor(14, kMenuColumn);
  screen.PrintText("", Ending::LineEnd);
  screen.MoveCursor(15, kMenuColumn);
  screen.PrintText("       This is the current CW.DAT file:", Ending::LineEnd);
  screen.MoveCursor(16, kMenuColumn);
  screen.PrintText("         >>>  ", Ending::None);
  screen.PrintText(state.shownMessage, Ending::None);
  screen.PrintText(" <<<", Ending::LineEnd);
  screen.MoveCursor(17, kMenuColumn);
  screen.PrintText("", Ending::LineEnd);
  screen.MoveCursor(18, kMenuColumn);
  screen.PrintText("         The CW ID speed is about", Ending::None);
  screen.PrintNumber(state.wpm);
  screen.PrintText("WPM.", Ending::LineEnd);
  screen.MoveCursor(19, kMenuColumn);
  screen.PrintText("    CW ID interval is", Ending::None);
  screen.PrintNumber(state.idInterval);
  screen.PrintText("PC timing counts.", Ending::LineEnd);
  screen.MoveCursor(22, kMenuColumn);
  screen.PrintText(kSelectionRow, Ending::LineEnd);
}

}  // namespace

std::optional<Next> DispatchKey(const Program& program) {
  const std::string& key = program.state.keyText;
  // An empty text or one of several characters is refused before key[0] is read.
  if (key.size() != 1) return std::nullopt;
  for (const Command& command : kCommands) {
    // The offset is 32 in ASCII: 'B' is 66, so 98, 'b', matches the same entry.
    if (key[0] == command.key || key[0] == command.key + ('a' - 'A')) return command.next;
  }
  return std::nullopt;
}

Next ShowMenu(Program& program) {
  program.platform.console.Screen().ClearScreen();
  program.state.tonesRunning = 0;
  DrawMenu(program);
  for (;;) {
    // Waiting for a key behaves like polling until one arrives, without spinning.
    program.state.keyText = program.platform.console.WaitKey();
    // Escape has no entry in kCommands, so without this test it would be ignored like an unknown
    // key.
    if (program.state.keyText == std::string(1, keys::kEscape)) return EndProgram(program);
    // A key that is no command leads back to the wait, with the menu left as drawn.
    if (std::optional<Next> next = DispatchKey(program)) return *next;
  }
}

}  // namespace foxtone
