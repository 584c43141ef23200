/*
 * Builds synthetic raw frames in memory and writes them to disk, so that tests can know each
 * sample beforehand. BuildAriTestHeader fills a zeroed 4096-byte block from the spec, and
 * BuildAriTestFrame appends the packed samples and any trailing bytes. The picture is made from
 * AriTestSample, which tests can also ask for the expected values, so a changed pattern changes
 * both together.
 */
#include "testing/ari_test_frame.h"

#include <cstdio>
#include <cstring>
#include <fstream>

namespace vardelune_testing {

namespace {

void Put32(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
  // Shifting gives little-endian bytes on any host: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) out[offset + i] = uint8_t(value >> (8 * i));
}

void PutFloat(std::vector<uint8_t>& out, size_t offset, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  Put32(out, offset, bits);
}

void PutText(std::vector<uint8_t>& out, size_t offset, size_t size, const std::string& text) {
  // The field has to be zero beforehand, as no terminator is written. Text that fills it is cut to
  // size - 1 bytes: nine characters for the 8-byte reel leave seven and a zero.
  std::memcpy(out.data() + offset, text.data(), text.size() < size ? text.size() : size - 1);
}

}  // namespace

uint16_t AriTestRampSample(uint32_t x, uint32_t y) { return uint16_t((x * 37 + y * 101 + 5) & 0xFFF); }

uint16_t AriTestSample(const AriTestFrameSpec& spec, uint32_t x, uint32_t y) {
  if (spec.pattern == AriTestFrameSpec::Pattern::Ramp) return AriTestRampSample(x, y);
  if (y % 2 == 0) return x % 2 == 0 ? spec.red : spec.green;
  return x % 2 == 0 ? spec.green : spec.blue;
}

AriTestFrameSpec AriTestNumberedFrame(uint32_t n, AriTestFrameSpec base) {
  // Steps of 16 within 4096 values repeat after 256 frames: frame 256 has the red of frame 0.
  base.red = uint16_t((0x100 + n * 16) & 0xFFF);
  return base;
}

std::vector<uint8_t> BuildAriTestHeader(const AriTestFrameSpec& spec) {
  std::vector<uint8_t> header(4096, 0);
  std::memcpy(header.data(), "ARRI", 4);
  Put32(header, 4, 0x12345678);
  Put32(header, 8, 4096);
  Put32(header, 12, 3);
  Put32(header, 20, spec.width);
  Put32(header, 24, spec.height);
  Put32(header, 28, 12);
  Put32(header, 68, 4096);
  // Two samples take three bytes, so 16 by 8 gives 192. Trailing bytes are not counted.
  Put32(header, 72, uint32_t(uint64_t(spec.width) * spec.height * 3 / 2));
  Put32(header, 88, spec.exposureIndex);
  PutFloat(header, 96, spec.tint);
  Put32(header, 192, spec.sharpness);
  PutFloat(header, 196, spec.pixelAspectRatio);
  Put32(header, 200, spec.flip);
  PutText(header, 204, 32, spec.lookFile);
  Put32(header, 364, 0x00010203);
  Put32(header, 368, 4242);
  Put32(header, 372, 7);
  Put32(header, 416, spec.sensorFps);
  Put32(header, 420, spec.projectFps);
  Put32(header, 424, spec.timeCode);
  // The top bit carries the drop-frame flag: base 30 with it set gives 0x8000001E.
  Put32(header, 432, (spec.timeCodeBase & 0x7FFFFFFF) | (spec.dropFrame ? 0x80000000u : 0));
  PutText(header, 760, 20, spec.cameraModel);
  PutText(header, 1272, 8, spec.reel);
  PutText(header, 1688, 24, spec.cameraClipName);
  return header;
}

std::vector<uint8_t> BuildAriTestFrame(const AriTestFrameSpec& spec) {
  std::vector<uint8_t> frame = BuildAriTestHeader(spec);
  frame.reserve(frame.size() + size_t(spec.width) * spec.height * 3 / 2 + spec.trailingBytes);
  for (uint32_t y = 0; y < spec.height; ++y) {
    for (uint32_t x = 0; x + 1 < spec.width; x += 2) {
      // Samples 0xABC and 0x123 become BC 3A 12. The width has to be even for the picture to fill
      // the size given in the header.
      const uint16_t a = AriTestSample(spec, x, y), b = AriTestSample(spec, x + 1, y);
      frame.push_back(uint8_t(a & 0xFF));
      frame.push_back(uint8_t((a >> 8) | ((b & 0xF) << 4)));
      frame.push_back(uint8_t(b >> 4));
    }
  }
  frame.insert(frame.end(), spec.trailingBytes, uint8_t(0x5A));
  return frame;
}

bool WriteAriTestFrame(const std::string& path, const AriTestFrameSpec& spec) {
  const std::vector<uint8_t> bytes = BuildAriTestFrame(spec);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

bool WriteAriTestFolder(const std::string& folder, uint32_t count, const AriTestFrameSpec& base,
                        const std::string& prefix) {
  for (uint32_t n = 0; n < count; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "_%07u.ari", n);
    // The folder has to exist, since opening a file does not create it. Frames written before a
    // failure stay there.
    if (!WriteAriTestFrame(folder + "/" + prefix + name, AriTestNumberedFrame(n, base))) return false;
  }
  return true;
}

}  // namespace vardelune_testing
