// Writes ARRI raw frame files (.ari) for tests: the 4096-byte header
// followed by a 12-bit packed Bayer picture of a known pattern, written from
// the file layout alone, independently of the decoder it tests. Header
// offsets (32-bit little-endian): 0 "ARRI", 4 0x12345678, 8 4096, 12 3,
// 20 width, 24 height, 28 12 (bits per sample), 68 image data offset,
// 72 image data size, 88 exposure index, 96 tint (float), 192 sharpness,
// 196 pixel aspect ratio (float), 200 flip, 204 look file, 416 sensor fps,
// 420 project fps, 424 timecode, 432 timecode base, 760 camera model,
// 1272 reel, 1688 camera clip name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vardelune_testing {

struct AriTestFrameSpec {
  uint32_t width = 16;
  uint32_t height = 8;
  // Flat: every red, green and blue site holds these 12-bit samples; Ramp:
  // site (x, y) holds AriTestRampSample(x, y).
  enum class Pattern { Flat, Ramp } pattern = Pattern::Flat;
  uint16_t red = 0x800;
  uint16_t green = 0x400;
  uint16_t blue = 0x100;
  uint32_t projectFps = 25000;  // frames per second × 1000
  uint32_t sensorFps = 25000;
  uint32_t exposureIndex = 800;
  float tint = 1.5f;
  uint32_t sharpness = 100;
  float pixelAspectRatio = 1.0f;
  uint32_t flip = 0;
  uint32_t timeCode = 0x01000000;
  uint32_t timeCodeBase = 25;
  bool dropFrame = false;
  std::string lookFile;
  std::string cameraModel = "TEST CAMERA";
  std::string reel = "A001";
  std::string cameraClipName = "A001C001";
  // Extra bytes after the picture (a longer file than the header says).
  size_t trailingBytes = 0;
};

// The 12-bit sample of site (x, y) of the ramp pattern.
uint16_t AriTestRampSample(uint32_t x, uint32_t y);
// The 12-bit sample the frame holds at site (x, y).
uint16_t AriTestSample(const AriTestFrameSpec& spec, uint32_t x, uint32_t y);
// A 12-bit sample as a 16-bit one (4095 becomes 65535).
constexpr uint16_t AriTestTo16(uint16_t v) { return uint16_t((v << 4) | (v >> 8)); }
// The description of frame n of a test clip: flat, with a red sample of its own.
AriTestFrameSpec AriTestNumberedFrame(uint32_t n, AriTestFrameSpec base = {});

std::vector<uint8_t> BuildAriTestFrame(const AriTestFrameSpec& spec);
// Just the 4096-byte header of the frame described.
std::vector<uint8_t> BuildAriTestHeader(const AriTestFrameSpec& spec);
bool WriteAriTestFrame(const std::string& path, const AriTestFrameSpec& spec);
// Frames "<prefix>_0000000.ari", … of AriTestNumberedFrame into the folder.
bool WriteAriTestFolder(const std::string& folder, uint32_t count, const AriTestFrameSpec& base = {},
                        const std::string& prefix = "A001C001");

}  // namespace vardelune_testing
