// Pools of same-sized pixel buffers: a buffer no one holds any more is
// handed out again instead of allocating a new one.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/media/media_records.h"

namespace platform {

class PixelBufferPool {
 public:
  // nullptr for a layout PixelBuffer cannot allocate or a zero size.
  static std::shared_ptr<PixelBufferPool> create(size_t width, size_t height, uint32_t pixelFormatType,
                                                 size_t minimumBufferCount = 0);
  // From pixel buffer attributes (kCVPixelBufferPixelFormatTypeKey,
  // kCVPixelBufferWidthKey, kCVPixelBufferHeightKey).
  static std::shared_ptr<PixelBufferPool> createWithAttributes(const Dictionary& attributes);

  size_t width() const noexcept { return width_; }
  size_t height() const noexcept { return height_; }
  uint32_t pixelFormatType() const noexcept { return pixelFormatType_; }

  // A buffer no one else holds, its attachments cleared; nullptr when
  // allocation fails.
  PixelBufferRef createPixelBuffer();
  // Buffers the pool keeps (in use or free).
  size_t bufferCount() const;
  // Lets go of the buffers no one holds.
  void flush();

 private:
  PixelBufferPool() = default;
  size_t width_ = 0;
  size_t height_ = 0;
  uint32_t pixelFormatType_ = 0;
  mutable std::mutex mutex_;
  std::vector<PixelBufferRef> buffers_;
};

using PixelBufferPoolRef = std::shared_ptr<PixelBufferPool>;

}  // namespace platform
