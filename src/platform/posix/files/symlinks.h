#pragma once

#include <string>

namespace foxtone {

// Follows symlinks from `path` to the path that really holds the file, so that a file written
// there replaces the link's target and keeps the link. The file itself may be missing (a
// dangling link): its path is the result. Returns 0 or an errno value.
int ResolveSymlinks(std::string& path);

}  // namespace foxtone
