#include "format_detection/HDFAppleAVUtility.h"

#include <gtest/gtest.h>

#include "format_detection/HDFMetadataKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "testing/media_fixtures.h"

namespace {

// The rate and start timecode of QuickTime movies made by the `ffmpeg`
// command: a drop-frame timecode track makes the rate drop-frame, and its
// start is read with drop-frame labels (past the first minute they differ
// from non-drop ones).
TEST(HDFAppleAVUtility, TimecodeTracksGiveTheirStartAndDropFrameFlag) {
  struct Case {
    const char *rate, *timecode;
    bool dropFrame;
  };
  const Case cases[] = {
      {"30000/1001", "00:00:59;20", true},
      {"30000/1001", "01:00:00;00", true},
      {"30000/1001", "01:00:00:00", false},
      {"25", "10:00:00:12", false},
  };
  vardelune_testing::TemporaryFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.timecode) + " at " + c.rate);
    const std::string path = folder.file("clip.mov");
    std::string error;
    ASSERT_TRUE(vardelune_testing::RunFFmpeg({"-f", "lavfi", "-i", std::string("color=s=64x48:d=0.5:r=") + c.rate,
                                              "-c:v", "mpeg4", "-timecode", c.timecode, path},
                                             &error))
        << error;
    const platform::Dictionary metadata = HDFAppleAVUtility::sharedInstance()->metadataDictionaryForFileAtURL(
        platform::URL::fileURLWithPath(path), nullptr);
    EXPECT_EQ(metadata.stringForKey(kHDFMediaMetadataTextualStartTimecode), c.timecode);
    EXPECT_EQ(AVMFrameRate::isDropframe(metadata.unsignedIntegerForKey(kHDFMediaMetadataFrameRate)), c.dropFrame);
    EXPECT_EQ(metadata.boolForKey(kHDFMediaMetadataDropFrame, false), c.dropFrame);
  }
}

}  // namespace
