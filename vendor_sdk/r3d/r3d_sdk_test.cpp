/*
 * Exercises the clip loader and decoder end to end: each test writes small files into its own
 * temporary folder, opens them through Clip and compares the results with the values the fixture
 * helpers generate. The fixture initializes the SDK before each test, since clips load only after
 * that. Pixels and audio samples are recomputed by the same helper functions rather than stored,
 * so the tests depend on the writer and those functions agreeing. Refused input is checked by its
 * exact status code, not just by failure.
 */
#include "vendor_sdk/r3d/r3d_sdk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "testing/media_fixtures.h"
#include "testing/red_test_clip.h"

using namespace vardelune_testing;

namespace {

class R3DSdkTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test tries to load clips with an
  // uninitialized SDK.
  void SetUp() override { ASSERT_EQ(R3DSDK::InitializeSdk("/usr/lib", 0), R3DSDK::ISInitializeOK); }
  TemporaryFolder folder;
};

TEST_F(R3DSdkTest, RelativeLibraryFolderIsRefused) {
  EXPECT_EQ(R3DSDK::InitializeSdk(".", 0), R3DSDK::ISLibraryFolderNotAbsolute);
  EXPECT_EQ(R3DSDK::InitializeSdk(nullptr, 0), R3DSDK::ISLibraryFolderNotAbsolute);
  // A refused call must leave the recorded folder alone: the value from SetUp survives both the
  // relative and the null path.
  EXPECT_EQ(R3DSDK::InitializedLibraryFolder(), "/usr/lib");
}

TEST_F(R3DSdkTest, LoadsTestClipFacts) {
  REDTestClipSpec spec;
  spec.frames = 3;
  spec.frameRate = 23.976f;
  spec.timecode = "01:00:00:00";
  spec.channelMask = 3;
  spec.audioBlockCount = 2;
  spec.audioBlockSize = 64;
  const std::string path = folder.file("A001.R3D");
  ASSERT_TRUE(WriteREDTestClip(path, spec));
  R3DSDK::Clip clip(path.c_str());
  ASSERT_EQ(clip.Status(), R3DSDK::LSClipLoaded);
  EXPECT_EQ(clip.Width(), 64u);
  EXPECT_EQ(clip.Height(), 32u);
  EXPECT_EQ(clip.VideoFrameCount(), 3u);
  EXPECT_FLOAT_EQ(clip.VideoAudioFramerate(), 23.976f);
  EXPECT_STREQ(clip.Timecode(0), "01:00:00:00");
  // Only frame 0 carries a timecode, so a later frame gives nullptr even though it exists.
  EXPECT_EQ(clip.Timecode(1), nullptr);
  char uuid[128] = {};
  EXPECT_TRUE(clip.Uuid(uuid, sizeof uuid));
  EXPECT_STREQ(uuid, spec.uuid.c_str());
  size_t largest = 0;
  EXPECT_EQ(clip.AudioBlockCountAndSize(&largest), 2u);
  EXPECT_EQ(largest, 64u);
  EXPECT_EQ(clip.MetadataItemAsInt(R3DSDK::RMD_SAMPLERATE), 48000u);
  EXPECT_EQ(clip.MetadataItemAsInt(R3DSDK::RMD_CHANNEL_MASK), 3u);
  EXPECT_EQ(clip.MetadataItemAsInt("unknown"), 0u);

  std::vector<uint8_t> block(64);
  size_t size = block.size();
  ASSERT_EQ(clip.DecodeAudioBlock(1, block.data(), &size), R3DSDK::DSDecodeOK);
  EXPECT_EQ(size, 64u);
  // A 64-byte block holds 16 four-byte samples, so block 1 begins at sample 16. Samples are
  // big-endian: byte 0 is the top byte, byte 3 the lowest.
  const auto first = uint32_t(REDTestClipAudioSample(16));
  EXPECT_EQ(block[0], uint8_t(first >> 24));
  EXPECT_EQ(block[3], uint8_t(first));
  EXPECT_EQ(clip.DecodeAudioBlock(2, block.data(), &size), R3DSDK::DSFrameOutOfRange);
}

TEST_F(R3DSdkTest, RefusesWhatIsNoTestClip) {
  const std::string garbage = folder.file("garbage.R3D");
  ASSERT_TRUE(WriteGarbageFile(garbage, 4096, "RED2"));
  const std::string truncated = folder.file("truncated.R3D");
  ASSERT_TRUE(WriteREDTestClip(folder.file("whole.R3D"), REDTestClipSpec{}));
  // 2000 bytes keep the 112-byte header whole, so the magic still matches and the refusal comes
  // from the file being shorter than its header declares.
  ASSERT_TRUE(WriteTruncatedCopy(folder.file("whole.R3D"), truncated, 2000));
  const std::string huge = folder.file("huge.R3D");
  REDTestClipSpec hugeSpec;
  hugeSpec.width = 100000;  // beyond the format's budget
  // With no frames, the oversized width costs no pixel data on disk.
  hugeSpec.frames = 0;
  ASSERT_TRUE(WriteREDTestClip(huge, hugeSpec));

  const struct {
    std::string path;
    R3DSDK::LoadStatus status;
  } cases[] = {
      {garbage, R3DSDK::LSNotAClip},       {truncated, R3DSDK::LSDamagedClip},
      {huge, R3DSDK::LSDamagedClip},       {folder.file("missing.R3D"), R3DSDK::LSFileNotFound},
      {folder.path(), R3DSDK::LSNotAClip},
  };
  for (const auto& c : cases) {
    R3DSDK::Clip clip;
    EXPECT_EQ(clip.LoadFrom(c.path.c_str()), c.status) << c.path;
    // After a failed load the clip must still report no frames.
    EXPECT_EQ(clip.VideoFrameCount(), 0u);
  }
}

TEST_F(R3DSdkTest, DecodesReducedFramesInBothPixelTypes) {
  REDTestClipSpec spec;
  spec.frames = 2;
  const std::string path = folder.file("A002.R3D");
  ASSERT_TRUE(WriteREDTestClip(path, spec));
  R3DSDK::Clip clip(path.c_str());
  ASSERT_EQ(clip.Status(), R3DSDK::LSClipLoaded);

  const struct {
    uint32_t mode;
    uint32_t scale;
  } modes[] = {{R3DSDK::DecodeFullResolutionPremium, 1},
               {R3DSDK::DecodeHalfResolutionPremium, 2},
               {R3DSDK::DecodeQuarterResolutionGood, 4},
               {R3DSDK::DecodeEighthResolutionGood, 8},
               {R3DSDK::DecodeSixteenthResolutionGood, 16}};
  for (const auto& m : modes) {
    const uint32_t w = 64 / m.scale, h = 32 / m.scale;
    std::vector<uint8_t> deep(size_t(w) * h * 6);
    R3DSDK::VideoDecodeJob job;
    job.Mode = m.mode;
    job.PixelType = R3DSDK::kPixelTypeRGB16Interleaved;
    job.OutputBuffer = deep.data();
    job.BytesPerRow = size_t(w) * 6;
    job.OutputBufferSize = deep.size();
    ASSERT_EQ(clip.DecodeVideoFrame(1, job), R3DSDK::DSDecodeOK) << m.scale;
    uint16_t expected[3];
    // The last output pixel must equal the source pixel at the top-left of its block, not an
    // average. At scale 16 the output is 4 by 2, so output pixel (3, 1) is source pixel (48, 16).
    REDTestClipPixel(1, (w - 1) * m.scale, (h - 1) * m.scale, expected);
    const uint8_t* last = &deep[(size_t(h - 1) * w + (w - 1)) * 6];
    for (int c = 0; c < 3; ++c) EXPECT_EQ(last[2 * c] << 8 | last[2 * c + 1], expected[c]) << m.scale << " " << c;

    std::vector<uint8_t> bgra(size_t(w) * h * 4);
    job.PixelType = R3DSDK::kPixelTypeBGRA8Interleaved;
    job.OutputBuffer = bgra.data();
    job.BytesPerRow = size_t(w) * 4;
    job.OutputBufferSize = bgra.size();
    ASSERT_EQ(clip.DecodeVideoFrame(1, job), R3DSDK::DSDecodeOK);
    // The last four bytes are one B, G, R, A pixel. Each 8-bit channel is the high byte of the
    // 16-bit value, and alpha is opaque.
    EXPECT_EQ(bgra[bgra.size() - 4], uint8_t(expected[2] >> 8));
    EXPECT_EQ(bgra[bgra.size() - 2], uint8_t(expected[0] >> 8));
    EXPECT_EQ(bgra[bgra.size() - 1], 255);
  }

  std::vector<uint8_t> small(16);
  R3DSDK::VideoDecodeJob job;
  // Mode and pixel type keep their defaults, full size and 16-bit RGB, so a frame needs 384 * 32 =
  // 12288 bytes and 16 cannot hold it.
  job.OutputBuffer = small.data();
  job.BytesPerRow = 64 * 6;
  job.OutputBufferSize = small.size();
  EXPECT_EQ(clip.DecodeVideoFrame(0, job), R3DSDK::DSInvalidJob);
  job.Mode = 0x12345678;
  EXPECT_EQ(clip.DecodeVideoFrame(0, job), R3DSDK::DSInvalidJob);
  // The job is still invalid here, so this result also fixes the order of checks: the frame index
  // is tested before the job.
  EXPECT_EQ(clip.DecodeVideoFrame(2, job), R3DSDK::DSFrameOutOfRange);
}

}  // namespace
