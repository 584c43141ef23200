// The pixel layouts this system knows, one descriptor each, by four-character
// code (the platform's pixel format type; 24 and 32 are the platform's plain
// numbers for 24-bit RGB and 32-bit ARGB). Every fact about a layout that more
// than one place needs is a field here: components, depth, subsampling, how
// its planes are allocated, what the platform's description of it says, the
// FFmpeg layout it is scaled as, its black pixel. The lists that other layers
// keep (the foundation's 64-bit codes, the FFmpeg equivalences, the codecs'
// pixel formats) name layouts by code and ask this table about them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/media/four_char_code.h"

namespace platform {

enum class PixelComponents : uint8_t { Unknown, YCbCr, RGB, Gray, TwoChannel };

// How one plane is sized from the picture's width and height: samples per row
// = ceil(width / pixelsPerGroup) × samplesPerGroup, each bytesPerSample bytes;
// rows = ceil(height / heightDivisor). The plane's width counts its groups (a
// Cb/Cr pair is one) unless widthCountsPixels says it counts the picture's
// pixels.
struct PixelPlaneRule {
  uint8_t pixelsPerGroup = 1;
  uint8_t samplesPerGroup = 1;
  uint8_t bytesPerSample = 1;
  uint8_t heightDivisor = 1;
  bool widthCountsPixels = false;
};

// What the platform's own description of a layout gives; a field it leaves
// out is 0, and a layout it does not describe has no bits per block.
struct PixelFormatPlatformDescription {
  uint16_t bitsPerBlock = 0;
  uint8_t blockWidth = 0;
  uint8_t horizontalSubsampling = 0;
};

struct PixelFormatDescriptor {
  uint32_t code = 0;
  const char* name = nullptr;  // the four characters, or "24" / "32"
  PixelComponents components = PixelComponents::Unknown;
  bool alpha = false;
  bool floatingPoint = false;
  bool fullRange = false;           // Y'CbCr over the whole range of its samples
  uint8_t bitsPerComponent = 0;     // 0 where nobody knows it
  uint8_t chromaWidthDivisor = 1;   // 2 for 4:2:2 and 4:2:0, 4 for 4:1:1
  uint8_t chromaHeightDivisor = 1;  // 2 for 4:2:0
  bool platformType = false;        // a pixel format type of the platform, not only the foundation's own
  uint8_t planeCount = 0;           // 0: buffers of the layout cannot be allocated
  std::array<PixelPlaneRule, 4> planes{};
  PixelFormatPlatformDescription description{};
  const char* ffmpegLayout = nullptr;  // the FFmpeg format libswscale reads and writes it as
  uint8_t blackPixelSize = 0;          // one black pixel (a pair for 4:2:2), when it is not all zeros
  std::array<uint8_t, 8> blackPixel{};
};

// Every layout, each code once. Where two layouts share an FFmpeg layout
// ("420v", "420f") the first one is what that FFmpeg layout is taken for.
std::span<const PixelFormatDescriptor> PixelFormatDescriptors();

// The descriptor of a code; nullptr for a layout this system does not know.
const PixelFormatDescriptor* PixelFormatDescriptorFor(uint32_t pixelFormatType);

}  // namespace platform
