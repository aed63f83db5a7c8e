/*
 * Checks when an automatic start is refused because CW.DAT would key nothing. Each case arranges
 * its own in-memory files, and the loop then compares the result of UnattendedIdRefusal with a
 * fixed beginning, the case's reason and kTail, or with no refusal. A refused case is asked twice
 * more, with noId set and without autoStart, and both must pass. File names and contents are
 * captured before the first call, so that a call that writes shows up.
 */
#include "cwid/unattended_id.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "platform/sim/memory_files.h"

namespace foxtone {
namespace {

// Begins with a blank because the reasons in the table end without one.
constexpr const char kTail[] = " (--no-id for a fox that needs no identification)";

// A refusal of nullopt means that the start goes ahead.
struct Case {
  const char* name;
  std::function<void(MemoryFiles&)> arrange;
  std::optional<std::string> refusal;  // after "cannot start: --auto identifies with CW.DAT, "
};

TEST(UnattendedIdRefusal, RefusesAnAutoStartWhoseIdentificationKeysNothing) {
  const Case cases[] = {
      {"no CW.DAT", [](MemoryFiles&) {}, "which is missing or cannot be read"},
      {"a directory named CW.DAT", [](MemoryFiles& f) { f.MakeDirectory("CW.DAT"); },
       "which is missing or cannot be read"},
      {"an unreadable CW.DAT",
       [](MemoryFiles& f) {
         f.Write("CW.DAT", "\"DE Q0RTY \"\r\n");
         f.SetReadable("CW.DAT", false);
       },
       "which is missing or cannot be read"},
      {"a failing read",
       [](MemoryFiles& f) {
         f.Write("CW.DAT", "\"DE Q0RTY \"\r\n");
         // The file exists and holds a good message, so only this failure, armed before the call,
         // can bring the refusal.
         f.FailNext(MemoryFiles::Step::Read, std::errc::io_error);
       },
       "which is missing or cannot be read"},
      {"an empty file", [](MemoryFiles& f) { f.Write("CW.DAT", ""); }, "which holds no message"},
      {"blanks only", [](MemoryFiles& f) { f.Write("CW.DAT", "   \r\n"); },
       "which holds no message"},
      {"an empty text", [](MemoryFiles& f) { f.Write("CW.DAT", "\"\"\r\n"); },
       "which holds no message"},
      {"the blank the editor saves for ENTER alone",
       [](MemoryFiles& f) { f.Write("CW.DAT", "\" \"\r\n"); },
       "whose message has no Morse character"},
      {"only characters outside the table",
       [](MemoryFiles& f) { f.Write("CW.DAT", "\"#*+= \"\r\n"); },
       "whose message has no Morse character"},
      {"one letter among them", [](MemoryFiles& f) { f.Write("CW.DAT", "\"#E+ \"\r\n"); },
       std::nullopt},
      {"the club's text", [](MemoryFiles& f) { f.Write("CW.DAT", "\"DE Q0RTY/7 FOX \"\r\n"); },
       std::nullopt},
      {"a text without quotes", [](MemoryFiles& f) { f.Write("CW.DAT", "DE Q0RTY/7 FOX\n"); },
       std::nullopt},
      {"a link to the text",
       [](MemoryFiles& f) {
         f.Write("club.txt", "\"DE Q0RTY \"\r\n");
         f.MakeSymlink("CW.DAT", "club.txt");
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryFiles files;
    c.arrange(files);
    const std::set<std::string> names = files.Names();
    const std::optional<std::string> text = files.Contents("CW.DAT");
    StartSettings start;
    start.autoStart = true;
    const std::optional<std::string> refusal = UnattendedIdRefusal(start, files);
    EXPECT_EQ(files.Names(), names);
    // Only a refused case has a reason to dereference below, so an allowed one has to leave the
    // loop here.
    if (!c.refusal) {
      EXPECT_EQ(refusal, std::nullopt);
      continue;
    }
    EXPECT_EQ(refusal,
              std::string("cannot start: --auto identifies with CW.DAT, ") + *c.refusal + kTail);
    // A fox that needs no identification, and a start with an operator at the screen, go on.
    start.noId = true;
    EXPECT_EQ(UnattendedIdRefusal(start, files), std::nullopt);
    // Resetting also drops noId, so the next call passes for want of autoStart and not because of
    // the line above.
    start = {};
    start.idInterval = 40;
    start.wpm = 8;
    EXPECT_EQ(UnattendedIdRefusal(start, files), std::nullopt);
    // Only read: nothing is created, changed or recovered.
    EXPECT_EQ(files.Names(), names);
    EXPECT_EQ(files.Contents("CW.DAT"), text);
  }
}

}  // namespace
}  // namespace foxtone
