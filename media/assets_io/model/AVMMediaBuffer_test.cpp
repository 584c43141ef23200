/*
 * Checks the times, media type and ownership of media buffers. Ownership is observed through the
 * reference count of a sample buffer, before, during and after a media buffer wraps it. The copy
 * test fills a pixel buffer with a known pattern and compares the copy's visible bytes with it.
 */
#include "media/assets_io/model/AVMMediaBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

using platform::FourCharCode;

namespace {

// Duration is 1/25 and presentation time 2/25; they differ so that a mix-up of the two would show.
// The pixel buffer is handed out only to callers who ask for it.
platform::SampleBufferRef VideoSample(platform::PixelBufferRef* pixelsOut = nullptr) {
  auto pixels = platform::PixelBuffer::create(8, 4, FourCharCode("2vuy"));
  if (pixelsOut) *pixelsOut = pixels;
  return platform::SampleBuffer::createForImageBuffer(
      pixels, {platform::MediaTimeMake(1, 25), platform::MediaTimeMake(2, 25), platform::kMediaTimeInvalid});
}

}  // namespace

TEST(AVMMediaBuffer, PlainBufferIsTimedAtZero) {
  auto buffer = AVMMediaBuffer::mediaBuffer();
  EXPECT_EQ(platform::MediaTimeCompare(buffer->pts(), platform::kMediaTimeZero), 0);
  EXPECT_EQ(platform::MediaTimeCompare(buffer->duration(), platform::kMediaTimeZero), 0);
  // No offset is marked by an invalid time, not by zero, which would be a valid offset.
  EXPECT_FALSE(platform::MediaTimeIsValid(buffer->ptsOffset()));
  EXPECT_EQ(buffer->mediaType(), "");
}

TEST(AVMFoundationMediaBuffer, ReleaseFlagDecidesOwnership) {
  auto sample = VideoSample();
  ASSERT_TRUE(sample);
  // The count is compared with this starting value and not with 1, so references held elsewhere do
  // not matter.
  const long before = sample.use_count();
  {
    auto borrowed = AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(sample, false);
    EXPECT_EQ(sample.use_count(), before);
    // The strong reference returned here is a temporary that ends with the statement, so the count
    // is back at its starting value afterwards.
    EXPECT_EQ(borrowed->sampleBuffer(), sample);
    EXPECT_EQ(platform::MediaTimeCompare(borrowed->pts(), platform::MediaTimeMake(2, 25)), 0);
    EXPECT_EQ(borrowed->mediaType(), platform::kAVMediaTypeVideo);
  }
  EXPECT_EQ(sample.use_count(), before);
  auto owning = AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(sample, true);
  EXPECT_EQ(sample.use_count(), before + 1);
  owning.reset();
  EXPECT_EQ(sample.use_count(), before);
  // A borrowed sample buffer that its owner lets go is gone, not dangling.
  std::weak_ptr<platform::SampleBuffer> watch = sample;
  auto borrowed = AVMFoundationMediaBuffer::mediaBufferWithSampleBufferRef(sample, false);
  sample.reset();
  // Shows that the test held the last strong reference. Otherwise the sample buffer would live on
  // and the next check would prove nothing.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(borrowed->sampleBuffer(), nullptr);
}

TEST(AVMFoundationMediaBuffer, IndependentPixelBufferMakesAVideoBuffer) {
  platform::PixelBufferRef pixels;
  auto sample = VideoSample(&pixels);
  auto buffer = AVMFoundationMediaBuffer::mediaBufferWithIndependentPixelBuffer(pixels, sample);
  auto video = std::dynamic_pointer_cast<AVMFoundationVideoMediaBuffer>(buffer);
  ASSERT_TRUE(video);
  EXPECT_TRUE(video->manuallyRelease());
  EXPECT_EQ(video->pixelBufferToFree(), pixels);
  EXPECT_EQ(video->mediaType(), platform::kAVMediaTypeVideo);
}

TEST(AVMFoundationMediaBuffer, CopiedPixelBufferIsADifferentBufferWithTheSameContents) {
  auto source = platform::PixelBuffer::create(8, 4, FourCharCode("2vuy"));
  ASSERT_TRUE(source);
  source->lockBaseAddress(0);
  auto* bytes = static_cast<uint8_t*>(source->baseAddress());
  // Fills the row padding too. Values wrap at 256: i = 37 gives 259, which is stored as 3.
  for (size_t i = 0; i < source->bytesPerRow() * 4; ++i) bytes[i] = uint8_t(i * 7);
  source->unlockBaseAddress(0);
  // The presentation time is five frames of 1001/30000, so it can't be mistaken for the duration
  // or for zero.
  const platform::SampleTimingInfo timing{platform::MediaTimeMake(1001, 30000), platform::MediaTimeMake(5005, 30000),
                                          platform::kMediaTimeInvalid};
  auto buffer = std::dynamic_pointer_cast<AVMFoundationVideoMediaBuffer>(
      AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(source, timing));
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->mediaType(), platform::kAVMediaTypeVideo);
  EXPECT_EQ(platform::MediaTimeCompare(buffer->pts(), timing.presentationTimeStamp), 0);
  EXPECT_EQ(platform::MediaTimeCompare(buffer->duration(), timing.duration), 0);
  auto copy = buffer->pixelBufferToFree();
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, source);
  copy->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  source->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  for (size_t row = 0; row < 4; ++row) {
    // Rows are compared one at a time because the two buffers may have different row lengths. Only
    // 16 bytes count, 8 pixels of 2 bytes each in "2vuy"; padding after them is ignored.
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(copy->baseAddress()) + row * copy->bytesPerRow(),
                          static_cast<uint8_t*>(source->baseAddress()) + row * source->bytesPerRow(), 16),
              0);
  }
  copy->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  source->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  EXPECT_FALSE(AVMFoundationMediaBuffer::mediaBufferCopiedFromPixelBuffer(nullptr, timing));
}
