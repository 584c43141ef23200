/*
 * Checks the stored format and the value rules of the conversion records. Most archive tests take
 * one path: fill a record, archive it, optionally change a single key in the archived bytes,
 * decode, and look at what came back or that nothing did. The remaining tests ask the records
 * directly for pixel formats, frame rates, decoder options, overlays and time ranges. Keys are
 * written out as literal strings, so renaming a key in the coder shows up here even when encoding
 * and decoding still agree with each other. No state is shared between tests; each builds its own
 * records.
 */
#include "conversion/AVCMediaConversionOptions.h"

#include <gtest/gtest.h>

#include "conversion/AVCVideoOverlayOptions.h"
#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "platform/media/media_settings.h"
#include "testing/keyed_archive_surgery.h"

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Value;

namespace {

platform::Data Archive(const Value& root) { return KeyedArchiver::archivedDataWithRootObject(root); }

// Gives a null pointer when decoding is refused. The refusal tests rely on that, and the others
// assert on the pointer before they read through it.
template <class T>
std::shared_ptr<T> Unarchive(const platform::Data& data, const char* className) {
  return KeyedUnarchiver::unarchivedObjectOfClass<T>(className, data);
}

// Gives the archived scalars values that differ from their construction defaults, so a key that is
// dropped or swapped cannot pass unnoticed. A new archived property should be set here too, and
// checked in the round-trip test. The overlay set is left out on purpose: its absence is checked
// as well.
std::shared_ptr<AVCVideoConversionOptions> FilledVideoOptions() {
  auto video = std::make_shared<AVCVideoConversionOptions>();
  video->setVideoCodec(platform::kAVVideoCodecAppleProRes422);
  video->videoCodecCode = 0x6170636E;
  video->setExportPreset("AVAssetExportPresetHighestQuality");
  video->halfStepConversion = true;
  video->setColorCorrectionFileURL(platform::URL::fileURLWithPath("/tmp/look.cube"));
  // The getter hands out the record's own list, not a copy, so this push changes the record. It
  // also needs the constructor to have made an empty list.
  video->tieredConversionOptions()->push_back(Value("tier"));
  video->convertedPixelFormat = platform::FourCharCode("v216");
  video->decodedPixelFormat = platform::FourCharCode("2vuy");
  video->convertedWidth = 1280;
  video->convertedHeight = 720;
  video->desiredWidth = 1920;
  video->desiredHeight = 1080;
  video->resizeType = 3;
  video->cropAnchor = 36;
  // One third has no exact 32-bit float form, nor has the 0.7 below, so both reveal the narrowing
  // that the archive applies to scales.
  video->scaleFactor = 1.0 / 3.0;
  video->decoderScale = 0.7;
  video->gpuAcceleration = true;
  video->maintainBitDepth = true;
  video->nativeInputBitDepth = 10;
  video->desiredOutputBitDepth = 16;
  video->useCustomOutputBitRate = true;
  video->outputBitRate = 8000000;
  video->useExplicitVideoProfile = true;
  video->setVideoProfile("HQ");
  video->setColorPrimariesDictionary(platform::Dictionary{{"ColorPrimaries", Value("ITU_R_709_2")}});
  // The rate is the first number over the last: 60000/1001 is about 59.94 frames per second, and
  // the output rate below is half of it.
  video->inputFPS = {60000, 1000, 1001};
  video->outputFPS = {30000, 1000, 1001};
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->setDimensions({1280, 720});
  video->setOutputEssence(essence);
  // Set only so that the round trip can show it is not archived.
  video->setNativeVideoOutputOptions(std::make_shared<AVCNativeVideoOutputOptions>());
  return video;
}

}  // namespace

// A fresh record names H.264, so both of its pixel formats must be the ones the static function
// gives for that codec. The hexadecimal values are four-character codes with the first character
// in the high byte: 0x34323076 is '420v'.
TEST(AVCVideoConversionOptions, DefaultsFollowTheCodec) {
  AVCVideoConversionOptions video;
  EXPECT_EQ(video.videoCodec(), platform::kAVVideoCodecH264);
  EXPECT_EQ(video.convertedPixelFormat, 0x34323076u);
  EXPECT_EQ(video.decodedPixelFormat, 0x34323076u);
  EXPECT_EQ(video.cropAnchor, 18);
  EXPECT_EQ(video.convertedWidth, kAVCUnsetConversionValue);
  EXPECT_EQ(video.nativeInputBitDepth, kAVCUnsetConversionValue);
  EXPECT_EQ(AVCVideoConversionOptions::optimizedPixelFormatForVideoCodec(platform::kAVVideoCodecJPEG), 0x79757666u);
  // This name is neither the H.264 nor the JPEG one, so it takes the fallback '2vuy'.
  EXPECT_EQ(AVCVideoConversionOptions::optimizedPixelFormatForVideoCodec("apcn"), 0x32767579u);
}

TEST(AVCVideoConversionOptions, ArchiveRoundTripKeepsEveryPropertyButTheNativeOutputOptions) {
  const auto video = FilledVideoOptions();
  const auto back = Unarchive<AVCVideoConversionOptions>(Archive(Value(video)), "AVCVideoConversionOptions");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->videoCodec(), platform::kAVVideoCodecAppleProRes422);
  EXPECT_EQ(back->videoCodecCode, 0x6170636Eu);
  EXPECT_EQ(back->exportPreset(), "AVAssetExportPresetHighestQuality");
  EXPECT_TRUE(back->halfStepConversion);
  EXPECT_EQ(back->colorCorrectionFileURL().path(), "/tmp/look.cube");
  // Asserted rather than expected, as are the dictionary and essence further down, because the
  // test would go on to use a missing object.
  ASSERT_EQ(back->tieredConversionOptions()->size(), 1u);
  EXPECT_EQ(back->convertedPixelFormat, platform::FourCharCode("v216"));
  EXPECT_EQ(back->decodedPixelFormat, platform::FourCharCode("2vuy"));
  EXPECT_EQ(back->convertedWidth, 1280u);
  EXPECT_EQ(back->convertedHeight, 720u);
  EXPECT_EQ(back->desiredWidth, 1920u);
  EXPECT_EQ(back->desiredHeight, 1080u);
  EXPECT_EQ(back->resizeType, 3);
  EXPECT_EQ(back->cropAnchor, 36);
  // Scales travel as 32-bit floats.
  EXPECT_EQ(back->scaleFactor, static_cast<double>(1.0f / 3.0f));
  // Guards the check above: if scales were ever stored as doubles, this line would fail and reveal
  // a change of the stored format.
  EXPECT_NE(back->scaleFactor, 1.0 / 3.0);
  EXPECT_EQ(back->decoderScale, static_cast<double>(0.7f));
  EXPECT_TRUE(back->gpuAcceleration);
  EXPECT_TRUE(back->maintainBitDepth);
  EXPECT_EQ(back->nativeInputBitDepth, 10u);
  EXPECT_EQ(back->desiredOutputBitDepth, 16u);
  EXPECT_TRUE(back->useCustomOutputBitRate);
  EXPECT_EQ(back->outputBitRate, 8000000u);
  EXPECT_TRUE(back->useExplicitVideoProfile);
  EXPECT_EQ(back->videoProfile(), "HQ");
  ASSERT_TRUE(back->colorPrimariesDictionary());
  EXPECT_EQ(back->colorPrimariesDictionary()->stringForKey("ColorPrimaries"), "ITU_R_709_2");
  EXPECT_EQ(back->inputFPS, (AVMFramesPerSeconds{60000, 1000, 1001}));
  EXPECT_EQ(back->outputFPS, (AVMFramesPerSeconds{30000, 1000, 1001}));
  // The property has the base essence type, so the cast also proves that the concrete video class
  // survived the archive.
  auto essence = std::dynamic_pointer_cast<AVMFoundationVideoMediaEssence>(back->outputEssence());
  ASSERT_TRUE(essence);
  EXPECT_EQ(essence->dimensions().width, 1280);
  // The filled record had this object, so null here means it was left out of the archive. The
  // overlay set on the next line was never set, and an absent set decodes as null.
  EXPECT_FALSE(back->nativeVideoOutputOptions());
  EXPECT_FALSE(back->overlayOptions());

  // 1.5 is exact as a 32-bit float and must come back unchanged, unlike one third. The record is a
  // local object, so copy() supplies the shared pointer that the archiver's value holds.
  AVCVideoConversionOptions scaled;
  scaled.scaleFactor = 1.5;
  auto again = Unarchive<AVCVideoConversionOptions>(Archive(Value(scaled.copy())), "AVCVideoConversionOptions");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->scaleFactor, 1.5);
}

// Removes one key at a time from an otherwise full archive. The filled values differ both from
// zero and from the defaults expected here, so a passing check cannot come from a value that was
// still stored.
TEST(AVCVideoConversionOptions, MissingKeysDecodeAsTheStoredFormatSays) {
  const auto archive = Archive(Value(FilledVideoOptions()));
  struct Case {
    const char* key;
    std::function<void(const AVCVideoConversionOptions&)> check;
  };
  // The two groups matter to consumers. A missing "width" leaves the unset mark, meaning the
  // source's width, while a missing "nativeInputBitDepth" gives 0, which is not that mark. Losing
  // "inFrames" alone makes the whole input rate invalid, although the rest of the rate is still in
  // the archive.
  const Case cases[] = {
      // Integer keys read 0, not the construction default.
      {"cropAnchor", [](const auto& v) { EXPECT_EQ(v.cropAnchor, 0); }},
      {"nativeInputBitDepth", [](const auto& v) { EXPECT_EQ(v.nativeInputBitDepth, 0u); }},
      {"desOutputBitDepth", [](const auto& v) { EXPECT_EQ(v.desiredOutputBitDepth, 0u); }},
      {"inFrames", [](const auto& v) { EXPECT_FALSE(AVMFramesPerSecondsIsValid(v.inputFPS)); }},
      // Object and number keys keep the construction default.
      {"videoCodec", [](const auto& v) { EXPECT_EQ(v.videoCodec(), platform::kAVVideoCodecH264); }},
      {"scale", [](const auto& v) { EXPECT_EQ(v.scaleFactor, 1.0); }},
      {"decoderScale", [](const auto& v) { EXPECT_EQ(v.decoderScale, 1.0); }},
      {"width", [](const auto& v) { EXPECT_EQ(v.convertedWidth, kAVCUnsetConversionValue); }},
      {"pixFmt", [](const auto& v) { EXPECT_EQ(v.convertedPixelFormat, 0x34323076u); }},
      {"tieredVideoOptinos", [](const auto& v) { EXPECT_TRUE(v.tieredConversionOptions()->empty()); }},
      {"videoColorPrimriesDic", [](const auto& v) { EXPECT_FALSE(v.colorPrimariesDictionary()); }},
      {"outputEssence", [](const auto& v) { EXPECT_FALSE(v.outputEssence()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto edited = testing_archive::WithoutKey(archive, "AVCVideoConversionOptions", c.key);
    // Stops here if the edit produced no archive, so that a problem with the edit is not taken for
    // a decoding result.
    ASSERT_FALSE(edited.empty());
    const auto back = Unarchive<AVCVideoConversionOptions>(edited, "AVCVideoConversionOptions");
    ASSERT_TRUE(back);
    c.check(*back);
  }
}

TEST(AVCVideoConversionOptions, ValuesOfTheWrongKindRefuseTheArchive) {
  const auto archive = Archive(Value(FilledVideoOptions()));
  // A null text means the number 7 is stored instead of a string. The codec needs that, since a
  // string would be the right kind for it. A plausible text is no help to the other keys: "420v"
  // under "pixFmt" is still a string where a number belongs.
  const std::pair<const char*, const char*> keys[] = {{"pixFmt", "420v"},
                                                      {"videoCodec", nullptr},
                                                      {"tieredVideoOptinos", "list"},
                                                      {"colorCorrectionURL", "/tmp/look.cube"},
                                                      {"videoColorPrimriesDic", "primaries"}};
  for (const auto& [key, text] : keys) {
    SCOPED_TRACE(key);
    const auto edited = text ? testing_archive::WithStringObject(archive, "AVCVideoConversionOptions", key, text)
                             : testing_archive::WithNumberObject(archive, "AVCVideoConversionOptions", key, 7);
    EXPECT_FALSE(Unarchive<AVCVideoConversionOptions>(edited, "AVCVideoConversionOptions"));
  }
  // An audio essence is no video output essence.
  auto video = FilledVideoOptions();
  // The setter takes any essence, so the mistake passes when the record is filled and archived,
  // and is caught only when it is decoded.
  video->setOutputEssence(AVMFoundationAudioMediaEssence::mediaEssence());
  EXPECT_FALSE(Unarchive<AVCVideoConversionOptions>(Archive(Value(video)), "AVCVideoConversionOptions"));
}

// The ratio is output over input in lowest terms: 30 to 24 gives 24/30 = 4/5, and 60 to 25 gives
// 25/60 = 5/12. It may exceed one, as 25 to 50 gives 2/1. The 1000/1001 variants count as their
// whole rate, so 23.976 to 24 is 1:1 and not a ratio with huge terms.
TEST(AVCVideoConversionOptions, FrameRetentionRatio) {
  struct Case {
    AVMFramesPerSeconds input, output;
    AVMRatio ratio;
  };
  const Case cases[] = {
      {{60000, 1000, 1001}, {30000, 1000, 1001}, {1, 2}},
      {{25, 1, 1}, {25000, 1000, 1000}, {1, 1}},
      {{50000, 1000, 1000}, {25000, 1000, 1000}, {1, 2}},
      {{24000, 1000, 1001}, {24000, 1000, 1000}, {1, 1}},
      {{30000, 1000, 1000}, {24000, 1000, 1000}, {4, 5}},
      {{60, 1, 1}, {25000, 1000, 1000}, {5, 12}},
      {{25000, 1000, 1000}, {50000, 1000, 1000}, {2, 1}},
      {{25000, 1000, 1000}, kInvalidFramesPerSeconds, {1, 1}},
      // Below one frame per second there is no integral rate: 1:1, no division by zero.
      {{500, 1000, 1000}, {25000, 1000, 1000}, {1, 1}},
  };
  for (const auto& c : cases) {
    AVCVideoConversionOptions video;
    video.inputFPS = c.input;
    video.outputFPS = c.output;
    EXPECT_EQ(video.frameRetentionRatio(), c.ratio) << c.input.frames << " -> " << c.output.frames;
  }
}

// One record is changed step by step, so the order of the lines matters: half step stays on from
// the second check to the end.
TEST(AVCVideoConversionOptions, NormalizedOutputRate) {
  AVCVideoConversionOptions video;
  video.inputFPS = {50, 1, 1};
  EXPECT_EQ(video.normalizedOutputFramesPerSeconds(), (AVMFramesPerSeconds{50, 1, 1}));
  video.halfStepConversion = true;
  // Half of 50/1 is expected on a scale of 1000, as 25000/1000. A rate over 1001 keeps that
  // divisor: 60000/1001 becomes 30000/1001.
  EXPECT_EQ(video.normalizedOutputFramesPerSeconds(), (AVMFramesPerSeconds{25000, 1000, 1000}));
  video.inputFPS = {60000, 1000, 1001};
  EXPECT_EQ(video.normalizedOutputFramesPerSeconds(), (AVMFramesPerSeconds{30000, 1000, 1001}));
  // Half step halves every rate, 30 and below too.
  video.inputFPS = {30000, 1000, 1001};
  EXPECT_EQ(video.normalizedOutputFramesPerSeconds(), (AVMFramesPerSeconds{15000, 1000, 1001}));
  // The rate passed in takes the place of the record's input rate, so the result is half of 30/1
  // and not half of the 30000/1001 still held in inputFPS.
  EXPECT_EQ(video.outputFramesPerSecondsForSourceRate({30, 1, 1}), (AVMFramesPerSeconds{15000, 1000, 1000}));
  // A named output rate wins over half step and is not halved itself: 24 stays 24.
  video.outputFPS = {24000, 1000, 1000};
  EXPECT_EQ(video.normalizedOutputFramesPerSeconds(), (AVMFramesPerSeconds{24000, 1000, 1000}));
}

TEST(AVCVideoConversionOptions, DecoderOptionsAndOverlayQuestions) {
  AVCVideoConversionOptions video;
  video.gpuAcceleration = true;
  const auto wrapped = video.wrappedVideoConversionOptions();
  EXPECT_TRUE(wrapped.boolForKey(kAVMUseGPUAccelerationKey));
  EXPECT_TRUE(wrapped.boolForKey(kAVMConfigureForVideoPlaybackKey));
  // The default '420v' is known to the pixel-format table, so a code is present; its exact value
  // is left to that table.
  EXPECT_NE(wrapped.unsignedIntegerForKey(kAVMDesiredOutputAVMPixelFormatKey), 0u);
  // Two changes are tested together. A format unknown to the table must leave its key out
  // altogether rather than store a zero, and maintaining the bit depth must turn the playback
  // configuration off.
  video.decodedPixelFormat = platform::FourCharCode("zzzz");
  video.maintainBitDepth = true;
  const auto unknown = video.wrappedVideoConversionOptions();
  EXPECT_FALSE(unknown.contains(kAVMDesiredOutputAVMPixelFormatKey));
  EXPECT_FALSE(unknown.boolForKey(kAVMConfigureForVideoPlaybackKey, true));

  EXPECT_FALSE(video.overlaysAreNeeded());
  auto set = std::make_shared<AVCVideoOverlayOptions>();
  set->setAvTimecodeTrackOverlay(std::make_shared<AVCTimecodeTrackOverlay>());
  video.setOverlayOptions(set);
  EXPECT_FALSE(video.overlaysAreNeeded());  // a timecode track alone does not count
  set->setTimecodeOverlay(std::make_shared<AVCVideoTimecodeImageOverlay>());
  // The set has to be handed over again. The record took its own copy the first time, so the
  // timecode overlay added to the local set since then has not reached it.
  video.setOverlayOptions(set);
  EXPECT_TRUE(video.overlaysAreNeeded());
  EXPECT_TRUE(video.hasActualImagesToOverlay());
  EXPECT_NE(video.overlayOptions(), set);  // the set is copied on set
}

// Decoding is strict for most values but not for the omission registry. A string under
// "audioToOmit" gives an empty registry and the record survives, while a string under "sampleRate"
// refuses the whole record.
TEST(AVCAudioConversionOptions, ArchiveRoundTripAndTolerantOmissionRegistry) {
  auto audio = std::make_shared<AVCAudioConversionOptions>();
  audio->preserveNativeAudioSettings = false;
  audio->convertedFormatId = platform::FourCharCode("aac ");
  audio->convertedBitRate = 256000;
  audio->convertedSampleRate = 48000;
  audio->convertedNumberOfChannels = 2;
  audio->setAudioTrackOmissionRegistry(platform::Dictionary{{"2", Value(true)}});
  audio->setCommandLineArgs("-ac 2");
  audio->setOutputEssence(AVMFoundationAudioMediaEssence::mediaEssence());
  const auto archive = Archive(Value(audio));
  const auto back = Unarchive<AVCAudioConversionOptions>(archive, "AVCAudioConversionOptions");
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->preserveNativeAudioSettings);
  EXPECT_EQ(back->convertedFormatId, platform::FourCharCode("aac "));
  EXPECT_EQ(back->convertedBitRate, 256000u);
  EXPECT_EQ(back->convertedSampleRate, 48000u);
  EXPECT_EQ(back->convertedNumberOfChannels, 2u);
  EXPECT_TRUE(back->audioTrackOmissionRegistry().boolForKey("2"));
  EXPECT_EQ(back->commandLineArgs(), "-ac 2");
  EXPECT_TRUE(std::dynamic_pointer_cast<AVMAudioMediaEssence>(back->outputEssence()));

  const auto notADictionary =
      testing_archive::WithStringObject(archive, "AVCAudioConversionOptions", "audioToOmit", "2");
  const auto tolerant = Unarchive<AVCAudioConversionOptions>(notADictionary, "AVCAudioConversionOptions");
  ASSERT_TRUE(tolerant);
  EXPECT_TRUE(tolerant->audioTrackOmissionRegistry().empty());

  // This key keeps its construction default when missing, so the record falls back to linear PCM
  // and not to a format of 0.
  const auto withoutFormat = Unarchive<AVCAudioConversionOptions>(
      testing_archive::WithoutKey(archive, "AVCAudioConversionOptions", "formatId"), "AVCAudioConversionOptions");
  ASSERT_TRUE(withoutFormat);
  EXPECT_EQ(withoutFormat->convertedFormatId, platform::kAudioFormatLinearPCM);
  EXPECT_FALSE(Unarchive<AVCAudioConversionOptions>(
      testing_archive::WithStringObject(archive, "AVCAudioConversionOptions", "sampleRate", "48000"),
      "AVCAudioConversionOptions"));
}

TEST(AVCMediaConversionOptions, ArchiveWithMissingKeysDecodesABareRecord) {
  auto video = std::make_shared<AVCVideoConversionOptions>();
  auto audio = std::make_shared<AVCAudioConversionOptions>();
  auto media = AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(platform::kAVFileTypeMPEG4, video,
                                                                                   audio, nullptr);
  media->prepareForInternetStreaming = true;
  media->omitAudio = true;
  // Writes into the dictionary the record holds, as the getter shares it. The factory must
  // therefore have supplied one.
  media->otherConversionOptions()->set("key", Value(3));
  const auto archive = Archive(Value(media));
  const auto back = Unarchive<AVCMediaConversionOptions>(archive, "AVCMediaConversionOptions");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->convertedFileType(), platform::kAVFileTypeMPEG4);
  EXPECT_TRUE(back->videoConversionOptions());
  EXPECT_TRUE(back->audioConversionOptions());
  EXPECT_TRUE(back->prepareForInternetStreaming);
  EXPECT_TRUE(back->omitAudio);
  EXPECT_FALSE(back->omitVideo);
  EXPECT_EQ(back->otherConversionOptions()->integerForKey("key"), 3);

  // A constructed record has a dictionary from the start, but a decoded one without this key has
  // none. The time-range query must accept that null and answer as for an empty dictionary.
  const auto noOther = Unarchive<AVCMediaConversionOptions>(
      testing_archive::WithoutKey(archive, "AVCMediaConversionOptions", "otherOptions"), "AVCMediaConversionOptions");
  ASSERT_TRUE(noOther);
  EXPECT_FALSE(noOther->otherConversionOptions());
  EXPECT_EQ(noOther->conversionTimeRange(), platform::kMediaTimeRangeInvalid);
  // The copy of such a record has an empty dictionary.
  ASSERT_TRUE(noOther->copy()->otherConversionOptions());
  EXPECT_TRUE(noOther->copy()->otherConversionOptions()->empty());

  // The missing file type must stay distinct from an empty string, so that readers can tell that
  // none was named.
  const auto noType = Unarchive<AVCMediaConversionOptions>(
      testing_archive::WithoutKey(archive, "AVCMediaConversionOptions", "fileType"), "AVCMediaConversionOptions");
  ASSERT_TRUE(noType);
  EXPECT_FALSE(noType->convertedFileType());

  // A record of another class under "videoOptions", or a number as file type, refuses the archive.
  EXPECT_FALSE(Unarchive<AVCMediaConversionOptions>(
      testing_archive::WithReferenceToClass(archive, "AVCMediaConversionOptions", "videoOptions",
                                            "AVCAudioConversionOptions"),
      "AVCMediaConversionOptions"));
  EXPECT_FALSE(Unarchive<AVCMediaConversionOptions>(
      testing_archive::WithNumberObject(archive, "AVCMediaConversionOptions", "fileType", 1),
      "AVCMediaConversionOptions"));
}

// The overlay passed in is one that would count as needed if it were used, so finding no overlay
// set in the video record proves the argument is ignored. A null audio record stays null and is
// not replaced by a default one.
TEST(AVCMediaConversionOptions, FactoryCopiesRecordsAndIgnoresTheOverlayArgument) {
  auto video = std::make_shared<AVCVideoConversionOptions>();
  auto overlays = std::make_shared<AVCVideoOverlayOptions>();
  overlays->setTimecodeOverlay(std::make_shared<AVCVideoTimecodeImageOverlay>());
  auto media = AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(platform::kAVFileTypeQuickTimeMovie,
                                                                                   video, nullptr, overlays);
  ASSERT_TRUE(media->videoConversionOptions());
  // Compares pointers: the factory must hold a copy, so later changes to the caller's record do
  // not reach the media options.
  EXPECT_NE(media->videoConversionOptions(), video);
  EXPECT_FALSE(media->videoConversionOptions()->overlayOptions());
  EXPECT_FALSE(media->audioConversionOptions());

  const auto copy = media->copy();
  // Writes only to the copy and then looks at the source. With a shared dictionary the entry would
  // appear in both.
  copy->otherConversionOptions()->set("only in the copy", Value(1));
  EXPECT_TRUE(media->otherConversionOptions()->empty());
  EXPECT_NE(copy->videoConversionOptions(), media->videoConversionOptions());
}

TEST(AVCMediaConversionOptions, ConversionTimeRangeComesFromTheFurtherOptions) {
  AVCMediaConversionOptions media;
  EXPECT_EQ(media.conversionTimeRange(), platform::kMediaTimeRangeInvalid);
  // At 600 units per second this starts at 1 second and lasts 2 seconds, so it ends at 3 seconds.
  const platform::MediaTimeRange range =
      platform::MediaTimeRangeMake(platform::MediaTimeMake(600, 600), platform::MediaTimeMake(1200, 600));
  media.otherConversionOptions()->set(kAVMPlaybackTimeRangeKey, AVCTimeRangeValue(range));
  EXPECT_EQ(media.conversionTimeRange(), range);
  // The value survives the archive of the record.
  auto back = Unarchive<AVCMediaConversionOptions>(Archive(Value(media.copy())), "AVCMediaConversionOptions");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->conversionTimeRange(), range);
  // Replaces the valid range under the same key. A value of another kind must give the invalid
  // range, just as a missing key does, with no error and no trace of the earlier range.
  media.otherConversionOptions()->set(kAVMPlaybackTimeRangeKey, Value("not a range"));
  EXPECT_EQ(media.conversionTimeRange(), platform::kMediaTimeRangeInvalid);
}
