// Chooses the resampler for frames of one pixel format: the FFmpeg image
// transformer where it handles the format (32-bit ARGB and the packed 4:2:2
// formats), else the Lanczos-3 resampler of the imaging layer ('b64a',
// 'y416'), else none.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/atomic_property.h"
#include "media/time_imaging/image/AVMImageResampler.h"
#include "media/time_imaging/image/AVMImageResizeDetails.h"
#include "platform/media/pixel_buffer.h"

class AVCImageResampler : public AVMImageResampling {
 public:
  // nullptr when no resampler handles the buffer's pixel format.
  static std::shared_ptr<AVCImageResampler> imageResamplerForSamplePixelBuffer(
      const platform::PixelBufferRef& sample, const std::shared_ptr<AVMImageResizeDetails>& resizingOptions);
  // Always nullptr.
  static std::shared_ptr<AVMImageResampling> imageTransformerForInputImagesWithQTPixelFormat(
      uint32_t inputPixelFormat, uint32_t transformedToPixelFormat,
      const std::shared_ptr<AVMImageResizeDetails>& withResizingOptions);

  // The chosen resampler's image; nullptr when it fails.
  AVMImageRef resampledImageFromPixelBuffer(const platform::PixelBufferRef& buffer) override;

  std::shared_ptr<AVMImageResampling> imageResampler() const { return imageResampler_.get(); }
  void setImageResampler(std::shared_ptr<AVMImageResampling> resampler) { imageResampler_.set(std::move(resampler)); }
  std::shared_ptr<AVMImageResizeDetails> resizeOptions() const { return resizeOptions_.get(); }
  void setResizeOptions(std::shared_ptr<AVMImageResizeDetails> options) { resizeOptions_.set(std::move(options)); }

 private:
  platform::AtomicProperty<std::shared_ptr<AVMImageResampling>> imageResampler_;
  platform::AtomicProperty<std::shared_ptr<AVMImageResizeDetails>> resizeOptions_;
};
