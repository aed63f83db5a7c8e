/*
 * Finds a sound format by looking up a name, or the extension cut from a path, in one table.
 */
#include "platform/sound/sound_file_format.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace foxtone {
namespace {

struct NamedFormat {
  std::string_view name;
  SoundFileFormat format;
};
// Names here must be lower case, since only the name asked for is lowered before the comparison.
constexpr NamedFormat kFormats[] = {
    {"wav", SoundFileFormat::Wav}, {"flac", SoundFileFormat::Flac}, {"ogg", SoundFileFormat::Ogg},
    {"oga", SoundFileFormat::Ogg}, {"opus", SoundFileFormat::Opus},
};

}  // namespace

std::optional<SoundFileFormat> SoundFileFormatNamed(std::string_view name) {
  std::string lower(name);
  // Taking unsigned char matters: tolower is undefined for negative values other than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const NamedFormat& f : kFormats) {
    if (f.name == lower) return f.format;
  }
  return std::nullopt;
}

std::optional<SoundFileFormat> SoundFileFormatOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // The directory is cut off first, so "a.wav/take" has no extension; nor has ".wav", whose only
  // dot leads.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return SoundFileFormatNamed(name.substr(dot + 1));
}

}  // namespace foxtone
