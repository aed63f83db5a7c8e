#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "log/log_text.h"
#include "platform/log_line.h"
#include "platform/time_of_day.h"
#include "program/event_log.h"

namespace foxtone {

// What main watches for the log besides the program: the notices of the sound output and of
// the PTT line, which row 25 shows.
enum class NoticeSource { Sound, Ptt };

// The log lines of a run, one event a line with the local date and time, handed to a sink:
// the start, each run of the tone loop with its settings, every identification with its text,
// every notice as it begins and ends (the sound device's, the PTT line's, the loop's holds
// off the air), and the end with its reason and counts. A notice that begins is a warning
// when something went wrong (a device or PTT line lost, a hold for good, an identification
// that keys nothing); the end of the program is an error when it ended by one, or could not
// unkey.
class EventLines : public EventLog {
 public:
  EventLines(TimeOfDay& clock, LineSink& sink) : clock_(clock), sink_(sink) {}

  void Start(const StartFacts& facts);
  // What `source` says now ("" for nothing). A notice that differs from the one before only in
  // its numbers ("PTT not answering for 3 s") is the same notice going on. Looks while an
  // identification is sent are left out, so that the lines keep the order of their times (the
  // identification's line bears the time it began).
  void Look(NoticeSource source, const std::string& notice);
  // Fills in the counts.
  void End(EndFacts facts);

  void TonesBegin(const ProgramState& state) override;
  void TonesEnd(bool byKey) override;
  void Tone() override { ++tones_; }
  void IdBegins() override;
  void IdSent(const std::string& message) override;
  void OffAir(const std::string& notice, LogPriority priority) override;

  std::int64_t Tones() const { return tones_; }
  std::int64_t Identifications() const { return identifications_; }

 private:
  struct Notice {
    std::string text;
    LocalTime since;
  };
  void Put(LogPriority priority, const LocalTime& at, const std::string& text);
  // Ends the notice on `notice` (a line) and begins `text` (a line when not "").
  void Change(Notice& notice, const std::string& text, LogPriority priority);

  TimeOfDay& clock_;
  LineSink& sink_;
  std::array<Notice, 2> looked_;  // by NoticeSource
  Notice offAir_;
  std::optional<LocalTime> idSince_;  // while an identification is sent: when it began
  std::int64_t tones_ = 0;
  std::int64_t identifications_ = 0;
};

}  // namespace foxtone
