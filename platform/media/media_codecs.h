// The one table of codecs the media layer knows: the platform's
// four-character code of each, the FFmpeg codec that reads it, the media
// type, whether the platform plays it natively, and for pictures what the
// codec stores (family, deepest samples, chroma) and the encoder that writes
// it here. Readers, writers, compression sessions and the format detection
// ask this table; no code tests a codec by its name.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "platform/media/four_char_code.h"

namespace platform {

enum class MediaCodecFamily : uint8_t {
  Other,
  H264,
  HEVC,
  ProRes,
  JPEG,
  MPEG4,
  DV,
  Uncompressed,
  MPEG,
  VP9,
  AV1,
  DNxHD
};

// How a codec samples chroma; Unknown for sound, timecode and codecs whose
// sampling depends on the stream.
enum class MediaCodecChroma : uint8_t { Unknown, YCbCr420, YCbCr422, YCbCr444 };

struct MediaCodecEntry {
  uint32_t codecType;            // four-character code ('avc1', 'apcn', 'lpcm', ...)
  uint32_t mediaType;            // 'vide' or 'soun' or 'tmcd'
  const char* ffmpegCodecName;   // the FFmpeg codec descriptor name
  int ffmpegProfile = -1;        // FFmpeg profile that selects this code, or -1
  bool platformPlayable = true;  // the platform reads and decodes it natively
  const char* name;              // readable name
  MediaCodecFamily family = MediaCodecFamily::Other;
  // The deepest samples the platform takes the codec to keep; 8 where no
  // more is said (ProRes 422 Proxy included).
  uint8_t highestBitDepth = 8;
  MediaCodecChroma chroma = MediaCodecChroma::Unknown;
  bool alpha = false;  // the codec stores an alpha channel
  // The FFmpeg encoder that writes the code here, and the FFmpeg layout it is
  // fed (none: the layout of the code itself, for uncompressed pictures);
  // no encoder: this system does not write the code.
  const char* encoder = nullptr;
  const char* encoderPixelFormat = nullptr;
};

// Every entry, for walking the table.
std::span<const MediaCodecEntry> MediaCodecTable() noexcept;

// The entry of a code; nullptr for a code the table does not hold.
const MediaCodecEntry* MediaCodecForCodecType(uint32_t codecType) noexcept;

// True when the platform plays the codec of this code natively.
bool MediaCodecIsPlatformPlayable(uint32_t codecType) noexcept;

// The codec's family; Other for a code the table does not hold.
MediaCodecFamily MediaCodecFamilyOf(uint32_t codecType) noexcept;

// The ProRes family (a row of family ProRes), and its 4:2:2 members.
bool IsProResCodecType(uint32_t codecType) noexcept;
bool IsProRes422CodecType(uint32_t codecType) noexcept;

// The ProRes family's 4:2:2 codes in the order codec lists give them,
// highest data rate first (HQ, standard, LT, Proxy), and its 4:4:4:4 codes
// (4444, 4444 XQ). The table holds what each is.
inline constexpr uint32_t kProRes422CodecTypes[] = {FourCharCode("apch"), FourCharCode("apcn"), FourCharCode("apcs"),
                                                    FourCharCode("apco")};
inline constexpr uint32_t kProRes4444CodecTypes[] = {FourCharCode("ap4h"), FourCharCode("ap4x")};

}  // namespace platform
