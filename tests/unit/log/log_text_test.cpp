/*
 * Pins the exact wording of the log's lines: outside names and messages made printable, the start
 * line, the beginning and end of the tones, identifications, notices, and the end line with its
 * priority. The functions under test turn plain values into strings, so the expected texts stand
 * here in full and a changed word or separator shows up as a failure. Three tables run as
 * parameterised suites, and small builder functions fill in the settings and facts that their
 * entries share.
 */
#include "log/log_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace foxtone {
namespace {

// The name becomes part of the test's name through the lambda at the end of the suite, so it must
// be unique in its table and made of letters, digits or underscores, or gtest rejects it.
struct TextCase {
  const char* name;
  // A std::string because the Controls entry holds a zero byte. That byte is added as a char: a
  // literal converted to a string would end at it.
  std::string bytes;
  std::string shown;
};
// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of its struct.
// Without it a failure would describe the parameter by its raw bytes.
void PrintTo(const TextCase& value, std::ostream* out) { *out << value.name; }

class OutsideText : public testing::TestWithParam<TextCase> {};

// Nothing of a name or a reason may end the line or act on whatever shows it.
TEST_P(OutsideText, KeepsUtf8AndShowsControlsAndStrayBytesAsGlyphs) {
  EXPECT_EQ(LogText(GetParam().bytes), GetParam().shown);
}

// Some literals are broken after an escape because a hex escape takes all the hex digits that
// follow: \x9B and 2J in one literal would read as \x9B2. Bytes that form no valid UTF-8 are shown
// one by one, so the cut sequence E2 82 becomes Γ and é, while the whole E2 82 AC of the Utf8
// entry is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, OutsideText,
    testing::Values(TextCase{"Ascii", "plughw:CARD=Device,DEV=0", "plughw:CARD=Device,DEV=0"},
                    TextCase{"Utf8", "G\xC3\xA9n\xC3\xA9rique \xE2\x82\xAC \xF0\x9F\x93\xBB",
                             "G\xC3\xA9n\xC3\xA9rique \xE2\x82\xAC \xF0\x9F\x93\xBB"},
                    // ESC ←, a newline ◙, a carriage return ♪, DEL ⌂, a zero byte a blank.
                    TextCase{"Controls", std::string("a\x1B[2Jb\nc\rd\x7F") + '\0' + "e",
                             "a\xE2\x86\x90[2Jb\xE2\x97\x99"
                             "c\xE2\x99\xAA"
                             "d\xE2\x8C\x82 e"},
                    // U+009B, the one-character CSI, in UTF-8: its two bytes as glyphs (┬ ¢).
                    TextCase{"AC1ControlInUtf8",
                             "x\xC2\x9B"
                             "2Jy",
                             "x\xE2\x94\xAC\xC2\xA2"
                             "2Jy"},
                    TextCase{"AC1ControlAsAByte",
                             "x\x9B"
                             "2J",
                             "x\xC2\xA2"
                             "2J"},
                    // A lone 0xE9 (é in Latin-1) is Θ in code page 437.
                    TextCase{"ALatin1Byte", "caf\xE9", "caf\xCE\x98"},
                    TextCase{"ACutSequence", "ab\xE2\x82", "ab\xCE\x93\xC3\xA9"},
                    TextCase{"AnOverlongSlash", "\xC0\xAF", "\xE2\x94\x94\xC2\xBB"},
                    TextCase{"ASurrogate", "\xED\xA0\x80", "\xCF\x86\xC3\xA1\xC3\x87"}),
    [](const testing::TestParamInfo<TextCase>& param) { return param.param.name; });

// The quote stays bare, with no backslash before it, and an empty message gives an empty text.
TEST(MessageText, ShowsEveryByteAsTheScreenDoes) {
  // Ç, ☺, a quote and ▓, as the menu shows them.
  EXPECT_EQ(MessageText("\x80\x01\"\xB2 FOX"), "\xC3\x87\xE2\x98\xBA\"\xE2\x96\x93 FOX");
  EXPECT_EQ(MessageText(""), "");
}

// The argument is in milliseconds. A second that has begun does not count, so 59'999 stays at
// 0:00:59, and 3'723'000 is 3600 + 120 + 3 s. Hours are neither padded nor wrapped at a day, and a
// negative span is taken as zero.
TEST(ElapsedText, IsHoursMinutesAndWholeSeconds) {
  EXPECT_EQ(ElapsedText(0), "0:00:00");
  EXPECT_EQ(ElapsedText(59'999), "0:00:59");
  EXPECT_EQ(ElapsedText(3'723'000), "1:02:03");
  EXPECT_EQ(ElapsedText(100LL * 3'600'000), "100:00:00");
  EXPECT_EQ(ElapsedText(-5000), "0:00:00");  // a clock stepped back
}

TEST(StartText, TellsTheSoundTheKeyingTheRecordingAndTheScreen) {
  // Empty strings choose the words for what is absent: no device reads "silent" and no ptt reads
  // "no PTT", while an empty recordPath and a missing levelDb leave their parts out altogether.
  EXPECT_EQ(StartText({.version = "1.0.0",
                       .device = "",
                       .ptt = "",
                       .pttLine = "",
                       .recordPath = "",
                       .headless = true,
                       .levelDb = std::nullopt}),
            "start: foxtone 1.0.0; silent; no PTT; no terminal");
  // With everything set, the level comes before the recording although the fields stand the other
  // way round. The newline in the path comes out as ◙, so a file name cannot break the log line.
  // Designated initialisers must follow the order in which the struct declares its fields.
  EXPECT_EQ(StartText({.version = "1.0.0",
                       .device = "plughw:CARD=Device,DEV=0",
                       .ptt = "cat",
                       .pttLine = "the rig 2 on localhost:4532",
                       .recordPath = "hunt\n.wav",
                       .headless = false,
                       .levelDb = -12.5}),
            "start: foxtone 1.0.0; sound device plughw:CARD=Device,DEV=0; PTT cat through the "
            "rig 2 on localhost:4532; level -12.5 dB; recording hunt\xE2\x97\x99.wav; on the "
            "terminal");
}

struct TonesCase {
  const char* name;
  std::int16_t idEnabled;
  std::int16_t idInterval;
  OnAirSettings onAir;
  const char* text;
};
void PrintTo(const TonesCase& value, std::ostream* out) { *out << value.name; }

class TonesBegin : public testing::TestWithParam<TonesCase> {};

TEST_P(TonesBegin, TellsTheIdentificationTheScheduleAndTheKeying) {
  ProgramState state;
  state.idEnabled = GetParam().idEnabled;
  state.idInterval = GetParam().idInterval;
  // One speed for the whole table: the entries that identify expect "speed setting 9 (22.6 WPM on
  // the air)".
  state.wpm = 9;
  state.onAir.settings = GetParam().onAir;
  EXPECT_EQ(TonesBeginText(state), GetParam().text);
}

// The start is 27000 s, 07:30:00, and the stop 32405 s, 09:00:05, whose odd seconds show that the
// text does not end at the minutes. Keying is left at its default, and the entries built from this
// expect no PTT part.
OnAirSettings Scheduled() {
  OnAirSettings settings;
  settings.startSecond = 7 * 3600 + 30 * 60;
  settings.stopSecond = 9 * 3600 + 5;
  settings.cycle = {.stepSeconds = 60, .count = 5, .slot = 2};
  settings.txLimitMinutes = 10;
  settings.txRestMinutes = 2;
  settings.idMinutes = 10;
  return settings;
}

OnAirSettings Keyed() {
  OnAirSettings settings;
  settings.keying = true;
  settings.leadMilliseconds = 300;
  // A tail of zero is still told, as "tail 0 ms".
  settings.tailMilliseconds = 0;
  return settings;
}

INSTANTIATE_TEST_SUITE_P(
    Table, TonesBegin,
    testing::Values(
        TonesCase{"TheProgramsOwn", 0, 150, {}, "tones: no identification; no schedule"},
        TonesCase{"Identifying",
                  1,
                  150,
                  {},
                  "tones: identification every 150 tones at speed setting 9 (22.6 WPM on the air); "
                  "no schedule"},
        // The loop counts the interval's magnitude.
        TonesCase{"ANegativeInterval",
                  1,
                  -40,
                  {},
                  "tones: identification every 40 tones at speed setting 9 (22.6 WPM on the air); "
                  "no schedule"},
        TonesCase{"OnTime", 1, 150, Scheduled(),
                  "tones: identification every 150 tones at speed setting 9 (22.6 WPM on the air), "
                  "10 min apart at "
                  "most; start 07:30:00, stop 09:00:05, turn 2 of 5, 60 s each, keyed 10 min at "
                  "most, then resting 2 min"},
        // The time guard asks for nothing while the identification is off.
        TonesCase{"TheGuardWithoutTheIdentification", 0, 150, Scheduled(),
                  "tones: no identification; start 07:30:00, stop 09:00:05, turn 2 of 5, 60 s "
                  "each, keyed 10 min at most, then resting 2 min"},
        TonesCase{"Keyed", 1, 5, Keyed(),
                  "tones: identification every 5 tones at speed setting 9 (22.6 WPM on the air); "
                  "no schedule; PTT "
                  "lead 300 ms, tail 0 ms"}),
    [](const testing::TestParamInfo<TonesCase>& param) { return param.param.name; });

TEST(LoopTexts, TellTheLoopsEndIdentificationsAndNotices) {
  EXPECT_EQ(TonesEndText(false), "tones-end: stop time");
  EXPECT_EQ(TonesEndText(true), "tones-end: key");
  // The trailing blank survives, and the quotes make it visible.
  EXPECT_EQ(IdText("FOX HUNT "), "id: \"FOX HUNT \"");
  EXPECT_EQ(IdText(""), "id: \"\"");
  EXPECT_EQ(IdText("\x1B"), "id: \"\xE2\x86\x90\"");
  EXPECT_EQ(NoticeText("Off the air until 07:30:00: start time"),
            "notice: Off the air until 07:30:00: start time");
  // The time is put in brackets at the end: 75'500 ms is 75 whole seconds, 0:01:15.
  EXPECT_EQ(NoticeEndText("Sound device lost, retrying: hw:1: No such device", 75'500),
            "notice-end: Sound device lost, retrying: hw:1: No such device (0:01:15)");
}

struct EndCase {
  const char* name;
  EndFacts facts;
  LogPriority priority;
  const char* text;
};
void PrintTo(const EndCase& value, std::ostream* out) { *out << value.name; }

class End : public testing::TestWithParam<EndCase> {};

TEST_P(End, TellsWhyAndWhatWasDone) {
  EXPECT_EQ(EndText(GetParam().facts), GetParam().text);
  // An error as the reason or a failed unkeying gives Error. Dropped lines alone leave the
  // priority at Info.
  EXPECT_EQ(EndPriority(GetParam().facts), GetParam().priority);
}

// The counts are above one, so that the texts take the plural. The keyed time is 5025 whole
// seconds, or 1:23:45, with 999 ms dropped. The detail is the signal's name or the error's
// message, and stays empty for the other reasons.
EndFacts Facts(EndFacts::Why why, std::string detail = "") {
  EndFacts facts;
  facts.why = why;
  facts.detail = std::move(detail);
  facts.tones = 1234;
  facts.identifications = 12;
  facts.keyedMs = 5'025'999;
  return facts;
}

// Turns the counts to the singular, and keyedMs without a value reads "nothing keyed" in place of
// a time. Like the two helpers below it takes the facts by value and returns them, so it can be
// wrapped around Facts.
EndFacts Alone(EndFacts facts) {
  facts.tones = 1;
  facts.identifications = 1;
  facts.keyedMs.reset();
  return facts;
}

EndFacts Unkeyed(EndFacts facts) {
  // This text goes after the counts and raises the priority to Error, although the same signal
  // without it is Info.
  facts.unkeyFailure =
      "cannot unkey the rig 2 on localhost:4532: it does not answer; the transmitter may still "
      "be keyed";
  return facts;
}

EndFacts Dropped(EndFacts facts) {
  facts.linesDropped = 7;
  return facts;
}

INSTANTIATE_TEST_SUITE_P(
    Table, End,
    testing::Values(
        EndCase{"TheStopTime", Facts(EndFacts::Why::StopTime), LogPriority::Info,
                "end: stop time; 1234 tones, 12 identifications, keyed 1:23:45"},
        EndCase{"TheOperator", Alone(Facts(EndFacts::Why::Operator)), LogPriority::Info,
                "end: by the operator; 1 tone, 1 identification, nothing keyed"},
        EndCase{"ASignal", Facts(EndFacts::Why::Signal, "SIGTERM"), LogPriority::Info,
                "end: signal SIGTERM; 1234 tones, 12 identifications, keyed 1:23:45"},
        EndCase{"AnError", Facts(EndFacts::Why::Error, "no terminal: the program waits for a key"),
                LogPriority::Error,
                "end: error: no terminal: the program waits for a key; 1234 tones, 12 "
                "identifications, keyed 1:23:45"},
        EndCase{"AnUnkeyThatFailed", Unkeyed(Facts(EndFacts::Why::Signal, "SIGTERM")),
                LogPriority::Error,
                "end: signal SIGTERM; 1234 tones, 12 identifications, keyed 1:23:45; cannot "
                "unkey the rig 2 on localhost:4532: it does not answer; the transmitter may "
                "still be keyed"},
        EndCase{"LinesDropped", Dropped(Facts(EndFacts::Why::StopTime)), LogPriority::Info,
                "end: stop time; 1234 tones, 12 identifications, keyed 1:23:45; 7 log lines "
                "dropped"}),
    [](const testing::TestParamInfo<EndCase>& param) { return param.param.name; });

}  // namespace
}  // namespace foxtone
