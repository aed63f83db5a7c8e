#include "platform/posix/log/log_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace foxtone {
namespace {

// Far more than any of these takes: reached only when the writer is wedged.
constexpr std::chrono::seconds kPatience{30};

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category());
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    for (int fd : {read, write}) {
      if (fd >= 0) close(fd);
    }
  }
  // Fills the pipe to the brim, so that a write blocks until someone reads.
  void Fill() {
    fcntl(write, F_SETPIPE_SZ, 4096);
    const int flags = fcntl(write, F_GETFL);
    fcntl(write, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, '#');
    while (::write(write, block.data(), block.size()) > 0) {
    }
    while (::write(write, "#", 1) > 0) {
    }
  }
};

// Reads a descriptor on a thread of its own, once `after` (if any) has finished: to its end, or
// until `bytes` came.
class Reader {
 public:
  explicit Reader(int fd, Reader* after = nullptr, std::size_t bytes = std::string::npos)
      : done_(finished_.get_future().share()), thread_([this, fd, after, bytes] {
          if (after != nullptr) after->done_.wait();
          char chunk[4096];
          while (text_.size() < bytes) {
            const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, bytes - text_.size()));
            if (n == 0 || (n < 0 && errno != EINTR)) break;
            if (n > 0) text_.append(chunk, static_cast<std::size_t>(n));
          }
          finished_.set_value();
        }) {}
  ~Reader() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& Text() {
    if (thread_.joinable()) thread_.join();
    return text_;
  }

 private:
  std::string text_;
  std::promise<void> finished_;
  std::shared_future<void> done_;
  std::thread thread_;
};

// Sets an environment variable for the scope of a test.
class Environment {
 public:
  Environment(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~Environment() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string StreamName(int fd) {
  struct stat status {};
  fstat(fd, &status);
  return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

LogLine Line(int n) {
  return {n % 2 == 0 ? LogPriority::Info : LogPriority::Warning,
          "2026-12-26 07:00:00 id: \"" + std::to_string(n) + "\""};
}

TEST(IsJournalStream, OnlyTheStreamThatJournalStreamNames) {
  Pipe journal;
  Pipe other;
  const std::string name = StreamName(journal.write);
  const std::optional<std::string> values[] = {std::nullopt, "",          "x",
                                               name + "x",   name + ":1", ":" + name};
  for (const std::optional<std::string>& value : values) {
    const Environment set("JOURNAL_STREAM", value);
    EXPECT_FALSE(IsJournalStream(journal.write)) << value.value_or("(unset)");
  }
  const Environment set("JOURNAL_STREAM", name);
  EXPECT_TRUE(IsJournalStream(journal.write));
  // Both ends of a pipe are one stream to fstat; standard error goes the same way under a unit.
  EXPECT_TRUE(IsJournalStream(journal.read));
  EXPECT_FALSE(IsJournalStream(other.write));
  EXPECT_FALSE(IsJournalStream(-1));
}

TEST(LogWriter, WritesEveryLineInOrderWithThePrefixWhereAsked) {
  const test::TempDir dir;
  dir.Write("fox.log", "before\n");
  Pipe journal;
  Reader heard(journal.read);
  {
    LogWriter writer;
    writer.AddOutput(journal.write, true, true);
    journal.write = -1;
    writer.AddOutput(OpenLogFile(dir.File("fox.log").string()), true, false);
    for (int n = 0; n < 3; ++n) writer.Put(Line(n));
    EXPECT_TRUE(writer.Flush(kPatience));
    EXPECT_EQ(writer.Dropped(), 0);
  }
  EXPECT_EQ(heard.Text(),
            "<6>2026-12-26 07:00:00 id: \"0\"\n<4>2026-12-26 07:00:00 id: \"1\"\n"
            "<6>2026-12-26 07:00:00 id: \"2\"\n");
  // Appended to what the file held.
  EXPECT_EQ(dir.Read("fox.log"),
            "before\n2026-12-26 07:00:00 id: \"0\"\n2026-12-26 07:00:00 id: \"1\"\n"
            "2026-12-26 07:00:00 id: \"2\"\n");
}

// A pipe that nobody reads holds up neither Put nor the other output: the other output's
// reader gets every line first, and only then is the full pipe read.
TEST(LogWriter, AnOutputThatTakesNothingHoldsUpNeitherTheProgramNorTheOtherOutput) {
  Pipe stuck;
  stuck.Fill();
  Pipe other;
  constexpr int kLines = 100;
  std::string expected;
  for (int n = 0; n < kLines; ++n) expected += Line(n).text + "\n";
  Reader otherHeard(other.read, nullptr, expected.size());
  Reader stuckHeard(stuck.read, &otherHeard);
  {
    LogWriter writer;
    writer.AddOutput(stuck.write, true, false);
    stuck.write = -1;
    writer.AddOutput(other.write, true, false);
    other.write = -1;
    for (int n = 0; n < kLines; ++n) writer.Put(Line(n));
    EXPECT_TRUE(writer.Flush(kPatience)) << "one output waited for the other";
    EXPECT_EQ(writer.Dropped(), 0);
  }
  EXPECT_EQ(otherHeard.Text(), expected);
  EXPECT_EQ(stuckHeard.Text().substr(stuckHeard.Text().find_first_not_of('#')), expected);
}

// Far more lines than wait for a stuck output: Put drops the rest at once and counts them, and
// once the output takes lines again it is told how many it missed.
TEST(LogWriter, LinesBeyondTheQueueAreDroppedCountedAndTold) {
  Pipe stuck;
  stuck.Fill();
  constexpr int kLines = 3 * static_cast<int>(LogWriter::kQueuedLines);
  std::optional<Reader> heard;
  {
    LogWriter writer;
    writer.AddOutput(stuck.write, true, false);
    stuck.write = -1;
    for (int n = 0; n < kLines; ++n) writer.Put(Line(n));
    // One line may be on its way into the full pipe, the queue holds the others.
    const std::int64_t dropped = writer.Dropped();
    EXPECT_GE(dropped, kLines - static_cast<std::int64_t>(LogWriter::kQueuedLines) - 1);
    EXPECT_LE(dropped, kLines - static_cast<std::int64_t>(LogWriter::kQueuedLines));
    heard.emplace(stuck.read);
    EXPECT_TRUE(writer.Flush(kPatience));
  }
  const std::string text = heard->Text().substr(heard->Text().find_first_not_of('#'));
  // The lines that came, in the order they were put; the first ones fill the queue whatever
  // the thread does, one taken by it while Put goes on makes room for a later one.
  std::vector<int> came;
  std::size_t told = 0;
  static const std::regex kTold(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d log: (\d+) lines dropped here, this output did not take them)");
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(at, end - at);
    std::smatch match;
    if (std::regex_match(line, match, kTold)) {
      told += std::stoul(match[1]);
    } else {
      const int n = std::stoi(line.substr(line.find('"') + 1));
      EXPECT_EQ(line, Line(n).text);
      EXPECT_TRUE(came.empty() || n > came.back()) << n << " after " << came.back();
      came.push_back(n);
    }
    at = end + 1;
  }
  EXPECT_EQ(came.size() + told, static_cast<std::size_t>(kLines));
  EXPECT_GT(told, 0u);
  ASSERT_GE(came.size(), LogWriter::kQueuedLines);
  EXPECT_EQ(came[LogWriter::kQueuedLines - 1], static_cast<int>(LogWriter::kQueuedLines) - 1);
}

// A closed pipe raises SIGPIPE on the writing thread, which blocks it: at its default action it
// would end the program.
TEST(LogWriter, AClosedPipeLosesTheLinesAndNothingElse) {
  struct sigaction old {};
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &defaults, &old);
  Pipe closed;
  close(closed.read);
  closed.read = -1;
  {
    LogWriter writer;
    writer.AddOutput(closed.write, false, true);
    for (int n = 0; n < 5; ++n) writer.Put(Line(n));
    EXPECT_TRUE(writer.Flush(kPatience));
    EXPECT_EQ(writer.Dropped(), 5);
  }
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(LogWriter, AWriteThatFailsLosesItsLineAndTheNextOnesAreTried) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  LogWriter writer;
  writer.AddOutput(full, true, false);
  for (int n = 0; n < 4; ++n) writer.Put(Line(n));
  EXPECT_TRUE(writer.Flush(kPatience));
  EXPECT_EQ(writer.Dropped(), 4);
}

TEST(OpenLogFile, CreatesAndRefusesAtOnceWhatCannotTakeLines) {
  const test::TempDir dir;
  const int fd = OpenLogFile(dir.File("new.log").string());
  EXPECT_GE(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFL) & (O_APPEND | O_NONBLOCK), O_APPEND);
  close(fd);
  EXPECT_TRUE(dir.Exists("new.log"));
  const auto refusal = [](const std::string& path) {
    try {
      close(OpenLogFile(path));
    } catch (const std::system_error& error) {
      return error.code().value();
    }
    return 0;
  };
  // A FIFO with no reader would block the open for ever.
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
  EXPECT_EQ(refusal(dir.File("fifo").string()), ENXIO);
  EXPECT_EQ(refusal(dir.Path().string()), EISDIR);
  EXPECT_EQ(refusal(dir.File("missing/fox.log").string()), ENOENT);
}

}  // namespace
}  // namespace foxtone
