// A sound device the operator named (SoundOptions::requireDevice) must open at start; the
// default one may fail and the program runs silent.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/sound/sound_output.h"
#include "support/temp_dir.h"

namespace foxtone {
namespace {

SoundOptions Required(const std::string& device) {
  SoundOptions options;
  options.device = device;
  options.requireDevice = true;
  return options;
}

TEST(RequiredDevice, ThatCannotBeOpenedIsAnErrorNamingItAndWhy) {
  try {
    // The constructor itself must throw; a sound output that exists but is silent would reach
    // FAIL.
    SoundOutput sound(Required("foxtone_no_such_device"));
    FAIL() << "no error for a required device that does not exist";
  } catch (const SoundDeviceError& error) {
    // After the colon comes the system's text for ENOENT, which ALSA returns for a name its
    // configuration does not define.
    EXPECT_STREQ(error.what(),
                 "cannot open the sound device 'foxtone_no_such_device': No such file or "
                 "directory");
  }
}

TEST(RequiredDevice, ThatCannotBeOpenedLeavesTheRecordingFileAlone) {
  test::TempDir dir("foxtone-device");
  dir.Write("hunt.wav", "an earlier recording");
  SoundOptions options = Required("foxtone_no_such_device");
  // The text survives only if the device fails before the recording is opened for writing, since
  // opening it would truncate it.
  options.recordPath = dir.File("hunt.wav").string();
  EXPECT_THROW(SoundOutput sound(options), SoundDeviceError);
  EXPECT_EQ(dir.Read("hunt.wav"), "an earlier recording");
}

TEST(RequiredDevice, SilentModeOpensNone) {
  SoundOptions options = Required("foxtone_no_such_device");
  // Silent mode wins over requireDevice: the name that throws in the tests above is not even
  // tried, and leaves no notice.
  options.silent = true;
  SoundOutput sound(options);
  EXPECT_EQ(sound.Notice(), "");
}

}  // namespace
}  // namespace foxtone
