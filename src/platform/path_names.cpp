/*
 * Splits a path at its last slash by its text alone, without asking the file system.
 */
#include "platform/path_names.h"

namespace foxtone {

std::string DirectoryOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The prefix of "/x" would otherwise be empty.
  if (slash == 0) return "/";
  return std::string{path.substr(0, slash)};
}

std::string BaseNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string{slash == std::string_view::npos ? path : path.substr(slash + 1)};
}

}  // namespace foxtone
