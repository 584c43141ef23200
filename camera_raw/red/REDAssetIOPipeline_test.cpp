/*
 * Checks the R3D asset road on small clips written to a temporary folder, from the composition and
 * the pipelines built on it down to single frames. Readers are driven both ways: synchronous reads
 * return their frames, asynchronous ones hand them to a recording pipeline that acts as the
 * delegate. Two time bases occur: the asset's follows the clip's rate, while the frames use the
 * shared camera-raw base.
 */
#include "camera_raw/red/REDAssetIOPipeline.h"

#include <gtest/gtest.h>

#include <future>

#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "testing/frame_reading_fixtures.h"
#include "testing/media_fixtures.h"
#include "testing/red_test_clip.h"

using namespace vardelune_testing;

namespace {

// Bounds each wait on a future, so a callback that never comes fails the test instead of hanging
// it.
constexpr auto kWait = std::chrono::seconds(30);

using RecordingPipeline = vardelune_testing::RecordingPipeline<REDAssetTrackIOPipeline>;

class REDAssetIOPipelineTest : public ::testing::Test {
 protected:
  platform::URL clip(uint32_t frames, float rate = 25) {
    REDTestClipSpec spec;
    spec.width = 32;
    spec.height = 16;
    spec.frames = frames;
    spec.frameRate = rate;
    // The frame count is part of the name, so clips of different lengths can exist side by side; a
    // second clip of the same length overwrites the first.
    const std::string path = folder.file("A001_C001_" + std::to_string(frames) + ".R3D");
    EXPECT_TRUE(WriteREDTestClip(path, spec));
    return platform::URL::fileURLWithPath(path);
  }
  std::shared_ptr<REDVideoAssetTrackReader> configuredReader(const platform::URL& url,
                                                             const platform::Dictionary& options) {
    auto reader = std::make_shared<REDVideoAssetTrackReader>();
    bool called = false;
    reader->configureReaderWithVolumeAtURL(url, options, [&] { called = true; });
    // Checked directly after the call, so the completion has to run before configuring returns.
    // This holds for clips that do not load as well.
    EXPECT_TRUE(called);
    return reader;
  }
  TemporaryFolder folder;
};

TEST_F(REDAssetIOPipelineTest, AssetsHaveOneTickPerFrame) {
  // The time base is the inverse of the rate: 29.97 becomes 30000/1001 frames per second, hence
  // 1001/30000 seconds per tick. The duration stays at 100 ticks for 100 frames whatever the rate.
  const struct {
    float rate;
    AVMFramesPerSeconds natural;
    AVMSecondsPerClockTicks timeBase;
  } cases[] = {
      {25, {25000, 1000, 1000}, AVMTimeBaseMake(1000, 25000)},
      {29.97f, {30000, 1000, 1001}, AVMTimeBaseMake(1001, 30000)},
      {23.976f, {24000, 1000, 1001}, AVMTimeBaseMake(1001, 24000)},
  };
  for (const auto& c : cases) {
    const auto asset = REDAssetIOPipeline::assetForR3DFileAtURL(clip(100, c.rate));
    ASSERT_NE(asset, nullptr) << c.rate;
    EXPECT_EQ(asset->naturalTimeRange().duration, 100u);
    EXPECT_EQ(asset->naturalTimeRange().timeBase, c.timeBase);
    ASSERT_EQ(asset->tracks().size(), 1u);
    const auto track = asset->tracks().front();
    EXPECT_EQ(track->mediaType(), kAVMMediaTypeVideo);
    EXPECT_EQ(track->trackId(), 0);
    EXPECT_EQ(track->naturalFrameRate(), c.natural);
    EXPECT_EQ(track->playbackFrameRate(), c.natural);
  }
  const std::string garbage = folder.file("bad.R3D");
  ASSERT_TRUE(WriteGarbageFile(garbage, 1024));
  // Neither a file that is no clip nor an invalid URL gets as far as a composition.
  EXPECT_EQ(REDAssetIOPipeline::assetForR3DFileAtURL(platform::URL::fileURLWithPath(garbage)), nullptr);
  EXPECT_EQ(REDAssetIOPipeline::assetForR3DFileAtURL(platform::URL()), nullptr);
}

TEST_F(REDAssetIOPipelineTest, PipelinesMakeRedReadersForVideo) {
  const platform::URL url = clip(10);
  const auto asset = REDAssetIOPipeline::assetForR3DFileAtURL(url);
  ASSERT_NE(asset, nullptr);
  const auto pipeline = AVMAssetIOPipeline::pipelineForAsset<REDAssetIOPipeline>(asset);
  ASSERT_EQ(pipeline->trackIOPipelines().size(), 1u);
  EXPECT_NE(std::dynamic_pointer_cast<REDAssetTrackIOPipeline>(pipeline->trackIOPipelines().front()), nullptr);

  // The pixel format is needed because the synchronous read below does not decode without one. The
  // scale of 0.5 should reach the queue as factor 2.
  const platform::Dictionary options = {{kAVMFormatTypeKey, uint64_t(platform::kPixelFormatType_32ARGB)},
                                        {kAVMScaleFactorKey, 0.5}};
  const auto trackPipeline =
      AVMAssetFileIOPipeline::trackPipelineForAssetTrack<REDAssetIOPipeline>(asset->tracks().front(), url, &options);
  ASSERT_NE(trackPipeline, nullptr);
  const auto reader = std::dynamic_pointer_cast<REDVideoAssetTrackReader>(trackPipeline->trackReader());
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(reader->decodeQueue(), nullptr);
  EXPECT_EQ(reader->decodeQueue()->scaleFactor(), 2u);
  const auto frames = reader->nextDecodedAndTransformedFrames();
  ASSERT_TRUE(frames && frames->size() == 1);
  const auto video = std::dynamic_pointer_cast<AVMVideoMediaFrame>(frames->front());
  ASSERT_NE(video, nullptr);
  // The frame does not use the asset's 1000/25000 base. Its start and duration count frames, so
  // frame 0 is (0, 1) here and the clip's real timing is not in this range.
  EXPECT_EQ(video->naturalTimeRange().timeBase, AVMTimeBaseMake(1000, 600000));
  EXPECT_EQ(video->naturalTimeRange().start, 0u);
  EXPECT_EQ(video->naturalTimeRange().duration, 1u);

  // For sound the pipeline must not hand out the video reader, which would decode pictures for an
  // audio track.
  const auto audioReader =
      REDAssetTrackIOPipeline().unconfiguredTrackReaderForMediaType(kAVMMediaTypeAudio, nullptr, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<REDVideoAssetTrackReader>(audioReader), nullptr);
}

TEST_F(REDAssetIOPipelineTest, ScaleOptionsOnTheAssetRoad) {
  const struct {
    double option;
    // The second number is what the option maps to, the third what the queue settles on. They
    // differ for 3.0 only: the reader requests 3 and the queue takes 2. A whole 16 passes through,
    // though no fraction leads to it.
    uint64_t requested, factor;
  } cases[] = {{0.3, 4, 4}, {0.1, 8, 8}, {0.5, 2, 2}, {16.0, 16, 16}, {1.0, 1, 1}, {3.0, 3, 2}};
  // One frame is enough, since only the queue's factor is looked at and nothing is decoded.
  const platform::URL url = clip(1);
  for (const auto& c : cases) {
    EXPECT_EQ(REDVideoAssetTrackReader::scaleFactorForOption(c.option), c.requested) << c.option;
    const auto reader = configuredReader(url, {{kAVMScaleFactorKey, c.option}});
    ASSERT_NE(reader->decodeQueue(), nullptr);
    EXPECT_EQ(reader->decodeQueue()->scaleFactor(), c.factor) << c.option;
  }
}

TEST_F(REDAssetIOPipelineTest, SynchronousReadsAndRepositioning) {
  const auto reader = configuredReader(clip(100), {{kAVMFormatTypeKey, uint64_t(platform::kPixelFormatType_32ARGB)}});
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(reader->nextDecodedAndTransformedFrames()) << i;
  EXPECT_FALSE(reader->nextDecodedAndTransformedFrames());
  // The read past the end moves the head too: 100 frames plus one failed attempt make 101.
  EXPECT_EQ(reader->nextVideoFrameToDecode(), 101u);
  EXPECT_EQ(reader->readingError(), nullptr) << "the end of the clip is no failure";

  // The outcome comes through a promise because the block may run later or on another thread.
  std::promise<bool> moved;
  reader->repositionReadHeadToFrameAtIndex(50, [&](bool ok) { moved.set_value(ok); });
  auto done = moved.get_future();
  ASSERT_EQ(done.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(done.get());
  // Repositioning also revives a reader that had run past its end; the next read gives frame 50
  // and not the end again.
  const auto frames = reader->nextDecodedAndTransformedFrames();
  ASSERT_TRUE(frames);
  EXPECT_EQ(frames->front()->naturalTimeRange().start, 50u);

  // Without a converter (no "formatType") nothing decodes on this road.
  const auto plain = configuredReader(clip(100), {});
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(plain->nextDecodedAndTransformedFrames());
  ::testing::internal::GetCapturedStderr();
  // An error must be set here, unlike at the end of the clip above, since the frame exists and
  // still could not be had.
  EXPECT_NE(plain->readingError(), nullptr) << "a frame of the clip that does not decode";
  // A clip that does not load leaves no decode queue; the completion still runs.
  const std::string garbage = folder.file("bad.R3D");
  ASSERT_TRUE(WriteGarbageFile(garbage, 1024));
  const auto broken = configuredReader(platform::URL::fileURLWithPath(garbage), {});
  EXPECT_EQ(broken->decodeQueue(), nullptr);
  // Without a queue the frame count is zero, so the first read already finds nothing.
  EXPECT_FALSE(broken->nextDecodedAndTransformedFrames());
  // The asynchronous way has to put up with the missing queue as well.
  broken->readNextDataSegment();
}

TEST_F(REDAssetIOPipelineTest, AsynchronousReadsEnqueueIntoTheDelegate) {
  const platform::URL url = clip(3);
  auto delegate = std::make_shared<RecordingPipeline>();
  // Set before the first read, so that the recorder knows how many frames to wait for before it
  // reports arrival.
  delegate->expected = 3;
  // The reader must be owned by a shared_ptr, because the decode callback reaches it through
  // weak_from_this. The delegate is handed over at construction, before any frame can arrive.
  auto reader = std::make_shared<REDVideoAssetTrackReader>(nullptr, delegate);
  // An empty completion block is allowed. No pixel format is given either, yet the images below
  // arrive as 32ARGB, whereas the synchronous read fails without one.
  reader->configureReaderWithVolumeAtURL(url, {}, nullptr);
  for (int i = 0; i < 5; ++i) reader->readNextDataSegment();  // the last two are past the clip
  auto arrived = delegate->arrived.get_future();
  ASSERT_EQ(arrived.wait_for(kWait), std::future_status::ready);
  // Frames may be enqueued from decode threads, so the recorder's list is read under its mutex.
  std::lock_guard lock(delegate->mutex);
  ASSERT_EQ(delegate->frames.size(), 3u);
  for (uint64_t i = 0; i < 3; ++i) {
    // Position in the list equals the frame index, so the frames must arrive in clip order
    // although they are decoded asynchronously.
    EXPECT_EQ(delegate->frames[i]->naturalTimeRange().start, i);
    const auto video = std::dynamic_pointer_cast<AVMVideoMediaFrame>(delegate->frames[i]);
    ASSERT_NE(video, nullptr);
    ASSERT_NE(video->coreVideoCapableImage(), nullptr);
    EXPECT_EQ(video->coreVideoCapableImage()->pixelFormat(), platform::kPixelFormatType_32ARGB);
  }
}

}  // namespace
