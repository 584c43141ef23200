/*
 * Runs a table of placements through AVMPicturePlacementInFrame and compares both rectangles field
 * by field, then checks AVMAspectRatiosDiffer on three pairs of sizes.
 */
#include "media/time_imaging/image/AVMPicturePlacement.h"

#include <gtest/gtest.h>

namespace {

TEST(AVMPicturePlacement, BarsAndCutsKeepThePicturesAspect) {
  // The expected source rectangle is source_ because source already names the input size.
  // Placement 2 is bars and 3 is cut; the anchor adds one horizontal and one vertical bit, so 18
  // is centre (2) plus middle (16).
  struct Case {
    const char* name;
    platform::Size source, frame;
    int64_t placement, anchor;
    platform::Rect source_, destination;
  };
  // In the tall case the scale is 1280 / 1080, so 720 frame rows need 607.5 source rows, rounded
  // to 608. Anchor 34 is centre (2) plus bottom (32), which puts the cut at 1920 - 608 = 1312.
  const Case cases[] = {
      {"wide into 4:3 with bars above and below",
       {1280, 720},
       {640, 480},
       2,
       18,
       {{0, 0}, {1280, 720}},
       {{0, 60}, {640, 360}}},
      {"4:3 into wide with bars at the sides",
       {640, 480},
       {1920, 1080},
       2,
       18,
       {{0, 0}, {640, 480}},
       {{240, 0}, {1440, 1080}}},
      {"bars ignore the anchor", {1280, 720}, {640, 480}, 2, 9, {{0, 0}, {1280, 720}}, {{0, 60}, {640, 360}}},
      {"odd sizes round to even pixels",
       {1919, 1081},
       {720, 576},
       2,
       18,
       {{0, 0}, {1919, 1081}},
       {{0, 84}, {720, 406}}},
      {"cut at the left", {1280, 720}, {640, 480}, 3, 17, {{0, 0}, {960, 720}}, {{0, 0}, {640, 480}}},
      {"cut in the centre", {1280, 720}, {640, 480}, 3, 18, {{160, 0}, {960, 720}}, {{0, 0}, {640, 480}}},
      {"cut at the right", {1280, 720}, {640, 480}, 3, 20, {{320, 0}, {960, 720}}, {{0, 0}, {640, 480}}},
      {"cut at the bottom of a tall picture",
       {1080, 1920},
       {1280, 720},
       3,
       34,
       {{0, 1312}, {1080, 608}},
       {{0, 0}, {1280, 720}}},
      {"no anchor bits centre", {1280, 720}, {640, 480}, 3, 0, {{160, 0}, {960, 720}}, {{0, 0}, {640, 480}}},
      {"any other placement stretches", {1280, 720}, {640, 480}, 0, 18, {{0, 0}, {1280, 720}}, {{0, 0}, {640, 480}}},
      {"an empty frame stretches", {1280, 720}, {0, 0}, 2, 18, {{0, 0}, {1280, 720}}, {{0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    // Adds the case's name to any failure below, as the loop shares the same lines between cases.
    SCOPED_TRACE(c.name);
    const AVMPicturePlacement placed = AVMPicturePlacementInFrame(c.source, c.frame, c.placement, c.anchor);
    EXPECT_EQ(placed.source.origin.x, c.source_.origin.x);
    EXPECT_EQ(placed.source.origin.y, c.source_.origin.y);
    EXPECT_EQ(placed.source.size.width, c.source_.size.width);
    EXPECT_EQ(placed.source.size.height, c.source_.size.height);
    EXPECT_EQ(placed.destination.origin.x, c.destination.origin.x);
    EXPECT_EQ(placed.destination.origin.y, c.destination.origin.y);
    EXPECT_EQ(placed.destination.size.width, c.destination.size.width);
    EXPECT_EQ(placed.destination.size.height, c.destination.size.height);
  }
  // Fitting leaves 120 of the 480 rows empty, far above the tolerance.
  EXPECT_TRUE(AVMAspectRatiosDiffer({1280, 720}, {640, 480}));
  EXPECT_FALSE(AVMAspectRatiosDiffer({1920, 1080}, {640, 360}));
  EXPECT_FALSE(AVMAspectRatiosDiffer({1919, 1080}, {854, 480})) << "rounding alone";
}

}  // namespace
