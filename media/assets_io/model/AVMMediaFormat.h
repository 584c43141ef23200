// Small format decisions shared by essences, readers, writers and converters:
// codec types and pixel formats of each platform codec in order of
// preference, colour descriptions, bits per sample, LPCM descriptions and
// settings derived from audio descriptions, frame-size tests, sample buffers
// made from pixel buffers, media types of sample buffers and time
// normalisation. Class operations only; no state.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/geometry.h"
#include "platform/foundation/value.h"
#include "platform/media/asset.h"
#include "platform/media/format_description.h"
#include "platform/media/sample_buffer.h"

// Channel layout tag for a channel count, for descriptions without a layout:
// 2 stereo, 4 quadraphonic, 5 pentagonal, 6 hexagonal, 8 octagonal; 3, 7 and
// every other count mono. Stored files and peers expect 3 and 7 channels to
// become mono, so the table keeps it.
uint32_t AVMChannelLayoutTagForChannelCount(uint64_t channels) noexcept;
// The 32-byte layout record of that tag, every other byte zero.
platform::AudioChannelLayout AVMChannelLayoutForChannelCount(uint64_t channels) noexcept;
// The layout record as 32 bytes of data.
platform::Data AVMChannelLayoutData(const platform::AudioChannelLayout& layout);

class AVMMediaFormat {
 public:
  using FourCharCodeBlock = std::function<void(uint32_t code, bool* stop)>;

  static std::string descriptionOfFourCharCode(uint32_t code);
  // The ITU-R 709-2 colour description for "2vuy"; none for other formats.
  static std::optional<platform::Dictionary> colorPropertiesNeededForConversionOutputOfPixelFormatType(
      uint32_t pixelFormat);
  static platform::Dictionary universalAVAssetReaderOptions();
  static platform::FormatDescriptionRef formatDescriptionForTrack(const platform::AssetTrackRef& track);
  static int64_t bitsPerCVPixelFormatSample(uint32_t pixelFormat) noexcept;
  static int64_t highestBitDepthForVideoCodecCode(uint32_t codecType) noexcept;

  // 32-bit signed packed integers.
  static platform::FormatDescriptionRef lpcmAudioFormatDescriptionBasedOnAudioFormatDescription(
      const platform::FormatDescriptionRef& description);
  // The description itself when it is already LPCM; none without a stream
  // description or when the new one cannot be made.
  static platform::FormatDescriptionRef lpcmAudioFormatDescriptionBasedOnAudioFormatDescription(
      const platform::FormatDescriptionRef& description, int64_t bitsPerLPCMChannel, int64_t flags);
  static platform::FormatDescriptionRef audioFormatDescriptionFromAudioStreamBasicDescription(
      const platform::AudioStreamBasicDescription& asbd);
  // Settings equivalent to the description; empty without a stream description.
  static platform::Dictionary audioFormatDictionaryForAudioFormatDescription(
      const platform::FormatDescriptionRef& description);
  // Integer little-endian LPCM settings, also for float or big-endian sources.
  static platform::Dictionary lpcmAudioFormatDictionaryForAudioFormatDescription(
      const platform::FormatDescriptionRef& description);

  static platform::Size trackDimensionsForVideoTrack(const platform::AssetTrackRef& track);
  static platform::Dictionary videoDecodingSettingsForCVPixelFormatType(uint32_t pixelFormat);
  static bool frameDimensionsAreValid(platform::Size size) noexcept;
  static bool dimensionsAreEqual(platform::Size a, platform::Size b) noexcept;
  // One size a whole multiple of the other in both directions.
  static bool dimensionsAreToScale(platform::Size a, platform::Size b) noexcept;
  // Halves the length while it exceeds the limit (stopping at 0).
  static int64_t scaledDimensionComponent(int64_t length, int64_t limit) noexcept;

  static platform::SampleBufferRef sampleBufferFromPixelBuffer(const platform::PixelBufferRef& pixelBuffer,
                                                               const platform::SampleTimingInfo& timing);
  static platform::SampleBufferRef sampleBufferFromPixelBuffer(
      const platform::PixelBufferRef& pixelBuffer, const platform::SampleTimingInfo& timing,
      const platform::FormatDescriptionRef& videoFormatDescription);

  static void enumerateVideoCodecTypesForVideoCodec(const std::string& codec, const FourCharCodeBlock& block);
  static bool videoCodecTypeIsValid(uint32_t codecType, const std::string& codec);
  static bool videoCodecTypeIsProRes422(uint32_t codecType) noexcept;
  static void enumeratePixelFormatsForVideoCodec(const std::string& codec, const FourCharCodeBlock& block);
  static bool pixelFormatIsRGB(uint32_t pixelFormat);
  static bool pixelFormatIsYUV(uint32_t pixelFormat);
  // Empty for a codec type no platform codec has.
  static std::string videoCodecForVideoCodecType(uint32_t codecType);
  // Empty without a buffer, a description or a known media type.
  static std::string mediaTypeForSampleBuffer(const platform::SampleBufferRef& sampleBuffer);

  static platform::MediaTimeRange normalizedTimeRange(const platform::MediaTimeRange& range) noexcept;
  // a − b at their common timescale, then at `timescale`.
  static platform::MediaTime subtractTime(const platform::MediaTime& a, const platform::MediaTime& b,
                                          int32_t timescale) noexcept;
};
