#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "program/program.h"

namespace foxtone {

// What the line at the program's start tells: which program, where its sound goes, what it
// keys, what it records, whether it has a screen.
struct StartFacts {
  std::string version;
  std::string device;      // the sound device asked for; "" when --silent opens none
  std::string ptt;         // how it keys: "" for nothing, else its type ("cat", "rts", ...)
  std::string pttLine;     // the line that keys ("the rig 2 on localhost:4532")
  std::string recordPath;  // "" for no recording
  bool headless = false;
  std::optional<double> levelDb;  // --level: the stream's level below the usual one
};

// How the program ended, for the last line.
struct EndFacts {
  enum class Why { StopTime, Operator, Signal, Error };
  Why why = Why::Operator;
  std::string detail;        // the signal's name, or the error
  std::string unkeyFailure;  // "" once the transmitter was unkeyed, else what went wrong
  std::int64_t tones = 0;
  std::int64_t identifications = 0;
  std::optional<std::int64_t> keyedMs;  // none when nothing is keyed
  std::int64_t linesDropped = 0;        // log lines a slow or failed output did not take
};

// A text from outside (a device's or a file's name, a reason) as a log line may hold it: valid
// UTF-8 stays as it is; a control character (C0, DEL, C1) and a byte that begins no UTF-8
// character show as their code page 437 glyphs, so nothing of it ends the line or acts on the
// terminal or the journal that shows it.
std::string LogText(std::string_view bytes);
// A message of CW.DAT (code page 437 bytes) as the screen shows it, in UTF-8.
std::string MessageText(std::string_view cp437);
// H:MM:SS of `ms`, rounded down to the second.
std::string ElapsedText(std::int64_t ms);

// The texts after the date and time, the event's word first.
std::string StartText(const StartFacts& facts);
std::string TonesBeginText(const ProgramState& state);
std::string TonesEndText(bool byKey);
std::string IdText(const std::string& message);
std::string NoticeText(const std::string& notice);
std::string NoticeEndText(const std::string& notice, std::int64_t lastedMs);
std::string EndText(const EndFacts& facts);
// An error or an unkey that failed makes the end an error.
LogPriority EndPriority(const EndFacts& facts);

}  // namespace foxtone
