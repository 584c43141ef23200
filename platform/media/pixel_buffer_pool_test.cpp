/*
 * Checks that the pool reuses released buffers, grows when all are held and shrinks on flush, and
 * that attributes or plain arguments it cannot allocate for give no pool. The reuse test follows
 * one pool through a fixed sequence of holds and releases.
 */
#include "platform/media/pixel_buffer_pool.h"

#include <gtest/gtest.h>

#include "platform/media/media_settings.h"

using namespace platform;

namespace {

TEST(PixelBufferPoolTest, BuffersComeBackOnceNoOneHoldsThem) {
  auto pool = PixelBufferPool::create(64, 32, FourCharCode("2vuy"), 2);
  ASSERT_TRUE(pool);
  EXPECT_EQ(pool->bufferCount(), 2u);
  auto first = pool->createPixelBuffer();
  auto second = pool->createPixelBuffer();
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  auto third = pool->createPixelBuffer();  // both held: a new one
  EXPECT_EQ(pool->bufferCount(), 3u);
  first->setAttachment(kPixelBufferYCbCrMatrixKey, "ITU_R_709_2");
  // A raw pointer remembers which buffer this was without keeping it in use.
  PixelBuffer* reused = first.get();
  first.reset();
  auto again = pool->createPixelBuffer();
  EXPECT_EQ(again.get(), reused);
  EXPECT_TRUE(again->attachments().empty());
  EXPECT_EQ(again->width(), 64u);
  EXPECT_EQ(again->pixelFormatType(), FourCharCode("2vuy"));
  // Now only the third buffer is free, as second and again still hold theirs, so flushing takes
  // the count from 3 to 2.
  third.reset();
  pool->flush();
  EXPECT_EQ(pool->bufferCount(), 2u);
}

TEST(PixelBufferPoolTest, AttributesNameTheBuffers) {
  auto pool = PixelBufferPool::createWithAttributes(
      Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(kPixelFormatType_32ARGB)},
                 {kCVPixelBufferWidthKey, Value(16)},
                 {kCVPixelBufferHeightKey, Value(8)}});
  ASSERT_TRUE(pool);
  // 16 pixels of 4 bytes need 64 bytes per row.
  EXPECT_EQ(pool->createPixelBuffer()->bytesPerRow() >= 64u, true);
  EXPECT_FALSE(PixelBufferPool::createWithAttributes(Dictionary{{kCVPixelBufferWidthKey, Value(16)}}));
  EXPECT_FALSE(PixelBufferPool::create(0, 8, kPixelFormatType_32ARGB));
  EXPECT_FALSE(PixelBufferPool::create(8, 8, FourCharCode("zzzz")));
}

}  // namespace
