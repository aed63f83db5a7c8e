/*
 * Checks which exclusive places RigPlaces names for a set of rig options. Each table row pairs the
 * options with the places expected, and Describe turns both lists into text, so one comparison
 * covers kind, name, wording, count and order. A separate test covers a model number that leads to
 * a RigError instead of a list.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/posix/keying/hamlib_ptt.h"

namespace foxtone {
namespace {

using Kind = ExclusivePlace::Kind;

struct PlacesCase {
  const char* name;
  RigOptions rig;
  std::vector<ExclusivePlace> places;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PlacesCase.
void PrintTo(const PlacesCase& value, std::ostream* out) { *out << value.name; }

// One line per place, in list order; no places give an empty string. A scoped enum does not
// convert to text by itself, so the kind shows as its number.
std::string Describe(const std::vector<ExclusivePlace>& places) {
  std::string text;
  for (const ExclusivePlace& place : places) {
    text += std::to_string(static_cast<int>(place.kind)) + " '" + place.name + "' (" + place.what +
            ")\n";
  }
  return text;
}

class RigPlacesTest : public testing::TestWithParam<PlacesCase> {};

TEST_P(RigPlacesTest, WhatOpeningTheRigTakes) {
  const PlacesCase& c = GetParam();
  EXPECT_EQ(Describe(RigPlaces(c.rig)), Describe(c.places));
}

// A missing host or port is filled in for the place's name, while the wording may keep what was
// given: "fox" is guarded as fox:4532 but told as "the rig 2 on fox". RTS on the rig's own port
// adds no second place.
INSTANTIATE_TEST_SUITE_P(
    Table, RigPlacesTest,
    testing::Values(PlacesCase{"a rigctld",
                               {"2", "localhost:4532", "cat", ""},
                               {{Kind::Address, "localhost:4532", "the rig 2 on localhost:4532"}}},
                    PlacesCase{"a rigctld where Hamlib looks for one",
                               {"2", "", "cat", ""},
                               {{Kind::Address, "127.0.0.1:4532", "the rig 2 on 127.0.0.1:4532"}}},
                    PlacesCase{"a rigctld on its own port",
                               {"2", "fox", "cat", ""},
                               {{Kind::Address, "fox:4532", "the rig 2 on fox"}}},
                    PlacesCase{
                        "FLRig's own port",
                        {"4", "", "cat", ""},
                        {{Kind::Address, "127.0.0.1:12345", "the rig 4 on 127.0.0.1:12345"}}},
                    PlacesCase{"the dummy rig takes nothing", {"1", "", "cat", ""}, {}},
                    PlacesCase{"a serial rig where Hamlib looks for it",
                               {"3073", "", "cat", ""},
                               {{Kind::Device, "/dev/ttyS0", "the rig 3073 on /dev/ttyS0"}}},
                    PlacesCase{"RTS on the rig's own port",
                               {"3073", "/dev/ttyUSB0", "rts", ""},
                               {{Kind::Device, "/dev/ttyUSB0", "the rig 3073 on /dev/ttyUSB0"}}},
                    PlacesCase{"DTR on a port of its own",
                               {"3073", "/dev/ttyUSB0", "dtr", "/dev/ttyUSB1"},
                               {{Kind::Device, "/dev/ttyUSB0", "the rig 3073 on /dev/ttyUSB0"},
                                {Kind::Device, "/dev/ttyUSB1", "the PTT line /dev/ttyUSB1"}}},
                    PlacesCase{"an RTS line alone",
                               {"", "", "rts", "/dev/ttyUSB7"},
                               {{Kind::Device, "/dev/ttyUSB7", "the PTT line /dev/ttyUSB7"}}},
                    PlacesCase{"a CM108 line alone",
                               {"", "", "cm108", "/dev/hidraw2"},
                               {{Kind::Device, "/dev/hidraw2", "the PTT line /dev/hidraw2"}}},
                    PlacesCase{"a GPIO line alone",
                               {"", "", "gpio", "17"},
                               {{Kind::GpioLine, "17", "the PTT line GPIO 17"}}}));

// 2147483647 still fits a 32-bit int, so the number itself is readable.
TEST(RigPlacesTest, AModelThatIsNotThereIsTheRigsOwnError) {
  EXPECT_THROW(RigPlaces({"2147483647", "", "cat", ""}), RigError);
}

}  // namespace
}  // namespace foxtone
