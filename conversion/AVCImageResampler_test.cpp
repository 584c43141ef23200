/*
 * Runs one sample buffer per pixel format through the choice of resampler, then scales a picture
 * with the one chosen to show that it works and not merely exists.
 */
#include "conversion/AVCImageResampler.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ffmpeg_access/FFMImageTransformer.h"
#include "platform/media/format_description.h"

TEST(AVCImageResampler, ChoiceByPixelFormat) {
  const auto details = AVMImageResizeDetails::resizeDetailsWithOriginalDimensions({64, 32}, {32, 16}, 0);
  enum class Kind { FFmpeg, Lanczos, None };
  const std::pair<uint32_t, Kind> cases[] = {
      {kAVMImageFormat_32ARGB, Kind::FFmpeg},       {kAVMImageFormat_2vuy, Kind::FFmpeg},
      {kAVMImageFormat_y416, Kind::Lanczos},        {kAVMImageFormat_b64a, Kind::Lanczos},
      {platform::FourCharCode("420v"), Kind::None},
  };
  for (const auto& [format, kind] : cases) {
    SCOPED_TRACE(platform::FourCharCodeString(format));
    auto sample = platform::PixelBuffer::create(64, 32, format);
    ASSERT_TRUE(sample);
    const auto chosen = AVCImageResampler::imageResamplerForSamplePixelBuffer(sample, details);
    if (kind == Kind::None) {
      EXPECT_FALSE(chosen);
      // A format without a resampler has nothing more to check, and chosen is null here.
      continue;
    }
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->resizeOptions(), details);
    const auto resampler = chosen->imageResampler();
    // Both casts are checked for each format, so the expected class must match and the other must
    // not.
    EXPECT_EQ(static_cast<bool>(std::dynamic_pointer_cast<FFMImageTransformer>(resampler)), kind == Kind::FFmpeg);
    EXPECT_EQ(static_cast<bool>(std::dynamic_pointer_cast<AVMImageResampler>(resampler)), kind == Kind::Lanczos);
    sample->lockBaseAddress(0);
    // Fills whole rows, padding included. The formats that get this far are packed, so plane 0 is
    // the entire picture.
    std::memset(sample->baseAddressOfPlane(0), 0x80, sample->bytesPerRowOfPlane(0) * sample->height());
    sample->unlockBaseAddress(0);
    const auto image = chosen->resampledImageFromPixelBuffer(sample);
    ASSERT_TRUE(image);
    // The size comes from the resize details, which halve 64 by 32.
    EXPECT_EQ(image->dimensions().width, 32);
    EXPECT_EQ(image->dimensions().height, 16);
  }
  // Without a sample there is no format to choose by.
  EXPECT_FALSE(AVCImageResampler::imageResamplerForSamplePixelBuffer(nullptr, details));
  EXPECT_FALSE(AVCImageResampler::imageTransformerForInputImagesWithQTPixelFormat(kAVMImageFormat_32ARGB,
                                                                                  kAVMImageFormat_32ARGB, details));
}
