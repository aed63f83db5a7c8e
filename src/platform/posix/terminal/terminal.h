#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/console/console.h"
#include "platform/console/key_decoder.h"
#include "platform/console/text_screen.h"

namespace foxtone {

// Whether standard input is a terminal (foxtone needs one for its keys).
bool StandardInputIsTerminal();

// The console on the real terminal (ncurses): renders the screen model through the code page
// 437 glyphs and reads keys from standard input in raw mode, so Ctrl+C is key 3.
class Terminal : public Console {
 public:
  // Takes over the terminal on standard input and output; throws std::runtime_error when they
  // are no terminal it can drive. Library noise on stderr goes to /dev/null until Restore().
  Terminal();
  ~Terminal() override;
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  TextScreen& Screen() override { return screen_; }
  std::string PollKey() override;
  std::string WaitKey() override;
  void DropTypeahead() override;
  void Bell() override;
  void SetCursorVisible(bool visible) override;
  // Redraws only what changed since the last call (everything after a resize or a stop).
  void Present() override;
  void Pause(int milliseconds) override;

  // The program is about to wait in a tone: the screen is shown and, the program being busy, at
  // most kTypeaheadKeys keys wait; the rest are dropped with the bell.
  void BeforeToneWait();
  // Takes what standard input has for a busy program, as the keyboard buffer does (see
  // BeforeToneWait), and turns a hang-up into a termination. For the descriptor InputFd() while a
  // tone waits.
  void ReadDuringToneWait();
  static int InputFd();

  // A one-line notice in reverse video over row 25; "" removes it.
  void SetNotice(std::string text);
  // Asks `source` for the notice at every redraw and at least once a second while a key is
  // awaited, so a sound device lost or found later shows at once.
  void SetNoticeSource(std::function<std::string()> source);
  // Puts the terminal back as it was found (modes, cursor, alternate screen, stderr). Safe to
  // call more than once; the destructor calls it.
  void Restore();

 private:
  struct Curses;
  using Deadline = std::chrono::steady_clock::time_point;

  // Reads what standard input has, or requests termination when it hung up.
  void ServeInput(short events);
  void ReadInput();
  void ExpireEscape();
  void BoundTypeahead();
  std::string TakeKey();
  void ApplySize();
  void Draw();
  void Suspend();
  void Resume();

  TextScreen screen_;
  KeyDecoder decoder_;
  std::deque<std::string> keys_;
  Deadline escapeDeadline_{};
  std::unique_ptr<Curses> curses_;
  std::string notice_;
  std::function<std::string()> noticeSource_;
  bool active_ = false;
  bool suspended_ = false;
  bool cursorVisible_ = false;
  // What the terminal shows, to tell whether Present() has anything to do.
  bool dirty_ = true;
  bool clearFirst_ = true;
  std::uint64_t drawnVersion_ = 0;
  int drawnRow_ = 0;
  int drawnColumn_ = 0;
  bool drawnCursorVisible_ = false;
  // A resize waits for the next frame, so a storm of them redraws at most once a frame.
  bool resizeWaiting_ = false;
  Deadline nextResizeAt_{};
};

}  // namespace foxtone
