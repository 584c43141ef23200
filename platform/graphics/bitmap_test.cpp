#include "platform/graphics/bitmap.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

Bitmap patternBitmap(size_t samples, size_t width, size_t height) {
  Bitmap bitmap;
  bitmap.width = width;
  bitmap.height = height;
  bitmap.samplesPerPixel = samples;
  bitmap.bitsPerPixel = samples * 8;
  bitmap.hasAlpha = samples == 2 || samples == 4;
  bitmap.bytesPerRow = width * samples;
  bitmap.bytes.resize(bitmap.bytesPerRow * height);
  for (size_t i = 0; i < bitmap.bytes.size(); ++i) bitmap.bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  return bitmap;
}

TEST(Bitmap, EncodesAndDecodesLosslessly) {
  for (size_t samples : {1u, 3u, 4u}) {
    Bitmap original = patternBitmap(samples, 5, 3);
    for (auto encode : {&EncodePNG, &EncodeTIFF}) {
      std::vector<uint8_t> data = encode(original);
      ASSERT_FALSE(data.empty()) << samples;
      std::optional<Bitmap> decoded = DecodeImageData(data.data(), data.size());
      ASSERT_TRUE(decoded) << samples;
      EXPECT_EQ(decoded->width, 5u);
      EXPECT_EQ(decoded->height, 3u);
      EXPECT_EQ(decoded->samplesPerPixel, samples);
      EXPECT_EQ(decoded->bitsPerPixel, samples * 8);
      EXPECT_FALSE(decoded->alphaFirst);
      EXPECT_EQ(decoded->bytes, original.bytes) << samples;
    }
  }
}

TEST(Bitmap, SixteenBitSamplesSurvive) {
  Bitmap deep;
  deep.width = 2;
  deep.height = 1;
  deep.samplesPerPixel = 3;
  deep.bitsPerPixel = 48;
  deep.bytesPerRow = 12;
  const uint16_t words[6] = {0, 1000, 65535, 300, 40000, 7};
  deep.bytes.assign(reinterpret_cast<const uint8_t*>(words), reinterpret_cast<const uint8_t*>(words) + 12);
  std::vector<uint8_t> png = EncodePNG(deep);
  std::optional<Bitmap> decoded = DecodeImageData(png.data(), png.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->bitsPerPixel, 48u);
  EXPECT_EQ(decoded->bytes, deep.bytes);
}

TEST(Bitmap, DamagedDataIsRefused) {
  Bitmap original = patternBitmap(4, 8, 8);
  std::vector<uint8_t> png = EncodePNG(original);
  const uint8_t garbage[] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_FALSE(DecodeImageData(garbage, sizeof garbage));
  EXPECT_FALSE(DecodeImageData(nullptr, 0));
  EXPECT_FALSE(DecodeImageData(png.data(), 20));  // truncated header
  EXPECT_FALSE(DecodeImageFile("/nonexistent/file.png"));
  Bitmap floating = original;
  floating.floatingPoint = true;
  EXPECT_TRUE(EncodePNG(floating).empty());
}

}  // namespace
}  // namespace platform
