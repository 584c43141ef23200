/*
 * Answers questions about codecs, pixel formats, audio formats, frame sizes and times, either from
 * constant tables or by deriving values from a format description. It keeps no mutable state, so
 * the methods do not depend on call order. Codec questions go through FindCodec and its per-codec
 * lists, while the reverse question, from code to codec, has a table of its own. Audio settings
 * start from a description's stream record, and linear PCM branches off to a builder that also
 * supplies a channel layout. Input that is null or unknown gives null, an empty result or a stated
 * fallback.
 */
#include "media/assets_io/model/AVMMediaFormat.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/time/AVMNormalizedTimeRange.h"
#include "media/time_imaging/time/AVMTimeBase.h"
#include "platform/media/media_codecs.h"
#include "platform/media/media_settings.h"
#include "platform/media/pixel_formats.h"

namespace {

using platform::FourCharCode;

// Ties a codec name to its codec type codes and its pixel formats. The spans only point at the
// arrays below, which are static and so live as long as the table.
struct CodecTable {
  const char* codec;
  std::span<const uint32_t> codecTypes;
  std::span<const uint32_t> pixelFormats;
};

// A code can appear under several codecs: 2vuy is listed both here and for ProRes 4444. These
// lists therefore cannot be searched backwards for a single codec.
constexpr uint32_t kH264Types[] = {FourCharCode("avc1"), FourCharCode("2vuy")};
constexpr uint32_t kJPEGTypes[] = {FourCharCode("jpeg")};
constexpr uint32_t kProRes4444Types[] = {FourCharCode("ap4h"), FourCharCode("2vuy")};

// The order in these lists is the order in which the enumerating methods report the formats, so
// moving an entry changes what a caller that stops early gets.
constexpr uint32_t kH264Formats[] = {FourCharCode("420v"), FourCharCode("420f"), FourCharCode("2vuy"),
                                     FourCharCode("f420"), FourCharCode("a2vy"), 32};
constexpr uint32_t kJPEGFormats[] = {FourCharCode("2vuy"), 32};
constexpr uint32_t kProRes4444Formats[] = {
    FourCharCode("y416"), FourCharCode("b64a"), FourCharCode("b48r"), FourCharCode("v216"),
    FourCharCode("v210"), FourCharCode("v410"), FourCharCode("2vuy"), 32,
    FourCharCode("v408"), FourCharCode("r408"), FourCharCode("y408"), FourCharCode("v308")};
constexpr uint32_t kProRes422Formats[] = {FourCharCode("2vuy"), 32, FourCharCode("v216"), FourCharCode("v210")};

const CodecTable kCodecTables[] = {
    {platform::kAVVideoCodecH264, kH264Types, kH264Formats},
    {platform::kAVVideoCodecJPEG, kJPEGTypes, kJPEGFormats},
    {platform::kAVVideoCodecAppleProRes4444, kProRes4444Types, kProRes4444Formats},
    {platform::kAVVideoCodecAppleProRes422, platform::kProRes422CodecTypes, kProRes422Formats},
};

// Compares the text of the names, not their addresses. The result points into the static table and
// is null for a codec without a row.
const CodecTable* FindCodec(const std::string& codec) {
  for (const auto& table : kCodecTables) {
    if (codec == table.codec) return &table;
  }
  return nullptr;
}

// An empty block is turned away before the loop would call it. The stop flag is looked at after
// each call, so the block still receives the code at which it stops.
void Enumerate(std::span<const uint32_t> codes, const AVMMediaFormat::FourCharCodeBlock& block) {
  if (!block) return;
  for (uint32_t code : codes) {
    bool stop = false;
    block(code, &stop);
    if (stop) return;
  }
}

// The reverse direction, with one codec for each code. Several codes may share a codec, as dmb1
// and jpeg do, but a repeated code would be found only at its first row.
struct CodecOfType {
  uint32_t codecType;
  const char* codec;
};

// Besides the ProRes 422 codes.
const CodecOfType kCodecOfType[] = {
    {FourCharCode("avc1"), platform::kAVVideoCodecH264},
    {FourCharCode("dmb1"), platform::kAVVideoCodecJPEG},
    {FourCharCode("jpeg"), platform::kAVVideoCodecJPEG},
    {FourCharCode("2vuy"), platform::kAVVideoCodecAppleProRes422},
    {FourCharCode("ap4h"), platform::kAVVideoCodecAppleProRes4444},
};

// Maps the numeric media type of a format description to the string name used for tracks and
// settings.
struct MediaTypeName {
  uint32_t mediaType;
  const char* name;
};

const MediaTypeName kMediaTypeNames[] = {
    {FourCharCode("clcp"), platform::kAVMediaTypeClosedCaption}, {FourCharCode("muxx"), platform::kAVMediaTypeMuxed},
    {FourCharCode("sbtl"), platform::kAVMediaTypeSubtitle},      {FourCharCode("soun"), platform::kAVMediaTypeAudio},
    {FourCharCode("text"), platform::kAVMediaTypeText},          {FourCharCode("tmcd"), platform::kAVMediaTypeTimecode},
    {FourCharCode("vide"), platform::kAVMediaTypeVideo},
};

// Channel counts with no row, such as 1 or 9, are left to the fallback in
// AVMChannelLayoutTagForChannelCount.
struct LayoutOfCount {
  uint64_t channels;
  uint32_t tag;
};

const LayoutOfCount kLayoutOfCount[] = {
    {2, platform::kAudioChannelLayoutTag_Stereo},       {3, platform::kAudioChannelLayoutTag_Mono},
    {4, platform::kAudioChannelLayoutTag_Quadraphonic}, {5, platform::kAudioChannelLayoutTag_Pentagonal},
    {6, platform::kAudioChannelLayoutTag_Hexagonal},    {7, platform::kAudioChannelLayoutTag_Mono},
    {8, platform::kAudioChannelLayoutTag_Octagonal},
};

// Halves move away from zero on both sides: 1/2 at timescale 1 becomes 1, and -1/2 becomes -1.
platform::MediaTime ConvertHalfAway(const platform::MediaTime& t, int32_t timescale) {
  return platform::MediaTimeConvertScale(t, timescale, platform::MediaTimeRoundingMethod::RoundHalfAwayFromZero);
}

}  // namespace

uint32_t AVMChannelLayoutTagForChannelCount(uint64_t channels) noexcept {
  for (const auto& entry : kLayoutOfCount) {
    if (entry.channels == channels) return entry.tag;
  }
  return platform::kAudioChannelLayoutTag_Mono;
}

platform::AudioChannelLayout AVMChannelLayoutForChannelCount(uint64_t channels) noexcept {
  // Zeroed first, so the tag alone describes the layout and no stray bytes reach the data made
  // from it.
  platform::AudioChannelLayout layout{};
  layout.mChannelLayoutTag = AVMChannelLayoutTagForChannelCount(channels);
  return layout;
}

// Copies the structure as it lies in memory, in the host's byte order. The result does not depend
// on the argument's lifetime.
platform::Data AVMChannelLayoutData(const platform::AudioChannelLayout& layout) {
  platform::Data data(sizeof(layout));
  std::memcpy(data.data(), &layout, sizeof(layout));
  return data;
}

// The highest byte comes first, so 0x61766331 reads "avc1". Bytes are not filtered: a small number
// such as 32 gives three NUL characters and a space, still four characters long.
std::string AVMMediaFormat::descriptionOfFourCharCode(uint32_t code) {
  std::string text(4, ' ');
  text[0] = char(code >> 24);
  text[1] = char(code >> 16);
  text[2] = char(code >> 8);
  text[3] = char(code);
  return text;
}

std::optional<platform::Dictionary> AVMMediaFormat::colorPropertiesNeededForConversionOutputOfPixelFormatType(
    uint32_t pixelFormat) {
  // Nullopt tells the caller that no color properties are needed, which is different from an empty
  // dictionary.
  if (pixelFormat != FourCharCode("2vuy")) return std::nullopt;
  return platform::Dictionary{
      {platform::kAVVideoColorPrimariesKey, platform::kAVVideoColorPrimaries_ITU_R_709_2},
      {platform::kAVVideoTransferFunctionKey, platform::kAVVideoTransferFunction_ITU_R_709_2},
      {platform::kAVVideoYCbCrMatrixKey, platform::kAVVideoYCbCrMatrix_ITU_R_709_2},
  };
}

platform::Dictionary AVMMediaFormat::universalAVAssetReaderOptions() {
  return platform::Dictionary{{"AVURLAssetPreferPreciseDurationAndTimingKey", true}};
}

// A track with several descriptions is represented by its first one, and the later ones are not
// consulted.
platform::FormatDescriptionRef AVMMediaFormat::formatDescriptionForTrack(const platform::AssetTrackRef& track) {
  if (!track || track->formatDescriptions().empty()) return nullptr;
  return track->formatDescriptions().front();
}

// The platform's own layouts by their samples: sixteen-bit and floating-point
// ones 16, ten-bit ones 10; the foundation's planar layouts, as any other, 8.
int64_t AVMMediaFormat::bitsPerCVPixelFormatSample(uint32_t pixelFormat) noexcept {
  const platform::PixelFormatDescriptor* layout = platform::PixelFormatDescriptorFor(pixelFormat);
  if (!layout || !layout->platformType) return 8;
  // The floating-point test comes first, so such a layout answers 16 whatever its component width.
  if (layout->floatingPoint || layout->bitsPerComponent == 16) return 16;
  if (layout->bitsPerComponent == 10) return 10;
  return 8;
}

// As the codec table gives it (ProRes 422 Proxy is eight-bit).
int64_t AVMMediaFormat::highestBitDepthForVideoCodecCode(uint32_t codecType) noexcept {
  const platform::MediaCodecEntry* codec = platform::MediaCodecForCodecType(codecType);
  // A codec type missing from the table counts as eight-bit.
  return codec ? codec->highestBitDepth : 8;
}

platform::FormatDescriptionRef AVMMediaFormat::lpcmAudioFormatDescriptionBasedOnAudioFormatDescription(
    const platform::FormatDescriptionRef& description) {
  return lpcmAudioFormatDescriptionBasedOnAudioFormatDescription(
      description, 32, platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked);
}

platform::FormatDescriptionRef AVMMediaFormat::lpcmAudioFormatDescriptionBasedOnAudioFormatDescription(
    const platform::FormatDescriptionRef& description, int64_t bitsPerLPCMChannel, int64_t flags) {
  const platform::AudioStreamBasicDescription* source = description ? description->streamBasicDescription() : nullptr;
  if (!source) return nullptr;
  // Linear PCM comes back as the same object, so the requested bit depth and flags take effect
  // only for other formats.
  if (source->mFormatID == platform::kAudioFormatLinearPCM) return description;
  const platform::AudioChannelLayout* layout = description->channelLayout();
  // A layout takes precedence over the stream's own count. The low 16 bits of a layout tag carry
  // its number of channels, so the stereo tag gives 2.
  const uint32_t channels = layout ? (layout->mChannelLayoutTag & 0xFFFF) : source->mChannelsPerFrame;
  platform::AudioStreamBasicDescription lpcm{};
  lpcm.mSampleRate = source->mSampleRate;
  lpcm.mFormatID = platform::kAudioFormatLinearPCM;
  lpcm.mFormatFlags = uint32_t(flags);
  lpcm.mBitsPerChannel = uint32_t(bitsPerLPCMChannel);
  lpcm.mChannelsPerFrame = channels;
  // A frame holds one sample of every channel: two channels at 32 bits give 2 * 4 = 8 bytes. The
  // bits are divided first, so a depth that is not a multiple of 8 is rounded down to whole bytes.
  lpcm.mBytesPerFrame = channels * uint32_t(bitsPerLPCMChannel / 8);
  lpcm.mBytesPerPacket = lpcm.mBytesPerFrame;
  lpcm.mFramesPerPacket = 1;
  // The layout goes along, so that it and the channel count taken from it stay together.
  return platform::FormatDescription::createAudio(lpcm, layout);
}

platform::FormatDescriptionRef AVMMediaFormat::audioFormatDescriptionFromAudioStreamBasicDescription(
    const platform::AudioStreamBasicDescription& asbd) {
  return platform::FormatDescription::createAudio(asbd, nullptr);
}

platform::Dictionary AVMMediaFormat::audioFormatDictionaryForAudioFormatDescription(
    const platform::FormatDescriptionRef& description) {
  const platform::AudioStreamBasicDescription* asbd = description ? description->streamBasicDescription() : nullptr;
  // Passing this test also proves the description non-null, because the stream record was read
  // through it.
  if (!asbd) return {};
  if (asbd->mFormatID == platform::kAudioFormatLinearPCM) {
    return lpcmAudioFormatDictionaryForAudioFormatDescription(description);
  }
  platform::Dictionary settings{
      {platform::kAVFormatIDKey, asbd->mFormatID},
      {platform::kAVSampleRateKey, float(asbd->mSampleRate)},
      {platform::kAVNumberOfChannelsKey, asbd->mChannelsPerFrame},
  };
  if (asbd->mFormatID == platform::kAudioFormatAppleLossless) {
    // The Apple Lossless format flags name the source bit depth.
    static constexpr int64_t kDepths[] = {16, 20, 24, 32};
    const uint32_t flags = asbd->mFormatFlags;
    // The flags run from 1 to 4 and index the table from 0, so 3 gives 24 bits. Any other value
    // falls back to 16, which also keeps the index in range.
    const int64_t depth = (flags >= 1 && flags <= 4) ? kDepths[flags - 1] : 16;
    settings.set(platform::kAVEncoderBitDepthHintKey, depth);
  }
  return settings;
}

platform::Dictionary AVMMediaFormat::lpcmAudioFormatDictionaryForAudioFormatDescription(
    const platform::FormatDescriptionRef& description) {
  const platform::AudioStreamBasicDescription* asbd = description ? description->streamBasicDescription() : nullptr;
  if (!asbd) return {};
  const platform::AudioChannelLayout* layout = description->channelLayout();
  // A description without a layout gets one made from its channel count, so the layout entry is
  // present in every dictionary returned from here.
  const platform::AudioChannelLayout record =
      layout ? *layout : AVMChannelLayoutForChannelCount(asbd->mChannelsPerFrame);
  // Byte order and sample kind are fixed to little-endian integers whatever the source's flags
  // say; only the interleaving follows them. A 24-bit source keeps 24, and a 64-bit one becomes
  // 32.
  return platform::Dictionary{
      {platform::kAVFormatIDKey, asbd->mFormatID},
      {platform::kAVSampleRateKey, float(asbd->mSampleRate)},
      {platform::kAVNumberOfChannelsKey, asbd->mChannelsPerFrame},
      {platform::kAVChannelLayoutKey, AVMChannelLayoutData(record)},
      {platform::kAVLinearPCMIsBigEndianKey, false},
      {platform::kAVLinearPCMIsFloatKey, false},
      // Integer samples of at most 32 bits: 64-bit floats are read as the
      // widest integers the readers and writers take.
      {platform::kAVLinearPCMBitDepthKey, std::min(asbd->mBitsPerChannel, uint32_t(32))},
      {platform::kAVLinearPCMIsNonInterleaved, (asbd->mFormatFlags & platform::kAudioFormatFlagIsNonInterleaved) != 0},
  };
}

platform::Size AVMMediaFormat::trackDimensionsForVideoTrack(const platform::AssetTrackRef& track) {
  if (!track) return {};
  // The dimensions in the format description are preferred, and the track's natural size is used
  // only when there is no description.
  if (auto description = formatDescriptionForTrack(track)) {
    const platform::VideoDimensions dimensions = description->dimensions();
    return platform::SizeMake(dimensions.width, dimensions.height);
  }
  return track->naturalSize();
}

// The empty IOSurface dictionary is not a leftover: its presence asks for IOSurface-backed buffers
// with default properties.
platform::Dictionary AVMMediaFormat::videoDecodingSettingsForCVPixelFormatType(uint32_t pixelFormat) {
  return platform::Dictionary{
      {platform::kCVPixelBufferPixelFormatTypeKey, pixelFormat},
      {platform::kCVPixelBufferIOSurfacePropertiesKey, platform::Dictionary{}},
  };
}

// Both sides must be strictly positive; a NaN side fails the comparison as well.
bool AVMMediaFormat::frameDimensionsAreValid(platform::Size size) noexcept { return size.width > 0 && size.height > 0; }

bool AVMMediaFormat::dimensionsAreEqual(platform::Size a, platform::Size b) noexcept {
  return a.width == b.width && a.height == b.height;
}

// True when the smaller size divides the larger one without remainder, each axis taken by itself.
// 1920x1080 and 960x540 pass, while 1920x1080 and 1280x720 fail because 1920 % 1280 is 640. The
// order of the arguments does not matter.
bool AVMMediaFormat::dimensionsAreToScale(platform::Size a, platform::Size b) noexcept {
  platform::Size larger, smaller;
  if (a.width >= b.width && a.height >= b.height) {
    larger = a;
    smaller = b;
  } else if (b.width >= a.width && b.height >= a.height) {
    larger = b;
    smaller = a;
  } else {
    // One is wider and the other taller, as with 1920x1080 and 1080x1920, so neither can be a
    // reduction of the other.
    return false;
  }
  if (!frameDimensionsAreValid(larger)) return false;
  const int64_t smallWidth = int64_t(smaller.width);
  const int64_t smallHeight = int64_t(smaller.height);
  // Fractions are cut off above, so a side of 0.5 has become 0. It must be refused here, before
  // the remainder below would divide by it.
  if (smallWidth == 0 || smallHeight == 0) return false;
  const int32_t largeWidth = int32_t(larger.width);
  const int32_t largeHeight = int32_t(larger.height);
  return largeWidth % int32_t(smallWidth) == 0 && largeHeight % int32_t(smallHeight) == 0;
}

int64_t AVMMediaFormat::scaledDimensionComponent(int64_t length, int64_t limit) noexcept {
  while (length > limit && length != 0) length /= 2;
  // The length is halved with integer division until it fits: 1920 with a limit of 500 goes to 960
  // and then 480. The zero test ends the loop for a negative limit, which halving could never
  // reach.
  return length;
}

platform::SampleBufferRef AVMMediaFormat::sampleBufferFromPixelBuffer(const platform::PixelBufferRef& pixelBuffer,
                                                                      const platform::SampleTimingInfo& timing) {
  return sampleBufferFromPixelBuffer(pixelBuffer, timing, nullptr);
}

platform::SampleBufferRef AVMMediaFormat::sampleBufferFromPixelBuffer(
    const platform::PixelBufferRef& pixelBuffer, const platform::SampleTimingInfo& timing,
    const platform::FormatDescriptionRef& videoFormatDescription) {
  // Without a pixel buffer there is no sample, so null is returned before anything is created.
  if (!pixelBuffer) return nullptr;
  return platform::SampleBuffer::createForImageBuffer(pixelBuffer, timing, videoFormatDescription);
}

void AVMMediaFormat::enumerateVideoCodecTypesForVideoCodec(const std::string& codec, const FourCharCodeBlock& block) {
  // An unknown codec leads to no call of the block, and the caller gets no other sign of it.
  if (const CodecTable* table = FindCodec(codec)) Enumerate(table->codecTypes, block);
}

// Tests membership in this codec's list only. 2vuy is valid for H.264 here, although
// videoCodecForVideoCodecType names ProRes 422 for the same code.
bool AVMMediaFormat::videoCodecTypeIsValid(uint32_t codecType, const std::string& codec) {
  const CodecTable* table = FindCodec(codec);
  if (!table) return false;
  for (uint32_t type : table->codecTypes) {
    if (type == codecType) return true;
  }
  return false;
}

bool AVMMediaFormat::videoCodecTypeIsProRes422(uint32_t codecType) noexcept {
  return platform::IsProRes422CodecType(codecType);
}

void AVMMediaFormat::enumeratePixelFormatsForVideoCodec(const std::string& codec, const FourCharCodeBlock& block) {
  if (const CodecTable* table = FindCodec(codec)) Enumerate(table->pixelFormats, block);
}

bool AVMMediaFormat::pixelFormatIsRGB(uint32_t pixelFormat) { return AVMImage::pixelFormatIsRGB(pixelFormat); }

bool AVMMediaFormat::pixelFormatIsYUV(uint32_t pixelFormat) { return AVMImage::pixelFormatIsYUV(pixelFormat); }

std::string AVMMediaFormat::videoCodecForVideoCodecType(uint32_t codecType) {
  // The ProRes 422 family is recognized by the platform's own test, so its codes are not repeated
  // in the table searched next.
  if (platform::IsProRes422CodecType(codecType)) return platform::kAVVideoCodecAppleProRes422;
  for (const auto& entry : kCodecOfType) {
    if (entry.codecType == codecType) return entry.codec;
  }
  return {};
}

std::string AVMMediaFormat::mediaTypeForSampleBuffer(const platform::SampleBufferRef& sampleBuffer) {
  // A buffer without a format description has no media type to look up and gives the same empty
  // string as an unlisted type.
  if (!sampleBuffer || !sampleBuffer->formatDescription()) return {};
  const uint32_t mediaType = sampleBuffer->formatDescription()->mediaType();
  for (const auto& entry : kMediaTypeNames) {
    if (entry.mediaType == mediaType) return entry.name;
  }
  return {};
}

platform::MediaTimeRange AVMMediaFormat::normalizedTimeRange(const platform::MediaTimeRange& range) noexcept {
  // The leading colons select the free function. Without them the name would find this member,
  // which would call itself forever.
  return ::normalizedTimeRange(range);
}

// Subtracts on a common timescale and converts only the result, so rounding happens once wherever
// possible. For 1/30 - 1/25 the common timescale is 150, giving 5 - 6 = -1, and at timescale 600
// that becomes -4.
platform::MediaTime AVMMediaFormat::subtractTime(const platform::MediaTime& a, const platform::MediaTime& b,
                                                 int32_t timescale) noexcept {
  platform::MediaTime left = a;
  platform::MediaTime right = b;
  int32_t common = a.timescale;
  if (a.timescale != b.timescale) {
    // Zero stands for no usable common timescale. It covers timescales that are zero or negative,
    // which must not reach the unsigned arguments.
    const uint64_t lcm =
        (a.timescale > 0 && b.timescale > 0) ? lcm_AVMTiming(uint64_t(a.timescale), uint64_t(b.timescale)) : 0;
    // A common timescale that does not fit goes straight to the one asked for.
    common = (lcm > 0 && lcm <= uint64_t(INT32_MAX)) ? int32_t(lcm) : timescale;
    // On the least common multiple both conversions are exact, since it is a multiple of each
    // timescale. On the fallback timescale each operand may be rounded.
    left = ConvertHalfAway(a, common);
    right = ConvertHalfAway(b, common);
  }
  platform::MediaTime result = platform::MediaTimeMake(left.value - right.value, common);
  // Skipped when the subtraction already ran on the requested timescale, as it does after the
  // fallback.
  if (result.timescale != timescale) result = ConvertHalfAway(result, timescale);
  return result;
}
