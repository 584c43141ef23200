/*
 * Converts a small ARGB picture with padded rows into a new image and checks its format and bytes,
 * then checks that two unsuitable converters give no image.
 */
#include "media/time_imaging/image/AVMPixelConverterImage.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(AVMPixelConverterImage, ConvertsIntoANewImage) {
  auto converter =
      AVMPixelConverter::pixelConverterWithInputPixelFormat(kAVMPixelFormat_32ARGB, kAVMPixelFormat_32ARGB, false);
  ASSERT_TRUE(converter->conversionMethod());
  // Two rows of three 4-byte pixels; the values run from 0 to 207 without repeating, so a
  // misplaced byte shows.
  std::vector<uint8_t> pixels(4 * 3 * 2);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 9);
  // Source rows padded to 16 bytes.
  std::vector<uint8_t> padded(16 * 2, 0xEE);
  std::memcpy(padded.data(), pixels.data(), 12);
  std::memcpy(padded.data() + 16, pixels.data() + 12, 12);
  auto image = AVMPixelConverterCoreVideoCapableImageFromSourceDataPlanes(*converter, {padded.data()}, {16}, {3, 2});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelFormat(), kAVMImageFormat_32ARGB);
  // One comparison over all 24 bytes holds only if the image's rows are packed and the four 0xEE
  // bytes ending each source row were left out.
  EXPECT_EQ(std::memcmp(image->dataPlanes()[0], pixels.data(), pixels.size()), 0);

  // No function, or an output that is not a platform layout: no image.
  auto none = AVMPixelConverter::pixelConverterWithInputPixelFormat(kAVMPixelFormat_2vuy, kAVMPixelFormat_2vuy, false);
  EXPECT_FALSE(AVMPixelConverterCoreVideoCapableImageFromSourceDataPlanes(*none, {padded.data()}, {16}, {3, 2}));
  auto planar =
      AVMPixelConverter::pixelConverterWithInputPixelFormat(kAVMPixelFormat_2vuy, kAVMPixelFormat_p442, false);
  EXPECT_FALSE(AVMPixelConverterCoreVideoCapableImageFromSourceDataPlanes(*planar, {padded.data()}, {16}, {2, 2}));
}

}  // namespace
