/*
 * Runs the asset converter end to end on short movies written for each test and checks the
 * finished file. A test builds its options, has the factory open the source, starts a run or calls
 * one derivation directly, then reads the output file back with the platform reader, a direct
 * decode or a stream probe. The fixture holds the folders and the single output path, so rounds of
 * a loop inside one test write to the same place. The factory completes the options record in
 * place, which is why each converter gets a fresh record, and some tests look at that record
 * afterwards. Results are captured by reference and read right after the call, which relies on the
 * completion having run before the call returns.
 */
#include "conversion/AVCMediaAssetConverter2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "conversion/AVCInternalMediaAssetConversionOutput.h"
#include "conversion/AVCNativeAVMediaTrackConverter.h"
#include "conversion/AVCNonNativeMediaTrackConverter.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/dispatch/dispatch.h"
#include "platform/media/asset.h"
#include "platform/media/asset_reader.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"
#include "testing/media_fixtures.h"

using namespace platform;

namespace {

// Collects the fractions the converter reports. The vector is guarded by the mutex because reports
// need not arrive on the test's own thread; whoever reads it takes the same lock.
class ProgressLog : public AVCMediaConverterDelegate {
 public:
  void updateCompletionPercentageForConverter(AVCMediaConverter&, float fraction) override {
    std::lock_guard lock(mutex);
    reports.push_back(fraction);
  }
  void conversionTasksEndedForConverter(AVCMediaConverter&, const std::shared_ptr<Error>&) override {}
  std::mutex mutex;
  std::vector<float> reports;
};

// Returns a new record per call, since a converter writes derived sizes and rates into it and a
// shared one would carry them into the next case. Size, scale and output rate are not set here, so
// tests that leave them alone see what the converter derives from the source.
std::shared_ptr<AVCMediaConversionOptions> ProResOptions(const char* fileType = kAVFileTypeQuickTimeMovie) {
  auto video = std::make_shared<AVCVideoConversionOptions>();
  video->setVideoCodec(kAVVideoCodecAppleProRes422);
  video->videoCodecCode = FourCharCode("apcn");
  video->convertedPixelFormat = FourCharCode("2vuy");
  video->decodedPixelFormat = FourCharCode("2vuy");
  auto options = std::make_shared<AVCMediaConversionOptions>();
  options->setConvertedFileType(std::string(fileType));
  options->setVideoConversionOptions(video);
  return options;
}

// Counts the stored samples of the first track of the type. An unreadable file, a missing track
// and a reader that will not start all give 0, so callers compare with an exact positive number.
size_t CountSamples(const std::string& path, const char* mediaType) {
  auto asset = Asset::assetWithURL(URL::fileURLWithPath(path));
  if (!asset) return 0;
  auto tracks = asset->tracksWithMediaType(mediaType);
  if (tracks.empty()) return 0;
  auto reader = AssetReader::assetReaderWithAsset(asset);
  // Passing no output settings hands the samples over as they are stored, without decoding, so the
  // count is that of the written samples. The output has to be added before reading starts.
  auto output = AssetReaderTrackOutput::assetReaderTrackOutputWithTrack(tracks.front(), std::nullopt);
  reader->addOutput(output);
  if (!reader->startReading()) return 0;
  size_t count = 0;
  while (auto sample = output->copyNextSampleBuffer()) count += static_cast<size_t>(sample->numSamples());
  // One buffer can carry many samples, so the loop sums their sample counts instead of counting
  // buffers.
  return count;
}

class AVCMediaAssetConverter2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    AVCSetURLDecoderFactory(nullptr);
    std::filesystem::create_directories(temp_);
    std::filesystem::create_directories(outFolder_);
  }

  // The length follows from the two numbers: 90 frames at 30 fps are 3 s. An empty audio name
  // makes a movie without sound. A failed write is reported with EXPECT, because ASSERT cannot be
  // used in a function that returns a value, so the test goes on with a path that may hold
  // nothing.
  std::string WriteMovie(const std::string& name, int frameRate, int frames, const std::string& video = "libx264",
                         const std::string& audio = "pcm_s16le") {
    vardelune_testing::TestMovieOptions movie;
    movie.frameRateNumerator = frameRate;
    movie.frameCount = frames;
    movie.videoEncoder = video;
    movie.audioEncoder = audio;
    // Without a timecode track in the source, one that turns up in a converter or in the output
    // comes from the overlay options, which the track converter counts below rely on.
    movie.timecode.clear();
    const std::string path = folder_.file(name);
    std::string error;
    EXPECT_TRUE(vardelune_testing::WriteTestMovie(path, movie, &error)) << error;
    return path;
  }

  // Without a volume utility the factory picks the plain converter class. The scratch folder
  // differs from the output's folder, so a test can tell whether the finished file was moved out
  // of scratch.
  std::shared_ptr<AVCMediaAssetConverter2> Make(const std::string& source,
                                                const std::shared_ptr<AVCMediaConversionOptions>& options,
                                                const std::optional<std::vector<URL>>& extra = std::nullopt) {
    return AVCMediaAssetConverter2::mediaAssetConverterForMultiMediaVolumeAtURL(
        URL::fileURLWithPath(source), URL::fileURLWithPath(output_), options, nullptr, extra, temp_);
  }

  // The order of these members matters: they are initialized from top to bottom, and each path is
  // built from one declared above it.
  vardelune_testing::TemporaryFolder folder_;
  std::string temp_ = folder_.file("scratch");
  std::string outFolder_ = folder_.file("out");
  std::string output_ = outFolder_ + "/clip.mov";
};

}  // namespace

// Covers the platform input with a lower output rate, sound and a timecode overlay at once. 90
// frames at 30 fps last 3 s, and 3 s at 24 fps make the 72 pictures expected below.
TEST_F(AVCMediaAssetConverter2Test, NativeRoadWithReducedRateAndATimecodeTrack) {
  const std::string source = WriteMovie("source.mov", 30, 90);
  {
    // An older file already stands at the output path, and the run has to replace it. The inner
    // scope closes the stream, so the text is on disk before the converter is made.
    std::ofstream stale(output_);
    stale << "an older conversion";
  }
  auto options = ProResOptions();
  auto video = options->videoConversionOptions();
  video->outputFPS = AVMFrameRate::fpsForFloatingPointFrameRate(24);
  auto overlay = AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(
      AVMTimeCode::bcdTimecodeFromTextualTimecode("01:00:00:00"), 0x70019);
  video->setOverlayOptions(
      AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, nullptr, overlay));
  options->setVideoConversionOptions(video);

  auto converter = Make(source, options);
  ASSERT_TRUE(converter);
  EXPECT_TRUE(std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(converter->internalMediaConverter()));
  EXPECT_TRUE(converter->canDecodeVideo());
  EXPECT_TRUE(converter->canDecodeAudio());
  // The sound has no converter at this point although it can be decoded; it joins during the run
  // as the final audio file.
  ASSERT_EQ(converter->trackConverters().size(), 2u) << "video and timecode";
  // The options were completed from the source: 30 fps in, the source size desired.
  EXPECT_EQ(options->videoConversionOptions()->inputFPS.frames, 30000u);
  EXPECT_EQ(options->videoConversionOptions()->desiredWidth, 320u);
  EXPECT_EQ(options->videoConversionOptions()->desiredHeight, 180u);

  auto progress = std::make_shared<ProgressLog>();
  converter->setDelegate(progress);
  int calls = 0;
  std::shared_ptr<Error> result;
  converter->asynchronuslyConvertMediaAssetWithCompletionHandler([&](const std::shared_ptr<Error>& error) {
    ++calls;
    result = error;
  });
  // Checked before the error, since a completion that did not run would leave the result empty and
  // look like success.
  ASSERT_EQ(calls, 1);
  ASSERT_FALSE(result) << result->localizedDescription();
  EXPECT_FLOAT_EQ(converter->percentComplete(), 1.0f);
  EXPECT_FALSE(converter->progressMayBeUpdated());
  EXPECT_FALSE(std::filesystem::exists(temp_ + "/clip.mov")) << "moved, not copied";
  ASSERT_TRUE(std::filesystem::exists(output_));

  const auto pictures = vardelune_testing::DecodeVideoDirectly(output_);
  ASSERT_EQ(pictures.size(), 72u);
  // Going from 30 to 24 fps drops one frame in five. With one gone before it, output picture 4 is
  // source frame 5, shown at 5/30 = 0.167 s.
  EXPECT_NEAR(pictures[4].seconds, 5 / 30.0, 1e-3) << "kept frames keep their source times";
  auto asset = Asset::assetWithURL(URL::fileURLWithPath(output_));
  ASSERT_TRUE(asset);
  ASSERT_EQ(asset->tracksWithMediaType(kAVMediaTypeAudio).size(), 1u);
  EXPECT_NEAR(MediaTimeGetSeconds(asset->tracksWithMediaType(kAVMediaTypeAudio)[0]->timeRange().duration), 3.0, 0.05);
  EXPECT_EQ(asset->startTimecode(), "01:00:00:00");
  // The timecode follows the natural 24 fps output: one sample per written
  // frame, and 72 samples already cover the 3 s of audio.
  auto timecode = std::dynamic_pointer_cast<AVCTimecodeMediaTrackConverter>(converter->trackConverters()[1]);
  ASSERT_TRUE(timecode);
  const auto texts = timecode->textualRepsOfAppendedSampleBuffers();
  ASSERT_EQ(texts.size(), 72u);
  // The last of 72 samples has index 71, and 71 = 2 × 24 + 23, so it reads two seconds and 23
  // frames after the start timecode.
  EXPECT_EQ(texts.back(), "01:00:02:23");
  std::lock_guard lock(progress->mutex);
  EXPECT_FALSE(progress->reports.empty());
}

// The silent source lasts 4 s and the two tones 6 s and 5 s, so all three run past the end of the
// range at 1 + 2 = 3 s, and a length of 2 s can only come from trimming.
TEST_F(AVCMediaAssetConverter2Test, ExtraAudioFilesStayTracksAndAreTrimmedToTheRange) {
  const std::string source = WriteMovie("source.mov", 25, 100, "libx264", "");
  vardelune_testing::FFmpegMovieOptions tone;
  tone.videoCodec.clear();
  tone.seconds = 6;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(folder_.file("a.wav"), tone));
  tone.seconds = 5;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(folder_.file("b.wav"), tone));
  auto options = ProResOptions();
  options->otherConversionOptions()->set(
      kAVMPlaybackTimeRangeKey, AVCTimeRangeValue(MediaTimeRangeMake(MediaTimeMake(1, 1), MediaTimeMake(2, 1))));
  auto converter = Make(source, options);
  ASSERT_TRUE(converter);
  // The source has no sound and the factory was given no extra files. The audio is passed to the
  // run call instead, once as a URL value and once as a plain path string, the two element kinds
  // the converter accepts.
  EXPECT_FALSE(converter->canDecodeAudio());
  std::shared_ptr<Error> result;
  converter->asynchronuslyConvertMediaAssetWithUniversalAudioFiles(
      Array{Value(URL::fileURLWithPath(folder_.file("a.wav"))), Value(folder_.file("b.wav"))},
      [&](const std::shared_ptr<Error>& error) { result = error; });
  ASSERT_FALSE(result) << result->localizedDescription();
  auto asset = Asset::assetWithURL(URL::fileURLWithPath(output_));
  ASSERT_TRUE(asset);
  auto audio = asset->tracksWithMediaType(kAVMediaTypeAudio);
  ASSERT_EQ(audio.size(), 2u) << "each file a track of its own, not a mix";
  for (const auto& track : audio)
    EXPECT_NEAR(MediaTimeGetSeconds(track->timeRange().duration), 2.0, 0.05) << "trimmed to the 2 s range";
  // The video ends with the first frame past 3.0 s.
  EXPECT_EQ(CountSamples(output_, kAVMediaTypeVideo), 77u);
}

// A writer that stops in the middle of a run has to end in a single completion with an error,
// progress short of 1 and nothing at the output path.
TEST_F(AVCMediaAssetConverter2Test, WriterFailureEndsWithAnErrorAndNoOutput) {
  const std::string source = WriteMovie("source.mov", 25, 100, "libx264", "");
  auto converter = Make(source, ProResOptions());
  ASSERT_TRUE(converter);
  auto progress = std::make_shared<ProgressLog>();
  converter->setDelegate(progress);
  // The writer exists as soon as the factory returns, so it can be taken here and handed to the
  // delegate before the run starts.
  auto writer = converter->interalConversionOutput()->avAssetWriter();
  // The writer is stopped from outside while the video track is written.
  struct Stopper : AVCMediaConverterDelegate {
    AssetWriterRef writer;
    std::atomic<int> count{0};
    void updateCompletionPercentageForConverter(AVCMediaConverter&, float) override {
      // Comparing for equality cancels once, at the tenth report, when writing is under way. The
      // counter is atomic because reports may come from another thread.
      if (++count == 10) writer->cancelWriting();
    }
    void conversionTasksEndedForConverter(AVCMediaConverter&, const std::shared_ptr<Error>&) override {}
  };
  auto stopper = std::make_shared<Stopper>();
  stopper->writer = writer;
  converter->setDelegate(stopper);
  std::shared_ptr<Error> result;
  int calls = 0;
  converter->asynchronuslyConvertMediaAssetWithCompletionHandler([&](const std::shared_ptr<Error>& error) {
    ++calls;
    result = error;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(result);
  EXPECT_LT(converter->percentComplete(), 1.0f);
  EXPECT_FALSE(std::filesystem::exists(output_));
}

// Each refusal shows as a null converter from the factory, before a run could start: an unreadable
// source, no file type for the writer, and video codecs that have no track converter.
TEST_F(AVCMediaAssetConverter2Test, FactoryRefusals) {
  const std::string garbage = folder_.file("garbage.mov");
  ASSERT_TRUE(vardelune_testing::WriteGarbageFile(garbage, 4096));
  EXPECT_FALSE(Make(garbage, ProResOptions())) << "no decoder inputs";
  const std::string source = WriteMovie("source.mov", 25, 10);
  auto options = ProResOptions();
  options->setConvertedFileType(std::nullopt);
  EXPECT_FALSE(Make(source, options)) << "no writer without a file type";
  // Codecs no video track converter writes: a source with pictures must not
  // end as a file of sound alone.
  const char codes[][5] = {"avdn", "dvc ", "mjp2", "mx5p", "xd5c"};
  for (const auto& code : codes) {
    auto other = ProResOptions();
    // The codec is held twice, as a name and as a numeric code, and both are changed so that they
    // agree.
    other->videoConversionOptions()->setVideoCodec(code);
    other->videoConversionOptions()->videoCodecCode = FourCharCode(code);
    EXPECT_FALSE(Make(source, other)) << code;
    EXPECT_FALSE(std::filesystem::exists(output_)) << code;
  }
  // Without pictures wanted, the sound alone is what the preset asks for.
  auto soundOnly = ProResOptions();
  soundOnly->videoConversionOptions()->videoCodecCode = FourCharCode("avdn");
  // With the pictures omitted the factory succeeds even though the codec code is one of those
  // refused above.
  soundOnly->omitVideo = true;
  EXPECT_TRUE(Make(source, soundOnly));
}

// The source is 320 × 180 at 25 fps. An unset size is derived by dividing the source size by the
// scale factor, so 2.0 gives 160 × 90, while a size that was asked for is kept. Resize details
// appear just for the requested size that differs from the source, not for the scaled one.
TEST_F(AVCMediaAssetConverter2Test, OptionDerivationFromTheSource) {
  const std::string source = WriteMovie("source.mov", 25, 10);
  const struct {
    const char* name;
    double scale;
    uint64_t width, height;
    uint64_t expectedWidth, expectedHeight;
    bool resizeDetails;
  } cases[] = {
      {"scale 2 halves the source", 2.0, kAVCUnsetConversionValue, kAVCUnsetConversionValue, 160, 90, false},
      {"scale 1 keeps the source size", 1.0, kAVCUnsetConversionValue, kAVCUnsetConversionValue, 320, 180, false},
      {"the source size needs no resize", 1.0, 320, 180, 320, 180, false},
      {"another size gets resize details", 1.0, 640, 360, 640, 360, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = ProResOptions();
    auto video = options->videoConversionOptions();
    video->scaleFactor = c.scale;
    video->desiredWidth = c.width;
    video->desiredHeight = c.height;
    options->setVideoConversionOptions(video);
    auto converter = Make(source, options);
    ASSERT_TRUE(converter);
    EXPECT_EQ(options->videoConversionOptions()->desiredWidth, c.expectedWidth);
    EXPECT_EQ(options->videoConversionOptions()->desiredHeight, c.expectedHeight);
    EXPECT_EQ(options->otherConversionOptions()->contains("resizeDetails"), c.resizeDetails);
    // The same size must also be in the other options under the desired dimensions key, stored as
    // a size of doubles, hence the casts.
    const auto desired = AVCSizeFromValue(options->otherConversionOptions()->find(kAVMDesiredOutputDimensionsValue));
    ASSERT_TRUE(desired);
    EXPECT_EQ(desired->width, static_cast<double>(c.expectedWidth));
    EXPECT_EQ(converter->nativeFrameDuration(), MediaTimeMake(1000, 25000));
    // No output rate was requested, so the source's rate is taken over.
    EXPECT_EQ(options->videoConversionOptions()->outputFPS, options->videoConversionOptions()->inputFPS);
    std::filesystem::remove(output_);
  }
}

// These lookups are static and need neither a movie nor a folder, so the fixture is not used. Both
// 8-bit 4:2:2 layouts share one overlay format, the 16-bit one gets a deeper format, and 420v
// comes back unchanged.
TEST(AVCInternalAVMediaAssetConverterInput, PixelFormatTables) {
  const struct {
    uint32_t converted;
    uint32_t overlay;
  } cases[] = {{FourCharCode("2vuy"), 32},
               {FourCharCode("yuvs"), 32},
               {FourCharCode("v216"), FourCharCode("b64a")},
               {FourCharCode("420v"), FourCharCode("420v")}};
  for (const auto& c : cases) {
    EXPECT_EQ(AVCInternalAVMediaAssetConverterInput::overlayCompliantPixelFormatForInputPixelFormat(c.converted),
              c.overlay);
  }
  EXPECT_EQ(AVCInternalNonAVMediaAssetConverterInput::avmMediaTypeToAVMediaType(1), std::string(kAVMediaTypeAudio));
  EXPECT_EQ(AVCInternalNonAVMediaAssetConverterInput::avmMediaTypeToAVMediaType(4), std::string(kAVMediaTypeTimecode));
  // A media type number without a counterpart gives no value rather than a default type.
  EXPECT_FALSE(AVCInternalNonAVMediaAssetConverterInput::avmMediaTypeToAVMediaType(3));
}

// Covers the FFmpeg input from the factory to the file. The source has pictures and sound, but one
// track converter is made, for the video; the sound reaches the output through the final audio
// file.
TEST_F(AVCMediaAssetConverter2Test, PipelineRoadForVideoOnlyFFmpegReads) {
  // DV in QuickTime is read by FFmpeg only.
  const std::string source = folder_.file("dv.mov");
  std::string error;
  ASSERT_TRUE(vardelune_testing::RunFFmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
       "-t", "1", "-c:v", "dvvideo", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", source},
      &error))
      << error;
  auto options = ProResOptions();
  auto converter = Make(source, options);
  ASSERT_TRUE(converter);
  ASSERT_TRUE(std::dynamic_pointer_cast<AVCInternalNonAVMediaAssetConverterInput>(converter->internalMediaConverter()));
  ASSERT_EQ(converter->trackConverters().size(), 1u);
  EXPECT_TRUE(std::dynamic_pointer_cast<AVCNonNativeVideoTrackConverter>(converter->trackConverters()[0]));
  // This input reports its own frame duration, 1/25 s. One second therefore holds 25 pictures, the
  // last at 24 × 0.04 = 0.96 s.
  EXPECT_EQ(converter->nativeFrameDuration(), MediaTimeMake(1, 25));
  EXPECT_TRUE(converter->interalConversionOutput()
                  ->createAudioTrackConvertersForInternalMediaConverterInput(converter->internalMediaConverter())
                  .empty())
      << "audio track converters come from platform inputs only";
  std::shared_ptr<Error> result;
  converter->asynchronuslyConvertMediaAssetWithCompletionHandler([&](const std::shared_ptr<Error>& e) { result = e; });
  ASSERT_FALSE(result) << result->localizedDescription();
  const auto pictures = vardelune_testing::DecodeVideoDirectly(output_);
  ASSERT_EQ(pictures.size(), 25u);
  EXPECT_NEAR(pictures[24].seconds, 24 * 0.04, 1e-3);
  auto asset = Asset::assetWithURL(URL::fileURLWithPath(output_));
  ASSERT_TRUE(asset);
  ASSERT_EQ(asset->tracksWithMediaType(kAVMediaTypeAudio).size(), 1u);
  EXPECT_NEAR(MediaTimeGetSeconds(asset->tracksWithMediaType(kAVMediaTypeAudio)[0]->timeRange().duration), 1.0, 0.05);
}

// The reader can be asked for right after creation. No conversion runs here, so 0.2 s of DV, five
// frames, is enough.
TEST_F(AVCMediaAssetConverter2Test, FFmpegTrackReaderOnlyOnThePipelineRoad) {
  const std::string native = WriteMovie("native.mov", 25, 10);
  const std::string dv = folder_.file("dv.mov");
  std::string error;
  ASSERT_TRUE(vardelune_testing::RunFFmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25", "-t", "0.2", "-c:v", "dvvideo", "-pix_fmt", "yuv420p", dv},
      &error))
      << error;
  struct Case {
    std::string source;
    // The platform input has no FFmpeg track pipeline, so the first case expects a null reader and
    // the DV case a real one.
    bool ffmpegReader;
  } cases[] = {{native, false}, {dv, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto converter = Make(c.source, ProResOptions());
    ASSERT_TRUE(converter);
    EXPECT_EQ(converter->ffmpegTrackReader() != nullptr, c.ffmpegReader);
    EXPECT_TRUE(converter->convertedAudioURLs().empty());
    EXPECT_FALSE(converter->finalAudioURL());
  }
}

TEST_F(AVCMediaAssetConverter2Test, WatermarkExperimentExportsAFixedCopy) {
  const std::string source = WriteMovie("source.mov", 25, 10);
  const std::string image = folder_.file("mark.png");
  // The bytes are not a real picture, yet the exports below succeed: the pass-through preset
  // copies the video samples and the layer does not reach the file. The temporary stream closes at
  // the end of the statement, so the file is complete for the next call.
  std::ofstream(image) << "picture";
  auto converter = Make(source, ProResOptions());
  ASSERT_TRUE(converter);
  EXPECT_FALSE(
      converter->createWatermark(URL::fileURLWithPath(folder_.file("missing.png")), URL::fileURLWithPath(source)));
  EXPECT_FALSE(converter->createWatermark(URL::fileURLWithPath(image), URL::fileURLWithPath(folder_.file("none.mov"))));
  // Twice: the second export replaces the first one's file.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(converter->createWatermark(URL::fileURLWithPath(image), URL::fileURLWithPath(source)));
    // All 10 source frames must be there after each round; an export that added to the first file
    // or failed on it would show here.
    EXPECT_EQ(CountSamples(temp_ + "/Watermark.mov", kAVMediaTypeVideo), 10u);
  }
}

// Has two halves. First, progress is set by hand to show that the video track alone decides the
// total; then a real run finishes, and later reports must change nothing.
TEST_F(AVCMediaAssetConverter2Test, ProgressIsTheWeightedVideoFractionAndStopsAfterSuccess) {
  const std::string source = WriteMovie("source.mov", 25, 50, "libx264", "");
  auto options = ProResOptions();
  auto video = options->videoConversionOptions();
  video->setOverlayOptions(AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(
      nullptr, nullptr, nullptr, AVCTimecodeTrackOverlay::timecodeTrackOverlayWithBCDStartTimecode(0, 0x70019)));
  options->setVideoConversionOptions(video);
  auto converter = Make(source, options);
  ASSERT_TRUE(converter);
  ASSERT_EQ(converter->trackConverters().size(), 2u);
  struct Reports : AVCMediaConverterDelegate {
    DispatchSemaphore arrived{0};
    std::atomic<float> last{-1};
    // The value is stored before the signal, so a test that wakes from the semaphore reads the
    // fraction belonging to that report.
    void updateCompletionPercentageForConverter(AVCMediaConverter&, float fraction) override {
      last = fraction;
      arrived.signal();
    }
    void conversionTasksEndedForConverter(AVCMediaConverter&, const std::shared_ptr<Error>&) override {}
  };
  auto reports = std::make_shared<Reports>();
  converter->setDelegate(reports);
  // The video converter comes first and the timecode converter second; the rest of the test
  // depends on that order.
  auto videoConverter = converter->trackConverters()[0];
  auto timecode = converter->trackConverters()[1];
  videoConverter->setPercentComplete(0.5f);
  timecode->setPercentComplete(0.9f);
  // A report from the unweighted timecode track still reaches the delegate,
  // with the video track's fraction.
  converter->updateCompletionPercentageForConverter(*timecode, 0.9f);
  // The report may be delivered from the completion queue, so the test waits for it, with a limit,
  // before it reads the value. The expected 0.5 is the video's fraction alone; the timecode
  // track's 0.9 adds nothing.
  ASSERT_TRUE(reports->arrived.wait(10));
  EXPECT_FLOAT_EQ(reports->last, 0.5f);
  EXPECT_FLOAT_EQ(converter->percentComplete(), 0.5f);

  std::shared_ptr<Error> result;
  // The delegate is taken off during the run. Its reports would otherwise leave signals on the
  // semaphore, and the check at the end that none arrived would fail.
  converter->setDelegate(nullptr);
  converter->asynchronuslyConvertMediaAssetWithCompletionHandler([&](const std::shared_ptr<Error>& e) { result = e; });
  ASSERT_FALSE(result);
  // Without audio the timecode track follows the longest track of the source.
  auto timecodeConverter = std::dynamic_pointer_cast<AVCTimecodeMediaTrackConverter>(timecode);
  // The source is silent, so its longest track is the video: 50 frames at 25 fps are 2 s.
  EXPECT_NEAR(MediaTimeGetSeconds(timecodeConverter->longestNonVideoTrackDuration()), 2.0, 0.05);
  converter->setDelegate(reports);
  videoConverter->setPercentComplete(0.1f);
  converter->updateCompletionPercentageForConverter(*videoConverter, 0.1f);
  // An empty block run synchronously on the queue lets reports queued before it finish first, so
  // the zero wait that follows cannot miss one still on its way.
  converter->completionPercentageQueue()->sync([] {});
  EXPECT_FALSE(reports->arrived.wait(0)) << "reports after the end are dropped";
  // Setting the video track back to 0.1 leaves the total at 1, because a successful run turns
  // progress updates off.
  EXPECT_FLOAT_EQ(converter->percentComplete(), 1.0f);
}

// The writer settings draw on two records: sizes and pixel format come from the converter's own
// options, changed in place below, and the resize type from the options passed in. A scaling mode
// is set just in the rows with a size, as fill for type 3 and fit for type 1; colour properties
// are present for 2vuy and absent for 32.
TEST_F(AVCMediaAssetConverter2Test, VideoWriterSettings) {
  const std::string source = WriteMovie("source.mov", 25, 10);
  auto converter = Make(source, ProResOptions());
  ASSERT_TRUE(converter);
  auto output = converter->interalConversionOutput();
  auto input = std::dynamic_pointer_cast<AVCInternalAVMediaAssetConverterInput>(converter->internalMediaConverter());
  ASSERT_TRUE(output && input);
  // Indexing with at throws when there is no video track, which fails the test instead of reading
  // past the end.
  const AssetTrackRef track = input->tracksOfMediaType(kAVMediaTypeVideo).at(0).avTrack;
  auto own = converter->conversionOptions()->videoConversionOptions();
  const struct {
    const char* name;
    uint64_t converted;
    uint64_t desiredWidth, desiredHeight;
    int64_t resizeType;
    uint32_t pixelFormat;
    uint64_t width, height;
    const char* scaling;  // nullptr: none
    bool colour;
  } cases[] = {
      {"unset sizes take the track's", kAVCUnsetConversionValue, kAVCUnsetConversionValue, kAVCUnsetConversionValue, 1,
       FourCharCode("2vuy"), 320, 180, nullptr, true},
      {"fill for crop", 320, 1280, 720, 3, FourCharCode("2vuy"), 1280, 720, kAVVideoScalingModeResizeAspectFill, true},
      {"fit for letterbox", 320, 1280, 720, 1, 32, 1280, 720, kAVVideoScalingModeResizeAspect, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    own->convertedWidth = c.converted;
    own->convertedHeight = c.converted;
    own->desiredWidth = c.desiredWidth;
    own->desiredHeight = c.desiredHeight;
    own->convertedPixelFormat = c.pixelFormat;
    auto given = ProResOptions();
    given->videoConversionOptions()->resizeType = c.resizeType;
    const Dictionary settings = output->videoWriterOptionsForVideoTrack(track, given);
    EXPECT_EQ(settings.stringForKey(kAVVideoCodecKey), kAVVideoCodecAppleProRes422);
    EXPECT_EQ(settings.unsignedIntegerForKey(kAVVideoWidthKey), c.width);
    EXPECT_EQ(settings.unsignedIntegerForKey(kAVVideoHeightKey), c.height);
    EXPECT_EQ(settings.contains(kAVVideoScalingModeKey), c.scaling != nullptr);
    if (c.scaling) {
      EXPECT_EQ(settings.stringForKey(kAVVideoScalingModeKey), c.scaling);
    }
    EXPECT_EQ(settings.contains(kAVVideoColorPropertiesKey), c.colour);
  }
}

// Makes the final audio file on its own, without a conversion. AAC is decoded by the ffmpeg
// program into a WAV file first. Big-endian PCM cannot be copied into WAV, so that program fails
// and the sound has to be taken another way; both roads must end in linear PCM with the source's
// rate, channels and length.
TEST_F(AVCMediaAssetConverter2Test, FinalAudioOfMoviesTheFFmpegCommandMade) {
  struct Case {
    const char* audioCodec;
    bool toolWritesTheSound;  // false: the tool refuses the copy into WAV
  };
  for (const Case& c : {Case{"aac", true}, Case{"pcm_s16be", false}}) {
    SCOPED_TRACE(c.audioCodec);
    const std::string source = folder_.file(std::string("source-") + c.audioCodec + ".mov");
    vardelune_testing::FFmpegMovieOptions movie;
    movie.videoCodec = "libx264";
    movie.audioCodec = c.audioCodec;
    movie.seconds = 3;
    std::string made;
    ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(source, movie, &made)) << made;
    auto converter = Make(source, ProResOptions());
    ASSERT_TRUE(converter);
    ASSERT_TRUE(converter->canDecodeAudio());

    int calls = 0;
    std::optional<URL> finalAudio;
    std::shared_ptr<Error> result;
    converter->asynchronuslyCreateFinalAudioFileWithCompletionHandler(
        [&](const std::optional<URL>& url, const std::shared_ptr<Error>& error) {
          ++calls;
          finalAudio = url;
          result = error;
        });
    ASSERT_EQ(calls, 1);
    ASSERT_FALSE(result) << result->localizedDescription();
    ASSERT_TRUE(finalAudio);

    // This is the intermediate file in the scratch folder, not the result; the final audio file is
    // the URL the completion delivers.
    const std::string scratch = temp_ + "/_FFmpegAudio.wav";
    if (c.toolWritesTheSound) {
      // Decoded to signed 32-bit linear PCM at the source's rate and channels.
      auto extracted = Asset::assetWithURL(URL::fileURLWithPath(scratch));
      ASSERT_TRUE(extracted);
      const auto tracks = extracted->tracksWithMediaType(kAVMediaTypeAudio);
      ASSERT_EQ(tracks.size(), 1u);
      ASSERT_FALSE(tracks[0]->formatDescriptions().empty());
      const AudioStreamBasicDescription* asbd = tracks[0]->formatDescriptions()[0]->streamBasicDescription();
      ASSERT_TRUE(asbd);
      EXPECT_EQ(asbd->mFormatID, kAudioFormatLinearPCM);
      EXPECT_EQ(asbd->mBitsPerChannel, 32u);
      EXPECT_TRUE(asbd->mFormatFlags & kAudioFormatFlagIsSignedInteger);
      EXPECT_FALSE(asbd->mFormatFlags & kAudioFormatFlagIsFloat);
      EXPECT_EQ(asbd->mSampleRate, 48000);
      EXPECT_EQ(asbd->mChannelsPerFrame, 2u);
    } else {
      // The AAC round had its file at this same path, so its absence here also means that the
      // earlier one is gone and could not be mistaken for this source's sound.
      EXPECT_FALSE(std::filesystem::exists(scratch)) << "a failed run leaves no file to be taken for sound";
    }

    auto asset = Asset::assetWithURL(*finalAudio);
    ASSERT_TRUE(asset);
    const auto audio = asset->tracksWithMediaType(kAVMediaTypeAudio);
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_NEAR(MediaTimeGetSeconds(audio[0]->timeRange().duration), 3.0, 0.05);
    ASSERT_FALSE(audio[0]->formatDescriptions().empty());
    const AudioStreamBasicDescription* asbd = audio[0]->formatDescriptions()[0]->streamBasicDescription();
    ASSERT_TRUE(asbd);
    EXPECT_EQ(asbd->mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(asbd->mSampleRate, 48000);
    EXPECT_EQ(asbd->mChannelsPerFrame, 2u);
  }
}

// One time origin for every track: the source's earliest start becomes the
// output's start and each track keeps its offset to it (an AVCHD stream's
// pictures start 5 ms after its sound; an edit list delays a file's sound).
TEST_F(AVCMediaAssetConverter2Test, SoundKeepsItsOffsetToThePictures) {
  // The tolerance for every comparison below: 1024 samples at 48 kHz, about 21 ms. The delays of
  // 0.3 s and 0.5 s are far larger, so a lost offset cannot pass.
  constexpr double kOneAudioFrame = 1024.0 / 48000;
  const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=2"};
  const std::vector<std::string> sound = {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=2"};
  struct Case {
    const char* name;
    // The offset option applies to the input that follows it, so it has to be the last argument
    // before the sound input; that is why the arguments are kept in two parts.
    std::vector<std::string> before, after;  // around the sound input
  } cases[] = {
      {"clip.mts", picture, {"-c:v", "libx264", "-c:a", "ac3", "-f", "mpegts"}},
      {"delayed.mp4",
       {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=2", "-itsoffset", "0.5"},
       {"-c:v", "libx264", "-bf", "2", "-c:a", "ac3"}},
      // An MPEG-2 program stream whose sound starts 0.3 s after its pictures.
      {"delayed.mpg",
       {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:duration=2", "-itsoffset", "0.3"},
       {"-c:v", "mpeg2video", "-c:a", "mp2"}},
  };
  // Returns how much later the sound starts than the pictures, negative when it starts first, and
  // the earliest start of the two kinds. The first stream of each kind counts. A kind that is
  // missing stays NaN, and the comparison then fails instead of passing by chance.
  auto lead = [](const std::string& path) {
    double video = NAN, audio = NAN, earliest = 1e9;
    for (const auto& stream : vardelune_testing::ProbeStreams(path)) {
      if (stream.type == "video" && std::isnan(video)) video = stream.start;
      if (stream.type == "audio" && std::isnan(audio)) audio = stream.start;
      if (stream.type == "video" || stream.type == "audio") earliest = std::min(earliest, stream.start);
    }
    return std::make_pair(audio - video, earliest);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string source = folder_.file(c.name);
    std::vector<std::string> arguments = c.before;
    arguments.insert(arguments.end(), sound.begin(), sound.end());
    arguments.insert(arguments.end(), c.after.begin(), c.after.end());
    arguments.push_back(source);
    ASSERT_TRUE(vardelune_testing::RunFFmpeg(arguments));
    // The rounds share one output path, so the previous file is removed and cannot be probed in
    // place of this round's.
    std::filesystem::remove(output_);
    auto converter = Make(source, ProResOptions());
    ASSERT_TRUE(converter);
    std::shared_ptr<Error> result;
    converter->asynchronuslyConvertMediaAssetWithCompletionHandler(
        [&](const std::shared_ptr<Error>& error) { result = error; });
    ASSERT_FALSE(result) << result->localizedDescription();
    const auto [sourceLead, sourceEarliest] = lead(source);
    const auto [outputLead, outputEarliest] = lead(output_);
    (void)sourceEarliest;
    EXPECT_NEAR(outputLead, sourceLead, kOneAudioFrame);
    // The output begins near 0 wherever the source began. Pictures at s and sound at s + 0.3 in
    // the source become 0 and 0.3 in the output.
    EXPECT_NEAR(outputEarliest, 0, kOneAudioFrame);
  }
}

// Every audio track of the source reaches the output, in order; a track the
// options omit does not.
TEST_F(AVCMediaAssetConverter2Test, EveryAudioTrackOfTheSourceIsWritten) {
  const std::string source = folder_.file("two tracks.mov");
  // The inputs are mapped one by one because ffmpeg, left to choose, takes a single audio stream
  // and the source would have one track.
  ASSERT_TRUE(
      vardelune_testing::RunFFmpeg({"-f",   "lavfi",     "-i",   "testsrc=size=320x180:rate=25:duration=2",
                                    "-f",   "lavfi",     "-i",   "sine=frequency=440:sample_rate=48000:duration=2",
                                    "-f",   "lavfi",     "-i",   "sine=frequency=1000:sample_rate=48000:duration=2",
                                    "-map", "0",         "-map", "1",
                                    "-map", "2",         "-c:v", "libx264",
                                    "-c:a", "pcm_s16le", source}));
  // Converts with the given options and returns the probed audio streams of the output. ASSERT
  // cannot be used in a lambda that returns a value, so a null converter is reported and then
  // answered with an empty list before it is dereferenced.
  auto convert = [&](const std::shared_ptr<AVCMediaConversionOptions>& options) {
    std::filesystem::remove(output_);
    auto converter = Make(source, options);
    EXPECT_TRUE(converter);
    if (!converter) return std::vector<vardelune_testing::ProbedStream>{};
    std::shared_ptr<Error> result;
    converter->asynchronuslyConvertMediaAssetWithCompletionHandler(
        [&](const std::shared_ptr<Error>& error) { result = error; });
    EXPECT_FALSE(result) << result->localizedDescription();
    std::vector<vardelune_testing::ProbedStream> audio;
    for (const auto& stream : vardelune_testing::ProbeStreams(output_))
      if (stream.type == "audio") audio.push_back(stream);
    return audio;
  };
  EXPECT_EQ(convert(ProResOptions()).size(), 2u);
  auto omitting = ProResOptions();
  auto audio = std::make_shared<AVCAudioConversionOptions>();
  platform::Array second;
  second.push_back(platform::Value(int64_t{2}));
  platform::Dictionary omissions;
  // The registry maps a source's path to the list of its tracks to leave out. The key has to be
  // the path the converter was given, and one listed track brings the count from 2 down to 1.
  omissions.set(source, platform::Value(second));
  audio->setAudioTrackOmissionRegistry(omissions);
  omitting->setAudioConversionOptions(audio);
  EXPECT_EQ(convert(omitting).size(), 1u);
}

// An MPEG-2 program stream (pictures from 0.54 s) keeps every picture.
TEST_F(AVCMediaAssetConverter2Test, ProgramStreamKeepsEveryFrame) {
  const std::string source = folder_.file("program.mpg");
  ASSERT_TRUE(vardelune_testing::RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-f", "lavfi", "-i",
                                            "sine=sample_rate=48000", "-frames:v", "50", "-t", "2", "-c:v",
                                            "mpeg2video", "-c:a", "mp2", source}));
  // The source's own count is checked first, so a shortfall in the output can only come from the
  // conversion, not from the encoder that made the movie.
  ASSERT_EQ(vardelune_testing::ProbeStreams(source, true).at(0).frames, 50);
  auto converter = Make(source, ProResOptions());
  ASSERT_TRUE(converter);
  std::shared_ptr<Error> result;
  converter->asynchronuslyConvertMediaAssetWithCompletionHandler(
      [&](const std::shared_ptr<Error>& error) { result = error; });
  ASSERT_FALSE(result) << result->localizedDescription();
  const auto streams = vardelune_testing::ProbeStreams(output_, true);
  ASSERT_FALSE(streams.empty());
  // The frame count below belongs to stream 0, so that stream must be the video; the count of an
  // audio stream would mean something else.
  EXPECT_EQ(streams[0].type, "video");
  EXPECT_EQ(streams[0].frames, 50);
}
