/*
 * Turns a retention ratio of n/d into a cadence of whole frames to drop or repeat. The factory
 * picks the subclass and sets the ratio, from which the bounds are derived; the subclasses count
 * the frames of the current run against them. A reducer's caller skips framesToByPass frames,
 * keeps one, calls frameWillBeReturned and then the update method, in that order.
 */
#include "conversion/AVCFrameRateConverter.h"

#include <cmath>

#include "conversion/AVCMediaConversionOptions.h"

AVCFrameRateConverter::AVCFrameRateConverter() { setFrameRetentionRatio(kOneToOneRatio); }

std::shared_ptr<AVCFrameRateConverter> AVCFrameRateConverter::frameRateConverterFromVideoConversionOptions(
    const std::shared_ptr<const AVCVideoConversionOptions>& options) {
  if (!options) return std::make_shared<AVCFrameRateConverter>();
  std::shared_ptr<AVCFrameRateConverter> converter;
  if (options->outputFPS.frames < options->inputFPS.frames) {
    converter = std::make_shared<AVCFrameRateReducer>();
  } else if (options->outputFPS.frames > options->inputFPS.frames) {
    converter = std::make_shared<AVCFrameRateExtender>();
  } else {
    converter = std::make_shared<AVCFrameRateConverter>();
  }
  converter->setFrameRetentionRatio(options->frameRetentionRatio());
  return converter;
}

void AVCFrameRateConverter::setFrameRetentionRatio(AVMRatio ratio) {
  // Kept as given, even with a 0 term, so the getter can answer 0/5 while the bounds are those of
  // 1/1.
  frameRetentionRatio_ = ratio;
  // A 0 term would divide by zero or give an endless inverse; such a ratio
  // keeps every frame.
  const AVMRatio usable = ratio.numerator == 0 || ratio.denominator == 0 ? kOneToOneRatio : ratio;
  // For 4/5 the inverse is 1.25: the bounds become 1 and 2, their usage rates 0.75 and 0.25, and
  // framesPerLowerBound_ 4.
  inverseRatio_ = static_cast<double>(usable.denominator) / static_cast<double>(usable.numerator);
  lowerBound_ = static_cast<uint64_t>(inverseRatio_);
  upperBound_ = lowerBound_;
  lowerBoundUsageRate_ = 1.0;
  upperBoundUsageRate_ = 0;
  leftOverPercentage_ = inverseRatio_ - static_cast<double>(lowerBound_);
  // Taken before the usage rates change below, so it is n.
  framesPerLowerBound_ =
      static_cast<uint64_t>(std::llround(lowerBoundUsageRate_ * static_cast<double>(usable.numerator)));
  if (leftOverPercentage_ != 0) {
    upperBound_ = lowerBound_ + 1;
    lowerBoundUsageRate_ = 1 - leftOverPercentage_;
    upperBoundUsageRate_ = leftOverPercentage_;
  }
}

void AVCFrameRateConverter::resetForNextRun() { framesReturnedThisRun_ = 0; }

// --- Reducer ------------------------------------------------------------------------

std::shared_ptr<AVCFrameRateReducer> AVCFrameRateReducer::frameRateReducerFromVideoConversionOptions(
    const std::shared_ptr<const AVCVideoConversionOptions>&) {
  return std::make_shared<AVCFrameRateReducer>();
}

void AVCFrameRateReducer::resetForNextRun() {
  AVCFrameRateConverter::resetForNextRun();
  framesToByPass_ = 0;
  framesAccountedFor_ = 0;
  totalBypassedFrames_ = 0;
}

void AVCFrameRateReducer::frameWillBeReturned() {
  framesReturnedThisRun_ += 1;
  // Adds the skip that the previous update asked for, so the caller must have dropped those frames
  // before this one.
  totalBypassedFrames_ += framesToByPass_;
}

// With 2/5 the lower bound is 2: after the first kept frame one is skipped, and after the second 2
// + 1 frames are accounted for, so the block gets the remaining 2. The pattern is KSKSS.
void AVCFrameRateReducer::updateTheFramesAccountedForWithFramesToBypassCompletionBlock(
    const std::function<void(int64_t)>& block) {
  const AVMRatio ratio = frameRetentionRatio();
  const uint64_t kept = ratio.numerator;
  const uint64_t run = ratio.denominator;
  framesAccountedFor_ = framesReturnedThisRun_ + totalBypassedFrames_;
  if (framesAccountedFor_ < run && framesReturnedThisRun_ < kept) {
    const uint64_t bound = framesReturnedThisRun_ < framesPerLowerBound() ? lowerBound() : upperBound();
    // A bound counts the kept frame too, hence one less. The test for 0 prevents an unsigned wrap
    // when n is above d.
    framesToByPass_ = bound == 0 ? 0 : bound - 1;
    return;
  }
  const int64_t left = static_cast<int64_t>(run) - static_cast<int64_t>(framesAccountedFor_);
  // Runs before the reset, so the counters still describe the finished run.
  if (block && left > 0) block(left);
  resetForNextRun();
}

// --- Extender -------------------------------------------------------------------------

std::shared_ptr<AVCFrameRateExtender> AVCFrameRateExtender::frameRateExtenderFromVideoConversionOptions(
    const std::shared_ptr<const AVCVideoConversionOptions>&) {
  // The options are not read; the ratio is 1/1 until it is set.
  return std::make_shared<AVCFrameRateExtender>();
}

void AVCFrameRateExtender::resetForNextRun() {
  AVCFrameRateConverter::resetForNextRun();
  frameDecodesThisRun_ = 0;
}

bool AVCFrameRateExtender::shouldDecodeTheNextFrame() {
  return framesReturnedThisRun_ == 0 || framesReturnedThisRun_ == framesPerLowerBound();
}

void AVCFrameRateExtender::frameWillBeReturned() {
  framesReturnedThisRun_ += 1;
  // The run closes itself after n output frames, without an update call.
  if (framesReturnedThisRun_ >= frameRetentionRatio().numerator) resetForNextRun();
}

uint64_t AVCFrameRateExtender::repeatCountForNextDecodedFrame() {
  const AVMRatio ratio = frameRetentionRatio();
  if (ratio.numerator == 0 || ratio.denominator == 0) return 1;
  const unsigned __int128 n = ratio.numerator;
  const uint64_t i = decodedFramesInCadence_;
  // Output frames due after i + 1 decoded frames, less those due after i.
  const auto due = [&](uint64_t frames) { return static_cast<uint64_t>(n * frames / ratio.denominator); };
  // For 5/4 the totals due are 1, 2, 3 and 5, so the counts are 1, 1, 1 and 2. Below 1/1 a count
  // can be 0.
  const uint64_t count = due(i + 1) - due(i);
  // After d frames the total due is exactly n, so starting again at 0 loses nothing.
  decodedFramesInCadence_ = (i + 1) % ratio.denominator;
  return count;
}
