// Writes small DNG frame files for tests: one uncompressed 16-bit Bayer
// (RGGB) image, uncompressed or deflated, with the tags a raw developer needs (DNG version, CFA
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
  // The raw data's compression (1 none, 8 deflate) and predictor (1 none,
  // 2 horizontal differences).
  uint16_t compression = 1;
  uint16_t predictor = 1;
  // A raw image digest: none, one that matches the samples, or one that does
  // not; written as RawImageDigest (the MD5 of the samples in row-scan order,
  // 16-bit little-endian) or NewRawImageDigest (the MD5 of the MD5s of the
  // 256 × 256 cells).
  enum class Digest { None, Matching, Wrong } digest = Digest::None;
  enum class DigestTag { RawImageDigest, NewRawImageDigest } digestTag = DigestTag::RawImageDigest;
  // The file's byte order ("MM" when big-endian), and square tiles of this
  // size (a multiple of 16) in place of one strip; 0: one strip.
  bool bigEndian = false;
  uint32_t tileSize = 0;
  // The frame's TimeCodes entry ("HH:MM:SS:FF", or "HH:MM:SS;FF" with the
  // drop-frame flag; SMPTE 12M digits as the cameras write them); empty:
  // none. A clip counts it on from frame to frame at timecodeFramesPerSecond
  // (without dropping numbers).
  std::string timecode;
  int timecodeFramesPerSecond = 25;
  // The frame's FrameRate entry (a signed rational, as libtiff rounds the
  // rate to one: 24000/1001 comes out close to it); 0: none.
  double frameRate = 0;
};

// Writes the frame; false when the file cannot be written.
bool WriteDNGTestFrame(const std::string& path, const DNGTestFrameSpec& spec = {});

// Writes a clip folder of `frames` frames "F_0000.dng", … of the spec's
// size, each of a colour of its own (red steps through 19 values, green
// counts the rounds), so that developed frames can be told apart. False when
// a frame cannot be written.
bool WriteDNGTestClip(const std::string& folder, uint32_t frames, DNGTestFrameSpec base = {});

}  // namespace vardelune_testing
