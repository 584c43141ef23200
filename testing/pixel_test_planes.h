// Test helper: planes for one conversion call. Input planes are exact heap
// blocks (so the address sanitizer catches any read past them); output planes
// carry guard bytes on both sides and report writes outside the image rows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "media/time_imaging/pixels/AVMPixelConversionEssence.h"

namespace avm_pixels_test {

inline constexpr size_t kGuard = 32;
inline constexpr uint8_t kGuardByte = 0xA5;
// Differs from the guard byte, so a test can tell image bytes that were never written. Row padding
// lies between the guards, and only this value shows a write there.
inline constexpr uint8_t kUnwritten = 0xEE;

struct Plane {
  int64_t stride = 0;
  int64_t rows = 0;
  // Includes both guards when guarded, so image bytes are reached through data() or row(), not by
  // indexing from 0.
  std::vector<uint8_t> bytes;
  bool guarded = false;

  uint8_t* data() { return bytes.data() + (guarded ? kGuard : 0); }
  const uint8_t* data() const { return bytes.data() + (guarded ? kGuard : 0); }
  uint8_t* row(int64_t r) { return data() + r * stride; }
  bool guardsIntact() const {
    if (!guarded) return true;
    // Walks inward from both ends at once: with 192 bytes, i = 31 checks bytes 31 and 160, the
    // guard bytes next to the image.
    for (size_t i = 0; i < kGuard; ++i) {
      if (bytes[i] != kGuardByte || bytes[bytes.size() - 1 - i] != kGuardByte) return false;
    }
    return true;
  }
};

inline Plane InputPlane(int64_t stride, int64_t rows, std::vector<uint8_t> content = {}) {
  Plane plane{stride, rows, std::vector<uint8_t>(size_t(stride * rows), 0), false};
  // Content shorter than the plane leaves zeros after it, and longer content is cut to the plane's
  // size.
  if (!content.empty()) std::memcpy(plane.bytes.data(), content.data(), std::min(content.size(), plane.bytes.size()));
  return plane;
}

inline Plane OutputPlane(int64_t stride, int64_t rows) {
  // A stride of 64 and 2 rows give 128 + 64 = 192 bytes, with the image at 32 to 159. Everything
  // starts as unwritten, then the two ends are overwritten with guard bytes.
  Plane plane{stride, rows, std::vector<uint8_t>(size_t(stride * rows) + 2 * kGuard, kUnwritten), true};
  std::memset(plane.bytes.data(), kGuardByte, kGuard);
  std::memset(plane.bytes.data() + plane.bytes.size() - kGuard, kGuardByte, kGuard);
  return plane;
}

// Runs `function` from `in` to `out`; with passOutputLineSizes false the
// record carries no output line sizes (packed output).
inline void Convert(AVMPixelConversionFunction function, std::vector<Plane>& in, std::vector<Plane>& out, int64_t width,
                    int64_t height, bool passOutputLineSizes = true, bool flag = true) {
  // The record holds bare pointers into these local arrays and into the planes' own storage, so
  // none of them may be resized before the function returns.
  std::vector<const void*> inPlanes;
  std::vector<uint64_t> inSizes;
  for (Plane& p : in) {
    inPlanes.push_back(p.data());
    inSizes.push_back(uint64_t(p.stride));
  }
  std::vector<void*> outPlanes;
  std::vector<uint64_t> outSizes;
  for (Plane& p : out) {
    outPlanes.push_back(p.data());
    outSizes.push_back(uint64_t(p.stride));
  }
  AVMPixelConversionEssence essence{inPlanes.data(),
                                    inSizes.data(),
                                    outPlanes.data(),
                                    passOutputLineSizes ? outSizes.data() : nullptr,
                                    uint64_t(width),
                                    uint64_t(height),
                                    kAVMPixelConversionBytesPerPixelUnset};
  function(&essence, flag, nullptr);
  // EXPECT rather than ASSERT, so one damaged plane does not hide the state of those after it.
  for (size_t i = 0; i < out.size(); ++i) EXPECT_TRUE(out[i].guardsIntact()) << "output plane " << i;
}

// Bytes 0x34 0x12 read as 0x1234 here and as 0x3412 in the big-endian version.
inline uint16_t LE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint16_t BE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline uint32_t LE32(const uint8_t* p) {
  // Each byte is widened to unsigned first, since a top byte of 0x80 or more shifted by 24 would
  // not fit a signed int.
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// Builds plane content from sample values whatever the host's byte order: 0x1234 is stored as 0x34
// 0x12.
inline std::vector<uint8_t> Words16LE(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) {
    bytes.push_back(uint8_t(w));
    bytes.push_back(uint8_t(w >> 8));
  }
  return bytes;
}
inline std::vector<uint8_t> Words16BE(std::initializer_list<uint16_t> words) {
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) {
    bytes.push_back(uint8_t(w >> 8));
    bytes.push_back(uint8_t(w));
  }
  return bytes;
}
// Copies n bytes, all of which must be readable at p, so the result can be compared as a whole and
// outlives the plane.
inline std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) { return std::vector<uint8_t>(p, p + n); }

}  // namespace avm_pixels_test
