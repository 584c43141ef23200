// Burnt-in timecode digits read from converted pictures: the label a frame
// must show, counted by FFmpeg's own timecode arithmetic from a start text
// (drop-frame where the text says so, starting again at midnight), and the
// frame the system's own timecode overlay draws for that label, to lay over
// the decoded picture. Header-only; link the conversion engine and FFmpeg.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

extern "C" {
#include <libavutil/rational.h>
#include <libavutil/timecode.h>
}

#include "conversion/AVCVideoOverlay.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "media/time_imaging/image/AVMImage.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/media/pixel_buffer.h"
#include "testing/output_probe.h"

namespace vardelune_testing {

// The label of frame `index` of a timecode that starts at `start`
// ("hh:mm:ss:ff", or ";" before the frames for drop-frame) and counts at
// `rate`; empty when FFmpeg cannot count the start at that rate.
inline std::string TimecodeLabelAtFrame(const std::string& start, AVRational rate, int64_t index) {
  AVTimecode timecode;
  if (av_timecode_init_from_string(&timecode, rate, start.c_str(), nullptr) != 0) return {};
  timecode.flags |= AV_TIMECODE_FLAG_24HOURSMAX;
  char label[AV_TIMECODE_STR_SIZE];
  return av_timecode_make_string(&timecode, label, int(index));
}

// The frame the overlay draws when it shows `label`, fitted (as the service
// fits it to the first picture) while showing `start`, on a black frame of
// the given size. The overlay's own settings (font, colours, box, anchor)
// are kept; its rate only decides the separator.
inline RGBPicture DrawnTimecodeFrame(const AVCVideoTimecodeImageOverlay& overlay, const std::string& start,
                                     const std::string& label, int width, int height) {
  auto drawn = overlay.copy();
  const AVMVideoFrameRate rate = label.find(';') != std::string::npos ? 0x4301E : 0x4001E;
  drawn->bcdStartTimecode = AVMTimeCode::bcdTimecodeFromTextualTimecode(start);
  drawn->timecodeFrameRate = rate;
  auto set = AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(nullptr, nullptr, drawn, nullptr);
  set->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMImageFormat_32ARGB,
                                                           platform::Size{double(width), double(height)},
                                                           platform::Size{double(width), double(height)});
  set->timecodeOverlay()->bcdCurrentTimecode = AVMTimeCode::bcdTimecodeFromTextualTimecode(label);
  auto frame = platform::PixelBuffer::create(size_t(width), size_t(height), kAVMImageFormat_32ARGB);
  RGBPicture picture;
  if (!frame) return picture;
  frame->lockBaseAddress(0);
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<uint8_t*>(frame->baseAddressOfPlane(0)) + size_t(y) * frame->bytesPerRowOfPlane(0);
    for (int x = 0; x < width; ++x) std::memcpy(row + 4 * x, "\xff\x00\x00\x00", 4);
  }
  frame->unlockBaseAddress(0);
  set->blendAllOverlaysIntoPixelBuffer(frame, kAVMImageFormat_32ARGB);
  frame->lockBaseAddress(platform::kPixelBufferLockReadOnly);
  picture.width = width;
  picture.height = height;
  picture.rgb.resize(size_t(width) * size_t(height) * 3);
  for (int y = 0; y < height; ++y) {
    const auto* row =
        static_cast<const uint8_t*>(frame->baseAddressOfPlane(0)) + size_t(y) * frame->bytesPerRowOfPlane(0);
    for (int x = 0; x < width; ++x)
      std::memcpy(&picture.rgb[(size_t(y) * size_t(width) + size_t(x)) * 3], row + 4 * x + 1, 3);
  }
  frame->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  return picture;
}

// Where two pictures of one size disagree on which pixels are text, as a
// share of the pixels that either takes for text: 0 for the same digits; 1
// when the sizes differ or neither has any. A pixel is text when its luma
// lies on the text's side of `threshold` (0 to 255; luma keeps the full
// resolution that the encoders' chroma does not). The drawn picture is laid
// over the other at the best of the offsets up to two pixels each way, so
// that the scalers' half-pixel shifts do not count.
inline double TextPixelsMismatch(const RGBPicture& picture, const RGBPicture& drawn, double threshold,
                                 bool brightText = true) {
  if (picture.empty() || picture.width != drawn.width || picture.height != drawn.height) return 1;
  const auto isText = [&](const RGBPicture& p, int x, int y) {
    if (x < 0 || y < 0 || x >= p.width || y >= p.height) return false;
    const uint8_t* rgb = p.at(x, y);
    const double luma = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    return brightText ? luma > threshold : luma < threshold;
  };
  double best = 1;
  for (int dy = -2; dy <= 2; ++dy) {
    for (int dx = -2; dx <= 2; ++dx) {
      int64_t either = 0, disagree = 0;
      for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
          const bool shown = isText(picture, x, y);
          const bool wanted = isText(drawn, x - dx, y - dy);
          if (shown || wanted) ++either;
          if (shown != wanted) ++disagree;
        }
      }
      if (either > 0) best = std::min(best, double(disagree) / double(either));
    }
  }
  return best;
}

}  // namespace vardelune_testing
