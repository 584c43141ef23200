/*
 * Resizes packed pixel buffers with a Lanczos filter whose tap tables are computed once per
 * resampler and reused for frames of the planned size. The factories fix source size, target size
 * and format and build the tables; with resize options they may also prepare a black frame. For
 * each buffer, resampledImageFromPixelBuffer then takes one of three paths: a crop without
 * resampling, a resized picture placed on a copy of the black frame, or the resized picture alone.
 * Failures come back as null.
 */
#include "media/time_imaging/image/AVMImageResampler.h"

#include <cstring>

namespace {

// Stands for a pre-scale dimension that has no value; pre-scaling runs only when width and height
// both differ from it.
constexpr uint64_t kUnset = INT64_MAX;

// The negated comparison sends NaN to 0 along with zero and negative values. Large values are held
// at INT32_MAX because casting a double outside the int32_t range is undefined. 1079.9 becomes
// 1079.
int32_t truncatedTo32(double value) {
  if (!(value > 0)) return 0;
  if (value >= 2147483647.0) return INT32_MAX;
  return static_cast<int32_t>(value);
}

}  // namespace

// finalDimensions only decides whether this counts as enlarging; the output grid comes from
// preservedDimensions.
std::shared_ptr<AVMImageResampler> AVMImageResampler::imageResamplerForImagesWithWidth(
    int64_t width, int64_t height, uint32_t pixelFormat, const platform::Size& finalDimensions,
    const platform::Size& preservedDimensions) {
  auto resampler = std::make_shared<AVMImageResampler>();
  resampler->pixelFormat_ = pixelFormat;
  const platform::Size source{static_cast<double>(width), static_cast<double>(height)};
  // Neither side may shrink and at least one must grow. An equal size is not scaling up and still
  // runs through the filter.
  resampler->scalingUp_ =
      finalDimensions.height >= source.height && finalDimensions.width >= source.width && !(finalDimensions == source);
  resampler->newCols_ = truncatedTo32(preservedDimensions.width);
  resampler->newRows_ = truncatedTo32(preservedDimensions.height);
  resampler->oldCols_ = width > 0 ? static_cast<uint64_t>(width) : 0;
  resampler->oldRows_ = height > 0 ? static_cast<uint64_t>(height) : 0;
  // Source pixels per output pixel, such as 3840 / 1920 = 2. The division is in floating point, so
  // a target of 0 gives infinity or NaN instead of a trap, and no table is built from it.
  resampler->colRatio_ = static_cast<double>(resampler->oldCols_) / static_cast<double>(resampler->newCols_);
  resampler->rowRatio_ = static_cast<double>(resampler->oldRows_) / static_cast<double>(resampler->newRows_);
  resampler->lanczosSize_ = 3.0;
  resampler->lanczosWindowSize_ = 5;
  const bool sixteenBit = pixelFormat == kAVMImageFormat_y416 || pixelFormat == kAVMImageFormat_b64a;
  const double maximum = sixteenBit ? 65535.0 : 255.0;
  resampler->lanczosCalculationBlock_ = [](double weight, uint32_t sample, double& accumulator) {
    accumulator += weight * sample;
  };
  // The maximum is captured by value because the stored block outlives this function.
  resampler->outputFillBlock_ = [maximum](double accumulator, double sum) {
    return AVMLanczosStoreValue(accumulator, sum, maximum);
  };
  // Has to come last, as it reads the sizes and ratios set above.
  resampler->buildCachedLanczosMaps();
  return resampler;
}

// A target of 0 leaves its table empty; lanczos3ResampledImageFromPixelBuffer returns null for
// such sizes before it reads the tables.
void AVMImageResampler::buildCachedLanczosMaps() {
  horizontal_ = newCols_ > 0 ? AVMLanczosTapsForAxis(oldCols_, static_cast<uint64_t>(newCols_), colRatio_)
                             : std::vector<AVMLanczosTaps>{};
  vertical_ = newRows_ > 0 ? AVMLanczosTapsForAxis(oldRows_, static_cast<uint64_t>(newRows_), rowRatio_)
                           : std::vector<AVMLanczosTaps>{};
}

// Takes only size and format from the sample. The preserved size serves as final size too, unlike
// in imageResamplerForImagesWithDimensions: for a 1920×800 source with preserved size 1920×800 in
// a 1920×1080 output, this one runs the filter at equal size, while the other counts as scaling up
// and copies the frame.
std::shared_ptr<AVMImageResampler> AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(
    const platform::PixelBufferRef& sample, const std::shared_ptr<AVMImageResizeDetails>& resizeOptions) {
  if (!sample || !resizeOptions) return nullptr;
  const platform::Size preserved = resizeOptions->preservedRatioDimensions();
  auto resampler =
      imageResamplerForImagesWithWidth(static_cast<int64_t>(sample->width()), static_cast<int64_t>(sample->height()),
                                       sample->pixelFormatType(), preserved, preserved);
  resampler->resizingOptions_ = resizeOptions;
  if (AVMImageResizeDetails::resizeTypeNeedsBoundingBox(resizeOptions->resizeType())) {
    // Made once and copied per frame. If it is null, resampledImageFromPixelBuffer returns the
    // resized picture without a surround.
    resampler->cachedBlackImage_ =
        AVMImage::blackImageWithDimensions(resizeOptions->outputDimensions(), resampler->pixelFormat_);
  }
  return resampler;
}

std::shared_ptr<AVMImageResampler> AVMImageResampler::imageResamplerForImagesWithDimensions(
    const platform::Size& dimensions, uint32_t pixelFormat,
    const std::shared_ptr<AVMImageResizeDetails>& resizeOptions) {
  if (!resizeOptions) return nullptr;
  // The comparisons turn negative and NaN dimensions into 0 before the cast to an integer.
  auto resampler =
      imageResamplerForImagesWithWidth(static_cast<int64_t>(dimensions.width > 0 ? dimensions.width : 0),
                                       static_cast<int64_t>(dimensions.height > 0 ? dimensions.height : 0), pixelFormat,
                                       resizeOptions->outputDimensions(), resizeOptions->preservedRatioDimensions());
  resampler->resizingOptions_ = resizeOptions;
  if (AVMImageResizeDetails::resizeTypeNeedsBoundingBox(resizeOptions->resizeType())) {
    resampler->cachedBlackImage_ = AVMImage::blackImageWithDimensions(resizeOptions->outputDimensions(), pixelFormat);
  }
  return resampler;
}

// Without resize options there is no crop and no black frame, so the result is the resized picture
// itself.
std::shared_ptr<AVMImageResampler> AVMImageResampler::imageResamplerForImagesRepresentedBySamplePixelBuffer(
    const platform::PixelBufferRef& sample, const platform::Size& newDimensions) {
  if (!sample) return nullptr;
  return imageResamplerForImagesWithWidth(static_cast<int64_t>(sample->width()), static_cast<int64_t>(sample->height()),
                                          sample->pixelFormatType(), newDimensions, newDimensions);
}

AVMImageRef AVMImageResampler::lanczos3ResampledImageFromPixelBuffer(const platform::PixelBufferRef& buffer) {
  if (!buffer || !canResizeImagesWithPixelFormat(buffer->pixelFormatType()) || buffer->isPlanar()) return nullptr;
  const uint32_t format = buffer->pixelFormatType();
  if (scalingUp_) {
    // No enlargement: the frame comes back as a copy.
    auto copy = AVMImage::imageWithWidth(buffer->width(), buffer->height(), format);
    // The copy keeps the buffer's own size, not newCols_ × newRows_, so callers must ask the
    // picture for its dimensions. If copying fails, control falls through to the filter.
    if (copy && copy->copyContentsOfPixelBuffer(buffer)) return copy;
  }
  if (newCols_ <= 0 || newRows_ <= 0) return nullptr;
  auto output = AVMImage::imageWithWidth(static_cast<uint64_t>(newCols_), static_cast<uint64_t>(newRows_), format);
  if (!output) return nullptr;

  platform::PixelBufferRef source = buffer;
  if (scaledWidth_ != kUnset && scaledHeight_ != kUnset) {
    platform::PixelBufferRef scaled = AVMImage::scaledARGBPixelBufferFromPixelBuffer(
        buffer, static_cast<int64_t>(scaledWidth_), static_cast<int64_t>(scaledHeight_));
    // If pre-scaling fails, the original buffer is used.
    if (scaled) source = scaled;
  }
  // The cached tables hold for frames of the planned size; a frame of any
  // other size (or a pre-scaled one) gets tables of its own rather than
  // being read through the wrong ones.
  const uint64_t width = source->width();
  const uint64_t height = source->height();
  std::vector<AVMLanczosTaps> ownColumns, ownRows;
  const std::vector<AVMLanczosTaps>* columns = &horizontal_;
  const std::vector<AVMLanczosTaps>* rows = &vertical_;
  // For a plan of 1920 to 960 columns the cached ratio is 2; a frame 1280 wide needs 1280 / 960 =
  // 1.33 and tables that stay within its own columns.
  if (width != oldCols_ || height != oldRows_) {
    ownColumns = AVMLanczosTapsForAxis(width, static_cast<uint64_t>(newCols_),
                                       static_cast<double>(width) / static_cast<double>(newCols_));
    ownRows = AVMLanczosTapsForAxis(height, static_cast<uint64_t>(newRows_),
                                    static_cast<double>(height) / static_cast<double>(newRows_));
    columns = &ownColumns;
    rows = &ownRows;
  }

  const platform::PixelBufferRef& out = output->pixelBuffer();
  out->lockBaseAddress(0);
  source->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  const auto* in = static_cast<const uint8_t*>(source->baseAddress());
  auto* destination = static_cast<uint8_t*>(out->baseAddress());
  // A pre-scaled buffer may have another format than the output, and reading it with this format's
  // sample type would misinterpret its bytes. The addresses are taken only after both locks.
  const bool usable = in && destination && source->pixelFormatType() == format;
  if (usable) {
    switch (format) {
      case kAVMImageFormat_32ARGB:
        AVMLanczosResize<AVMLanczosBytes>(in, source->bytesPerRow(), height, destination, out->bytesPerRow(), *columns,
                                          *rows);
        break;
      case kAVMImageFormat_y416:
        AVMLanczosResize<AVMLanczosLittleEndianWords>(in, source->bytesPerRow(), height, destination,
                                                      out->bytesPerRow(), *columns, *rows);
        break;
      // Whatever else passes canResizeImagesWithPixelFormat is read as big-endian words, so a
      // newly accepted format with another layout needs its own case.
      default:
        AVMLanczosResize<AVMLanczosBigEndianWords>(in, source->bytesPerRow(), height, destination, out->bytesPerRow(),
                                                   *columns, *rows);
        break;
    }
  }
  // Reached for unusable buffers too, so that each lock is paired with an unlock using the same
  // flags.
  source->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  out->unlockBaseAddress(0);
  return usable ? output : nullptr;
}

// The crop test comes first because cropping copies the bounding box at its original scale and
// must not reach the filter.
AVMImageRef AVMImageResampler::resampledImageFromPixelBuffer(const platform::PixelBufferRef& buffer) {
  if (!buffer) return nullptr;
  if (resizingOptions_ && resizingOptions_->resizeType() == kAVMImageResizeTypeCrop) {
    const platform::Size output = resizingOptions_->outputDimensions();
    // Start from black, so that a source smaller than the output leaves
    // black around the copied area rather than uninitialised memory.
    AVMImageRef frame = AVMImage::blackImageWithDimensions(output, pixelFormat_);
    if (!frame) {
      frame = AVMImage::imageWithWidth(static_cast<uint64_t>(output.width > 0 ? output.width : 0),
                                       static_cast<uint64_t>(output.height > 0 ? output.height : 0), pixelFormat_);
      // The memset below clears plane 0 only, so a fallback frame with more planes is refused
      // rather than left partly uninitialised.
      if (!frame || frame->numberOfDataPlanes() != 1) return nullptr;
      std::memset(frame->dataPlanes()[0], 0, frame->bytesPerRow() * static_cast<uint64_t>(output.height));
    }
    if (!AVMImage::overwritePixelsInPixelBuffer(frame->pixelBuffer(), buffer,
                                                resizingOptions_->originalImageBoundingBox(), {0, 0}, pixelFormat_)) {
      return nullptr;
    }
    return frame;
  }
  if (cachedBlackImage_) {
    // The cached black image serves later frames too; drawing into it directly would leave this
    // picture behind in them.
    AVMImageRef frame = cachedBlackImage_->copy();
    AVMImageRef picture = lanczos3ResampledImageFromPixelBuffer(buffer);
    // Without a resized picture there is nothing to place.
    if (!frame || !frame->pixelBuffer() || !picture) return nullptr;
    const platform::Size size = picture->dimensions();
    // Uses the picture's own size because the scaling-up path returns the source size.
    // resizingOptions_ is set here, since the factories that cache a black image store the options
    // first.
    AVMImage::overwritePixelsInPixelBuffer(frame->pixelBuffer(), picture->pixelBuffer(),
                                           platform::RectMake(0, 0, size.width, size.height),
                                           resizingOptions_->preservedImageOrigin(), pixelFormat_);
    return frame;
  }
  return lanczos3ResampledImageFromPixelBuffer(buffer);
}
