/*
 * Pins the frame-rate codes bit by bit and the conversions between codes, records, floating rates
 * and media times, mostly through tables of inputs with literal results. One table mirrors the
 * well-defined codes in their order, since that order settles which code a search returns when
 * several have the same rate. The other tests cover rounding, invalid input, half-step and
 * timecode variants, and frame ratios. The last test checks that a time range is brought to a
 * single timescale.
 */
#include "media/time_imaging/time/AVMFrameRate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "media/time_imaging/time/AVMNormalizedTimeRange.h"

namespace {

using platform::MediaTimeMake;

// The 18 well-defined rates with what the code's bits say about each.
struct TableRow {
  AVMVideoFrameRate code;
  uint64_t rate;
  bool ntsc, drop, pal, secam, progressive, interlaced, halfStep;
  // Compared exactly, so the fractional values are the doubles nearest to nothing rounder than a
  // float: 24000 / 1001 rounds to 23.98, which as a float widened to double is 23.979999542236328.
  double numeric;
};

// Rows must keep the order of the library's table, as they are compared index by index. A code
// reads as a sum of bits: 0x4301E is rate 0x1E = 30 plus 0x1000 NTSC, 0x2000 drop-frame and
// 0x40000 progressive.
const TableRow kTable[] = {
    {0x40018, 24, false, false, false, false, true, false, false, 24.0},
    {0x45018, 24, true, false, false, false, true, false, false, 23.979999542236328},
    {0x70019, 25, false, false, true, true, true, false, false, 25.0},
    {0x4001E, 30, false, false, false, false, true, false, false, 30.0},
    {0x4301E, 30, true, true, false, false, true, false, false, 29.969999313354492},
    {0x4501E, 30, true, false, false, false, true, false, false, 29.969999313354492},
    {0x140030, 48, false, false, false, false, true, false, true, 48.0},
    {0x140032, 50, false, false, false, false, true, false, true, 50.0},
    {0x14003C, 60, false, false, false, false, true, false, true, 60.0},
    {0x14303C, 60, true, true, false, false, true, false, true, 59.939998626708984},
    {0x14503C, 60, true, false, false, false, true, false, true, 59.939998626708984},
    {0x40048, 72, false, false, false, false, true, false, false, 72.0},
    {0x40078, 120, false, false, false, false, true, false, false, 120.0},
    {0x4012C, 300, false, false, false, false, true, false, false, 300.0},
    {0xB0019, 25, false, false, true, true, false, true, false, 25.0},
    {0x8001E, 30, false, false, false, false, false, true, false, 30.0},
    {0x8301E, 30, true, true, false, false, false, true, false, 29.969999313354492},
    {0x8501E, 30, true, false, false, false, false, true, false, 29.969999313354492},
};

TEST(AVMFrameRate, WellDefinedTable) {
  const auto codes = AVMFrameRate::wellDefinedFrameRates();
  // Stops the test on a mismatch, because the loop indexes kTable by the size of the other list.
  ASSERT_EQ(codes.size(), std::size(kTable));
  for (size_t i = 0; i < codes.size(); ++i) {
    const TableRow& row = kTable[i];
    const AVMVideoFrameRate code = row.code;
    EXPECT_EQ(codes[i], code);
    EXPECT_EQ(AVMFrameRate::isNTSC(code), row.ntsc) << std::hex << code;
    EXPECT_EQ(AVMFrameRate::isDropframe(code), row.drop) << std::hex << code;
    EXPECT_EQ(AVMFrameRate::isPAL(code), row.pal) << std::hex << code;
    EXPECT_EQ(AVMFrameRate::isSecam(code), row.secam) << std::hex << code;
    EXPECT_EQ(AVMFrameRate::isProgressiveFrameRate(code), row.progressive) << std::hex << code;
    EXPECT_EQ(AVMFrameRate::isInterlacedFrameRate(code), row.interlaced) << std::hex << code;
    EXPECT_EQ(AVMFrameRate::isHalfStep(code), row.halfStep) << std::hex << code;
    EXPECT_EQ(AVMFrameRate::numericFrameRateForVideoFrameRate(code), row.numeric) << std::hex << code;
    const AVMFramesPerSeconds fps = AVMFrameRate::fpsForVideoFrameRate(code);
    EXPECT_EQ(fps, (AVMFramesPerSeconds{row.rate * 1000, 1000, row.ntsc ? 1001u : 1000u}));
    EXPECT_EQ(AVMFrameRate::framesPerSecondsForFrameRate(code),
              MediaTimeMake(static_cast<int64_t>(row.rate * 1000), row.ntsc ? 1001 : 1000));
    EXPECT_EQ(AVMFrameRate::nonNTSCFramesPerSecondsForFrameRate(code),
              MediaTimeMake(static_cast<int64_t>(row.rate * 1000), 1000));
    // A table rate's own record finds that rate (ties go to the earlier entry).
    const AVMVideoFrameRate found = AVMFrameRate::closestWellDefinedFrameRateForFrames(
        fps.frames, fps.nominalSeconds, std::numeric_limits<int64_t>::max());
    // Only the rate and the NTSC bit are compared, since a record can't tell progressive from
    // interlaced or drop from non-drop. 0x4501E, 0x8301E and 0x8501E all measure 30000 / 1001 and
    // come back as 0x4301E, the earliest of them.
    EXPECT_EQ(found & 0xFFF, row.rate) << std::hex << code;
    EXPECT_EQ(AVMFrameRate::isNTSC(found), row.ntsc) << std::hex << code;
  }
  const platform::Dictionary details = AVMFrameRate::detailsForVideoFrameRate(0x8301E);
  EXPECT_EQ(details.unsignedIntegerForKey("Frames"), 30000u);
  EXPECT_EQ(details.unsignedIntegerForKey("Real Seconds"), 1000u);
  EXPECT_EQ(details.unsignedIntegerForKey("Nominal Seconds"), 1001u);
  EXPECT_TRUE(details.boolForKey("Drop Frame"));
  EXPECT_TRUE(details.boolForKey("Interlaced"));
  EXPECT_FALSE(details.boolForKey("Progressive"));
  // The exact size makes an added or lost key show up, even one not read above.
  EXPECT_EQ(details.size(), 10u);
  EXPECT_EQ(AVMFrameRate::frameRateRegistry(), nullptr);
}

TEST(AVMFrameRate, DropFrameBitAloneDiffersBetweenTheTwoRecordMakers) {
  // The code is 30 with the drop-frame bit but no NTSC bit. One maker looks at the NTSC bit only
  // and gives 1000, the other takes either bit and gives 1001.
  EXPECT_EQ(AVMFrameRate::fpsForVideoFrameRate(0x2000 | 30).nominalSeconds, 1000u);
  EXPECT_EQ(AVMFramesPerSecondsMakeWithFrameRate(0x2000 | 30).nominalSeconds, 1001u);
  EXPECT_EQ(AVMFrameRate::framesPerSecondsForFrameRate(0x2000 | 30).timescale, 1000);
}

TEST(AVMFrameRate, FloatingRates) {
  struct Case {
    double rate;
    AVMFramesPerSeconds fps;
    // Asking for drop-frame clears 0x4000 and sets 0x2000, so 0x4501E becomes 0x4301E. The request
    // is not checked against the rate: even 25 gets the bit, as 0x72019.
    AVMVideoFrameRate code, dropCode, nonDropCode;
  };
  // The code holds a whole rate, so 12.5 is stored as 13 (0xD) and 29.5 as 30 (0x1E), while the
  // record keeps the fraction. 50 and 59.94 come out without the half-step bit that the
  // well-defined codes for these rates carry.
  const Case cases[] = {
      {29.97, {30000, 1000, 1001}, 0x4501E, 0x4301E, 0x4501E},
      {25.0, {25000, 1000, 1000}, 0x70019, 0x72019, 0x74019},
      {23.976, {24000, 1000, 1001}, 0x45018, 0x43018, 0x45018},
      {24.0, {24000, 1000, 1000}, 0x40018, 0x42018, 0x44018},
      {59.94, {60000, 1000, 1001}, 0x4503C, 0x4303C, 0x4503C},
      {50.0, {50000, 1000, 1000}, 0x40032, 0x42032, 0x44032},
      // A fractional rate that is not an NTSC rate keeps its value and gets no NTSC bit.
      {12.5, {12500, 1000, 1000}, 0x4000D, 0x4200D, 0x4400D},
      {29.5, {29500, 1000, 1000}, 0x4001E, 0x4201E, 0x4401E},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AVMFrameRate::fpsForFloatingPointFrameRate(c.rate), c.fps) << c.rate;
    EXPECT_EQ(AVMFrameRate::videoFrameRateFromFloatingPointRate(c.rate), c.code) << c.rate;
    EXPECT_EQ(AVMFrameRate::videoFrameRateFromFloatingPointRate(c.rate, true), c.dropCode) << c.rate;
    EXPECT_EQ(AVMFrameRate::videoFrameRateFromFloatingPointRate(c.rate, false), c.nonDropCode) << c.rate;
    EXPECT_EQ(AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(c.fps), c.code) << c.rate;
  }
  EXPECT_EQ(AVMFrameRate::videoFrameRateFromFramesPerSeconds({30000, 1000, 1001}, true), 0x4301Eu);
  // A negative rate, a NaN and a rate far beyond 64 bits must each end as zero before any cast to
  // an integer could go wrong.
  for (double bad : {-1.0, std::nan(""), 1e300}) {
    EXPECT_EQ(AVMFrameRate::videoFrameRateFromFloatingPointRate(bad), 0u) << bad;
    EXPECT_EQ(AVMFrameRate::fpsForFloatingPointFrameRate(bad).frames, 0u) << bad;
  }
}

TEST(AVMFrameRate, NormalisingRecords) {
  struct Case {
    AVMFramesPerSeconds in, out;
  };
  // The rate decides the form, not the units: 2997 / 100 and 120000 / 4004 are both 29.97 and
  // become 30000 over 1001. 25 / 2 stays 12.5 as 12500 thousandths. A record with 0 real seconds
  // comes back untouched.
  const Case cases[] = {
      {{30, 1, 1}, {30000, 1000, 1000}},          {{2997, 100, 100}, {30000, 1000, 1001}},
      {{60000, 2000, 2000}, {30000, 1000, 1000}}, {{120000, 4000, 4004}, {30000, 1000, 1001}},
      {{30000, 1000, 1001}, {30000, 1000, 1001}}, {{25, 2, 2}, {12500, 1000, 1000}},
      {{30000, 0, 1001}, {30000, 0, 1001}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(c.in), c.out)
        << c.in.frames << "/" << c.in.realSeconds << "/" << c.in.nominalSeconds;
  }
  // A frame lasts 600000 × nominal seconds / frames units: 600000 × 1001 / 30000 = 20020. The
  // timescale keeps the three durations tested here whole.
  EXPECT_EQ(AVMFrameRate::universallyScaledTimeBaseForFramesPerSeconds({30000, 1000, 1001}),
            MediaTimeMake(20020, 600000));
  EXPECT_EQ(AVMFrameRate::universallyScaledTimeBaseForFramesPerSeconds({25000, 1000, 1000}),
            MediaTimeMake(24000, 600000));
  EXPECT_EQ(AVMFrameRate::universallyScaledTimeBaseForFramesPerSeconds({24000, 1000, 1001}),
            MediaTimeMake(25025, 600000));
  EXPECT_TRUE(
      platform::MediaTimeIsInvalid(AVMFrameRate::universallyScaledTimeBaseForFramesPerSeconds({0, 1000, 1000})));
}

TEST(AVMFrameRate, HalfStepAndBits) {
  // Progressive 60 steps by halves with or without the NTSC bits, while interlaced 60 (0x8003C)
  // does not. 0x140018 qualifies through its explicit half-step bit although its rate is only 24.
  EXPECT_TRUE(AVMFrameRate::isPlaybackHalfStepByDefault(0x4003C));
  EXPECT_TRUE(AVMFrameRate::isPlaybackHalfStepByDefault(0x4503C));
  EXPECT_TRUE(AVMFrameRate::isPlaybackHalfStepByDefault(0x140018));
  EXPECT_FALSE(AVMFrameRate::isPlaybackHalfStepByDefault(0x8001E));
  EXPECT_FALSE(AVMFrameRate::isPlaybackHalfStepByDefault(0x40018));
  EXPECT_FALSE(AVMFrameRate::isPlaybackHalfStepByDefault(0x8003C));
  // Timecodes count drop-frame only at the NTSC multiples of 30.
  EXPECT_EQ(AVMFrameRate::timecodeFrameRateForFramesPerSeconds({30000, 1000, 1001}, true), 0x4301Eu);
  EXPECT_EQ(AVMFrameRate::timecodeFrameRateForFramesPerSeconds({60000, 1000, 1001}, true), 0x4303Cu);
  EXPECT_EQ(AVMFrameRate::timecodeFrameRateForFramesPerSeconds({30000, 1000, 1001}, false), 0x4501Eu);
  // A drop-frame request is ignored where the rate has no such counting: 25 and 30 get neither
  // timecode bit, and 23.976 keeps its non-drop bit.
  EXPECT_EQ(AVMFrameRate::timecodeFrameRateForFramesPerSeconds({25, 1, 1}, true), 0x70019u);
  EXPECT_EQ(AVMFrameRate::timecodeFrameRateForFramesPerSeconds({24000, 1000, 1001}, true), 0x45018u);
  EXPECT_EQ(AVMFrameRate::timecodeFrameRateForFramesPerSeconds({30, 1, 1}, true), 0x4001Eu);
  // Half step is half of any rate, in thousands form.
  EXPECT_EQ(AVMFrameRate::halfStepFramesPerSeconds({50, 1, 1}), (AVMFramesPerSeconds{25000, 1000, 1000}));
  // Only the frames are halved. The nominal 1001 stays, so the record still marks an NTSC rate.
  EXPECT_EQ(AVMFrameRate::halfStepFramesPerSeconds({30000, 1000, 1001}), (AVMFramesPerSeconds{15000, 1000, 1001}));
  EXPECT_EQ(AVMFrameRate::halfStepFramesPerSeconds({25, 1, 1}), (AVMFramesPerSeconds{12500, 1000, 1000}));
  EXPECT_EQ(AVMFrameRate::halfStepFramesPerSeconds(kInvalidFramesPerSeconds), kInvalidFramesPerSeconds);
  // Halves the rate bits and sets the half-step bit: 0x32 (50) becomes 0x19 (25), and 0x1E (30)
  // becomes 0xF (15).
  EXPECT_EQ(AVMFrameRate::halfStepVideoFrameRateForFrame(0x140032), 0x140019u);
  EXPECT_EQ(AVMFrameRate::halfStepVideoFrameRateForFrame(0x4001E), 0x14000Fu);
  // The modified variant switches the half-step bit alone and leaves the rate at 30.
  EXPECT_EQ(AVMFrameRate::modifiedHalfStepVideoFrameRateForFrame(0x4001E, true), 0x14001Eu);
  EXPECT_EQ(AVMFrameRate::modifiedHalfStepVideoFrameRateForFrame(0x14001E, false), 0x4001Eu);
  EXPECT_EQ(AVMFrameRate::genericVideoFrameRateWithFramesPerSecond(25, 0x70000), 0x70019u);
  // The helpers change the code in place: 0x4501E without 0x4000 is 0x4101E, and 0x2000 on top
  // gives 0x4301E.
  AVMVideoFrameRate code = 0x4501E;
  AVMFrameRate::turnOffBitIndicator(0x4000, code);
  AVMFrameRate::turnOnBitIndicator(0x2000, code);
  EXPECT_EQ(code, 0x4301Eu);
  // Either PAL bit counts, although the well-defined codes use 0x10000.
  EXPECT_TRUE(AVMFrameRate::isPAL(0x8000));
  // The value may be plain frames or thousandths, so 25 and 25000 both match; 50 does not.
  EXPECT_TRUE(AVMFrameRate::framesValueIsPal(25));
  EXPECT_TRUE(AVMFrameRate::framesValueIsPal(25000));
  EXPECT_FALSE(AVMFrameRate::framesValueIsPal(50));
  EXPECT_TRUE(AVMFrameRate::frameDimensionsAreValid({1920, 1080}));
  EXPECT_FALSE(AVMFrameRate::frameDimensionsAreValid({1920, 0}));
  EXPECT_FALSE(AVMFrameRate::frameDimensionsAreValid(kInvalidFrameDimensions));
}

TEST(AVMFrameRate, NearestAndClosestRates) {
  EXPECT_EQ(AVMFrameRate::nearestVideoFrameRateForTime(MediaTimeMake(10, 1), 250), 0x70019u);
  // 300 frames in 10.01 seconds are 29.97 per second. The drop-frame code wins because it stands
  // before the non-drop one in the table.
  EXPECT_EQ(AVMFrameRate::nearestVideoFrameRateForTime(MediaTimeMake(1001, 100), 300), 0x4301Eu);
  // Only the duration counts: 240 frames in 300 / 30 = 10 seconds are 24 per second, and the start
  // of 1/25 plays no part.
  EXPECT_EQ(AVMFrameRate::nearestVideoFrameRateForTimeRange(
                platform::MediaTimeRangeMake(MediaTimeMake(1, 25), MediaTimeMake(300, 30)), 240),
            0x40018u);
  EXPECT_EQ(AVMFrameRate::nearestVideoFrameRateForTime(MediaTimeMake(0, 1), 250), 0u);
  EXPECT_EQ(AVMFrameRate::nearestVideoFrameRateForTime(platform::kMediaTimeInvalid, 250), 0u);

  const uint64_t any = std::numeric_limits<int64_t>::max();
  struct Case {
    uint64_t frames, seconds, tolerance;
    AVMVideoFrameRate expected;
  };
  // The tolerance is in thousandths of a frame per second and includes its limit: 31 is 1000 away
  // from 30, so 500 finds nothing and 1000 finds 0x4001E. A zero tolerance still matches 30000 /
  // 1001 exactly, and zero seconds give 0.
  const Case cases[] = {
      {30000, 1001, any, 0x4301E},
      {30000, 1001, 0, 0x4301E},
      {25000, 1000, any, 0x70019},
      {25, 1, any, 0x70019},
      {31, 1, 500, 0},
      {31, 1, 1000, 0x4001E},
      {24000, 1001, 0, 0x45018},
      {2400000, 100000, 0, 0x40018},  // 24 per second given in other units
      {60, 0, any, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AVMFrameRate::closestWellDefinedFrameRateForFrames(c.frames, c.seconds, c.tolerance), c.expected)
        << c.frames << "/" << c.seconds;
  }
}

TEST(AVMFrameRate, FrameRatios) {
  struct Case {
    AVMFramesPerSeconds in, out;
    AVMRatio expected;
  };
  // Nominal seconds play no part, so 29.97 to 25 is 25000 / 30000 = 5/6, the same as from 30. A
  // record with no frames gives 1/1, which callers read as no conversion.
  const Case cases[] = {
      {{25000, 1000, 1000}, {50000, 1000, 1000}, {2, 1}}, {{50000, 1000, 1000}, {25000, 1000, 1000}, {1, 2}},
      {{25000, 1000, 1000}, {25000, 1000, 1000}, {1, 1}}, {{0, 1000, 1000}, {25000, 1000, 1000}, {1, 1}},
      {{30000, 1000, 1001}, {25000, 1000, 1000}, {5, 6}}, {{24000, 1000, 1001}, {30000, 1000, 1001}, {5, 4}},
      {{30000, 1000, 1001}, {30000, 1000, 1000}, {1, 1}}, {{24000, 1000, 1000}, {25000, 1000, 1000}, {25, 24}},
      {{25, 1, 1}, {30000, 1000, 1000}, {6, 5}},  // real seconds brought together first
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AVMFrameRate::frameRatioOfFrameRate(c.in, c.out), c.expected) << c.in.frames << "→" << c.out.frames;
  }
}

TEST(AVMNormalizedTimeRange, BringsStartAndDurationToOneTimescale) {
  const platform::MediaTimeRange mixed = platform::MediaTimeRangeMake(MediaTimeMake(1, 25), MediaTimeMake(1, 30));
  // The common timescale is lcm(25, 30) = 150, where 1/25 is 6/150 and 1/30 is 5/150.
  EXPECT_EQ(normalizedTimeRange(mixed), platform::MediaTimeRangeMake(MediaTimeMake(6, 150), MediaTimeMake(5, 150)));
  const platform::MediaTimeRange same = platform::MediaTimeRangeMake(MediaTimeMake(7, 600), MediaTimeMake(9, 600));
  EXPECT_EQ(normalizedTimeRange(same), same);
  // An lcm beyond the 32-bit timescale is refused rather than cut.
  const platform::MediaTimeRange primes =
      platform::MediaTimeRangeMake(MediaTimeMake(1, 1000003), MediaTimeMake(1, 1000033));
  // The two timescales share no factor, so their lcm is their product, about 10^12, and the result
  // is an invalid range.
  EXPECT_FALSE(platform::MediaTimeRangeIsValid(normalizedTimeRange(primes)));
}

}  // namespace
