/*
 * Runs the caller's shutdown steps once, then ends the process by return, `_exit` or signal. Both
 * public ends start the bound before calling Run, which keeps the unkey result in unkeyFailure_;
 * EndedCleanly is reached only when that is empty.
 */
#include "platform/posix/process/teardown.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/posix/process/guard.h"
#include "platform/posix/process/signals.h"

namespace foxtone {

Teardown::Teardown(Steps steps, std::chrono::milliseconds bound) : steps_(std::move(steps)) {
  SetTeardownBound(bound);
}

bool Teardown::Run(int failedStatus, Outcome outcome) {
  // A repeated call runs no step and returns the first result again.
  if (ran_) return unkeyFailure_.empty();
  ran_ = true;
  // The transmitter first: nothing after it may keep it on the air, and the sound it follows
  // must still be there while it is unkeyed.
  if (steps_.unkey) unkeyFailure_ = steps_.unkey();
  // A bound already armed is not restarted; this replaces the recorded status, so after End(0) an
  // overrun with no termination signal exits with 3, not 0.
  if (!unkeyFailure_.empty()) BeginTeardown(failedStatus);
  if (steps_.endSound) steps_.endSound();
  if (steps_.giveBackTerminal) steps_.giveBackTerminal();
  if (steps_.report) {
    outcome.unkeyFailure = unkeyFailure_;
    steps_.report(outcome);
  }
  return unkeyFailure_.empty();
}

void Teardown::SayUnkeyFailure() const {
  if (GuardStarted()) {
    std::fprintf(stderr, "foxtone: %s (foxtone-guard keeps trying for %lld minutes)\n",
                 unkeyFailure_.c_str(), static_cast<long long>(kGuardKeepsTrying.count()));
  } else {
    std::fprintf(stderr, "foxtone: %s\n", unkeyFailure_.c_str());
  }
}

int Teardown::End(int status, const std::string& complaint) {
  BeginTeardown(status);
  const bool unkeyed =
      Run(kUnkeyFailedStatus,
          {.signal = 0, .status = status, .complaint = complaint, .unkeyFailure = {}});
  if (!complaint.empty()) std::fprintf(stderr, "foxtone: %s\n", complaint.c_str());
  if (!unkeyed) {
    SayUnkeyFailure();
    // `_exit` flushes no stdio buffers, so pending output must be written first.
    std::fflush(nullptr);
    _exit(kUnkeyFailedStatus);
  }
  // Disarmed only after the steps, so one that hangs is still cut off.
  EndTeardown();
  EndedCleanly();
  return status;
}

void Teardown::EndBySignal(int signal) {
  BeginTeardown(128 + signal);
  if (Run(128 + signal,
          {.signal = signal, .status = 128 + signal, .complaint = {}, .unkeyFailure = {}})) {
    EndedCleanly();
  } else {
    SayUnkeyFailure();
  }
  ExitBySignal(signal);
}

}  // namespace foxtone
