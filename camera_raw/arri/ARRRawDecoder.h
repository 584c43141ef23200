// Decodes the frame files of an ARRI raw frame sequence one at a time on its
// own serial "decode queue" and hands each result to its delegate as a
// decoded RGB frame in the delegate's pixel format. It configures itself from
// the first frame whose header it can read and keeps those settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "camera_raw/arri/ARRDecodedRGBFrame.h"
#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "vendor_sdk/arriraw/arri_raw_sdk.h"

class ARRRawDecoder;

class ARRRawDecoderDelegate {
 public:
  virtual ~ARRRawDecoderDelegate() = default;
  // The frame, or nullptr when a step failed.
  virtual void decodedRGBFrame(const std::shared_ptr<ARRDecodedRGBFrame>& frame, uint64_t forImageSequenceIndex,
                               const std::shared_ptr<ARRRawDecoder>& decodedWithObject) = 0;
  virtual void decodedAVMImage(const std::shared_ptr<AVMImage>& image, uint64_t atImageSequenceIndex,
                               const std::shared_ptr<ARRRawDecoder>& decodedWithObject) = 0;
  virtual void coreVideoCompliantImage(const std::shared_ptr<AVMImage>& image, uint64_t atSequenceIndex,
                                       const std::shared_ptr<ARRRawDecoder>& decodedWithObject) = 0;
  virtual uint32_t argbPixelFormat() const = 0;
  virtual std::string videoCodec() const = 0;
  virtual std::shared_ptr<AVMPixelConverter> pixelConverter() const = 0;
};

class ARRRawDecoder : public std::enable_shared_from_this<ARRRawDecoder> {
 public:
  ARRRawDecoder();
  ARRRawDecoder(const ARRRawDecoder&) = delete;
  ARRRawDecoder& operator=(const ARRRawDecoder&) = delete;

  static std::shared_ptr<ARRRawDecoder> decoderWithDelegate(const std::shared_ptr<ARRRawDecoderDelegate>& delegate);
  // NO when the decoder refuses the header's settings.
  static bool configureDefaultSettings(ArriRaw::ArriRawDecoderSettings& settings,
                                       const ArriRaw::RawImageMetadata& metadata);

  // Queues the decode and returns at once; the delegate gets the result.
  void decodeArriRawSequenceFileAtURL(const platform::URL& url, uint64_t sequenceIndex);
  // Takes header and settings from the frame's bytes; NO when either fails.
  bool configureMetadataAndSetttingsFromFileData(const platform::Data& data, ArriRaw::ArriRawImageDecoder& decoder);

  bool configured() const { return configured_; }
  ArriRaw::ArriRawDecoderSettings decoderSettings() const;
  std::shared_ptr<ARRRawDecoderDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<ARRRawDecoderDelegate>& delegate);
  std::shared_ptr<platform::DispatchQueue> decodeQueue() const { return decodeQueue_; }

 private:
  void decodeNow(const platform::URL& url, uint64_t sequenceIndex);

  mutable std::mutex mutex_;
  ArriRaw::RawImageMetadata _imageMetadata;
  ArriRaw::ArriRawDecoderSettings _decoderSettings;
  std::atomic<bool> configured_{false};
  std::shared_ptr<platform::DispatchQueue> decodeQueue_;
  std::weak_ptr<ARRRawDecoderDelegate> delegate_;
};
