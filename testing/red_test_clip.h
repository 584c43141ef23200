// Writes clips in the R3D stand-in's own test format (vendor_sdk/r3d), so
// that tests can run every road of the RED readers without a camera file.
#pragma once

#include <cstdint>
#include <string>

#include "vendor_sdk/r3d/r3d_sdk.h"

namespace vardelune_testing {

struct REDTestClipSpec {
  uint32_t width = 64;
  uint32_t height = 32;
  uint32_t frames = 10;
  float frameRate = 25;
  uint32_t pixelType = R3DSDK::kPixelTypeRGB16Interleaved;
  uint32_t sampleRate = 48000;
  uint32_t channelMask = 0;
  uint32_t audioBlockCount = 0;
  uint32_t audioBlockSize = 0;
  std::string timecode;
  std::string uuid = "00000000-TEST-CLIP-0000-000000000000";
};

// The stored 16-bit R, G and B of pixel (x, y) of frame `frame` (frames of
// 8-bit clips store the high bytes). Constant over 16 × 16 blocks, so that
// every reduced decode of a block gives the block's own value.
void REDTestClipPixel(uint32_t frame, uint32_t x, uint32_t y, uint16_t rgb[3]);
// The 32-bit sample `index` (counted over all channels) of the audio blocks.
int32_t REDTestClipAudioSample(uint64_t index);

// Writes the clip; false when the file cannot be written.
bool WriteREDTestClip(const std::string& path, const REDTestClipSpec& spec);

}  // namespace vardelune_testing
