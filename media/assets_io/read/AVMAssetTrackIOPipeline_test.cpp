/*
 * Checks the pipeline's read-ahead with a reader that makes one synthetic frame per request, so
 * that behaviour shows up as a number of calls. The fixture connects a track, one channel at index
 * 0, a pipeline and that reader. Frames go from the read queue through the pipeline to the
 * channel's gatekeeper queue, where the next request may start. Tests therefore wait for the
 * enqueued signal and drain both queues before they compare counts. The last test covers the base
 * reader on its own.
 */
#include "media/assets_io/read/AVMAssetTrackIOPipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace {

constexpr double kWaitSeconds = 10;

// Decodes one frame per call on its read queue and hands it to the pipeline.
class CountingReader : public AVMAssetTrackReader {
 public:
  void readNextDataSegment() override {
    // Counted on the calling thread before any work is queued, so a test can check the number as
    // soon as the request returns. The old value also goes into the time range, which makes
    // successive frames differ.
    const uint64_t call = calls++;
    _readQueue->async([this, call] {
      auto frame = AVMMediaFrame::mediaObjectWithTimeRange(AVMTimeRangeMake(AVMTimeBaseMake(1, 25), call, 1));
      // The delegate is held weakly; once the pipeline is gone the frame is dropped and nothing is
      // signalled.
      if (auto delegate = frameManagementDelegate()) {
        // The pipeline asks for the next read before it runs this block, so a follow-up call is
        // already counted when the signal arrives.
        delegate->enqueueFrame(frame, 0,
                               [this](uint64_t, const std::shared_ptr<AVMMediaFrame>&) { enqueued.signal(); });
      }
    });
  }
  // Waits for work handed to the read queue and then to the channel.
  void drain(const std::shared_ptr<AVMAssetTrackChannel>& channel) {
    // An empty sync returns after the work queued before it. Round one finishes a pending read and
    // its insertion; that insertion may request another read, which round two finishes.
    for (int round = 0; round < 2; ++round) {
      _readQueue->sync([] {});
      channel->bufferGatekeeper()->sync([] {});
    }
  }

  // Atomic because follow-up requests come from the channel's queue while the test thread reads
  // the value.
  std::atomic<uint64_t> calls{0};
  platform::DispatchSemaphore enqueued;
};

class CountingPipeline : public AVMAssetTrackIOPipeline {
 public:
  // adoptAssetTrack calls this virtual method, which is how the counting reader gets into an
  // otherwise unchanged pipeline.
  std::shared_ptr<AVMAssetTrackReader> preferredAssetTrackReaderInstanceForMediaType(uint64_t) override {
    return std::make_shared<CountingReader>();
  }
};

struct Fixture {
  Fixture() {
    track = AVMAssetTrack::mediaObjectWithTimeRange(AVMTimeRangeMake(AVMTimeBaseMake(1, 25), 0, 100));
    track->setMediaType(kAVMMediaTypeVideo);
    channel = std::make_shared<AVMAssetTrackChannel>();
    track->setChannelRegistry({{0, channel}});
    pipeline = AVMAssetTrackIOPipeline::trackPipelineForAssetTrack<CountingPipeline>(track);
    reader = std::dynamic_pointer_cast<CountingReader>(pipeline->trackReader());
  }
  // Pipeline and reader refer to the track weakly, so the fixture must own it or each channel
  // lookup would give nullptr.
  std::shared_ptr<AVMAssetTrack> track;
  std::shared_ptr<AVMAssetTrackChannel> channel;
  std::shared_ptr<CountingPipeline> pipeline;
  std::shared_ptr<CountingReader> reader;
};

TEST(AVMAssetTrackIOPipeline, DefaultsAndChannelLookup) {
  // Made directly, without adoptAssetTrack, so it has no reader yet.
  auto pipeline = std::make_shared<AVMAssetTrackIOPipeline>();
  EXPECT_EQ(pipeline->channelMediaFrameLimit(), kAVMDefaultChannelMediaFrameLimit);
  EXPECT_EQ(pipeline->trackReader(), nullptr);
  EXPECT_EQ(pipeline->mediaFramesNeededForSmoothPlayback(), 0u);

  Fixture f;
  ASSERT_TRUE(f.reader);
  EXPECT_EQ(f.pipeline->assetTrack(), f.track);
  EXPECT_EQ(f.reader->assetTrack(), f.track);
  EXPECT_EQ(f.reader->frameManagementDelegate(), f.pipeline);
  EXPECT_EQ(f.pipeline->trackChannelAtIndex(0), f.channel);
  EXPECT_EQ(f.pipeline->trackChannelAtIndex(1), nullptr);
  EXPECT_EQ(f.pipeline->indexOfTrackChannel(f.channel), 0u);
  EXPECT_EQ(f.pipeline->indexOfTrackChannel(std::make_shared<AVMAssetTrackChannel>()), kAVMNotFound);
}

TEST(AVMAssetTrackIOPipeline, ReadAheadStopsAtTheLimit) {
  Fixture f;
  // The insertions report 1, 2 and 3. The first two are below 3 and each request a read; the third
  // is not. With the initial call that makes 3 calls.
  f.pipeline->updateChannelMediaFrameLimit(3);
  f.reader->readNextDataSegment();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.reader->enqueued.wait(kWaitSeconds));
  f.reader->drain(f.channel);
  EXPECT_EQ(f.reader->calls, 3u);
  EXPECT_EQ(f.channel->frames().size(), 3u);

  // Asking for more after a removal reads exactly one more segment.
  auto frames = f.channel->frames();
  // Removal leaves 2 frames, 2 < 3 requests call 4, and its frame brings the count back to 3,
  // where reading stops.
  f.pipeline->asynchronuslyDequeueFrame(frames[0], 0, true);
  ASSERT_TRUE(f.reader->enqueued.wait(kWaitSeconds));
  f.reader->drain(f.channel);
  EXPECT_EQ(f.reader->calls, 4u);
  EXPECT_EQ(f.channel->frames().size(), 3u);

  // Taking a frame without asking for more reads nothing.
  f.pipeline->asynchronuslyDequeueFrame(frames[1], 0, false);
  // No frame arrives to signal here, so draining is what waits for the removal.
  f.reader->drain(f.channel);
  EXPECT_EQ(f.reader->calls, 4u);
  EXPECT_EQ(f.channel->frames().size(), 2u);
}

TEST(AVMAssetTrackIOPipeline, MissingChannelChangesNothing) {
  Fixture f;
  auto frame = AVMMediaFrame::mediaObjectWithTimeRange(AVMTimeRangeMake(AVMTimeBaseMake(1, 25), 0, 1));
  // Optional, to tell a block that never ran from one that reported 0.
  std::optional<uint64_t> reported;
  f.pipeline->enqueueFrame(frame, 4, [&](uint64_t count, const std::shared_ptr<AVMMediaFrame>& got) {
    reported = count;
    EXPECT_EQ(got, nullptr);
  });
  EXPECT_EQ(reported, 0u);  // at once, on this thread
  uint64_t count = 0;
  f.pipeline->simpleEnqueueFrame(frame, 4, &count);
  EXPECT_EQ(count, kAVMNotFound);
  f.pipeline->simpleDequeueFrame(frame, 4, &count, true);
  EXPECT_EQ(count, kAVMNotFound);
  bool called = false;
  // Both calls pass true for readNextFrame, so the unchanged call count below shows that a missing
  // channel also suppresses the read.
  f.pipeline->asynchronuslyDequeueAllFramesFromChannelAtIndex(4, true, [&] { called = true; });
  f.pipeline->asynchronuslyDequeueAllNonEmptyFramesFromChannelAtIndex(4, true, [&] { called = true; });
  EXPECT_FALSE(called);
  EXPECT_EQ(f.reader->calls, 0u);

  // A track without channel 0 takes no frame and asks for nothing.
  f.track->setChannelRegistry({});
  // This overload targets channel 0. The registry is looked up on each call, so emptying it after
  // the pipeline was built takes effect at once.
  f.pipeline->enqueueFrame(frame);
  f.reader->drain(f.channel);
  EXPECT_EQ(f.reader->calls, 0u);
  EXPECT_TRUE(f.channel->frames().empty());
}

TEST(AVMAssetTrackIOPipeline, SynchronousFormsReadOnTheCallersThread) {
  Fixture f;
  f.pipeline->updateChannelMediaFrameLimit(2);
  auto frame = AVMMediaFrame::mediaObjectWithTimeRange(AVMTimeRangeMake(AVMTimeBaseMake(1, 25), 0, 1));
  uint64_t count = 0;
  f.pipeline->simpleEnqueueFrame(frame, 0, &count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(f.reader->calls, 1u);  // 1 < 2
  ASSERT_TRUE(f.reader->enqueued.wait(kWaitSeconds));
  f.reader->drain(f.channel);
  EXPECT_EQ(f.reader->calls, 1u);  // the second frame filled the channel
  // The channel holds this frame and the reader's one. Removing this one leaves 1, below the limit
  // of 2, yet false means no read.
  f.pipeline->simpleDequeueFrame(frame, 0, &count, false);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(f.reader->calls, 1u);
}

TEST(AVMAssetTrackIOPipeline, DequeueAllEmptiesThenCallsBack) {
  Fixture f;
  f.pipeline->updateChannelMediaFrameLimit(3);
  f.reader->readNextDataSegment();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.reader->enqueued.wait(kWaitSeconds));
  f.reader->drain(f.channel);

  std::promise<size_t> emptied;
  std::atomic<int> calls{0};
  f.pipeline->asynchronuslyDequeueAllFramesFromChannelAtIndex(0, false, [&] {
    // Setting a promise twice throws, so only the first call stores the size; the counter still
    // exposes a repeated call.
    if (calls++ == 0) emptied.set_value(f.channel->frames().size());
  });
  auto future = emptied.get_future();
  // The bounded wait turns a callback that never comes into a failure instead of a hang.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(future.get(), 0u);
  // Gives a second callback the chance to run before the count is checked.
  f.reader->drain(f.channel);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(f.reader->calls, 3u);
}

TEST(AVMAssetTrackIOPipeline, DequeueAllNonEmptyAsksForDataEvenWhenFull) {
  Fixture f;
  // The first insertion reports 1, and 1 < 1 is false, so reading stops after a single call.
  f.pipeline->updateChannelMediaFrameLimit(1);
  f.reader->readNextDataSegment();
  ASSERT_TRUE(f.reader->enqueued.wait(kWaitSeconds));
  f.reader->drain(f.channel);
  ASSERT_EQ(f.reader->calls, 1u);
  f.pipeline->asynchronuslyDequeueAllNonEmptyFramesFromChannelAtIndex(0, true, nullptr);
  // Needs no wait: the request is made on this thread, before the dequeue call returns.
  EXPECT_EQ(f.reader->calls, 2u);
  // The queued read captures the reader as a raw pointer, so it has to finish before the fixture
  // releases the reader.
  ASSERT_TRUE(f.reader->enqueued.wait(kWaitSeconds));
  f.reader->drain(f.channel);
}

TEST(AVMAssetTrackReader, BaseReaderDoesNothingAndRefusesMoves) {
  auto reader = AVMAssetTrackReader::assetTrackReaderWithAssetTrack(nullptr);
  EXPECT_FALSE(reader->configured());
  // A local flag for the callback, separate from the reader's own configured state, which the base
  // method leaves alone.
  bool configured = false;
  reader->configureReaderWithVolumeAtURL(platform::URL(), {}, [&] { configured = true; });
  EXPECT_TRUE(configured);
  EXPECT_FALSE(reader->nextDecodedAndTransformedFrames().has_value());
  EXPECT_FALSE(reader->nextDecodedAndTransformedFramesAfterByPassingNumberOfFrames(2).has_value());
  int answers = 0;
  auto refuse = [&](bool moved) {
    EXPECT_FALSE(moved);
    ++answers;
  };
  reader->repositionReadHeadToTimeLocationAsPercentageOfDuration(0.5, refuse);
  reader->repositionReadHeadToTimeLocation(1.0, refuse);
  reader->repositionReadHeadToFrameAtIndex(3, refuse);
  reader->advanceReadHeadByNumberOfFrames(-2, refuse);
  // One refusal for each of the four moves; the base answers before returning, so no waiting is
  // needed.
  EXPECT_EQ(answers, 4);
}

}  // namespace
