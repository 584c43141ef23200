/*
 * Answers what the linked FFmpeg can encode from a fixed table that pairs format IDs with encoder
 * names and limits. A table row counts only while FFmpeg finds its encoder, so the answers follow
 * the library in use. The byte-level queries both go through PropertyBytes, which reads the
 * specifier, finds the row and serialises the value; one then reports the size and the other
 * copies the bytes out. The typed functions read the same rows directly. Nothing here keeps state
 * between calls.
 */
#include "platform/media/audio_format.h"

#include <algorithm>
#include <array>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace platform {
namespace {

// One format this layer can offer. The strings are literals, so pointers to a row or its texts
// stay valid for the life of the program.
struct AudioEncoderEntry {
  uint32_t formatID;
  const char* encoder;
  const char* name;
  // Bit rates per channel in bits per second; 0 for formats without a bit rate setting.
  double minimumBitRate;
  // Zero also serves as the test for "no bit rate setting": callers then answer an empty list of
  // ranges.
  double maximumBitRate;
  uint32_t maximumChannels;
};

// The order of the rows is the order in which AudioFormatEncoderFormatIDs lists the formats.
constexpr std::array kAudioEncoders{
    AudioEncoderEntry{kAudioFormatLinearPCM, "pcm_s16le", "Linear PCM", 0, 0, 64},
    AudioEncoderEntry{kAudioFormatMPEG4AAC, "aac", "MPEG-4 AAC", 32000, 320000, 8},
    AudioEncoderEntry{kAudioFormatAppleLossless, "alac", "Apple Lossless", 0, 0, 8},
    AudioEncoderEntry{kAudioFormatAC3, "ac3", "AC-3", 32000, 640000, 6},
    AudioEncoderEntry{kAudioFormatEnhancedAC3, "eac3", "Enhanced AC-3", 32000, 6144000, 8},
    AudioEncoderEntry{kAudioFormatFLAC, "flac", "FLAC", 0, 0, 8},
    AudioEncoderEntry{kAudioFormatOpus, "libopus", "Opus", 6000, 510000, 8},
    AudioEncoderEntry{FourCharCode("ima4"), "adpcm_ima_qt", "IMA 4:1", 0, 0, 2},
    AudioEncoderEntry{kAudioFormatULaw, "pcm_mulaw", "µLaw 2:1", 0, 0, 2},
    AudioEncoderEntry{kAudioFormatALaw, "pcm_alaw", "aLaw 2:1", 0, 0, 2},
};

// Null both for an ID outside the table and for a row whose encoder FFmpeg was built without, so
// callers treat the two alike. The pointer leads into the static table and is not to be freed.
const AudioEncoderEntry* EntryFor(uint32_t formatID) {
  for (const auto& entry : kAudioEncoders)
    if (entry.formatID == formatID && avcodec_find_encoder_by_name(entry.encoder)) return &entry;
  return nullptr;
}

// The rates an encoder writes, one range per rate, lowest first: its own
// list, or for an encoder that takes any rate the usual ones.
std::vector<AudioValueRange> SampleRatesOf(const AudioEncoderEntry& entry) {
  constexpr double kUsualRates[] = {8000,  11025, 12000, 16000, 22050, 24000, 32000,
                                    44100, 48000, 64000, 88200, 96000, 192000};
  const AVCodec* codec = avcodec_find_encoder_by_name(entry.encoder);
  std::vector<AudioValueRange> ranges;
  // FFmpeg ends this list with a 0 and leaves the pointer null for encoders that state no rates.
  if (codec && codec->supported_samplerates)
    for (const int* rate = codec->supported_samplerates; *rate != 0; ++rate)
      ranges.push_back({static_cast<double>(*rate), static_cast<double>(*rate)});
  if (ranges.empty())
    for (double rate : kUsualRates) ranges.push_back({rate, rate});
  // Encoders may list their rates in any order, FFmpeg's AAC encoder from the highest down.
  // Minimum and maximum are equal in each range, so sorting by one of them is enough.
  std::sort(ranges.begin(), ranges.end(),
            [](const AudioValueRange& a, const AudioValueRange& b) { return a.mMaximum < b.mMaximum; });
  return ranges;
}

// The platform's "any number of channels".
constexpr uint32_t kAnyNumberOfChannels = 0xFFFFFFFF;

// The low 16 bits of a layout tag hold its channel count: 0x00650002 gives 2.
uint32_t ChannelCountOfTag(uint32_t tag) { return tag & 0xFFFF; }

// Channel layouts an encoder takes, as the platform's tags.
std::vector<uint32_t> LayoutTagsOf(const AudioEncoderEntry& entry) {
  const uint32_t all[] = {kAudioChannelLayoutTag_Mono,         kAudioChannelLayoutTag_Stereo,
                          kAudioChannelLayoutTag_Quadraphonic, kAudioChannelLayoutTag_Pentagonal,
                          kAudioChannelLayoutTag_MPEG_5_1_A,   kAudioChannelLayoutTag_Hexagonal,
                          kAudioChannelLayoutTag_MPEG_7_1_A,   kAudioChannelLayoutTag_Octagonal};
  std::vector<uint32_t> tags;
  // Filters by channel count alone. AC-3 with its maximum of 6 loses the two 8-channel tags and
  // keeps the other six; a 2-channel format keeps mono and stereo.
  for (uint32_t tag : all)
    if (ChannelCountOfTag(tag) <= entry.maximumChannels) tags.push_back(tag);
  return tags;
}

// Copies as many whole elements as fit and reports the bytes in *ioSize, so a short buffer gets a
// shortened value and still status 0. Its caller here passes plain bytes, where an element is one
// byte and the cut can fall anywhere.
template <class T>
int Answer(const std::vector<T>& values, uint32_t* ioSize, void* out) {
  const uint32_t bytes = static_cast<uint32_t>(values.size() * sizeof(T));
  // The division comes first to round down: with 16-byte elements and room for 40 bytes, 40 / 16 *
  // 16 = 32.
  const uint32_t copy = std::min(bytes, *ioSize) / sizeof(T) * sizeof(T);
  if (out && copy > 0) std::memcpy(out, values.data(), copy);
  *ioSize = copy;
  return 0;
}

// The property's value as bytes; a status when the query cannot be answered.
int PropertyBytes(uint32_t property, uint32_t specifierSize, const void* specifier, std::vector<uint8_t>& bytes) {
  // Serialises a vector of any plain element type and returns the success status, so a branch can
  // return it directly. An empty vector skips the copy, as its data pointer may be null.
  auto put = [&](const auto& values) {
    bytes.resize(values.size() * sizeof(values[0]));
    if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return 0;
  };
  // Answered before the specifier is looked at, since this list does not depend on a format.
  if (property == kAudioFormatProperty_EncodeFormatIDs) return put(AudioFormatEncoderFormatIDs());
  uint32_t formatID = 0;
  // The size alone tells the two kinds of specifier apart. Both are copied out with memcpy because
  // the caller's pointer need not be aligned.
  if (specifierSize == sizeof(uint32_t) && specifier) {
    std::memcpy(&formatID, specifier, sizeof formatID);
  } else if (specifierSize == sizeof(AudioStreamBasicDescription) && specifier) {
    AudioStreamBasicDescription asbd;
    std::memcpy(&asbd, specifier, sizeof asbd);
    formatID = asbd.mFormatID;
  } else {
    return kAudioFormatBadSpecifierSizeError;
  }
  // The format is checked before the property, so an unknown format with an unknown property
  // reports the format error.
  const AudioEncoderEntry* entry = EntryFor(formatID);
  if (!entry) return kAudioFormatUnknownFormatError;
  if (property == kAudioFormatProperty_FormatName) {
    // No terminating zero is included: "FLAC" answers 4 bytes.
    bytes.assign(entry->name, entry->name + std::strlen(entry->name));
    return 0;
  }
  if (property == kAudioFormatProperty_AvailableEncodeSampleRates) return put(SampleRatesOf(*entry));
  if (property == kAudioFormatProperty_AvailableEncodeBitRates) {
    std::vector<AudioValueRange> ranges;
    // For formats without a setting the list stays empty, which is a success with size 0 and not
    // an error.
    if (entry->maximumBitRate > 0) ranges.push_back({entry->minimumBitRate, entry->maximumBitRate});
    return put(ranges);
  }
  if (property == kAudioFormatProperty_AvailableEncodeChannelLayoutTags) return put(LayoutTagsOf(*entry));
  if (property == kAudioFormatProperty_AvailableEncodeNumberChannels) {
    // Linear PCM takes any number of channels, as the platform says it.
    std::vector<uint32_t> counts;
    if (entry->formatID == kAudioFormatLinearPCM) {
      counts.push_back(kAnyNumberOfChannels);
    } else {
      // Spelled out one by one: AC-3 answers 1 to 6, which is 24 bytes.
      for (uint32_t n = 1; n <= entry->maximumChannels; ++n) counts.push_back(n);
    }
    return put(counts);
  }
  return kAudioFormatUnsupportedPropertyError;
}

}  // namespace

// Builds the full value just to measure it. On failure *outSize is left as it was.
int AudioFormatGetPropertyInfo(uint32_t property, uint32_t specifierSize, const void* specifier, uint32_t* outSize) {
  std::vector<uint8_t> bytes;
  const int status = PropertyBytes(property, specifierSize, specifier, bytes);
  if (status == 0 && outSize) *outSize = static_cast<uint32_t>(bytes.size());
  return status;
}

int AudioFormatGetProperty(uint32_t property, uint32_t specifierSize, const void* specifier, uint32_t* ioSize,
                           void* outValue) {
  // Without a size there is no telling how much room outValue has.
  if (!ioSize) return kAudioFormatUnspecifiedError;
  std::vector<uint8_t> bytes;
  const int status = PropertyBytes(property, specifierSize, specifier, bytes);
  if (status != 0) return status;
  return Answer(bytes, ioSize, outValue);
}

std::vector<uint32_t> AudioFormatEncoderFormatIDs() {
  std::vector<uint32_t> ids;
  for (const auto& entry : kAudioEncoders)
    if (avcodec_find_encoder_by_name(entry.encoder)) ids.push_back(entry.formatID);
  return ids;
}

std::optional<std::string> AudioFormatName(uint32_t formatID) {
  const AudioEncoderEntry* entry = EntryFor(formatID);
  if (!entry) return std::nullopt;
  return std::string(entry->name);
}

// Two kinds of "nothing": nullopt for a format that cannot be encoded, an empty list for one that
// has no bit rate to set.
std::optional<std::vector<AudioValueRange>> AudioFormatEncodeBitRates(uint32_t formatID) {
  const AudioEncoderEntry* entry = EntryFor(formatID);
  if (!entry) return std::nullopt;
  std::vector<AudioValueRange> ranges;
  if (entry->maximumBitRate > 0) ranges.push_back({entry->minimumBitRate, entry->maximumBitRate});
  return ranges;
}

// Only mFormatID is read; the rate and channel count of the description do not narrow the answer.
std::optional<std::vector<uint32_t>> AudioFormatEncodeChannelLayoutTags(const AudioStreamBasicDescription& asbd) {
  const AudioEncoderEntry* entry = EntryFor(asbd.mFormatID);
  if (!entry) return std::nullopt;
  return LayoutTagsOf(*entry);
}

std::optional<std::vector<uint32_t>> AudioFormatEncodeNumberChannels(const AudioStreamBasicDescription& asbd) {
  const AudioEncoderEntry* entry = EntryFor(asbd.mFormatID);
  if (!entry) return std::nullopt;
  std::vector<uint32_t> counts;
  // Linear PCM is counted out like the rest here, 1 to 64, rather than answered with
  // kAnyNumberOfChannels.
  for (uint32_t n = 1; n <= entry->maximumChannels; ++n) counts.push_back(n);
  return counts;
}

}  // namespace platform
