#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/log_line.h"

namespace foxtone {

// Whether `fd` is the stream to the journal that systemd names in JOURNAL_STREAM
// ("DEVICE:INODE"): the journal then reads each line's priority from its "<N>" prefix. A
// JOURNAL_STREAM inherited by a program whose output goes elsewhere (a shell in a terminal
// started by a unit) names another stream, and does not count.
bool IsJournalStream(int fd);

// Opens `path` to append log lines to it, creating it (0666 less the umask); a FIFO without a
// reader is refused at once rather than waited for. Throws std::system_error.
int OpenLogFile(const std::string& path);

// The log lines on their way out, to each output by a thread of its own, so that an output
// that does not take them (a full pipe, a slow journal, a file system that hangs) holds up
// neither the program nor the other output. Put only queues: at most kQueuedLines wait for an
// output, the ones beyond are dropped and counted, and once the output takes lines again it is
// told how many it missed. An output that fails for good (a closed pipe) drops what comes; one
// that fails a write (a full disk) loses that line and tries the next.
class LogWriter : public LineSink {
 public:
  static constexpr std::size_t kQueuedLines = 1024;

  LogWriter() = default;
  // Flushes with a short patience; a thread still in a write that does not return is left to
  // the end of the process, with what it needs.
  ~LogWriter() override;
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // The lines go to `fd` too, led by their priorities when `priorityPrefix`; `fd` is closed at
  // the end when `owned`. Throws std::system_error when its thread cannot be started (the
  // descriptor is then left to the caller).
  void AddOutput(int fd, bool owned, bool priorityPrefix);
  void Put(const LogLine& line) override;
  // Waits up to `patience` until what was put so far is written or given up; whether it is.
  bool Flush(std::chrono::milliseconds patience);
  // Lines lost so far, on all outputs.
  std::int64_t Dropped() const;

 private:
  struct Output;
  std::vector<std::shared_ptr<Output>> outputs_;
};

}  // namespace foxtone
