#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "media/time_imaging/image/AVMImage.h"

using platform::FourCharCode;
using platform::PixelBuffer;
using platform::PixelBufferRef;

namespace {

// A buffer of random bytes with rows padded to a multiple of 16 bytes.
PixelBufferRef randomBuffer(size_t width, size_t height, uint32_t format, unsigned seed) {
  PixelBufferRef buffer = PixelBuffer::create(width, height, format);
  std::mt19937 random(seed);
  buffer->lockBaseAddress(0);
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  for (size_t i = 0; i < buffer->bytesPerRow() * height; ++i) base[i] = static_cast<uint8_t>(random());
  buffer->unlockBaseAddress(0);
  return buffer;
}

const uint8_t* pixelAt(const PixelBufferRef& buffer, size_t x, size_t y, size_t bytesPerPixel) {
  return static_cast<const uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow() + x * bytesPerPixel;
}

TEST(AVMImageResize, OnlyFourComponentLayoutsResize) {
  struct Case {
    uint32_t format;
    bool resizable;
  } cases[] = {{kAVMImageFormat_32ARGB, true}, {kAVMImageFormat_b64a, true},  {kAVMImageFormat_y416, true},
               {kAVMImageFormat_2vuy, false},  {kAVMImageFormat_v216, false}, {FourCharCode("BGRA"), false}};
  for (const Case& c : cases) {
    EXPECT_EQ(AVMImage::canResizeImagesWithPixelFormat(c.format), c.resizable);
    PixelBufferRef buffer = PixelBuffer::create(8, 8, c.format);
    EXPECT_EQ(AVMImage::lanczos3ResizedImageFromPixelBuffer(buffer, {4, 4}) != nullptr, c.resizable) << c.format;
  }
}

TEST(AVMImageResize, WholeRatiosPickSourcePixels) {
  // Same size reproduces the source; halving gives source pixel (2j, 2i):
  // every tap distance is whole and only the centre tap has weight.
  struct Case {
    uint32_t format;
    size_t bytesPerPixel;
    size_t width, height, outWidth, outHeight;
  } cases[] = {
      {kAVMImageFormat_32ARGB, 4, 1920, 1080, 960, 540},
      {kAVMImageFormat_32ARGB, 4, 33, 17, 33, 17},
      {kAVMImageFormat_y416, 8, 40, 20, 20, 10},
      {kAVMImageFormat_b64a, 8, 30, 12, 10, 4},
      {kAVMImageFormat_b64a, 8, 9, 5, 9, 5},
  };
  for (const Case& c : cases) {
    PixelBufferRef source = randomBuffer(c.width, c.height, c.format, 7);
    auto resized = AVMImage::lanczos3ResizedImageFromPixelBuffer(
        source, {static_cast<double>(c.outWidth), static_cast<double>(c.outHeight)});
    ASSERT_TRUE(resized);
    ASSERT_EQ(resized->dimensions(), platform::SizeMake(c.outWidth, c.outHeight));
    const size_t step = c.width / c.outWidth;
    bool equal = true;
    for (size_t i = 0; i < c.outHeight && equal; ++i) {
      for (size_t j = 0; j < c.outWidth && equal; ++j) {
        equal = std::memcmp(pixelAt(resized->pixelBuffer(), j, i, c.bytesPerPixel),
                            pixelAt(source, j * step, i * step, c.bytesPerPixel), c.bytesPerPixel) == 0;
        EXPECT_TRUE(equal) << c.format << " at " << j << "," << i;
      }
    }
  }
}

TEST(AVMImageResize, FirstColumnUsesOnlyTheFirstThreeSourceColumns) {
  PixelBufferRef source = randomBuffer(12, 4, kAVMImageFormat_32ARGB, 3);
  auto before = AVMImage::lanczos3ResizedImageFromPixelBuffer(source, {8, 4});
  source->lockBaseAddress(0);
  for (size_t y = 0; y < 4; ++y) std::memset(const_cast<uint8_t*>(pixelAt(source, 3, y, 4)), 0, 9 * 4);
  source->unlockBaseAddress(0);
  auto after = AVMImage::lanczos3ResizedImageFromPixelBuffer(source, {8, 4});
  for (size_t y = 0; y < 4; ++y) {
    EXPECT_EQ(std::memcmp(pixelAt(before->pixelBuffer(), 0, y, 4), pixelAt(after->pixelBuffer(), 0, y, 4), 4), 0);
  }
  // Output column 2 is centred on source column 3 and does change.
  EXPECT_NE(std::memcmp(pixelAt(before->pixelBuffer(), 2, 1, 4), pixelAt(after->pixelBuffer(), 2, 1, 4), 4), 0);
}

TEST(AVMImageResize, OvershootIsClampedAtSharpEdges) {
  // Columns alternate between all-zero and full-scale pixels: the negative
  // lobes overshoot, and results must stay within 0 … maximum without
  // wrapping. Full-scale pixels whose neighbours are full-scale stay full.
  for (uint32_t format : {kAVMImageFormat_32ARGB, kAVMImageFormat_b64a}) {
    const size_t bpp = format == kAVMImageFormat_32ARGB ? 4 : 8;
    PixelBufferRef source = PixelBuffer::create(30, 6, format);
    source->lockBaseAddress(0);
    for (size_t y = 0; y < 6; ++y) {
      for (size_t x = 0; x < 30; ++x) {
        std::memset(const_cast<uint8_t*>(pixelAt(source, x, y, bpp)), (x / 5) % 2 ? 0xFF : 0x00, bpp);
      }
    }
    source->unlockBaseAddress(0);
    auto resized = AVMImage::lanczos3ResizedImageFromPixelBuffer(source, {21, 6});
    ASSERT_TRUE(resized);
    // Output column 11 is centred on source column 15.71, just inside a
    // full band: the lobes overshoot above full scale, which is clamped.
    const uint8_t* full = pixelAt(resized->pixelBuffer(), 11, 2, bpp);
    for (size_t k = 0; k < bpp; ++k) EXPECT_EQ(full[k], 0xFF) << format;
    // Output column 3 is centred on 4.29, in the zero band next to an edge.
    const uint8_t* edge = pixelAt(resized->pixelBuffer(), 3, 2, bpp);
    EXPECT_LT(edge[bpp == 4 ? 1 : 2], 0x80) << format;  // red (high byte of the word)
  }
}

TEST(AVMImageResize, SizesAreTruncatedAndZeroIsRefused) {
  PixelBufferRef source = randomBuffer(64, 36, kAVMImageFormat_32ARGB, 5);
  auto resized = AVMImage::lanczos3ResizedImageFromPixelBuffer(source, {12.7, 7.2});
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->dimensions(), platform::SizeMake(12, 7));
  EXPECT_FALSE(AVMImage::lanczos3ResizedImageFromPixelBuffer(source, {0.5, 7}));
  EXPECT_FALSE(AVMImage::lanczos3ResizedImageFromPixelBuffer(source, {12, 0}));
  // A geometry larger than the buffer would read outside it.
  EXPECT_FALSE(AVMImage::lanczos3ResizedImageFromPixelBuffer(source, {12, 7}, kAVMImageFormat_32ARGB, 65, 36));

  auto image = AVMImage::imageWithPixelBuffer(source);
  auto fromImage = AVMImage::lanczos3ResizedImageFromImage(image, {32, 18});
  ASSERT_TRUE(fromImage);
  EXPECT_EQ(fromImage->pixelFormat(), kAVMImageFormat_32ARGB);
}

}  // namespace
