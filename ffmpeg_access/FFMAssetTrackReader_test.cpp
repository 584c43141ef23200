/*
 * Runs the audio and video track readers against small fixture files. The tests take a track from
 * the asset description, configure a reader for it and then read, skip, seek or enqueue.
 * Configuration and plain reads finish on the test's own thread, but seeks and queued reads do
 * not, so a test waits on a semaphore or flushes the read queue before it looks at a result or
 * reads again. The closing test compares a colour-corrected picture with an uncorrected one, byte
 * by byte.
 */
#include "ffmpeg_access/FFMAssetTrackReader.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "ffmpeg_access/FFMAssetFileIOPipeline.h"
#include "ffmpeg_access/FFMVideoMediaTransformer.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/image/AVMImage.h"
#include "platform/dispatch/dispatch.h"
#include "testing/lut_fixtures.h"

namespace {

platform::URL Fixture(const char* name) {
  return platform::URL::fileURLWithPath(std::string(VARDELUNE_SOURCE_DIR) + "/testing/fixtures/ffmpeg_access/" + name);
}

// The track of the stream index in the file's asset.
std::shared_ptr<AVMAssetTrack> TrackOf(const platform::URL& url, int32_t streamIndex) {
  auto asset = FFMAssetFileIOPipeline::assetForMediaFileAtURL(url);
  if (!asset) return nullptr;
  // The search goes by id because a track's position differs from its stream index once an
  // unsupported stream has been left out.
  for (const auto& track : asset->tracks())
    if (track->trackId() == streamIndex) return track;
  return nullptr;
}

// The reader class is the caller's choice, as the audio and video readers differ only in type and
// in a few methods. A failed configuration still returns a reader, so callers check what they
// need.
template <class Reader>
std::shared_ptr<Reader> Configured(const std::shared_ptr<AVMAssetTrack>& track, const platform::URL& url,
                                   const platform::Dictionary& options = {},
                                   const std::shared_ptr<AVMAssetTrackFrameManagementDelegate>& delegate = nullptr) {
  auto reader = std::make_shared<Reader>(track, delegate);
  bool called = false;
  // The block may write to a local because configuration calls it before returning.
  reader->configureReaderWithVolumeAtURL(url, options, [&] { called = true; });
  EXPECT_TRUE(called);
  return reader;
}

// Records what a track reader enqueues.
class RecordingDelegate : public AVMAssetTrackFrameManagementDelegate {
 public:
  void simpleEnqueueFrame(const std::shared_ptr<AVMMediaFrame>&, uint64_t, uint64_t*) override {}
  void simpleDequeueFrame(const std::shared_ptr<AVMMediaFrame>&, uint64_t, uint64_t*, bool) override {}
  // A frame without a channel is recorded as going to channel 0.
  void enqueueFrame(const std::shared_ptr<AVMMediaFrame>& frame) override { enqueueFrame(frame, 0, nullptr); }
  void enqueueFrame(const std::shared_ptr<AVMMediaFrame>&, uint64_t intoChannelAtIndex, AVMFrameCountBlock) override {
    // Frames arrive on the read queue while the test looks at the list from its own thread.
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
  // The queue is serial, so this empty block gets its turn only after the ones before it, and sync
  // returns only then.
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
  // An empty list marks the end of the stream; nullopt would mean that the reader has no context.
  for (auto next = video->nextDecodedAndTransformedFrames(); next && !next->empty();
       next = video->nextDecodedAndTransformedFrames()) {
    auto frame = std::dynamic_pointer_cast<AVMVideoMediaFrame>(next->front());
    ASSERT_TRUE(frame && frame->coreVideoCapableImage());
    // No format was asked for, so this is the default output.
    EXPECT_EQ(frame->coreVideoCapableImage()->pixelFormat(), platform::FourCharCode("2vuy"));
    lastIndex = frame->naturalTimeRange().start;
    ++pictures;
  }
  // Two seconds at 25 frames per second give 50 pictures, and with one tick per frame the last one
  // starts at 49.
  EXPECT_EQ(pictures, 50);
  EXPECT_EQ(lastIndex, 49u);

  // A track id beyond the streams leaves the reader without a context.
  auto track = TrackOf(movie, 0);
  // Id 7 is past the file's last stream, so configuration stops before it stores anything, and a
  // read answers nullopt rather than an empty list.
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
  // At 25 frames per second a 1/25 base makes a frame one tick. At 30000/1001 a 1/30000 base makes
  // it 1001 ticks, so the stamps step by 1001 without rounding.
  for (const Case& c : {Case{"mpeg4_pcm_2s.mov", 25, {0, 1, 2}}, Case{"mpeg4_2997.mov", 30000, {0, 1001, 2002}}}) {
    auto track = TrackOf(Fixture(c.file), 0);
    ASSERT_TRUE(track);
    AVMTimeRange range = track->naturalTimeRange();
    // The track's base takes precedence over the stream's, so setting it here decides the size of
    // the steps.
    range.timeBase = AVMTimeBaseMake(1, c.ticks);
    track->setNaturalTimeRange(range);
    auto reader = Configured<FFMVideoAssetTrackReader>(track, Fixture(c.file));
    std::vector<int64_t> stamped;
    for (int i = 0; i < 3; ++i) {
      // A fresh packet has no decode time either, so the stamp cannot be derived from one and has
      // to be counted.
      platform::ffmpeg::PacketPtr packet(av_packet_alloc());
      packet->pts = AV_NOPTS_VALUE;
      reader->stampPacket(packet.get());
      stamped.push_back(packet->pts);
    }
    EXPECT_EQ(stamped, c.expected) << c.file;
    // The counter holds the next number to give out: after 0, 1 and 2 it stands at 3.
    EXPECT_EQ(reader->noNativePTSFrameNumber(), 3u);
  }
}

TEST(FFMAssetTrackReaderTest, OutputFormatOptionsChooseTheImageFormat) {
  const platform::URL movie = Fixture("mpeg4_pcm_2s.mov");
  // An explicit format goes through a pixel converter built from the stream's own format, and the
  // picture keeps its size.
  auto argb = Configured<FFMVideoAssetTrackReader>(
      TrackOf(movie, 0), movie, {{kAVMDesiredOutputAVMPixelFormatKey, uint64_t(kAVMPixelFormat_32ARGB)}});
  auto frames = argb->nextDecodedAndTransformedFrames();
  ASSERT_TRUE(frames && !frames->empty());
  auto image = std::dynamic_pointer_cast<AVMVideoMediaFrame>(frames->front())->coreVideoCapableImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->pixelFormat(), platform::kPixelFormatType_32ARGB);
  EXPECT_EQ(image->dimensions().width, 160);

  auto resize = AVMImageResizeDetails::resizeDetailsWithOriginalImageDimensions({160, 90}, {80, 45}, 4, 2);
  // Resize details given alone leave the output format at its default and change only the size,
  // here to half of each side.
  auto smaller = Configured<FFMVideoAssetTrackReader>(TrackOf(movie, 0), movie, {{"resizeDetails", resize}});
  frames = smaller->nextDecodedAndTransformedFrames();
  ASSERT_TRUE(frames && !frames->empty());
  image = std::dynamic_pointer_cast<AVMVideoMediaFrame>(frames->front())->coreVideoCapableImage();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->dimensions().width, 80);
  EXPECT_EQ(image->dimensions().height, 45);
}

TEST(FFMAssetTrackReaderTest, ACropKeepsTheBoundingBoxOfThePicture) {
  const platform::URL movie = Fixture("mpeg4_pcm_2s.mov");
  // The uncropped reader supplies the reference. Both use the default format, so their bytes can
  // be compared directly.
  auto whole = Configured<FFMVideoAssetTrackReader>(TrackOf(movie, 0), movie);
  auto crop = AVMImageResizeDetails::croppedResizeDetailsWithOriginalImageDimensions({160, 90}, {80, 44}, 2);
  auto cropped = Configured<FFMVideoAssetTrackReader>(TrackOf(movie, 0), movie, {{"resizeDetails", crop}});
  auto full = whole->nextDecodedAndTransformedFrames();
  auto part = cropped->nextDecodedAndTransformedFrames();
  ASSERT_TRUE(full && part && !full->empty() && !part->empty());
  auto fullImage = std::dynamic_pointer_cast<AVMVideoMediaFrame>(full->front())->coreVideoCapableImage();
  auto partImage = std::dynamic_pointer_cast<AVMVideoMediaFrame>(part->front())->coreVideoCapableImage();
  ASSERT_TRUE(fullImage && partImage);
  ASSERT_EQ(partImage->dimensions().width, 80);
  ASSERT_EQ(partImage->dimensions().height, 44);
  // '2vuy': 2 bytes per pixel; the box's rows, from its origin, are the crop's rows.
  const platform::Rect box = crop->originalImageBoundingBox();
  const auto* fullBytes = static_cast<const uint8_t*>(fullImage->dataPlanes()[0]);
  const auto* partBytes = static_cast<const uint8_t*>(partImage->dataPlanes()[0]);
  // Rows 0, 11, 22 and 33 are sampled. The 160 bytes compared are 80 pixels of 2 bytes, and row
  // offsets use the line sizes because a row may be padded. Equal bytes show that the crop copies
  // pixels without scaling them.
  for (int row = 0; row < 44; row += 11)
    EXPECT_EQ(0, std::memcmp(partBytes + size_t(row) * partImage->lineSizesOfDataPlanes()[0],
                             fullBytes + size_t(row + int(box.origin.y)) * fullImage->lineSizesOfDataPlanes()[0] +
                                 size_t(box.origin.x) * 2,
                             160))
        << "row " << row;
}

TEST(FFMAssetTrackReaderTest, BypassConsumesExactlyThatManyPacketsOfABFrameStream) {
  const platform::URL movie = Fixture("mpeg4_bframes_2s.mp4");
  auto reader = Configured<FFMVideoAssetTrackReader>(TrackOf(movie, 0), movie);
  // A count of zero must return before it touches the file, or the packet counter would move.
  reader->bypassNumberOfFrames(0);
  EXPECT_EQ(reader->packetsOfStreamRead(), 0u);
  reader->bypassNumberOfFrames(5);
  EXPECT_EQ(reader->packetsOfStreamRead(), 5u);
  // The packets, not the pictures, are counted: the decoder held one of the
  // five back, and it is delivered with the rest (the delayed ones at the end).
  int pictures = 0;
  // Sizes are added up because one read may deliver more than one picture.
  for (auto next = reader->nextDecodedAndTransformedFrames(); next && !next->empty();
       next = reader->nextDecodedAndTransformedFrames())
    pictures += int(next->size());
  // Five packets went in but only four pictures were discarded, so 46 of the 50 are left.
  EXPECT_EQ(pictures, 46);
}

TEST(FFMAssetTrackReaderTest, SeeksToAFrameIndexLandTenFramesBefore) {
  const platform::URL movie = Fixture("mpeg4_pcm_2s.mov");
  auto reader = Configured<FFMVideoAssetTrackReader>(TrackOf(movie, 0), movie);
  struct Case {
    uint64_t index;
    uint64_t start;
  };
  // Index 25 backs up to frame 15; index 7 is less than ten frames in and goes to 0. The same
  // reader serves both, so the second move runs backward from where the first one left it.
  for (const Case& c : {Case{25, 15}, Case{7, 0}}) {
    platform::DispatchSemaphore done(0);
    bool succeeded = false;
    reader->repositionReadHeadToFrameAtIndex(c.index, [&](bool result) {
      succeeded = result;
      done.signal();
    });
    // The semaphore keeps the locals captured by reference in place until the block has run, and
    // the read below from overlapping the seek.
    ASSERT_TRUE(done.wait(30));
    EXPECT_TRUE(succeeded);
    EXPECT_EQ(reader->noNativePTSFrameNumber(), c.start);
    auto frames = reader->nextDecodedAndTransformedFrames();
    ASSERT_TRUE(frames && !frames->empty());
    // The demuxer lands on the key frame at or before the frame.
    const uint64_t landed = frames->front()->naturalTimeRange().start;
    EXPECT_LE(landed, c.start);
    // The key frame may lie up to 12 frames earlier, so for 15 anything from 3 to 15 passes.
    // Adding on the left avoids an unsigned wrap when the start is 0.
    EXPECT_GE(landed + 12, c.start);
  }
}

TEST(FFMAssetTrackReaderTest, TimeSeeksAndAdvancesMoveTheReadHeadForward) {
  const platform::URL movie = Fixture("mpeg4_pcm_2s.mov");
  auto reader = Configured<FFMVideoAssetTrackReader>(TrackOf(movie, 0), movie);
  // One read first, so that the advance has a last read time stamp to count from.
  ASSERT_TRUE(reader->nextDecodedAndTransformedFrames());
  // Turns a move that answers through a block into a plain result, so that no read starts before
  // the move is over.
  auto waitFor = [&](auto&& start) {
    platform::DispatchSemaphore done(0);
    bool succeeded = false;
    start([&](bool result) {
      succeeded = result;
      done.signal();
    });
    EXPECT_TRUE(done.wait(30));
    return succeeded;
  };
  EXPECT_TRUE(waitFor([&](AVMBoolBlock block) { reader->advanceReadHeadByNumberOfFrames(20, block); }));
  auto frames = reader->nextDecodedAndTransformedFrames();
  ASSERT_TRUE(frames && !frames->empty());
  // The bound is looser than 20 because a seek lands on a key frame, not on the exact frame asked
  // for.
  EXPECT_GE(frames->front()->naturalTimeRange().start, 12u);
  // Zero lies before the last time stamp read, so this move has to go backward.
  EXPECT_TRUE(waitFor([&](AVMBoolBlock block) { reader->repositionReadHeadToTimeLocation(0.0, block); }));
  frames = reader->nextDecodedAndTransformedFrames();
  ASSERT_TRUE(frames && !frames->empty());
  EXPECT_EQ(frames->front()->naturalTimeRange().start, 0u);
  // The audio reader's advance does nothing and does not answer.
  auto audio = Configured<FFMAudioAssetTrackReader>(TrackOf(movie, 1), movie);
  bool called = false;
  audio->advanceReadHeadByNumberOfFrames(5, [&](bool) { called = true; });
  // Had the call queued anything, it would have run by the time this returns, so the flag can be
  // trusted below.
  audio->readQueue()->sync([] {});
  EXPECT_FALSE(called);
}

TEST(FFMAssetTrackReaderTest, ReadNextDataSegmentEnqueuesOneFramePerAudioChannel) {
  const platform::URL wav = Fixture("pcm_stereo_1s.wav");
  auto delegate = std::make_shared<RecordingDelegate>();
  auto reader = Configured<FFMAudioAssetTrackReader>(TrackOf(wav, 0), wav, {}, delegate);
  ASSERT_TRUE(reader->mediaTransformer());
  // One decoded stereo packet gives two frames, and their positions in the list become channels 0
  // and 1.
  reader->readNextDataSegment();
  Drain(reader);
  {
    std::lock_guard lock(delegate->mutex);
    EXPECT_EQ(delegate->channels, (std::vector<uint64_t>{0, 1}));
    // Emptied so that the last check sees only what is enqueued after this point.
    delegate->channels.clear();
  }
  // This uses up the remaining packets without enqueuing them. The read queued behind it then
  // meets the end of the stream and has nothing to pass to the delegate.
  reader->readDecodeAndEnqueueAllAudioPackets();
  reader->readNextDataSegment();
  Drain(reader);
  std::lock_guard lock(delegate->mutex);
  EXPECT_TRUE(delegate->channels.empty());
}

TEST(FFMAssetTrackReaderTest, DamagedFilesLeaveTheReaderEmptyButCallTheBlock) {
  auto track = TrackOf(Fixture("mpeg4_pcm_2s.mov"), 0);
  // The track is a good one from another file, so only opening the path can fail.
  auto reader = Configured<FFMVideoAssetTrackReader>(track, platform::URL::fileURLWithPath("/nonexistent/file.mov"));
  EXPECT_FALSE(reader->trackFormatContext());
  platform::DispatchSemaphore done(0);
  bool gotNothing = false;
  // A queued read on a reader without a context must still call its block, with nullopt; otherwise
  // the wait below would run out.
  reader->asynchronuslyReadAndDecodeNextDataFramesForAssetTrack(track, [&](const std::optional<AVMMediaFrameList>& f) {
    gotNothing = !f;
    done.signal();
  });
  ASSERT_TRUE(done.wait(30));
  EXPECT_TRUE(gotNothing);
}

}  // namespace

TEST(FFMAssetTrackReaderColourTest, AColourTransformerCorrectsEveryPicture) {
  // An inverting cube: every component c becomes 1 − c.
  char folder[] = "/tmp/vardelune-lut.XXXXXX";
  // mkdtemp writes the final name into its argument, so the path is a writable array and not a
  // pointer to a literal.
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string lut = std::string(folder) + "/invert.cube";
  vardelune_testing::CubeLUTTextOptions options;
  options.face = 17;
  ASSERT_TRUE(
      vardelune_testing::WriteTextFile(lut, vardelune_testing::CubeLUTText(options, [](double r, double g, double b) {
                                         return std::array<double, 3>{1 - r, 1 - g, 1 - b};
                                       })));
  std::shared_ptr<CCFColorTransformer> transformer;
  // The result is looked at straight after this call, so the test relies on the block having run
  // by the time it returns.
  CCFColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
      platform::URL::fileURLWithPath(lut),
      [&](const std::shared_ptr<CCFColorTransformer>& made) { transformer = made; });
  ASSERT_NE(transformer, nullptr);

  const platform::URL movie = Fixture("mpeg4_pcm_2s.mov");
  // The plain reader is asked for 32-bit ARGB because corrected pictures come out in that format,
  // and the bytes can then be compared one to one.
  auto plain = Configured<FFMVideoAssetTrackReader>(
      TrackOf(movie, 0), movie, {{kAVMDesiredOutputAVMPixelFormatKey, uint64_t(kAVMPixelFormat_32ARGB)}});
  auto corrected = Configured<FFMVideoAssetTrackReader>(
      TrackOf(movie, 0), movie,
      {{kAVMColorTransformerKey, platform::Value(std::static_pointer_cast<platform::Archivable>(transformer))}});
  // Returns null rather than asserting, since the fatal assertions work only in functions that
  // return nothing; the caller asserts on both pictures.
  const auto picture = [](const std::shared_ptr<FFMVideoAssetTrackReader>& reader) {
    auto frames = reader->nextDecodedAndTransformedFrames();
    EXPECT_TRUE(frames && !frames->empty());
    return frames && !frames->empty()
               ? std::dynamic_pointer_cast<AVMVideoMediaFrame>(frames->front())->coreVideoCapableImage()
               : nullptr;
  };
  const auto original = picture(plain);
  const auto inverted = picture(corrected);
  ASSERT_TRUE(original && inverted);
  EXPECT_EQ(inverted->pixelFormat(), platform::kPixelFormatType_32ARGB);
  // The base address may be used only while the buffer is locked, so both locks stay until the
  // comparison is done.
  original->pixelBuffer()->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  inverted->pixelBuffer()->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  const auto* a = static_cast<const uint8_t*>(original->pixelBuffer()->baseAddress());
  const auto* b = static_cast<const uint8_t*>(inverted->pixelBuffer()->baseAddress());
  int checked = 0;
  // Takes every 17th pixel of the first row: 160 pixels give 10 samples.
  for (size_t i = 0; i < 160 * 4; i += 4 * 17) {
    // Byte 0 is alpha and is left out. A component of 200 should become 55, and 52 to 58 passes,
    // which leaves room for rounding in the cube and the conversions.
    for (int c = 1; c < 4; ++c) EXPECT_NEAR(int(b[i + c]), 255 - int(a[i + c]), 3) << i << " " << c;
    ++checked;
  }
  // Makes sure that the loop above really compared pixels.
  EXPECT_GT(checked, 5);
  original->pixelBuffer()->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  inverted->pixelBuffer()->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  std::filesystem::remove_all(folder);
}
