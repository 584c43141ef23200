// SSE2 variants of conversions on the per-frame path. Each writes exactly the
// bytes of its scalar twin; loads and stores are unaligned, so plane starts
// need no particular alignment.
#include <emmintrin.h>

#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "media/time_imaging/pixels/AVMPixelRows.h"

using namespace avm_pixels;

namespace {

bool MultipleOf16(const uint64_t* lineSizes, int plane) {
  return lineSizes != nullptr && lineSizes[plane] % 16 == 0;
}

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load64(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// 16 pairs: 32 luma bytes and 16 Cb, 16 Cr bytes to 64 bytes Cb Y0 Cr Y1.
inline void InterleaveBlock(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
  const __m128i u = Load(cb), v = Load(cr);
  const __m128i uvLow = _mm_unpacklo_epi8(u, v), uvHigh = _mm_unpackhi_epi8(u, v);
  const __m128i yLow = Load(y), yHigh = Load(y + 16);
  Store(out, _mm_unpacklo_epi8(uvLow, yLow));
  Store(out + 16, _mm_unpackhi_epi8(uvLow, yLow));
  Store(out + 32, _mm_unpacklo_epi8(uvHigh, yHigh));
  Store(out + 48, _mm_unpackhi_epi8(uvHigh, yHigh));
}

// One 4:2:2 8-bit row: blocks of 16 pairs, then single pairs.
inline void InterleaveRow(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int64_t pairs) {
  int64_t j = 0;
  for (; j + 16 <= pairs; j += 16) InterleaveBlock(out + 4 * j, y + 2 * j, cb + j, cr + j);
  Y420toY422_lastrow(out + 4 * j, y + 2 * j, cb + j, cr + j, pairs - j);
}

// Four pairs from 32-bit lanes of Cb and Cr (low byte used) and a register of
// eight 16-bit luma values (low byte used): Cb Y0 Cr Y1 per lane.
inline __m128i PackPairs(__m128i cb32, __m128i cr32, __m128i luma16) {
  const __m128i byteMask32 = _mm_set1_epi32(0xFF);
  const __m128i lumaMask = _mm_set1_epi32(0x00FF00FF);
  const __m128i c = _mm_or_si128(_mm_and_si128(cb32, byteMask32), _mm_slli_epi32(_mm_and_si128(cr32, byteMask32), 16));
  return _mm_or_si128(c, _mm_slli_epi32(_mm_and_si128(luma16, lumaMask), 8));
}

}  // namespace

AVM_PIXEL_CONVERSION(YUVU420_8Bit_PlanarToYUVU422_8Bit_Interleaved_sse2) {
  if (!MultipleOf16(essence->inputLineSizes, 0) || !MultipleOf16(essence->inputLineSizes, 1)) {
    Y420_8Bit_Planar_To_Y422_8Bit_Interleaved_x86_scalar(essence, false, context);
    return;
  }
  if (Empty(essence)) return;
  const int64_t w = Width(essence), h = Height(essence), pairs = w / 2, cw = (w + 1) / 2;
  const int64_t ys = InStride(essence, 0, w), cbs = InStride(essence, 1, cw), crs = InStride(essence, 2, cw);
  const int64_t os = OutStride(essence, 0, 2 * w);
  const uint8_t *y = In(essence, 0), *cb = In(essence, 1), *cr = In(essence, 2);
  uint8_t* out = Out(essence, 0);
  for (int64_t k = 0; 2 * k + 1 < h; ++k) {
    const uint8_t* u = cb + k * cbs;
    const uint8_t* v = cr + k * crs;
    InterleaveRow(out + 2 * k * os, y + 2 * k * ys, u, v, pairs);
    InterleaveRow(out + (2 * k + 1) * os, y + (2 * k + 1) * ys, u, v, pairs);
  }
  if (h & 1) {
    Y420toY422_lastrow(out + (h - 1) * os, y + (h - 1) * ys, cb + (h / 2) * cbs, cr + (h / 2) * crs, pairs);
  }
}

AVM_PIXEL_CONVERSION(Y422_8Bit_Planar_To_UYUV422_8Bit_Interleaved_SSE2) {
  const uint64_t* ls = essence->inputLineSizes;
  if (!MultipleOf16(ls, 1) || !MultipleOf16(ls, 0) || ls[0] != essence->imageWidth) {
    Y422_8Bit_Planar_To_Y422_8Bit_Interleaved(essence, false, context);
    return;
  }
  if (Empty(essence)) return;
  const int64_t w = Width(essence), h = Height(essence), pairs = w / 2, cw = (w + 1) / 2;
  const int64_t ys = InStride(essence, 0, w), cbs = InStride(essence, 1, cw), crs = InStride(essence, 2, cw);
  const int64_t os = OutStride(essence, 0, 2 * w);
  for (int64_t r = 0; r < h; ++r) {
    InterleaveRow(Out(essence, 0) + r * os, In(essence, 0) + r * ys, In(essence, 1) + r * cbs,
                  In(essence, 2) + r * crs, pairs);
  }
}

AVM_PIXEL_CONVERSION(YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved_SSE2) {
  if (!MultipleOf16(essence->inputLineSizes, 0) || !MultipleOf16(essence->inputLineSizes, 1)) {
    YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved(essence, false, context);
    return;
  }
  if (Empty(essence)) return;
  const int64_t w = Width(essence), h = Height(essence), pairs = w / 2;
  const int64_t ys = InStride(essence, 0, 2 * w), cbs = InStride(essence, 1, 2 * w),
                crs = InStride(essence, 2, 2 * w);
  const int64_t os = OutStride(essence, 0, 2 * w);
  const __m128i low16 = _mm_set1_epi32(0xFFFF);
  for (int64_t r = 0; r < h; ++r) {
    const uint8_t* y = In(essence, 0) + r * ys;
    const uint8_t* u = In(essence, 1) + r * cbs;
    const uint8_t* v = In(essence, 2) + r * crs;
    uint8_t* out = Out(essence, 0) + r * os;
    int64_t j = 0;
    for (; j + 4 <= pairs; j += 4) {  // eight pixels per step
      const __m128i cb = _mm_srli_epi16(Load(u + 4 * j), 2);
      const __m128i cr = _mm_srli_epi16(Load(v + 4 * j), 2);
      const __m128i cbAverage = _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(cb, low16), _mm_srli_epi32(cb, 16)), 1);
      const __m128i crAverage = _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(cr, low16), _mm_srli_epi32(cr, 16)), 1);
      const __m128i luma = _mm_srli_epi16(Load(y + 4 * j), 2);
      Store(out + 4 * j, PackPairs(cbAverage, crAverage, luma));
    }
    for (; j < pairs; ++j) {
      out[4 * j] = uint8_t(((Sample(u, 2 * j) >> 2) + (Sample(u, 2 * j + 1) >> 2)) >> 1);
      out[4 * j + 1] = uint8_t(Sample(y, 2 * j) >> 2);
      out[4 * j + 2] = uint8_t(((Sample(v, 2 * j) >> 2) + (Sample(v, 2 * j + 1) >> 2)) >> 1);
      out[4 * j + 3] = uint8_t(Sample(y, 2 * j + 1) >> 2);
    }
  }
}

AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved_UYVY_SSE2) {
  if (!MultipleOf16(essence->inputLineSizes, 0) || !MultipleOf16(essence->inputLineSizes, 1)) {
    YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved(essence, false, context);
    return;
  }
  if (Empty(essence)) return;
  const int64_t w = Width(essence), h = Height(essence), pairs = w / 2, cw = (w + 1) / 2;
  const int64_t ys = InStride(essence, 0, 2 * w), cbs = InStride(essence, 1, 2 * cw),
                crs = InStride(essence, 2, 2 * cw);
  const int64_t os = OutStride(essence, 0, 2 * w);
  const __m128i zero = _mm_setzero_si128();
  for (int64_t r = 0; r < h; ++r) {
    const uint8_t* y = In(essence, 0) + r * ys;
    const uint8_t* u = In(essence, 1) + r * cbs;
    const uint8_t* v = In(essence, 2) + r * crs;
    uint8_t* out = Out(essence, 0) + r * os;
    int64_t j = 0;
    for (; j + 8 <= pairs; j += 8) {  // sixteen pixels per step
      const __m128i cb = _mm_srli_epi16(Load(u + 2 * j), 2);
      const __m128i cr = _mm_srli_epi16(Load(v + 2 * j), 2);
      const __m128i lumaLow = _mm_srli_epi16(Load(y + 4 * j), 2);
      const __m128i lumaHigh = _mm_srli_epi16(Load(y + 4 * j + 16), 2);
      Store(out + 4 * j, PackPairs(_mm_unpacklo_epi16(cb, zero), _mm_unpacklo_epi16(cr, zero), lumaLow));
      Store(out + 4 * j + 16, PackPairs(_mm_unpackhi_epi16(cb, zero), _mm_unpackhi_epi16(cr, zero), lumaHigh));
    }
    for (; j < pairs; ++j) {
      out[4 * j] = uint8_t(Sample(u, j) >> 2);
      out[4 * j + 1] = uint8_t(Sample(y, 2 * j) >> 2);
      out[4 * j + 2] = uint8_t(Sample(v, j) >> 2);
      out[4 * j + 3] = uint8_t(Sample(y, 2 * j + 1) >> 2);
    }
  }
}

AVM_PIXEL_CONVERSION(RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved_SSE2) {
  if (Empty(essence)) return;
  const int64_t w = Width(essence), h = Height(essence);
  const int64_t rs = InStride(essence, 0, 2 * w), gs = InStride(essence, 1, 2 * w), bs = InStride(essence, 2, 2 * w);
  const int64_t os = OutStride(essence, 0, 4 * w);
  const __m128i highByte = _mm_set1_epi16(int16_t(0xFF00));
  const __m128i alpha = _mm_set1_epi16(0x00FF);
  for (int64_t row = 0; row < h; ++row) {
    const uint8_t* r = In(essence, 0) + row * rs;
    const uint8_t* g = In(essence, 1) + row * gs;
    const uint8_t* b = In(essence, 2) + row * bs;
    uint8_t* out = Out(essence, 0) + row * os;
    int64_t x = 0;
    for (; x + 8 <= w; x += 8) {
      const __m128i ar = _mm_or_si128(_mm_and_si128(Load(r + 2 * x), highByte), alpha);
      const __m128i gb = _mm_or_si128(_mm_srli_epi16(Load(g + 2 * x), 8), _mm_and_si128(Load(b + 2 * x), highByte));
      Store(out + 4 * x, _mm_unpacklo_epi16(ar, gb));
      Store(out + 4 * x + 16, _mm_unpackhi_epi16(ar, gb));
    }
    for (; x < w; ++x) {
      out[4 * x] = 255;
      out[4 * x + 1] = r[2 * x + 1];
      out[4 * x + 2] = g[2 * x + 1];
      out[4 * x + 3] = b[2 * x + 1];
    }
  }
}
