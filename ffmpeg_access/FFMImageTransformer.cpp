/*
 * Scales or crops pictures from FFmpeg frames or platform pixel buffers into new images. The
 * factories fix the input layout, output layout and resize options, and prepare a pixel converter
 * and, for resize types that need a bounding box, a black canvas. A buffer that is not cropped is
 * wrapped in a reusable frame without copying and joins the frame path: scale in the input layout,
 * convert into an image, then blend onto a copy of the canvas if there is one. The reusable frame
 * is shared state, so calls that read buffers on one transformer must not overlap.
 */
#include "ffmpeg_access/FFMImageTransformer.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "ffmpeg_access/FFMPlatformPixelIntake.h"
#include "ffmpeg_access/FFMVideoMediaTransformer.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/four_char_code.h"

namespace {

using platform::FourCharCode;

// The inputs read, each as the FFmpeg layout of its bytes (argb, uyvy422,
// yuyv422).
constexpr uint32_t kInputs[] = {platform::kPixelFormatType_32ARGB, FourCharCode("2vuy"), FourCharCode("yuvs"),
                                FourCharCode("yuvf")};

// A type outside the list gives AV_PIX_FMT_NONE, which the callers take as a refusal. Two types
// can share one layout, as yuvs and yuvf do, so a transformer made for one also accepts buffers of
// the other.
AVPixelFormat InputFormatFor(uint32_t pixelFormatType) {
  for (const uint32_t input : kInputs)
    if (input == pixelFormatType) return FFMPixelFormatOfPlatformBytes(pixelFormatType);
  return AV_PIX_FMT_NONE;
}

// Pictures are never made larger than this on a side.
constexpr double kLargestSide = 16384;

}  // namespace

std::shared_ptr<FFMImageTransformer> FFMImageTransformer::imageTransformerForInputImagesWithQTPixelFormat(
    uint32_t inputPixelFormat, uint32_t transformedToPixelFormat,
    const std::shared_ptr<AVMImageResizeDetails>& withResizingOptions) {
  const AVPixelFormat format = InputFormatFor(inputPixelFormat);
  if (format == AV_PIX_FMT_NONE) return nullptr;
  return imageTransformerForInputImagesWithPixelFormat(format, transformedToPixelFormat, withResizingOptions);
}

// The options are shared with the caller, not copied, but the converter and the black canvas are
// made from them and the formats once, here.
std::shared_ptr<FFMImageTransformer> FFMImageTransformer::imageTransformerForInputImagesWithPixelFormat(
    AVPixelFormat inputPixelFormat, uint32_t transformedToPixelFormat,
    const std::shared_ptr<AVMImageResizeDetails>& withResizingOptions) {
  if (inputPixelFormat == AV_PIX_FMT_NONE || !withResizingOptions) return nullptr;
  auto transformer = std::make_shared<FFMImageTransformer>();
  transformer->inputPixelFormat_ = inputPixelFormat;
  transformer->outputPixelFormat_ = transformedToPixelFormat;
  transformer->resizeOptions_ = withResizingOptions;
  // The converter may turn out to be missing or without a method; convertPictureIntoImage then
  // falls back to the scaler.
  transformer->pixelConverter_ = AVMPixelConverter::pixelConverterWithInputPixelFormat(
      FFMVideoMediaTransformer::avmEquivalentPixelFormatForFFmpegPixelFormat(inputPixelFormat),
      AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(transformedToPixelFormat), false);
  // Whether this image exists later decides if the scaled picture is returned bare or placed on a
  // canvas.
  if (AVMImageResizeDetails::resizeTypeNeedsBoundingBox(withResizingOptions->resizeType()))
    transformer->cachedBlackImage_ =
        AVMImage::blackImageWithDimensions(withResizingOptions->outputDimensions(), transformedToPixelFormat);
  transformer->reusableFrame_.reset(av_frame_alloc());
  if (!transformer->reusableFrame_) return nullptr;
  return transformer;
}

AVMImageRef FFMImageTransformer::resampledImageFromPixelBuffer(const platform::PixelBufferRef& buffer) {
  // Planar buffers are refused because only the first plane of the frame is filled below.
  if (!buffer || !reusableFrame_ || buffer->isPlanar()) return nullptr;
  const uint32_t format = buffer->pixelFormatType();
  // Only pictures of the input layout are read: another layout read as this
  // one would be misread, and a narrower one overrun.
  if (InputFormatFor(format) != inputPixelFormat_) return nullptr;
  if (buffer->lockBaseAddress(platform::kPixelBufferLockReadOnly) != platform::kPixelBufferSuccess) return nullptr;
  // From here to the unlock nothing returns early: a failure leaves the result null, so the lock
  // is released on each path.
  AVMImageRef result;
  if (resizeOptions_->resizeType() == kAVMImageResizeTypeCrop) {
    const platform::Size output = resizeOptions_->outputDimensions();
    result = AVMImage::imageWithWidth(uint64_t(output.width), uint64_t(output.height), format);
    if (result &&
        !AVMImage::overwritePixelsInPixelBuffer(
            result->pixelBuffer(), buffer, resizeOptions_->originalImageBoundingBox(), platform::Point{0, 0}, format))
      result = nullptr;
  } else if (buffer->baseAddress()) {
    // The frame only points at the buffer's memory, at the buffer's own row
    // length (its rows may be padded).
    av_frame_unref(reusableFrame_.get());
    reusableFrame_->format = inputPixelFormat_;
    reusableFrame_->width = int(buffer->width());
    reusableFrame_->height = int(buffer->height());
    // The frame gets no buffer reference, so it does not own this memory and unreferencing it
    // frees nothing of the buffer's.
    reusableFrame_->data[0] = static_cast<uint8_t*>(buffer->baseAddress());
    reusableFrame_->linesize[0] = int(buffer->bytesPerRow());
    result = resizedAndConvertedAVMImageFromAVFrame(reusableFrame_.get(), SWS_LANCZOS);
    // The pointer is cleared before the unlock, since the address must not be used after it. The
    // result has pixels of its own by then.
    reusableFrame_->data[0] = nullptr;
    reusableFrame_->linesize[0] = 0;
  }
  buffer->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return result;
}

// Changes the layout and never the size: the image must be at least as large as the picture, and
// both callers create it at the picture's size. It tries the pixel converter first, then a row
// copy, then the scaler.
bool FFMImageTransformer::convertPictureIntoImage(const AVFrame* picture, const AVMImageRef& image) const {
  if (!picture || !image || image->dataPlanes().empty()) return false;
  std::vector<void*> targets = image->dataPlanes();
  std::vector<uint64_t> lineSizes = image->lineSizesOfDataPlanes();
  // Gives each plane a line size, 0 where the image names none, so indexing by plane stays in
  // range.
  lineSizes.resize(targets.size());
  const uint64_t width = uint64_t(picture->width), height = uint64_t(picture->height);
  if (pixelConverter_ && pixelConverter_->conversionMethod()) {
    const void* planes[AV_NUM_DATA_POINTERS] = {};
    uint64_t sourceLineSizes[AV_NUM_DATA_POINTERS] = {};
    // The first zero line size ends the planes in use; the rest stay null.
    for (int i = 0; i < AV_NUM_DATA_POINTERS && picture->linesize[i] != 0; ++i) {
      planes[i] = picture->data[i];
      sourceLineSizes[i] = uint64_t(picture->linesize[i]);
    }
    AVMPixelConversionEssence essence;
    AVMPixelConversionEssenceMake(&essence, planes, sourceLineSizes, targets.data(), lineSizes.data(), width, height,
                                  kAVMPixelConversionBytesPerPixelUnset);
    pixelConverter_->conversionMethod()(&essence, true, nullptr);
    return true;
  }
  // No converter: the scaler writes the image's layout (a plain row copy
  // when it is the picture's own).
  const AVPixelFormat target = platform::media_detail::AVPixelFormatForPixelFormatType(outputPixelFormat_);
  if (target == AV_PIX_FMT_NONE) return false;
  // The scaler takes arrays of four planes, so those the image lacks stay null with stride 0.
  uint8_t* data[4] = {};
  int strides[4] = {};
  for (size_t i = 0; i < targets.size() && i < 4; ++i) {
    data[i] = static_cast<uint8_t*>(targets[i]);
    strides[i] = int(lineSizes[i]);
  }
  if (target == AVPixelFormat(picture->format) && targets.size() == 1) {
    // The bytes of visible pixels in a row, without padding: 1920 pixels of uyvy422 take 3840.
    const int rowBytes = av_image_get_linesize(target, picture->width, 0);
    // Both strides must hold a full row. This also turns away a negative source stride, as
    // bottom-up pictures have.
    if (rowBytes <= 0 || rowBytes > strides[0] || rowBytes > picture->linesize[0]) return false;
    // Copied row by row because the two strides may differ in padding.
    for (int row = 0; row < picture->height; ++row)
      std::memcpy(data[0] + size_t(row) * size_t(strides[0]), picture->data[0] + size_t(row) * picture->linesize[0],
                  size_t(rowBytes));
    return true;
  }
  // Source and target sizes are equal, so only the layout changes.
  platform::ffmpeg::SwsContextPtr context(
      sws_getContext(picture->width, picture->height, AVPixelFormat(picture->format), picture->width, picture->height,
                     target, SWS_BICUBIC, nullptr, nullptr, nullptr));
  return context && sws_scale(context.get(), picture->data, picture->linesize, 0, picture->height, data, strides) > 0;
}

// Scales within the input layout first and converts afterwards, because the pixel converter was
// chosen for that layout and does not resize.
AVMImageRef FFMImageTransformer::resizedAndConvertedAVMImageFromAVFrame(const AVFrame* frame,
                                                                        int resizeAlgorithmFlags) {
  // The scaler reads the frame as the input layout: a frame of another
  // layout would be misread.
  if (!frame || !resizeOptions_ || frame->format != inputPixelFormat_) return nullptr;
  // Crop leaves before the preserved-ratio size is read, as it works from the output dimensions
  // alone.
  if (resizeOptions_->resizeType() == kAVMImageResizeTypeCrop) return croppedAndConvertedAVMImageFromAVFrame(frame);
  const platform::Size preserved = resizeOptions_->preservedRatioDimensions();
  // Written as a negated test so that NaN, which fails each comparison, is refused too. The lower
  // bound keeps the cut to int at 1 or more: 719.5 becomes 719, while 0.5 is refused.
  if (!(preserved.width >= 1 && preserved.height >= 1 && preserved.width <= kLargestSide &&
        preserved.height <= kLargestSide))
    return nullptr;
  const int width = int(preserved.width), height = int(preserved.height);
  if (frame->width <= 0 || frame->height <= 0) return nullptr;
  platform::ffmpeg::FramePtr scaled(av_frame_alloc());
  if (!scaled) return nullptr;
  scaled->format = inputPixelFormat_;
  scaled->width = width;
  scaled->height = height;
  // Format, width and height must be set before this call, which sizes the planes from them. Rows
  // may be padded, so later steps go by linesize.
  if (av_frame_get_buffer(scaled.get(), 0) < 0) return nullptr;
  {
    // The scope frees the scaler before the images are allocated.
    platform::ffmpeg::SwsContextPtr context(sws_getContext(frame->width, frame->height, inputPixelFormat_, width,
                                                           height, inputPixelFormat_, resizeAlgorithmFlags, nullptr,
                                                           nullptr, nullptr));
    if (!context) return nullptr;
    if (sws_scale(context.get(), frame->data, frame->linesize, 0, frame->height, scaled->data, scaled->linesize) <= 0)
      return nullptr;
  }
  AVMImageRef image =
      AVMImage::imageWithWidth(uint64_t(width), uint64_t(height), outputPixelFormat_, platform::Dictionary{});
  if (!image || !convertPictureIntoImage(scaled.get(), image)) return nullptr;
  if (!cachedBlackImage_) return image;
  // Drawing on a copy keeps the cached image black for the next picture.
  AVMImageRef canvas = cachedBlackImage_->copy();
  if (!canvas) return nullptr;
  // The blend starts one row above the point it is given (as stored
  // overlay positions expect); the picture belongs exactly at its origin.
  platform::Point origin = resizeOptions_->preservedImageOrigin();
  // An origin of y = 0 is passed as 1, and the blend then starts at row 0.
  origin.y += 1;
  std::shared_ptr<platform::Error> error;
  AVMImage::blendImage(image, canvas->pixelBuffer(), outputPixelFormat_, origin, &error);
  return canvas;
}

// Converts the whole frame at its own size, then copies a region of the output's size. A 1920 ×
// 1080 frame with a 1280 × 720 output needs a 1920 × 1080 work image and a 1280 × 720 result.
AVMImageRef FFMImageTransformer::croppedAndConvertedAVMImageFromAVFrame(const AVFrame* frame) {
  if (!frame || !resizeOptions_ || frame->format != inputPixelFormat_ || frame->width <= 0 || frame->height <= 0)
    return nullptr;
  const platform::Size output = resizeOptions_->outputDimensions();
  if (!(output.width >= 1 && output.height >= 1 && output.width <= kLargestSide && output.height <= kLargestSide))
    return nullptr;
  // Both images have the output layout, so the copy between them needs no conversion.
  AVMImageRef result = AVMImage::imageWithWidth(uint64_t(output.width), uint64_t(output.height), outputPixelFormat_);
  AVMImageRef work = AVMImage::imageWithWidth(uint64_t(frame->width), uint64_t(frame->height), outputPixelFormat_);
  if (!result || !work || !convertPictureIntoImage(frame, work)) return nullptr;
  if (!AVMImage::overwritePixelsInImage(result, work, platform::Rect{{0, 0}, output}, platform::Point{0, 0}))
    return nullptr;
  return result;
}
