/*
 * Records samples to WAV files and reads the bytes back to compare the header and data with what
 * was appended. The header's sizes decide what a reader sees, so they are checked after a normal
 * end, after an explicit Finalize and after the recording process is killed. The last part checks
 * the conversion from float to 16-bit samples, which needs no file. Each file test works in its
 * own temporary directory.
 */
#include "platform/posix/wav_recorder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/posix/signals.h"

namespace foxtone {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> ReadBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// WAV fields are little-endian. The top byte is widened to unsigned before its shift, because a
// byte of 128 or more shifted by 24 would not fit a signed int.
std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
         static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t U16(const std::vector<unsigned char>& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::string Tag(const std::vector<unsigned char>& b, std::size_t at) {
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(at),
                     b.begin() + static_cast<std::ptrdiff_t>(at + 4));
}

// The samples a reader sees: as many as the header's data size says.
std::vector<std::int16_t> DataOf(const std::vector<unsigned char>& b) {
  // The length comes from the header at offset 40, not from the file size, so samples written
  // after the last header update are left out.
  std::vector<std::int16_t> samples(U32(b, 40) / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(U16(b, 44 + 2 * i));
  }
  return samples;
}

// Steps by 37 and wraps within the 16-bit range: from 0 it gives -32768, -32731, -32694.
// Neighbouring samples differ, so a lost or shifted sample shows up.
std::vector<std::int16_t> Ramp(std::size_t count, int from) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<std::int16_t>((from + static_cast<int>(i) * 37) % 65536 - 32768);
  }
  return samples;
}

class WavRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running in parallel apart. The name of a
    // parameterized test contains a slash, which makes nested directories, hence
    // create_directories.
    dir_ = fs::temp_directory_path() /
           ("foxtone-wav-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_F(WavRecorderTest, EmptyRecordingHasACompleteHeader) {
  // The inner scope ends the recorder before the file is read, so its destructor has completed the
  // header.
  const fs::path path = dir_ / "empty.wav";
  { WavRecorder recorder(path.string(), 48000); }
  const auto b = ReadBytes(path);
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(Tag(b, 0), "RIFF");
  // The RIFF size leaves out the first 8 bytes: 44 - 8 = 36.
  EXPECT_EQ(U32(b, 4), 36u);
  EXPECT_EQ(Tag(b, 8), "WAVE");
  EXPECT_EQ(Tag(b, 12), "fmt ");
  EXPECT_EQ(U32(b, 16), 16u);
  EXPECT_EQ(U16(b, 20), 1u);      // PCM
  EXPECT_EQ(U16(b, 22), 1u);      // mono
  EXPECT_EQ(U32(b, 24), 48000u);  // rate
  EXPECT_EQ(U32(b, 28), 96000u);  // bytes per second
  EXPECT_EQ(U16(b, 32), 2u);      // bytes per frame
  EXPECT_EQ(U16(b, 34), 16u);     // bits
  EXPECT_EQ(Tag(b, 36), "data");
  EXPECT_EQ(U32(b, 40), 0u);
}

struct BlocksCase {
  const char* name;
  std::vector<std::size_t> blocks;
};

class WavRecorderBlocksTest : public WavRecorderTest,
                              public ::testing::WithParamInterface<BlocksCase> {};

TEST_P(WavRecorderBlocksTest, SizesAndSamplesFollowEveryAppend) {
  const fs::path path = dir_ / "blocks.wav";
  std::vector<std::int16_t> all;
  {
    WavRecorder recorder(path.string(), 48000);
    for (std::size_t count : GetParam().blocks) {
      // Each block starts its ramp at the count so far, so the device blocks of 480 start from 0,
      // 480 and 960 and would not match if swapped or repeated.
      const auto block = Ramp(count, static_cast<int>(all.size()));
      EXPECT_TRUE(recorder.Append(block));
      all.insert(all.end(), block.begin(), block.end());
    }
    EXPECT_EQ(recorder.SamplesWritten(), static_cast<std::int64_t>(all.size()));
    // The destructor finalizes.
  }
  const auto b = ReadBytes(path);
  ASSERT_EQ(b.size(), 44 + 2 * all.size());
  // Three blocks of 480 are 1440 samples, or 2880 data bytes: the file has 2924 bytes and the RIFF
  // size is 2916.
  EXPECT_EQ(U32(b, 4), 36 + 2 * all.size());
  EXPECT_EQ(U32(b, 40), 2 * all.size());
  EXPECT_EQ(DataOf(b), all);
}

INSTANTIATE_TEST_SUITE_P(Blocks, WavRecorderBlocksTest,
                         ::testing::Values(BlocksCase{"None", {}}, BlocksCase{"EmptyBlock", {0}},
                                           BlocksCase{"OneSample", {1}},
                                           BlocksCase{"DeviceBlocks", {480, 480, 480}},
                                           BlocksCase{"OddBlocks", {1, 0, 479, 7, 4096, 3}},
                                           BlocksCase{"Second", {48000}}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(WavRecorderTest, FinalizeIsIdempotentAndEndsTheRecording) {
  const fs::path path = dir_ / "final.wav";
  WavRecorder recorder(path.string(), 48000);
  const auto block = Ramp(100, 5);
  ASSERT_TRUE(recorder.Append(block));
  recorder.Finalize();
  recorder.Finalize();
  // An append after Finalize is refused and its 100 samples are counted as dropped. The recorder
  // is still alive when the file is read, so the 200 data bytes come from Finalize and not from
  // the destructor.
  EXPECT_FALSE(recorder.Append(block));
  EXPECT_EQ(recorder.DroppedSamples(), 100);
  const auto b = ReadBytes(path);
  EXPECT_EQ(U32(b, 40), 200u);
  EXPECT_EQ(DataOf(b), block);
}

TEST_F(WavRecorderTest, UncreatableFileThrowsNamingIt) {
  // The parent directory does not exist, so opening the file fails. The message must carry both
  // the path and the system's reason.
  const std::string path = (dir_ / "missing" / "x.wav").string();
  try {
    WavRecorder recorder(path, 48000);
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos)
        << error.what();
  }
}

// A recording whose process dies: the samples covered by the last header update are readable
// after a SIGKILL; a crash signal's emergency action covers every sample written.
struct DeathCase {
  const char* name;
  int signal;
  bool emergencyActionRuns;
};

class WavRecorderDeathTest : public WavRecorderTest,
                             public ::testing::WithParamInterface<DeathCase> {};

TEST_P(WavRecorderDeathTest, HeaderIsReadableAfterTheProcessDies) {
  const fs::path path = dir_ / "killed.wav";
  const auto updated = Ramp(4800, 1);
  const auto after = Ramp(960, 2);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    InstallSignalHandlers();
    WavRecorder recorder(path.string(), 48000);
    // The header update covers these 4800 samples only; the 960 appended after it reach the header
    // only if an emergency action runs.
    recorder.Append(updated);
    recorder.UpdateHeader();
    recorder.Append(after);
    raise(GetParam().signal);
    _exit(3);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Tells death by the signal from a normal exit with code 3, which would mean that the child
  // survived the raise.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), GetParam().signal);

  const auto b = ReadBytes(path);
  // The samples themselves are in the file in every case, even after SIGKILL: 44 + 2 * 5760 =
  // 11564 bytes. Only the sizes in the header differ.
  ASSERT_EQ(b.size(), 44 + 2 * (updated.size() + after.size()));
  std::vector<std::int16_t> expected = updated;
  // After SIGKILL the header still gives 9600 data bytes; after a crash signal it gives 11520.
  if (GetParam().emergencyActionRuns) expected.insert(expected.end(), after.begin(), after.end());
  EXPECT_EQ(U32(b, 4), 36 + 2 * expected.size());
  EXPECT_EQ(DataOf(b), expected);
}

// SIGKILL cannot be caught, so no handler gets to run the emergency action.
INSTANTIATE_TEST_SUITE_P(Signals, WavRecorderDeathTest,
                         ::testing::Values(DeathCase{"Kill", SIGKILL, false},
                                           DeathCase{"Abort", SIGABRT, true},
                                           DeathCase{"Segfault", SIGSEGV, true}),
                         [](const auto& param) { return std::string(param.param.name); });

struct ConversionCase {
  float sample;
  std::int16_t expected;
};

class ToInt16SampleTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ToInt16SampleTest, RoundsToNearestEvenAndClamps) {
  EXPECT_EQ(ToInt16Sample(GetParam().sample), GetParam().expected) << GetParam().sample;
}

// Samples are scaled by 32768, so 1.0 would give 32768, one more than fits, and clamps to 32767,
// while -1.0 fits exactly. NaN has no nearest value and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Table, ToInt16SampleTest,
    ::testing::Values(ConversionCase{0.0f, 0}, ConversionCase{-0.0f, 0},
                      ConversionCase{0.5f, 16384}, ConversionCase{-0.5f, -16384},
                      ConversionCase{0.75f, 24576}, ConversionCase{-0.75f, -24576},
                      // Halves of the last place go to the even neighbour.
                      ConversionCase{0.5f / 32768, 0}, ConversionCase{1.5f / 32768, 2},
                      ConversionCase{2.5f / 32768, 2}, ConversionCase{-1.5f / 32768, -2},
                      ConversionCase{0.49f / 32768, 0}, ConversionCase{0.51f / 32768, 1},
                      // Full scale and beyond clamp.
                      ConversionCase{32766.5f / 32768, 32766}, ConversionCase{1.0f, 32767},
                      ConversionCase{-1.0f, -32768}, ConversionCase{7.0f, 32767},
                      ConversionCase{-7.0f, -32768},
                      ConversionCase{std::numeric_limits<float>::infinity(), 32767},
                      ConversionCase{-std::numeric_limits<float>::infinity(), -32768},
                      ConversionCase{std::numeric_limits<float>::quiet_NaN(), 0}));

}  // namespace
}  // namespace foxtone
