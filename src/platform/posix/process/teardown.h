#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace foxtone {

// The program's way out, the same in the same order whichever way it ends (the menu's end, the
// stop time, an error, a signal): the transmitter unkeyed, then the sound ended with the
// recording written out, then the terminal given back. A signal that arrives meanwhile lets it
// finish; a further one, or a way out that outlasts the bound, ends the process by the
// emergency actions (see InstallSignalHandlers).
class Teardown {
 public:
  struct Steps {
    // False when the rig does not answer: the process then ends without waiting for it (the
    // guard tries the rig once more).
    std::function<bool()> unkey;
    std::function<void()> endSound;
    std::function<void()> giveBackTerminal;
  };

  // `bound` counts from the first termination signal, or from the start of the teardown.
  Teardown(Steps steps, std::chrono::milliseconds bound);

  // Tears down, then says `complaint` (if any) on standard error; `status`, for main to return.
  // When the rig hangs, ends the process with `status` at once instead, without the library
  // teardown that would wait beside the hung call.
  int End(int status, const std::string& complaint = {});

  // Tears down and ends the process the way `signal` does.
  [[noreturn]] void EndBySignal(int signal);

 private:
  // Whether the transmitter was unkeyed. Runs the steps once.
  bool Run();

  Steps steps_;
  bool ran_ = false;
  bool unkeyed_ = false;
};

}  // namespace foxtone
