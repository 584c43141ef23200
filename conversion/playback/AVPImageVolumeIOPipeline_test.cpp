#include "conversion/playback/AVPImageVolumeIOPipeline.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <set>

#include "media/assets_io/model/AVMMediaFrame.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/image/AVMImage.h"
#include "testing/media_fixtures.h"

using vardelune_testing::TemporaryFolder;

namespace {

// Collects what a reader enqueues.
class RecordingDelegate : public AVMAssetTrackFrameManagementDelegate {
 public:
  void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame) override {
    std::lock_guard lock(mutex_);
    frames_.push_back(std::static_pointer_cast<AVMVideoMediaFrame>(frame));
    changed_.notify_all();
  }
  bool waitForFrames(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return frames_.size() >= count; });
  }
  std::vector<std::shared_ptr<AVMVideoMediaFrame>> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

  void simpleEnqueueFrame(const std::shared_ptr<AVMMediaFrame>&, uint64_t, uint64_t*) override {}
  void simpleDequeueFrame(const std::shared_ptr<AVMMediaFrame>&, uint64_t, uint64_t*, bool) override {}
  void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame, uint64_t, AVMFrameCountBlock) override {
    enqueueFrame(frame);
  }
  void asynchronuslyDequeueFrame(const std::shared_ptr<AVMMediaFrame>&, uint64_t) override {}
  void asynchronuslyDequeueFrame(const std::shared_ptr<AVMMediaFrame>&, uint64_t, bool) override {}
  void asynchronuslyDequeueAllNonEmptyFramesFromChannelAtIndex(uint64_t, bool, AVMPlainBlock) override {}
  void asynchronuslyDequeueAllFramesFromChannelAtIndex(uint64_t, bool, AVMPlainBlock) override {}
  uint64_t channelMediaFrameLimit() const override { return 1000; }
  void updateChannelMediaFrameLimit(uint64_t) override {}
  uint64_t mediaFramesNeededForSmoothPlayback() const override { return 0; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::shared_ptr<AVMVideoMediaFrame>> frames_;
};

// A 30-frame PNG sequence of 256 x 144 made by the ffmpeg command.
std::vector<platform::URL> WriteSequence(const TemporaryFolder& folder) {
  if (!vardelune_testing::RunFFmpeg(
          {"-f", "lavfi", "-i", "testsrc=size=256x144:rate=30", "-frames:v", "30", folder.file("frame_%04d.png")}))
    return {};
  std::vector<platform::URL> urls;
  for (int i = 1; i <= 30; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%04d.png", i);
    urls.push_back(platform::URL::fileURLWithPath(folder.file(name)));
  }
  return urls;
}

std::shared_ptr<AVPImageVolumeVideoTrackReader> ConfiguredReader(const std::shared_ptr<AVPImageVolume>& volume,
                                                                 double scale,
                                                                 std::shared_ptr<RecordingDelegate> delegate = {}) {
  auto asset = AVPImageVolumeIOPipeline::assetForImageVolume(volume);
  auto track = asset ? asset->tracks().front() : nullptr;
  auto pipeline = AVPImageVolumeIOPipeline::trackIOPipelineStub();
  auto reader = std::dynamic_pointer_cast<AVPImageVolumeVideoTrackReader>(
      pipeline->unconfiguredTrackReaderForMediaType(kAVMMediaTypeVideo, track, delegate));
  if (!reader) return nullptr;
  int calls = 0;
  platform::Dictionary options{
      {kAVPImageVolumeObjectKey, platform::Value(std::static_pointer_cast<platform::Archivable>(volume))},
      {kAVMScaleFactorKey, scale}};
  reader->configureReaderWithVolumeAtURL(volume->volumeURL(), options, [&] { ++calls; });
  EXPECT_EQ(calls, 1);
  return reader;
}

}  // namespace

TEST(AVPImageVolumeVideoTrackReader, ScaleFactorTable) {
  const std::pair<float, uint64_t> cases[] = {{1.0f, 4},  {0.75f, 2}, {0.5f, 2},    {0.3f, 4},
                                              {0.25f, 4}, {0.1f, 8},  {0.0625f, 8}, {2.0f, 4}};
  for (auto [scale, factor] : cases)
    EXPECT_EQ(AVPImageVolumeVideoTrackReader::scaleFactorForScale(scale), factor) << scale;
}

TEST(AVPImageVolumeIOPipeline, AssetOfAVolumeIsOneTickPerFrameAtItsRate) {
  TemporaryFolder folder;
  auto frames = WriteSequence(folder);
  ASSERT_EQ(frames.size(), 30u);
  auto volume =
      AVPImageVolume::imageVolumeAtURL(platform::URL::fileURLWithPath(folder.path(), true), frames, {}, {}, "seq");
  EXPECT_EQ(volume->nativeSize(), (platform::Size{256, 144}));
  auto asset = AVPImageVolumeIOPipeline::assetForImageVolume(volume);
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(volume->videoFrameRate(), kAVPImageVolumeDefaultFrameRate);
  AVMTimeRange range = asset->naturalTimeRange();
  EXPECT_EQ(range.duration, 30u);
  EXPECT_EQ(range.timeBase.seconds, 1001u);
  EXPECT_EQ(range.timeBase.clockTicks, 30000u);
  ASSERT_EQ(asset->tracks().size(), 1u);

  auto thirty = AVPImageVolume::imageVolumeAtURL({}, frames, {}, {}, "");
  thirty->setVideoFrameRate(0x4001E);
  AVMTimeRange whole = AVPImageVolumeIOPipeline::assetForImageVolume(thirty)->naturalTimeRange();
  EXPECT_EQ(whole.timeBase.seconds * 30, whole.timeBase.clockTicks);  // one tick per 1/30 s
  EXPECT_EQ(thirty->videoFrameRate(), 0x4001Eu);
  EXPECT_EQ(AVPImageVolumeIOPipeline::assetForImageVolume(AVPImageVolume::imageVolumeAtURL({}, {}, {}, {}, "")),
            nullptr);
  EXPECT_EQ(AVPImageVolumeIOPipeline::assetForImageVolume(nullptr), nullptr);
}

TEST(AVPImageVolumeVideoTrackReader, SynchronousReadsDeliverTheDeclaredSizeAndFrameRanges) {
  TemporaryFolder folder;
  auto frames = WriteSequence(folder);
  ASSERT_EQ(frames.size(), 30u);
  // Frame 5 is damaged and frame 6 has another size.
  ASSERT_TRUE(vardelune_testing::WriteGarbageFile(frames[5].path(), 300));
  ASSERT_TRUE(vardelune_testing::RunFFmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", "-update", "1", frames[6].path()}));
  auto volume = AVPImageVolume::imageVolumeAtURL({}, frames, {}, {}, "");
  auto reader = ConfiguredReader(volume, 0.0625);
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(reader->configured());
  EXPECT_EQ(reader->scaleFactor(), 8u);
  EXPECT_EQ(reader->scaledWidth(), 32u);
  EXPECT_EQ(reader->dimensions(), (platform::Size{256, 144}));
  EXPECT_EQ(reader->decodedDimensions(), (platform::Size{32, 18}));

  for (uint64_t i = 0; i < 30; ++i) {
    auto list = reader->nextDecodedAndTransformedFrames();
    ASSERT_TRUE(list.has_value()) << i;
    if (i == 5 || i == 6) {
      EXPECT_TRUE(list->empty()) << i;
      continue;
    }
    ASSERT_EQ(list->size(), 1u) << i;
    auto frame = std::static_pointer_cast<AVMVideoMediaFrame>(list->front());
    EXPECT_EQ(AVPImageVolumeVideoTrackReader::pictureSize(*frame->coreVideoCapableImage()), reader->decodedDimensions())
        << i;
    EXPECT_EQ(frame->naturalTimeRange(), AVPImageVolumeVideoTrackReader::timeRangeForFrameAtIndex(i));
  }
  EXPECT_FALSE(reader->nextDecodedAndTransformedFrames().has_value());
  AVMTimeRange seventeen = AVPImageVolumeVideoTrackReader::timeRangeForFrameAtIndex(17);
  EXPECT_EQ(seventeen.start, 17u);
  EXPECT_EQ(seventeen.duration, 1u);
  EXPECT_EQ(seventeen.timeBase.seconds, 1000u);
  EXPECT_EQ(seventeen.timeBase.clockTicks, 600000u);

  // Skipping 0 frames reads the next one; skipping past the end gives nil.
  reader->setNextIndexToDecode(10);
  auto skipped = reader->nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(0);
  ASSERT_TRUE(skipped && skipped->size() == 1);
  EXPECT_EQ(skipped->front()->naturalTimeRange().start, 10u);
  EXPECT_FALSE(reader->nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(100).has_value());
  EXPECT_FALSE(reader->nextDecodedAndTransformedFrames().has_value());
}

TEST(AVPImageVolumeVideoTrackReader, ReadAheadDecodesEveryFrameOnQueueIModN) {
  TemporaryFolder folder;
  auto frames = WriteSequence(folder);
  ASSERT_EQ(frames.size(), 30u);
  auto delegate = std::make_shared<RecordingDelegate>();
  auto volume = AVPImageVolume::imageVolumeAtURL({}, frames, {}, {}, "");
  auto reader = ConfiguredReader(volume, 0.5, delegate);
  ASSERT_NE(reader, nullptr);
  auto queues = reader->decodeQueues();
  ASSERT_FALSE(queues.empty());
  for (size_t i = 0; i < queues.size(); ++i) EXPECT_EQ(queues[i]->label(), "imageVolumeQueue:" + std::to_string(i));
  for (uint64_t i : {0u, 9u, 29u}) EXPECT_EQ(reader->decodeQueueIndexForFrame(i), i % queues.size());

  for (int i = 0; i < 31; ++i) reader->readNextDataSegment();
  ASSERT_TRUE(delegate->waitForFrames(30));
  std::set<uint64_t> starts;
  for (auto& frame : delegate->frames()) {
    starts.insert(frame->naturalTimeRange().start);
    EXPECT_EQ(AVPImageVolumeVideoTrackReader::pictureSize(*frame->coreVideoCapableImage()), (platform::Size{128, 72}));
  }
  EXPECT_EQ(starts.size(), 30u);
  EXPECT_EQ(*starts.rbegin(), 29u);

  // Repositioning moves the read head on the read queue and reports YES.
  platform::DispatchGroup moved;
  moved.enter();
  bool answer = false;
  reader->repositionReadHeadToFrameAtIndex(3, [&](bool ok) {
    answer = ok;
    moved.leave();
  });
  ASSERT_TRUE(moved.wait(10));
  EXPECT_TRUE(answer);
  EXPECT_EQ(reader->nextIndexToDecode(), 3u);
  EXPECT_FALSE(reader->repositioningReadHead());
}

TEST(AVPImageVolumeVideoTrackReader, OptionsWithoutAVolumeLeaveItUnconfigured) {
  auto reader = std::make_shared<AVPImageVolumeVideoTrackReader>();
  int calls = 0;
  reader->configureReaderWithVolumeAtURL({}, {{kAVMScaleFactorKey, 0.5}}, [&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(reader->configured());
  EXPECT_EQ(reader->scaleFactor(), 1u);
  EXPECT_FALSE(reader->nextDecodedAndTransformedFrames().has_value());
  auto pipeline = std::make_shared<AVPImageVolumeTrackIOPipeline>();
  EXPECT_TRUE(std::dynamic_pointer_cast<AVPImageVolumeVideoTrackReader>(
      pipeline->preferredAssetTrackReaderInstanceForMediaType(kAVMMediaTypeVideo)));
  EXPECT_FALSE(std::dynamic_pointer_cast<AVPImageVolumeVideoTrackReader>(
      pipeline->preferredAssetTrackReaderInstanceForMediaType(1)));
}
