#pragma once

#include <string>

#include "platform/log_line.h"

namespace foxtone {

struct ProgramState;

// What the program tells a log of its run: the tone loop's beginning and end, its tones and
// identifications, and why it holds the transmitter off the air. What lies outside the program
// logic (the start, the sound device, the PTT line, the end) the log is told by main.
class EventLog {
 public:
  virtual ~EventLog() = default;
  // The tone loop begins with the settings of `state`.
  virtual void TonesBegin(const ProgramState& state) = 0;
  // The loop ends by a key (ESC, "E" or "e"), or else by itself at its stop time.
  virtual void TonesEnd(bool byKey) = 0;
  // A tone of the loop is queued.
  virtual void Tone() = 0;
  // The loop's identification begins; then it has sent `message` (code page 437, as in memory).
  virtual void IdBegins() = 0;
  virtual void IdSent(const std::string& message) = 0;
  // What row 25 says of why the loop holds the transmitter off the air ("" once nothing does),
  // and how much it matters: a hold until a time is Info, a hold for good or an identification
  // that keys nothing a Warning.
  virtual void OffAir(const std::string& notice, LogPriority priority) = 0;
};

// No log: told everything, keeps nothing, so one serves all.
EventLog& NoEventLog();

}  // namespace foxtone
