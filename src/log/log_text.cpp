/*
 * Words the log lines as pure functions: facts or program state go in, and the text that follows
 * the time stamp comes out. Names, reasons and notices pass through LogText and CW.DAT messages
 * through MessageText before they are joined in, so each piece is readable UTF-8. The longer lines
 * are built piece by piece, with "; " between groups and ", " within one.
 */
#include "log/log_text.h"

#include <cstdio>
#include <cstdlib>

#include "cwid/id_speed.h"
#include "onair/on_air_options.h"
#include "platform/console/cp437.h"

namespace foxtone {
namespace {

// Bytes after the lead have the form 10xxxxxx, so the top two bits decide.
bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the UTF-8 character at `at`, or 0 when none begins there (a lone byte, a
// sequence cut short, an overlong form, a surrogate, beyond U+10FFFF) or it is a C1 control,
// which a terminal may take as an escape.
std::size_t Utf8Character(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t length = 0;
  char32_t code = 0;
  // The leads 0xC0 and 0xC1 could only begin overlong forms of ASCII, so the two-byte range starts
  // at 0xC2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of a sequence cut short.
  if (at + length > bytes.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(bytes[at + i]);
    if (!IsContinuation(next)) return 0;
    // Each further byte adds six bits: C3 A9 starts with 3 and gives (3 << 6) | 0x29 = 0xE9.
    code = (code << 6) | (next & 0x3Fu);
  }
  // The smallest code that needs this length. E0 80 AF decodes to 0x2F, below 0x800, and is
  // refused as overlong.
  const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  // C2 9B decodes to 0x9B and is refused here, so LogText shows its two bytes as two glyphs.
  if (code <= 0x9F) return 0;  // C1
  return length;
}

// Zero takes the plural, as in "0 tones".
std::string Counted(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Lists just the limits that are set, joined by commas; a cycle with slot 2, count 5 and steps of
// 60 seconds reads "turn 2 of 5, 60 s each".
std::string SchedulePart(const OnAirSettings& settings) {
  std::string part;
  const auto add = [&part](const std::string& piece) {
    if (!part.empty()) part += ", ";
    part += piece;
  };
  if (settings.startSecond) add("start " + ClockText(*settings.startSecond));
  if (settings.stopSecond) add("stop " + ClockText(*settings.stopSecond));
  if (settings.cycle.On()) {
    add("turn " + std::to_string(settings.cycle.slot) + " of " +
        std::to_string(settings.cycle.count) + ", " + std::to_string(settings.cycle.stepSeconds) +
        " s each");
  }
  if (settings.txLimitMinutes > 0) {
    add("keyed " + std::to_string(settings.txLimitMinutes) + " min at most, then resting " +
        std::to_string(settings.txRestMinutes) + " min");
  }
  return part.empty() ? "no schedule" : part;
}

}  // namespace

std::string LogText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto byte = static_cast<unsigned char>(bytes[at]);
    if (byte >= 0x20 && byte < 0x7F) {
      text += static_cast<char>(byte);
      ++at;
      continue;
    }
    if (const std::size_t length = Utf8Character(bytes, at); length > 0) {
      text.append(bytes.substr(at, length));
      at += length;
      continue;
    }
    text += Cp437ToUtf8(byte);
    // Moves on by a single byte, so a valid character right after a bad byte is still recognised.
    ++at;
  }
  return text;
}

// Does not look for UTF-8 as LogText does: two code page 437 bytes that happen to form a valid
// sequence must still show as two glyphs.
std::string MessageText(std::string_view cp437) {
  std::string text;
  text.reserve(cp437.size());
  for (const char c : cp437) text += Cp437ToUtf8(static_cast<std::uint8_t>(c));
  return text;
}

std::string ElapsedText(std::int64_t ms) {
  // A negative length, possible when the local clock is set back, shows as zero. 3725999 ms
  // becomes 3725 s and reads 1:02:05.
  const std::int64_t seconds = ms > 0 ? ms / 1000 : 0;
  char text[32];
  // Hours are not wrapped into days, so thirty hours read 30:00:00.
  std::snprintf(text, sizeof text, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

std::string StartText(const StartFacts& facts) {
  std::string text = "start: foxtone " + LogText(facts.version);
  text += facts.device.empty() ? "; silent" : "; sound device " + LogText(facts.device);
  text += facts.ptt.empty() ? "; no PTT"
                            : "; PTT " + LogText(facts.ptt) + " through " + LogText(facts.pttLine);
  // Tests that a level is present, not its value, so a given level of 0 is still told. %g drops
  // trailing zeros: -6.0 reads "-6".
  if (facts.levelDb) {
    char level[32];
    std::snprintf(level, sizeof level, "; level %g dB", *facts.levelDb);
    text += level;
  }
  if (!facts.recordPath.empty()) text += "; recording " + LogText(facts.recordPath);
  text += facts.headless ? "; no terminal" : "; on the terminal";
  return text;
}

std::string TonesBeginText(const ProgramState& state) {
  const OnAirSettings& onAir = state.onAir.settings;
  std::string text = "tones: ";
  // Interval and speed are told by their magnitudes, since the sign of wpm has no effect on the
  // sending.
  if (state.idEnabled >= 1) {
    text += "identification every " + std::to_string(std::abs(int{state.idInterval})) +
            " tones at speed setting " + std::to_string(std::abs(int{state.wpm}));
    char onAirWpm[48];
    std::snprintf(onAirWpm, sizeof onAirWpm, " (%.1f WPM on the air)", OnAirWpm(state.wpm));
    text += onAirWpm;
    if (onAir.idMinutes > 0) {
      text += ", " + std::to_string(onAir.idMinutes) + " min apart at most";
    }
  } else {
    text += "no identification";
  }
  text += "; " + SchedulePart(onAir);
  if (onAir.keying) {
    text += "; PTT lead " + std::to_string(onAir.leadMilliseconds) + " ms, tail " +
            std::to_string(onAir.tailMilliseconds) + " ms";
  }
  return text;
}

std::string TonesEndText(bool byKey) { return byKey ? "tones-end: key" : "tones-end: stop time"; }

std::string IdText(const std::string& message) { return "id: \"" + MessageText(message) + "\""; }

std::string NoticeText(const std::string& notice) { return "notice: " + LogText(notice); }

std::string NoticeEndText(const std::string& notice, std::int64_t lastedMs) {
  return "notice-end: " + LogText(notice) + " (" + ElapsedText(lastedMs) + ")";
}

std::string EndText(const EndFacts& facts) {
  std::string text = "end: ";
  // The detail is used for a signal or an error alone; with the other two reasons it is ignored.
  switch (facts.why) {
    case EndFacts::Why::StopTime:
      text += "stop time";
      break;
    case EndFacts::Why::Operator:
      text += "by the operator";
      break;
    case EndFacts::Why::Signal:
      text += "signal " + LogText(facts.detail);
      break;
    case EndFacts::Why::Error:
      text += "error: " + LogText(facts.detail);
      break;
  }
  text += "; " + Counted(facts.tones, "tone", "tones") + ", " +
          Counted(facts.identifications, "identification", "identifications");
  // Tells none from zero: a transmitter that was never keyed reads "keyed 0:00:00", a run without
  // one "nothing keyed".
  text += facts.keyedMs ? ", keyed " + ElapsedText(*facts.keyedMs) : ", nothing keyed";
  if (!facts.unkeyFailure.empty()) text += "; " + LogText(facts.unkeyFailure);
  if (facts.linesDropped > 0) {
    text += "; " + Counted(facts.linesDropped, "log line", "log lines") + " dropped";
  }
  return text;
}

LogPriority EndPriority(const EndFacts& facts) {
  return facts.why == EndFacts::Why::Error || !facts.unkeyFailure.empty() ? LogPriority::Error
                                                                          : LogPriority::Info;
}

}  // namespace foxtone
