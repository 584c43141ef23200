// The platform's picture object: a read-only view of a pixel buffer or a
// picture decoded from a file, with the few picture operations the system
// uses (Lanczos scaling, a Gaussian blur, cropping, rendering to an RGBA
// bitmap) and a canvas that composites pictures (source-over and
// source-atop at an opacity, aspect-fit drawing).
//
// Pixel values are kept as they are given (text renders premultiplied
// colour); compositing treats them as premultiplied.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/graphics/bitmap.h"
#include "platform/media/pixel_buffer.h"

namespace platform {

class Image {
 public:
  // A view of the buffer's pixels; the buffer is kept alive by the image.
  static std::shared_ptr<Image> withPixelBuffer(PixelBufferRef buffer);
  // A picture holding the bitmap's pixels (8- or 16-bit gray, gray + alpha,
  // RGB or RGBA); nullptr for any other bitmap layout.
  static std::shared_ptr<Image> withBitmap(const Bitmap& bitmap);
  static std::shared_ptr<Image> withContentsOfFile(const std::string& path);
  static std::shared_ptr<Image> withData(const uint8_t* bytes, size_t size);

  size_t width() const { return width_; }
  size_t height() const { return height_; }
  PixelBufferRef pixelBuffer() const { return buffer_; }

  // The picture as an 8-bit R, G, B, A bitmap (32 bits per pixel, 4 samples,
  // rows without padding); nullopt for a pixel buffer whose layout cannot be
  // shown (only RGB layouts can).
  std::optional<Bitmap> bitmap() const;

  // Lanczos scaling by a factor, horizontally times aspectRatio; nullptr when
  // the result would be empty.
  std::shared_ptr<Image> lanczosScaled(double scale, double aspectRatio = 1.0) const;
  // Gaussian blur with the given radius (standard deviation, in pixels); the
  // extent stays the same, edges are extended.
  std::shared_ptr<Image> gaussianBlurred(double radius) const;
  // Columns x … x + w − 1 and rows y … y + h − 1 (top row 0), clipped to the
  // picture; nullptr when nothing remains.
  std::shared_ptr<Image> cropped(size_t x, size_t y, size_t w, size_t h) const;

 private:
  Image() = default;
  size_t width_ = 0;
  size_t height_ = 0;
  PixelBufferRef buffer_;
  std::optional<Bitmap> pixels_;  // RGBA 8-bit when not a buffer view
};

using ImageRef = std::shared_ptr<Image>;

// A picture filter: takes an input image and gives the output image, or
// nullptr when it cannot.
class ImageFilter {
 public:
  using Function = std::function<ImageRef(const ImageRef&)>;
  explicit ImageFilter(Function function) : function_(std::move(function)) {}
  static std::shared_ptr<ImageFilter> gaussianBlur(double radius);
  ImageRef outputImage(const ImageRef& input) const { return input && function_ ? function_(input) : nullptr; }

 private:
  Function function_;
};

enum class CompositeOperation { SourceOver, SourceAtop };

// An RGBA 8-bit drawing surface, cleared to transparent. Coordinates have
// their origin at the bottom-left corner, as in the platform's drawing.
class Canvas {
 public:
  Canvas(size_t width, size_t height);
  size_t width() const { return pixels_.width; }
  size_t height() const { return pixels_.height; }

  // Draws the image scaled into the rectangle (x, y, w, h) with the operation
  // at the opacity (0…1). Parts outside the canvas are clipped.
  void drawImage(const Image& image, double x, double y, double w, double h, CompositeOperation operation,
                 double opacity);
  const Bitmap& bitmap() const { return pixels_; }
  ImageRef image() const { return Image::withBitmap(pixels_); }

 private:
  Bitmap pixels_;
};

// Aspect-fit: the image scaled by the smaller of target ÷ source per side,
// drawn into a transparent picture of the target size; centred vertically
// when the width factor is the smaller, horizontally when the height factor
// is, at the origin when they are equal. nullptr for an empty source or
// target.
ImageRef AspectFitImage(const Image& source, size_t targetWidth, size_t targetHeight);

}  // namespace platform
