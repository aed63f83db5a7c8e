/*
 * Feeds terminal input bytes to KeyDecoder and compares the key texts that come out. Most cases
 * are rows of Case tables that run through one parameterized suite twice, once as a single chunk
 * and once byte by byte, so that the result cannot depend on how reads split the input. Both ways
 * end with Timeout(), which settles what is still held: a lone ESC becomes a key and an unfinished
 * sequence vanishes. The tests after the tables look at the held state itself through Pending(),
 * Timeout() and Reset(), and a seeded random run checks that arbitrary bytes leave nothing held.
 */
#include "platform/console/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/console/console.h"

namespace foxtone {
namespace {

using Keys = std::vector<std::string>;

// The expected text of a key without a character: two bytes, a NUL and then the scan code.
std::string Scan(unsigned char scan) { return keys::Extended(scan); }
// Joins at run time because a hex escape in a literal takes every hex digit that follows: "\x1ba"
// would be one oversized escape, not ESC and 'a'.
std::string Esc(std::string_view rest) { return "\x1b" + std::string(rest); }

// One row: the bytes the terminal sends and the keys expected once the input has ended. An empty
// `keys` means that the bytes must be swallowed without a trace.
struct Case {
  const char* name;
  std::string bytes;
  Keys keys;
};

// googletest finds this by argument-dependent lookup and prints the row's name in place of a dump
// of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Decodes `bytes` in one go and reports the end of input the way the terminal does.
Keys DecodeAll(KeyDecoder& decoder, std::string_view bytes) {
  Keys keys = decoder.Feed(bytes);
  // Keys released by the timeout come after those Feed() already gave, which keeps them in typing
  // order.
  for (std::string& key : decoder.Timeout()) keys.push_back(std::move(key));
  return keys;
}

class KeyDecoderTable : public testing::TestWithParam<Case> {};

TEST_P(KeyDecoderTable, Decodes) {
  KeyDecoder decoder;
  EXPECT_EQ(DecodeAll(decoder, GetParam().bytes), GetParam().keys);
}

// Every prefix of the input is a state the decoder must hold across calls, so this catches a
// sequence that is recognized only when it arrives whole.
TEST_P(KeyDecoderTable, DecodesTheSameBytesOneAtATime) {
  KeyDecoder decoder;
  Keys keys;
  for (char byte : GetParam().bytes) {
    for (std::string& key : decoder.Feed(std::string_view(&byte, 1))) keys.push_back(key);
  }
  for (std::string& key : decoder.Timeout()) keys.push_back(key);
  EXPECT_EQ(keys, GetParam().keys);
}

// Enter is "\r" and Backspace "\b" whichever byte the terminal sends for them. The NUL of
// CtrlAtIsExtendedThree is built with a count because a "\0" literal would convert to an empty
// string. In EscapeBeforeASequence the first ESC is a key of its own and the second opens the
// arrow sequence.
const Case kCharacterKeys[] = {
    {"Printable", "aZ 7~", {"a", "Z", " ", "7", "~"}},
    {"CarriageReturnIsEnter", "\r", {"\r"}},
    {"LineFeedIsEnter", "\n", {"\r"}},
    {"DeleteIsBackspace", "\x7f", {"\b"}},
    {"BackspaceIsBackspace", "\b", {"\b"}},
    {"CtrlC", "\x03", {"\x03"}},
    {"CtrlZAndCtrlBackslashArePlainKeys", "\x1a\x1c", {"\x1a", "\x1c"}},
    {"Tab", "\t", {"\t"}},
    {"CtrlAtIsExtendedThree", std::string(1, '\0'), {Scan(3)}},
    {"LoneEscapeAtTimeout", "\x1b", {"\x1b"}},
    {"DoubleEscape", "\x1b\x1b", {"\x1b", "\x1b"}},
    {"EscapeBeforeASequence", "\x1b\x1b[A", {"\x1b", Scan(keys::kScanUp)}},
    {"EscapeThenCtrlC", "\x1b\x03", {"\x1b", "\x03"}},
};

// ESC followed at once by a key is that key with Alt, which the PC reports by scan code.
const Case kAltKeys[] = {
    {"AltX", Esc("x"), {Scan(45)}},
    {"AltShiftXIsAltX", Esc("X"), {Scan(45)}},
    {"AltQ", Esc("q"), {Scan(16)}},
    {"AltA", Esc("a"), {Scan(30)}},
    {"AltL", Esc("l"), {Scan(38)}},
    {"AltZ", Esc("z"), {Scan(44)}},
    {"AltM", Esc("m"), {Scan(50)}},
    {"AltE", Esc("e"), {Scan(18)}},
    {"AltShiftEIsAltE", Esc("E"), {Scan(18)}},
    {"AltP", Esc("p"), {Scan(25)}},
    {"AltShiftPIsAltP", Esc("P"), {Scan(25)}},
    {"AltShiftO", Esc("O"), {Scan(24)}},
    {"AltOpenBracket", Esc("["), {Scan(26)}},
    {"AltCloseBracket", Esc("]"), {Scan(27)}},
    {"AltSemicolon", Esc(";"), {Scan(39)}},
    {"AltBackquote", Esc("`"), {Scan(41)}},
    {"AltBackslash", Esc("\\"), {Scan(43)}},
    {"AltSlash", Esc("/"), {Scan(53)}},
    {"Alt1", Esc("1"), {Scan(120)}},
    {"Alt9", Esc("9"), {Scan(128)}},
    {"Alt0", Esc("0"), {Scan(129)}},
    {"AltMinus", Esc("-"), {Scan(130)}},
    {"AltEquals", Esc("="), {Scan(131)}},
    {"AltShifted1IsAlt1", Esc("!"), {Scan(120)}},
    {"AltQuestionMarkIsAltSlash", Esc("?"), {Scan(53)}},
    {"AltSpaceIsSpace", Esc(" "), {" "}},
    {"AltEnter", Esc("\r"), {Scan(28)}},
    {"AltEnterAsLineFeed", Esc("\n"), {Scan(28)}},
    {"AltBackspace", Esc("\x7f"), {Scan(14)}},
    {"AltTab", Esc("\t"), {Scan(165)}},
    {"AltThenText", Esc("xab"), {Scan(45), "a", "b"}},
    {"AltBeyondAsciiGivesNothing",
     Esc("\xC3\xA9"
         "a"),
     {"a"}},
    {"AltBeforeABrokenCharacter",
     Esc("\xC3"
         "a"),
     {"a"}},
};

// Control strings, as a paste or a terminal's reply brings them, are consumed whole.
const std::string kLongBody(4096, 'a');
// No letter of a string's body may come out as a key, since it would act as a command. In
// OscWithUtf8 the byte 0x9C does not end the string: the BEL after it is still swallowed as the
// terminator. The bound is 4096 body bytes: with exactly that many the BEL still ends the string,
// while one byte more, the 'y', abandons it and is decoded as a key, as is the 'z' after it.
const Case kControlStrings[] = {
    {"OscEndedByBell", "\x1b]2;PWNED\x07z", {"z"}},
    {"OscEndedByStringTerminator", "\x1b]0;title\x1b\\z", {"z"}},
    {"OscOfMenuCommands", "\x1b]2;ABCDEabcde\r\x07", {}},
    {"OscWithUtf8", "\x1b]2;\xC3\xA9\xE2\x95\x94\x9c\x07", {}},
    {"DcsReply", "\x1bP1$r0m\x1b\\z", {"z"}},
    {"ApcReply", "\x1b_Gi=1;OK\x1b\\", {}},
    {"PmAndSos", "\x1b^x\x1b\\\x1bXy\x1b\\", {}},
    {"StringCutAtTimeout", "\x1b]2;abc", {}},
    {"StringCutAfterItsEscape", "\x1b]2;abc\x1b", {}},
    {"NextSequenceEndsAString", "\x1b]2;abc\x1b[A", {Scan(keys::kScanUp)}},
    {"EscapeAndLetterEndAString", "\x1b]2;abc\x1bx", {Scan(45)}},
    {"CtrlCBreaksAString",
     "\x1b]2;a\x03"
     "b",
     {"\x03", "b"}},
    {"StringAtTheBound", "\x1b]" + kLongBody + "\x07z", {"z"}},
    {"StringPastTheBoundIsNone", "\x1b]" + kLongBody + "yz", {"y", "z"}},
};

// Modifiers and event types are parsed but dropped, so "1;5A" is plain Up. The function keys up to
// F10 have consecutive scan codes, hence kScanF1 + 3 for F4, while F11 and F12 have constants of
// their own. The terminal's numbers have gaps: F5 is 15 and F6 is 17.
const Case kXtermKeys[] = {
    {"Up", "\x1b[A", {Scan(keys::kScanUp)}},
    {"Down", "\x1b[B", {Scan(keys::kScanDown)}},
    {"Right", "\x1b[C", {Scan(keys::kScanRight)}},
    {"Left", "\x1b[D", {Scan(keys::kScanLeft)}},
    {"Home", "\x1b[H", {Scan(keys::kScanHome)}},
    {"End", "\x1b[F", {Scan(keys::kScanEnd)}},
    {"ApplicationUp", "\x1bOA", {Scan(keys::kScanUp)}},
    {"ApplicationLeft", "\x1bOD", {Scan(keys::kScanLeft)}},
    {"ApplicationHome", "\x1bOH", {Scan(keys::kScanHome)}},
    {"ApplicationEnd", "\x1bOF", {Scan(keys::kScanEnd)}},
    {"F1", "\x1bOP", {Scan(keys::kScanF1)}},
    {"F4", "\x1bOS", {Scan(keys::kScanF1 + 3)}},
    {"F5", "\x1b[15~", {Scan(keys::kScanF1 + 4)}},
    {"F6", "\x1b[17~", {Scan(keys::kScanF1 + 5)}},
    {"F10", "\x1b[21~", {Scan(keys::kScanF10)}},
    {"F11", "\x1b[23~", {Scan(keys::kScanF11)}},
    {"F12", "\x1b[24~", {Scan(keys::kScanF12)}},
    {"Insert", "\x1b[2~", {Scan(keys::kScanInsert)}},
    {"Delete", "\x1b[3~", {Scan(keys::kScanDelete)}},
    {"PageUp", "\x1b[5~", {Scan(keys::kScanPageUp)}},
    {"PageDown", "\x1b[6~", {Scan(keys::kScanPageDown)}},
    {"CtrlUpIgnoresModifier", "\x1b[1;5A", {Scan(keys::kScanUp)}},
    {"ShiftF1", "\x1b[1;2P", {Scan(keys::kScanF1)}},
    {"ShiftDelete", "\x1b[3;2~", {Scan(keys::kScanDelete)}},
    {"KittyEventType", "\x1b[1;1:1D", {Scan(keys::kScanLeft)}},
    {"OldXtermModifiedF1", "\x1bO2P", {Scan(keys::kScanF1)}},
    {"KeypadEnter", "\x1bOM", {"\r"}},
    {"KeypadDigits", "\x1bOp\x1bOy\x1bOk", {"0", "9", "+"}},
};

// These forms bend the usual grammar: a lowercase final letter or '^' carries a modifier, which is
// dropped, and in "[[A" the second bracket does not end the sequence but announces one more
// letter.
const Case kOtherTerminals[] = {
    {"TmuxHome", "\x1b[1~", {Scan(keys::kScanHome)}},
    {"TmuxEnd", "\x1b[4~", {Scan(keys::kScanEnd)}},
    {"RxvtHome", "\x1b[7~", {Scan(keys::kScanHome)}},
    {"RxvtEnd", "\x1b[8~", {Scan(keys::kScanEnd)}},
    {"RxvtF1", "\x1b[11~", {Scan(keys::kScanF1)}},
    {"RxvtShiftUp", "\x1b[a", {Scan(keys::kScanUp)}},
    {"RxvtCtrlLeft", "\x1bOd", {Scan(keys::kScanLeft)}},
    {"RxvtCtrlDelete", "\x1b[3^", {Scan(keys::kScanDelete)}},
    {"LinuxF1", "\x1b[[A", {Scan(keys::kScanF1)}},
    {"LinuxF5", "\x1b[[E", {Scan(keys::kScanF1 + 4)}},
};

// A character arrives as its code page byte, so é is 0x82. ControlGlyphsAreNotControlKeys holds
// the glyphs of bytes 0x1B, 0x03 and 0x0D: passing those bytes on would turn pasted text into
// Escape, Ctrl+C and Enter, so they give nothing. The house does come through as 0x7F, while a raw
// 0x7F byte is Backspace. The overlong forms would spell '/' and é if they were accepted. After a
// truncated character the byte that broke it is still decoded.
const Case kUtf8Keys[] = {
    {"LatinSmallEAcute", "\xC3\xA9", {"\x82"}},
    {"BoxDrawing", "\xE2\x95\x94", {"\xC9"}},
    {"House", "\xE2\x8C\x82", {"\x7f"}},
    {"NoBreakSpace", "\xC2\xA0", {"\xFF"}},
    {"NotInCodePage", "\xE2\x82\xAC", {}},
    {"FourByteNotInCodePage", "\xF0\x9F\x98\x80", {}},
    {"ControlGlyphsAreNotControlKeys", "\xE2\x86\x90\xE2\x99\xA5\xE2\x99\xAA", {}},
    {"OverlongSlashDropped", "\xC0\xAF", {}},
    {"OverlongEAcuteDropped", "\xE0\x83\xA9", {}},
    {"StrayContinuationDropped",
     "\x80"
     "a",
     {"a"}},
    {"TruncatedThenAscii",
     "\xE2\x95"
     "b",
     {"b"}},
    {"TruncatedAtTimeout", "\xC3", {}},
    {"InvalidLeadBytes",
     "\xF8\xFF\xFE"
     "c",
     {"c"}},
};

// A malformed or unknown sequence is consumed up to its final byte so that its tail does not turn
// into typed text. The long numbers guard the parameter arithmetic: 4294967298 is 2^32 + 2 and
// would wrap to 2, Insert, in 32 bits, and 4294967297 would wrap to 1 and pass as Up. Leading
// zeros do not count as size, so a long 0002 is still Insert. A control byte such as Ctrl+C, ESC
// or DEL cuts the sequence short and keeps its own meaning.
const Case kBrokenSequences[] = {
    {"UnknownFinal", "\x1b[Z", {}},
    {"UnknownTildeNumber", "\x1b[99~", {}},
    {"PrivateMarker", "\x1b[?1;2c", {}},
    {"SgrMouseReport", "\x1b[<0;10;5M", {}},
    {"LetterWithNumber", "\x1b[2A", {}},
    {"TildeWithoutNumber", "\x1b[~", {}},
    {"FocusIn", "\x1b[I", {}},
    {"IntermediateIsNoEnd", "\x1b[2$x", {}},
    {"RxvtShiftedKeyAtTimeout", "\x1b[2$", {}},
    {"UnfinishedCsiAtTimeout", "\x1b[1;5", {}},
    {"UnknownSs3", "\x1bOz", {}},
    {"Ss3WithText", "\x1bO;P", {}},
    {"OverlongParameters", "\x1b[111111111111111111111111111111111~", {}},
    {"HugeNumberDoesNotOverflow", "\x1b[99999999999999999999~", {}},
    {"LongNumberDoesNotOverflow", "\x1b[9999999999~", {}},
    {"LongNumberDoesNotWrapToInsert", "\x1b[4294967298~", {}},
    {"LongNumberDoesNotWrapToALetterKey", "\x1b[4294967297A", {}},
    {"LeadingZerosAreANumber", "\x1b[0000000000002~", {Scan(keys::kScanInsert)}},
    {"LinuxFunctionUnknown",
     "\x1b[[Z"
     "q",
     {"q"}},
    {"CtrlCBreaksASequence",
     "\x1b[1\x03"
     "A",
     {"\x03", "A"}},
    {"EscapeRestartsASequence", "\x1b[1;\x1b[B", {Scan(keys::kScanDown)}},
    {"DeleteBreaksASequence", "\x1b[\x7f", {"\b"}},
    {"TextAfterBrokenSequence", "\x1b[?25hab", {"a", "b"}},
};

// Supplies the suffix of each test's name, so a name must be unique within its table and made of
// letters, digits and underscores only.
std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

// Each table gets its own prefix, so one group can be run by filter and the same row name may
// appear in two tables.
INSTANTIATE_TEST_SUITE_P(CharacterKeys, KeyDecoderTable, testing::ValuesIn(kCharacterKeys),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Alt, KeyDecoderTable, testing::ValuesIn(kAltKeys), CaseName);
INSTANTIATE_TEST_SUITE_P(ControlStrings, KeyDecoderTable, testing::ValuesIn(kControlStrings),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Xterm, KeyDecoderTable, testing::ValuesIn(kXtermKeys), CaseName);
INSTANTIATE_TEST_SUITE_P(OtherTerminals, KeyDecoderTable, testing::ValuesIn(kOtherTerminals),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Utf8, KeyDecoderTable, testing::ValuesIn(kUtf8Keys), CaseName);
INSTANTIATE_TEST_SUITE_P(Broken, KeyDecoderTable, testing::ValuesIn(kBrokenSequences), CaseName);

TEST(KeyDecoder, EscapeWaitsForTheTimeoutOrTheNextByte) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.Feed("\x1b").empty());
  EXPECT_TRUE(decoder.Pending());
  // ESC alone is ambiguous until time passes; the timeout decides for the key and clears the
  // state, so a second timeout gives nothing.
  EXPECT_EQ(decoder.Timeout(), Keys{"\x1b"});
  EXPECT_FALSE(decoder.Pending());
  EXPECT_TRUE(decoder.Timeout().empty());

  // A sequence split across reads that arrive before the timeout is one key.
  EXPECT_TRUE(decoder.Feed("\x1b").empty());
  EXPECT_TRUE(decoder.Feed("[").empty());
  EXPECT_TRUE(decoder.Pending());
  EXPECT_TRUE(decoder.Feed("1;").empty());
  EXPECT_EQ(decoder.Feed("5B"), Keys{Scan(keys::kScanDown)});
  EXPECT_FALSE(decoder.Pending());
}

TEST(KeyDecoder, TimeoutInsideASequenceDropsItAndDecodingGoesOn) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.Feed("\x1b[1").empty());
  EXPECT_TRUE(decoder.Timeout().empty());
  // The timeout has forgotten "\x1b[1", so the '~' that would have completed Home is now ordinary
  // text.
  EXPECT_EQ(decoder.Feed("~a"), (Keys{"~", "a"}));
}

// Pending() tells the caller whether a timeout still has something to settle. It must be true
// after every unfinished prefix, including half a UTF-8 character, and false as soon as a key is
// complete.
TEST(KeyDecoder, PendingOnlyWhileBytesAreHeld) {
  const struct {
    const char* bytes;
    bool pending;
  } cases[] = {
      {"", false},       {"a", false},       {"\x1b", true},      {"\x1b[", true},
      {"\x1b[1;", true}, {"\x1bO", true},    {"\x1b[[", true},    {"\x1b[A", false},
      {"\xC3", true},    {"\xE2\x95", true}, {"\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    KeyDecoder decoder;
    decoder.Feed(c.bytes);
    EXPECT_EQ(decoder.Pending(), c.pending) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(KeyDecoder, ResetForgetsHeldBytes) {
  KeyDecoder decoder;
  decoder.Feed("\x1b[1");
  decoder.Reset();
  EXPECT_FALSE(decoder.Pending());
  // Had the held "\x1b[1" survived, this 'A' would finish it as Up.
  EXPECT_EQ(decoder.Feed("A"), Keys{"A"});
  decoder.Feed("\x1b");
  decoder.Reset();
  EXPECT_TRUE(decoder.Timeout().empty());
}

// With UTF-8 input off, bytes from 0x80 up give no key, not even 0x82, which is é in the code
// page. ASCII and escape sequences still work.
TEST(KeyDecoder, HighBytesAreDroppedWithoutUtf8Input) {
  KeyDecoder decoder(false);
  EXPECT_EQ(DecodeAll(decoder, "\xC3\xA9x\x82\x1b[A"), (Keys{"x", Scan(keys::kScanUp)}));
}

// The two shapes a key text may have: one byte other than NUL, or a NUL and one more byte. A NUL
// alone would look like an extended key without its scan code.
bool IsKeyText(const std::string& key) {
  if (key.size() == 1) return key[0] != '\0';
  return key.size() == 2 && key[0] == '\0';
}

TEST(KeyDecoder, RandomBytesGiveOnlyKeyTextsAndEndInGround) {
  // The fixed seed makes a failing run repeatable; the failure message prints the bytes.
  std::mt19937 random(12345);
  // Bytes that sequences are made of are more likely, so the broken forms are reached often.
  const std::string alphabet =
      "\x1b\x1b\x1b[[O;0123456789~$^@ABCDHFPQRSMaz\x03\r\x7f\xC3\xE2\x95\x80";
  // Alternate runs switch UTF-8 input on and off, so both modes meet the same kind of noise.
  for (int run = 0; run < 2000; ++run) {
    KeyDecoder decoder(run % 2 == 0);
    std::string bytes;
    const int length = static_cast<int>(random() % 64);
    for (int i = 0; i < length; ++i) {
      // About one byte in three is arbitrary and the rest come from the alphabet, where ESC stands
      // three times and '[' twice to open more sequences.
      bytes += random() % 3 == 0 ? static_cast<char>(random() % 256)
                                 : alphabet[random() % alphabet.size()];
    }
    for (const std::string& key : DecodeAll(decoder, bytes)) {
      EXPECT_TRUE(IsKeyText(key)) << testing::PrintToString(bytes);
    }
    // DecodeAll() ended with a timeout, after which nothing may be held whatever state the bytes
    // had led to.
    EXPECT_FALSE(decoder.Pending());
  }
}

}  // namespace
}  // namespace foxtone
