#pragma once

#include <string>
#include <string_view>

namespace foxtone {

// The directory part of a path, as dirname(1) gives it: "." for a bare name, "/" for a name
// right under the root.
std::string DirectoryOf(std::string_view path);

// The last name of a path, after its last '/'.
std::string BaseNameOf(std::string_view path);

}  // namespace foxtone
