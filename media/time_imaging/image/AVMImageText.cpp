// Text and colour images: a line of text rendered into premultiplied RGBA
// and converted into the output pixel format.
#include <cmath>
#include <cstring>

#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/image/AVMImageConversion.h"
#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "platform/foundation/log.h"
#include "platform/foundation/user_defaults.h"

namespace {

struct RenderedText {
  platform::Bitmap rgba;  // premultiplied R, G, B, A
};

uint8_t premultipliedByte(double component, double alpha) {
  const double value = std::clamp(component, 0.0, 1.0) * std::clamp(alpha, 0.0, 1.0) * 255.0;
  return static_cast<uint8_t>(std::lround(value));
}

// Fills the whole area with the background colour, or with white at alpha 0
// when there is none.
void fill(platform::Bitmap& bitmap, const std::optional<platform::Color>& color) {
  const platform::Color c = color.value_or(platform::Color{1, 1, 1, 0});
  const uint8_t pixel[4] = {premultipliedByte(c.red, c.alpha), premultipliedByte(c.green, c.alpha),
                            premultipliedByte(c.blue, c.alpha), premultipliedByte(1.0, c.alpha)};
  for (size_t i = 0; i + 4 <= bitmap.bytes.size(); i += 4) std::memcpy(&bitmap.bytes[i], pixel, 4);
}

// Width: the typographic width rounded up, made even; height: ascent plus
// descent rounded up; both in single precision. The text sits on a baseline
// `descent` above the bottom edge.
std::optional<RenderedText> renderText(const std::string& text, const platform::TextAttributes& attributes,
                                       const std::optional<platform::Color>& background, bool evenWidth = true) {
  std::unique_ptr<platform::TextLine> line = platform::TextLine::create(text, attributes);
  if (!line) return std::nullopt;
  float width = std::ceil(static_cast<float>(line->typographicWidth()));
  if (evenWidth && std::fmod(width, 2.0f) != 0.0f) width += 1.0f;
  const float height = std::ceil(static_cast<float>(line->ascent() + line->descent()));
  if (!(width >= 1) || !(height >= 1) || width > 65535 || height > 65535) return std::nullopt;
  RenderedText rendered;
  rendered.rgba = platform::Bitmap::rgba8(static_cast<size_t>(width), static_cast<size_t>(height));
  fill(rendered.rgba, background);
  line->draw(rendered.rgba.bytes.data(), rendered.rgba.width, rendered.rgba.height, rendered.rgba.bytesPerRow, 0,
             line->descent());
  return rendered;
}

// Premultiplied R, G, B, A back to straight alpha, as a picture file holds it.
platform::Bitmap unpremultiplied(platform::Bitmap rgba) {
  for (size_t i = 0; i + 4 <= rgba.bytes.size(); i += 4) {
    const unsigned alpha = rgba.bytes[i + 3];
    for (size_t k = 0; k < 3; ++k) {
      rgba.bytes[i + k] =
          alpha == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (rgba.bytes[i + k] * 255u + alpha / 2) / alpha));
    }
  }
  return rgba;
}

AVMImageRef convertedImage(const platform::Bitmap& rgba, uint32_t format, AVMPixelConversionFunction conversion) {
  auto image = AVMImage::imageWithWidth(rgba.width, rgba.height, format);
  if (!image) return nullptr;
  // The conversion reads a copy, never the caller's rendering.
  std::vector<uint8_t> copy(rgba.bytes);
  AVMImageConvertWholePicture(conversion, copy.data(), rgba.bytesPerRow, image);
  return image;
}

}  // namespace

std::shared_ptr<AVMImage> AVMImage::imageFromText(const std::string& text, uint32_t outputPixelFormat,
                                                  const platform::TextAttributes& attributes,
                                                  const std::optional<platform::Color>& backgroundColor,
                                                  double edgeSmoothingFactor, bool buildBlendMap) {
  (void)edgeSmoothingFactor;  // does not change the result
  std::optional<RenderedText> rendered = renderText(text, attributes, backgroundColor);
  if (!rendered) return nullptr;
  const uint64_t bits = bitsPerComponentForFormat(outputPixelFormat);
  const bool rgb = pixelFormatIsRGB(outputPixelFormat);
  if (bits <= 8 || rgb) {
    AVMImageRef argb =
        bits <= 8
            ? convertedImage(rendered->rgba, kAVMImageFormat_32ARGB, RGBA_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved)
            : convertedImage(rendered->rgba, kAVMImageFormat_b64a, RGBA_8Bit_Interleaved_TO_ARGB_16Bit_Interleaved);
    if (!argb || rgb) return argb;
    // 8-bit Y'CbCr: through a bitmap of the ARGB picture into "2vuy".
    std::optional<platform::Bitmap> bitmap =
        argb->wrappedImage() ? argb->wrappedImage()->bitmap() : std::optional<platform::Bitmap>{};
    if (!bitmap) return nullptr;
    AVMImageRef yuvText = imageFromBitmap(*bitmap, kAVMImageFormat_2vuy);
    if (!yuvText || !yuvText->pixelBuffer()) return nullptr;
    if (buildBlendMap) {
      argb->buildBlendMap();
      yuvText->copyBlendMapFromImage(argb);
      return yuvText;
    }
    return interpolatedYUV422TextImageFromInputYUV422TextImage(yuvText, nullptr, nullptr);
  }
  switch (outputPixelFormat) {
    case kAVMImageFormat_y416:
      return convertedImage(rendered->rgba, outputPixelFormat, RGBA_8Bit_Interleaved_TO_YUV4444_16Bit_HQ_Interleaved);
    case kAVMImageFormat_v216:
      return convertedImage(rendered->rgba, outputPixelFormat, RGBA_8Bit_Interleaved_TO_YUV422_16Bit_HQ_Interleaved);
    default:
      // Other deep Y'CbCr layouts have no conversion from the rendering: the
      // 32-bit ARGB picture is answered, as the four-argument form does.
      return convertedImage(rendered->rgba, kAVMImageFormat_32ARGB, RGBA_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved);
  }
}

std::shared_ptr<AVMImage> AVMImage::imageFromText(const std::string& text, uint32_t outputPixelFormat,
                                                  const platform::TextAttributes& attributes,
                                                  const std::optional<platform::Color>& backgroundColor) {
  std::optional<RenderedText> rendered = renderText(text, attributes, backgroundColor);
  if (!rendered) return nullptr;
  AVMImageRef argb =
      convertedImage(rendered->rgba, kAVMImageFormat_32ARGB, RGBA_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved);
  if (!argb) return nullptr;
  AVMPixelConversionFunction conversion = nullptr;
  switch (outputPixelFormat) {
    case kAVMImageFormat_y416:
      conversion = ARGB_8Bit_Interleaved_TO_YUV4444_16Bit_HQ_Interleaved;
      break;
    case kAVMImageFormat_v216:
      conversion = ARGB_8Bit_Interleaved_TO_YUV422_16Bit_HQ_Interleaved;
      break;
    case kAVMImageFormat_2vuy:
      conversion = ARGB_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved;
      break;
    default:
      return argb;
  }
  // An unscaled copy of the picture, back through a bitmap.
  platform::ImageRef view = argb->wrappedImage();
  platform::ImageRef unscaled = view ? scaledCIImageMinimumWidth(view, view->width(), view->width()) : nullptr;
  std::optional<platform::Bitmap> bitmap = unscaled ? unscaled->bitmap() : std::nullopt;
  if (!bitmap) return nullptr;
  AVMImageRef normal = imageFromBitmap(*bitmap, kAVMImageFormat_32ARGB);
  if (!normal || !normal->pixelBuffer()) return nullptr;
  auto output = imageWithWidth(static_cast<uint64_t>(normal->dimensions().width),
                               static_cast<uint64_t>(normal->dimensions().height), outputPixelFormat);
  if (!output) return nullptr;
  const platform::PixelBufferRef& source = normal->pixelBuffer();
  if (source->lockBaseAddress(platform::kPixelBufferLockReadOnly) != platform::kPixelBufferSuccess) {
    platform::Log("lock failed to engage");
    return nullptr;
  }
  AVMImageConvertWholePicture(conversion, source->baseAddress(), source->bytesPerRow(), output);
  source->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return output;
}

std::shared_ptr<AVMImage> AVMImage::interpolatedYUV422TextImageFromInputYUV422TextImage(
    const std::shared_ptr<AVMImage>& image, const int* knownForegroundYUV, const int* knownBackgroundYUV) {
  (void)knownForegroundYUV;
  (void)knownBackgroundYUV;
  if (!image || !image->pixelBuffer() || image->pixelBuffer()->isPlanar()) return nullptr;
  const platform::Size size = image->dimensions();
  auto output =
      imageWithWidth(static_cast<uint64_t>(size.width), static_cast<uint64_t>(size.height), kAVMImageFormat_2vuy);
  if (!output) return nullptr;
  const platform::PixelBufferRef& in = image->pixelBuffer();
  in->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  const auto* source = static_cast<const uint8_t*>(in->baseAddress());
  auto* destination = static_cast<uint8_t*>(output->dataPlanes()[0]);
  // Rows without padding on both sides; never more than either holds.
  const size_t bytesPerRow = std::min<size_t>(in->bytesPerRow(), output->bytesPerRow()) / 4 * 4;
  const size_t height = std::min<size_t>(in->height(), static_cast<size_t>(size.height));
  const size_t inStride = in->bytesPerRow();
  const size_t outStride = output->bytesPerRow();
  for (size_t r = 0; source && r < height; ++r) {
    for (size_t p = 0; p < bytesPerRow; p += 4) {
      int sums[4] = {0, 0, 0, 0};
      int count = 0;
      auto collect = [&](size_t row, size_t offset) {
        const uint8_t* group = source + row * inStride + offset;
        for (int k = 0; k < 4; ++k) sums[k] += group[k];
        ++count;
      };
      if (p >= 4) {
        collect(r, p - 4);
        if (r > 0) collect(r - 1, p - 4);
        if (r + 1 < height) collect(r + 1, p - 4);
      }
      if (p + 4 < bytesPerRow) {
        collect(r, p + 4);
        if (r > 0) collect(r - 1, p + 4);
        if (r + 1 < height) collect(r + 1, p + 4);
      }
      if (r > 0) collect(r - 1, p);
      if (r + 1 < height) collect(r + 1, p);
      uint8_t* out = destination + r * outStride + p;
      if (count == 0) {
        // A single group has no neighbours: it keeps its own values.
        std::memcpy(out, source + r * inStride + p, 4);
      } else {
        for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(sums[k] / count);
      }
    }
  }
  in->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return output;
}

std::shared_ptr<AVMImage> AVMImage::imageFromBackgroundColor(const std::optional<platform::Color>& color,
                                                             const platform::Rect& boundingBox, uint32_t pixelFormat) {
  if (!(boundingBox.size.width >= 1) || !(boundingBox.size.height >= 1) || boundingBox.size.width > 65535 ||
      boundingBox.size.height > 65535) {
    return nullptr;
  }
  platform::Bitmap bitmap = platform::Bitmap::rgba8(static_cast<size_t>(boundingBox.size.width),
                                                    static_cast<size_t>(boundingBox.size.height));
  fill(bitmap, color);
  // Through PNG data and back, as a picture of the drawing: the bitmap then
  // holds straight alpha, which is what imageFromBitmap reads.
  const std::vector<uint8_t> png = platform::EncodePNG(unpremultiplied(std::move(bitmap)));
  std::optional<platform::Bitmap> decoded =
      png.empty() ? std::nullopt : platform::DecodeImageData(png.data(), png.size());
  if (!decoded) return nullptr;
  return imageFromBitmap(*decoded, pixelFormat, false);
}

std::shared_ptr<AVMImage> AVMImage::imageFromAttributedString(const platform::AttributedString& attributedString,
                                                              uint32_t outputFormat, bool createBlendMap) {
  (void)attributedString;  // the sample word of the developer setting is drawn instead
  const platform::Value word = platform::UserDefaults::standard()->objectForKey(kAVMImageSampleWordKey);
  if (!word.isString() || word.stringValue().empty()) return nullptr;
  platform::TextAttributes attributes;
  attributes.fontName = "Times-Roman";
  attributes.pointSize = 54;
  // A fresh bitmap is already clear; the white fill is fully transparent.
  std::optional<RenderedText> rendered = renderText(word.stringValue(), attributes, std::nullopt, false);
  if (!rendered) return nullptr;
  // Through PNG data and back, as a picture of the drawing.
  const std::vector<uint8_t> png = platform::EncodePNG(unpremultiplied(std::move(rendered->rgba)));
  std::optional<platform::Bitmap> bitmap =
      png.empty() ? std::nullopt : platform::DecodeImageData(png.data(), png.size());
  if (!bitmap) return nullptr;
  return imageFromBitmap(*bitmap, outputFormat, createBlendMap);
}
