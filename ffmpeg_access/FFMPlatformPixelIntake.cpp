#include "ffmpeg_access/FFMPlatformPixelIntake.h"

#include <vector>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/four_char_code.h"
#include "platform/media/pixel_formats.h"

namespace {

using platform::FourCharCode;

// One row per layout brought in. A row with a conversion names the FFmpeg
// layout the conversion writes; every other row copies the layout's own bytes.
struct IntakeRow {
  uint32_t pixelFormatType;
  AVMPixelConversionFunction conversion = nullptr;
  const char* convertedLayout = nullptr;
  bool namesEssencePixelFormat = false;
};

constexpr IntakeRow kIntakeRows[] = {
    {.pixelFormatType = platform::kPixelFormatType_32ARGB, .namesEssencePixelFormat = true},
    // Developed camera raw and deep stills: 24-bit R G B, 16-bit A R G B.
    {.pixelFormatType = platform::kPixelFormatType_24RGB},
    {.pixelFormatType = FourCharCode("b64a"),
     .conversion = &ARGB_64Bit_Interleaved_To_RGBA_64Bit_Interleaved,
     .convertedLayout = "rgba64be"},
    // '2vuy' stores Cb Y0 Cr Y1 (FFmpeg's uyvy422); its pictures enter in
    // the Y0 Cb Y1 Cr order of 'yuvs' (yuyv422), as the other 4:2:2 layouts do.
    {.pixelFormatType = FourCharCode("2vuy"),
     .conversion = &Y422_8Bit_CbY0CrY1_Interleaved_To_Y422_8Bit_Y0CbY1Cr_Interleaved,
     .convertedLayout = "yuyv422",
     .namesEssencePixelFormat = true},
    {.pixelFormatType = FourCharCode("yuvs")},
    {.pixelFormatType = FourCharCode("yuvf")},
    // Bi-planar 4:2:0 (FFmpeg's nv12) enters as three planes (yuv420p).
    {.pixelFormatType = FourCharCode("420f"),
     .conversion = &YUV420_8Bit_BiPlanar_To_YUV420_8Bit_Planar,
     .convertedLayout = "yuv420p",
     .namesEssencePixelFormat = true},
    {.pixelFormatType = FourCharCode("420v"),
     .conversion = &YUV420_8Bit_BiPlanar_To_YUV420_8Bit_Planar,
     .convertedLayout = "yuv420p",
     .namesEssencePixelFormat = true},
    {.pixelFormatType = FourCharCode("BGRA"), .namesEssencePixelFormat = true},
    // 'b48r' holds big-endian 16-bit samples: its bytes are rgb48be's.
    {.pixelFormatType = FourCharCode("b48r"), .namesEssencePixelFormat = true},
    // Interleaved A Y Cb Cr (FFmpeg's ayuv64le) enters as four planes.
    {.pixelFormatType = FourCharCode("y416"),
     .conversion = &YUV4444_16Bit_Interleaved_To_YUV4444_16Bit_Planar,
     .convertedLayout = "yuva444p16le",
     .namesEssencePixelFormat = true},
};

const std::vector<FFMPlatformPixelIntake>& Intakes() {
  static const std::vector<FFMPlatformPixelIntake> intakes = [] {
    std::vector<FFMPlatformPixelIntake> resolved;
    for (const IntakeRow& row : kIntakeRows) {
      const platform::PixelFormatDescriptor* descriptor = platform::PixelFormatDescriptorFor(row.pixelFormatType);
      const AVPixelFormat intermediate = row.convertedLayout ? av_get_pix_fmt(row.convertedLayout)
                                                             : FFMPixelFormatOfPlatformBytes(row.pixelFormatType);
      if (!descriptor || intermediate == AV_PIX_FMT_NONE) continue;
      resolved.push_back({.pixelFormatType = row.pixelFormatType,
                          .intermediate = intermediate,
                          .conversion = row.conversion,
                          .fullRange = descriptor->fullRange,
                          .namesEssencePixelFormat = row.namesEssencePixelFormat});
    }
    return resolved;
  }();
  return intakes;
}

}  // namespace

const FFMPlatformPixelIntake* FFMPlatformPixelIntakeFor(uint32_t pixelFormatType) {
  for (const auto& intake : Intakes())
    if (intake.pixelFormatType == pixelFormatType) return &intake;
  return nullptr;
}

AVPixelFormat FFMPixelFormatOfPlatformBytes(uint32_t pixelFormatType) {
  if (pixelFormatType == FourCharCode("yuvf")) pixelFormatType = FourCharCode("yuvs");
  return platform::media_detail::AVPixelFormatForPixelFormatType(pixelFormatType);
}
