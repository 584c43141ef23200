// Reads an ARRI raw frame folder like any other source of the read road.
// Video is described by one ARRI video essence whose size is the smallest
// proxy decode that still covers the wanted output, and delivered by one
// video output that decodes the volume's frame files one per pull through a
// CPU decode queue. Sound comes from the folder's WAV file through the
// frame-sequence base's audio reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "camera_raw/arri/ARRDecodeQueue.h"
#include "camera_raw/arri/ARRMediaEssence.h"
#include "camera_raw/arri/ARRVolume.h"
#include "media/assets_io/read/AVMFoundationMediaReaderOutput.h"
#include "media/assets_io/read/AVMFrameSequenceMediaURLReader.h"
#include "platform/dispatch/dispatch.h"

inline constexpr const char* kARRProxyOptionsKey = "proxyOptions";
inline constexpr const char* kARRSampleURLKey = "sampleURL";

// --- shared by the ARRI readers ---

// The default proxy settings, changed by the input essence's scale factor
// (options "inputEssenceKey"): below 1 full size, otherwise that factor.
platform::Dictionary ARRProxySettingsForOptions(const platform::Dictionary* options);
// Walks the proxy ladder with a decode of the first frame per setting and
// fills the essence's dimensions, scale factor and native dimensions: the
// smallest decode that covers the output essence (options
// "outputEssenceKey"), the full size without one. When even the full size is
// smaller than the output, the full size with factor 0.
void ARRChooseProxyDecode(const platform::Dictionary* options,
                          const std::function<std::shared_ptr<AVMImage>(const platform::Dictionary&)>& decode,
                          ARRVideoMediaEssence& essence);

// The frame delivery of the ARRI video outputs: frame-rate conversion by
// repeating a cached copy or skipping frames, one decode per new frame.
struct ARRFrameDelivery {
  AVMFoundationMediaReaderOutput& output;
  std::atomic<uint64_t>& nextIndexToDecode;
  uint64_t lastIndexToDecode;
  std::function<std::shared_ptr<AVMImage>(uint64_t index)> decode;
  std::function<platform::SampleTimingInfo()> nextTiming;
  // Told why a frame inside the range gave no buffer.
  std::function<void(const std::string& message)> fail;
};
// The next buffer, or nullptr at the end of the range or at a frame that
// cannot be decoded (which is told to `fail`, so that the output's reading
// error marks the stream as cut short).
std::shared_ptr<AVMFoundationMediaBuffer> ARRDeliverNextFrame(const ARRFrameDelivery& delivery);

class ARRMediaURLReader;

class ARRMediaReaderOutput : public AVMFoundationMediaReaderOutput {};

class ARRVideoMediaReaderOutput : public ARRMediaReaderOutput, public ARRDecodeQueueDelegate {
 public:
  ARRVideoMediaReaderOutput() = default;
  ~ARRVideoMediaReaderOutput() override;

  // nullptr unless the media type is video (or empty). Configures a new CPU
  // decode queue from "sampleURL" with "proxyOptions" when both are given.
  static std::shared_ptr<ARRVideoMediaReaderOutput> mediaReaderOutputWithMediaType(const std::string& mediaType,
                                                                                   const platform::Dictionary* options);

  std::shared_ptr<AVMMediaBuffer> nextMediaBuffer() override;
  void videoFrameDecoded(const std::shared_ptr<AVMVideoMediaFrame>&) override {}

  std::shared_ptr<ARRMediaURLReader> reader() const;
  void setReader(const std::shared_ptr<ARRMediaURLReader>& reader);
  std::shared_ptr<ARRDecodeQueue> decodeQueue() const;
  void setDecodeQueue(const std::shared_ptr<ARRDecodeQueue>& queue);
  AVMFramesPerSeconds nativeFPS() const;
  void setNativeFPS(AVMFramesPerSeconds fps);
  uint64_t nextIndexToDecode() const { return nextIndexToDecode_; }
  uint64_t lastIndexToDecode() const { return lastIndexToDecode_; }
  uint64_t framesReturned() const { return framesReturned_; }

 private:
  void applyRangeOfInterest(const std::shared_ptr<ARRMediaURLReader>& reader);
  platform::SampleTimingInfo takeNextTiming();

  mutable std::mutex outputMutex_;
  std::weak_ptr<ARRMediaURLReader> reader_;
  std::shared_ptr<ARRDecodeQueue> decodeQueue_;
  std::atomic<uint64_t> nextIndexToDecode_{0};
  std::atomic<uint64_t> framesReturned_{0};
  AVMFramesPerSeconds nativeFPS_ = kInvalidFramesPerSeconds;
  platform::DispatchOnce readerOffsetToken;
  std::atomic<uint64_t> lastIndexToDecode_{uint64_t(INT64_MAX)};
};

class ARRMediaURLReader : public AVMFrameSequenceMediaURLReader {
 public:
  ARRMediaURLReader() = default;
  ~ARRMediaURLReader() override;

  // The folder's volume, then mediaFileReaderWithFrameVolume.
  static std::shared_ptr<ARRMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const platform::URL& url,
                                                                                const platform::Dictionary* options);
  // The audio file is the volume's; the URL given here is not used.
  static std::shared_ptr<ARRMediaURLReader> mediaFileReaderWithMediaVolumeAtURL(const platform::URL& url,
                                                                                const platform::URL& audioFileURL,
                                                                                const platform::Dictionary* options);
  // nullptr unless the volume is an ARRI volume.
  static std::shared_ptr<ARRMediaURLReader> mediaFileReaderWithFrameVolume(
      const std::shared_ptr<AVMFrameVolume>& volume, const platform::Dictionary* options);

  std::shared_ptr<ARRVolume> arriVolume() const;

  void setMediaRangeOfInterest(const platform::MediaTimeRange& range) override;
  bool isBuilt() override { return false; }
  void destroyMediaReaderMechanisms() override {}
  bool addOutput(const std::shared_ptr<AVMMediaReaderOutput>& output) override;
  void stopReading() override {}
  bool canAutoScaleVideo() const override { return true; }
  void enumerateReaderSupportedPixelFormatsWithBlock(const AVMPixelFormatEnumerationBlock& block) override;
  uint64_t bitDepthOfFirstTrackOfMediaType(const std::string& mediaType) override;
  platform::MediaTimeRange timeRangeOfFirstTrackWithMediaType(const std::string& mediaType,
                                                              const platform::Dictionary* options) override;
  void enumerateMediaEssenceListForMediaTypes(const std::vector<std::string>& mediaTypes,
                                              const platform::Dictionary* options,
                                              const AVMMediaEssenceListBlock& block) override;
  using AVMMediaURLReader::enumerateMediaEssenceListForMediaTypes;
  AVMMediaReaderOutputList unattachedReaderOutputForMediaType(const std::string& mediaType,
                                                              const platform::Dictionary* options) override;
  const std::type_info* readerOutputClassForMediaType(const std::string& mediaType) override;
};
