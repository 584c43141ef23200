/*
 * Pins the date texts at known instants and checks the clock against the C library's.
 */
#include "platform/foundation/date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace platform {
namespace {

TEST(DateTest, ReferenceDateAndTexts) {
  EXPECT_EQ(DateDescription(0), "2001-01-01 00:00:00 +0000");
  EXPECT_EQ(DateDescription(-978307200.0), "1970-01-01 00:00:00 +0000");
  EXPECT_EQ(ReferenceSecondsText(630000000.25), "630000000.250000");
  EXPECT_EQ(ReferenceSecondsText(-1.5), "-1.500000");
  EXPECT_EQ(DateDescription(NAN), "(invalid date)");
}

TEST(DateTest, NowIsMeasuredFromTheReferenceDate) {
  const double now = TimeIntervalSinceReferenceDate();
  // std::time counts whole seconds and is read a moment later, so the two clocks may differ
  // slightly.
  EXPECT_NEAR(UnixTimeFromDate(now), static_cast<double>(std::time(nullptr)), 2.0);
  EXPECT_EQ(DateFromUnixTime(UnixTimeFromDate(now)), now);
  const std::string text = CurrentReferenceSecondsText();
  ASSERT_GT(text.size(), 7u);
  // Six decimals put the point seventh from the end.
  EXPECT_EQ(text[text.size() - 7], '.');
}

}  // namespace
}  // namespace platform
