/*
 * Keeps a secondary track level with the video that a parent input writes. A service call enters
 * at serviceTrack, which turns back when the track is finished or not ready, then reaches
 * writeDueSamples, which the timecode class replaces with its own loop. That loop compares its
 * frame number and time stamp with the parent's counters and makes samples until it is level. The
 * track ends through finishTrack, once the source is over and covered or when no sample can be
 * made. Fields are guarded by one mutex, which is not held while the context's callbacks run.
 */
#include "media/assets_io/write/AVMFoundationDependentMediaWriterInput.h"

#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/log.h"

// ---- AVMFoundationDependentMediaWriterInput

std::shared_ptr<AVMFoundationMediaWriterInput> AVMFoundationDependentMediaWriterInput::parentInput() const {
  std::lock_guard lock(mutex_);
  return parentInput_.lock();
}

void AVMFoundationDependentMediaWriterInput::setParentInput(
    const std::shared_ptr<AVMFoundationMediaWriterInput>& input) {
  std::lock_guard lock(mutex_);
  parentInput_ = input;
}

std::shared_ptr<platform::AssetWriterInput> AVMFoundationDependentMediaWriterInput::writerInput() const {
  std::lock_guard lock(mutex_);
  return writerInput_.lock();
}

void AVMFoundationDependentMediaWriterInput::setWriterInput(const std::shared_ptr<platform::AssetWriterInput>& input) {
  std::lock_guard lock(mutex_);
  writerInput_ = input;
}

std::shared_ptr<platform::DispatchQueue> AVMFoundationDependentMediaWriterInput::workQueue() const {
  std::lock_guard lock(mutex_);
  return workQueue_;
}

void AVMFoundationDependentMediaWriterInput::setWorkQueue(std::shared_ptr<platform::DispatchQueue> queue) {
  std::lock_guard lock(mutex_);
  workQueue_ = std::move(queue);
}

void AVMFoundationDependentMediaWriterInput::serviceTrack(const AVMDependentTrackContext& context) {
  if (isFinished()) return;
  // An unset callback counts as ready. A track that is not ready returns here even after the
  // source has ended, so another call is needed to finish it.
  if (context.isReadyForMoreMediaData && !context.isReadyForMoreMediaData()) return;
  writeDueSamples(context);
}

void AVMFoundationDependentMediaWriterInput::writeDueSamples(const AVMDependentTrackContext& context) {
  // A track of another kind gets no samples. It ends with the parent's
  // source so that the parent's completion does not wait for it for ever.
  if (context.endOfSource && context.endOfSource->load()) finishTrack(context);
}

void AVMFoundationDependentMediaWriterInput::finishTrack(const AVMDependentTrackContext& context) {
  // The flag makes the ending happen once, whichever path or thread gets here first. The finished
  // state is set before the callbacks, so a completion that services the track again returns at
  // once; it must not call finishTrack itself, because re-entering the same once flag can
  // deadlock.
  std::call_once(finishOnce_, [&] {
    setIsFinished(true);
    if (context.markAsFinished) context.markAsFinished();
    if (context.completion) context.completion();
  });
}

// ---- AVMFoundationTimecodeMediaWriterInput

AVMBCDTimecode AVMFoundationTimecodeMediaWriterInput::bcdTimecode() const {
  std::lock_guard lock(mutex_);
  return bcdTimecode_;
}

void AVMFoundationTimecodeMediaWriterInput::setBcdTimecode(AVMBCDTimecode timecode) {
  std::lock_guard lock(mutex_);
  bcdTimecode_ = timecode;
}

uint64_t AVMFoundationTimecodeMediaWriterInput::frameNumber() const {
  std::lock_guard lock(mutex_);
  return frameNumber_;
}

void AVMFoundationTimecodeMediaWriterInput::setFrameNumber(uint64_t frameNumber) {
  std::lock_guard lock(mutex_);
  frameNumber_ = frameNumber;
}

AVMVideoFrameRate AVMFoundationTimecodeMediaWriterInput::timecodeFrameRate() const {
  std::lock_guard lock(mutex_);
  return timecodeFrameRate_;
}

void AVMFoundationTimecodeMediaWriterInput::setTimecodeFrameRate(AVMVideoFrameRate rate) {
  std::lock_guard lock(mutex_);
  timecodeFrameRate_ = rate;
}

platform::MediaTime AVMFoundationTimecodeMediaWriterInput::currentTimestamp() const {
  std::lock_guard lock(mutex_);
  return currentTimestamp_;
}

void AVMFoundationTimecodeMediaWriterInput::setCurrentTimestamp(const platform::MediaTime& time) {
  std::lock_guard lock(mutex_);
  currentTimestamp_ = time;
}

AVMTimecodeLoopStep AVMFoundationTimecodeMediaWriterInput::stepForParentProgress(
    bool endOfSource, int64_t framesWritten, const platform::MediaTime& ptsOfLastFrame,
    int64_t additionalFramesNeeded) const {
  std::lock_guard lock(mutex_);
  // Both times start at zero, so a first video frame at time 0 already counts as caught up and
  // yields no sample. With a second frame at 1/25 s, samples 0 and 1 are written, and the time
  // stamp then equals 1/25 s.
  const bool caughtUp = platform::MediaTimeCompare(currentTimestamp_, ptsOfLastFrame) >= 0;
  // Negative counts would wrap to huge unsigned numbers and never end the track.
  const uint64_t due = static_cast<uint64_t>(std::max<int64_t>(framesWritten, 0)) +
                       static_cast<uint64_t>(std::max<int64_t>(additionalFramesNeeded, 0));
  // Time alone is not enough at the end: 100 frames plus 5 extra make 105 due, so the loop goes on
  // past the last video time until frameNumber_ is 105. Before the end, extra frames are not
  // written ahead.
  if (endOfSource && caughtUp && frameNumber_ >= due) return AVMTimecodeLoopStep::Complete;
  if (!endOfSource && caughtUp) return AVMTimecodeLoopStep::CaughtUp;
  return AVMTimecodeLoopStep::WriteSample;
}

std::shared_ptr<platform::TimeCodeSampleBuffer> AVMFoundationTimecodeMediaWriterInput::makeNextSample(
    const platform::MediaTime& frameDuration) {
  std::lock_guard lock(mutex_);
  auto sample = AVMTimeCode::timecodeSampleBufferForEncodedTimecode(bcdTimecode_, timecodeFrameRate_, frameDuration,
                                                                    static_cast<int64_t>(frameNumber_));
  if (!sample) return nullptr;
  // The time stamp moves forward only; sample 0 at time zero leaves it as it was.
  if (platform::MediaTimeCompare(sample->timing.presentationTimeStamp, currentTimestamp_) > 0)
    currentTimestamp_ = sample->timing.presentationTimeStamp;
  ++frameNumber_;
  bcdTimecode_ = AVMTimeCode::bcdTimecodeByAddingNumberOfFrames(1, bcdTimecode_, timecodeFrameRate_);
  return sample;
}

void AVMFoundationTimecodeMediaWriterInput::writeDueSamples(const AVMDependentTrackContext& context) {
  // Progress is read afresh on each pass because the parent may write meanwhile. Choosing a step
  // and making the sample take the lock separately, so runs of this loop must not overlap, or both
  // could write the same due sample.
  while (!isFinished()) {
    if (context.isReadyForMoreMediaData && !context.isReadyForMoreMediaData()) return;
    int64_t framesWritten = 0;
    platform::MediaTime ptsOfLastFrame = platform::kMediaTimeZero;
    if (context.parentProgress) context.parentProgress(&framesWritten, &ptsOfLastFrame);
    const bool endOfSource = context.endOfSource && context.endOfSource->load();
    switch (stepForParentProgress(endOfSource, framesWritten, ptsOfLastFrame, context.additionalFramesNeeded)) {
      case AVMTimecodeLoopStep::Complete:
        finishTrack(context);
        return;
      case AVMTimecodeLoopStep::CaughtUp:
        return;  // the parent calls again when it has written more
      case AVMTimecodeLoopStep::WriteSample:
        break;
    }
    auto sample = makeNextSample(context.frameDuration);
    if (!sample) {
      // Nothing could ever be written (a rate code of 0): end the track
      // rather than trying again and again.
      platform::Log("Timecode sample could not be made at frame-rate code 0x%llx; the timecode track ends",
                    static_cast<unsigned long long>(timecodeFrameRate()));
      finishTrack(context);
      return;
    }
    // A refused sample is logged and not retried: makeNextSample has already moved the counters
    // on, so the next pass makes the following frame.
    if (!context.appendTimecodeSample || !context.appendTimecodeSample(sample)) platform::Log("Failed to append tc");
  }
}
