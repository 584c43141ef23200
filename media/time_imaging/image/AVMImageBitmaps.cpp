// Images from bitmaps, image files and platform pictures, and the bridges
// back to platform pictures and pixel buffers.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/image/AVMImageConversion.h"
#include "media/time_imaging/pixels/AVMPixelConversions.h"

using platform::Bitmap;
using platform::ImageRef;
using platform::PixelBufferRef;

namespace {

// Tells whether the byte store really covers the rows the sizes promise; the conversions read
// through raw pointers and rely on it. The last row needs its pixel bytes and not a full stride: 3
// × 2 pixels at 24 bits with a stride of 12 need 12 + 9 = 21 bytes, not 24.
bool bitmapHoldsItsRows(const Bitmap& bitmap) {
  if (bitmap.width == 0 || bitmap.height == 0 || bitmap.bitsPerPixel == 0) return false;
  // Bits are rounded up to whole bytes, so 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes.
  const size_t rowBytes = (bitmap.width * bitmap.bitsPerPixel + 7) / 8;
  // The height is bounded by a division first, so that the multiplication in the last condition
  // cannot wrap round and let an absurd height through.
  return bitmap.bytesPerRow >= rowBytes && bitmap.height <= bitmap.bytes.size() / bitmap.bytesPerRow + 1 &&
         bitmap.bytes.size() >= bitmap.bytesPerRow * (bitmap.height - 1) + rowBytes;
}

// The conversion of a bitmap layout into an output format.
AVMPixelConversionFunction bitmapConversion(uint32_t format, const Bitmap& bitmap) {
  // Both the pixel size and the sample count must fit. A 64-bit RGBA bitmap matches neither flag
  // and gets nullptr for each format, which sends imageFromBitmap to its picture-only result.
  const bool rgba = bitmap.bitsPerPixel == 32 && bitmap.samplesPerPixel == 4;
  const bool rgb = bitmap.bitsPerPixel == 24 && bitmap.samplesPerPixel == 3;
  switch (format) {
    case kAVMImageFormat_32ARGB:
      return rgba ? RGBA_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved : nullptr;
    case kAVMImageFormat_2vuy:
      if (rgba) return RGBA_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved;
      // Of the formats handled here, "2vuy" is the one that also takes 24-bit RGB; the others need
      // the four-sample layout.
      return rgb ? RGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved : nullptr;
    case kAVMImageFormat_v216:
      return rgba ? RGBA_8Bit_Interleaved_TO_YUV422_16Bit_HQ_Interleaved : nullptr;
    case kAVMImageFormat_y416:
      return rgba ? RGBA_8Bit_Interleaved_TO_YUV4444_16Bit_HQ_Interleaved : nullptr;
    default:
      return nullptr;
  }
}

// Power-of-two Lanczos scaling; the picture itself when no scaling is
// needed or possible.
ImageRef scaledBy(const ImageRef& image, double scale) {
  // Comparing a double with 1.0 is exact here, because the callers reach their scale from 1.0 by
  // doubling or halving alone.
  if (!image || scale == 1.0) return image;
  ImageRef scaled = image->lanczosScaled(scale, 1.0);
  // A failed scaling hands back the unscaled picture, so callers must read the width from the
  // result and not assume the one they asked for.
  return scaled ? scaled : image;
}

}  // namespace

// Width and height come from the output image and not from the input, so the input must hold at
// least that many rows and pixels in the layout the function reads. A missing function, input,
// image or plane makes the call do nothing, and no failure is reported.
void AVMImageConvertWholePicture(AVMPixelConversionFunction function, const void* input, uint64_t inputBytesPerRow,
                                 const AVMImageRef& image) {
  if (!function || !input || !image || image->dataPlanes().empty()) return;
  const void* inputPlanes[1] = {input};
  const uint64_t inputLineSizes[1] = {inputBytesPerRow};
  // These local vectors supply the pointer arrays for the essence and stay alive until the
  // conversion below has returned.
  std::vector<void*> outputPlanes = image->dataPlanes();
  std::vector<uint64_t> outputLineSizes = image->lineSizesOfDataPlanes();
  AVMPixelConversionEssence essence;
  AVMPixelConversionEssenceMake(&essence, inputPlanes, inputLineSizes, outputPlanes.data(), outputLineSizes.data(),
                                static_cast<uint64_t>(image->dimensions().width),
                                static_cast<uint64_t>(image->dimensions().height),
                                kAVMPixelConversionBytesPerPixelUnset);
  function(&essence, true, AVMPixelConversionContext{});
}

// Tries to convert into a pixel buffer of the wanted format and otherwise wraps the bitmap as a
// platform picture. The second way is taken for format 0, for alpha-first or floating-point
// bitmaps, for short byte stores, for layouts without a conversion and when the output image
// cannot be made. Callers must therefore check pixelBuffer() before they use the planes.
std::shared_ptr<AVMImage> AVMImage::imageFromBitmap(const Bitmap& bitmap, uint32_t outputPixelFormat,
                                                    bool createBlendMap) {
  AVMPixelConversionFunction conversion = nullptr;
  // The conversions read the samples as R, G, B and, with four samples, A. An alpha-first bitmap
  // has the same sizes but would come out with its channels shifted, so it is sorted out here.
  if (outputPixelFormat != 0 && !bitmap.alphaFirst && !bitmap.floatingPoint && bitmapHoldsItsRows(bitmap)) {
    conversion = bitmapConversion(outputPixelFormat, bitmap);
  }
  if (conversion) {
    auto image = imageWithWidth(bitmap.width, bitmap.height, outputPixelFormat);
    if (image) {
      AVMImageConvertWholePicture(conversion, bitmap.bytes.data(), bitmap.bytesPerRow, image);
      // The map is built after the conversion, once the alpha bytes are in the image. Other
      // formats ignore createBlendMap.
      if (outputPixelFormat == kAVMImageFormat_32ARGB && createBlendMap) image->buildBlendMap();
      return image;
    }
  }
  return imageWithCIImage(platform::Image::withBitmap(bitmap));
}

std::shared_ptr<AVMImage> AVMImage::imageFromBitmap(const Bitmap& bitmap, uint32_t outputPixelFormat) {
  return imageFromBitmap(bitmap, outputPixelFormat, false);
}

// Works in a fixed order: load, scale, filter, render to a bitmap, convert. A file that cannot be
// loaded or a bad scaling gives nullptr, while a failure in a later step falls back to a simpler
// picture.
std::shared_ptr<AVMImage> AVMImage::imageFromFileAtURL(const platform::URL& url, double scaling,
                                                       const std::shared_ptr<platform::ImageFilter>& filter,
                                                       uint32_t outputPixelFormat, bool createBlendMap) {
  ImageRef file = url.isFileURL() ? platform::Image::withContentsOfFile(url.path()) : nullptr;
  // Written as a negation so that NaN is refused together with zero and negative values; infinity
  // needs its own test.
  if (!file || file->width() < 1 || !(scaling > 0) || !std::isfinite(scaling)) return nullptr;
  ImageRef scaled = file;
  if (scaling != 1.0) {
    // The target is a bound and not the final width. For a file 1000 wide, 0.3 gives a target of
    // 300 and a result of 250, and 1.5 gives 1500 and a result of 2000.
    const double target = static_cast<double>(file->width()) * scaling;
    // Converting a double that does not fit in uint64_t is undefined, so targets close to 2^64
    // (about 1.845e19) are capped before the cast.
    const uint64_t targetWidth = target >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(target);
    scaled = scaling < 1.0 ? scaledCIImageMaximumWidth(file, file->width(), targetWidth)
                           : scaledCIImageMinimumWidth(file, file->width(), targetWidth);
  }
  if (scaled && filter) {
    ImageRef filtered = filter->outputImage(scaled);
    // A filter that yields nothing is passed over and the scaled picture goes on without it.
    if (filtered) scaled = filtered;
  }
  if (scaled) {
    std::optional<Bitmap> bitmap = scaled->bitmap();
    if (bitmap) {
      auto image = imageFromBitmap(*bitmap, outputPixelFormat, createBlendMap);
      if (image) return image;
    }
  }
  // The fallback wraps the picture as loaded, so scaling and filter are both lost and the
  // dimensions are those of the file.
  return imageWithCIImage(file);
}

std::shared_ptr<AVMImage> AVMImage::imageFromFileAtURL(const platform::URL& url, double scaling,
                                                       uint32_t outputPixelFormat, bool createBlendMap) {
  return imageFromFileAtURL(url, scaling, nullptr, outputPixelFormat, createBlendMap);
}

std::shared_ptr<AVMImage> AVMImage::imageFromFileAtURL(const platform::URL& url, double scaling,
                                                       uint32_t outputPixelFormat) {
  return imageFromFileAtURL(url, scaling, nullptr, outputPixelFormat, false);
}

std::shared_ptr<AVMImage> AVMImage::imageFromFileAtURL(const platform::URL& url, double scaling) {
  return imageFromFileAtURL(url, scaling, nullptr, kAVMImageFormat_32ARGB, false);
}

// Unlike imageFromBitmap this has no picture-only fallback: undecodable data, floating-point
// samples, gray and other layouts all give nullptr. 8-bit colour becomes 32-bit ARGB and 16-bit
// colour becomes "b64a".
std::shared_ptr<AVMImage> AVMImage::imageFromData(const platform::Data& data) {
  std::optional<Bitmap> bitmap = platform::DecodeImageData(data.data(), data.size());
  // The zero test on samplesPerPixel has to stand before the division below.
  if (!bitmap || bitmap->samplesPerPixel == 0 || bitmap->floatingPoint || !bitmapHoldsItsRows(*bitmap)) {
    return nullptr;
  }
  // Depth is judged per sample: 48 bits over 3 samples and 64 bits over 4 samples are both 16-bit
  // pictures.
  const size_t bitsPerSample = bitmap->bitsPerPixel / bitmap->samplesPerPixel;
  const size_t samples = bitmap->samplesPerPixel;
  if (bitsPerSample == 8 && (samples == 3 || samples == 4)) {
    auto image = imageWithWidth(bitmap->width, bitmap->height, kAVMImageFormat_32ARGB);
    if (!image) return nullptr;
    AVMImageConvertWholePicture(
        samples == 3 ? RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved : RGBA_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved,
        bitmap->bytes.data(), bitmap->bytesPerRow, image);
    return image;
  }
  if (bitsPerSample == 16 && (samples == 3 || samples == 4)) {
    // Deep pictures become "b64a": big-endian A, R, G, B words, opaque
    // where the file has no alpha.
    auto image = imageWithWidth(bitmap->width, bitmap->height, kAVMImageFormat_b64a);
    if (!image) return nullptr;
    auto* out = static_cast<uint8_t*>(image->dataPlanes()[0]);
    for (size_t y = 0; y < bitmap->height; ++y) {
      const uint8_t* in = bitmap->bytes.data() + y * bitmap->bytesPerRow;
      // Input and output rows are stepped by their own strides, since either may carry padding.
      uint8_t* row = out + y * image->bytesPerRow();
      for (size_t x = 0; x < bitmap->width; ++x) {
        uint16_t words[4];
        // Copied bytewise because a row need not start at an address fit for 16-bit reads. The
        // words are taken in the machine's own byte order.
        std::memcpy(words, in + x * samples * 2, samples * 2);
        // With three samples words[3] is never filled, and the condition keeps it from being read.
        // RGB words 0x1234, 0x5678, 0x9ABC become the bytes FF FF 12 34 56 78 9A BC.
        const uint16_t argb[4] = {samples == 4 ? words[3] : uint16_t(65535), words[0], words[1], words[2]};
        for (int k = 0; k < 4; ++k) {
          // Shifting puts the high byte first whatever the byte order of the machine.
          row[x * 8 + 2 * k] = static_cast<uint8_t>(argb[k] >> 8);
          row[x * 8 + 2 * k + 1] = static_cast<uint8_t>(argb[k] & 0xFF);
        }
      }
    }
    return image;
  }
  return nullptr;
}

// Doubles the width until it reaches the minimum: 8 with a minimum of 9 becomes 16. A width of 0
// is returned as it is, because doubling would never make it grow.
ImageRef AVMImage::scaledCIImageMinimumWidth(const ImageRef& image, uint64_t currentWidth, uint64_t minimumWidth) {
  if (!image || currentWidth == 0 || currentWidth >= minimumWidth) return image;
  double scale = 1.0;
  double width = static_cast<double>(currentWidth);
  // From a width of 1, 64 doublings reach 2^64, which is enough for the largest minimum a uint64_t
  // can hold.
  for (int i = 0; i < 64 && static_cast<double>(minimumWidth) > width; ++i) {
    scale *= 2.0;
    width *= 2.0;
  }
  return scaledBy(image, scale);
}

// Halves the width until it fits under the maximum: 8 with a maximum of 3 goes to 4 and then 2, so
// the result can be well below the bound.
ImageRef AVMImage::scaledCIImageMaximumWidth(const ImageRef& image, uint64_t currentWidth, uint64_t maximumWidth) {
  if (!image || maximumWidth >= currentWidth) return image;
  double scale = 1.0;
  double width = static_cast<double>(currentWidth);
  // Halving never arrives at 0, so with a maximum of 0 it is the step limit that ends the loop.
  for (int i = 0; i < 64 && static_cast<double>(maximumWidth) < width; ++i) {
    scale *= 0.5;
    width *= 0.5;
  }
  return scaledBy(image, scale);
}

platform::Data AVMImage::pngDataFromTiffData(const platform::Data& tiffData) {
  std::optional<Bitmap> bitmap = platform::DecodeImageData(tiffData.data(), tiffData.size());
  // Undecodable input gives empty data, so callers test for emptiness.
  return bitmap ? platform::EncodePNG(*bitmap) : platform::Data{};
}

ImageRef AVMImage::imageByScalingProportionallyToSize(const platform::Size& size, const ImageRef& sourceImage) {
  // The picture is rendered once just to learn that it can be. Sides below 1 would be cut to 0 by
  // the casts below, and the negated comparisons also refuse NaN.
  if (!sourceImage || !sourceImage->bitmap() || !(size.width >= 1) || !(size.height >= 1)) return nullptr;
  return platform::AspectFitImage(*sourceImage, static_cast<size_t>(size.width), static_cast<size_t>(size.height));
}

// Lays the pictures side by side, each one after the first overlapping the end of its predecessor.
// The overlap is drawn as strips of rising opacity and the rest is drawn solid. Two pictures of
// width 10 with 2 slices and a transition of 0.4 overlap by 4 columns: strips of 2 at columns 6
// and 8, the other 6 columns at 10, ending at 16.
ImageRef AVMImage::panoramicImageSequenceFromListOfTiffImageData(const std::vector<platform::Data>& list,
                                                                 int64_t blendSlices,
                                                                 double imageTransitionPercentage) {
  // The seams are cut into slices: a slice count below one would divide by
  // zero.
  if (list.empty() || blendSlices < 1) return nullptr;
  std::vector<ImageRef> pictures;
  size_t largestWidth = 0;
  size_t largestHeight = 0;
  for (const platform::Data& data : list) {
    ImageRef picture = platform::Image::withData(data.data(), data.size());
    // Unreadable entries are left out, though the canvas width still counts them through
    // list.size().
    if (!picture) continue;
    largestWidth = std::max(largestWidth, picture->width());
    largestHeight = std::max(largestHeight, picture->height());
    pictures.push_back(std::move(picture));
  }
  // Dividing the limit instead of multiplying the widths avoids overflow; it keeps the canvas at
  // most 65535 columns wide.
  if (pictures.empty() || largestWidth > 65535 / list.size()) return nullptr;
  // Sized as if nothing overlapped, so the columns saved by the overlaps stay empty at the right
  // end.
  platform::Canvas canvas(list.size() * largestWidth, largestHeight);
  double x = 0;
  for (size_t i = 0; i < pictures.size(); ++i) {
    const platform::Image& picture = *pictures[i];
    const double width = static_cast<double>(picture.width());
    const double height = static_cast<double>(picture.height());
    if (i == 0) {
      canvas.drawImage(picture, x, 0, width, height, platform::CompositeOperation::SourceOver, 1.0);
      x += width;
      continue;
    }
    const double transition = width * imageTransitionPercentage;
    const double sliceValue = transition / static_cast<double>(blendSlices);
    // Strips are whole columns. A transition of 4 in 8 slices gives 0.5, cut to 0: no strips are
    // drawn and the picture is set edge to edge. Negative or NaN values, and strips as wide as the
    // picture, end the same way.
    const int64_t sliceWidth = sliceValue > 0 && sliceValue < width ? static_cast<int64_t>(sliceValue) : 0;
    // Recomputed from the truncated strip width, so that strips and rest meet without a gap: a
    // transition of 5 in 2 slices blends 4 columns, not 5.
    const int64_t blended = sliceWidth * blendSlices;
    for (int64_t s = 0; s < blendSlices && sliceWidth > 0; ++s) {
      ImageRef slice =
          picture.cropped(static_cast<size_t>(s * sliceWidth), 0, static_cast<size_t>(sliceWidth), picture.height());
      if (!slice) continue;
      // SourceAtop keeps the alpha already on the canvas, so strips show where the previous
      // picture was drawn. With 2 slices the opacities are 1/3 and 2/3; neither end is fully clear
      // or solid.
      canvas.drawImage(*slice, x - static_cast<double>(blended) + static_cast<double>(s * sliceWidth), 0,
                       static_cast<double>(slice->width()), height, platform::CompositeOperation::SourceAtop,
                       static_cast<double>(s + 1) / static_cast<double>(blendSlices + 1));
    }
    // The width asked for reaches past the right edge once columns are blended, so the drawing and
    // the step of x use the width actually returned. If the strips use up the whole picture, x
    // stays where it is.
    ImageRef rest = blended < static_cast<int64_t>(picture.width())
                        ? picture.cropped(static_cast<size_t>(blended), 0, picture.width(), picture.height())
                        : nullptr;
    if (rest) {
      canvas.drawImage(*rest, x, 0, static_cast<double>(rest->width()), height,
                       platform::CompositeOperation::SourceOver, 1.0);
      x += static_cast<double>(rest->width());
    }
  }
  return canvas.image();
}

PixelBufferRef AVMImage::pixelBufferFromCGImage(const ImageRef& image) {
  return argbPixelBufferFromImage(image, kAVMImageFormat_32ARGB);
}

// Copies the picture into a freshly allocated block with tightly packed rows and hands that block
// to the new pixel buffer. Returns nullptr for a missing picture, a picture without a bitmap, a
// format outside the switch, or a failed allocation.
PixelBufferRef AVMImage::argbPixelBufferFromImage(const ImageRef& image, uint32_t argbPixelFormat) {
  if (!image) return nullptr;
  std::optional<Bitmap> bitmap = image->bitmap();
  if (!bitmap) return nullptr;
  // The picture's R, G, B, A bytes laid out in the four-byte layout asked for.
  size_t order[4];
  // order[k] is the place in the source pixel of output byte k. For ARGB the order 3, 0, 1, 2
  // turns R 10, G 20, B 30, A 255 into 255, 10, 20, 30. The format is settled before the
  // allocation, so the early return has nothing to free.
  switch (argbPixelFormat) {
    case kAVMImageFormat_32ARGB:
      order[0] = 3;
      order[1] = 0;
      order[2] = 1;
      order[3] = 2;
      break;
    case platform::FourCharCode("BGRA"):
      order[0] = 2;
      order[1] = 1;
      order[2] = 0;
      order[3] = 3;
      break;
    case platform::FourCharCode("RGBA"):
      order[0] = 0;
      order[1] = 1;
      order[2] = 2;
      order[3] = 3;
      break;
    default:
      return nullptr;
  }
  const size_t bytesPerRow = bitmap->width * 4;
  auto* block = static_cast<uint8_t*>(std::malloc(bytesPerRow * bitmap->height));
  if (!block) return nullptr;
  for (size_t y = 0; y < bitmap->height; ++y) {
    const uint8_t* in = bitmap->bytes.data() + y * bitmap->bytesPerRow;
    uint8_t* out = block + y * bytesPerRow;
    for (size_t x = 0; x < bitmap->width; ++x) {
      // Reads four bytes per pixel and so relies on bitmap() delivering 8-bit R, G, B, A.
      for (size_t k = 0; k < 4; ++k) out[x * 4 + k] = in[x * 4 + order[k]];
    }
  }
  PixelBufferRef buffer =
      platform::PixelBuffer::createWithBytes(bitmap->width, bitmap->height, argbPixelFormat, block, bytesPerRow,
                                             [](const std::vector<platform::PixelBufferPlane>& planes) {
                                               // The buffer owns the block from here on; this
                                               // callback is what frees it, matching the malloc
                                               // above.
                                               for (const platform::PixelBufferPlane& plane : planes)
                                                 std::free(plane.baseAddress);
                                             });
  // Without a buffer the block still belongs to this function.
  if (!buffer) std::free(block);
  return buffer;
}

PixelBufferRef AVMImage::scaledARGBPixelBufferFromPixelBuffer(const PixelBufferRef& buffer, int64_t scaledWidth,
                                                              int64_t scaledHeight) {
  // A scaled width of 0 would divide by zero; the scale only reduces.
  if (!buffer || scaledWidth <= 0 || scaledHeight <= 0 || static_cast<uint64_t>(scaledWidth) > buffer->width()) {
    return nullptr;
  }
  ImageRef view = platform::Image::withPixelBuffer(buffer);
  if (!view || !view->bitmap()) return nullptr;
  platform::Canvas canvas(static_cast<size_t>(scaledWidth), static_cast<size_t>(scaledHeight));
  // Width and height are stretched independently, so proportions are kept only if the caller asks
  // for matching sizes.
  canvas.drawImage(*view, 0, 0, static_cast<double>(scaledWidth), static_cast<double>(scaledHeight),
                   platform::CompositeOperation::SourceOver, 1.0);
  // The result keeps the format of the source buffer, which must therefore be one of the four-byte
  // layouts argbPixelBufferFromImage knows; otherwise the answer is nullptr.
  return argbPixelBufferFromImage(canvas.image(), buffer->pixelFormatType());
}
