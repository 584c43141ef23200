// FFMImageTransformer: resamples platform pixel buffers of 32-bit ARGB and
// packed 4:2:2 pictures with FFmpeg's scaler (Lanczos), letterboxes them on
// a black canvas or crops them, and returns images in the output format.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/image/AVMImageResampler.h"
#include "media/time_imaging/image/AVMImageResizeDetails.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "platform/media/ffmpeg_support.h"

class FFMImageTransformer : public AVMImageResampling {
 public:
  FFMImageTransformer() = default;
  ~FFMImageTransformer() override = default;
  FFMImageTransformer(const FFMImageTransformer&) = delete;
  FFMImageTransformer& operator=(const FFMImageTransformer&) = delete;

  // Inputs: 32-bit ARGB (argb), '2vuy' (uyvy422), 'yuvs' and 'yuvf'
  // (yuyv422); nullptr for any other input format.
  static std::shared_ptr<FFMImageTransformer> imageTransformerForInputImagesWithQTPixelFormat(
      uint32_t inputPixelFormat, uint32_t transformedToPixelFormat,
      const std::shared_ptr<AVMImageResizeDetails>& withResizingOptions);
  static std::shared_ptr<FFMImageTransformer> imageTransformerForInputImagesWithPixelFormat(
      AVPixelFormat inputPixelFormat, uint32_t transformedToPixelFormat,
      const std::shared_ptr<AVMImageResizeDetails>& withResizingOptions);

  // nullptr for a buffer whose format is not the input format, or when a
  // step fails. Rows of the buffer are read at its own bytes per row.
  AVMImageRef resampledImageFromPixelBuffer(const platform::PixelBufferRef& buffer) override;
  // The picture scaled to the preserved-ratio size with the scaler flags,
  // converted into the output format (placed on the black canvas when the
  // resize type has one); the crop for resize type 3.
  AVMImageRef resizedAndConvertedAVMImageFromAVFrame(const AVFrame* frame, int resizeAlgorithmFlags);
  // The output-size area at the origin of the converted picture.
  AVMImageRef croppedAndConvertedAVMImageFromAVFrame(const AVFrame* frame);

  AVPixelFormat inputPixelFormat() const { return inputPixelFormat_; }
  uint32_t outputPixelFormat() const { return outputPixelFormat_; }
  const std::shared_ptr<AVMPixelConverter>& pixelConverter() const { return pixelConverter_; }
  const std::shared_ptr<AVMImageResizeDetails>& resizeOptions() const { return resizeOptions_; }
  const AVMImageRef& cachedBlackImage() const { return cachedBlackImage_; }
  AVFrame* reusableFrame() const { return reusableFrame_.get(); }

 private:
  // Brings a picture of the input layout into the image; NO when neither the
  // converter nor the scaler can write the image's format.
  bool convertPictureIntoImage(const AVFrame* picture, const AVMImageRef& image) const;

  AVPixelFormat inputPixelFormat_ = AV_PIX_FMT_NONE;
  uint32_t outputPixelFormat_ = 0;
  std::shared_ptr<AVMPixelConverter> pixelConverter_;
  std::shared_ptr<AVMImageResizeDetails> resizeOptions_;
  AVMImageRef cachedBlackImage_;
  platform::ffmpeg::FramePtr reusableFrame_;
};
