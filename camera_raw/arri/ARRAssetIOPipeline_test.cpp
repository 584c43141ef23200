/*
 * Tests the ARRI asset road on small frame folders written to a temporary folder, from the asset's
 * time base to the frames a reader delivers. One group of tests pulls frames and checks their
 * order, ranges and errors; another pushes them through a recording delegate, which has to be
 * waited for because decoding runs on the queue's own thread. The last test feeds images straight
 * into the raw decoder callback, where the recorder is filled before the call returns.
 */
#include "camera_raw/arri/ARRAssetIOPipeline.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "camera_raw/arri/ARRGpuDecodeQueue.h"
#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/media/four_char_code.h"
#include "testing/ari_test_frame.h"
#include "testing/frame_reading_fixtures.h"
#include "testing/media_fixtures.h"

using namespace vardelune_testing;

namespace {

// An upper limit for the waits on asynchronous work. A wait ends as soon as its result is there,
// so a passing test does not spend this time.
constexpr auto kWait = std::chrono::seconds(30);

using RecordingPipeline = vardelune_testing::RecordingPipeline<ARRAssetVolumeTrackIOPipeline>;

// Records frames given to a channel, synchronously.
class RecordingChannelPipeline : public ARRAssetVolumeTrackIOPipeline {
 public:
  // Stores on the calling thread without a lock, so it suits callbacks made directly by the test,
  // not frames pushed from the decode queue. The block is not called.
  void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame, uint64_t channel, AVMFrameCountBlock) override {
    frames.push_back(frame);
    channels.push_back(channel);
  }
  std::vector<std::shared_ptr<AVMMediaFrame>> frames;
  std::vector<uint64_t> channels;
};

// Gives each test its own temporary folder, along with helpers that write a clip and configure a
// reader on it.
class ARRAssetIOPipelineTest : public ::testing::Test {
 protected:
  // projectFps is in thousandths of a frame per second, so 23976 stands for 23.976. Tests that
  // write several clips pass different names to keep their folders apart.
  platform::URL volumeFolder(uint32_t frames, uint32_t projectFps = 23976, const std::string& name = "clip") {
    const std::string path = root.file(name);
    std::filesystem::create_directories(path);
    AriTestFrameSpec spec;
    spec.projectFps = projectFps;
    EXPECT_TRUE(WriteAriTestFolder(path, frames, spec));
    return platform::URL::fileURLWithPath(path);
  }
  std::shared_ptr<ARRVideoAssetTrackReader> configured(
      const platform::URL& url, const platform::Dictionary& options,
      const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& delegate = nullptr) {
    // There is no asset track here: frames from the decode queue are timed by their index and do
    // not need one.
    auto reader = std::make_shared<ARRVideoAssetTrackReader>(nullptr, delegate);
    int calls = 0;
    reader->configureReaderWithVolumeAtURL(url, options, [&] { ++calls; });
    // The block must have run before the call returned; a late or second call would also leave the
    // captured counter out of step.
    EXPECT_EQ(calls, 1);
    return reader;
  }
  static platform::Dictionary EngineOptions(const std::shared_ptr<ARRVolume>& volume) {
    platform::Dictionary options{{kARRProxyModeKey, true},
                                 {kARRProxyFactorKey, 2},
                                 {kAVMFormatTypeKey, uint64_t(platform::FourCharCode("2vuy"))}};
    // With no volume the key is left out, which makes the reader build the volume from the URL.
    if (volume) options.set(kARRRawVolumeKey, volume);
    return options;
  }
  TemporaryFolder root;
};

// The time base is the frame rate turned upside down: 24000 frames in 1001 seconds give 1001
// seconds per 24000 ticks, so a tick lasts exactly one frame and 100 frames last 100 ticks.
TEST_F(ARRAssetIOPipelineTest, AssetsHaveOneTickPerFrameAtTheProjectRate) {
  const struct {
    uint32_t projectFps;
    AVMFramesPerSeconds natural;
  } cases[] = {{23976, {24000, 1000, 1001}}, {25000, {25000, 1000, 1000}}, {12500, {13000, 1000, 1001}}};
  // Numbers the folders rate0, rate1 and rate2, so that no case finds the frames of another.
  int n = 0;
  for (const auto& c : cases) {
    const auto asset =
        ARRAssetVolumeIOPipeline::assetForMediaFileAtURL(volumeFolder(100, c.projectFps, "rate" + std::to_string(n++)));
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->naturalTimeRange().duration, 100u);
    EXPECT_EQ(asset->naturalTimeRange().timeBase, AVMTimeBaseMake(c.natural.nominalSeconds, c.natural.frames));
    ASSERT_EQ(asset->tracks().size(), 1u);
    const auto track = asset->tracks().front();
    EXPECT_EQ(track->mediaType(), kAVMMediaTypeVideo);
    EXPECT_EQ(track->trackId(), 0);
    EXPECT_EQ(track->naturalFrameRate(), c.natural);
    EXPECT_EQ(track->playbackFrameRate(), c.natural);
  }
  // An unreadable first header: 25 frames per second.
  const std::string broken = root.file("broken");
  std::filesystem::create_directories(broken);
  // The name makes the file count as a frame of the volume, while its contents cannot be read as a
  // header. The asset therefore exists, and only its rate falls back.
  ASSERT_TRUE(WriteGarbageFile(broken + "/A_0000000.ari", 100));
  const auto fallback = ARRAssetVolumeIOPipeline::assetForMediaFileAtURL(platform::URL::fileURLWithPath(broken));
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(fallback->tracks().front()->naturalFrameRate(), (AVMFramesPerSeconds{25000, 1000, 1000}));
  // A folder that does not exist has no asset, in contrast to the folder above, which has a frame
  // but no readable rate.
  EXPECT_EQ(ARRAssetVolumeIOPipeline::assetForMediaFileAtURL(platform::URL::fileURLWithPath(root.file("none"))),
            nullptr);
  EXPECT_EQ(ARRAssetVolumeIOPipeline::assetForMediaVolume(nullptr), nullptr);
}

// The conversion engine's road: a 100-frame asset at 24000/1001 read back
// through the configured track pipeline's reader.
TEST_F(ARRAssetIOPipelineTest, TrackReaderPullsEveryFrameInOrder) {
  // The default rate of 23976 is used, so the track runs at 24000/1001 while the frames below
  // still carry the shared camera-raw time base.
  const platform::URL url = volumeFolder(100);
  const auto volume = ARRVolume::volumeForURL(url);
  const auto asset = ARRAssetVolumeIOPipeline::assetForMediaVolume(volume);
  ASSERT_NE(asset, nullptr);
  const platform::Dictionary options = EngineOptions(volume);
  const auto trackPipeline = AVMAssetFileIOPipeline::trackPipelineForAssetTrack<ARRAssetVolumeIOPipeline>(
      asset->tracks().front(), url, &options);
  ASSERT_NE(trackPipeline, nullptr);
  const auto reader = std::dynamic_pointer_cast<ARRVideoAssetTrackReader>(trackPipeline->trackReader());
  ASSERT_NE(reader, nullptr);
  // The very same volume object is expected, which shows that the one in the options was used and
  // not a second one built from the URL.
  EXPECT_EQ(reader->rawVolume(), volume);
  for (uint64_t i = 0; i < 100; ++i) {
    reader->bypassNumberOfFrames(5);  // never skips
    const auto frames = reader->nextDecodedAndTransformedFrames();
    ASSERT_TRUE(frames && frames->size() == 1) << i;
    const auto video = std::dynamic_pointer_cast<AVMVideoMediaFrame>(frames->front());
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->naturalTimeRange().timeBase, AVMTimeBaseMake(1000, 600000));
    EXPECT_EQ(video->naturalTimeRange().start, i);
    EXPECT_EQ(video->naturalTimeRange().duration, 1u);
    ASSERT_NE(video->coreVideoCapableImage(), nullptr);
    EXPECT_EQ(video->coreVideoCapableImage()->pixelFormat(), platform::FourCharCode("2vuy"));
    EXPECT_EQ(video->coreVideoCapableImage()->dimensions().width, 4);  // quarter size
  }
  // After 100 pulls the next index is 100, past the last frame, so the result is nullopt and no
  // reading error is set.
  EXPECT_FALSE(reader->nextDecodedAndTransformedFrames());
  EXPECT_EQ(reader->readingError(), nullptr) << "the end of the clip is no failure";

  const auto pipeline = AVMAssetIOPipeline::pipelineForAsset<ARRAssetVolumeIOPipeline>(asset);
  ASSERT_EQ(pipeline->trackIOPipelines().size(), 1u);
  const auto arriTrack = std::dynamic_pointer_cast<ARRAssetVolumeTrackIOPipeline>(pipeline->trackIOPipelines()[0]);
  ASSERT_NE(arriTrack, nullptr);
  EXPECT_EQ(arriTrack->mediaFramesNeededForSmoothPlayback(), 0u);
  EXPECT_EQ(arriTrack->cachedMediaFramesNeededForSmoothPlayback(), 48u);
  // For audio there is no ARRI video reader, so the cast must give nullptr.
  EXPECT_EQ(std::dynamic_pointer_cast<ARRVideoAssetTrackReader>(
                arriTrack->unconfiguredTrackReaderForMediaType(kAVMMediaTypeAudio, nullptr, nullptr)),
            nullptr);
}

// A frame cut short in the middle ends the pull with the reader's error, so
// that the engine can tell a cut-off clip from one read to its end.
TEST_F(ARRAssetIOPipelineTest, ADamagedMiddleFrameEndsThePullWithAnError) {
  const platform::URL url = volumeFolder(12, 25000);
  const auto volume = ARRVolume::volumeForURL(url);
  ASSERT_NE(volume, nullptr);
  // The file is overwritten after the volume has listed it, so index 6 is still a frame of the
  // clip and the reader meets the damage only when it gets there.
  ASSERT_TRUE(WriteGarbageFile(volume->orderedFrameURLs()[6].path(), 100));
  const auto reader = configured(url, EngineOptions(volume));
  // Indices 0 to 5 come before the damaged file and must decode as usual, without leaving an error
  // behind.
  for (int i = 0; i < 6; ++i) {
    const auto frames = reader->nextDecodedAndTransformedFrames();
    ASSERT_TRUE(frames && frames->size() == 1) << i;
  }
  EXPECT_EQ(reader->readingError(), nullptr);
  ::testing::internal::CaptureStderr();
  const auto damaged = reader->nextDecodedAndTransformedFrames();
  ::testing::internal::GetCapturedStderr();
  // Both forms of failure are accepted: nullopt when the queue cannot configure from the frame,
  // and an empty list when it configures but the decode fails.
  EXPECT_TRUE(!damaged || damaged->empty());
  EXPECT_NE(reader->readingError(), nullptr);
}

TEST_F(ARRAssetIOPipelineTest, BypassedPullsVolumeFromURLAndGpuDecode) {
  const platform::URL url = volumeFolder(5, 25000);
  const auto reader = configured(url, EngineOptions(nullptr));  // the reader builds the volume itself
  ASSERT_NE(reader->rawVolume(), nullptr);
  // Passing over 2 frames from index 0 delivers frame 2 and leaves the read head at 3.
  const auto second = reader->nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(2);
  ASSERT_TRUE(second && second->size() == 1);
  EXPECT_EQ(second->front()->naturalTimeRange().start, 2u);
  EXPECT_EQ(reader->nextIndexToDecode(), 3u);
  // From index 3, passing over 10 goes beyond the 5 frames. Nothing is delivered, and the index is
  // expected to stop at 6 instead of running on to 13.
  EXPECT_FALSE(reader->nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(10));
  EXPECT_EQ(reader->nextIndexToDecode(), 6u);

  platform::Dictionary gpu = EngineOptions(nullptr);
  gpu.set(kARRUseGPUDecoderKey, true);
  const auto gpuReader = configured(url, gpu);
  EXPECT_NE(std::dynamic_pointer_cast<ARRGpuDecodeQueue>(gpuReader->decodeQueue()), nullptr);
  // The GPU queue gives no registry, so a pull ends without frames even though the clip is intact.
  EXPECT_FALSE(gpuReader->nextDecodedAndTransformedFrames());

  // No folder: nothing configured, the completion still runs.
  const auto none = configured(platform::URL::fileURLWithPath(root.file("missing")), {});
  EXPECT_EQ(none->decodeQueue(), nullptr);
  EXPECT_FALSE(none->nextDecodedAndTransformedFrames());
  // With neither volume nor queue the request has to return quietly; there is nothing to check
  // afterwards.
  none->readNextDataSegment();
}

TEST_F(ARRAssetIOPipelineTest, PushedFramesReachTheDelegateAfterRepositioning) {
  const platform::URL url = volumeFolder(20, 25000);
  auto delegate = std::make_shared<RecordingPipeline>();
  delegate->expected = 3;
  const auto reader = configured(url, EngineOptions(nullptr), delegate);
  std::promise<bool> moved;
  reader->repositionReadHeadToFrameAtIndex(10, [&](bool ok) { moved.set_value(ok); });
  auto done = moved.get_future();
  // The move has to be finished before segments are requested, since they are taken from the read
  // head. The block also writes to a local promise, which must still exist when it runs.
  ASSERT_EQ(done.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(done.get());
  for (int i = 0; i < 3; ++i) reader->readNextDataSegment();
  auto arrived = delegate->arrived.get_future();
  ASSERT_EQ(arrived.wait_for(kWait), std::future_status::ready);
  // Frames are pushed from another thread, so the recorder's list is read under its mutex.
  std::lock_guard lock(delegate->mutex);
  ASSERT_EQ(delegate->frames.size(), 3u);
  // The CPU queue decodes on a serial queue, so the frames arrive in the order of the requests:
  // 10, 11, 12.
  for (uint64_t i = 0; i < 3; ++i) EXPECT_EQ(delegate->frames[i]->naturalTimeRange().start, 10 + i);

  // Without raw decoders the asset pipeline asks the ARRI reader for nothing.
  EXPECT_EQ(reader->nextDecoder(), nullptr);
}

// Images of the raw decoder are stamped in the track's own time base, one
// tick per frame, and enqueued into channel 0.
TEST_F(ARRAssetIOPipelineTest, RawDecoderImagesUseTheTracksTimeBase) {
  const platform::URL url = volumeFolder(10);
  const auto asset = ARRAssetVolumeIOPipeline::assetForMediaFileAtURL(url);
  ASSERT_NE(asset, nullptr);
  const auto pipeline = AVMAssetIOPipeline::pipelineForAsset<ARRAssetVolumeIOPipeline>(asset);
  const auto trackPipeline = pipeline->trackIOPipelines().front();
  const auto reader = std::dynamic_pointer_cast<ARRVideoAssetTrackReader>(trackPipeline->trackReader());
  ASSERT_NE(reader, nullptr);
  pipeline->fillAllPipelinesToCapacity();  // no raw decoders: no requests
  EXPECT_EQ(reader->nextIndexToDecode(), 0u);

  auto delegate = std::make_shared<RecordingChannelPipeline>();
  // This second reader is never configured. decodedAVMImage needs only the track, for the time
  // base, and the delegate.
  auto stamped = std::make_shared<ARRVideoAssetTrackReader>(asset->tracks().front(), delegate);
  const auto image = AVMImage::imageWithWidth(2, 2, platform::kPixelFormatType_32ARGB);
  stamped->decodedAVMImage(image, 3, nullptr);
  // The second image uses the cached ticks per frame that the first one worked out.
  stamped->decodedAVMImage(image, 4, nullptr);
  ASSERT_EQ(delegate->frames.size(), 2u);
  EXPECT_EQ(delegate->channels, (std::vector<uint64_t>{0, 0}));
  // 1001 seconds per 24000 ticks is the track's own time base, not the 1000 per 600000 used for
  // frames of the decode queue.
  EXPECT_EQ(delegate->frames[0]->naturalTimeRange().timeBase, AVMTimeBaseMake(1001, 24000));
  EXPECT_EQ(delegate->frames[0]->naturalTimeRange().start, 3u);
  EXPECT_EQ(delegate->frames[1]->naturalTimeRange().start, 4u);
  EXPECT_EQ(delegate->frames[1]->naturalTimeRange().duration, 1u);
}

}  // namespace
