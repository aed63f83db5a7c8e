#pragma once

#include <optional>
#include <string_view>

namespace foxtone {

// The audio file formats a rendering is written in.
enum class SoundFileFormat { Wav, Flac, Ogg, Opus };

// The format named by `name` ("wav", "flac", "ogg", "opus", any case); nothing for others.
std::optional<SoundFileFormat> SoundFileFormatNamed(std::string_view name);
// The format a file's extension names; nothing when it names none.
std::optional<SoundFileFormat> SoundFileFormatOf(std::string_view path);

}  // namespace foxtone
