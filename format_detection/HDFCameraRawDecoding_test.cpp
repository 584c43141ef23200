// The camera-raw decoders that format detection uses by default, on frames
// the test writers make.
#include "format_detection/HDFCameraRawDecoding.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>

#include "testing/ari_test_frame.h"
#include "testing/dng_test_writer.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

// Nothing in these tests installs a fake, so the request for the decoding in use returns the
// default ARRI adapter. Two written frames go through it.
TEST(HDFCameraRawDecoding, ArriFramesThroughTheDecodeQueues) {
  TemporaryFolder folder;
  const std::string clip = folder.file("A001C001");
  mkdir(clip.c_str(), 0700);
  ASSERT_TRUE(WriteAriTestFolder(clip, 2));
  const platform::URL first = platform::URL::fileURLWithPath(clip + "/A001C001_0000000.ari");
  const auto decoding = HDFARRIRawDecodingInUse();

  const platform::Dictionary header = decoding->metadataForRawVolumeWithSampleFileURL(first);
  EXPECT_TRUE(header.contains("Width"));
  EXPECT_EQ(header.stringForKey("Camera Model"), "TEST CAMERA");
  // The path "x" was never created, so this covers the empty answer for an unreadable header.
  EXPECT_TRUE(
      decoding->metadataForRawVolumeWithSampleFileURL(platform::URL::fileURLWithPath(folder.file("x"))).empty());

  // The completion may run on the decoder's queue, so its result crosses over through a promise,
  // and the wait is bounded to make a lost callback fail the test instead of hanging it.
  std::promise<HDFDecodedFramesByPath> decoded;
  decoding->decodeFrameURLs({first, platform::URL::fileURLWithPath(clip + "/A001C001_0000001.ari")},
                            [&](const HDFDecodedFramesByPath& frames) { decoded.set_value(frames); });
  auto result = decoded.get_future();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const HDFDecodedFramesByPath frames = result.get();
  ASSERT_EQ(frames.size(), 2u);
  // The map is ordered by path, so begin() is the frame numbered 0000000.
  ASSERT_NE(frames.begin()->second, nullptr);
  EXPECT_GT(frames.begin()->second->width(), 0u);

  // The file is a real ARRI frame, but its extension is "ari", so both MXF entry points must turn
  // it down.
  EXPECT_FALSE(decoding->isAnArriMXFMediaFile(first));
  EXPECT_EQ(decoding->openMXFClip(first), nullptr);
}

TEST(HDFCameraRawDecoding, CinemaDNGFramesThroughTheVolumeAndDecodeQueue) {
  TemporaryFolder folder;
  const std::string clip = folder.file("CLIP_0001");
  mkdir(clip.c_str(), 0700);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WriteDNGTestFrame(clip + "/CLIP_0001_000000" + std::to_string(i) + ".dng"));
  }
  const auto decoding = HDFCinemaDNGDecodingInUse();
  // The volume's walk ends once it holds more frames than the limit.
  const auto frames = decoding->volumeFrameURLs(platform::URL::fileURLWithPath(clip, true), 1);
  // Three frames exist and the limit is 1: the walk stops when it holds the second, so the result
  // is one above the limit.
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].lastPathComponent(), "CLIP_0001_0000000.dng");
  EXPECT_TRUE(decoding->frameURLCanBeRead(frames[0]));
  const auto size = decoding->frameSizeForDNGFrameAtURL(frames[0]);
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, platform::SizeMake(64, 32));
  // The second frame is decoded here to show that a frame other than the first one works too.
  const auto picture = decoding->imageForDNGFrameAtURL(frames[1]);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width(), 64u);
  EXPECT_FALSE(decoding->frameURLCanBeRead(platform::URL::fileURLWithPath(folder.file("missing.dng"))));
}

}  // namespace
