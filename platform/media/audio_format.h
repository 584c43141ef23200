// What the audio encoders of this build can do, asked the way the
// platform's audio format services are asked: by a four-character property
// and a specifier (a format ID or a stream basic description), answering
// bytes. Typed helpers sit on top.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/format_description.h"

namespace platform {

// Properties.
inline constexpr uint32_t kAudioFormatProperty_EncodeFormatIDs = FourCharCode("acof");
inline constexpr uint32_t kAudioFormatProperty_FormatName = FourCharCode("fnam");
inline constexpr uint32_t kAudioFormatProperty_AvailableEncodeSampleRates = FourCharCode("aesr");
inline constexpr uint32_t kAudioFormatProperty_AvailableEncodeBitRates = FourCharCode("aebr");
inline constexpr uint32_t kAudioFormatProperty_AvailableEncodeChannelLayoutTags = FourCharCode("aecl");
inline constexpr uint32_t kAudioFormatProperty_AvailableEncodeNumberChannels = FourCharCode("avnc");

// Status codes.
inline constexpr int kAudioFormatUnspecifiedError = 0x77686174;          // 'what'
inline constexpr int kAudioFormatUnsupportedPropertyError = 0x70726f70;  // 'prop'
inline constexpr int kAudioFormatBadSpecifierSizeError = 0x21737063;     // '!spc'
inline constexpr int kAudioFormatUnknownFormatError = 0x21666d74;        // '!fmt'

struct AudioValueRange {
  double mMinimum = 0;
  double mMaximum = 0;
};
static_assert(sizeof(AudioValueRange) == 16);

// Size in bytes of a property's value for a specifier; 0 on success.
int AudioFormatGetPropertyInfo(uint32_t property, uint32_t specifierSize, const void* specifier, uint32_t* outSize);
// The value itself: at most *ioSize bytes, *ioSize set to the bytes written.
// The name property answers UTF-8 bytes.
int AudioFormatGetProperty(uint32_t property, uint32_t specifierSize, const void* specifier, uint32_t* ioSize,
                           void* outValue);

// Typed forms; nullopt when the format is not one this build encodes.
std::vector<uint32_t> AudioFormatEncoderFormatIDs();
std::optional<std::string> AudioFormatName(uint32_t formatID);
std::optional<std::vector<AudioValueRange>> AudioFormatEncodeBitRates(uint32_t formatID);
std::optional<std::vector<uint32_t>> AudioFormatEncodeChannelLayoutTags(const AudioStreamBasicDescription& asbd);
std::optional<std::vector<uint32_t>> AudioFormatEncodeNumberChannels(const AudioStreamBasicDescription& asbd);

}  // namespace platform
