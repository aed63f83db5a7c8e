#include "cwid/morse_pattern.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sound/tone_queue.h"

namespace foxtone {
namespace {

constexpr std::int16_t kHz = 1200;

TEST(PatternText, TakesTheNamesAndNormalizesATextAndRefusesWhatHasNoMorse) {
  struct Case {
    std::string given;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"fox1", "MOE"},
      {"fox2", "MOI"},
      {"fox3", "MOS"},
      {"fox4", "MOH"},
      {"fox5", "MO5"},
      {"finish", "MO"},
      {"spectator", "S"},
      {"FOX3", "MOS"},  // a name in any case, never the letters F O X 3
      {"Finish", "MO"},
      {"fox", "FOX"},
      {"fox6", "FOX6"},
      {"moe", "MOE"},
      {"  de  n0call/p ", "DE N0CALL/P"},
      {"a.b?c,d-e/", "A.B?C,D-E/"},
      {std::string(64, 'e'), std::string(64, 'E')},
      {std::string(65, 'e'), std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"MO#", std::nullopt},
      {"MO\r", std::nullopt},  // the Morse table's lookup would make it a dash
      {"MO\tE", std::nullopt},
      {"\x81", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PatternText(c.given), c.text) << "'" << c.given << "'";
  }
}

TEST(MorseMarks, AreTimedAsParis) {
  using M = MorseMark;
  EXPECT_EQ(MorseMarks("MOE"), (std::vector<MorseMark>{{true, 3},
                                                       {false, 1},
                                                       {true, 3},
                                                       {false, 3},
                                                       {true, 3},
                                                       {false, 1},
                                                       {true, 3},
                                                       {false, 1},
                                                       {true, 3},
                                                       {false, 3},
                                                       {true, 1}}));
  EXPECT_EQ(MorseMarks("E E"), (std::vector<M>{{true, 1}, {false, 7}, {true, 1}}));
  EXPECT_EQ(MorseMarks("5"), (std::vector<M>{{true, 1},
                                             {false, 1},
                                             {true, 1},
                                             {false, 1},
                                             {true, 1},
                                             {false, 1},
                                             {true, 1},
                                             {false, 1},
                                             {true, 1}}));
  // PARIS and the word space after it: 50 units, the word of the words per minute.
  int units = 0;
  for (const MorseMark& mark : MorseMarks("PARIS")) units += mark.units;
  EXPECT_EQ(units + 7, 50);
}

// The exact time of `ms` in tone-clock periods.
double PeriodsOfExactMs(double ms) { return ms * 1193180.0 / 2048000.0; }

// Every boundary of a repeat lies within a period of its exact PARIS time from the repeat's
// start, every tone is a length one PlayTone call gives, and the keyed tones are the marks.
TEST(LayOutRepeat, EveryBoundaryIsWithinAPeriodOfTheMorseTimingAtEachSpeed) {
  struct Case {
    const char* text;
    int wpm;
  };
  const Case cases[] = {{"PARIS", 1}, {"PARIS", 5}, {"MOE", 8},        {"MOE", 10},
                        {"MOI", 13},  {"MOS", 14},  {"MOH", 20},       {"MO5", 25},
                        {"S", 60},    {"MO", 7},    {"DE N0CALL", 11}, {"PARIS PARIS", 40},
                        {"5555", 33}, {"T", 3},     {"0", 59}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " at " << c.wpm << " WPM");
    PatternSettings settings;
    settings.text = c.text;
    settings.wpm = c.wpm;
    const PatternRepeat repeat = LayOutRepeat(settings, kHz);
    const std::vector<MorseMark> marks = MorseMarks(c.text);
    ASSERT_EQ(repeat.tones.size(), marks.size());
    const double dotMs = 1200.0 / c.wpm;
    int units = 0;
    std::int64_t periods = 0;
    for (std::size_t i = 0; i < marks.size(); ++i) {
      const PatternTone& tone = repeat.tones[i];
      EXPECT_EQ(tone.hz, marks[i].keyed ? kHz : kRestCode) << "tone " << i;
      const ToneRequest request = CheckToneRequest(tone.hz, tone.ticks);
      ASSERT_EQ(request.kind, ToneRequest::Kind::Play) << "tone " << i;
      EXPECT_EQ(std::int64_t{request.periods}, tone.periods) << "tone " << i;
      units += marks[i].units;
      periods += tone.periods;
      const double exact = PeriodsOfExactMs(units * dotMs);
      EXPECT_LE(std::abs(static_cast<double>(periods) - exact), 1.0) << "boundary " << i;
      // Each element's length is that of its units to within two periods (3.4 ms).
      EXPECT_LE(
          std::abs(static_cast<double>(tone.periods) - PeriodsOfExactMs(marks[i].units * dotMs)),
          2.0)
          << "tone " << i;
    }
    EXPECT_EQ(repeat.periods, periods);
    // The gap after it, a word space, is as close.
    EXPECT_LE(
        std::abs(static_cast<double>(RepeatGapPeriods(settings)) - PeriodsOfExactMs(7 * dotMs)),
        1.0);
  }
}

// The dot of 8 WPM is 150 ms (87.39 periods): 87, 88 or 86 periods in turn (86 when 88 is not a
// length PlayTone gives), never drifting from the exact times.
TEST(LayOutRepeat, DotsOfAFractionalNumberOfPeriodsKeepToTheExactTimes) {
  PatternSettings settings;
  settings.text = "55555";  // 25 dots with their spaces
  settings.wpm = 8;
  const PatternRepeat repeat = LayOutRepeat(settings, kHz);
  std::vector<std::int64_t> dots;
  for (const PatternTone& tone : repeat.tones) {
    if (tone.hz == kHz) dots.push_back(tone.periods);
  }
  ASSERT_EQ(dots.size(), 25u);
  for (const std::int64_t dot : dots) {
    EXPECT_TRUE(dot == 86 || dot == 87 || dot == 88 || dot == 89) << dot;
    EXPECT_NE(dot % 3, 2) << dot;
  }
  // 5 characters: 5 x 9 units and 4 x 3 between: 57 dots of 150 ms.
  EXPECT_NEAR(static_cast<double>(repeat.periods), PeriodsOfExactMs(57 * 150.0), 1.0);
}

TEST(LayOutRepeat, TheLongToneFollowsTheGapAfterTheMarks) {
  struct Case {
    std::optional<int> gapMs;
    int toneMs;
    double exactGapMs;
  };
  const Case cases[] = {{std::nullopt, 4000, 7 * 120.0}, {2000, 1000, 2000.0}, {840, 1, 840.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tone " << c.toneMs << " ms, gap " << c.exactGapMs);
    PatternSettings settings;
    settings.text = "MO";
    settings.wpm = 10;
    settings.gapMilliseconds = c.gapMs;
    settings.longToneMilliseconds = c.toneMs;
    const PatternRepeat repeat = LayOutRepeat(settings, kHz);
    const std::size_t marks = MorseMarks("MO").size();
    ASSERT_EQ(repeat.tones.size(), marks + 2);
    const PatternTone& gap = repeat.tones[marks];
    const PatternTone& tone = repeat.tones[marks + 1];
    EXPECT_EQ(gap.hz, kRestCode);
    EXPECT_EQ(tone.hz, kHz);
    // 21 units of 120 ms, the gap, the tone: each boundary within a period.
    std::int64_t toGap = 0;
    for (std::size_t i = 0; i < marks; ++i) toGap += repeat.tones[i].periods;
    EXPECT_LE(std::abs(static_cast<double>(toGap + gap.periods) -
                       PeriodsOfExactMs(21 * 120.0 + c.exactGapMs)),
              1.0);
    EXPECT_LE(std::abs(static_cast<double>(repeat.periods) -
                       PeriodsOfExactMs(21 * 120.0 + c.exactGapMs + c.toneMs)),
              1.0);
    EXPECT_LE(
        std::abs(static_cast<double>(RepeatGapPeriods(settings)) - PeriodsOfExactMs(c.exactGapMs)),
        1.0);
  }
}

}  // namespace
}  // namespace foxtone
