#pragma once

#include <cstddef>
#include <string>

#include "platform/console/text_screen.h"

namespace foxtone {

// Key texts: one character for a key with a character code (ESC 27, ENTER 13, Backspace 8,
// Ctrl+C 3), or a zero byte followed by the PC scan code for the others.
namespace keys {
inline constexpr char kEscape = 27;
inline constexpr char kEnter = 13;
inline constexpr char kBackspace = 8;
inline constexpr char kCtrlC = 3;
inline constexpr unsigned char kScanUp = 72, kScanDown = 80, kScanLeft = 75, kScanRight = 77,
                               kScanHome = 71, kScanEnd = 79, kScanPageUp = 73, kScanPageDown = 81,
                               kScanInsert = 82, kScanDelete = 83, kScanF1 = 59, kScanF10 = 68,
                               kScanF11 = 133, kScanF12 = 134;
inline std::string Extended(unsigned char scan) {
  return std::string{'\0', static_cast<char>(scan)};
}
}  // namespace keys

// While the program is busy (the splash and its motif, a tone, an identification) at most this
// many keys wait, as in the PC's keyboard buffer; a key that finds it full is dropped with the
// bell. Keys that arrive while an entry or the menu reads them all go in (a paste is whole).
inline constexpr std::size_t kTypeaheadKeys = 15;

// The console: the text screen model and the keyboard. The real one renders the model on a
// terminal; the simulated one plays a key script on virtual time.
class Console {
 public:
  virtual ~Console() = default;

  virtual TextScreen& Screen() = 0;

  // Never waits, never echoes: "" when no key waits, otherwise the key's text.
  virtual std::string PollKey() = 0;
  // Waits for the next key without spinning; shows the current screen first.
  virtual std::string WaitKey() = 0;
  // Drops every key typed ahead.
  virtual void DropTypeahead() = 0;
  virtual void Bell() = 0;
  // The cursor is visible only while an entry waits for keys.
  virtual void SetCursorVisible(bool visible) = 0;
  // Shows the current screen (the real console also does this before every wait).
  virtual void Present() = 0;
  // A short pause that reads no keys.
  virtual void Pause(int milliseconds) = 0;
};

}  // namespace foxtone
