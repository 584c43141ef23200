// SSE2 variants of conversions on the per-frame path. Each writes exactly the
// bytes of its scalar twin; loads and stores are unaligned, so plane starts
// need no particular alignment.
#include <emmintrin.h>

#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "media/time_imaging/pixels/AVMPixelRows.h"

using namespace avm_pixels;

namespace {

// Missing line sizes count as a failed test, which sends the callers below to their scalar
// routines.
bool MultipleOf16(const uint64_t* lineSizes, int plane) { return lineSizes != nullptr && lineSizes[plane] % 16 == 0; }

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// 16 pairs: 32 luma bytes and 16 Cb, 16 Cr bytes to 64 bytes Cb Y0 Cr Y1.
inline void InterleaveBlock(uint8_t* out, const uint8_t* y, const uint8_t* cb, const uint8_t* cr) {
  const __m128i u = Load(cb), v = Load(cr);
  // Mixing Cb with Cr first gives Cb0 Cr0 Cb1 Cr1 and so on; mixing that with luma then gives Cb0
  // Y0 Cr0 Y1. The low half serves pairs 0 to 7 and the first 16 lumas, the high half the rest.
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
  // A block runs only if 16 whole pairs remain, so no load passes the samples in use. With 40
  // pairs, two blocks take 32 and the scalar row function does the last 8.
  for (; j + 16 <= pairs; j += 16) InterleaveBlock(out + 4 * j, y + 2 * j, cb + j, cr + j);
  Y420toY422_lastrow(out + 4 * j, y + 2 * j, cb + j, cr + j, pairs - j);
}

// Four pairs from 32-bit lanes of Cb and Cr (low byte used) and a register of
// eight 16-bit luma values (low byte used): Cb Y0 Cr Y1 per lane.
inline __m128i PackPairs(__m128i cb32, __m128i cr32, __m128i luma16) {
  // The masks cut each value to 8 bits without saturating. In each lane Cb takes bits 0-7, Y0
  // 8-15, Cr 16-23 and Y1 24-31: Cb 0x80, Cr 0x90 and lumas 0x10, 0x20 give 0x20901080, which
  // little-endian memory holds in the wanted order.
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
  Planar420To2vuy(essence, [](uint8_t* o0, uint8_t* o1, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                              const uint8_t* v, int64_t pairs) {
    // Both rows are given the same chroma row, as in the scalar version.
    InterleaveRow(o0, y0, u, v, pairs);
    InterleaveRow(o1, y1, u, v, pairs);
  });
}

AVM_PIXEL_CONVERSION(Y422_8Bit_Planar_To_UYUV422_8Bit_Interleaved_SSE2) {
  const uint64_t* ls = essence->inputLineSizes;
  // The order of tests matters: MultipleOf16 has ruled out null before ls[0] is read. The luma
  // line size must also equal the width, so only widths that are multiples of 16 without luma
  // padding go past this point.
  if (!MultipleOf16(ls, 1) || !MultipleOf16(ls, 0) || ls[0] != essence->imageWidth) {
    Y422_8Bit_Planar_To_Y422_8Bit_Interleaved(essence, false, context);
    return;
  }
  Planar422To2vuy<InterleaveRow>(essence);
}

AVM_PIXEL_CONVERSION(YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved_SSE2) {
  if (!MultipleOf16(essence->inputLineSizes, 0) || !MultipleOf16(essence->inputLineSizes, 1)) {
    YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved(essence, false, context);
    return;
  }
  const int64_t w = Width(essence), pairs = w / 2;
  const int64_t os = OutStride(essence, 0, 2 * w);
  const __m128i low16 = _mm_set1_epi32(0xFFFF);
  EachRow(
      essence, InStrides(essence, 2 * w, 2 * w), Strides<1>{os},
      [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
        int64_t j = 0;
        // A pair takes 4 bytes in each input plane and in the output, so 4 * j is the offset for
        // all of them.
        for (; j + 4 <= pairs; j += 4) {  // eight pixels per step
          const __m128i cb = _mm_srli_epi16(Load(u + 4 * j), 2);
          const __m128i cr = _mm_srli_epi16(Load(v + 4 * j), 2);
          // Adds the even and odd samples of each pair in 32-bit lanes, where the sum cannot
          // overflow, and halves it rounding down. Samples 400 and 404 become 100 and 101, then
          // 201 >> 1 = 100. Shifting before adding must stay, as it decides the result's last bit.
          const __m128i cbAverage = _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(cb, low16), _mm_srli_epi32(cb, 16)), 1);
          const __m128i crAverage = _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(cr, low16), _mm_srli_epi32(cr, 16)), 1);
          const __m128i luma = _mm_srli_epi16(Load(y + 4 * j), 2);
          Store(out + 4 * j, PackPairs(cbAverage, crAverage, luma));
        }
        // Up to three pairs remain, handled by the helper the scalar routine uses.
        for (; j < pairs; ++j) Planar444PairTo2vuy<2>(out, y, u, v, j);
        if (w & 1) Planar444LastTo2vuy<2>(out, w, os, y, u, v);
      });
}

AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved_UYVY_SSE2) {
  if (!MultipleOf16(essence->inputLineSizes, 0) || !MultipleOf16(essence->inputLineSizes, 1)) {
    YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved(essence, false, context);
    return;
  }
  const int64_t w = Width(essence), pairs = w / 2;
  const int64_t os = OutStride(essence, 0, 2 * w);
  const __m128i zero = _mm_setzero_si128();
  EachRow(essence, InStrides(essence, 2 * w, 2 * ((w + 1) / 2)), Strides<1>{os},
          [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
            int64_t j = 0;
            for (; j + 8 <= pairs; j += 8) {  // sixteen pixels per step
              // Chroma has one two-byte sample per pair, so its offset is 2 * j while luma and
              // output advance by 4 * j.
              const __m128i cb = _mm_srli_epi16(Load(u + 2 * j), 2);
              const __m128i cr = _mm_srli_epi16(Load(v + 2 * j), 2);
              const __m128i lumaLow = _mm_srli_epi16(Load(y + 4 * j), 2);
              const __m128i lumaHigh = _mm_srli_epi16(Load(y + 4 * j + 16), 2);
              // Interleaving with zero widens each 16-bit chroma value to a 32-bit lane, the form
              // PackPairs expects; the low four go with the first eight lumas.
              Store(out + 4 * j, PackPairs(_mm_unpacklo_epi16(cb, zero), _mm_unpacklo_epi16(cr, zero), lumaLow));
              Store(out + 4 * j + 16, PackPairs(_mm_unpackhi_epi16(cb, zero), _mm_unpackhi_epi16(cr, zero), lumaHigh));
            }
            for (; j < pairs; ++j) Planar422DeepPairTo2vuy(out, y, u, v, j);
            if (w & 1) Planar422DeepLastTo2vuy(out, w, os, y, u, v);
          });
}

AVM_PIXEL_CONVERSION(RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved_SSE2) {
  const int64_t w = Width(essence);
  const __m128i highByte = _mm_set1_epi16(int16_t(0xFF00));
  // The low byte of a lane comes first in memory, so 0x00FF places an alpha of 255 ahead of the
  // red byte.
  const __m128i alpha = _mm_set1_epi16(0x00FF);
  EachRow(essence, InStrides(essence, 2 * w, 2 * w), Strides<1>{OutStride(essence, 0, 4 * w)},
          [=](const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* out) {
            int64_t x = 0;
            for (; x + 8 <= w; x += 8) {
              // Keeps only the high byte of each sample: red 0x8034 gives the lane 0x80FF, stored
              // as A, R. Green is shifted down and blue masked to form G, B, and interleaving the
              // 16-bit lanes gives A, R, G, B.
              const __m128i ar = _mm_or_si128(_mm_and_si128(Load(r + 2 * x), highByte), alpha);
              const __m128i gb =
                  _mm_or_si128(_mm_srli_epi16(Load(g + 2 * x), 8), _mm_and_si128(Load(b + 2 * x), highByte));
              Store(out + 4 * x, _mm_unpacklo_epi16(ar, gb));
              Store(out + 4 * x + 16, _mm_unpackhi_epi16(ar, gb));
            }
            // The last pixels, at most seven, are converted singly.
            for (; x < w; ++x) PlanarRGB16PixelToARGB8(out + 4 * x, r + 2 * x, g + 2 * x, b + 2 * x);
          });
}
