#include "screens/edit_message.h"

#include <array>
#include <string_view>

#include "cwid/message_file.h"
#include "platform/console/line_entry.h"
#include "program/end_program.h"

namespace foxtone {
namespace {

struct FixedRow {
  int row;
  int column;
  std::string_view text;
};
constexpr std::array<FixedRow, 8> kFixedRows = {{
    {1, 15, "             Q0RTY/7 Amateur Radio"},
    {3, 15, " Hidden Transmitter Sound and CW-ID'er Program"},
    {4, 15, "_______________________________________________"},
    {5, 10, "              CW.DAT file editor"},
    {6, 10, ""},
    // "<", two horizontal box lines and a lower right corner: the Enter key's arrow.
    {7, 15, "Press <\xC4\xC4\xD9 ENTER twice when done with text input."},
    {8, 1, " Usable charaters are ABC... or abcdefghijklmnopqrstuvwxyz 1234567890 ,-?./"},
    {10, 15, "Enter text below to be stored in the file CW.DAT:"},
}};

// Long enough for the second ENTER that row 7 asks for to arrive, so that it cannot end the
// wait before the operator has seen why the save failed.
constexpr int kFailurePauseMilliseconds = 500;

// Says below the entry what went wrong with the save and waits for a key.
void ReportSave(Console& console, const SaveResult& saved) {
  TextScreen& screen = console.Screen();
  screen.PrintText(saved.reason, Ending::LineEnd);
  screen.PrintText("Press any key to continue", Ending::LineEnd);
  console.Present();
  console.Pause(kFailurePauseMilliseconds);
  console.DropTypeahead();
  console.WaitKey();
}

}  // namespace

Next EditMessage(Program& program) {
  Console& console = program.platform.console;
  Files& files = program.platform.files;
  TextScreen& screen = console.Screen();

  // A missing CW.DAT exists, empty, from here on. Should it not be creatable, the text is still
  // asked for: the save below tries again and, should it fail too, says why.
  OpenMessageForWrite(files);

  screen.ClearScreen();
  for (const FixedRow& row : kFixedRows) {
    screen.MoveCursor(row.row, row.column);
    screen.PrintText(row.text, Ending::LineEnd);
  }
  screen.PrintText("", Ending::LineEnd);
  screen.PrintText("", Ending::LineEnd);

  const Entry<std::string> text = ReadLine(console, "Input text now:  ");
  if (text.broke) return BreakProgram(program);
  program.state.messageEdited = 1;
  const SaveResult saved = SaveMessage(files, text.value);
  // A failed save restarts without sending, so that the menu shows what the file really holds,
  // the old text. One that is in place but perhaps not yet on disk goes on as saved.
  if (!saved.reason.empty()) ReportSave(console, saved);
  if (!saved.ok) return Next::StartProgram;

  screen.ClearScreen();
  // A plain hand-on: the identification reads the new file back, keys it on the cleared screen
  // and, seeing messageEdited, restarts the program.
  return Next::SendId;
}

}  // namespace foxtone
