#include "ffmpeg_access/FFMAssetTrackReader.h"

#include <gtest/gtest.h>

#include <mutex>

#include "ffmpeg_access/FFMAssetFileIOPipeline.h"
#include "ffmpeg_access/FFMVideoMediaTransformer.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/image/AVMImage.h"
#include "platform/dispatch/dispatch.h"

namespace {

platform::URL Fixture(const char* name) {
  return platform::URL::fileURLWithPath(std::string(VARDELUNE_SOURCE_DIR) + "/testing/fixtures/ffmpeg_access/" + name);
}

// The track of the stream index in the file's asset.
std::shared_ptr<AVMAssetTrack> TrackOf(const platform::URL& url, int32_t streamIndex) {
  auto asset = FFMAssetFileIOPipeline::assetForMediaFileAtURL(url);
  if (!asset) return nullptr;
  for (const auto& track : asset->tracks())
    if (track->trackId() == streamIndex) return track;
  return nullptr;
}

template <class Reader>
std::shared_ptr<Reader> Configured(const std::shared_ptr<AVMAssetTrack>& track, const platform::URL& url,
                                   const platform::Dictionary& options = {},
                                   const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& delegate = nullptr) {
  auto reader = std::make_shared<Reader>(track, delegate);
  bool called = false;
  reader->configureReaderWithVolumeAtURL(url, options, [&] { called = true; });
  EXPECT_TRUE(called);
  return reader;
}

// Records what a track reader enqueues.
class RecordingDelegate : public AVMAssetTrackFrameManagementDelegate {
 public:
  void simpleEnqueueFrame(const std::shared_ptr<AVMMediaFrame>&, uint64_t, uint64_t*) override {}
  void simpleDequeueFrame(const std::shared_ptr<AVMMediaFrame>&, uint64_t, uint64_t*, bool) override {}
  void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame) override { enqueueFrame(frame, 0, nullptr); }
  void enqueueFrame(const std::shared_ptr<AVMMediaFrame>&, uint64_t intoChannelAtIndex, AVMFrameCountBlock) override {
    std::lock_guard lock(mutex);
    channels.push_back(intoChannelAtIndex);
  }
  void asynchronuslyDequeueFrame(const std::shared_ptr<AVMMediaFrame>&, uint64_t) override {}
  void asynchronuslyDequeueFrame(const std::shared_ptr<AVMMediaFrame>&, uint64_t, bool) override {}
  void asynchronuslyDequeueAllNonEmptyFramesFromChannelAtIndex(uint64_t, bool, AVMPlainBlock) override {}
  void asynchronuslyDequeueAllFramesFromChannelAtIndex(uint64_t, bool, AVMPlainBlock) override {}
  uint64_t channelMediaFrameLimit() const override { return 10; }
  void updateChannelMediaFrameLimit(uint64_t) override {}
  uint64_t mediaFramesNeededForSmoothPlayback() const override { return 0; }

  std::mutex mutex;
  std::vector<uint64_t> channels;
};

// Waits for every block queued on the reader's read queue so far.
void Drain(const std::shared_ptr<FFMAssetTrackReader>& reader) {
  reader->readQueue()->sync([] {});
}

TEST(FFMAssetTrackReaderTest, ATrackIdPicksItsStream) {
  const platform::URL movie = Fixture("mpeg4_pcm_2s.mov");
  auto audio = Configured<FFMAudioAssetTrackReader>(TrackOf(movie, 1), movie);
  ASSERT_TRUE(audio->readerStream());
  EXPECT_EQ(audio->readerStream()->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
  auto frames = audio->nextDecodedAndTransformedFrames();
  ASSERT_TRUE(frames && !frames->empty());
  EXPECT_TRUE(std::dynamic_pointer_cast<AVMAudioMediaFrame>(frames->front()));

  auto video = Configured<FFMVideoAssetTrackReader>(TrackOf(movie, 0), movie);
  int pictures = 0;
  uint64_t lastIndex = 0;
  for (auto next = video->nextDecodedAndTransformedFrames(); next && !next->empty();
       next = video->nextDecodedAndTransformedFrames()) {
    auto frame = std::dynamic_pointer_cast<AVMVideoMediaFrame>(next->front());
    ASSERT_TRUE(frame && frame->coreVideoCapableImage());
    EXPECT_EQ(frame->coreVideoCapableImage()->pixelFormat(), platform::FourCharCode("2vuy"));
    lastIndex = frame->naturalTimeRange().start;
    ++pictures;
  }
  EXPECT_EQ(pictures, 50);
  EXPECT_EQ(lastIndex, 49u);

  // A track id beyond the streams leaves the reader without a context.
  auto track = TrackOf(movie, 0);
  track->setTrackId(7);
  auto missing = Configured<FFMVideoAssetTrackReader>(track, movie);
  EXPECT_FALSE(missing->trackFormatContext());
  EXPECT_FALSE(missing->nextDecodedAndTransformedFrames());
}

TEST(FFMAssetTrackReaderTest, PacketsWithoutTimeStampsAreCountedInFramesOfTheTrack) {
  struct Case {
    const char* file;
    uint64_t ticks;
    std::vector<int64_t> expected;
  };
  for (const Case& c : {Case{"mpeg4_pcm_2s.mov", 25, {0, 1, 2}}, Case{"mpeg4_2997.mov", 30000, {0, 1001, 2002}}}) {
    auto track = TrackOf(Fixture(c.file), 0);
    ASSERT_TRUE(track);
    AVMTimeRange range = track->naturalTimeRange();
    range.timeBase = AVMTimeBaseMake(1, c.ticks);
    track->setNaturalTimeRange(range);
    auto reader = Configured<FFMVideoAssetTrackReader>(track, Fixture(c.file));
    std::vector<int64_t> stamped;
    for (int i = 0; i < 3; ++i) {
      platform::media_detail::PacketPtr packet(av_packet_alloc());
      packet->pts = AV_NOPTS_VALUE;
      reader->stampPacket(packet.get());
      stamped.push_back(packet->pts);
    }
    EXPECT_EQ(stamped, c.expected) << c.file;
    EXPECT_EQ(reader->noNativePTSFrameNumber(), 3u);
  }
}

TEST(FFMAssetTrackReaderTest, OutputFormatOptionsChooseTheImageFormat) {
  const platform::URL movie = Fixture("mpeg4_pcm_2s.mov");
  auto argb = Configured<FFMVideoAssetTrackReader>(
      TrackOf(movie, 0), movie, {{kAVMDesiredOutputAVMPixelFormatKey, uint64_t(kAVMPixelFormat_32ARGB)}});
  auto frames = argb->nextDecodedAndTransformedFrames();
  ASSERT_TRUE(frames && !frames->empty());
  auto image = std::dynamic_pointer_cast<AVMVideoMediaFrame>(frames->front())->coreVideoCapableImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelFormat(), platform::kPixelFormatType_32ARGB);
  EXPECT_EQ(image->dimensions().width, 160);

  auto resize = AVMImageResizeDetails::resizeDetailsWithOriginalImageDimensions({160, 90}, {80, 45}, 4, 2);
  auto smaller = Configured<FFMVideoAssetTrackReader>(TrackOf(movie, 0), movie, {{"resizeDetails", resize}});
  frames = smaller->nextDecodedAndTransformedFrames();
  ASSERT_TRUE(frames && !frames->empty());
  image = std::dynamic_pointer_cast<AVMVideoMediaFrame>(frames->front())->coreVideoCapableImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->dimensions().width, 80);
  EXPECT_EQ(image->dimensions().height, 45);
}

TEST(FFMAssetTrackReaderTest, BypassConsumesExactlyThatManyPacketsOfABFrameStream) {
  const platform::URL movie = Fixture("mpeg4_bframes_2s.mp4");
  auto reader = Configured<FFMVideoAssetTrackReader>(TrackOf(movie, 0), movie);
  reader->bypassNumberOfFrames(0);
  EXPECT_EQ(reader->packetsOfStreamRead(), 0u);
  reader->bypassNumberOfFrames(5);
  EXPECT_EQ(reader->packetsOfStreamRead(), 5u);
  // The packets, not the pictures, are counted: the decoder held one of the
  // five back, and it is delivered with the rest (the delayed ones at the end).
  int pictures = 0;
  for (auto next = reader->nextDecodedAndTransformedFrames(); next && !next->empty();
       next = reader->nextDecodedAndTransformedFrames())
    pictures += int(next->size());
  EXPECT_EQ(pictures, 46);
}

TEST(FFMAssetTrackReaderTest, SeeksToAFrameIndexLandTenFramesBefore) {
  const platform::URL movie = Fixture("mpeg4_pcm_2s.mov");
  auto reader = Configured<FFMVideoAssetTrackReader>(TrackOf(movie, 0), movie);
  struct Case {
    uint64_t index;
    uint64_t start;
  };
  for (const Case& c : {Case{25, 15}, Case{7, 0}}) {
    platform::DispatchSemaphore done(0);
    bool succeeded = false;
    reader->repositionReadHeadToFrameAtIndex(c.index, [&](bool result) {
      succeeded = result;
      done.signal();
    });
    ASSERT_TRUE(done.wait(30));
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(reader->noNativePTSFrameNumber(), c.start);
    auto frames = reader->nextDecodedAndTransformedFrames();
    ASSERT_TRUE(frames && !frames->empty());
    // The demuxer lands on the key frame at or before the frame.
    const uint64_t landed = frames->front()->naturalTimeRange().start;
    EXPECT_LE(landed, c.start);
    EXPECT_GE(landed + 12, c.start);
  }
}

TEST(FFMAssetTrackReaderTest, ReadNextDataSegmentEnqueuesOneFramePerAudioChannel) {
  const platform::URL wav = Fixture("pcm_stereo_1s.wav");
  auto delegate = std::make_shared<RecordingDelegate>();
  auto reader = Configured<FFMAudioAssetTrackReader>(TrackOf(wav, 0), wav, {}, delegate);
  ASSERT_TRUE(reader->mediaTransformer());
  reader->readNextDataSegment();
  Drain(reader);
  {
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->channels, (std::vector<uint64_t>{0, 1}));
    delegate->channels.clear();
  }
  reader->readDecodeAndEnqueueAllAudioPackets();
  reader->readNextDataSegment();
  Drain(reader);
  std::lock_guard lock(delegate->mutex);
  EXPECT_TRUE(delegate->channels.empty());
}

TEST(FFMAssetTrackReaderTest, DamagedFilesLeaveTheReaderEmptyButCallTheBlock) {
  auto track = TrackOf(Fixture("mpeg4_pcm_2s.mov"), 0);
  auto reader = Configured<FFMVideoAssetTrackReader>(track, platform::URL::fileURLWithPath("/nonexistent/file.mov"));
  EXPECT_FALSE(reader->trackFormatContext());
  platform::DispatchSemaphore done(0);
  bool gotNothing = false;
  reader->asynchronuslyReadAndDecodeNextDataFramesForAssetTrack(track, [&](const std::optional<AVMMediaFrameList>& f) {
    gotNothing = !f;
    done.signal();
  });
  ASSERT_TRUE(done.wait(30));
  EXPECT_TRUE(gotNothing);
}

}  // namespace
