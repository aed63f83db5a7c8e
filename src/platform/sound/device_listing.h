#pragma once

#include <string>
#include <vector>

namespace foxtone {

// A playback device of a sound card, as the card reports it.
struct CardDevice {
  std::string cardId;    // the card's id, "Device" for most USB adapters: kept across reboots
  std::string cardName;  // "USB Audio Device"
  int device = 0;
  std::string deviceName;  // "USB Audio"
};

// One of ALSA's device names with its description (lines apart by '\n'), as its hints give
// them: sound servers, plugins, and the cards' own names.
struct DeviceHint {
  std::string name;
  std::string description;
};

// The name ALSA opens a card's device by whatever its number: the card's id and the device,
// with the plug plugin's conversion to any rate and format the card takes.
std::string StableDeviceName(const CardDevice& device);

// foxtone --list-devices: the cards' playback devices first, each by its StableDeviceName with
// its card and device name below, then the hints that name no card (sound servers, plugins),
// then the hints' other names for the cards, each part under a heading that says what it holds.
// A name goes at the line's start, its description indented below it.
std::string DeviceListing(const std::vector<CardDevice>& cards,
                          const std::vector<DeviceHint>& hints);

}  // namespace foxtone
