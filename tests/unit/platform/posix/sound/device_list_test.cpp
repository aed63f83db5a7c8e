// The enumeration on this machine, whatever it has: it may have no card at all (a container, a
// build machine), and ALSA's own configuration always defines the null plugin.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/sound/alsa_pcm.h"
#include "platform/sound/device_listing.h"

namespace foxtone {
namespace {

std::string ListedText() {
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&buffer, &size);
  EXPECT_NE(out, nullptr);
  EXPECT_EQ(ListDevices(out), 0);
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

TEST(DeviceList, IsTheListingOfTheCardsAndTheHintsFound) {
  const std::vector<CardDevice> cards = PlaybackCardDevices();
  int error = 0;
  const std::optional<std::vector<DeviceHint>> hints = PlaybackHints(error);
  ASSERT_TRUE(hints) << error;
  bool null = false;
  for (const DeviceHint& hint : *hints) null = null || hint.name == "null";
  EXPECT_TRUE(null);
  for (const CardDevice& card : cards) {
    EXPECT_FALSE(card.cardId.empty());
    EXPECT_GE(card.device, 0);
  }
  const std::string text = ListedText();
  EXPECT_EQ(text, DeviceListing(cards, *hints));
  if (cards.empty()) {
    EXPECT_EQ(text.rfind("Sound cards: none found\n", 0), 0u) << text;
  }
  EXPECT_NE(text.find("Sound servers and ALSA's plugins, not cards:\n"), std::string::npos);
}

// ALSA reads the stable name as the plug plugin on a card named by its id and a device: with
// no such card it looks for the card and finds none, where a name it cannot read is unknown.
TEST(DeviceList, AStableNameIsOneAlsaOpensByTheCardsId) {
  SilenceAlsaErrors();
  int error = 0;
  EXPECT_EQ(AlsaPcm::Open(StableDeviceName({"foxtone_no_card", "", 0, ""}), 0, error), nullptr);
  EXPECT_EQ(error, -ENODEV) << PcmErrorText(error);
  EXPECT_EQ(AlsaPcm::Open("plughw:CARD=foxtone_no_card,DEV=0,BOGUS=1", 0, error), nullptr);
  EXPECT_EQ(error, -ENOENT) << PcmErrorText(error);
  // A card here opens by its name, unless another program has it.
  for (const CardDevice& card : PlaybackCardDevices()) {
    const bool opened = AlsaPcm::Open(StableDeviceName(card), 0, error) != nullptr;
    EXPECT_TRUE(opened || error == -EBUSY) << StableDeviceName(card) << ": " << PcmErrorText(error);
  }
}

}  // namespace
}  // namespace foxtone
