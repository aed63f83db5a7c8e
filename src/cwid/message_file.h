#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console/line_entry.h"
#include "platform/files.h"

namespace foxtone {

inline constexpr std::string_view kMessageFileName = "CW.DAT";
// A message file is at most 260 bytes when this program wrote it; the cap only keeps a stray
// huge file from being read whole.
inline constexpr std::size_t kMessageReadLimitBytes = 1 << 20;
// The longest text an item gives: the editor's longest line and the blank the file adds after
// it, so every file the editor wrote reads back whole. A longer item, from another program, is
// cut after this many bytes: the menu shows it without scrolling its keys away, and an
// identification of it stays within minutes, not hours.
inline constexpr std::size_t kMessageItemLimitBytes = kMaxEntryBytes + 1;

// The first text item of a message file's bytes (its first kMessageItemLimitBytes), or nothing
// when the file holds no item. Accepts any content, including files written by other programs.
std::optional<std::string> ReadMessageItem(std::string_view fileBytes);

// Reads CW.DAT's first item into `target`. Every failure is silent and leaves `target` as it
// was. The start-up load first clears what a killed save left, and writes the disk buffers out
// afterwards, whether a text was found or not.
void LoadMessage(Files& files, std::string& target, bool startUp = false);

// The whole content of CW.DAT for `text`: a quote, the text, a blank, a quote, CR LF.
std::string MessageFileBytes(std::string_view text);

// Creates a missing CW.DAT empty at once; an existing one is left untouched until the save.
SaveResult OpenMessageForWrite(Files& files);

// Replaces CW.DAT's whole content with the line for `text`; the old file survives a failure.
SaveResult SaveMessage(Files& files, std::string_view text);

}  // namespace foxtone
