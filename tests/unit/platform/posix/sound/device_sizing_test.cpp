#include "platform/posix/sound/device_sizing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace foxtone {
namespace {

constexpr int kRate = 48000;

// Sizes real devices grant: powers of two (hardware), odd periods and a rounded buffer
// (PulseAudio for 41 ms), a buffer of one period, 1 s, a device that names no period.
TEST(DeviceSizingTest, EveryGrantedSizeCanStartAndNeverStarvesTheWait) {
  struct Case {
    std::int64_t buffer;
    std::int64_t period;
  };
  const Case cases[] = {{1024, 256},    {4096, 1024}, {16384, 4096}, {1968, 656},
                        {1000, 333},    {960, 320},   {441, 441},    {9600, 3200},
                        {48000, 16000}, {2048, 0},    {64, 4096},    {1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.buffer << "/" << c.period);
    const DeviceSizing s = SizeDevice(c.buffer, c.period, kRate);
    EXPECT_EQ(s.bufferFrames, c.buffer);
    EXPECT_GE(s.periodFrames, 1);
    EXPECT_LE(s.periodFrames, s.bufferFrames);
    EXPECT_GE(s.availMin, 1);
    EXPECT_LE(s.availMin, s.bufferFrames);
    // The render thread writes whatever room there is, in pieces of any size: from empty the
    // fill reaches the start in whole writes, whatever the device rounded its sizes to.
    std::int64_t fill = 0;
    int writes = 0;
    for (; fill < s.startFrames && writes < 1000; ++writes) {
      fill += std::min(s.writeFrames, s.bufferFrames - fill);
    }
    EXPECT_GE(fill, s.startFrames) << "the device would never start";
    EXPECT_LE(s.startFrames, s.bufferFrames);
    EXPECT_GE(s.lowWaterFrames, 0);
    EXPECT_LT(s.lowWaterFrames, s.bufferFrames) << "waiting for a tone past the buffer's end";
    EXPECT_GE(s.tailFrames, s.periodFrames);
    EXPECT_GT(s.stallAfter, std::chrono::milliseconds(2000)) << "an idle sink sleeps 2 s";
    EXPECT_GT(s.stallAfter, std::chrono::milliseconds(c.buffer * 1000 / kRate * 2));
  }
}

// The operator's buffer is asked as it is; the program's own is deep behind a sound server,
// shorter on a card; a device period is never asked longer than half the buffer.
TEST(DeviceSizingTest, BufferAskedOfEachKindOfDevice) {
  struct Case {
    int asked;
    bool soundServer;
    int milliseconds;
    int periods;
  };
  const Case cases[] = {{0, true, 500, 2},  {0, false, 200, 3},    {41, true, 41, 3},
                        {41, false, 41, 3}, {1000, true, 1000, 3}, {-5, false, 200, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.asked << (c.soundServer ? " server" : " card"));
    const BufferRequest request = RequestBuffer(c.asked, c.soundServer);
    EXPECT_EQ(request.milliseconds, c.milliseconds);
    EXPECT_EQ(request.periods, c.periods);
    EXPECT_GE(request.periods, 2);
  }
}

}  // namespace
}  // namespace foxtone
