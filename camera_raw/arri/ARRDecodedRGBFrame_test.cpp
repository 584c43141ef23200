/*
 * Checks both output formats of the frame builder against planes with known samples. One test
 * covers the 32-bit layout and refused input, the other the 64-bit layout and how long the pixel
 * memory lives.
 */
#include "camera_raw/arri/ARRDecodedRGBFrame.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/media/four_char_code.h"

namespace {

// Red grows by one per pixel, so a wrong offset shows up in the bytes; green and blue are
// constant.
ArriRaw::RgbImageDataTpl<uint16_t> Planes(uint32_t width, uint32_t height) {
  ArriRaw::RgbImageDataTpl<uint16_t> planes;
  planes.allocate(width, height);
  for (size_t i = 0; i < size_t(width) * height; ++i) {
    planes.channelData(0)[i] = uint16_t(0x1234 + i);
    planes.channelData(1)[i] = 0xABCD;
    planes.channelData(2)[i] = 0x00FF;
  }
  return planes;
}

TEST(ARRDecodedRGBFrameTest, BuildsArgbAndRefusesOtherFormats) {
  EXPECT_EQ(ARRDecodedRGBFrame::nativelyDecodedPixelFormat(), platform::FourCharCode("b48r"));
  auto planes = Planes(4, 2);
  const auto frame = ARRDecodedRGBFrame::rgbImageFrameFromRgbImageDataReference(
      platform::BoxedValue::valueWithPointer(&planes), platform::kPixelFormatType_32ARGB);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->numberOfDataPlanes(), 1u);
  EXPECT_EQ(frame->imageWidth(), 4.0);
  EXPECT_EQ(frame->imageHeight(), 2.0);
  ASSERT_NE(frame->pixelBuffer(), nullptr);
  EXPECT_EQ(frame->pixelBuffer()->bytesPerRow(), 16u);
  const auto* bytes = static_cast<const uint8_t*>(frame->dataPlanes()[0]);
  // Pixel 0 is 0x1234, 0xABCD, 0x00FF. Each sample keeps its high byte, so blue becomes 0x00: the
  // low byte is cut off, not rounded up.
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0x12);
  EXPECT_EQ(bytes[2], 0xAB);
  EXPECT_EQ(bytes[3], 0x00);

  ARRDecodedRGBFrame refused;
  EXPECT_FALSE(refused.buildFrameStructureFromRGBImageData(&planes, platform::FourCharCode("2vuy")));
  EXPECT_EQ(refused.pixelBuffer(), nullptr);
  EXPECT_EQ(ARRDecodedRGBFrame::rgbImageFrameFromRgbImageDataReference(nullptr, 32), nullptr);
}

// 'b64a' frames hold every 16-bit sample, and the memory lives as long as
// the pixel buffer, after the frame has gone.
TEST(ARRDecodedRGBFrameTest, Builds64BitFramesWhoseMemoryFollowsTheBuffer) {
  auto planes = Planes(3, 2);
  platform::PixelBufferRef kept;
  {
    const auto frame = ARRDecodedRGBFrame::rgbImageFrameFromRgbImageDataReference(
        platform::BoxedValue::valueWithPointer(&planes), platform::FourCharCode("b64a"));
    ASSERT_NE(frame, nullptr);
    // This second reference must be taken before the frame drops its own, or the pixels would go
    // with it.
    kept = frame->pixelBuffer();
    frame->destroyUnderlyingData();
    EXPECT_TRUE(frame->dataPlanes().empty());
  }
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->bytesPerRow(), 24u);
  // Pixel 5 is the last of the 3 by 2 picture. Rows are packed at 24 bytes, so it starts at byte
  // 40, and its red is 0x1234 + 5 = 0x1239.
  const auto* pixel = static_cast<const uint8_t*>(kept->baseAddress()) + 8 * 5;
  const uint8_t expected[8] = {0xFF, 0xFF, 0x12, 0x39, 0xAB, 0xCD, 0x00, 0xFF};
  EXPECT_EQ(std::memcmp(pixel, expected, 8), 0);
}

}  // namespace
