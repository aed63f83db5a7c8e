#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/console/console.h"
#include "platform/console/text_screen.h"

namespace foxtone {

// Thrown by the headless console's WaitKey: a program with no one at it has reached a screen
// that waits for a key (the loop never leads there), and would wait for ever.
struct NoKeyToWaitFor : std::runtime_error {
  NoKeyToWaitFor() : std::runtime_error("no terminal: the program waits for a key") {}
};

// The console of a program that runs with no one at it: a screen model that nobody sees, and
// no keys. Nothing is drawn and nothing is read; `atPoll` runs at every poll of the tone loop
// (the real program serves its signals and looks at the notices there).
class HeadlessConsole : public Console {
 public:
  explicit HeadlessConsole(std::function<void()> atPoll = {}) : atPoll_(std::move(atPoll)) {}

  TextScreen& Screen() override { return screen_; }
  std::string PollKey() override;
  // Throws NoKeyToWaitFor.
  std::string WaitKey() override;
  void DropTypeahead() override {}
  void Bell() override {}
  void SetCursorVisible(bool) override {}
  void Present() override {}
  // Nobody to show anything to: returns at once.
  void Pause(int) override {}

 private:
  TextScreen screen_;
  std::function<void()> atPoll_;
};

}  // namespace foxtone
