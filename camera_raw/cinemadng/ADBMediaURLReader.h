// Reads a CinemaDNG clip like any other source of the read road: a
// frame-sequence reader over the clip's volume. Video frames are developed
// one per pull by a DNG decode queue at the width the input essence was
// measured for, converted to the output essence's pixel format and timed at
// the volume's presentation rate; sound comes from the clip's WAV file
// through the platform reader the frame-sequence base attaches.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera_raw/cinemadng/ADBCinemaDNGVolume.h"
#include "camera_raw/cinemadng/ADBDecodeQueue.h"
#include "media/assets_io/read/AVMFoundationMediaReaderOutput.h"
#include "media/assets_io/read/AVMFrameSequenceMediaURLReader.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "platform/dispatch/dispatch.h"

class ADBMediaURLReader;

class ADBMediaReaderOutput : public AVMFoundationMediaReaderOutput {
 public:
  std::shared_ptr<ADBMediaURLReader> reader() const;
  void setReader(const std::shared_ptr<ADBMediaURLReader>& reader);
  // Buffers handed out so far, repeats included: the slot of the next one.
  uint64_t framesReturned() const { return framesReturned_; }

 protected:
  std::atomic<uint64_t> framesReturned_{0};

 private:
  mutable std::mutex readerMutex_;
  std::weak_ptr<ADBMediaURLReader> reader_;
};

class ADBVideoMediaReaderOutput : public ADBMediaReaderOutput {
 public:
  ADBVideoMediaReaderOutput() = default;

  // Video: an output without a queue; other types: a plain base output.
  static std::shared_ptr<AVMMediaReaderOutput> mediaReaderOutputWithMediaType(const std::string& mediaType,
                                                                              const platform::Dictionary* options);
  static std::shared_ptr<ADBVideoMediaReaderOutput> videoMediaReaderOutputWithOptions(
      const platform::Dictionary* options, const std::shared_ptr<ADBDecodeQueue>& decodeQueue);

  // The next frame, developed on the calling thread; nullptr at the end of
  // the clip or of the range, and at a frame that does not develop (which
  // ends the stream and is recorded as the reading error).
  std::shared_ptr<AVMMediaBuffer> nextMediaBuffer() override;

  std::shared_ptr<ADBDecodeQueue> decodeQueue() const;
  void setDecodeQueue(const std::shared_ptr<ADBDecodeQueue>& queue);
  std::shared_ptr<AVMPixelConverter> pixelConverter() const;
  void setPixelConverter(const std::shared_ptr<AVMPixelConverter>& converter);
  int64_t nextIndexToDecode() const { return nextIndexToDecode_; }
  // Inclusive.
  uint64_t lastIndexToDecode() const { return lastIndexToDecode_; }

 private:
  void applyRangeOfInterest(const AVMFramesPerSeconds& fps, uint64_t frameCount);
  platform::SampleTimingInfo takeNextTiming(const AVMFramesPerSeconds& fps);

  mutable std::mutex outputMutex_;
  std::shared_ptr<ADBDecodeQueue> decodeQueue_;
  std::shared_ptr<AVMPixelConverter> pixelConverter_;
  std::atomic<int64_t> nextIndexToDecode_{0};
  std::atomic<uint64_t> lastIndexToDecode_{0x7FFFFFFFFFFFFFFFull};
  platform::DispatchOnce readerOffsetToken;
};

class ADBMediaURLReader : public AVMFrameSequenceMediaURLReader {
 public:
  ADBMediaURLReader() = default;

  // nullptr unless the URL gives a CinemaDNG volume.
  static std::shared_ptr<ADBMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const platform::URL& url,
                                                                                const platform::Dictionary* options);
  // The audio file URL is ignored: the volume supplies it.
  static std::shared_ptr<ADBMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const platform::URL& url,
                                                                                const platform::URL& audioFileURL,
                                                                                const platform::Dictionary* options);
  // nullptr unless the volume is a CinemaDNG volume.
  static std::shared_ptr<ADBMediaURLReader> mediaFileReaderWithFrameVolume(
      const std::shared_ptr<AVMFrameVolume>& volume, const platform::Dictionary* options);

  void setMediaRangeOfInterest(const platform::MediaTimeRange& range) override;
  bool addOutput(const std::shared_ptr<AVMMediaReaderOutput>& output) override;
  bool canAutoScaleVideo() const override { return true; }
  void enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock& block) override;
  uint64_t bitDepthOfFirstTrackOfMediaType(const std::string& mediaType) override;
  // Video: one essence measured by developing the first frame (none when it
  // does not develop); audio: the sound file's essences.
  void enumerateMediaEssenceListForMediaTypes(const std::vector<std::string>& mediaTypes,
                                              const platform::Dictionary* options,
                                              const AVMMediaEssenceListBlock& block) override;
  using AVMMediaURLReader::enumerateMediaEssenceListForMediaTypes;
  AVMMediaReaderOutputList unattachedReaderOutputForMediaType(const std::string& mediaType,
                                                              const platform::Dictionary* options) override;
  const std::type_info* readerOutputClassForMediaType(const std::string& mediaType) override;
};
