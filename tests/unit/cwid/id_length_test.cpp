/*
 * Compares the length that IdentificationPeriods works out from the program state with the length
 * of what SendId actually queues, so the two cannot drift apart. KeyedPeriods runs SendId on a
 * simulated platform and measures the tone log; the test feeds the same text and speed to both,
 * including empty text and a negative speed.
 */
#include "cwid/id_length.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "cwid/send_id.h"
#include "platform/sim/fixed_time_of_day.h"
#include "platform/sim/memory_files.h"
#include "platform/sim/sim_console.h"
#include "platform/sim/sim_tones.h"
#include "platform/sim/virtual_tone_clock.h"

namespace foxtone {
namespace {

// What SendId really queues, from the start of its rest to the end of its last element.
std::int64_t KeyedPeriods(const std::string& message, std::int16_t wpm) {
  VirtualToneClock clock;
  SimConsole console(clock);
  SimTones tones(clock);
  MemoryFiles files;
  FixedTimeOfDay timeOfDay;
  RandomSource random;
  Platform platform{console, tones, files, timeOfDay, random};
  Program program{{}, platform};
  program.state.cwToneHz = 1200;
  program.state.wpm = wpm;
  program.state.idMessage = message;
  program.state.tonesRunning = 1;
  EXPECT_EQ(SendId(program), Next::RunTones);
  // front() and back() need a non-empty log, so SendId has to queue at least one entry even for
  // empty text.
  const LoggedTone& last = tones.Log().back();
  return last.startPeriod + last.periods - tones.Log().front().startPeriod;
}

TEST(IdentificationPeriods, IsHowLongSendIdKeysTheTextAtEverySpeed) {
  for (const std::string message : {"", "E", "DE Q0RTY/7 FOX ", "5NN ?!= -/.,", "T T  T"}) {
    for (const int wpmSetting : {20, 14, 6, 2, 1, -5}) {
      const auto wpm = static_cast<std::int16_t>(wpmSetting);
      ProgramState state;
      state.idMessage = message;
      state.wpm = wpm;
      EXPECT_EQ(IdentificationPeriods(state), KeyedPeriods(message, wpm))
          << "'" << message << "' at " << wpm;
    }
  }
}

}  // namespace
}  // namespace foxtone
