/*
 * Checks layout conversion, blur, scaling, aspect-fit placement and source-atop blending on small
 * pictures whose results can be worked out by hand. The solid helper builds flat-colour inputs,
 * and results are compared as top-down RGBA bytes.
 */
#include "platform/graphics/image.h"

#include <gtest/gtest.h>

#include <cstring>

namespace platform {
namespace {

Bitmap solid(size_t width, size_t height, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  Bitmap bitmap = Bitmap::rgba8(width, height);
  for (size_t i = 0; i < bitmap.bytes.size(); i += 4) {
    bitmap.bytes[i] = r;
    bitmap.bytes[i + 1] = g;
    bitmap.bytes[i + 2] = b;
    bitmap.bytes[i + 3] = a;
  }
  return bitmap;
}

TEST(Image, ViewsAnARGBPixelBufferAsRGBA) {
  auto buffer = PixelBuffer::create(2, 1, kPixelFormatType_32ARGB);
  ASSERT_TRUE(buffer);
  buffer->lockBaseAddress(0);
  // Two pixels in A, R, G, B order; each leading alpha, 10 and 50, has to end up last.
  const uint8_t argb[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  std::memcpy(buffer->baseAddress(), argb, 8);
  buffer->unlockBaseAddress(0);
  auto image = Image::withPixelBuffer(buffer);
  std::optional<Bitmap> bitmap = image->bitmap();
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(bitmap->bytes, (std::vector<uint8_t>{20, 30, 40, 10, 60, 70, 80, 50}));
  // The image itself is created for this layout; it is the conversion in bitmap() that refuses it.
  EXPECT_FALSE(Image::withPixelBuffer(PixelBuffer::create(2, 2, FourCharCode("2vuy")))->bitmap());
}

TEST(Image, BlurAndScaleKeepAUniformColour) {
  auto image = Image::withBitmap(solid(16, 8, 200, 100, 50, 255));
  auto blurred = image->gaussianBlurred(1.0);
  ASSERT_TRUE(blurred);
  // Holds only if the kernel weights sum to 1 and the edges are extended; otherwise the colour
  // would shift or the border darken.
  EXPECT_EQ(blurred->bitmap()->bytes, image->bitmap()->bytes);
  auto half = image->lanczosScaled(0.5);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->width(), 8u);
  EXPECT_EQ(half->height(), 4u);
  EXPECT_EQ(half->bitmap()->bytes, solid(8, 4, 200, 100, 50, 255).bytes);
  EXPECT_FALSE(image->lanczosScaled(0));
}

TEST(Image, BlurSpreadsAnEdge) {
  Bitmap bitmap = solid(8, 1, 0, 0, 0, 255);
  // Red steps from 0 to 255 between columns 3 and 4.
  for (size_t x = 4; x < 8; ++x) bitmap.bytes[x * 4] = 255;
  auto blurred = Image::withBitmap(bitmap)->gaussianBlurred(1.0)->bitmap();
  EXPECT_GT(blurred->bytes[3 * 4], 0);
  EXPECT_LT(blurred->bytes[4 * 4], 255);
  // Radius 1 reaches three columns, so column 0 sees nothing beyond column 3 and stays exactly 0.
  EXPECT_EQ(blurred->bytes[0], 0);
}

TEST(AspectFitImage, PlacesTheScaledPicture) {
  // 200 × 100 into 100 × 100: a 100 × 50 picture 25 rows from the bottom.
  auto fitted = AspectFitImage(*Image::withBitmap(solid(200, 100, 255, 0, 0, 255)), 100, 100);
  ASSERT_TRUE(fitted);
  std::optional<Bitmap> bitmap = fitted->bitmap();
  auto alphaAt = [&](size_t x, size_t row) { return bitmap->bytes[row * bitmap->bytesPerRow + x * 4 + 3]; };
  // The picture fills rows 25 to 74, so rows 24 and 75 are the first ones outside it.
  EXPECT_EQ(alphaAt(50, 24), 0);
  EXPECT_EQ(alphaAt(50, 25), 255);
  EXPECT_EQ(alphaAt(0, 74), 255);
  EXPECT_EQ(alphaAt(99, 74), 255);
  EXPECT_EQ(alphaAt(50, 75), 0);
  EXPECT_FALSE(AspectFitImage(*Image::withBitmap(solid(2, 2, 0, 0, 0, 0)), 0, 10));
}

TEST(Canvas, SourceAtopKeepsTheDestinationAlpha) {
  Canvas canvas(4, 1);
  // Blue covers columns 0 and 1 only, leaving columns 2 and 3 transparent for the second drawing.
  canvas.drawImage(*Image::withBitmap(solid(2, 1, 0, 0, 255, 255)), 0, 0, 2, 1, CompositeOperation::SourceOver, 1);
  canvas.drawImage(*Image::withBitmap(solid(4, 1, 255, 0, 0, 255)), 0, 0, 4, 1, CompositeOperation::SourceAtop, 0.5);
  const std::vector<uint8_t>& px = canvas.bitmap().bytes;
  EXPECT_NEAR(px[0], 128, 1);  // red at half opacity over blue
  EXPECT_NEAR(px[2], 127, 1);
  EXPECT_EQ(px[3], 255);
  // Byte 8 is where column 2 starts, at four bytes per pixel.
  EXPECT_EQ(px[8 + 3], 0);  // nothing where the destination was empty
  EXPECT_EQ(px[8], 0);
}

}  // namespace
}  // namespace platform
