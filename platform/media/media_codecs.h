// The one table of codecs the media layer knows: the platform's
// four-character code of each, the FFmpeg codec that reads it, the media
// type, and whether the platform plays it natively. Readers, writers and
// the format detection branch on this table.
#pragma once

#include <cstdint>
#include <span>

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

}  // namespace platform
