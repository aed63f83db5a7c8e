// Every sample of long streams pinned by a checksum, on each synthesis path the processor has:
// the paths must agree with each other, with other processors and with every earlier build.
// A change that moves a single sample, or a single bit of a float sample, changes a checksum.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/random_source.h"
#include "platform/sound/pcm_sample.h"
#include "platform/sound/synthesis.h"
#include "platform/sound/tone_queue.h"

namespace foxtone {
namespace {

// 64-bit FNV-1a over little-endian bytes, the same on every machine.
class Fnv1a {
 public:
  void Add(std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      hash_ ^= (value >> (8 * i)) & 0xFFu;
      hash_ *= 0x100000001B3u;
    }
  }
  std::uint64_t Value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xCBF29CE484222325u;
};

// A tone as the program asks for it: a pitch and a length in ticks, queued behind the last one
// or, with a gap, after some silence.
struct Request {
  std::int16_t hz;
  float ticks;
  std::uint32_t gapPeriods = 0;
};

// The start-up motif: five notes, then ten rests.
void AddMotif(std::vector<Request>& stream) {
  for (const Request& note : {Request{880, 5.0f}, Request{988, 5.0f}, Request{784, 8.0f},
                              Request{392, 8.0f}, Request{587, 15.0f}}) {
    stream.push_back(note);
  }
  for (int rest = 0; rest < 10; ++rest) stream.push_back({kRestCode, 5.0f});
}

// An identification at 20 words a minute (a unit of one tick) in the loop's 1200 Hz: the lead
// rest, each element and the rest after it, a closing rest for every character.
void AddIdentification(std::vector<Request>& stream) {
  // DE Q0RTY/7 FOX
  constexpr std::string_view kCodes[] = {"-..",  ".",     "",      "--.-", "-----", ".-.", "-",
                                         "-.--", "-..-.", "--...", "",     "..-.",  "---", "-..-"};
  stream.push_back({kRestCode, 5.0f});
  for (const std::string_view code : kCodes) {
    for (const char element : code) {
      stream.push_back({1200, element == '.' ? 0.5f : 1.5f});
      stream.push_back({kRestCode, 0.5f});
    }
    stream.push_back({kRestCode, 0.5f});
    stream.push_back({kRestCode, 0.75f});
  }
}

// The tone loop's kind of stream: random pitches over the whole band (the top ones played as
// rests) and lengths of 1..20 ticks from a fixed seed, an identification every 20 tones; now and
// then the silent pitch 0, a pitch above half the rate, or a gap in which the output falls
// silent.
std::vector<Request> LoopWithIdentifications(int rounds) {
  std::vector<Request> stream;
  AddMotif(stream);
  RandomSource random;
  for (int round = 0; round < rounds; ++round) {
    for (int n = 0; n < 20; ++n) {
      const int drawn = 40 + static_cast<int>(random.NextRandom() * 20100.0f);
      const auto hz = static_cast<std::int16_t>(drawn >= 20000 ? kRestCode : drawn);
      const float ticks = 1.0f + static_cast<float>(static_cast<int>(random.NextRandom() * 20));
      stream.push_back({hz, ticks});
    }
    if (round % 7 == 3) stream.push_back({0, 3.0f});
    if (round % 11 == 5) stream.push_back({23000, 2.0f});
    if (round % 13 == 8) stream.push_back({1200, 4.0f, 700});
    AddIdentification(stream);
  }
  return stream;
}

// The top of the band held: two tones of 20 kHz back to back, the first of the longest length.
std::vector<Request> HeldTopTone() { return {{20000, 2978.0f}, {20000, 300.0f}}; }

std::vector<Request> MotifAlone() {
  std::vector<Request> stream;
  AddMotif(stream);
  return stream;
}

struct Checksums {
  std::uint64_t pcm;     // of the 16-bit samples
  std::uint64_t floats;  // of the synthesis's float samples, bit for bit
  std::int64_t samples;
};

struct Rendered {
  Checksums checksums;
  std::uint64_t pcmEightAtATime;  // of the 16-bit samples converted as the device and render do
};

// Renders the stream as the device does (a few tones queued ahead, a block of 10 ms at a time),
// from a stream position far from the origin, to the end of the last tone's ringing.
Rendered Render(const std::vector<Request>& stream, SynthesisPath path) {
  constexpr std::int64_t kFirstPeriod = 1'000'003;
  Synthesis synthesis(kSampleRate, path);
  synthesis.SkipSilence(SampleOfPeriod(kFirstPeriod) - 2000);
  ToneQueue queue;
  std::vector<float> block(480);
  std::vector<std::int16_t> converted(block.size());
  Fnv1a pcm;
  Fnv1a pcmEightAtATime;
  Fnv1a floats;
  std::int64_t samples = 0;
  std::size_t next = 0;
  std::int64_t end = kFirstPeriod;
  for (;;) {
    while (next < stream.size() && queue.Size() < 3) {
      const Request& tone = stream[next++];
      end = queue.Add(tone.hz, CheckToneRequest(tone.hz, tone.ticks).periods, end + tone.gapPeriods)
                .EndPeriod();
    }
    if (next == stream.size() &&
        synthesis.SamplePosition() >= SampleOfPeriod(end) + Synthesis::kLookaheadSamples) {
      break;
    }
    synthesis.Render(queue, block);
    for (const float sample : block) {
      pcm.Add(static_cast<std::uint16_t>(ToInt16Sample(sample)), 2);
      floats.Add(std::bit_cast<std::uint32_t>(sample), 4);
    }
    ToInt16Samples(block, converted);
    for (const std::int16_t sample : converted) {
      pcmEightAtATime.Add(static_cast<std::uint16_t>(sample), 2);
    }
    samples += static_cast<std::int64_t>(block.size());
  }
  return {{pcm.Value(), floats.Value(), samples}, pcmEightAtATime.Value()};
}

struct StreamCase {
  const char* name;
  std::vector<Request> (*stream)();
  Checksums expected;
};

const StreamCase kStreams[] = {
    // 14 minutes: 1000 random tones, 50 identifications, about 6700 tone boundaries.
    {"LoopWithIdentifications",
     [] { return LoopWithIdentifications(50); },
     {0x5cc32ec416df025du, 0x216e6b88e7ed8f4eu, 41033760}},
    // 130 s.
    {"HeldTopTone", HeldTopTone, {0xff01eccb344d224cu, 0xa71321e419b27457u, 6217440}},
    {"Motif", MotifAlone, {0x449e191b98b340b8u, 0x2940a67fb877c00fu, 249600}},
};

struct PathCase {
  const char* name;
  SynthesisPath path;
};

void PrintTo(const StreamCase& stream, std::ostream* out) { *out << stream.name; }
void PrintTo(const PathCase& path, std::ostream* out) { *out << path.name; }

const PathCase kPaths[] = {
    {"Generic", SynthesisPath::Generic},
    {"Sse", SynthesisPath::Sse},
    {"Avx", SynthesisPath::Avx},
    {"Neon", SynthesisPath::Neon},
};

class SynthesisChecksumTest : public ::testing::TestWithParam<std::tuple<StreamCase, PathCase>> {};

TEST_P(SynthesisChecksumTest, EverySampleIsThePinnedOne) {
  const auto& [stream, path] = GetParam();
  if (!SynthesisPathAvailable(path.path)) {
    GTEST_SKIP() << "this processor has no " << path.name << " path";
  }
  const Rendered rendered = Render(stream.stream(), path.path);
  const Checksums& got = rendered.checksums;
  EXPECT_EQ(got.samples, stream.expected.samples);
  EXPECT_EQ(got.floats, stream.expected.floats) << std::hex << "0x" << got.floats;
  EXPECT_EQ(got.pcm, stream.expected.pcm) << std::hex << "0x" << got.pcm;
  EXPECT_EQ(rendered.pcmEightAtATime, stream.expected.pcm)
      << std::hex << "0x" << rendered.pcmEightAtATime;
}

INSTANTIATE_TEST_SUITE_P(Streams, SynthesisChecksumTest,
                         ::testing::Combine(::testing::ValuesIn(kStreams),
                                            ::testing::ValuesIn(kPaths)),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  std::get<1>(param.param).name;
                         });

TEST(SynthesisPathTest, TheFastestPathThereIsIsChosen) {
  EXPECT_TRUE(SynthesisPathAvailable(SynthesisPath::Generic));
  const SynthesisPath chosen = ChosenSynthesisPath();
  EXPECT_TRUE(SynthesisPathAvailable(chosen));
  if (SynthesisPathAvailable(SynthesisPath::Avx)) {
    EXPECT_EQ(chosen, SynthesisPath::Avx);
  } else if (SynthesisPathAvailable(SynthesisPath::Sse)) {
    EXPECT_EQ(chosen, SynthesisPath::Sse);
  } else if (SynthesisPathAvailable(SynthesisPath::Neon)) {
    EXPECT_EQ(chosen, SynthesisPath::Neon);
  }
}

}  // namespace
}  // namespace foxtone
