#include "platform/posix/log/log_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/posix/process/quiet_thread.h"
#include "platform/posix/time/system_time_of_day.h"

namespace foxtone {
namespace {

// How long the end of the program gives the outputs to take their last lines.
constexpr std::chrono::milliseconds kEndPatience{500};
// How long a write to an output that someone made non-blocking waits for room at a time.
constexpr int kRoomWaitMilliseconds = 1000;

enum class Written { Whole, Lost, Gone };

Written WriteLine(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      poll(&room, 1, kRoomWaitMilliseconds);
      continue;
    }
    // A closed pipe or socket, a descriptor that is no output: nothing will get through.
    if (n < 0 && (errno == EPIPE || errno == EBADF || errno == EINVAL || errno == ECONNRESET)) {
      return Written::Gone;
    }
    return Written::Lost;
  }
  return Written::Whole;
}

}  // namespace

bool IsJournalStream(int fd) {
  const char* named = std::getenv("JOURNAL_STREAM");
  if (named == nullptr || *named == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long device = std::strtoull(named, &end, 10);
  if (errno != 0 || end == named || *end != ':') return false;
  const char* inodeText = end + 1;
  const unsigned long long inode = std::strtoull(inodeText, &end, 10);
  if (errno != 0 || end == inodeText || *end != '\0') return false;
  struct stat status {};
  if (fstat(fd, &status) != 0) return false;
  return static_cast<unsigned long long>(status.st_dev) == device &&
         static_cast<unsigned long long>(status.st_ino) == inode;
}

int OpenLogFile(const std::string& path) {
  const int fd =
      open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  // Non-blocking only for the open; the writes may wait, on their thread.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// One output and its thread. Shared with the thread, so that a thread left in a write that
// does not return outlives the writer safely.
struct LogWriter::Output {
  int fd = -1;
  bool owned = false;
  bool prefix = false;
  std::mutex mutex;
  std::condition_variable wake;  // a line or the end for the thread
  std::condition_variable idle;  // the queue written out, for Flush
  std::deque<LogLine> queue;
  bool writing = false;
  bool ending = false;
  bool ended = false;
  bool gone = false;
  std::int64_t missed = 0;  // dropped since the output was last told
  std::atomic<std::int64_t> dropped{0};
  std::thread thread;

  void Run() {
    SystemTimeOfDay clock;
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return ending || !queue.empty(); });
      if (queue.empty()) break;
      LogLine line = std::move(queue.front());
      queue.pop_front();
      writing = true;
      lock.unlock();
      Write(line);
      lock.lock();
      if (queue.empty() && missed > 0 && !gone) {
        const std::int64_t told = missed;
        missed = 0;
        lock.unlock();
        Write({LogPriority::Warning, LogStamp(clock.Now()) + " log: " + std::to_string(told) +
                                         (told == 1 ? " line" : " lines") +
                                         " dropped here, this output did not take them"});
        lock.lock();
      }
      writing = false;
      if (queue.empty()) idle.notify_all();
    }
    ended = true;
    idle.notify_all();
  }

  // Without the lock.
  void Write(const LogLine& line) {
    if (gone) {
      dropped.fetch_add(1);
      return;
    }
    switch (WriteLine(fd, LineBytes(line, prefix))) {
      case Written::Whole:
        return;
      case Written::Gone:
        gone = true;
        [[fallthrough]];
      case Written::Lost:
        dropped.fetch_add(1);
        return;
    }
  }
};

void LogWriter::AddOutput(int fd, bool owned, bool priorityPrefix) {
  auto output = std::make_shared<Output>();
  output->fd = fd;
  output->prefix = priorityPrefix;
  output->thread = StartQuietThread([output] { output->Run(); });
  output->owned = owned;
  outputs_.push_back(std::move(output));
}

void LogWriter::Put(const LogLine& line) {
  for (const std::shared_ptr<Output>& output : outputs_) {
    {
      std::lock_guard lock(output->mutex);
      if (output->queue.size() >= kQueuedLines) {
        ++output->missed;
        output->dropped.fetch_add(1);
        continue;
      }
      output->queue.push_back(line);
    }
    output->wake.notify_one();
  }
}

bool LogWriter::Flush(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  bool all = true;
  for (const std::shared_ptr<Output>& output : outputs_) {
    std::unique_lock lock(output->mutex);
    all = output->idle.wait_until(lock, deadline, [&output] {
      return output->ended || (output->queue.empty() && !output->writing);
    }) && all;
  }
  return all;
}

std::int64_t LogWriter::Dropped() const {
  std::int64_t dropped = 0;
  for (const std::shared_ptr<Output>& output : outputs_) dropped += output->dropped.load();
  return dropped;
}

LogWriter::~LogWriter() {
  Flush(kEndPatience);
  for (const std::shared_ptr<Output>& output : outputs_) {
    bool ended;
    {
      std::unique_lock lock(output->mutex);
      output->ending = true;
      // What the flush left in the queue is given up.
      output->dropped.fetch_add(static_cast<std::int64_t>(output->queue.size()));
      output->queue.clear();
      output->wake.notify_all();
      ended = output->idle.wait_for(lock, std::chrono::milliseconds(50),
                                    [&output] { return output->ended; });
    }
    if (!ended) {
      // In a write that does not return: the process ends around it.
      output->thread.detach();
      continue;
    }
    output->thread.join();
    if (output->owned) close(output->fd);
  }
}

}  // namespace foxtone
