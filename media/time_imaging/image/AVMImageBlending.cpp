// Overlay placement, portion copy and blending of pixel buffers.
//
// Every operation clips to both buffers: an area, origin or overlay that
// reaches outside the source or the destination writes nothing outside, so
// an overlay larger than the frame or placed partly off it cannot touch
// memory beyond either buffer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/time_imaging/image/AVMImage.h"

using platform::PixelBufferRef;

namespace {

// A position given in pixels as units of the layout: the value truncated,
// times the units per pixel, rounded up to a multiple (away from zero for
// negative values, which lie outside the buffer).
int64_t roundedUnits(double value, int64_t unitsPerPixel, int64_t multiple) {
  // For 8-bit 4:2:2 with 2 units per pixel and a multiple of 4, 3.7 becomes 3, then 6 units, then
  // 8. A value of -3 becomes -8.
  const double truncated = std::trunc(value);
  // The comparison is negated so that NaN ends here too. A quarter of the integer range lies far
  // outside any buffer, yet leaves room to add row and column offsets without overflow.
  if (!(std::fabs(truncated) < 1e15)) return value < 0 ? INT64_MIN / 4 : INT64_MAX / 4;
  const int64_t magnitude = static_cast<int64_t>(std::fabs(truncated)) * unitsPerPixel;
  const int64_t rounded = (magnitude + multiple - 1) / multiple * multiple;
  return truncated < 0 ? -rounded : rounded;
}

// Rows need no alignment. The cut is towards zero, so -0.5 is still row 0.
int64_t truncatedRow(double value) {
  const double truncated = std::trunc(value);
  if (!(std::fabs(truncated) < 1e15)) return value < 0 ? INT64_MIN / 4 : INT64_MAX / 4;
  return static_cast<int64_t>(truncated);
}

// These four helpers work byte by byte, so neither the alignment of the pointer nor the byte order
// of the machine matters. The store functions keep the low 16 bits of the value.
uint16_t loadBE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void storeBE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>((v >> 8) & 0xFF);
  p[1] = static_cast<uint8_t>(v & 0xFF);
}
uint16_t loadLE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void storeLE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// One colour component of a premultiplied source over the destination:
// u = source × inverse (single precision, truncated); result = destination ×
// (1 − α) in double plus u × α in single precision, truncated.
uint32_t unpremultipliedOver(uint32_t destination, uint32_t source, float inverse, float alpha) {
  // Undoes the premultiplication. With 8-bit source 64 and alpha 128 the inverse is 1.9921875, the
  // product 127.5 and u 127. Over a destination of 200 that gives 99.61 + 63.75 = 163.36, stored
  // as 163.
  const float u = std::trunc(static_cast<float>(source) * inverse);
  const double result =
      static_cast<double>(destination) * (1.0 - static_cast<double>(alpha)) + static_cast<double>(u * alpha);
  return static_cast<uint32_t>(static_cast<int64_t>(result));
}

// 32-bit ARGB pixel. The whole-image blend computes its factors in double
// and narrows them; the portion copy computes them in single precision.
void blendARGB8Pixel(const uint8_t* s, uint8_t* d, bool doubleFactors) {
  const uint32_t a = s[0];
  // Alpha 0 would divide by zero. Such a pixel leaves the destination colour alone.
  if (a != 0) {
    float inverse, alpha;
    // Both branches compute the same two factors, but rounding may differ in the last bit, and
    // truncation can make that visible. Keep blendOverlay on the double branch and overlayPortion
    // on the other.
    if (doubleFactors) {
      inverse = static_cast<float>(255.0 / a);
      alpha = static_cast<float>(a / 255.0);
    } else {
      inverse = 255.0f / static_cast<float>(a);
      alpha = static_cast<float>(a) / 255.0f;
    }
    for (int k = 1; k < 4; ++k) d[k] = static_cast<uint8_t>(unpremultipliedOver(d[k], s[k], inverse, alpha));
  }
  // The destination becomes opaque in each case, even where a clear source pixel left its colour
  // alone.
  d[0] = 255;
}

// "b64a" pixel: big-endian words A, R, G, B.
void blendARGB16Pixel(const uint8_t* s, uint8_t* d) {
  // Same scheme as the 8-bit pixel with 65535 as full scale and factors in single precision.
  const uint32_t a = loadBE(s);
  if (a != 0) {
    const float inverse = 65535.0f / static_cast<float>(a);
    const float alpha = static_cast<float>(a) / 65535.0f;
    for (int k = 1; k < 4; ++k) {
      storeBE(d + 2 * k, unpremultipliedOver(loadBE(d + 2 * k), loadBE(s + 2 * k), inverse, alpha));
    }
  }
  storeBE(d, 65535);
}

// "y416" pixel: little-endian words A, Y, Cb, Cr; colour is not premultiplied.
void blendYUV4444Pixel(const uint8_t* s, uint8_t* d) {
  const uint32_t a = loadLE(s);
  if (a != 0) {
    const float alpha = static_cast<float>(a) / 65535.0f;
    for (int k = 1; k < 4; ++k) {
      // The source is weighted by alpha directly, with no inverse step. Alpha 13107 is 0.2, so
      // 40000 over 20000 gives about 16000 + 8000 = 24000 before truncation.
      const float value =
          static_cast<float>(loadLE(d + 2 * k)) * (1.0f - alpha) + static_cast<float>(loadLE(s + 2 * k)) * alpha;
      storeLE(d + 2 * k, static_cast<uint32_t>(std::trunc(value)));
    }
  }
  storeLE(d, 65535);
}

// What happens to one step of four units: a single pixel for the blending kinds, a pair of 4:2:2
// pixels for Copy.
enum class StepKind { Copy, BlendARGB8, BlendARGB16, BlendYUV4444 };

// Describes a pixel format to overlayPortion. A unit is one component, a byte or a word, and
// columns and widths are counted in units until they become byte offsets.
struct PortionLayout {
  size_t unitBytes;       // 1 (bytes) or 2 (words)
  int64_t unitsPerPixel;  // 4 for one-pixel units, 2 for 4:2:2 pairs
  int64_t multiple;       // positions and widths are rounded up to this
  StepKind kind;
};

// Copies (or blends) the area of the source into the destination at the
// origin, four units per step.
void overlayPortion(const PixelBufferRef& source, const platform::Rect& area, const PixelBufferRef& destination,
                    const platform::Point& origin, const PortionLayout& layout) {
  // Planar or missing buffers are passed over silently; nothing tells the caller that no pixel was
  // written.
  if (!source || !destination || source->isPlanar() || destination->isPlanar()) return;
  if (source.get() == destination.get()) {
    // One buffer as both source and destination: lock once for writing.
    if (destination->lockBaseAddress(0) != platform::kPixelBufferSuccess) return;
  } else {
    if (source->lockBaseAddress(platform::kPixelBufferLockReadOnly) != platform::kPixelBufferSuccess) return;
    if (destination->lockBaseAddress(0) != platform::kPixelBufferSuccess) {
      // The source lock must be given back here, since the unlocking at the end is not reached.
      source->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
      return;
    }
  }
  // Addresses are fetched after locking, because a pixel buffer's base address is meant for use
  // under the lock.
  const auto* src = static_cast<const uint8_t*>(source->baseAddress());
  auto* dst = static_cast<uint8_t*>(destination->baseAddress());
  if (src && dst) {
    const size_t srcStride = source->bytesPerRow();
    const size_t dstStride = destination->bytesPerRow();
    // The smaller of stride and width counts, so padding at the row end is not treated as pixels:
    // 10 ARGB pixels in a stride of 64 give a limit of 40 units.
    const int64_t srcLimit = static_cast<int64_t>(std::min<uint64_t>(
        srcStride / layout.unitBytes, source->width() * static_cast<uint64_t>(layout.unitsPerPixel)));
    const int64_t dstLimit = static_cast<int64_t>(std::min<uint64_t>(
        dstStride / layout.unitBytes, destination->width() * static_cast<uint64_t>(layout.unitsPerPixel)));
    const int64_t srcX = roundedUnits(area.origin.x, layout.unitsPerPixel, layout.multiple);
    const int64_t dstX = roundedUnits(origin.x, layout.unitsPerPixel, layout.multiple);
    // The width is rounded up like the positions. An area 3 pixels wide in 8-bit 4:2:2 is 6 units,
    // rounded to 8, and so covers 4 pixels.
    const int64_t count = roundedUnits(area.size.width, layout.unitsPerPixel, layout.multiple);
    const int64_t srcY = truncatedRow(area.origin.y);
    const int64_t dstY = truncatedRow(origin.y);
    const int64_t srcHeight = static_cast<int64_t>(source->height());
    const int64_t dstHeight = static_cast<int64_t>(destination->height());
    // Comparing as doubles lets a fractional height count as a further row: 2.5 covers rows 0, 1
    // and 2. A NaN height covers none.
    for (int64_t row = 0; static_cast<double>(row) < area.size.height; ++row) {
      const int64_t sy = srcY + row;
      const int64_t dy = dstY + row;
      // Rows only increase, so past the bottom of either buffer nothing more can fit, whereas a
      // row above the top may still be followed by visible ones.
      if (sy >= srcHeight || dy >= dstHeight) break;
      if (sy < 0 || dy < 0) continue;
      const uint8_t* srcRow = src + static_cast<size_t>(sy) * srcStride;
      uint8_t* dstRow = dst + static_cast<size_t>(dy) * dstStride;
      // The layouts below round to multiples of 4 or 8, so count divides evenly into steps of
      // four.
      for (int64_t unit = 0; unit + 4 <= count; unit += 4) {
        const int64_t su = srcX + unit;
        const int64_t du = dstX + unit;
        // The same logic as for rows: left of the edge the step is skipped, right of it the row is
        // finished. A step that would fit only in part is dropped whole.
        if (su < 0 || du < 0) continue;
        if (su + 4 > srcLimit || du + 4 > dstLimit) break;
        const uint8_t* s = srcRow + static_cast<size_t>(su) * layout.unitBytes;
        uint8_t* d = dstRow + static_cast<size_t>(du) * layout.unitBytes;
        switch (layout.kind) {
          case StepKind::Copy:
            // memmove and not memcpy, because source and destination may be the same buffer with
            // overlapping areas.
            std::memmove(d, s, 4 * layout.unitBytes);
            break;
          case StepKind::BlendARGB8:
            blendARGB8Pixel(s, d, false);
            break;
          case StepKind::BlendARGB16:
            blendARGB16Pixel(s, d);
            break;
          case StepKind::BlendYUV4444:
            blendYUV4444Pixel(s, d);
            break;
        }
      }
    }
  }
  // Mirrors the locking above: one unlock for a shared buffer, otherwise one for each with the
  // flags it was locked with.
  if (source.get() == destination.get()) {
    destination->unlockBaseAddress(0);
  } else {
    destination->unlockBaseAddress(0);
    source->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
  }
}

// Selects the rule applied to one group. YUV422Map has no alpha in its pixels and takes its
// decision from the blend map; the others read alpha from the source pixel.
enum class BlendKind { ARGB8, ARGB16, YUV422Map, YUV4444 };

// The counterpart of PortionLayout for whole overlays. The destination column is worked out in
// units and then multiplied by unitBytes, while the loop itself advances by groupBytes.
struct BlendLayout {
  size_t groupBytes;      // bytes of one pixel or 4:2:2 pair
  int64_t unitsPerPixel;  // destination column: p.x × this …
  int64_t multiple;       // … rounded up to a multiple of this, in units
  size_t unitBytes;
  BlendKind kind;
};

// Blends the whole overlay into the destination at the point.
void blendOverlay(const std::shared_ptr<AVMImage>& image, const PixelBufferRef& destination,
                  const platform::Point& point, double threshold, const BlendLayout& layout) {
  if (!image || !destination || destination->isPlanar()) return;
  const PixelBufferRef& overlay = image->pixelBuffer();
  // An image cannot be blended onto its own buffer here, unlike in overlayPortion, so the groups
  // can be copied with memcpy.
  if (!overlay || overlay->isPlanar() || overlay.get() == destination.get()) return;
  if (overlay->lockBaseAddress(platform::kPixelBufferLockReadOnly) != platform::kPixelBufferSuccess) return;
  // As in overlayPortion, a failed second lock must release the first.
  if (destination->lockBaseAddress(0) != platform::kPixelBufferSuccess) {
    overlay->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
    return;
  }
  const auto* src = static_cast<const uint8_t*>(overlay->baseAddress());
  auto* dst = static_cast<uint8_t*>(destination->baseAddress());
  if (src && dst) {
    const size_t srcStride = overlay->bytesPerRow();
    const size_t dstStride = destination->bytesPerRow();
    const size_t groupsPerRow = srcStride / layout.groupBytes;
    const int64_t dstHeight = static_cast<int64_t>(destination->height());
    // Keeps writes within the visible width as well as within the stride. All three factors are
    // needed to get bytes: 16-bit 4:2:2 uses 4 units of 1 byte per pixel, "y416" 4 units of 2
    // bytes.
    const int64_t dstLimitBytes = static_cast<int64_t>(std::min<uint64_t>(
        dstStride, destination->width() * static_cast<uint64_t>(layout.unitsPerPixel) * layout.unitBytes));
    // Starts one row above the point, as the stored overlay positions expect.
    const int64_t firstRow = point.y > 0 ? truncatedRow(point.y - 1) : 0;
    // In 8-bit 4:2:2 an x of 3 is 6 bytes, rounded up to 8, so the overlay begins at column 4, on
    // a pair boundary.
    const int64_t firstByte =
        roundedUnits(point.x, layout.unitsPerPixel, layout.multiple) * static_cast<int64_t>(layout.unitBytes);
    const float* map = image->pixelAlphaBlendMap();
    const size_t mapCount = image->pixelAlphaBlendMapCount();
    // Runs on across rows and is not reset, as the map is one continuous sequence.
    size_t mapIndex = 0;
    for (size_t row = 0; row < overlay->height(); ++row) {
      const int64_t dy = firstRow + static_cast<int64_t>(row);
      const uint8_t* srcRow = src + row * srcStride;
      // A row outside the destination gets a null pointer and is still walked through, so that its
      // map entries are used up.
      uint8_t* dstRow = (dy >= 0 && dy < dstHeight) ? dst + static_cast<size_t>(dy) * dstStride : nullptr;
      for (size_t g = 0; g < groupsPerRow; ++g) {
        // With no map both weights stay at 1, and pairs pass any threshold up to 1.
        float m0 = 1.0f;
        float m1 = 1.0f;
        if (layout.kind == BlendKind::YUV422Map && map) {
          // The map is read in order, two entries per pair; entries beyond
          // its end never let a pair through.
          m0 = mapIndex < mapCount ? map[mapIndex] : 0.0f;
          m1 = mapIndex + 1 < mapCount ? map[mapIndex + 1] : 0.0f;
          mapIndex += 2;
        }
        const int64_t db = firstByte + static_cast<int64_t>(g * layout.groupBytes);
        // Clipping must come after the map has been read; skipping earlier would shift the map
        // against the pixels for the rest of the overlay.
        if (!dstRow || db < 0 || db + static_cast<int64_t>(layout.groupBytes) > dstLimitBytes) continue;
        const uint8_t* s = srcRow + g * layout.groupBytes;
        uint8_t* d = dstRow + db;
        switch (layout.kind) {
          case BlendKind::ARGB8:
            blendARGB8Pixel(s, d, true);
            break;
          case BlendKind::ARGB16:
            blendARGB16Pixel(s, d);
            break;
          case BlendKind::YUV4444:
            blendYUV4444Pixel(s, d);
            break;
          case BlendKind::YUV422Map:
            // A pair is copied whole or not at all, since its two pixels share their colour
            // samples. At threshold 0.5, weights 0.6 and 0.5 let it through and 0.6 and 0.4 do
            // not. The tests against zero matter at threshold 0, where clear pixels would
            // otherwise pass.
            if (static_cast<double>(m0) >= threshold && static_cast<double>(m1) >= threshold && m0 != 0.0f &&
                m1 != 0.0f) {
              std::memcpy(d, s, layout.groupBytes);
            }
            break;
        }
      }
    }
  }
  destination->unlockBaseAddress(0);
  overlay->unlockBaseAddress(platform::kPixelBufferLockReadOnly);
}

// A multiple equal to the units per pixel means that columns are kept to the exact pixel.
constexpr PortionLayout kPortionARGB8{1, 4, 4, StepKind::BlendARGB8};
// Four bytes are one pair, so an odd column moves up to the next even one: x = 1 lands on column
// 2.
constexpr PortionLayout kPortionYUV422_8{1, 2, 4, StepKind::Copy};
// Eight words are two pixels, so this layout also moves odd columns up to even ones although its
// pixels are independent.
constexpr PortionLayout kPortionARGB16{2, 4, 8, StepKind::BlendARGB16};
// Eight words are four pixels here: x = 1 gives 2 words, rounded up to 8, which is column 4.
constexpr PortionLayout kPortionYUV422_16{2, 2, 8, StepKind::Copy};
constexpr PortionLayout kPortionYUV4444{2, 4, 8, StepKind::BlendYUV4444};

}  // namespace

// The low three bits of anchor choose left, centre or right and the next three top, centre or
// bottom. Anchor 0x24 with a 200 × 100 overlay, padding 10 and a 1920 × 1080 frame at the origin
// gives x = 1920 - 200 - 10 = 1710 and y = 1080 - 100 - 10 = 970.
platform::Rect AVMImage::properlyPositionedOverlayFrame(const platform::Rect& overlayFrame, const platform::Rect& frame,
                                                        int64_t anchor, int32_t edgePadding) {
  const double w = overlayFrame.size.width;
  const double h = overlayFrame.size.height;
  const double d = edgePadding;
  double x = 0;
  // The lowest bit set wins if several are given. With none of the three, x stays 0 and not the
  // frame's own origin. Centring ignores the padding.
  if (anchor & 1)
    x = frame.origin.x + d;
  else if (anchor & 2)
    x = frame.origin.x + (frame.size.width - w) / 2;
  else if (anchor & 4)
    x = frame.origin.x + frame.size.width - w - d;
  double y = 0;
  if (anchor & 8)
    y = frame.origin.y + d;
  else if (anchor & 0x10)
    y = frame.origin.y + (frame.size.height - h) / 2;
  else if (anchor & 0x20)
    y = frame.origin.y + frame.size.height - h - d;
  // The position is rounded to whole pixels while the size is passed on unchanged.
  return platform::RectMake(std::round(x), std::round(y), w, h);
}

// Blends by source alpha and leaves the covered destination pixels opaque.
void AVMImage::overlayARGB_8Bit_PixelBuffer(const PixelBufferRef& source, const platform::Rect& portion,
                                            const PixelBufferRef& destination, const platform::Point& point) {
  overlayPortion(source, portion, destination, point, kPortionARGB8);
}
// These pixels carry no alpha, so the portion replaces what was there; the 16-bit 4:2:2 variant
// does the same.
void AVMImage::overlayYUV422_8Bit_PixelBuffer(const PixelBufferRef& source, const platform::Rect& portion,
                                              const PixelBufferRef& destination, const platform::Point& point) {
  overlayPortion(source, portion, destination, point, kPortionYUV422_8);
}
void AVMImage::overlayARGB_16Bit_PixelBuffer(const PixelBufferRef& source, const platform::Rect& portion,
                                             const PixelBufferRef& destination, const platform::Point& point) {
  overlayPortion(source, portion, destination, point, kPortionARGB16);
}
void AVMImage::overlayYUV422_16Bit_PixelBuffer(const PixelBufferRef& source, const platform::Rect& portion,
                                               const PixelBufferRef& destination, const platform::Point& point) {
  overlayPortion(source, portion, destination, point, kPortionYUV422_16);
}
void AVMImage::overlayYUV4444_16Bit_PixelBuffer(const PixelBufferRef& source, const platform::Rect& portion,
                                                const PixelBufferRef& destination, const platform::Point& point) {
  overlayPortion(source, portion, destination, point, kPortionYUV4444);
}

// Picks the routine for the format. The result says that the format is known and not that pixels
// were written: the routines return nothing, even when a buffer is missing or cannot be locked.
// Both buffers must really have this format, because the layout is taken from the argument.
bool AVMImage::overwritePixelsInPixelBuffer(const PixelBufferRef& destination, const PixelBufferRef& source,
                                            const platform::Rect& area, const platform::Point& origin,
                                            uint32_t pixelFormat) {
  switch (pixelFormat) {
    case kAVMImageFormat_32ARGB:
      overlayARGB_8Bit_PixelBuffer(source, area, destination, origin);
      return true;
    case kAVMImageFormat_2vuy:
      overlayYUV422_8Bit_PixelBuffer(source, area, destination, origin);
      return true;
    case kAVMImageFormat_b64a:
      overlayARGB_16Bit_PixelBuffer(source, area, destination, origin);
      return true;
    case kAVMImageFormat_v216:
      overlayYUV422_16Bit_PixelBuffer(source, area, destination, origin);
      return true;
    case kAVMImageFormat_y416:
      overlayYUV4444_16Bit_PixelBuffer(source, area, destination, origin);
      return true;
    default:
      return false;
  }
}

bool AVMImage::overwritePixelsInImage(const std::shared_ptr<AVMImage>& destination,
                                      const std::shared_ptr<AVMImage>& source, const platform::Rect& area,
                                      const platform::Point& origin) {
  // Formats must agree, since the pixels are moved without conversion.
  if (!destination || !source || destination->pixelFormat() != source->pixelFormat()) return false;
  return overwritePixelsInPixelBuffer(destination->pixelBuffer(), source->pixelBuffer(), area, origin,
                                      destination->pixelFormat());
}

void AVMImage::blendARGB_8_Bit_Image(const std::shared_ptr<AVMImage>& image, const PixelBufferRef& destination,
                                     const platform::Point& point) {
  // The threshold is 0 because this kind does not consult it; alpha alone decides.
  blendOverlay(image, destination, point, 0, {4, 4, 4, 1, BlendKind::ARGB8});
}

void AVMImage::blendARGB_16_Bit_Image(const std::shared_ptr<AVMImage>& image, const PixelBufferRef& destination,
                                      const platform::Point& point) {
  // An x of 1 is 4 words, rounded up to 8, so the overlay starts at column 2.
  blendOverlay(image, destination, point, 0, {8, 4, 8, 2, BlendKind::ARGB16});
}

// A hard cut-out and not a mix: pairs whose map weights reach the threshold replace the
// destination, the others leave it. Without a map the overlay covers everything at thresholds up
// to 1.
void AVMImage::blendYUV422Image(const std::shared_ptr<AVMImage>& image, const PixelBufferRef& destination,
                                const platform::Point& point, double threshold) {
  blendOverlay(image, destination, point, threshold, {4, 2, 4, 1, BlendKind::YUV422Map});
}

// Units are single bytes here, so x = 1 lands on column 2, whereas the portion copy of the same
// format rounds to 8 words and lands on column 4.
void AVMImage::blendYUV422_16Bit_Image(const std::shared_ptr<AVMImage>& image, const PixelBufferRef& destination,
                                       const platform::Point& point, double threshold) {
  // p.x × 4 bytes rounded up to a multiple of 8 bytes.
  blendOverlay(image, destination, point, threshold, {8, 4, 8, 1, BlendKind::YUV422Map});
}

void AVMImage::blendYUV4444_16Bit_Image(const std::shared_ptr<AVMImage>& image, const PixelBufferRef& destination,
                                        const platform::Point& point, double threshold) {
  // The threshold is accepted but has no influence: "y416" pixels are mixed by their own alpha.
  blendOverlay(image, destination, point, threshold, {8, 4, 8, 2, BlendKind::YUV4444});
}

void AVMImage::blendYUV422Image(const std::shared_ptr<AVMImage>& image, const std::shared_ptr<AVMImage>& overImage,
                                const platform::Point& point, double threshold) {
  if (!overImage) return;
  blendYUV422Image(image, overImage->pixelBuffer(), point, threshold);
}

// The format argument must also describe the destination, since the blending is laid out by it.
// True means that a routine was chosen; clipping or a failed lock inside it is not reported.
bool AVMImage::blendImage(const std::shared_ptr<AVMImage>& image, const PixelBufferRef& destination, uint32_t format,
                          const platform::Point& point, std::shared_ptr<platform::Error>* error) {
  if (!image || image->pixelFormat() != format) {
    platform::SetError(error, platform::Error::errorWithDomain(kAVMImageMismatchingPixelFormatDomain, 0));
    return false;
  }
  switch (format) {
    case kAVMImageFormat_32ARGB:
      blendARGB_8_Bit_Image(image, destination, point);
      return true;
    case kAVMImageFormat_2vuy:
      // Half coverage is the fixed cut for 4:2:2 overlays on this path; callers wanting another
      // one use blendYUV422Image directly.
      blendYUV422Image(image, destination, point, 0.5);
      return true;
    case kAVMImageFormat_v216:
      blendYUV422_16Bit_Image(image, destination, point, 0.5);
      return true;
    case kAVMImageFormat_y416:
      blendYUV4444_16Bit_Image(image, destination, point, 0.5);
      return true;
    case kAVMImageFormat_b64a:
      // Kept as it is: "b64a" overlays are not blended through this path and
      // no error is given; blendARGB_16_Bit_Image is reached only directly.
      return false;
    default:
      platform::SetError(error, platform::Error::errorWithDomain(kAVMImageNoBlendingMethodDomain, 0));
      return false;
  }
}

// Between two images just "2vuy" is blended. A matching pair in another format, such as two 32-bit
// ARGB images, ends with the no-blending-method error, although the overload taking a pixel buffer
// would blend it.
bool AVMImage::blendImage(const std::shared_ptr<AVMImage>& image, const std::shared_ptr<AVMImage>& intoImage,
                          const platform::Point& point, std::shared_ptr<platform::Error>* error) {
  if (!image || !intoImage || image->pixelFormat() != intoImage->pixelFormat()) {
    platform::SetError(error, platform::Error::errorWithDomain(kAVMImageMismatchingPixelFormatDomain, 0));
    return false;
  }
  if (image->pixelFormat() == kAVMImageFormat_2vuy) {
    blendYUV422Image(image, intoImage, point, 0.5);
    return true;
  }
  platform::SetError(error, platform::Error::errorWithDomain(kAVMImageNoBlendingMethodDomain, 0));
  return false;
}
