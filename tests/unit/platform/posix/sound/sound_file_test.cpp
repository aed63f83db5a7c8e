#include "platform/posix/sound/sound_file.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "support/temp_dir.h"

namespace foxtone {
namespace {

std::vector<std::int16_t> Ramp(std::size_t count) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<int>(i * 37 % 65536) - 32768);
  }
  return samples;
}

struct LosslessCase {
  SoundFileFormat format;
  int libraryFormat;
};

class SoundFileLosslessTest : public ::testing::TestWithParam<LosslessCase> {};

TEST_P(SoundFileLosslessTest, HoldsEverySampleUnderItsNameAfterCommitOnly) {
  test::TempDir dir("foxtone-soundfile");
  const std::string path = dir.File("hunt").string();
  const std::vector<std::int16_t> samples = Ramp(100'000);
  std::uint64_t bytes = 0;
  {
    SoundFileWriter writer(path, GetParam().format, 48000,
                           static_cast<std::int64_t>(samples.size()));
    writer.Write(std::span<const std::int16_t>(samples).first(40'000));
    writer.Write(std::span<const std::int16_t>(samples).subspan(40'000));
    EXPECT_FALSE(dir.Exists("hunt")) << "under its name before it is complete";
    bytes = writer.Commit();
  }
  EXPECT_EQ(dir.Names(), std::set<std::string>{"hunt"});
  EXPECT_EQ(bytes, std::filesystem::file_size(path));

  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  EXPECT_EQ(info.format, GetParam().libraryFormat);
  EXPECT_EQ(info.samplerate, 48000);
  EXPECT_EQ(info.channels, 1);
  std::vector<std::int16_t> back(samples.size() + 10);
  const sf_count_t got = sf_read_short(file, back.data(), static_cast<sf_count_t>(back.size()));
  sf_close(file);
  ASSERT_EQ(got, static_cast<sf_count_t>(samples.size()));
  back.resize(samples.size());
  EXPECT_EQ(back, samples);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SoundFileLosslessTest,
    ::testing::Values(LosslessCase{SoundFileFormat::Wav, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                      LosslessCase{SoundFileFormat::Flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16}));

TEST(SoundFileWriter, WritesOggVorbisAndOpus) {
  test::TempDir dir("foxtone-soundfile");
  const std::vector<std::int16_t> samples = Ramp(48'000);
  for (const auto& [name, format, library] :
       {std::tuple{"a.ogg", SoundFileFormat::Ogg, SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        std::tuple{"a.opus", SoundFileFormat::Opus, SF_FORMAT_OGG | SF_FORMAT_OPUS}}) {
    const std::string path = dir.File(name).string();
    SoundFileWriter writer(path, format, 48000, 48'000);
    writer.Write(samples);
    writer.Commit();
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr) << name << ": " << sf_strerror(nullptr);
    EXPECT_EQ(info.format, library) << name;
    sf_close(file);
  }
}

TEST(SoundFileWriter, LeavesNothingWithoutCommitAndKeepsAnOldFile) {
  test::TempDir dir("foxtone-soundfile");
  dir.Write("hunt.wav", "old");
  {
    SoundFileWriter writer(dir.File("hunt.wav").string(), SoundFileFormat::Wav, 48000, 1000);
    writer.Write(Ramp(1000));
  }
  EXPECT_EQ(dir.Names(), std::set<std::string>{"hunt.wav"});
  EXPECT_EQ(dir.Read("hunt.wav"), "old");
}

TEST(SoundFileWriter, ABadPathIsAnErrorThatNamesTheFile) {
  test::TempDir dir("foxtone-soundfile");
  std::filesystem::create_directory(dir.File("sub"));
  for (const std::string& path :
       {dir.File("missing/hunt.wav").string(), dir.File("sub").string()}) {
    try {
      SoundFileWriter writer(path, SoundFileFormat::Wav, 48000, 1000);
      ADD_FAILURE() << path << " opened";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).rfind("cannot write " + path + ": ", 0), 0u)
          << error.what();
    }
  }
  EXPECT_EQ(dir.Names(), std::set<std::string>{"sub"});
  EXPECT_TRUE(std::filesystem::is_empty(dir.File("sub")));
}

}  // namespace
}  // namespace foxtone
