#include "platform/posix/sound/sound_output.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "platform/posix/process/signals.h"
#include "platform/posix/sound/wav_recorder.h"
#include "platform/sound/pcm_sample.h"
#include "platform/sound/synthesis.h"
#include "support/descriptors.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"

// The sound output without a device: silent mode and a device that does not exist. Playing on
// a real device is checked end to end (tests/e2e/test_audio_pulse.py).
namespace foxtone {
namespace {

namespace fs = std::filesystem;

class SoundOutputTest : public ::testing::Test {
 protected:
  SoundOptions Silent() const {
    SoundOptions options;
    options.silent = true;
    return options;
  }

  test::TempDir temp_{"foxtone-sound"};
  fs::path dir_ = temp_.Path();
};

struct RequestCase {
  const char* name;
  std::int16_t hz;
  float ticks;
  ToneResult expected;
};

class SoundOutputRequestTest : public SoundOutputTest,
                               public ::testing::WithParamInterface<RequestCase> {};

// Calls that never wait: made while nothing sounds, each returns at once with its result.
TEST_P(SoundOutputRequestTest, ResultOfACallWhileNothingSounds) {
  SoundOutput sound(Silent());
  EXPECT_EQ(sound.PlayTone(GetParam().hz, GetParam().ticks), GetParam().expected);
  sound.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SoundOutputRequestTest,
    ::testing::Values(RequestCase{"Tone", 1000, 1.0f, ToneResult::Queued},
                      RequestCase{"Rest", kRestCode, 1.0f, ToneResult::Queued},
                      RequestCase{"SilentPitch", 0, 0.5f, ToneResult::Queued},
                      RequestCase{"TooShortToPlay", 1000, 0.01f, ToneResult::Returned},
                      RequestCase{"ZeroTicksSilences", 1000, 0.0f, ToneResult::Silenced},
                      RequestCase{"NegativeTicks", 1000, -1.0f, ToneResult::IllegalFunctionCall},
                      RequestCase{"NegativeZero", 1000, -0.0f, ToneResult::IllegalFunctionCall},
                      RequestCase{"TooLong", 1000, 65535.5f, ToneResult::IllegalFunctionCall},
                      RequestCase{"PitchTooLow", 36, 1.0f, ToneResult::IllegalFunctionCall},
                      RequestCase{"NegativePitch", -5, 1.0f, ToneResult::IllegalFunctionCall}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(SoundOutputTest, StopIsIdempotentAndLaterCallsReturnAtOnce) {
  SoundOutput sound(Silent());
  ASSERT_EQ(sound.PlayTone(1000, 20.0f), ToneResult::Queued);
  sound.Stop();
  sound.Stop();
  // A second 20-tick tone would have to wait for the first; after Stop nothing waits.
  EXPECT_EQ(sound.PlayTone(1000, 20.0f), ToneResult::Returned);
  EXPECT_EQ(sound.PlayTone(1000, 20.0f), ToneResult::Returned);
}

// A tone's wait serves the watched descriptor (the terminal's input) as it becomes ready, and
// what the watch requests ends the wait at once, long before the tone would let it go.
// (A plain test: the child that runs it ends with _exit, before a fixture could clean up.)
TEST(SoundOutputWatchTest, ATonesWaitServesTheWatchedDescriptor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SoundOptions silent;
  silent.silent = true;
  EXPECT_EXIT(
      {
        InstallSignalHandlers();
        int input[2];
        if (pipe(input) != 0) _exit(1);
        SoundOutput sound(silent);
        std::string served;
        sound.SetWaitWatch(input[0], [&] {
          char byte = 0;
          if (read(input[0], &byte, 1) == 1) served += byte;
          if (byte == 'h') RequestTermination(SIGHUP);
        });
        // A tone of a minute: the next call waits for it.
        if (sound.PlayTone(1000, 1000.0f) != ToneResult::Queued) _exit(2);
        if (write(input[1], "kh", 2) != 2) _exit(3);
        try {
          (void)sound.PlayTone(1000, 1.0f);
        } catch (const SignalExit& exit) {
          _exit(exit.signal == SIGHUP && served == "kh" ? 42 : 4);
        }
        _exit(5);
      },
      testing::ExitedWithCode(42), "");
}

TEST_F(SoundOutputTest, NoticeTellsWhyNothingPlays) {
  EXPECT_EQ(SoundOutput(Silent()).Notice(), "") << "silence that was asked for needs no notice";

  SoundOptions missing;
  missing.device = "foxtone_no_such_device";
  SoundOutput sound(missing);
  EXPECT_EQ(sound.Notice(),
            "Running silent, no sound device: foxtone_no_such_device: No such file or directory");
  // The stream goes on without the device.
  EXPECT_EQ(sound.PlayTone(1000, 1.0f), ToneResult::Queued);
}

TEST_F(SoundOutputTest, UncreatableRecordingThrows) {
  SoundOptions options = Silent();
  options.recordPath = (dir_ / "missing" / "x.wav").string();
  EXPECT_THROW(SoundOutput sound(options), std::runtime_error);
}

// The recording holds the whole stream from its first sample, exactly as the synthesis renders
// the tones that were queued, however long the stream ran before Stop, converted at the level
// `levelDb`. The later calls wait for the tones before them; each tone is queued at the moment
// its wait ends, so it follows without a gap however late the calling thread wakes.
void ExpectRecordingEqualsTheSynthesis(const fs::path& dir, double levelDb) {
  SoundOptions options;
  options.silent = true;
  options.recordPath = (dir / "rec.wav").string();
  options.levelDb = levelDb;
  SoundOutput sound(options);
  std::vector<Tone> queued;
  for (auto [hz, ticks] :
       {std::pair<std::int16_t, float>{1000, 0.5f}, {15000, 0.25f}, {0, 0.25f}, {440, 0.5f}}) {
    ASSERT_EQ(sound.PlayTone(hz, ticks), ToneResult::Queued);
    queued.push_back(sound.LastTone());
    if (queued.size() > 1) {
      EXPECT_EQ(queued.back().startPeriod, queued[queued.size() - 2].EndPeriod()) << hz << " Hz";
    }
  }
  // A refused pitch waits its turn like any other, and is not queued.
  EXPECT_EQ(sound.PlayTone(5, 1.0f), ToneResult::IllegalFunctionCall);
  EXPECT_EQ(sound.LastTone().startPeriod, queued.back().startPeriod);
  sound.WaitUntilQuiet();
  EXPECT_GE(sound.Stats().renderedSamples, SampleOfPeriod(queued.back().EndPeriod()));
  sound.Stop();
  const SoundStats stats = sound.Stats();
  EXPECT_EQ(stats.droppedRecordingSamples, 0);

  ToneQueue queue;
  for (const Tone& tone : queued) queue.Add(tone.hz, tone.periods, tone.startPeriod);
  Synthesis synthesis;
  std::vector<float> rendered(static_cast<std::size_t>(stats.renderedSamples));
  synthesis.Render(queue, rendered);

  std::ifstream file(options.recordPath, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                std::istreambuf_iterator<char>()};
  ASSERT_EQ(bytes.size(), WavRecorder::kHeaderBytes + 2 * rendered.size());
  std::size_t sounding = 0;
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    const auto lo = static_cast<unsigned char>(bytes[WavRecorder::kHeaderBytes + 2 * i]);
    const auto hi = static_cast<unsigned char>(bytes[WavRecorder::kHeaderBytes + 2 * i + 1]);
    const auto sample = static_cast<std::int16_t>(lo | hi << 8);
    ASSERT_EQ(sample, ToInt16Sample(rendered[i], LevelGain(levelDb))) << "sample " << i;
    if (sample != 0) ++sounding;
  }
  EXPECT_GT(sounding, 1000u);
}

TEST_F(SoundOutputTest, RecordingEqualsTheSynthesisOfTheQueuedTones) {
  ExpectRecordingEqualsTheSynthesis(dir_, 0.0);
}

// The level scales what the device gets in the one conversion, and the recording is made of
// those samples.
TEST_F(SoundOutputTest, RecordingAtALevelEqualsTheSynthesisScaled) {
  for (const double levelDb : {-0.5, -12.5, -60.0}) {
    SCOPED_TRACE(levelDb);
    ExpectRecordingEqualsTheSynthesis(dir_, levelDb);
    fs::remove(dir_ / "rec.wav");
  }
}

// Timed by the system clock, the render thread sleeps until the waiting tone is due and wakes a
// bounded number of times per tone, however long the tones last; one that cannot sleep while a
// call waits for its tone (the whole of a tone loop) spins a core.
TEST_F(SoundOutputTest, ClockTimedRenderThreadSleepsWhileACallWaits) {
  SoundOutput sound(Silent());
  constexpr int kTones = 8;
  ASSERT_EQ(sound.PlayTone(1000, 1.0f), ToneResult::Queued);
  const std::int64_t before = sound.Stats().renderSleeps;
  for (int i = 0; i < kTones; ++i) ASSERT_EQ(sound.PlayTone(800, 1.0f), ToneResult::Queued);
  const std::int64_t sleeps = sound.Stats().renderSleeps - before;
  sound.Stop();
  EXPECT_GT(sleeps, 0);
  EXPECT_LE(sleeps, 4 * kTones) << "render thread sleeps for " << kTones << " tones";
}

// With no descriptor left to make its wake-ups, the sound output says so at construction
// instead of running on descriptors of -1 that nothing could wait on. (In a child: the limit
// would hold for the rest of the tests.)
TEST(SoundOutputLimitTest, NoDescriptorForTheWakeUpsIsAnErrorAtConstruction) {
  if (test::kSanitized) GTEST_SKIP() << test::kNoDescriptorsForSanitizers;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SoundOptions silent;
  silent.silent = true;
  EXPECT_EXIT(
      {
        if (!test::LeaveNoFreeDescriptor()) _exit(2);
        try {
          SoundOutput sound(silent);
        } catch (const std::system_error& error) {
          const bool named =
              std::string(error.what()).find("wake-up descriptor") != std::string::npos;
          _exit(named && error.code() == std::errc::too_many_files_open ? 42 : 3);
        }
        _exit(4);
      },
      testing::ExitedWithCode(42), "");
}

// ALSA's own configuration always defines the null device, with a description.
TEST_F(SoundOutputTest, ListDevicesNamesEachDeviceWithItsDescriptionBelow) {
  const fs::path path = dir_ / "devices.txt";
  std::FILE* out = std::fopen(path.c_str(), "w");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(ListDevices(out), 0);
  std::fclose(out);
  std::ifstream file(path);
  const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("null\n    Discard all samples"), std::string::npos) << text;
  // Every line is a name or an indented description line.
  std::size_t lines = 0;
  for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    ++lines;
    EXPECT_NE(text[at], '\n') << "empty line in:\n" << text;
  }
  EXPECT_GE(lines, 2u);
  EXPECT_EQ(text.back(), '\n');
}

}  // namespace
}  // namespace foxtone
