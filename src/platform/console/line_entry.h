#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console/console.h"

namespace foxtone {

inline constexpr std::size_t kMaxEntryBytes = 255;

// The result of a prompted entry. `broke` is set when Ctrl+C ended the entry: "*Break*" has been
// written and the caller must end the program (BreakProgram).
template <typename T>
struct Entry {
  T value{};
  bool broke = false;
};

// Writes the prompt and "? ", reads entries until one is a number in range, writes a line end.
Entry<std::int16_t> ReadInteger(Console& console, std::string_view prompt);
// Writes the prompt, reads one entry, writes a line end; the text as typed.
Entry<std::string> ReadLine(Console& console, std::string_view prompt);

// The line editor itself, after the prompt: echo, overwrite and insert, editing keys, the bell
// past 255 bytes, ENTER ends, Ctrl+C breaks. Used by both reads.
Entry<std::string> EditEntry(Console& console);

}  // namespace foxtone
