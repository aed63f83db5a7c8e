#include "platform/console/line_entry.h"

#include <algorithm>
#include <vector>

#include "platform/console/number_grammar.h"

namespace foxtone {
namespace {

struct Place {
  int row = 0;
  int column = 0;
};

// One entry being typed. It owns the cells it has echoed into and remembers where each one is,
// because the echo wraps and scrolls, and a scroll moves cells already shown up the screen.
class LineEditor {
 public:
  explicit LineEditor(Console& console)
      : console_(console),
        screen_(console.Screen()),
        scrollsSeen_(screen_.ScrollCount()),
        start_{screen_.CursorRow(), screen_.CursorColumn()} {}

  Entry<std::string> Run();

 private:
  void TypeCharacter(char c);
  void ExtendedKey(unsigned char scan);
  // Rewrites the entry's cells from `from` on (the text, then blanks where it was longer) and
  // puts the cursor back at the editing place.
  void Redraw(std::size_t from);
  void PlaceCursor(std::size_t index);
  // Right after the last typed character, so a line end there moves down one row only.
  void PlaceAfterText();
  // Echoes one more cell after the last one, letting the screen wrap and scroll.
  void Grow(char c);
  void FollowScrolls();

  Console& console_;
  TextScreen& screen_;
  std::uint64_t scrollsSeen_;
  // Where the entry began: column 81 when the prompt filled its row, so that an empty entry's
  // line end moves down one row only.
  Place start_;
  std::string text_;
  std::size_t cursor_ = 0;
  bool inserting_ = false;
  // Where each cell echoed so far stands; never shrinks, so blanked cells can be reused.
  std::vector<Place> cells_;
};

Entry<std::string> LineEditor::Run() {
  console_.SetCursorVisible(true);
  Entry<std::string> entry;
  for (;;) {
    const std::string key = console_.WaitKey();
    if (key.size() == 2 && key[0] == '\0') {
      ExtendedKey(static_cast<unsigned char>(key[1]));
    } else if (key.size() == 1) {
      const char c = key[0];
      if (c == keys::kEnter) {
        PlaceAfterText();
        screen_.LineEnd();
        entry.value = text_;
        break;
      }
      if (c == keys::kCtrlC) {
        PlaceAfterText();
        console_.DropTypeahead();
        for (char b : std::string_view("*Break*"))
          screen_.PutCharacter(static_cast<std::uint8_t>(b));
        entry.value = text_;
        entry.broke = true;
        break;
      }
      TypeCharacter(c);
    }
  }
  console_.SetCursorVisible(false);
  return entry;
}

void LineEditor::TypeCharacter(char c) {
  if (c == keys::kBackspace) {
    if (cursor_ == 0) return;
    text_.erase(--cursor_, 1);
    Redraw(cursor_);
    return;
  }
  if (c == keys::kEscape) {
    inserting_ = false;
    text_.clear();
    cursor_ = 0;
    Redraw(0);
    return;
  }
  // Other control codes are dropped: a stray Ctrl+J would put a line feed into CW.DAT.
  if (static_cast<unsigned char>(c) < 0x20) return;

  if (inserting_ || cursor_ == text_.size()) {
    if (text_.size() >= kMaxEntryBytes) {
      console_.Bell();
      return;
    }
    text_.insert(cursor_, 1, c);
  } else {
    text_[cursor_] = c;
  }
  ++cursor_;
  Redraw(cursor_ - 1);
}

void LineEditor::ExtendedKey(unsigned char scan) {
  switch (scan) {
    case keys::kScanInsert:
      inserting_ = true;
      return;
    case keys::kScanDelete:
      if (cursor_ < text_.size()) {
        text_.erase(cursor_, 1);
        Redraw(cursor_);
      }
      return;
    case keys::kScanLeft:
      if (cursor_ > 0) --cursor_;
      break;
    case keys::kScanRight:
      if (cursor_ < text_.size()) ++cursor_;
      break;
    case keys::kScanHome:
      cursor_ = 0;
      break;
    case keys::kScanEnd:
      cursor_ = text_.size();
      break;
    default:
      return;  // other function and cursor keys do nothing here
  }
  inserting_ = false;
  PlaceCursor(cursor_);
}

void LineEditor::Redraw(std::size_t from) {
  const std::size_t end = std::max(text_.size(), cells_.size());
  for (std::size_t i = from; i < end; ++i) {
    const char c = i < text_.size() ? text_[i] : ' ';
    if (i < cells_.size()) {
      screen_.SetCell(cells_[i].row, cells_[i].column, static_cast<std::uint8_t>(c));
    } else {
      Grow(c);
    }
  }
  PlaceCursor(cursor_);
}

void LineEditor::PlaceCursor(std::size_t index) {
  if (index < cells_.size()) {
    screen_.SetCursor(cells_[index].row, cells_[index].column);
  } else if (!cells_.empty()) {
    screen_.SetCursor(cells_.back().row, cells_.back().column + 1);
  } else {
    screen_.SetCursor(start_.row, start_.column);
  }
}

void LineEditor::PlaceAfterText() {
  if (text_.empty()) {
    screen_.SetCursor(start_.row, start_.column);
  } else {
    const Place& last = cells_[text_.size() - 1];
    screen_.SetCursor(last.row, last.column + 1);
  }
}

void LineEditor::Grow(char c) {
  if (cells_.empty()) {
    screen_.SetCursor(start_.row, start_.column);
  } else {
    screen_.SetCursor(cells_.back().row, cells_.back().column + 1);
  }
  screen_.PutCharacter(static_cast<std::uint8_t>(c));
  FollowScrolls();
  cells_.push_back({screen_.CursorRow(), screen_.CursorColumn() - 1});
}

void LineEditor::FollowScrolls() {
  const std::uint64_t scrolls = screen_.ScrollCount();
  if (scrolls == scrollsSeen_) return;
  const int rowsUp = static_cast<int>(scrolls - scrollsSeen_);
  scrollsSeen_ = scrolls;
  // Row 25 does not scroll; a cell that scrolls off the top is simply never drawn again.
  if (start_.row < TextScreen::kRows) start_.row -= rowsUp;
  for (Place& place : cells_) {
    if (place.row < TextScreen::kRows) place.row -= rowsUp;
  }
}

}  // namespace

Entry<std::string> EditEntry(Console& console) { return LineEditor(console).Run(); }

Entry<std::string> ReadLine(Console& console, std::string_view prompt) {
  console.Screen().PrintText(prompt, Ending::None);
  return EditEntry(console);
}

Entry<std::int16_t> ReadInteger(Console& console, std::string_view prompt) {
  TextScreen& screen = console.Screen();
  std::string question(prompt);
  question += "? ";
  for (;;) {
    screen.PrintText(question, Ending::None);
    const Entry<std::string> typed = EditEntry(console);
    if (typed.broke) return {0, true};
    const ParsedNumber number = ParseNumber(typed.value);
    if (number.kind == ParsedNumber::Kind::Value) return {number.value, false};
    // The line end after the entry has been written; the messages follow on the next rows.
    if (number.kind == ParsedNumber::Kind::Overflow) screen.PrintText("Overflow", Ending::LineEnd);
    screen.PrintText("Redo from start", Ending::LineEnd);
  }
}

}  // namespace foxtone
