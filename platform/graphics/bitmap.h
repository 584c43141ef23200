// A decoded picture in memory, described the way the system's image code
// reads bitmaps: bytes per row, bits per pixel, samples per pixel and the
// alpha-first and floating-point flags. Image files (PNG, JPEG, TIFF, BMP,
// DPX, GIF and the other still formats FFmpeg decodes) become bitmaps, and
// bitmaps can be written back as PNG or TIFF data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Bitmap {
  size_t width = 0;
  size_t height = 0;
  size_t bytesPerRow = 0;
  size_t bitsPerPixel = 0;
  size_t samplesPerPixel = 0;
  bool hasAlpha = false;
  bool alphaFirst = false;     // alpha is the first sample of a pixel
  bool floatingPoint = false;  // samples are floats
  // Samples in R, G, B(, A) order (gray(, alpha) for one or two samples);
  // 16-bit samples are host-order words.
  std::vector<uint8_t> bytes;

  // An 8-bit R, G, B, A bitmap of the given size, rows without padding.
  static Bitmap rgba8(size_t width, size_t height);
};

// Decodes the first picture of image file data; nullopt when the data is not
// an image FFmpeg can decode. Samples come out as 8 bits (gray, gray + alpha,
// RGB, RGBA) or, for deeper sources, as 16 bits.
std::optional<Bitmap> DecodeImageData(const uint8_t* bytes, size_t size);
// Reads a local file and decodes it like DecodeImageData.
std::optional<Bitmap> DecodeImageFile(const std::string& path);

// PNG and TIFF data of an 8- or 16-bit gray, RGB or RGBA bitmap with samples
// in R, G, B, A order; empty when the bitmap cannot be encoded.
std::vector<uint8_t> EncodePNG(const Bitmap& bitmap);
std::vector<uint8_t> EncodeTIFF(const Bitmap& bitmap);

}  // namespace platform
