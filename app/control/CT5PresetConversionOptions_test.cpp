/*
 * Checks how a preset becomes conversion options and then a file, at two depths. The fixture tests
 * at the start set fields on a preset and read the option records built from it; one of them also
 * runs those options through the list road. The parameterised tests further down push a preset and
 * a generated source through analysis, queue and service, then probe and decode the delivered
 * file. Their tables pair a function that makes the preset with one that checks the output.
 * Sources are generated on first use and shared by later tests in the same process.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "app/control/CT5AppCommunicationManager.h"
#include "app/control/CT5FormatAnalysisManager.h"
#include "app/control/CT5Preferences.h"
#include "app/control/CT5Preset.h"
#include "app/control/CT5PresetManager.h"
#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "app/control/CT5TranscodeManager.h"
#include "app/control/CT5TranscodePresetAdapter.h"
#include "format_detection/HDFUtilityRegistry.h"
#include "media/time_imaging/time/AVMFrameRate.h"
#include "tasks/CCSInternalAppLauncher.h"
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
#include "testing/app_control_fakes.h"
#include "testing/card_tree_fixtures.h"
#include "testing/media_fixtures.h"
#include "testing/output_probe.h"
#include "testing/overlay_fixtures.h"
#include "testing/runtime_fixtures.h"
#include "testing/timecode_digits.h"

namespace {

using platform::Dictionary;
using platform::Value;

// Makes a source from metadata alone, with no file behind the path. A width of zero or less leaves
// the dimensions key out altogether, which is how the tests get a source of unknown size; the
// height is not looked at for that. The path matters to the tests that derive something from it,
// such as the overlay text or the GPU rule.
std::shared_ptr<HDFMediaFileDetail> Source(double width, double height, const std::string& path = "/media/clip.mov") {
  auto metadata = std::make_shared<Dictionary>();
  if (width > 0) {
    // The size is stored as one boxed value under one key, so a source either states both sides or
    // neither.
    metadata->set(kHDFMediaMetadataDimensions,
                  Value(platform::BoxedValue::valueWithSize(platform::SizeMake(width, height))));
  }
  return HDFMediaFileDetail::mediaFileDetailForFileAtPath(path, {}, {}, metadata);
}

// Fixture for the tests that need just the option records. GoogleTest makes a new fixture object
// for each test, so settings build up within a test, from one table row to the next, but do not
// leak into another test. A row must therefore set each field its result depends on.
class CT5PresetConversionOptionsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The archive classes are registered before the first preset is made, in the same order as in
    // the parameterised tests below.
    CT5Preset::registerArchiveClasses();
    preset_ = std::make_shared<CT5Preset>();
    preset_->setSelectedVideoCodecId(std::string(kCT5H264Id));
  }

  // Builds from preset_ itself and not from a copy. Building also writes into the records the
  // preset stores: the audio format test below discards the returned options and reads the new
  // essence back from the preset. Keep this in mind when one test builds several times.
  std::shared_ptr<AVCMediaConversionOptions> Build(const CT5MediaFileList& files) {
    return CT5Preset::conversionOptionsForPreset(preset_, files);
  }

  std::shared_ptr<CT5Preset> preset_;
};

// Runs the size rules over a table, then tries widths the preset must refuse, a preset that does
// not preserve the aspect, and the enumeration of distinct source sizes. The source sizes are
// reduced to the smallest width and the smallest height before the preset's own rule applies.
TEST_F(CT5PresetConversionOptionsTest, SizeRulesTakeTheSmallestSourceSize) {
  struct Case {
    const char* name;
    // A dimensionType of 1 takes the width and height given here, and 0 derives the size from the
    // sources. With type 0 a scale of 2 divides the source size, while a scale of 0 leaves it
    // undivided.
    int64_t dimensionType, scale, width, height;
    std::vector<std::pair<double, double>> sources;
    uint64_t desiredWidth, desiredHeight;
    // In the rows, 0 goes with a scaled size, 5 with a chosen size equal to that of the one
    // source, and 3 is the preservation type set before the loop, passed through.
    int64_t resizeType;
    double scaleFactor;
  };
  // In the first row the minimum of 1920 x 1080 and 1280 x 720 is 1280 x 720, and scale 2 gives
  // 640 x 360. In the row with sides minimised apart, 3840 x 1600 and 1920 x 2160 give 1920 x
  // 1600, a size neither source has. The row with several sources expects 3 although the smallest
  // source equals the chosen frame: the equal-size result 5 is for a single source. With no
  // sources and no chosen size the desired size stays unset, yet the scale factor is still
  // recorded.
  const Case cases[] = {
      {"scale over mixed sizes", 0, 2, 0, 0, {{1920, 1080}, {1280, 720}}, 640, 360, 0, 2.0},
      {"specific equal to the one source", 1, 0, 1920, 1080, {{1920, 1080}}, 1920, 1080, 5, 1.0},
      {"specific above the one source, cut: the frame chosen", 1, 0, 1920, 1080, {{1280, 720}}, 1920, 1080, 3, 1.0},
      {"specific with two sources", 1, 0, 1920, 1080, {{1920, 1080}, {1920, 1080}, {3840, 2160}}, 1920, 1080, 3, 1.0},
      {"width and height minimised apart", 0, 0, 0, 0, {{3840, 1600}, {1920, 2160}}, 1920, 1600, 3, 1.0},
      {"specific without any source size", 1, 0, 1280, 720, {{0, 0}}, 1280, 720, 3, 1.0},
      {"scale without any source size", 0, 2, 0, 0, {}, kAVCUnsetConversionValue, kAVCUnsetConversionValue, 0, 2.0},
  };
  // Set once for the whole table, so a row expecting 3 shows this value coming through and a row
  // expecting 0 or 5 shows a size rule overriding it.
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
    // A fatal check, since the lines after it dereference the record.
    ASSERT_TRUE(video);
    EXPECT_EQ(video->desiredWidth, c.desiredWidth);
    EXPECT_EQ(video->desiredHeight, c.desiredHeight);
    EXPECT_EQ(video->resizeType, c.resizeType);
    EXPECT_EQ(video->scaleFactor, c.scaleFactor);
  }
  // A negative width and the largest 64-bit one are both refused as expressed dimensions, so
  // neither end of the signed range can turn into a frame size.
  preset_->setExpressedDimensionsWidth(-1280);
  EXPECT_FALSE(CT5Preset::presetHasValidExpressedDimensions(*preset_));
  preset_->setExpressedDimensionsWidth(INT64_MAX);
  EXPECT_FALSE(CT5Preset::presetHasValidExpressedDimensions(*preset_));
  // With the aspect not preserved and neither a chosen size nor a scale, the resize type falls
  // back to 0, although the preservation type is still 3 from the table above.
  preset_->setPreserveAspectRatio(false);
  preset_->setDimensionType(0);
  preset_->setDimensionsScaleFactor(0);
  EXPECT_EQ(Build({Source(1280, 720)})->videoConversionOptions()->resizeType, 0);

  // Four files go in and two sizes come out. The source without dimensions is passed over, the
  // second 1920 x 1080 is dropped as a duplicate, and the rest keep the order in which they first
  // appear.
  std::vector<std::pair<double, double>> seen;
  CT5Preset::enumerateUniqueNativeVideoDimensionsFoundInListOfMediaFiles(
      {Source(1920, 1080), Source(0, 0), Source(1920, 1080), Source(1280, 720)},
      [&](double w, double h) { seen.emplace_back(w, h); });
  EXPECT_EQ(seen, (std::vector<std::pair<double, double>>{{1920, 1080}, {1280, 720}}));
}

// A letterbox or crop frame is the one chosen, whatever the source's size.
TEST_F(CT5PresetConversionOptionsTest, LetterboxAndCropFramesAreTheOnesChosen) {
  // The resize type is both input and expected output here: the type set on the preset has to come
  // back unchanged along with the frame.
  struct Case {
    const char* name;
    int64_t resizeType;
    double sourceWidth, sourceHeight;
    uint64_t desiredWidth, desiredHeight;
  };
  // A 640 x 360 source is as wide as the 640 x 480 frame but not as high, so the equal-size rule
  // of the previous test must not apply. The 320 x 180 source shows that a frame larger than the
  // picture is not shrunk to it either.
  const Case cases[] = {
      {"letterbox of a source as wide as the frame", 2, 640, 360, 640, 480},
      {"letterbox of a larger source", 2, 1920, 1080, 640, 480},
      {"letterbox of a source half the frame", 2, 320, 180, 640, 480},
      {"crop of a source as wide as the frame", 3, 640, 360, 640, 480},
      {"crop of a larger source", 3, 1920, 1080, 640, 480},
  };
  preset_->setDimensionType(1);
  preset_->setExpressedDimensionsWidth(640);
  preset_->setExpressedDimensionsHeight(480);
  preset_->setPreserveAspectRatio(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    preset_->setAspectRatioPreservationType(c.resizeType);
    const auto video = Build({Source(c.sourceWidth, c.sourceHeight)})->videoConversionOptions();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->desiredWidth, c.desiredWidth);
    EXPECT_EQ(video->desiredHeight, c.desiredHeight);
    EXPECT_EQ(video->resizeType, c.resizeType);
  }
}

// Covers how the frame rate type, the specific rate, the typed text and the separate restriction
// switch combine into an output rate and a half-step flag. An invalid output rate means that the
// options state none, so the source's rate, or half of it, is used.
TEST_F(CT5PresetConversionOptionsTest, FrameRateChoicesGiveTheOutputRate) {
  struct Case {
    const char* name;
    // The type decides which input counts: Specific reads the rate code, while Custom and Restrict
    // read the text. The other inputs are set too but must not affect the result.
    int64_t type;
    double specific;  // rate of the specific item; 0 for none
    const char* text;
    // A switch apart from the Restrict type: it caps whatever the type gives at the rate in the
    // text.
    bool predefinedRestriction;
    double sourceRate;  // 0: the source states none
    // The first number over the third is the rate: 30000 over 1001 is 29.97 and 24000 over 1000 is
    // 24.
    AVMFramesPerSeconds output;
    bool halfStep;
  };
  // A custom text of 0 is raised to one picture a second. A restriction takes effect only below a
  // known source rate: 24 under 50 gives 24, while 60 over 50, or an unknown source, states no
  // rate. Half step is compared after halving: 60 becomes 30, which a cap of 24 replaces, clearing
  // the half-step flag, whereas a cap of 30 is not exceeded, so half step stays.
  const Case cases[] = {
      {"the source's rate", kCT5FrameRateMatchSource, 0, "30", false, 50, kInvalidFramesPerSeconds, false},
      {"half step", kCT5FrameRateHalfStep, 0, "30", false, 50, kInvalidFramesPerSeconds, true},
      {"custom", kCT5FrameRateCustom, 0, "24", false, 50, {24000, 1000, 1000}, false},
      {"custom below one", kCT5FrameRateCustom, 0, "0", false, 50, {1000, 1000, 1000}, false},
      {"specific NTSC", kCT5FrameRateSpecific, 29.97, "30", false, 50, {30000, 1000, 1001}, false},
      {"restricted below the source", kCT5FrameRateRestrict, 0, "24", false, 50, {24000, 1000, 1000}, false},
      {"restricted above the source", kCT5FrameRateRestrict, 0, "60", false, 50, kInvalidFramesPerSeconds, false},
      {"restricted, source rate unknown", kCT5FrameRateRestrict, 0, "24", false, 0, kInvalidFramesPerSeconds, false},
      {"a predefined restriction caps the source",
       kCT5FrameRateMatchSource,
       0,
       "30",
       true,
       59.94,
       {30000, 1000, 1000},
       false},
      {"a predefined restriction caps half step", kCT5FrameRateHalfStep, 0, "24", true, 60, {24000, 1000, 1000}, false},
      {"half step under a predefined restriction", kCT5FrameRateHalfStep, 0, "30", true, 60, kInvalidFramesPerSeconds,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    preset_->setFrameRateType(c.type);
    // Rows without a specific rate write 0, which also clears the code left by the NTSC row before
    // the later rows run.
    preset_->setCustomVideoFrameRate(c.specific > 0 ? AVMFrameRate::videoFrameRateFromFloatingPointRate(c.specific)
                                                    : 0);
    preset_->setCustomFPSText(c.text);
    preset_->setRestrictFPS(c.predefinedRestriction);
    auto source = Source(1920, 1080);
    if (c.sourceRate > 0) {
      // The rate is added through the dictionary the file detail hands out, after the detail was
      // made. When the row gives 0 the key stays absent, which is a different case from a stated
      // rate of zero.
      source->metadata()->set(kHDFMediaMetadataFrameRate,
                              Value(AVMFrameRate::videoFrameRateFromFloatingPointRate(c.sourceRate)));
    }
    const auto video = Build({source})->videoConversionOptions();
    EXPECT_EQ(video->outputFPS, c.output);
    EXPECT_EQ(video->halfStepConversion, c.halfStep);
  }
}

// Follows single choices into the records they belong to: crop anchor, colour range and bit depth
// on the video side, then sample rate, sample size and channel count on both audio essences.
TEST_F(CT5PresetConversionOptionsTest, CropAnchorBitDepthRangeAndAudioChoicesReachTheRecord) {
  preset_->setVideoCropAnchor(33);
  preset_->setH264ColorRangeIndex(1);
  auto video = Build({Source(1920, 1080)})->videoConversionOptions();
  EXPECT_EQ(video->cropAnchor, 33);
  // The bit depth has not been touched yet, so this is the result for a new preset: the record
  // leaves the depth open.
  EXPECT_EQ(video->desiredOutputBitDepth, kAVCUnsetConversionValue) << "automatic";
  ASSERT_TRUE(video->colorPrimariesDictionary());
  EXPECT_TRUE(video->colorPrimariesDictionary()->boolForKey(kAVMEncoderFullRangeVideoKey));
  // Depth: the bit-depth menu, else ProRes 422's own ten-bit choice.
  struct Depth {
    const char* codec;
    int64_t menu;
    uint64_t proRes422Index;
    uint64_t expected;
  };
  // With the menu at -2 the ProRes 422 index decides, so index 1 gives 10. With the menu at 8 the
  // same index loses and 8 is written. For ProRes 4444 the index has no effect, so -2 with index 1
  // leaves the depth unset.
  const Depth depths[] = {{kCT5ProRes422HQId, 10, 0, 10},
                          {kCT5ProRes422Id, -2, 1, 10},
                          {kCT5ProRes422Id, 8, 1, 8},
                          {kCT5ProRes4444Id, 16, 0, 16},
                          {kCT5ProRes4444Id, -2, 1, kAVCUnsetConversionValue}};
  for (const Depth& d : depths) {
    SCOPED_TRACE(std::string(d.codec) + " " + std::to_string(d.menu));
    preset_->setSelectedVideoCodecId(std::string(d.codec));
    preset_->setVideoBitDepth(d.menu);
    preset_->setProRes422BitDepthIndex(d.proRes422Index);
    video = Build({Source(1920, 1080)})->videoConversionOptions();
    EXPECT_EQ(video->desiredOutputBitDepth, d.expected);
    // The H.264 range index is still 1 from the start of the test. The dictionary is missing
    // because of the codec, not because the choice was cleared.
    EXPECT_FALSE(video->colorPrimariesDictionary()) << "the range is H.264's only";
  }

  // The depth loop leaves ProRes 4444 selected, so the codec is put back before the sound is
  // examined.
  preset_->setSelectedVideoCodecId(std::string(kCT5H264Id));
  preset_->setSelectedAudioFormatType(kCT5AudioFormatLPCM);
  preset_->setSelectedAudioSampleRate(96000);
  preset_->setSelectedAudioSampleSize(24);
  preset_->setSelectedAudioChannelCount(1);
  const auto audio = Build({Source(1920, 1080)})->audioConversionOptions();
  EXPECT_EQ(audio->convertedSampleRate, 96000u);
  EXPECT_EQ(audio->convertedNumberOfChannels, 1u);
  const auto essence = std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(audio->outputEssence());
  // Both conditions guard the next line: the essence must be of the platform's kind, and it must
  // carry a format description to take the stream description from.
  ASSERT_TRUE(essence && essence->audioFormatDescription());
  const auto* asbd = essence->audioFormatDescription()->streamBasicDescription();
  ASSERT_TRUE(asbd);
  EXPECT_EQ(asbd->mSampleRate, 96000.0);
  EXPECT_EQ(asbd->mChannelsPerFrame, 1u);
  EXPECT_EQ(asbd->mBitsPerChannel, 24u);
  // One channel of 24 bits is 3 bytes a frame, packed with no padding to 4.
  EXPECT_EQ(asbd->mBytesPerFrame, 3u);
  // The FFmpeg road's sound takes the rate and count too.
  preset_->setSelectedVideoCodecId(std::string(kCT5MPEG4Id));
  // Choosing MPEG-4 changes the type of essence, so the cast itself proves that the options moved
  // to the FFmpeg side while the audio fields of the preset stayed as they were.
  const auto ffmpeg = std::dynamic_pointer_cast<FFMAudioMediaEssence>(
      Build({Source(1920, 1080)})->audioConversionOptions()->outputEssence());
  ASSERT_TRUE(ffmpeg);
  EXPECT_EQ(ffmpeg->sampleRate(), 96000);
  EXPECT_EQ(ffmpeg->channels(), 1);
}

// What the editor shows of a preset's sound is what the options write.
TEST_F(CT5PresetConversionOptionsTest, AudioOutputOfAPresetIsWhatItsOptionsWrite) {
  struct Case {
    const char* codec;
    // A value of -1 means that the preset makes no choice for that field.
    int64_t format, rate, size, channels;
    // Mind the order when adding rows: this record lists rate, channels, size, while the inputs
    // above list rate, size, channels.
    CT5PresetAudioOutput expected;
  };
  // On the platform road MP3 gives the same result as the native format: no essence, and zeros in
  // the summary. Linear PCM with nothing chosen becomes 44100 Hz, 2 channels, 32 bits. On the
  // FFmpeg road the video codec decides the sound format, so MPEG-4 reports AAC although linear
  // PCM was selected, and zeros there mean that the value is left open.
  const Case cases[] = {
      {kCT5H264Id, kCT5AudioFormatNative, -1, -1, -1, {-1, 0, 0, 0, false}},
      {kCT5H264Id, kCT5AudioFormatMP3, -1, -1, -1, {-1, 0, 0, 0, false}},
      {kCT5H264Id, kCT5AudioFormatLPCM, -1, -1, -1, {kCT5AudioFormatLPCM, 44100, 2, 32, false}},
      {kCT5H264Id, kCT5AudioFormatLPCM, 96000, 24, 1, {kCT5AudioFormatLPCM, 96000, 1, 24, false}},
      {kCT5ProRes422Id, kCT5AudioFormatAAC, 48000, -1, 2, {kCT5AudioFormatAAC, 48000, 2, 0, false}},
      {kCT5MPEG4Id, kCT5AudioFormatLPCM, -1, -1, -1, {kCT5AudioFormatAAC, 0, 0, 0, true}},
      {kCT5MPEG2Id, kCT5AudioFormatNative, 48000, -1, 1, {kCT5AudioFormatMP2, 48000, 1, 0, true}},
      // Linear PCM through FFmpeg: each track's own size, or the one chosen.
      {kCT5DigitalVideoId, kCT5AudioFormatNative, -1, -1, -1, {kCT5AudioFormatLPCM, 0, 0, 0, true}},
      {kCT5AvidDNxHDId, kCT5AudioFormatNative, -1, 24, -1, {kCT5AudioFormatLPCM, 0, 0, 24, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.format));
    preset_->setSelectedVideoCodecId(std::string(c.codec));
    preset_->setSelectedAudioFormatType(c.format);
    preset_->setSelectedAudioSampleRate(c.rate);
    preset_->setSelectedAudioSampleSize(c.size);
    preset_->setSelectedAudioChannelCount(c.channels);
    // Taken from the preset's fields before the options are built, so the summary does not rest on
    // an essence that this row's build has yet to write.
    const CT5PresetAudioOutput shown = CT5Preset::audioOutputOfPreset(*preset_);
    EXPECT_EQ(shown.format, c.expected.format);
    EXPECT_EQ(shown.sampleRate, c.expected.sampleRate);
    EXPECT_EQ(shown.channels, c.expected.channels);
    EXPECT_EQ(shown.sampleSize, c.expected.sampleSize);
    EXPECT_EQ(shown.ffmpegRoad, c.expected.ffmpegRoad);
    const auto essence = Build({Source(1920, 1080)})->audioConversionOptions()->outputEssence();
    if (c.expected.ffmpegRoad) {
      const auto ffmpeg = std::dynamic_pointer_cast<FFMAudioMediaEssence>(essence);
      ASSERT_TRUE(ffmpeg);
      // A rate of 0 in the summary promises nothing, so there is nothing to compare. The rows that
      // state a rate also state a channel count, which is why both checks share this condition.
      if (c.expected.sampleRate > 0) {
        EXPECT_EQ(ffmpeg->sampleRate(), c.expected.sampleRate);
        EXPECT_EQ(ffmpeg->channels(), c.expected.channels);
      }
      if (c.expected.format == kCT5AudioFormatLPCM) {
        // 0x10000 and 0x1000C: signed little-endian 16 and 24-bit PCM.
        EXPECT_EQ(ffmpeg->codecId(), c.expected.sampleSize == 24 ? 0x1000C : 0x10000);
        // When no size is chosen the codec is still the 16-bit one, but the bit depth stays unset,
        // which keeps the row's open size visible in the essence.
        EXPECT_EQ(ffmpeg->bitDepth(), c.expected.sampleSize > 0 ? c.expected.sampleSize : kAVMUnsetEssenceValue);
      }
    } else if (c.expected.format == kCT5AudioFormatNative) {
      // No essence at all is how the options say that the sound is not to be given a new format.
      EXPECT_FALSE(essence) << "the source's sound";
    } else {
      const auto platformEssence = std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(essence);
      ASSERT_TRUE(platformEssence && platformEssence->audioFormatDescription());
      const auto* asbd = platformEssence->audioFormatDescription()->streamBasicDescription();
      ASSERT_TRUE(asbd);
      EXPECT_EQ(asbd->mSampleRate, double(c.expected.sampleRate));
      EXPECT_EQ(asbd->mChannelsPerFrame, uint32_t(c.expected.channels));
      // AAC has no fixed number of bits per sample, so its row carries 0 and the comparison is
      // left out.
      if (c.expected.sampleSize > 0) {
        EXPECT_EQ(asbd->mBitsPerChannel, uint32_t(c.expected.sampleSize));
      }
    }
  }
}

// The built-in device presets restrict the size to the one their stored
// options name: a larger picture is fitted inside it at its own aspect.
TEST_F(CT5PresetConversionOptionsTest, APredefinedSizeRestrictionFitsThePictureInsideItsSize) {
  // Uses a preset from the manager because its stored options bring both restrictions along. The
  // fixture's own preset is not involved in this test.
  auto device = CT5PresetManager::iPad1Preset();
  ASSERT_TRUE(device->restrictFrameDimensions());
  struct Case {
    double width, height;
    uint64_t desiredWidth, desiredHeight;
  };
  // The limit is 1280 x 720. A 1440 x 1080 source is limited by its height: 720 over 1080 is two
  // thirds, and two thirds of 1440 is 960. The 640 x 360 source already fits and keeps its size,
  // so the restriction shrinks but does not enlarge.
  const Case cases[] = {{1920, 1080, 1280, 720}, {1440, 1080, 960, 720}, {3840, 2160, 1280, 720}, {640, 360, 640, 360}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    // Each build gets a copy of the device preset, because building writes into the records a
    // preset stores and the next row needs the original limit.
    const auto video =
        CT5Preset::conversionOptionsForPreset(device->copy(), {Source(c.width, c.height)})->videoConversionOptions();
    EXPECT_EQ(video->desiredWidth, c.desiredWidth);
    EXPECT_EQ(video->desiredHeight, c.desiredHeight);
  }
  // Its frame-rate restriction caps a faster source at 30.
  auto source = Source(1920, 1080);
  source->metadata()->set(kHDFMediaMetadataFrameRate, Value(AVMFrameRate::videoFrameRateFromFloatingPointRate(59.94)));
  EXPECT_EQ(CT5Preset::conversionOptionsForPreset(device->copy(), {source})->videoConversionOptions()->outputFPS,
            (AVMFramesPerSeconds{30000, 1000, 1000}));
  // Without a source size the stored size is the frame the picture fits in.
  const auto unsized = CT5Preset::conversionOptionsForPreset(device->copy(), {})->videoConversionOptions();
  // With no source there is no aspect to fit, so the limit itself is handed on with resize type 4,
  // and the fitting is left to whoever knows the picture's size.
  EXPECT_EQ(unsized->desiredWidth, 1280u);
  EXPECT_EQ(unsized->resizeType, 4);
}

// Resize type 4 fits the picture inside the chosen frame without bars: the output takes the
// source's shape, so one of its sides may be smaller than the preset says.
TEST_F(CT5PresetConversionOptionsTest, FitGivesTheSourcesAspectInsideTheChosenSize) {
  preset_->setDimensionType(1);
  preset_->setExpressedDimensionsWidth(640);
  preset_->setExpressedDimensionsHeight(480);
  preset_->setAspectRatioPreservationType(4);
  struct Case {
    double width, height;
    uint64_t desiredWidth, desiredHeight;
  };
  // The smaller of the two ratios wins. For 1080 x 1920 these are 640 over 1080 and 480 over 1920;
  // the second is 0.25, giving 270 x 480. For 720 x 576 the height ratio 0.833 gives 600 x 480.
  // The 1440 x 1080 source has the frame's own shape and fills it.
  const Case cases[] = {{1920, 1080, 640, 360}, {1440, 1080, 640, 480}, {1080, 1920, 270, 480}, {720, 576, 600, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto video = Build({Source(c.width, c.height)})->videoConversionOptions();
    EXPECT_EQ(video->desiredWidth, c.desiredWidth);
    EXPECT_EQ(video->desiredHeight, c.desiredHeight);
    EXPECT_EQ(video->resizeType, 4);
  }
}

TEST_F(CT5PresetConversionOptionsTest, AnchorCellsMapToAnchorBits) {
  // The cells of a three by three grid are counted along the rows. Each value adds a row bit (8,
  // 16 or 32) to a column bit (1, 2 or 4): index 5 is the second row and third column, 16 plus 4,
  // so 20. Indexes 9 and 10 lie outside the grid and fall back to the centre, 18.
  const AVCOverlayAnchorType expected[] = {9, 10, 12, 17, 18, 20, 33, 34, 36, 18, 18};
  for (uint64_t index = 0; index < std::size(expected); ++index) {
    EXPECT_EQ(CT5Preset::anchorTypeForIndex(index), expected[index]) << index;
  }
}

// The engine depends on the codec and the extension together. H.264 appears twice for this reason:
// index 0 stays with the platform encoder, index 1 goes to FFmpeg.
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
    // The codec is selected before the extension, as the index is looked up in that codec's own
    // extension menu.
    preset_->updateSelectedExtensionForVideoCodecId(c.codecId, c.extensionIndex);
    const auto options = Build({Source(1920, 1080)});
    const auto video = options->videoConversionOptions();
    const CT5FFmpegOutput* road = CT5FFmpegOutputForCodecId(c.codecId);
    // A table row exists for H.264 even when the platform encoder is used, so finding a row does
    // not by itself mean the FFmpeg road. The check is fatal because the FFmpeg cases read through
    // this pointer. The comparison is by content, since one side is a std::string.
    ASSERT_EQ(road != nullptr, c.codecId != std::string(kCT5ProRes422Id));
    EXPECT_EQ(options->otherConversionOptions()->stringForKey(kAVMPreferredExtensionKey),
              c.ffmpeg ? road->extension : "mov");
    if (c.ffmpeg) {
      const auto essence = std::dynamic_pointer_cast<FFMVideoMediaEssence>(video->outputEssence());
      ASSERT_TRUE(essence);
      EXPECT_EQ(essence->codecId(), road->videoCodec);  // the codec the preset names
      // Sound and picture must change engine together, so the audio essence is checked against the
      // same table row.
      const auto audio =
          std::dynamic_pointer_cast<FFMAudioMediaEssence>(options->audioConversionOptions()->outputEssence());
      ASSERT_TRUE(audio);
      EXPECT_EQ(audio->codecId(), road->audioCodec);
    } else {
      const auto essence = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(video->outputEssence());
      ASSERT_TRUE(essence);
      EXPECT_EQ(essence->videoCodecType(), preset_->selectedVideoCodecCode());
      // The fallback text matches no codec, so a missing codec fails as a mismatch instead of
      // throwing.
      EXPECT_EQ(essence->videoCodec(), preset_->selectedAppleVideoCodec().value_or("?"));
      EXPECT_EQ(essence->fileType(), platform::kAVFileTypeQuickTimeMovie);
    }
  }
}

// Each codec identifier the FFmpeg road writes gives, through the list road
// of the transcode service, the codec and container of its row with sound
// (ffprobe on the file).
TEST_F(CT5PresetConversionOptionsTest, FFmpegRoadWritesTheCodecAndContainerOfTheTable) {
  // Needed before a distributed task is made and run on this road. This test calls the road
  // directly in its own process, with no service launched.
  ORVMediaListConversionRoad::registerArchivableClasses();
  vardelune_testing::TemporaryFolder folder;
  const std::string source = folder.file("source.mov");
  // The picture is 720 x 576 at 25 fps because DV takes fixed rasters and rates, and this PAL one
  // serves the other codecs of the table as well. One second with a tone gives the file both kinds
  // of stream.
  ASSERT_TRUE(vardelune_testing::RunFFmpeg({"-f", "lavfi", "-i", "testsrc=size=720x576:rate=25:duration=1", "-f",
                                            "lavfi", "-i", "sine=sample_rate=48000:duration=1", "-c:v", "libx264",
                                            "-c:a", "pcm_s16le", source}));
  // The same utility serves as both utility lists of the file detail, and it also supplies the
  // metadata below.
  const HDFUtilityList utility{HDFAppleAVUtility::sharedInstance()};
  struct Case {
    const char* codecId;
    uint64_t extensionIndex;
    const char* video;
    const char* audio;
    const char* format;
  };
  // The last column is looked for inside ffprobe's format name, which for QuickTime and MPEG-4 is
  // a comma-separated family such as "mov,mp4,m4a,3gp,3g2,mj2".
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
    // The metadata comes from a real reading of the file, unlike the hand-made sources above,
    // because this time the conversion has to open and decode it.
    auto metadata = std::make_shared<Dictionary>(HDFAppleAVUtility::sharedInstance()->metadataDictionaryForFileAtURL(
        platform::URL::fileURLWithPath(source), nullptr));
    auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(source, utility, utility, metadata);
    const auto options = Build({detail});
    // The task takes a list of lists of sources. One list with one source makes a task that must
    // end with a single output path.
    auto task = CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
        std::string("taskId"), std::string("app"),
        {{CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(detail, nullptr, nullptr)}}, std::nullopt,
        options);
    // Naming the output folder after the codec keeps the results of the loop's rows apart.
    const std::string out = folder.file(c.codecId);
    std::string endPath;
    int ends = 0;
    ORVListRoadHost host;
    host.applicationTempFolder = [&] { return std::optional<std::string>(out); };
    host.setApplicationTempFolder = [](const std::string&) {};
    host.defaultTempFolderPath = [&] { return out; };
    // The folder is removed first for the result as well as for cleanliness: create_directories
    // returns false when the folder already exists, and the host would then report a failure.
    host.createCleanFolderAtPath = [](const std::string& path) {
      std::filesystem::remove_all(path);
      return std::filesystem::create_directories(path);
    };
    host.receivedCancelInstruction = [] { return false; };
    host.updateCompletionPercentageForTask = [](const auto&, double) {};
    // Counts the calls as well as keeping the path, so an end reported twice, or not at all, is
    // caught before the path is used.
    host.conversionTasksEndedForTask = [&](const auto&, const std::string& path, const auto&) {
      ++ends;
      endPath = path;
    };
    ORVMediaListConversionRoad road;
    road.executeConversionListTask(task, host);
    ASSERT_EQ(ends, 1);
    EXPECT_EQ(task->conversionStatus(), kCCSConversionStatusCompleted);
    const auto streams = vardelune_testing::ProbeStreams(endPath);
    // Video and sound and no further stream, in that order; the fatal check protects the two
    // indexed reads below.
    ASSERT_EQ(streams.size(), 2u) << endPath;
    EXPECT_EQ(streams[0].codec, c.video);
    EXPECT_EQ(streams[1].codec, c.audio);
    EXPECT_NE(vardelune_testing::ProbeFormatName(endPath).find(c.format), std::string::npos)
        << vardelune_testing::ProbeFormatName(endPath);
  }
}

// Checks the stream description for each audio format when the preset chooses neither rate, size
// nor channels, then shows where those values come from when the preset already stores an audio
// record.
TEST_F(CT5PresetConversionOptionsTest, AudioFormatTypesGiveTheirStreamDescriptions) {
  struct Case {
    int64_t type;
    uint32_t formatId;  // 0: no essence
    uint32_t bytesPerPacket, framesPerPacket, bitsPerChannel;
  };
  // Linear PCM has one frame to a packet: 2 channels of 32 bits are 64 bits, so 8 bytes. The
  // compressed formats pack 1024 frames and give 0 bytes and 0 bits, since their packets vary in
  // size. The rows with format 0 expect no essence.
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
      // Looks at the uncast pointer. The cast above would also be null for an essence of another
      // type, and this row has to show that there is none.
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
  // The return value is dropped on purpose: what counts is the change that building makes to the
  // record inside the preset.
  Build({});
  const auto essence = std::dynamic_pointer_cast<AVMFoundationAudioMediaEssence>(
      preset_->conversionOptions()->audioConversionOptions()->outputEssence());
  ASSERT_TRUE(essence);
  EXPECT_EQ(essence->sampleRate(), 48000);
  EXPECT_EQ(essence->channels(), 1);
}

// The decision comes from the path, as these sources have no other sign of their kind. One AVCHD
// stream among the sources is enough to turn acceleration off for the whole list, in upper or
// lower case and without the usual card folders.
TEST_F(CT5PresetConversionOptionsTest, GpuIsTurnedOffForAVCHDStreams) {
  EXPECT_TRUE(Build({Source(1920, 1080)})->videoConversionOptions()->gpuAcceleration);
  EXPECT_FALSE(Build({Source(1920, 1080), Source(1920, 1080, "/card/PRIVATE/AVCHD/BDMV/STREAM/00001.MTS")})
                   ->videoConversionOptions()
                   ->gpuAcceleration);
  EXPECT_FALSE(Build({Source(1920, 1080, "/card/00001.mts")})->videoConversionOptions()->gpuAcceleration);
  // With a plain source the preset's own switch still decides, so the path rule can turn
  // acceleration off but is not the sole way to do so.
  preset_->setUseGPUAcceleration(false);
  EXPECT_FALSE(Build({Source(1920, 1080)})->videoConversionOptions()->gpuAcceleration);
}

// Leaving out the picture removes the video record yet keeps the container extension and the
// sound. Leaving out the sound removes the audio record too. A preset without any conversion
// options yields a null result, which callers must expect.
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

// One preset collects settings step by step, so each block also relies on what the earlier ones
// left set.
TEST_F(CT5PresetConversionOptionsTest, BitRateProfileColourAndLookUpTable) {
  preset_->setRestrictVideoDataRate(true);
  preset_->setRestrictedDataRateValue(Value(5000));
  // The profile is stored per codec identifier, so the entry counts because H.264 is the selected
  // codec.
  preset_->setSelectedVideoProfileRegistry(Dictionary{{kCT5H264Id, Value("H264_High_4_1")}});
  preset_->setSelectedColorPrimaries(std::string(platform::kColorPrimaries_SMPTE_C));
  const std::string lut = testing::TempDir() + "preset-look.cube";
  // An empty file is enough here: building the options needs the file to exist and does not read a
  // table from it.
  std::FILE* f = std::fopen(lut.c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  preset_->setColorLUTPath(lut);
  preset_->setUseColorLUTFile(true);

  auto video = Build({Source(1920, 1080)})->videoConversionOptions();
  // The preset holds 5000 in units of 1024 bits, so the record gets 5,120,000 bits a second.
  EXPECT_EQ(video->outputBitRate, 5000u * 1024u);
  EXPECT_TRUE(video->useCustomOutputBitRate);
  EXPECT_TRUE(video->useExplicitVideoProfile);
  EXPECT_EQ(video->videoProfile(), std::optional<std::string>("H264_High_4_1"));
  EXPECT_EQ(video->colorCorrectionFileURL().path(), lut);
  // The whole dictionary is compared, so this also shows that SMPTE C brings its primaries and
  // matrix but no transfer function entry.
  EXPECT_EQ(video->colorPrimariesDictionary(),
            std::optional<Dictionary>(Dictionary{{kAVMEncoderColorPrimariesKey, Value("SMPTE_C")},
                                                 {kAVMEncoderYCbCrMatrixKey, Value("ITU_R_601_4")}}));

  preset_->setSelectedColorPrimaries(std::string(platform::kColorPrimaries_ITU_R_709_2));
  EXPECT_EQ(
      Build({})->videoConversionOptions()->colorPrimariesDictionary()->stringForKey(kAVMEncoderTransferFunctionKey),
      "ITU_R_709_2");
  // A gamma level and a named transfer function exclude each other: turning gamma on adds its key
  // and takes the transfer function of the 709 choice out.
  preset_->setUseGammaCorrection(true);
  preset_->setGammaCorrectionValue(2.4);
  video = Build({})->videoConversionOptions();
  EXPECT_EQ(video->colorPrimariesDictionary()->doubleForKey(kAVMEncoderGammaLevelKey), 2.4);
  EXPECT_FALSE(video->colorPrimariesDictionary()->contains(kAVMEncoderTransferFunctionKey));
  // Primaries without a known set of entries give no dictionary at all, even though the gamma
  // correction from the step before is still on.
  preset_->setSelectedColorPrimaries(std::string("P3_D65"));
  EXPECT_FALSE(Build({})->videoConversionOptions()->colorPrimariesDictionary());

  // The path and the switch stay set on the preset and just the file goes away, so the next build
  // shows that existence is looked up at build time.
  std::remove(lut.c_str());
  EXPECT_FALSE(Build({})->videoConversionOptions()->colorCorrectionFileURL().isValid());
}

// Builds the overlays up on one preset: timecode, its track and text first, then the image, and
// last the fallbacks used when a start timecode or a source name is missing.
TEST_F(CT5PresetConversionOptionsTest, OverlaysFromTheTimecodeAndTextSettings) {
  EXPECT_FALSE(Build({Source(1920, 1080)})->videoConversionOptions()->overlayOptions());

  preset_->setOverlayATimecodeSequence(true);
  preset_->setAddQTTimecodeTrack(true);
  // The anchor indexes used in this test are cells of the grid tested above: 8 becomes 36, 0
  // becomes 9 and 5 becomes 20.
  preset_->setTimecodeOverlayAnchorIndex(8);
  auto tc = CT5PresetTimecodeInterface::timecodeInterface();
  tc->setTcValueSource(3);
  // Frame 40 cannot occur at 25 frames a second. It stands for a timecode counted at twice the
  // rate, and the frame number is halved to 20 while hours, minutes and seconds stay.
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
  // The text comes from the source's file name without folder and extension.
  EXPECT_EQ(text->overlayText(), std::optional<std::string>("A001C003"));
  EXPECT_EQ(text->originAnchorType, 9);
  EXPECT_FALSE(text->includeBackgroundColor());
  EXPECT_EQ(text->textAttributes()->stringForKey(kCTFontAttributeName), "Lucida Grande");
  // No error and no empty overlay: an overlay without its input is simply left out, while the
  // others are still built.
  EXPECT_FALSE(overlays->watermakOverlay());  // no image set

  // The image overlay is scaled to the width the preset gives.
  const std::string logo = testing::TempDir() + "preset-logo.png";
  ASSERT_TRUE(testing_overlay::WritePNG(logo, 400, 100));
  preset_->setOverlayWatermarkImage(true);
  preset_->setWatermarkImageURL(platform::URL::fileURLWithPath(logo));
  // The width is given as text. The logo is 400 pixels wide, so 200 gives a scale factor of 0.5,
  // and the same factor applies to the height.
  preset_->setWatermarkImageWidth(std::string("200"));
  preset_->setWatermarkImageAnchorIndex(5);
  const auto image = Build({})->videoConversionOptions()->overlayOptions()->watermakOverlay();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->scaleFactor, 0.5);
  EXPECT_EQ(image->originAnchorType, 20);
  EXPECT_EQ(image->imageFileURL().path(), logo);
  // The image is deleted while the preset still points at it, which must drop this overlay without
  // disturbing the rest.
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

// --- every editor choice reaches the file ---

namespace {

namespace fs = std::filesystem;
using vardelune_testing::CountPixelsNear;
using vardelune_testing::DecodePictureAsRGB;
using vardelune_testing::ProbeStreamFields;
using vardelune_testing::RGBPicture;

// The sources of the road test, made by the `ffmpeg` command once per run.
enum class RoadSource {
  // 1280 x 720 at 50 fps, one second: a green picture with a red band down
  // its left side and a blue one down its right (200 pixels each), and a
  // 440 Hz tone as 48 kHz stereo AAC, timecode 01:00:00:00.
  bands,
  // 1280 x 720 at 25 fps, 0.4 s of 10-bit 4:2:2 ProRes whose luma rises by
  // 0.68 codes a column: more levels than eight bits hold.
  deepGradient,
  // The bands picture as one second of 50 fps MPEG-2 in an MPEG transport
  // stream, which the FFmpeg reader reads.
  transportStream,
  // Grey 320 x 240 H.264 clips with a tone (kGreyClips).
  thirtyFrames,
  // Two seconds starting at ten hours. At 25 fps this holds 50 pictures, which the rows using it
  // write at 30 fps, so a label counted at the wrong rate differs by the last picture.
  timecodeAt25,
  // Starts ten pictures before a full minute, where drop-frame counting skips labels 00 and 01:
  // after 00:00:59;29 comes 00:01:00;02. A plain count would be two labels off from there on.
  dropFrameTimecode,
  // Twelve pictures after the start the label must wrap from 23:59:59:23 to 00:00:00:00 and not go
  // on to hour 24.
  timecodeBeforeMidnight,
  // A phone's clip: 3.5 s at 30 fps in MPEG-4 whose pictures 1, 2 and 42 to
  // 59 were dropped (85 pictures), each picture as bright as its time is
  // late (luma 16 + 60 per second), with a tone as long as the clip.
  variableRate,
};

// The grey clips: their rate, length and start timecode.
struct GreyClip {
  RoadSource source;
  // Kept as text because the fields are pasted into ffmpeg arguments, which also allows the exact
  // fraction 30000/1001. An empty timecode means that the clip gets none. The semicolon in a
  // timecode asks ffmpeg for drop-frame counting.
  const char *name, *rate, *seconds, *timecode;
};
constexpr GreyClip kGreyClips[] = {
    {RoadSource::thirtyFrames, "thirty.mov", "30", "2", ""},
    {RoadSource::timecodeAt25, "tc25.mov", "25", "2", "10:00:00:00"},
    {RoadSource::dropFrameTimecode, "df.mov", "30000/1001", "1", "00:00:59;20"},
    {RoadSource::timecodeBeforeMidnight, "midnight.mov", "24000/1001", "1", "23:59:59:12"},
};

// Returns the path of a source and makes the file on the first request. The lock is held while
// ffmpeg runs, so two callers cannot make the same file twice. The returned reference stays valid
// as the map grows, because std::map does not move its elements. The static folder keeps the files
// until the process ends.
const std::string& RoadSourcePath(RoadSource source) {
  static vardelune_testing::TemporaryFolder folder;
  static std::map<RoadSource, std::string> made;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto found = made.find(source); found != made.end()) return found->second;
  std::string path;
  std::vector<std::string> arguments;
  if (source == RoadSource::bands) {
    path = folder.file("bands.mov");
    arguments = {"-f",
                 "lavfi",
                 "-i",
                 "color=c=0x10A010:s=1280x720:r=50:d=1,drawbox=x=0:y=0:w=200:h=720:color=0xE01010:t=fill,"
                 "drawbox=x=1080:y=0:w=200:h=720:color=0x1010E0:t=fill",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=frequency=440:sample_rate=48000:duration=1",
                 "-ac",
                 "2",
                 "-c:v",
                 "libx264",
                 "-pix_fmt",
                 "yuv420p",
                 "-c:a",
                 "aac",
                 "-timecode",
                 "01:00:00:00",
                 path};
  } else if (const auto grey = std::find_if(std::begin(kGreyClips), std::end(kGreyClips),
                                            [&](const GreyClip& clip) { return clip.source == source; });
             grey != std::end(kGreyClips)) {
    // This name hides the static map of the same name inside the branch; the map is in view again
    // after it.
    const GreyClip& made = *grey;
    path = folder.file(made.name);
    arguments = {
        "-f",   "lavfi",   "-i",       std::string("color=c=0x808080:s=320x240:r=") + made.rate + ":d=" + made.seconds,
        "-f",   "lavfi",   "-i",       std::string("sine=frequency=440:sample_rate=48000:duration=") + made.seconds,
        "-c:v", "libx264", "-pix_fmt", "yuv420p",
        "-c:a", "aac"};
    // ffmpeg applies an option to the next file named, so the timecode has to go in before the
    // output path.
    if (*made.timecode) arguments.insert(arguments.end(), {"-timecode", made.timecode});
    arguments.push_back(path);
  } else if (source == RoadSource::variableRate) {
    path = folder.file("phone.mp4");
    // The filter makes 105 pictures, and select drops 2 and then 18 of them, leaving 85.
    // Passthrough keeps the original times, so the gaps stay in the file; with a constant output
    // rate ffmpeg would fill them with repeats and the source would lose its purpose.
    arguments = {"-f",
                 "lavfi",
                 "-i",
                 "nullsrc=s=320x240:r=30:d=3.5,format=yuv420p,geq=lum='16+T*60':cb=128:cr=128,"
                 "select='not(between(n\\,1\\,2)+between(n\\,42\\,59))'",
                 "-f",
                 "lavfi",
                 "-i",
                 "sine=frequency=440:sample_rate=48000:duration=3.5",
                 "-fps_mode",
                 "passthrough",
                 "-c:v",
                 "libx264",
                 "-pix_fmt",
                 "yuv420p",
                 "-c:a",
                 "aac",
                 path};
  } else if (source == RoadSource::transportStream) {
    path = folder.file("bands.ts");
    arguments = {"-f",
                 "lavfi",
                 "-i",
                 "color=c=0x10A010:s=1280x720:r=50:d=1,drawbox=x=0:y=0:w=200:h=720:color=0xE01010:t=fill,"
                 "drawbox=x=1080:y=0:w=200:h=720:color=0x1010E0:t=fill",
                 "-c:v",
                 "mpeg2video",
                 "-q:v",
                 "2",
                 path};
  } else {
    path = folder.file("gradient.mov");
    // Luma runs from code 64 to about 934 across the 1280 columns, inside the 10-bit video range.
    // An eight-bit step is four of these codes, or nearly six columns, so a passage through eight
    // bits leaves visible stairs.
    arguments = {"-f",         "lavfi",
                 "-i",         "nullsrc=s=1280x720:r=25:d=0.4,format=yuv422p10le,geq=lum='64+X*0.68':cb=512:cr=512",
                 "-c:v",       "prores_ks",
                 "-profile:v", "3",
                 path};
  }
  std::string error;
  // A failed run is reported but the path is still stored and returned. Later requests get the
  // same path without another attempt, and the tests using it fail when they open it.
  if (!vardelune_testing::RunFFmpeg(arguments, &error)) ADD_FAILURE() << error;
  return made.emplace(source, path).first->second;
}

// The application's own road for one preset: the preset manager holds it as
// its one active preset, the real metadata service analyses the source the
// user adds, the transcode manager builds the task from the preset and the
// real transcode service converts it into the preset's output folder.
class PresetRoad {
 public:
  PresetRoad() {
    HDFRegisterFormatUtilities();
    CCSInternalDistributedTask::registerArchivableClasses();
    defaults_ = std::make_shared<platform::UserDefaults>("test.presetroad", folder_.path());
    // One transcode at a time is enough, since a road carries a single source through a single
    // preset.
    defaults_->setInteger(1, kCT5MaximumConcurrentTranscodesKey);
    defaults_->setInteger(2, "automaticProcessingSelectionIndex");
    defaults_->setBool(false, "mergeVolumesPref");
    defaults_->setBool(false, "mergeSpanPref");
    presets_ = CT5PresetManager::managerWithDefaults(defaults_);
    // Breaks a circle: the analysis manager wants a transcode queue when it is created, but the
    // transcode manager behind that queue needs the finished analysis manager. The deferred queue
    // is handed out now and gets its target in the last step of this constructor.
    auto queue = std::make_shared<CT5DeferredTranscodeQueue>();
    CT5FormatAnalysisEnvironment analysis;
    analysis.defaults = defaults_;
    analysis.transcodeQueue = queue;
    analysis.watchFolders = CT5WatchFolderOperationsForPresetManager(presets_);
    analysis_ = CT5FormatAnalysisManager::create(analysis);
    CT5AppCommunicationEnvironment communication;
    communication.mainQueue = main_;
    communication.defaults = defaults_;
    communication.transcodeQueue = queue;
    communication.formatAnalysis = analysis_;
    communication.presets = std::make_shared<CT5SharedPresetLookupAdapter>(presets_);
    // The services are taken from the build tree, so the tests run the daemons just built and
    // those must exist before the tests start.
    communication.transcodeServicePath = std::string(VARDELUNE_BUILD_DIR) + "/libexec/vardelune/ORVTranscodeDaemon";
    communication.metadataServicePath = std::string(VARDELUNE_BUILD_DIR) + "/libexec/vardelune/ORVMetadataDaemon";
    communication.metadataLookups = 100;
    communication_ = CT5AppCommunicationManager::create(communication);
    // The other half of the circle: the communication manager was created with the analysis
    // manager, so the latter can be told of its launcher only now.
    analysis_->setMetadataServiceLauncher(communication_);
    std::string message;
    // The result is kept because a constructor cannot return it. convert() gives up at once when
    // registration failed instead of waiting out its time limit.
    registered_ = communication_->registerBroadcastConnection(&message);
    EXPECT_TRUE(registered_) << message;
    CT5TranscodeManagerEnvironment transcodes;
    transcodes.defaults = defaults_;
    transcodes.mainQueue = platform::DispatchQueue::serial("road main stand-in");
    transcodes.presets = std::make_shared<CT5TranscodePresetOperationsAdapter>(presets_);
    transcodes.communication = communication_;
    transcodes.formatAnalysis = analysis_;
    transcodes_ = CT5TranscodeManager::create(transcodes);
    // From here on, files that the analysis queues reach the transcode manager. This must happen
    // before convert() starts an analysis.
    queue->setTarget(CT5TranscodeQueueOperationsForManager(transcodes_));
  }
  // A test that timed out or failed may leave a service running. It is ended here, while the
  // manager that knows about it still exists, so that it does not go on working beside the next
  // test.
  ~PresetRoad() { app_control_fakes::KillRunningServicesOfQueuedTranscodes(*transcodes_); }

  // The file the road delivers for the source with the preset as the one
  // active preset; empty (with a failure) when the item did not complete.
  std::string convert(const std::shared_ptr<CT5Preset>& preset, const std::string& source) {
    if (!registered_) return {};
    const std::string output = runtime_.root() + "/output";
    fs::create_directories(output);
    // The output folder and the active flag are set before the manager takes the preset, so they
    // belong to what it takes.
    preset->addListOfPathsToOutputLocations({output});
    preset->setActive(true);
    presets_->copyPresetAndAddToUserDefinedPresets(preset);
    analysis_->analyzeFilePathsForHDMediaFiles({source}, kCT5DiscoveryTypeUser);
    // The steady clock keeps the limit right if the system time changes. Four minutes is a bound
    // for failures; the loop leaves as soon as the item ends.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    CT5RunnableTranscodeRef item;
    while (std::chrono::steady_clock::now() < until) {
      const auto queued = transcodes_->queuedTranscodes();
      // The queue stays empty until the analysis has finished and turned the source into an item,
      // so an empty queue means that it is too early and is no error.
      const int64_t status = queued.empty() ? kCT5ConversionStatusNone : queued[0]->status();
      // Failure and cancellation end the wait as well, so a broken conversion is reported at once
      // with its reason.
      if (status == kCT5ConversionStatusComplete || status == kCT5ConversionStatusFailed ||
          status == kCT5ConversionStatusCanceled) {
        item = queued[0];
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!item) {
      ADD_FAILURE() << "the item did not end in time";
      return {};
    }
    const auto delivered = item->completedFilePaths();
    // Completion alone is not enough: exactly one delivered file is required, as one source and
    // one preset must not produce several or none.
    if (item->status() != kCT5ConversionStatusComplete || delivered.size() != 1) {
      ADD_FAILURE() << "the item ended " << item->status() << ": " << item->failureReason().value_or("");
      return {};
    }
    return delivered[0];
  }

 private:
  // Declared before the managers, so the runtime and the folder exist when these are created and
  // are destroyed after them. The constructor uses the folder for the defaults, and convert() puts
  // its output below the runtime's root.
  vardelune_testing::PrivateRuntime runtime_;
  vardelune_testing::TemporaryFolder folder_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<platform::DispatchQueue> main_ = platform::DispatchQueue::serial("main stand-in");
  std::shared_ptr<CT5PresetManager> presets_;
  std::shared_ptr<CT5FormatAnalysisManager> analysis_;
  std::shared_ptr<CT5AppCommunicationManager> communication_;
  std::shared_ptr<CT5TranscodeManager> transcodes_;
  bool registered_ = false;
};

}  // namespace

namespace {

// A new preset as the editor's "New Preset" makes it, with the codec and the
// extension (index into the codec's extension menu) chosen.
std::shared_ptr<CT5Preset> RoadPreset(const char* codecId, uint64_t extensionIndex) {
  auto preset = CT5Preset::presetWithMoniker("Road");
  preset->setSelectedVideoCodecId(std::string(codecId));
  preset->updateSelectedExtensionForVideoCodecId(codecId, extensionIndex);
  return preset;
}

// A missing field gives -1, which matches none of the sizes, rates or counts expected here. Text
// that is not a number gives 0.
int64_t Integer(const std::map<std::string, std::string>& fields, const char* key) {
  const auto found = fields.find(key);
  return found == fields.end() ? -1 : std::strtoll(found->second.c_str(), nullptr, 10);
}

// A missing field gives a visible marker, so a failure message tells an absent field from an empty
// one.
std::string Text(const std::map<std::string, std::string>& fields, const char* key) {
  const auto found = fields.find(key);
  return found == fields.end() ? std::string("(none)") : found->second;
}

// Codec, size, square pixels, rate and number of pictures of the video.
void ExpectVideo(const std::string& path, const char* codec, int width, int height, const char* rate, int64_t frames) {
  // The last argument asks for the pictures to be counted by decoding; without it nb_read_frames
  // is not there to be compared. That makes the call slower, so callers that need just the
  // description leave it out.
  const auto video = ProbeStreamFields(path, "v:0", true);
  // A fatal check in a helper leaves the helper alone. The row's remaining checks still run.
  ASSERT_FALSE(video.empty()) << path;
  EXPECT_EQ(Text(video, "codec_name"), codec);
  EXPECT_EQ(Integer(video, "width"), width);
  EXPECT_EQ(Integer(video, "height"), height);
  // Square pixels may be stated as 1:1 or not stated at all, and ffprobe spells the latter in more
  // than one way. Any real ratio would mean that a picture was stretched and then corrected by a
  // flag.
  const std::string aspect = Text(video, "sample_aspect_ratio");
  EXPECT_TRUE(aspect == "1:1" || aspect == "N/A" || aspect == "0:1") << "sample aspect " << aspect;
  // The rate is compared as the fraction ffprobe prints, so 30 and 30000/1001 cannot be confused.
  // The count below may be off by one picture, since rate changes round at the end.
  EXPECT_EQ(Text(video, "r_frame_rate"), rate);
  EXPECT_NEAR(double(Integer(video, "nb_read_frames")), double(frames), 1.0);
}

// The source's colours as its own decode shows them.
struct BandColours {
  std::array<uint8_t, 3> left, middle, right;
};
// Takes the colours from the decoded source and not from the numbers in the filter, so what the
// source's own encoding did to them is not blamed on the conversion. Columns 100, 640 and 1180 are
// well inside the three bands. If the source cannot be decoded the colours stay black.
BandColours SourceBandColours() {
  const RGBPicture source = DecodePictureAsRGB(RoadSourcePath(RoadSource::bands), 0);
  BandColours colours{};
  if (source.empty()) return colours;
  auto at = [&](int x) {
    const uint8_t* p = source.at(x, source.height / 2);
    return std::array<uint8_t, 3>{p[0], p[1], p[2]};
  };
  colours = {at(100), at(source.width / 2), at(source.width - 100)};
  return colours;
}

bool Near(const RGBPicture& picture, int x, int y, const std::array<uint8_t, 3>& colour) {
  return vardelune_testing::PixelIsNear(picture.at(x, y), colour[0], colour[1], colour[2]);
}

// Rows [from, to) are black across the whole picture.
bool RowsAreBlack(const RGBPicture& picture, int from, int to) {
  // Counts the near-black pixels and wants the whole area, so a single brighter pixel makes the
  // rows not black. The tolerance of 24 leaves room for compression noise.
  return CountPixelsNear(picture, 0, from, picture.width, to - from, 0, 0, 0, 24) ==
         int64_t(picture.width) * (to - from);
}

// Where the source's picture lies in an output picture: its columns from
// `cutX` on, `cutWidth` of them (of the 1280 of the bands source), scaled
// into `rows` rows from `top` over the whole output width; black above and
// below. Every 16th column of the picture's middle row shows the band its
// source column lies in (columns near a band's edge are not looked at).
struct PictureLayout {
  double cutX, cutWidth;
  int top, rows;
};

void ExpectPictureLayout(const std::string& path, const PictureLayout& layout) {
  const RGBPicture picture = DecodePictureAsRGB(path, 0);
  ASSERT_FALSE(picture.empty());
  const BandColours source = SourceBandColours();
  // Four rows on either side of a bar's edge are left out, as scaling and compression blur it.
  // Without a bar, the outermost two rows must show the picture, which catches a thin black line.
  if (layout.top > 4) {
    EXPECT_TRUE(RowsAreBlack(picture, 0, layout.top - 4)) << "a bar above";
    EXPECT_TRUE(RowsAreBlack(picture, layout.top + layout.rows + 4, picture.height)) << "a bar below";
  } else {
    EXPECT_FALSE(RowsAreBlack(picture, 0, 2)) << "no bar above";
    EXPECT_FALSE(RowsAreBlack(picture, picture.height - 2, picture.height)) << "no bar below";
  }
  // Source columns for each output column: 2 for the letterbox and 1.5 for the crop.
  const double scale = layout.cutWidth / picture.width;
  // Near the top, in the middle and near the bottom of the picture area, so a picture of the wrong
  // height or position fails even when its middle row looks right.
  for (int y : {layout.top + 4, layout.top + layout.rows / 2, layout.top + layout.rows - 5}) {
    for (int x = 2; x < picture.width - 2; x += 16) {
      const double column = layout.cutX + (x + 0.5) * scale;
      // With the crop from the left, output column 130 lies at source column 195.75. That is
      // within 18 of the edge at 200, so it is skipped, while column 114 at 171.75 is compared.
      if (std::abs(column - 200) < 12 * scale || std::abs(column - 1080) < 12 * scale) continue;
      const auto& expected = column < 200 ? source.left : column >= 1080 ? source.right : source.middle;
      EXPECT_TRUE(Near(picture, x, y, expected))
          << "column " << x << ", row " << y << " (source column " << column << ")";
    }
  }
}

// How far the middle row of the output's luma lies from the source's, in
// 10-bit codes (root mean square): a picture that went through eight bits
// differs by about one code, one kept at ten bits by a fraction of one.
double LumaDeviationFromSource(const std::string& path) {
  const auto source = vardelune_testing::DecodePictureLuma10(RoadSourcePath(RoadSource::deepGradient), 0);
  const auto output = vardelune_testing::DecodePictureLuma10(path, 0);
  // An unreadable picture or a different size gives a huge value, so the checks that want a small
  // deviation fail instead of comparing unrelated columns.
  if (source.empty() || output.empty() || source.width != output.width || source.height != output.height) return 1e9;
  double sum = 0;
  // One row is enough because the source's luma depends on the column alone. Rounding to steps of
  // four codes gives a deviation of about 1.15, which is why the rows of the table use limits of
  // 0.5 for ten bits kept and 0.7 for ten bits lost.
  const int row = source.height / 2;
  for (int x = 0; x < source.width; ++x) {
    const double difference = double(output.at(x, row)) - double(source.at(x, row));
    sum += difference * difference;
  }
  return std::sqrt(sum / source.width);
}

// The range flag, and colours as the source shows them once decoded by it.
// Video range is H.264's default, which its encoder need not state.
void ExpectRange(const std::string& path, bool full) {
  const auto video = ProbeStreamFields(path, "v:0");
  const std::string range = Text(video, "color_range");
  if (full) {
    EXPECT_EQ(range, "pc");
  } else {
    EXPECT_TRUE(range == "tv" || range == "unknown") << range;
  }
  const RGBPicture picture = DecodePictureAsRGB(path, 0);
  ASSERT_FALSE(picture.empty());
  const BandColours source = SourceBandColours();
  EXPECT_TRUE(Near(picture, picture.width / 2, picture.height / 2, source.middle));
  // Column 40 lies in the left band because the rows using this keep the source's width.
  EXPECT_TRUE(Near(picture, 40, picture.height / 2, source.left));
}

// Sets all four audio choices at once so that none is left over from the new preset. A value of -1
// leaves a field to the options' own default. The order is format, rate, size, channels.
std::shared_ptr<CT5Preset> WithAudio(std::shared_ptr<CT5Preset> preset, int64_t format, int64_t rate, int64_t size,
                                     int64_t channels) {
  preset->setSelectedAudioFormatType(format);
  preset->setSelectedAudioSampleRate(rate);
  preset->setSelectedAudioSampleSize(size);
  preset->setSelectedAudioChannelCount(channels);
  return preset;
}

// Codec, rate, channel count and, for PCM, bits per sample of the sound.
void ExpectAudio(const std::string& path, const char* codec, int64_t rate, int64_t channels, int64_t bits = 0) {
  const auto audio = ProbeStreamFields(path, "a:0");
  ASSERT_FALSE(audio.empty()) << "no sound in " << path;
  EXPECT_EQ(Text(audio, "codec_name"), codec);
  EXPECT_EQ(Integer(audio, "sample_rate"), rate);
  EXPECT_EQ(Integer(audio, "channels"), channels);
  if (bits > 0) {
    EXPECT_EQ(Integer(audio, "bits_per_sample"), bits);
  }
}

// Colours are given as components from 0 to 1, with full opacity. The box colour is written even
// when the box is off, so a row can show that the switch decides and not the colour.
std::shared_ptr<CT5Preset> WithTimecode(std::shared_ptr<CT5Preset> preset, std::array<double, 3> text, bool box,
                                        std::array<double, 3> boxColour) {
  preset->setOverlayATimecodeSequence(true);
  preset->setTimecodeOverlayTextColor(platform::ArchivableColor::colorWithRed(text[0], text[1], text[2], 1));
  preset->setIncludeTimecodeOverlayBackgroundColor(box);
  preset->setTimecodeOverlayBackgroundColor(
      platform::ArchivableColor::colorWithRed(boxColour[0], boxColour[1], boxColour[2], 1));
  return preset;
}

// The rectangle of an output picture that differs from the source's middle
// colour, in its lower half (where the timecode sits, bottom centre).
struct Area {
  int x = 0, y = 0, width = 0, height = 0;
};
// Finds the smallest rectangle around the pixels that are not the middle colour. It suits the
// bands source at its full width: the side bands are 200 pixels wide, and starting at 220 keeps
// their blurred edges out. If nothing differs the area is empty, and the size checks of the caller
// fail.
Area OverlayArea(const RGBPicture& picture) {
  const BandColours source = SourceBandColours();
  int left = picture.width, top = picture.height, right = -1, bottom = -1;
  for (int y = picture.height / 2; y < picture.height; ++y) {
    for (int x = 220; x < picture.width - 220; ++x) {
      if (Near(picture, x, y, source.middle)) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return {};
  // The right and bottom edges are pixels that belong to the area, hence the added one.
  return {left, top, right - left + 1, bottom - top + 1};
}

int64_t Count(const RGBPicture& picture, const Area& area, const std::array<uint8_t, 3>& colour) {
  return CountPixelsNear(picture, area.x, area.y, area.width, area.height, colour[0], colour[1], colour[2]);
}

// Burnt-in digits in the text colour that change from picture to picture;
// over the picture itself when no box is chosen, in a box of its colour
// when one is.
void ExpectTimecode(const std::string& path, const std::array<uint8_t, 3>& text,
                    std::optional<std::array<uint8_t, 3>> box) {
  const RGBPicture first = DecodePictureAsRGB(path, 0), second = DecodePictureAsRGB(path, 1);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  // The area found in the first picture is used for the second one too, so both are compared over
  // the same pixels.
  const Area area = OverlayArea(first);
  ASSERT_GT(area.width, 100) << "no timecode drawn";
  ASSERT_GT(area.height, 20) << "no timecode drawn";
  const int64_t pixels = int64_t(area.width) * area.height;
  const int64_t digits = Count(first, area, text);
  // The limits are shares of the area, so they do not depend on the font size. Digits cover at
  // least a twentieth of it. With a box, a third must be box colour and hardly any picture may
  // remain; without one, a quarter must still be picture.
  EXPECT_GT(digits, pixels / 20) << "digits in the text colour";
  const int64_t picture = Count(first, area, SourceBandColours().middle);
  if (box) {
    EXPECT_GT(Count(first, area, *box), pixels / 3) << "the box in its colour";
    EXPECT_LT(picture, pixels / 20) << "the box covers the picture";
  } else {
    EXPECT_GT(picture, pixels / 4) << "the picture shows between the digits: no box";
  }
  int64_t changed = 0;
  for (int y = area.y; y < area.y + area.height; ++y) {
    for (int x = area.x; x < area.x + area.width; ++x) {
      // A tolerance of 60 ignores differences from compression, so a counted pixel has really gone
      // from digit to background or back.
      if (!vardelune_testing::PixelIsNear(first.at(x, y), second.at(x, y)[0], second.at(x, y)[1], second.at(x, y)[2],
                                          60))
        ++changed;
    }
  }
  EXPECT_GT(changed, 20) << "the digits change from one picture to the next";
}

// The rate ffprobe reads for the first video stream ("30000/1001").
AVRational RateOfVideo(const std::string& path) {
  const std::string text = Text(ProbeStreamFields(path, "v:0"), "r_frame_rate");
  AVRational rate{0, 1};
  if (std::sscanf(text.c_str(), "%d/%d", &rate.num, &rate.den) != 2) return {0, 1};
  return rate;
}

// The burnt-in timecode of output picture `index` as the preset's own overlay
// draws the label that picture counts to: the source's start timecode (by
// ffprobe) counted at the rate the output is written at.
void ExpectTimecodeDigits(const std::string& out, const std::string& source, const std::shared_ptr<CT5Preset>& preset,
                          int64_t index) {
  SCOPED_TRACE("picture " + std::to_string(index));
  const std::string start = vardelune_testing::ProbeStartTimecode(source);
  ASSERT_FALSE(start.empty()) << "the source has a start timecode";
  const AVRational rate = RateOfVideo(out);
  // For the drop-frame clip picture 29 is the label 00:01:00;21: nine pictures after the first
  // reach 59;29, the next is 01:00;02, and nineteen more follow.
  const std::string label = vardelune_testing::TimecodeLabelAtFrame(start, rate, index);
  ASSERT_FALSE(label.empty()) << start << " at " << rate.num << "/" << rate.den;
  // The options are built anew for the clip's own size of 320 x 240 and path, so that the overlay
  // takes the same start timecode and scale as in the conversion.
  const auto options = CT5Preset::conversionOptionsForPreset(preset, {Source(320, 240, source)});
  const auto overlay = options->videoConversionOptions()->overlayOptions()->timecodeOverlay();
  ASSERT_TRUE(overlay);
  // Yellow digits (luma near 220) are brighter than their blue box and the
  // grey picture (near 130).
  constexpr double kTextLuma = 180;
  const RGBPicture picture = DecodePictureAsRGB(out, int(index));
  ASSERT_FALSE(picture.empty());
  // Fitted, as the service fits it, while it shows the first picture's label.
  const RGBPicture drawn = vardelune_testing::DrawnTimecodeFrame(
      *overlay, vardelune_testing::TimecodeLabelAtFrame(start, rate, 0), label, picture.width, picture.height);
  // Compares the pattern of bright pixels and not the colours, which lets compression change
  // shades without hiding a wrong digit.
  const double mismatch = vardelune_testing::TextPixelsMismatch(picture, drawn, kTextLuma);
  // A label one digit away lies 0.1 or more off; the drawn label itself
  // within a few edge pixels.
  EXPECT_LT(mismatch, 0.07) << "the picture shows " << label << " (" << mismatch << " off)";
}

// The timecode track (or the container's start timecode) holds the source's
// start, counted at the pictures' rate.
void ExpectTimecodeTrack(const std::string& out, const std::string& source) {
  EXPECT_EQ(vardelune_testing::ProbeStartTimecode(out), vardelune_testing::ProbeStartTimecode(source));
  // A container can hold the start timecode without a data stream, so the rate check runs only
  // where such a track exists. Its rate is compared as a number with a small margin, since the two
  // fractions may be written differently.
  for (const auto& stream : vardelune_testing::ProbeStreams(out)) {
    if (stream.type != "data") continue;
    const auto data = ProbeStreamFields(out, "d:0");
    AVRational counted{0, 1};
    std::sscanf(Text(data, "avg_frame_rate").c_str(), "%d/%d", &counted.num, &counted.den);
    EXPECT_NEAR(av_q2d(counted), av_q2d(RateOfVideo(out)), 0.01) << "the track counts at the pictures' rate";
  }
}

// A new preset with burnt-in timecode in yellow on a blue box and a timecode track.
std::shared_ptr<CT5Preset> WithTimecodeTrackAndDigits(std::shared_ptr<CT5Preset> preset) {
  preset->setOverlayATimecodeSequence(true);
  preset->setTimecodeOverlayTextSize(40);
  preset->setTimecodeOverlayTextColor(platform::ArchivableColor::colorWithRed(1, 1, 0, 1));
  preset->setIncludeTimecodeOverlayBackgroundColor(true);
  preset->setTimecodeOverlayBackgroundColor(platform::ArchivableColor::colorWithRed(0, 0, 1, 1));
  preset->setAddQTTimecodeTrack(true);
  return preset;
}

// A row holds functions and not a finished preset, so the preset is made inside the running test,
// after the archive classes are registered, and not while the program's static data is set up.
struct ChoiceRow {
  const char* name;
  RoadSource source;
  std::function<std::shared_ptr<CT5Preset>()> preset;
  std::function<void(const std::string& output)> check;
};

// Writes the type together with both possible inputs. The code counts for a specific rate and the
// text for a custom or restricted one; the unused input does no harm.
std::shared_ptr<CT5Preset> WithFrameRate(std::shared_ptr<CT5Preset> preset, int64_t type, uint64_t code,
                                         const char* text = "30") {
  preset->setFrameRateType(type);
  preset->setCustomVideoFrameRate(code);
  preset->setCustomFPSText(text);
  return preset;
}

// Chooses a frame and how the picture goes into it. In the rows an aspectType of 2 is a letterbox,
// 3 a crop and 4 a fit. The anchor matters to the crop rows and defaults to 18, the centre.
std::shared_ptr<CT5Preset> WithSize(std::shared_ptr<CT5Preset> preset, int64_t width, int64_t height,
                                    int64_t aspectType, int64_t cropAnchor = 18) {
  preset->setDimensionType(1);
  preset->setDimensionsScaleFactor(0);
  preset->setExpressedDimensionsWidth(width);
  preset->setExpressedDimensionsHeight(height);
  preset->setPreserveAspectRatio(true);
  preset->setAspectRatioPreservationType(aspectType);
  preset->setVideoCropAnchor(cropAnchor);
  return preset;
}

// The source's pictures counted at the output's rate: its frames (by
// ffprobe) times the written rate over its own.
int64_t SourceFramesAtWrittenRate(RoadSource source, const std::string& out) {
  const std::string path = RoadSourcePath(source);
  const auto video = ProbeStreamFields(path, "v:0", true);
  return std::llround(double(Integer(video, "nb_read_frames")) * av_q2d(RateOfVideo(out)) / av_q2d(RateOfVideo(path)));
}

// Burnt-in timecode and a timecode track on H.264 (.mov, or .mp4 through
// FFmpeg), at a custom 30 fps; on ProRes at the source's rate.
std::shared_ptr<CT5Preset> ThirtyFramesWithTimecode(uint64_t extension) {
  return WithTimecodeTrackAndDigits(WithFrameRate(RoadPreset(kCT5H264Id, extension), kCT5FrameRateCustom, 0, "30"));
}
std::shared_ptr<CT5Preset> H264WithTimecode(uint64_t extension) {
  return WithTimecodeTrackAndDigits(RoadPreset(kCT5H264Id, extension));
}
std::shared_ptr<CT5Preset> ProResWithTimecode() { return WithTimecodeTrackAndDigits(RoadPreset(kCT5ProRes422Id, 0)); }

// The output's timecode: the source's start in the track, and the burnt-in
// digits of its first and last pictures counted from there at the written rate.
void ExpectTimecodeOfRow(const std::string& out, RoadSource source, const std::shared_ptr<CT5Preset>& preset) {
  // The count of pictures also names the last one. For the 25 fps clip written at 30 it is picture
  // 59 with the label 10:00:01:29; had the labels kept the source's rate, they would read
  // 10:00:02:09.
  const int64_t frames = SourceFramesAtWrittenRate(source, out);
  EXPECT_NEAR(double(Integer(ProbeStreamFields(out, "v:0", true), "nb_read_frames")), double(frames), 1.0);
  ExpectTimecodeTrack(out, RoadSourcePath(source));
  ExpectTimecodeDigits(out, RoadSourcePath(source), preset, 0);
  // Looking at the last picture is what shows the counting rate, since at the first one any rate
  // gives the start label.
  ExpectTimecodeDigits(out, RoadSourcePath(source), preset, frames - 1);
}

// Each written picture shows the source's picture due at its time (the
// latest one no more than half a written frame after it), and the pictures
// last as long as the source's: none is restamped one after the other.
void ExpectPicturesAtTheirSourceTimes(const std::string& out, const std::string& source) {
  const auto written = vardelune_testing::DecodeVideoDirectly(out);
  const auto pictures = vardelune_testing::DecodeVideoDirectly(source);
  ASSERT_FALSE(written.empty());
  ASSERT_FALSE(pictures.empty());
  // The length of one written picture in seconds. Half of it is the tolerance in time used below.
  const double frame = 1 / av_q2d(RateOfVideo(out));
  const double sourceEnd = std::stod(Text(ProbeStreamFields(source, "v:0"), "duration"));
  // For the phone's clip at 30 fps this is 3.5 x 30 = 105 pictures, although the source holds 85.
  // Writing the kept pictures one after the other would end too early.
  EXPECT_NEAR(double(written.size()), sourceEnd / frame, 1.0) << "the pictures end with the source's";
  // The luma of the picture's middle, where the source's picture lies
  // whatever the raster it is written at.
  const auto meanLuma = [](const vardelune_testing::PlanarPicture& picture) {
    double sum = 0;
    int count = 0;
    for (int y = picture.height / 2 - 8; y < picture.height / 2 + 8; ++y)
      for (int x = picture.width / 2 - 8; x < picture.width / 2 + 8; ++x, ++count)
        sum += picture.y[size_t(y) * size_t(picture.width) + size_t(x)];
    return picture.y.empty() ? 0 : sum / count;
  };
  // Each time has one source picture due, and the search for it starts from the beginning. The
  // phone's second picture is at 0.1 s, so the written pictures at 0, 0.033 and 0.067 s must show
  // the first one, and those between 1.37 and 2.0 s repeat picture 41.
  int64_t misplaced = 0;
  for (const auto& shown : written) {
    size_t due = 0;
    while (due + 1 < pictures.size() && pictures[due + 1].seconds < shown.seconds + frame / 2 - 1e-6) ++due;
    // One source picture apart is two luma codes.
    if (std::abs(meanLuma(shown.picture) - meanLuma(pictures[due].picture)) > 3) {
      // Only the first misplaced picture is described, as one shift usually affects a long run of
      // them. The total follows after the loop.
      if (misplaced++ == 0)
        ADD_FAILURE() << "the picture at " << shown.seconds << " s shows the source's picture of luma "
                      << meanLuma(shown.picture) << ", not the one of " << pictures[due].seconds << " s";
    }
  }
  EXPECT_EQ(misplaced, 0) << "of " << written.size() << " pictures";
}

// The rows pair the two engines: extension index 0 of H.264 and ProRes use the platform's list
// road, while index 1 and the other codecs go through FFmpeg. The lambdas capture nothing, so the
// table depends on no object's lifetime. A new row needs a name that is unique and made of letters
// and digits, because it becomes part of the test's name.
const ChoiceRow kChoiceRows[] = {
    {"SourceRateOnTheListRoad", RoadSource::bands, [] { return RoadPreset(kCT5H264Id, 0); },
     [](const std::string& out) { ExpectVideo(out, "h264", 1280, 720, "50/1", 50); }},
    {"HalfStepOnTheListRoad", RoadSource::bands,
     [] { return WithFrameRate(RoadPreset(kCT5H264Id, 0), kCT5FrameRateHalfStep, 0); },
     [](const std::string& out) { ExpectVideo(out, "h264", 1280, 720, "25/1", 25); }},
    {"HalfStepOnTheFFmpegRoad", RoadSource::bands,
     [] { return WithFrameRate(RoadPreset(kCT5H264Id, 1), kCT5FrameRateHalfStep, 0); },
     [](const std::string& out) { ExpectVideo(out, "h264", 1280, 720, "25/1", 25); }},
    {"SpecificRateOnTheListRoad", RoadSource::bands,
     [] {
       return WithFrameRate(RoadPreset(kCT5H264Id, 0), kCT5FrameRateSpecific,
                            AVMFrameRate::videoFrameRateFromFloatingPointRate(25.0));
     },
     [](const std::string& out) { ExpectVideo(out, "h264", 1280, 720, "25/1", 25); }},
    {"SpecificNTSCRateOnTheFFmpegRoad", RoadSource::bands,
     [] {
       // 29.97 becomes the exact fraction 30000/1001, and one second of it is 30 pictures rather
       // than 29.
       return WithFrameRate(RoadPreset(kCT5MPEG4Id, 0), kCT5FrameRateSpecific,
                            AVMFrameRate::videoFrameRateFromFloatingPointRate(29.97));
     },
     [](const std::string& out) { ExpectVideo(out, "mpeg4", 1280, 720, "30000/1001", 30); }},
    {"CustomRateOnTheListRoad", RoadSource::bands,
     [] { return WithFrameRate(RoadPreset(kCT5H264Id, 0), kCT5FrameRateCustom, 0, "30"); },
     [](const std::string& out) { ExpectVideo(out, "h264", 1280, 720, "30/1", 30); }},
    {"RestrictedRateOnTheFFmpegRoad", RoadSource::bands,
     [] { return WithFrameRate(RoadPreset(kCT5H264Id, 1), kCT5FrameRateRestrict, 0, "24"); },
     [](const std::string& out) { ExpectVideo(out, "h264", 1280, 720, "24/1", 24); }},
    {"RestrictionAboveTheSourceRateKeepsIt", RoadSource::bands,
     [] { return WithFrameRate(RoadPreset(kCT5H264Id, 0), kCT5FrameRateRestrict, 0, "60"); },
     [](const std::string& out) { ExpectVideo(out, "h264", 1280, 720, "50/1", 50); }},
    {"HalfStepOfAnFFmpegReadSource", RoadSource::transportStream,
     [] { return WithFrameRate(RoadPreset(kCT5MPEG4Id, 0), kCT5FrameRateHalfStep, 0); },
     [](const std::string& out) { ExpectVideo(out, "mpeg4", 1280, 720, "25/1", 25); }},
    {"SpecificRateOfAnFFmpegReadSourceOnTheListRoad", RoadSource::transportStream,
     [] {
       // Here FFmpeg reads and the platform side writes, so the rate change has to work across the
       // two.
       return WithFrameRate(RoadPreset(kCT5H264Id, 0), kCT5FrameRateSpecific,
                            AVMFrameRate::videoFrameRateFromFloatingPointRate(30));
     },
     [](const std::string& out) { ExpectVideo(out, "h264", 1280, 720, "30/1", 30); }},
    {"LetterboxOfAnFFmpegReadSource", RoadSource::transportStream,
     [] { return WithSize(RoadPreset(kCT5MPEG4Id, 0), 640, 480, 2); },
     [](const std::string& out) {
       // The frame is the chosen one, bars included, and the layout shows where the picture lies
       // within it.
       ExpectVideo(out, "mpeg4", 640, 480, "50/1", 50);
       ExpectPictureLayout(out, {0, 1280, 60, 360});
     }},
    {"LetterboxOnTheListRoad", RoadSource::bands, [] { return WithSize(RoadPreset(kCT5H264Id, 0), 640, 480, 2); },
     [](const std::string& out) {
       ExpectVideo(out, "h264", 640, 480, "50/1", 50);
       ExpectPictureLayout(out, {0, 1280, 60, 360});
     }},
    {"LetterboxOnTheFFmpegRoadH264", RoadSource::bands, [] { return WithSize(RoadPreset(kCT5H264Id, 1), 640, 480, 2); },
     [](const std::string& out) {
       ExpectVideo(out, "h264", 640, 480, "50/1", 50);
       ExpectPictureLayout(out, {0, 1280, 60, 360});
     }},
    {"LetterboxOnTheFFmpegRoadMPEG4", RoadSource::bands,
     [] { return WithSize(RoadPreset(kCT5MPEG4Id, 0), 640, 480, 2); },
     [](const std::string& out) {
       ExpectVideo(out, "mpeg4", 640, 480, "50/1", 50);
       ExpectPictureLayout(out, {0, 1280, 60, 360});
     }},
    {"LetterboxOnTheFFmpegRoadMPEG2", RoadSource::bands,
     [] { return WithSize(RoadPreset(kCT5MPEG2Id, 0), 640, 480, 2); },
     [](const std::string& out) {
       ExpectVideo(out, "mpeg2video", 640, 480, "50/1", 50);
       ExpectPictureLayout(out, {0, 1280, 60, 360});
     }},
    {"CropAnchoredLeftOnTheListRoad", RoadSource::bands,
     [] { return WithSize(RoadPreset(kCT5H264Id, 0), 640, 480, 3, 17); },
     [](const std::string& out) {
       // Anchor 17 keeps the left 960 columns: the red band stays and the blue one is cut off
       // completely.
       ExpectVideo(out, "h264", 640, 480, "50/1", 50);
       ExpectPictureLayout(out, {0, 960, 0, 480});
     }},
    {"CropAnchoredRightOnTheFFmpegRoad", RoadSource::bands,
     [] { return WithSize(RoadPreset(kCT5MPEG4Id, 0), 640, 480, 3, 20); },
     [](const std::string& out) {
       // Anchor 20 keeps columns 320 to 1280, so the red band is gone and the blue one shows.
       ExpectVideo(out, "mpeg4", 640, 480, "50/1", 50);
       ExpectPictureLayout(out, {320, 960, 0, 480});
     }},
    {"CropCentredOnTheFFmpegRoad", RoadSource::bands,
     [] { return WithSize(RoadPreset(kCT5H264Id, 1), 640, 480, 3, 18); },
     [](const std::string& out) {
       // Anchor 18 takes 160 columns off either side, leaving the inner 40 columns of each
       // coloured band.
       ExpectVideo(out, "h264", 640, 480, "50/1", 50);
       ExpectPictureLayout(out, {160, 960, 0, 480});
     }},
    {"FitOnTheListRoad", RoadSource::bands, [] { return WithSize(RoadPreset(kCT5H264Id, 0), 640, 480, 4); },
     [](const std::string& out) {
       // The frame is 640 x 480 but the file is 640 x 360: fitting changes the output's size and
       // adds no bars.
       ExpectVideo(out, "h264", 640, 360, "50/1", 50);
       ExpectPictureLayout(out, {0, 1280, 0, 360});
     }},
    {"FitOnTheFFmpegRoad", RoadSource::bands, [] { return WithSize(RoadPreset(kCT5MPEG4Id, 0), 640, 480, 4); },
     [](const std::string& out) {
       ExpectVideo(out, "mpeg4", 640, 360, "50/1", 50);
       ExpectPictureLayout(out, {0, 1280, 0, 360});
     }},
    {"TenBitProRes422", RoadSource::deepGradient,
     [] {
       auto preset = RoadPreset(kCT5ProRes422HQId, 0);
       preset->setVideoBitDepth(10);
       return preset;
     },
     [](const std::string& out) {
       const auto video = ProbeStreamFields(out, "v:0");
       EXPECT_EQ(Text(video, "codec_name"), "prores");
       // The pixel format alone proves little, because the eight-bit row below has the same one.
       // The deviation shows whether the samples kept their depth.
       EXPECT_EQ(Text(video, "pix_fmt"), "yuv422p10le");
       EXPECT_LT(LumaDeviationFromSource(out), 0.5) << "ten bits kept";
     }},
    {"TenBitProRes422FromItsOwnChoice", RoadSource::deepGradient,
     [] {
       // Uses plain ProRes 422 because the separate depth index belongs to that codec; the
       // bit-depth menu is left untouched so that the index decides.
       auto preset = RoadPreset(kCT5ProRes422Id, 0);
       preset->setProRes422BitDepthIndex(1);
       return preset;
     },
     [](const std::string& out) { EXPECT_LT(LumaDeviationFromSource(out), 0.5) << "ten bits kept"; }},
    {"EightBitProRes422", RoadSource::deepGradient,
     [] {
       auto preset = RoadPreset(kCT5ProRes422HQId, 0);
       preset->setVideoBitDepth(8);
       return preset;
     },
     [](const std::string& out) {
       EXPECT_EQ(Text(ProbeStreamFields(out, "v:0"), "pix_fmt"), "yuv422p10le");
       // Wants the loss: a small deviation would mean that the chosen depth was ignored and ten
       // bits went through.
       EXPECT_GT(LumaDeviationFromSource(out), 0.7) << "through eight bits";
     }},
    {"FullRangeH264OnTheListRoad", RoadSource::bands,
     [] {
       auto preset = RoadPreset(kCT5H264Id, 0);
       preset->setH264ColorRangeIndex(1);
       return preset;
     },
     [](const std::string& out) { ExpectRange(out, true); }},
    {"FullRangeH264OnTheFFmpegRoad", RoadSource::bands,
     [] {
       // The same choice as in the row before, through the other encoder, which must set both flag
       // and samples in its own way.
       auto preset = RoadPreset(kCT5H264Id, 1);
       preset->setH264ColorRangeIndex(1);
       return preset;
     },
     [](const std::string& out) { ExpectRange(out, true); }},
    {"VideoRangeH264", RoadSource::bands, [] { return RoadPreset(kCT5H264Id, 1); },
     [](const std::string& out) { ExpectRange(out, false); }},
    {"LinearPCMRateSizeAndChannelsOnTheListRoad", RoadSource::bands,
     [] { return WithAudio(RoadPreset(kCT5H264Id, 0), kCT5AudioFormatLPCM, 96000, 24, 2); },
     [](const std::string& out) { ExpectAudio(out, "pcm_s24le", 96000, 2, 24); }},
    {"AACRateAndMonoOnTheListRoad", RoadSource::bands,
     [] { return WithAudio(RoadPreset(kCT5H264Id, 0), kCT5AudioFormatAAC, 44100, -1, 1); },
     [](const std::string& out) { ExpectAudio(out, "aac", 44100, 1); }},
    {"AudioRateAndMonoOnTheFFmpegRoad", RoadSource::bands,
     [] { return WithAudio(RoadPreset(kCT5MPEG4Id, 0), kCT5AudioFormatAAC, 44100, -1, 1); },
     [](const std::string& out) { ExpectAudio(out, "aac", 44100, 1); }},
    {"TimecodeDigitsWithoutABox", RoadSource::bands,
     [] {
       // A blue box colour is given although the box is off, so blue appearing behind the digits
       // would mean that the switch was ignored.
       return WithTimecode(RoadPreset(kCT5H264Id, 0), {1, 1, 0}, false, {0, 0, 1});
     },
     [](const std::string& out) {
       ExpectTimecode(out, {255, 255, 0}, std::nullopt);
     }},
    {"TimecodeDigitsInTheirBox", RoadSource::bands,
     [] {
       return WithTimecode(RoadPreset(kCT5H264Id, 0), {1, 1, 0}, true, {0, 0, 1});
     },
     [](const std::string& out) {
       ExpectTimecode(out, {255, 255, 0}, std::array<uint8_t, 3>{0, 0, 255});
     }},
    {"TimecodeCountsAtTheWrittenRate", RoadSource::timecodeAt25, [] { return ThirtyFramesWithTimecode(0); },
     [](const std::string& out) {
       // The rate is checked first because the timecode check takes whatever rate it finds in the
       // output as the one to count at.
       EXPECT_EQ(Text(ProbeStreamFields(out, "v:0"), "r_frame_rate"), "30/1");
       ExpectTimecodeOfRow(out, RoadSource::timecodeAt25, ThirtyFramesWithTimecode(0));
     }},
    {"TimecodeCountsAtTheWrittenRateOnTheFFmpegRoad", RoadSource::timecodeAt25,
     [] { return ThirtyFramesWithTimecode(1); },
     [](const std::string& out) {
       EXPECT_EQ(Text(ProbeStreamFields(out, "v:0"), "r_frame_rate"), "30/1");
       ExpectTimecodeOfRow(out, RoadSource::timecodeAt25, ThirtyFramesWithTimecode(1));
     }},
    {"DropFrameTimecodeCountsDropFrame", RoadSource::dropFrameTimecode, [] { return ProResWithTimecode(); },
     [](const std::string& out) { ExpectTimecodeOfRow(out, RoadSource::dropFrameTimecode, ProResWithTimecode()); }},
    {"DropFrameTimecodeOnTheFFmpegRoad", RoadSource::dropFrameTimecode, [] { return H264WithTimecode(1); },
     [](const std::string& out) { ExpectTimecodeOfRow(out, RoadSource::dropFrameTimecode, H264WithTimecode(1)); }},
    {"TimecodeStartsAgainAtMidnight", RoadSource::timecodeBeforeMidnight, [] { return H264WithTimecode(0); },
     [](const std::string& out) { ExpectTimecodeOfRow(out, RoadSource::timecodeBeforeMidnight, H264WithTimecode(0)); }},
    {"HalfStepHalvesThirtyFramesASecond", RoadSource::thirtyFrames,
     [] { return WithFrameRate(RoadPreset(kCT5H264Id, 0), kCT5FrameRateHalfStep, 0); },
     [](const std::string& out) { ExpectVideo(out, "h264", 320, 240, "15/1", 30); }},
    {"VariableRatePicturesKeepTheirTimes", RoadSource::variableRate, [] { return RoadPreset(kCT5H264Id, 0); },
     [](const std::string& out) {
       // The camera's own rate, not the average of the pictures it kept.
       EXPECT_EQ(av_cmp_q(RateOfVideo(out), RateOfVideo(RoadSourcePath(RoadSource::variableRate))), 0);
       // The equal rate above is not enough: pictures set one after the other at that rate would
       // pass it and still run ahead of the sound.
       ExpectPicturesAtTheirSourceTimes(out, RoadSourcePath(RoadSource::variableRate));
     }},
    {"VariableRatePicturesKeepTheirTimesOnTheFFmpegRoad", RoadSource::variableRate,
     [] { return RoadPreset(kCT5H264Id, 1); },
     [](const std::string& out) { ExpectPicturesAtTheirSourceTimes(out, RoadSourcePath(RoadSource::variableRate)); }},
    {"VariableRatePicturesKeepTheirTimesInDNxHD", RoadSource::variableRate,
     [] { return RoadPreset(kCT5AvidDNxHDId, 0); },
     [](const std::string& out) { ExpectPicturesAtTheirSourceTimes(out, RoadSourcePath(RoadSource::variableRate)); }},
    {"VariableRatePicturesAtACustomRate", RoadSource::variableRate,
     [] { return WithFrameRate(RoadPreset(kCT5H264Id, 0), kCT5FrameRateCustom, 0, "30"); },
     [](const std::string& out) {
       // 30 is also the clip's own rate, so this row shows that naming a rate does not lose the
       // gaps between the pictures.
       EXPECT_EQ(Text(ProbeStreamFields(out, "v:0"), "r_frame_rate"), "30/1");
       ExpectPicturesAtTheirSourceTimes(out, RoadSourcePath(RoadSource::variableRate));
     }},
    {"TimecodeOfTheShippedColoursOnTheFFmpegRoad", RoadSource::bands,
     [] {
       // No colours are set, so the check states what a new preset draws: black digits straight on
       // the picture, without a box.
       auto preset = RoadPreset(kCT5MPEG4Id, 0);
       preset->setOverlayATimecodeSequence(true);
       return preset;
     },
     [](const std::string& out) {
       ExpectTimecode(out, {0, 0, 0}, std::nullopt);
     }},
};

// GoogleTest finds this by the row's type and prints the name where it would otherwise dump the
// bytes of the struct.
void PrintTo(const ChoiceRow& row, std::ostream* out) { *out << row.name; }

class PresetChoiceRoad : public testing::TestWithParam<ChoiceRow> {};

// One complete run for one row: source, road, conversion, check. The source is made before the
// road, so the time ffmpeg takes does not count against the road's limit.
TEST_P(PresetChoiceRoad, TheFileShowsTheChoice) {
  CT5Preset::registerArchiveClasses();
  const ChoiceRow& row = GetParam();
  const std::string source = RoadSourcePath(row.source);
  // Stays alive until the check is done, because the output lies in the folder of the runtime that
  // this object owns.
  PresetRoad road;
  const std::string output = road.convert(row.preset(), source);
  ASSERT_FALSE(output.empty());
  row.check(output);
}

// The name function replaces the numeric index, so a single row can be run by a filter such as
// EditorChoices/PresetChoiceRoad.TheFileShowsTheChoice/FitOnTheListRoad.
INSTANTIATE_TEST_SUITE_P(EditorChoices, PresetChoiceRoad, testing::ValuesIn(kChoiceRows),
                         [](const testing::TestParamInfo<ChoiceRow>& info) { return std::string(info.param.name); });

}  // namespace

// --- the picture of every kind of source keeps what the preset asks ---

namespace {

// Sources as cameras, edit suites and scanners leave them, made by the
// `ffmpeg` command once per run. The colour-band pictures are the bands
// picture above at their own size: red down the left sixth, blue down the
// right sixth, green between.
enum class PictureSource {
  // 1920 x 1080 at 25 fps, one second of 8-bit 4:2:2 DNxHD in QuickTime
  // with PCM sound.
  dnxhdBands,
  // The same picture as 10-bit ProRes 422 HQ.
  proResBands,
  // 1080i50, top field first: a white bar 96 pixels wide moving 32 pixels a
  // field over black, H.264 in QuickTime with PCM sound.
  interlacedBar,
  // The same fields as MPEG-2 in an MPEG transport stream (the FFmpeg
  // reader's road).
  interlacedBarTransportStream,
  // 576i50, bottom field first (as DV and PAL SD cameras record): the bar
  // over black at 720 x 576, H.264 in QuickTime.
  bottomFirstBar,
  // 640 x 360, 25 fps: a saturated red (253, 0, 0) above and a full white
  // below, H.264 in QuickTime.
  saturatedRed,
  // The same picture as Motion JPEG (full-range 4:2:2) in AVI.
  motionJPEGBands,
  // The same picture as 10-bit 4:2:0 H.264 in QuickTime.
  tenBitH264Bands,
  // 719 x 405, 25 fps, one second of 10-bit ProRes 422: the colour bands.
  oddSizedBands,
  // 640 x 360, 25 fps, one second of H.264 in QuickTime: the colour bands.
  smallBands,
  // A 640 x 360 10-bit DPX scan of 12 frames (the test picture of
  // `ffmpeg`), a folder of its own.
  smallDPXScan,
};

// The bands filter of a picture of this size.
std::string BandsFilter(int width, int height, int rate) {
  // Integer division: 320 columns for 1920, 106 for 640 and 119 for 719. The checks below use the
  // same formula on the output's width.
  const int band = width / 6;
  return "color=c=0x10A010:s=" + std::to_string(width) + "x" + std::to_string(height) + ":r=" + std::to_string(rate) +
         ":d=1,format=rgb24,drawbox=x=0:y=0:w=" + std::to_string(band) + ":h=" + std::to_string(height) +
         ":color=0xE01010:t=fill,drawbox=x=" + std::to_string(width - band) + ":y=0:w=" + std::to_string(band) +
         ":h=" + std::to_string(height) + ":color=0x1010E0:t=fill";
}

// The moving bar at 50 progressive pictures a second, woven into 25
// interlaced ones (the top field of each picture first).
const char* const kBarFilter =
    "color=c=black:s=1920x1080:r=50:d=1[bg];color=c=white:s=96x1080:r=50[bar];"
    "[bg][bar]overlay=x='mod(n*32\\,1700)':y=0:shortest=1:format=yuv420";
// tinterlace takes the top lines from one picture and the bottom lines from the next, turning 50
// pictures into 25. setfield then marks the frames, which the encoder needs to know the order. The
// two must agree: with the wrong flag the fields would play backwards in time.
const char* const kWeave = "tinterlace=mode=interleave_top,setfield=tff";

// Makes and remembers files like the function for the first table, with its own folder and map: a
// lock held throughout, one attempt per source, and references that remain valid. Most sources are
// one ffmpeg run; the DPX scan is written directly and returns before that.
const std::string& PictureSourcePath(PictureSource source) {
  static vardelune_testing::TemporaryFolder folder;
  static std::map<PictureSource, std::string> made;
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  if (auto found = made.find(source); found != made.end()) return found->second;
  const std::vector<std::string> sound = {"-f",  "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1",
                                          "-ac", "2"};
  std::string path;
  std::vector<std::string> arguments;
  // Puts the arguments in order: input, further options, then the output path. It reads the path
  // when called, so each case must set the path first.
  auto with = [&](std::vector<std::string> input, std::vector<std::string> rest) {
    arguments = std::move(input);
    arguments.insert(arguments.end(), rest.begin(), rest.end());
    arguments.push_back(path);
  };
  switch (source) {
    case PictureSource::dnxhdBands:
      path = folder.file("dnxhd.mov");
      with({"-f", "lavfi", "-i", BandsFilter(1920, 1080, 25)},
           {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "2", "-c:v", "dnxhd", "-b:v",
            "120M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s16le"});
      break;
    case PictureSource::proResBands:
      path = folder.file("prores.mov");
      with({"-f", "lavfi", "-i", BandsFilter(1920, 1080, 25)},
           {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"});
      break;
    case PictureSource::interlacedBar:
      path = folder.file("interlaced.mov");
      // The ildct and ilme flags make the encoder code the frames as interlaced ones. Without them
      // the woven lines would be stored as progressive pictures and the source would not carry the
      // property being tested.
      with({"-f", "lavfi", "-i", kBarFilter},
           {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=1", "-ac", "2", "-vf", kWeave, "-c:v",
            "libx264", "-pix_fmt", "yuv420p", "-flags", "+ildct+ilme", "-c:a", "pcm_s16le"});
      break;
    case PictureSource::interlacedBarTransportStream:
      path = folder.file("interlaced.ts");
      with({"-f", "lavfi", "-i", kBarFilter},
           {"-vf", kWeave, "-c:v", "mpeg2video", "-q:v", "2", "-flags", "+ildct+ilme"});
      break;
    case PictureSource::bottomFirstBar:
      path = folder.file("bottom-first.mov");
      // The bar moves 32 pixels a field and wraps at 600, so it passes across the narrower picture
      // more than once in the second. The weave, the setfield mark and the x264 parameter all say
      // bottom field first.
      with({"-f", "lavfi", "-i",
            "color=c=black:s=720x576:r=50:d=1[bg];color=c=white:s=40x576:r=50[bar];"
            "[bg][bar]overlay=x='mod(n*32\\,600)':y=0:shortest=1:format=yuv420"},
           {"-vf", "tinterlace=mode=interleave_bottom,setfield=bff", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-flags",
            "+ildct+ilme", "-x264-params", "bff=1"});
      break;
    case PictureSource::saturatedRed:
      path = folder.file("red.mov");
      with({"-f", "lavfi", "-i",
            "color=c=0xFD0000:s=640x360:r=25:d=1,format=rgb24,drawbox=x=0:y=180:w=640:h=180:color=white:t=fill"},
           {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
      break;
    case PictureSource::motionJPEGBands:
      path = folder.file("mjpeg.avi");
      // yuvj422p is the full-range variant of 4:2:2, so this source also tests that its levels are
      // brought into the output's range and do not just pass through.
      with({"-f", "lavfi", "-i", BandsFilter(1920, 1080, 25)}, {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"});
      break;
    case PictureSource::tenBitH264Bands:
      path = folder.file("h264-10.mov");
      with({"-f", "lavfi", "-i", BandsFilter(1920, 1080, 25)}, {"-c:v", "libx264", "-pix_fmt", "yuv420p10le"});
      break;
    case PictureSource::oddSizedBands:
      path = folder.file("odd.mov");
      with({"-f", "lavfi", "-i", BandsFilter(719, 405, 25)}, {"-c:v", "prores_ks", "-pix_fmt", "yuv422p10le"});
      break;
    case PictureSource::smallBands:
      path = folder.file("small.mov");
      with({"-f", "lavfi", "-i", BandsFilter(640, 360, 25)}, {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
      break;
    // A scan is a folder of numbered pictures and has no single file, so the path names the
    // folder, and this folder is what the road gets to analyse.
    case PictureSource::smallDPXScan: {
      path = folder.file("dpx/A001R1");
      vardelune_testing::DPXScanOptions scan;
      scan.frames = 12;
      scan.width = 640;
      scan.height = 360;
      std::string error;
      if (!vardelune_testing::WriteDPXScan(path, scan, &error)) ADD_FAILURE() << error;
      return made.emplace(source, path).first->second;
    }
  }
  std::string error;
  if (!vardelune_testing::RunFFmpeg(arguments, &error)) ADD_FAILURE() << error;
  return made.emplace(source, path).first->second;
}

// The first picture's flags as ffprobe reads them: interlaced_frame and
// top_field_first, and the stream's field order.
struct Scan {
  std::string fieldOrder;
  bool interlaced = false;
  bool topFieldFirst = false;
};
// Reads the stream's field order and the flags of the first picture alone; the interval stops
// ffprobe after one packet, which keeps this quick. Missing flags count as false.
Scan ScanOf(const std::string& path) {
  const auto stream = ProbeStreamFields(path, "v:0");
  const auto frame = vardelune_testing::ProbeFlat(path, {"-select_streams", "v:0", "-read_intervals", "%+#1",
                                                         "-show_entries", "frame=interlaced_frame,top_field_first"});
  Scan scan;
  scan.fieldOrder = Text(stream, "field_order");
  scan.interlaced =
      frame.count("frames.frame.0.interlaced_frame") && frame.at("frames.frame.0.interlaced_frame") == "1";
  scan.topFieldFirst =
      frame.count("frames.frame.0.top_field_first") && frame.at("frames.frame.0.top_field_first") == "1";
  return scan;
}

// Interlaced pictures with their source's field order, in the stream's
// description and in every picture's coding.
void ExpectFieldsOfSource(const std::string& path, PictureSource source) {
  const Scan from = ScanOf(PictureSourcePath(source)), to = ScanOf(path);
  // Guards the comparison: if the source had lost its interlacing, an equally progressive output
  // would otherwise seem right.
  ASSERT_TRUE(from.interlaced);
  EXPECT_TRUE(to.interlaced) << "the pictures are coded as progressive ones";
  EXPECT_EQ(to.topFieldFirst, from.topFieldFirst);
  const char* first = from.topFieldFirst ? "t" : "b";
  // ffprobe uses two letters, one for the coding order and one for the display order. Just the
  // first is compared, so tt and tb both pass for a source with its top field first.
  EXPECT_EQ(to.fieldOrder.substr(0, 1), first) << "field order " << to.fieldOrder;
}

// Progressive pictures of one field's instant: along the middle row the
// moving bar has sharp edges, not the two half-bright ghosts that scaled
// woven fields leave (a woven picture's two fields show the bar 32 pixels
// apart).
void ExpectDeinterlaced(const std::string& path) {
  const Scan scan = ScanOf(path);
  EXPECT_FALSE(scan.interlaced);
  EXPECT_TRUE(scan.fieldOrder == "progressive" || scan.fieldOrder == "(none)" || scan.fieldOrder == "unknown")
      << scan.fieldOrder;
  // Two pictures well after the start, with the bar fully inside the frame at different places: at
  // about column 64 and column 192 of the scaled output.
  for (int index : {3, 9}) {
    const RGBPicture picture = DecodePictureAsRGB(path, index);
    ASSERT_FALSE(picture.empty());
    int grey = 0, white = 0;
    for (int x = 0; x < picture.width; ++x) {
      // The picture has no colour, so the green channel serves as its brightness.
      const int luma = picture.at(x, picture.height / 2)[1];
      if (luma > 200) ++white;
      if (luma > 60 && luma < 190) ++grey;
    }
    // The 96-pixel bar is 32 pixels wide after scaling, and a fortieth of 640 is 16, so half the
    // bar is enough. Two fields lying 32 source pixels apart would leave about 11 grey columns on
    // each side of it, well over the 6 allowed for soft edges.
    EXPECT_GT(white, picture.width / 40) << "picture " << index << ": the bar";
    EXPECT_LE(grey, 6) << "picture " << index << ": pixels between black and white along the middle row";
  }
}

// The colours of the source's first picture, each channel within a few
// codes, at points of both halves (where a flag without its samples
// shows: red 253 becomes 238, 0 becomes 14).
void ExpectColoursOfSource(const std::string& path, PictureSource source, int tolerance = 5) {
  const RGBPicture from = DecodePictureAsRGB(PictureSourcePath(source), 0), to = DecodePictureAsRGB(path, 0);
  ASSERT_FALSE(from.empty());
  ASSERT_FALSE(to.empty());
  // The points are fixed coordinates, so the sizes must match before anything is read.
  ASSERT_EQ(to.width, from.width);
  ASSERT_EQ(to.height, from.height);
  // Two points in the red upper half and two in the white lower half of the 640 x 360 picture,
  // away from the border at row 180. A range error moves red by about 15 codes, so the tolerance
  // of 5 separates it from rounding.
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{320, 90}, {40, 40}, {320, 270}, {600, 300}}) {
    const uint8_t* want = from.at(x, y);
    EXPECT_TRUE(vardelune_testing::PixelIsNear(to.at(x, y), want[0], want[1], want[2], tolerance))
        << "at " << x << ", " << y << ": " << int(to.at(x, y)[0]) << "," << int(to.at(x, y)[1]) << ","
        << int(to.at(x, y)[2]) << " for the source's " << int(want[0]) << "," << int(want[1]) << "," << int(want[2]);
  }
}

// The source's bands across the output's width, from row `top` for `rows`
// rows, black above and below: a letterboxed or fitted picture.
void ExpectBandsInRows(const std::string& path, int top, int rows, bool barBelowChecked = true) {
  const RGBPicture picture = DecodePictureAsRGB(path, 0);
  ASSERT_FALSE(picture.empty());
  if (top > 4) {
    EXPECT_TRUE(RowsAreBlack(picture, 0, top - 4)) << "a bar above";
    // Rows with burnt-in timecode turn this off: the digits sit at the bottom centre and fall into
    // the lower bar, which is then no longer black.
    if (barBelowChecked) {
      EXPECT_TRUE(RowsAreBlack(picture, top + rows + 4, picture.height)) << "a bar below";
    }
  }
  // For a 640-pixel output the samples are at columns 53, 320 and 587, the middle of each band.
  const int band = picture.width / 6;
  for (int y : {top + 4, top + rows / 2, top + rows - 5}) {
    EXPECT_TRUE(vardelune_testing::PixelIsNear(picture.at(band / 2, y), 0xE0, 0x10, 0x10)) << "red at row " << y;
    EXPECT_TRUE(vardelune_testing::PixelIsNear(picture.at(picture.width / 2, y), 0x10, 0xA0, 0x10))
        << "green at row " << y;
    EXPECT_TRUE(vardelune_testing::PixelIsNear(picture.at(picture.width - band / 2, y), 0x10, 0x10, 0xE0))
        << "blue at row " << y;
  }
}

// Black bars above and below rows [top, top + rows) of picture, and the
// picture between them.
void ExpectBarsAround(const std::string& path, int top, int rows) {
  const RGBPicture picture = DecodePictureAsRGB(path, 0);
  ASSERT_FALSE(picture.empty());
  EXPECT_TRUE(RowsAreBlack(picture, 0, top - 4)) << "a bar above";
  EXPECT_TRUE(RowsAreBlack(picture, top + rows + 4, picture.height)) << "a bar below";
  // Steps through the picture area and wants something brighter than black in each row looked at,
  // which catches a picture that is shorter than expected.
  for (int y = top + 4; y < top + rows - 4; y += 8) EXPECT_FALSE(RowsAreBlack(picture, y, y + 1)) << "row " << y;
}

// Yellow burnt-in digits that change from one picture to the next.
void ExpectYellowDigits(const std::string& path) {
  const RGBPicture first = DecodePictureAsRGB(path, 0), second = DecodePictureAsRGB(path, 1);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  const int64_t digits = CountPixelsNear(first, 0, 0, first.width, first.height, 255, 255, 0, 60);
  EXPECT_GT(digits, 150) << "yellow digits";
  // In the band sources nothing moves, so a pixel that changes this much belongs to the digits.
  // For the moving bar its own motion adds to the count.
  int64_t changed = 0;
  for (int y = 0; y < first.height; ++y) {
    for (int x = 0; x < first.width; ++x) {
      const uint8_t* a = first.at(x, y);
      if (!vardelune_testing::PixelIsNear(second.at(x, y), a[0], a[1], a[2], 60)) ++changed;
    }
  }
  EXPECT_GT(changed, 20) << "the digits change from one picture to the next";
}

// No box, so blue is never drawn and the digits stand on the picture or on the black bar.
std::shared_ptr<CT5Preset> WithYellowTimecode(std::shared_ptr<CT5Preset> preset) {
  return WithTimecode(std::move(preset), {1, 1, 0}, false, {0, 0, 1});
}

// The same shape as the first table's row, kept apart because its source type names another set of
// files.
struct PictureRow {
  const char* name;
  PictureSource source;
  std::function<std::shared_ptr<CT5Preset>()> preset;
  std::function<void(const std::string& output)> check;
};

// Grouped by what must be kept: placement and digits, fields, sharpness after scaling, range, odd
// sizes and the chosen frame. Each group repeats its case over several codecs or containers, since
// decoding and encoding differ between them while the wanted result does not.
const PictureRow kPictureRows[] = {
    // Placement and burnt-in timecode of sources the list road reads in
    // other layouts than H.264's.
    {"LetterboxAndTimecodeOfDNxHDIntoProRes", PictureSource::dnxhdBands,
     [] { return WithYellowTimecode(WithSize(RoadPreset(kCT5ProRes422Id, 0), 640, 480, 2)); },
     [](const std::string& out) {
       // A third of 1920 x 1080 is 640 x 360, so the bars are 60 rows each, and the check for the
       // lower one is off because of the digits.
       ExpectVideo(out, "prores", 640, 480, "25/1", 25);
       ExpectBandsInRows(out, 60, 360, false);
       ExpectYellowDigits(out);
     }},
    {"LetterboxAndTimecodeOfTenBitProResIntoProRes", PictureSource::proResBands,
     [] { return WithYellowTimecode(WithSize(RoadPreset(kCT5ProRes422Id, 0), 640, 480, 2)); },
     [](const std::string& out) {
       ExpectVideo(out, "prores", 640, 480, "25/1", 25);
       ExpectBandsInRows(out, 60, 360, false);
       ExpectYellowDigits(out);
     }},
    {"LetterboxAndTimecodeOfDNxHDIntoH264", PictureSource::dnxhdBands,
     [] { return WithYellowTimecode(WithSize(RoadPreset(kCT5H264Id, 0), 640, 480, 2)); },
     [](const std::string& out) {
       ExpectVideo(out, "h264", 640, 480, "25/1", 25);
       ExpectBandsInRows(out, 60, 360, false);
       ExpectYellowDigits(out);
     }},
    {"LetterboxAndTimecodeOfDNxHDIntoMPEG2", PictureSource::dnxhdBands,
     [] { return WithYellowTimecode(WithSize(RoadPreset(kCT5MPEG2Id, 0), 640, 480, 2)); },
     [](const std::string& out) {
       ExpectVideo(out, "mpeg2video", 640, 480, "25/1", 25);
       ExpectBandsInRows(out, 60, 360, false);
       ExpectYellowDigits(out);
     }},
    {"LetterboxAndTimecodeOfMotionJPEGIntoProRes", PictureSource::motionJPEGBands,
     [] { return WithYellowTimecode(WithSize(RoadPreset(kCT5ProRes422Id, 0), 640, 480, 2)); },
     [](const std::string& out) {
       ExpectVideo(out, "prores", 640, 480, "25/1", 25);
       ExpectBandsInRows(out, 60, 360, false);
       ExpectYellowDigits(out);
     }},
    {"LetterboxAndTimecodeOfTenBitH264IntoH264", PictureSource::tenBitH264Bands,
     [] { return WithYellowTimecode(WithSize(RoadPreset(kCT5H264Id, 0), 640, 480, 2)); },
     [](const std::string& out) {
       ExpectVideo(out, "h264", 640, 480, "25/1", 25);
       ExpectBandsInRows(out, 60, 360, false);
       ExpectYellowDigits(out);
     }},
    // Interlaced pictures keep their fields where their height is kept.
    {"InterlacedIntoProRes", PictureSource::interlacedBar, [] { return RoadPreset(kCT5ProRes422Id, 0); },
     [](const std::string& out) { ExpectFieldsOfSource(out, PictureSource::interlacedBar); }},
    {"InterlacedIntoH264", PictureSource::interlacedBar, [] { return RoadPreset(kCT5H264Id, 0); },
     [](const std::string& out) { ExpectFieldsOfSource(out, PictureSource::interlacedBar); }},
    {"InterlacedIntoH264InMPEG4", PictureSource::interlacedBar, [] { return RoadPreset(kCT5H264Id, 1); },
     [](const std::string& out) { ExpectFieldsOfSource(out, PictureSource::interlacedBar); }},
    {"InterlacedIntoDNxHD", PictureSource::interlacedBar, [] { return RoadPreset(kCT5AvidDNxHDId, 0); },
     [](const std::string& out) { ExpectFieldsOfSource(out, PictureSource::interlacedBar); }},
    {"InterlacedIntoMPEG2", PictureSource::interlacedBar, [] { return RoadPreset(kCT5MPEG2Id, 0); },
     [](const std::string& out) { ExpectFieldsOfSource(out, PictureSource::interlacedBar); }},
    {"InterlacedWithBurntInTimecodeIntoProRes", PictureSource::interlacedBar,
     [] { return WithYellowTimecode(RoadPreset(kCT5ProRes422Id, 0)); },
     [](const std::string& out) {
       // Drawing on the picture must not make it progressive: the field order is checked on the
       // same file that carries the digits.
       ExpectFieldsOfSource(out, PictureSource::interlacedBar);
       ExpectYellowDigits(out);
     }},
    {"BottomFieldFirstIntoH264", PictureSource::bottomFirstBar, [] { return RoadPreset(kCT5H264Id, 0); },
     [](const std::string& out) { ExpectFieldsOfSource(out, PictureSource::bottomFirstBar); }},
    {"BottomFieldFirstIntoH264InMPEG4", PictureSource::bottomFirstBar, [] { return RoadPreset(kCT5H264Id, 1); },
     [](const std::string& out) { ExpectFieldsOfSource(out, PictureSource::bottomFirstBar); }},
    {"InterlacedTransportStreamIntoProRes", PictureSource::interlacedBarTransportStream,
     [] { return RoadPreset(kCT5ProRes422Id, 0); },
     [](const std::string& out) { ExpectFieldsOfSource(out, PictureSource::interlacedBarTransportStream); }},
    // Scaled, they are deinterlaced first.
    {"InterlacedScaledIntoH264", PictureSource::interlacedBar,
     [] { return WithSize(RoadPreset(kCT5H264Id, 0), 640, 360, 2); },
     [](const std::string& out) {
       // The height goes from 1080 to 360, so lines of the two fields would be mixed if the
       // picture were scaled as it is. The output keeps 25 pictures a second, one for each pair of
       // fields.
       ExpectVideo(out, "h264", 640, 360, "25/1", 25);
       ExpectDeinterlaced(out);
     }},
    {"InterlacedScaledIntoMPEG4", PictureSource::interlacedBar,
     [] { return WithSize(RoadPreset(kCT5MPEG4Id, 0), 640, 360, 2); },
     [](const std::string& out) {
       ExpectVideo(out, "mpeg4", 640, 360, "25/1", 25);
       ExpectDeinterlaced(out);
     }},
    {"InterlacedTransportStreamScaledIntoProRes", PictureSource::interlacedBarTransportStream,
     [] { return WithSize(RoadPreset(kCT5ProRes422Id, 0), 640, 360, 2); },
     [](const std::string& out) { ExpectDeinterlaced(out); }},
    // Full range is in the samples, not only in the flag.
    {"FullRangeSamplesOnTheListRoad", PictureSource::saturatedRed,
     [] {
       auto preset = RoadPreset(kCT5H264Id, 0);
       preset->setH264ColorRangeIndex(1);
       return preset;
     },
     [](const std::string& out) {
       // The flag is checked here and the samples in the next line. A file with the flag alone
       // would pass the first check and show 238 for the source's red of 253.
       EXPECT_EQ(Text(ProbeStreamFields(out, "v:0"), "color_range"), "pc");
       ExpectColoursOfSource(out, PictureSource::saturatedRed);
     }},
    {"FullRangeSamplesOnTheFFmpegRoad", PictureSource::saturatedRed,
     [] {
       auto preset = RoadPreset(kCT5H264Id, 1);
       preset->setH264ColorRangeIndex(1);
       return preset;
     },
     [](const std::string& out) {
       EXPECT_EQ(Text(ProbeStreamFields(out, "v:0"), "color_range"), "pc");
       ExpectColoursOfSource(out, PictureSource::saturatedRed);
     }},
    // An odd size goes to the nearest size H.264's 4:2:0 pictures take.
    {"OddSizeIntoH264", PictureSource::oddSizedBands, [] { return RoadPreset(kCT5H264Id, 0); },
     [](const std::string& out) {
       // 4:2:0 needs even sides, so 719 x 405 goes up to 720 x 406. The bands must still fill the
       // picture, with no black line at the added edge.
       ExpectVideo(out, "h264", 720, 406, "25/1", 25);
       ExpectBandsInRows(out, 0, 406);
     }},
    {"OddSizeIntoH264InMPEG4", PictureSource::oddSizedBands, [] { return RoadPreset(kCT5H264Id, 1); },
     [](const std::string& out) {
       ExpectVideo(out, "h264", 720, 406, "25/1", 25);
       ExpectBandsInRows(out, 0, 406);
     }},
    // ProRes takes any size: a deep odd-sized source keeps its own.
    {"OddSizeIntoTenBitProRes", PictureSource::oddSizedBands,
     [] {
       auto preset = RoadPreset(kCT5ProRes422HQId, 0);
       preset->setVideoBitDepth(10);
       return preset;
     },
     [](const std::string& out) {
       // 4:2:2 halves the colour columns as well, yet ProRes keeps an odd width, so no rounding
       // may happen on the way to it.
       ExpectVideo(out, "prores", 719, 405, "25/1", 25);
       ExpectBandsInRows(out, 0, 405);
     }},
    // The chosen frame holds for a source as wide as it.
    {"LetterboxFrameOfAsWideASourceOnTheListRoad", PictureSource::smallBands,
     [] { return WithSize(RoadPreset(kCT5H264Id, 0), 640, 480, 2); },
     [](const std::string& out) {
       // The source already has the frame's width, so no scaling is needed, but the bars must
       // still be added.
       ExpectVideo(out, "h264", 640, 480, "25/1", 25);
       ExpectBandsInRows(out, 60, 360);
     }},
    {"LetterboxFrameOfAsWideASourceOnTheFFmpegRoad", PictureSource::smallBands,
     [] { return WithSize(RoadPreset(kCT5H264Id, 1), 640, 480, 2); },
     [](const std::string& out) {
       ExpectVideo(out, "h264", 640, 480, "25/1", 25);
       ExpectBandsInRows(out, 60, 360);
     }},
    {"LetterboxFrameOfAsWideASourceIntoProRes", PictureSource::smallBands,
     [] { return WithSize(RoadPreset(kCT5ProRes422Id, 0), 640, 480, 2); },
     [](const std::string& out) {
       ExpectVideo(out, "prores", 640, 480, "25/1", 25);
       ExpectBandsInRows(out, 60, 360);
     }},
    {"LetterboxFrameOfAsWideADPXScan", PictureSource::smallDPXScan,
     [] { return WithSize(RoadPreset(kCT5ProRes422Id, 0), 640, 480, 2); },
     [](const std::string& out) {
       // All 12 pictures of the scan arrive, written at 25 a second, so the file lasts just under
       // half a second.
       ExpectVideo(out, "prores", 640, 480, "25/1", 12);
       ExpectBarsAround(out, 60, 360);
     }},
};

// Gives failure messages the row's name, as for the first table.
void PrintTo(const PictureRow& row, std::ostream* out) { *out << row.name; }

class PresetPictureRoad : public testing::TestWithParam<PictureRow> {};

// Runs the same road as the first table's test, one conversion for each row, with the road kept in
// scope until the output has been checked.
TEST_P(PresetPictureRoad, TheFileShowsTheSourceAsThePresetAsks) {
  CT5Preset::registerArchiveClasses();
  const PictureRow& row = GetParam();
  const std::string source = PictureSourcePath(row.source);
  PresetRoad road;
  const std::string output = road.convert(row.preset(), source);
  ASSERT_FALSE(output.empty());
  row.check(output);
}

INSTANTIATE_TEST_SUITE_P(Sources, PresetPictureRoad, testing::ValuesIn(kPictureRows),
                         [](const testing::TestParamInfo<PictureRow>& info) { return std::string(info.param.name); });

}  // namespace
