// Writes small DNG frame files for tests: one uncompressed 16-bit Bayer
// (RGGB) image with the tags a raw developer needs (DNG version, CFA
// layout, black and white levels, a colour matrix that makes camera RGB
// equal linear sRGB, a neutral white balance) and an orientation.
#pragma once

#include <cstdint>
#include <string>

namespace vardelune_testing {

struct DNGTestFrameSpec {
  uint32_t width = 64;   // sensor width (even)
  uint32_t height = 32;  // sensor height (even)
  // TIFF orientation: 1 upright, 6 turned 90° clockwise, 8 counter-clockwise.
  uint16_t orientation = 1;
  // Linear scene colour of the whole frame, 0 … 1 per channel.
  double red = 0.6, green = 0.3, blue = 0.1;
};

// Writes the frame; false when the file cannot be written.
bool WriteDNGTestFrame(const std::string& path, const DNGTestFrameSpec& spec = {});

}  // namespace vardelune_testing
