/*
 * Converts pictures from several pixel layouts to 8-bit RGBA, and scales, blurs, crops and
 * composites them. An image either views a pixel buffer, which bitmap() converts afresh on each
 * call, or owns an RGBA bitmap that withBitmap wrote. The operations read their source through
 * bitmap() and wrap their result with withBitmap, so the source image stays unchanged and an
 * unreadable layout ends as nullptr. Canvas holds one RGBA bitmap into which drawImage blends in
 * call order, and AspectFitImage computes a rectangle and draws through a Canvas.
 */
#include "platform/graphics/image.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <cmath>
#include <vector>

#include "platform/media/ffmpeg_support.h"

namespace platform {
namespace {

// Rounds to the nearest byte, so 127.5 gives 128. The negated comparison also sends NaN to 0,
// because NaN fails every ordering test.
uint8_t clampByte(double value) {
  if (!(value > 0)) return 0;
  if (value >= 255) return 255;
  return static_cast<uint8_t>(std::lround(value));
}

// RGBA 8-bit pixels resized with libswscale; empty on failure.
std::optional<Bitmap> scaleRGBA(const Bitmap& source, size_t width, size_t height, int flags) {
  // The upper bound keeps the target sizes within int for the casts below.
  if (width == 0 || height == 0 || width > 65535 || height > 65535) return std::nullopt;
  // An equal size returns a copy of the pixels untouched by any filter.
  if (source.width == width && source.height == height) return source;
  const ffmpeg::SwsContextPtr scaler(sws_getContext(
      static_cast<int>(source.width), static_cast<int>(source.height), AV_PIX_FMT_RGBA, static_cast<int>(width),
      static_cast<int>(height), AV_PIX_FMT_RGBA, flags | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
  if (!scaler) return std::nullopt;
  Bitmap out = Bitmap::rgba8(width, height);
  // Packed RGBA uses only the first plane, but sws_scale takes arrays of planes and strides, so
  // the other entries are null and zero.
  const uint8_t* inPlanes[4] = {source.bytes.data(), nullptr, nullptr, nullptr};
  const int inStrides[4] = {static_cast<int>(source.bytesPerRow), 0, 0, 0};
  uint8_t* outPlanes[4] = {out.bytes.data(), nullptr, nullptr, nullptr};
  const int outStrides[4] = {static_cast<int>(out.bytesPerRow), 0, 0, 0};
  const int rows =
      sws_scale(scaler.get(), inPlanes, inStrides, 0, static_cast<int>(source.height), outPlanes, outStrides);
  // sws_scale returns the number of rows it wrote, so a short count or a negative error code
  // counts as failure.
  if (rows != static_cast<int>(height)) return std::nullopt;
  return out;
}

// Shifting makes the result independent of the host's byte order: bytes 0x12, 0x34 give 0x1234.
uint16_t bigEndianWord(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

// No pixels are read here, so a buffer with an unsupported layout still yields an image, and only
// bitmap() reports it. A null buffer gives nullptr.
std::shared_ptr<Image> Image::withPixelBuffer(PixelBufferRef buffer) {
  if (!buffer) return nullptr;
  // The constructor is private, which rules out std::make_shared.
  std::shared_ptr<Image> image(new Image());
  image->width_ = buffer->width();
  image->height_ = buffer->height();
  image->buffer_ = std::move(buffer);
  return image;
}

std::shared_ptr<Image> Image::withBitmap(const Bitmap& bitmap) {
  // The sample count is tested for zero before it is used as a divisor, and a zero height is
  // rejected so that height - 1 below cannot wrap.
  if (bitmap.width == 0 || bitmap.height == 0 || bitmap.floatingPoint || bitmap.samplesPerPixel == 0 ||
      bitmap.samplesPerPixel > 4 || bitmap.bitsPerPixel % bitmap.samplesPerPixel != 0) {
    return nullptr;
  }
  const size_t bitsPerSample = bitmap.bitsPerPixel / bitmap.samplesPerPixel;
  if (bitsPerSample != 8 && bitsPerSample != 16) return nullptr;
  const size_t bytesPerSample = bitsPerSample / 8;
  const size_t rowBytes = bitmap.width * bitmap.samplesPerPixel * bytesPerSample;
  // The last row needs only its pixels, not a full stride. A 10 × 2 RGBA bitmap with a stride of
  // 64 has 40 bytes of pixels per row and needs 64 + 40 = 104 bytes.
  if (bitmap.bytesPerRow < rowBytes || bitmap.bytes.size() < bitmap.bytesPerRow * (bitmap.height - 1) + rowBytes) {
    return nullptr;
  }
  Bitmap rgba = Bitmap::rgba8(bitmap.width, bitmap.height);
  const size_t samples = bitmap.samplesPerPixel;
  for (size_t y = 0; y < bitmap.height; ++y) {
    const uint8_t* in = bitmap.bytes.data() + y * bitmap.bytesPerRow;
    uint8_t* out = rgba.bytes.data() + y * rgba.bytesPerRow;
    for (size_t x = 0; x < bitmap.width; ++x) {
      uint8_t s[4] = {0, 0, 0, 255};
      for (size_t k = 0; k < samples; ++k) {
        const uint8_t* sample = in + (x * samples + k) * bytesPerSample;
        if (bytesPerSample == 1) {
          s[k] = sample[0];
        } else {
          // Sixteen-bit samples are read in host byte order, and memcpy avoids any alignment
          // requirement on the source. Only the high byte is kept: 0xABCD becomes 0xAB.
          uint16_t word = 0;
          std::memcpy(&word, sample, 2);
          s[k] = static_cast<uint8_t>(word >> 8);
        }
      }
      // Index of the first colour sample. With leading alpha, a pixel A, R, G, B of 10, 20, 30, 40
      // is written as 20, 30, 40, 10.
      size_t first = 0;
      if (bitmap.alphaFirst && bitmap.hasAlpha) first = 1;
      uint8_t r, g, b, a = 255;
      // One or two samples mean gray, which is repeated in all three colours; without an alpha
      // sample the pixel stays opaque.
      if (samples <= 2) {
        r = g = b = s[first];
        if (samples == 2) a = s[bitmap.alphaFirst ? 0 : 1];
      } else {
        r = s[first];
        g = s[first + 1];
        b = s[first + 2];
        if (samples == 4) a = s[bitmap.alphaFirst ? 0 : 3];
      }
      out[x * 4] = r;
      out[x * 4 + 1] = g;
      out[x * 4 + 2] = b;
      out[x * 4 + 3] = a;
    }
  }
  std::shared_ptr<Image> image(new Image());
  image->width_ = bitmap.width;
  image->height_ = bitmap.height;
  image->pixels_ = std::move(rgba);
  return image;
}

// This and withData differ only in the decoder. A failed decode and a layout withBitmap refuses
// both end as nullptr.
std::shared_ptr<Image> Image::withContentsOfFile(const std::string& path) {
  std::optional<Bitmap> bitmap = DecodeImageFile(path);
  return bitmap ? withBitmap(*bitmap) : nullptr;
}

std::shared_ptr<Image> Image::withData(const uint8_t* bytes, size_t size) {
  std::optional<Bitmap> bitmap = DecodeImageData(bytes, size);
  return bitmap ? withBitmap(*bitmap) : nullptr;
}

std::optional<Bitmap> Image::bitmap() const {
  if (pixels_) return pixels_;
  if (!buffer_ || buffer_->isPlanar()) return std::nullopt;
  const uint32_t format = buffer_->pixelFormatType();
  size_t bytesPerPixel = 0;
  // The layout is settled before the buffer is locked, so the early return has no lock to release.
  switch (format) {
    case kPixelFormatType_32ARGB:
    case FourCharCode("BGRA"):
    case FourCharCode("RGBA"):
      bytesPerPixel = 4;
      break;
    case kPixelFormatType_24RGB:
      bytesPerPixel = 3;
      break;
    case FourCharCode("b64a"):
      bytesPerPixel = 8;
      break;
    default:
      return std::nullopt;
  }
  // The base address is used only between this lock and the unlock below. There is no return in
  // between, so a successful lock is always paired with an unlock.
  if (buffer_->lockBaseAddress(kPixelBufferLockReadOnly) != kPixelBufferSuccess) return std::nullopt;
  const auto* base = static_cast<const uint8_t*>(buffer_->baseAddress());
  const size_t stride = buffer_->bytesPerRow();
  std::optional<Bitmap> result;
  // A null base or a stride too short for a row of pixels leaves result empty, and the caller gets
  // nullopt.
  if (base && stride >= width_ * bytesPerPixel) {
    Bitmap out = Bitmap::rgba8(width_, height_);
    for (size_t y = 0; y < height_; ++y) {
      const uint8_t* in = base + y * stride;
      uint8_t* o = out.bytes.data() + y * out.bytesPerRow;
      for (size_t x = 0; x < width_; ++x, in += bytesPerPixel, o += 4) {
        switch (format) {
          case kPixelFormatType_32ARGB:
            o[0] = in[1];
            o[1] = in[2];
            o[2] = in[3];
            o[3] = in[0];
            break;
          case FourCharCode("BGRA"):
            o[0] = in[2];
            o[1] = in[1];
            o[2] = in[0];
            o[3] = in[3];
            break;
          case FourCharCode("RGBA"):
            std::memcpy(o, in, 4);
            break;
          case kPixelFormatType_24RGB:
            o[0] = in[0];
            o[1] = in[1];
            o[2] = in[2];
            o[3] = 255;
            break;
          default:  // b64a: A, R, G, B big-endian words
            // The high byte of each word is kept, so 0x80FF becomes 0x80; alpha is the first word
            // and moves to the end.
            o[0] = static_cast<uint8_t>(bigEndianWord(in + 2) >> 8);
            o[1] = static_cast<uint8_t>(bigEndianWord(in + 4) >> 8);
            o[2] = static_cast<uint8_t>(bigEndianWord(in + 6) >> 8);
            o[3] = static_cast<uint8_t>(bigEndianWord(in) >> 8);
            break;
        }
      }
    }
    result = std::move(out);
  }
  buffer_->unlockBaseAddress(kPixelBufferLockReadOnly);
  return result;
}

// Only the width takes aspectRatio: 100 × 50 at scale 0.5 and ratio 2 becomes 100 × 25. The
// negated comparisons reject NaN as well as zero and negative factors.
std::shared_ptr<Image> Image::lanczosScaled(double scale, double aspectRatio) const {
  if (!(scale > 0) || !(aspectRatio > 0)) return nullptr;
  std::optional<Bitmap> source = bitmap();
  if (!source) return nullptr;
  const double w = std::round(static_cast<double>(width_) * scale * aspectRatio);
  const double h = std::round(static_cast<double>(height_) * scale);
  if (!(w >= 1) || !(h >= 1) || w > 65535 || h > 65535) return nullptr;
  std::optional<Bitmap> scaled = scaleRGBA(*source, static_cast<size_t>(w), static_cast<size_t>(h), SWS_LANCZOS);
  return scaled ? withBitmap(*scaled) : nullptr;
}

// Applies a one-dimensional kernel along the rows and then along the columns. A Gaussian is
// separable, so this equals the two-dimensional blur at far less cost per pixel. Alpha is blurred
// like the colours, which keeps premultiplied pixels consistent.
std::shared_ptr<Image> Image::gaussianBlurred(double radius) const {
  std::optional<Bitmap> source = bitmap();
  if (!source) return nullptr;
  if (!(radius > 0)) return withBitmap(*source);
  // The kernel is cut off at three standard deviations; a radius of 1 gives a reach of 3 and 7
  // weights.
  const int reach = static_cast<int>(std::ceil(radius * 3.0));
  std::vector<double> kernel(static_cast<size_t>(2 * reach + 1));
  double total = 0;
  for (int i = -reach; i <= reach; ++i) {
    const double weight = std::exp(-(i * i) / (2.0 * radius * radius));
    kernel[static_cast<size_t>(i + reach)] = weight;
    total += weight;
  }
  // Scaling the weights to a sum of 1 keeps the brightness; without it a uniform picture would
  // change colour.
  for (double& weight : kernel) weight /= total;

  const size_t w = source->width;
  const size_t h = source->height;
  // The first pass stays in doubles so that values are rounded only once, at the end of the second
  // pass.
  std::vector<double> horizontal(w * h * 4);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* row = source->bytes.data() + y * source->bytesPerRow;
    for (size_t x = 0; x < w; ++x) {
      for (int k = 0; k < 4; ++k) {
        double sum = 0;
        for (int i = -reach; i <= reach; ++i) {
          // Positions outside the row repeat its edge pixel. The arithmetic is signed because x +
          // i can be negative: x = 0 with i = -3 reads column 0.
          const int64_t sx = std::clamp<int64_t>(static_cast<int64_t>(x) + i, 0, static_cast<int64_t>(w) - 1);
          sum += kernel[static_cast<size_t>(i + reach)] * row[static_cast<size_t>(sx) * 4 + k];
        }
        horizontal[(y * w + x) * 4 + k] = sum;
      }
    }
  }
  Bitmap out = Bitmap::rgba8(w, h);
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      for (int k = 0; k < 4; ++k) {
        double sum = 0;
        for (int i = -reach; i <= reach; ++i) {
          const int64_t sy = std::clamp<int64_t>(static_cast<int64_t>(y) + i, 0, static_cast<int64_t>(h) - 1);
          sum += kernel[static_cast<size_t>(i + reach)] * horizontal[(static_cast<size_t>(sy) * w + x) * 4 + k];
        }
        out.bytes[y * out.bytesPerRow + x * 4 + k] = clampByte(sum);
      }
    }
  }
  return withBitmap(out);
}

std::shared_ptr<Image> Image::cropped(size_t x, size_t y, size_t w, size_t h) const {
  // Checking the origin first keeps the subtractions below from wrapping. Limiting w to width_ - x
  // also avoids an overflowing x + w: for a width of 10, x = 8 and w = 5 leave 2 columns.
  if (x >= width_ || y >= height_) return nullptr;
  w = std::min(w, width_ - x);
  h = std::min(h, height_ - y);
  if (w == 0 || h == 0) return nullptr;
  std::optional<Bitmap> source = bitmap();
  if (!source) return nullptr;
  Bitmap out = Bitmap::rgba8(w, h);
  for (size_t row = 0; row < h; ++row) {
    std::memcpy(out.bytes.data() + row * out.bytesPerRow,
                source->bytes.data() + (y + row) * source->bytesPerRow + x * 4, w * 4);
  }
  return withBitmap(out);
}

std::shared_ptr<ImageFilter> ImageFilter::gaussianBlur(double radius) {
  // The function dereferences its input unchecked; outputImage keeps a null input from reaching
  // it.
  return std::make_shared<ImageFilter>([radius](const ImageRef& input) { return input->gaussianBlurred(radius); });
}

Canvas::Canvas(size_t width, size_t height) : pixels_(Bitmap::rgba8(width, height)) {}

void Canvas::drawImage(const Image& image, double x, double y, double w, double h, CompositeOperation operation,
                       double opacity) {
  const double roundedW = std::round(w);
  const double roundedH = std::round(h);
  // Sides that round to zero, such as 0.4, and NaN draw nothing.
  if (!(roundedW >= 1) || !(roundedH >= 1) || roundedW > 65535 || roundedH > 65535) return;
  std::optional<Bitmap> source = image.bitmap();
  if (!source) return;
  std::optional<Bitmap> scaled =
      scaleRGBA(*source, static_cast<size_t>(roundedW), static_cast<size_t>(roundedH), SWS_BICUBIC);
  if (!scaled) return;
  const double o = std::clamp(opacity, 0.0, 1.0);
  // Position and size are rounded separately. With y = 25, a canvas 100 rows high and a picture 50
  // rows high, the top row below is 100 - 25 - 50 = 25.
  const int64_t left = std::llround(x);
  // Top row of the drawing in the canvas's top-down rows.
  const int64_t top = static_cast<int64_t>(pixels_.height) - std::llround(y) - static_cast<int64_t>(scaled->height);
  for (size_t row = 0; row < scaled->height; ++row) {
    const int64_t cy = top + static_cast<int64_t>(row);
    if (cy < 0 || cy >= static_cast<int64_t>(pixels_.height)) continue;
    const uint8_t* in = scaled->bytes.data() + row * scaled->bytesPerRow;
    uint8_t* out = pixels_.bytes.data() + static_cast<size_t>(cy) * pixels_.bytesPerRow;
    for (size_t column = 0; column < scaled->width; ++column) {
      const int64_t cx = left + static_cast<int64_t>(column);
      if (cx < 0 || cx >= static_cast<int64_t>(pixels_.width)) continue;
      const uint8_t* s = in + column * 4;
      uint8_t* d = out + static_cast<size_t>(cx) * 4;
      // The source colours already include their alpha, so the opacity scales colour and alpha
      // alike.
      const double sourceAlpha = s[3] * o / 255.0;
      if (operation == CompositeOperation::SourceOver) {
        for (int k = 0; k < 4; ++k) d[k] = clampByte(s[k] * o + d[k] * (1.0 - sourceAlpha));
      } else {
        // The source is weighted by the alpha already on the canvas, and d[3] is not written, so
        // transparent pixels stay transparent. Opaque red at opacity 0.5 over opaque blue gives
        // 127.5 for both red and blue, rounded to 128.
        const double destinationAlpha = d[3] / 255.0;
        for (int k = 0; k < 3; ++k) d[k] = clampByte(s[k] * o * destinationAlpha + d[k] * (1.0 - sourceAlpha));
      }
    }
  }
}

ImageRef AspectFitImage(const Image& source, size_t targetWidth, size_t targetHeight) {
  if (source.width() == 0 || source.height() == 0 || targetWidth == 0 || targetHeight == 0) return nullptr;
  Canvas canvas(targetWidth, targetHeight);
  // With equal sizes the pixels reach the canvas unscaled, and no float factor is involved.
  if (source.width() == targetWidth && source.height() == targetHeight) {
    canvas.drawImage(source, 0, 0, static_cast<double>(targetWidth), static_cast<double>(targetHeight),
                     CompositeOperation::SourceOver, 1.0);
    return canvas.image();
  }
  const float widthFactor = static_cast<float>(targetWidth) / static_cast<float>(source.width());
  const float heightFactor = static_cast<float>(targetHeight) / static_cast<float>(source.height());
  // The smaller factor makes both sides fit. For 200 × 100 into 100 × 100 the factors are 0.5 and
  // 1, so the picture is drawn 100 × 50 with originY = (100 - 50) * 0.5 = 25.
  const float factor = std::min(widthFactor, heightFactor);
  const float drawnWidth = static_cast<float>(source.width()) * factor;
  const float drawnHeight = static_cast<float>(source.height()) * factor;
  float originX = 0;
  float originY = 0;
  if (widthFactor < heightFactor) {
    originY = (static_cast<float>(targetHeight) - drawnHeight) * 0.5f;
  } else if (heightFactor < widthFactor) {
    originX = (static_cast<float>(targetWidth) - drawnWidth) * 0.5f;
  }
  canvas.drawImage(source, originX, originY, drawnWidth, drawnHeight, CompositeOperation::SourceOver, 1.0);
  return canvas.image();
}

}  // namespace platform
