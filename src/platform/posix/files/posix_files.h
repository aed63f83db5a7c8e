#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace foxtone {

// The files of one directory of the file system, the current one unless told otherwise.
class PosixFiles : public Files {
 public:
  explicit PosixFiles(std::string directory = ".");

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
};

}  // namespace foxtone
