#include "screens/set_id_timing.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/console/line_entry.h"
#include "program/end_program.h"

namespace foxtone {
namespace {

constexpr int kColumn = 15;
constexpr std::int16_t kDefaultInterval = 150;
constexpr std::int16_t kDefaultWpm = 20;
constexpr std::int16_t kMaxWpm = 20;

struct FixedRow {
  int row;
  std::string_view text;
};
// The trailing blanks belong to the texts.
constexpr std::array<FixedRow, 15> kFixedRows = {{
    {2, "           Q0RTY/7 Amateur Radio"},
    {3, " Hidden Transmitter Sound and CW-ID'er Program"},
    {4, "_______________________________________________"},
    {5, "              Computer timing counts"},
    {6, "                 (approximate) "},
    {7, "               1 min   [ 150 ] default "},
    {8, "               2 min     300   "},
    {9, "               3 min     450   "},
    {10, "               4 min     600   "},
    {11, "               5 min     750   "},
    {12, "               9 min    1350   "},
    {13, ""},
    {14, "       Code Speed in Words per Minute"},
    {15, "        Any speed from 1 - [ 20 ] WPM"},
    {16, ""},
}};

// The magnitude in 16-bit two's complement: -32768 has no positive form and stays -32768.
std::int16_t Magnitude(std::int16_t value) {
  return static_cast<std::int16_t>(value < 0 ? -value : value);
}

void PrintSettingsRow(TextScreen& screen, int row, std::string_view lead, std::int16_t interval,
                      std::int16_t wpm) {
  screen.MoveCursor(row, kColumn);
  screen.PrintText(lead, Ending::None);
  screen.PrintNumber(interval);
  screen.PrintText("at about", Ending::None);
  screen.PrintNumber(wpm);
  screen.PrintText("WPM.", Ending::LineEnd);
}

}  // namespace

Next SetIdTiming(Program& program) {
  ProgramState& state = program.state;
  Console& console = program.platform.console;
  TextScreen& screen = console.Screen();

  screen.ClearScreen();
  state.idEnabled = 1;
  for (const FixedRow& row : kFixedRows) {
    screen.MoveCursor(row.row, kColumn);
    screen.PrintText(row.text, Ending::LineEnd);
  }
  PrintSettingsRow(screen, 17, "  Current timing count", state.idInterval, state.wpm);
  screen.MoveCursor(18, kColumn);
  screen.PrintText("", Ending::LineEnd);

  // A refused entry writes its messages on the rows below; the next rows keep their places.
  screen.MoveCursor(19, kColumn);
  const Entry<std::int16_t> interval = ReadInteger(console, "  Enter CW ID PC timing count");
  if (interval.broke) return BreakProgram(program);
  state.idInterval = interval.value;
  screen.MoveCursor(20, kColumn);
  const Entry<std::int16_t> wpm = ReadInteger(console, "  Enter CW ID WPM");
  if (wpm.broke) return BreakProgram(program);
  state.wpm = wpm.value;

  // Only magnitudes are checked; an accepted value keeps the sign it was typed with.
  if (Magnitude(state.idInterval) <= 0) state.idInterval = kDefaultInterval;
  if (Magnitude(state.wpm) < 1 || Magnitude(state.wpm) > kMaxWpm) state.wpm = kDefaultWpm;

  PrintSettingsRow(screen, 21, "  Timing count is", Magnitude(state.idInterval),
                   Magnitude(state.wpm));
  screen.MoveCursor(23, kColumn);
  screen.PrintText("          Press any key to continue", Ending::LineEnd);

  // Any key goes on; it is not kept, so the menu never sees it.
  console.WaitKey();
  return Next::ShowMenu;
}

}  // namespace foxtone
