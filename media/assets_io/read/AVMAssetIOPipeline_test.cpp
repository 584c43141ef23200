/*
 * Checks the frame limits, the background builders and the completion rules of the asset
 * pipelines. Tracks and assets are made in memory, and the file path used does not need to exist.
 * Deferred subclasses swap in a reader that reports from its own queue, so the file build has to
 * wait for several late reports. Promises and semaphores carry results from the background queues
 * back to the test thread.
 */
#include "media/assets_io/read/AVMAssetIOPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

// Longest wait for a background result; a finished build ends the wait sooner.
constexpr auto kWait = std::chrono::seconds(10);

// Makes a track of 100 units at 1/25 second. Unless told otherwise it runs at 25 frames per
// second, which gives 75 frames for the default 3 seconds.
std::shared_ptr<AVMAssetTrack> Track(uint64_t mediaType, AVMFramesPerSeconds rate = {25000, 1000, 1000}) {
  auto track = AVMAssetTrack::mediaObjectWithTimeRange(AVMTimeRangeMake(AVMTimeBaseMake(1, 25), 0, 100));
  track->setMediaType(mediaType);
  track->setNaturalFrameRate(rate);
  return track;
}

std::shared_ptr<AVMAsset> AssetWith(AVMAssetTrackList tracks) {
  auto asset = AVMAsset::mediaObjectWithTimeRange(AVMTimeRangeMake(AVMTimeBaseMake(1, 25), 0, 100));
  asset->setTracks(std::move(tracks));
  return asset;
}

// One row of the limit table. Without a value in seconds the option key is left out, which differs
// from setting it to zero.
struct LimitCase {
  const char* name;
  uint64_t mediaType;
  AVMFramesPerSeconds rate;
  std::optional<platform::Value> seconds;
  uint64_t expected;
};

TEST(AVMAssetIOPipeline, FrameLimitsPerMediaType) {
  // The 29.97 row gives 3 * 30000 / 1000 = 90; dividing by 1001 would give 89. The 23.976 row
  // likewise gives 72. The text "2" counts as the number 2, hence 50. The audio row asks for 1
  // second and still gets 1000, so the option has no effect there.
  const LimitCase cases[] = {
      {"25 fps, default seconds", kAVMMediaTypeVideo, {25000, 1000, 1000}, std::nullopt, 75},
      {"25 fps, 1 second", kAVMMediaTypeVideo, {25000, 1000, 1000}, platform::Value(1), 25},
      {"29.97 fps", kAVMMediaTypeVideo, {30000, 1000, 1001}, std::nullopt, 90},
      {"23.976 fps", kAVMMediaTypeVideo, {24000, 1000, 1001}, std::nullopt, 72},
      {"50 fps", kAVMMediaTypeVideo, {50000, 1000, 1000}, std::nullopt, 150},
      {"negative seconds mean the default", kAVMMediaTypeVideo, {25000, 1000, 1000}, platform::Value(-2), 75},
      {"seconds as text", kAVMMediaTypeVideo, {25000, 1000, 1000}, platform::Value("2"), 50},
      {"no known rate", kAVMMediaTypeVideo, {0, 0, 0}, std::nullopt, kAVMDefaultChannelMediaFrameLimit},
      {"audio", kAVMMediaTypeAudio, {25000, 1000, 1000}, platform::Value(1), 1000},
      {"other media", kAVMMediaTypeNone, {25000, 1000, 1000}, std::nullopt, kAVMDefaultChannelMediaFrameLimit},
  };
  for (const auto& c : cases) {
    platform::Dictionary options;
    if (c.seconds) options.set(kAVMTotalNumberOfSecondsToBufferKey, *c.seconds);
    EXPECT_EQ(AVMChannelFrameLimitForTrack(*Track(c.mediaType, c.rate), &options), c.expected) << c.name;
  }
  // Null options behave like a dictionary without the key.
  EXPECT_EQ(AVMChannelFrameLimitForTrack(*Track(kAVMMediaTypeVideo), nullptr), 75u);
}

// Uses a video, an audio and an untyped track, so that the three kinds of limit appear in one list
// and a changed order would be noticed.
TEST(AVMAssetFileIOPipeline, BackgroundTrackBuildAppliesLimitsInTrackOrder) {
  const AVMAssetTrackList tracks{Track(kAVMMediaTypeVideo), Track(kAVMMediaTypeAudio), Track(kAVMMediaTypeNone)};
  // Builds with or without options, picking the matching overload, and waits for the list. The
  // block may refer to locals because the helper stays in this scope until the result has arrived.
  auto build = [&](const platform::Dictionary* options) {
    std::promise<AVMAssetTrackIOPipelineList> built;
    if (options) {
      AVMAssetFileIOPipeline::asynchronuslyBuildTrackPipelinesForAssetTracks(
          tracks, platform::URL::fileURLWithPath("/nonexistent/clip.mov"), options,
          [&](const AVMAssetTrackIOPipelineList& list) { built.set_value(list); });
    } else {
      AVMAssetFileIOPipeline::asynchronuslyBuildTrackPipelinesForAssetTracks(
          tracks, platform::URL::fileURLWithPath("/nonexistent/clip.mov"),
          [&](const AVMAssetTrackIOPipelineList& list) { built.set_value(list); });
    }
    auto future = built.get_future();
    EXPECT_EQ(future.wait_for(kWait), std::future_status::ready);
    return future.get();
  };
  const auto plain = build(nullptr);
  ASSERT_EQ(plain.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // Pointer equality shows that the pipeline holds the given track and that the order is kept.
    EXPECT_EQ(plain[i]->assetTrack(), tracks[i]);
    ASSERT_TRUE(plain[i]->trackReader());
    // The reader must report to the pipeline that owns it, otherwise its frames would go
    // elsewhere.
    EXPECT_EQ(plain[i]->trackReader()->frameManagementDelegate(), plain[i]);
  }
  EXPECT_EQ(plain[0]->channelMediaFrameLimit(), 75u);
  EXPECT_EQ(plain[1]->channelMediaFrameLimit(), 1000u);
  EXPECT_EQ(plain[2]->channelMediaFrameLimit(), kAVMDefaultChannelMediaFrameLimit);

  platform::Dictionary options{{kAVMTotalNumberOfSecondsToBufferKey, 1}};
  // One second at 25 frames per second gives 25 for the video track, so the options reach the
  // background block.
  EXPECT_EQ(build(&options)[0]->channelMediaFrameLimit(), 25u);

  // The synchronous form leaves the default limit.
  auto single = AVMAssetFileIOPipeline::trackPipelineForAssetTrack(tracks[0], platform::URL(), nullptr);
  EXPECT_EQ(single->channelMediaFrameLimit(), kAVMDefaultChannelMediaFrameLimit);
}

// Reports its configuration later, from its own read queue.
class DeferredReader : public AVMAssetTrackReader {
 public:
  using AVMAssetTrackReader::AVMAssetTrackReader;
  void configureReaderWithVolumeAtURL(const platform::URL& url, const platform::Dictionary&,
                                      AVMPlainBlock completionHandler) override {
    configuredWith = url;
    // Marks the reader configured before running the handler, so a completion block that looks at
    // configured() sees true.
    _readQueue->async([this, completionHandler] {
      setConfigured(true);
      if (completionHandler) completionHandler();
    });
  }
  platform::URL configuredWith;
};

class DeferredTrackPipeline : public AVMAssetTrackIOPipeline {
 public:
  // Replaces the usual choice of reader, whatever the media type, while keeping the track and the
  // delegate.
  std::shared_ptr<AVMAssetTrackReader> unconfiguredTrackReaderForMediaType(
      uint64_t, const std::shared_ptr<AVMAssetTrack>& track,
      const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& delegate) override {
    return std::make_shared<DeferredReader>(track, delegate);
  }
};

class DeferredFilePipeline : public AVMAssetFileIOPipeline {
 public:
  // The file build asks this hook for its track pipelines, which is how the deferred readers get
  // into it.
  std::shared_ptr<AVMAssetTrackIOPipeline> defaultTrackIOPipeline() override {
    return std::make_shared<DeferredTrackPipeline>();
  }
};

// Two readers report separately; the block must run once, after both, with the pipelines already
// stored.
TEST(AVMAssetFileIOPipeline, FileBuildCompletesOnceAfterEveryReader) {
  const auto url = platform::URL::fileURLWithPath("/nonexistent/clip.mov");
  auto pipeline = AVMAssetFileIOPipeline::pipelineForMediaFileAtURL<DeferredFilePipeline>(url);
  // No output URL was given, so the default, invalid one is expected.
  EXPECT_FALSE(pipeline->outputFileURL().isValid());
  auto asset = AssetWith({Track(kAVMMediaTypeVideo), Track(kAVMMediaTypeAudio)});

  std::atomic<int> calls{0};
  std::promise<bool> done;
  pipeline->buildPipelineAsynchronouslyForAsset(asset, [&] {
    // A second call is counted but goes no further, since setting the promise twice would throw.
    // The count is checked at the end.
    if (calls++ > 0) return;
    bool allConfigured = true;
    // Runs inside the completion block, so it also shows that the list was stored before the
    // readers reported.
    for (const auto& trackPipeline : pipeline->trackIOPipelines()) {
      allConfigured = allConfigured && trackPipeline->trackReader()->configured();
    }
    done.set_value(allConfigured);
  });
  EXPECT_EQ(pipeline->asset(), asset);  // stored before the background work
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(future.get());
  const auto pipelines = pipeline->trackIOPipelines();
  ASSERT_EQ(pipelines.size(), 2u);
  for (const auto& trackPipeline : pipelines) {
    auto reader = std::dynamic_pointer_cast<DeferredReader>(trackPipeline->trackReader());
    ASSERT_TRUE(reader);
    // The URL given to the factory has to arrive unchanged at the reader.
    EXPECT_EQ(reader->configuredWith, url);
    reader->setConfigured(true);
    // The file build does not work out limits per media type, so both the video and the audio
    // pipeline keep the default.
    EXPECT_EQ(trackPipeline->channelMediaFrameLimit(), kAVMDefaultChannelMediaFrameLimit);
  }
  // Let any late (wrong) second call show itself.
  for (const auto& trackPipeline : pipelines) {
    auto reader = std::dynamic_pointer_cast<DeferredReader>(trackPipeline->trackReader());
    platform::DispatchSemaphore flushed;
    // Sends another configuration through the same reader, with a block of its own, and waits for
    // it. That gives a stray call of the first block time to be counted.
    reader->configureReaderWithVolumeAtURL(url, {}, [&] { flushed.signal(); });
    ASSERT_TRUE(flushed.wait(10));
  }
  EXPECT_EQ(calls, 1);
}

// With no tracks there is no reader to report, so the build itself must run the block, exactly
// once, and leave an empty list.
TEST(AVMAssetFileIOPipeline, FileBuildWithoutTracksCompletesAtOnce) {
  auto pipeline = AVMAssetFileIOPipeline::pipelineForMediaFileAtURL<DeferredFilePipeline>(platform::URL());
  std::atomic<int> calls{0};
  platform::DispatchSemaphore done;
  pipeline->buildPipelineAsynchronouslyForAsset(AssetWith({}), [&] {
    ++calls;
    done.signal();
  });
  ASSERT_TRUE(done.wait(10));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(pipeline->trackIOPipelines().empty());
  // The base class has no file format of its own and returns no asset.
  EXPECT_EQ(AVMAssetFileIOPipeline::assetForMediaFileAtURL(platform::URL()), nullptr);
}

TEST(AVMAssetIOPipeline, BaseBuildStoresPipelinesBeforeItsBlock) {
  auto asset = AssetWith({Track(kAVMMediaTypeVideo), Track(kAVMMediaTypeAudio)});
  auto pipeline = std::make_shared<AVMAssetIOPipeline>();
  std::promise<size_t> done;
  // Takes the size inside the block. A result of 2 shows that the list was stored before the block
  // ran.
  pipeline->buildPipelineAsynchronouslyForAsset(asset, [&] { done.set_value(pipeline->trackIOPipelines().size()); });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(future.get(), 2u);

  // The synchronous form returns with the list and the asset already set, so no waiting is needed.
  auto built = AVMAssetIOPipeline::pipelineForAsset(asset);
  ASSERT_EQ(built->trackIOPipelines().size(), 2u);
  EXPECT_EQ(built->asset(), asset);
  // Only the audio pipeline, second in the list, may take the limit of 7; the video one keeps its
  // default.
  built->updateMediaFrameCapacityForTrackPipelinesOfMediaType(kAVMMediaTypeAudio, 7);
  EXPECT_EQ(built->trackIOPipelines()[0]->channelMediaFrameLimit(), kAVMDefaultChannelMediaFrameLimit);
  EXPECT_EQ(built->trackIOPipelines()[1]->channelMediaFrameLimit(), 7u);
}

}  // namespace
