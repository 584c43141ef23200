// Audio conversion layer: canonical stream descriptions, the table that
// describes the sample-word conversion functions by the word they read and
// the word they write, and the file-level operations (encoders on offer, file
// types, silent LPCM files, combining the audio of several files). Class
// operations only; no state.
#pragma once

#include "platform/foundation/not_found.h"
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/assets_io/model/AVMAudioSampleWords.h"
#include "platform/foundation/url.h"
#include "platform/foundation/value.h"
#include "platform/media/format_description.h"
#include "platform/media/media_time.h"

struct AVMAudioStreamAdvancedDescription {
  platform::AudioStreamBasicDescription streamDescription;
  AVMAudioStructureDescription structure;
};

// Keys of the method table entries and of the lookup's answer.
inline constexpr const char* kAVMAudioConversionInputKey = "input";
inline constexpr const char* kAVMAudioConversionOutputKey = "output";
inline constexpr const char* kAVMAudioConversionMethodKey = "method";
inline constexpr const char* kAVMAudioConversionAcceleratedKey = "accelerated";
inline constexpr const char* kAVMAcceleratedMethodsKey = "acceleratedMethods";
inline constexpr const char* kAVMNormalMethodsKey = "normalMethods";

// Keys of the encoder information dictionary.
inline constexpr const char* kAVMFormatIdKey = "formatIdKey";
inline constexpr const char* kAVMFormatDescriptionKey = "formatDescriptions";
inline constexpr const char* kAVMSampleRateRangesKey = "sampleRateRanges";
inline constexpr const char* kAVMBitRateRangesKey = "bitRateRanges";
inline constexpr const char* kAVMChannelLayoutTagsKey = "channelLayoutTags";
inline constexpr const char* kAVMEncodableChannelsListKey = "listOfEncodableChannels";
inline constexpr const char* kAVMLowValueKey = "lowValueKey";
inline constexpr const char* kAVMHighValueKey = "highValueKey";

// Numeric arguments of the file operations take this to mean unset.
inline constexpr int64_t kAVMAudioUnsetArgument = platform::kNSNotFound;

// A word description boxed as the table stores it, and back.
platform::Value AVMBoxedAudioWordDescription(const AVMAudioWordBasicDescription& word);
std::optional<AVMAudioWordBasicDescription> AVMUnboxedAudioWordDescription(const platform::Value& value);
// A conversion function boxed as the table stores it, and back.
platform::Value AVMBoxedAudioConversionMethod(AVMAudioConversionMethod method);
AVMAudioConversionMethod AVMUnboxedAudioConversionMethod(const platform::Value& value);

// Value ranges from the bytes of a range property: pairs of 64-bit floats
// (minimum, maximum), 16 bytes each, as dictionaries of two 32-bit float
// numbers under the low and high keys.
platform::Array AVMAudioValueRangesFromPropertyBytes(const platform::Data& bytes);

class AVMAudioConversions {
 public:
  // 48 kHz mono 32-bit float, non-interleaved.
  static AVMAudioStreamAdvancedDescription canonicalCoreAudioAdvancedAudioStreamDescription();
  static platform::AudioStreamBasicDescription canonicalOSXAudioStreamDescription();
  static platform::AudioStreamBasicDescription emptyAudioStreamDescription();
  // The method table entry of a conversion function; none for any other.
  static std::optional<platform::Dictionary> inputAndOutputWordDescriptionsForConversionMethod(
      AVMAudioConversionMethod method);
  static platform::Array wordStructureDictionariesForAllAudioConversionMethods();
  // {"acceleratedMethods": [...], "normalMethods": [...]}, both always present.
  static platform::Dictionary audioConversionMethodsForAudioStreamsWithStructure(
      const AVMAudioWordBasicDescription& source, const AVMAudioWordBasicDescription& target);

  // "ac-3" → AC-3 files, "aac " → M4A, every other format WAVE.
  static std::string avAudioFileTypeForAVFormatId(uint32_t formatId);
  // Format IDs the platform can encode; none when the query fails.
  static std::optional<platform::Array> availableSystemAudioEncoders();
  static std::optional<platform::Array> audioStreamDescriptionsOfInstalledEncodersForAudioFormat(uint32_t) {
    return std::nullopt;
  }
  static std::optional<platform::Array> listOfAudioValueRangesForAudioFormatProperty(uint32_t property,
                                                                                     uint32_t formatId);
  static std::optional<platform::Array> listOfIntegerValuesForAudioFormatProperty(
      uint32_t property, const platform::AudioStreamBasicDescription& description);
  static std::optional<platform::Array> encodedChannelLayoutTagsForAudioStreamDescriptionReference(
      const platform::AudioStreamBasicDescription& description);
  // Always holds the format ID; the other entries when the platform answers.
  static platform::Dictionary encodingInformationForAudioFormat(uint32_t formatId);

  // A silent LPCM file covering duration − start of the range. The
  // audio-file method alone, then the main operation that falls back on the
  // asset-writer method. Both answer NO when the file could not be written.
  static bool new_writeBlankLPCMAudioFileToURL(const platform::URL& url, const platform::MediaTimeRange& timeRange,
                                               int64_t sampleRate, int64_t numberOfChannels, int64_t bitDepth);
  static bool writeBlankLPCMAudioFileToURL(const platform::URL& url, const platform::MediaTimeRange& timeRange,
                                           int64_t sampleRate, int64_t numberOfChannels, int64_t bitDepth);
  // Mixes the audio tracks of every file, all from time zero, into one WAVE
  // file. Answers whether the file was written completely.
  static bool combineAudioFileURLs(const std::vector<platform::URL>& urls, const platform::URL& outputURL);
  static bool combineAudioFileURLs(const std::vector<platform::URL>& urls, const platform::URL& outputURL,
                                   int64_t formatId, int64_t bitRate, int64_t sampleRate, int64_t numberOfChannels);
};
