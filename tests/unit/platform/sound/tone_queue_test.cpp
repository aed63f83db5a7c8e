#include "platform/sound/tone_queue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace foxtone {
namespace {

using Kind = ToneRequest::Kind;

TEST(CheckToneRequestTest, LengthsInPeriods) {
  struct Case {
    float ticks;
    std::uint32_t units;
    std::uint32_t periods;
  };
  const Case cases[] = {
      {20.0f, 440, 660},
      {5.0f, 110, 165},
      {1.0f, 22, 33},
      {0.5f, 11, 16},
      {0.75f, 16, 24},  // 16.5 goes to the even 16
      {1.5f, 33, 49},
      {0.25f, 6, 9},  // 5.5 goes to the even 6
      {0.125f, 3, 4},
      {31.5f, 693, 1039},
      {2978.0f, 65516, 65535},   // length capped
      {65535.0f, 65535, 65535},  // n capped
      {std::nextafter(65535.5f, 0.0f), 65535, 65535},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TickUnits(c.ticks), c.units) << c.ticks;
    const ToneRequest request = CheckToneRequest(1200, c.ticks);
    EXPECT_EQ(request.kind, Kind::Play) << c.ticks;
    EXPECT_EQ(request.periods, c.periods) << c.ticks;
  }
}

TEST(CheckToneRequestTest, RefusalsSilenceAndEmptyLengths) {
  struct Case {
    float ticks;
    Kind kind;
  };
  const Case cases[] = {
      {-1.0f, Kind::Illegal},
      {-0.0f, Kind::Illegal},
      {-std::numeric_limits<float>::denorm_min(), Kind::Illegal},
      {65535.5f, Kind::Illegal},
      {70000.0f, Kind::Illegal},
      {std::numeric_limits<float>::infinity(), Kind::Illegal},
      {std::numeric_limits<float>::quiet_NaN(), Kind::Illegal},
      {0.0f, Kind::Silence},
      {std::numeric_limits<float>::denorm_min(), Kind::Return},
      {0.01f, Kind::Return},                               // 0.22 rounds to 0
      {std::nextafter(1.0f / 44.0f, 0.0f), Kind::Return},  // just under a half unit
      {std::nextafter(1.0f / 44.0f, 1.0f), Kind::Play},    // just over
  };
  for (const Case& c : cases) {
    // The pitch does not matter here, not even an illegal one.
    EXPECT_EQ(CheckToneRequest(1200, c.ticks).kind, c.kind) << c.ticks;
    EXPECT_EQ(CheckToneRequest(5, c.ticks).kind, c.kind) << c.ticks;
  }
}

TEST(CheckToneRequestTest, PitchLegality) {
  struct Case {
    std::int16_t hz;
    bool legal;
  };
  const Case cases[] = {{0, true},     {1, false},    {36, false}, {37, true},   {40, true},
                        {19999, true}, {32767, true}, {-1, false}, {-37, false}, {-32768, false}};
  for (const Case& c : cases) {
    const ToneRequest request = CheckToneRequest(c.hz, 1.0f);
    EXPECT_EQ(request.kind, Kind::Play) << c.hz;
    EXPECT_EQ(request.pitchLegal, c.legal) << c.hz;
  }
}

TEST(DivisorOfTest, TimerInputOverPitch) {
  struct Case {
    std::int16_t hz;
    std::uint16_t divisor;
  };
  const Case cases[] = {{1200, 994}, {32767, 36},  {37, 32248}, {40, 29829},
                        {19999, 59}, {1000, 1193}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(DivisorOf(c.hz), c.divisor) << c.hz;
}

// The wait rule as stated: at period t, no more than one tone waits to start, and the
// sounding one, if any, has at most one period left.
bool RuleHolds(const ToneQueue& queue, std::int64_t t) {
  int waiting = 0;
  for (std::size_t i = 0; i < queue.Size(); ++i) {
    const Tone& tone = queue[i];
    if (tone.EndPeriod() <= t) continue;
    if (tone.startPeriod > t) {
      ++waiting;
    } else if (tone.EndPeriod() - t > 1) {
      return false;
    }
  }
  return waiting == 0;
}

std::int64_t EarliestReady(const ToneQueue& queue, std::int64_t now) {
  std::int64_t t = now;
  while (!RuleHolds(queue, t)) ++t;
  return t;
}

TEST(ToneQueueTest, ReadyAtIsTheEarliestMomentTheRuleHolds) {
  std::mt19937 random(7);
  for (int run = 0; run < 200; ++run) {
    ToneQueue queue;
    std::int64_t now = 0;
    for (int step = 0; step < 40; ++step) {
      now += std::uniform_int_distribution<int>(0, 12)(random);
      for (std::int64_t t = now; t < now + 3; ++t) {
        ASSERT_EQ(queue.ReadyAt(t), EarliestReady(queue, t)) << "run " << run << " at " << t;
      }
      const int action = std::uniform_int_distribution<int>(0, 9)(random);
      if (action == 0) {
        queue.Silence(now);
      } else if (action == 1) {
        queue.Retire(now);
      } else if (!queue.Full()) {
        // Queue without waiting, so states the wait rule would never allow are covered too.
        const auto periods = std::uniform_int_distribution<std::uint32_t>(1, 9)(random);
        queue.Add(1000, periods, now);
      }
    }
  }
}

TEST(ToneQueueTest, ReadyAtCases) {
  struct Case {
    std::int64_t now;
    std::int64_t ready;
  };
  ToneQueue queue;
  queue.Add(440, 10, 5);  // 5..15
  queue.Add(440, 4, 5);   // 15..19
  queue.Add(440, 6, 5);   // 19..25
  const Case cases[] = {
      {0, 24},                       // two wait: ready when the last sounds with one period left
      {18, 24}, {20, 24},            // one waits, then the last sounds: its last period
      {24, 24}, {25, 25}, {40, 40},  // all over
  };
  for (const Case& c : cases) EXPECT_EQ(queue.ReadyAt(c.now), c.ready) << c.now;
  ToneQueue single;
  single.Add(440, 1, 7);  // a one-period tone: ready as it starts
  EXPECT_EQ(single.ReadyAt(0), 7);
}

TEST(ToneQueueTest, AddFollowsWithoutGapOrStartsNowWhenSilent) {
  ToneQueue queue;
  EXPECT_EQ(queue.Add(440, 33, 100).startPeriod, 100);
  const Tone second = queue.Add(880, 16, 120);
  EXPECT_EQ(second.startPeriod, 133);
  EXPECT_EQ(second.divisor, 1355);
  EXPECT_EQ(second.hz, 880);
  EXPECT_EQ(second.periods, 16u);
  EXPECT_EQ(queue.Add(32767, 5, 149).startPeriod, 149);  // behind the second, ending at 149
  EXPECT_EQ(queue.Add(440, 5, 200).startPeriod, 200);    // the output fell silent at 154
  EXPECT_EQ(queue.Size(), 4u);
  EXPECT_EQ(queue.Back().divisor, 2711);
}

TEST(ToneQueueTest, SilenceCutsTheSoundingToneAndDropsTheWaiting) {
  struct Case {
    std::int64_t now;
    std::size_t left;
    std::int64_t lastEnd;
  };
  const Case cases[] = {
      {5, 0, 0},    // before anything sounds
      {10, 0, 0},   // the first tone has not sounded yet at its own start
      {14, 1, 14},  // cut in the first tone
      {20, 1, 20},  // the first has just ended, the second not begun
      {23, 2, 23},  // cut in the second
      {40, 2, 30},  // all over: nothing changes
  };
  for (const Case& c : cases) {
    ToneQueue queue;
    queue.Add(440, 10, 10);  // 10..20
    queue.Add(440, 10, 10);  // 20..30
    queue.Silence(c.now);
    ASSERT_EQ(queue.Size(), c.left) << c.now;
    if (c.left > 0) {
      EXPECT_EQ(queue.Back().EndPeriod(), c.lastEnd) << c.now;
    }
    // Whatever is left is silent from now on.
    EXPECT_EQ(queue.Add(880, 3, c.now).startPeriod, c.now) << c.now;
  }
}

TEST(ToneQueueTest, RetireForgetsTonesEndedBy) {
  ToneQueue queue;
  queue.Add(440, 10, 0);  // 0..10
  queue.Add(440, 10, 0);  // 10..20
  queue.Retire(9);
  EXPECT_EQ(queue.Size(), 2u);
  queue.Retire(10);
  ASSERT_EQ(queue.Size(), 1u);
  EXPECT_EQ(queue[0].startPeriod, 10);
  queue.Retire(100);
  EXPECT_TRUE(queue.Empty());
  EXPECT_EQ(queue.ReadyAt(100), 100);
}

TEST(ToneQueueTest, FixedCapacityWrapsAround) {
  ToneQueue queue;
  std::int64_t end = 0;
  for (int round = 0; round < 3; ++round) {
    while (!queue.Full()) end = queue.Add(440, 2, 0).EndPeriod();
    EXPECT_EQ(queue.Size(), ToneQueue::kCapacity);
    queue.Retire(end - 4);  // all but the last two
    ASSERT_EQ(queue.Size(), 2u);
    EXPECT_EQ(queue[0].EndPeriod(), end - 2);
    EXPECT_EQ(queue.Back().EndPeriod(), end);
  }
}

}  // namespace
}  // namespace foxtone
