/*
 * Checks the pictures made from text and plain colours by reading their pixels, sizes, formats and
 * blend maps. Expected text sizes are measured with a separate text line in the same font instead
 * of being fixed numbers, so they follow the font metrics of the machine. The averaging pass is
 * also run alone on hand-made pixel groups, where each result can be calculated. The sample word
 * test goes through the shared user defaults, so it clears its key before and after use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "platform/foundation/user_defaults.h"

using platform::FourCharCode;

namespace {

// Opaque white glyphs: a fully covered pixel has alpha 1, which the blend map test relies on for
// its largest value.
platform::TextAttributes attributesOfSize(double size) {
  platform::TextAttributes attributes;
  attributes.fontName = "Lucida Grande";
  attributes.pointSize = size;
  attributes.foregroundColor = {1, 1, 1, 1};
  return attributes;
}

// An odd measured width is needed to see the extra column: 41 becomes 42, and at four bytes per
// pixel a row takes 168 bytes.
TEST(AVMImageText, WidthIsRoundedUpToAnEvenNumber) {
  // Find a size at which the text is between 40 and 41 pixels wide.
  double size = 0;
  for (double s = 8; s < 60 && size == 0; s += 0.25) {
    auto line = platform::TextLine::create("Timecode", attributesOfSize(s));
    // The width is narrowed to float before rounding up, as the renderer does, so both agree when
    // it lies close to a whole number.
    if (std::ceil(static_cast<float>(line->typographicWidth())) == 41.0f) size = s;
  }
  // Size 0 means that no step of the search gave 41, and the test would then prove nothing.
  ASSERT_GT(size, 0);
  auto image =
      AVMImage::imageFromText("Timecode", kAVMImageFormat_32ARGB, attributesOfSize(size), std::nullopt, 8.0, false);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->dimensions().width, 42);
  EXPECT_EQ(image->bytesPerRow(), 168u);
  auto line = platform::TextLine::create("Timecode", attributesOfSize(size));
  // Height is only rounded up; the even rule applies to the width alone.
  EXPECT_EQ(image->dimensions().height, std::ceil(static_cast<float>(line->ascent() + line->descent())));
}

TEST(AVMImageText, OutputFormatsOfTheSixArgumentForm) {
  struct Case {
    uint32_t format;
    bool blendMapFlag;
    uint32_t expectedFormat;
    // True only for "2vuy" with the flag set. The RGB formats return before the flag is looked at,
    // and the 16-bit Y'CbCr conversions ignore it.
    bool expectMap;
  } cases[] = {
      {kAVMImageFormat_32ARGB, true, kAVMImageFormat_32ARGB, false},
      {kAVMImageFormat_b64a, false, kAVMImageFormat_b64a, false},
      {kAVMImageFormat_2vuy, true, kAVMImageFormat_2vuy, true},
      {kAVMImageFormat_2vuy, false, kAVMImageFormat_2vuy, false},
      {kAVMImageFormat_y416, false, kAVMImageFormat_y416, false},
      {kAVMImageFormat_v216, true, kAVMImageFormat_v216, false},
  };
  for (const Case& c : cases) {
    auto image =
        AVMImage::imageFromText("10:00:00:00", c.format, attributesOfSize(30), std::nullopt, 8.0, c.blendMapFlag);
    ASSERT_TRUE(image) << c.format;
    EXPECT_EQ(image->pixelFormat(), c.expectedFormat);
    EXPECT_EQ(image->pixelAlphaBlendMap() != nullptr, c.expectMap) << c.format;
    if (c.expectMap) {
      const size_t count =
          static_cast<size_t>(image->dimensions().width) * static_cast<size_t>(image->dimensions().height);
      // The map holds one float per pixel, in contrast to the picture, where two pixels share a
      // four-byte group.
      ASSERT_EQ(image->pixelAlphaBlendMapCount(), count);
      // No background: pixels away from the glyphs are transparent.
      EXPECT_EQ(image->pixelAlphaBlendMap()[0], 0.0f);
      float largest = 0;
      for (size_t i = 0; i < count; ++i) largest = std::max(largest, image->pixelAlphaBlendMap()[i]);
      EXPECT_EQ(largest, 1.0f);
    }
  }
  // The smoothed and the unsmoothed "2vuy" images differ.
  auto plain = AVMImage::imageFromText("10:00", kAVMImageFormat_2vuy, attributesOfSize(30), std::nullopt, 8.0, true);
  auto smoothed =
      AVMImage::imageFromText("10:00", kAVMImageFormat_2vuy, attributesOfSize(30), std::nullopt, 8.0, false);
  // Asking for a blend map skips the averaging pass, so the flag changes the colour bytes as well
  // as the map. Both pictures have the same size, because the text and font are the same.
  EXPECT_NE(std::memcmp(plain->dataPlanes()[0], smoothed->dataPlanes()[0],
                        plain->bytesPerRow() * static_cast<size_t>(plain->dimensions().height)),
            0);
}

TEST(AVMImageText, FourArgumentForm) {
  // A layout without a conversion keeps the 32-bit ARGB picture.
  auto argb = AVMImage::imageFromText("AB", FourCharCode("v210"), attributesOfSize(20), platform::Color{0, 0, 1, 1});
  ASSERT_TRUE(argb);
  EXPECT_EQ(argb->pixelFormat(), kAVMImageFormat_32ARGB);
  // A background colour fills every pixel: opaque blue where there is no glyph.
  const uint8_t* first = static_cast<const uint8_t*>(argb->dataPlanes()[0]);
  // Bytes are in the order A, R, G, B, so opaque blue reads 255, 0, 0, 255.
  EXPECT_EQ(std::vector<uint8_t>(first, first + 4), (std::vector<uint8_t>{255, 0, 0, 255}));
  for (uint32_t format : {kAVMImageFormat_y416, kAVMImageFormat_v216, kAVMImageFormat_2vuy}) {
    auto image = AVMImage::imageFromText("AB", format, attributesOfSize(20), std::nullopt);
    ASSERT_TRUE(image) << format;
    EXPECT_EQ(image->pixelFormat(), format);
    // This form has no blend map flag and builds none, even for "2vuy".
    EXPECT_FALSE(image->pixelAlphaBlendMap());
    EXPECT_EQ(image->dimensions(), argb->dimensions());
  }
  // Empty text gives no line or a width below 1, and the renderer refuses both.
  EXPECT_FALSE(AVMImage::imageFromText("", kAVMImageFormat_32ARGB, attributesOfSize(20), std::nullopt));
}

TEST(AVMImageText, MeanPassAveragesTheNeighbouringGroups) {
  // 2 × 2 groups: each output group is the mean of the other three.
  auto input = AVMImage::imageWithWidth(4, 2, kAVMImageFormat_2vuy);
  const uint8_t groups[16] = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 161};
  // Both rows are written in one go, which needs a row to be exactly 8 bytes, two groups without
  // padding.
  std::memcpy(input->dataPlanes()[0], groups, 16);
  auto output = AVMImage::interpolatedYUV422TextImageFromInputYUV422TextImage(input, nullptr, nullptr);
  ASSERT_TRUE(output);
  const auto* out = static_cast<const uint8_t*>(output->dataPlanes()[0]);
  for (int g = 0; g < 4; ++g) {
    for (int k = 0; k < 4; ++k) {
      int sum = 0;
      for (int other = 0; other < 4; ++other) {
        if (other != g) sum += groups[other * 4 + k];
      }
      // The mean is truncated. For the last byte of group 2 the others give 40 + 80 + 161 = 281,
      // and 281 / 3 is stored as 93, where rounding would give 94.
      EXPECT_EQ(out[g * 4 + k], sum / 3) << g << "," << k;
    }
  }
  // One group alone keeps its values.
  auto single = AVMImage::imageWithWidth(2, 1, kAVMImageFormat_2vuy);
  std::memcpy(single->dataPlanes()[0], groups, 4);
  auto kept = AVMImage::interpolatedYUV422TextImageFromInputYUV422TextImage(single, nullptr, nullptr);
  // Without neighbours the count is zero, so the pass copies the group instead of dividing.
  EXPECT_EQ(std::memcmp(kept->dataPlanes()[0], groups, 4), 0);
}

TEST(AVMImageText, BackgroundColourImages) {
  auto image = AVMImage::imageFromBackgroundColor(platform::Color{1, 0, 0, 1}, platform::RectMake(0, 0, 4.9, 2),
                                                  kAVMImageFormat_32ARGB);
  ASSERT_TRUE(image && image->pixelBuffer());
  // The box width of 4.9 is truncated to 4, unlike text widths, which are rounded up.
  EXPECT_EQ(image->dimensions(), platform::SizeMake(4, 2));
  const auto* px = static_cast<const uint8_t*>(image->dataPlanes()[0]);
  EXPECT_EQ(std::vector<uint8_t>(px, px + 4), (std::vector<uint8_t>{255, 255, 0, 0}));
  // A translucent colour arrives with straight alpha, as through PNG data.
  auto half = AVMImage::imageFromBackgroundColor(platform::Color{1, 0, 0, 0.5}, platform::RectMake(0, 0, 2, 2),
                                                 kAVMImageFormat_32ARGB);
  ASSERT_TRUE(half && half->pixelBuffer());
  const auto* halfPx = static_cast<const uint8_t*>(half->dataPlanes()[0]);
  // Alpha 0.5 × 255 = 127.5 rounds to 128. Red is also 128 while premultiplied, and dividing by
  // alpha brings it back to 255.
  EXPECT_EQ(std::vector<uint8_t>(halfPx, halfPx + 4), (std::vector<uint8_t>{128, 255, 0, 0}));
  auto clear = AVMImage::imageFromBackgroundColor(std::nullopt, platform::RectMake(0, 0, 2, 2), kAVMImageFormat_32ARGB);
  // No colour means white at alpha 0, so only the alpha byte is checked.
  EXPECT_EQ(static_cast<const uint8_t*>(clear->dataPlanes()[0])[0], 0);
}

TEST(AVMImageText, AttributedStringFormDrawsTheSampleWord) {
  auto defaults = platform::UserDefaults::standard();
  // Without a stored word there is nothing to draw and the answer is null, whatever string is
  // passed.
  defaults->removeObjectForKey(kAVMImageSampleWordKey);
  const platform::AttributedString ignored{"ignored", attributesOfSize(12)};
  EXPECT_EQ(AVMImage::imageFromAttributedString(ignored, kAVMImageFormat_32ARGB), nullptr);

  ASSERT_TRUE(defaults->setObject(platform::Value("Sample"), kAVMImageSampleWordKey));
  // Must match the font and size fixed inside imageFromAttributedString, otherwise the measured
  // size below would not be that of the picture.
  platform::TextAttributes times;
  times.fontName = "Times-Roman";
  times.pointSize = 54;
  auto line = platform::TextLine::create("Sample", times);
  ASSERT_TRUE(line);
  auto image = AVMImage::imageFromAttributedString(ignored, kAVMImageFormat_32ARGB);
  ASSERT_TRUE(image && image->pixelBuffer());
  // No even-width rule here.
  EXPECT_EQ(image->dimensions().width, std::ceil(static_cast<float>(line->typographicWidth())));
  EXPECT_EQ(image->dimensions().height, std::ceil(static_cast<float>(line->ascent() + line->descent())));
  // Black glyphs on a clear background: every pixel is clear or black.
  size_t opaque = 0;
  const auto* px = static_cast<const uint8_t*>(image->dataPlanes()[0]);
  for (size_t r = 0; r < static_cast<size_t>(image->dimensions().height); ++r) {
    for (size_t x = 0; x < static_cast<size_t>(image->dimensions().width); ++x) {
      // Rows are stepped by bytesPerRow, so padding at their ends is not read as pixels.
      const uint8_t* p = px + r * image->bytesPerRow() + 4 * x;
      if (p[0] == 255) ++opaque;
      // Partly covered edge pixels are included: their alpha varies, but the colour stays black.
      if (p[0] != 0) {
        EXPECT_EQ((std::vector<uint8_t>(p + 1, p + 4)), (std::vector<uint8_t>{0, 0, 0}));
      }
    }
  }
  // Guards against a blank picture, which would pass the loop above without a single colour check.
  EXPECT_GT(opaque, 0u);

  // The attributed string changes nothing; the flag reaches the bitmap conversion.
  auto other = AVMImage::imageFromAttributedString({"other text", attributesOfSize(30)}, kAVMImageFormat_32ARGB);
  ASSERT_TRUE(other);
  EXPECT_EQ(std::memcmp(other->dataPlanes()[0], image->dataPlanes()[0], image->bytesPerRow() * 8), 0);
  auto mapped = AVMImage::imageFromAttributedString(ignored, kAVMImageFormat_32ARGB, true);
  ASSERT_TRUE(mapped);
  // Unlike the six-argument text form, this one can attach a map to an ARGB picture.
  EXPECT_NE(mapped->pixelAlphaBlendMap(), nullptr);
  defaults->removeObjectForKey(kAVMImageSampleWordKey);
}

}  // namespace
