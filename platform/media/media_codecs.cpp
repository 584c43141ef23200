#include "platform/media/media_codecs.h"

#include <array>

#include "platform/media/format_description.h"

namespace platform {
namespace {

constexpr uint32_t V = kMediaType_Video;
constexpr uint32_t A = kMediaType_Audio;

// ProRes profiles as FFmpeg numbers them (proxy, LT, standard, HQ, 4444, 4444 XQ).
constexpr std::array kCodecs{
    MediaCodecEntry{FourCharCode("avc1"), V, "h264", -1, true, "H.264"},
    MediaCodecEntry{FourCharCode("avc3"), V, "h264", -1, true, "H.264"},
    MediaCodecEntry{FourCharCode("hvc1"), V, "hevc", -1, true, "HEVC"},
    MediaCodecEntry{FourCharCode("hev1"), V, "hevc", -1, true, "HEVC"},
    MediaCodecEntry{FourCharCode("apco"), V, "prores", 0, true, "Apple ProRes 422 Proxy"},
    MediaCodecEntry{FourCharCode("apcs"), V, "prores", 1, true, "Apple ProRes 422 LT"},
    MediaCodecEntry{FourCharCode("apcn"), V, "prores", 2, true, "Apple ProRes 422"},
    MediaCodecEntry{FourCharCode("apch"), V, "prores", 3, true, "Apple ProRes 422 HQ"},
    MediaCodecEntry{FourCharCode("ap4h"), V, "prores", 4, true, "Apple ProRes 4444"},
    MediaCodecEntry{FourCharCode("ap4x"), V, "prores", 5, true, "Apple ProRes 4444 XQ"},
    MediaCodecEntry{FourCharCode("mp4v"), V, "mpeg4", -1, true, "MPEG-4 Video"},
    MediaCodecEntry{FourCharCode("jpeg"), V, "mjpeg", -1, true, "Photo - JPEG"},
    MediaCodecEntry{FourCharCode("dmb1"), V, "mjpeg", -1, true, "OpenDML JPEG"},
    MediaCodecEntry{FourCharCode("mjpa"), V, "mjpeg", -1, true, "Motion JPEG A"},
    MediaCodecEntry{FourCharCode("dvc "), V, "dvvideo", -1, true, "DV - NTSC"},
    MediaCodecEntry{FourCharCode("dvcp"), V, "dvvideo", -1, true, "DV - PAL"},
    MediaCodecEntry{FourCharCode("dvpp"), V, "dvvideo", -1, true, "DVCPRO - PAL"},
    MediaCodecEntry{FourCharCode("dv5n"), V, "dvvideo", -1, true, "DVCPRO50 - NTSC"},
    MediaCodecEntry{FourCharCode("dv5p"), V, "dvvideo", -1, true, "DVCPRO50 - PAL"},
    MediaCodecEntry{FourCharCode("dvh5"), V, "dvvideo", -1, true, "DVCPRO HD 1080i50"},
    MediaCodecEntry{FourCharCode("dvh6"), V, "dvvideo", -1, true, "DVCPRO HD 1080i60"},
    MediaCodecEntry{FourCharCode("dvhp"), V, "dvvideo", -1, true, "DVCPRO HD 720p60"},
    MediaCodecEntry{FourCharCode("2vuy"), V, "rawvideo", -1, true, "Component Y'CbCr 8-bit 4:2:2"},
    MediaCodecEntry{FourCharCode("yuvs"), V, "rawvideo", -1, true, "Component Y'CbCr 8-bit 4:2:2 (yuvs)"},
    MediaCodecEntry{FourCharCode("v210"), V, "v210", -1, true, "Component Y'CbCr 10-bit 4:2:2"},
    MediaCodecEntry{FourCharCode("mp1v"), V, "mpeg1video", -1, false, "MPEG-1 Video"},
    MediaCodecEntry{FourCharCode("mp2v"), V, "mpeg2video", -1, false, "MPEG-2 Video"},
    MediaCodecEntry{FourCharCode("xdvc"), V, "mpeg2video", -1, false, "XDCAM"},
    MediaCodecEntry{FourCharCode("vp09"), V, "vp9", -1, false, "VP9"},
    MediaCodecEntry{FourCharCode("av01"), V, "av1", -1, false, "AV1"},
    MediaCodecEntry{FourCharCode("AVdn"), V, "dnxhd", -1, false, "Avid DNxHD"},
    MediaCodecEntry{FourCharCode("lpcm"), A, "pcm_s16le", -1, true, "Linear PCM"},
    MediaCodecEntry{FourCharCode("sowt"), A, "pcm_s16le", -1, true, "16-bit little-endian PCM"},
    MediaCodecEntry{FourCharCode("twos"), A, "pcm_s16be", -1, true, "16-bit big-endian PCM"},
    MediaCodecEntry{FourCharCode("in24"), A, "pcm_s24be", -1, true, "24-bit PCM"},
    MediaCodecEntry{FourCharCode("in32"), A, "pcm_s32be", -1, true, "32-bit PCM"},
    MediaCodecEntry{FourCharCode("fl32"), A, "pcm_f32be", -1, true, "32-bit float PCM"},
    MediaCodecEntry{FourCharCode("fl64"), A, "pcm_f64be", -1, true, "64-bit float PCM"},
    MediaCodecEntry{FourCharCode("aac "), A, "aac", -1, true, "AAC"},
    MediaCodecEntry{FourCharCode("alac"), A, "alac", -1, true, "Apple Lossless"},
    MediaCodecEntry{FourCharCode(".mp3"), A, "mp3", -1, true, "MPEG Layer 3"},
    MediaCodecEntry{FourCharCode("ac-3"), A, "ac3", -1, true, "AC-3"},
    MediaCodecEntry{FourCharCode("ec-3"), A, "eac3", -1, true, "Enhanced AC-3"},
    MediaCodecEntry{FourCharCode("ulaw"), A, "pcm_mulaw", -1, true, "mu-law"},
    MediaCodecEntry{FourCharCode("alaw"), A, "pcm_alaw", -1, true, "A-law"},
    MediaCodecEntry{FourCharCode("ima4"), A, "adpcm_ima_qt", -1, true, "IMA 4:1"},
    MediaCodecEntry{FourCharCode("flac"), A, "flac", -1, true, "FLAC"},
    MediaCodecEntry{FourCharCode("opus"), A, "opus", -1, false, "Opus"},
    MediaCodecEntry{FourCharCode("vorb"), A, "vorbis", -1, false, "Vorbis"},
    MediaCodecEntry{FourCharCode("tmcd"), kMediaType_TimeCode, "timecode", -1, true, "Timecode"},
};

}  // namespace

std::span<const MediaCodecEntry> MediaCodecTable() noexcept { return kCodecs; }

const MediaCodecEntry* MediaCodecForCodecType(uint32_t codecType) noexcept {
  for (const auto& entry : kCodecs)
    if (entry.codecType == codecType) return &entry;
  return nullptr;
}

bool MediaCodecIsPlatformPlayable(uint32_t codecType) noexcept {
  const MediaCodecEntry* entry = MediaCodecForCodecType(codecType);
  return entry != nullptr && entry->platformPlayable;
}

}  // namespace platform
