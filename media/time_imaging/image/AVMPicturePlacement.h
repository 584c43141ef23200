// Where a picture goes when it is fitted into a frame of another aspect
// ratio without being stretched: the part of the source that is kept and the
// rectangle of the frame it fills. Every offset and size is a whole, even
// number of pixels, so that the chroma of 4:2:0 and 4:2:2 pictures stays on
// its own samples.
#pragma once

#include <cstdint>

#include "platform/foundation/geometry.h"

// Placements: the whole picture inside the frame with black bars on two
// sides, or the frame filled with the picture and its excess cut.
inline constexpr int64_t kAVMPicturePlacementBars = 2;
inline constexpr int64_t kAVMPicturePlacementCut = 3;

struct AVMPicturePlacement {
  platform::Rect source;       // in source pixels
  platform::Rect destination;  // in frame pixels
};

// Bars: the whole source, as large as fits, centred in the frame. Cut: the
// largest part of the source with the frame's aspect ratio fills the frame;
// which part the anchor bits say (1 left, 2 centre, 4 right; 8 top,
// 16 middle, 32 bottom; the first set bit of each group counts, none of a
// group centres). Any other placement, or an empty size, maps the whole
// source onto the whole frame.
AVMPicturePlacement AVMPicturePlacementInFrame(const platform::Size& source, const platform::Size& frame,
                                               int64_t placement, int64_t anchor);

// Whether the two sizes differ in aspect ratio by more than rounding to
// even pixels explains.
bool AVMAspectRatiosDiffer(const platform::Size& source, const platform::Size& frame);
