/*
 * Exercises PosixFiles against a real temporary directory, covering capped reads, whole-file
 * replacement and creation of missing files. A typical test prepares the directory through plain
 * filesystem calls, runs one operation on a PosixFiles bound to that path, then inspects bytes,
 * permission bits and directory names independently of the class. Comparing the full set of names
 * is how a leftover temporary file is noticed. Cases that depend on denied permissions or a
 * file-size limit run in a child process, which hands its outcome back as an optional SaveResult.
 * The umask is shared by the whole process, so tests that depend on it set it through a scoped
 * guard before saving.
 */
#include "platform/posix/files/posix_files.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "unit/platform/posix/files/files_support.h"

namespace foxtone {
namespace {

namespace fs = std::filesystem;

using test::ChildSetup;
using test::kName;
using test::ModeOf;
using test::OpenToChild;
using test::ReadBytes;
using test::RunInChild;
using test::TempDir;
using test::WriteBytes;

// Counts the entries of /proc/self/fd, so it needs a Linux-style /proc. The directory iterator
// holds a descriptor of its own while counting; that adds the same amount to each call, so two
// counts can be compared but a single one is not exact.
std::size_t OpenDescriptorCount() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Gives 512 bytes: 0 to 255, twice over. The run contains NUL, CR, LF and 0xFF, so text-mode
// translation or treating the data as a C string would change or shorten it.
std::string AllByteValues() {
  std::string bytes;
  for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
  return bytes + bytes;
}

// Sets the process's umask for one test.
class ScopedUmask {
 public:
  // umask() can only be read by setting it, so the one call both installs the new mask and yields
  // the old one for the destructor to put back.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  // A copy would restore the mask a second time, possibly after another guard had set its own.
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// ---- Reading.

TEST(PosixFilesReadTest, ReadsExactBytesUpToTheCap) {
  TempDir dir;
  WriteBytes(dir.File(), AllByteValues());
  PosixFiles files(dir.Path().string());
  EXPECT_EQ(files.ReadFile(kName, 1 << 20), AllByteValues());
  // A file longer than the cap is a success that yields its first bytes, not a failure.
  EXPECT_EQ(files.ReadFile(kName, 10), AllByteValues().substr(0, 10));
  // A zero cap still gives a present, empty string; std::nullopt is kept for files that cannot be
  // read.
  EXPECT_EQ(files.ReadFile(kName, 0), "");
}

TEST(PosixFilesReadTest, ReadsALargeFileInFullUpToTheCap) {
  TempDir dir;
  std::string big(300 * 1024, 'A');
  // Marks the start of every 4096-byte block. Since 4096 % 7 is 1, the marks run B, C, D up to H
  // and then start again at B, so neighbouring blocks differ and one that is dropped, repeated or
  // swapped with its neighbour shows up in the comparison.
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('B' + i % 7);
  WriteBytes(dir.File(), big);
  PosixFiles files(dir.Path().string());
  EXPECT_EQ(files.ReadFile(kName, 1 << 20), big);
  EXPECT_EQ(files.ReadFile(kName, 100 * 1024), big.substr(0, 100 * 1024));
}

TEST(PosixFilesReadTest, FailsWithoutAReadableFile) {
  TempDir dir;
  PosixFiles files(dir.Path().string());
  EXPECT_EQ(files.ReadFile(kName, 100), std::nullopt);  // missing
  // Linux lets a directory be opened read-only and fails only the read itself, so this covers an
  // error that comes after a successful open.
  fs::create_directory(dir.File());
  EXPECT_EQ(files.ReadFile(kName, 100), std::nullopt);  // a directory
  PosixFiles elsewhere((dir.Path() / "no-such-dir").string());
  EXPECT_EQ(elsewhere.ReadFile(kName, 100), std::nullopt);
}

TEST(PosixFilesReadTest, ReadsThroughSymlinksAndNotThroughADanglingOne) {
  TempDir dir;
  fs::create_directory(dir.Path() / "real");
  WriteBytes(dir.Path() / "real" / "fox.dat", "\"FOX HUNT \"\r\n");
  fs::create_symlink("real/fox.dat", dir.File());
  fs::create_symlink("nowhere.dat", dir.File("OTHER"));
  PosixFiles files(dir.Path().string());
  EXPECT_EQ(files.ReadFile(kName, 100), "\"FOX HUNT \"\r\n");
  EXPECT_EQ(files.ReadFile("OTHER", 100), std::nullopt);
}

// A plain blocking open of a FIFO for reading waits until a writer appears, so a regression here
// hangs the test instead of failing an expectation. Both a failed read and an empty one are
// accepted.
TEST(PosixFilesReadTest, FifoWithoutWriterDoesNotBlock) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File().c_str(), 0600), 0);
  PosixFiles files(dir.Path().string());
  const auto bytes = files.ReadFile(kName, 100);
  EXPECT_TRUE(!bytes || bytes->empty());
}

TEST(PosixFilesReadTest, UnreadableFileFails) {
  TempDir dir;
  OpenToChild(dir, true);
  WriteBytes(dir.File(), "\"FOX \"\r\n");
  fs::permissions(dir.File(), fs::perms::none);
  // Root ignores permission bits, so the read has to happen as an unprivileged user to be refused.
  // Whether bytes came back is carried out of the child in the ok field.
  const auto result = RunInChild(ChildSetup::Unprivileged, [&] {
    PosixFiles files(dir.Path().string());
    return SaveResult{files.ReadFile(kName, 100).has_value(), ""};
  });
  if (!result) GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_FALSE(result->ok);
}

TEST(PosixFilesTest, LeavesNoDescriptorOpen) {
  TempDir dir;
  PosixFiles files(dir.Path().string());
  // Taken after the object is constructed, so the comparison covers only what the operations below
  // leave open. They go through success as well as failure, because early error returns are where
  // a close is easily missed.
  const std::size_t before = OpenDescriptorCount();
  files.ReadFile(kName, 100);  // missing
  ASSERT_TRUE(files.CreateIfMissing(kName).ok);
  ASSERT_TRUE(files.CreateIfMissing(kName).ok);
  ASSERT_TRUE(files.ReplaceFile(kName, "\"FOX \"\r\n").ok);
  ASSERT_TRUE(files.ReadFile(kName, 100).has_value());
  // The name must be free before a directory can take it; the read and the save below then both
  // fail on that directory.
  fs::remove(dir.File());
  fs::create_directory(dir.File());
  EXPECT_FALSE(files.ReadFile(kName, 100).has_value());
  EXPECT_FALSE(files.ReplaceFile(kName, "x").ok);
  EXPECT_EQ(OpenDescriptorCount(), before);
}

// ---- Replacing.

TEST(PosixFilesReplaceTest, NewFileHoldsExactBytesAndUmaskMode) {
  TempDir dir;
  ScopedUmask mask(027);
  PosixFiles files(dir.Path().string());
  const SaveResult result = files.ReplaceFile(kName, AllByteValues());
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(ReadBytes(dir.File()), AllByteValues());
  // New files start from 0666, and 0666 with the 027 bits cleared is 0640.
  EXPECT_EQ(ModeOf(dir.File()), 0640u);
  EXPECT_EQ(dir.Names(), std::set<std::string>{"CW.DAT"});
}

// One replacement: the bytes already on disk and the bytes saved over them. The cases differ in
// length both ways, since a shorter text written in place without truncation would leave the tail
// of the old one.
struct ReplaceCase {
  const char* name;
  std::string oldBytes;
  std::string newBytes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of a raw dump of the struct.
void PrintTo(const ReplaceCase& value, std::ostream* out) { *out << value.name; }

class PosixFilesReplaceContentTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(PosixFilesReplaceContentTest, WholeContentReplacedNothingLeftBehind) {
  TempDir dir;
  WriteBytes(dir.File(), GetParam().oldBytes);
  PosixFiles files(dir.Path().string());
  const SaveResult result = files.ReplaceFile(kName, GetParam().newBytes);
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(ReadBytes(dir.File()), GetParam().newBytes);
  EXPECT_EQ(dir.Names(), std::set<std::string>{"CW.DAT"});
}

INSTANTIATE_TEST_SUITE_P(
    Content, PosixFilesReplaceContentTest,
    testing::Values(ReplaceCase{"ShortOverLong", std::string(200, 'X'), "\"ABC \"\r\n"},
                    ReplaceCase{"LongOverShort", "\" \"\r\n", std::string(5000, 'Y')},
                    ReplaceCase{"EmptyOverSome", "\"FOX \"\r\n", ""},
                    ReplaceCase{"SomeOverEmpty", "", "\"FOX \"\r\n"}),
    [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

class PosixFilesModeTest : public testing::TestWithParam<mode_t> {};

TEST_P(PosixFilesModeTest, ExistingFileKeepsItsPermissionBits) {
  TempDir dir;
  ScopedUmask mask(0);  // the new file would be 0666 if the old bits were not carried over
  WriteBytes(dir.File(), "old");
  // The mode is set explicitly because chmod, unlike file creation, is not filtered by the umask.
  ASSERT_EQ(::chmod(dir.File().c_str(), GetParam()), 0);
  PosixFiles files(dir.Path().string());
  const SaveResult result = files.ReplaceFile(kName, "new");
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(ReadBytes(dir.File()), "new");
  EXPECT_EQ(ModeOf(dir.File()), GetParam());
}

// 0604 gives others a right the group lacks, and 0755 has execute bits that a file created from
// 0666 could not gain by itself.
INSTANTIATE_TEST_SUITE_P(Modes, PosixFilesModeTest, testing::Values(0640, 0600, 0604, 0755));

struct LinkCase {
  const char* name;
  bool absolute;      // the link names its target by an absolute path
  bool targetExists;  // false: a dangling link
};

void PrintTo(const LinkCase& value, std::ostream* out) { *out << value.name; }

class PosixFilesSymlinkTest : public testing::TestWithParam<LinkCase> {};

// Saving through a link must rewrite the file it points to. Renaming a new file over the link's
// own name would turn the link into a regular file and leave the target stale.
TEST_P(PosixFilesSymlinkTest, LinkTargetReplacedLinkKept) {
  const LinkCase& link = GetParam();
  TempDir dir;
  const fs::path real = dir.Path() / "real" / "fox.dat";
  fs::create_directory(real.parent_path());
  if (link.targetExists) {
    WriteBytes(real, std::string(100, 'O'));
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  }
  // A relative target is resolved from the directory holding the link, not from the working
  // directory of the process.
  const fs::path target = link.absolute ? real : fs::path("real/fox.dat");
  fs::create_symlink(target, dir.File());

  PosixFiles files(dir.Path().string());
  const SaveResult result = files.ReplaceFile(kName, "\"FOX \"\r\n");
  ASSERT_TRUE(result.ok) << result.reason;

  EXPECT_TRUE(fs::is_symlink(dir.File()));
  EXPECT_EQ(fs::read_symlink(dir.File()), target);
  EXPECT_EQ(ReadBytes(real), "\"FOX \"\r\n");
  // Only an existing target has bits to carry over; a file created through a dangling link gets a
  // mode that depends on the umask, which is not fixed here.
  if (link.targetExists) {
    EXPECT_EQ(ModeOf(real), 0640u);
  }
  EXPECT_EQ(dir.Names(), (std::set<std::string>{"CW.DAT", "real"}));
  // A temporary could be left beside the target as well as beside the link, so both directories
  // are listed.
  std::set<std::string> realNames;
  for (const auto& entry : fs::directory_iterator(real.parent_path())) {
    realNames.insert(entry.path().filename().string());
  }
  EXPECT_EQ(realNames, std::set<std::string>{"fox.dat"});
}

INSTANTIATE_TEST_SUITE_P(Links, PosixFilesSymlinkTest,
                         testing::Values(LinkCase{"Relative", false, true},
                                         LinkCase{"Absolute", true, true},
                                         LinkCase{"Dangling", false, false},
                                         LinkCase{"DanglingAbsolute", true, false}),
                         [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

// The second link says "fox.dat" and lives in "a", so it means a/fox.dat. Resolving it against the
// top directory would create a stray fox.dat there and leave the old text in place.
TEST(PosixFilesReplaceTest, ChainOfLinksReplacesTheLastTarget) {
  TempDir dir;
  fs::create_directory(dir.Path() / "a");
  WriteBytes(dir.Path() / "a" / "fox.dat", "old");
  fs::create_symlink("fox.dat", dir.Path() / "a" / "link2");  // relative to its own directory
  fs::create_symlink("a/link2", dir.File());
  PosixFiles files(dir.Path().string());
  ASSERT_TRUE(files.ReplaceFile(kName, "new").ok);
  EXPECT_TRUE(fs::is_symlink(dir.File()));
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "a" / "link2"));
  EXPECT_EQ(ReadBytes(dir.Path() / "a" / "fox.dat"), "new");
}

TEST(PosixFilesReplaceTest, SymlinkLoopFails) {
  TempDir dir;
  // The link points to itself, so following it never ends and must be given up with ELOOP, whose
  // glibc message is expected below.
  fs::create_symlink("CW.DAT", dir.File());
  PosixFiles files(dir.Path().string());
  const SaveResult result = files.ReplaceFile(kName, "new");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "cannot write CW.DAT: Too many levels of symbolic links");
  EXPECT_EQ(dir.Names(), std::set<std::string>{"CW.DAT"});
}

TEST(PosixFilesReplaceTest, DirectoryUnderTheNameIsLeftAsItIs) {
  TempDir dir;
  fs::create_directory(dir.File());
  WriteBytes(dir.File() / "inside", "keep");
  PosixFiles files(dir.Path().string());
  const SaveResult result = files.ReplaceFile(kName, "new");
  EXPECT_FALSE(result.ok);
  // Only the prefix is fixed, since the system error for this case depends on which step refuses
  // the directory.
  EXPECT_TRUE(result.reason.starts_with("cannot write CW.DAT: ")) << result.reason;
  EXPECT_EQ(dir.Names(), std::set<std::string>{"CW.DAT"});
  EXPECT_EQ(ReadBytes(dir.File() / "inside"), "keep");
}

TEST(PosixFilesReplaceTest, WriteFailureKeepsOldFileAndRemovesTemporary) {
  TempDir dir;
  const std::string old = "\"OLD TEXT \"\r\n";
  WriteBytes(dir.File(), old);
  // The limit belongs to the child process, so the test runner can go on writing files of any
  // size.
  const auto result = RunInChild(ChildSetup::FileSizeLimit, [&] {
    PosixFiles files(dir.Path().string());
    SaveResult saved = files.ReplaceFile(kName, std::string(200, 'N'));
    // The file-size signal ends the program again once the save is over.
    struct sigaction after {};
    if (::sigaction(SIGXFSZ, nullptr, &after) != 0 || after.sa_handler != SIG_DFL) {
      saved.reason = "SIGXFSZ left ignored";
    }
    return saved;
  });
  // A missing result is a failure here, not a skip: a child killed by the signal in the middle of
  // the save has no result to return.
  ASSERT_TRUE(result.has_value()) << "the child ended before its save returned";
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->reason, "cannot write CW.DAT: File too large");
  EXPECT_EQ(ReadBytes(dir.File()), old);
  EXPECT_EQ(dir.Names(), std::set<std::string>{"CW.DAT"});
}

// Who may write what before the save. fileWritable matters only when fileExists is true.
struct DeniedCase {
  const char* name;
  bool directoryWritable;
  bool fileExists;
  bool fileWritable;
};

void PrintTo(const DeniedCase& value, std::ostream* out) { *out << value.name; }

class PosixFilesDeniedTest : public testing::TestWithParam<DeniedCase> {};

TEST_P(PosixFilesDeniedTest, SaveFailsAndOldFileStaysByteForByte) {
  const DeniedCase& denied = GetParam();
  TempDir dir;
  const std::string old = "\"OLD TEXT \"\r\n";
  if (denied.fileExists) {
    WriteBytes(dir.File(), old);
    ASSERT_EQ(::chmod(dir.File().c_str(), denied.fileWritable ? 0666 : 0444), 0);
  }
  OpenToChild(dir, denied.directoryWritable);
  const std::set<std::string> namesBefore = dir.Names();

  // Run as root, these saves would succeed despite the mode bits, so the test skips when
  // privileges cannot be dropped.
  const auto result = RunInChild(ChildSetup::Unprivileged, [&] {
    PosixFiles files(dir.Path().string());
    return files.ReplaceFile(kName, "\"NEW \"\r\n");
  });
  if (!result) GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_FALSE(result->ok);
  EXPECT_EQ(result->reason, "cannot write CW.DAT: Permission denied");
  EXPECT_EQ(dir.Names(), namesBefore);
  if (denied.fileExists) {
    EXPECT_EQ(ReadBytes(dir.File()), old);
  }
}

// ReadOnlyFile is the subtle case: rename needs write permission on the directory only, so
// replacing a read-only file would work unless the save also respects the permission of the file
// itself.
INSTANTIATE_TEST_SUITE_P(Permissions, PosixFilesDeniedTest,
                         testing::Values(DeniedCase{"ReadOnlyDirectoryAndFile", false, true, false},
                                         DeniedCase{"ReadOnlyDirectoryNoFile", false, false, false},
                                         DeniedCase{"ReadOnlyFile", true, true, false}),
                         [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

// Counterpart to the denied cases: with directory and file both writable the same kind of child
// must succeed, which shows that those failures come from the permissions and not from the child
// setup.
TEST(PosixFilesReplaceTest, UnprivilegedSaveSucceedsWhereAllowed) {
  TempDir dir;
  WriteBytes(dir.File(), "old");
  ASSERT_EQ(::chmod(dir.File().c_str(), 0666), 0);
  OpenToChild(dir, true);
  const auto result = RunInChild(ChildSetup::Unprivileged, [&] {
    PosixFiles files(dir.Path().string());
    return files.ReplaceFile(kName, "new");
  });
  if (!result) GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_TRUE(result->ok) << result->reason;
  EXPECT_EQ(ReadBytes(dir.File()), "new");
  EXPECT_EQ(ModeOf(dir.File()), 0666u);
}

// ---- Creating.

TEST(PosixFilesCreateTest, CreatesMissingFileEmpty) {
  TempDir dir;
  ScopedUmask mask(022);
  PosixFiles files(dir.Path().string());
  const SaveResult result = files.CreateIfMissing(kName);
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_TRUE(fs::is_regular_file(dir.File()));
  EXPECT_EQ(fs::file_size(dir.File()), 0u);
  EXPECT_EQ(ModeOf(dir.File()), 0644u);
}

TEST(PosixFilesCreateTest, LeavesExistingFileUntouched) {
  TempDir dir;
  WriteBytes(dir.File(), std::string(200, 'X'));
  // Mode 0400 denies writing even to the owner, root aside, so success must not depend on opening
  // the existing file for writing.
  ASSERT_EQ(::chmod(dir.File().c_str(), 0400), 0);
  PosixFiles files(dir.Path().string());
  ASSERT_TRUE(files.CreateIfMissing(kName).ok);
  EXPECT_EQ(ReadBytes(dir.File()), std::string(200, 'X'));
  EXPECT_EQ(ModeOf(dir.File()), 0400u);
}

// open() with O_CREAT and O_EXCL reports EEXIST for a link even when its target is missing. Taking
// that answer as "already there" would leave the target uncreated, which the check for a regular
// file catches.
TEST(PosixFilesCreateTest, DanglingLinkGetsItsTargetCreated) {
  TempDir dir;
  fs::create_symlink("fox.dat", dir.File());
  PosixFiles files(dir.Path().string());
  ASSERT_TRUE(files.CreateIfMissing(kName).ok);
  EXPECT_TRUE(fs::is_symlink(dir.File()));
  EXPECT_TRUE(fs::is_regular_file(dir.Path() / "fox.dat"));
  EXPECT_EQ(fs::file_size(dir.Path() / "fox.dat"), 0u);
}

TEST(PosixFilesCreateTest, ReadOnlyDirectoryFailsWithReason) {
  TempDir dir;
  OpenToChild(dir, false);
  const auto result = RunInChild(ChildSetup::Unprivileged, [&] {
    PosixFiles files(dir.Path().string());
    return files.CreateIfMissing(kName);
  });
  if (!result) GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_FALSE(result->ok);
  // Creation failures say "cannot create" where failed saves say "cannot write"; both name the
  // file without its directory.
  EXPECT_EQ(result->reason, "cannot create CW.DAT: Permission denied");
  EXPECT_TRUE(dir.Names().empty());
}

}  // namespace
}  // namespace foxtone
