/*
 * Writes a synthetic clip in one pass: a fixed-size header, the pictures frame by frame and row by
 * row, then one run of audio. Picture and sound values come from two pure functions of position,
 * so a test can call the same functions to work out what a reader should return. Header numbers
 * are little-endian, while 16-bit picture samples and audio samples are big-endian.
 */
#include "testing/red_test_clip.h"

#include <cstring>
#include <fstream>
#include <vector>

namespace vardelune_testing {

namespace {

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(value >> (8 * i));
}

}  // namespace

// Pixels 16 to 31 of row 0 in frame 1 have bx 1 and by 0, giving R 2311 + 4099 = 6410, G 1000 and
// B 2 * 1237 = 2474. Sums past 65535 wrap.
void REDTestClipPixel(uint32_t frame, uint32_t x, uint32_t y, uint16_t rgb[3]) {
  const uint32_t bx = x / 16, by = y / 16;
  rgb[0] = uint16_t((frame * 2311u + bx * 4099u) & 0xFFFF);
  rgb[1] = uint16_t((by * 9001u + 1000u) & 0xFFFF);
  rgb[2] = uint16_t(((frame + bx + by) * 1237u) & 0xFFFF);
}

// Multiplying by 65537 repeats a small index in both 16-bit halves: index 1 gives 0x00010001, then
// 0x5A5B0001 after the XOR.
int32_t REDTestClipAudioSample(uint64_t index) { return int32_t(uint32_t(index * 65537u) ^ 0x5A5A0000u); }

bool WriteREDTestClip(const std::string& path, const REDTestClipSpec& spec) {
  std::vector<uint8_t> header(R3DSDK::kTestClipHeaderSize, 0);
  std::memcpy(header.data(), R3DSDK::kTestClipMagic, sizeof R3DSDK::kTestClipMagic);
  PutU32(header, 8, R3DSDK::kTestClipVersion);
  PutU32(header, 12, spec.width);
  PutU32(header, 16, spec.height);
  PutU32(header, 20, spec.frames);
  uint32_t rateBits = 0;
  // Stores the float's bit pattern, not a rounded integer: 25 becomes 0x41C80000.
  std::memcpy(&rateBits, &spec.frameRate, sizeof rateBits);
  PutU32(header, 24, rateBits);
  PutU32(header, 28, spec.pixelType);
  PutU32(header, 32, spec.sampleRate);
  PutU32(header, 36, spec.channelMask);
  PutU32(header, 40, spec.audioBlockCount);
  PutU32(header, 44, spec.audioBlockSize);
  // Stopping at 15 bytes leaves byte 63 zero, so a long timecode still ends before the uuid at 64.
  std::memcpy(header.data() + 48, spec.timecode.data(), std::min<size_t>(spec.timecode.size(), 15));
  std::memcpy(header.data() + 64, spec.uuid.data(), std::min<size_t>(spec.uuid.size(), 47));

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
  const bool deep = spec.pixelType == R3DSDK::kPixelTypeRGB16Interleaved;
  std::vector<uint8_t> row(size_t(spec.width) * (deep ? 6 : 4));
  for (uint32_t frame = 0; frame < spec.frames; ++frame) {
    for (uint32_t y = 0; y < spec.height; ++y) {
      for (uint32_t x = 0; x < spec.width; ++x) {
        uint16_t rgb[3];
        REDTestClipPixel(frame, x, y, rgb);
        if (deep) {
          for (int c = 0; c < 3; ++c) {
            row[size_t(x) * 6 + size_t(2 * c)] = uint8_t(rgb[c] >> 8);
            row[size_t(x) * 6 + size_t(2 * c) + 1] = uint8_t(rgb[c]);
          }
        } else {
          uint8_t* pixel = row.data() + size_t(x) * 4;
          // The shallow layout is B, G, R, then an opaque fourth byte.
          pixel[0] = uint8_t(rgb[2] >> 8);
          pixel[1] = uint8_t(rgb[1] >> 8);
          pixel[2] = uint8_t(rgb[0] >> 8);
          pixel[3] = 255;
        }
      }
      out.write(reinterpret_cast<const char*>(row.data()), std::streamsize(row.size()));
    }
  }
  // Audio: 32-bit big-endian samples.
  const uint64_t totalSamples = uint64_t(spec.audioBlockCount) * spec.audioBlockSize / 4;
  std::vector<uint8_t> audio;
  audio.reserve(size_t(spec.audioBlockCount) * spec.audioBlockSize);
  for (uint64_t i = 0; i < totalSamples; ++i) {
    const auto sample = uint32_t(REDTestClipAudioSample(i));
    for (int shift = 24; shift >= 0; shift -= 8) audio.push_back(uint8_t(sample >> shift));
  }
  // Fills what whole samples leave over: 2 blocks of 5 bytes hold 2 samples and 2 zero bytes.
  audio.resize(size_t(spec.audioBlockCount) * spec.audioBlockSize, 0);
  out.write(reinterpret_cast<const char*>(audio.data()), std::streamsize(audio.size()));
  return bool(out);
}

}  // namespace vardelune_testing
