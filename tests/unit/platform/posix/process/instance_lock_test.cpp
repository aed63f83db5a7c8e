/*
 * Checks how a place becomes lock keys, and how InstanceLock uses a lock directory to keep two
 * processes off one place. PlaceFixture supplies files and links that give one thing several
 * names, and the key tests ask whether two names have a key in common. The lock tests let a forked
 * Holder take a place, then try the same or another place from a second child through RefusedBy,
 * or from the test process itself. The children report over pipes, so a test goes on only once the
 * outcome of a Take is known.
 */
#include "platform/posix/process/instance_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace foxtone {
namespace {

using Kind = ExclusivePlace::Kind;

// A place's name, with {dir} for the test's directory.
struct Named {
  Kind kind;
  // May hold {dir} because the table rows are built before any fixture, and so before its
  // directory exists.
  const char* name;
};

// Files, links and directories for the names to point at.
class PlaceFixture {
 public:
  // The symbolic links can be resolved to one path, but hard.wav and rec.wav are equal names of
  // one inode, which no path resolution brings together. The lock directory is kept apart, so that
  // LockFiles sees nothing of these files.
  PlaceFixture() {
    namespace fs = std::filesystem;
    dir_.Write("rec.wav", "RIFF");
    dir_.Write("other.wav", "RIFF");
    fs::create_hard_link(dir_.File("rec.wav"), dir_.File("hard.wav"));
    fs::create_symlink(dir_.File("rec.wav"), dir_.File("link.wav"));
    fs::create_symlink("/dev/null", dir_.File("null-link"));
    fs::create_directory(dir_.File("sub"));
    fs::create_directory_symlink(dir_.File("sub"), dir_.File("sub-link"));
    fs::create_directory(dir_.File("locks"));
  }

  ExclusivePlace Place(const Named& named) const {
    std::string name = named.name;
    if (const std::size_t at = name.find("{dir}"); at != std::string::npos) {
      // 5 is the length of "{dir}"; only its first occurrence is replaced.
      name.replace(at, 5, dir_.Path().string());
    }
    // The description keeps the name as the table has it, {dir} included, so a test can build the
    // expected message without knowing the directory.
    return {named.kind, name, std::string("the place ") + named.name};
  }

  std::string LockDir() const { return dir_.File("locks").string(); }
  // A set, because a directory is listed in no particular order and the tests compare one listing
  // with another.
  std::set<std::string> LockFiles() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(LockDir())) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }
  const test::TempDir& Dir() const { return dir_; }

 private:
  test::TempDir dir_{"foxtone-lock"};
};

bool ShareAKey(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  return std::any_of(a.begin(), a.end(),
                     [&b](const std::string& key) { return std::count(b.begin(), b.end(), key); });
}

struct KeyCase {
  const char* name;
  Named first;
  Named second;
  bool same;  // one thing by two names
};
void PrintTo(const KeyCase& value, std::ostream* out) { *out << value.name; }

class LockKeysTest : public testing::TestWithParam<KeyCase> {};

TEST_P(LockKeysTest, TwoNamesOfOneThingShareAKeyAndTwoThingsNone) {
  const KeyCase& c = GetParam();
  const PlaceFixture places;
  const std::vector<std::string> first = LockKeys(places.Place(c.first));
  const std::vector<std::string> second = LockKeys(places.Place(c.second));
  // An empty list shares no key, so without these two checks a row that expects different things
  // could pass without any key being made.
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(ShareAKey(first, second), c.same)
      << testing::PrintToString(first) << " vs " << testing::PrintToString(second);
  // The allowed characters leave out the slash, so a key can stand as a single file name and
  // cannot lead into another directory.
  for (const std::vector<std::string>* keys : {&first, &second}) {
    for (const std::string& key : *keys) {
      EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      "0123456789-_.%"),
                std::string::npos)
          << key;
    }
  }
}

// The absent device has no inode to compare, so its two spellings can meet only through the path.
// GPIO lines are compared as numbers: 17 and 017 are one line, and the row with 0 and 00 catches a
// stripping of leading zeros that would leave nothing of the number.
INSTANTIATE_TEST_SUITE_P(
    Table, LockKeysTest,
    testing::Values(
        KeyCase{"a device and a link to it",
                {Kind::Device, "/dev/null"},
                {Kind::Device, "{dir}/null-link"},
                true},
        KeyCase{"a device by a roundabout path",
                {Kind::Device, "/dev/null"},
                {Kind::Device, "/dev/../dev/./null"},
                true},
        KeyCase{"two devices", {Kind::Device, "/dev/null"}, {Kind::Device, "/dev/zero"}, false},
        KeyCase{"a device that is not there, by two spellings",
                {Kind::Device, "/dev/foxtone-no"},
                {Kind::Device, "/dev//foxtone-no"},
                true},
        KeyCase{"localhost is 127.0.0.1",
                {Kind::Address, "localhost:4532"},
                {Kind::Address, "127.0.0.1:4532"},
                true},
        KeyCase{"localhost is ::1",
                {Kind::Address, "localhost:4532"},
                {Kind::Address, "[::1]:4532"},
                true},
        KeyCase{"every loopback address is one",
                {Kind::Address, "127.0.0.1:4532"},
                {Kind::Address, "127.0.0.2:4532"},
                true},
        KeyCase{"a host name in capitals",
                {Kind::Address, "LocalHost:4532"},
                {Kind::Address, "localhost:4532"},
                true},
        KeyCase{"two ports",
                {Kind::Address, "127.0.0.1:4532"},
                {Kind::Address, "127.0.0.1:4533"},
                false},
        KeyCase{"localhost and another port",
                {Kind::Address, "localhost:4532"},
                {Kind::Address, "127.0.0.1:4533"},
                false},
        KeyCase{
            "two hosts", {Kind::Address, "10.1.2.3:4532"}, {Kind::Address, "10.1.2.4:4532"}, false},
        KeyCase{
            "one host", {Kind::Address, "10.1.2.3:4532"}, {Kind::Address, "10.1.2.3:4532"}, true},
        KeyCase{"a GPIO line with a leading zero",
                {Kind::GpioLine, "17"},
                {Kind::GpioLine, "017"},
                true},
        KeyCase{"two GPIO lines", {Kind::GpioLine, "17"}, {Kind::GpioLine, "18"}, false},
        KeyCase{"GPIO 0 and 00", {Kind::GpioLine, "0"}, {Kind::GpioLine, "00"}, true},
        KeyCase{"a recording and a link to it",
                {Kind::File, "{dir}/rec.wav"},
                {Kind::File, "{dir}/link.wav"},
                true},
        KeyCase{"a recording and a second name of it",
                {Kind::File, "{dir}/rec.wav"},
                {Kind::File, "{dir}/hard.wav"},
                true},
        KeyCase{"a recording by a roundabout path",
                {Kind::File, "{dir}/rec.wav"},
                {Kind::File, "{dir}/sub/../rec.wav"},
                true},
        KeyCase{"two recordings",
                {Kind::File, "{dir}/rec.wav"},
                {Kind::File, "{dir}/other.wav"},
                false},
        KeyCase{"a recording not made yet, through a linked directory",
                {Kind::File, "{dir}/sub/new.wav"},
                {Kind::File, "{dir}/sub-link/new.wav"},
                true},
        KeyCase{"two recordings not made yet",
                {Kind::File, "{dir}/sub/new.wav"},
                {Kind::File, "{dir}/sub/new2.wav"},
                false}));

// Before the file exists, its keys can come only from its path; once made, it has an inode as
// well. One key must outlast that change, or a program that locked the name first would not be
// noticed by one that comes after the file was made.
TEST(LockKeysTest, ARecordingIsFoundBeforeAndAfterItIsMade) {
  const PlaceFixture places;
  const ExclusivePlace place = places.Place({Kind::File, "{dir}/fresh.wav"});
  const std::vector<std::string> before = LockKeys(place);
  places.Dir().Write("fresh.wav", "RIFF");
  EXPECT_TRUE(ShareAKey(before, LockKeys(place)));
  EXPECT_TRUE(ShareAKey(before, LockKeys(places.Place({Kind::File, "{dir}/sub/../fresh.wav"}))));
}

// The kind decides here: the same path as a Kind::Device does have keys, as the table above
// requires.
TEST(LockKeysTest, ADeviceTakingAnyWritingIsNoRecordingToGuard) {
  EXPECT_THAT(LockKeys({Kind::File, "/dev/null", ""}), testing::IsEmpty());
}

// A child process that takes `place` and holds it until it is killed or told to end.
class Holder {
 public:
  // How the holder lets go at the end.
  enum class End { Kill9, ExitWithoutCleanup, Destroy };

  // Returns once the child has reported on `ready`, so the place is taken or refused by then. The
  // child never gets out of this constructor: it leaves by _exit, which keeps it from running the
  // rest of the test and the destructors of the parent's objects.
  Holder(const std::string& directory, const ExclusivePlace& place) {
    int ready[2];
    int go[2];
    if (pipe(ready) != 0 || pipe(go) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      close(ready[0]);
      // With its own copy of the write end open, the child would never see the end of `go` if the
      // test process went away, and would wait for ever.
      close(go[1]);
      char how = 0;
      {
        // The inner block is there for its end: _exit unwinds nothing, so the lock is destroyed
        // only when control leaves this scope first.
        InstanceLock lock(directory);
        // Take returns a refusal or nothing, so a value that tests true means refused: 'R' is
        // refused, 'T' is taken.
        const char taken = lock.Take(place) ? 'R' : 'T';
        if (write(ready[1], &taken, 1) != 1) _exit(2);
        if (read(go[0], &how, 1) != 1) _exit(3);
        if (how == 'x') _exit(0);  // the lock's destructor does not run
      }
      _exit(0);
    }
    // Only the child may still hold the write end. If it dies before it reports, the read below
    // then ends with 0 bytes instead of blocking, and the holder counts as not having taken the
    // place.
    close(ready[1]);
    close(go[0]);
    go_ = go[1];
    char taken = 0;
    if (read(ready[0], &taken, 1) != 1) taken = '?';
    close(ready[0]);
    taken_ = taken == 'T';
  }
  // Also ends the child when a failed ASSERT leaves the test early; after Finish, pid_ is -1 and
  // nothing is left to do.
  ~Holder() {
    if (pid_ > 0) Finish(End::Kill9);
  }
  // Two copies would both own the child and the descriptor in go_.
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  bool Took() const { return taken_; }
  // Good only until Finish, which sets it to -1.
  pid_t Pid() const { return pid_; }

  // To be called once per holder: afterwards pid_ is -1, which kill() takes to mean every process
  // it may signal.
  void Finish(End end) {
    if (end == End::Kill9) {
      kill(pid_, SIGKILL);
    } else {
      // The child looks only for 'x'; with 'd' it runs to the end of its block and destroys the
      // lock.
      const char how = end == End::Destroy ? 'd' : 'x';
      [[maybe_unused]] const ssize_t n = write(go_, &how, 1);
    }
    close(go_);
    int status = 0;
    // Waits until the child is gone, so that a Take right after Finish does not race with its end.
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool taken_ = false;
};

// Tries `place` in a child of its own: the holder it was refused by (0 unknown), or -1 when it
// was not refused.
pid_t RefusedBy(const std::string& directory, const ExclusivePlace& place,
                std::string* message = nullptr) {
  // The child answers with the holder's pid, a space and the message, or with a bare "-1". From
  // "4711 the place ..." the parent takes 4711 and the text after the space; "-1" has no space, so
  // it is read whole and `message` stays untouched. A result of -2 means that the try itself
  // failed: no pipe, or a child that ended without an answer.
  int result[2];
  if (pipe(result) != 0) return -2;
  const pid_t child = fork();
  if (child == 0) {
    close(result[0]);
    InstanceLock lock(directory);
    const std::optional<LockRefusal> refusal = lock.Take(place);
    const std::string answer =
        refusal ? std::to_string(refusal->holder) + " " + refusal->message : "-1";
    _exit(write(result[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size())
              ? 0
              : 1);
  }
  // The loop below ends at end of file, which comes only when no write end is open, this one
  // included.
  close(result[1]);
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = read(result[0], buffer, sizeof buffer)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  close(result[0]);
  int status = 0;
  waitpid(child, &status, 0);
  const std::size_t space = answer.find(' ');
  if (message != nullptr && space != std::string::npos) *message = answer.substr(space + 1);
  return answer.empty() ? -2 : static_cast<pid_t>(std::stol(answer.substr(0, space)));
}

struct PairCase {
  const char* name;
  Named held;
  Named wanted;
  bool refused;
};
void PrintTo(const PairCase& value, std::ostream* out) { *out << value.name; }

class InstanceLockTest : public testing::TestWithParam<PairCase> {};

TEST_P(InstanceLockTest, ASecondIsRefusedNamingTheFirst) {
  const PairCase& c = GetParam();
  const PlaceFixture places;
  Holder holder(places.LockDir(), places.Place(c.held));
  // With nothing held, the rows that expect no refusal would pass without proving anything.
  ASSERT_TRUE(holder.Took());
  std::string message;
  const pid_t refusedBy = RefusedBy(places.LockDir(), places.Place(c.wanted), &message);
  if (!c.refused) {
    EXPECT_EQ(refusedBy, -1) << message;
    return;
  }
  EXPECT_EQ(refusedBy, holder.Pid());
  EXPECT_EQ(message, std::string("the place ") + c.wanted.name +
                         " is taken by another foxtone (process " + std::to_string(holder.Pid()) +
                         ")");
}

INSTANTIATE_TEST_SUITE_P(
    Table, InstanceLockTest,
    testing::Values(PairCase{"one rigctld by two names",
                             {Kind::Address, "localhost:4532"},
                             {Kind::Address, "127.0.0.1:4532"},
                             true},
                    PairCase{"two rigctlds",
                             {Kind::Address, "localhost:4532"},
                             {Kind::Address, "127.0.0.1:4533"},
                             false},
                    PairCase{"a serial device and a link to it",
                             {Kind::Device, "{dir}/null-link"},
                             {Kind::Device, "/dev/null"},
                             true},
                    PairCase{"one GPIO line", {Kind::GpioLine, "17"}, {Kind::GpioLine, "17"}, true},
                    PairCase{"a recording and a link to it",
                             {Kind::File, "{dir}/rec.wav"},
                             {Kind::File, "{dir}/link.wav"},
                             true},
                    PairCase{"a recording by a second name",
                             {Kind::File, "{dir}/hard.wav"},
                             {Kind::File, "{dir}/rec.wav"},
                             true},
                    PairCase{"a recording not made yet",
                             {Kind::File, "{dir}/sub/new.wav"},
                             {Kind::File, "{dir}/sub-link/new.wav"},
                             true},
                    PairCase{"two recordings",
                             {Kind::File, "{dir}/rec.wav"},
                             {Kind::File, "{dir}/other.wav"},
                             false}));

class LockEndTest : public testing::TestWithParam<Holder::End> {};

TEST_P(LockEndTest, TheLockDiesWithItsHolder) {
  const PlaceFixture places;
  const ExclusivePlace rig = places.Place({Kind::Address, "127.0.0.1:4532"});
  Holder holder(places.LockDir(), rig);
  ASSERT_TRUE(holder.Took());
  // Shows that the lock works while its holder lives; only then does the -1 after Finish prove a
  // release.
  ASSERT_EQ(RefusedBy(places.LockDir(), rig), holder.Pid());
  holder.Finish(GetParam());
  EXPECT_EQ(RefusedBy(places.LockDir(), rig), -1);
  // Here too, in a process that held nothing before.
  InstanceLock lock(places.LockDir());
  EXPECT_EQ(lock.Take(rig), std::nullopt);
}

// With Kill9 and ExitWithoutCleanup no destructor runs, so the release has to come from the end of
// the process itself.
INSTANTIATE_TEST_SUITE_P(Ends, LockEndTest,
                         testing::Values(Holder::End::Kill9, Holder::End::ExitWithoutCleanup,
                                         Holder::End::Destroy));

TEST(InstanceLockTest, AHolderWhoEndsByItselfLeavesNoLockFile) {
  const PlaceFixture places;
  Holder holder(places.LockDir(), places.Place({Kind::File, "{dir}/rec.wav"}));
  ASSERT_TRUE(holder.Took());
  // An existing recording is locked twice over, by its name and by the file behind it.
  EXPECT_EQ(places.LockFiles().size(), 2u);
  holder.Finish(Holder::End::Destroy);
  EXPECT_THAT(places.LockFiles(), testing::IsEmpty());
}

TEST(InstanceLockTest, ARefusalKeepsNothingOfWhatItTook) {
  const PlaceFixture places;
  // The name rec.wav is free, its file is not: the second takes the one and gives it back.
  Holder holder(places.LockDir(), places.Place({Kind::File, "{dir}/hard.wav"}));
  ASSERT_TRUE(holder.Took());
  const std::set<std::string> held = places.LockFiles();
  InstanceLock lock(places.LockDir());
  const std::optional<LockRefusal> refusal = lock.Take(places.Place({Kind::File, "{dir}/rec.wav"}));
  ASSERT_NE(refusal, std::nullopt);
  EXPECT_EQ(refusal->holder, holder.Pid());
  // `lock` is still alive here, so the clean-up must have been done by the refused Take and not by
  // the destructor. The holder's own files must be untouched too.
  EXPECT_EQ(places.LockFiles(), held);
}

TEST(InstanceLockTest, TheLockFileNamesItsHolder) {
  const PlaceFixture places;
  InstanceLock lock(places.LockDir());
  ASSERT_EQ(lock.Take(places.Place({Kind::GpioLine, "4"})), std::nullopt);
  const std::set<std::string> files = places.LockFiles();
  // Exactly one file, as a GPIO line has a single key here; the dereference of begin() below
  // relies on it.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(test::ReadBytes(std::filesystem::path(places.LockDir()) / *files.begin()),
            std::to_string(getpid()) + "\n");
}

// The fixture never makes "missing". Both locks take the same place and neither is refused:
// without a directory to lock in, the program goes on unguarded.
TEST(InstanceLockTest, NoLockDirectoryGuardsNothingAndStopsNothing) {
  const PlaceFixture places;
  InstanceLock first(places.Dir().File("missing").string());
  InstanceLock second(places.Dir().File("missing").string());
  const ExclusivePlace rig = places.Place({Kind::Address, "127.0.0.1:4532"});
  EXPECT_EQ(first.Take(rig), std::nullopt);
  EXPECT_EQ(second.Take(rig), std::nullopt);
}

}  // namespace
}  // namespace foxtone
