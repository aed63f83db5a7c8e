// Whether libsndfile could write the recording in place of WavRecorder: its promises tried
// against the library. A child process writes the way the recording would (the header brought
// up to date after every write, an RF64 file falling back to a plain WAV while it fits) and is
// killed; what a reader then finds decides.
//
// What this shows: with SF_FORMAT_RF64 and auto downgrade libsndfile keeps every sample readable
// after a kill and grows into RF64 past 4 GiB, but even a short file then has a
// WAVE_FORMAT_EXTENSIBLE header, which readers that take only plain PCM refuse (Python 3.11's
// wave module: "unknown format: 65534"). With SF_FORMAT_WAV the header is plain PCM, but past
// 4 GiB its 32-bit sizes wrap and a reader finds a fraction of the file. FLAC, Ogg Vorbis and
// Opus lose their last samples, or all of them, when killed. WavRecorder keeps all three: a plain
// PCM WAV that turns into RF64 in place, every sample up to the last header update readable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace foxtone {
namespace {

namespace fs = std::filesystem;

constexpr int kRate = 48000;
// A run skipped with sf_seek before the last block: the file passes 4 GiB of samples while only
// a few blocks reach the disk (the run is a hole that reads as zeros).
constexpr sf_count_t kPastFourGiB = sf_count_t{1} << 31;

struct LibraryCase {
  const char* name;
  int format;
  bool rf64Downgrade;
  sf_count_t gapFrames;
  // What a reader finds after the kill: every frame there, in its place (and bit for bit where
  // the format is lossless); and for a WAV, the header's form and its format tag.
  bool everyFrameKept;
  const char* form;
  std::uint16_t formatTag;
};

void PrintTo(const LibraryCase& param, std::ostream* out) { *out << param.name; }

std::vector<short> Ramp(std::size_t count, int from) {
  std::vector<short> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    samples[i] = static_cast<short>((from + static_cast<int>(i) * 37) % 65536 - 32768);
  }
  return samples;
}

bool Lossless(int format) {
  const int subtype = format & SF_FORMAT_SUBMASK;
  return subtype != SF_FORMAT_VORBIS && subtype != SF_FORMAT_OPUS;
}

// The RIFF form and the fmt chunk's format tag, walking the chunks of the header.
std::pair<std::string, std::uint16_t> WavHeader(const fs::path& path) {
  std::string b(4096, '\0');
  std::ifstream file(path, std::ios::binary);
  file.read(b.data(), static_cast<std::streamsize>(b.size()));
  b.resize(static_cast<std::size_t>(file.gcount()));
  auto little = [&](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
      value = value << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    }
    return value;
  };
  for (std::size_t at = 12; at + 10 <= b.size();
       at += 8 + little(at + 4, 4) + (little(at + 4, 4) & 1u)) {
    if (b.compare(at, 4, "fmt ") == 0) {
      return {b.substr(0, 4), static_cast<std::uint16_t>(little(at + 8, 2))};
    }
  }
  return {b.substr(0, 4), 0};
}

class LibsndfileRecordingTest : public ::testing::TestWithParam<LibraryCase> {
 protected:
  test::TempDir temp_{"foxtone-sndfile"};
};

TEST_P(LibsndfileRecordingTest, WhatAReaderFindsAfterAKill) {
  const LibraryCase& param = GetParam();
  const fs::path path = temp_.Path() / "killed";
  const std::vector<std::size_t> blocks = {4800, 960, 4800, 4800};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = param.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) _exit(2);
    if (param.rf64Downgrade) sf_command(file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    int written = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (i + 1 == blocks.size() && param.gapFrames > 0) {
        if (sf_seek(file, param.gapFrames, SEEK_CUR) < 0) _exit(3);
      }
      const std::vector<short> block = Ramp(blocks[i], written);
      if (sf_write_short(file, block.data(), static_cast<sf_count_t>(block.size())) !=
          static_cast<sf_count_t>(block.size())) {
        _exit(4);
      }
      written += static_cast<int>(block.size());
    }
    raise(SIGKILL);
    _exit(5);  // not reached
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the writer failed before the kill: " << status;

  sf_count_t expected = param.gapFrames;
  for (std::size_t count : blocks) expected += static_cast<sf_count_t>(count);
  const std::vector<short> last =
      Ramp(blocks.back(),
           static_cast<int>(expected - param.gapFrames - static_cast<sf_count_t>(blocks.back())));

  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  bool kept = false;
  if (file != nullptr) {
    // Where the header does not say how long the stream is, a reader decodes to its end.
    sf_count_t frames = info.frames;
    if (frames <= 0 || frames == SF_COUNT_MAX) {
      std::vector<short> buffer(65536);
      frames = 0;
      for (sf_count_t n; (n = sf_read_short(file, buffer.data(), 65536)) > 0;) frames += n;
    }
    kept = frames == expected;
    if (kept && Lossless(param.format)) {
      std::vector<short> read(last.size());
      kept = sf_seek(file, expected - static_cast<sf_count_t>(last.size()), SEEK_SET) >= 0 &&
             sf_read_short(file, read.data(), static_cast<sf_count_t>(read.size())) ==
                 static_cast<sf_count_t>(read.size()) &&
             read == last;
    }
    sf_close(file);
  }
  EXPECT_EQ(kept, param.everyFrameKept);
  if (param.form != nullptr) {
    const auto [form, formatTag] = WavHeader(path);
    EXPECT_EQ(form, param.form);
    EXPECT_EQ(formatTag, param.formatTag);
  }
}

constexpr int kRf64 = SF_FORMAT_RF64 | SF_FORMAT_PCM_16;
constexpr int kWav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kExtensible = 0xFFFE;

INSTANTIATE_TEST_SUITE_P(
    AfterKill, LibsndfileRecordingTest,
    ::testing::Values(
        // Kept: every sample, and RF64 past 4 GiB; but not the plain PCM header.
        LibraryCase{"Rf64Short", kRf64, true, 0, true, "RIFF", kExtensible},
        LibraryCase{"Rf64PastFourGiB", kRf64, true, kPastFourGiB, true, "RF64", kExtensible},
        // A plain PCM header, but the sizes wrap past 4 GiB.
        LibraryCase{"WavShort", kWav, false, 0, true, "RIFF", kPcm},
        LibraryCase{"WavPastFourGiB", kWav, false, kPastFourGiB, false, "RIFF", kPcm},
        // The compressed formats are finished only when closed.
        LibraryCase{"Flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false, 0, false, nullptr, 0},
        LibraryCase{"OggVorbis", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, 0, false, nullptr, 0},
        LibraryCase{"OggOpus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false, 0, false, nullptr, 0}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace foxtone
