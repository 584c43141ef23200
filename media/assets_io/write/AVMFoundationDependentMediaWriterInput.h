// Inputs whose tracks follow a platform video writer input: the timecode
// track gets one timecode sample per video frame written, from a BCD start
// timecode at a timecode frame-rate code, and is complete once it covers
// every video frame written plus the frames the caller asked for beyond them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/media_records.h"

class AVMFoundationMediaWriterInput;
namespace platform {
class AssetWriterInput;
}

// What a dependent input's loop needs from its parent and its platform
// track; the parent builds it over its own counters and the platform input.
struct AVMDependentTrackContext {
  // Set once by the parent at the end of its source; read by the loops.
  std::shared_ptr<const std::atomic<bool>> endOfSource;
  // Frames written and the latest presentation time, read under the
  // parent's lock.
  std::function<void(int64_t* framesWritten, platform::MediaTime* ptsOfLastFrame)> parentProgress;
  int64_t additionalFramesNeeded = 0;
  // Frame duration of the parent's compression-session encoder, else zero.
  platform::MediaTime frameDuration = platform::kMediaTimeZero;
  std::function<bool()> isReadyForMoreMediaData;
  std::function<bool(const std::shared_ptr<platform::TimeCodeSampleBuffer>&)> appendTimecodeSample;
  std::function<void()> markAsFinished;
  // Called once when the track is complete.
  std::function<void()> completion;
};

class AVMFoundationDependentMediaWriterInput
    : public std::enable_shared_from_this<AVMFoundationDependentMediaWriterInput> {
 public:
  virtual ~AVMFoundationDependentMediaWriterInput() = default;

  std::shared_ptr<AVMFoundationMediaWriterInput> parentInput() const;
  void setParentInput(const std::shared_ptr<AVMFoundationMediaWriterInput>& input);
  std::shared_ptr<platform::AssetWriterInput> writerInput() const;
  void setWriterInput(const std::shared_ptr<platform::AssetWriterInput>& input);
  std::shared_ptr<platform::DispatchQueue> workQueue() const;
  void setWorkQueue(std::shared_ptr<platform::DispatchQueue> queue);
  int64_t finalizationToken() const noexcept { return 0; }
  bool isFinished() const noexcept { return isFinished_.load(); }
  void setIsFinished(bool finished) noexcept {
    if (finished) isFinished_.store(true);
  }

  // One run of the loop, on the work queue: writes what is due while the
  // platform track is ready, and finishes the track once it is complete.
  // Returns when there is nothing to do until the parent writes more.
  void serviceTrack(const AVMDependentTrackContext& context);
  // Ends a track that will never be ready again, so that its parent's
  // completion still comes.
  void abandonTrack(const AVMDependentTrackContext& context) { finishTrack(context); }

 protected:
  // Ends the track: marks it finished and calls the completion, once.
  void finishTrack(const AVMDependentTrackContext& context);
  // Writes what is due; the base writes nothing.
  virtual void writeDueSamples(const AVMDependentTrackContext& context);

  mutable std::mutex mutex_;

 private:
  std::weak_ptr<AVMFoundationMediaWriterInput> parentInput_;
  std::weak_ptr<platform::AssetWriterInput> writerInput_;
  std::shared_ptr<platform::DispatchQueue> workQueue_;
  std::atomic<bool> isFinished_{false};
  std::once_flag finishOnce_;
};

// Where the timecode loop stands against the video written so far.
enum class AVMTimecodeLoopStep {
  Complete,     // end of source and every sample due written
  CaughtUp,     // the latest sample is at or past the video written so far
  WriteSample,  // one more sample is due
};

class AVMFoundationTimecodeMediaWriterInput : public AVMFoundationDependentMediaWriterInput {
 public:
  AVMFoundationTimecodeMediaWriterInput() = default;

  AVMBCDTimecode bcdTimecode() const;
  void setBcdTimecode(AVMBCDTimecode timecode);
  uint64_t frameNumber() const;
  void setFrameNumber(uint64_t frameNumber);
  AVMVideoFrameRate timecodeFrameRate() const;
  void setTimecodeFrameRate(AVMVideoFrameRate rate);
  platform::MediaTime currentTimestamp() const;
  void setCurrentTimestamp(const platform::MediaTime& time);

  AVMTimecodeLoopStep stepForParentProgress(bool endOfSource, int64_t framesWritten,
                                            const platform::MediaTime& ptsOfLastFrame,
                                            int64_t additionalFramesNeeded) const;

  // The sample for the current timecode and frame number; advances the
  // frame number, the timecode and the current time stamp. nullptr, with
  // nothing changed, when no sample can be made (a rate code of 0).
  std::shared_ptr<platform::TimeCodeSampleBuffer> makeNextSample(const platform::MediaTime& frameDuration);

 protected:
  void writeDueSamples(const AVMDependentTrackContext& context) override;

 private:
  AVMBCDTimecode bcdTimecode_ = 0;  // 00:00:00:00
  uint64_t frameNumber_ = 0;
  AVMVideoFrameRate timecodeFrameRate_ = 0;
  platform::MediaTime currentTimestamp_ = platform::kMediaTimeZero;
};
