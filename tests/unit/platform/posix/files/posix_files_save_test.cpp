// Saves that meet what a real machine holds: things that are not regular files, a file's
// identity (owner, group, attributes, ACLs, hard links), directories the saver cannot write,
// leftovers of killed saves, kill -9 in the middle of a save, a full disk.
#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/files/posix_files.h"
#include "support/temp_dir.h"
#include "unit/platform/posix/files/files_support.h"

namespace foxtone {
namespace {

namespace fs = std::filesystem;

using test::ChildSetup;
using test::kName;
using test::kNobodyId;
using test::kNogroupId;
using test::OpenToChild;
using test::ReadBytes;
using test::RunInChild;
using test::TempDir;
using test::WriteBytes;

// The two texts differ in length, 13 and 30 bytes, so saving one over the other covers both a
// growing and a shrinking file.
const std::string kOld = "\"OLD TEXT \"\r\n";
const std::string kNew = "\"NEW TEXT, A LITTLE LONGER \"\r\n";

// Does not follow a symlink, so a caller that wants the file behind a link has to pass the
// target's path. IdentityOf below does follow links.
struct stat StatusOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

// Names that saves of CW.DAT (or of the file a link leads to) leave beside it.
std::set<std::string> LeftoversIn(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    // Goes by the ending alone and looks in this one directory. For a file behind a link, pass the
    // target's directory, since that is where its saves work.
    if (name.ends_with(".tmp") || name.ends_with(".redo")) names.insert(name);
  }
  return names;
}

// Runs `save` as root or, for a permission case, as an unprivileged user in a child.
std::optional<SaveResult> SaveAs(bool unprivileged, const TempDir& dir, std::string_view bytes) {
  // The PosixFiles is made inside the lambda, so in the child it is built after the privileges are
  // dropped, not before.
  const auto save = [&] {
    PosixFiles files(dir.Path().string());
    return files.ReplaceFile(kName, bytes);
  };
  // In this branch there is always a result. An empty one can come just from RunInChild when the
  // child could not be set up, and the callers then skip the test.
  if (!unprivileged) return save();
  return RunInChild(ChildSetup::Unprivileged, save);
}

bool IsRoot() { return ::geteuid() == 0; }

// ---- Only a regular file, or a missing one, is ever replaced.

struct NotRegularCase {
  const char* name;
  // Makes what CW.DAT leads to and returns its path; nothing when it cannot be made here.
  std::function<std::optional<fs::path>(const TempDir&)> make;
  // The whole message, compared word for word.
  std::string reason;
};

void PrintTo(const NotRegularCase& value, std::ostream* out) { *out << value.name; }

// A writer that opened this without O_NONBLOCK would wait for a reader, so a save that failed to
// check the file type first could hang here.
std::optional<fs::path> MakeFifo(const fs::path& path) {
  if (::mkfifo(path.c_str(), 0666) != 0) return std::nullopt;
  return path;
}

std::optional<fs::path> MakeNullDevice(const fs::path& path) {
  // A node of its own: a save that went wrong would replace it, never the system's /dev/null.
  if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) return std::nullopt;
  return path;
}

// The name stays in the directory after the descriptor is closed, so the socket file outlives this
// function. Nothing is listening on it.
std::optional<fs::path> MakeSocket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (fd < 0 || path.string().size() >= sizeof address.sun_path) return std::nullopt;
  // The size check above used >=, which leaves room for the zero byte that strcpy adds at the end.
  std::strcpy(address.sun_path, path.c_str());
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound ? std::optional<fs::path>{path} : std::nullopt;
}

// Makes the thing under `target` and lets CW.DAT point to it by a relative link. The path returned
// is the target's, so the test compares the thing itself and not the link. No link is made when
// the target could not be.
std::optional<fs::path> Linked(const TempDir& dir,
                               const std::function<std::optional<fs::path>(const fs::path&)>& make,
                               const char* target) {
  auto made = make(dir.File(target));
  if (made) fs::create_symlink(target, dir.File());
  return made;
}

std::optional<fs::path> MakeDirectory(const fs::path& path) {
  fs::create_directory(path);
  // The file inside lets the test see that the directory was not emptied or replaced.
  WriteBytes(path / "inside", "keep");
  return path;
}

const std::string kNotRegular = "cannot write CW.DAT: not a regular file";
const std::string kIsDirectory = "cannot write CW.DAT: Is a directory";

class NotRegularTest : public testing::TestWithParam<NotRegularCase> {};

// The same inode and mode show that the thing was not renamed over, and the same device number
// that a node still means the same device. The unchanged list of names shows that a refused save
// leaves no temporary file. The list is taken before the save, with any link and its target in it.
TEST_P(NotRegularTest, SaveIsRefusedAndWhatIsThereStays) {
  TempDir dir;
  const auto target = GetParam().make(dir);
  if (!target) GTEST_SKIP() << "cannot make " << GetParam().name << " here";
  const struct stat before = StatusOf(*target);
  const std::set<std::string> names = dir.Names();

  PosixFiles files(dir.Path().string());
  const SaveResult result = files.ReplaceFile(kName, kNew);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, GetParam().reason);

  const struct stat after = StatusOf(*target);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_rdev, before.st_rdev);
  EXPECT_EQ(dir.Names(), names);
  if (S_ISDIR(after.st_mode)) {
    EXPECT_EQ(ReadBytes(*target / "inside"), "keep");
  }
}

// Each kind is tried directly and, for all but the socket, through a symlink, because a save
// follows the link and must judge what it leads to. Directories are refused with the system's own
// wording, the other kinds with the message of the save.
INSTANTIATE_TEST_SUITE_P(
    Kinds, NotRegularTest,
    testing::Values(
        NotRegularCase{"Fifo", [](const TempDir& d) { return MakeFifo(d.File()); }, kNotRegular},
        NotRegularCase{"LinkToFifo", [](const TempDir& d) { return Linked(d, MakeFifo, "pipe"); },
                       kNotRegular},
        NotRegularCase{"DeviceNode", [](const TempDir& d) { return MakeNullDevice(d.File()); },
                       kNotRegular},
        NotRegularCase{"LinkToDeviceNode",
                       [](const TempDir& d) { return Linked(d, MakeNullDevice, "null"); },
                       kNotRegular},
        NotRegularCase{"Socket", [](const TempDir& d) { return MakeSocket(d.File()); },
                       kNotRegular},
        NotRegularCase{"Directory", [](const TempDir& d) { return MakeDirectory(d.File()); },
                       kIsDirectory},
        NotRegularCase{"LinkToDirectory",
                       [](const TempDir& d) { return Linked(d, MakeDirectory, "folder"); },
                       kIsDirectory}),
    [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

// ---- The file keeps its identity.

struct Identity {
  // What a save has to preserve. The inode is left out on purpose: a save by rename gives the file
  // a new one and still passes, as long as everything here is equal.
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  // Catches a rename over a hard-linked file: the new file would have one link where the old one
  // had two.
  nlink_t links = 0;
  std::map<std::string, std::string> attributes;  // extended attributes, ACLs among them

  bool operator==(const Identity&) const = default;
};

void PrintTo(const Identity& value, std::ostream* out) {
  *out << "owner " << value.uid << ":" << value.gid << " mode " << std::oct << value.mode
       << std::dec << " links " << value.links << " attributes {";
  for (const auto& [name, bytes] : value.attributes)
    *out << " " << name << "(" << bytes.size() << ")";
  *out << " }";
}

// Follows symlinks. The attribute list and each value are read into buffers of 4096 bytes, which
// is ample for what the cases below set.
Identity IdentityOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  Identity identity{status.st_uid, status.st_gid, status.st_mode & 07777, status.st_nlink, {}};
  std::string names(4096, '\0');
  const ssize_t size = ::listxattr(path.c_str(), names.data(), names.size());
  if (size <= 0) return identity;
  names.resize(static_cast<std::size_t>(size));
  // The list is a run of names, each ended by a zero byte. For "user.a" and "user.b" the starts
  // are 0 and 7, and the next, 14, equals the size and ends the loop.
  for (std::size_t start = 0; start < names.size(); start = names.find('\0', start) + 1) {
    const std::string name = names.c_str() + start;
    std::string value(4096, '\0');
    const ssize_t length = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    // An attribute with an empty value still gets its entry, so losing it would make two
    // identities differ.
    identity.attributes[name] = value;
  }
  return identity;
}

// Gives false both when the text cannot be turned into an ACL, for instance because a user name is
// unknown, and when the file system refuses it. The test is skipped in either case.
bool SetAcl(const fs::path& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS) {
  acl_t acl = ::acl_from_text(text);
  if (acl == nullptr) return false;
  const bool set = ::acl_set_file(path.c_str(), type, acl) == 0;
  ::acl_free(acl);
  return set;
}

bool SetAttribute(const fs::path& path, const char* name, std::string_view value) {
  return ::setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// The owner is set first, because a change of owner can clear mode bits that chmod would have set.
bool Own(const fs::path& path, uid_t uid, gid_t gid, mode_t mode) {
  return ::chown(path.c_str(), uid, gid) == 0 && ::chmod(path.c_str(), mode) == 0;
}

// One way a file can be special, with who saves it. The test takes the identity after `arrange`
// and expects the same one after the save.
struct IdentityCase {
  const char* name;
  bool unprivileged;  // the saver is an ordinary user; otherwise root
  // Makes CW.DAT (holding kOld) and returns false when this cannot be arranged here.
  std::function<bool(const TempDir&)> arrange;
  std::vector<std::string> otherNames = {};  // further names of the same file
};

void PrintTo(const IdentityCase& value, std::ostream* out) { *out << value.name; }

class IdentityTest : public testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityTest, EveryNameSeesTheNewTextAndTheFileIsStillItself) {
  const IdentityCase& identityCase = GetParam();
  if (!IsRoot()) GTEST_SKIP() << "arranging owners and groups needs root";
  TempDir dir;
  // The child needs write access to the directory here, so that it is free to make a new file and
  // rename it. The read-only directory has its own test below.
  OpenToChild(dir, true);
  WriteBytes(dir.File(), kOld);
  if (!identityCase.arrange(dir)) GTEST_SKIP() << "the file system cannot hold this here";
  // Both are taken after arranging, so they include the owner, attributes and links that the case
  // has just set up.
  const Identity before = IdentityOf(dir.File());
  const std::set<std::string> names = dir.Names();

  const auto result = SaveAs(identityCase.unprivileged, dir, kNew);
  if (!result) GTEST_SKIP() << "cannot run as an unprivileged user";
  ASSERT_TRUE(result->ok) << result->reason;

  EXPECT_EQ(ReadBytes(dir.File()), kNew);
  // Reading through the other names tells a write into the shared file from a rename, which would
  // leave them with the old text.
  for (const std::string& other : identityCase.otherNames) {
    EXPECT_EQ(ReadBytes(dir.File(other)), kNew) << other;
  }
  EXPECT_EQ(IdentityOf(dir.File()), before);
  EXPECT_EQ(dir.Names(), names);
}

// The saver's rights decide what is possible. Root can give a new file any owner, but an ordinary
// user can neither hand a file to root nor give it a group they are not in. Those cases can keep
// their identity just by having the text written into the existing file.
INSTANTIATE_TEST_SUITE_P(
    Identity, IdentityTest,
    testing::Values(
        IdentityCase{"OtherUsersFileSavedByRoot", false,
                     [](const TempDir& d) { return Own(d.File(), kNobodyId, kNogroupId, 0640); }},
        IdentityCase{"OtherGroupSavedByRoot", false,
                     [](const TempDir& d) { return Own(d.File(), 0, kNogroupId, 0664); }},
        IdentityCase{"RootsFileSavedByAnotherUser", true,
                     [](const TempDir& d) { return Own(d.File(), 0, 0, 0666); }},
        IdentityCase{"OwnFileOfAGroupTheSaverIsNotIn", true,
                     [](const TempDir& d) { return Own(d.File(), kNobodyId, 0, 0664); }},
        IdentityCase{"OwnFileOfTheSaversGroup", true,
                     [](const TempDir& d) { return Own(d.File(), kNobodyId, kNogroupId, 0604); }},
        IdentityCase{"ExtendedAttributes", false,
                     [](const TempDir& d) {
                       // An empty value checks that an attribute is kept even when it has no
                       // bytes. Names under "trusted." can be set by a privileged process alone,
                       // which fits this case, where root saves.
                       return SetAttribute(d.File(), "user.fox", "hunt") &&
                              SetAttribute(d.File(), "user.empty", "") &&
                              SetAttribute(d.File(), "trusted.fox", "root only");
                     }},
        IdentityCase{"ExtendedAttributesSavedByTheOwner", true,
                     [](const TempDir& d) {
                       return Own(d.File(), kNobodyId, kNogroupId, 0644) &&
                              SetAttribute(d.File(), "user.fox", "hunt");
                     }},
        IdentityCase{"AccessControlList", false,
                     [](const TempDir& d) {
                       return SetAcl(d.File(),
                                     "u::rw-,u:nobody:rw-,g::r--,g:nogroup:r--,m::rw-,o::---");
                     }},
        IdentityCase{"AccessControlListSavedByTheOwner", true,
                     [](const TempDir& d) {
                       // The mode has to be set before the ACL: on a file with an ACL, chmod
                       // changes the mask.
                       return Own(d.File(), kNobodyId, kNogroupId, 0644) &&
                              SetAcl(d.File(), "u::rw-,u:root:r--,g::r--,m::r--,o::r--");
                     }},
        // A new file would take the directory's default ACL; the saved one has none.
        IdentityCase{"NoAclWhereTheDirectoryHasADefault", false,
                     [](const TempDir& d) {
                       // CW.DAT was written before this default was set, so it has no ACL of its
                       // own, and the comparison expects none afterwards.
                       return SetAcl(d.Path(), "u::rwx,u:nobody:rwx,g::r-x,m::rwx,o::r-x",
                                     ACL_TYPE_DEFAULT);
                     }},
        IdentityCase{"HardLink",
                     false,
                     [](const TempDir& d) {
                       fs::create_hard_link(d.File(), d.File("other.dat"));
                       return true;
                     },
                     {"other.dat"}},
        IdentityCase{"HardLinkSavedByAnotherUser",
                     true,
                     [](const TempDir& d) {
                       fs::create_hard_link(d.File(), d.File("other.dat"));
                       // Setting owner and mode through one name is enough, since both names share
                       // one inode.
                       return Own(d.File(), 0, 0, 0666);
                     },
                     {"other.dat"}},
        IdentityCase{"HardLinkSavedByTheOwner",
                     true,
                     [](const TempDir& d) {
                       fs::create_hard_link(d.File(), d.File("other.dat"));
                       return Own(d.File(), kNobodyId, kNogroupId, 0644);
                     },
                     {"other.dat"}}),
    [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

// Combines the link and the second name: the save has to follow CW.DAT to real/fox.dat and then
// notice that this file has another name. The unchanged inode shows a write in place, and the link
// itself must remain a link. Leftovers are looked for beside the target, not beside the link.
TEST(IdentityTest, HardLinkedTargetOfASymlinkIsWrittenInPlace) {
  TempDir dir;
  fs::create_directory(dir.File("real"));
  WriteBytes(dir.File("real/fox.dat"), kOld);
  fs::create_hard_link(dir.File("real/fox.dat"), dir.File("real/again.dat"));
  fs::create_symlink("real/fox.dat", dir.File());
  const ino_t inode = StatusOf(dir.File("real/fox.dat")).st_ino;

  PosixFiles files(dir.Path().string());
  const SaveResult result = files.ReplaceFile(kName, kNew);
  ASSERT_TRUE(result.ok) << result.reason;
  EXPECT_EQ(ReadBytes(dir.File("real/again.dat")), kNew);
  EXPECT_EQ(StatusOf(dir.File("real/fox.dat")).st_ino, inode);
  EXPECT_TRUE(fs::is_symlink(dir.File()));
  EXPECT_TRUE(LeftoversIn(dir.File("real")).empty());
}

// ---- A directory the saver cannot write: the file is written in place where it allows.

struct InPlaceCase {
  const char* name;
  std::string oldBytes;
  std::string newBytes;
};

void PrintTo(const InPlaceCase& value, std::ostream* out) { *out << value.name; }

class InPlaceTest : public testing::TestWithParam<InPlaceCase> {};

// With no write access to the directory the saver can neither create a file beside CW.DAT nor
// rename one over it. The file itself is open to all, so writing into it is the one way left,
// which the unchanged inode confirms.
TEST_P(InPlaceTest, WritableFileInReadOnlyDirectoryIsSaved) {
  TempDir dir;
  WriteBytes(dir.File(), GetParam().oldBytes);
  // Set explicitly, because the umask may have taken the write bits for others when the file was
  // created.
  ASSERT_EQ(::chmod(dir.File().c_str(), 0666), 0);
  // Comes after the file is written, since an ordinary user running the test could not create it
  // in the directory afterwards.
  OpenToChild(dir, false);
  const ino_t inode = StatusOf(dir.File()).st_ino;

  const auto result = SaveAs(true, dir, GetParam().newBytes);
  if (!result) GTEST_SKIP() << "cannot run as an unprivileged user";
  ASSERT_TRUE(result->ok) << result->reason;
  EXPECT_EQ(ReadBytes(dir.File()), GetParam().newBytes);
  EXPECT_EQ(StatusOf(dir.File()).st_ino, inode);
  EXPECT_EQ(test::ModeOf(dir.File()), 0666u);
  EXPECT_EQ(dir.Names(), std::set<std::string>{"CW.DAT"});
}

// The shorter text has to cut the file: 13 bytes over 30 would otherwise leave 17 bytes of the old
// text at the end. The large file asks the same with 300 KiB of old bytes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, InPlaceTest,
    testing::Values(InPlaceCase{"Longer", kOld, kNew}, InPlaceCase{"Shorter", kNew, kOld},
                    InPlaceCase{"OverEmpty", "", kNew},
                    InPlaceCase{"OverLargeFile", std::string(300 * 1024, 'X'), kNew}),
    [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

// ---- What killed saves left: removed at the next start or save, and only that.

enum class Leftover { DeadWriter, LiveWriter, NotOurs };

// DeadWriter files must go; the files of the other two kinds must still be there afterwards.
struct LeftoverEntry {
  const char* name;
  Leftover kind;
};

const std::vector<LeftoverEntry>& LeftoverEntries() {
  // A leftover's name is a dot, the file's name, two numbers and then .tmp or .redo, all joined by
  // dots. Each NotOurs entry breaks one part of this: the leading dot, a number missing or not
  // numeric, something after the ending, another ending, or another file's name. A pattern made
  // looser would delete one of them.
  static const std::vector<LeftoverEntry> entries = {
      {".CW.DAT.4000000.0.tmp", Leftover::DeadWriter},  // the pid does not count: the lock does
      {".CW.DAT.1.17.tmp", Leftover::DeadWriter},
      {".CW.DAT.4000001.3.tmp", Leftover::LiveWriter},
      {".CW.DAT.4000001.4.redo", Leftover::LiveWriter},
      {"CW.DAT.1.2.tmp", Leftover::NotOurs},
      {".CW.DAT.tmp", Leftover::NotOurs},
      {".CW.DAT.1.tmp", Leftover::NotOurs},
      {".CW.DAT.x.2.tmp", Leftover::NotOurs},
      {".CW.DAT.1.2.tmp.keep", Leftover::NotOurs},
      {".CW.DAT.1.2.old", Leftover::NotOurs},
      {".CW.DATX.1.2.tmp", Leftover::NotOurs},
      {".OTHER.1.2.tmp", Leftover::NotOurs},
  };
  return entries;
}

struct TriggerCase {
  const char* name;
  std::function<void(PosixFiles&)> trigger;
};

void PrintTo(const TriggerCase& value, std::ostream* out) { *out << value.name; }

class LeftoverTest : public testing::TestWithParam<TriggerCase> {};

TEST_P(LeftoverTest, OnlyDeadWritersFilesAreRemoved) {
  TempDir dir;
  WriteBytes(dir.File(), kOld);
  std::vector<int> held;
  for (const LeftoverEntry& entry : LeftoverEntries()) {
    WriteBytes(dir.File(entry.name), "leftover");
    if (entry.kind != Leftover::LiveWriter) continue;
    const int fd = ::open(dir.File(entry.name).c_str(), O_RDONLY | O_CLOEXEC);
    // A flock belongs to the open file description, not to the process. So this lock also keeps
    // out a second open made by PosixFiles in the same process, and the test can play the live
    // writer itself.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    held.push_back(fd);
  }
  // Things under a leftover's name that are no files of a writer.
  fs::create_symlink("CW.DAT", dir.File(".CW.DAT.5.5.tmp"));
  fs::create_directory(dir.File(".CW.DAT.6.6.tmp"));
  // Opening this FIFO without O_NONBLOCK would wait for a peer that never comes, so a cleanup that
  // opened every matching name that way would hang here.
  ASSERT_EQ(::mkfifo(dir.File(".CW.DAT.7.7.tmp").c_str(), 0600), 0);

  PosixFiles files(dir.Path().string());
  GetParam().trigger(files);
  // The locks have to last until the trigger has run; closed earlier, the live writers would look
  // dead.
  for (const int fd : held) ::close(fd);

  for (const LeftoverEntry& entry : LeftoverEntries()) {
    EXPECT_EQ(fs::exists(dir.File(entry.name)), entry.kind != Leftover::DeadWriter) << entry.name;
  }
  EXPECT_TRUE(fs::is_symlink(dir.File(".CW.DAT.5.5.tmp")));
  EXPECT_TRUE(fs::is_directory(dir.File(".CW.DAT.6.6.tmp")));
  EXPECT_TRUE(fs::is_fifo(dir.File(".CW.DAT.7.7.tmp")));
  // A live writer's copy must not be used or changed either, not merely kept.
  EXPECT_EQ(ReadBytes(dir.File(".CW.DAT.4000001.4.redo")), "leftover");
}

// Recovery and an ordinary save have to clean up alike. The ASSERT_TRUE returns from the lambda
// alone, so after a failed save the checks of the test body still run.
INSTANTIATE_TEST_SUITE_P(
    When, LeftoverTest,
    testing::Values(TriggerCase{"NextStart", [](PosixFiles& f) { f.RecoverFile(kName); }},
                    TriggerCase{"NextSave",
                                [](PosixFiles& f) { ASSERT_TRUE(f.ReplaceFile(kName, kNew).ok); }}),
    [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

// Leftovers carry the name of the link's target and lie in its directory. The one named after the
// link, beside the link, belongs to no save of this file and has to stay.
TEST(LeftoverTest, LeftoversBesideALinksTargetAreFound) {
  TempDir dir;
  fs::create_directory(dir.File("real"));
  WriteBytes(dir.File("real/fox.dat"), kOld);
  WriteBytes(dir.File("real/.fox.dat.12.0.tmp"), "leftover");
  WriteBytes(dir.File(".CW.DAT.12.0.tmp"), "not the file's");
  fs::create_symlink("real/fox.dat", dir.File());
  PosixFiles files(dir.Path().string());
  files.RecoverFile(kName);
  EXPECT_FALSE(fs::exists(dir.File("real/.fox.dat.12.0.tmp")));
  EXPECT_TRUE(fs::exists(dir.File(".CW.DAT.12.0.tmp")));
}

// A write into the file itself that a kill cut short is finished from its copy.
struct JournalCase {
  // The state a kill left behind: what the file holds, whether the writer still lives, and what
  // the file must hold after recovery.
  const char* name;
  std::optional<std::string> fileBytes;  // nullopt: the file is gone
  bool writerAlive;
  std::optional<std::string> expected;
};

void PrintTo(const JournalCase& value, std::ostream* out) { *out << value.name; }

class JournalTest : public testing::TestWithParam<JournalCase> {};

// The second name, given to the file whenever it exists, shows that recovery writes into the file:
// a rename would leave other.dat with the torn text.
TEST_P(JournalTest, CopyOfADeadWritersTextIsWrittenInPlace) {
  TempDir dir;
  const fs::path journal = dir.File(".CW.DAT.4000002.0.redo");
  WriteBytes(journal, kNew);
  if (GetParam().fileBytes) {
    WriteBytes(dir.File(), *GetParam().fileBytes);
    fs::create_hard_link(dir.File(), dir.File("other.dat"));
  }
  // The copy is held open in every case but locked just for a live writer. So an open descriptor
  // alone must not pass for one.
  const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC);
  if (GetParam().writerAlive) {
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  }

  PosixFiles files(dir.Path().string());
  files.RecoverFile(kName);
  ::close(fd);

  // The copy stays exactly when its writer is alive; otherwise it is removed, even where there was
  // no file to finish.
  EXPECT_EQ(fs::exists(journal), GetParam().writerAlive);
  if (GetParam().expected) {
    EXPECT_EQ(ReadBytes(dir.File()), *GetParam().expected);
    EXPECT_EQ(ReadBytes(dir.File("other.dat")), *GetParam().expected);
  } else {
    EXPECT_FALSE(fs::exists(dir.File()));
  }
}

// TornLonger is 10 new bytes followed by the 13 old ones, 23 in all, and TornShorter is the first
// 5 new bytes. StillOld is a kill before the first byte was written, and is finished all the same.
// When the file is gone the copy is dropped and the file is not made again.
INSTANTIATE_TEST_SUITE_P(Journal, JournalTest,
                         testing::Values(JournalCase{"TornLonger", kNew.substr(0, 10) + kOld, false,
                                                     kNew},
                                         JournalCase{"TornShorter", kNew.substr(0, 5), false, kNew},
                                         JournalCase{"StillOld", kOld, false, kNew},
                                         JournalCase{"FileGone", std::nullopt, false, std::nullopt},
                                         JournalCase{"WriterAlive", kOld, true, kOld}),
                         [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

// ---- A small tmpfs of its own, mounted for a test (root only).

class ScopedTmpfs {
 public:
  ScopedTmpfs(const fs::path& where, const char* options) : where_(where) {
    fs::create_directory(where_);
    // A failed mount is remembered and not reported, so the caller has to ask Mounted() and skip;
    // otherwise the test would run on the ordinary file system.
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
  }
  ~ScopedTmpfs() {
    // MNT_DETACH takes the mount away even while something in it is still open. The tests declare
    // this object after their TempDir, so it is unmounted before the directory around it is
    // destroyed.
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same place a second time.
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool Mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

// ---- kill -9 during saves: the old text or the new one, never torn, nothing left after the
// next start. FOXTONE_SAVE_KILL_ROUNDS sets the rounds per case (bench/save_kills.sh: 200).

int KillRounds() {
  // Text that is not a number reads as 0, and then no round runs at all.
  const char* rounds = std::getenv("FOXTONE_SAVE_KILL_ROUNDS");
  return rounds != nullptr ? std::atoi(rounds) : 20;
}

// Looks into subdirectories too and gives paths relative to `directory`, so the list also shows
// leftovers beside a link's target.
std::set<std::string> NamesIn(const fs::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    names.insert(fs::relative(entry.path(), directory).string());
  }
  return names;
}

// Blocks until the next copy of a text written in place (".redo") gets its name in `directory`.
class JournalWatch {
 public:
  // Events count from here on, so the watch has to exist before the process whose files it waits
  // for. Both ways a name can appear are watched: a file created under it and one renamed to it.
  explicit JournalWatch(const fs::path& directory) : fd_(::inotify_init1(IN_CLOEXEC)) {
    if (fd_ >= 0) ::inotify_add_watch(fd_, directory.c_str(), IN_CREATE | IN_MOVED_TO);
  }
  ~JournalWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  JournalWatch(const JournalWatch&) = delete;
  JournalWatch& operator=(const JournalWatch&) = delete;

  bool WaitForJournal() {
    alignas(inotify_event) char buffer[4096];
    // Blocks in read() until events come. One read can return several; after a match the rest of
    // them are dropped, so copies named in quick succession may count as one. If the watch could
    // not be opened, read() fails on the bad descriptor and the result is false.
    for (;;) {
      const ssize_t length = ::read(fd_, buffer, sizeof buffer);
      if (length <= 0) return false;
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
        // The name is padded with zero bytes and its length field counts them, so it is read as a
        // C string. Events without a name have length 0.
        if (event->len > 0 && std::string_view{event->name}.ends_with(".redo")) return true;
        // Records vary in size: the next one starts after the fixed part and the padded name.
        offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

struct KillCase {
  const char* name;
  bool hardLinked;  // saved in place, through a copy beside it; killed once the copy is named
  bool throughSymlink;
  bool onTmpfs;  // no fsync waits: a kill lands inside the writes themselves
};

void PrintTo(const KillCase& value, std::ostream* out) { *out << value.name; }

class KillTest : public testing::TestWithParam<KillCase> {};

// Each round forks a child that saves without end, kills it at a random save, then recovers as the
// next start would. The file must then hold one complete text under every name, and the directory
// the same names as before. The rounds share one file, so each starts from what the last one left.
TEST_P(KillTest, OldOrNewTextNeverTornNothingLeftAfterTheNextStart) {
  const KillCase& kill = GetParam();
  TempDir dir;
  std::optional<ScopedTmpfs> tmpfs;
  fs::path top = dir.Path();
  if (kill.onTmpfs) {
    tmpfs.emplace(dir.File("fs"), "size=32m");
    if (!tmpfs->Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    top = dir.File("fs");
  }
  // The file that really holds the text; the child and the recovery still reach it as CW.DAT.
  const fs::path file = kill.throughSymlink ? top / "real" / "fox.dat" : top / kName;
  if (kill.throughSymlink) {
    fs::create_directory(file.parent_path());
    fs::create_symlink("real/fox.dat", top / kName);
  }
  // Large texts of unequal lengths, so that a kill lands inside a write.
  const std::vector<std::string> texts = {kOld, std::string(3 << 20, 'A'),
                                          std::string(2 << 20, 'B')};
  WriteBytes(file, texts[0]);
  std::vector<fs::path> names = {file};
  if (kill.hardLinked) {
    names.push_back(file.parent_path() / "other.dat");
    fs::create_hard_link(file, names.back());
  }
  // Taken once the link and the second name exist, so that any further name after a round is a
  // leftover.
  const std::set<std::string> namesBefore = NamesIn(top);
  // A fixed seed repeats the sequence of save counts from run to run; where in a save the kill
  // lands still varies.
  std::mt19937 random(20240601);

  for (int round = 0; round < KillRounds(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Made before the fork, so that the child's first copy cannot be missed, and anew for each
    // round, so that events of the last round do not count.
    JournalWatch watch(file.parent_path());
    int progress[2];
    ASSERT_EQ(::pipe(progress), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(progress[0]);
      PosixFiles files(top.string());
      // The mark goes out before the save starts, so the parent's n-th read means that the n-th
      // save is about to begin. The loop has no normal end: the child runs until it is killed.
      for (std::size_t save = 0;; ++save) {
        const char mark = 's';
        if (::write(progress[1], &mark, 1) != 1) ::_exit(1);
        // Alternates between the 3 MiB and the 2 MiB text, so the file grows and shrinks in turn.
        // The result is ignored, because the parent judges the file itself.
        files.ReplaceFile(kName, texts[1 + save % 2]);
      }
    }
    ::close(progress[1]);
    // Killed as its n-th save begins (or its n-th copy is named), or a moment after.
    const int saves = std::uniform_int_distribution<int>(1, 6)(random);
    for (int started = 0; started < saves; ++started) {
      char mark;
      // For a hard-linked file the dangerous time is after the copy has its name, while the file
      // itself is being written, so the parent waits for that instead of the mark.
      if (kill.hardLinked) {
        ASSERT_TRUE(watch.WaitForJournal());
      } else {
        // The parent has closed its own write end, so if the child dies early this returns 0 and
        // fails instead of waiting for ever.
        ASSERT_EQ(::read(progress[0], &mark, 1), 1);
      }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    // Waits until the child is really gone, because its locks go with it; before that, recovery
    // could still take it for a live writer.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(progress[0]);
    // Makes sure that the kill ended the child, and not an exit of its own earlier on.
    ASSERT_TRUE(WIFSIGNALED(status));

    // Recovery empties the directory after each round, so what is found here comes from this child
    // alone. More than one leftover would mean that its saves do not clean up after themselves.
    EXPECT_LE(LeftoversIn(file.parent_path()).size(), 1u) << "a kill leaves at most one";
    PosixFiles files(top.string());
    files.RecoverFile(kName);
    const std::string text = ReadBytes(file);
    // The old text is allowed too, since an early kill may come before the first save has
    // finished. Comparing inside EXPECT_TRUE keeps megabytes of text out of a failure message.
    EXPECT_TRUE(text == texts[0] || text == texts[1] || text == texts[2])
        << "torn: " << text.size() << " bytes";
    for (const fs::path& name : names) {
      EXPECT_TRUE(ReadBytes(name) == text) << name;
    }
    if (kill.hardLinked) {
      EXPECT_EQ(StatusOf(file).st_nlink, 2u);
    }
    EXPECT_EQ(NamesIn(top), namesBefore);
    // Later rounds would start from the damaged state and merely repeat the failure.
    if (testing::Test::HasFailure()) break;
  }
}

// The renamed cases are killed around the making and renaming of a new file, the hard-linked ones
// around the write into the file itself.
INSTANTIATE_TEST_SUITE_P(Kills, KillTest,
                         testing::Values(KillCase{"Renamed", false, false, false},
                                         KillCase{"RenamedThroughSymlink", false, true, false},
                                         KillCase{"HardLinkedInPlace", true, false, false},
                                         KillCase{"RenamedOnTmpfs", false, false, true},
                                         KillCase{"HardLinkedThroughSymlinkOnTmpfs", true, true,
                                                  true}),
                         [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

// ---- A full disk: a small tmpfs.

// Fills the file system at `directory` to its last byte.
void Fill(const fs::path& directory) {
  // The ASSERT below returns from this helper alone, not from the test that called it.
  const int fd = ::open((directory / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'F');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  // Blocks of 4096 bytes may stop short of the end, so single bytes take up what is left.
  while (::write(fd, block.data(), 1) > 0) {
  }
  ::close(fd);
}

struct FullCase {
  const char* name;
  bool hardLinked;
  bool readOnlyDirectory;  // saved in place by an unprivileged user
};

void PrintTo(const FullCase& value, std::ostream* out) { *out << value.name; }

class DiskFullTest : public testing::TestWithParam<FullCase> {};

// Runs the same save twice, on a full disk and with room again. The old text has to survive the
// first run even when it is written in place, so the file must not be cut or overwritten before
// there is space for the new text.
TEST_P(DiskFullTest, SaveFailsWithNoSpaceAndTheOldTextStays) {
  const FullCase& full = GetParam();
  TempDir outer;
  // The child must be able to pass through this directory to reach the mount.
  OpenToChild(outer, false);
  ScopedTmpfs tmpfs(outer.File("small"), "size=256k,mode=0777");
  if (!tmpfs.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  const fs::path mount = outer.File("small");
  WriteBytes(mount / "CW.DAT", kOld);
  ASSERT_EQ(::chmod((mount / "CW.DAT").c_str(), 0666), 0);
  if (full.hardLinked) fs::create_hard_link(mount / "CW.DAT", mount / "other.dat");
  // Comes after the second name is made, and before the names are listed, so that the filler is on
  // the list.
  Fill(mount);
  std::set<std::string> namesBefore;
  for (const auto& entry : fs::directory_iterator(mount)) {
    namesBefore.insert(entry.path().filename().string());
  }
  if (full.readOnlyDirectory) {
    // From here on the child cannot create a file beside CW.DAT and has to write into it. Root
    // would ignore this mode, which is why this case saves in a child.
    ASSERT_EQ(::chmod(mount.c_str(), 0555), 0);
  }

  // Small enough for the second run: a copy and the file at 64 KiB each take 128 KiB of the 256
  // KiB once the filler is gone.
  const std::string big(64 * 1024, 'N');
  const auto save = [&] {
    PosixFiles files(mount.string());
    return files.ReplaceFile(kName, big);
  };
  const auto result = full.readOnlyDirectory ? RunInChild(ChildSetup::Unprivileged, save) : save();
  if (!result) GTEST_SKIP() << "cannot run as an unprivileged user";
  EXPECT_FALSE(result->ok);
  // The reason has to be the same whichever way the text was to be written.
  EXPECT_EQ(result->reason, "cannot write CW.DAT: No space left on device");
  EXPECT_EQ(ReadBytes(mount / "CW.DAT"), kOld);
  std::set<std::string> namesAfter;
  for (const auto& entry : fs::directory_iterator(mount)) {
    namesAfter.insert(entry.path().filename().string());
  }
  EXPECT_EQ(namesAfter, namesBefore);

  // With room again, the same save goes through.
  ASSERT_EQ(::chmod(mount.c_str(), 0777), 0);
  // Taking the filler away frees the space; the directory is made writable first and read-only
  // again after it.
  fs::remove(mount / "filler");
  if (full.readOnlyDirectory) {
    ASSERT_EQ(::chmod(mount.c_str(), 0555), 0);
  }
  const auto again = full.readOnlyDirectory ? RunInChild(ChildSetup::Unprivileged, save) : save();
  // The first run has shown that the child can be set up, so a missing result is now a failure and
  // no ground for a skip.
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->ok) << again->reason;
  EXPECT_TRUE(ReadBytes(mount / "CW.DAT") == big);
}

INSTANTIATE_TEST_SUITE_P(Full, DiskFullTest,
                         testing::Values(FullCase{"Renamed", false, false},
                                         FullCase{"HardLinked", true, false},
                                         FullCase{"InPlace", false, true}),
                         [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

// ---- A directory that cannot be flushed: after the rename the new text is in place and the
// save has succeeded, with a word that it may not yet be on disk; before writing a file in
// place (every name of a hard-linked file kept) it is a failure that leaves the old text.

int FailingDirectorySync(const std::string&) { return EIO; }

// `ok` and `afterwards` belong together: a save that reports success has to leave the new text,
// one that reports failure the old one.
struct UnflushedCase {
  const char* name;
  bool hardLinked;  // a second name: the text goes into the file itself
  bool ok;
  std::string reason;
  std::string afterwards;
};

void PrintTo(const UnflushedCase& value, std::ostream* out) { *out << value.name; }

class UnflushedDirectoryTest : public testing::TestWithParam<UnflushedCase> {};

TEST_P(UnflushedDirectoryTest, SaysWhatIsTrueOfTheText) {
  TempDir dir("foxtone-files");
  dir.Write(kName, "OLD");
  if (GetParam().hardLinked) fs::create_hard_link(dir.File(), dir.File("other.dat"));
  // The function passed in replaces the directory flush and fails for every directory, so the
  // error comes without a faulty disk.
  PosixFiles files(dir.Path().string(), &FailingDirectorySync);
  const SaveResult result = files.ReplaceFile(kName, "NEW");
  EXPECT_EQ(result.ok, GetParam().ok);
  EXPECT_EQ(result.reason, GetParam().reason);
  EXPECT_EQ(dir.Read(kName), GetParam().afterwards);
  // Neither outcome may leave a temporary file or a copy behind, so a failed save has to clean up
  // as well.
  EXPECT_EQ(LeftoversIn(dir.Path()), std::set<std::string>{});
}

// The in-place save fails because the copy beside the file is what finishes a torn write. If the
// copy's name may not be on disk, the file must not be touched yet. After a rename the new text is
// already whole, so a warning is enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnflushedDirectoryTest,
    testing::Values(
        UnflushedCase{"Renamed", false, true,
                      "CW.DAT saved, but perhaps not yet on disk: Input/output error", "NEW"},
        UnflushedCase{"InPlace", true, false, "cannot write CW.DAT: Input/output error", "OLD"}),
    [](const auto& caseInfo) { return std::string{caseInfo.param.name}; });

}  // namespace
}  // namespace foxtone
