/*
 * Checks how a file tree held in memory saves, reads, creates and recovers files when space runs
 * out, a step fails, rights are missing or a crash cuts a save short. Each test builds its tree
 * and sets the limits or failures first, then makes the call, then looks at the tree directly.
 * That direct look ignores read rights, so it can show text that ReadFile refuses.
 */
#include "platform/sim/memory_files.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <system_error>

namespace foxtone {
namespace {

using Kind = MemoryFiles::Kind;
using Step = MemoryFiles::Step;

constexpr std::string_view kName = "CW.DAT";

// A save needs room for the whole new text while the old one is still there; written in place
// (read-only directory) it needs only what the file grows by.
struct SpaceCase {
  const char* name;
  bool directoryWritable;
  std::size_t freeBytes;
  bool fits;
};

// GoogleTest finds this by the argument's namespace and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const SpaceCase& value, std::ostream* out) { *out << value.name; }

class MemoryFilesSpaceTest : public testing::TestWithParam<SpaceCase> {};

TEST_P(MemoryFilesSpaceTest, SaveFitsOrFailsWithNoSpace) {
  MemoryFiles files;
  files.Write(kName, std::string(10, 'o'));
  // Decides the way of saving: a writable directory takes a temporary and a rename, a read-only
  // one forces writing in place.
  files.SetWritable(".", GetParam().directoryWritable);
  files.SetFreeBytes(GetParam().freeBytes);
  // Sixteen bytes replace ten. By rename all 16 must be free, so 15 fails; in place only 16 - 10 =
  // 6 are needed, so 5 fails.
  const SaveResult result = files.ReplaceFile(kName, std::string(16, 'n'));
  EXPECT_EQ(result.ok, GetParam().fits) << result.reason;
  // A save that fails for space leaves the old ten bytes whole, in place as well.
  EXPECT_EQ(files.Contents(kName),
            std::string(GetParam().fits ? 16 : 10, GetParam().fits ? 'n' : 'o'));
  if (!result.ok) {
    EXPECT_EQ(result.reason, "cannot write CW.DAT: No space left on device");
  }
}

INSTANTIATE_TEST_SUITE_P(Space, MemoryFilesSpaceTest,
                         testing::Values(SpaceCase{"RenameRoomForAll", true, 16, true},
                                         SpaceCase{"RenameOneShort", true, 15, false},
                                         SpaceCase{"InPlaceRoomForGrowth", false, 6, true},
                                         SpaceCase{"InPlaceOneShort", false, 5, false}),
                         [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

TEST(MemoryFilesTest, FreeSpaceIsUsedUpBySaves) {
  MemoryFiles files;
  files.SetFreeBytes(10);
  ASSERT_TRUE(files.ReplaceFile(kName, std::string(8, 'a')).ok);
  // Eight of ten bytes are used, so three do not fit. The failed save takes up nothing: the two
  // bytes left still suffice for the next one.
  EXPECT_FALSE(files.ReplaceFile("OTHER", std::string(3, 'b')).ok);
  ASSERT_TRUE(files.ReplaceFile("OTHER", std::string(2, 'b')).ok);
  // No value means no limit.
  files.SetFreeBytes(std::nullopt);
  EXPECT_TRUE(files.ReplaceFile("OTHER", std::string(1000, 'c')).ok);
}

TEST(MemoryFilesTest, AnInjectedFailureHappensOnceAtItsStep) {
  MemoryFiles files;
  // The failure waits for its step: creating the file does not reach SyncFile, the first save does
  // and uses it up, and the second goes through.
  files.FailNext(Step::SyncFile, std::errc::io_error);
  ASSERT_TRUE(files.CreateIfMissing(kName).ok) << "another step is not touched";
  EXPECT_EQ(files.ReadFile(kName, 100), "");
  EXPECT_FALSE(files.ReplaceFile(kName, "x").ok);
  EXPECT_TRUE(files.ReplaceFile(kName, "y").ok);
  EXPECT_EQ(files.Contents(kName), "y");
}

TEST(MemoryFilesTest, ReplaceKeepsTheFileUnreadableWhenItWas) {
  MemoryFiles files;
  files.Write(kName, "old");
  files.SetReadable(kName, false);
  // The new content takes over the old file's rights, so a save must not make an unreadable file
  // readable.
  ASSERT_TRUE(files.ReplaceFile(kName, "new").ok);
  EXPECT_EQ(files.Contents(kName), "new");
  EXPECT_EQ(files.ReadFile(kName, 100), std::nullopt);
}

TEST(MemoryFilesTest, ReadsUpToTheCapThroughAChainOfLinks) {
  MemoryFiles files;
  files.MakeDirectory("a");
  files.Write("a/fox.dat", "FOX HUNT");
  files.MakeSymlink("a/link2", "fox.dat");  // relative to its own directory
  files.MakeSymlink(kName, "a/link2");
  EXPECT_EQ(files.ReadFile(kName, 3), "FOX");
  // The save follows both links and replaces the file at the end of the chain; replacing a link
  // itself would cut CW.DAT off from a/fox.dat.
  ASSERT_TRUE(files.ReplaceFile(kName, "NEW").ok);
  EXPECT_EQ(files.KindOf("a/link2"), Kind::Symlink);
  EXPECT_EQ(files.Contents("a/fox.dat"), "NEW");
}

TEST(MemoryFilesTest, ReadOnlySubdirectoryTakesNoNewFile) {
  MemoryFiles files;
  files.MakeDirectory("ro");
  files.SetWritable("ro", false);
  files.MakeSymlink(kName, "ro/fox.dat");
  // The rights that count are those of the directory the link points into, yet the message names
  // the path the caller gave.
  EXPECT_EQ(files.CreateIfMissing(kName).reason, "cannot create CW.DAT: Permission denied");
  EXPECT_EQ(files.ReplaceFile(kName, "x").reason, "cannot write CW.DAT: Permission denied");
  // Neither call leaves a new file or a temporary behind.
  EXPECT_EQ(files.Names(), (std::set<std::string>{"CW.DAT", "ro"}));
}

TEST(MemoryFilesTest, ACrashLeavesTheTemporaryAndRecoveryRemovesOnlySuch) {
  MemoryFiles files;
  files.MakeDirectory("real");
  files.Write("real/fox.dat", "old");
  files.MakeSymlink(kName, "real/fox.dat");
  // Two decoys for recovery: this one is in the right directory but has no number in its name, the
  // next has a save's name but lies in the wrong directory.
  files.Write("real/.fox.dat.x.tmp", "not a save's");
  files.Write(".CW.DAT.0.tmp", "beside the link, not the file");
  // Just before the rename the temporary holds the whole new text and the target still the old
  // one, so a crash here loses neither.
  files.CrashAt(Step::Rename);
  EXPECT_THROW(files.ReplaceFile(kName, "new"), MemoryFiles::Crash);
  EXPECT_EQ(files.Contents("real/fox.dat"), "old");
  EXPECT_EQ(files.Contents("real/.fox.dat.0.tmp"), "new");

  // Recovery follows the link and clears up beside the real file, so only real/.fox.dat.0.tmp
  // goes.
  files.RecoverFile(kName);
  EXPECT_EQ(files.Names(), (std::set<std::string>{".CW.DAT.0.tmp", "CW.DAT", "real",
                                                  "real/.fox.dat.x.tmp", "real/fox.dat"}));
  EXPECT_TRUE(files.ReplaceFile(kName, "new").ok) << "the crash is injected once";
}

TEST(MemoryFilesTest, RemovingADirectoryRemovesWhatIsInIt) {
  MemoryFiles files;
  files.MakeDirectory(kName);
  files.Write("CW.DAT/inside", "x");
  // Shares the removed name as a prefix without being inside it, so a removal matching on the bare
  // prefix would wrongly take it.
  files.Write("CW.DATX", "y");
  files.Remove(kName);
  EXPECT_EQ(files.Names(), std::set<std::string>{"CW.DATX"});
}

}  // namespace
}  // namespace foxtone
