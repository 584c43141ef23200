/*
 * Keeps a constant table that ties four-character codes to FFmpeg codec names and answers
 * questions about it. MediaCodecForCodecType scans the table by code, MediaCodecIsPlatformPlayable
 * builds on that lookup, and MediaCodecTable hands out the whole array for searches by another
 * field. Since the table is constexpr, it needs no set-up call and no locking, and pointers into
 * it stay valid for the whole run of the program.
 */
#include "platform/media/media_codecs.h"

#include "platform/media/format_description.h"

namespace platform {
namespace {

// Short names for the media type column of the table. A field left out of a row takes its default
// from MediaCodecEntry: no profile (-1) and platformPlayable true. A row for a codec the platform
// does not play therefore has to say so, as 'vp09' does, or MediaCodecIsPlatformPlayable would
// return true for it. The fields of a row must be written in the order the struct declares them,
// or it does not compile.
constexpr uint32_t V = kMediaType_Video;
// An FFmpeg name does not always lead back to one code. Among the sound rows 'lpcm' and 'sowt'
// both name pcm_s16le; among the video rows the six ProRes codes share "prores", and there the
// profile tells them apart, 3 being 'apch'.
constexpr uint32_t A = kMediaType_Audio;

// ProRes profiles as FFmpeg numbers them (proxy, LT, standard, HQ, 4444, 4444 XQ).
constexpr MediaCodecEntry kCodecs[] = {
    {.codecType = FourCharCode("avc1"), .mediaType = V, .ffmpegCodecName = "h264", .name = "H.264"},
    {.codecType = FourCharCode("avc3"), .mediaType = V, .ffmpegCodecName = "h264", .name = "H.264"},
    {.codecType = FourCharCode("hvc1"), .mediaType = V, .ffmpegCodecName = "hevc", .name = "HEVC"},
    {.codecType = FourCharCode("hev1"), .mediaType = V, .ffmpegCodecName = "hevc", .name = "HEVC"},
    {.codecType = FourCharCode("apco"),
     .mediaType = V,
     .ffmpegCodecName = "prores",
     .ffmpegProfile = 0,
     .name = "Apple ProRes 422 Proxy"},
    {.codecType = FourCharCode("apcs"),
     .mediaType = V,
     .ffmpegCodecName = "prores",
     .ffmpegProfile = 1,
     .name = "Apple ProRes 422 LT"},
    {.codecType = FourCharCode("apcn"),
     .mediaType = V,
     .ffmpegCodecName = "prores",
     .ffmpegProfile = 2,
     .name = "Apple ProRes 422"},
    {.codecType = FourCharCode("apch"),
     .mediaType = V,
     .ffmpegCodecName = "prores",
     .ffmpegProfile = 3,
     .name = "Apple ProRes 422 HQ"},
    {.codecType = FourCharCode("ap4h"),
     .mediaType = V,
     .ffmpegCodecName = "prores",
     .ffmpegProfile = 4,
     .name = "Apple ProRes 4444"},
    {.codecType = FourCharCode("ap4x"),
     .mediaType = V,
     .ffmpegCodecName = "prores",
     .ffmpegProfile = 5,
     .name = "Apple ProRes 4444 XQ"},
    {.codecType = FourCharCode("mp4v"), .mediaType = V, .ffmpegCodecName = "mpeg4", .name = "MPEG-4 Video"},
    {.codecType = FourCharCode("jpeg"), .mediaType = V, .ffmpegCodecName = "mjpeg", .name = "Photo - JPEG"},
    {.codecType = FourCharCode("dmb1"), .mediaType = V, .ffmpegCodecName = "mjpeg", .name = "OpenDML JPEG"},
    {.codecType = FourCharCode("mjpa"), .mediaType = V, .ffmpegCodecName = "mjpeg", .name = "Motion JPEG A"},
    {.codecType = FourCharCode("dvc "), .mediaType = V, .ffmpegCodecName = "dvvideo", .name = "DV - NTSC"},
    {.codecType = FourCharCode("dvcp"), .mediaType = V, .ffmpegCodecName = "dvvideo", .name = "DV - PAL"},
    {.codecType = FourCharCode("dvpp"), .mediaType = V, .ffmpegCodecName = "dvvideo", .name = "DVCPRO - PAL"},
    {.codecType = FourCharCode("dv5n"), .mediaType = V, .ffmpegCodecName = "dvvideo", .name = "DVCPRO50 - NTSC"},
    {.codecType = FourCharCode("dv5p"), .mediaType = V, .ffmpegCodecName = "dvvideo", .name = "DVCPRO50 - PAL"},
    {.codecType = FourCharCode("dvh5"), .mediaType = V, .ffmpegCodecName = "dvvideo", .name = "DVCPRO HD 1080i50"},
    {.codecType = FourCharCode("dvh6"), .mediaType = V, .ffmpegCodecName = "dvvideo", .name = "DVCPRO HD 1080i60"},
    {.codecType = FourCharCode("dvhp"), .mediaType = V, .ffmpegCodecName = "dvvideo", .name = "DVCPRO HD 720p60"},
    {.codecType = FourCharCode("2vuy"),
     .mediaType = V,
     .ffmpegCodecName = "rawvideo",
     .name = "Component Y'CbCr 8-bit 4:2:2"},
    {.codecType = FourCharCode("yuvs"),
     .mediaType = V,
     .ffmpegCodecName = "rawvideo",
     .name = "Component Y'CbCr 8-bit 4:2:2 (yuvs)"},
    {.codecType = FourCharCode("v210"),
     .mediaType = V,
     .ffmpegCodecName = "v210",
     .name = "Component Y'CbCr 10-bit 4:2:2"},
    {.codecType = FourCharCode("mp1v"),
     .mediaType = V,
     .ffmpegCodecName = "mpeg1video",
     .platformPlayable = false,
     .name = "MPEG-1 Video"},
    {.codecType = FourCharCode("mp2v"),
     .mediaType = V,
     .ffmpegCodecName = "mpeg2video",
     .platformPlayable = false,
     .name = "MPEG-2 Video"},
    {.codecType = FourCharCode("xdvc"),
     .mediaType = V,
     .ffmpegCodecName = "mpeg2video",
     .platformPlayable = false,
     .name = "XDCAM"},
    {.codecType = FourCharCode("vp09"),
     .mediaType = V,
     .ffmpegCodecName = "vp9",
     .platformPlayable = false,
     .name = "VP9"},
    {.codecType = FourCharCode("av01"),
     .mediaType = V,
     .ffmpegCodecName = "av1",
     .platformPlayable = false,
     .name = "AV1"},
    {.codecType = FourCharCode("AVdn"),
     .mediaType = V,
     .ffmpegCodecName = "dnxhd",
     .platformPlayable = false,
     .name = "Avid DNxHD"},
    {.codecType = FourCharCode("lpcm"), .mediaType = A, .ffmpegCodecName = "pcm_s16le", .name = "Linear PCM"},
    {.codecType = FourCharCode("sowt"),
     .mediaType = A,
     .ffmpegCodecName = "pcm_s16le",
     .name = "16-bit little-endian PCM"},
    {.codecType = FourCharCode("twos"),
     .mediaType = A,
     .ffmpegCodecName = "pcm_s16be",
     .name = "16-bit big-endian PCM"},
    {.codecType = FourCharCode("in24"), .mediaType = A, .ffmpegCodecName = "pcm_s24be", .name = "24-bit PCM"},
    {.codecType = FourCharCode("in32"), .mediaType = A, .ffmpegCodecName = "pcm_s32be", .name = "32-bit PCM"},
    {.codecType = FourCharCode("fl32"), .mediaType = A, .ffmpegCodecName = "pcm_f32be", .name = "32-bit float PCM"},
    {.codecType = FourCharCode("fl64"), .mediaType = A, .ffmpegCodecName = "pcm_f64be", .name = "64-bit float PCM"},
    {.codecType = FourCharCode("aac "), .mediaType = A, .ffmpegCodecName = "aac", .name = "AAC"},
    {.codecType = FourCharCode("alac"), .mediaType = A, .ffmpegCodecName = "alac", .name = "Apple Lossless"},
    {.codecType = FourCharCode(".mp3"), .mediaType = A, .ffmpegCodecName = "mp3", .name = "MPEG Layer 3"},
    {.codecType = FourCharCode("ac-3"), .mediaType = A, .ffmpegCodecName = "ac3", .name = "AC-3"},
    {.codecType = FourCharCode("ec-3"), .mediaType = A, .ffmpegCodecName = "eac3", .name = "Enhanced AC-3"},
    {.codecType = FourCharCode("ulaw"), .mediaType = A, .ffmpegCodecName = "pcm_mulaw", .name = "mu-law"},
    {.codecType = FourCharCode("alaw"), .mediaType = A, .ffmpegCodecName = "pcm_alaw", .name = "A-law"},
    {.codecType = FourCharCode("ima4"), .mediaType = A, .ffmpegCodecName = "adpcm_ima_qt", .name = "IMA 4:1"},
    {.codecType = FourCharCode("flac"), .mediaType = A, .ffmpegCodecName = "flac", .name = "FLAC"},
    {.codecType = FourCharCode("opus"),
     .mediaType = A,
     .ffmpegCodecName = "opus",
     .platformPlayable = false,
     .name = "Opus"},
    {.codecType = FourCharCode("vorb"),
     .mediaType = A,
     .ffmpegCodecName = "vorbis",
     .platformPlayable = false,
     .name = "Vorbis"},
    {.codecType = FourCharCode("tmcd"),
     .mediaType = kMediaType_TimeCode,
     .ffmpegCodecName = "timecode",
     .name = "Timecode"},
};

}  // namespace

// The span takes its length from the array, so a new row needs no count changed. Rows come in
// table order, which matters to a walk that stops at its first match: a search for "h264" meets
// 'avc1' before 'avc3', and one for "hevc" meets 'hvc1' before 'hev1'.
std::span<const MediaCodecEntry> MediaCodecTable() noexcept { return kCodecs; }

// Compares the whole 32-bit code, so letter case and trailing spaces count: 'dvc ' (0x64766320)
// and 'dvcp' (0x64766370) are different rows. Each code stands in the table once; a second row
// with the same code would never be reached. The result points into the table, so the caller must
// not free it.
const MediaCodecEntry* MediaCodecForCodecType(uint32_t codecType) noexcept {
  // The entry has to be taken by reference: its address is returned, and the address of a loop
  // copy would dangle.
  for (const auto& entry : kCodecs)
    if (entry.codecType == codecType) return &entry;
  // A code of 0 also ends up here, as no row has it.
  return nullptr;
}

// False has two meanings: the table marks the codec as not played natively, or it has no row for
// the code. A caller that must tell them apart should use MediaCodecForCodecType.
bool MediaCodecIsPlatformPlayable(uint32_t codecType) noexcept {
  const MediaCodecEntry* entry = MediaCodecForCodecType(codecType);
  // The null test has to come first, since an unknown code has no entry to read. 'avc1' gives true
  // by the default, 'vp09' is found but gives false, and 0 gives false without a row.
  return entry != nullptr && entry->platformPlayable;
}

}  // namespace platform
