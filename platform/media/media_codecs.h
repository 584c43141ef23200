// The one table of codecs the media layer knows: the platform's
// four-character code of each, the FFmpeg codec that reads it, the media
// type, and whether the platform plays it natively. Readers, writers and
// the format detection branch on this table.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "platform/media/four_char_code.h"

namespace platform {

struct MediaCodecEntry {
  uint32_t codecType;            // four-character code ('avc1', 'apcn', 'lpcm', ...)
  uint32_t mediaType;            // 'vide' or 'soun' or 'tmcd'
  const char* ffmpegCodecName;   // the FFmpeg codec descriptor name
  int ffmpegProfile = -1;        // FFmpeg profile that selects this code, or -1
  bool platformPlayable = true;  // the platform reads and decodes it natively
  const char* name;              // readable name
};

// Every entry, for walking the table.
std::span<const MediaCodecEntry> MediaCodecTable() noexcept;

// The entry of a code; nullptr for a code the table does not hold.
const MediaCodecEntry* MediaCodecForCodecType(uint32_t codecType) noexcept;

// True when the platform plays the codec of this code natively.
bool MediaCodecIsPlatformPlayable(uint32_t codecType) noexcept;

// The ProRes family: its 4:2:2 codes, highest data rate first (HQ, standard,
// LT, Proxy), and its 4:4:4:4 codes (4444, 4444 XQ). The table above gives
// each its FFmpeg profile.
inline constexpr uint32_t kProRes422CodecTypes[] = {FourCharCode("apch"), FourCharCode("apcn"), FourCharCode("apcs"),
                                                    FourCharCode("apco")};
inline constexpr uint32_t kProRes4444CodecTypes[] = {FourCharCode("ap4h"), FourCharCode("ap4x")};

constexpr bool IsProRes422CodecType(uint32_t codecType) noexcept {
  return std::ranges::find(kProRes422CodecTypes, codecType) != std::ranges::end(kProRes422CodecTypes);
}
constexpr bool IsProResCodecType(uint32_t codecType) noexcept {
  return IsProRes422CodecType(codecType) ||
         std::ranges::find(kProRes4444CodecTypes, codecType) != std::ranges::end(kProRes4444CodecTypes);
}

}  // namespace platform
