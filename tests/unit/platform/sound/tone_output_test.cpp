/*
 * Runs AnswerAtOnce on requests checked by CheckToneRequest and compares the immediate answer and
 * the number of silences with a table row. An empty answer means the request still has to wait;
 * any other answer is final at once. Each row gets a fresh output, so its silence count starts at
 * 0.
 */
#include "platform/sound/tone_output.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace foxtone {
namespace {

// Counts the silences it is asked for; plays nothing.
class CountingOutput : public ToneOutput {
 public:
  ToneResult PlayTone(std::int16_t, float) override { return ToneResult::Queued; }
  void Silence() override { ++silences; }
  Tone LastTone() const override { return {}; }
  int silences = 0;
};

struct AnswerCase {
  const char* name;
  std::int16_t hz;
  float ticks;
  std::optional<ToneResult> answer;
  int silences;
};

class AnswerAtOnceTest : public testing::TestWithParam<AnswerCase> {};

// Only a playable length waits; a pitch out of range is refused after the wait, like a tone.
TEST_P(AnswerAtOnceTest, AnswersWhatNeedsNoWait) {
  const AnswerCase& c = GetParam();
  CountingOutput output;
  // The output is passed in because a zero length is carried out here: 0 ticks calls Silence once,
  // even at 5 Hz, as the length is judged before the pitch.
  EXPECT_EQ(AnswerAtOnce(CheckToneRequest(c.hz, c.ticks), output), c.answer);
  EXPECT_EQ(output.silences, c.silences);
}

// 0.01 ticks rounds to no units at all, so it returns without silencing, unlike an exact 0.
INSTANTIATE_TEST_SUITE_P(
    Table, AnswerAtOnceTest,
    testing::Values(AnswerCase{"Tone", 1000, 1.0f, std::nullopt, 0},
                    AnswerCase{"PitchTooLowWaits", 36, 1.0f, std::nullopt, 0},
                    AnswerCase{"TooShort", 1000, 0.01f, ToneResult::Returned, 0},
                    AnswerCase{"ZeroSilences", 1000, 0.0f, ToneResult::Silenced, 1},
                    AnswerCase{"ZeroSilencesWhateverThePitch", 5, 0.0f, ToneResult::Silenced, 1},
                    AnswerCase{"Negative", 1000, -1.0f, ToneResult::IllegalFunctionCall, 0},
                    AnswerCase{"NotANumber", 1000, std::numeric_limits<float>::quiet_NaN(),
                               ToneResult::IllegalFunctionCall, 0},
                    AnswerCase{"TooLong", 1000, 65535.5f, ToneResult::IllegalFunctionCall, 0}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace foxtone
