// Row addressing, word access and the inline colour formulas shared by the
// conversion functions. Internal to this folder.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "media/time_imaging/pixels/AVMPixelConversionEssence.h"
#include "media/time_imaging/pixels/AVMPixelConversions.h"

namespace avm_pixels {

// Width and height are read as signed 32-bit counts; 0 or less converts
// nothing.
inline int64_t Width(const AVMPixelConversionEssence* e) { return int32_t(uint32_t(e->imageWidth)); }
inline int64_t Height(const AVMPixelConversionEssence* e) { return int32_t(uint32_t(e->imageHeight)); }
inline bool Empty(const AVMPixelConversionEssence* e) { return Width(e) <= 0 || Height(e) <= 0; }

// Row distance of a plane: the caller's line size when it holds at least the
// bytes a row needs, else the packed row (so rows never overlap and a missing
// line-size array means packed rows).
inline int64_t Stride(const uint64_t* lineSizes, int plane, int64_t packedRow) {
  if (lineSizes == nullptr) return packedRow;
  const int64_t size = int64_t(lineSizes[plane]);
  return size >= packedRow ? size : packedRow;
}
inline int64_t InStride(const AVMPixelConversionEssence* e, int plane, int64_t packedRow) {
  return Stride(e->inputLineSizes, plane, packedRow);
}
inline int64_t OutStride(const AVMPixelConversionEssence* e, int plane, int64_t packedRow) {
  return Stride(e->outputLineSizes, plane, packedRow);
}
// Line sizes that the layout rounds down to an even number of bytes.
inline int64_t InStrideEven(const AVMPixelConversionEssence* e, int plane, int64_t packedRow) {
  if (e->inputLineSizes == nullptr) return packedRow;
  const int64_t size = int64_t(e->inputLineSizes[plane] & ~uint64_t(1));
  return size >= packedRow ? size : packedRow;
}

inline const uint8_t* In(const AVMPixelConversionEssence* e, int plane) {
  return static_cast<const uint8_t*>(e->inputPlanes[plane]);
}
inline uint8_t* Out(const AVMPixelConversionEssence* e, int plane) {
  return static_cast<uint8_t*>(e->outputPlanes[plane]);
}

// Row distances of the planes on one side of a conversion, in plane order.
template <size_t N>
using Strides = std::array<int64_t, N>;

// Y, Cb, Cr input planes with luma rows of lumaRow and chroma rows of
// chromaRow bytes; the Even form for 16-bit samples.
inline Strides<3> InStrides(const AVMPixelConversionEssence* e, int64_t lumaRow, int64_t chromaRow) {
  return {InStride(e, 0, lumaRow), InStride(e, 1, chromaRow), InStride(e, 2, chromaRow)};
}
inline Strides<3> InStridesEven(const AVMPixelConversionEssence* e, int64_t lumaRow, int64_t chromaRow) {
  return {InStrideEven(e, 0, lumaRow), InStrideEven(e, 1, chromaRow), InStrideEven(e, 2, chromaRow)};
}

template <int ChromaRows, size_t NIn, size_t NOut, class RowFn, size_t... I, size_t... O>
inline void EachRowOf(const AVMPixelConversionEssence* e, const Strides<NIn>& in, const Strides<NOut>& out, RowFn& row,
                      std::index_sequence<I...>, std::index_sequence<O...>) {
  const int64_t h = Height(e);
  const uint8_t* const inBase[NIn > 0 ? NIn : 1] = {In(e, int(I))...};
  uint8_t* const outBase[NOut > 0 ? NOut : 1] = {Out(e, int(O))...};
  for (int64_t r = 0; r < h; ++r) {
    row((inBase[I] + (I == 1 || I == 2 ? r / ChromaRows : r) * in[I])..., (outBase[O] + r * out[O])...);
  }
}

// The row walk of the conversions: for each image row r, calls
// row(input rows..., output rows...) with one pointer per plane. Input planes
// 1 and 2 (chroma) advance one row per ChromaRows image rows, every other
// plane one row per image row. An empty image walks no rows.
template <int ChromaRows = 1, size_t NIn, size_t NOut, class RowFn>
inline void EachRow(const AVMPixelConversionEssence* e, const Strides<NIn>& in, const Strides<NOut>& out, RowFn row) {
  if (Empty(e)) return;
  EachRowOf<ChromaRows>(e, in, out, row, std::make_index_sequence<NIn>(), std::make_index_sequence<NOut>());
}

// Per-pixel walk of plane 0 on both sides: pixel(in, out) for every pixel,
// with InBytes and OutBytes per pixel.
template <int InBytes, int OutBytes, class PixelFn>
inline void EachPackedPixel(const AVMPixelConversionEssence* e, int64_t inStride, int64_t outStride, PixelFn pixel) {
  const int64_t w = Width(e);
  EachRow(e, Strides<1>{inStride}, Strides<1>{outStride}, [=](const uint8_t* in, uint8_t* out) {
    for (int64_t x = 0; x < w; ++x) pixel(in + InBytes * x, out + OutBytes * x);
  });
}

// The last pixel of an odd-width "2vuy" row of w pixels is a pair of its
// own: its Cb, Y and Cr, and its luma again for the pair's second pixel, cut
// to the bytes the row's stride has room for (a packed row of 2 × w bytes
// holds only Cb and Y).
inline void StoreLast2vuyPair(uint8_t* row, int64_t w, int64_t stride, uint8_t cb, uint8_t y, uint8_t cr) {
  const uint8_t pair[4] = {cb, y, cr, y};
  const int64_t start = 4 * (w / 2);
  const int64_t room = stride - start < 4 ? stride - start : 4;
  std::memcpy(row + start, pair, size_t(room));
}

// Cb, Y and Cr of the last pixel of an odd-width "2vuy" row of w pixels whose
// stride is `stride`: a packed row of 2 × w bytes ends before the pixel's Cr,
// which then is the previous pair's (neutral for a row of one pixel).
inline void Last2vuyPixel(const uint8_t* in, int64_t w, int64_t stride, uint32_t* cb, uint32_t* y, uint32_t* cr) {
  const int64_t start = 4 * (w / 2);
  *cb = in[start];
  *y = in[start + 1];
  *cr = stride >= start + 3 ? in[start + 2] : (start > 0 ? in[start - 2] : 128);
}

// 8-bit planar 4:2:2 rows to "2vuy" rows: Interleave(out, y, cb, cr, pairs)
// writes one row.
template <auto Interleave>
inline void Planar422To2vuy(const AVMPixelConversionEssence* e) {
  const int64_t w = Width(e), pairs = w / 2;
  const int64_t os = OutStride(e, 0, 2 * w);
  EachRow(e, InStrides(e, w, (w + 1) / 2), Strides<1>{os},
          [=](const uint8_t* y, const uint8_t* cb, const uint8_t* cr, uint8_t* out) {
            Interleave(out, y, cb, cr, pairs);
            if (w & 1) StoreLast2vuyPair(out, w, os, cb[pairs], y[w - 1], cr[pairs]);
          });
}

// 8-bit planar 4:2:0 to "2vuy": rowPair(out0, out1, y0, y1, cb, cr, pairs)
// writes the two rows that share a chroma row; a last odd row is written
// by Y420toY422_lastrow.
template <class RowPairFn>
inline void Planar420To2vuy(const AVMPixelConversionEssence* e, RowPairFn rowPair) {
  if (Empty(e)) return;
  const int64_t w = Width(e), h = Height(e), pairs = w / 2;
  const Strides<3> is = InStrides(e, w, (w + 1) / 2);
  const int64_t os = OutStride(e, 0, 2 * w);
  const uint8_t *y = In(e, 0), *cb = In(e, 1), *cr = In(e, 2);
  uint8_t* out = Out(e, 0);
  for (int64_t k = 0; 2 * k + 1 < h; ++k) {
    rowPair(out + 2 * k * os, out + (2 * k + 1) * os, y + 2 * k * is[0], y + (2 * k + 1) * is[0], cb + k * is[1],
            cr + k * is[2], pairs);
  }
  if (h & 1) {
    Y420toY422_lastrow(out + (h - 1) * os, y + (h - 1) * is[0], cb + (h / 2) * is[1], cr + (h / 2) * is[2], pairs);
  }
  if (w & 1) {
    for (int64_t r = 0; r < h; ++r) {
      StoreLast2vuyPair(out + r * os, w, os, cb[(r / 2) * is[1] + pairs], y[r * is[0] + w - 1],
                        cr[(r / 2) * is[2] + pairs]);
    }
  }
}

inline uint16_t Load16LE(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint16_t Load16BE(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
inline void Store16LE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void Store16BE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
inline void Store32LE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}
// Sample x of a row of 16-bit little-endian words.
inline uint16_t Sample(const uint8_t* row, int64_t x) { return Load16LE(row + 2 * x); }

// Pair j of a "2vuy" row from 4:4:4 planar 10- or 12-bit rows: reduced by
// Shift, the pair's chroma averaged after the reduction.
template <int Shift>
inline void Planar444PairTo2vuy(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int64_t j) {
  out[4 * j] = uint8_t(((Sample(u, 2 * j) >> Shift) + (Sample(u, 2 * j + 1) >> Shift)) >> 1);
  out[4 * j + 1] = uint8_t(Sample(y, 2 * j) >> Shift);
  out[4 * j + 2] = uint8_t(((Sample(v, 2 * j) >> Shift) + (Sample(v, 2 * j + 1) >> Shift)) >> 1);
  out[4 * j + 3] = uint8_t(Sample(y, 2 * j + 1) >> Shift);
}

// The last pixel of an odd-width "2vuy" row from 4:4:4 planar rows.
template <int Shift>
inline void Planar444LastTo2vuy(uint8_t* out, int64_t w, int64_t stride, const uint8_t* y, const uint8_t* u,
                                const uint8_t* v) {
  StoreLast2vuyPair(out, w, stride, uint8_t(Sample(u, w - 1) >> Shift), uint8_t(Sample(y, w - 1) >> Shift),
                    uint8_t(Sample(v, w - 1) >> Shift));
}

// Pair j of a "2vuy" row from 4:2:2 planar 10-bit rows.
inline void Planar422DeepPairTo2vuy(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int64_t j) {
  out[4 * j] = uint8_t(Sample(u, j) >> 2);
  out[4 * j + 1] = uint8_t(Sample(y, 2 * j) >> 2);
  out[4 * j + 2] = uint8_t(Sample(v, j) >> 2);
  out[4 * j + 3] = uint8_t(Sample(y, 2 * j + 1) >> 2);
}

// The last pixel of an odd-width "2vuy" row from 4:2:2 planar 10-bit rows.
inline void Planar422DeepLastTo2vuy(uint8_t* out, int64_t w, int64_t stride, const uint8_t* y, const uint8_t* u,
                                    const uint8_t* v) {
  StoreLast2vuyPair(out, w, stride, uint8_t(Sample(u, w / 2) >> 2), uint8_t(Sample(y, w - 1) >> 2),
                    uint8_t(Sample(v, w / 2) >> 2));
}

// One 32 pixel from the high bytes of planar 16-bit little-endian R, G, B.
inline void PlanarRGB16PixelToARGB8(uint8_t* out, const uint8_t* r, const uint8_t* g, const uint8_t* b) {
  out[0] = 255;
  out[1] = r[1];
  out[2] = g[1];
  out[3] = b[1];
}

inline int Clamp8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
inline int Clamp16(int64_t v) { return v < 0 ? 0 : (v > 65535 ? 65535 : int(v)); }

// I8: integer BT.601 video-range RGB to Y'CbCr.
inline void I8(int r, int g, int b, int* y, int* cb, int* cr) {
  *y = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
  *cb = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
  *cr = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
}

// I8 inverse with C = Y − 16, D = Cb − 128, E = Cr − 128.
struct I8Chroma {
  int r, g, b;  // the chroma terms, computed once per chroma unit
};
inline I8Chroma I8InverseChroma(int cb, int cr) {
  const int d = cb - 128;
  const int e = cr - 128;
  return {409 * e + 128, -100 * d - 208 * e + 128, 516 * d + 128};
}
inline void I8Inverse(int y, const I8Chroma& c, uint8_t* rgb) {
  const int luma = 298 * (y - 16);
  rgb[0] = uint8_t(Clamp8((luma + c.r) >> 8));
  rgb[1] = uint8_t(Clamp8((luma + c.g) >> 8));
  rgb[2] = uint8_t(Clamp8((luma + c.b) >> 8));
}

// F8: floating 8-bit RGB to Y'CbCr, truncated, not clamped.
inline void F8(int r, int g, int b, int* y, int* cb, int* cr) {
  *y = int(((0.299 * r + 0.587 * g) + 0.114 * b) + 0);
  *cb = int(((-0.169 * r - 0.331 * g) + 0.499 * b) + 128);
  *cr = int(((0.499 * r - 0.418 * g) - 0.0813 * b) + 128);
}

// F8 inverse: full range, truncated, clamped to 0..255.
inline void F8Inverse(int y, int cb, int cr, int* r, int* g, int* b) {
  *r = Clamp8(int(1.402 * (cr - 128) + y));
  *g = Clamp8(int((-0.344 * (cb - 128) + y) + (-0.714 * (cr - 128))));
  *b = Clamp8(int(1.772 * (cb - 128) + y));
}

// F16: the F8 weights with the offset 32768, truncated, limited to 0..65535
// (results of valid input never leave that range).
inline void F16(int r, int g, int b, int* y, int* cb, int* cr) {
  *y = Clamp16(int64_t(((0.299 * r + 0.587 * g) + 0.114 * b) + 0));
  *cb = Clamp16(int64_t(((-0.169 * r - 0.331 * g) + 0.499 * b) + 32768));
  *cr = Clamp16(int64_t(((0.499 * r - 0.418 * g) - 0.0813 * b) + 32768));
}

// Rounds half away from zero, as round() does, for values well inside the
// 64-bit range: the fraction v − trunc(v) is exact in double precision.
inline int64_t RoundHalfAway(double v) {
  const int64_t t = int64_t(v);
  const double fraction = v - double(t);
  return t + int64_t(fraction >= 0.5) - int64_t(fraction <= -0.5);
}

// F16 inverse: rounded half away from zero and clamped to 0..65535. Colours
// outside the RGB cube become the nearest edge value instead of wrapping round
// to the opposite end of the range.
inline void F16Inverse(int y, int cb, int cr, int* r, int* g, int* b) {
  *r = Clamp16(RoundHalfAway(1.402 * (cr - 32768) + y));
  *g = Clamp16(RoundHalfAway((-0.344 * (cb - 32768) + y) + (-0.714 * (cr - 32768))));
  *b = Clamp16(RoundHalfAway(1.772 * (cb - 32768) + y));
}

}  // namespace avm_pixels
