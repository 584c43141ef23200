// Y'CbCr to 8-bit ARGB (32) and 16-bit ARGB ("b64a"). Alpha is opaque except
// for "y416" input, whose alpha is carried over.
#include <emmintrin.h>

#include <algorithm>
#include <cstring>

#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "media/time_imaging/pixels/AVMPixelRows.h"

using namespace avm_pixels;

namespace {

inline void StoreARGB8(uint8_t* out, const uint8_t* rgb) {
  out[0] = 255;
  out[1] = rgb[0];
  out[2] = rgb[1];
  out[3] = rgb[2];
}

// 8-bit results into 16-bit big-endian words (× 257).
inline void StoreARGB16From8(uint8_t* out, const uint8_t* rgb) {
  out[0] = out[1] = 255;
  out[2] = out[3] = rgb[0];
  out[4] = out[5] = rgb[1];
  out[6] = out[7] = rgb[2];
}

inline void StoreARGB16(uint8_t* out, uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
  Store16BE(out, a);
  Store16BE(out + 2, r);
  Store16BE(out + 4, g);
  Store16BE(out + 6, b);
}

// Output bytes per pixel of the two RGB layouts.
template <bool Wide>
constexpr int64_t kOutPixel = Wide ? 8 : 4;

template <bool Wide>
inline void StoreI8(uint8_t* out, int y, const I8Chroma& c) {
  uint8_t rgb[3];
  I8Inverse(y, c, rgb);
  if constexpr (Wide) {
    StoreARGB16From8(out, rgb);
  } else {
    StoreARGB8(out, rgb);
  }
}

// Eight pixels of the integer formula from 16-bit lanes of Y, Cb and Cr (one
// lane per pixel) to 32 bytes of 32 pixels: the same products and shifts in
// 32-bit lanes, and the final saturation to bytes is the clamp to 0..255.
inline void I8InverseToARGB8Pixels(__m128i luma, __m128i cb, __m128i cr, uint8_t* out) {
  const __m128i c = _mm_sub_epi16(luma, _mm_set1_epi16(16));
  const __m128i d = _mm_sub_epi16(cb, _mm_set1_epi16(128));
  const __m128i e = _mm_sub_epi16(cr, _mm_set1_epi16(128));
  const __m128i one = _mm_set1_epi16(1);
  const __m128i cdLow = _mm_unpacklo_epi16(c, d), cdHigh = _mm_unpackhi_epi16(c, d);
  const __m128i e1Low = _mm_unpacklo_epi16(e, one), e1High = _mm_unpackhi_epi16(e, one);
  auto channel = [&](int16_t dWeight, int16_t eWeight) {
    const __m128i cdWeights = _mm_set_epi16(dWeight, 298, dWeight, 298, dWeight, 298, dWeight, 298);
    const __m128i eWeights = _mm_set_epi16(128, eWeight, 128, eWeight, 128, eWeight, 128, eWeight);
    const __m128i low =
        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(cdLow, cdWeights), _mm_madd_epi16(e1Low, eWeights)), 8);
    const __m128i high =
        _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(cdHigh, cdWeights), _mm_madd_epi16(e1High, eWeights)), 8);
    const __m128i words = _mm_packs_epi32(low, high);
    return _mm_packus_epi16(words, words);
  };
  const __m128i red = channel(0, 409), green = channel(-100, -208), blue = channel(516, 0);
  const __m128i alphaRed = _mm_unpacklo_epi8(_mm_set1_epi8(char(0xFF)), red);
  const __m128i greenBlue = _mm_unpacklo_epi8(green, blue);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(alphaRed, greenBlue));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(alphaRed, greenBlue));
}

// Eight "2vuy" pixels (16 bytes) to eight 32 pixels.
inline void Interleaved422ToARGB8Pixels(const uint8_t* in, uint8_t* out) {
  const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i chroma = _mm_and_si128(source, _mm_set1_epi16(0xFF));
  // Cb and Cr of each pair repeated for both of its pixels.
  const __m128i cb = _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, _MM_SHUFFLE(2, 2, 0, 0)), _MM_SHUFFLE(2, 2, 0, 0));
  const __m128i cr = _mm_shufflehi_epi16(_mm_shufflelo_epi16(chroma, _MM_SHUFFLE(3, 3, 1, 1)), _MM_SHUFFLE(3, 3, 1, 1));
  I8InverseToARGB8Pixels(_mm_srli_epi16(source, 8), cb, cr, out);
}

inline __m128i Load8Bytes16(const uint8_t* p) {
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline __m128i Load4Bytes16(const uint8_t* p) {
  int32_t word;
  std::memcpy(&word, p, 4);
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(word), _mm_setzero_si128());
}
inline __m128i Load16(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline __m128i Load4Words16(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
// Each of the four low lanes repeated for two pixels.
inline __m128i Twice(__m128i v) { return _mm_unpacklo_epi16(v, v); }

// "2vuy" with integer video-range arithmetic.
template <bool Wide>
void Interleaved422ToRGB(AVMPixelConversionEssence* e) {
  const int64_t w = Width(e), pairs = w / 2;
  const int64_t is = InStride(e, 0, 2 * w);
  EachRow(e, Strides<1>{is}, Strides<1>{OutStride(e, 0, kOutPixel<Wide> * w)}, [=](const uint8_t* in, uint8_t* out) {
    int64_t j = 0;
    if constexpr (!Wide) {
      for (; j + 4 <= pairs; j += 4) Interleaved422ToARGB8Pixels(in + 4 * j, out + 8 * j);
    }
    for (; j < pairs; ++j) {
      const uint8_t* p = in + 4 * j;
      const I8Chroma c = I8InverseChroma(p[0], p[2]);
      StoreI8<Wide>(out + 2 * j * kOutPixel<Wide>, p[1], c);
      StoreI8<Wide>(out + (2 * j + 1) * kOutPixel<Wide>, p[3], c);
    }
    if (w & 1) {
      uint32_t cb, y, cr;
      Last2vuyPixel(in, w, is, &cb, &y, &cr);
      StoreI8<Wide>(out + (w - 1) * kOutPixel<Wide>, int(y), I8InverseChroma(int(cb), int(cr)));
    }
  });
}

// "2vuy" with the floating full-range formula.
template <bool Wide>
void Interleaved422ToRGBFloat(AVMPixelConversionEssence* e) {
  const int64_t w = Width(e);
  const int64_t is = InStride(e, 0, 2 * w);
  EachRow(e, Strides<1>{is}, Strides<1>{OutStride(e, 0, kOutPixel<Wide> * w)}, [=](const uint8_t* in, uint8_t* out) {
    for (int64_t j = 0; 2 * j < w; ++j) {
      uint32_t cb = in[4 * j], cr = in[4 * j + 2], last = 0;
      if (2 * j + 1 == w) Last2vuyPixel(in, w, is, &cb, &last, &cr);
      const uint8_t* p = in + 4 * j;
      for (int i = 0; i < 2 && 2 * j + i < w; ++i) {
        int red, green, blue;
        F8Inverse(p[1 + 2 * i], int(cb), int(cr), &red, &green, &blue);
        const uint8_t rgb[3] = {uint8_t(red), uint8_t(green), uint8_t(blue)};
        uint8_t* o = out + (2 * j + i) * kOutPixel<Wide>;
        if constexpr (Wide) {
          StoreARGB16From8(o, rgb);
        } else {
          StoreARGB8(o, rgb);
        }
      }
    }
  });
}

// 8-bit planar input with one chroma sample per `Unit` pixels; chroma rows
// advance every `RowsPerChroma` rows.
template <bool Wide, int Unit, int RowsPerChroma>
void Planar8ToRGB(AVMPixelConversionEssence* e) {
  const int64_t w = Width(e), units = w / Unit;
  EachRow<RowsPerChroma>(e, InStrides(e, w, (w + Unit - 1) / Unit), Strides<1>{OutStride(e, 0, kOutPixel<Wide> * w)},
                         [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
                           int64_t j = 0;
                           // Pixels past the last whole unit take the unit's chroma that follows.
                           if (units * Unit < w) {
                             const I8Chroma c = I8InverseChroma(u[units], v[units]);
                             for (int64_t x = units * Unit; x < w; ++x)
                               StoreI8<Wide>(out + x * kOutPixel<Wide>, y[x], c);
                           }
                           if constexpr (!Wide && Unit == 2) {
                             for (; j + 4 <= units; j += 4) {
                               I8InverseToARGB8Pixels(Load8Bytes16(y + 2 * j), Twice(Load4Bytes16(u + j)),
                                                      Twice(Load4Bytes16(v + j)), out + 8 * j);
                             }
                           }
                           for (; j < units; ++j) {
                             const I8Chroma c = I8InverseChroma(u[j], v[j]);
                             for (int i = 0; i < Unit; ++i)
                               StoreI8<Wide>(out + (Unit * j + i) * kOutPixel<Wide>, y[Unit * j + i], c);
                           }
                         });
}

// 10- or 12-bit planar input reduced to 8 bits by `Shift`; `Unit` pixels per
// chroma sample (2 for 4:2:2, 1 for 4:4:4).
template <bool Wide, int Unit, int Shift>
void PlanarDeepToRGB(AVMPixelConversionEssence* e) {
  const int64_t w = Width(e), units = w / Unit;
  EachRow(e, InStridesEven(e, 2 * w, 2 * ((w + Unit - 1) / Unit)), Strides<1>{OutStride(e, 0, kOutPixel<Wide> * w)},
          [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
            int64_t j = 0;
            // The last pixel of an odd width has a chroma sample of its own.
            if (units * Unit < w) {
              const I8Chroma c = I8InverseChroma(Sample(u, units) >> Shift, Sample(v, units) >> Shift);
              for (int64_t x = units * Unit; x < w; ++x)
                StoreI8<Wide>(out + x * kOutPixel<Wide>, Sample(y, x) >> Shift, c);
            }
            if constexpr (!Wide) {
              // Eight pixels per step; the reduced samples fit 16-bit lanes.
              for (; j + 8 / Unit <= units; j += 8 / Unit) {
                const __m128i luma = _mm_srli_epi16(Load16(y + 2 * Unit * j), Shift);
                __m128i cb, cr;
                if constexpr (Unit == 2) {
                  cb = Twice(_mm_srli_epi16(Load4Words16(u + 2 * j), Shift));
                  cr = Twice(_mm_srli_epi16(Load4Words16(v + 2 * j), Shift));
                } else {
                  cb = _mm_srli_epi16(Load16(u + 2 * j), Shift);
                  cr = _mm_srli_epi16(Load16(v + 2 * j), Shift);
                }
                I8InverseToARGB8Pixels(luma, cb, cr, out + 4 * Unit * j);
              }
            }
            for (; j < units; ++j) {
              const I8Chroma c = I8InverseChroma(Sample(u, j) >> Shift, Sample(v, j) >> Shift);
              for (int i = 0; i < Unit; ++i) {
                StoreI8<Wide>(out + (Unit * j + i) * kOutPixel<Wide>, Sample(y, Unit * j + i) >> Shift, c);
              }
            }
          });
}

}  // namespace

AVM_PIXEL_CONVERSION(YUV422_8Bit_Interleaved_To_ARGB_8Bit_Interleaved) { Interleaved422ToRGB<false>(essence); }
AVM_PIXEL_CONVERSION(YUV422_8Bit_Interleaved_To_ARGB_64Bit_Interleaved) { Interleaved422ToRGB<true>(essence); }
AVM_PIXEL_CONVERSION(YUV422_8Bit_Interleaved_To_ARGB_32_Bit_Interleaved) { Interleaved422ToRGBFloat<false>(essence); }
AVM_PIXEL_CONVERSION(YUV422_8Bit_Interleaved_To_ARGB_64_Bit_Interleaved) { Interleaved422ToRGBFloat<true>(essence); }
AVM_PIXEL_CONVERSION(YUV422_8Bit_Planar_To_ARGB_8Bit_Interleaved) { Planar8ToRGB<false, 2, 1>(essence); }
AVM_PIXEL_CONVERSION(YUV422_8Bit_Planar_To_ARGB_64Bit_Interleaved) { Planar8ToRGB<true, 2, 1>(essence); }
AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved) { Planar8ToRGB<false, 2, 2>(essence); }
AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_To_ARGB_64Bit_Interleaved) { Planar8ToRGB<true, 2, 2>(essence); }
AVM_PIXEL_CONVERSION(YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved) { Planar8ToRGB<false, 4, 1>(essence); }
AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved) { PlanarDeepToRGB<false, 2, 2>(essence); }
// BT.601 video-range 10-bit Y'CbCr to full-range 16-bit RGB with weights
// of 12 fractional bits, so the output keeps the input's 10-bit precision:
// C = Y − 64 (876 codes of luma), D = Cb − 512, E = Cr − 512 (896 codes of
// chroma each side of zero); R = C·65535/876 + 1.402·E·65535/896, and
// likewise G (−0.344136·D, −0.714136·E) and B (+1.772·D), rounded and
// clamped to 0..65535.
namespace {
constexpr int64_t Weight12(double value) { return int64_t(value * 4096.0 + (value < 0 ? -0.5 : 0.5)); }
constexpr int64_t kLuma10 = Weight12(65535.0 / 876.0);
constexpr int64_t kCrToRed10 = Weight12(1.402 * 65535.0 / 896.0);
constexpr int64_t kCbToGreen10 = Weight12(-0.344136 * 65535.0 / 896.0);
constexpr int64_t kCrToGreen10 = Weight12(-0.714136 * 65535.0 / 896.0);
constexpr int64_t kCbToBlue10 = Weight12(1.772 * 65535.0 / 896.0);
}  // namespace

AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_ARGB_64Bit_Interleaved) {
  const int64_t w = Width(essence);
  auto widen = [](int64_t v) { return uint32_t(std::clamp<int64_t>((v + 2048) >> 12, 0, 65535)); };
  EachRow(essence, InStridesEven(essence, 2 * w, 2 * ((w + 1) / 2)), Strides<1>{OutStride(essence, 0, 8 * w)},
          [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
            for (int64_t j = 0; 2 * j < w; ++j) {
              const int64_t d = int64_t(Sample(u, j)) - 512, e = int64_t(Sample(v, j)) - 512;
              const int64_t red = kCrToRed10 * e, green = kCbToGreen10 * d + kCrToGreen10 * e, blue = kCbToBlue10 * d;
              for (int64_t x = 2 * j; x < std::min(w, 2 * j + 2); ++x) {
                const int64_t luma = kLuma10 * (int64_t(Sample(y, x)) - 64);
                StoreARGB16(out + 8 * x, 65535, widen(luma + red), widen(luma + green), widen(luma + blue));
              }
            }
          });
}
AVM_PIXEL_CONVERSION(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved) { PlanarDeepToRGB<false, 1, 2>(essence); }
AVM_PIXEL_CONVERSION(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_MultiCore) {
  YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved(essence, flag, context);
}
AVM_PIXEL_CONVERSION(YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved) { PlanarDeepToRGB<false, 1, 4>(essence); }

AVM_PIXEL_CONVERSION(YUV411_8Bit_PlanarLE_To_ARGB_64Bit_Interleaved) {
  const int64_t w = Width(essence);
  EachRow(essence, InStrides(essence, w, (w + 3) / 4), Strides<1>{OutStride(essence, 0, 8 * w)},
          [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
            for (int64_t x = 0; x < w; ++x) {
              int red, green, blue;
              F16Inverse(y[x] * 257, u[x / 4] * 257, v[x / 4] * 257, &red, &green, &blue);
              StoreARGB16(out + 8 * x, 65535, uint32_t(red), uint32_t(green), uint32_t(blue));
            }
          });
}

AVM_PIXEL_CONVERSION(YUV4444_16Bit_Interleaved_To_ARGB_8Bit_Interleaved) {
  const int64_t w = Width(essence);
  EachPackedPixel<8, 4>(essence, InStrideEven(essence, 0, 8 * w), OutStride(essence, 0, 4 * w),
                        [](const uint8_t* p, uint8_t* out) {
                          int red, green, blue;
                          F16Inverse(Load16LE(p + 2), Load16LE(p + 4), Load16LE(p + 6), &red, &green, &blue);
                          out[0] = p[1];
                          out[1] = uint8_t(red >> 8);
                          out[2] = uint8_t(green >> 8);
                          out[3] = uint8_t(blue >> 8);
                        });
}

namespace {

// Rounds two non-negative doubles half away from zero: the fraction after
// truncation is exact, as in RoundHalfAway.
inline __m128i RoundNonNegative(__m128d v) {
  const __m128i truncated = _mm_cvttpd_epi32(v);
  const __m128d fraction = _mm_sub_pd(v, _mm_cvtepi32_pd(truncated));
  const __m128i up =
      _mm_shuffle_epi32(_mm_castpd_si128(_mm_cmpge_pd(fraction, _mm_set1_pd(0.5))), _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_sub_epi32(truncated, up);
}

// Limits to 0..65535 before rounding, which gives the same integers as
// rounding first and clamping after.
inline __m128i RoundClamped16(__m128d v) {
  return RoundNonNegative(_mm_min_pd(_mm_max_pd(v, _mm_setzero_pd()), _mm_set1_pd(65535.0)));
}

// Two "y416" pixels (16 bytes) to two "b64a" pixels with the 16-bit formula,
// the same double operations in the same order as F16Inverse.
inline void Y416ToB64aTwoPixels(const uint8_t* in, uint8_t* out) {
  const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  const __m128i zero = _mm_setzero_si128();
  const __m128i first = _mm_unpacklo_epi16(source, zero), second = _mm_unpackhi_epi16(source, zero);
  const __m128i alphaLuma = _mm_unpacklo_epi32(first, second);  // A0 A1 Y0 Y1
  const __m128i chroma = _mm_unpackhi_epi32(first, second);     // Cb0 Cb1 Cr0 Cr1
  const __m128i offset = _mm_set1_epi32(32768);
  const __m128d y = _mm_cvtepi32_pd(_mm_srli_si128(alphaLuma, 8));
  const __m128d cb = _mm_cvtepi32_pd(_mm_sub_epi32(chroma, offset));
  const __m128d cr = _mm_cvtepi32_pd(_mm_sub_epi32(_mm_srli_si128(chroma, 8), offset));
  const __m128i red = RoundClamped16(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(1.402), cr), y));
  const __m128i green = RoundClamped16(
      _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(-0.344), cb), y), _mm_mul_pd(_mm_set1_pd(-0.714), cr)));
  const __m128i blue = RoundClamped16(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(1.772), cb), y));
  const __m128i alphaRed = _mm_unpacklo_epi32(alphaLuma, red);  // A0 R0 A1 R1
  const __m128i greenBlue = _mm_unpacklo_epi32(green, blue);    // G0 B0 G1 B1
  const __m128i pixel0 = _mm_unpacklo_epi64(alphaRed, greenBlue), pixel1 = _mm_unpackhi_epi64(alphaRed, greenBlue);
  // 32-bit values 0..65535 to 16-bit words, then big-endian bytes.
  const __m128i bias = _mm_set1_epi32(32768);
  __m128i words = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(pixel0, bias), _mm_sub_epi32(pixel1, bias)),
                                _mm_set1_epi16(int16_t(0x8000)));
  words = _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), words);
}

}  // namespace

AVM_PIXEL_CONVERSION(YUV4444_16Bit_Interleaved_To_ARGB_64Bit_Interleaved) {
  const int64_t w = Width(essence);
  EachRow(essence, Strides<1>{InStrideEven(essence, 0, 8 * w)}, Strides<1>{OutStride(essence, 0, 8 * w)},
          [=](const uint8_t* in, uint8_t* out) {
            int64_t x = 0;
            for (; x + 2 <= w; x += 2) Y416ToB64aTwoPixels(in + 8 * x, out + 8 * x);
            for (; x < w; ++x) {
              const uint8_t* p = in + 8 * x;
              int red, green, blue;
              F16Inverse(Load16LE(p + 2), Load16LE(p + 4), Load16LE(p + 6), &red, &green, &blue);
              StoreARGB16(out + 8 * x, Load16LE(p), uint32_t(red), uint32_t(green), uint32_t(blue));
            }
          });
}
