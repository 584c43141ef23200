/*
 * Hands out pixel buffers of one size and format, reusing those that only the pool still
 * references. The pool keeps a reference to each buffer it makes, so a shared_ptr use count of 1
 * marks a free one; callers return a buffer simply by dropping their references.
 */
#include "platform/media/pixel_buffer_pool.h"

#include "platform/media/media_settings.h"

namespace platform {

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(size_t width, size_t height, uint32_t pixelFormatType,
                                                         size_t minimumBufferCount) {
  // The probe shows that the format and size can be allocated, then becomes the first buffer, so
  // even a minimum of 0 starts with one.
  auto probe = PixelBuffer::create(width, height, pixelFormatType);
  if (!probe) return nullptr;
  std::shared_ptr<PixelBufferPool> pool(new PixelBufferPool);
  pool->width_ = width;
  pool->height_ = height;
  pool->pixelFormatType_ = pixelFormatType;
  pool->buffers_.push_back(std::move(probe));
  while (pool->buffers_.size() < minimumBufferCount) {
    auto buffer = PixelBuffer::create(width, height, pixelFormatType);
    if (!buffer) return nullptr;
    pool->buffers_.push_back(std::move(buffer));
  }
  return pool;
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::createWithAttributes(const Dictionary& attributes) {
  const auto width = attributes.integerForKey(kCVPixelBufferWidthKey);
  const auto height = attributes.integerForKey(kCVPixelBufferHeightKey);
  const auto type = attributes.unsignedIntegerForKey(kCVPixelBufferPixelFormatTypeKey);
  // Checked while still signed, because a negative size would become huge in the cast to size_t.
  if (width <= 0 || height <= 0 || type == 0) return nullptr;
  return create(static_cast<size_t>(width), static_cast<size_t>(height), static_cast<uint32_t>(type));
}

PixelBufferRef PixelBufferPool::createPixelBuffer() {
  std::lock_guard lock(mutex_);
  // Iterating by reference matters: a copy would raise the use count to 2 and no buffer would look
  // free.
  for (const auto& buffer : buffers_)
    if (buffer.use_count() == 1 && !buffer->isLocked()) {
      for (const auto& [key, value] : buffer->attachments()) buffer->removeAttachment(key);
      return buffer;
    }
  auto buffer = PixelBuffer::create(width_, height_, pixelFormatType_);
  if (buffer) buffers_.push_back(buffer);
  return buffer;
}

size_t PixelBufferPool::bufferCount() const {
  std::lock_guard lock(mutex_);
  return buffers_.size();
}

void PixelBufferPool::flush() {
  std::lock_guard lock(mutex_);
  std::erase_if(buffers_, [](const PixelBufferRef& buffer) { return buffer.use_count() == 1; });
}

}  // namespace platform
