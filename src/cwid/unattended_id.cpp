/*
 * Decides before the start whether an unattended fox could identify, by reading CW.DAT and testing
 * its message against the Morse table.
 */
#include "cwid/unattended_id.h"

#include "cwid/message_file.h"
#include "cwid/morse_table.h"

namespace foxtone {

std::optional<std::string> UnattendedIdRefusal(const StartSettings& start, Files& files) {
  if (!start.autoStart || start.noId) return std::nullopt;
  std::string why;
  const std::optional<std::string> bytes = files.ReadFile(kMessageFileName, kMessageReadLimitBytes);
  if (!bytes) {
    why = "which is missing or cannot be read";
  } else {
    // When ReadMessageItem yields nothing, an empty string stands in, so the refusal then says
    // that the file holds no message.
    const std::string message = ReadMessageItem(*bytes).value_or("");
    if (KeysMorse(message)) return std::nullopt;
    why = message.empty() ? "which holds no message" : "whose message has no Morse character";
  }
  return "cannot start: --auto identifies with CW.DAT, " + why +
         " (--no-id for a fox that needs no identification)";
}

}  // namespace foxtone
