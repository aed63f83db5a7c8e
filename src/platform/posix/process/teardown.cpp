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

bool Teardown::Run() {
  if (ran_) return unkeyed_;
  ran_ = true;
  // The transmitter first: nothing after it may keep it on the air, and the sound it follows
  // must still be there while it is unkeyed.
  unkeyed_ = steps_.unkey ? steps_.unkey() : true;
  if (steps_.endSound) steps_.endSound();
  if (steps_.giveBackTerminal) steps_.giveBackTerminal();
  return unkeyed_;
}

int Teardown::End(int status, const std::string& complaint) {
  BeginTeardown(status);
  const bool unkeyed = Run();
  if (!complaint.empty()) std::fprintf(stderr, "foxtone: %s\n", complaint.c_str());
  if (!unkeyed) {
    std::fflush(nullptr);
    _exit(status);
  }
  EndTeardown();
  EndedCleanly();
  return status;
}

void Teardown::EndBySignal(int signal) {
  BeginTeardown(128 + signal);
  if (Run()) EndedCleanly();
  ExitBySignal(signal);
}

}  // namespace foxtone
