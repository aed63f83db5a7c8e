#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace foxtone {

// Flushes a directory's entries to disk: 0 or an errno value. A file system that cannot flush
// a directory at all counts as flushed.
int SyncDirectory(const std::string& directory);

// The files of one directory of the file system, the current one unless told otherwise.
class PosixFiles : public Files {
 public:
  using DirectorySync = int (*)(const std::string& directory);
  // `syncDirectory` flushes the directory after a rename; tests put in one that fails.
  explicit PosixFiles(std::string directory = ".", DirectorySync syncDirectory = &SyncDirectory);

  std::optional<std::string> ReadFile(std::string_view name, std::size_t maxBytes) override;
  SaveResult CreateIfMissing(std::string_view name) override;
  SaveResult ReplaceFile(std::string_view name, std::string_view bytes) override;
  // Temporary files are named ".NAME.PID.SERIAL.tmp", and ".NAME.PID.SERIAL.redo" for the copy
  // of a text being written into the file itself. Each is locked (flock) while its writer
  // lives, so that a leftover of a dead writer is told apart from a save going on now.
  void RecoverFile(std::string_view name) override;
  void SyncAll() override;

 private:
  std::string PathOf(std::string_view name) const;

  std::string directory_;
  DirectorySync syncDirectory_;
};

}  // namespace foxtone
