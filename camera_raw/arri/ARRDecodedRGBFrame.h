// One developed ARRI raw frame as a pixel buffer in an interleaved output
// format. The pixel memory belongs to the pixel buffer: it is freed by the
// buffer's release callback when the last reference to the buffer goes, so
// that a frame dropped early never leaves a caller's buffer dangling.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/foundation/boxed_value.h"
#include "platform/media/pixel_buffer.h"
#include "vendor_sdk/arriraw/arri_raw_sdk.h"

class ARRDecodedRGBFrame {
 public:
  ARRDecodedRGBFrame() = default;
  ARRDecodedRGBFrame(const ARRDecodedRGBFrame&) = delete;
  ARRDecodedRGBFrame& operator=(const ARRDecodedRGBFrame&) = delete;

  // 'b48r': 48-bit RGB, 16 bits a sample.
  static uint32_t nativelyDecodedPixelFormat();
  // The value holds a pointer to a developed frame; nullptr when it or its
  // pointer is missing or the build fails.
  static std::shared_ptr<ARRDecodedRGBFrame> rgbImageFrameFromRgbImageDataReference(
      const std::shared_ptr<platform::BoxedValue>& value, uint32_t pixelFormat);

  // Accepts 32-bit ARGB and 'b64a' (16-bit A, R, G, B, big-endian).
  bool buildFrameStructureFromRGBImageData(const ArriRaw::RgbImageDataTpl<uint16_t>* frame, uint32_t pixelFormat);
  // Drops the frame's references to the buffer and its memory; the memory
  // itself goes with the last reference to the buffer.
  void destroyUnderlyingData();

  const std::vector<void*>& dataPlanes() const { return dataPlanes_; }
  uint64_t numberOfDataPlanes() const { return numberOfDataPlanes_; }
  double imageWidth() const { return imageWidth_; }
  double imageHeight() const { return imageHeight_; }
  uint32_t pixelFormat() const { return pixelFormat_; }
  const platform::PixelBufferRef& pixelBuffer() const { return pixelBuffer_; }

 private:
  std::vector<void*> dataPlanes_;
  uint64_t numberOfDataPlanes_ = 0;
  double imageWidth_ = 0;
  double imageHeight_ = 0;
  uint32_t pixelFormat_ = 0;
  platform::PixelBufferRef pixelBuffer_;
};
