/*
 * Pins down the arithmetic of media times with small hand-checkable fractions and with values at
 * the 64-bit limits. The tests cover rounding by method, the order of all kinds of time, sums with
 * unequal timescales or overflow, conversion to and from seconds, and range queries. Each test
 * builds its own times and shares nothing with the others. Where EXPECT_EQ compares whole times it
 * uses the field-by-field operator==, so timescale, flags and epoch must match too; checks of
 * numeric equality go through MediaTimeCompare.
 */
#include "platform/media/media_time.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform {
namespace {

using RM = MediaTimeRoundingMethod;

// One row of the rounding table: value/from is converted to timescale to, and expected is the
// resulting value at that timescale.
struct ConvertCase {
  int64_t value;
  int32_t from;
  int32_t to;
  RM method;
  int64_t expected;
};

// Signs are paired because the directed methods differ only there: 1/3 toward positive infinity
// gives 1, but -1/3 gives 0. The last row multiplies to about 4.6e24 before dividing, far beyond
// 64 bits, and 4611686018427387.903 then rounds up to ...388.
TEST(MediaTime, ConvertScaleRoundsByMethod) {
  const ConvertCase cases[] = {
      {1, 2, 1, RM::RoundHalfAwayFromZero, 1},    // 0.5 → 1
      {-1, 2, 1, RM::RoundHalfAwayFromZero, -1},  // -0.5 → -1
      {1, 3, 1, RM::RoundHalfAwayFromZero, 0},    // 0.33 → 0
      {2, 3, 1, RM::RoundHalfAwayFromZero, 1},
      {2, 3, 1, RM::RoundTowardZero, 0},
      {-2, 3, 1, RM::RoundTowardZero, 0},
      {1, 3, 1, RM::RoundAwayFromZero, 1},
      {-1, 3, 1, RM::RoundAwayFromZero, -1},
      {1, 3, 1, RM::RoundTowardPositiveInfinity, 1},
      {-1, 3, 1, RM::RoundTowardPositiveInfinity, 0},
      {1, 3, 1, RM::RoundTowardNegativeInfinity, 0},
      {-1, 3, 1, RM::RoundTowardNegativeInfinity, -1},
      // QuickTime: toward zero to a smaller timescale, away from zero to a larger one.
      {1001, 30000, 600, RM::QuickTime, 20},  // 20.02
      {1799, 2400, 600, RM::QuickTime, 449},  // 449.75
      {1, 600, 1000, RM::QuickTime, 2},       // 1.67
      {-1, 600, 1000, RM::QuickTime, -2},
      {600, 600, 1000000, RM::QuickTime, 1000000},
      // Products beyond 64 bits are carried exactly.
      {std::numeric_limits<int64_t>::max() / 2, 1000000000, 1000000, RM::RoundHalfAwayFromZero, 4611686018427388},
  };
  for (const auto& c : cases) {
    const MediaTime t = MediaTimeConvertScale(MediaTimeMake(c.value, c.from), c.to, c.method);
    EXPECT_TRUE(MediaTimeIsValid(t)) << c.value << "/" << c.from;
    EXPECT_EQ(t.timescale, c.to);
    EXPECT_EQ(t.value, c.expected) << c.value << "/" << c.from << " to " << c.to << " method "
                                   << static_cast<int>(c.method);
  }
}

TEST(MediaTime, ConvertScaleMarksRoundingAndRefusesOverflow) {
  // 10/600 is exactly 20/1200, so the flag must stay clear; 1/3 at timescale 10 is 3.33 and must
  // set it.
  EXPECT_FALSE(MediaTimeConvertScale(MediaTimeMake(10, 600), 1200).flags & kMediaTimeFlags_HasBeenRounded);
  EXPECT_TRUE(MediaTimeConvertScale(MediaTimeMake(1, 3), 10).flags & kMediaTimeFlags_HasBeenRounded);
  const MediaTime huge = MediaTimeMake(std::numeric_limits<int64_t>::max(), 1);
  // Doubling the largest value does not fit, and a conversion answers that with the invalid time
  // instead of another timescale.
  EXPECT_TRUE(MediaTimeIsInvalid(MediaTimeConvertScale(huge, 2)));
  EXPECT_TRUE(MediaTimeIsInvalid(MediaTimeConvertScale(MediaTimeMake(1, 1), 0)));
  EXPECT_TRUE(MediaTimeIsInvalid(MediaTimeConvertScale(kMediaTimeInvalid, 600)));
  EXPECT_EQ(MediaTimeConvertScale(kMediaTimePositiveInfinity, 600), kMediaTimePositiveInfinity);
  // The epoch has to survive a conversion that rebuilds the record.
  EXPECT_EQ(MediaTimeConvertScale(MediaTimeMakeWithEpoch(5, 10, 3), 20).epoch, 3);
}

// The array is listed from smallest to largest, and each entry must be strictly below all later
// ones. A new entry therefore has to go in its exact sorted place, and two numerically equal
// entries would fail.
TEST(MediaTime, CompareOrdersKindsThenEpochThenValue) {
  const MediaTime ordered[] = {
      kMediaTimeNegativeInfinity,
      MediaTimeMakeWithEpoch(100, 1, -1),
      MediaTimeMake(-1, 1),
      MediaTimeMake(1, 3),
      MediaTimeMake(1000, 2999),  // just above 1/3
      MediaTimeMake(std::numeric_limits<int64_t>::max(), 1000000000),
      MediaTimeMakeWithEpoch(-5, 1, 1),
      kMediaTimeIndefinite,
      kMediaTimePositiveInfinity,
      kMediaTimeInvalid,
  };
  const size_t count = sizeof(ordered) / sizeof(ordered[0]);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(MediaTimeCompare(ordered[i], ordered[i]), 0) << i;
    for (size_t j = i + 1; j < count; ++j) {
      EXPECT_EQ(MediaTimeCompare(ordered[i], ordered[j]), -1) << i << " " << j;
      // The reverse order is checked as well, so a comparison that is right in one direction only
      // cannot pass.
      EXPECT_EQ(MediaTimeCompare(ordered[j], ordered[i]), 1) << j << " " << i;
    }
  }
  // Equality across timescales: 1 * 600 equals 300 * 2.
  EXPECT_EQ(MediaTimeCompare(MediaTimeMake(1, 2), MediaTimeMake(300, 600)), 0);
}

TEST(MediaTime, AddAndSubtract) {
  MediaTime sum = MediaTimeAdd(MediaTimeMake(1, 25), MediaTimeMake(1, 30));
  // lcm(25, 30) is 150, and 6/150 + 5/150 makes 11/150.
  EXPECT_EQ(sum.timescale, 150);
  EXPECT_EQ(sum.value, 11);
  MediaTime same = MediaTimeAdd(MediaTimeMake(3, 600), MediaTimeMake(4, 600));
  EXPECT_EQ(same, MediaTimeMake(7, 600));
  // Even a zero operand takes part in choosing the timescale; 24000 stays only because it is a
  // multiple of 600.
  MediaTime difference = MediaTimeSubtract(MediaTimeMake(1001, 24000), MediaTimeMake(0, 600));
  EXPECT_EQ(difference.timescale, 24000);  // lcm(24000, 600)
  EXPECT_EQ(difference.value, 1001);

  // An lcm above the largest timescale is capped and rounded.
  const MediaTime capped = MediaTimeAdd(MediaTimeMake(1, 999999937), MediaTimeMake(1, 999999929));
  // The two timescales are nearly 10^9 each, so the sum is about 2.0000001 ticks at the cap: value
  // 2, marked as rounded.
  EXPECT_EQ(capped.timescale, kMediaTimeMaxTimescale);
  EXPECT_EQ(capped.value, 2);
  EXPECT_TRUE(capped.flags & kMediaTimeFlags_HasBeenRounded);

  // Overflow halves the timescale, then saturates to infinity.
  const MediaTime big = MediaTimeMake(std::numeric_limits<int64_t>::max(), 2);
  const MediaTime halved = MediaTimeAdd(big, big);
  // The sum is 2^64 - 2 at timescale 2, one bit too wide. At timescale 1 it is exactly 2^63 - 1,
  // the largest value that fits.
  EXPECT_EQ(halved.timescale, 1);
  EXPECT_EQ(halved.value, std::numeric_limits<int64_t>::max());
  const MediaTime top = MediaTimeMake(std::numeric_limits<int64_t>::max(), 1);
  // Here the timescale is already 1 and cannot be halved, so the result saturates in the direction
  // of the sum's sign.
  EXPECT_EQ(MediaTimeAdd(top, top), kMediaTimePositiveInfinity);
  EXPECT_EQ(MediaTimeSubtract(MediaTimeMake(std::numeric_limits<int64_t>::min(), 1), top), kMediaTimeNegativeInfinity);

  EXPECT_TRUE(MediaTimeIsInvalid(MediaTimeAdd(kMediaTimeInvalid, kMediaTimeZero)));
  EXPECT_TRUE(MediaTimeIsInvalid(MediaTimeAdd(kMediaTimePositiveInfinity, kMediaTimeNegativeInfinity)));
  // Subtraction flips the second infinity, which makes this the same undefined case as adding
  // opposite infinities.
  EXPECT_TRUE(MediaTimeIsInvalid(MediaTimeSubtract(kMediaTimePositiveInfinity, kMediaTimePositiveInfinity)));
  EXPECT_TRUE(MediaTimeIsInvalid(MediaTimeAdd(MediaTimeMakeWithEpoch(1, 1, 1), MediaTimeMake(1, 1))));
  EXPECT_EQ(MediaTimeAdd(kMediaTimeIndefinite, MediaTimeMake(1, 1)), kMediaTimeIndefinite);
  EXPECT_EQ(MediaTimeSubtract(MediaTimeMake(1, 1), kMediaTimeNegativeInfinity), kMediaTimePositiveInfinity);
}

TEST(MediaTime, SecondsConversions) {
  // 1.5 * 600 is exactly 900, and the whole-record comparison also proves that no rounded flag was
  // set.
  EXPECT_EQ(MediaTimeMakeWithSeconds(1.5, 600), MediaTimeMake(900, 600));
  EXPECT_EQ(MediaTimeMakeWithSeconds(-0.0025, 600).value, -2);  // -1.5 → -2
  EXPECT_TRUE(MediaTimeMakeWithSeconds(1.0 / 7.0, 600).flags & kMediaTimeFlags_HasBeenRounded);
  EXPECT_TRUE(MediaTimeIsInvalid(MediaTimeMakeWithSeconds(std::nan(""), 600)));
  EXPECT_EQ(MediaTimeMakeWithSeconds(INFINITY, 600), kMediaTimePositiveInfinity);
  EXPECT_EQ(MediaTimeMakeWithSeconds(-INFINITY, 600), kMediaTimeNegativeInfinity);
  const MediaTime far = MediaTimeMakeWithSeconds(1e10, 1000000000);  // 1e19 ticks do not fit
  // 10^19 is above 2^63, about 9.22 * 10^18, so one halving to timescale 500000000 gives 5 *
  // 10^18, which fits.
  EXPECT_LT(far.timescale, 1000000000);
  EXPECT_NEAR(MediaTimeGetSeconds(far), 1e10, 1.0);
  EXPECT_EQ(MediaTimeMakeWithSeconds(1e30, 1), kMediaTimePositiveInfinity);

  EXPECT_DOUBLE_EQ(MediaTimeGetSeconds(MediaTimeMake(1001, 30000)), 1001.0 / 30000.0);
  // NaN is unequal even to itself, so EXPECT_EQ could not be used for these two.
  EXPECT_TRUE(std::isnan(MediaTimeGetSeconds(kMediaTimeInvalid)));
  EXPECT_TRUE(std::isnan(MediaTimeGetSeconds(kMediaTimeIndefinite)));
  EXPECT_EQ(MediaTimeGetSeconds(kMediaTimeNegativeInfinity), -INFINITY);
}

TEST(MediaTime, SecondsOrZeroAnswersZeroForEveryTimeWithoutANumber) {
  EXPECT_DOUBLE_EQ(MediaTimeSecondsOrZero(MediaTimeMake(1001, 30000)), 1001.0 / 30000.0);
  EXPECT_DOUBLE_EQ(MediaTimeSecondsOrZero(MediaTimeMake(-3, 2)), -1.5);
  // The last two times are built by hand because MediaTimeMake would return the invalid time for a
  // timescale of 0 or below. They carry only the valid flag, so it is the timescale test that has
  // to catch them.
  for (const MediaTime& t :
       {kMediaTimeInvalid, kMediaTimeIndefinite, kMediaTimePositiveInfinity, kMediaTimeNegativeInfinity,
        MediaTime{5, 0, kMediaTimeFlags_Valid, 0}, MediaTime{5, -2, kMediaTimeFlags_Valid, 0}}) {
    EXPECT_EQ(MediaTimeSecondsOrZero(t), 0.0) << t.value << "/" << t.timescale << " flags " << t.flags;
  }
}

TEST(MediaTimeRange, ValidityEndAndContainment) {
  const MediaTimeRange range = MediaTimeRangeMake(MediaTimeMake(10, 600), MediaTimeMake(3, 25));
  EXPECT_TRUE(MediaTimeRangeIsValid(range));
  // 3/25 is 72/600, so the end is 82/600. That time itself lies outside the range, while the start
  // lies inside.
  EXPECT_EQ(MediaTimeCompare(MediaTimeRangeGetEnd(range), MediaTimeMake(82, 600)), 0);
  EXPECT_TRUE(MediaTimeRangeContainsTime(range, MediaTimeMake(10, 600)));
  EXPECT_FALSE(MediaTimeRangeContainsTime(range, MediaTimeMake(82, 600)));
  EXPECT_FALSE(MediaTimeRangeIsValid(kMediaTimeRangeInvalid));
  EXPECT_FALSE(MediaTimeRangeIsValid(MediaTimeRangeMake(kMediaTimeZero, MediaTimeMake(-1, 1))));
  // A duration is a length and not a position, so one with a nonzero epoch makes the range
  // invalid.
  EXPECT_FALSE(MediaTimeRangeIsValid(MediaTimeRangeMake(kMediaTimeZero, MediaTimeMakeWithEpoch(1, 1, 1))));
  EXPECT_TRUE(MediaTimeRangeIsEmpty(kMediaTimeRangeZero));
  // 1/60 equals 10/600 and 72/600 equals 3/25, so the ranges match although their stored fields
  // differ.
  EXPECT_TRUE(MediaTimeRangeEqual(range, MediaTimeRangeMake(MediaTimeMake(1, 60), MediaTimeMake(72, 600))));
}

}  // namespace
}  // namespace platform
