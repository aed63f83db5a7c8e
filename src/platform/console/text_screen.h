#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace foxtone {

// How a PrintText call ends.
enum class Ending { LineEnd, None, NextZone };

// The 80x25 text screen: code page 437 bytes and a cursor, with the console's layout rules
// (fit rule, print zones, line ends, scrolling of rows 1-24 while row 25 stays).
// Rows and columns count from 1.
class TextScreen {
 public:
  static constexpr int kRows = 25;
  static constexpr int kColumns = 80;

  TextScreen();

  void ClearScreen();
  void MoveCursor(int row, int column);
  void PrintText(std::string_view text, Ending ending);
  void PrintNumber(std::int16_t n);

  // Writes one byte at the cursor and advances it, wrapping beyond column 80 (line entry echo).
  void PutCharacter(std::uint8_t c);
  // A line end: column 1 of the next row, scrolling rows 1-24 from row 24 or 25.
  void LineEnd();
  // Writes one byte at a position without moving the cursor (line entry redraws); a position
  // off the screen is ignored.
  void SetCell(int row, int column, std::uint8_t c);
  // Puts the cursor anywhere MoveCursor can, and also in column 81 (wrap pending), so that line
  // entry can return to the end of an entry that fills its last row.
  void SetCursor(int row, int column);

  std::uint8_t Cell(int row, int column) const;  // a blank off the screen
  std::string RowText(int row) const;            // the 80 bytes of a row
  int CursorRow() const { return row_; }
  // 1..80, or 81 right after a character was written in column 80 (the wrap is pending).
  int CursorColumn() const { return column_; }
  // Bumped on every change, so a renderer can tell when to redraw.
  std::uint64_t Version() const { return version_; }
  // How many times rows 1-24 have scrolled, so line entry can follow its start up the screen.
  std::uint64_t ScrollCount() const { return scrolls_; }

 private:
  std::array<std::array<std::uint8_t, kColumns>, kRows> cells_;
  int row_ = 1;
  int column_ = 1;
  std::uint64_t version_ = 0;
  std::uint64_t scrolls_ = 0;

  void ScrollUp();
  void FitItem(std::size_t length);
};

}  // namespace foxtone
