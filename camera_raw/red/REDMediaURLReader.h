// Reads an R3D clip like any other source of the read road. Video comes from
// a RED decode queue, one frame per pull, at the reduced size of the input
// essence's scale factor, converted to the output essence's pixel format and
// timed at the clip's rate. Sound is not decoded at read time: the factory
// extracts the clip's audio into a Sun audio file in the caller's temporary
// folder, which the separated reader reads through a platform reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera_raw/red/REDDecodeQueue.h"
#include "media/assets_io/read/AVMFoundationMediaReaderOutput.h"
#include "media/assets_io/read/AVMFrameSequenceMediaURLReader.h"
#include "platform/dispatch/dispatch.h"

class REDMediaURLReader;

class REDMediaReaderOutput : public AVMFoundationMediaReaderOutput {
 public:
  REDMediaReaderOutput() = default;

  static std::shared_ptr<REDMediaReaderOutput> mediaReaderOutputWithMediaType(
      const std::string& mediaType, const platform::Dictionary* options,
      const std::shared_ptr<REDDecodeQueue>& decodeQueue);

  // The next frame; nullptr at the end of the clip or of the range, or at a
  // frame that does not decode (a later call tries that frame again).
  std::shared_ptr<AVMMediaBuffer> nextMediaBuffer() override;

  std::shared_ptr<REDMediaURLReader> reader() const;
  void setReader(const std::shared_ptr<REDMediaURLReader>& reader);
  std::shared_ptr<REDDecodeQueue> decodeQueue() const;
  void setDecodeQueue(const std::shared_ptr<REDDecodeQueue>& queue);
  std::shared_ptr<AVMPixelConverter> pixelConverter() const;
  void setPixelConverter(const std::shared_ptr<AVMPixelConverter>& converter);
  AVMFramesPerSeconds nativeFPS() const;
  void setNativeFPS(AVMFramesPerSeconds fps);
  uint64_t nextFrameToDecode() const { return nextFrameToDecode_; }
  // Inclusive: the range's end frame is decoded too.
  uint64_t lastIndexToDecode() const { return lastIndexToDecode_; }
  uint64_t framesReturned() const { return framesReturned_; }

 private:
  void applyRangeOfInterest();
  platform::SampleTimingInfo takeNextTiming();

  mutable std::mutex redMutex_;
  std::weak_ptr<REDMediaURLReader> reader_;
  std::shared_ptr<REDDecodeQueue> decodeQueue_;
  std::shared_ptr<AVMPixelConverter> pixelConverter_;
  AVMFramesPerSeconds nativeFPS_ = kInvalidFramesPerSeconds;
  std::atomic<uint64_t> nextFrameToDecode_{0};
  std::atomic<uint64_t> lastIndexToDecode_{0x7FFFFFFFFFFFFFFFull};
  std::atomic<uint64_t> framesReturned_{0};
  platform::DispatchOnce readerOffsetToken;
};

class REDMediaURLReader : public AVMSeperatedAudioVideoMediaURLReader {
 public:
  REDMediaURLReader() = default;

  // nullptr unless the file is a loadable R3D clip. Unless "omitAudioKey" is
  // YES, a clip with sound has it extracted into "tempDirectory".
  static std::shared_ptr<REDMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const platform::URL& url,
                                                                                const platform::Dictionary* options);

  // The scale factor of a "scaleFactor" option value.
  static int64_t scaleFactorForOption(double factor);
  // The scale factor that decodes a clip of the full size no smaller than
  // the desired size.
  static int64_t scaleFactorForOutputDimensions(platform::Size desired, platform::Size full);

  void enumerateMediaEssenceListForMediaTypes(const std::vector<std::string>& mediaTypes,
                                              const platform::Dictionary* options,
                                              const AVMMediaEssenceListBlock& block) override;
  using AVMMediaURLReader::enumerateMediaEssenceListForMediaTypes;
  platform::MediaTimeRange timeRangeOfFirstTrackWithMediaType(const std::string& mediaType,
                                                              const platform::Dictionary* options) override;
  AVMMediaReaderOutputList unattachedReaderOutputForMediaType(const std::string& mediaType,
                                                              const platform::Dictionary* options) override;
  bool addOutput(const std::shared_ptr<AVMMediaReaderOutput>& output) override;
  void setMediaRangeOfInterest(const platform::MediaTimeRange& range) override;
  const std::type_info* readerOutputClassForMediaType(const std::string& mediaType) override;
  bool canAutoScaleVideo() const override { return true; }
  uint64_t bitDepthOfFirstTrackOfMediaType(const std::string& mediaType) override;
  void enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock& block) override;
  bool buildMediaReaderMechanisms() override { return false; }
  void destroyMediaReaderMechanisms() override {}
};
