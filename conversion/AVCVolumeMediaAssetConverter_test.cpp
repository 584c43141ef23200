#include "conversion/AVCVolumeMediaAssetConverter.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "camera_raw/arri/ARRDecodeQueue.h"
#include "camera_raw/red/REDAssetIOPipeline.h"
#include "conversion/playback/AVPImageVolumeIOPipeline.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/foundation/boxed_value.h"
#include "platform/media/four_char_code.h"
#include "testing/ari_test_frame.h"
#include "testing/dng_test_writer.h"
#include "testing/media_fixtures.h"
#include "testing/red_test_clip.h"

using platform::MediaTimeMake;
using vardelune_testing::TemporaryFolder;

namespace {

platform::URL Folder(const std::string& path) { return platform::URL::fileURLWithPath(path, true); }

std::optional<platform::Size> SizeOption(const platform::Dictionary& options) {
  auto box = options.objectForKeyAs<platform::BoxedValue>(kAVMDecodedVideoFrameDimensionsValue);
  if (!box || box->type() != platform::BoxedValue::Type::Size) return std::nullopt;
  return box->sizeValue();
}

std::shared_ptr<AVMAssetTrack> VideoTrack(const AVCVolumeMediaAssetConverter& converter) {
  auto asset = converter.inputAsset();
  return asset && !asset->tracks().empty() ? asset->tracks().front() : nullptr;
}

platform::Dictionary BaseOptions(const std::shared_ptr<AVMAssetTrack>&) { return {{"fromEngine", int64_t(7)}}; }

}  // namespace

TEST(AVCVolumeMediaAssetConverter, FrameDurationsFromRatesAndCodes) {
  const std::pair<double, platform::MediaTime> rates[] = {
      {23.976, MediaTimeMake(1001, 24000)}, {24, MediaTimeMake(1000, 24000)}, {25, MediaTimeMake(1000, 25000)},
      {29.97, MediaTimeMake(1001, 30000)},  {0, MediaTimeMake(1000, 0)},
  };
  for (auto [rate, duration] : rates)
    EXPECT_EQ(AVCVolumeMediaAssetConverter::frameDurationForRate(rate), duration) << rate;
  EXPECT_EQ(AVCVolumeMediaAssetConverter::frameDurationForFrameRateCode(0x4001E), MediaTimeMake(1000, 30000));
  EXPECT_EQ(AVCVolumeMediaAssetConverter::frameDurationForFrameRateCode(0x70019), MediaTimeMake(1000, 25000));
  EXPECT_EQ(AVCVolumeMediaAssetConverter::frameDurationForFrameRateCode(0x4101E), MediaTimeMake(1001, 30000));
}

TEST(AVCARRIRawMediaAssetConverter, DurationAndReaderOptionsFromTheFirstFrame) {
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
    spec.projectFps = c.projectFps;
    ASSERT_TRUE(vardelune_testing::WriteAriTestFolder(folder.path(), 3, spec));
    AVCARRIRawMediaAssetConverter converter;
    ASSERT_TRUE(converter.initWithMultiMediaFileAtURL(Folder(folder.path()), std::nullopt, folder.path()));
    EXPECT_EQ(converter.knownPlaybackCapability(), kAVCKnownPlaybackCapabilityARRIRaw);
    ASSERT_NE(converter.inputPipeline(), nullptr);
    EXPECT_EQ(converter.nativeFrameDuration(), c.duration);
    converter.setDecodedPixelFormat(c.decodedPixelFormat);
    converter.setBaseVideoConversionOptions(BaseOptions);
    platform::Dictionary options = converter.videoConversionOptionsForVideoTrack(VideoTrack(converter));
    EXPECT_EQ(options.integerForKey("fromEngine"), 7);
    EXPECT_EQ(options.unsignedIntegerForKey(kAVMFormatTypeKey), c.formatType);
    EXPECT_TRUE(options.boolForKey(kARRProxyModeKey));
    EXPECT_EQ(options.integerForKey(kARRProxyFactorKey), 2);
    EXPECT_EQ(options.objectForKeyAs<ARRVolume>(kARRRawVolumeKey), converter.arriRawVolume());
    EXPECT_EQ(SizeOption(options), (platform::Size{16, 8}));
    EXPECT_EQ(AVCMediaTimeFromValue(options.find("nativeFrameDuration")), c.duration);
  }
  TemporaryFolder empty;
  AVCARRIRawMediaAssetConverter none;
  EXPECT_FALSE(none.initWithMultiMediaFileAtURL(Folder(empty.path()), std::nullopt, empty.path()));
  EXPECT_EQ(none.nativeFrameDuration(), platform::kMediaTimeInvalid);
  EXPECT_FALSE(none.videoConversionOptionsForVideoTrack(nullptr).contains(kAVMFormatTypeKey));
}

TEST(AVCCinemaDNGMediaAssetConverter, DurationFromThePresentationRateAndNativeDimensions) {
  TemporaryFolder folder;
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(vardelune_testing::WriteDNGTestFrame(folder.file("frame_00000" + std::to_string(i) + ".dng")));
  AVCCinemaDNGMediaAssetConverter converter;
  ASSERT_TRUE(converter.initWithMultiMediaFileAtURL(Folder(folder.path()), std::nullopt, folder.path()));
  EXPECT_EQ(converter.nativeFrameDuration(), MediaTimeMake(1000, 25000));
  converter.cinemaDNGVolume()->setPresentationFrameRate(0x4101E);
  EXPECT_EQ(converter.nativeFrameDuration(), MediaTimeMake(1001, 30000));
  auto options = converter.videoConversionOptionsForVideoTrack(VideoTrack(converter));
  EXPECT_EQ(SizeOption(options), converter.cinemaDNGVolume()->nativeDimensions());
  EXPECT_FALSE(options.contains(kAVMFormatTypeKey));
}

TEST(AVCImageSequenceMediaAssetConverter, ThirtyFramesPerSecondAndTheDeliveredSize) {
  TemporaryFolder folder;
  ASSERT_TRUE(vardelune_testing::RunFFmpeg(
      {"-f", "lavfi", "-i", "testsrc=size=256x144:rate=30", "-frames:v", "30", folder.file("f_%03d.png")}));
  AVCImageSequenceMediaAssetConverter converter;
  ASSERT_TRUE(converter.initWithMultiMediaFileAtURL(Folder(folder.path()), std::nullopt, folder.path()));
  auto volume = converter.imageVolume();
  ASSERT_EQ(volume->rawFrameURLs().size(), 30u);
  EXPECT_EQ(volume->rawFrameURLs().front().lastPathComponent(), "f_001.png");
  EXPECT_EQ(volume->rawFrameURLs().back().lastPathComponent(), "f_030.png");
  EXPECT_EQ(volume->videoFrameRate(), 0x4001Eu);
  EXPECT_EQ(converter.nativeFrameDuration(), MediaTimeMake(1000, 30000));

  auto track = VideoTrack(converter);
  auto options = converter.videoConversionOptionsForVideoTrack(track);
  EXPECT_EQ(options.unsignedIntegerForKey(kAVMFormatTypeKey), platform::FourCharCode("2vuy"));
  EXPECT_FLOAT_EQ(options.floatForKey(kAVMScaleFactorKey), 0.0625f);
  EXPECT_EQ(options.objectForKeyAs<AVPImageVolume>(kAVPImageVolumeObjectKey), volume);
  // The declared size is the size the reader delivers.
  EXPECT_EQ(SizeOption(options), (platform::Size{32, 18}));
  auto pipeline = converter.trackPipelineForAssetTrack(track, options);
  ASSERT_NE(pipeline, nullptr);
  auto reader = std::dynamic_pointer_cast<AVPImageVolumeVideoTrackReader>(pipeline->trackReader());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->decodedDimensions(), SizeOption(options));

  converter.setBaseVideoConversionOptions([](const auto&) {
    return platform::Dictionary{{kAVMColorTransformerKey, platform::Value(std::string("lut"))}};
  });
  EXPECT_FALSE(converter.videoConversionOptionsForVideoTrack(track).contains(kAVMFormatTypeKey));

  TemporaryFolder empty;
  AVCImageSequenceMediaAssetConverter none;
  EXPECT_FALSE(none.initWithMultiMediaFileAtURL(Folder(empty.path()), std::nullopt, empty.path()));
}

TEST(AVCRedMediaAssetConverter, DurationFromTheClipRateAndDimensionsOnceThePipelineExists) {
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
    AVCRedMediaAssetConverter converter;
    ASSERT_TRUE(
        converter.initWithMultiMediaFileAtURL(platform::URL::fileURLWithPath(clip), std::nullopt, folder.path()));
    EXPECT_EQ(converter.nativeFrameDuration(), c.duration);
    auto track = VideoTrack(converter);
    ASSERT_NE(track, nullptr);
    auto before = converter.videoConversionOptionsForVideoTrack(track);
    EXPECT_TRUE(before.contains(kAVMFormatTypeKey));
    EXPECT_FALSE(SizeOption(before).has_value());
    auto pipeline = converter.trackPipelineForAssetTrack(track, before);
    ASSERT_NE(pipeline, nullptr);
    ASSERT_NE(converter.redVideoAssetReader(), nullptr);
    auto after = converter.videoConversionOptionsForVideoTrack(track);
    ASSERT_TRUE(SizeOption(after).has_value());
    EXPECT_GT(SizeOption(after)->width, 0);
  }
  AVCRedMediaAssetConverter missing;
  ASSERT_TRUE(
      missing.initWithMultiMediaFileAtURL(platform::URL::fileURLWithPath("/nonexistent/x.R3D"), std::nullopt, "/tmp"));
  EXPECT_EQ(missing.inputPipeline(), nullptr);
}
