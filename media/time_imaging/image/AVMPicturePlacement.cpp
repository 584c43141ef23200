/*
 * Works out which part of a source picture is shown and which part of the frame it covers. Both
 * sizes are floored and checked, then one scale is chosen: the smaller ratio for bars, the larger
 * for a cut. EvenWithin sizes the changed rectangle and Offset positions it. The aspect comparison
 * reuses the bars placement and looks at how much of the frame stays uncovered.
 */
#include "media/time_imaging/image/AVMPicturePlacement.h"

#include <algorithm>
#include <cmath>

namespace {

// The even whole number nearest to the value, at least 2 and at most the limit.
double EvenWithin(double value, double limit) {
  const double even = 2.0 * std::round(value / 2.0);
  // The lower bound gives way to a limit under 2, since std::clamp requires its bounds in order.
  return std::clamp(even, std::min(2.0, limit), limit);
}

// Offset of an extent inside a larger one: start, centre or end, even.
double Offset(double outer, double inner, int64_t anchor, int64_t start, int64_t centre, int64_t end) {
  const double room = std::max(0.0, outer - inner);
  double offset = room / 2.0;
  if (anchor & start) {
    offset = 0;
  } else if (anchor & centre) {
    offset = room / 2.0;
  } else if (anchor & end) {
    offset = room;
  }
  // Rounds down to even: 406 rows in a frame of 576 leave 170, half is 85, and the offset becomes
  // 84.
  return std::clamp(2.0 * std::floor(offset / 2.0), 0.0, 2.0 * std::floor(room / 2.0));
}

// Also turns away NaN and infinities, which would otherwise spread through the scale divisions.
bool Usable(const platform::Size& size) {
  return std::isfinite(size.width) && std::isfinite(size.height) && size.width >= 2 && size.height >= 2;
}

}  // namespace

AVMPicturePlacement AVMPicturePlacementInFrame(const platform::Size& source, const platform::Size& frame,
                                               int64_t placement, int64_t anchor) {
  const platform::Size sourceSize{std::floor(source.width), std::floor(source.height)};
  const platform::Size frameSize{std::floor(frame.width), std::floor(frame.height)};
  // The stretching answer; each branch below replaces only one of its two rectangles.
  AVMPicturePlacement whole{platform::RectMake(0, 0, sourceSize.width, sourceSize.height),
                            platform::RectMake(0, 0, frameSize.width, frameSize.height)};
  if (!Usable(sourceSize) || !Usable(frameSize)) return whole;
  // For 1280x720 into 640x480 the ratios are 0.5 and 0.667: fitting gives 640x360, filling keeps
  // 960x720 of the source.
  const double scaleToFit = std::min(frameSize.width / sourceSize.width, frameSize.height / sourceSize.height);
  const double scaleToFill = std::max(frameSize.width / sourceSize.width, frameSize.height / sourceSize.height);
  if (placement == kAVMPicturePlacementBars) {
    const double width = EvenWithin(sourceSize.width * scaleToFit, frameSize.width);
    const double height = EvenWithin(sourceSize.height * scaleToFit, frameSize.height);
    // Zero masks match no anchor bit, so bars are always centred.
    whole.destination = platform::RectMake(Offset(frameSize.width, width, 0, 0, 0, 0),
                                           Offset(frameSize.height, height, 0, 0, 0, 0), width, height);
  } else if (placement == kAVMPicturePlacementCut) {
    const double width = EvenWithin(frameSize.width / scaleToFill, sourceSize.width);
    const double height = EvenWithin(frameSize.height / scaleToFill, sourceSize.height);
    whole.source = platform::RectMake(Offset(sourceSize.width, width, anchor, 1, 2, 4),
                                      Offset(sourceSize.height, height, anchor, 8, 16, 32), width, height);
  }
  return whole;
}

bool AVMAspectRatiosDiffer(const platform::Size& source, const platform::Size& frame) {
  if (!Usable(source) || !Usable(frame)) return false;
  // Fitted at its own aspect, the picture fills the frame but for the
  // rounding to even pixels.
  const AVMPicturePlacement fitted = AVMPicturePlacementInFrame(source, frame, kAVMPicturePlacementBars, 0);
  // Tolerates the two pixels that even rounding can leave: 1919x1080 fitted into 854x480 is 852
  // wide.
  return frame.width - fitted.destination.size.width > 2.5 || frame.height - fitted.destination.size.height > 2.5;
}
