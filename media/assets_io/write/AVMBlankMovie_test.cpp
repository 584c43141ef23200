/*
 * Writes real movies and reads them back with ffprobe and ffmpeg, so both tools must be in
 * /usr/bin and the platform must be able to encode the codec used. One test checks the stream's
 * properties and then its decoded pixels; the other checks that bad input returns false.
 */
#include "media/assets_io/write/AVMBlankMovie.h"

#include <gtest/gtest.h>

#include "platform/process/process.h"
#include "testing/media_fixtures.h"

namespace {

std::string probe(const std::vector<std::string>& arguments) {
  return platform::RunAndCapture("/usr/bin/ffprobe", arguments, std::nullopt, 60).standardOutput;
}

TEST(AVMBlankMovieTest, OneBlackFrameLastingTheRange) {
  vardelune_testing::TemporaryFolder folder;
  const std::string path = folder.file("blank.mov");
  // The start of 5 s must leave no trace in the file. The duration of 2 s is rescaled by the
  // writer from 2/1 to 1200/600.
  const platform::MediaTimeRange range{platform::MediaTimeMake(5, 1), platform::MediaTimeMake(2, 1)};
  ASSERT_TRUE(
      writeBlankQuickTimeVideoFileToURL(platform::URL::fileURLWithPath(path), range, "apcn", platform::Size{320, 180}));
  // Counting frames makes ffprobe decode the stream, so nb_read_frames reflects frames actually
  // read.
  const std::string stream =
      probe({"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
             "stream=codec_tag_string,width,height,nb_read_frames,duration", "-of", "default=nw=1", path});
  EXPECT_NE(stream.find("width=320"), std::string::npos) << stream;
  EXPECT_NE(stream.find("height=180"), std::string::npos) << stream;
  EXPECT_NE(stream.find("nb_read_frames=1"), std::string::npos) << stream;
  EXPECT_NE(stream.find("duration=2.0"), std::string::npos) << stream;

  // The frame is the system's black '2vuy' picture (luma 0, chroma 128).
  const auto result = platform::RunAndCapture(
      "/usr/bin/ffmpeg", {"-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "uyvy422", "-frames:v", "1", "-"},
      std::nullopt, 60);
  // Packed 4:2:2 takes two bytes a pixel, here 115200 in all. A short result stops the test before
  // the loop indexes into it.
  ASSERT_EQ(result.standardOutput.size(), 320u * 180u * 2u);
  // The byte order is U Y V Y, so even bytes are chroma and odd bytes luma. The casts matter where
  // char is signed, as 128 would read as -128. The margin of 2 allows for lossy encoding.
  for (size_t i = 0; i < result.standardOutput.size(); i += 2) {
    ASSERT_NEAR(static_cast<uint8_t>(result.standardOutput[i]), 128, 2) << i;
    ASSERT_LE(static_cast<uint8_t>(result.standardOutput[i + 1]), 2) << i;
  }
}

TEST(AVMBlankMovieTest, RefusesWhatCannotBeWritten) {
  vardelune_testing::TemporaryFolder folder;
  const auto url = platform::URL::fileURLWithPath(folder.file("none.mov"));
  // The invalid range fails the duration check, before a writer is created.
  EXPECT_FALSE(
      writeBlankQuickTimeVideoFileToURL(url, platform::kMediaTimeRangeInvalid, "apcn", platform::Size{64, 64}));
  EXPECT_FALSE(writeBlankQuickTimeVideoFileToURL(platform::URL::fileURLWithPath(folder.file("missing/folder/x.mov")),
                                                 {platform::kMediaTimeZero, platform::MediaTimeMake(1, 1)}, "apcn",
                                                 platform::Size{64, 64}));
  // The duration and folder are usable here, leaving the codec name as the cause of the refusal.
  EXPECT_FALSE(writeBlankQuickTimeVideoFileToURL(url, {platform::kMediaTimeZero, platform::MediaTimeMake(1, 1)},
                                                 "nonsense", platform::Size{64, 64}));
}

}  // namespace
