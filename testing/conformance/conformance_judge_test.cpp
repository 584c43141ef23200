// The judge's own counting and reading, which every cell of the matrix
// leans on: timecode counted as SMPTE 12M counts it, and burnt-in digits
// read back from pictures the system's own text renderer draws.
#include "testing/conformance/conformance_judge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "media/time_imaging/image/AVMImage.h"
#include "platform/graphics/text.h"
#include "testing/media_fixtures.h"

namespace vardelune_conformance {
namespace {

TEST(ConformanceTimecode, CountsDropFrameAndWrapsAtMidnight) {
  struct Case {
    const char* start;
    int base;
    bool drop;
    int64_t frames;
    const char* later;
  };
  const Case cases[] = {
      {"00:00:59;20", 30, true, 10, "00:01:00;02"},   // the minute's first two numbers are left out
      {"00:09:59;29", 30, true, 1, "00:10:00;00"},    // but not at every tenth minute
      {"00:00:59;56", 60, true, 4, "00:01:00;04"},    // four at 59.94
      {"00:00:59:20", 30, false, 10, "00:01:00:00"},  // non-drop counts every number
      {"23:59:59:12", 24, false, 12, "00:00:00:00"},  // midnight wraps to zero
      {"23:59:59;29", 30, true, 1, "00:00:00;00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const int64_t frames = TimecodeToFrames(c.start, c.base, c.drop);
    EXPECT_EQ(FramesToTimecode(frames, c.base, c.drop), c.start);
    EXPECT_EQ(FramesToTimecode(frames + c.frames, c.base, c.drop), c.later);
  }
}

// A grey picture with the text drawn in yellow on a blue box, as the
// system's renderer draws it.
RGBImage PictureWithText(const std::string& text, double pointSize, int width, int height) {
  RGBImage picture{width, height, std::vector<uint8_t>(size_t(width) * size_t(height) * 3, 96)};
  platform::TextAttributes attributes;
  attributes.fontName = "Lucida Grande";
  attributes.pointSize = pointSize;
  attributes.foregroundColor = {1, 1, 0, 1};
  const auto image =
      AVMImage::imageFromText(text, kAVMImageFormat_32ARGB, attributes, platform::Color{0, 0, 1, 1}, 8.0, false);
  if (!image || image->dataPlanes().empty()) return picture;
  const auto* argb = static_cast<const uint8_t*>(image->dataPlanes()[0]);
  const int textWidth = int(image->dimensions().width), textHeight = int(image->dimensions().height);
  const int left = (width - textWidth) / 2, top = height - textHeight - 4;
  for (int y = 0; y < textHeight && top + y < height; ++y) {
    for (int x = 0; x < textWidth && left + x < width; ++x) {
      const uint8_t* pixel = argb + size_t(y) * image->bytesPerRow() + size_t(x) * 4;
      std::memcpy(&picture.rgb[(size_t(top + y) * size_t(width) + size_t(left + x)) * 3], pixel + 1, 3);
    }
  }
  return picture;
}

TEST(ConformanceBurnIn, ReadsTheDigitsAndTheirSeparators) {
  const int yellow[3] = {255, 255, 0}, blue[3] = {0, 0, 255};
  struct Case {
    const char* text;
    double pointSize;
    int width, height;
  };
  const Case cases[] = {
      {"10:00:00:00", 24, 320, 240},  // a small picture's small digits
      {"00:01:00;02", 24, 320, 240},  // drop-frame's semicolon
      {"23:59:59:12", 48, 1920, 1080},
      {"01:23;45:67", 36, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadBurntInTimecode(PictureWithText(c.text, c.pointSize, c.width, c.height), yellow, blue), c.text);
  }
  // A picture without a box holds no digits to read.
  RGBImage grey{320, 240, std::vector<uint8_t>(320 * 240 * 3, 96)};
  EXPECT_EQ(ReadBurntInTimecode(grey, yellow, blue), "");
}

// An interlaced source cropped centred, its fields made into pictures
// before scaling as they should be: the judge finds the moving bar whole
// where the crop keeps it in view (its first picture has it at the left
// edge, which the crop cuts away).
TEST(ConformanceFields, ACentredCropOfWellScaledFieldsIsNotCombed) {
  vardelune_testing::TemporaryFolder folder;
  SourceRow row{.name = "interlaced-640x360", .width = 640, .height = 360, .scan = Scan::TopFieldFirst};
  MadeSource made;
  std::string error;
  ASSERT_TRUE(MakeSource(row, folder.path(), &made, &error)) << error;
  ASSERT_EQ(made.clips.size(), 1u);
  const ClipTruth clip = ReadClipTruth(made.clips[0]);
  ASSERT_TRUE(clip.problem.empty()) << clip.problem;

  const PresetRow crop{
      .key = "crop", .moniker = "crop", .size = SizeRule::Crop, .width = 640, .height = 480, .videoCodec = "h264"};
  const std::string output = folder.file("cropped.mov");
  ASSERT_TRUE(vardelune_testing::RunFFmpeg(
      {"-i", made.clips[0].pictureFiles[0], "-vf", "yadif=mode=0,scale=-2:480,crop=640:480", "-c:v", "libx264",
       "-pix_fmt", "yuv420p", output},
      &error))
      << error;
  CellInput input;
  input.row = &row;
  input.preset = &crop;
  input.clips = {clip};
  input.outputs = {output};
  ItemEnd complete;
  complete.status = 5;
  input.items = {complete};
  const Cell cell = JudgeCell(input);
  EXPECT_EQ(std::count(cell.differs.begin(), cell.differs.end(), "fields"), 0)
      << ::testing::PrintToString(cell.details);
  // The same crop of woven fields scaled as one picture is combed.
  const std::string woven = folder.file("woven.mov");
  ASSERT_TRUE(vardelune_testing::RunFFmpeg({"-i", made.clips[0].pictureFiles[0], "-vf", "scale=-2:480,crop=640:480",
                                            "-c:v", "libx264", "-pix_fmt", "yuv420p", woven},
                                           &error))
      << error;
  input.outputs = {woven};
  const Cell combed = JudgeCell(input);
  EXPECT_EQ(std::count_if(combed.details.begin(), combed.details.end(),
                          [](const std::string& line) { return line.find("combed") != std::string::npos; }),
            1)
      << ::testing::PrintToString(combed.details);
}

}  // namespace
}  // namespace vardelune_conformance
