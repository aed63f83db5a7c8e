#include "platform/console/text_screen.h"

#include <algorithm>
#include <charconv>

namespace foxtone {
namespace {

constexpr std::uint8_t kBlank = 0x20;
// Rows 1 to this one scroll; the last row stays where it is.
constexpr int kLastScrollingRow = 24;
// The print zones start here; a zone move that would reach column 71 ends the line instead.
constexpr std::array<int, 5> kZoneStarts = {1, 15, 29, 43, 57};

bool OnScreen(int row, int column) {
  return row >= 1 && row <= TextScreen::kRows && column >= 1 && column <= TextScreen::kColumns;
}

}  // namespace

TextScreen::TextScreen() { ClearScreen(); }

void TextScreen::ClearScreen() {
  for (auto& row : cells_) row.fill(kBlank);
  row_ = 1;
  column_ = 1;
  ++version_;
}

void TextScreen::MoveCursor(int row, int column) {
  // Callers stay within 1..25 and 1..80; clamping keeps a stray position from writing off the
  // model.
  row_ = std::clamp(row, 1, kRows);
  column_ = std::clamp(column, 1, kColumns);
  ++version_;
}

void TextScreen::SetCursor(int row, int column) {
  row_ = std::clamp(row, 1, kRows);
  column_ = std::clamp(column, 1, kColumns + 1);
  ++version_;
}

void TextScreen::ScrollUp() {
  std::copy(cells_.begin() + 1, cells_.begin() + kLastScrollingRow, cells_.begin());
  cells_[kLastScrollingRow - 1].fill(kBlank);
  ++scrolls_;
}

void TextScreen::LineEnd() {
  if (row_ >= kLastScrollingRow) {
    ScrollUp();
    row_ = kLastScrollingRow;
  } else {
    ++row_;
  }
  column_ = 1;
  ++version_;
}

void TextScreen::PutCharacter(std::uint8_t c) {
  // The wrap waits until a character needs the room, so that a line end right after column 80
  // moves down one row, not two.
  if (column_ > kColumns) LineEnd();
  cells_[static_cast<std::size_t>(row_ - 1)][static_cast<std::size_t>(column_ - 1)] = c;
  ++column_;
  ++version_;
}

void TextScreen::FitItem(std::size_t length) {
  const auto columnsLeft = static_cast<std::size_t>(kColumns + 1 - column_);
  if (column_ != 1 && length > columnsLeft) LineEnd();
}

void TextScreen::PrintText(std::string_view text, Ending ending) {
  FitItem(text.size());
  for (char c : text) PutCharacter(static_cast<std::uint8_t>(c));
  switch (ending) {
    case Ending::None:
      break;
    case Ending::LineEnd:
      LineEnd();
      break;
    case Ending::NextZone: {
      const auto next = std::find_if(kZoneStarts.begin(), kZoneStarts.end(),
                                     [this](int start) { return start > column_; });
      if (next == kZoneStarts.end()) {
        LineEnd();
      } else {
        while (column_ < *next) PutCharacter(kBlank);
      }
      break;
    }
  }
}

void TextScreen::PrintNumber(std::int16_t n) {
  // " 150 " or "-5 ": the sign place, the digits and one blank, printed as one item.
  char text[8];
  char* end = text;
  *end++ = n < 0 ? '-' : ' ';
  const int magnitude = n < 0 ? -static_cast<int>(n) : n;
  end = std::to_chars(end, text + sizeof text, magnitude).ptr;
  *end++ = ' ';
  PrintText(std::string_view(text, static_cast<std::size_t>(end - text)), Ending::None);
}

void TextScreen::SetCell(int row, int column, std::uint8_t c) {
  if (!OnScreen(row, column)) return;
  cells_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)] = c;
  ++version_;
}

std::uint8_t TextScreen::Cell(int row, int column) const {
  if (!OnScreen(row, column)) return kBlank;
  return cells_[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
}

std::string TextScreen::RowText(int row) const {
  if (row < 1 || row > kRows) return std::string(kColumns, static_cast<char>(kBlank));
  const auto& cells = cells_[static_cast<std::size_t>(row - 1)];
  return std::string(cells.begin(), cells.end());
}

}  // namespace foxtone
