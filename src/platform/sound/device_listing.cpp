/*
 * Builds the device list as one string, the cards first and then two passes over the hints, split
 * by whether a name holds "CARD=". The names written for cards are remembered, so the last pass
 * leaves out a hint that repeats one.
 */
#include "platform/sound/device_listing.h"

#include <algorithm>
#include <string_view>

namespace foxtone {
namespace {

void AddEntry(std::string& out, std::string_view name, std::string_view description) {
  out.append(name).append("\n");
  // Blank lines are dropped: "a\n\nb" gives two indented lines, and an empty description gives
  // none.
  while (!description.empty()) {
    const std::size_t end = description.find('\n');
    const std::string_view line = description.substr(0, end);
    if (!line.empty()) out.append("    ").append(line).append("\n");
    // The npos test ends the loop: npos + 1 wraps to 0, so substr would return the same text again
    // forever.
    description = end == std::string_view::npos ? std::string_view() : description.substr(end + 1);
  }
}

// Whether a hint's name is one of a card's: ALSA's per-card devices name it by CARD=.
bool NamesACard(std::string_view name) { return name.find("CARD=") != std::string_view::npos; }

}  // namespace

std::string StableDeviceName(const CardDevice& device) {
  return "plughw:CARD=" + device.cardId + ",DEV=" + std::to_string(device.device);
}

std::string DeviceListing(const std::vector<CardDevice>& cards,
                          const std::vector<DeviceHint>& hints) {
  std::string out;
  std::vector<std::string> listed;
  if (cards.empty()) {
    out += "Sound cards: none found\n";
  } else {
    out += "Sound cards, by names that stay the same across reboots and USB ports:\n";
    for (const CardDevice& card : cards) {
      listed.push_back(StableDeviceName(card));
      AddEntry(out, listed.back(), card.cardName + ": " + card.deviceName);
    }
  }
  // Only an exact match counts as shown, so "hw:CARD=Device,DEV=0" is still listed beside
  // "plughw:CARD=Device,DEV=0".
  const auto shown = [&listed](const DeviceHint& hint) {
    return std::find(listed.begin(), listed.end(), hint.name) != listed.end();
  };
  bool headed = false;
  for (const DeviceHint& hint : hints) {
    if (NamesACard(hint.name)) continue;
    // The heading waits for the first entry, so a part with no entries leaves no heading.
    if (!headed) out += "Sound servers and ALSA's plugins, not cards:\n";
    headed = true;
    AddEntry(out, hint.name, hint.description);
  }
  headed = false;
  for (const DeviceHint& hint : hints) {
    if (!NamesACard(hint.name) || shown(hint)) continue;
    if (!headed) out += "ALSA's other names for the cards:\n";
    headed = true;
    AddEntry(out, hint.name, hint.description);
  }
  return out;
}

}  // namespace foxtone
