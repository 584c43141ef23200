/*
 * Pins format decisions to fixed expected values: code tables, size tests, derived audio
 * descriptions and settings, time arithmetic and sample buffers made from pixel buffers. Two
 * helpers feed the tests, one building audio descriptions and one collecting enumerated pixel
 * formats in the order they arrive. The tests share no state, so their order does not matter.
 * Several expectations fix fallbacks, such as 8 bits for a code outside a table or an empty string
 * for an unknown codec type.
 */
#include "media/assets_io/model/AVMMediaFormat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/media/media_settings.h"

using platform::FourCharCode;

namespace {

// Without a layout argument the description carries none, which forces the code under test to
// derive one from the channel count. LPCM gets 24 bits and one frame per packet; other formats get
// 1024 frames and zero bits, as compressed audio has no fixed sample width. The byte counts stay
// zero.
platform::FormatDescriptionRef AudioDescription(uint32_t formatId, uint32_t flags, uint32_t channels,
                                                const platform::AudioChannelLayout* layout = nullptr) {
  platform::AudioStreamBasicDescription asbd{};
  asbd.mSampleRate = 48000;
  asbd.mFormatID = formatId;
  asbd.mFormatFlags = flags;
  asbd.mChannelsPerFrame = channels;
  asbd.mFramesPerPacket = formatId == platform::kAudioFormatLinearPCM ? 1 : 1024;
  asbd.mBitsPerChannel = formatId == platform::kAudioFormatLinearPCM ? 24 : 0;
  return platform::FormatDescription::createAudio(asbd, layout);
}

std::vector<uint32_t> PixelFormatsOf(const std::string& codec, size_t stopAfter = 100) {
  std::vector<uint32_t> formats;
  AVMMediaFormat::enumeratePixelFormatsForVideoCodec(codec, [&](uint32_t format, bool* stop) {
    formats.push_back(format);
    // The size is compared after the push, so stopAfter formats are kept, and one more arriving
    // after the stop would make the list too long.
    if (formats.size() == stopAfter) *stop = true;
  });
  return formats;
}

}  // namespace

TEST(AVMMediaFormat, FourCharCodesAndBitDepths) {
  EXPECT_EQ(AVMMediaFormat::descriptionOfFourCharCode(0x61766331), "avc1");
  // Each code goes through both tables, so a pixel format falls back to 8 as a codec and a codec
  // type to 8 as a pixel format: "v210" gives 10 and 8, "apcn" 8 and 10.
  const struct {
    const char* code;
    int64_t bitsPerSample;
    int64_t codecDepth;
  } cases[] = {{"v210", 10, 8}, {"2vuy", 8, 8},  {"b64a", 16, 8}, {"apco", 8, 8},
               {"apcn", 8, 10}, {"ap4h", 8, 16}, {"y416", 16, 8}, {"R10k", 10, 8}};
  for (const auto& c : cases) {
    const uint32_t code = platform::FourCharCodeFromString(c.code);
    EXPECT_EQ(AVMMediaFormat::bitsPerCVPixelFormatSample(code), c.bitsPerSample) << c.code;
    EXPECT_EQ(AVMMediaFormat::highestBitDepthForVideoCodecCode(code), c.codecDepth) << c.code;
  }
}

TEST(AVMMediaFormat, CodecTables) {
  // An uncompressed format counts as a valid type for H.264 too, yet the reverse lookup further
  // down must name ProRes 422 for the same "2vuy".
  EXPECT_TRUE(AVMMediaFormat::videoCodecTypeIsValid(FourCharCode("2vuy"), platform::kAVVideoCodecH264));
  EXPECT_FALSE(AVMMediaFormat::videoCodecTypeIsValid(FourCharCode("apcn"), platform::kAVVideoCodecH264));
  EXPECT_FALSE(AVMMediaFormat::videoCodecTypeIsValid(FourCharCode("avc1"), "nonsense"));
  // The vectors compare element by element, so this fixes the order of preference as well as the
  // set.
  EXPECT_EQ(PixelFormatsOf(platform::kAVVideoCodecAppleProRes422),
            (std::vector<uint32_t>{FourCharCode("2vuy"), 32, FourCharCode("v216"), FourCharCode("v210")}));
  EXPECT_EQ(PixelFormatsOf(platform::kAVVideoCodecAppleProRes4444, 2),
            (std::vector<uint32_t>{FourCharCode("y416"), FourCharCode("b64a")}));
  EXPECT_TRUE(PixelFormatsOf("").empty());
  EXPECT_EQ(AVMMediaFormat::videoCodecForVideoCodecType(FourCharCode("dmb1")), platform::kAVVideoCodecJPEG);
  EXPECT_EQ(AVMMediaFormat::videoCodecForVideoCodecType(FourCharCode("2vuy")), platform::kAVVideoCodecAppleProRes422);
  EXPECT_EQ(AVMMediaFormat::videoCodecForVideoCodecType(FourCharCode("hvc1")), "");
  EXPECT_TRUE(AVMMediaFormat::videoCodecTypeIsProRes422(FourCharCode("apco")));
  EXPECT_FALSE(AVMMediaFormat::videoCodecTypeIsProRes422(FourCharCode("ap4h")));
  EXPECT_TRUE(AVMMediaFormat::colorPropertiesNeededForConversionOutputOfPixelFormatType(FourCharCode("2vuy")));
  EXPECT_FALSE(AVMMediaFormat::colorPropertiesNeededForConversionOutputOfPixelFormatType(FourCharCode("420v")));
}

TEST(AVMMediaFormat, DimensionsToScale) {
  using platform::SizeMake;
  EXPECT_TRUE(AVMMediaFormat::dimensionsAreToScale(SizeMake(3840, 2160), SizeMake(1920, 1080)));
  EXPECT_TRUE(AVMMediaFormat::dimensionsAreToScale(SizeMake(1920, 1080), SizeMake(3840, 2160)));
  EXPECT_TRUE(AVMMediaFormat::dimensionsAreToScale(SizeMake(1920, 1080), SizeMake(1920, 1080)));
  // 1920 / 1280 is 1.5, not a whole factor.
  EXPECT_FALSE(AVMMediaFormat::dimensionsAreToScale(SizeMake(1920, 1080), SizeMake(1280, 720)));
  // Wider but lower: neither size contains the other in both directions.
  EXPECT_FALSE(AVMMediaFormat::dimensionsAreToScale(SizeMake(1920, 1080), SizeMake(2048, 858)));
  // 1920 / 0.5 and 1080 / 1 are whole numbers, but a side shorter than one pixel must still be
  // refused.
  EXPECT_FALSE(AVMMediaFormat::dimensionsAreToScale(SizeMake(1920, 1080), SizeMake(0.5, 1)));
  // 4096 halves to 2048, 1024 and 512; 1024 is still above the limit.
  EXPECT_EQ(AVMMediaFormat::scaledDimensionComponent(4096, 1000), 512);
  EXPECT_EQ(AVMMediaFormat::scaledDimensionComponent(1000, 1000), 1000);
  // No length gets below a negative limit by halving, so the loop has to end at 0.
  EXPECT_EQ(AVMMediaFormat::scaledDimensionComponent(1000, -5), 0);
}

TEST(AVMMediaFormat, LpcmDerivationOfStereoAAC) {
  auto aac = AudioDescription(platform::kAudioFormatMPEG4AAC, 0, 2);
  ASSERT_TRUE(aac);
  auto lpcm = AVMMediaFormat::lpcmAudioFormatDescriptionBasedOnAudioFormatDescription(aac);
  ASSERT_TRUE(lpcm);
  const auto* asbd = lpcm->streamBasicDescription();
  ASSERT_TRUE(asbd);
  EXPECT_EQ(asbd->mSampleRate, 48000);
  EXPECT_EQ(asbd->mFormatID, platform::kAudioFormatLinearPCM);
  // 12 is signed integer (4) plus packed (8), with the float and big-endian bits clear.
  EXPECT_EQ(asbd->mFormatFlags, 12u);
  EXPECT_EQ(asbd->mBitsPerChannel, 32u);
  EXPECT_EQ(asbd->mChannelsPerFrame, 2u);
  // Two interleaved channels of 4 bytes make 8 bytes per frame, and one frame per packet makes the
  // packet the same size.
  EXPECT_EQ(asbd->mBytesPerFrame, 8u);
  EXPECT_EQ(asbd->mBytesPerPacket, 8u);
  EXPECT_EQ(asbd->mFramesPerPacket, 1u);
  // Already LPCM: the same description.
  EXPECT_EQ(AVMMediaFormat::lpcmAudioFormatDescriptionBasedOnAudioFormatDescription(lpcm), lpcm);
  EXPECT_FALSE(AVMMediaFormat::lpcmAudioFormatDescriptionBasedOnAudioFormatDescription(nullptr));
}

TEST(AVMMediaFormat, LpcmSettingsChooseTheLayoutByChannelCount) {
  const struct {
    uint32_t channels;
    uint32_t tag;
  } cases[] = {{6, platform::kAudioChannelLayoutTag_Hexagonal},
               {3, platform::kAudioChannelLayoutTag_Mono},
               {7, platform::kAudioChannelLayoutTag_Mono},
               {2, platform::kAudioChannelLayoutTag_Stereo}};
  for (const auto& c : cases) {
    // The source is float on purpose: the settings must still say integer, while the
    // non-interleaved flag and the 24 bits carry over.
    auto settings = AVMMediaFormat::audioFormatDictionaryForAudioFormatDescription(
        AudioDescription(platform::kAudioFormatLinearPCM,
                         platform::kAudioFormatFlagIsFloat | platform::kAudioFormatFlagIsNonInterleaved, c.channels));
    const platform::Data* layout = settings.dataForKey(platform::kAVChannelLayoutKey);
    // The size is asserted first because the tag is then read from the first 4 bytes of the
    // record.
    ASSERT_TRUE(layout && layout->size() == 32) << c.channels;
    uint32_t tag = 0;
    std::memcpy(&tag, layout->data(), 4);
    EXPECT_EQ(tag, c.tag) << c.channels;
    // The default is true, so a missing key fails here just as a wrong value does.
    EXPECT_FALSE(settings.boolForKey(platform::kAVLinearPCMIsFloatKey, true));
    EXPECT_TRUE(settings.boolForKey(platform::kAVLinearPCMIsNonInterleaved));
    EXPECT_EQ(settings.integerForKey(platform::kAVLinearPCMBitDepthKey), 24);
  }
}

TEST(AVMMediaFormat, AppleLosslessBitDepthHint) {
  // Flags 1 to 4 select the source bit depth; values outside that range, here 0 and 9, fall back
  // to 16.
  const struct {
    uint32_t flags;
    int64_t hint;
  } cases[] = {{1, 16}, {2, 20}, {3, 24}, {4, 32}, {0, 16}, {9, 16}};
  for (const auto& c : cases) {
    auto settings = AVMMediaFormat::audioFormatDictionaryForAudioFormatDescription(
        AudioDescription(platform::kAudioFormatAppleLossless, c.flags, 2));
    EXPECT_EQ(settings.integerForKey(platform::kAVEncoderBitDepthHintKey), c.hint) << c.flags;
    EXPECT_EQ(settings.unsignedIntegerForKey(platform::kAVFormatIDKey), platform::kAudioFormatAppleLossless);
  }
}

TEST(AVMMediaFormat, TimeArithmetic) {
  const auto difference =
      AVMMediaFormat::subtractTime(platform::MediaTimeMake(1001, 24000), platform::MediaTimeMake(0, 600), 24000);
  EXPECT_EQ(difference, platform::MediaTimeMake(1001, 24000));
  // At the common timescale 150, 2/25 is 12 and 1/30 is 5, which leaves 7.
  const auto back = AVMMediaFormat::subtractTime(platform::MediaTimeMake(2, 25), platform::MediaTimeMake(1, 30), 150);
  EXPECT_EQ(back, platform::MediaTimeMake(7, 150));
  // Start and duration end up on one timescale, the least common multiple of 25 and 30: 1/25
  // becomes 6/150 and 1/30 becomes 5/150.
  const auto normalized = AVMMediaFormat::normalizedTimeRange(
      platform::MediaTimeRangeMake(platform::MediaTimeMake(1, 25), platform::MediaTimeMake(1, 30)));
  EXPECT_EQ(normalized.start, platform::MediaTimeMake(6, 150));
  EXPECT_EQ(normalized.duration, platform::MediaTimeMake(5, 150));
}

TEST(AVMMediaFormat, SampleBuffersOfPixelBuffers) {
  auto pixels = platform::PixelBuffer::create(16, 8, FourCharCode("2vuy"));
  ASSERT_TRUE(pixels);
  const platform::SampleTimingInfo timing{platform::MediaTimeMake(1, 25), platform::MediaTimeMake(3, 25),
                                          platform::kMediaTimeInvalid};
  // This overload gets no format description, so it has to supply one; the media type check below
  // would yield an empty string without it.
  auto sample = AVMMediaFormat::sampleBufferFromPixelBuffer(pixels, timing);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->imageBuffer(), pixels);
  EXPECT_EQ(AVMMediaFormat::mediaTypeForSampleBuffer(sample), platform::kAVMediaTypeVideo);
  EXPECT_EQ(AVMMediaFormat::mediaTypeForSampleBuffer(nullptr), "");
}
