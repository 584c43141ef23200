/*
 * Does the arithmetic for time bases, tick ranges and frame rates, and converts them to and from
 * platform media times. A time base is the fraction seconds over clockTicks, and a range counts
 * its start and duration in such ticks. The conversions rest on the gcd and lcm functions and on
 * the helpers in the anonymous namespace, which form products in 128 bits and narrow them
 * afterwards so that overflow is noticed. Failure is reported through the returned value, such as
 * kAVMInvalidTime, kInvalidFramesPerSeconds, kOneToOneRatio or 0. The functions share no mutable
 * state and need no particular call order.
 */
#include "media/time_imaging/time/AVMTimeBase.h"

#include <cmath>
#include <initializer_list>
#include <limits>
#include <optional>

namespace {

using Wide = unsigned __int128;

constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
// 2^64 is exactly representable as a double, while the largest uint64_t is not, so range checks
// compare against this value with >=.
constexpr double kTwoTo64 = 18446744073709551616.0;

// Validity depends on the scale alone: 0 seconds over a non-zero scale is still a valid time.
uint32_t validFlagFor(uint64_t scale) { return scale != 0 ? kAVMTimeFlagValid : 0; }

std::optional<uint64_t> narrow(Wide value) {
  if (value > kMax64) return std::nullopt;
  return static_cast<uint64_t>(value);
}

std::optional<uint64_t> multiply(uint64_t a, uint64_t b) { return narrow(static_cast<Wide>(a) * b); }

// floor(product of numerators ÷ product of denominators), exactly. Factors are
// cancelled pairwise by their gcd first so that only a result that truly does
// not fit 64 bits fails. Every denominator must be non-zero.
std::optional<uint64_t> exactQuotient(std::initializer_list<uint64_t> numerators,
                                      std::initializer_list<uint64_t> denominators) {
  // Unused slots stay 1. There is room for four factors a side and no bounds check; the callers
  // here pass three numerators and two denominators.
  uint64_t num[4] = {1, 1, 1, 1};
  uint64_t den[4] = {1, 1, 1, 1};
  size_t numCount = 0, denCount = 0;
  for (uint64_t n : numerators) num[numCount++] = n;
  for (uint64_t d : denominators) den[denCount++] = d;
  for (size_t i = 0; i < numCount; ++i) {
    // One zero factor settles the quotient, whatever the other factors are.
    if (num[i] == 0) return 0;
    for (size_t j = 0; j < denCount; ++j) {
      // After both loops no numerator shares a factor with a denominator, which keeps the products
      // small. For {90000, 1, 30000} over {90000, 1000} the factors shrink to {1, 1, 30} over {1,
      // 1}, giving 30.
      const uint64_t g = gcd_AVMTiming(num[i], den[j]);
      if (g > 1) {
        num[i] /= g;
        den[j] /= g;
      }
    }
  }
  Wide numeratorProduct = 1;
  bool numeratorOverflow = false;
  for (size_t i = 0; i < numCount; ++i) {
    if (__builtin_mul_overflow(numeratorProduct, static_cast<Wide>(num[i]), &numeratorProduct)) {
      numeratorOverflow = true;
      break;
    }
  }
  Wide denominatorProduct = 1;
  bool denominatorOverflow = false;
  // Two 64-bit factors always fit in 128 bits, so the overflow branch can matter only with three
  // or more denominators.
  for (size_t j = 0; j < denCount; ++j) {
    if (__builtin_mul_overflow(denominatorProduct, static_cast<Wide>(den[j]), &denominatorProduct)) {
      denominatorOverflow = true;
      break;
    }
  }
  if (numeratorOverflow) return std::nullopt;
  if (denominatorOverflow) return 0;  // a denominator beyond 128 bits over a numerator within them
  return narrow(numeratorProduct / denominatorProduct);
}

// A reduced ratio of two 128-bit terms, or nothing when it does not fit.
std::optional<AVMRatio> reducedRatio(Wide x, Wide y) {
  // Euclid's algorithm again, because gcd_AVMTiming takes only 64-bit values and these terms may
  // be wider.
  Wide a = x, b = y;
  while (b != 0) {
    const Wide r = a % b;
    a = b;
    b = r;
  }
  // The gcd is 0 only when both terms are 0; the test then also avoids dividing by zero, and 0/0
  // is returned as it stands.
  if (a > 1) {
    x /= a;
    y /= a;
  }
  auto numerator = narrow(x);
  auto denominator = narrow(y);
  if (!numerator || !denominator) return std::nullopt;
  return AVMRatio{*numerator, *denominator};
}

// seconds as an unsigned count, or nothing for negative, NaN or too large values.
std::optional<uint64_t> truncatedCount(double value) {
  // The negated comparison also rejects NaN. Both bounds must hold before the cast, since
  // converting an out-of-range double to an integer is undefined behaviour.
  if (!(value >= 0.0) || value >= kTwoTo64) return std::nullopt;
  return static_cast<uint64_t>(value);
}

}  // namespace

// Euclid's algorithm with the larger value first. The gcd of 0 and n is n, and the result is 0
// only when both arguments are 0.
uint64_t gcd_AVMTiming(uint64_t a, uint64_t b) noexcept {
  uint64_t x = a > b ? a : b;
  uint64_t y = a > b ? b : a;
  while (y != 0) {
    const uint64_t r = x % y;
    x = y;
    y = r;
  }
  return x;
}

uint64_t AVMGreatestCommonDivisor(uint64_t a, uint64_t b) noexcept { return gcd_AVMTiming(a, b); }

// Returns 0 when an argument is 0 and also when the multiple does not fit 64 bits, so callers that
// must tell these apart check their inputs. The equality test comes first and catches 0 with 0,
// which keeps the later division by g away from zero.
uint64_t lcm_AVMTiming(uint64_t a, uint64_t b) noexcept {
  if (a == b) return a;
  const uint64_t g = gcd_AVMTiming(a, b);
  if (g == a) return b;
  if (g == b) return a;
  // Dividing before multiplying means only the final multiple has to fit: for 24000 and 30000, g
  // is 6000 and the result is 4 * 30000 = 120000.
  return multiply(a / g, b).value_or(0);
}

uint64_t AVMLeastCommonMultiple(uint64_t a, uint64_t b) noexcept { return lcm_AVMTiming(a, b); }

AVMRatio AVMTimeRatioMake(uint64_t numerator, uint64_t denominator) noexcept { return {numerator, denominator}; }

AVMRatio AVMRationalMake(uint64_t numerator, uint64_t denominator) noexcept { return {numerator, denominator}; }

AVMRatio AVMRationalMakeSimplified(uint64_t numerator, uint64_t denominator) noexcept {
  const uint64_t g = gcd_AVMTiming(numerator, denominator);
  // Only 0/0 has a gcd of 0, and it is passed through unreduced.
  if (g == 0) return {numerator, denominator};
  return {numerator / g, denominator / g};
}

AVMRatio AVMTimeRatioMakeWithReduction(uint64_t numerator, uint64_t denominator, bool reduce) noexcept {
  return reduce ? AVMRationalMakeSimplified(numerator, denominator) : AVMRatio{numerator, denominator};
}

double AVMTimeRatioDivideOutRatio(AVMRatio ratio) noexcept {
  return static_cast<double>(ratio.numerator) / static_cast<double>(ratio.denominator);
}

AVMSecondsPerClockTicks AVMTimeBaseMake(uint64_t seconds, uint64_t clockTicks) noexcept {
  return {seconds, clockTicks, validFlagFor(clockTicks)};
}

// Unlike AVMTimeBaseMake, this leaves the flags at 0, so AVMTimeIsValid is false for the result
// even with a non-zero clockTicks.
AVMSecondsPerClockTicks AVMSecondsPerClockTicksMake(uint64_t seconds, uint64_t clockTicks) noexcept {
  return {seconds, clockTicks, 0};
}

AVMSecondsPerClockTicks AVMTimeBaseMakeWithSecondsPerClockTicks(AVMSecondsPerClockTicks timeBase) noexcept {
  return timeBase;
}

// The value becomes seconds and the timescale becomes clockTicks, so 1001/30000 maps to 1001
// seconds per 30000 ticks. Negative values have no unsigned counterpart and are refused.
AVMSecondsPerClockTicks AVMTimeBaseMakeFromCMTime(const platform::MediaTime& time) noexcept {
  if (time.value < 0 || time.timescale <= 0) return kAVMInvalidTime;
  return AVMTimeBaseMake(static_cast<uint64_t>(time.value), static_cast<uint64_t>(time.timescale));
}

// Looks only at the two numbers and ignores the flags, which lets AVMTimeRangeMakeCMTimeRange pass
// in points whose flags are 0.
platform::MediaTime AVMTimeBaseMakeCMTime(AVMSecondsPerClockTicks timeBase) noexcept {
  if (timeBase.seconds > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
      timeBase.clockTicks > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    return platform::kMediaTimeInvalid;
  return platform::MediaTimeMake(static_cast<int64_t>(timeBase.seconds), static_cast<int32_t>(timeBase.clockTicks));
}

// Finds a tick that divides both ticks evenly by giving the fractions one numerator and taking the
// lcm of the denominators. For 1/24 and 1/30 that is 1/120. The result is not reduced: 1/600 and
// 1001/30000 give 1001/30030000, which equals 1/30000.
AVMSecondsPerClockTicks AVMTimeBaseMakeSmallestCommonTimeBase(AVMSecondsPerClockTicks a,
                                                              AVMSecondsPerClockTicks b) noexcept {
  const uint64_t seconds = lcm_AVMTiming(a.seconds, b.seconds);
  // Zero seconds must be caught here, before it serves as a divisor below.
  if (seconds == 0 || a.seconds == 0 || b.seconds == 0) return kAVMInvalidTime;
  const auto ticksA = multiply(a.clockTicks, seconds / a.seconds);
  const auto ticksB = multiply(b.clockTicks, seconds / b.seconds);
  if (!ticksA || !ticksB) return kAVMInvalidTime;
  const uint64_t ticks = lcm_AVMTiming(*ticksA, *ticksB);
  if (ticks == 0 && *ticksA != 0 && *ticksB != 0) return kAVMInvalidTime;  // the multiple overflowed
  return AVMTimeBaseMake(seconds, ticks);
}

// Compares the terms, not the quotients, so 1/2 and 2/4 are different. The flags are ignored.
bool AVMTimeBasesAreEqual(AVMSecondsPerClockTicks a, AVMSecondsPerClockTicks b) noexcept {
  return a.seconds == b.seconds && a.clockTicks == b.clockTicks;
}

AVMSecondsPerClockTicks AVMTimeMake(uint64_t value, uint64_t scale) noexcept { return AVMTimeBaseMake(value, scale); }

AVMSecondsPerClockTicks AVMTimePointMake(uint64_t value, uint64_t scale) noexcept {
  return AVMTimeBaseMake(value, scale);
}

AVMSecondsPerClockTicks AVMTimeMakeWithRatio(AVMRatio ratio) noexcept {
  return AVMTimeBaseMake(ratio.numerator, ratio.denominator);
}

// Expresses seconds as a whole number of ticks, dropping any fraction: 0.5 seconds on a base of
// 1/600 gives 300 over 600. Negative, NaN or too large counts give kAVMInvalidTime.
AVMSecondsPerClockTicks AVMTimeMakeFromSeconds(double seconds, AVMSecondsPerClockTicks timeBase) noexcept {
  if (timeBase.seconds == 0) return kAVMInvalidTime;
  const double ticks = seconds * static_cast<double>(timeBase.clockTicks) / static_cast<double>(timeBase.seconds);
  const auto value = truncatedCount(ticks);
  if (!value) return kAVMInvalidTime;
  return AVMTimeBaseMake(*value, timeBase.clockTicks);
}

bool AVMTimeIsValid(AVMSecondsPerClockTicks time) noexcept { return (time.flags & kAVMTimeFlagValid) != 0; }

bool AVMTimeIsInvalid(AVMSecondsPerClockTicks time) noexcept { return !AVMTimeIsValid(time); }

AVMTimeRange AVMTimeRangeMake(AVMSecondsPerClockTicks timeBase, uint64_t start, uint64_t duration) noexcept {
  return {timeBase, start, duration};
}

// Both ends round down to whole ticks. With a base of 1001/30000, 1.5 seconds is 45000 clock
// ticks, and 45000 / 1001 gives 44.
AVMTimeRange AVMTimeRangeMakeFromSeconds(AVMSecondsPerClockTicks timeBase, double startSeconds,
                                         double durationSeconds) noexcept {
  // The ticks are truncated to a signed 64-bit count before the division,
  // so the largest count is that of the signed range.
  auto ticksOf = [&](double seconds) -> uint64_t {
    const double ticks = seconds * static_cast<double>(timeBase.clockTicks);
    // Negative and NaN input becomes 0 instead of marking the range invalid, and a zero divisor is
    // kept from the division below.
    if (!(ticks >= 0.0) || timeBase.seconds == 0) return 0;
    const uint64_t whole = ticks >= 9223372036854775808.0 ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                                                          : static_cast<uint64_t>(static_cast<int64_t>(ticks));
    return whole / timeBase.seconds;
  };
  return {timeBase, ticksOf(startSeconds), ticksOf(durationSeconds)};
}

// Rescaling to a timescale of fps.frames turns the time into units of 1/frames second, and each
// frame lasts realSeconds of them. One second at 30000 frames per 1000 seconds becomes 30000
// units, hence index 30.
uint64_t AVMFrameIndexAtRealTime(const platform::MediaTime& time, const AVMFramesPerSeconds& fps) noexcept {
  // The frame count is about to be used as a signed 32-bit timescale, so larger counts are
  // refused.
  if (fps.frames == 0 || fps.realSeconds == 0 || fps.frames > uint64_t(INT32_MAX)) return 0;
  const platform::MediaTime scaled = platform::MediaTimeConvertScale(
      time, int32_t(fps.frames), platform::MediaTimeRoundingMethod::RoundHalfAwayFromZero);
  // Times at or before zero belong to index 0, the same value that failure returns.
  if (!platform::MediaTimeIsNumeric(scaled) || scaled.value <= 0) return 0;
  return uint64_t(scaled.value) / fps.realSeconds;
}

AVMTimeRange AVMTimeRangeMakeFromCMTimeRange(const platform::MediaTimeRange& range) noexcept {
  const AVMTimeRange failed{kAVMInvalidTime, 0, 0};
  const platform::MediaTime& start = range.start;
  const platform::MediaTime& duration = range.duration;
  if (start.timescale <= 0 || duration.timescale <= 0 || start.value < 0 || duration.value < 0) return failed;
  uint64_t timescale = static_cast<uint64_t>(start.timescale);
  uint64_t startValue = static_cast<uint64_t>(start.value);
  uint64_t durationValue = static_cast<uint64_t>(duration.value);
  if (start.timescale != duration.timescale) {
    // The lcm is a multiple of both timescales, so the divisions below are exact and nothing is
    // rounded. A start of 10/24 and a duration of 10/30 become 50 and 40 ticks of 1/120.
    timescale = lcm_AVMTiming(static_cast<uint64_t>(start.timescale), static_cast<uint64_t>(duration.timescale));
    const auto scaledStart = multiply(startValue, timescale / static_cast<uint64_t>(start.timescale));
    const auto scaledDuration = multiply(durationValue, timescale / static_cast<uint64_t>(duration.timescale));
    if (!scaledStart || !scaledDuration) return failed;
    startValue = *scaledStart;
    durationValue = *scaledDuration;
  }
  return {AVMTimeBaseMake(1, timescale), startValue, durationValue};
}

platform::MediaTimeRange AVMTimeRangeMakeCMTimeRange(AVMTimeRange range) noexcept {
  // A media time has no separate seconds factor, so it is folded into the value: tick 10 on a base
  // of 1001/30000 becomes 10010/30000.
  const auto start = multiply(range.start, range.timeBase.seconds);
  const auto duration = multiply(range.duration, range.timeBase.seconds);
  if (!start || !duration) return platform::kMediaTimeRangeInvalid;
  const AVMSecondsPerClockTicks startPoint{*start, range.timeBase.clockTicks, 0};
  const AVMSecondsPerClockTicks durationPoint{*duration, range.timeBase.clockTicks, 0};
  const platform::MediaTime startTime = AVMTimeBaseMakeCMTime(startPoint);
  const platform::MediaTime durationTime = AVMTimeBaseMakeCMTime(durationPoint);
  if (platform::MediaTimeIsInvalid(startTime) || platform::MediaTimeIsInvalid(durationTime))
    return platform::kMediaTimeRangeInvalid;
  return platform::MediaTimeRangeMake(startTime, durationTime);
}

// Works in doubles, so long ranges may be inexact, and a clockTicks of 0 gives infinity or NaN.
double AVMTimeRangeSecondsRepresented(AVMTimeRange range) noexcept {
  return (static_cast<double>(range.timeBase.seconds) / static_cast<double>(range.timeBase.clockTicks)) *
         static_cast<double>(range.duration);
}

// Counts whole frames at the real rate: 90000 ticks of 1/90000 at 30000 frames per 1000 seconds
// are 30 frames. A partial last frame is dropped. A result of 0 can mean an empty range, a zero
// divisor or an overflow.
uint64_t AVMTimeRangeFramesRepresented(AVMTimeRange range, AVMFramesPerSeconds fps) noexcept {
  if (fps.realSeconds == 0 || range.timeBase.clockTicks == 0) return 0;
  return exactQuotient({range.duration, range.timeBase.seconds, fps.frames},
                       {range.timeBase.clockTicks, fps.realSeconds})
      .value_or(0);
}

// The start as an absolute time, start * seconds over clockTicks: tick 10 on a base of 1001/30000
// is 10010/30000.
AVMSecondsPerClockTicks AVMTimeRangeInTime(AVMTimeRange range) noexcept {
  const auto value = multiply(range.timeBase.seconds, range.start);
  if (!value) return kAVMInvalidTime;
  return AVMTimeBaseMake(*value, range.timeBase.clockTicks);
}

AVMSecondsPerClockTicks AVMTimeRangeOutTime(AVMTimeRange range) noexcept {
  // Summed in 128 bits because start plus duration may pass the 64-bit limit and would otherwise
  // wrap to a small end.
  const Wide end = static_cast<Wide>(range.start) + range.duration;
  const auto endTicks = narrow(end);
  if (!endTicks) return kAVMInvalidTime;
  const auto value = multiply(range.timeBase.seconds, *endTicks);
  if (!value) return kAVMInvalidTime;
  return AVMTimeBaseMake(*value, range.timeBase.clockTicks);
}

// Re-expresses the range in ticks of another base, rounding down: 10 ticks of 1/600 become 10 *
// 90000 / 600 = 1500 ticks of 1/90000.
AVMTimeRange AVMTimeRangeScaledToTimeBase(AVMTimeRange range, AVMSecondsPerClockTicks timeBase) noexcept {
  if (AVMTimeBasesAreEqual(range.timeBase, timeBase)) return {timeBase, range.start, range.duration};
  // A failed conversion keeps the numbers of the requested base but clears its flags, so callers
  // detect failure with AVMTimeIsValid on the result's timeBase.
  AVMSecondsPerClockTicks failedBase = timeBase;
  failedBase.flags = 0;
  if (range.timeBase.clockTicks == 0 || timeBase.seconds == 0) return {failedBase, 0, 0};
  const uint64_t S = range.timeBase.seconds, C = range.timeBase.clockTicks;
  const uint64_t tS = timeBase.seconds, tC = timeBase.clockTicks;
  // Start and duration are rounded down separately, so their sum may fall short of the converted
  // end. From 1/600 to 1/24, start 20 and duration 30 become 0 and 1, while the end, 50, would
  // convert to 2.
  const auto start = exactQuotient({range.start, S, tC}, {C, tS});
  const auto duration = exactQuotient({range.duration, S, tC}, {C, tS});
  if (!start || !duration) return {failedBase, 0, 0};
  return {timeBase, *start, *duration};
}

AVMTimeRangeMapping AVMTimeRangeMappingMake(AVMTimeRange first, AVMTimeRange second) noexcept {
  return {first, second};
}

AVMTimeRangeMapping AVMTimeRangeMappingMakeFromTimeRange(AVMTimeRange range,
                                                         AVMSecondsPerClockTicks timeBase) noexcept {
  return {range, AVMTimeRangeScaledToTimeBase(range, timeBase)};
}

// A seconds count of exactly 1001 is split into 1000 real and 1001 nominal; any other count is
// used for both. So 30000 over 1001 is stored as {30000, 1000, 1001}.
AVMFramesPerSeconds AVMFramesPerSecondsMake(uint64_t frames, uint64_t seconds) noexcept {
  return {frames, seconds == 1001 ? 1000 : seconds, seconds};
}

AVMFramesPerSeconds AVMFramesPerSecondsMakeWithRealAndNominal(uint64_t frames, uint64_t realSeconds,
                                                              uint64_t nominalSeconds) noexcept {
  return {frames, realSeconds, nominalSeconds};
}

bool AVMFramesPerSecondsIsValid(AVMFramesPerSeconds fps) noexcept {
  return fps.frames != 0 && fps.realSeconds != 0 && fps.nominalSeconds != 0;
}

// One frame lasts nominalSeconds over frames, for example 1001/30000. Both terms are checked
// against the signed media time types before the casts.
platform::MediaTime AVMFramesPerSecondsFrameDuration(AVMFramesPerSeconds fps) noexcept {
  if (!AVMFramesPerSecondsIsValid(fps) || fps.frames > uint64_t(std::numeric_limits<platform::MediaTimeScale>::max()) ||
      fps.nominalSeconds > uint64_t(std::numeric_limits<platform::MediaTimeValue>::max()))
    return platform::kMediaTimeInvalid;
  return platform::MediaTimeMake(platform::MediaTimeValue(fps.nominalSeconds), platform::MediaTimeScale(fps.frames));
}

// The inverse of AVMFramesPerSecondsFrameDuration: the timescale becomes frames and the value
// becomes seconds, so 1001/30000 leads back to {30000, 1000, 1001}.
AVMFramesPerSeconds AVMFramesPerSecondsFromFrameDuration(const platform::MediaTime& duration) noexcept {
  if (!platform::MediaTimeIsNumeric(duration) || duration.value <= 0 || duration.timescale <= 0)
    return kInvalidFramesPerSeconds;
  return AVMFramesPerSecondsMake(uint64_t(duration.timescale), uint64_t(duration.value));
}

// Multiplies the frame duration by the index instead of adding it up, so no error builds up: frame
// 30 of a 1001/30000 duration is 30030/30000. Negative indexes give negative times.
platform::MediaTime AVMFramesPerSecondsTimeOfFrame(AVMFramesPerSeconds fps, int64_t index) noexcept {
  const platform::MediaTime duration = AVMFramesPerSecondsFrameDuration(fps);
  if (!platform::MediaTimeIsValid(duration)) return platform::kMediaTimeInvalid;
  // A 64-bit product could overflow, which is undefined for signed integers; 128 bits hold any
  // product of two 64-bit values.
  const __int128 value = static_cast<__int128>(duration.value) * index;
  if (value > std::numeric_limits<platform::MediaTimeValue>::max() ||
      value < std::numeric_limits<platform::MediaTimeValue>::min())
    return platform::kMediaTimeInvalid;
  return platform::MediaTimeMake(platform::MediaTimeValue(value), duration.timescale);
}

// An invalid rate equals nothing, not even itself. Only frames and nominalSeconds are compared,
// not realSeconds.
bool AVMFramesPerSecondsAreSameRate(AVMFramesPerSeconds a, AVMFramesPerSeconds b) noexcept {
  if (!AVMFramesPerSecondsIsValid(a) || !AVMFramesPerSecondsIsValid(b)) return false;
  // Cross-multiplying compares the quotients without dividing, so 30000 over 1001 matches 60000
  // over 2002.
  return static_cast<Wide>(a.frames) * b.nominalSeconds == static_cast<Wide>(b.frames) * a.nominalSeconds;
}

// Ticks per frame as a reduced fraction. On a base of 1/90000 with {30000, 1000, 1001}, nominal
// seconds give 3003/1 and real seconds give 3000/1. The fallback, 1/1, cannot be told apart from a
// true one-to-one result.
AVMRatio AVMTimeBasesPerFrame(bool useNominalSeconds, AVMSecondsPerClockTicks timeBase,
                              AVMFramesPerSeconds fps) noexcept {
  if (fps.frames == 0 || fps.realSeconds == 0) return kOneToOneRatio;
  const uint64_t seconds = useNominalSeconds ? fps.nominalSeconds : fps.realSeconds;
  const Wide x = static_cast<Wide>(timeBase.clockTicks) * seconds;
  const Wide y = static_cast<Wide>(fps.frames) * timeBase.seconds;
  return reducedRatio(x, y).value_or(kOneToOneRatio);
}

AVMRatio AVMTimeBasesPerNominalFrame(AVMSecondsPerClockTicks timeBase, AVMFramesPerSeconds fps) noexcept {
  return AVMTimeBasesPerFrame(true, timeBase, fps);
}

AVMRatio AVMTimeBasesPerRealFrame(AVMSecondsPerClockTicks timeBase, AVMFramesPerSeconds fps) noexcept {
  return AVMTimeBasesPerFrame(false, timeBase, fps);
}

AVMRatio AVMTimeBasesPerFrameFromTimeBaseAndFramesPerSeconds(AVMSecondsPerClockTicks timeBase, AVMFramesPerSeconds fps,
                                                             bool useNominalSeconds) noexcept {
  return AVMTimeBasesPerFrame(useNominalSeconds, timeBase, fps);
}

// Multiplies the ticks per second by the frames per tick without reducing. With 3003/1 on a base
// of 1/90000 the rate is 90000 over 3003, which AVMFramesPerSecondsAreSameRate still matches with
// 30000 over 1001.
AVMFramesPerSeconds AVMFramesPerSecondsFromTimeBase(AVMSecondsPerClockTicks timeBase, AVMRatio ticksPerFrame) noexcept {
  const auto frames = multiply(ticksPerFrame.denominator, timeBase.clockTicks);
  const auto seconds = multiply(ticksPerFrame.numerator, timeBase.seconds);
  if (!frames || !seconds) return kInvalidFramesPerSeconds;
  return AVMFramesPerSecondsMake(*frames, *seconds);
}

AVMFramesPerSeconds AVMFramesPerSecondsFromTimeBaseAndTimeBasesPerFrames(AVMSecondsPerClockTicks timeBase,
                                                                         AVMRatio ticksPerFrame) noexcept {
  return AVMFramesPerSecondsFromTimeBase(timeBase, ticksPerFrame);
}

AVMSecondsPerClockTicks AVMTimeBaseFromTimeBasesPerFrameAndFramesPerSeconds(AVMRatio ticksPerFrame,
                                                                            AVMFramesPerSeconds fps,
                                                                            bool useNominalSeconds) noexcept {
  const uint64_t seconds = useNominalSeconds ? fps.nominalSeconds : fps.realSeconds;
  // Solves the relation in AVMTimeBasesPerFrame for the time base: 3003/1 with 30000 frames per
  // 1001 seconds gives 90090000 over 1001, which reduces to 90000 ticks per second.
  const Wide x = static_cast<Wide>(ticksPerFrame.numerator) * fps.frames;
  const Wide y = static_cast<Wide>(ticksPerFrame.denominator) * seconds;
  // No ticks at all: a clockTicks of 0 leaves the valid flag unset.
  if (x == 0) return AVMTimeBaseMake(y == 0 ? 0 : 1, 0);
  const auto reduced = reducedRatio(x, y);
  if (!reduced) return kAVMInvalidTime;
  // The ratio is in ticks per second while a time base is seconds per ticks, hence the swapped
  // terms.
  return AVMTimeBaseMake(reduced->denominator, reduced->numerator);
}

// Averages the distinct step sizes, not all steps: a step counts once however often it occurs.
// Stamps 1001, 2002, 4004 have steps 1001, 1001, 2002, so the result is 3003/2, unreduced.
AVMRatio AVMTimeBasesPerFrameFromSeriesOfTimeStamps(const std::vector<uint64_t>& timeStamps) noexcept {
  if (timeStamps.empty()) return kOneToOneRatio;
  std::vector<uint64_t> steps;
  steps.reserve(timeStamps.size());
  uint64_t previous = 0;
  for (uint64_t stamp : timeStamps) {
    steps.push_back(stamp - previous);  // unsigned, as the stamps are expected to rise
    previous = stamp;
  }
  // Seeding with the first step means the loop below finds it already known and does not add it
  // twice.
  std::vector<uint64_t> seen{steps.front()};
  Wide sum = steps.front();
  for (uint64_t step : steps) {
    bool known = false;
    // A linear search for each step: quick while few step sizes differ, quadratic when nearly all
    // do.
    for (uint64_t s : seen) known = known || s == step;
    if (known) continue;
    seen.push_back(step);
    sum += step;
  }
  const auto total = narrow(sum);
  if (!total) return kOneToOneRatio;
  return {*total, seen.size()};
}

// Number of whole frames from tick 0 to the range's start, or to its end when inPoint is false.
// Start 45000 on a base of 1/90000 at 30000 frames per 1000 seconds gives 15.
uint64_t AVMFrameNumberForTimeRange(bool inPoint, AVMTimeRange range, AVMFramesPerSeconds fps) noexcept {
  if (fps.realSeconds == 0 || range.timeBase.clockTicks == 0) return 0;
  const auto point =
      inPoint ? std::optional<uint64_t>(range.start) : narrow(static_cast<Wide>(range.start) + range.duration);
  if (!point) return 0;
  return exactQuotient({*point, range.timeBase.seconds, fps.frames}, {range.timeBase.clockTicks, fps.realSeconds})
      .value_or(0);
}

uint64_t AVMTimingInFrameNumberForTimeRange(AVMTimeRange range, AVMFramesPerSeconds fps) noexcept {
  return AVMFrameNumberForTimeRange(true, range, fps);
}

uint64_t AVMOutFrameNumberForTimeRange(AVMTimeRange range, AVMFramesPerSeconds fps) noexcept {
  return AVMTimeRangeFramesRepresented(range, fps);
}

// Rounds down to the frame that contains the moment: 1.51 seconds at 30000 frames per 1000 seconds
// is 45.3, so frame 45. Negative, NaN and too large results become 0.
uint64_t AVMTimingFrameNumberAtSecond(double seconds, AVMFramesPerSeconds fps) noexcept {
  if (fps.realSeconds == 0) return 0;
  const double frames = static_cast<double>(fps.frames) * seconds / static_cast<double>(fps.realSeconds);
  return truncatedCount(frames).value_or(0);
}
