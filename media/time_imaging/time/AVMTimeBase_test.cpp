/*
 * Checks the time base, range and frame rate functions against literal expected values, so that
 * rounding, reduction and overflow are fixed to the last tick. Tables of cases are walked in
 * loops, and single calls cover behaviour that needs no table. Inputs sit near the edges: zero
 * fields, coprime numbers, products past 64 bits, and rates with 1001 seconds, where results stop
 * being whole. The tests share only the constant kMax and can run in any order.
 */
#include "media/time_imaging/time/AVMTimeBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// The largest 64-bit value; multiplying it by two or more, or adding to it, is enough to reach the
// overflow paths.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// The pair 30000 and 25025 shows the path through the divisor: gcd 25, so the multiple is 30000 ÷
// 25 × 25025 = 30030000. Neighbouring integers such as kMax and kMax - 1 are coprime, so their
// multiple is the full product, far beyond 64 bits.
TEST(AVMTiming, GcdAndLcm) {
  struct Case {
    uint64_t a, b, gcd, lcm;
  };
  const Case cases[] = {
      {12, 18, 6, 36},
      {7, 0, 7, 0},
      {0, 0, 0, 0},
      {6, 6, 6, 6},
      {4, 6, 2, 12},
      {3, 12, 3, 12},
      {0, 5, 5, 0},
      {30000, 25025, 25, 30030000},
      // A multiple beyond 64 bits is reported as 0, not wrapped.
      {kMax, kMax - 1, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gcd_AVMTiming(c.a, c.b), c.gcd) << c.a << "," << c.b;
    // The arguments are swapped here, so this line also checks that the order does not matter,
    // including for a zero on either side.
    EXPECT_EQ(AVMGreatestCommonDivisor(c.b, c.a), c.gcd);
    EXPECT_EQ(lcm_AVMTiming(c.a, c.b), c.lcm) << c.a << "," << c.b;
    EXPECT_EQ(AVMLeastCommonMultiple(c.a, c.b), c.lcm);
  }
  EXPECT_EQ(AVMRationalMakeSimplified(40, 2), (AVMRatio{20, 1}));
  EXPECT_EQ(AVMRationalMakeSimplified(0, 0), (AVMRatio{0, 0}));
  // Without the reduce argument the pair must come back untouched; with it, 6/4 is divided by its
  // gcd of 2.
  EXPECT_EQ(AVMTimeRatioMakeWithReduction(6, 4, false), (AVMRatio{6, 4}));
  EXPECT_EQ(AVMTimeRatioMakeWithReduction(6, 4, true), (AVMRatio{3, 2}));
}

// Two makers build the same numbers but differ in flags, and validity depends on the flags, so
// both sides of that difference are pinned here.
TEST(AVMTiming, MakersAndValidity) {
  EXPECT_FALSE(AVMTimeIsValid(AVMTimeBaseMake(1, 0)));
  EXPECT_TRUE(AVMTimeIsValid(AVMTimeBaseMake(1, 600)));
  // This maker leaves the valid flag clear although the fields are usable; the next line shows
  // that equality of time bases still holds.
  EXPECT_FALSE(AVMTimeIsValid(AVMSecondsPerClockTicksMake(1, 600)));
  EXPECT_TRUE(AVMTimeBasesAreEqual(AVMTimeBaseMake(1, 600), AVMSecondsPerClockTicksMake(1, 600)));
  EXPECT_EQ(AVMTimeBaseMakeWithSecondsPerClockTicks(kAVMIndefiniteTime).flags, 0x11u);
  // A seconds argument of 1001 becomes 1000 real and 1001 nominal seconds, which makes the
  // integral rate 30. The 1000 and 1002 cases below show the value being used for both fields
  // instead.
  EXPECT_EQ(AVMFramesPerSecondsMake(30000, 1001), (AVMFramesPerSeconds{30000, 1000, 1001}));
  EXPECT_EQ(AVMFramesPerSecondsMake(25000, 1000), (AVMFramesPerSeconds{25000, 1000, 1000}));
  EXPECT_EQ(AVMFramesPerSecondsMake(30000, 1002), (AVMFramesPerSeconds{30000, 1002, 1002}));
  EXPECT_FALSE(AVMFramesPerSecondsIsValid({30000, 0, 1001}));
  // The constant is a float literal widened to double, so it carries the float's rounding and is
  // not exactly 1.25e-5.
  EXPECT_EQ(kAVMEpsilon, 1.249999968422344e-05);
}

// Each valid rate goes to a frame duration and back; the invalid ones must stop at an invalid
// duration.
TEST(AVMTiming, FrameDurationsOfRates) {
  using platform::MediaTimeMake;
  struct Case {
    AVMFramesPerSeconds rate;
    platform::MediaTime duration;
  };
  const Case cases[] = {
      {{30000, 1000, 1001}, MediaTimeMake(1001, 30000)},
      {{25, 1, 1}, MediaTimeMake(1, 25)},
      {{24000, 1000, 1000}, MediaTimeMake(1000, 24000)},
      // No frame duration for an invalid rate or one a timescale cannot hold.
      {{0, 1000, 1000}, platform::kMediaTimeInvalid},
      {{30000, 1000, 0}, platform::kMediaTimeInvalid},
      {{uint64_t(INT32_MAX) + 1, 1000, 1000}, platform::kMediaTimeInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate.frames) + "/" + std::to_string(c.rate.nominalSeconds));
    const platform::MediaTime duration = AVMFramesPerSecondsFrameDuration(c.rate);
    // Compared as times rather than field by field, so the check is about the length of the frame.
    EXPECT_EQ(platform::MediaTimeCompare(duration, c.duration), 0);
    // An invalid duration has no rate to return to, so the way back is tried for valid cases only.
    if (!platform::MediaTimeIsValid(c.duration)) continue;
    // And back: the same rate.
    EXPECT_TRUE(AVMFramesPerSecondsAreSameRate(AVMFramesPerSecondsFromFrameDuration(duration), c.rate));
  }
  EXPECT_EQ(AVMFramesPerSecondsFromFrameDuration(MediaTimeMake(1001, 30000)), (AVMFramesPerSeconds{30000, 1000, 1001}));
  EXPECT_EQ(AVMFramesPerSecondsFromFrameDuration(MediaTimeMake(0, 25)), kInvalidFramesPerSeconds);
  EXPECT_EQ(AVMFramesPerSecondsFromFrameDuration(platform::kMediaTimeInvalid), kInvalidFramesPerSeconds);

  // Frame 30 starts at 30 × 1001 = 30030 ticks of 1/30000 s, slightly later than one second. A
  // negative index gives a time before zero, and INT64_MAX × 1001 cannot be held.
  EXPECT_EQ(AVMFramesPerSecondsTimeOfFrame({30000, 1000, 1001}, 30), MediaTimeMake(30030, 30000));
  EXPECT_EQ(AVMFramesPerSecondsTimeOfFrame({25, 1, 1}, -2), MediaTimeMake(-2, 25));
  EXPECT_FALSE(platform::MediaTimeIsValid(AVMFramesPerSecondsTimeOfFrame({30000, 1000, 1001}, INT64_MAX)));

  EXPECT_TRUE(AVMFramesPerSecondsAreSameRate({25, 1, 1}, {25000, 1000, 1000}));
  EXPECT_FALSE(AVMFramesPerSecondsAreSameRate({30000, 1000, 1000}, {30000, 1000, 1001}));
  // Two identical invalid records are still not the same rate, unlike the field-by-field
  // operator==.
  EXPECT_FALSE(AVMFramesPerSecondsAreSameRate(kInvalidFramesPerSeconds, kInvalidFramesPerSeconds));
}

TEST(AVMTiming, MediaTimeConversions) {
  EXPECT_EQ(AVMTimeBaseMakeFromCMTime(platform::MediaTimeMake(1001, 30000)), AVMTimeBaseMake(1001, 30000));
  EXPECT_TRUE(AVMTimeIsInvalid(AVMTimeBaseMakeFromCMTime(platform::MediaTimeMake(-1, 600))));
  EXPECT_EQ(AVMTimeBaseMakeCMTime(AVMTimeBaseMake(1001, 30000)), platform::MediaTimeMake(1001, 30000));
  // Clock ticks that do not fit the 32-bit timescale are refused, not cut.
  EXPECT_TRUE(platform::MediaTimeIsInvalid(AVMTimeBaseMakeCMTime(AVMTimeBaseMake(1, 1ull << 32 | 600))));

  const AVMTimeRange imported = AVMTimeRangeMakeFromCMTimeRange(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(10, 600), platform::MediaTimeMake(3, 25)));
  // The scales 600 and 25 meet at their lcm of 600, so 10 stays 10 and 3 becomes 3 × 24 = 72.
  EXPECT_EQ(imported, AVMTimeRangeMake(AVMTimeBaseMake(1, 600), 10, 72));
  // An lcm above 32 bits stays exact in the 64-bit clock ticks.
  const AVMTimeRange wide = AVMTimeRangeMakeFromCMTimeRange(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(1, 1000000007), platform::MediaTimeMake(1, 1000000009)));
  // The two scales are coprime, so the lcm is their product, about 10^18. Each value of 1 is then
  // multiplied by the other scale, which is why start and duration appear crossed below.
  EXPECT_EQ(wide.timeBase.clockTicks, 1000000007ull * 1000000009ull);
  EXPECT_EQ(wide.start, 1000000009u);
  EXPECT_EQ(wide.duration, 1000000007u);
  EXPECT_TRUE(AVMTimeIsInvalid(AVMTimeRangeMakeFromCMTimeRange(platform::kMediaTimeRangeInvalid).timeBase));

  const platform::MediaTimeRange exported = AVMTimeRangeMakeCMTimeRange(AVMTimeRangeMake(AVMTimeBaseMake(2, 25), 3, 4));
  // Ticks of 2/25 s are multiplied out: start 3 × 2 = 6 and duration 4 × 2 = 8, both over 25.
  EXPECT_EQ(exported.start, platform::MediaTimeMake(6, 25));
  EXPECT_EQ(exported.duration, platform::MediaTimeMake(8, 25));
  EXPECT_FALSE(platform::MediaTimeRangeIsValid(
      AVMTimeRangeMakeCMTimeRange(AVMTimeRangeMake(AVMTimeBaseMake(3, 25), kMax / 2, 1))));
}

// For 1001/30000 and 1/25, bringing both to 1001 seconds gives 30000 and 25025 ticks, whose lcm is
// 30030000. The last case fails at that step: kMax has to be tripled to match 3 seconds.
TEST(AVMTiming, SmallestCommonTimeBase) {
  struct Case {
    AVMSecondsPerClockTicks a, b, expected;
  };
  const Case cases[] = {
      {AVMTimeBaseMake(1, 600), AVMTimeBaseMake(1, 25), AVMTimeBaseMake(1, 600)},
      {AVMTimeBaseMake(1001, 30000), AVMTimeBaseMake(1, 25), AVMTimeBaseMake(1001, 30030000)},
      {AVMTimeBaseMake(1, 1000000), AVMTimeBaseMake(1, 1000000), AVMTimeBaseMake(1, 1000000)},
      {AVMTimeBaseMake(1, kMax), AVMTimeBaseMake(3, 7), kAVMInvalidTime},  // ticks overflow
  };
  for (const auto& c : cases) {
    const AVMSecondsPerClockTicks common = AVMTimeBaseMakeSmallestCommonTimeBase(c.a, c.b);
    EXPECT_EQ(common, c.expected) << c.a.seconds << "/" << c.a.clockTicks << " " << c.b.seconds << "/"
                                  << c.b.clockTicks;
  }
}

// The large case expects 2^40 × 10^9 ÷ 90000, written as 2^40 × 100000 ÷ 9 so that the expected
// value itself stays within 64 bits.
TEST(AVMTiming, RangeScaling) {
  struct Case {
    AVMTimeRange range;
    AVMSecondsPerClockTicks target;
    uint64_t start, duration;
    bool valid;
  };
  const Case cases[] = {
      {AVMTimeRangeMake(AVMTimeBaseMake(1, 600), 600, 1200), kAVMUniversalTimeBase, 1000000, 2000000, true},
      {AVMTimeRangeMake(kAVMUniversalTimeBase, 1000000, 2000000), AVMTimeBaseMake(1, 600), 600, 1200, true},
      // 1001/30000 s ticks to 1/25 s: 30 frames of 29.97 are 1.001 s = 25.025 ticks → 25.
      {AVMTimeRangeMake(AVMTimeBaseMake(1001, 30000), 0, 30), AVMTimeBaseMake(1, 25), 0, 25, true},
      {AVMTimeRangeMake(AVMTimeBaseMake(1, 25), 1, 3), AVMTimeBaseMake(1001, 30000), 1, 3,
       true},  // 1.1988 → 1, 3.5964 → 3
      // v × S × tC exceeds 64 bits but the result fits: exact.
      {AVMTimeRangeMake(AVMTimeBaseMake(1, 90000), 1ull << 40, 1ull << 41), AVMTimeBaseMake(1, 1000000000),
       (1ull << 40) * 100000 / 9, (1ull << 41) * 100000 / 9, true},
      // A result beyond 64 bits is reported through the flags.
      {AVMTimeRangeMake(AVMTimeBaseMake(1, 1), kMax / 2, 1), kAVMUniversalTimeBase, 0, 0, false},
      {AVMTimeRangeMake(AVMTimeBaseMake(1, 0), 1, 1), kAVMUniversalTimeBase, 0, 0, false},
  };
  for (const auto& c : cases) {
    const AVMTimeRange scaled = AVMTimeRangeScaledToTimeBase(c.range, c.target);
    EXPECT_EQ(scaled.start, c.start) << c.range.start;
    EXPECT_EQ(scaled.duration, c.duration) << c.range.duration;
    EXPECT_EQ(AVMTimeIsValid(scaled.timeBase), c.valid);
    // The target's seconds and ticks are carried even on failure, so only the flags tell a failed
    // result from a real zero. This comparison ignores flags and therefore holds for every case.
    EXPECT_TRUE(AVMTimeBasesAreEqual(scaled.timeBase, c.target));
  }
  // The same time base keeps the values; the target's flags are carried.
  const AVMTimeRange same = AVMTimeRangeScaledToTimeBase(AVMTimeRangeMake(AVMTimeBaseMake(1, 600), 7, 9),
                                                         AVMSecondsPerClockTicksMake(1, 600));
  // The target here has no valid flag, so the result has none either, although nothing failed.
  EXPECT_EQ(same, AVMTimeRangeMake(AVMSecondsPerClockTicksMake(1, 600), 7, 9));
  const AVMTimeRangeMapping mapping =
      AVMTimeRangeMappingMakeFromTimeRange(AVMTimeRangeMake(AVMTimeBaseMake(1, 600), 600, 1200), kAVMUniversalTimeBase);
  EXPECT_EQ(mapping.second.duration, 2000000u);
}

// At 25 frames a second, 1201 ticks of 1/600 s are 50.04 frames and count as 50. With the start of
// 600 ticks added, the out point is 75.04 and counts as 75.
TEST(AVMTiming, FramesOfRanges) {
  const AVMFramesPerSeconds fps25{25000, 1000, 1000};
  EXPECT_EQ(AVMTimeRangeFramesRepresented(AVMTimeRangeMake(AVMTimeBaseMake(1, 600), 0, 1201), fps25), 50u);
  EXPECT_EQ(AVMFrameNumberForTimeRange(false, AVMTimeRangeMake(AVMTimeBaseMake(1, 600), 600, 1201), fps25), 75u);
  EXPECT_EQ(AVMTimingInFrameNumberForTimeRange(AVMTimeRangeMake(AVMTimeBaseMake(1, 600), 600, 1201), fps25), 25u);
  // Same range as the 75 above, but the start is left out, so the two ways to ask for an out frame
  // must not be exchanged.
  EXPECT_EQ(AVMOutFrameNumberForTimeRange(AVMTimeRangeMake(AVMTimeBaseMake(1, 600), 600, 1201), fps25), 50u);
  EXPECT_EQ(AVMTimeRangeFramesRepresented(AVMTimeRangeMake(AVMTimeBaseMake(1, 600), 0, 1201), {25000, 0, 1000}), 0u);
  EXPECT_EQ(AVMFrameNumberForTimeRange(true, AVMTimeRangeMake(AVMTimeBaseMake(1, 600), 600, 0), {25000, 0, 1000}), 0u);
  // An hour of 1/90000 ticks at 29.97 (real seconds count 30 frames a second).
  EXPECT_EQ(AVMTimeRangeFramesRepresented(AVMTimeRangeMake(AVMTimeBaseMake(1, 90000), 0, 90000ull * 3600),
                                          {30000, 1000, 1001}),
            108000u);
  EXPECT_DOUBLE_EQ(AVMTimeRangeSecondsRepresented(AVMTimeRangeMake(AVMTimeBaseMake(1001, 30000), 0, 30)), 1.001);
  EXPECT_EQ(AVMTimeRangeInTime(AVMTimeRangeMake(AVMTimeBaseMake(2, 25), 3, 4)), AVMTimeMake(6, 25));
  // The out time adds before it multiplies: (3 + 4) × 2 = 14. With a start of kMax that sum no
  // longer fits, which the next check expects to be reported as invalid.
  EXPECT_EQ(AVMTimeRangeOutTime(AVMTimeRangeMake(AVMTimeBaseMake(2, 25), 3, 4)), AVMTimeMake(14, 25));
  EXPECT_TRUE(AVMTimeIsInvalid(AVMTimeRangeOutTime(AVMTimeRangeMake(AVMTimeBaseMake(2, 25), kMax, 1))));
}

TEST(AVMTiming, TicksPerFrame) {
  const AVMFramesPerSeconds ntsc{30000, 1000, 1001};
  // 1000000 × 1001 ÷ 30000 reduces to 100100/3; with the 1000 real seconds it becomes 100000/3.
  EXPECT_EQ(AVMTimeBasesPerNominalFrame(kAVMUniversalTimeBase, ntsc), (AVMRatio{100100, 3}));
  EXPECT_EQ(AVMTimeBasesPerRealFrame(kAVMUniversalTimeBase, ntsc), (AVMRatio{100000, 3}));
  EXPECT_EQ(AVMTimeBasesPerFrameFromTimeBaseAndFramesPerSeconds(kAVMUniversalTimeBase, ntsc, true),
            (AVMRatio{100100, 3}));
  EXPECT_EQ(AVMTimeBasesPerFrame(true, kAVMUniversalTimeBase, {0, 1000, 1000}), kOneToOneRatio);
  // Zero real seconds give 1/1 even though the nominal seconds were asked for.
  EXPECT_EQ(AVMTimeBasesPerFrame(true, kAVMUniversalTimeBase, {30000, 0, 1001}), kOneToOneRatio);
  // A tick of 1001/30000 s is exactly one frame at this rate.
  EXPECT_EQ(AVMTimeBasesPerFrame(true, AVMTimeBaseMake(1001, 30000), ntsc), (AVMRatio{1, 1}));

  // Back from ticks per frame to a time base and to a frame rate.
  EXPECT_EQ(AVMTimeBaseFromTimeBasesPerFrameAndFramesPerSeconds({100100, 3}, ntsc, true), AVMTimeBaseMake(1, 1000000));
  EXPECT_EQ(AVMTimeBaseFromTimeBasesPerFrameAndFramesPerSeconds({1, 1}, {25000, 1000, 1000}, false),
            AVMTimeBaseMake(1, 25));
  EXPECT_EQ(AVMFramesPerSecondsFromTimeBase(AVMTimeBaseMake(1, 30000), {1001, 1}),
            (AVMFramesPerSeconds{30000, 1000, 1001}));
  // The product kMax × 2 overflows, and the whole record is invalid rather than one field.
  EXPECT_EQ(AVMFramesPerSecondsFromTimeBaseAndTimeBasesPerFrames(AVMTimeBaseMake(kMax, 30000), {2, 1}),
            kInvalidFramesPerSeconds);
}

TEST(AVMTiming, SecondsConversionsRejectNegativeAndNaN) {
  EXPECT_EQ(AVMTimeMakeFromSeconds(1.5, AVMTimeBaseMake(1, 600)), AVMTimeMake(900, 600));
  EXPECT_EQ(AVMTimeMakeFromSeconds(1.001, AVMTimeBaseMake(1001, 30000)).seconds, 29u);  // 29.99999… truncated
  // Covers both infinite and finite values out of range, and NaN, which fails every ordered
  // comparison.
  for (double bad : {-1.0, std::nan(""), 1e30, -std::numeric_limits<double>::infinity()}) {
    EXPECT_TRUE(AVMTimeIsInvalid(AVMTimeMakeFromSeconds(bad, AVMTimeBaseMake(1, 600)))) << bad;
    EXPECT_EQ(AVMTimingFrameNumberAtSecond(bad, {25000, 1000, 1000}), 0u) << bad;
    const AVMTimeRange range = AVMTimeRangeMakeFromSeconds(AVMTimeBaseMake(1, 600), bad, 2.0);
    // A bad start must not spoil the duration, which is converted on its own: 2.0 × 600 = 1200.
    EXPECT_EQ(range.duration, 1200u);
    // Written as a negation so that NaN is included; 1e30 is left out, as its start is not pinned
    // here.
    if (!(bad > 0)) {
      EXPECT_EQ(range.start, 0u) << bad;
    }
  }
  // Ticks truncated first, then divided by the seconds: 75000 ÷ 1001 and 30000 ÷ 1001.
  EXPECT_EQ(AVMTimeRangeMakeFromSeconds(AVMTimeBaseMake(1001, 30000), 2.5, 1.0),
            AVMTimeRangeMake(AVMTimeBaseMake(1001, 30000), 74, 29));
  EXPECT_EQ(AVMTimeRangeMakeFromSeconds(AVMTimeBaseMake(1, 600), 0.5, 2.0),
            AVMTimeRangeMake(AVMTimeBaseMake(1, 600), 300, 1200));
  // Uses the real seconds: 30000 × 10 ÷ 1000 = 300. The nominal 1001 would give 299.
  EXPECT_EQ(AVMTimingFrameNumberAtSecond(10.0, {30000, 1000, 1001}), 300u);
}

TEST(AVMTiming, AverageStepOfTimeStamps) {
  // The first stamp counts as a step from zero, so the distinct steps are 0 and 40: sum 40, count
  // 2. Starting at 40 leaves one distinct step, and 1001, 1001, 1002, 1001 leave 1001 + 1002 =
  // 2003 over 2.
  EXPECT_EQ(AVMTimeBasesPerFrameFromSeriesOfTimeStamps({0, 40, 80, 120}), (AVMRatio{40, 2}));
  EXPECT_EQ(AVMTimeBasesPerFrameFromSeriesOfTimeStamps({40, 80, 120}), (AVMRatio{40, 1}));
  EXPECT_EQ(AVMTimeBasesPerFrameFromSeriesOfTimeStamps({1001, 2002, 3004, 4005}), (AVMRatio{2003, 2}));
  EXPECT_EQ(AVMTimeBasesPerFrameFromSeriesOfTimeStamps({}), kOneToOneRatio);
}

}  // namespace
