// Frame-rate codes: a 64-bit word with the integral rate in bits 0-11 and
// flag bits for NTSC timing, drop-frame and non-drop-frame timecode, PAL,
// SECAM, progressive, interlaced and half-step playback; the table of
// well-defined rates; and the conversions between codes, frames-per-second
// records, floating rates and media times.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/foundation/value.h"
#include "platform/foundation/geometry.h"
#include "platform/media/media_time.h"

inline constexpr AVMVideoFrameRate kAVMFrameRateMask = 0xFFF;
inline constexpr AVMVideoFrameRate kAVMFrameRateNTSC = 0x1000;
inline constexpr AVMVideoFrameRate kAVMFrameRateDropFrame = 0x2000;
inline constexpr AVMVideoFrameRate kAVMFrameRateNonDropFrame = 0x4000;
inline constexpr AVMVideoFrameRate kAVMFrameRatePAL = 0x8000;
inline constexpr AVMVideoFrameRate kAVMFrameRatePAL2 = 0x10000;  // the PAL bit the makers set
inline constexpr AVMVideoFrameRate kAVMFrameRateSECAM = 0x20000;
inline constexpr AVMVideoFrameRate kAVMFrameRateProgressive = 0x40000;
inline constexpr AVMVideoFrameRate kAVMFrameRateInterlaced = 0x80000;
inline constexpr AVMVideoFrameRate kAVMFrameRateHalfStep = 0x100000;

// In table order; the order decides ties in every search.
inline constexpr std::array<AVMVideoFrameRate, 18> kAVMWellDefinedFrameRates = {
    0x40018,  0x45018,  0x70019, 0x4001E, 0x4301E, 0x4501E, 0x140030, 0x140032, 0x14003C,
    0x14303C, 0x14503C, 0x40048, 0x40078, 0x4012C, 0xB0019, 0x8001E,  0x8301E,  0x8501E,
};

// {rate × 1000, 1000, 1001 with the drop-frame or the NTSC bit, else 1000}.
AVMFramesPerSeconds AVMFramesPerSecondsMakeWithFrameRate(AVMVideoFrameRate code) noexcept;
double abs_AVMFrameRate(double value) noexcept;

class AVMFrameRate {
 public:
  // (rate × 1000) / 1001 with the NTSC bit, else / 1000.
  static platform::MediaTime framesPerSecondsForFrameRate(AVMVideoFrameRate code) noexcept;
  static platform::MediaTime nonNTSCFramesPerSecondsForFrameRate(AVMVideoFrameRate code) noexcept;
  static bool framesValueIsPal(uint64_t frames) noexcept;
  // Nominal seconds 1001 with the NTSC bit only (not the drop-frame bit alone).
  static AVMFramesPerSeconds fpsForVideoFrameRate(AVMVideoFrameRate code) noexcept;
  // NTSC rates (29.97, 23.976 …) become {rate × 1000, 1000, 1001}, whole
  // rates {rate × 1000, 1000, 1000}; other fractional rates keep their value
  // in thousandths (12.5 gives {12500, 1000, 1000}). Negative or NaN rates
  // give {0, 1000, 1000}.
  static AVMFramesPerSeconds fpsForFloatingPointFrameRate(double rate) noexcept;
  // Frame duration on a 600000 timescale; invalid for a rate of 0 frames.
  static platform::MediaTime universallyScaledTimeBaseForFramesPerSeconds(AVMFramesPerSeconds fps) noexcept;
  static AVMFramesPerSeconds scaleFramesPerSecondsToThousandsOfSecondsPerFrame(AVMFramesPerSeconds fps) noexcept;
  // Half the rate, in thousands form: what a half-step conversion writes (50
  // gives 25000/1000/1000, 29.97 15000/1000/1001, 25 12500/1000/1000). An
  // invalid record comes back as it is.
  static AVMFramesPerSeconds halfStepFramesPerSeconds(AVMFramesPerSeconds fps) noexcept;
  static double numericFrameRateForVideoFrameRate(AVMVideoFrameRate code) noexcept;
  // frames ÷ nominalSeconds rounded to hundredths in single precision.
  static double numericFrameRateForFPS(AVMFramesPerSeconds fps) noexcept;
  // The well-defined code nearest to frames ÷ seconds of the duration; 0
  // when the duration gives no finite rate.
  static AVMVideoFrameRate nearestVideoFrameRateForTime(const platform::MediaTime& duration,
                                                        int64_t numberOfVideoFrames) noexcept;
  static AVMVideoFrameRate nearestVideoFrameRateForTimeRange(const platform::MediaTimeRange& range,
                                                             int64_t numberOfVideoFrames) noexcept;
  // 0 for negative, NaN or too large rates.
  static AVMVideoFrameRate videoFrameRateFromFloatingPointRate(double rate) noexcept;
  // Sets the drop-frame or the non-drop-frame bit, whichever is asked.
  static AVMVideoFrameRate videoFrameRateFromFloatingPointRate(double rate, bool dropFrame) noexcept;
  static AVMVideoFrameRate videoFrameRateFromFramesPerSeconds(AVMFramesPerSeconds fps, bool dropFrame) noexcept;
  // Rounded rate, progressive (and PAL and SECAM at 25); the NTSC and
  // non-drop bits only for a record of an NTSC rate.
  static AVMVideoFrameRate progressiveVideoFrameRateFromFramesPerSeconds(AVMFramesPerSeconds fps) noexcept;
  // The code a timecode counts with at the rate: the progressive code, with
  // drop-frame counting when asked and the rate has it (29.97, 59.94 and the
  // other NTSC multiples of 30); non-drop otherwise.
  static AVMVideoFrameRate timecodeFrameRateForFramesPerSeconds(AVMFramesPerSeconds fps, bool dropFrame) noexcept;
  static AVMVideoFrameRate genericVideoFrameRateWithFramesPerSecond(uint64_t framesPerSecond,
                                                                    uint64_t frameRateOptions) noexcept;
  static AVMVideoFrameRate modifiedHalfStepVideoFrameRateForFrame(AVMVideoFrameRate code, bool halfStep) noexcept;
  static AVMVideoFrameRate halfStepVideoFrameRateForFrame(AVMVideoFrameRate code) noexcept;
  static bool isDropframe(AVMVideoFrameRate code) noexcept;
  static void turnOffBitIndicator(uint64_t bits, AVMVideoFrameRate& code) noexcept;
  static void turnOnBitIndicator(uint64_t bits, AVMVideoFrameRate& code) noexcept;
  static bool isPlaybackHalfStepByDefault(AVMVideoFrameRate code) noexcept;
  static bool frameDimensionsAreValid(platform::Size dimensions) noexcept;
  static bool isNTSC(AVMVideoFrameRate code) noexcept;
  static bool isPAL(AVMVideoFrameRate code) noexcept;
  static bool isSecam(AVMVideoFrameRate code) noexcept;
  static bool isProgressiveFrameRate(AVMVideoFrameRate code) noexcept;
  static bool isInterlacedFrameRate(AVMVideoFrameRate code) noexcept;
  static bool isHalfStep(AVMVideoFrameRate code) noexcept;
  // The well-defined code closest to frames per seconds, or 0 when none lies
  // within the tolerance (INT64_MAX accepts any).
  static AVMVideoFrameRate closestWellDefinedFrameRateForFrames(uint64_t frames, uint64_t perSeconds,
                                                                uint64_t deviationTolerance) noexcept;
  static std::vector<AVMVideoFrameRate> wellDefinedFrameRates();
  // There is no registry.
  static const platform::Dictionary* frameRateRegistry() noexcept { return nullptr; }
  static platform::Dictionary detailsForVideoFrameRate(AVMVideoFrameRate code);
  // Output frames per input frames in lowest terms; 1/1 for a record with a
  // 0 field, equal rates, or a ratio that does not fit 64 bits.
  static AVMRatio frameRatioOfFrameRate(AVMFramesPerSeconds input, AVMFramesPerSeconds output) noexcept;
};
