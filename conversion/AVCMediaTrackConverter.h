// Track converters: each feeds one track of the output file through its
// writer input. The base holds what every track converter shares (writer
// input, weak writer, the serial queue the input asks for data on, the
// options, an optional compression session and a frame counter); the
// timecode track converter writes a QuickTime timecode track that follows
// the video track frame by frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/atomic_property.h"
#include "conversion/AVCMediaConversionOptions.h"
#include "conversion/AVCMediaConverter.h"
#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/error.h"
#include "platform/foundation/geometry.h"
#include "platform/foundation/value.h"
#include "platform/foundation/url.h"
#include "platform/media/asset_writer.h"
#include "platform/media/compression_session.h"
#include "platform/media/media_time.h"
#include "platform/media/sample_buffer.h"

class AVCTimecodeTrackOverlay;

// What a video track converter tells the tracks that follow it.
class AVCMediaTrackConverterDelegate {
 public:
  virtual ~AVCMediaTrackConverterDelegate() = default;
  // One video frame has been appended to the output.
  virtual void frameWasWrittenToTheOutputStream() = 0;
  // The sender has finished and has no final range to report.
  virtual void conversionTasksHaveEnded() = 0;
  // The sender has finished; the range is the time and duration of the last
  // frame it wrote (it may be the invalid range).
  virtual void conversionTasksHaveEndedWithFinalWriteTimeRange(const platform::MediaTimeRange& range) = 0;
};

// The size boxed in an option value; nullopt for a missing value or another kind.
std::optional<platform::Size> AVCSizeFromValue(const platform::Value* value);
platform::Value AVCSizeValue(const platform::Size& size);
// A time held in an option dictionary, and back (nullopt for another value).
platform::Value AVCTimeValue(const platform::MediaTime& time);
std::optional<platform::MediaTime> AVCTimeFromValue(const platform::Value* value);

// Called exactly once with nullptr on success or the reason the track failed.
using AVCTrackConversionCompletion = std::function<void(const std::shared_ptr<platform::Error>&)>;

// Error domain of the track converters.
inline constexpr const char* kAVCTrackConversionErrorDomain = "Track conversion error";

// A track converter's error with its reason.
inline std::shared_ptr<platform::Error> AVCTrackConversionError(const std::string& description) {
  return platform::Error::errorWithDomain(kAVCTrackConversionErrorDomain, 0,
                                          {{platform::kLocalizedDescriptionKey, description}});
}

class AVCMediaTrackConverter : public AVCMediaConverter {
 public:
  AVCMediaTrackConverter();

  // The base converts nothing: the completion gets an empty error at once
  // and the track delegate hears the end.
  virtual void convertMediaTrackWithCompletionHandler(AVCTrackConversionCompletion completion);
  virtual bool hasVideo() const { return false; }
  bool outputNeedsExplicitResizingForPixelFormat(uint32_t pixelFormat) const {
    return outputPixelFormatNeedsExplicitResizing(pixelFormat);
  }
  // 'y416' and 'b64a' frames are resized by the converter itself.
  static bool outputPixelFormatNeedsExplicitResizing(uint32_t pixelFormat) noexcept;
  // Nothing in the system asks for track converters of a volume.
  static std::optional<std::vector<std::shared_ptr<AVCMediaTrackConverter>>> trackConvertersForMediaVolumeAtURL(
      const platform::URL&) {
    return std::nullopt;
  }

  const std::shared_ptr<platform::DispatchQueue>& serializationQueue() const noexcept { return serializationQueue_; }
  void setSerializationQueue(std::shared_ptr<platform::DispatchQueue> queue) { serializationQueue_ = std::move(queue); }
  platform::AssetWriterInputRef assetWriterInput() const { return assetWriterInput_.get(); }
  void setAssetWriterInput(platform::AssetWriterInputRef input) { assetWriterInput_.set(std::move(input)); }
  platform::AssetWriterRef writer() const { return writer_.get().lock(); }
  void setWriter(const platform::AssetWriterRef& writer) { writer_.set(writer); }
  uint64_t totalFramesConverted() const noexcept { return totalFramesConverted_.load(); }
  void setTotalFramesConverted(uint64_t count) noexcept { totalFramesConverted_.store(count); }
  std::shared_ptr<AVCMediaTrackConverterDelegate> trackDelegate() const { return trackDelegate_.get().lock(); }
  void setTrackDelegate(const std::shared_ptr<AVCMediaTrackConverterDelegate>& delegate) {
    trackDelegate_.set(delegate);
  }
  platform::CompressionSessionRef compressionSession() const { return compressionSession_.get(); }
  void setCompressionSession(platform::CompressionSessionRef session) { compressionSession_.set(std::move(session)); }
  bool finished() const noexcept { return finished_.load(); }
  void setFinished(bool finished) noexcept { finished_.store(finished); }
  std::shared_ptr<AVCMediaConversionOptions> conversionOptions() const { return conversionOptions_.get(); }
  void setConversionOptions(std::shared_ptr<AVCMediaConversionOptions> options) {
    conversionOptions_.set(std::move(options));
  }
  // Taken off every time the track writes, so that all tracks of an output
  // share one time origin (a negative shift writes later); zero by default.
  platform::MediaTime outputTimeShift() const { return outputTimeShift_.get(); }
  void setOutputTimeShift(const platform::MediaTime& shift) { outputTimeShift_.set(shift); }

 protected:
  // Sets `finished` and answers whether it was already set.
  bool markFinished() noexcept { return finished_.exchange(true); }
  // Once the overlays are fitted to the first frame: why one the conversion
  // asks for cannot be drawn (logged); nullopt when all can. Such an output
  // is not what was asked, so the track fails with the reason.
  std::optional<std::string> overlayFailure() const;

 private:
  std::shared_ptr<platform::DispatchQueue> serializationQueue_;
  platform::AtomicProperty<platform::AssetWriterInputRef> assetWriterInput_;
  platform::AtomicProperty<std::weak_ptr<platform::AssetWriter>> writer_;
  std::atomic<uint64_t> totalFramesConverted_{0};
  platform::AtomicProperty<std::weak_ptr<AVCMediaTrackConverterDelegate>> trackDelegate_;
  platform::AtomicProperty<platform::CompressionSessionRef> compressionSession_;
  std::atomic<bool> finished_{false};
  platform::AtomicProperty<std::shared_ptr<AVCMediaConversionOptions>> conversionOptions_;
  platform::AtomicProperty<platform::MediaTime> outputTimeShift_{platform::kMediaTimeZero};
};

// Writes one timecode sample per framesPerTimecodeValue video frames and, at
// the end, extends the track to the longest other track.
class AVCTimecodeMediaTrackConverter : public AVCMediaTrackConverter,
                                       public AVCMediaTrackConverterDelegate,
                                       public std::enable_shared_from_this<AVCTimecodeMediaTrackConverter> {
 public:
  AVCTimecodeMediaTrackConverter();

  // A converter with a timecode writer input added to the writer and tied to
  // the video input when one is given; nullptr when the options hold no
  // timecode-track overlay or the writer takes no further input.
  static std::shared_ptr<AVCTimecodeMediaTrackConverter> trackConverterWithMediaConversionOptions(
      const std::shared_ptr<AVCMediaConversionOptions>& options, const platform::AssetWriterInputRef& videoWriterInput,
      const platform::AssetWriterRef& writer, const std::shared_ptr<AVCMediaConverterDelegate>& delegate);

  void convertMediaTrackWithCompletionHandler(AVCTrackConversionCompletion completion) override;

  // The sample's timecode as "hh:mm:ss:ff" (";" before the frames with the
  // drop-frame flag) appended to the list; nothing for other samples.
  static void outputTimecodeDescriptionForSampleBuffer(const platform::SampleBufferRef& sample,
                                                       std::vector<std::string>& array);
  // The next sample, or nullptr when every reported video frame has had its decision.
  platform::SampleBufferRef copyNextTimecodeSampleBuffer();

  void frameWasWrittenToTheOutputStream() override;
  void conversionTasksHaveEnded() override;
  void conversionTasksHaveEndedWithFinalWriteTimeRange(const platform::MediaTimeRange& range) override;

  bool runTimeStartTCSet = false;
  bool inOvertime = false;
  uint64_t framesAccountedFor = 0;
  uint64_t actualTCValuesWritten = 0;
  AVMBCDTimecode currentBCDTimecode = kDefaultStartBCDTimecode;
  AVMBCDTimecode lastWrittenBCDTimecode = kDefaultStartBCDTimecode;
  platform::MediaTime timecodeFrameDuration = platform::kMediaTimeInvalid;

  bool videoTrackConversionFinished() const noexcept { return videoFinished_.load(); }
  uint64_t totalVideoFrames() const noexcept { return totalVideoFrames_.load(); }
  platform::MediaTimeRange videoTrackFinalWriteTime() const { return finalWriteTime_.get(); }
  platform::MediaTime longestNonVideoTrackDuration() const { return longestNonVideo_.get(); }
  void setLongestNonVideoTrackDuration(const platform::MediaTime& duration) { longestNonVideo_.set(duration); }
  std::vector<std::string> textualRepsOfAppendedSampleBuffers() const;

 private:
  std::shared_ptr<AVCTimecodeTrackOverlay> timecodeTrackOverlay() const;
  void timecodeBlock();
  void finishTrack(const std::shared_ptr<platform::Error>& error);
  uint64_t overtimeExtension() const;

  std::atomic<bool> videoFinished_{false};
  std::atomic<uint64_t> totalVideoFrames_{0};
  platform::AtomicProperty<platform::MediaTimeRange> finalWriteTime_{platform::kMediaTimeRangeInvalid};
  platform::AtomicProperty<platform::MediaTime> longestNonVideo_{platform::kMediaTimeInvalid};
  mutable std::mutex textMutex_;
  std::vector<std::string> texts_;
  std::shared_ptr<AVCTimecodeTrackOverlay> overlay_;
  AVCTrackConversionCompletion completion_;
};
