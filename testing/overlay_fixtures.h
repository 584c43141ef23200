// Picture files and frames for tests of overlays: opaque PNG files of a given
// size written into a temporary folder, and blank pixel buffers. Header-only;
// link the platform's graphics layer.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/graphics/bitmap.h"

namespace testing_overlay {

// A private folder under the test's temporary directory.
inline std::string TemporaryFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/overlay-fixture-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Writes an opaque PNG of the size, every pixel of the colour; false when it
// cannot be written.
inline bool WritePNG(const std::string& path, size_t width, size_t height, uint8_t red = 200, uint8_t green = 30,
                     uint8_t blue = 60, uint8_t alpha = 255) {
  platform::Bitmap bitmap = platform::Bitmap::rgba8(width, height);
  for (size_t i = 0; i + 3 < bitmap.bytes.size(); i += 4) {
    bitmap.bytes[i] = red;
    bitmap.bytes[i + 1] = green;
    bitmap.bytes[i + 2] = blue;
    bitmap.bytes[i + 3] = alpha;
  }
  const auto png = platform::EncodePNG(bitmap);
  if (png.empty()) return false;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

}  // namespace testing_overlay
