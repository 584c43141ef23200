/*
 * Runs AVCMediaAssetConverter end to end on small sources that FFmpeg or the fixture helpers write
 * into temporary folders. A factory probes a source and gives a converter or null; the converter
 * is then configured with options and an output URL, and after that it converts. The static export
 * calls take a source straight to an output file. Configuration, conversion and export report
 * through completion handlers, and the tests read the result right after the call returns, so they
 * depend on the handler having run by then. Outputs are checked by demuxing, decoding or measuring
 * the written files.
 */
#include "conversion/AVCMediaAssetConverter.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "conversion/AVCNonNativeMediaTrackConverter.h"
#include "format_detection/HDFARRIRawUtility.h"
#include "format_detection/HDFRawImageSequenceUtility.h"
#include "platform/media/asset.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"
#include "testing/media_fixtures.h"

using vardelune_testing::RunFFmpeg;
using vardelune_testing::TemporaryFolder;

namespace {

platform::URL File(const std::string& path) { return platform::URL::fileURLWithPath(path); }

}  // namespace

// Each row pairs a source with the road it must take. The h264 movie and the Matroska file go to
// FFmpeg, while MJPEG with PCM and a WAV without video stay on the platform road.
TEST(AVCMediaAssetConverter, AvFoundationCanHandleNativleyByTheFirstVideoAndAudioInputs) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;  // ffmpeg arguments before the output; none: a test movie
    // True in all four rows; the null result is checked after the loop with a file of garbage.
    bool converter;
    bool native;
  } cases[] = {
      {"mjpeg.mov",
       {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=1", "-f", "lavfi", "-i",
        "sine=sample_rate=48000:duration=1", "-c:v", "mjpeg", "-c:a", "pcm_s16le"},
       true,
       true},
      {"h264.mov", {}, true, false},  // 'avc1' tracks are left to FFmpeg
      {"tone.wav", {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-c:a", "pcm_s16le"}, true, true},
      {"vorbis.mkv",
       {"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=1", "-f", "lavfi", "-i",
        "sine=sample_rate=48000:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "libvorbis"},
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew on each pass, so one case's source and working files never meet those of another.
    TemporaryFolder folder;
    std::string path = folder.file(c.name);
    if (c.arguments.empty()) {
      ASSERT_TRUE(vardelune_testing::WriteTestMovie(path, {}));
    } else {
      // Copied because the row is const, and because ffmpeg takes the output path after the
      // options that apply to it.
      auto arguments = c.arguments;
      arguments.push_back(path);
      ASSERT_TRUE(RunFFmpeg(arguments));
    }
    auto converter =
        AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(File(path), std::nullopt, folder.path());
    // ASSERT leaves the whole test, not just this pass, so a failure here also skips the remaining
    // rows. The continue below is for rows that expect null.
    ASSERT_EQ(converter != nullptr, c.converter);
    if (!converter) continue;
    // The two roads exclude each other. A native source has an asset reader and no FFmpeg asset;
    // for vorbis.mkv native is false, so the reader must be null, the FFmpeg asset set and
    // intermediate audio required.
    EXPECT_EQ(converter->avFoundationCanHandleNativley(), c.native);
    EXPECT_EQ(converter->assetReader() != nullptr, c.native);
    EXPECT_EQ(converter->nonNativeMediaFileAsset() != nullptr, !c.native);
    EXPECT_EQ(converter->intermediateAudioRequired(), !c.native);
    EXPECT_FALSE(converter->decoderInputs().empty());
    // Empty even for sources that require intermediate audio: their file is not listed when the
    // factory returns, unlike that of the IMA4 source in the next test.
    EXPECT_TRUE(converter->externalAudioURLs().empty());
  }
  TemporaryFolder folder;
  std::string garbage = folder.file("garbage.mov");
  // The .mov ending alone must not yield a converter; the content has to be readable as media.
  ASSERT_TRUE(vardelune_testing::WriteGarbageFile(garbage, 4096));
  EXPECT_EQ(
      AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(File(garbage), std::nullopt, folder.path()),
      nullptr);
}

// The side file is listed and on disk when the factory returns, with no configuration in between.
// The same source is opened twice with the same working folder to show that the two converters get
// separate files.
TEST(AVCMediaAssetConverter, Ima4AudioGetsASideFileInAPrivateFolder) {
  TemporaryFolder folder;
  // Quotes and blanks reach the audio converter as one argument.
  std::string path = folder.file("it's \"ima4\" audio.mov");
  ASSERT_TRUE(
      RunFFmpeg({"-f", "lavfi", "-i", "sine=sample_rate=44100:duration=1", "-ac", "2", "-c:a", "adpcm_ima_qt", path}));
  // The test never writes extra.wav; only its place in the list matters, as caller files must come
  // before the side file.
  std::vector<platform::URL> extra{File(folder.file("extra.wav"))};
  auto first = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(File(path), extra, folder.path());
  auto second =
      AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(File(path), std::nullopt, folder.path());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->intermediateAudioRequired());
  auto firstAudio = first->externalAudioURLs();
  auto secondAudio = second->externalAudioURLs();
  // One caller file plus the side file against the side file alone. ASSERT is needed because the
  // lines below index into both lists.
  ASSERT_EQ(firstAudio.size(), 2u);
  ASSERT_EQ(secondAudio.size(), 1u);
  EXPECT_EQ(firstAudio[0], extra[0]);
  const platform::URL& sideFile = firstAudio[1];
  EXPECT_EQ(sideFile.lastPathComponent(), "AudioOut.wav");
  // Searching backwards from position 0 can only match at the start, so a result of 0 means the
  // folder name begins with this prefix.
  EXPECT_EQ(std::filesystem::path(sideFile.path()).parent_path().filename().string().rfind("addAudioOut-", 0), 0u);
  // Two conversions never share one side file.
  EXPECT_NE(sideFile, secondAudio[0]);
  // One second is 44100 samples x 2 channels x 2 bytes = 176400 bytes. The bound of 44000 is far
  // lower, yet it still rules out a file with little more than a header.
  EXPECT_GT(std::filesystem::file_size(sideFile.path()), 44u * 1000);  // about 1 s of 16-bit stereo
}

// One folder that qualifies as an image sequence, then an empty folder that every volume factory
// used here must turn down with null.
TEST(AVCMediaAssetConverter, VolumeFactories) {
  TemporaryFolder folder;
  // 91 stills: the least that detection takes for a sequence.
  ASSERT_TRUE(
      RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30", "-frames:v", "91", folder.file("f_%02d.png")}));
  auto sequence = AVCMediaAssetConverter::imageSequenceMediaAssetConverterForMultiMediaFileAtURL(
      platform::URL::fileURLWithPath(folder.path(), true), std::nullopt, folder.path());
  ASSERT_NE(sequence, nullptr);
  ASSERT_NE(sequence->imageVolume(), nullptr);
  EXPECT_EQ(sequence->imageVolume()->videoFrameRate(), 0x4001Eu);
  ASSERT_NE(sequence->nonNativeMediaFileAsset(), nullptr);
  // Counted in frames rather than seconds: 91 stills give 91, though at 30 frames per second they
  // last about 3 s.
  EXPECT_EQ(sequence->nonNativeMediaFileAsset()->naturalTimeRange().duration, 91u);
  EXPECT_FALSE(sequence->avFoundationCanHandleNativley());
  TemporaryFolder empty;
  const auto emptyURL = platform::URL::fileURLWithPath(empty.path(), true);
  EXPECT_EQ(AVCMediaAssetConverter::imageSequenceMediaAssetConverterForMultiMediaFileAtURL(emptyURL, std::nullopt, ""),
            nullptr);
  EXPECT_EQ(AVCMediaAssetConverter::arriRawMediaAssetConverterForMultiMediaFileAtURL(emptyURL, std::nullopt, ""),
            nullptr);
  EXPECT_EQ(AVCMediaAssetConverter::cinemanDNGMediaAssetConverterForMultiMediaFileAtURL(emptyURL, std::nullopt, ""),
            nullptr);
  // This factory is given a file path instead of the folder; nothing was written there, so it has
  // no clip to open.
  EXPECT_EQ(AVCMediaAssetConverter::redRawMediaAssetConverterForMultiMediaFileAtURL(File(empty.file("x.R3D")),
                                                                                    std::nullopt, ""),
            nullptr);
}

namespace {

// Codec ids and packet counts per stream type of a file, read by FFmpeg.
struct StreamSummary {
  // NONE stands for no stream of that type, and also for a file that could not be opened.
  AVCodecID video = AV_CODEC_ID_NONE;
  AVCodecID audio = AV_CODEC_ID_NONE;
  size_t videoPackets = 0;
};

// A file that fails to open gives the default summary, so a test comparing it with a real codec
// fails at its own check instead of crashing here.
StreamSummary Summarize(const std::string& path) {
  StreamSummary summary;
  auto input = platform::ffmpeg::OpenInputFile(path, nullptr);
  if (!input) return summary;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecParameters* p = input->streams[i]->codecpar;
    // The check for NONE makes the first video stream win; a later one counts only if those before
    // it had no known codec. Audio follows the same rule.
    if (p->codec_type == AVMEDIA_TYPE_VIDEO && summary.video == AV_CODEC_ID_NONE) summary.video = p->codec_id;
    if (p->codec_type == AVMEDIA_TYPE_AUDIO && summary.audio == AV_CODEC_ID_NONE) summary.audio = p->codec_id;
  }
  summary.videoPackets = vardelune_testing::ReadPacketsDirectly(path, "video").size();
  return summary;
}

}  // namespace

// Three exports share one options object: without a preset the streams are copied, with a preset
// they are encoded again, and a missing source ends in an error.
TEST(AVCMediaAssetConverter, ExportsByPassThroughOrByReencodingForAPreset) {
  TemporaryFolder folder;
  std::string source = folder.file("source.mov");
  ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=1", "-f", "lavfi", "-i",
                         "sine=sample_rate=48000:duration=1", "-c:v", "mjpeg", "-c:a", "pcm_s16le", source}));
  auto options = std::make_shared<AVCMediaConversionOptions>();
  auto video = std::make_shared<AVCVideoConversionOptions>();
  options->setVideoConversionOptions(video);

  std::string passed = folder.file("passed.mov");
  ASSERT_TRUE(vardelune_testing::WriteGarbageFile(passed, 100));  // replaced
  // Counts the handler calls, because a handler called twice or not at all would otherwise go
  // unnoticed when error is null.
  int calls = 0;
  std::shared_ptr<platform::Error> error;
  AVCMediaAssetConverter::exportMultiMediaFileAtURL(File(source), File(passed), options, [&](const auto& e) {
    ++calls;
    error = e;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(error, nullptr);
  StreamSummary remux = Summarize(passed);
  EXPECT_EQ(remux.video, AV_CODEC_ID_MJPEG);
  EXPECT_EQ(remux.audio, AV_CODEC_ID_PCM_S16LE);
  // A remux keeps every picture as it was stored.
  EXPECT_EQ(vardelune_testing::ReadPacketsDirectly(passed, "video"),
            vardelune_testing::ReadPacketsDirectly(source, "video"));

  video->setExportPreset("AVAssetExportPresetAppleProRes422LPCM");
  video->setVideoCodec("apcn");
  options->setVideoConversionOptions(video);  // the options keep a copy
  std::string encoded = folder.file("encoded.mov");
  // Only the counter needs a reset, since each handler call assigns error afresh.
  calls = 0;
  AVCMediaAssetConverter::exportMultiMediaFileAtURL(File(source), File(encoded), options, [&](const auto& e) {
    ++calls;
    error = e;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(error, nullptr) << (error ? error->domain() : "");
  StreamSummary reencoded = Summarize(encoded);
  EXPECT_EQ(reencoded.video, AV_CODEC_ID_PRORES);
  // One second at 25 frames per second gives 25 pictures, one per packet. Decoding below must give
  // the same count, which shows that the packets hold usable pictures.
  EXPECT_EQ(reencoded.videoPackets, 25u);
  // The audio codec is left open; the test asks only that the preset did not drop the sound.
  EXPECT_NE(reencoded.audio, AV_CODEC_ID_NONE);
  EXPECT_EQ(vardelune_testing::DecodeVideoDirectly(encoded).size(), 25u);

  calls = 0;
  // Failure comes through the same handler, still exactly once, so a caller waiting for it is not
  // left hanging.
  AVCMediaAssetConverter::exportMultiMediaFileAtURL(File(folder.file("missing.mov")), File(encoded), options,
                                                    [&](const auto& e) {
                                                      ++calls;
                                                      error = e;
                                                    });
  EXPECT_EQ(calls, 1);
  EXPECT_NE(error, nullptr);
}

// Null is passed for the track throughout, so the values have to come from what the converter
// knows about its source: the decoder inputs for a movie, the image volume for a sequence.
TEST(AVCMediaAssetConverter, SourceDescriptionsFromDecoderInputsAndVolumes) {
  TemporaryFolder folder;
  std::string source = folder.file("clip.mov");
  ASSERT_TRUE(
      RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=176x144:rate=30000/1001:duration=0.5", "-c:v", "mjpeg", source}));
  auto converter =
      AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(File(source), std::nullopt, folder.path());
  ASSERT_NE(converter, nullptr);
  // At 30000/1001 frames per second one frame lasts 1001/30000 s. The exact fraction must survive;
  // rounding to 1/30 s would drift by about one frame in a thousand.
  EXPECT_EQ(converter->outputFrameDurationForAVMAssetVideoTrack(nullptr), platform::MediaTimeMake(1001, 30000));
  EXPECT_EQ(converter->decodedInputDimensionsForAVMAssetVideoTrack(nullptr), (platform::Size{176, 144}));

  ASSERT_TRUE(
      RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30", "-frames:v", "91", folder.file("f_%02d.png")}));
  // The movie shares the folder with the stills, so it is removed before the folder is opened as a
  // sequence.
  std::filesystem::remove(source);
  auto sequence = AVCMediaAssetConverter::imageSequenceMediaAssetConverterForMultiMediaFileAtURL(
      platform::URL::fileURLWithPath(folder.path(), true), std::nullopt, folder.path());
  ASSERT_NE(sequence, nullptr);
  // 1000/30000 s is 1/30 s, in the same timescale as the movie's frame duration above.
  EXPECT_EQ(sequence->outputFrameDurationForAVMAssetVideoTrack(nullptr), platform::MediaTimeMake(1000, 30000));
  // The frames' own size: conversions read them unreduced.
  EXPECT_EQ(sequence->decodedInputDimensionsForAVMAssetVideoTrack(nullptr), (platform::Size{64, 48}));
  auto settings = AVCMediaAssetConverter::defaultVideoDecodingSettingsForCVPixelFormatType(0x32767579);
  EXPECT_EQ(settings.integerForKey(platform::kCVPixelBufferPixelFormatTypeKey), 0x32767579);
  // The entry has to be present whatever it holds: with CoreVideo, even an empty dictionary under
  // this key asks for IOSurface backing.
  EXPECT_NE(settings.dictionaryForKey(platform::kCVPixelBufferIOSurfacePropertiesKey), nullptr);
}

namespace {

// Builds new objects on each call, so a test may change its options without affecting another.
// Without withAudio no audio options are set, yet sound can still reach the output, as the FFmpeg
// road test shows.
std::shared_ptr<AVCMediaConversionOptions> ProResOptions(bool withAudio) {
  auto video = std::make_shared<AVCVideoConversionOptions>();
  video->setVideoCodec(platform::kAVVideoCodecAppleProRes422);
  video->videoCodecCode = platform::FourCharCode("apcn");
  video->convertedPixelFormat = platform::FourCharCode("2vuy");
  video->decodedPixelFormat = platform::FourCharCode("2vuy");
  auto options = std::make_shared<AVCMediaConversionOptions>();
  options->setConvertedFileType(std::string(platform::kAVFileTypeQuickTimeMovie));
  // Comes after the fields above are filled, because the options keep a copy and later changes to
  // video would not reach it.
  options->setVideoConversionOptions(video);
  if (withAudio) options->setAudioConversionOptions(std::make_shared<AVCAudioConversionOptions>());
  return options;
}

// Collects what a completion handler reports. The handler holds a pointer to this object, so the
// object must stay in place and outlive the call it is passed to.
struct Outcome {
  int calls = 0;
  std::shared_ptr<platform::Error> error;
  AVCMediaAssetConverter::Completion record() {
    return [this](const std::shared_ptr<platform::Error>& e) {
      ++calls;
      error = e;
    };
  }
};

// Seconds of the first track of a media type, 0 without one.
double TrackSeconds(const std::string& path, const char* type) {
  // A file that cannot be opened counts as having no tracks and gives 0 seconds, so the duration
  // checks fail instead of dereferencing null.
  auto asset = platform::Asset::assetWithURL(File(path));
  auto tracks = asset ? asset->tracksWithMediaType(type) : std::vector<platform::AssetTrackRef>{};
  return tracks.empty() ? 0 : platform::MediaTimeGetSeconds(tracks.front()->timeRange().duration);
}

// Keeps each reported fraction. The mutex covers reports that arrive on another thread, and
// readers of the list must hold it too.
class Progress : public AVCMediaConverterDelegate {
 public:
  void updateCompletionPercentageForConverter(AVCMediaConverter&, float fraction) override {
    std::lock_guard lock(mutex);
    reports.push_back(fraction);
  }
  // Nothing is kept here, as the tests learn the end of a conversion from the completion handler.
  void conversionTasksEndedForConverter(AVCMediaConverter&, const std::shared_ptr<platform::Error>&) override {}
  std::mutex mutex;
  std::vector<float> reports;
};

}  // namespace

// Configures first, then drives the progress by hand while nothing is running, and only then
// converts, so that the weighting can be checked with known numbers.
TEST(AVCMediaAssetConverterRoads, PlatformRoadConvertsEveryTrackWithWeightedProgress) {
  TemporaryFolder folder;
  const std::string source = folder.file("source.mov");
  ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=2", "-f", "lavfi", "-i",
                         "sine=sample_rate=48000:duration=2", "-c:v", "mjpeg", "-c:a", "pcm_s16le", source}));
  auto converter =
      AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(File(source), std::nullopt, folder.path());
  ASSERT_TRUE(converter && converter->avFoundationCanHandleNativley());
  const std::string output = folder.file("out/clip.mov");
  std::filesystem::create_directories(folder.file("out"));
  auto progress = std::make_shared<Progress>();
  Outcome configured;
  converter->configureConversionOutputWithOptions(ProResOptions(true), File(output), progress, configured.record());
  ASSERT_EQ(configured.calls, 1);
  ASSERT_FALSE(configured.error) << configured.error->domain();
  ASSERT_EQ(converter->trackConverters().size(), 2u) << "one per track";
  // Two track converters but one weighted entry: only the video track counts towards progress, and
  // its converter is the primary one.
  ASSERT_EQ(converter->trackWeightedPercentageRegistry().size(), 1u);
  EXPECT_EQ(converter->primaryConverter(), converter->trackWeightedPercentageRegistry()[0].second);
  EXPECT_FLOAT_EQ(converter->localTaskPercentage(), 0.0f);

  // Progress is the weighted fraction of the video track, whatever is reported.
  converter->trackWeightedPercentageRegistry()[0].second->setPercentComplete(0.25f);
  // The second converter reports 0.9, which sets off an update, but the total is worked out from
  // the registered video converter and therefore stays at 0.25.
  converter->updateCompletionPercentageForConverter(*converter->trackConverters()[1], 0.9f);
  // An empty block run synchronously waits for the updates queued before it; without it
  // percentComplete could be read too early.
  converter->percentageUpdateQueue()->sync([] {});
  EXPECT_FLOAT_EQ(converter->percentComplete(), 0.25f);

  Outcome converted;
  converter->asynchronuslyConvertAssetWithCompletionHandler(converted.record());
  ASSERT_EQ(converted.calls, 1);
  ASSERT_FALSE(converted.error) << converted.error->domain();
  EXPECT_FLOAT_EQ(converter->percentComplete(), 1.0f);
  // Updates are closed once the conversion is done, with the value left at 1.0.
  EXPECT_FALSE(converter->progressMayBeUpdated());
  EXPECT_FALSE(std::filesystem::exists(converter->tempConvertedMultiMediaURL()->path())) << "moved into place";
  // Two seconds at 25 frames per second make 50 pictures, so none were lost or doubled.
  EXPECT_EQ(vardelune_testing::DecodeVideoDirectly(output).size(), 50u);
  EXPECT_EQ(Summarize(output).video, AV_CODEC_ID_PRORES);
  EXPECT_NEAR(TrackSeconds(output, platform::kAVMediaTypeAudio), 2.0, 0.05);
  std::lock_guard lock(progress->mutex);
  EXPECT_FALSE(progress->reports.empty());
}

// No audio options are given, and still the source's sound must arrive in the output. It travels
// as a separate file that is joined with the converted video.
TEST(AVCMediaAssetConverterRoads, FFmpegRoadExtractsTheSourceAudioAndExportsItWithTheVideo) {
  TemporaryFolder folder;
  const std::string source = folder.file("source.mov");
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(source, {}));  // 'avc1' video is left to FFmpeg
  auto converter =
      AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(File(source), std::nullopt, folder.path());
  ASSERT_TRUE(converter);
  ASSERT_FALSE(converter->avFoundationCanHandleNativley());
  const std::string output = folder.file("clip.mov");
  Outcome configured;
  converter->configureConversionOutputWithOptions(ProResOptions(false), File(output), configured.record());
  ASSERT_FALSE(configured.error) << configured.error->domain();
  EXPECT_TRUE(converter->handleNonNativeAudio());
  // Only the video has a track converter; the audio stream is handled outside this list.
  ASSERT_EQ(converter->trackConverters().size(), 1u);
  EXPECT_TRUE(std::dynamic_pointer_cast<AVCNonNativeVideoTrackConverter>(converter->trackConverters()[0]));
  Outcome converted;
  converter->asynchronuslyConvertAssetWithCompletionHandler(converted.record());
  ASSERT_EQ(converted.calls, 1);
  ASSERT_FALSE(converted.error) << converted.error->domain();
  // Filled in during configuration or conversion, since the factory returns such a movie with an
  // empty list.
  ASSERT_EQ(converter->externalAudioURLs().size(), 1u) << "the bridge's file of the one audio stream";
  const double video = TrackSeconds(output, platform::kAVMediaTypeVideo);
  // TrackSeconds gives 0 for a missing track, so without this bound an output with neither track
  // would pass the comparison below as 0 against 0.
  EXPECT_GT(video, 0.5);
  EXPECT_NEAR(TrackSeconds(output, platform::kAVMediaTypeAudio), video, 0.1);
  EXPECT_EQ(Summarize(output).video, AV_CODEC_ID_PRORES);
  // No file of this name may stay beside the finished output.
  EXPECT_FALSE(std::filesystem::exists(folder.file("clip-Exported.mov")));
}

TEST(AVCMediaAssetConverterRoads, ExternalAudioFilesAreConvertedAndMixed) {
  TemporaryFolder folder;
  vardelune_testing::FFmpegMovieOptions tone;
  tone.videoCodec.clear();
  tone.seconds = 2;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(folder.file("a.wav"), tone));
  // The lengths differ on purpose of the later check: 2 s and 3 s played together last 3 s, while
  // one after the other they would last 5 s.
  tone.seconds = 3;
  // Two files of one name in two folders never share a scratch folder.
  std::filesystem::create_directories(folder.file("b"));
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(folder.file("b/a.wav"), tone));
  const std::string source = folder.file("source.mov");
  ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=1", "-c:v", "mjpeg", source}));
  auto converter = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(
      File(source), std::vector<platform::URL>{File(folder.file("a.wav")), File(folder.file("b/a.wav"))},
      folder.path());
  ASSERT_TRUE(converter);
  Outcome configured;
  converter->configureConversionOutputWithOptions(ProResOptions(true), File(folder.file("clip.mov")),
                                                  configured.record());
  ASSERT_FALSE(configured.error) << configured.error->domain();

  std::optional<std::vector<platform::URL>> mixed;
  std::shared_ptr<platform::Error> error;
  int calls = 0;
  // The audio step is run on its own before the full conversion, so that the mixed file can be
  // examined apart from the movie.
  converter->handleExternalAudioConversionWithCompletionHandler(
      [&](const std::optional<std::vector<platform::URL>>& urls, const std::shared_ptr<platform::Error>& e) {
        ++calls;
        mixed = urls;
        error = e;
      });
  ASSERT_EQ(calls, 1);
  ASSERT_FALSE(error) << error->domain();
  // Two inputs must come back as a single URL, because they are mixed into one file.
  ASSERT_TRUE(mixed && mixed->size() == 1u);
  EXPECT_EQ(mixed->front().lastPathComponent().rfind("CombinedAudio-", 0), 0u);
  EXPECT_NEAR(TrackSeconds(mixed->front().path(), platform::kAVMediaTypeAudio), 3.0, 0.05) << "played together";
  // No writer may remain cached once the handler has been called.
  EXPECT_EQ(converter->cachedMiscWriterCount(), 0u);

  Outcome converted;
  converter->asynchronuslyConvertAssetWithCompletionHandler(converted.record());
  ASSERT_FALSE(converted.error) << converted.error->domain();
  // Still one file after the separate audio step and the full conversion, so results do not pile
  // up.
  EXPECT_EQ(converter->convertedExternalAudioURLs().size(), 1u);
  // The sound keeps its 3 s although the video lasts 1 s; neither is cut or stretched to fit the
  // other, as the 25 pictures below confirm.
  EXPECT_NEAR(TrackSeconds(folder.file("clip.mov"), platform::kAVMediaTypeAudio), 3.0, 0.05);
  EXPECT_EQ(vardelune_testing::DecodeVideoDirectly(folder.file("clip.mov")).size(), 25u);
}

TEST(AVCMediaAssetConverterRoads, ConfigurationAndExportFailures) {
  TemporaryFolder folder;
  const std::string source = folder.file("source.mov");
  ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=1", "-c:v", "mjpeg", source}));
  auto converter =
      AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(File(source), std::nullopt, folder.path());
  ASSERT_TRUE(converter);
  auto options = ProResOptions(false);
  // Without a file type no writer can be set up, which makes configuration fail while the source
  // itself is fine.
  options->setConvertedFileType(std::nullopt);
  Outcome configured;
  converter->configureConversionOutputWithOptions(options, File(folder.file("clip.mov")), configured.record());
  ASSERT_EQ(configured.calls, 1);
  ASSERT_TRUE(configured.error);
  EXPECT_EQ(configured.error->domain(), "Writer config error");
  Outcome unconfigured;
  // Converting after a failed configuration must report an error once, and must not leave the
  // progress at 1.0.
  converter->asynchronuslyConvertAssetWithCompletionHandler(unconfigured.record());
  EXPECT_EQ(unconfigured.calls, 1);
  EXPECT_TRUE(unconfigured.error);
  EXPECT_LT(converter->percentComplete(), 1.0f);

  // An audio-only source exported with audio files is the first file copied.
  vardelune_testing::FFmpegMovieOptions tone;
  tone.videoCodec.clear();
  tone.seconds = 1;
  ASSERT_TRUE(vardelune_testing::WriteFFmpegMovie(folder.file("tone.wav"), tone));
  Outcome copied;
  // The same file serves as source and as audio list. Equal sizes of tone.wav and copy.wav are the
  // evidence that it was copied and not encoded again.
  AVCMediaAssetConverter::exportMultiMediaFileAtURL(File(folder.file("tone.wav")), File(folder.file("copy.wav")),
                                                    ProResOptions(false), {File(folder.file("tone.wav"))},
                                                    copied.record());
  ASSERT_EQ(copied.calls, 1);
  EXPECT_FALSE(copied.error);
  EXPECT_EQ(std::filesystem::file_size(folder.file("copy.wav")), std::filesystem::file_size(folder.file("tone.wav")));
  Outcome missing;
  // The empty list selects the form that takes audio files, which must report a missing source
  // just as the shorter form does.
  AVCMediaAssetConverter::exportMultiMediaFileAtURL(File(folder.file("none.mov")), File(folder.file("x.mov")),
                                                    ProResOptions(false), {}, missing.record());
  EXPECT_EQ(missing.calls, 1);
  EXPECT_TRUE(missing.error);
}

TEST(AVCMediaAssetConverterRoads, VolumeDispatchByTheUtilityKind) {
  TemporaryFolder folder;
  ASSERT_TRUE(
      RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30", "-frames:v", "91", folder.file("f_%02d.png")}));
  const auto url = platform::URL::fileURLWithPath(folder.path(), true);
  // The utility instance picks the factory: the same folder gives a converter with the sequence
  // utility and none with the ARRI one below.
  auto sequence = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaVolumeAtURL(
      url, HDFRawImageSequenceUtility::sharedInstance(), std::nullopt, folder.path());
  ASSERT_TRUE(sequence);
  EXPECT_TRUE(sequence->imageVolume());
  // The ARRI raw test comes first: this folder is no ARRI raw volume.
  EXPECT_FALSE(AVCMediaAssetConverter::mediaAssetConverterForMultiMediaVolumeAtURL(
      url, HDFARRIRawUtility::sharedInstance(), std::nullopt, folder.path()));
  // Any other utility takes the file factory.
  const std::string movie = folder.file("clip.mov");
  ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=1", "-c:v", "mjpeg", movie}));
  // A null utility counts as any other, so the URL is opened as a plain media file.
  auto file = AVCMediaAssetConverter::mediaAssetConverterForMultiMediaVolumeAtURL(File(movie), nullptr, std::nullopt,
                                                                                  folder.path());
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->avFoundationCanHandleNativley());
}

TEST(AVCMediaAssetConverterRoads, ImageSequenceRoadWritesTheFramesAtTheirOwnSize) {
  TemporaryFolder folder;
  // The stills have a folder of their own, so that the working files and the output, which go to
  // the parent, do not mix with the sequence.
  const std::string frames = folder.file("SEQ");
  std::filesystem::create_directories(frames);
  ASSERT_TRUE(
      RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=256x144:rate=30", "-frames:v", "91", frames + "/SEQ_%04d.png"}));
  auto converter = AVCMediaAssetConverter::imageSequenceMediaAssetConverterForMultiMediaFileAtURL(
      platform::URL::fileURLWithPath(frames, true), std::nullopt, folder.path());
  ASSERT_TRUE(converter);
  const std::string output = folder.file("clip.mov");
  auto options = ProResOptions(false);
  Outcome configured;
  converter->configureConversionOutputWithOptions(options, File(output), configured.record());
  ASSERT_FALSE(configured.error) << configured.error->domain();
  // A sequence of stills has no sound to extract, unlike the movie in the FFmpeg road test.
  EXPECT_FALSE(converter->handleNonNativeAudio());
  // ProResOptions does not set inputFPS, so configuration has to write the source's rate into the
  // options object the caller passed in.
  EXPECT_EQ(options->videoConversionOptions()->inputFPS.frames, 30000u) << "the volume's 30p";
  Outcome converted;
  converter->asynchronuslyConvertAssetWithCompletionHandler(converted.record());
  ASSERT_FALSE(converted.error) << converted.error->domain();
  const auto pictures = vardelune_testing::DecodeVideoDirectly(output);
  ASSERT_EQ(pictures.size(), 91u);
  EXPECT_EQ(pictures.front().picture.width, 256);
  EXPECT_EQ(pictures.front().picture.height, 144);
}

TEST(AVCMediaAssetConverterRoads, OlderTrackConverterFormTakesTheWriterSettingsDirectly) {
  TemporaryFolder folder;
  const std::string source = folder.file("source.mov");
  ASSERT_TRUE(vardelune_testing::WriteTestMovie(source, {}));
  auto converter =
      AVCMediaAssetConverter::mediaAssetConverterForMultiMediaFileAtURL(File(source), std::nullopt, folder.path());
  ASSERT_TRUE(converter);
  Outcome configured;
  converter->configureConversionOutputWithOptions(ProResOptions(false), File(folder.file("clip.mov")),
                                                  configured.record());
  ASSERT_FALSE(configured.error) << configured.error->domain();
  // Held in a local so that begin, end and the found iterator all belong to one container that
  // lives to the end of the test.
  auto track = converter->nonNativeMediaFileAsset()->tracks();
  auto video =
      std::find_if(track.begin(), track.end(), [](const auto& t) { return t->mediaType() == kAVMMediaTypeVideo; });
  ASSERT_NE(video, track.end());
  // ProRes writer settings: a pass-through input fed by a session of the settings' size.
  auto older = std::dynamic_pointer_cast<AVCNonNativeVideoTrackConverter>(
      converter->nonNativeVideoTrackConverterForTrack(*video, platform::Dictionary{}));
  ASSERT_TRUE(older);
  EXPECT_TRUE(older->compressionSession());
  const auto size = converter->decodedInputDimensionsForAVMAssetVideoTrack(*video);
  ASSERT_TRUE(size);
  EXPECT_EQ(older->outputWidth, static_cast<uint64_t>(size->width));
  EXPECT_EQ(older->outputHeight, static_cast<uint64_t>(size->height));
  EXPECT_FALSE(older->conversionOptions()) << "the older form keeps no conversion options";
  // An AVFoundation writer input without output settings stores samples as they come, so the
  // encoding has to be done by the compression session checked above.
  EXPECT_FALSE(older->assetWriterInput()->outputSettings());
}

// A writer that interleaves can hold one input back until the other catches up, so the tracks have
// to be fed side by side. Full counts for both over 8 s show that neither stalled or was cut
// short.
TEST(AVCMediaAssetConverterRoads, ReencodingExportInterleavesTheTracksOfALongerSource) {
  TemporaryFolder folder;
  const std::string source = folder.file("source.mov");
  ASSERT_TRUE(RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=8", "-f", "lavfi", "-i",
                         "sine=sample_rate=48000:duration=8", "-c:v", "mjpeg", "-c:a", "pcm_s16le", source}));
  auto options = ProResOptions(false);
  auto video = options->videoConversionOptions();
  video->setExportPreset("AVAssetExportPresetAppleProRes422LPCM");
  // Set back after the change so that the preset reaches the copy the options keep.
  options->setVideoConversionOptions(video);
  Outcome exported;
  const std::string output = folder.file("encoded.mov");
  AVCMediaAssetConverter::exportMultiMediaFileAtURL(File(source), File(output), options, exported.record());
  ASSERT_EQ(exported.calls, 1);
  ASSERT_FALSE(exported.error) << exported.error->domain();
  // 8 s at 25 frames per second is 200 pictures, each in its own packet.
  EXPECT_EQ(Summarize(output).videoPackets, 200u);
  EXPECT_NEAR(TrackSeconds(output, platform::kAVMediaTypeAudio), 8.0, 0.05);
}
