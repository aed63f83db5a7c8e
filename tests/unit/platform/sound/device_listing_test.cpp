/*
 * Checks the text that lists sound devices, built from two inputs: the cards' devices and the name
 * hints. Each card device gets a stable name made of its card id and device number, and the hints
 * follow in two groups, those that name no card and then the other names of cards. The table
 * compares whole texts, so headings, order and indentation are all held.
 */
#include "platform/sound/device_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace foxtone {
namespace {

TEST(StableDeviceNameTest, NamesTheCardByItsIdAndTheDevice) {
  // Only the id and the device number enter the name; the two descriptive strings do not.
  EXPECT_EQ(StableDeviceName({"Device", "USB Audio Device", 0, "USB Audio"}),
            "plughw:CARD=Device,DEV=0");
  EXPECT_EQ(StableDeviceName({"PCH", "HDA Intel PCH", 3, "HDMI 0"}), "plughw:CARD=PCH,DEV=3");
}

// One pair of inputs with the complete text expected for it. Vectors keep the order in which a
// case gives its devices and hints, and the expected texts follow that order within each group.
struct ListingCase {
  const char* name;
  std::vector<CardDevice> cards;
  std::vector<DeviceHint> hints;
  const char* text;
};
// GoogleTest finds this through argument-dependent lookup, so it must stay in the namespace of
// ListingCase. A failure then shows the case's name rather than the raw bytes of the struct.
void PrintTo(const ListingCase& c, std::ostream* out) { *out << c.name; }

class DeviceListingTest : public ::testing::TestWithParam<ListingCase> {};

TEST_P(DeviceListingTest, ListsTheCardsFirstThenWhatIsNoCard) {
  EXPECT_EQ(DeviceListing(GetParam().cards, GetParam().hints), GetParam().text);
}

const CardDevice kUsb{"Device", "USB Audio Device", 0, "USB Audio"};
// This device and the next share the card id PCH and differ in the device number, so the listing
// must keep both, as DEV=0 and DEV=3.
const CardDevice kAnalog{"PCH", "HDA Intel PCH", 0, "ALC892 Analog"};
const CardDevice kHdmi{"PCH", "HDA Intel PCH", 3, "HDMI 0"};
// None of these three names contains a CARD= part, and the expected texts put them under the
// servers and plugins.
const DeviceHint kNull{"null", "Discard all samples (playback) or generate zero samples (capture)"};
const DeviceHint kDefault{"default", "Playback/recording through the PulseAudio sound server"};
const DeviceHint kPulse{"pulse", "PulseAudio Sound Server"};

// A group without entries gets no heading, except that missing cards are reported as "none found".
// In CardsAndHints, seven hints come in: three name no card, two are other names for cards, and
// two equal stable names already listed and are left out. In BareHints, an empty description gives
// no indented line, and the empty lines around "Open Sound System" vanish.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceListingTest,
    ::testing::Values(
        // A machine without a card (a container, a desktop's sound server alone).
        ListingCase{"NoCard",
                    {},
                    {kNull, kPulse},
                    "Sound cards: none found\n"
                    "Sound servers and ALSA's plugins, not cards:\n"
                    "null\n"
                    "    Discard all samples (playback) or generate zero samples (capture)\n"
                    "pulse\n"
                    "    PulseAudio Sound Server\n"},
        ListingCase{"NothingAtAll", {}, {}, "Sound cards: none found\n"},
        // A fox box: a USB adapter and the board's own card. The hints' names of the cards come
        // last, less the stable names listed first; a description's lines each indented.
        ListingCase{"CardsAndHints",
                    {kUsb, kAnalog, kHdmi},
                    {kDefault,
                     {"hw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog\nDirect hardware device"},
                     {"plughw:CARD=PCH,DEV=0", "HDA Intel PCH, ALC892 Analog\nHardware device"},
                     kNull,
                     {"sysdefault:CARD=Device", "USB Audio Device, USB Audio\nDefault Audio"},
                     {"plughw:CARD=Device,DEV=0", "USB Audio Device, USB Audio"},
                     kPulse},
                    "Sound cards, by names that stay the same across reboots and USB ports:\n"
                    "plughw:CARD=Device,DEV=0\n"
                    "    USB Audio Device: USB Audio\n"
                    "plughw:CARD=PCH,DEV=0\n"
                    "    HDA Intel PCH: ALC892 Analog\n"
                    "plughw:CARD=PCH,DEV=3\n"
                    "    HDA Intel PCH: HDMI 0\n"
                    "Sound servers and ALSA's plugins, not cards:\n"
                    "default\n"
                    "    Playback/recording through the PulseAudio sound server\n"
                    "null\n"
                    "    Discard all samples (playback) or generate zero samples (capture)\n"
                    "pulse\n"
                    "    PulseAudio Sound Server\n"
                    "ALSA's other names for the cards:\n"
                    "hw:CARD=PCH,DEV=0\n"
                    "    HDA Intel PCH, ALC892 Analog\n"
                    "    Direct hardware device\n"
                    "sysdefault:CARD=Device\n"
                    "    USB Audio Device, USB Audio\n"
                    "    Default Audio\n"},
        // Cards and no hint; a hint without a description, or with empty lines in it.
        ListingCase{"CardsAlone",
                    {kUsb},
                    {},
                    "Sound cards, by names that stay the same across reboots and USB ports:\n"
                    "plughw:CARD=Device,DEV=0\n"
                    "    USB Audio Device: USB Audio\n"},
        ListingCase{"BareHints",
                    {kUsb},
                    {{"jack", ""}, {"oss", "\nOpen Sound System\n\n"}},
                    "Sound cards, by names that stay the same across reboots and USB ports:\n"
                    "plughw:CARD=Device,DEV=0\n"
                    "    USB Audio Device: USB Audio\n"
                    "Sound servers and ALSA's plugins, not cards:\n"
                    "jack\n"
                    "oss\n"
                    "    Open Sound System\n"}),
    [](const ::testing::TestParamInfo<ListingCase>& param) {
      // GoogleTest builds the test's name from this, so each case name must be unique in the table
      // and hold only letters, digits and underscores.
      return std::string(param.param.name);
    });

}  // namespace
}  // namespace foxtone
