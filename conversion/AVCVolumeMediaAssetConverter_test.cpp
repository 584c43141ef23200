/*
 * Checks the converters that turn ARRI, CinemaDNG, still-image and RED sources into movies. The
 * first tests build a converter directly through Init and compare its frame duration and the
 * reader options it hands to its pipeline. The fixture's tests go through the factory instead, and
 * most of them run a whole conversion and inspect the file it leaves behind. Each test writes its
 * own media into a temporary folder. The order of calls matters throughout: a source is opened
 * first, conversion options are set next, and the options of a track are asked for last.
 */
#include "conversion/AVCVolumeMediaAssetConverter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "camera_raw/arri/ARRDecodeQueue.h"
#include "camera_raw/red/REDAssetIOPipeline.h"
#include "conversion/AVCInternalMediaAssetConverterInput.h"
#include "conversion/AVCMediaTrackConverter.h"
#include "conversion/AVCVideoOverlay.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "conversion/playback/AVPImageVolumeIOPipeline.h"
#include "format_detection/HDFARRIRawUtility.h"
#include "format_detection/HDFAdobeCinemaDNGUtility.h"
#include "format_detection/HDFRawImageSequenceUtility.h"
#include "format_detection/HDFRedUtility.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/foundation/boxed_value.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"
#include "platform/process/process.h"
#include "testing/ari_test_frame.h"
#include "testing/dng_test_writer.h"
#include "testing/media_fixtures.h"
#include "testing/red_test_clip.h"

using platform::MediaTimeMake;
using vardelune_testing::TemporaryFolder;

namespace {

platform::URL Folder(const std::string& path) { return platform::URL::fileURLWithPath(path, true); }

// Returns no value both when the key is absent and when the box holds something other than a size,
// so a test can tell a missing size from a stated 0 x 0.
std::optional<platform::Size> SizeOption(const platform::Dictionary& options) {
  auto box = options.objectForKeyAs<platform::BoxedValue>(kAVMDecodedVideoFrameDimensionsValue);
  if (!box || box->type() != platform::BoxedValue::Type::Size) return std::nullopt;
  return box->sizeValue();
}

// The cast gives null when the converter has no internal converter as well as when it has one of
// another type, so one check covers both.
std::shared_ptr<AVCInternalNonAVMediaAssetConverterInput> PipelineInput(const AVCMediaAssetConverter2& converter) {
  return std::dynamic_pointer_cast<AVCInternalNonAVMediaAssetConverterInput>(converter.internalMediaConverter());
}

// Falls back to an empty track when there is no input or it lists no video, so a test that needs a
// real track has to check `avmTrack` itself.
AVCInputTrack VideoTrack(const AVCMediaAssetConverter2& converter) {
  auto input = PipelineInput(converter);
  auto tracks = input ? input->tracksOfMediaType(platform::kAVMediaTypeVideo) : std::vector<AVCInputTrack>{};
  return tracks.empty() ? AVCInputTrack{} : tracks.front();
}

// Options whose other options carry an entry of the engine's own, and a
// decoded pixel format.
std::shared_ptr<AVCMediaConversionOptions> EngineOptions(uint32_t decodedPixelFormat = 0) {
  // The converted format is fixed at 2vuy, while the decoded format is the caller's. Left at 0 it
  // names no format, and the ARRI test shows the converter then asking its reader for 2vuy.
  auto video = std::make_shared<AVCVideoConversionOptions>();
  video->setVideoCodec(platform::kAVVideoCodecAppleProRes422);
  video->videoCodecCode = platform::FourCharCode("apcn");
  video->convertedPixelFormat = platform::FourCharCode("2vuy");
  video->decodedPixelFormat = decodedPixelFormat;
  auto options = std::make_shared<AVCMediaConversionOptions>();
  options->setConvertedFileType(std::string(platform::kAVFileTypeQuickTimeMovie));
  options->setVideoConversionOptions(video);
  // A marker entry: finding the 7 again in the reader options proves that a converter adds to the
  // engine's options and does not replace them.
  options->otherConversionOptions()->set("fromEngine", int64_t(7));
  return options;
}

// Turns a failed initialisation into a null pointer, so a test can assert on the pointer alone. A
// non-null result says only that the initialiser returned true; the RED test shows that this does
// not prove the source was opened.
template <class Converter>
std::shared_ptr<Converter> Init(const platform::URL& url, const std::string& temporary) {
  auto converter = std::make_shared<Converter>();
  if (!converter->initWithMultiMediaFileAtURL(url, std::nullopt, temporary)) return nullptr;
  return converter;
}

}  // namespace

TEST(AVCVolumeMediaAssetConverter, FrameDurationsFromRatesAndCodes) {
  // Whole rates count 1000 units per frame and the fractional ones 1001, over the rounded rate
  // times 1000: 23.976 gives 1001/24000, and 24 gives 1000/24000. A rate of 0 has to come back as
  // a time with timescale 0.
  const std::pair<double, platform::MediaTime> rates[] = {
      {23.976, MediaTimeMake(1001, 24000)}, {24, MediaTimeMake(1000, 24000)}, {25, MediaTimeMake(1000, 25000)},
      {29.97, MediaTimeMake(1001, 30000)},  {0, MediaTimeMake(1000, 0)},
  };
  for (auto [rate, duration] : rates) EXPECT_EQ(AVCFrameDurationForRate(rate), duration) << rate;
  // In these codes the low byte is the whole rate, 0x1E for 30 and 0x19 for 25. The third code
  // differs from the first only in the 0x1000 bit, and that turns 1000 units into 1001.
  EXPECT_EQ(AVCFrameDurationForFrameRateCode(0x4001E), MediaTimeMake(1000, 30000));
  EXPECT_EQ(AVCFrameDurationForFrameRateCode(0x70019), MediaTimeMake(1000, 25000));
  EXPECT_EQ(AVCFrameDurationForFrameRateCode(0x4101E), MediaTimeMake(1001, 30000));
}

TEST(AVCARRIRawMediaAssetConverter, DurationAndReaderOptionsFromTheFirstFrame) {
  // The project rate is in thousandths of a frame per second, so 23976 must be recognised as
  // 1001/24000. The second case also sets a decoded pixel format, which has to win over the
  // default of 2vuy.
  struct Case {
    uint32_t projectFps;
    uint32_t decodedPixelFormat;
    platform::MediaTime duration;
    uint32_t formatType;
  } cases[] = {
      {23976, 0, MediaTimeMake(1001, 24000), platform::FourCharCode("2vuy")},
      {25000, platform::FourCharCode("v216"), MediaTimeMake(1000, 25000), platform::FourCharCode("v216")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.projectFps);
    TemporaryFolder folder;
    vardelune_testing::AriTestFrameSpec spec;
    // Only the rate is set. The 16 x 8 expected further down therefore depends on the other
    // defaults of the frame spec, and changing those defaults breaks this test.
    spec.projectFps = c.projectFps;
    ASSERT_TRUE(vardelune_testing::WriteAriTestFolder(folder.path(), 3, spec));
    auto converter = Init<AVCARRIRawMediaAssetConverter>(Folder(folder.path()), folder.path());
    ASSERT_TRUE(converter);
    // The known capability gives the folder one raw-decoder video track.
    EXPECT_TRUE(converter->canDecodeVideo());
    EXPECT_FALSE(converter->canDecodeAudio());
    ASSERT_TRUE(PipelineInput(*converter));
    ASSERT_TRUE(PipelineInput(*converter)->inputPipeline());
    EXPECT_EQ(converter->nativeFrameDuration(), c.duration);
    // Set before the track options are requested, because the engine's entries and its decoded
    // pixel format reach the reader through them.
    converter->setConversionOptions(EngineOptions(c.decodedPixelFormat));
    platform::Dictionary options = converter->videoConversionOptionsForVideoTrack(VideoTrack(*converter));
    EXPECT_EQ(options.integerForKey("fromEngine"), 7) << "the engine's options are kept";
    EXPECT_EQ(options.unsignedIntegerForKey(kAVMFormatTypeKey), c.formatType);
    EXPECT_TRUE(options.boolForKey(kARRProxyModeKey));
    EXPECT_EQ(options.integerForKey(kARRProxyFactorKey), 2);
    // Compares shared pointers, so the reader must be given the very volume the converter holds
    // and not an equal copy.
    EXPECT_EQ(options.objectForKeyAs<ARRVolume>(kARRRawVolumeKey), converter->arriRawVolume());
    EXPECT_EQ(SizeOption(options), (platform::Size{16, 8}));
    // The duration also travels inside the options as a stored value. It has to survive the
    // conversion back to a time and still equal what the converter reports.
    EXPECT_EQ(AVCTimeFromValue(options.find("nativeFrameDuration")), c.duration);
  }
  // A folder without frames must fail in the initialiser itself, not later during a conversion.
  TemporaryFolder empty;
  EXPECT_FALSE(Init<AVCARRIRawMediaAssetConverter>(Folder(empty.path()), empty.path()));
  // A converter that was never initialised has no volume. It must still answer both calls, with an
  // invalid time and with options that lack the volume key.
  auto none = std::make_shared<AVCARRIRawMediaAssetConverter>();
  EXPECT_EQ(none->nativeFrameDuration(), platform::kMediaTimeInvalid);
  EXPECT_FALSE(none->videoConversionOptionsForVideoTrack({}).contains(kARRRawVolumeKey));
}

TEST(AVCCinemaDNGMediaAssetConverter, DurationFromThePresentationRateAndNativeDimensions) {
  TemporaryFolder folder;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(vardelune_testing::WriteDNGTestFrame(folder.file("frame_00000" + std::to_string(i) + ".dng")));
  auto converter = Init<AVCCinemaDNGMediaAssetConverter>(Folder(folder.path()), folder.path());
  ASSERT_TRUE(converter);
  EXPECT_TRUE(converter->canDecodeVideo());
  // The rate before any change is 25 frames per second, written as 1000/25000.
  EXPECT_EQ(converter->nativeFrameDuration(), MediaTimeMake(1000, 25000));
  // Changing the volume's rate after initialisation must show in the next answer, so the duration
  // has to be worked out from the volume on request and not kept from the start. The code 0x4101E
  // stands for 1001/30000.
  converter->cinemaDNGVolume()->setPresentationFrameRate(0x4101E);
  EXPECT_EQ(converter->nativeFrameDuration(), MediaTimeMake(1001, 30000));
  auto options = converter->videoConversionOptionsForVideoTrack(VideoTrack(*converter));
  // The declared size has to follow the volume's own dimensions. No number is written here, so the
  // test holds whatever size the DNG writer uses.
  EXPECT_EQ(SizeOption(options), converter->cinemaDNGVolume()->nativeDimensions());
  // The ARRI volume key belongs to the ARRI converter alone and must not appear in another
  // converter's options.
  EXPECT_FALSE(options.contains(kARRRawVolumeKey));
  TemporaryFolder empty;
  EXPECT_FALSE(Init<AVCCinemaDNGMediaAssetConverter>(Folder(empty.path()), empty.path()));
}

TEST(AVCImageSequenceMediaAssetConverter, ThirtyFramesPerSecondAndTheDeliveredSize) {
  TemporaryFolder folder;
  // The three-digit padding in the file names makes name order and frame order the same, which the
  // sorted listing relies on. Without padding, frame 10 would sort before frame 2.
  ASSERT_TRUE(vardelune_testing::RunFFmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=256x144:rate=30", "-frames:v", "30", folder.file("f_%03d.png")}));
  // Thirty stills are fewer than detection asks of a sequence: list them plainly.
  auto converter = std::make_shared<AVCImageSequenceMediaAssetConverter>(
      &AVCImageSequenceMediaAssetConverter::sortedFrameFilesInFolder);
  // The listing function given to the constructor takes the place of the default one, which
  // refuses this same folder at the end of the test.
  ASSERT_TRUE(converter->initWithMultiMediaFileAtURL(Folder(folder.path()), std::nullopt, folder.path()));
  auto volume = converter->imageVolume();
  ASSERT_EQ(volume->rawFrameURLs().size(), 30u);
  // The first and last names prove that the list is sorted and complete at both ends. The
  // numbering starts at 1, so thirty files end at 030.
  EXPECT_EQ(volume->rawFrameURLs().front().lastPathComponent(), "f_001.png");
  EXPECT_EQ(volume->rawFrameURLs().back().lastPathComponent(), "f_030.png");
  EXPECT_EQ(volume->videoFrameRate(), 0x4001Eu);
  EXPECT_EQ(converter->nativeFrameDuration(), MediaTimeMake(1000, 30000));

  // No conversion options have been set yet at this point, so the 2vuy expected below is the
  // converter's own choice.
  const AVCInputTrack track = VideoTrack(*converter);
  auto options = converter->videoConversionOptionsForVideoTrack(track);
  EXPECT_EQ(options.unsignedIntegerForKey(kAVMFormatTypeKey), platform::FourCharCode("2vuy"));
  EXPECT_FALSE(options.contains(kAVMScaleFactorKey)) << "a conversion reads frames at their own size";
  EXPECT_EQ(options.objectForKeyAs<AVPImageVolume>(kAVPImageVolumeObjectKey), volume);
  // The declared size is the size the reader delivers: the frames' own.
  EXPECT_EQ(SizeOption(options), (platform::Size{256, 144}));
  // The pipeline gets exactly the options checked above. Its reader decodes the first frame while
  // it is being configured, so the size it reports is measured, and the comparison below holds the
  // declared size to it.
  auto pipeline = converter->trackPipelineForAssetTrack(track.avmTrack, options);
  ASSERT_NE(pipeline, nullptr);
  auto reader = std::dynamic_pointer_cast<AVPImageVolumeVideoTrackReader>(pipeline->trackReader());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->decodedDimensions(), SizeOption(options));

  // The value is a plain string and no real transformer, so the presence of the key alone has to
  // switch the converter's behaviour. These engine options leave the decoded format at 0, which is
  // why 0 is expected and not 2vuy.
  auto withLut = EngineOptions();
  withLut->otherConversionOptions()->set(kAVMColorTransformerKey, platform::Value(std::string("lut")));
  converter->setConversionOptions(withLut);
  auto transformed = converter->videoConversionOptionsForVideoTrack(track);
  EXPECT_EQ(transformed.unsignedIntegerForKey(kAVMFormatTypeKey), 0u)
      << "with a colour transformer the engine's decoded format stands";
  EXPECT_FALSE(transformed.contains(kAVMScaleFactorKey));

  TemporaryFolder empty;
  EXPECT_FALSE(Init<AVCImageSequenceMediaAssetConverter>(Folder(empty.path()), empty.path()));
  // The default frame list is detection's: thirty stills are no sequence.
  EXPECT_FALSE(Init<AVCImageSequenceMediaAssetConverter>(Folder(folder.path()), folder.path()));
}

TEST(AVCRedMediaAssetConverter, DurationFromTheClipRateAndDimensionsOnceThePipelineExists) {
  // The rates are floats, and 23.976f is not exactly 23.976. The lookup of the duration therefore
  // has to tolerate a small rounding error and still arrive at 1001/24000.
  struct Case {
    float rate;
    platform::MediaTime duration;
  } cases[] = {{24.0f, MediaTimeMake(1000, 24000)}, {23.976f, MediaTimeMake(1001, 24000)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    TemporaryFolder folder;
    vardelune_testing::REDTestClipSpec spec;
    spec.frameRate = c.rate;
    std::string clip = folder.file("A001_C001.R3D");
    ASSERT_TRUE(vardelune_testing::WriteREDTestClip(clip, spec));
    // The source is the clip file itself, not the folder around it; the folder serves only as the
    // temporary path.
    auto converter = Init<AVCRedMediaAssetConverter>(platform::URL::fileURLWithPath(clip), folder.path());
    ASSERT_TRUE(converter);
    EXPECT_TRUE(converter->canDecodeVideo());
    EXPECT_EQ(converter->nativeFrameDuration(), c.duration);
    const AVCInputTrack track = VideoTrack(*converter);
    ASSERT_NE(track.avmTrack, nullptr);
    // Asked before a pipeline exists, when there is no asset reader to state a size. The check
    // accepts either no size entry or one whose width is 0, but the pixel format must already be
    // there.
    auto before = converter->videoConversionOptionsForVideoTrack(track);
    EXPECT_TRUE(before.contains(kAVMFormatTypeKey));
    EXPECT_FALSE(SizeOption(before).has_value() && SizeOption(before)->width > 0);
    // This call is the turning point of the test: it creates the asset reader, and only after it
    // do the same track options carry a usable size. Code that needs the dimensions must ask for
    // the options again and not keep the earlier ones.
    auto pipeline = converter->trackPipelineForAssetTrack(track.avmTrack, before);
    ASSERT_NE(pipeline, nullptr);
    ASSERT_NE(converter->redVideoAssetReader(), nullptr);
    auto after = converter->videoConversionOptionsForVideoTrack(track);
    ASSERT_TRUE(SizeOption(after).has_value());
    EXPECT_GT(SizeOption(after)->width, 0);
  }
  // Unlike the folder converters, this one initialises successfully for a clip that does not exist
  // and leaves the internal converter null. Callers must test that pointer, not only the result of
  // the initialiser.
  auto missing = Init<AVCRedMediaAssetConverter>(platform::URL::fileURLWithPath("/nonexistent/x.R3D"), "/tmp");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->internalMediaConverter(), nullptr);
}

// The engine's factory picks the volume converter by the utility's kind.
class AVCVolumeConverterFactoryTest : public ::testing::Test {
 protected:
  // Builds a converter the way the engine does. It passes the caller's options object on as it is,
  // so a test can look afterwards at what the factory wrote into it.
  std::shared_ptr<AVCMediaAssetConverter2> Make(const std::string& source, const std::shared_ptr<HDFUtility>& utility,
                                                const std::shared_ptr<AVCMediaConversionOptions>& options) {
    // The scratch folder is created here because the fixture only names it. Repeated calls are
    // harmless, since creating an existing directory is not an error.
    std::filesystem::create_directories(temp_);
    return AVCMediaAssetConverter2::mediaAssetConverterForMultiMediaVolumeAtURL(
        Folder(source), platform::URL::fileURLWithPath(output_), options, utility, std::nullopt, temp_);
  }
  // Width, height and frame count of the first video stream, by ffprobe.
  static std::tuple<int, int, int> Probe(const std::string& path) {
    // With `-count_frames` ffprobe decodes the stream and counts what it gets, so the number
    // reflects frames that can be read and not a count stored in the container. The output is one
    // line such as "256,144,91".
    auto result = platform::RunAndCapture("/usr/bin/ffprobe",
                                          {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                                           "stream=width,height,nb_read_frames", "-of", "csv=p=0", path},
                                          std::nullopt, 120);
    // The zeros remain when ffprobe prints nothing usable. The comparison then fails with 0, 0, 0
    // instead of reading unset values.
    int width = 0, height = 0, frames = 0;
    std::sscanf(result.standardOutput.c_str(), "%d,%d,%d", &width, &height, &frames);
    return {width, height, frames};
  }

  // Must stay declared before the two paths below, because members are initialised in declaration
  // order and both paths are built from it. The fixture is constructed anew for each test, so no
  // test sees another's files.
  TemporaryFolder folder_;
  std::string temp_ = folder_.file("scratch");
  std::string output_ = folder_.file("clip.mov");
};

TEST_F(AVCVolumeConverterFactoryTest, ImageSequenceConvertsIntoAMovieAtItsOwnSize) {
  const std::string frames = folder_.file("SEQ");
  std::filesystem::create_directories(frames);
  // 91 stills: the least that detection takes for a sequence.
  ASSERT_TRUE(vardelune_testing::RunFFmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=256x144:rate=30", "-frames:v", "91", frames + "/SEQ_%04d.png"}));
  // Kept in a variable because the factory writes the source's frame rate into it, which is
  // checked below.
  auto options = EngineOptions();
  auto converter = Make(frames, HDFRawImageSequenceUtility::sharedInstance(), options);
  ASSERT_TRUE(converter);
  ASSERT_TRUE(std::dynamic_pointer_cast<AVCImageSequenceMediaAssetConverter>(converter));
  EXPECT_TRUE(converter->canDecodeVideo());
  EXPECT_FALSE(converter->canDecodeAudio());
  // 30000 frames matches the timescale of the 1000/30000 duration that a still-image sequence
  // gets.
  EXPECT_EQ(options->videoConversionOptions()->inputFPS.frames, 30000u);
  std::shared_ptr<platform::Error> result;
  // The handler must run exactly once and before the call returns. It captures locals of this test
  // by reference, so a later call would find them gone.
  int calls = 0;
  converter->asynchronuslyConvertMediaAssetWithCompletionHandler([&](const std::shared_ptr<platform::Error>& error) {
    ++calls;
    result = error;
  });
  ASSERT_EQ(calls, 1);
  // The message is evaluated only when the assertion fails, which is exactly when there is an
  // error to describe; on success the null pointer is not touched.
  ASSERT_FALSE(result) << result->localizedDescription();
  EXPECT_EQ(Probe(output_), std::make_tuple(256, 144, 91));
}

TEST_F(AVCVolumeConverterFactoryTest, ImageSequenceKeepsItsSizeEveryFrameAndGetsATimecodeTrack) {
  const std::string frames = folder_.file("SHOT");
  std::filesystem::create_directories(frames);
  ASSERT_TRUE(vardelune_testing::RunFFmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30", "-frames:v", "91", frames + "/SHOT_%04d.png"}));
  // The timecode track runs at the rate detection reports for the folder.
  const uint64_t rate = HDFRawImageSequenceUtility::sharedInstance()
                            ->metadataDictionaryForFileAtURL(Folder(frames), nullptr)
                            .unsignedIntegerForKey("Frame Rate");
  // Pins the detected rate to the known default first, so a change in detection shows up here and
  // not as an odd timecode track later.
  ASSERT_EQ(rate, kHDFImageSequenceDefaultFrameRate);
  auto options = EngineOptions();
  auto track = std::make_shared<AVCTimecodeTrackOverlay>();
  // Both rates are the detected one, so timecode and picture count frames alike.
  track->timecodeFrameRate = rate;
  track->videoFrameRate = rate;
  track->bcdStartTimecode = 0x01000000;
  auto overlays = std::make_shared<AVCVideoOverlayOptions>();
  overlays->setAvTimecodeTrackOverlay(track);
  // Attached before the converter is made, so the factory already sees options that include the
  // timecode track.
  options->videoConversionOptions()->setOverlayOptions(overlays);
  auto converter = Make(frames, HDFRawImageSequenceUtility::sharedInstance(), options);
  ASSERT_TRUE(converter);
  std::shared_ptr<platform::Error> result;
  converter->asynchronuslyConvertMediaAssetWithCompletionHandler(
      [&](const std::shared_ptr<platform::Error>& error) { result = error; });
  ASSERT_FALSE(result) << result->localizedDescription();
  const auto streams = vardelune_testing::ProbeStreams(output_, true);
  // Exactly two streams: the picture and the timecode track, with no audio stream beside them. The
  // order matters to the checks below, which expect the picture first.
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].type, "video");
  EXPECT_EQ(streams[0].width, 640);
  EXPECT_EQ(streams[0].height, 360);
  // Adding the timecode track must not cost a frame, so all 91 stills have to be counted in the
  // movie.
  EXPECT_EQ(streams[0].frames, 91);
  EXPECT_EQ(streams[1].type, "data") << "the timecode track";
}

TEST_F(AVCVolumeConverterFactoryTest, ArriRawFolderConvertsIntoAMovie) {
  const std::string frames = folder_.file("A001C001");
  std::filesystem::create_directories(frames);
  // Gives a size of its own in place of the defaults, so the 64 x 32 found in the movie can only
  // come from these frame headers.
  vardelune_testing::AriTestFrameSpec spec;
  spec.width = 64;
  spec.height = 32;
  ASSERT_TRUE(vardelune_testing::WriteAriTestFolder(frames, 12, spec));
  auto converter = Make(frames, HDFARRIRawUtility::sharedInstance(), EngineOptions());
  ASSERT_TRUE(converter);
  // The type is checked before converting, so a wrong choice by the factory is reported as such
  // and not as a failed conversion.
  ASSERT_TRUE(std::dynamic_pointer_cast<AVCARRIRawMediaAssetConverter>(converter));
  std::shared_ptr<platform::Error> result;
  converter->asynchronuslyConvertMediaAssetWithCompletionHandler(
      [&](const std::shared_ptr<platform::Error>& error) { result = error; });
  ASSERT_FALSE(result) << result->localizedDescription();
  // The output keeps the size the first frame's header states.
  EXPECT_EQ(Probe(output_), std::make_tuple(64, 32, 12));
}

// A frame that cannot be developed in the middle of a clip fails the
// conversion: no shorter movie reported complete, no file under the name.
TEST_F(AVCVolumeConverterFactoryTest, ADamagedMiddleFrameFailsTheConversion) {
  const std::string ari = folder_.file("A001C002");
  std::filesystem::create_directories(ari);
  vardelune_testing::AriTestFrameSpec spec;
  spec.width = 64;
  spec.height = 32;
  ASSERT_TRUE(vardelune_testing::WriteAriTestFolder(ari, 12, spec));
  // This name must match one that the folder writer has just produced, whatever the folder itself
  // is called. If the two drift apart, the garbage becomes an extra file and no longer replaces a
  // good frame.
  ASSERT_TRUE(vardelune_testing::WriteGarbageFile(ari + "/A001C001_0000006.ari", 100));
  const std::string dng = folder_.file("DNG");
  std::filesystem::create_directories(dng);
  for (int i = 0; i < 12; ++i) {
    // Each name, such as "/F_0006.dng", takes 11 characters and a terminator, well within the
    // buffer.
    char name[32];
    std::snprintf(name, sizeof name, "/F_%04d.dng", i);
    ASSERT_TRUE(vardelune_testing::WriteDNGTestFrame(dng + name));
  }
  const std::string whole = folder_.file("whole.dng");
  ASSERT_TRUE(vardelune_testing::WriteDNGTestFrame(whole));
  // The damaged copy replaces frame 6 of 0 to 11. The first frame stays intact, so detection and
  // the size of the clip still work and the failure has to come from the middle of the run.
  ASSERT_TRUE(vardelune_testing::WriteTruncatedCopy(whole, dng + "/F_0006.dng", 300));
  const struct {
    std::string source;
    std::shared_ptr<HDFUtility> utility;
  } cases[] = {{ari, HDFARRIRawUtility::sharedInstance()}, {dng, HDFAdobeCinemaDNGUtility::sharedInstance()}};
  for (const auto& c : cases) {
    // Both cases write to the same path. Removing any earlier output first makes the existence
    // check below speak for this run alone.
    std::filesystem::remove(output_);
    auto converter = Make(c.source, c.utility, EngineOptions());
    ASSERT_TRUE(converter) << c.source;
    std::shared_ptr<platform::Error> result;
    int calls = 0;
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this call and then dropped, which keeps the expected
    // decoding messages out of the test output.
    converter->asynchronuslyConvertMediaAssetWithCompletionHandler([&](const std::shared_ptr<platform::Error>& error) {
      ++calls;
      result = error;
    });
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(calls, 1) << c.source;
    EXPECT_NE(result, nullptr) << c.source;
    // An error alone is not enough: a partial movie left under the final name could be taken for a
    // finished one.
    EXPECT_FALSE(std::filesystem::exists(output_)) << c.source;
  }
}

// A RED clip that loses its later frames while it is open (the stand-in's
// clips hold whole frames, so a cut file is how a frame goes bad) fails its
// conversion at the first lost frame.
TEST_F(AVCVolumeConverterFactoryTest, ARedClipCutShortWhileOpenFailsTheConversion) {
  const std::string clip = folder_.file("A001_C001.R3D");
  vardelune_testing::REDTestClipSpec spec;
  spec.width = 64;
  spec.height = 32;
  spec.frames = 12;
  ASSERT_TRUE(vardelune_testing::WriteREDTestClip(clip, spec));
  // The fixture's helper is not used here because it passes the source as a folder, and this
  // source is a file. The scratch folder therefore has to be created by hand.
  std::filesystem::create_directories(temp_);
  auto converter = AVCMediaAssetConverter2::mediaAssetConverterForMultiMediaVolumeAtURL(
      platform::URL::fileURLWithPath(clip), platform::URL::fileURLWithPath(output_),
      EngineOptions(platform::FourCharCode("2vuy")), HDFRedUtility::sharedInstance(), std::nullopt, temp_);
  ASSERT_TRUE(converter);
  ASSERT_TRUE(std::dynamic_pointer_cast<AVCRedMediaAssetConverter>(converter));
  // Keeps the header and the first six frames. A frame takes 64 x 32 x 6 = 12288 bytes, so 73728
  // bytes of picture remain, and the cut falls exactly where frame 6 begins. It has to come after
  // the factory call, so that the clip is opened with all twelve frames in place.
  ASSERT_EQ(truncate(clip.c_str(), off_t(R3DSDK::kTestClipHeaderSize + 6 * 64 * 32 * 6)), 0);
  std::shared_ptr<platform::Error> result;
  int calls = 0;
  ::testing::internal::CaptureStderr();
  converter->asynchronuslyConvertMediaAssetWithCompletionHandler([&](const std::shared_ptr<platform::Error>& error) {
    ++calls;
    result = error;
  });
  // Here the captured text is kept, because it is the evidence of which frame failed.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(calls, 1);
  EXPECT_NE(result, nullptr);
  // Frames are counted from 0: 0 to 5 are whole, and 6 is the first one lost. A different number
  // would mean that the reader stopped too early or went past a missing frame.
  EXPECT_NE(log.find("RED frame 6 could not be decoded"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(output_));
}

TEST_F(AVCVolumeConverterFactoryTest, KindsAndRefusals) {
  TemporaryFolder dng;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(vardelune_testing::WriteDNGTestFrame(dng.file("frame_00000" + std::to_string(i) + ".dng")));
  // Casting a null pointer gives null, so this one check fails both when no converter was made and
  // when it is of another kind.
  auto cinema = Make(dng.path(), HDFAdobeCinemaDNGUtility::sharedInstance(), EngineOptions());
  EXPECT_TRUE(std::dynamic_pointer_cast<AVCCinemaDNGMediaAssetConverter>(cinema));
  // The URSA utility is a CinemaDNG utility.
  EXPECT_TRUE(std::dynamic_pointer_cast<AVCCinemaDNGMediaAssetConverter>(
      Make(dng.path(), HDFBlackMagicURSAUtility::sharedInstance(), EngineOptions())));
  // Not the volume its utility names, or a clip that does not open: none.
  EXPECT_FALSE(Make(dng.path(), HDFARRIRawUtility::sharedInstance(), EngineOptions()));
  // The RED converter's initialiser accepts a missing clip, so this refusal shows that the factory
  // looks further than that result.
  EXPECT_FALSE(Make("/nonexistent/x.R3D", HDFRedUtility::sharedInstance(), EngineOptions()));
}
