/*
 * Checks that DirectoryOf and BaseNameOf split a path at its last slash.
 */
#include "platform/path_names.h"

#include <gtest/gtest.h>

#include <string>

namespace foxtone {
namespace {

struct PathCase {
  const char* path;
  const char* directory;
  const char* baseName;
};

class PathNamesTest : public testing::TestWithParam<PathCase> {};

TEST_P(PathNamesTest, SplitAtTheLastSlash) {
  EXPECT_EQ(DirectoryOf(GetParam().path), GetParam().directory);
  EXPECT_EQ(BaseNameOf(GetParam().path), GetParam().baseName);
}

// A path without a slash, the empty one included, has the directory ".", so the result can always
// be opened. A slash at the very front stays as "/" instead of leaving an empty directory.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathNamesTest,
    testing::Values(PathCase{"CW.DAT", ".", "CW.DAT"}, PathCase{"hunt/CW.DAT", "hunt", "CW.DAT"},
                    PathCase{"a/b/fox.wav", "a/b", "fox.wav"}, PathCase{"/CW.DAT", "/", "CW.DAT"},
                    PathCase{"/media/usb/hunt.wav", "/media/usb", "hunt.wav"},
                    PathCase{"./CW.DAT", ".", "CW.DAT"}, PathCase{"", ".", ""}));

}  // namespace
}  // namespace foxtone
