#pragma once

#include <cstdint>
#include <string>

#include "platform/time_of_day.h"

namespace foxtone {

// The syslog priorities of the log lines, as the journal reads them from a "<N>" prefix.
enum class LogPriority { Error = 3, Warning = 4, Info = 6 };

// One event of the run as a line: its date and time, the event's word and what it tells
// ("2026-12-26 07:12:03 id: ..."), UTF-8 without a control character or a newline.
struct LogLine {
  LogPriority priority = LogPriority::Info;
  std::string text;

  friend bool operator==(const LogLine&, const LogLine&) = default;
};

// Where the log lines go. Put never waits for a slow reader.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void Put(const LogLine& line) = 0;
};

// The local date and time of `time` to the nearest second, as the screen tells times of day
// (a half second rounds up, carrying into the next day): "2026-12-26 07:12:03".
std::string LogStamp(const LocalTime& time);
// The second LogStamp tells, counted from 1970-01-01 00:00:00 local time.
std::int64_t StampSecond(const LocalTime& time);

// What is written of `line`: its text and a newline, with its priority before it ("<4>") for
// the journal.
std::string LineBytes(const LogLine& line, bool priorityPrefix);

}  // namespace foxtone
