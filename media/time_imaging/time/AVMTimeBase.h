// Exact integer time records of the media layer: time bases (which double as
// time points), time ranges, ratios and frames-per-second records, with the
// functions that make, compare and convert them over gcd and lcm.
//
// Products are carried in 128 bits. Where a result does not fit its 64-bit
// field, the function says so by its documented failure value (an invalid
// time base, a 0 count or a 1/1 ratio) instead of wrapping.
#pragma once

#include "platform/foundation/not_found.h"
#include <cstdint>
#include <vector>

#include "platform/foundation/geometry.h"
#include "platform/media/media_time.h"

struct AVMSecondsPerClockTicks {
  uint64_t seconds = 0;
  uint64_t clockTicks = 0;
  uint32_t flags = 0;

  friend constexpr bool operator==(const AVMSecondsPerClockTicks&, const AVMSecondsPerClockTicks&) = default;
};

inline constexpr uint32_t kAVMTimeFlagValid = 0x1;
inline constexpr uint32_t kAVMTimeFlagIndefinite = 0x10;

// Start and duration count ticks of the range's own time base.
struct AVMTimeRange {
  AVMSecondsPerClockTicks timeBase;
  uint64_t start = 0;
  uint64_t duration = 0;

  friend constexpr bool operator==(const AVMTimeRange&, const AVMTimeRange&) = default;
};

struct AVMRatio {
  uint64_t numerator = 0;
  uint64_t denominator = 0;

  friend constexpr bool operator==(const AVMRatio&, const AVMRatio&) = default;
};

// frames play in nominalSeconds; frames ÷ realSeconds is the integral rate.
struct AVMFramesPerSeconds {
  uint64_t frames = 0;
  uint64_t realSeconds = 0;
  uint64_t nominalSeconds = 0;

  friend constexpr bool operator==(const AVMFramesPerSeconds&, const AVMFramesPerSeconds&) = default;
};

// A range as given and the same span in another time base.
struct AVMTimeRangeMapping {
  AVMTimeRange first;
  AVMTimeRange second;

  friend constexpr bool operator==(const AVMTimeRangeMapping&, const AVMTimeRangeMapping&) = default;
};

using AVMVideoFrameRate = uint64_t;
using AVMBCDTimecode = uint64_t;

// Holds the time vocabulary; it has no operations of its own.
class AVMTiming {};

inline constexpr AVMSecondsPerClockTicks kAVMUniversalTimeBase{1, 1000000, kAVMTimeFlagValid};
inline constexpr AVMSecondsPerClockTicks kAVMInvalidTime{0, 0, 0};
inline constexpr AVMSecondsPerClockTicks kAVMIndefiniteTime{0, 0, kAVMTimeFlagValid | kAVMTimeFlagIndefinite};
inline constexpr double kAVMEpsilon = static_cast<double>(1.25e-5f);
inline constexpr AVMFramesPerSeconds kAVMFpsGlobal{600000, 1000, 1000};
inline constexpr AVMVideoFrameRate kAVMFrameRateGlobal = 0x40258;
inline constexpr AVMRatio kOneToOneRatio{1, 1};
inline constexpr AVMBCDTimecode kInvalidBCDTimecode = platform::kNSNotFound;
inline constexpr AVMFramesPerSeconds kInvalidFramesPerSeconds{0, 0, 0};
inline constexpr platform::Size kInvalidFrameDimensions{0.0, 0.0};
inline constexpr AVMBCDTimecode kDefaultStartBCDTimecode = 0;

// Greatest common divisor and least common multiple. gcd(x, 0) = x; lcm(0, b)
// = 0, and 0 also when the multiple does not fit 64 bits.
uint64_t gcd_AVMTiming(uint64_t a, uint64_t b) noexcept;
uint64_t AVMGreatestCommonDivisor(uint64_t a, uint64_t b) noexcept;
uint64_t lcm_AVMTiming(uint64_t a, uint64_t b) noexcept;
uint64_t AVMLeastCommonMultiple(uint64_t a, uint64_t b) noexcept;

AVMRatio AVMTimeRatioMake(uint64_t numerator, uint64_t denominator) noexcept;
AVMRatio AVMRationalMake(uint64_t numerator, uint64_t denominator) noexcept;
// Both divided by their gcd; 0/0 stays 0/0.
AVMRatio AVMRationalMakeSimplified(uint64_t numerator, uint64_t denominator) noexcept;
AVMRatio AVMTimeRatioMakeWithReduction(uint64_t numerator, uint64_t denominator, bool reduce) noexcept;
double AVMTimeRatioDivideOutRatio(AVMRatio ratio) noexcept;

// Time bases and time points (seconds holds the value, clockTicks the scale).
AVMSecondsPerClockTicks AVMTimeBaseMake(uint64_t seconds, uint64_t clockTicks) noexcept;
AVMSecondsPerClockTicks AVMSecondsPerClockTicksMake(uint64_t seconds, uint64_t clockTicks) noexcept;
AVMSecondsPerClockTicks AVMTimeBaseMakeWithSecondsPerClockTicks(AVMSecondsPerClockTicks timeBase) noexcept;
// A negative value or a timescale of 0 or below gives kAVMInvalidTime.
AVMSecondsPerClockTicks AVMTimeBaseMakeFromCMTime(const platform::MediaTime& time) noexcept;
// The invalid media time when seconds or clockTicks do not fit the media time.
platform::MediaTime AVMTimeBaseMakeCMTime(AVMSecondsPerClockTicks timeBase) noexcept;
// Whole multiples of both ticks; kAVMInvalidTime when the ticks overflow.
AVMSecondsPerClockTicks AVMTimeBaseMakeSmallestCommonTimeBase(AVMSecondsPerClockTicks a,
                                                              AVMSecondsPerClockTicks b) noexcept;
// Seconds and clockTicks equal; flags are not compared.
bool AVMTimeBasesAreEqual(AVMSecondsPerClockTicks a, AVMSecondsPerClockTicks b) noexcept;
AVMSecondsPerClockTicks AVMTimeMake(uint64_t value, uint64_t scale) noexcept;
AVMSecondsPerClockTicks AVMTimePointMake(uint64_t value, uint64_t scale) noexcept;
AVMSecondsPerClockTicks AVMTimeMakeWithRatio(AVMRatio ratio) noexcept;
// seconds × C ÷ S truncated; kAVMInvalidTime for negative, NaN or too large seconds.
AVMSecondsPerClockTicks AVMTimeMakeFromSeconds(double seconds, AVMSecondsPerClockTicks timeBase) noexcept;
bool AVMTimeIsValid(AVMSecondsPerClockTicks time) noexcept;
bool AVMTimeIsInvalid(AVMSecondsPerClockTicks time) noexcept;

// Time ranges.
AVMTimeRange AVMTimeRangeMake(AVMSecondsPerClockTicks timeBase, uint64_t start, uint64_t duration) noexcept;
// Negative or NaN seconds count as 0.
AVMTimeRange AVMTimeRangeMakeFromSeconds(AVMSecondsPerClockTicks timeBase, double startSeconds,
                                         double durationSeconds) noexcept;
// Brings start and duration to one timescale (their lcm, kept in 64 bits). A
// range with negative values or timescales, or that overflows, comes back
// with an invalid time base and zero start and duration.
AVMTimeRange AVMTimeRangeMakeFromCMTimeRange(const platform::MediaTimeRange& range) noexcept;
// kMediaTimeRangeInvalid when a product or the clock ticks do not fit.
platform::MediaTimeRange AVMTimeRangeMakeCMTimeRange(AVMTimeRange range) noexcept;
// The frame index of a time at the rate: the time in ticks of the rate's
// frames (halves away from zero) over its real seconds; 0 before the start
// and for rates without frames or real seconds.
uint64_t AVMFrameIndexAtRealTime(const platform::MediaTime& time, const AVMFramesPerSeconds& fps) noexcept;
double AVMTimeRangeSecondsRepresented(AVMTimeRange range) noexcept;
// floor(duration × S × F ÷ (C × R)); 0 when R or C is 0.
uint64_t AVMTimeRangeFramesRepresented(AVMTimeRange range, AVMFramesPerSeconds fps) noexcept;
AVMSecondsPerClockTicks AVMTimeRangeInTime(AVMTimeRange range) noexcept;
AVMSecondsPerClockTicks AVMTimeRangeOutTime(AVMTimeRange range) noexcept;
// Start and duration become floor(v × S × tC ÷ (C × tS)), exactly. The result
// carries the target time base; its flags are cleared when the source time
// base has 0 ticks, the target 0 seconds, or a value does not fit 64 bits.
AVMTimeRange AVMTimeRangeScaledToTimeBase(AVMTimeRange range, AVMSecondsPerClockTicks timeBase) noexcept;
AVMTimeRangeMapping AVMTimeRangeMappingMake(AVMTimeRange first, AVMTimeRange second) noexcept;
AVMTimeRangeMapping AVMTimeRangeMappingMakeFromTimeRange(AVMTimeRange range, AVMSecondsPerClockTicks timeBase) noexcept;

// Frames-per-second records, ticks per frame and frame numbers.
AVMFramesPerSeconds AVMFramesPerSecondsMake(uint64_t frames, uint64_t seconds) noexcept;
AVMFramesPerSeconds AVMFramesPerSecondsMakeWithRealAndNominal(uint64_t frames, uint64_t realSeconds,
                                                              uint64_t nominalSeconds) noexcept;
bool AVMFramesPerSecondsIsValid(AVMFramesPerSeconds fps) noexcept;
// One frame at the rate: nominalSeconds over frames (1001/30000 at 29.97).
// Invalid for an invalid record and for one whose frames do not fit a media
// time's 32-bit timescale or whose seconds do not fit its value.
platform::MediaTime AVMFramesPerSecondsFrameDuration(AVMFramesPerSeconds fps) noexcept;
// The rate of a frame duration: frames = its timescale, seconds = its value
// (as AVMFramesPerSecondsMake); invalid unless the duration is a positive
// numeric time.
AVMFramesPerSeconds AVMFramesPerSecondsFromFrameDuration(const platform::MediaTime& duration) noexcept;
// Where frame `index` starts, counted from zero at the rate; invalid as the
// frame duration is, and when the product does not fit.
platform::MediaTime AVMFramesPerSecondsTimeOfFrame(AVMFramesPerSeconds fps, int64_t index) noexcept;
// Both records play the same frames per nominal second (25/1/1 and
// 25000/1000/1000 do, 30000/1000/1000 and 30000/1000/1001 do not); false
// when either is invalid.
bool AVMFramesPerSecondsAreSameRate(AVMFramesPerSeconds a, AVMFramesPerSeconds b) noexcept;
// Ticks per frame C × N (or R) ÷ (F × S) in lowest terms; 1/1 when F or R is 0
// or the reduced ratio does not fit 64 bits.
AVMRatio AVMTimeBasesPerFrame(bool useNominalSeconds, AVMSecondsPerClockTicks timeBase,
                              AVMFramesPerSeconds fps) noexcept;
AVMRatio AVMTimeBasesPerNominalFrame(AVMSecondsPerClockTicks timeBase, AVMFramesPerSeconds fps) noexcept;
AVMRatio AVMTimeBasesPerRealFrame(AVMSecondsPerClockTicks timeBase, AVMFramesPerSeconds fps) noexcept;
AVMRatio AVMTimeBasesPerFrameFromTimeBaseAndFramesPerSeconds(AVMSecondsPerClockTicks timeBase, AVMFramesPerSeconds fps,
                                                             bool useNominalSeconds) noexcept;
// kInvalidFramesPerSeconds when a product does not fit 64 bits.
AVMFramesPerSeconds AVMFramesPerSecondsFromTimeBase(AVMSecondsPerClockTicks timeBase, AVMRatio ticksPerFrame) noexcept;
AVMFramesPerSeconds AVMFramesPerSecondsFromTimeBaseAndTimeBasesPerFrames(AVMSecondsPerClockTicks timeBase,
                                                                         AVMRatio ticksPerFrame) noexcept;
// Time base whose tick is one ticksPerFrame-th of a frame.
AVMSecondsPerClockTicks AVMTimeBaseFromTimeBasesPerFrameAndFramesPerSeconds(AVMRatio ticksPerFrame,
                                                                            AVMFramesPerSeconds fps,
                                                                            bool useNominalSeconds) noexcept;
// Mean of the distinct steps between the time stamps (the first step is the
// first stamp), each counted once: {sum, count}, not reduced. 1/1 for no stamps.
AVMRatio AVMTimeBasesPerFrameFromSeriesOfTimeStamps(const std::vector<uint64_t>& timeStamps) noexcept;
// Frame number of the in point (start) or the out point (start + duration);
// 0 when R or C is 0 or the number does not fit 64 bits.
uint64_t AVMFrameNumberForTimeRange(bool inPoint, AVMTimeRange range, AVMFramesPerSeconds fps) noexcept;
uint64_t AVMTimingInFrameNumberForTimeRange(AVMTimeRange range, AVMFramesPerSeconds fps) noexcept;
// The duration's frame count, the start not added (as AVMTimeRangeFramesRepresented).
uint64_t AVMOutFrameNumberForTimeRange(AVMTimeRange range, AVMFramesPerSeconds fps) noexcept;
// F × seconds ÷ R truncated; 0 for negative, NaN or too large seconds and for R = 0.
uint64_t AVMTimingFrameNumberAtSecond(double seconds, AVMFramesPerSeconds fps) noexcept;
