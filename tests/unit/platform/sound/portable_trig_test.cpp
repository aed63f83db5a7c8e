#include "platform/sound/portable_trig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace foxtone {
namespace {

struct TrigCase {
  double x;
  double sin;  // the double nearest to the true value (worked out in 113-bit arithmetic)
  double cos;
};

// Among them arguments of the band-limited step's table and of the fades where glibc's sin or
// cos is an ulp from the nearest double.
const TrigCase kCases[] = {
    {-0x1.071829c1d4346p+6, -0x1.96925265833c3p-3, -0x1.f5cf38012eabfp-1},
    {-0x1.06e79d9dd9eeap+6, -0x1.f53dcdaa62959p-3, -0x1.f06db617f9136p-1},
    {0x1.b096794d4fa35p+0, 0x1.fc610b2fea9d8p-1, -0x1.e645f5b865fdfp-4},
    {0x1.921fb54442d19p+0, 0x1p+0, -0x1.72cece675d1fdp-53},
    {0x1.0dff58cb16ebcp+1, 0x1.b78699ab9f101p-1, -0x1.069abbed33677p-1},
    {0x1.56e1fc2f8f359p-997, 0x1.56e1fc2f8f359p-997, 0x1p+0},
    {0x1.5p-20, 0x1.4fffffffff9f9p-20, 0x1.fffffffffe47p-1},
    {0x1p-1, 0x1.eaee8744b05fp-2, 0x1.c1528065b7d5p-1},
    {0x1.921fb54442d18p-1, 0x1.6a09e667f3bccp-1, 0x1.6a09e667f3bcdp-1},
    {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53, -0x1p+0},
    {0x1.4p+3, -0x1.1689ef5f34f52p-1, -0x1.ad9ac890c6b1fp-1},
    {0x1.0ep+6, -0x1.ff7fbe518023fp-1, -0x1.6a500b0a51dadp-5},
    {-0x1.0ep+6, 0x1.ff7fbe518023fp-1, -0x1.6a500b0a51dadp-5},
    {0x1.9p+6, -0x1.03425b78c4db8p-1, 0x1.b981dbf665fdfp-1},
};

TEST(PortableTrigTest, GivesTheNearestDouble) {
  for (const TrigCase& c : kCases) {
    EXPECT_EQ(portable_trig::Sin(c.x), c.sin) << std::hexfloat << "sin " << c.x;
    EXPECT_EQ(portable_trig::Cos(c.x), c.cos) << std::hexfloat << "cos " << c.x;
  }
  EXPECT_EQ(portable_trig::Sin(0.0), 0.0);
  EXPECT_TRUE(std::signbit(portable_trig::Sin(-0.0)));
  EXPECT_EQ(portable_trig::Cos(0.0), 1.0);
}

// Over the range the synthesis uses, in every quadrant, within an ulp of the C library's.
TEST(PortableTrigTest, StaysWithinAnUlpOfTheLibrary) {
  for (int i = -70000; i <= 70000; ++i) {
    const double x = i / 1000.0 + 1e-7;
    const double libSin = std::sin(x);
    const double libCos = std::cos(x);
    const double sinUlp = std::nextafter(std::fabs(libSin), INFINITY) - std::fabs(libSin);
    const double cosUlp = std::nextafter(std::fabs(libCos), INFINITY) - std::fabs(libCos);
    ASSERT_LE(std::fabs(portable_trig::Sin(x) - libSin), sinUlp) << std::hexfloat << x;
    ASSERT_LE(std::fabs(portable_trig::Cos(x) - libCos), cosUlp) << std::hexfloat << x;
  }
}

}  // namespace
}  // namespace foxtone
