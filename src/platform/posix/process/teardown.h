#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace foxtone {

// The exit status of a program that ended by itself or by an error but could not unkey the
// transmitter: it may still be on the air.
inline constexpr int kUnkeyFailedStatus = 3;

// The program's way out, the same in the same order whichever way it ends (the menu's end, the
// stop time, an error, a signal): the transmitter unkeyed, then the sound ended with the
// recording written out, then the terminal given back, then the report of how it ended. A signal
// that arrives meanwhile lets it finish; a further one, or a way out that outlasts the bound, ends
// the process by the emergency actions (see InstallSignalHandlers).
class Teardown {
 public:
  // How the program ends, for whoever tells of it last (the log).
  struct Outcome {
    int signal = 0;            // the termination signal it ends by, 0 for none
    int status = 0;            // the exit status it ends with otherwise
    std::string complaint;     // the error it ends by, "" for none
    std::string unkeyFailure;  // "" once the transmitter was unkeyed
  };
  struct Steps {
    // "" once the transmitter is unkeyed; otherwise what went wrong, naming the rig (it does
    // not answer). The process then ends without waiting for it, says so on standard error,
    // and leaves the unkeying to the guard.
    std::function<std::string()> unkey;
    std::function<void()> endSound;
    std::function<void()> giveBackTerminal;
    // Last, told how it ends; it must not wait long (the bound runs).
    std::function<void(const Outcome&)> report;
  };

  // `bound` counts from the first termination signal, or from the start of the teardown.
  Teardown(Steps steps, std::chrono::milliseconds bound);

  // Tears down, then says `complaint` (if any) on standard error; `status`, for main to return.
  // When the transmitter could not be unkeyed, says so and ends the process with
  // kUnkeyFailedStatus at once instead, without the library teardown that would wait beside
  // the hung call.
  int End(int status, const std::string& complaint = {});

  // Tears down and ends the process the way `signal` does (saying so first when the
  // transmitter could not be unkeyed).
  [[noreturn]] void EndBySignal(int signal);

 private:
  // Whether the transmitter was unkeyed. Runs the steps once; an unkey that fails makes
  // `failedStatus` the status of an emergency end. `outcome` is the report's, unkeyFailure
  // filled in.
  bool Run(int failedStatus, Outcome outcome);
  void SayUnkeyFailure() const;

  Steps steps_;
  bool ran_ = false;
  std::string unkeyFailure_;
};

}  // namespace foxtone
