#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace foxtone {

struct SaveResult {
  bool ok = true;
  // For the operator: what failed, or what a save that succeeded could not make sure of; empty
  // when all went well.
  std::string reason;
};

// Why a save refuses a name that is there but is no regular file (a FIFO, a device, a socket).
inline constexpr std::string_view kNotRegularFile = "not a regular file";

// A failure as the operator reads it: "cannot write CW.DAT: No space left on device".
inline SaveResult SaveFailure(std::string_view what, std::string_view name, std::string_view why) {
  std::string reason{what};
  reason.append(" ").append(name).append(": ").append(why);
  return {false, std::move(reason)};
}

// The new text is in place, but the directory holding its name could not be flushed: a crash
// before the system writes it out may bring the old text back.
inline SaveResult SavedNotFlushed(std::string_view name, std::string_view why) {
  std::string reason{name};
  reason.append(" saved, but perhaps not yet on disk: ").append(why);
  return {true, std::move(reason)};
}

// The files of the program's directory. The real one works on a directory of the file system.
class Files {
 public:
  virtual ~Files() = default;
  // The first `maxBytes` bytes of the file, or nothing when it cannot be opened or read.
  // No file stays open afterwards.
  virtual std::optional<std::string> ReadFile(std::string_view name, std::size_t maxBytes) = 0;
  // Creates the file empty when it is missing; an existing file is left untouched.
  virtual SaveResult CreateIfMissing(std::string_view name) = 0;
  // Replaces the whole content so that the old content survives any failure: a temporary file
  // in the same directory, flushed to disk, renamed over the old one, the directory flushed.
  // A symlink's target is replaced; only a regular file (or a missing one) is ever replaced.
  // An existing file keeps its identity (permission bits, owner, group, extended attributes,
  // every hard link): where a new file could not have it, or no temporary file can be made,
  // the text is written into the file itself. A directory that cannot be flushed after the
  // rename gives SavedNotFlushed.
  virtual SaveResult ReplaceFile(std::string_view name, std::string_view bytes) = 0;
  // Clears what a save killed midway left beside the file: an interrupted write into the file
  // itself is completed, temporary files whose writer is gone are removed, nothing else.
  virtual void RecoverFile(std::string_view name) = 0;
  // Has the operating system write out its disk buffers.
  virtual void SyncAll() = 0;
};

}  // namespace foxtone
