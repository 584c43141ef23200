// The fixed equivalences between FFmpeg pixel formats and the foundation's
// pixel-format codes that the decoding side uses (and format detection asks
// for), as class operations of FFMVideoMediaTransformer.
//
// This table gives bgra the 32-bit ARGB code (the frame transformers' table
// in FFMBase gives it 'BGRA'): a bgra picture is brought into ARGB byte order
// by frameInEquivalentLayout before anything reads it as that code.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

#include "media/time_imaging/pixels/AVMPixelFormat.h"
#include "platform/foundation/value.h"
#include "platform/graphics/image.h"
#include "platform/media/ffmpeg_support.h"
#include "platform/media/pixel_buffer.h"

class FFMVideoMediaTransformer {
 public:
  // Foundation code of the same layout, 0 for none.
  static AVMPixelFormat avmEquivalentPixelFormatForFFmpegPixelFormat(AVPixelFormat pixelFormat);
  // The platform-compatible code pictures of the format are converted into;
  // 0 for none.
  static AVMPixelFormat coreVideoCompliantConversionPixelFormatForFFmpegPixelFormat(AVPixelFormat pixelFormat);
  // The same, restricted to what the platform plays back.
  static AVMPixelFormat coreVideoCompliantPlayableConversionPixelFormatForFFmpegPixelFormat(AVPixelFormat pixelFormat);
  // FFmpeg formats to convert into (for playback); NONE for none.
  static AVPixelFormat coreVideoConvertableFFmpegPixelFormatForFFmpegPixelFormat(AVPixelFormat pixelFormat);
  static AVPixelFormat coreVideoConvertableAndPlayableFFmpegPixelFormatForFFmpegPixelFormat(AVPixelFormat pixelFormat);
  static AVPixelFormat outputFFmpegPixelFormatInputFFmpegPixelFormat(AVPixelFormat pixelFormat);
  static bool inputFFmpegPixelFormatCanBeHandled(AVPixelFormat pixelFormat);
  // Foundation code → stored FFmpeg pixel-format number: 'r55p' → rgb555le.
  static std::map<AVMPixelFormat, int64_t> ffmpegPixelFormatAVMPixelFormatEquivalenceRegistry();
  // The encoder registry's entries that have a codec number and pixel
  // formats.
  static platform::Dictionary videoEncoderRegistryWithValidOutputPixelConversionMethods();
  // A new 32-bit ARGB buffer of the picture; nullptr when it cannot be made.
  static platform::PixelBufferRef cvPixelBufferRefFromNSImage(const platform::ImageRef& image);
  // No details: always nullopt.
  static std::optional<platform::Dictionary> pixelDetailsForCVPixelFormat(uint32_t pixelFormatType);

  // The picture of the frame in the byte layout of its foundation
  // equivalent, where that layout differs from the frame's (bgra → ARGB);
  // nullptr when the frame's own bytes already are that layout, or when the
  // conversion fails.
  static platform::media_detail::FramePtr frameInEquivalentLayout(const AVFrame* frame);
};
