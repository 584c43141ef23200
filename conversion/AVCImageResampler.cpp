/*
 * Picks a resampler once, from the pixel format of a sample buffer, and then passes frames on to
 * it.
 */
#include "conversion/AVCImageResampler.h"

#include "ffmpeg_access/FFMImageTransformer.h"
#include "media/time_imaging/image/AVMImage.h"

std::shared_ptr<AVCImageResampler> AVCImageResampler::imageResamplerForSamplePixelBuffer(
    const platform::PixelBufferRef& sample, const std::shared_ptr<AVMImageResizeDetails>& resizingOptions) {
  if (!sample) return nullptr;
  auto resampler = std::make_shared<AVCImageResampler>();
  resampler->setResizeOptions(resizingOptions);
  const uint32_t format = sample->pixelFormatType();
  // Input and output format are the same, so pictures are scaled and not converted. This choice
  // comes first and wins for a format that both resamplers handle.
  if (auto transformer =
          FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(format, format, resizingOptions)) {
    resampler->setImageResampler(std::move(transformer));
  } else if (AVMImage::canResizeImagesWithPixelFormat(format)) {
    resampler->setImageResampler(
        AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(sample, resizingOptions));
  }
  // A wrapper without a resampler is dropped, so callers can test the result alone.
  return resampler->imageResampler() ? resampler : nullptr;
}

std::shared_ptr<AVMImageResampling> AVCImageResampler::imageTransformerForInputImagesWithQTPixelFormat(
    uint32_t, uint32_t, const std::shared_ptr<AVMImageResizeDetails>&) {
  return nullptr;
}

AVMImageRef AVCImageResampler::resampledImageFromPixelBuffer(const platform::PixelBufferRef& buffer) {
  // The local shared pointer keeps the resampler alive during the call, even if the setter
  // replaces it meanwhile.
  const auto resampler = imageResampler();
  return resampler ? resampler->resampledImageFromPixelBuffer(buffer) : nullptr;
}
