/*
 * Runs the converter on a generated three-second movie with real readers and writers, then decodes
 * or reopens the written file to check it. The fixture writes the source for each test, and its
 * Convert helper performs one video conversion from set-up to the finished file and gathers what
 * the delegates saw. The tests cover frame-rate reduction, the time range, scrubbed copies with
 * their colour tags, a writer cancelled midway and audio passed through. Callbacks arrive on the
 * converter's queue, so a semaphore holds the test thread until the completion has run.
 */
#include "conversion/AVCNativeAVMediaTrackConverter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/asset.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"
#include "testing/media_fixtures.h"

using namespace platform;

namespace {

// Keeps the latest progress fraction and can cancel the writer from inside a report, which places
// the cancellation at a known frame. The values are atomic because reports come from the
// conversion queue.
class Progress : public AVCMediaConverterDelegate {
 public:
  void updateCompletionPercentageForConverter(AVCMediaConverter&, float fraction) override {
    last = fraction;
    // The count is raised before the comparison, so the first report is number 1 and the default
    // stopAfter of -1 never matches.
    if (++reports == stopAfter && writer) writer->cancelWriting();
  }
  void conversionTasksEndedForConverter(AVCMediaConverter&, const std::shared_ptr<Error>&) override {}
  std::atomic<float> last{0};
  std::atomic<int> reports{0};
  int stopAfter = -1;
  AssetWriterRef writer;
};

// Counts written frames and track endings. Both ending callbacks raise the same counter, but only
// the one with a range fills range, so an invalid range means that no final picture time was
// reported.
class EndRecorder : public AVCMediaTrackConverterDelegate {
 public:
  void frameWasWrittenToTheOutputStream() override { ++frames; }
  void conversionTasksHaveEnded() override { ++ends; }
  void conversionTasksHaveEndedWithFinalWriteTimeRange(const MediaTimeRange& r) override {
    range = r;
    ++ends;
  }
  std::atomic<int> frames{0};
  std::atomic<int> ends{0};
  MediaTimeRange range = kMediaTimeRangeInvalid;
};

class AVCNativeAVMediaTrackConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vardelune_testing::TestMovieOptions movie;
    movie.frameRateNumerator = 30;
    // 90 frames at 30 per second make 3 s, which the frame counts and times in the tests build on.
    movie.frameCount = 90;
    movie.audioEncoder = "pcm_s16le";
    movie.timecode.clear();
    std::string error;
    ASSERT_TRUE(vardelune_testing::WriteTestMovie(source_, movie, &error)) << error;
  }

  // Outcome of one conversion. When it ended with an error, times stays empty, because the file is
  // neither finished nor decoded.
  struct Result {
    std::shared_ptr<Error> error;
    int completions = 0;
    std::vector<double> times;  // of the output's video frames
    float percent = 0;
    std::shared_ptr<AVCNativeAVMediaTrackConverter> converter;
    int trackFrames = 0;
    MediaTimeRange finalRange = kMediaTimeRangeInvalid;
  };

  // Converts the video track of the source into output_. A stopAfter above 0 cancels the writer at
  // that progress report.
  Result Convert(const std::shared_ptr<AVCMediaConversionOptions>& options, bool scrub, int stopAfter = -1) {
    Result result;
    auto asset = Asset::assetWithURL(URL::fileURLWithPath(source_));
    auto reader = AssetReader::assetReaderWithAsset(asset);
    auto writer = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(output_), kAVFileTypeQuickTimeMovie);
    EXPECT_TRUE(asset && reader && writer);
    if (!asset || !reader || !writer) return result;
    auto progress = std::make_shared<Progress>();
    progress->stopAfter = stopAfter;
    progress->writer = writer;
    auto video = AVCNativeAVMediaTrackConverter::trackConverterForAVAssetTrack(
        asset->tracksWithMediaType(kAVMediaTypeVideo).at(0), reader,
        Dictionary{{kCVPixelBufferPixelFormatTypeKey, Value(FourCharCode("2vuy"))}}, writer,
        Dictionary{{kAVVideoCodecKey, Value(kAVVideoCodecAppleProRes422)},
                   {kAVVideoWidthKey, Value(320)},
                   {kAVVideoHeightKey, Value(180)}},
        progress, options);
    EXPECT_TRUE(video);
    if (!video) return result;
    // Scrubbing and the track delegate are set before the conversion starts, so they hold from the
    // first frame on.
    video->setReaderOutputNeedsScrubbed(scrub);
    auto ends = std::make_shared<EndRecorder>();
    video->setTrackDelegate(ends);
    EXPECT_TRUE(video->hasVideo());
    // The factory has already added its output and input, which has to happen before reading and
    // writing start. The writer's session must also be open before samples are appended.
    EXPECT_TRUE(reader->startReading());
    EXPECT_TRUE(writer->startWriting());
    writer->startSessionAtSourceTime(kMediaTimeZero);
    DispatchSemaphore done(0);
    // The lambda captures local variables by reference. This works because the function waits for
    // the signal before it reads or returns them.
    video->convertMediaTrackWithCompletionHandler([&](const std::shared_ptr<Error>& error) {
      result.error = error;
      ++result.completions;
      done.signal();
    });
    EXPECT_TRUE(done.wait(120));
    result.percent = video->percentComplete();
    result.converter = video;
    result.trackFrames = ends->frames;
    result.finalRange = ends->range;
    if (!result.error) {
      // The file can be decoded only after the writer has finished it, so the frame times are read
      // last.
      EXPECT_TRUE(writer->finishWriting());
      for (const auto& picture : vardelune_testing::DecodeVideoDirectly(output_))
        result.times.push_back(picture.seconds);
    }
    return result;
  }

  static std::shared_ptr<AVCMediaConversionOptions> Options() {
    auto options = std::make_shared<AVCMediaConversionOptions>();
    auto video = std::make_shared<AVCVideoConversionOptions>();
    video->setVideoCodec(kAVVideoCodecAppleProRes422);
    options->setVideoConversionOptions(video);
    return options;
  }

  // Declared before the two paths, whose initialisers call it; members are initialised in the
  // order of declaration.
  vardelune_testing::TemporaryFolder folder_;
  std::string source_ = folder_.file("source.mov");
  std::string output_ = folder_.file("out.mov");
};

}  // namespace

// Going from 30 to 24 frames per second keeps 4 of every 5, so 90 frames become 90 * 4 / 5 = 72.
// The kept ones retain their source times and are not spread out evenly.
TEST_F(AVCNativeAVMediaTrackConverterTest, ReducesToFourOfFiveFramesKeepingSourceTimes) {
  auto options = Options();
  options->videoConversionOptions()->outputFPS = AVMFrameRate::fpsForFloatingPointFrameRate(24);
  const Result result = Convert(options, false);
  EXPECT_EQ(result.completions, 1);
  ASSERT_FALSE(result.error) << result.error->localizedDescription();
  ASSERT_EQ(result.times.size(), 72u);
  size_t kept = 0;
  for (int frame = 0; frame < 90; ++frame) {
    // Frames 4, 9, 14 and so on up to 89 are the dropped ones, so frame 88 is the last in the
    // output.
    if (frame % 5 == 4) continue;
    EXPECT_NEAR(result.times[kept++], frame / 30.0, 1e-3) << frame;
  }
  // Every source frame, kept or skipped, counts towards the 90 expected.
  EXPECT_NEAR(result.percent, 1.0f, 1e-6);
  // The track delegate hears of written frames only, unlike the progress fraction, which also
  // counts the dropped ones.
  EXPECT_EQ(result.trackFrames, 72);
  EXPECT_NEAR(MediaTimeGetSeconds(result.finalRange.start), 88 / 30.0, 1e-3);
  EXPECT_NEAR(MediaTimeGetSeconds(result.finalRange.duration), 1 / 30.0, 1e-3);
}

// The range ends at 2 s. The converter notices the end only on reading a sample beyond it, and
// writes that sample before it stops.
TEST_F(AVCNativeAVMediaTrackConverterTest, StopsAfterTheFirstFramePastTheTimeRange) {
  auto options = Options();
  options->otherConversionOptions()->set(kAVMPlaybackTimeRangeKey,
                                         AVCTimeRangeValue(MediaTimeRangeMake(kMediaTimeZero, MediaTimeMake(2, 1))));
  const Result result = Convert(options, false);
  ASSERT_FALSE(result.error);
  // Frames 0 … 60 lie within 2.0 s; frame 61 (2.033 s) is the last one written.
  ASSERT_EQ(result.times.size(), 62u);
  EXPECT_NEAR(result.times.back(), 61 / 30.0, 1e-3);
  // 62 of 90 expected frames were consumed, so progress stops near 0.69.
  EXPECT_LT(result.percent, 1.0f);
}

// Scrubbing must leave the picture as it was, so a plain and a scrubbed conversion of the same
// source are compared.
TEST_F(AVCNativeAVMediaTrackConverterTest, ScrubbedFramesAreCopiesTaggedRec709) {
  const Result plain = Convert(Options(), false);
  ASSERT_FALSE(plain.error);
  const auto plainPictures = vardelune_testing::DecodeVideoDirectly(output_);
  // Both conversions write to the same path. The first result is decoded into memory and its file
  // removed before the second run starts.
  std::remove(output_.c_str());
  const Result scrubbed = Convert(Options(), true);
  ASSERT_FALSE(scrubbed.error);
  ASSERT_EQ(scrubbed.times.size(), 90u);
  const auto scrubbedPictures = vardelune_testing::DecodeVideoDirectly(output_);
  ASSERT_EQ(scrubbedPictures.size(), plainPictures.size());
  EXPECT_EQ(scrubbedPictures[10].picture.y, plainPictures[10].picture.y);
  // The first frame has installed the tagging block, as the reader delivers 2vuy. It is tried on a
  // fresh image, which shows what the block attaches without depending on how the file stores
  // colour.
  auto tag = scrubbed.converter->attachYUVColorPrimariesBlock();
  ASSERT_TRUE(tag);
  auto image = AVMImage::imageWithWidth(16, 16, FourCharCode("2vuy"));
  tag(image);
  EXPECT_EQ(image->pixelBuffer()->attachment(kPixelBufferColorPrimariesKey), kAVVideoColorPrimaries_ITU_R_709_2);
  EXPECT_EQ(image->pixelBuffer()->attachment(kPixelBufferYCbCrMatrixKey), kAVVideoYCbCrMatrix_ITU_R_709_2);
  EXPECT_EQ(image->pixelBuffer()->attachment(kPixelBufferTransferFunctionKey), kAVVideoTransferFunction_ITU_R_709_2);
}

// The writer is cancelled during the tenth report, when 10 of 90 frames have been consumed.
// Whether the next append fails or the input stops asking for data, the track has to end once,
// with an error.
TEST_F(AVCNativeAVMediaTrackConverterTest, WriterFailureEndsTheTrackWithAnError) {
  const Result result = Convert(Options(), false, 10);
  EXPECT_EQ(result.completions, 1);
  EXPECT_TRUE(result.error);
  EXPECT_LT(result.percent, 1.0f);
}

// The audio converter is the only one attached, with no reader or writer settings, so the samples
// are not re-encoded. Progress is still reported, because the expected count comes from the
// asset's video track.
TEST_F(AVCNativeAVMediaTrackConverterTest, AudioPassesThroughAndReportsAgainstTheVideoFrames) {
  auto asset = Asset::assetWithURL(URL::fileURLWithPath(source_));
  auto reader = AssetReader::assetReaderWithAsset(asset);
  auto writer = AssetWriter::assetWriterWithURL(URL::fileURLWithPath(output_), kAVFileTypeQuickTimeMovie);
  ASSERT_TRUE(asset && reader && writer);
  auto progress = std::make_shared<Progress>();
  auto audio = AVCNativeAVMediaTrackConverter::trackConverterForAVAssetTrack(
      asset->tracksWithMediaType(kAVMediaTypeAudio).at(0), reader, std::nullopt, writer, std::nullopt, progress,
      Options());
  ASSERT_TRUE(audio);
  EXPECT_TRUE(audio->hasVideo());
  // An adaptor is made for video tracks alone; its absence sends the samples down the direct
  // append path.
  EXPECT_FALSE(audio->videoTrackPixelAdaptor());
  EXPECT_EQ(audio->mediaType(), kAVMediaTypeAudio);
  ASSERT_TRUE(reader->startReading());
  ASSERT_TRUE(writer->startWriting());
  writer->startSessionAtSourceTime(kMediaTimeZero);
  DispatchSemaphore done(0);
  std::shared_ptr<Error> error;
  audio->convertMediaTrackWithCompletionHandler([&](const std::shared_ptr<Error>& e) {
    error = e;
    done.signal();
  });
  ASSERT_TRUE(done.wait(60));
  EXPECT_FALSE(error);
  EXPECT_GT(progress->reports, 0);
  ASSERT_TRUE(writer->finishWriting());
  auto written = Asset::assetWithURL(URL::fileURLWithPath(output_));
  ASSERT_TRUE(written);
  ASSERT_EQ(written->tracksWithMediaType(kAVMediaTypeAudio).size(), 1u);
  // The written file should last as long as the source, 3 s, with a small tolerance.
  EXPECT_NEAR(MediaTimeGetSeconds(written->duration()), 3.0, 0.05);
}
