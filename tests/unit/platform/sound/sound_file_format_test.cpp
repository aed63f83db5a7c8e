/*
 * Checks the two lookups that yield a sound file format, one from a path's extension and one from
 * a bare format name. Both ignore case and must answer nullopt, not a default, for the unsupported
 * inputs tried here.
 */
#include "platform/sound/sound_file_format.h"

#include <gtest/gtest.h>

#include <optional>

namespace foxtone {
namespace {

struct FormatCase {
  const char* path;
  std::optional<SoundFileFormat> format;
};

class SoundFileFormatOfTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(SoundFileFormatOfTest, FollowsTheExtension) {
  // Instances are told apart by index, so the path is printed to show which row failed.
  EXPECT_EQ(SoundFileFormatOf(GetParam().path), GetParam().format) << GetParam().path;
}

// The dot must lie in the last path component with text on both sides: a.b/hunt.opus gives Opus,
// while x.wav/hunt, .wav and hunt. give nullopt.
INSTANTIATE_TEST_SUITE_P(Table, SoundFileFormatOfTest,
                         ::testing::Values(FormatCase{"hunt.wav", SoundFileFormat::Wav},
                                           FormatCase{"out/Hunt.FLAC", SoundFileFormat::Flac},
                                           FormatCase{"hunt.ogg", SoundFileFormat::Ogg},
                                           FormatCase{"hunt.oga", SoundFileFormat::Ogg},
                                           FormatCase{"a.b/hunt.opus", SoundFileFormat::Opus},
                                           FormatCase{"hunt.mp3", std::nullopt},
                                           FormatCase{"hunt", std::nullopt},
                                           FormatCase{".wav", std::nullopt},
                                           FormatCase{"x.wav/hunt", std::nullopt},
                                           FormatCase{"hunt.", std::nullopt}));

TEST(SoundFileFormatNamed, TakesTheNamesInAnyCase) {
  // An empty optional equals no format, so a name not recognised fails the comparison without
  // being dereferenced.
  EXPECT_EQ(SoundFileFormatNamed("WAV"), SoundFileFormat::Wav);
  EXPECT_EQ(SoundFileFormatNamed("flac"), SoundFileFormat::Flac);
  EXPECT_EQ(SoundFileFormatNamed("Ogg"), SoundFileFormat::Ogg);
  EXPECT_EQ(SoundFileFormatNamed("opus"), SoundFileFormat::Opus);
  EXPECT_EQ(SoundFileFormatNamed("mp3"), std::nullopt);
  EXPECT_EQ(SoundFileFormatNamed(""), std::nullopt);
}

}  // namespace
}  // namespace foxtone
