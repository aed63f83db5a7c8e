#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>

namespace foxtone {

// What it takes to give the terminal back without the program's help: the modes found at the
// start and the bytes that undo the screen's modes, armed while the program holds the terminal.
struct TerminalRescue {
  std::atomic<bool> armed{false};
  termios saved{};
  char bytes[256] = {};
  std::size_t length = 0;
};

// The rescue of this process; after StartGuard() it lies in memory shared with the guard (see
// guard.cpp).
TerminalRescue& SharedTerminalRescue();

// Puts the terminal on standard input and output back from `rescue` if it is armed, and
// disarms it; whether it was. Async-signal-safe.
bool RescueTerminal(TerminalRescue& rescue);

}  // namespace foxtone
