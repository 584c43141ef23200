/*
 * Checks the step lists the planner works out for chosen sizes, formats and options, without
 * building a real transformer. One helper fills the inputs for a platform output, another runs the
 * planner with a callback that records what it accepts, and a third compares that record, in
 * order, with a list written by hand. Several tests keep one inputs object and switch further
 * flags on between checks, so the order of their statements matters. The last test leaves the
 * planner aside and checks when a placed picture keeps its rows.
 */
#include "services/transcode/ORVVideoTransformerChain.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using P = ORVChainStepPurpose;

// Holds only the output side of an accepted step, so a wrong input size or step kind would go
// unnoticed here. In the expected lists a placement of 2 means bars and 3 a cut; rows that leave
// it out get 0, no placement.
struct Made {
  P purpose;
  double width, height;
  int64_t format;
  int64_t placement = 0;
};

// With makeAll false the callback refuses the FFmpeg frame transformers and accepts the rest,
// which imitates a system without those scalers. The failure text is handed out only when the
// caller passes a pointer.
std::vector<Made> Plan(const ORVChainInputs& inputs, bool makeAll = true,
                       std::optional<std::string>* failure = nullptr) {
  std::vector<Made> made;
  const auto answer = ORVPlanVideoTransformerChain(inputs, [&](const ORVChainStep& step) {
    // Refusing before the push keeps the step out of the record, and the false tells the planner
    // to leave its running size and format alone.
    if (!makeAll && step.kind == ORVChainStepKind::ffmpegFrameTransformer) return false;
    made.push_back({step.purpose, step.outputDimensions.width, step.outputDimensions.height, step.outputPixelFormat,
                    step.placement});
    return true;
  });
  // Assigned even when the planner reports nothing, so a variable reused across calls loses its
  // earlier failure.
  if (failure) *failure = answer;
  return made;
}

// Describes a platform buffer going to an 8-bit '2vuy' output that is not ProRes 4444. For such an
// output the planner leaves a plain to-scale size change to the writer.
ORVChainInputs PlatformH264(double sourceWidth, double sourceHeight, int64_t sourceFormat, double width,
                            double height) {
  ORVChainInputs in;
  in.sourceDimensions = {sourceWidth, sourceHeight};
  in.sourcePixelFormat = sourceFormat;
  // Derived from the format so the two cannot disagree; a depth above 8 would add a depth
  // reduction step for this output.
  in.sourceBitDepth = ORVBitsPerPixelFormatSample(sourceFormat);
  in.hasOutputEssence = true;
  in.platformOutput = true;
  in.outputDimensions = {width, height};
  in.outputPixelFormat = kORVPixelFormat2vuy;
  in.outputCodecType = 0x61766331;  // 'avc1'
  return in;
}

void ExpectSteps(const std::vector<Made>& made, const std::vector<Made>& expected) {
  // The fatal form leaves this helper at once when the counts differ, which keeps the loop from
  // indexing past the end of the expected list.
  ASSERT_EQ(made.size(), expected.size());
  for (size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(made[i].purpose, expected[i].purpose);
    EXPECT_EQ(made[i].width, expected[i].width);
    EXPECT_EQ(made[i].height, expected[i].height);
    EXPECT_EQ(made[i].format, expected[i].format);
    EXPECT_EQ(made[i].placement, expected[i].placement);
  }
}

TEST(ORVVideoTransformerChain, SizeCases) {
  struct Case {
    const char* name;
    ORVChainInputs inputs;
    std::vector<Made> expected;
  };
  // An ARGB picture keeps ARGB as its target, so nothing is converted on the way and only the
  // final return to YUV remains.
  auto argbSource = PlatformH264(1920, 1080, kORVPixelFormatARGB, 1920, 1080);
  auto prores = PlatformH264(3840, 2160, kORVPixelFormat2vuy, 1920, 1080);
  // This codec alone turns the empty list of the same 3840 x 2160 to 1920 x 1080 case into a
  // resize: the planner does not leave scaling to the writer for 4444. The format is already the
  // target, so no conversion precedes it.
  prores.outputCodecType = kORVCodecTypeProRes4444;
  // 16:9 into 4:3 is not to scale, so the target is ARGB. The resize reaches 1440 x 1080 with its
  // bars, which leaves the later padding step nothing to do.
  auto letterbox = PlatformH264(1920, 1080, kORVPixelFormat2vuy, 1440, 1080);
  letterbox.resizeType = 2;
  // The conversion doubles the size until neither side is short of the output: 720 x 480, 1440 x
  // 960, then 2880 x 1920. The resize brings that down to 1920 x 1080 before the table is applied.
  auto lut = PlatformH264(720, 480, kORVPixelFormat2vuy, 1920, 1080);
  lut.hasLUT = true;
  auto crop = PlatformH264(1920, 1080, kORVPixelFormat2vuy, 640, 480);
  crop.resizeType = 3;
  const Case cases[] = {
      {"same size and format", PlatformH264(1920, 1080, kORVPixelFormat2vuy, 1920, 1080), {}},
      {"ARGB source", argbSource, {{P::backToYUV, 1920, 1080, kORVPixelFormat2vuy}}},
      {"to scale, non-4444 output", PlatformH264(3840, 2160, kORVPixelFormat2vuy, 1920, 1080), {}},
      {"to scale, ProRes 4444 output", prores, {{P::resize, 1920, 1080, kORVPixelFormat2vuy}}},
      {"letterbox",
       letterbox,
       {{P::formatConversion, 1920, 1080, kORVPixelFormatARGB},
        {P::resize, 1440, 1080, kORVPixelFormatARGB, 2},
        {P::backToYUV, 1440, 1080, kORVPixelFormat2vuy}}},
      {"upscale with a LUT",
       lut,
       {{P::formatConversion, 2880, 1920, kORVPixelFormatARGB},
        {P::resize, 1920, 1080, kORVPixelFormatARGB},
        {P::lut, 1920, 1080, kORVPixelFormatARGB},
        {P::backToYUV, 1920, 1080, kORVPixelFormat2vuy}}},
      {"crop: scaled to fill, cut at the anchor",
       crop,
       {{P::formatConversion, 1920, 1080, kORVPixelFormatARGB},
        {P::resize, 640, 480, kORVPixelFormatARGB, 3},
        {P::backToYUV, 640, 480, kORVPixelFormat2vuy}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSteps(Plan(c.inputs), c.expected);
  }
}

TEST(ORVVideoTransformerChain, OverlaysKeepThePictureInAFormatTheyDrawInto) {
  // A timecode track alone counts frames in the reader's own format.
  auto track = PlatformH264(1920, 1080, kORVPixelFormat2vuy, 1920, 1080);
  track.hasOverlays = true;
  ExpectSteps(Plan(track), {{P::overlays, 1920, 1080, kORVPixelFormat2vuy}});
  // Eight-bit but not a format overlays draw into, which only matters once an overlay is visible;
  // until then the picture passes through unconverted.
  auto planar = PlatformH264(1920, 1080, 0x79343230 /* 'y420' */, 1920, 1080);
  planar.hasOverlays = true;
  ExpectSteps(Plan(planar), {{P::overlays, 1920, 1080, 0x79343230}});
  // Burnt-in text or timecode is drawn into '2vuy' itself, an FFmpeg
  // picture is converted into '2vuy' for it, and a format overlays cannot
  // be drawn into goes through ARGB and back to YUV.
  track.hasVisibleOverlay = true;
  ExpectSteps(Plan(track), {{P::overlays, 1920, 1080, kORVPixelFormat2vuy}});
  auto ffmpeg = PlatformH264(1920, 1080, 0 /* yuv420p */, 1920, 1080);
  ffmpeg.ffmpegBuffer = true;
  // The planner takes the size of an incoming FFmpeg picture from here, not from the source
  // dimensions, so FFmpeg buffer cases on the platform road must set it.
  ffmpeg.readerOutputDimensions = {1920, 1080};
  ffmpeg.hasOverlays = ffmpeg.hasVisibleOverlay = true;
  ExpectSteps(Plan(ffmpeg),
              {{P::fromFFmpegBuffer, 1920, 1080, kORVPixelFormat2vuy}, {P::overlays, 1920, 1080, kORVPixelFormat2vuy}});
  planar.hasVisibleOverlay = true;
  ExpectSteps(Plan(planar), {{P::formatConversion, 1920, 1080, kORVPixelFormatARGB},
                             {P::overlays, 1920, 1080, kORVPixelFormatARGB},
                             {P::backToYUV, 1920, 1080, kORVPixelFormat2vuy}});
}

TEST(ORVVideoTransformerChain, BurntInOverlaysAreDrawnAtTheOutputSize) {
  // A whole multiple smaller is the writer's to enlarge, but not with the
  // overlays already drawn into it.
  auto small = PlatformH264(320, 240, kORVPixelFormat2vuy, 640, 480);
  small.hasOverlays = small.hasVisibleOverlay = true;
  // The target is already '2vuy', so there is no conversion and no doubling; the visible overlay
  // alone forces the resize from 320 x 240.
  ExpectSteps(Plan(small), {{P::resize, 640, 480, kORVPixelFormat2vuy}, {P::overlays, 640, 480, kORVPixelFormat2vuy}});
  // A larger one the writer makes smaller, with overlays sized for that:
  // no step.
  auto large = PlatformH264(1280, 960, kORVPixelFormat2vuy, 640, 480);
  large.hasOverlays = large.hasVisibleOverlay = true;
  // The overlay step names the output size as its own output, although the running picture is
  // still 1280 x 960.
  ExpectSteps(Plan(large), {{P::overlays, 640, 480, kORVPixelFormat2vuy}});
}

TEST(ORVVideoTransformerChain, StepsThatCannotBeMadeLeaveTheRunningValues) {
  auto letterbox = PlatformH264(1920, 1080, kORVPixelFormat2vuy, 1440, 1080);
  letterbox.resizeType = 2;
  // Without FFmpeg scalers the padding is the first step made, from the
  // source size, and what follows starts from its result.
  std::optional<std::string> failure;
  // Both the ARGB conversion and the resize are refused, so the picture is still 1920 x 1080 in
  // '2vuy' when the platform padding takes it to the frame.
  ExpectSteps(Plan(letterbox, false, &failure), {{P::letterboxPadding, 1440, 1080, kORVPixelFormatARGB},
                                                 {P::backToYUV, 1440, 1080, kORVPixelFormat2vuy}});
  EXPECT_FALSE(failure);
  // A frame the steps never reach is told, on both roads.
  auto crop = PlatformH264(1920, 1080, kORVPixelFormat2vuy, 640, 480);
  crop.resizeType = 3;
  // Crop has no platform step to fall back on: the picture stays at 1920 x 1080 and never becomes
  // 640 x 480.
  Plan(crop, false, &failure);
  EXPECT_EQ(failure, std::optional<std::string>("The pictures cannot be placed in the frame the preset asks for"));
  crop.ffmpegOutput = crop.ffmpegBuffer = true;
  crop.platformOutput = false;
  Plan(crop, false, &failure);
  EXPECT_TRUE(failure);
  // With the placement step accepted the running size equals the frame, so the same inputs now
  // report no failure.
  Plan(crop, true, &failure);
  EXPECT_FALSE(failure);
}

TEST(ORVVideoTransformerChain, AnFFmpegPictureOfAnotherAspectIsPlacedAsItIsBroughtIn) {
  struct Case {
    const char* name;
    int64_t resizeType;
    double width, height;
    std::vector<Made> expected;
  };
  // Once brought in, the picture has the output size and the target format, so the later
  // conversion and resize find nothing to do. That is why one step precedes the overlays in each
  // row.
  const Case cases[] = {
      {"letterbox",
       2,
       640,
       480,
       {{P::fromFFmpegBuffer, 640, 480, kORVPixelFormat2vuy, 2}, {P::overlays, 640, 480, kORVPixelFormat2vuy}}},
      {"crop",
       3,
       640,
       480,
       {{P::fromFFmpegBuffer, 640, 480, kORVPixelFormat2vuy, 3}, {P::overlays, 640, 480, kORVPixelFormat2vuy}}},
      {"the same aspect is scaled",
       2,
       1280,
       720,
       {{P::fromFFmpegBuffer, 1280, 720, kORVPixelFormat2vuy}, {P::overlays, 1280, 720, kORVPixelFormat2vuy}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto in = PlatformH264(1920, 1080, 4 /* yuv422p */, c.width, c.height);
    in.ffmpegBuffer = true;
    in.readerOutputDimensions = {1920, 1080};
    in.resizeType = c.resizeType;
    in.hasOverlays = in.hasVisibleOverlay = true;
    std::optional<std::string> failure;
    ExpectSteps(Plan(in, true, &failure), c.expected);
    EXPECT_FALSE(failure);
  }
}

TEST(ORVVideoTransformerChain, FFmpegOutputConvertsOnceForTheTableAndOverlays) {
  ORVChainInputs in;
  in.ffmpegOutput = true;
  // An FFmpeg buffer does not count as a platform picture, so a table or a visible overlay first
  // needs the ARGB step. The overlays then find ARGB and add no conversion of their own.
  in.ffmpegBuffer = true;
  in.sourceDimensions = {1920, 1080};
  in.sourcePixelFormat = 0;  // yuv420p
  in.hasOutputEssence = true;
  in.outputDimensions = {1920, 1080};
  in.hasOverlays = true;
  // A timecode track alone draws nothing: the picture stays as decoded.
  ExpectSteps(Plan(in), {{P::overlays, 1920, 1080, 0}});
  in.hasVisibleOverlay = true;
  ExpectSteps(Plan(in), {{P::toARGBForFFmpegOutput, 1920, 1080, kORVPixelFormatARGB},
                         {P::overlays, 1920, 1080, kORVPixelFormatARGB}});
  in.hasLUT = true;
  ExpectSteps(Plan(in), {{P::toARGBForFFmpegOutput, 1920, 1080, kORVPixelFormatARGB},
                         {P::lut, 1920, 1080, kORVPixelFormatARGB},
                         {P::overlays, 1920, 1080, kORVPixelFormatARGB}});
  // No platform picture to correct in place: the table has no place; the
  // overlays still get their own conversion.
  ExpectSteps(Plan(in, false),
              {{P::overlayFormat, 1920, 1080, kORVPixelFormatARGB}, {P::overlays, 1920, 1080, kORVPixelFormatARGB}});
  in.hasOverlays = false;
  in.hasVisibleOverlay = false;
  in.hasLUT = false;
  // With no table, no overlays and equal sizes, the decoded picture goes to the writer untouched;
  // this road has no closing return to YUV.
  EXPECT_TRUE(Plan(in).empty());
}

TEST(ORVVideoTransformerChain, FFmpegOutputPlacesAPictureOfAnotherAspectBeforeItIsDrawnInto) {
  struct Case {
    const char* name;
    int64_t resizeType;
    double width, height;
    bool overlays;
    int64_t sourceBitDepth;
    std::vector<Made> expected;
  };
  // The placement step also picks the format: ARGB when something will draw, else 'y416' above 8
  // bits and '2vuy' otherwise. Resize type 4 gets bars here, while the platform road treats only
  // type 2 as letterbox.
  const Case cases[] = {
      {"letterbox", 2, 640, 480, false, 8, {{P::aspectPlacement, 640, 480, kORVPixelFormat2vuy, 2}}},
      {"fit into a box of another aspect",
       4,
       640,
       480,
       false,
       8,
       {{P::aspectPlacement, 640, 480, kORVPixelFormat2vuy, 2}}},
      {"crop", 3, 640, 480, false, 8, {{P::aspectPlacement, 640, 480, kORVPixelFormat2vuy, 3}}},
      {"a deep picture stays deep", 2, 640, 480, false, 10, {{P::aspectPlacement, 640, 480, kORVPixelFormatY416, 2}}},
      {"drawn overlays after the placement, in ARGB",
       3,
       640,
       480,
       true,
       8,
       {{P::aspectPlacement, 640, 480, kORVPixelFormatARGB, 3}, {P::overlays, 640, 480, kORVPixelFormatARGB}}},
      {"the same aspect is the writer's to scale", 2, 960, 540, false, 8, {}},
      {"a stretch is the writer's", 0, 640, 480, false, 8, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ORVChainInputs in;
    in.ffmpegOutput = true;
    in.ffmpegBuffer = true;
    in.sourceDimensions = in.readerOutputDimensions = {1920, 1080};
    in.sourceBitDepth = c.sourceBitDepth;
    in.hasOutputEssence = true;
    in.outputDimensions = {c.width, c.height};
    in.resizeType = c.resizeType;
    // Both flags move together: a visible overlay without the general flag would choose ARGB but
    // add no overlay step.
    in.hasOverlays = in.hasVisibleOverlay = c.overlays;
    ExpectSteps(Plan(in), c.expected);
  }
}

TEST(ORVVideoTransformerChain, WovenFieldsStayFieldsWhereThePictureKeepsItsRows) {
  struct Case {
    const char* name;
    double width, height;
    int64_t resizeType;
    bool kept;
  };
  // Rows are kept when the height is not scaled. A cut from 1920 to 1440 wide keeps all 1080 rows,
  // but bars shrink the picture to 1440 x 810. Filling 1920 x 1440 enlarges the rows by a third,
  // and a frame without height is turned down before any placement is worked out.
  const Case cases[] = {
      {"the same size", 1920, 1080, 0, true},  {"narrower, stretched", 1440, 1080, 5, true},
      {"narrower, cut", 1440, 1080, 3, true},  {"narrower, letterboxed", 1440, 1080, 2, false},
      {"a smaller frame", 960, 540, 2, false}, {"a taller frame, cut", 1920, 1440, 3, false},
      {"no height", 1920, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ORVPictureKeepsItsRows({1920, 1080}, {c.width, c.height}, c.resizeType, 18), c.kept);
  }
}

}  // namespace
