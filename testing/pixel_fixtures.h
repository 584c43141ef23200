// Pixel buffers for tests: one of any format filled with reproducible bytes,
// and the bytes a buffer holds. Header-only, like the pixel buffer it fills.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "platform/media/pixel_buffer.h"

namespace vardelune_testing {

// A buffer of the format whose every byte, row padding included, comes from
// a generator seeded with `seed`, so that the same call gives the same bytes.
inline platform::PixelBufferRef RandomBuffer(size_t width, size_t height, uint32_t format, uint32_t seed = 7) {
  auto buffer = platform::PixelBuffer::create(width, height, format);
  EXPECT_NE(buffer, nullptr);
  if (!buffer) return buffer;
  std::mt19937 random(seed);
  buffer->lockBaseAddress(0);
  auto* bytes = static_cast<uint8_t*>(buffer->baseAddress());
  for (size_t i = 0; i < buffer->dataSize(); ++i) bytes[i] = static_cast<uint8_t>(random());
  buffer->unlockBaseAddress(0);
  return buffer;
}

// Every byte of the buffer, planes and row padding included.
inline std::vector<uint8_t> BufferBytes(const platform::PixelBufferRef& buffer) {
  buffer->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  const auto* base = static_cast<const uint8_t*>(buffer->baseAddress());
  std::vector<uint8_t> bytes(base, base + buffer->dataSize());
  buffer->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return bytes;
}

}  // namespace vardelune_testing
