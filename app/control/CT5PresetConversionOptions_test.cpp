#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "app/control/CT5Preset.h"
#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "ffmpeg_access/FFMMediaEssence.h"
#include "format_detection/HDFMetadataKeys.h"
#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/boxed_value.h"
#include "platform/media/format_description.h"
#include "platform/media/media_settings.h"
#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "services/transcode/ORVMediaListConversionRoad.h"
#include "tasks/CCSFileConversionSource.h"
#include "testing/media_fixtures.h"
#include "testing/overlay_fixtures.h"

namespace {

using platform::Dictionary;
using platform::Value;

std::shared_ptr<HDFMediaFileDetail> Source(double width, double height, const std::string& path = "/media/clip.mov") {
  auto metadata = std::make_shared<Dictionary>();
  if (width > 0) {
    metadata->set(kHDFMediaMetadataDimensions,
                  Value(platform::BoxedValue::valueWithSize(platform::SizeMake(width, height))));
  }
  return HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, {}, {}, metadata);
}

class CT5PresetConversionOptionsTest : public testing::Test {
 protected:
  void SetUp() override {
    CT5Preset::registerArchiveClasses();
    preset_ = std::make_shared<CT5Preset>();
    preset_->setSelectedVideoCodecId(std::string(kCT5H264Id));
  }

  std::shared_ptr<AVCMediaConversionOptions> Build(const CT5MediaFileList& files) {
    return CT5Preset::conversionOptionsForPreset(preset_, files);
  }

  std::shared_ptr<CT5Preset> preset_;
};

TEST_F(CT5PresetConversionOptionsTest, SizeRulesTakeTheSmallestSourceSize) {
  struct Case {
    const char* name;
    int64_t dimensionType, scale, width, height;
    std::vector<std::pair<double, double>> sources;
    uint64_t desiredWidth, desiredHeight;
    int64_t resizeType;
    double scaleFactor;
  };
  const Case cases[] = {
      {"scale over mixed sizes", 0, 2, 0, 0, {{1920, 1080}, {1280, 720}}, 640, 360, 0, 2.0},
      {"specific equal to the one source", 1, 0, 1920, 1080, {{1920, 1080}}, 1920, 1080, 5, 1.0},
      {"specific above the one source", 1, 0, 1920, 1080, {{1280, 720}}, 1280, 720, 3, 1.0},
      {"specific with two sources", 1, 0, 1920, 1080, {{1920, 1080}, {1920, 1080}, {3840, 2160}}, 1920, 1080, 3, 1.0},
      {"width and height minimised apart", 0, 0, 0, 0, {{3840, 1600}, {1920, 2160}}, 1920, 1600, 3, 1.0},
      {"specific without any source size", 1, 0, 1280, 720, {{0, 0}}, 1280, 720, 3, 1.0},
      {"scale without any source size", 0, 2, 0, 0, {}, kAVCUnsetConversionValue, kAVCUnsetConversionValue, 0, 2.0},
  };
  preset_->setAspectRatioPreservationType(3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    preset_->setDimensionType(c.dimensionType);
    preset_->setDimensionsScaleFactor(c.scale);
    preset_->setExpressedDimensionsWidth(c.width);
    preset_->setExpressedDimensionsHeight(c.height);
    CT5MediaFileList files;
    for (const auto& [w, h] : c.sources) files.push_back(Source(w, h));
    const auto video = Build(files)->videoConversionOptions();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->desiredWidth, c.desiredWidth);
    EXPECT_EQ(video->desiredHeight, c.desiredHeight);
    EXPECT_EQ(video->resizeType, c.resizeType);
    EXPECT_EQ(video->scaleFactor, c.scaleFactor);
  }
  preset_->setExpressedDimensionsWidth(-1280);
  EXPECT_FALSE(CT5Preset::presetHasValidExpressedDimensions(*preset_));
  preset_->setExpressedDimensionsWidth(INT64_MAX);
  EXPECT_FALSE(CT5Preset::presetHasValidExpressedDimensions(*preset_));
  preset_->setPreserveAspectRatio(false);
  preset_->setDimensionType(0);
  preset_->setDimensionsScaleFactor(0);
  EXPECT_EQ(Build({Source(1280, 720)})->videoConversionOptions()->resizeType, 0);

  std::vector<std::pair<double, double>> seen;
  CT5Preset::enumerateUniqueNativeVideoDimensionsFoundInListOfMediaFiles(
      {Source(1920, 1080), Source(0, 0), Source(1920, 1080), Source(1280, 720)},
      [&](double w, double h) { seen.emplace_back(w, h); });
  EXPECT_EQ(seen, (std::vector<std::pair<double, double>>{{1920, 1080}, {1280, 720}}));
}

TEST_F(CT5PresetConversionOptionsTest, AnchorCellsMapToAnchorBits) {
  const AVCOverlayAnchorType expected[] = {9, 10, 12, 17, 18, 20, 33, 34, 36, 18, 18};
  for (uint64_t index = 0; index < std::size(expected); ++index) {
    EXPECT_EQ(CT5Preset::anchorTypeForIndex(index), expected[index]) << index;
  }
}

TEST_F(CT5PresetConversionOptionsTest, CodecChoiceDecidesTheEngineAndTheFFmpegCodec) {
  struct Case {
    const char* codecId;
    uint64_t extensionIndex;
    bool ffmpeg;
  };
  const Case cases[] = {{kCT5MPEG2Id, 0, true},
                        {kCT5AvidDNxHDId, 1, true},
                        {kCT5H264Id, 1, true},
                        {kCT5H264Id, 0, false},
                        {kCT5ProRes422Id, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codecId) + " " + std::to_string(c.extensionIndex));
    preset_->setSelectedVideoCodecId(std::string(c.codecId));
    preset_->updateSelectedExtensionForVideoCodecId(c.codecId, c.extensionIndex);
    const auto options = Build({Source(1920, 1080)});
    const auto video = options->videoConversionOptions();
    const CT5FFmpegOutput* road = CT5FFmpegOutputForCodecId(c.codecId);
    ASSERT_EQ(road != nullptr, c.codecId != std::string(kCT5ProRes422Id));
    EXPECT_EQ(options->otherConversionOptions()->stringForKey(kAVMPreferredExtensionKey),
              c.ffmpeg ? road->extension : "mov");
    if (c.ffmpeg) {
      const auto essence = std::dynamic_pointer_cast<FFMVideoMediaEssence>(video->outputEssence());
      ASSERT_TRUE(essence);
      EXPECT_EQ(essence->codecId(), road->videoCodec);  // the codec the preset names
      const auto audio =
          std::dynamic_pointer_cast<FFMAudioMediaEssence>(options->audioConversionOptions()->outputEssence());
      ASSERT_TRUE(audio);
      EXPECT_EQ(audio->codecId(), road->audioCodec);
    } else {
      const auto essence = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(video->outputEssence());
      ASSERT_TRUE(essence);
      EXPECT_EQ(essence->videoCodecType(), preset_->selectedVideoCodecCode());
      EXPECT_EQ(essence->videoCodec(), preset_->selectedAppleVideoCodec().value_or("?"));
      EXPECT_EQ(essence->fileType(), platform::kAVFileTypeQuickTimeMovie);
    }
  }
}

// Each codec identifier the FFmpeg road writes gives, through the list road
// of the transcode service, the codec and container of its row with sound
// (ffprobe on the file).
TEST_F(CT5PresetConversionOptionsTest, FFmpegRoadWritesTheCodecAndContainerOfTheTable) {
  ORVMediaListConversionRoad::registerArchivableClasses();
  vardelune_testing::TemporaryFolder folder;
  const std::string source = folder.file("source.mov");
  ASSERT_TRUE(vardelune_testing::RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=1", "-f",
                                            "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-c:v", "libx264",
                                            "-c:a", "pcm_s16le", source}));
  const HDFUtilityList utility{HDFAppleAVUtility::sharedInstance()};
  struct Case {
    const char* codecId;
    uint64_t extensionIndex;
    const char* video;
    const char* audio;
    const char* format;
  };
  const Case cases[] = {
      {kCT5H264Id, 1, "h264", "aac", "mp4"},
      {kCT5MPEG4Id, 0, "mpeg4", "aac", "mp4"},
      {kCT5MPEG2Id, 0, "mpeg2video", "mp2", "mpeg"},
      {kCT5MotionJPEGId, 1, "mjpeg", "pcm_s16le", "avi"},
      {kCT5JPEG2000Id, 0, "jpeg2000", "pcm_s16le", "mov"},
      {kCT5AvidDNxHDId, 0, "dnxhd", "pcm_s16le", "mxf"},
      {kCT5DigitalVideoId, 0, "dvvideo", "pcm_s16le", "mxf"},
      {kCT5WindowsMediaId, 0, "wmv2", "wmav2", "asf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codecId);
    preset_->setSelectedVideoCodecId(std::string(c.codecId));
    preset_->updateSelectedExtensionForVideoCodecId(c.codecId, c.extensionIndex);
    auto metadata = std::make_shared<Dictionary>(HDFAppleAVUtility::sharedInstance()->metadataDictionaryForFileAtURL(
        platform::URL::fileURLWithPath(source), nullptr));
    auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(source, utility, utility, metadata);
    const auto options = Build({detail});
    auto task = CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
        std::string("taskId"), std::string("app"),
        {{CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, nullptr, nullptr)}}, std::nullopt,
        options);
    const std::string out = folder.file(c.codecId);
    std::string endPath;
    int ends = 0;
    ORVListRoadHost host;
    host.applicationTempFolder = [&] { return std::optional<std::string>(out); };
    host.setApplicationTempFolder = [](const std::string&) {};
    host.defaultTempFolderPath = [&] { return out; };
    host.createCleanFolderAtPath = [](const std::string& path) {
      std::filesystem::remove_all(path);
      return std::filesystem::create_directories(path);
    };
    host.receivedCancelInstruction = [] { return false; };
    host.updateCompletionPercentageForTask = [](const auto&, double) {};
    host.conversionTasksEndedForTask = [&](const auto&, const std::string& path, const auto&) {
      ++ends;
      endPath = path;
    };
    ORVMediaListConversionRoad road;
    road.executeConversionListTask(task, host);
    ASSERT_EQ(ends, 1);
    EXPECT_EQ(task->conversionStatus(), kCCSConversionStatusCompleted);
    const auto streams = vardelune_testing::ProbeStreams(endPath);
    ASSERT_EQ(streams.size(), 2u) << endPath;
    EXPECT_EQ(streams[0].codec, c.video);
    EXPECT_EQ(streams[1].codec, c.audio);
    EXPECT_NE(vardelune_testing::ProbeFormatName(endPath).find(c.format), std::string::npos)
        << vardelune_testing::ProbeFormatName(endPath);
  }
}

TEST_F(CT5PresetConversionOptionsTest, AudioFormatTypesGiveTheirStreamDescriptions) {
  struct Case {
    int64_t type;
    uint32_t formatId;  // 0: no essence
    uint32_t bytesPerPacket, framesPerPacket, bitsPerChannel;
  };
  const Case cases[] = {{kCT5AudioFormatLPCM, platform::kAudioFormatLinearPCM, 8, 1, 32},
                        {kCT5AudioFormatAAC, platform::kAudioFormatMPEG4AAC, 0, 1024, 0},
                        {kCT5AudioFormatAppleLossless, platform::kAudioFormatAppleLossless, 0, 1024, 0},
                        {kCT5AudioFormatNative, 0, 0, 0, 0},
                        {kCT5AudioFormatBestFit, 0, 0, 0, 0},
                        {kCT5AudioFormatMP3, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    preset_->setSelectedAudioFormatType(c.type);
    const auto options = Build({Source(1920, 1080)});
    const auto essence =
        std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(options->audioConversionOptions()->outputEssence());
    if (c.formatId == 0) {
      EXPECT_FALSE(options->audioConversionOptions()->outputEssence());
      continue;
    }
    ASSERT_TRUE(essence && essence->audioFormatDescription());
    const auto* asbd = essence->audioFormatDescription()->streamBasicDescription();
    ASSERT_TRUE(asbd);
    EXPECT_EQ(asbd->mFormatID, c.formatId);
    EXPECT_EQ(asbd->mSampleRate, 44100.0);
    EXPECT_EQ(asbd->mChannelsPerFrame, 2u);
    EXPECT_EQ(asbd->mBytesPerPacket, c.bytesPerPacket);
    EXPECT_EQ(asbd->mBytesPerFrame, c.bytesPerPacket);
    EXPECT_EQ(asbd->mFramesPerPacket, c.framesPerPacket);
    EXPECT_EQ(asbd->mBitsPerChannel, c.bitsPerChannel);
  }
  // The stored audio record is the one changed, with its own rate and channels.
  auto stored = std::make_shared<AVCAudioConversionOptions>();
  stored->convertedSampleRate = 48000;
  stored->convertedNumberOfChannels = 1;
  preset_->conversionOptions()->setAudioConversionOptions(stored);
  preset_->setSelectedAudioFormatType(kCT5AudioFormatLPCM);
  Build({});
  const auto essence = std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(
      preset_->conversionOptions()->audioConversionOptions()->outputEssence());
  ASSERT_TRUE(essence);
  EXPECT_EQ(essence->sampleRate(), 48000);
  EXPECT_EQ(essence->channels(), 1);
}

TEST_F(CT5PresetConversionOptionsTest, GpuIsTurnedOffForAVCHDStreams) {
  EXPECT_TRUE(Build({Source(1920, 1080)})->videoConversionOptions()->gpuAcceleration);
  EXPECT_FALSE(Build({Source(1920, 1080), Source(1920, 1080, "/card/PRIVATE/AVCHD/BDMV/STREAM/00001.MTS")})
                   ->videoConversionOptions()
                   ->gpuAcceleration);
  EXPECT_FALSE(Build({Source(1920, 1080, "/card/00001.mts")})->videoConversionOptions()->gpuAcceleration);
  preset_->setUseGPUAcceleration(false);
  EXPECT_FALSE(Build({Source(1920, 1080)})->videoConversionOptions()->gpuAcceleration);
}

TEST_F(CT5PresetConversionOptionsTest, OmittedVideoAndMissingOptions) {
  preset_->conversionOptions()->omitVideo = true;
  preset_->setSelectedAudioFormatType(kCT5AudioFormatAAC);
  const auto options = Build({Source(1920, 1080)});
  EXPECT_FALSE(options->videoConversionOptions());
  EXPECT_EQ(options->otherConversionOptions()->stringForKey(kAVMPreferredExtensionKey), "mov");
  EXPECT_TRUE(
      std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(options->audioConversionOptions()->outputEssence()));
  preset_->conversionOptions()->omitAudio = true;
  EXPECT_FALSE(Build({})->audioConversionOptions());
  preset_->setConversionOptions(nullptr);
  EXPECT_FALSE(Build({Source(1920, 1080)}));
}

TEST_F(CT5PresetConversionOptionsTest, BitRateProfileColourAndLookUpTable) {
  preset_->setRestrictVideoDataRate(true);
  preset_->setRestrictedDataRateValue(Value(5000));
  preset_->setSelectedVideoProfileRegistry(Dictionary{{kCT5H264Id, Value("H264_High_4_1")}});
  preset_->setSelectedColorPrimaries(std::string(platform::kColorPrimaries_SMPTE_C));
  const std::string lut = testing::TempDir() + "preset-look.cube";
  std::FILE* f = std::fopen(lut.c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  preset_->setColorLUTPath(lut);
  preset_->setUseColorLUTFile(true);

  auto video = Build({Source(1920, 1080)})->videoConversionOptions();
  EXPECT_EQ(video->outputBitRate, 5000u * 1024u);
  EXPECT_TRUE(video->useCustomOutputBitRate);
  EXPECT_TRUE(video->useExplicitVideoProfile);
  EXPECT_EQ(video->videoProfile(), std::optional<std::string>("H264_High_4_1"));
  EXPECT_EQ(video->colorCorrectionFileURL().path(), lut);
  EXPECT_EQ(video->colorPrimariesDictionary(),
            std::optional<Dictionary>(Dictionary{{kAVMEncoderColorPrimariesKey, Value("SMPTE_C")},
                                                 {kAVMEncoderYCbCrMatrixKey, Value("ITU_R_601_4")}}));

  preset_->setSelectedColorPrimaries(std::string(platform::kColorPrimaries_ITU_R_709_2));
  EXPECT_EQ(
      Build({})->videoConversionOptions()->colorPrimariesDictionary()->stringForKey(kAVMEncoderTransferFunctionKey),
      "ITU_R_709_2");
  preset_->setUseGammaCorrection(true);
  preset_->setGammaCorrectionValue(2.4);
  video = Build({})->videoConversionOptions();
  EXPECT_EQ(video->colorPrimariesDictionary()->doubleForKey(kAVMEncoderGammaLevelKey), 2.4);
  EXPECT_FALSE(video->colorPrimariesDictionary()->contains(kAVMEncoderTransferFunctionKey));
  preset_->setSelectedColorPrimaries(std::string("P3_D65"));
  EXPECT_FALSE(Build({})->videoConversionOptions()->colorPrimariesDictionary());

  std::remove(lut.c_str());
  EXPECT_FALSE(Build({})->videoConversionOptions()->colorCorrectionFileURL().isValid());
}

TEST_F(CT5PresetConversionOptionsTest, OverlaysFromTheTimecodeAndTextSettings) {
  EXPECT_FALSE(Build({Source(1920, 1080)})->videoConversionOptions()->overlayOptions());

  preset_->setOverlayATimecodeSequence(true);
  preset_->setAddQTTimecodeTrack(true);
  preset_->setTimecodeOverlayAnchorIndex(8);
  auto tc = CT5PresetTimecodeInterface::timecodeInterface();
  tc->setTcValueSource(3);
  tc->setBcdTimecode(AVMTimeCode::bcdTimecodeFromHours(1, 0, 0, 40));
  tc->setFrameRateOutputType(8);
  tc->setCustomFPS({25000, 1000, 1000});
  preset_->setTcInterface(tc);
  preset_->setOverlayWatermarkText(true);
  preset_->setWatermarkTextAnchorIndex(0);
  preset_->setIncludeOverlayTextBackgroundColor(false);

  const auto overlays = Build({Source(1920, 1080, "/media/A001C003.mov")})->videoConversionOptions()->overlayOptions();
  ASSERT_TRUE(overlays);
  const auto timecode = overlays->timecodeOverlay();
  ASSERT_TRUE(timecode);
  EXPECT_EQ(timecode->bcdStartTimecode, AVMTimeCode::bcdTimecodeFromHours(1, 0, 0, 20));  // 40 frames halved at 25
  EXPECT_EQ(timecode->originAnchorType, 36);
  const auto track = overlays->avTimecodeTrackOverlay();
  ASSERT_TRUE(track);
  EXPECT_TRUE(track->visible);
  EXPECT_EQ(track->framesPerTimecodeValue, 1u);
  const auto text = overlays->textualOverlay();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->overlayText(), std::optional<std::string>("A001C003"));
  EXPECT_EQ(text->originAnchorType, 9);
  EXPECT_FALSE(text->includeBackgroundColor);
  EXPECT_EQ(text->textAttributes()->stringForKey(kCTFontAttributeName), "Lucida Grande");
  EXPECT_FALSE(overlays->watermakOverlay());  // no image set

  // The image overlay is scaled to the width the preset gives.
  const std::string logo = testing::TempDir() + "preset-logo.png";
  ASSERT_TRUE(testing_overlay::WritePNG(logo, 400, 100));
  preset_->setOverlayWatermarkImage(true);
  preset_->setWatermarkImageURL(platform::URL::fileURLWithPath(logo));
  preset_->setWatermarkImageWidth(std::string("200"));
  preset_->setWatermarkImageAnchorIndex(5);
  const auto image = Build({})->videoConversionOptions()->overlayOptions()->watermakOverlay();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->scaleFactor, 0.5);
  EXPECT_EQ(image->originAnchorType, 20);
  EXPECT_EQ(image->imageFileURL().path(), logo);
  std::remove(logo.c_str());
  EXPECT_FALSE(Build({})->videoConversionOptions()->overlayOptions()->watermakOverlay());

  // Without any start timecode the overlays begin at their default.
  tc->setTcValueSource(1);
  EXPECT_EQ(Build({})->videoConversionOptions()->overlayOptions()->timecodeOverlay()->bcdStartTimecode,
            kDefaultStartBCDTimecode);
  // Without sources the custom text stands in for the file name.
  EXPECT_EQ(Build({})->videoConversionOptions()->overlayOptions()->textualOverlay()->overlayText(),
            std::optional<std::string>("Overlay Text"));
}

}  // namespace
