#pragma once

#include <stdexcept>
#include <string>

namespace foxtone {

// What a writer does with a regular file already under the name it is given.
enum class ExistingFile { Refuse, Overwrite };

// A writer was given the name of an existing file and no leave to overwrite it; nothing was
// touched.
struct FileExistsError : std::runtime_error {
  explicit FileExistsError(const std::string& path)
      : std::runtime_error("'" + path + "' exists: give --force to overwrite it") {}
};

}  // namespace foxtone
