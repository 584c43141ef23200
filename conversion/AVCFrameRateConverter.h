// Frame-rate converters: the cadence by which a track converter drops or
// repeats whole source frames so that the output keeps n frames for every d
// source frames (n/d = the frame-retention ratio of the video options).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "media/time_imaging/time/AVMTimeBase.h"

class AVCVideoConversionOptions;

class AVCFrameRateConverter {
 public:
  AVCFrameRateConverter();
  virtual ~AVCFrameRateConverter() = default;

  // A reducer when the output rate's frame count is below the input's, an
  // extender when above, a plain converter when equal or without options;
  // it gets the options' frame-retention ratio.
  static std::shared_ptr<AVCFrameRateConverter> frameRateConverterFromVideoConversionOptions(
      const std::shared_ptr<const AVCVideoConversionOptions>& options);

  // Stores the ratio and recomputes the bounds. A ratio with a 0 term has no
  // cadence: the bounds are those of 1/1.
  void setFrameRetentionRatio(AVMRatio ratio);
  virtual void resetForNextRun();
  virtual void frameWillBeReturned() {}
  virtual bool shouldDecodeTheNextFrame() { return true; }
  virtual void newFrameWasDecoded() {}

  AVMRatio frameRetentionRatio() const { return frameRetentionRatio_; }
  double inverseRatio() const { return inverseRatio_; }
  uint64_t lowerBound() const { return lowerBound_; }
  uint64_t upperBound() const { return upperBound_; }
  double lowerBoundUsageRate() const { return lowerBoundUsageRate_; }
  double upperBoundUsageRate() const { return upperBoundUsageRate_; }
  double leftOverPercentage() const { return leftOverPercentage_; }
  uint64_t framesPerLowerBound() const { return framesPerLowerBound_; }
  uint64_t framesReturnedThisRun() const { return framesReturnedThisRun_; }

 protected:
  uint64_t framesReturnedThisRun_ = 0;

 private:
  double inverseRatio_ = 1.0;
  uint64_t lowerBound_ = 1;
  uint64_t upperBound_ = 1;
  double lowerBoundUsageRate_ = 1.0;
  double upperBoundUsageRate_ = 0;
  double leftOverPercentage_ = 0;
  uint64_t framesPerLowerBound_ = 1;
  AVMRatio frameRetentionRatio_ = kOneToOneRatio;
};

class AVCFrameRateReducer : public AVCFrameRateConverter {
 public:
  // A reducer with the ratio 1/1; the options are not consulted.
  static std::shared_ptr<AVCFrameRateReducer> frameRateReducerFromVideoConversionOptions(
      const std::shared_ptr<const AVCVideoConversionOptions>& options);

  void resetForNextRun() override;
  void addToByPassedFrames(uint64_t count) { totalBypassedFrames_ += count; }
  void frameWillBeReturned() override;
  // Closes the step after a kept frame: sets framesToByPass while the run
  // goes on, else calls the block with the source frames left in the run
  // (when there are any) and starts the next run.
  void updateTheFramesAccountedForWithFramesToBypassCompletionBlock(const std::function<void(int64_t)>& block);

  uint64_t framesToByPass() const { return framesToByPass_; }
  uint64_t framesAccountedFor() const { return framesAccountedFor_; }
  uint64_t totalBypassedFrames() const { return totalBypassedFrames_; }

 private:
  uint64_t framesToByPass_ = 0;
  uint64_t framesAccountedFor_ = 0;
  uint64_t totalBypassedFrames_ = 0;
};

class AVCFrameRateExtender : public AVCFrameRateConverter {
 public:
  static std::shared_ptr<AVCFrameRateExtender> frameRateExtenderFromVideoConversionOptions(
      const std::shared_ptr<const AVCVideoConversionOptions>& options);

  void resetForNextRun() override;
  bool shouldDecodeTheNextFrame() override;
  void newFrameWasDecoded() override { frameDecodesThisRun_ += 1; }
  void frameWillBeReturned() override;

  // How many times the next decoded frame is handed out so that every d
  // decoded frames give exactly n output frames (5/4: 2, 1, 1, 1; 2/1: 2, 2).
  uint64_t repeatCountForNextDecodedFrame();

  uint64_t frameDecodesThisRun() const { return frameDecodesThisRun_; }

 private:
  uint64_t frameDecodesThisRun_ = 0;
  uint64_t decodedFramesInCadence_ = 0;
};
