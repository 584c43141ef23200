/*
 * Checks the fitting geometry against a table of worked results, then what survives copying and
 * archiving. Each table row goes through the four-argument factory, and the scaled size, origin,
 * crop box and output width are read back through the getters. The last test overwrites part of a
 * computed crop with fractional values, so a recalculation or a lost fraction would show.
 */
#include "media/time_imaging/image/AVMImageResizeDetails.h"

#include <gtest/gtest.h>

namespace {

// Bar offsets are half the spare room, lowered to an even number: for 1280 × 718 the spare height
// is 718 - 540 = 178, half of it is 89 and the origin is 88.
TEST(AVMImageResizeDetails, GeometryPerResizeType) {
  struct Case {
    int64_t type;
    platform::Size source, output;
    // Bits add up: 18 is centre in both directions (2 + 16), 36 is right and bottom (4 + 32). In 3
    // both left and centre are set, and left wins.
    int64_t anchor;
    platform::Size preserved;
    platform::Point origin;
    platform::Rect box;
    // Differs from the requested output only for type 4: 3840 is halved to 1920, still wider than
    // 1280, then to 960, and the frame follows.
    platform::Size finalOutput;
  } cases[] = {
      {1, {1920, 1080}, {1280, 720}, 0, {960, 540}, {160, 90}, {}, {1280, 720}},
      {1, {1920, 1080}, {1280, 718}, 0, {960, 540}, {160, 88}, {}, {1280, 718}},
      {1, {1920, 1080}, {720, 576}, 0, {480, 270}, {120, 152}, {}, {720, 576}},
      {1, {1920, 1080}, {1920, 1080}, 0, {1920, 1080}, {0, 0}, {}, {1920, 1080}},
      {2, {1920, 1080}, {1280, 720}, 0, {1280, 540}, {0, 90}, {}, {1280, 720}},
      {2, {1920, 1080}, {720, 576}, 0, {720, 540}, {0, 18}, {}, {720, 576}},
      {3, {1920, 1080}, {1280, 720}, 0, {}, {}, platform::RectMake(0, 0, 1280, 720), {1280, 720}},
      {3, {1920, 1080}, {1280, 720}, 2, {}, {}, platform::RectMake(320, 0, 1280, 720), {1280, 720}},
      {3, {1920, 1080}, {1280, 720}, 18, {}, {}, platform::RectMake(320, 180, 1280, 720), {1280, 720}},
      {3, {1920, 1080}, {1280, 720}, 36, {}, {}, platform::RectMake(640, 360, 1280, 720), {1280, 720}},
      {3, {1920, 1080}, {1280, 720}, 9, {}, {}, platform::RectMake(0, 0, 1280, 720), {1280, 720}},
      {3, {1920, 1080}, {1280, 720}, 3, {}, {}, platform::RectMake(0, 0, 1280, 720), {1280, 720}},
      {4, {3840, 2160}, {1280, 720}, 0, {960, 540}, {}, {}, {960, 540}},
      {0, {1920, 1080}, {1280, 720}, 0, {1280, 720}, {}, {}, {1280, 720}},
      {5, {1920, 1080}, {1280, 720}, 0, {1280, 720}, {}, {}, {1280, 720}},
      {-1, {1920, 1080}, {1280, 720}, 0, {1280, 720}, {}, {}, {1280, 720}},
      // Cannot fit: stops instead of looping for ever.
      {4, {1920, 1080}, {-1, -1}, 0, {0, 0}, {}, {}, {0, 0}},
  };
  for (const Case& c : cases) {
    auto details =
        AVMImageResizeDetails::resizeDetailsWithOriginalImageDimensions(c.source, c.output, c.type, c.anchor);
    // Unknown types such as 5 and -1 are stored as given, although their geometry is that of fill.
    EXPECT_EQ(details->resizeType(), c.type);
    EXPECT_EQ(details->preservedRatioDimensions().width, c.preserved.width) << c.type << " " << c.output.height;
    EXPECT_EQ(details->preservedRatioDimensions().height, c.preserved.height) << c.type << " " << c.output.height;
    EXPECT_EQ(details->preservedImageOrigin(), c.origin) << c.type << " " << c.output.height;
    EXPECT_EQ(details->originalImageBoundingBox(), c.box) << c.type << " anchor " << c.anchor;
    EXPECT_NEAR(details->outputDimensions().width, c.finalOutput.width, 1e-300);
  }
  EXPECT_EQ(AVMImageResizeDetails::croppedResizeDetailsWithOriginalImageDimensions({1920, 1080}, {1280, 720}, 2)
                ->originalImageBoundingBox(),
            platform::RectMake(320, 0, 1280, 720));
  EXPECT_EQ(AVMImageResizeDetails::resizeDetailsWithOriginalDimensions({1920, 1080}, {1280, 720}, 3)->cropAnchor(), 0);
}

TEST(AVMImageResizeDetails, BarsOnlyForFitTypes) {
  for (int64_t type : {-1, 0, 3, 4, 5}) EXPECT_FALSE(AVMImageResizeDetails::resizeTypeNeedsBoundingBox(type));
  for (int64_t type : {1, 2}) EXPECT_TRUE(AVMImageResizeDetails::resizeTypeNeedsBoundingBox(type));
}

TEST(AVMImageResizeDetails, CopyAndArchiveRoundTrip) {
  AVMImageResizeDetails::registerArchiveClass();
  auto details = AVMImageResizeDetails::resizeDetailsWithOriginalImageDimensions({1920, 1080}, {1280, 720}, 3, 18);
  // A computed crop leaves these two properties empty, so finding them in the copy proves that the
  // values were carried over and not worked out again.
  details->setPreservedRatioDimensions({960.7, 540.2});
  details->setPreservedImageOrigin({10.9, -3.5});
  auto copy = details->copy();
  EXPECT_EQ(copy->preservedRatioDimensions(), platform::SizeMake(960.7, 540.2));
  EXPECT_EQ(copy->originalImageBoundingBox(), details->originalImageBoundingBox());

  const platform::Data archive = platform::KeyedArchiver::archivedDataWithRootObject(
      platform::Value(std::shared_ptr<AVMImageResizeDetails>(copy)));
  auto decoded =
      platform::KeyedUnarchiver::unarchivedObjectOfClass<AVMImageResizeDetails>("AVMImageResizeDetails", archive);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->preservedRatioDimensions(), platform::SizeMake(960, 540));
  // Truncation is towards zero, so -3.5 becomes -3; rounding down would give -4.
  EXPECT_EQ(decoded->preservedImageOrigin(), platform::PointMake(10, -3));
  EXPECT_EQ(decoded->originalImageBoundingBox(), platform::RectMake(320, 180, 1280, 720));
  EXPECT_EQ(decoded->originalImageDimensions(), platform::SizeMake(1920, 1080));
  EXPECT_EQ(decoded->outputDimensions(), platform::SizeMake(1280, 720));
  EXPECT_EQ(decoded->resizeType(), 3);
  EXPECT_EQ(decoded->cropAnchor(), 18);
}

}  // namespace
