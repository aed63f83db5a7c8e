#include "cwid/id_speed.h"

#include "cwid/id_length.h"
#include "platform/sound/tone_queue.h"

namespace foxtone {
namespace {

// The word every speed is measured by, with its word space.
constexpr const char* kParis = "PARIS ";

}  // namespace

double OnAirWpm(std::int16_t setting) {
  ProgramState state;
  state.wpm = setting;
  // The identification's opening rest belongs to no word.
  const std::int64_t lead = IdentificationPeriods(state);
  state.idMessage = kParis;
  const std::int64_t periods = IdentificationPeriods(state) - lead;
  const double seconds =
      static_cast<double>(periods * kTimerCountsPerPeriod) / static_cast<double>(kTimerInputHz);
  return 60.0 / seconds;
}

std::int16_t FastestSettingWithin(double mostWpm) {
  for (std::int16_t setting = kMostSpeedSetting; setting > kLeastSpeedSetting; --setting) {
    if (OnAirWpm(setting) <= mostWpm) return setting;
  }
  return kLeastSpeedSetting;
}

}  // namespace foxtone
