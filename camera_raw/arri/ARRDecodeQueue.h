// The one place that talks to the ARRI raw decoder library. A decode queue
// owns one set of decoder objects (settings, header metadata, decoder),
// configures them from a sample frame and a decoder-settings dictionary,
// develops frames into three 16-bit planes and converts them into images of
// the caller's pixel format. Its class operations read frame headers for the
// callers that only need facts: the project frame rate and the display
// metadata dictionary. The CPU queue adds list decodes, asynchronous decodes
// on its serial "decodeQueue" and scheduled frames reported to a delegate.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/boxed_value.h"
#include "platform/foundation/error.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "vendor_sdk/arriraw/arri_raw_sdk.h"

// Decoder-settings keys.
inline constexpr const char* kARRProxyModeKey = "proxyMode";
inline constexpr const char* kARRProxyFactorKey = "proxyFactor";
inline constexpr const char* kARRISOFactorKey = "isoFactor";
// YES: the track reader decodes through the GPU decode queue.
inline constexpr const char* kARRUseGPUDecoderKey = "gpuDecode";

// Read buffer size while the frame size is unknown.
inline constexpr uint64_t kARRDefaultBytesPerFrame = 10485760;
// Budget of one frame file: the header, the largest picture the decoder
// takes and a look block. A larger file is refused before it is read.
inline constexpr uint64_t kARRMaximumFrameFileBytes =
    ArriRawMeta::kHeaderSize + uint64_t(ArriRawMeta::kMaximumDimension) * ArriRawMeta::kMaximumDimension * 3 / 2 +
    1048576;

// Names of the configuration steps; a failing step raises an exception of
// this name, which the configuring operation catches itself.
inline constexpr const char* kARRMetadataStepName = "Metadata could not be read";
inline constexpr const char* kARRSettingsStepName = "Setting could not be set from File Header";
inline constexpr const char* kARRSetupStepName = "Decode could not be setup";

class ARRDecodeQueueDelegate {
 public:
  virtual ~ARRDecodeQueueDelegate() = default;
  // A decoded frame, or nullptr when the frame gave no image.
  virtual void videoFrameDecoded(const std::shared_ptr<AVMVideoMediaFrame>& frame) = 0;
};

using ARRDecodedFrameRegistry = std::map<platform::URL, std::shared_ptr<AVMImage>>;
using ARRProxySettingsBlock = std::function<void(const platform::Dictionary& settings, bool* stop)>;

class ARRDecodeQueue : public std::enable_shared_from_this<ARRDecodeQueue> {
 public:
  ARRDecodeQueue();
  virtual ~ARRDecodeQueue() = default;
  ARRDecodeQueue(const ARRDecodeQueue&) = delete;
  ARRDecodeQueue& operator=(const ARRDecodeQueue&) = delete;

  // --- class operations ---
  template <class Q = ARRDecodeQueue>
  static std::shared_ptr<Q> decodeQueue() {
    return std::make_shared<Q>();
  }
  // {"proxyMode": YES, "proxyFactor": 2, "isoFactor": 800}
  static platform::Dictionary defaultProxySettings();
  // Full size, then proxy factors 1 and 2, until the block sets the flag.
  static void enumerateProxySettingsInDecendingQualityOrder(const ARRProxySettingsBlock& block);
  // Frames per second × 1000; the largest signed 64-bit value when unreadable.
  static uint64_t projectFPSForRawVolumeWithSampleFileURL(const platform::URL& url);
  static platform::Dictionary metadataForRawVolumeHeader(const ArriRawMeta::ArriFileHeaderV3* header);
  // The value holds a pointer to a header; empty for a missing value or pointer.
  static platform::Dictionary metadataForRawFileHeader(const std::shared_ptr<platform::BoxedValue>& value);
  static platform::Dictionary metadataForRawVolumeWithSampleFileURL(const platform::URL& url);
  // A new queue of class Q configured from the file, then its decode of it.
  template <class Q = ARRDecodeQueue>
  static std::shared_ptr<AVMImage> imageForSequenceFileAtURL(const platform::URL& url,
                                                             const platform::Dictionary* decoderSettings) {
    auto queue = decodeQueue<Q>();
    if (!queue->configureSettingsBasedOnRawFile(url, decoderSettings)) return nullptr;
    return queue->imageForRawFileAtURL(url);
  }

  // --- operations subclasses replace ---
  virtual bool fillPixelBuffer(platform::PixelBufferRef*, const platform::URL&,
                               const std::shared_ptr<AVMPixelConverter>&) {
    return false;
  }
  // Configures the decoder from the frame file and the settings; NO when a
  // step fails (no exception leaves it).
  virtual bool configureSettingsBasedOnRawFile(const platform::URL& url, const platform::Dictionary* decoderSettings);
  virtual std::optional<ARRDecodedFrameRegistry> decodedFrameRegistryForFrameURLs(const std::vector<platform::URL>&,
                                                                                  const platform::Dictionary*) {
    return std::nullopt;
  }
  virtual void scheduleFrameAtURLForDecoding(const platform::URL&, AVMTimeRange, const platform::Dictionary*) {}

  // --- configuration and decoding ---
  // Configures from a clip's 4096-byte header (frames then come from memory).
  bool configureSettingsBasedOnWrappedMXFStruct(const std::shared_ptr<platform::BoxedValue>& mxfStruct,
                                                const std::shared_ptr<platform::BoxedValue>& headerStruct,
                                                const platform::Dictionary* decoderSettings);
  // nullptr, or the error of the settings ("Proxy Error", "No configuration method found").
  std::shared_ptr<platform::Error> configureArriSettingsFromDecoderSettings(
      const platform::Dictionary* decoderSettings);
  std::shared_ptr<AVMImage> imageForRawFileAtURL(const platform::URL& url);
  std::shared_ptr<AVMImage> imageForRawFrameData(const platform::Data& data);
  std::shared_ptr<AVMImage> coreVideoPlaybackImageWithDataConvertedFromRGBImageData(
      const ArriRaw::RgbImageDataTpl<uint16_t>* frame);

  std::shared_ptr<platform::DispatchQueue> decodeQueueObject() const { return decodeQueue_; }
  std::shared_ptr<AVMPixelConverter> pixelConverter() const;
  void setPixelConverter(const std::shared_ptr<AVMPixelConverter>& converter);
  uint64_t bytesPerFrame() const { return bytesPerFrame_; }
  std::shared_ptr<ARRDecodeQueueDelegate> delegate() const;
  // The delegate without taking a reference: for threads on which the last
  // reference to the delegate (and so to this queue) must never be dropped.
  std::weak_ptr<ARRDecodeQueueDelegate> weakDelegate() const;
  void setDelegate(const std::shared_ptr<ARRDecodeQueueDelegate>& delegate);
  // Kept for the owner; the queue does not apply it.
  std::shared_ptr<platform::Archivable> colorTransformer() const;
  void setColorTransformer(const std::shared_ptr<platform::Archivable>& transformer);
  ArriRaw::ArriRawDecoderSettings settings() const;

 protected:
  // Reads the whole frame file into the buffer (its capacity is reused);
  // false when it cannot be read or exceeds the frame budget.
  static bool readFrameFile(const platform::URL& url, platform::Data& buffer);
  // Develops and converts the bytes of one frame; logs "Read error" on failure.
  std::shared_ptr<AVMImage> imageForFrameBytes(const uint8_t* bytes, size_t length);
  // Runs a configuration step; throws the named exception on failure.
  static void requireStep(const ArriRaw::ErrorValue& result, const char* stepName);

  mutable std::recursive_mutex sdkMutex_;  // guards the decoder objects
  ArriRaw::ArriRawDecoderSettings _settings;
  ArriRaw::RawImageMetadata _metaData;
  ArriRaw::ArriRawImageDecoder _imageDecoder;

 private:
  std::shared_ptr<platform::DispatchQueue> decodeQueue_;
  mutable std::mutex fieldsMutex_;
  std::shared_ptr<AVMPixelConverter> pixelConverter_;
  // Weak: the delegate (a track reader) owns the queue.
  std::weak_ptr<ARRDecodeQueueDelegate> delegate_;
  std::shared_ptr<platform::Archivable> colorTransformer_;
  std::atomic<uint64_t> bytesPerFrame_{uint64_t(INT64_MAX)};
};

class ARRCpuDecodeQueue : public ARRDecodeQueue {
 public:
  ARRCpuDecodeQueue() = default;

  // URL → image of every file that decoded; nullopt when configuring from
  // the first URL fails (also for an empty list). Synchronous.
  std::optional<ARRDecodedFrameRegistry> decodedFrameRegistryForFrameURLs(
      const std::vector<platform::URL>& urls, const platform::Dictionary* decoderSettings) override;
  // The same on "decodeQueue"; the block runs there, once.
  void asynchronuslyDecodeFrameURLs(std::vector<platform::URL> urls, const platform::Dictionary* decoderSettings,
                                    std::function<void(const std::optional<ARRDecodedFrameRegistry>&)> completion);
  // Decodes the frame on "decodeQueue"; the delegate gets a frame over the
  // range, or nullptr.
  void scheduleFrameAtURLForDecoding(const platform::URL& url, AVMTimeRange timeRange,
                                     const platform::Dictionary* decoderSettings) override;
  // Decodes the bytes with the configuration in place, on "decodeQueue";
  // nothing happens without both the data and the block.
  void asynchronuslyDecodeRawFrameData(std::shared_ptr<const platform::Data> data,
                                       std::function<void(const std::shared_ptr<AVMImage>&)> completionHandler);
};
