/*
 * Exercises the platform movie reader end to end on small files written to a temporary folder.
 * Most tests open a reader, ask it for unattached outputs of a media type, attach one with
 * addOutput and then pull buffers until none comes. The first pull starts the platform reader, so
 * ranges, rate converters and sound switches are set before it. A null buffer can mean the end, a
 * failure or an output without a reader, which is why isFinished and readingError are checked
 * beside it. The last two tests work on outputs alone, without a file.
 */
#include "media/assets_io/read/AVMFoundationMediaURLReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/read/AVMFoundationMediaReaderOutput.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "platform/media/media_settings.h"
#include "testing/media_fixtures.h"

namespace {

using platform::kAVMediaTypeAudio;
using platform::kAVMediaTypeVideo;

// Packed 4:2:2 with 8 bits per component, so a pixel takes two bytes; the row comparison further
// down relies on that.
constexpr uint32_t k2vuy = platform::FourCharCode("2vuy");

// The two movies are written once for the whole suite and only read afterwards. Tests that need
// other files add them to the same folder, so a new test must pick a file name no other test uses.
class PlatformReaderTest : public testing::Test {
 protected:
  // A fatal assertion here leaves only this function. folder_ is set first, so path() has a folder
  // to work with even when writing a movie fails.
  static void SetUpTestSuite() {
    folder_ = new vardelune_testing::TemporaryFolder;
    std::string error;
    vardelune_testing::TestMovieOptions movie;
    movie.frameCount = 150;  // 6 s at 25 fps
    ASSERT_TRUE(vardelune_testing::WriteTestMovie(path("movie.mov"), movie, &error)) << error;
    vardelune_testing::TestMovieOptions silent;
    // An empty encoder name leaves the track out: this movie has pictures and no sound, which the
    // opening test relies on.
    silent.audioEncoder.clear();
    // Ten frames of 0.04 s. The converter tests count on exactly ten: 5 when halved, 20 when
    // doubled, 12 when the first frame is used three times.
    silent.frameCount = 10;
    ASSERT_TRUE(vardelune_testing::WriteTestMovie(path("silent.mov"), silent, &error)) << error;
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string path(const std::string& name) { return folder_->file(name); }
  static platform::URL url(const std::string& name) { return platform::URL::fileURLWithPath(path(name)); }

  // A reader of the movie with one attached video output decoding to '2vuy'
  // at the given size (0 × 0: the track's size).
  static std::shared_ptr<AVMFoundationMediaReaderOutput> videoOutput(
      std::shared_ptr<AVMFoundationMediaURLReader>& reader, platform::Size size = {0, 0},
      const std::string& name = "movie.mov", uint32_t pixelFormat = k2vuy) {
    // The reader goes back to the caller through the reference, since the output delivers nothing
    // without its parent reader. It is filled in even when a later step fails and nullptr is
    // returned.
    reader = AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url(name));
    if (!reader) return nullptr;
    auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
    essence->setPixelFormat(pixelFormat);
    essence->setDimensions(size);
    // The options carry the essence as a shared pointer, not a copy of its values, so the reader
    // can complete the very object the caller holds.
    platform::Dictionary options{
        {kAVMOutputEssenceKey, platform::Value(std::static_pointer_cast<AVMMediaEssence>(essence))}};
    auto outputs = reader->unattachedReaderOutputForMediaType(kAVMediaTypeVideo, &options);
    // A non-null result therefore proves three things: the file opened, it has exactly one video
    // track, and the reader accepted the output. Nothing has been read yet, so the caller can
    // still set a range or a converter.
    if (outputs.size() != 1 || !reader->addOutput(outputs[0])) return nullptr;
    return std::dynamic_pointer_cast<AVMFoundationMediaReaderOutput>(outputs[0]);
  }

  // Stops at the first null buffer, which a failed read gives as well as a finished one; callers
  // check readingError to tell them apart. The bound of 10000 turns a stream that never ends into
  // a wrong count instead of a hanging test. It is far above the 150 frames of the longest picture
  // stream here.
  static std::vector<std::shared_ptr<AVMMediaBuffer>> pullAll(AVMMediaReaderOutput& output) {
    std::vector<std::shared_ptr<AVMMediaBuffer>> buffers;
    for (int guard = 0; guard < 10000; ++guard) {
      auto buffer = output.nextMediaBuffer();
      if (!buffer) break;
      buffers.push_back(std::move(buffer));
    }
    return buffers;
  }

  // Gives nullptr for a null buffer, one of another class, or one without a sample, so a test can
  // pass the result of nextMediaBuffer straight in and assert once on the picture.
  static platform::PixelBufferRef pixels(const std::shared_ptr<AVMMediaBuffer>& buffer) {
    auto platformBuffer = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
    auto sample = platformBuffer ? platformBuffer->sampleBuffer() : nullptr;
    return sample ? sample->imageBuffer() : nullptr;
  }

  static vardelune_testing::TemporaryFolder* folder_;
};

// A plain pointer, so the folder is made and removed in the suite's set-up and tear-down and not
// during static initialization and destruction.
vardelune_testing::TemporaryFolder* PlatformReaderTest::folder_ = nullptr;

// openReader adds the precise-timing key only when the caller's options lack it: without options
// it reads true, and an explicit false survives.
TEST_F(PlatformReaderTest, OpensFilesAndKeepsThePreciseTimingChoice) {
  auto reader = AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url("movie.mov"));
  ASSERT_TRUE(reader);
  EXPECT_TRUE(reader->options().boolForKey(platform::kAVURLAssetPreferPreciseDurationAndTimingKey));
  EXPECT_TRUE(reader->isBuilt());
  EXPECT_TRUE(reader->acceptsSuggestionsForOutputFormats());
  EXPECT_EQ(reader->fileURLForMediaType(kAVMediaTypeAudio), url("movie.mov"));
  // The tolerance is a little more than one frame of 0.04 s.
  EXPECT_NEAR(
      platform::MediaTimeGetSeconds(reader->timeRangeOfFirstTrackWithMediaType(kAVMediaTypeVideo, nullptr).duration),
      6.0, 0.05);
  EXPECT_EQ(reader->bitDepthOfFirstTrackOfMediaType(kAVMediaTypeVideo), 8u);

  const platform::Dictionary imprecise{{platform::kAVURLAssetPreferPreciseDurationAndTimingKey, false}};
  auto kept = AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url("movie.mov"), &imprecise);
  ASSERT_TRUE(kept);
  // The fallback passed here is true, so a key that got lost on the way would fail the check; only
  // a stored false passes.
  EXPECT_FALSE(kept->options().boolForKey(platform::kAVURLAssetPreferPreciseDurationAndTimingKey, true));

  auto silent = AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url("silent.mov"));
  ASSERT_TRUE(silent);
  // A type the file has no track for is answered with an invalid URL, not with the movie's own.
  EXPECT_FALSE(silent->fileURLForMediaType(kAVMediaTypeAudio).isValid());
  EXPECT_EQ(silent->fileURLForMediaType(kAVMediaTypeVideo), url("silent.mov"));

  // Two ways of failing to open: a file that exists but holds no movie, and a path with no file.
  // Both must give nullptr, not a reader that fails later.
  ASSERT_TRUE(vardelune_testing::WriteGarbageFile(path("garbage.mov"), 4096));
  EXPECT_EQ(AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url("garbage.mov")), nullptr);
  EXPECT_EQ(AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url("missing.mov")), nullptr);
}

// The caller sets only the pixel format. Asking for outputs fills the frame rate and size into
// that same essence object, so it is read back here without fetching it from the output.
TEST_F(PlatformReaderTest, VideoEssenceIsCompletedFromTheTrack) {
  auto reader = AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url("movie.mov"));
  ASSERT_TRUE(reader);
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->setPixelFormat(k2vuy);
  platform::Dictionary options{
      {kAVMOutputEssenceKey, platform::Value(std::static_pointer_cast<AVMMediaEssence>(essence))}};
  auto outputs = AVMFoundationMediaURLReader::readerOutputsForMediaType(kAVMediaTypeVideo, reader, &options);
  ASSERT_EQ(outputs.size(), 1u);
  // 25000 over 1000 is 25 frames per second, the rate the movie was written with.
  EXPECT_EQ(essence->frameRate(), (AVMFramesPerSeconds{25000, 1000, 1000}));
  EXPECT_EQ(essence->dimensions().width, 320);
  EXPECT_EQ(essence->dimensions().height, 180);
  const auto& settings = outputs[0]->avReaderOutput()->outputSettings();
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->objectForKey(platform::kCVPixelBufferPixelFormatTypeKey).unsignedIntegerValue(), k2vuy);
}

TEST_F(PlatformReaderTest, AudioIsDecodedToLPCMOrPassedThrough) {
  auto reader = AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url("movie.mov"));
  ASSERT_TRUE(reader);
  const platform::Dictionary passThrough{{kAVMPassThroughKey, true}};
  auto stored = reader->unattachedReaderOutputForMediaType(kAVMediaTypeAudio, &passThrough);
  ASSERT_EQ(stored.size(), 1u);
  // Without output settings the platform reader hands out samples as they are stored, with no
  // decoding.
  EXPECT_FALSE(
      std::dynamic_pointer_cast<AVMFoundationMediaReaderOutput>(stored[0])->avReaderOutput()->outputSettings());

  // The earlier output was never attached, so the same reader can be asked again. With null
  // options the reader makes the output essence itself, and it is found in the output's own
  // options.
  auto decoded = reader->unattachedReaderOutputForMediaType(kAVMediaTypeAudio, nullptr);
  ASSERT_EQ(decoded.size(), 1u);
  auto essence = decoded[0]->options().objectForKeyAs<AVMFoundationAudioMediaEssence>(kAVMOutputEssenceKey);
  ASSERT_TRUE(essence);
  EXPECT_EQ(essence->streamDescription().mFormatID, platform::kAudioFormatLinearPCM);
  // The bit rate of the encoded track must not carry over to the decoded essence.
  EXPECT_EQ(essence->bitRate(), 0);
  ASSERT_TRUE(reader->addOutput(decoded[0]));
  // No beginReading before this: the first pull starts the platform reader, so the output has to
  // be attached by now.
  auto buffer = decoded[0]->nextMediaBuffer();
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->mediaType(), kAVMediaTypeAudio);
  auto output = std::dynamic_pointer_cast<AVMFoundationMediaReaderOutput>(decoded[0]);
  EXPECT_EQ(output->transformer(), nullptr);
  EXPECT_GT(platform::MediaTimeGetSeconds(reader->durationOfLongestTrackOfMediaType(kAVMediaTypeAudio)), 5.9);
}

TEST_F(PlatformReaderTest, ReadsEveryFrameAndRefusesForeignOutputs) {
  std::shared_ptr<AVMFoundationMediaURLReader> reader;
  auto output = videoOutput(reader);
  ASSERT_TRUE(output);
  // An output of the base class has no platform output behind it, so it is refused and the list of
  // outputs keeps its single entry.
  EXPECT_FALSE(reader->addOutput(AVMMediaReaderOutput::mediaReaderOutputWithMediaType(kAVMediaTypeVideo)));
  EXPECT_EQ(reader->outputs().size(), 1u);
  const auto buffers = pullAll(*output);
  EXPECT_EQ(buffers.size(), 150u);
  EXPECT_TRUE(output->isFinished());
  EXPECT_EQ(output->readingError(), nullptr);
  // Pulling past the end is allowed and keeps answering null.
  EXPECT_EQ(output->nextMediaBuffer(), nullptr);
  ASSERT_TRUE(pixels(buffers[0]));
  EXPECT_EQ(pixels(buffers[0])->pixelFormatType(), k2vuy);
  // Same layout and size: no transformer, no console line needed.
  EXPECT_EQ(output->transformer(), nullptr);
  // A second start is not attempted; the answer stays.
  EXPECT_TRUE(reader->beginReading());
  EXPECT_TRUE(reader->hasBegunReading());
}

TEST_F(PlatformReaderTest, RangeOfInterestStartsAndEndsTheRead) {
  std::shared_ptr<AVMFoundationMediaURLReader> reader;
  auto output = videoOutput(reader);
  ASSERT_TRUE(output);
  // The range must be set before the first pull, because the platform reader starts once, at the
  // range known at that moment. Two seconds plus a duration of three gives an end at 5 s.
  reader->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(2, 1), platform::MediaTimeMake(3, 1)));
  const auto buffers = pullAll(*output);
  ASSERT_FALSE(buffers.empty());
  const double first = platform::MediaTimeGetSeconds(buffers.front()->pts());
  const double last = platform::MediaTimeGetSeconds(buffers.back()->pts());
  // One frame lasts 0.04 s, so the first picture may lie at most one frame away from the start of
  // the range.
  EXPECT_NEAR(first, 2.0, 0.041);
  EXPECT_LE(last, 5.0);
  // The last frame that starts inside the range is number 124, at 124 × 0.04 = 4.96 s. A read that
  // stopped a few frames early would fall below 4.9.
  EXPECT_GT(last, 4.9);
  EXPECT_TRUE(output->isFinished());
  EXPECT_EQ(output->readingError(), nullptr);

  // Halved by the frame-rate manager within the same range.
  std::shared_ptr<AVMFoundationMediaURLReader> halvedReader;
  auto halved = videoOutput(halvedReader);
  ASSERT_TRUE(halved);
  halvedReader->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(2, 1), platform::MediaTimeMake(3, 1)));
  // The manager works from the two rates it is given, not from the movie's own 25 fps, so 50 to 25
  // drops every second frame. Of 75 frames in the range, 37.5 ± 1 allows 37 or 38.
  halved->setFrameRateConverter(
      AVMFrameRateManager::frameRateConverterWithInputFrameRate({50000, 1000, 1000}, {25000, 1000, 1000}));
  const auto halvedBuffers = pullAll(*halved);
  EXPECT_NEAR(double(halvedBuffers.size()), buffers.size() / 2.0, 1.0);
  ASSERT_FALSE(halvedBuffers.empty());
  EXPECT_LE(platform::MediaTimeGetSeconds(halvedBuffers.back()->pts()), 5.0);
}

// Answers a fixed pattern of usage counts, then 1.
class ScriptedRateManager : public AVMFrameRateManager {
 public:
  // The pattern starts over by default; the trailing 1s come only when repeatPattern is false. A
  // repeating pattern needs at least one entry, because the index wraps to the first.
  explicit ScriptedRateManager(std::vector<int64_t> pattern, bool repeatPattern = true)
      : pattern_(std::move(pattern)), repeat_(repeatPattern) {}
  // The answer says how often the frame just read is delivered: 0 drops it, 1 passes it on, 3
  // delivers it and two copies. Each call uses up one entry, so {3} without repetition answers 3,
  // 1, 1 and so on.
  int64_t usageRateForNewlyReadFrame() override {
    if (next_ >= pattern_.size()) {
      if (!repeat_) return 1;
      next_ = 0;
    }
    return pattern_[next_++];
  }

 private:
  std::vector<int64_t> pattern_;
  bool repeat_;
  size_t next_ = 0;
};

TEST_F(PlatformReaderTest, FrameRateConverterDropsAndRepeats) {
  {
    // The frame-rate manager for 50 → 25 fps halves a stream.
    std::shared_ptr<AVMFoundationMediaURLReader> reader;
    auto output = videoOutput(reader, {0, 0}, "silent.mov");
    ASSERT_TRUE(output);
    auto halving = AVMFrameRateManager::frameRateConverterWithInputFrameRate({50000, 1000, 1000}, {25000, 1000, 1000});
    ASSERT_TRUE(halving);
    output->setFrameRateConverter(halving);
    const auto buffers = pullAll(*output);
    // Fatal, since the next check indexes the second buffer. Ten frames halved leave five.
    ASSERT_EQ(buffers.size(), 5u);
    // Every second frame is dropped.
    EXPECT_NEAR(platform::MediaTimeGetSeconds(buffers[1]->pts()) - platform::MediaTimeGetSeconds(buffers[0]->pts()),
                0.08, 1e-6);
    EXPECT_TRUE(output->isFinished());
  }
  {
    // One frame used three times: once as read and twice as copies without timing.
    std::shared_ptr<AVMFoundationMediaURLReader> reader;
    auto output = videoOutput(reader, {0, 0}, "silent.mov");
    ASSERT_TRUE(output);
    // The first of the ten frames counts three times and the other nine once: 3 + 9 = 12 buffers.
    output->setFrameRateConverter(std::make_shared<ScriptedRateManager>(std::vector<int64_t>{3}, false));
    const auto buffers = pullAll(*output);
    ASSERT_EQ(buffers.size(), 12u);
    EXPECT_TRUE(platform::MediaTimeIsNumeric(buffers[0]->pts()));
    // Only the frame as read carries a presentation time. Code that takes times from the buffers
    // must expect an invalid one on a repeated frame.
    EXPECT_FALSE(platform::MediaTimeIsValid(buffers[1]->pts()));
    ASSERT_TRUE(pixels(buffers[1]));
    EXPECT_NE(pixels(buffers[1]), pixels(buffers[0]));  // a copy, not the same memory
    // The two copies do not share a picture with each other either, so writing into one leaves the
    // other unchanged.
    EXPECT_NE(pixels(buffers[1]), pixels(buffers[2]));
    // Buffers 0 to 2 are the first source frame, so buffer 3 is the second one, at 1/25 s.
    // Repeating does not shift the times of later frames.
    EXPECT_NEAR(platform::MediaTimeGetSeconds(buffers[3]->pts()), 0.04, 1e-6);
  }
  {
    // The manager for 25 → 50 fps repeats every frame once.
    std::shared_ptr<AVMFoundationMediaURLReader> reader;
    auto output = videoOutput(reader, {0, 0}, "silent.mov");
    ASSERT_TRUE(output);
    output->setFrameRateConverter(
        AVMFrameRateManager::frameRateConverterWithInputFrameRate({25000, 1000, 1000}, {50000, 1000, 1000}));
    EXPECT_EQ(pullAll(*output).size(), 20u);
  }
  {
    // Dropping everything reads the whole source and ends.
    std::shared_ptr<AVMFoundationMediaURLReader> reader;
    auto output = videoOutput(reader, {0, 0}, "silent.mov");
    ASSERT_TRUE(output);
    output->setFrameRateConverter(std::make_shared<ScriptedRateManager>(std::vector<int64_t>{0}));
    // With every frame dropped, this single call has to go on reading until the source is used up,
    // and must then report an ordinary end without an error.
    EXPECT_EQ(output->nextMediaBuffer(), nullptr);
    EXPECT_TRUE(output->isFinished());
    EXPECT_EQ(output->readingError(), nullptr);
  }
}

// The requested size is half the track's 320 × 180 on each side, so the pictures have to be
// scaled. The transformer for that exists once the first buffer is delivered and is kept for the
// following ones.
TEST_F(PlatformReaderTest, OtherSizeGetsOneTransformer) {
  std::shared_ptr<AVMFoundationMediaURLReader> reader;
  auto output = videoOutput(reader, {160, 90}, "silent.mov", 32);
  ASSERT_TRUE(output);
  auto first = output->nextMediaBuffer();
  ASSERT_TRUE(first);
  const auto transformer = output->transformer();
  ASSERT_TRUE(transformer);
  ASSERT_TRUE(pixels(first));
  EXPECT_EQ(pixels(first)->width(), 160u);
  EXPECT_EQ(pixels(first)->height(), 90u);
  output->nextMediaBuffer();
  EXPECT_EQ(output->transformer(), transformer);
}

TEST_F(PlatformReaderTest, CancelledReadingIsAFailureNotAnEnd) {
  std::shared_ptr<AVMFoundationMediaURLReader> reader;
  auto output = videoOutput(reader);
  ASSERT_TRUE(output);
  ASSERT_TRUE(output->nextMediaBuffer());
  // Cancels the platform reader directly, behind the back of the media reader and its output. The
  // output has to notice on the next pull.
  reader->avReader()->cancelReading();
  EXPECT_EQ(output->nextMediaBuffer(), nullptr);
  // A cancelled output counts as finished too, so isFinished alone does not show that everything
  // was read; the error does.
  EXPECT_TRUE(output->isFinished());
  ASSERT_TRUE(output->readingError());
  EXPECT_EQ(output->readingError()->domain(), "Media reading was cancelled");
  // beginReading may go on answering the first call's true. What must not happen is that it also
  // brings the platform reader back to the reading state.
  EXPECT_FALSE(reader->beginReading() && reader->avReader()->status() == platform::AssetReaderStatus::Reading);
}

// A QuickTime movie with 16-bit PCM that the `ffmpeg` command made reads to
// its last sample, and its audio is delivered as the 16-bit PCM it holds.
TEST_F(PlatformReaderTest, PCMMovieReadsToTheEndAsItsOwnPCM) {
  vardelune_testing::FFmpegMovieOptions movie;
  movie.videoCodec = "prores_ks";
  movie.seconds = 2;
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(path("pcm.mov"), movie, &error)) << error;
  auto reader = AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url("pcm.mov"));
  ASSERT_TRUE(reader);
  auto outputs = reader->unattachedReaderOutputForMediaType(kAVMediaTypeAudio, nullptr);
  ASSERT_EQ(outputs.size(), 1u);
  auto essence = outputs[0]->options().objectForKeyAs<AVMFoundationAudioMediaEssence>(kAVMOutputEssenceKey);
  ASSERT_TRUE(essence);
  EXPECT_EQ(essence->streamDescription().mFormatID, platform::kAudioFormatLinearPCM);
  EXPECT_EQ(essence->streamDescription().mBitsPerChannel, 16u);
  ASSERT_TRUE(reader->addOutput(outputs[0]));
  // From zero to positive infinity covers the whole file, and the read must still end at the last
  // sample, without an error.
  reader->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::kMediaTimeZero, platform::kMediaTimePositiveInfinity));
  int64_t frames = 0;
  for (const auto& buffer : pullAll(*outputs[0])) {
    auto platformBuffer = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
    ASSERT_TRUE(platformBuffer && platformBuffer->sampleBuffer());
    // For PCM a sample spans all channels, so the sum counts audio frames whatever the number of
    // channels.
    frames += platformBuffer->sampleBuffer()->numSamples();
  }
  // Two seconds at 48000 frames per second: 96000. One lost or repeated buffer at the end would
  // change the sum.
  EXPECT_EQ(frames, 2 * 48000);
  EXPECT_EQ(outputs[0]->readingError(), nullptr);
}

// The linked program converts decoded pictures through the system's pixel
// converter, not libswscale: the delivered '2vuy' pictures are exactly what
// the converter makes of the decoder's own 4:2:0 pictures.
TEST_F(PlatformReaderTest, DecodedPicturesGoThroughTheRegisteredConverter) {
  EXPECT_TRUE(platform::HasPixelBufferConversionFunction());
  std::shared_ptr<AVMFoundationMediaURLReader> reader, nativeReader;
  auto output = videoOutput(reader);
  // A second reader of the same movie delivers the decoder's pictures unconverted. Both outputs
  // are pulled in step below, one buffer each per round, so each pair stems from the same source
  // frame.
  auto native = videoOutput(nativeReader, {0, 0}, "movie.mov", platform::FourCharCode("y420"));
  ASSERT_TRUE(output && native);
  auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(
      AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(platform::FourCharCode("y420")),
      AVMPixelConverter::pixelFormatFromFourCharCodeDefinition(k2vuy), false);
  ASSERT_TRUE(converter && converter->conversionMethod());
  for (int frame = 0; frame < 3; ++frame) {
    auto delivered = pixels(output->nextMediaBuffer());
    auto decoded = pixels(native->nextMediaBuffer());
    ASSERT_TRUE(delivered && decoded);
    ASSERT_EQ(decoded->pixelFormatType(), platform::FourCharCode("y420"));
    platform::PixelBufferRef expected;
    // Converting the native picture by hand gives the reference. A picture scaled or converted in
    // some other way would differ in at least some bytes.
    ASSERT_TRUE(converter->convertDataHeldInPixelBufferRef(decoded, &expected) && expected);
    ASSERT_EQ(delivered->pixelFormatType(), k2vuy);
    // The base addresses may be used only while the buffers are locked, so both stay locked until
    // the last row is compared.
    delivered->lockBaseAddress(platform::kPixelBufferLockReadOnly);
    expected->lockBaseAddress(platform::kPixelBufferLockReadOnly);
    size_t differing = 0;
    // Rows are compared one by one because the two buffers may pad them differently. Only the
    // picture's own bytes count, two per pixel, so 640 for a width of 320. The sum is the number
    // of differing rows.
    for (size_t y = 0; y < delivered->height(); ++y)
      differing += std::memcmp(static_cast<const uint8_t*>(delivered->baseAddress()) + y * delivered->bytesPerRow(),
                               static_cast<const uint8_t*>(expected->baseAddress()) + y * expected->bytesPerRow(),
                               delivered->width() * 2) != 0;
    delivered->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
    expected->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
    EXPECT_EQ(differing, 0u) << "frame " << frame;
  }
}

TEST_F(PlatformReaderTest, EssenceListsWidenOmittedLPCMDepths) {
  // omitted is a depth in bits, while expectedBytesPerFrame covers all channels: two channels of
  // 16 bits make 4.
  struct Case {
    const char* encoder;
    int channels;
    int64_t omitted;
    uint32_t expectedBytesPerFrame;
  };
  const Case cases[] = {
      {"pcm_s24le", 1, 24, 4},  // 3 bytes per packet → 32-bit
      {"pcm_s16le", 1, 24, 2},  // not listed: unchanged
      {"pcm_s16le", 2, 32, 4},  // the bits of a whole packet are compared
  };
  int index = 0;
  for (const auto& c : cases) {
    vardelune_testing::TestMovieOptions movie;
    movie.frameCount = 5;
    movie.audioEncoder = c.encoder;
    movie.channels = c.channels;
    // Video and timecode are cleared so that the WAV file holds sound alone.
    movie.videoEncoder.clear();
    movie.timecode.clear();
    movie.container = "wav";
    // The index keeps the names apart, since two of the cases use the same encoder.
    const std::string name = "pcm" + std::to_string(index++) + ".wav";
    std::string error;
    ASSERT_TRUE(vardelune_testing::WriteTestMovie(path(name), movie, &error)) << error;
    auto reader = AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url(name));
    ASSERT_TRUE(reader);
    const platform::Dictionary options{{kAVMOmitLPCMAudioBitDepthsKey, platform::Array{platform::Value(c.omitted)}}};
    std::map<std::string, AVMMediaEssenceList> reported;
    reader->enumerateMediaEssenceListForMediaTypes(
        {kAVMediaTypeVideo, kAVMediaTypeAudio}, &options,
        [&](const std::string& type, const AVMMediaEssenceList& list, bool*) { reported[type] = list; });
    // Has to come before the lookups: operator[] on the map adds an empty list for a missing key,
    // so a video type that was not reported would otherwise pass as reported and empty.
    ASSERT_EQ(reported.size(), 2u) << c.encoder;
    EXPECT_TRUE(reported[kAVMediaTypeVideo].empty());  // reported, though empty
    ASSERT_EQ(reported[kAVMediaTypeAudio].size(), 1u);
    auto audio = std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(reported[kAVMediaTypeAudio][0]);
    ASSERT_TRUE(audio);
    const auto asbd = audio->streamDescription();
    EXPECT_EQ(asbd.mFormatID, platform::kAudioFormatLinearPCM);
    EXPECT_EQ(asbd.mBytesPerFrame, c.expectedBytesPerFrame) << c.encoder << " " << c.channels;
  }
}

// The using-declaration makes fillMissingDuration callable from the test, which can then feed it
// buffers without any reader.
class DurationProbe : public AVMFoundationMediaReaderOutput {
 public:
  using AVMFoundationMediaReaderOutput::fillMissingDuration;
};

// The sound of a movie switched to a separate file the `ffmpeg` command
// made (3 s of mono against the movie's 6 s of stereo): the audio answers,
// essences and samples come from that file, the pictures still from the movie.
TEST_F(PlatformReaderTest, AudioSwitchedToAnotherFileIsReadFromThatFile) {
  // Without a video codec the file holds only the tone. One channel and three seconds set it apart
  // from the movie's own sound, so each check below shows which file an answer came from.
  vardelune_testing::FFmpegMovieOptions tone;
  tone.videoCodec.clear();
  tone.channels = 1;
  tone.seconds = 3;
  std::string error;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(path("tone.wav"), tone, &error)) << error;

  std::shared_ptr<AVMFoundationMediaURLReader> reader;
  auto video = videoOutput(reader);
  ASSERT_TRUE(video);
  // The video output is already attached at this point, and the switch must leave it reading the
  // movie.
  reader->updateReaderForMediaType(kAVMediaTypeAudio, url("tone.wav"));
  EXPECT_EQ(reader->fileURLForMediaType(kAVMediaTypeAudio).path(), path("tone.wav"));
  EXPECT_EQ(reader->fileURLForMediaType(kAVMediaTypeVideo).path(), path("movie.mov"));
  EXPECT_NEAR(
      platform::MediaTimeGetSeconds(reader->timeRangeOfFirstTrackWithMediaType(kAVMediaTypeAudio, nullptr).duration),
      3.0, 0.01);
  std::map<std::string, AVMMediaEssenceList> lists;
  reader->enumerateMediaEssenceListForMediaTypes(
      {kAVMediaTypeVideo, kAVMediaTypeAudio},
      [&](const std::string& type, const AVMMediaEssenceList& list, bool*) { lists[type] = list; });
  ASSERT_EQ(lists[kAVMediaTypeAudio].size(), 1u);
  auto listed = std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(lists[kAVMediaTypeAudio][0]);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->channels(), 1);
  EXPECT_EQ(lists[kAVMediaTypeVideo].size(), 1u);

  auto audio = reader->unattachedReaderOutputForMediaType(kAVMediaTypeAudio, nullptr);
  ASSERT_EQ(audio.size(), 1u);
  // The audio output is attached to the movie's reader, not to the one behind audioURLReader,
  // although its samples come from the other file. Callers deal with one reader only.
  ASSERT_TRUE(reader->addOutput(audio[0]));
  EXPECT_EQ(reader->outputs().size(), 2u) << "both outputs are the reader's";
  EXPECT_NEAR(platform::MediaTimeGetSeconds(reader->durationOfLongestTrackOfMediaType(kAVMediaTypeAudio)), 3.0, 0.01);
  // One start serves both files: the sound and then the pictures are pulled below without any
  // further call.
  EXPECT_TRUE(reader->beginReading());
  int64_t frames = 0;
  for (const auto& buffer : pullAll(*audio[0])) {
    auto platformBuffer = std::dynamic_pointer_cast<AVMFoundationMediaBuffer>(buffer);
    ASSERT_TRUE(platformBuffer && platformBuffer->sampleBuffer());
    const auto description = platformBuffer->sampleBuffer()->formatDescription();
    ASSERT_TRUE(description && description->streamBasicDescription());
    EXPECT_EQ(description->streamBasicDescription()->mChannelsPerFrame, 1u);
    frames += platformBuffer->sampleBuffer()->numSamples();
  }
  // Three seconds at 48000 frames per second give 144000; the movie's own sound would give about
  // twice that.
  EXPECT_EQ(frames, 3 * 48000);
  EXPECT_EQ(audio[0]->readingError(), nullptr);
  // The pictures are pulled only after the sound has been drained, and all 150 are still there:
  // neither output uses up the other's data.
  EXPECT_EQ(pullAll(*video).size(), 150u) << "the movie's pictures are still read";
  EXPECT_EQ(video->readingError(), nullptr);

  // The range of interest holds for the sound file too.
  std::shared_ptr<AVMFoundationMediaURLReader> ranged;
  ASSERT_TRUE(videoOutput(ranged));
  ranged->updateReaderForMediaType(kAVMediaTypeAudio, url("tone.wav"));
  auto rangedAudio = ranged->unattachedReaderOutputForMediaType(kAVMediaTypeAudio, nullptr);
  ASSERT_EQ(rangedAudio.size(), 1u);
  ASSERT_TRUE(ranged->addOutput(rangedAudio[0]));
  // Set on the movie's reader, after the switch, and it must reach the sound file's reader as
  // well: one second from 1 s, so no buffer may start at 2 s or later.
  ranged->setMediaRangeOfInterest(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(1, 1), platform::MediaTimeMake(1, 1)));
  const auto rangedBuffers = pullAll(*rangedAudio[0]);
  ASSERT_FALSE(rangedBuffers.empty());
  EXPECT_NEAR(platform::MediaTimeGetSeconds(rangedBuffers.front()->pts()), 1.0, 0.05);
  EXPECT_LT(platform::MediaTimeGetSeconds(rangedBuffers.back()->pts()), 2.0);

  // No file, or one that cannot be opened: the reader has no sound.
  for (const platform::URL& gone : {platform::URL(), url("missing.wav")}) {
    auto silenced = AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(url("movie.mov"));
    ASSERT_TRUE(silenced);
    // After a failed switch the reader must not fall back to the movie's own sound: URL, time
    // range, outputs and essences all have to come back invalid or empty.
    silenced->updateReaderForMediaType(kAVMediaTypeAudio, gone);
    EXPECT_FALSE(silenced->fileURLForMediaType(kAVMediaTypeAudio).isValid());
    EXPECT_FALSE(
        platform::MediaTimeRangeIsValid(silenced->timeRangeOfFirstTrackWithMediaType(kAVMediaTypeAudio, nullptr)));
    EXPECT_TRUE(silenced->unattachedReaderOutputForMediaType(kAVMediaTypeAudio, nullptr).empty());
    EXPECT_TRUE(AVMMediaEssencesOfType(*silenced, kAVMediaTypeAudio, nullptr).empty());
    // Other media types are not switched.
    silenced->updateReaderForMediaType(kAVMediaTypeVideo, url("tone.wav"));
    EXPECT_EQ(silenced->fileURLForMediaType(kAVMediaTypeVideo).path(), path("movie.mov"));
  }
}

TEST(AVMFoundationMediaReaderOutput, MissingDurationsComeFromSuccessivePresentationTimes) {
  // A stream that starts at a timecode-based time (one hour) with 25 fps frames.
  for (int64_t startTicks : {int64_t{0}, int64_t{90000}}) {
    // A new probe for each start time, because it remembers the presentation time of the previous
    // buffer.
    DurationProbe probe;
    std::vector<std::shared_ptr<AVMMediaBuffer>> buffers;
    for (int n = 0; n < 3; ++n) {
      // In units of 1/25 s, 90000 is 3600 s, so the second stream starts at one hour and its
      // buffers follow 0.04 s apart.
      auto buffer = AVMMediaBuffer::mediaBufferWithPTS(platform::MediaTimeMake(startTicks + n * 1, 25),
                                                       platform::kMediaTimeInvalid);
      probe.fillMissingDuration(*buffer);
      buffers.push_back(buffer);
    }
    // The first buffer has no predecessor to measure from, so its duration stays invalid. Taking
    // zero as the previous time would give it an hour in the second stream.
    EXPECT_FALSE(platform::MediaTimeIsValid(buffers[0]->duration())) << startTicks;
    // The gap to the previous buffer: 90001/25 − 90000/25 = 0.04 s, the same as for the stream
    // that starts at zero.
    EXPECT_DOUBLE_EQ(platform::MediaTimeGetSeconds(buffers[1]->duration()), 0.04) << startTicks;
    EXPECT_DOUBLE_EQ(platform::MediaTimeGetSeconds(buffers[2]->duration()), 0.04) << startTicks;
  }
  // A buffer that has its own duration keeps it.
  DurationProbe probe;
  // Two ticks of 1/25 s, 0.08 s, differ from the usual frame gap, so an overwritten duration would
  // show.
  auto own = AVMMediaBuffer::mediaBufferWithPTS(platform::MediaTimeMake(0, 25), platform::MediaTimeMake(2, 25));
  probe.fillMissingDuration(*own);
  EXPECT_DOUBLE_EQ(platform::MediaTimeGetSeconds(own->duration()), 0.08);
}

TEST(AVMFoundationMediaReaderOutput, WithoutParentReaderThereIsNothing) {
  // The output is never passed to addOutput, so it has no parent reader to pull from.
  auto output = AVMMediaReaderOutput::mediaReaderOutputWithMediaType<AVMFoundationMediaReaderOutput>(kAVMediaTypeVideo);
  EXPECT_EQ(output->nextMediaBuffer(), nullptr);
  // Nothing was ever read, so the null buffer above is not an end. A loop that waits for
  // isFinished alone would not stop on such an output.
  EXPECT_FALSE(output->isFinished());
  EXPECT_FALSE(output->copyReceivedMediaBuffers());
  EXPECT_FALSE(platform::MediaTimeIsValid(output->cachedFrameDuration()));
}

}  // namespace
