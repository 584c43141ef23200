// How a platform picture enters FFmpeg: the FFmpeg layout its samples are
// brought into and the pixel conversion that brings them there. A layout
// whose bytes FFmpeg reads as they are is copied into the FFmpeg layout its
// descriptor names (platform/media/pixel_formats); a conversion names the
// layout it writes. The frame transformers, the essences completed from a
// platform essence and the image transformer all ask here.
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "media/time_imaging/pixels/AVMPixelConversionEssence.h"

struct FFMPlatformPixelIntake {
  uint32_t pixelFormatType = 0;
  AVPixelFormat intermediate = AV_PIX_FMT_NONE;
  AVMPixelConversionFunction conversion = nullptr;  // none: the rows are copied
  bool fullRange = false;                           // Y'CbCr samples over the whole range of their bits
  // An FFmpeg essence completed from a platform essence of this layout
  // takes the intermediate as its pixel format.
  bool namesEssencePixelFormat = false;
};

// The intake of a platform layout; nullptr for one that cannot be brought in.
const FFMPlatformPixelIntake* FFMPlatformPixelIntakeFor(uint32_t pixelFormatType);

// The FFmpeg layout whose bytes a platform layout's are, as its descriptor
// names it ('yuvf' holds the bytes of 'yuvs' over the full range);
// AV_PIX_FMT_NONE when FFmpeg has none.
AVPixelFormat FFMPixelFormatOfPlatformBytes(uint32_t pixelFormatType);
