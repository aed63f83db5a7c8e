#include "platform/sound/tone_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/sound/synthesis.h"
#include "platform/sound/tone_queue.h"

// The hand-over between the program thread and the render thread, played out on one thread: the
// program's answer to "your tone was taken" is modelled by offering the next tone from the
// callback, which is as soon as a real program thread could.
namespace foxtone {
namespace {

struct Request {
  std::int16_t hz;
  float ticks;
};

// A Morse dot and its space at 20 WPM, again and again, with a few longer tones among them.
std::vector<Request> ShortTones(int count) {
  std::vector<Request> list;
  for (int i = 0; i < count; ++i) {
    list.push_back({1200, 0.5f});
    list.push_back({kRestCode, i % 7 == 3 ? 1.5f : 0.5f});
  }
  list.push_back({700, 3.0f});
  return list;
}

class Program {
 public:
  explicit Program(std::vector<Request> requests)
      : requests_(std::move(requests)), stream_(&Program::Taken, this) {}

  ToneStream& Stream() { return stream_; }
  void OfferNext() {
    if (next_ >= requests_.size()) return;
    const ToneRequest checked = CheckToneRequest(requests_[next_].hz, requests_[next_].ticks);
    stream_.Offer({requests_[next_].hz, checked.periods, checked.pitchLegal});
    ++next_;
  }
  bool Done() const { return next_ == requests_.size() && !stream_.OfferPending(); }

  // Where the render stood each time a tone was taken, and the tone.
  struct Take {
    std::int64_t position;
    Tone tone;
  };
  std::vector<Take> takes;

 private:
  static void Taken(void* self) {
    auto& program = *static_cast<Program*>(self);
    program.takes.push_back({program.stream_.Position(), program.stream_.LastTone()});
    program.OfferNext();
  }

  std::vector<Request> requests_;
  std::size_t next_ = 0;
  ToneStream stream_;
};

// The stream as the synthesis renders the same tones, each queued a lookahead before it starts
// (the queue holds 64 tones, not the whole list).
std::vector<float> Offline(const std::vector<Tone>& tones, std::size_t samples) {
  ToneQueue queue;
  Synthesis synthesis;
  std::vector<float> out(samples);
  std::size_t done = 0;
  for (const Tone& tone : tones) {
    const auto until =
        static_cast<std::size_t>(SampleOfPeriod(tone.startPeriod) - ToneStream::kLookaheadSamples);
    if (until > done) {
      synthesis.Render(queue, std::span<float>(out).subspan(done, until - done));
      done = until;
    }
    queue.Add(tone.hz, tone.periods, tone.startPeriod);
  }
  synthesis.Render(queue, std::span<float>(out).subspan(done));
  return out;
}

// Writes of every size a device may take at once: a block, odd periods, 41 ms, 80 and 120 ms
// (where one take per write left gaps), 1 s.
TEST(ToneStreamTest, ShortTonesFollowGaplessWhateverTheWriteSize) {
  for (const std::size_t write : {160u, 656u, 1968u, 3840u, 5760u, 9600u, 48000u}) {
    SCOPED_TRACE(write);
    Program program(ShortTones(120));
    program.OfferNext();
    std::vector<float> out;
    std::vector<float> piece(write);
    while (!program.Done() || !program.Stream().Empty()) {
      const std::size_t got = program.Stream().Render(piece, false);
      out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
      if (got == 0) {
        // The known stream is written: the program has nothing more, render it out.
        ASSERT_TRUE(program.Done());
        const std::size_t tail = program.Stream().Render(piece, true);
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(tail));
      }
    }
    ASSERT_EQ(program.takes.size(), ShortTones(120).size());
    std::vector<Tone> tones;
    for (std::size_t i = 0; i < program.takes.size(); ++i) {
      const Tone& tone = program.takes[i].tone;
      if (i > 0) {
        ASSERT_EQ(tone.startPeriod, tones.back().EndPeriod()) << "gap before tone " << i;
      }
      tones.push_back(tone);
    }
    const std::vector<float> expected = Offline(tones, out.size());
    EXPECT_EQ(0, std::memcmp(out.data(), expected.data(), out.size() * sizeof(float)))
        << "the stream differs from the same tones queued at once";
  }
}

// A tone is taken when the one before it sounds with one period left at the present (never
// earlier: the queue holds the sounding tone and one more), and early enough to be rendered as
// if it had been queued from the start.
TEST(ToneStreamTest, EachToneIsTakenWhenTheOneBeforeHasAPeriodLeft) {
  Program program(ShortTones(30));
  program.OfferNext();
  std::vector<float> piece(4096);
  while (!program.Done()) program.Stream().Render(piece, false);
  for (std::size_t i = 1; i < program.takes.size(); ++i) {
    SCOPED_TRACE(i);
    const Program::Take& take = program.takes[i];
    const std::int64_t previousEnd = program.takes[i - 1].tone.EndPeriod();
    const std::int64_t present = PeriodAtOrAfterSample(take.position + ToneStream::kLeadSamples);
    EXPECT_GE(present, previousEnd - 1) << "taken while the tone before had more than a period";
    EXPECT_LE(take.position + ToneStream::kLookaheadSamples, SampleOfPeriod(previousEnd));
  }
}

TEST(ToneStreamTest, RenderStopsWhereTheKnownTonesEndUnlessAskedToGoOn) {
  ToneStream stream([](void*) {}, nullptr);
  stream.Offer({1000, 33, true});
  std::vector<float> piece(48000);
  const std::size_t first = stream.Render(piece, false);
  // The first tone starts where a change can first take effect, a lookahead in.
  EXPECT_EQ(stream.LastTone().startPeriod, PeriodAtOrAfterSample(ToneStream::kLookaheadSamples));
  const std::int64_t end = SampleOfPeriod(stream.LastTone().EndPeriod());
  EXPECT_EQ(static_cast<std::int64_t>(first), end - ToneStream::kLookaheadSamples);
  EXPECT_EQ(stream.Render(piece, false), 0u);
  EXPECT_FALSE(stream.Quiet());
  // The program is late: silence follows, and a tone offered now starts after it.
  EXPECT_EQ(stream.Render(std::span<float>(piece).first(2000), true), 2000u);
  EXPECT_TRUE(stream.Quiet());
  stream.Offer({880, 33, true});
  stream.Render(std::span<float>(piece).first(0), false);
  EXPECT_EQ(stream.LastTone().startPeriod,
            PeriodAtOrAfterSample(stream.Position() + ToneStream::kLookaheadSamples));
}

TEST(ToneStreamTest, RenderingUpToOfferDueAtTakesTheOffer) {
  for (const float ticks : {0.5f, 1.0f, 20.0f}) {
    SCOPED_TRACE(ticks);
    int taken = 0;
    ToneStream stream([](void* count) { ++*static_cast<int*>(count); }, &taken);
    stream.Offer({1000, CheckToneRequest(1000, ticks).periods, true});
    std::vector<float> piece(1);
    stream.Render(std::span<float>(piece).first(0), false);
    ASSERT_EQ(taken, 1);
    stream.Offer({500, 33, true});
    const std::int64_t due = stream.OfferDueAt();
    std::vector<float> upTo(static_cast<std::size_t>(due - 1 - stream.Position()));
    stream.Render(upTo, true);
    stream.Render(std::span<float>(piece).first(0), false);
    EXPECT_EQ(taken, 1) << "one sample before it is due";
    stream.Render(piece, true);
    stream.Render(std::span<float>(piece).first(0), false);
    EXPECT_EQ(taken, 2) << "at the sample it is due";
  }
}

TEST(ToneStreamTest, RefusedPitchIsDecidedAfterItsWaitAndQueuesNothing) {
  ToneStream stream([](void*) {}, nullptr);
  stream.Offer({1000, 33, true});
  std::vector<float> piece(100);
  stream.Render(std::span<float>(piece).first(0), false);
  stream.Offer({36, 33, false});
  ToneResult result = ToneResult::Queued;
  stream.Render(piece, false);
  EXPECT_FALSE(stream.Decided(result)) << "decided before the wait ended";
  std::vector<float> rest(static_cast<std::size_t>(stream.OfferDueAt() - stream.Position()));
  stream.Render(rest, false);
  stream.Render(std::span<float>(piece).first(0), false);
  ASSERT_TRUE(stream.Decided(result));
  EXPECT_EQ(result, ToneResult::IllegalFunctionCall);
  EXPECT_EQ(stream.LastTone().hz, 1000);
}

TEST(ToneStreamTest, SkipOnlyOverSilence) {
  ToneStream stream([](void*) {}, nullptr);
  stream.Offer({1000, 33, true});
  std::vector<float> piece(2000);
  stream.Render(piece, true);
  stream.SkipTo(1'000'000);
  EXPECT_EQ(stream.Position(), 2000) << "skipped over a sounding tone";
  std::vector<float> more(static_cast<std::size_t>(SampleOfPeriod(33)));
  stream.Render(more, true);
  ASSERT_TRUE(stream.Quiet());
  stream.Offer({880, 33, true});  // waiting offers do not stop the skip to the present
  stream.SkipTo(1'000'000);
  EXPECT_EQ(stream.Position(), 1'000'000);
}

}  // namespace
}  // namespace foxtone
