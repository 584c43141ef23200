// The reader output of the platform URL reader: one platform track output.
// Each pull takes the next decoded sample, wraps it as a media buffer, stops
// at the end of the range of interest, repeats or drops frames as the
// frame-rate converter says, fills in missing durations and converts video
// to the requested output essence through a transformer built on the first
// buffer. Subclasses (image sequences, camera raw) replace the decoding.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "media/assets_io/model/AVMMediaBuffer.h"
#include "media/assets_io/model/AVMMediaTransformer.h"
#include "media/assets_io/read/AVMMediaReader.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/asset_reader.h"

class AVMFoundationMediaURLReader;

// Makes the platform reader convert decoded pictures through the system's
// pixel converter wherever it has a function for the pair. The URL reader
// calls it whenever it opens a file, so no start-up order can lose it.
void AVMRegisterPictureConversion();

class AVMFoundationMediaReaderOutput : public AVMMediaReaderOutput {
 public:
  AVMFoundationMediaReaderOutput() = default;

  bool isFinished() const override { return readingHasEnded; }
  std::shared_ptr<AVMMediaBuffer> nextMediaBuffer() override;

  bool copyReceivedMediaBuffers() const { return copyReceivedMediaBuffers_; }
  void setCopyReceivedMediaBuffers(bool copy) { copyReceivedMediaBuffers_ = copy; }
  platform::AssetReaderTrackOutputRef avReaderOutput() const;
  void setAvReaderOutput(const platform::AssetReaderTrackOutputRef& output);
  std::shared_ptr<AVMMediaReader> parentReader() const;
  void setParentReader(const std::shared_ptr<AVMMediaReader>& reader);
  std::shared_ptr<AVMMediaTransformer> transformer() const;
  void setTransformer(const std::shared_ptr<AVMMediaTransformer>& transformer);
  platform::SampleBufferRef cachedSampleBuffer() const;
  void setCachedSampleBuffer(const platform::SampleBufferRef& buffer);
  platform::PixelBufferRef cachedPixelBuffer() const;
  void setCachedPixelBuffer(const platform::PixelBufferRef& buffer);
  uint64_t remainingUsesOfCachedBuffer() const { return remainingUsesOfCachedBuffer_; }
  void setRemainingUsesOfCachedBuffer(uint64_t uses) { remainingUsesOfCachedBuffer_ = uses; }
  platform::MediaTime cachedFrameDuration() const;
  void setCachedFrameDuration(const platform::MediaTime& duration);

 protected:
  // The next media buffer before transformation, or nullptr at the end.
  std::shared_ptr<AVMFoundationMediaBuffer> nextSourceBuffer(const platform::AssetReaderRef& platformReader,
                                                             bool hasEnd, double endSeconds);
  // Gives a buffer without a duration the distance between the last two
  // presentation times seen (none before the second buffer).
  void fillMissingDuration(AVMMediaBuffer& buffer);
  // Runs the transformer set-up once, with the first buffer.
  void configureTransformerOnce(const std::shared_ptr<AVMMediaBuffer>& firstBuffer,
                                const platform::PixelBufferRef& pixelBuffer, bool askDelegate);
  platform::DispatchOnce transformationConfigurationToken;

 private:
  std::atomic<bool> copyReceivedMediaBuffers_{false};
  mutable std::mutex fieldsMutex_;
  platform::AssetReaderTrackOutputRef avReaderOutput_;
  std::weak_ptr<AVMMediaReader> parentReader_;
  std::shared_ptr<AVMMediaTransformer> transformer_;
  platform::SampleBufferRef cachedSampleBuffer_;
  platform::PixelBufferRef cachedPixelBuffer_;
  std::atomic<uint64_t> remainingUsesOfCachedBuffer_{0};
  platform::MediaTime cachedFrameDuration_ = platform::kMediaTimeInvalid;
  platform::MediaTime previousPresentationTime_ = platform::kMediaTimeInvalid;
};

// Seconds at which the range of interest ends; false when it is not a valid range.
bool AVMRangeOfInterestEnd(const platform::MediaTimeRange& range, double* endSeconds);
