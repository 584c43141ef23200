/*
 * Translates frame rates between a bit code, a frames/realSeconds/nominalSeconds triple,
 * floating-point rates and media times. A code holds the whole rate under kAVMFrameRateMask beside
 * its flags, and a triple marks NTSC timing by 1001 nominal seconds against 1000 real ones, so
 * 29.97 is 30 plus a flag or {30000, 1000, 1001}. Measured rates go through isNTSCFormOf, or are
 * matched by distance against kAVMWellDefinedFrameRates. The functions keep no state, and those
 * that look up or derive a code mostly answer unusable input with 0.
 */
#include "media/time_imaging/time/AVMFrameRate.h"

#include <cmath>
#include <limits>

#include "media/time_imaging/time/AVMNormalizedTimeRange.h"

namespace {

// Passed as the tolerance of closestWellDefinedFrameRateForFrames, this value switches the limit
// off.
constexpr uint64_t kNotFound = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// The result is the whole rate even for NTSC codes: 30, not 29.97. Callers add the 1001
// themselves.
uint64_t rateOf(AVMVideoFrameRate code) { return code & kAVMFrameRateMask; }

// Whether a measured rate is the NTSC form (× 1000/1001) of the whole rate:
// nearer to it than half the gap between the whole rate and its NTSC form.
bool isNTSCFormOf(double measured, double wholeRate) {
  // The gap between r and r · 1000/1001 is r/1001, so the limit is r/2002. For 30 the NTSC form is
  // 29.97003 and the limit about 0.015: 29.98 still counts as NTSC, 29.99 does not.
  if (wholeRate <= 0) return false;
  const double ntsc = wholeRate * 1000.0 / 1001.0;
  return std::fabs(measured - ntsc) < wholeRate / 2002.0;
}

// A rate in thousandths: {r × 1000, 1000, 1001} for the NTSC form of r,
// {r × 1000, 1000, 1000} for a whole rate, else the rate itself in thousandths.
AVMFramesPerSeconds thousandthsOfRate(double rate) {
  // The negated comparison also rejects NaN. The upper bound keeps rate · 1000 below 2^64, so the
  // conversions to uint64_t that follow stay in range.
  if (!(rate >= 0.0) || rate >= 1.8e16) return {0, 1000, 1000};
  const double whole = std::round(rate);
  // The whole-rate test comes first, so 25.0 gives {25000, 1000, 1000}. 23.976 gives {24000, 1000,
  // 1001}, and 12.5, which is not near the NTSC form of 13, gives {12500, 1000, 1000}.
  if (rate == whole) return {static_cast<uint64_t>(whole) * 1000, 1000, 1000};
  if (isNTSCFormOf(rate, whole)) return {static_cast<uint64_t>(whole) * 1000, 1000, 1001};
  return {static_cast<uint64_t>(std::round(rate * 1000.0)), 1000, 1000};
}

}  // namespace

AVMFramesPerSeconds AVMFramesPerSecondsMakeWithFrameRate(AVMVideoFrameRate code) noexcept {
  // Drop-frame alone is enough for 1001 here, whereas fpsForVideoFrameRate looks at the NTSC flag
  // only. The two can differ for a code that has just the drop-frame flag.
  const bool ntscTiming = (code & (kAVMFrameRateDropFrame | kAVMFrameRateNTSC)) != 0;
  return {rateOf(code) * 1000, 1000, ntscTiming ? 1001u : 1000u};
}

double abs_AVMFrameRate(double value) noexcept { return std::fabs(value); }

// The media time carries a rate, not a duration: NTSC 30 is 30000/1001, that is 29.97 frames per
// second.
platform::MediaTime AVMFrameRate::framesPerSecondsForFrameRate(AVMVideoFrameRate code) noexcept {
  return platform::MediaTimeMake(static_cast<int64_t>(rateOf(code) * 1000), isNTSC(code) ? 1001 : 1000);
}

platform::MediaTime AVMFrameRate::nonNTSCFramesPerSecondsForFrameRate(AVMVideoFrameRate code) noexcept {
  return platform::MediaTimeMake(static_cast<int64_t>(rateOf(code) * 1000), 1000);
}

// Accepts the rate itself or the same rate in thousandths.
bool AVMFrameRate::framesValueIsPal(uint64_t frames) noexcept { return frames == 25 || frames == 25000; }

AVMFramesPerSeconds AVMFrameRate::fpsForVideoFrameRate(AVMVideoFrameRate code) noexcept {
  return {rateOf(code) * 1000, 1000, isNTSC(code) ? 1001u : 1000u};
}

AVMFramesPerSeconds AVMFrameRate::fpsForFloatingPointFrameRate(double rate) noexcept { return thousandthsOfRate(rate); }

// Gives the duration of one frame in ticks of 1/600000 second. {30000, 1000, 1001} yields 600000 /
// 30000 = 20, times 1001 = 20020 ticks. The division is an integer one and comes before the
// multiplication. Zero frames, or a product too large for int64_t, gives the invalid time.
platform::MediaTime AVMFrameRate::universallyScaledTimeBaseForFramesPerSeconds(AVMFramesPerSeconds fps) noexcept {
  const AVMFramesPerSeconds normalised = scaleFramesPerSecondsToThousandsOfSecondsPerFrame(fps);
  if (normalised.frames == 0) return platform::kMediaTimeInvalid;
  const uint64_t ticksPerFrame = (600000 / normalised.frames) * normalised.nominalSeconds;
  if (ticksPerFrame > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return platform::kMediaTimeInvalid;
  return platform::MediaTimeMake(static_cast<int64_t>(ticksPerFrame), 600000);
}

// Brings a triple to the 1000-second form the other functions expect. Zero real seconds would
// divide by zero, so such a triple is returned as it is.
AVMFramesPerSeconds AVMFrameRate::scaleFramesPerSecondsToThousandsOfSecondsPerFrame(AVMFramesPerSeconds fps) noexcept {
  if (fps.realSeconds == 0) return fps;
  // Short forms are rebuilt from the quotient and their nominal seconds are not read; NTSC is
  // recognised again from the value. {2997, 100, 100} is 29.97 and becomes {30000, 1000, 1001}.
  if (fps.realSeconds < 1000)
    return thousandthsOfRate(static_cast<double>(fps.frames) / static_cast<double>(fps.realSeconds));
  // Multiples of the normal form are divided down: {60000, 2000, 2002} has divisor 2 and becomes
  // {30000, 1000, 1001}. If neither 1000 nor 1001 divides the nominal seconds, the divisor stays 0
  // and the triple passes through unchanged.
  if (fps.nominalSeconds >= 1002) {
    uint64_t divisor = 0;
    if (fps.nominalSeconds % 1000 == 0)
      divisor = fps.nominalSeconds / 1000;
    else if (fps.nominalSeconds % 1001 == 0)
      divisor = fps.nominalSeconds / 1001;
    if (divisor > 1) return {fps.frames / divisor, fps.realSeconds / divisor, fps.nominalSeconds / divisor};
  }
  return fps;
}

// Halves the rate without losing a fraction: {25000, 1000, 1000} becomes {12500, 1000, 1000},
// while 12345 frames become 12345 over 2000 seconds. An invalid triple comes back unchanged, and
// one whose seconds cannot be doubled comes back scaled but not halved.
AVMFramesPerSeconds AVMFrameRate::halfStepFramesPerSeconds(AVMFramesPerSeconds fps) noexcept {
  if (!AVMFramesPerSecondsIsValid(fps)) return fps;
  const AVMFramesPerSeconds thousands = scaleFramesPerSecondsToThousandsOfSecondsPerFrame(fps);
  if (thousands.frames % 2 == 0) return {thousands.frames / 2, thousands.realSeconds, thousands.nominalSeconds};
  // An odd count keeps its frames over twice the seconds.
  if (thousands.realSeconds > UINT64_MAX / 2 || thousands.nominalSeconds > UINT64_MAX / 2) return thousands;
  return {thousands.frames, thousands.realSeconds * 2, thousands.nominalSeconds * 2};
}

double AVMFrameRate::numericFrameRateForVideoFrameRate(AVMVideoFrameRate code) noexcept {
  return numericFrameRateForFPS(fpsForVideoFrameRate(code));
}

// Rounds to hundredths, so 30000/1001 gives 29.97 and 24000/1001 gives 23.98. The last division is
// done in float, so the result is not the double nearest to 29.97; compare it by distance, not
// with ==.
double AVMFrameRate::numericFrameRateForFPS(AVMFramesPerSeconds fps) noexcept {
  const double hundredths = static_cast<double>(fps.frames) / static_cast<double>(fps.nominalSeconds) * 100.0;
  const float rounded = std::round(static_cast<float>(hundredths));
  return static_cast<double>(rounded / 100.0f);
}

AVMVideoFrameRate AVMFrameRate::nearestVideoFrameRateForTime(const platform::MediaTime& duration,
                                                             int64_t numberOfVideoFrames) noexcept {
  return nearestVideoFrameRateForTimeRange(platform::MediaTimeRangeMake(platform::kMediaTimeZero, duration),
                                           numberOfVideoFrames);
}

AVMVideoFrameRate AVMFrameRate::nearestVideoFrameRateForTimeRange(const platform::MediaTimeRange& range,
                                                                  int64_t numberOfVideoFrames) noexcept {
  const platform::MediaTimeRange normalised = normalizedTimeRange(range);
  if (!platform::MediaTimeIsNumeric(normalised.duration) || normalised.duration.timescale <= 0) return 0;
  const double seconds =
      static_cast<double>(normalised.duration.value) / static_cast<double>(normalised.duration.timescale);
  const double measured = static_cast<double>(numberOfVideoFrames) / seconds;
  // A zero duration makes the quotient infinite or NaN, and that ends here with 0.
  if (!std::isfinite(measured)) return 0;
  AVMVideoFrameRate nearest = 0;
  double nearestDistance = 9223372036854775808.0;  // 2^63
  for (AVMVideoFrameRate code : kAVMWellDefinedFrameRates) {
    const double distance = abs_AVMFrameRate(measured - numericFrameRateForVideoFrameRate(code));
    // The strict comparison lets the earlier table entry win when two codes have the same numeric
    // rate, so the order of kAVMWellDefinedFrameRates matters.
    if (distance < nearestDistance) {
      nearestDistance = distance;
      nearest = code;
    }
  }
  return nearest;
}

// The 1001 merely marks a rate as fractional; the function called decides whether it is NTSC.
// 29.97 becomes 30 with the NTSC flag, 12.5 becomes 13 without it.
AVMVideoFrameRate AVMFrameRate::videoFrameRateFromFloatingPointRate(double rate) noexcept {
  if (!(rate >= 0.0) || rate >= 1.8e16) return 0;
  const bool whole = rate == std::round(rate);
  return progressiveVideoFrameRateFromFramesPerSeconds(
      {static_cast<uint64_t>(rate * 1000.0), 1000, whole ? 1000u : 1001u});
}

// Exactly one of the two drop flags is set on return, also for whole rates. A rate that cannot be
// used therefore comes back as that flag alone, not as 0.
AVMVideoFrameRate AVMFrameRate::videoFrameRateFromFloatingPointRate(double rate, bool dropFrame) noexcept {
  AVMVideoFrameRate code = videoFrameRateFromFloatingPointRate(rate);
  if (dropFrame) {
    code &= ~kAVMFrameRateNonDropFrame;
    code |= kAVMFrameRateDropFrame;
  } else {
    code |= kAVMFrameRateNonDropFrame;
    code &= ~kAVMFrameRateDropFrame;
  }
  return code;
}

// Divides by the nominal seconds, so {30000, 1000, 1001} arrives as 29.97 and is recognised as
// NTSC.
AVMVideoFrameRate AVMFrameRate::videoFrameRateFromFramesPerSeconds(AVMFramesPerSeconds fps, bool dropFrame) noexcept {
  return videoFrameRateFromFloatingPointRate(static_cast<double>(fps.frames) / static_cast<double>(fps.nominalSeconds),
                                             dropFrame);
}

AVMVideoFrameRate AVMFrameRate::timecodeFrameRateForFramesPerSeconds(AVMFramesPerSeconds fps, bool dropFrame) noexcept {
  AVMVideoFrameRate code = progressiveVideoFrameRateFromFramesPerSeconds(fps);
  const uint64_t rate = code & kAVMFrameRateMask;
  // Drop-frame is granted only to NTSC rates that are multiples of 30, such as 29.97 and 59.94; a
  // request for it at 23.976 is ignored. The non-drop flag set by the progressive function has to
  // be cleared, or both would be present.
  if (dropFrame && isNTSC(code) && rate != 0 && rate % 30 == 0) {
    turnOffBitIndicator(kAVMFrameRateNonDropFrame, code);
    turnOnBitIndicator(kAVMFrameRateDropFrame, code);
  }
  return code;
}

AVMVideoFrameRate AVMFrameRate::progressiveVideoFrameRateFromFramesPerSeconds(AVMFramesPerSeconds fps) noexcept {
  if (fps.realSeconds == 0 || fps.nominalSeconds == 0) return 0;
  const double realRate = static_cast<double>(fps.frames) / static_cast<double>(fps.realSeconds);
  const double nominalRate = static_cast<double>(fps.frames) / static_cast<double>(fps.nominalSeconds);
  // The real rate supplies the number in the code and the nominal rate reveals the fraction:
  // {30000, 1000, 1001} gives 30 and 29.97. A rounded rate above the mask would spill into other
  // bits, so it yields 0.
  const double rounded = std::round(realRate);
  if (rounded > static_cast<double>(kAVMFrameRateMask)) return 0;
  const auto rate = static_cast<uint64_t>(rounded);
  const auto check = static_cast<uint64_t>(nominalRate * 1000.0);
  AVMVideoFrameRate code = rate | (framesValueIsPal(rate) ? 0x70000 : kAVMFrameRateProgressive);
  // A fractional rate is NTSC only when it is the NTSC form of the rounded
  // rate; 12.5 frames per second stays a plain rate.
  const bool fractional = check % 1000 != 0;
  // Both rates are tested because callers put the NTSC value in different places. A normal triple
  // has it in the nominal rate, while videoFrameRateFromFloatingPointRate passes 29.97 as the real
  // rate and its nominal rate drops to 29.94.
  const double wholeRate = static_cast<double>(rate);
  if (fractional && (isNTSCFormOf(realRate, wholeRate) || isNTSCFormOf(nominalRate, wholeRate)))
    code |= kAVMFrameRateNTSC | kAVMFrameRateNonDropFrame;
  return code;
}

AVMVideoFrameRate AVMFrameRate::genericVideoFrameRateWithFramesPerSecond(uint64_t framesPerSecond,
                                                                         uint64_t frameRateOptions) noexcept {
  // Nothing is masked, so a rate beyond kAVMFrameRateMask would change other bits of the code.
  return framesPerSecond | frameRateOptions;
}

AVMVideoFrameRate AVMFrameRate::modifiedHalfStepVideoFrameRateForFrame(AVMVideoFrameRate code, bool halfStep) noexcept {
  // Changes the flag alone; halfStepVideoFrameRateForFrame also halves the rate.
  return halfStep ? (code | kAVMFrameRateHalfStep) : (code & ~kAVMFrameRateHalfStep);
}

AVMVideoFrameRate AVMFrameRate::halfStepVideoFrameRateForFrame(AVMVideoFrameRate code) noexcept {
  // Integer halving: 50 becomes 25 and 25 becomes 12. Other bits are kept, and a second call
  // halves again.
  return (code & ~kAVMFrameRateMask) | (rateOf(code) / 2) | kAVMFrameRateHalfStep;
}

bool AVMFrameRate::isDropframe(AVMVideoFrameRate code) noexcept { return (code & kAVMFrameRateDropFrame) != 0; }

void AVMFrameRate::turnOffBitIndicator(uint64_t bits, AVMVideoFrameRate& code) noexcept { code &= ~bits; }

void AVMFrameRate::turnOnBitIndicator(uint64_t bits, AVMVideoFrameRate& code) noexcept { code |= bits; }

bool AVMFrameRate::isPlaybackHalfStepByDefault(AVMVideoFrameRate code) noexcept {
  if (isHalfStep(code)) return true;
  if (!isProgressiveFrameRate(code)) return false;
  const uint64_t frames = AVMFramesPerSecondsMakeWithFrameRate(code).frames;
  // The frames are in thousandths of the whole rate, so NTSC 59.94 also matches 60000.
  return frames == 48000 || frames == 50000 || frames == 60000;
}

bool AVMFrameRate::frameDimensionsAreValid(platform::Size dimensions) noexcept {
  return dimensions.width > 0 && dimensions.height > 0;
}

bool AVMFrameRate::isNTSC(AVMVideoFrameRate code) noexcept { return (code & kAVMFrameRateNTSC) != 0; }

bool AVMFrameRate::isPAL(AVMVideoFrameRate code) noexcept {
  return (code & (kAVMFrameRatePAL | kAVMFrameRatePAL2)) != 0;
}

bool AVMFrameRate::isSecam(AVMVideoFrameRate code) noexcept { return (code & kAVMFrameRateSECAM) != 0; }

bool AVMFrameRate::isProgressiveFrameRate(AVMVideoFrameRate code) noexcept {
  return (code & kAVMFrameRateProgressive) != 0;
}

bool AVMFrameRate::isInterlacedFrameRate(AVMVideoFrameRate code) noexcept {
  return (code & kAVMFrameRateInterlaced) != 0;
}

bool AVMFrameRate::isHalfStep(AVMVideoFrameRate code) noexcept { return (code & kAVMFrameRateHalfStep) != 0; }

// Works in thousandths of the whole rate, where both 30 and 29.97 are 30000. NTSC codes are
// therefore compared with the input times 1001 and plain codes with the input times 1000. A
// divisor of 1001 or 1000 already settles the family, and the other one is skipped.
AVMVideoFrameRate AVMFrameRate::closestWellDefinedFrameRateForFrames(uint64_t frames, uint64_t perSeconds,
                                                                     uint64_t deviationTolerance) noexcept {
  bool useNTSC = true, usePlain = true;
  double ntscTarget = 0, plainTarget = 0;
  const double framesValue = static_cast<double>(frames);
  if (perSeconds == 1) {
    ntscTarget = framesValue * 1001.0;
    plainTarget = framesValue * 1000.0;
  } else if (perSeconds == 1001) {
    ntscTarget = framesValue * 1001.0 / 1001.0;
    usePlain = false;
  } else if (perSeconds == 1000) {
    plainTarget = framesValue * 1000.0 / 1000.0;
    useNTSC = false;
  } else {
    if (perSeconds == 0) return 0;
    // For 2997 over 100 the targets are 29999.97 and 29970, so NTSC 30 is 0.03 away and plain 30
    // is 30 away. A quotient of 1000 or more is used unscaled, as if already in thousandths.
    const double measured = framesValue / static_cast<double>(perSeconds);
    ntscTarget = measured < 1000.0 ? measured * 1001.0 : measured;
    plainTarget = measured < 1000.0 ? measured * 1000.0 : measured;
  }

  struct Entry {
    // A deviation of 0 is a perfect match, so it cannot also stand for an empty entry.
    bool found = false;
    double deviation = 0;
    AVMVideoFrameRate frameRate = 0;
  } ntsc, plain;
  for (AVMVideoFrameRate code : kAVMWellDefinedFrameRates) {
    const bool ntscCode = isNTSC(code);
    if ((ntscCode && !useNTSC) || (!ntscCode && !usePlain)) continue;
    Entry& entry = ntscCode ? ntsc : plain;
    const double deviation = static_cast<double>(rateOf(code) * 1000) - (ntscCode ? ntscTarget : plainTarget);
    if (!entry.found || std::fabs(deviation) < std::fabs(entry.deviation)) entry = {true, deviation, code};
  }

  Entry chosen;
  // With equal deviations the NTSC entry wins.
  if (useNTSC && usePlain)
    chosen = std::fabs(plain.deviation) >= std::fabs(ntsc.deviation) ? ntsc : plain;
  else if (useNTSC)
    chosen = ntsc;
  else if (usePlain)
    chosen = plain;
  if (!chosen.found) return 0;
  if (deviationTolerance == kNotFound) return chosen.frameRate;
  // The tolerance is in thousandths of a frame per second and inclusive: 500 accepts up to half a
  // frame per second.
  return std::fabs(chosen.deviation) <= static_cast<double>(deviationTolerance) ? chosen.frameRate : 0;
}

std::vector<AVMVideoFrameRate> AVMFrameRate::wellDefinedFrameRates() {
  return {kAVMWellDefinedFrameRates.begin(), kAVMWellDefinedFrameRates.end()};
}

platform::Dictionary AVMFrameRate::detailsForVideoFrameRate(AVMVideoFrameRate code) {
  const AVMFramesPerSeconds fps = AVMFramesPerSecondsMakeWithFrameRate(code);
  return platform::Dictionary{
      {"Frames", platform::Value(fps.frames)},
      {"Real Seconds", platform::Value(fps.realSeconds)},
      {"Nominal Seconds", platform::Value(fps.nominalSeconds)},
      {"Drop Frame", platform::Value(isDropframe(code))},
      {"NTSC", platform::Value(isNTSC(code))},
      {"PAL", platform::Value(isPAL(code))},
      {"SECAM", platform::Value(isSecam(code))},
      {"Progressive", platform::Value(isProgressiveFrameRate(code))},
      {"Interlaced", platform::Value(isInterlacedFrameRate(code))},
      {"Half Step", platform::Value(isHalfStep(code))},
  };
}

// The nominal seconds must be nonzero but do not enter the ratio, so NTSC 30 against plain 30 is
// one to one. From 24 to 30 frames the result is 5 to 4.
AVMRatio AVMFrameRate::frameRatioOfFrameRate(AVMFramesPerSeconds input, AVMFramesPerSeconds output) noexcept {
  if (input.frames == 0 || input.realSeconds == 0 || input.nominalSeconds == 0 || output.frames == 0 ||
      output.realSeconds == 0 || output.nominalSeconds == 0)
    return kOneToOneRatio;
  // Output rate over input rate, each frames ÷ realSeconds, compared exactly
  // also when the real seconds differ.
  using Wide = unsigned __int128;
  // A product of two 64-bit values always fits in 128 bits. Both are nonzero after the check
  // above, so the common divisor found below is at least 1.
  Wide numerator = static_cast<Wide>(output.frames) * input.realSeconds;
  Wide denominator = static_cast<Wide>(input.frames) * output.realSeconds;
  Wide a = numerator, b = denominator;
  while (b != 0) {
    const Wide r = a % b;
    a = b;
    b = r;
  }
  numerator /= a;
  denominator /= a;
  // If a reduced term still exceeds 64 bits, the one-to-one ratio is returned rather than a
  // truncated one.
  if (numerator > std::numeric_limits<uint64_t>::max() || denominator > std::numeric_limits<uint64_t>::max())
    return kOneToOneRatio;
  return {static_cast<uint64_t>(numerator), static_cast<uint64_t>(denominator)};
}
