/*
 * Exercises AVMImage against real in-memory pixel buffers: ownership, copying, blend maps, format
 * facts, creation and filling. Each test builds its own images, so no state passes between tests.
 * The two helpers at the top write a known pattern and read a buffer back as plain bytes, which
 * lets whole buffers, row padding included, be compared with one equality. ASSERT forms guard
 * results that later lines dereference, since a failed ASSERT leaves the test at once, while
 * EXPECT forms let the remaining checks run.
 */
#include "media/time_imaging/image/AVMImage.h"

#include <gtest/gtest.h>

#include <cstring>

using platform::FourCharCode;
using platform::PixelBuffer;
using platform::PixelBufferPlane;
using platform::PixelBufferRef;

namespace {

// The result spans bytesPerRow × height, so padding counts in every comparison made with it. The
// bytes are copied out while the lock is held, so the vector stays valid after the unlock and
// after the buffer is gone. It reads from the single base address; the tests of two-plane buffers
// go through the per-plane addresses instead.
std::vector<uint8_t> bytesOf(const PixelBufferRef& buffer) {
  buffer->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  const auto* base = static_cast<const uint8_t*>(buffer->baseAddress());
  std::vector<uint8_t> bytes(base, base + buffer->bytesPerRow() * buffer->height());
  buffer->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return bytes;
}

// Writes padding as well as pixels. Because 13 is odd, the values repeat only after 256 bytes, so
// a shifted or skipped stretch shows up: bytes 0, 1, 2 become 1, 14, 27, and byte 20 becomes 261
// mod 256 = 5.
void fillPattern(const PixelBufferRef& buffer) {
  buffer->lockBaseAddress(0);
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  for (size_t i = 0; i < buffer->bytesPerRow() * buffer->height(); ++i) base[i] = static_cast<uint8_t>(i * 13 + 1);
  buffer->unlockBaseAddress(0);
}

TEST(AVMImage, BitsPerComponentIsCachedFromTheBuffer) {
  AVMImage image;
  // Without a buffer the answer is the sentinel INT64_MAX, not 0, so callers can't use it as a
  // depth unchecked.
  EXPECT_EQ(image.bitsPerComponent(), static_cast<uint64_t>(INT64_MAX));
  image.setPixelBuffer(PixelBuffer::create(2, 2, kAVMImageFormat_32ARGB));
  EXPECT_EQ(image.bitsPerComponent(), 8u);
  image.setPixelBuffer(PixelBuffer::create(2, 2, kAVMImageFormat_b64a));
  // b64a has 16 bits by the format table in the next test, yet 8 is expected here: the value taken
  // from the first buffer outlives the change of buffer.
  EXPECT_EQ(image.bitsPerComponent(), 8u);
}

TEST(AVMImage, FormatDescriptions) {
  struct Case {
    // Depth alone doesn't settle the blend map format: v210 and v410 both have 10 bits but expect
    // different ones. The unknown code zzzz pins the fallbacks: 8 bits, no alpha, neither RGB nor
    // YUV, and the 32ARGB blend map.
    uint32_t format;
    uint64_t bits;
    bool alpha, rgb, yuv;
    uint32_t blendMapFormat;
  } cases[] = {
      {kAVMImageFormat_32ARGB, 8, true, true, false, kAVMImageFormat_32ARGB},
      {kAVMImageFormat_2vuy, 8, false, false, true, kAVMImageFormat_32ARGB},
      {kAVMImageFormat_v216, 16, false, false, true, kAVMImageFormat_b64a},
      {kAVMImageFormat_y416, 16, true, false, true, kAVMImageFormat_b64a},
      {kAVMImageFormat_b64a, 16, true, true, false, kAVMImageFormat_b64a},
      {FourCharCode("v210"), 10, false, false, true, kAVMImageFormat_b64a},
      // 10-bit components in 32-bit blocks take the 8-bit blend map.
      {FourCharCode("v410"), 10, false, false, true, kAVMImageFormat_32ARGB},
      {FourCharCode("R10k"), 10, false, true, false, kAVMImageFormat_32ARGB},
      {FourCharCode("zzzz"), 8, false, false, false, kAVMImageFormat_32ARGB},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AVMImage::bitsPerComponentForFormat(c.format), c.bits) << c.format;
    EXPECT_EQ(AVMImage::pixelFormatSupportsAlpha(c.format), c.alpha) << c.format;
    EXPECT_EQ(AVMImage::pixelFormatIsRGB(c.format), c.rgb) << c.format;
    EXPECT_EQ(AVMImage::pixelFormatIsYUV(c.format), c.yuv) << c.format;
    EXPECT_EQ(AVMImage::argbBlendMapPixelTypeNeededForFinalOutputPixelFormatType(c.format), c.blendMapFormat);
  }
}

TEST(AVMImage, WrapperGivesBackItsReferenceOnce) {
  int released = 0;
  static uint8_t memory[16];
  // A stride of 8 is 2 pixels × 4 bytes, so the two rows fill the 16 bytes of memory exactly. The
  // callback counts how often the buffer lets go of them.
  PixelBufferRef buffer = PixelBuffer::createWithBytes(2, 2, kAVMImageFormat_32ARGB, memory, 8,
                                                       [&](const std::vector<PixelBufferPlane>&) { ++released; });
  // The move matters: if the local kept its reference, the buffer would outlive invalidateImage
  // and the count would still be 0 below.
  auto image = AVMImage::imageWithPixelBuffer(std::move(buffer));
  EXPECT_TRUE(image->manuallyReleasePixelBuffer());
  EXPECT_EQ(image->dimensions(), platform::SizeMake(2, 2));
  EXPECT_EQ(image->pixelFormat(), kAVMImageFormat_32ARGB);
  // Asked for before the invalidation, so the count of 1 also shows that the wrapped picture
  // doesn't keep the buffer alive.
  ASSERT_TRUE(image->wrappedImage());
  image->invalidateImage();
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(image->destoyed());
  // Destroying and deleting an image that was already invalidated must not give the memory back a
  // second time.
  image->destroyUnderlyingData();
  image.reset();
  EXPECT_EQ(released, 1);
}

TEST(AVMImage, DestroyFreesEverythingAndMayRunTwice) {
  auto image = AVMImage::imageWithWidth(4, 2, kAVMImageFormat_32ARGB);
  ASSERT_TRUE(image);
  // Gives the image a blend map first, so that its absence after the destruction means something.
  image->buildBlendMap();
  ASSERT_TRUE(image->pixelAlphaBlendMap());
  image->destroyUnderlyingData();
  image->destroyUnderlyingData();
  EXPECT_TRUE(image->destoyed());
  EXPECT_FALSE(image->pixelBuffer());
  EXPECT_FALSE(image->wrappedImage());
  EXPECT_TRUE(image->dataPlanes().empty());
  EXPECT_TRUE(image->lineSizesOfDataPlanes().empty());
  EXPECT_FALSE(image->pixelAlphaBlendMap());
}

TEST(AVMImage, CopyIsAByteCopyWithoutBlendMap) {
  // A padded buffer: the copy keeps the padding.
  PixelBufferRef padded = PixelBuffer::create(3, 2, kAVMImageFormat_32ARGB);
  // Three pixels need 12 bytes; without a longer stride the padding comparison below would prove
  // nothing.
  ASSERT_GT(padded->bytesPerRow(), 12u);
  fillPattern(padded);
  auto original = AVMImage::imageWithPixelBuffer(padded);
  // One entry per pixel, 3 × 2 = 6. The copy is expected to drop this map but keep the underlying
  // bit depth set on the next line.
  original->setPixelAlphaBlendMap(std::vector<float>(6, 1.0f));
  original->setUnderlyingBitsPerComponent(8);
  auto copy = original->copy();
  ASSERT_TRUE(copy->pixelBuffer());
  EXPECT_NE(copy->pixelBuffer(), padded);
  EXPECT_EQ(copy->bytesPerRow(), padded->bytesPerRow());
  EXPECT_EQ(copy->numberOfDataPlanes(), 1u);
  EXPECT_EQ(bytesOf(copy->pixelBuffer()), bytesOf(padded));
  EXPECT_FALSE(copy->pixelAlphaBlendMap());
  EXPECT_EQ(copy->underlyingBitsPerComponent(), 8u);

  // The copy's buffer stays readable after the copy itself is gone.
  PixelBufferRef kept = copy->pixelBuffer();
  copy.reset();
  original.reset();
  EXPECT_EQ(bytesOf(kept), bytesOf(padded));

  // This image has a picture but no pixel buffer. Its copy is still an object, but an empty one:
  // the picture isn't carried over.
  auto pictureOnly = AVMImage::imageWithCIImage(platform::Image::withBitmap(platform::Bitmap::rgba8(2, 2)));
  auto emptyCopy = pictureOnly->copy();
  EXPECT_FALSE(emptyCopy->pixelBuffer());
  EXPECT_FALSE(emptyCopy->wrappedImage());
}

TEST(AVMImage, DeepCopyOfATwoPlaneBuffer) {
  PixelBufferRef planar = PixelBuffer::create(6, 4, FourCharCode("420v"));
  ASSERT_TRUE(planar && planar->isPlanar());
  planar->lockBaseAddress(0);
  for (size_t p = 0; p < 2; ++p) {
    // Plane 0 is filled with 7 and plane 1 with 8, so swapped planes or a plane copied twice would
    // be noticed.
    std::memset(planar->baseAddressOfPlane(p), static_cast<int>(p + 7),
                planar->bytesPerRowOfPlane(p) * planar->heightOfPlane(p));
  }
  planar->unlockBaseAddress(0);
  PixelBufferRef copy;
  ASSERT_TRUE(AVMImage::copyContentsOfPixelBuffer(planar, &copy));
  // A copied planar image keeps every plane.
  auto imageCopy = AVMImage::imageWithPixelBuffer(planar)->copy();
  ASSERT_TRUE(imageCopy->pixelBuffer());
  EXPECT_EQ(imageCopy->numberOfDataPlanes(), 2u);
  EXPECT_EQ(static_cast<uint8_t*>(imageCopy->dataPlanes()[1])[0], 8);
  ASSERT_EQ(copy->planeCount(), 2u);
  for (size_t p = 0; p < 2; ++p) {
    EXPECT_EQ(copy->widthOfPlane(p), planar->widthOfPlane(p));
    EXPECT_EQ(copy->heightOfPlane(p), planar->heightOfPlane(p));
    // Equal strides and heights are what let the memcmp below use one length for both buffers,
    // padding included.
    EXPECT_EQ(copy->bytesPerRowOfPlane(p), planar->bytesPerRowOfPlane(p));
    EXPECT_NE(copy->baseAddressOfPlane(p), planar->baseAddressOfPlane(p));
    EXPECT_EQ(std::memcmp(copy->baseAddressOfPlane(p), planar->baseAddressOfPlane(p),
                          copy->bytesPerRowOfPlane(p) * copy->heightOfPlane(p)),
              0);
  }
}

TEST(AVMImage, BlendMapIsAlphaOverMaximum) {
  auto argb = AVMImage::imageWithWidth(3, 2, kAVMImageFormat_32ARGB);
  const uint8_t alphas[6] = {0, 255, 51, 102, 1, 254};
  // 3 × 2 pixels × 4 bytes = 24. The colour bytes hold 9, a value absent from the alphas, so
  // reading the wrong component can't pass.
  std::vector<uint8_t> pixels(24, 9);
  // Alpha is the first byte of a pixel: pixel 2 puts 51 at byte 8, and its map entry becomes 51 ÷
  // 255 = 0.2.
  for (int i = 0; i < 6; ++i) pixels[i * 4] = alphas[i];
  ASSERT_TRUE(argb->copyBytesIntoUnderlyingPixelBuffer(pixels.data(), pixels.size()));
  argb->buildBlendMap();
  ASSERT_EQ(argb->pixelAlphaBlendMapCount(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(argb->pixelAlphaBlendMap()[i], static_cast<float>(alphas[i] / 255.0));

  auto yuv = AVMImage::imageWithWidth(3, 2, kAVMImageFormat_2vuy);
  yuv->buildBlendMap();
  // 2vuy carries no alpha, so building leaves no map; one can still be taken from another image,
  // as the next step does.
  EXPECT_FALSE(yuv->pixelAlphaBlendMap());
  yuv->copyBlendMapFromImage(argb);
  ASSERT_EQ(yuv->pixelAlphaBlendMapCount(), 6u);
  EXPECT_EQ(yuv->pixelAlphaBlendMap()[1], 1.0f);
  // The source here never built a map, and copying from it must clear the six entries held so far,
  // not leave them in place.
  yuv->copyBlendMapFromImage(AVMImage::imageWithWidth(3, 2, kAVMImageFormat_32ARGB));
  EXPECT_FALSE(yuv->pixelAlphaBlendMap());
}

TEST(AVMImage, CopyBytesChecksTheSize) {
  auto image = AVMImage::imageWithWidth(2, 2, kAVMImageFormat_32ARGB);
  std::vector<uint8_t> bytes(17, 1);
  // The image holds 2 × 2 × 4 = 16 bytes, so 17 is refused and 16 accepted. An image without a
  // buffer refuses even one byte.
  EXPECT_FALSE(image->copyBytesIntoUnderlyingPixelBuffer(bytes.data(), 17));
  EXPECT_TRUE(image->copyBytesIntoUnderlyingPixelBuffer(bytes.data(), 16));
  EXPECT_FALSE(AVMImage().copyBytesIntoUnderlyingPixelBuffer(bytes.data(), 1));
}

TEST(AVMImage, FitTests) {
  auto image = AVMImage::imageWithWidth(100, 50, kAVMImageFormat_32ARGB);
  const platform::Rect box = platform::RectMake(0, 0, 1920, 1080);
  // 1820 + 100 = 1920 and 1030 + 50 = 1080, so touching the far edges still fits; one more pixel
  // to the right gives 1921 and fails. In the last case the size would fit, but the origin lies
  // left of the box.
  EXPECT_TRUE(image->imageCanFitWithinBoundingBox(box, {1820, 1030}));
  EXPECT_FALSE(image->imageCanFitWithinBoundingBox(box, {1821, 0}));
  EXPECT_FALSE(AVMImage::frameCanFitWithinBoundingBox(box, platform::RectMake(-1, 0, 10, 10)));
}

TEST(AVMImageCreation, FormatsAndPlaneGeometry) {
  EXPECT_FALSE(AVMImage::imageWithWidth(16, 16, FourCharCode("zzzz")));
  EXPECT_FALSE(AVMImage::imageWithWidth(16, 16, FourCharCode("p442")));  // planar without a layout
  EXPECT_FALSE(AVMImage::imageWithWidth(0, 16, kAVMImageFormat_2vuy));

  auto planar = AVMImage::imageWithWidth(1920, 1080, FourCharCode("420v"));
  ASSERT_TRUE(planar);
  EXPECT_EQ(planar->numberOfDataPlanes(), 2u);
  // The chroma plane is 960 samples wide with two bytes each, Cb and Cr, so its lines are as long
  // as the luma lines, while its height is halved to 540.
  EXPECT_EQ(planar->lineSizesOfDataPlanes(), (std::vector<uint64_t>{1920, 1920}));
  EXPECT_EQ(planar->pixelBuffer()->heightOfPlane(0), 1080u);
  EXPECT_EQ(planar->pixelBuffer()->heightOfPlane(1), 540u);
  EXPECT_EQ(planar->pixelBuffer()->widthOfPlane(1), 960u);
  EXPECT_FALSE(AVMImage::imageWithWidth(16, 16, FourCharCode("420v"), platform::Dictionary{}));
  // The cast picks the overload that takes source bytes. Both this one and the dictionary overload
  // are expected to give no image for the planar format that the plain overload accepts.
  EXPECT_FALSE(AVMImage::imageWithWidth(16, 16, FourCharCode("420v"), static_cast<const void*>(nullptr)));

  auto y416 = AVMImage::imageWithWidth(1920, 2, kAVMImageFormat_y416);
  // 1920 pixels × 4 components × 2 bytes = 15360.
  EXPECT_EQ(y416->bytesPerRow(), 15360u);
  EXPECT_TRUE(y416->manuallyReleasePixelBuffer());
  EXPECT_TRUE(y416->wrappedImage());

  std::vector<uint8_t> source(4 * 2 * 3);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
  auto copied = AVMImage::imageWithWidth(4, 3, kAVMImageFormat_2vuy, source.data());
  ASSERT_TRUE(copied);
  // Equality with the 24 source bytes also requires rows of exactly 8 bytes, since padding would
  // lengthen the result.
  EXPECT_EQ(bytesOf(copied->pixelBuffer()), source);
}

TEST(AVMImageCreation, BufferFills) {
  std::vector<uint8_t> plane(6 * 3, 0);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = static_cast<uint8_t>(i + 1);
  const void* planes[1] = {plane.data()};
  PixelBufferRef buffer;
  ASSERT_TRUE(AVMImage::fillEssenceOfPixelBufferRef(&buffer, planes, 3, 3, kAVMImageFormat_2vuy));
  // An odd width isn't rounded up to a pixel pair: 3 × 2 bytes = 6.
  EXPECT_EQ(buffer->bytesPerRow(), 6u);
  EXPECT_EQ(bytesOf(buffer), plane);

  // Each plane is read for its own height only (the chroma plane holds half
  // the rows); reading the image height from it would overrun the caller.
  std::vector<uint8_t> luma(8 * 4, 1), chroma(8 * 2, 2);
  const void* biPlanes[2] = {luma.data(), chroma.data()};
  PixelBufferRef planar;
  ASSERT_TRUE(AVMImage::fillEssenceOfPixelBufferRef(&planar, biPlanes, 8, 4, FourCharCode("420f")));
  EXPECT_EQ(planar->heightOfPlane(1), 2u);
  // Byte 15 is the last of the 8 × 2 chroma bytes, so the plane was filled to its end.
  EXPECT_EQ(static_cast<uint8_t*>(planar->baseAddressOfPlane(1))[15], 2);
  EXPECT_FALSE(AVMImage::fillEssenceOfPixelBufferRef(&planar, 8, 4, FourCharCode("P210")));
}

TEST(AVMImageCreation, BlackImages) {
  struct Case {
    uint32_t format;
    double width;
    // Bytes of one row; every image is two rows high, so the loop expects this sequence twice with
    // no padding between. For 2vuy at width 3 that is 12 bytes.
    std::vector<uint8_t> row;
  } cases[] = {
      {kAVMImageFormat_y416, 2, {0xFF, 0xFF, 0, 0, 0, 0x80, 0, 0x80, 0xFF, 0xFF, 0, 0, 0, 0x80, 0, 0x80}},
      // The last pixel of an odd-width 4:2:2 row is black as well.
      {kAVMImageFormat_2vuy, 3, {128, 0, 128, 0, 128, 0}},
      {kAVMImageFormat_v216, 3, {0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0}},
      {kAVMImageFormat_32ARGB, 2, {255, 0, 0, 0, 255, 0, 0, 0}},
      {kAVMImageFormat_b64a, 1, {0xFF, 0xFF, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto image = AVMImage::blackImageWithDimensions({c.width, 2}, c.format);
    ASSERT_TRUE(image) << c.format;
    std::vector<uint8_t> expected = c.row;
    expected.insert(expected.end(), c.row.begin(), c.row.end());
    EXPECT_EQ(bytesOf(image->pixelBuffer()), expected) << c.format;
  }
  // v210 is a format the class can describe, but no black image is made for it. A width of 0.5 is
  // above zero yet holds no whole pixel, and is refused too.
  EXPECT_FALSE(AVMImage::blackImageWithDimensions({16, 16}, FourCharCode("v210")));
  EXPECT_FALSE(AVMImage::blackImageWithDimensions({0.5, 16}, kAVMImageFormat_2vuy));
}

}  // namespace
