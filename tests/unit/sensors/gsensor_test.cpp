// The G-sensor test's rule for one g on an axis.
#include "items/sensors_media/gsensor_test.h"

#include <gtest/gtest.h>

namespace {

struct AxisCase {
  int value;
  int expected;
};

TEST(GsensorCheckAxis, OneGBand) {
  const AxisCase cases[] = {
      {1024, 0},      {1123, 0},    {925, 0},      {1124, -1},  {924, -1},     // the band around 1024
      {-1024, 0},     {-1123, 0},   {-925, 0},     {-1124, -1}, {-924, -1},    // and its negative
      {0, -1},        {10000, -1},  {10001, -1},                               // 10000 itself is not scaled
      {1000000, 0},   {1123999, 0}, {1124000, -1}, {925000, 0}, {924999, -1},  // thousandths
      {-1000000, -1}, {-10001, -1},                                            // negatives are never scaled
  };
  for (const AxisCase& c : cases) EXPECT_EQ(gsensor_check_axis(c.value), c.expected) << "reading " << c.value;
}

}  // namespace
