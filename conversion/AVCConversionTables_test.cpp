/*
 * Checks the lookups and the writer settings of the options classes on hand-made values, without
 * opening media files. The two lookup tests walk through lists of cases that hold the expected
 * answer beside each input. The settings test works in steps, and later steps reuse earlier
 * objects: the AAC description starts as a copy of the float PCM one, so a change to the PCM
 * fields reaches both.
 */
#include <gtest/gtest.h>

#include "conversion/AVCMediaConversionOptions.h"
#include "platform/media/media_settings.h"

using platform::FourCharCode;
using platform::Value;

TEST(AVCConversionTables, ExtensionsOfOutputFileTypes) {
  using O = AVCMediaConversionOptions;
  // Vectors compare in order, so this also fixes "wav" as the default extension.
  EXPECT_EQ(O::validExtensionsForOutputFileType(platform::kAVFileTypeWAVE),
            (std::vector<std::string>{"wav", "wave", "bwf"}));
  // Upper case must still match, and the unused third slot must not show up as an extension.
  EXPECT_EQ(O::validExtensionsForOutputFileType("COM.APPLE.QUICKTIME-MOVIE"), (std::vector<std::string>{"mov", "qt"}));
  EXPECT_EQ(O::validExtensionsForOutputFileType(kAVCFileTypeSunAU), (std::vector<std::string>{"au", "snd"}));
  // An unknown type has to give nullopt, not an empty list.
  EXPECT_FALSE(O::validExtensionsForOutputFileType("public.3gpp"));

  struct Case {
    const char* fileType;
    std::optional<std::string> preferred;
    std::optional<std::string> extension;
  };
  // In turn: no preference takes the first extension, a preferred one keeps the caller's upper
  // case, "mp3" is refused for WAVE and falls back to "wav", "cdda" is found in second place, and
  // an unknown type gives nothing despite a preference.
  const Case cases[] = {
      {platform::kAVFileTypeQuickTimeMovie, std::nullopt, "mov"},
      {platform::kAVFileTypeQuickTimeMovie, "QT", "QT"},
      {platform::kAVFileTypeWAVE, "WAVE", "WAVE"},
      {platform::kAVFileTypeWAVE, "mp3", "wav"},
      {platform::kAVFileTypeAIFC, "cdda", "cdda"},
      {"unknown.type", "mov", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(O::fileExtensionForOutputFileType(c.fileType, c.preferred), c.extension) << c.fileType;
  }
}

TEST(AVCConversionTables, AudioFormatsGiveFileTypesAndExtensions) {
  using A = AVCAudioConversionOptions;
  struct Case {
    uint32_t code;
    std::optional<std::string> fileType;
    const char* extension;
  };
  // The rows cover codes found in both tables, in one of them and in neither. Linear PCM has a
  // file type row but no extension row, so its "wav" comes from the fallback, as it does for
  // "zzzz".
  const Case cases[] = {
      {FourCharCode("aac "), platform::kAVFileTypeAppleM4A, "m4a"},
      {FourCharCode("alac"), platform::kAVFileTypeAppleM4A, "m4a"},
      {FourCharCode("ulaw"), platform::kAVFileTypeAIFF, "aiff"},
      {FourCharCode("lpcm"), platform::kAVFileTypeWAVE, "wav"},
      {0x6D730011, platform::kAVFileTypeWAVE, "wav"},
      {FourCharCode(".mp3"), kAVCFileTypeMPEGLayer3, "mp3"},
      {FourCharCode("ac-3"), std::nullopt, "ac3"},
      {FourCharCode("samr"), std::nullopt, "amr"},
      {FourCharCode("AUDB"), std::nullopt, "aa"},
      {FourCharCode("zzzz"), std::nullopt, "wav"},
  };
  for (const auto& c : cases) {
    // This check prints the code as text on failure; the next one shows just the two extensions.
    EXPECT_EQ(A::fileTypeForAudioSampleFormat(c.code), c.fileType) << platform::FourCharCodeString(c.code);
    EXPECT_EQ(A::defaultConvertedFormatExtensionForAudioSampleFormat(c.code), c.extension);
  }
}

TEST(AVCConversionTables, WriterSettingsOfAudioFormats) {
  // Bit rate, sample rate and channels are left at their initial values, which must count as
  // unset: one entry is expected, the format ID.
  AVCAudioConversionOptions unset;
  unset.convertedFormatId = FourCharCode("aac ");
  const auto alone = unset.assetWriterFormatOptions();
  EXPECT_EQ(alone.size(), 1u);
  EXPECT_EQ(alone.unsignedIntegerForKey(platform::kAVFormatIDKey), FourCharCode("aac "));
  unset.convertedSampleRate = 44100;
  EXPECT_EQ(unset.assetWriterFormatOptions().unsignedIntegerForKey(platform::kAVSampleRateKey), 44100u);

  // Float samples of the source still give integer writer samples.
  platform::AudioStreamBasicDescription floatPcm;
  floatPcm.mSampleRate = 48000;
  floatPcm.mFormatID = platform::kAudioFormatLinearPCM;
  // The two flags are treated differently: float must be dropped from the settings,
  // non-interleaved must be carried over.
  floatPcm.mFormatFlags = platform::kAudioFormatFlagIsFloat | platform::kAudioFormatFlagIsNonInterleaved;
  floatPcm.mChannelsPerFrame = 2;
  floatPcm.mBitsPerChannel = 32;
  floatPcm.mFramesPerPacket = 1;
  // Non-interleaved buffers hold one channel, so a frame is 32 / 8 = 4 bytes although there are
  // two channels.
  floatPcm.mBytesPerFrame = floatPcm.mBytesPerPacket = 4;
  const auto stereo = platform::AudioChannelLayoutWithTag(platform::kAudioChannelLayoutTag_Stereo);
  const auto lpcm = AVCAudioConversionOptions::assetWriterFormatOptionsFromCMAudioFormatDescriptionRef(
      platform::FormatDescription::createAudio(floatPcm, &stereo));
  EXPECT_FALSE(lpcm.boolForKey(platform::kAVLinearPCMIsFloatKey, true));
  EXPECT_FALSE(lpcm.boolForKey(platform::kAVLinearPCMIsBigEndianKey, true));
  EXPECT_EQ(lpcm.integerForKey(platform::kAVLinearPCMBitDepthKey), 32);
  EXPECT_TRUE(lpcm.boolForKey(platform::kAVLinearPCMIsNonInterleaved));
  // Stops the test if the layout is missing, as the next line dereferences it.
  ASSERT_TRUE(lpcm.dataForKey(platform::kAVChannelLayoutKey));
  EXPECT_EQ(lpcm.dataForKey(platform::kAVChannelLayoutKey)->size(), 32u);
  EXPECT_EQ(lpcm.find(platform::kAVSampleRateKey)->kind(), Value::Kind::Float);

  // The copy keeps the 32 bits per channel and the PCM flags, yet the result must have three
  // entries: for a compressed format none of these are passed on.
  platform::AudioStreamBasicDescription aac = floatPcm;
  aac.mFormatID = FourCharCode("aac ");
  const auto compressed = AVCAudioConversionOptions::assetWriterFormatOptionsFromCMAudioFormatDescriptionRef(
      platform::FormatDescription::createAudio(aac));
  EXPECT_EQ(compressed.size(), 3u);
  EXPECT_EQ(compressed.unsignedIntegerForKey(platform::kAVNumberOfChannelsKey), 2u);
  EXPECT_TRUE(AVCAudioConversionOptions::assetWriterFormatOptionsFromCMAudioFormatDescriptionRef(nullptr).empty());
}

TEST(AVCConversionTables, VideoCodecTypesAndPixelFormats) {
  using V = AVCVideoConversionOptions;
  // The order of the four codec types is part of the expectation.
  EXPECT_EQ(V::validCMVideoCodecTypesForVideoCodec(platform::kAVVideoCodecAppleProRes422),
            (platform::Array{Value(uint64_t{0x6170636E}), Value(uint64_t{0x61706368}), Value(uint64_t{0x61706373}),
                             Value(uint64_t{0x6170636F})}));
  EXPECT_EQ(V::validCMVideoCodecTypesForVideoCodec(platform::kAVVideoCodecH264),
            (platform::Array{Value(uint64_t{FourCharCode("avc1")})}));
  // An unknown codec has no codec types, while the last check shows that a name without a pixel
  // format row still gets the default one.
  EXPECT_TRUE(V::validCMVideoCodecTypesForVideoCodec("hvc1").empty());
  EXPECT_EQ(V::supportedPixelFormatsForVideoEncodingCodec(platform::kAVVideoCodecH264),
            (platform::Array{Value(uint64_t{FourCharCode("420f")}), Value(uint64_t{FourCharCode("420v")})}));
  EXPECT_EQ(V::supportedPixelFormatsForVideoEncodingCodec("ap4h"),
            (platform::Array{Value(uint64_t{FourCharCode("2vuy")})}));
}
