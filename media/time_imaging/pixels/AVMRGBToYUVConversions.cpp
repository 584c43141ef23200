// RGB to Y'CbCr: 8-bit 4:2:2 "2vuy", 16-bit 4:2:2 "v216" and 16-bit 4:4:4:4
// "y416".
//
// The 4:2:2 writers pair pixels within each row, so at an odd width no pair
// straddles a row end. Each pixel's two output positions follow the output
// rows, so padded rows stay intact.
#include <emmintrin.h>

#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "media/time_imaging/pixels/AVMPixelRows.h"

using namespace avm_pixels;

namespace {

struct YCbCr {
  int y, cb, cr;
};

enum class Chroma { kEvenPixel, kAverage };

// Walks the pixels row by row in pairs (pixel 2j with pixel 2j + 1 of the
// same row), so every row starts with Cb as every reader expects;
// `pixel(row, x, needChroma)` gives the Y'CbCr of one pixel (only Y when
// needChroma is false), `store(row, x, chroma, luma)` writes the two output
// samples of one pixel. A row's last pixel at an odd width is a pair of its
// own: it writes its Cb and Y, as a packed "2vuy" row of that width holds
// them, and where the row has room (`partnerFits`) its Cr and Y again.
template <class PixelFn, class StoreFn>
void RunPairs(int64_t w, int64_t h, Chroma chroma, bool partnerFits, PixelFn pixel, StoreFn store) {
  for (int64_t row = 0; row < h; ++row) {
    int64_t x = 0;
    for (; x + 1 < w; x += 2) {
      const YCbCr first = pixel(row, x, true);
      const YCbCr second = pixel(row, x + 1, chroma == Chroma::kAverage);
      int cb = first.cb, cr = first.cr;
      if (chroma == Chroma::kAverage) {
        cb = (first.cb + second.cb) >> 1;
        cr = (first.cr + second.cr) >> 1;
      }
      store(row, x, cb, first.y);
      store(row, x + 1, cr, second.y);
    }
    if (x < w) {
      const YCbCr last = pixel(row, x, true);
      store(row, x, last.cb, last.y);
      if (partnerFits) store(row, x + 1, last.cr, last.y);
    }
  }
}

// "2vuy" output: two bytes per pixel (chroma, luma).
template <class PixelFn>
void To2vuy(AVMPixelConversionEssence* e, Chroma chroma, PixelFn pixel) {
  if (Empty(e)) return;
  const int64_t w = Width(e), h = Height(e), os = OutStride(e, 0, 2 * w);
  uint8_t* out = Out(e, 0);
  RunPairs(w, h, chroma, os >= 2 * (w + 1), pixel, [&](int64_t row, int64_t x, int c, int y) {
    uint8_t* p = out + row * os + 2 * x;
    p[0] = uint8_t(c);
    p[1] = uint8_t(y);
  });
}

// "v216" output: two 16-bit little-endian words per pixel, each 8-bit value
// repeated in both bytes.
template <class PixelFn>
void To216(AVMPixelConversionEssence* e, PixelFn pixel) {
  if (Empty(e)) return;
  const int64_t w = Width(e), h = Height(e), os = OutStride(e, 0, 4 * w);
  uint8_t* out = Out(e, 0);
  RunPairs(w, h, Chroma::kEvenPixel, os >= 4 * (w + 1), pixel, [&](int64_t row, int64_t x, int c, int y) {
    uint8_t* p = out + row * os + 4 * x;
    Store16LE(p, uint32_t(c) | (uint32_t(c) << 8));
    Store16LE(p + 2, uint32_t(y) | (uint32_t(y) << 8));
  });
}

// "y416" output: per pixel A, Y, Cb, Cr as 16-bit little-endian words.
// `pixel(row, x, &a)` gives the Y'CbCr and the 16-bit alpha.
template <class PixelFn>
void To416(AVMPixelConversionEssence* e, PixelFn pixel) {
  if (Empty(e)) return;
  const int64_t w = Width(e), h = Height(e), os = OutStride(e, 0, 8 * w);
  for (int64_t r = 0; r < h; ++r) {
    uint8_t* out = Out(e, 0) + r * os;
    for (int64_t x = 0; x < w; ++x) {
      uint32_t alpha = 65535;
      const YCbCr c = pixel(r, x, &alpha);
      Store16LE(out + 8 * x, alpha);
      Store16LE(out + 8 * x + 2, uint32_t(c.y));
      Store16LE(out + 8 * x + 4, uint32_t(c.cb));
      Store16LE(out + 8 * x + 6, uint32_t(c.cr));
    }
  }
}

YCbCr FromF8(int r, int g, int b, bool needChroma = true) {
  if (!needChroma) return {int(((0.299 * r + 0.587 * g) + 0.114 * b) + 0), 0, 0};
  YCbCr c;
  F8(r, g, b, &c.y, &c.cb, &c.cr);
  return c;
}
YCbCr FromI8(int r, int g, int b, bool needChroma = true) {
  if (!needChroma) return {((66 * r + 129 * g + 25 * b + 128) >> 8) + 16, 0, 0};
  YCbCr c;
  I8(r, g, b, &c.y, &c.cb, &c.cr);
  return c;
}
// 8-bit floating results widened for "y416": (v AND 255) × 257.
YCbCr WidenF8(int r, int g, int b) {
  const YCbCr c = FromF8(r, g, b);
  return {(c.y & 255) * 257, (c.cb & 255) * 257, (c.cr & 255) * 257};
}
YCbCr FromF16(int r, int g, int b) {
  YCbCr c;
  F16(r, g, b, &c.y, &c.cb, &c.cr);
  return c;
}

// Reader of the packed input plane: pixels of Bytes bytes, rows `stride` apart.
template <int Bytes>
struct Packed {
  const uint8_t* base;
  int64_t stride;
  const uint8_t* at(int64_t row, int64_t x) const { return base + row * stride + Bytes * x; }
};

template <int Bytes>
Packed<Bytes> Reader(const AVMPixelConversionEssence* e, int64_t stride) {
  return {In(e, 0), stride};
}
inline Packed<4> Reader4(const AVMPixelConversionEssence* e) { return Reader<4>(e, InStride(e, 0, 4 * Width(e))); }

// 4-byte pixels with R, G, B (and A) at the byte offsets R, G, B (and A).
// "2vuy" by `Formula` (FromF8 or FromI8):
template <int R, int G, int B, auto Formula>
void Bytes4To2vuy(AVMPixelConversionEssence* e, Chroma chroma) {
  const Packed<4> in = Reader4(e);
  To2vuy(e, chroma, [&](int64_t r, int64_t x, bool needChroma) {
    const uint8_t* p = in.at(r, x);
    return Formula(p[R], p[G], p[B], needChroma);
  });
}
// "v216" by the floating formula:
template <int R, int G, int B>
void Bytes4To216(AVMPixelConversionEssence* e) {
  const Packed<4> in = Reader4(e);
  To216(e, [&](int64_t r, int64_t x, bool needChroma) {
    const uint8_t* p = in.at(r, x);
    return FromF8(p[R], p[G], p[B], needChroma);
  });
}
// "y416" by the widened floating formula, alpha carried over:
template <int R, int G, int B, int A>
void Bytes4To416(AVMPixelConversionEssence* e) {
  const Packed<4> in = Reader4(e);
  To416(e, [&](int64_t r, int64_t x, uint32_t* a) {
    const uint8_t* p = in.at(r, x);
    *a = p[A] * 257u;
    return WidenF8(p[R], p[G], p[B]);
  });
}

}  // namespace

// One pair of 32 pixels (8 bytes) to "2vuy" with the floating 8-bit formula:
// luma of both pixels and chroma of the first, the same double operations in
// the same order as F8.
inline void ArgbPairTo2vuyHQ(const uint8_t* in, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bytes = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)), zero);
  const __m128i first = _mm_unpacklo_epi16(bytes, zero), second = _mm_unpackhi_epi16(bytes, zero);  // A R G B
  const __m128i ar = _mm_unpacklo_epi32(first, second);                                             // A0 A1 R0 R1
  const __m128i gb = _mm_unpackhi_epi32(first, second);                                             // G0 G1 B0 B1
  const __m128d r = _mm_cvtepi32_pd(_mm_srli_si128(ar, 8)), g = _mm_cvtepi32_pd(gb),
                b = _mm_cvtepi32_pd(_mm_srli_si128(gb, 8));
  const __m128d luma = _mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(0.299), r), _mm_mul_pd(_mm_set1_pd(0.587), g)),
                                  _mm_mul_pd(_mm_set1_pd(0.114), b));
  // Cb and Cr of the first pixel side by side: (c1·R − c2·G) + c3·B + 128.
  const __m128d r0 = _mm_unpacklo_pd(r, r), g0 = _mm_unpacklo_pd(g, g), b0 = _mm_unpacklo_pd(b, b);
  const __m128d chroma = _mm_add_pd(
      _mm_add_pd(_mm_sub_pd(_mm_mul_pd(_mm_set_pd(0.499, -0.169), r0), _mm_mul_pd(_mm_set_pd(0.418, 0.331), g0)),
                 _mm_mul_pd(_mm_set_pd(-0.0813, 0.499), b0)),
      _mm_set1_pd(128.0));
  const __m128i y = _mm_cvttpd_epi32(luma), c = _mm_cvttpd_epi32(chroma);
  out[0] = uint8_t(_mm_cvtsi128_si32(c));
  out[1] = uint8_t(_mm_cvtsi128_si32(y));
  out[2] = uint8_t(_mm_cvtsi128_si32(_mm_srli_si128(c, 4)));
  out[3] = uint8_t(_mm_cvtsi128_si32(_mm_srli_si128(y, 4)));
}

AVM_PIXEL_CONVERSION(ARGB_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved) {
  if (Empty(essence)) return;
  const int64_t w = Width(essence), h = Height(essence);
  const int64_t is = InStride(essence, 0, 4 * w), os = OutStride(essence, 0, 2 * w);
  for (int64_t row = 0; row < h; ++row) {
    const uint8_t* in = In(essence, 0) + row * is;
    uint8_t* out = Out(essence, 0) + row * os;
    for (int64_t j = 0; j < w / 2; ++j) ArgbPairTo2vuyHQ(in + 8 * j, out + 4 * j);
    if (w & 1) {  // the row's last pixel alone, as RunPairs writes it
      const uint8_t* p = in + 4 * (w - 1);
      const YCbCr last = FromF8(p[1], p[2], p[3]);
      out[2 * (w - 1)] = uint8_t(last.cb);
      out[2 * (w - 1) + 1] = uint8_t(last.y);
      if (os >= 2 * (w + 1)) {
        out[2 * w] = uint8_t(last.cr);
        out[2 * w + 1] = uint8_t(last.y);
      }
    }
  }
}

AVM_PIXEL_CONVERSION(ARGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved) {
  Bytes4To2vuy<1, 2, 3, FromI8>(essence, Chroma::kEvenPixel);
}

AVM_PIXEL_CONVERSION(ARGB_8Bit_Interleaved_TO_YUV422_16Bit_HQ_Interleaved) { Bytes4To216<1, 2, 3>(essence); }

AVM_PIXEL_CONVERSION(ARGB_8Bit_Interleaved_TO_YUV4444_16Bit_HQ_Interleaved) { Bytes4To416<1, 2, 3, 0>(essence); }

// "y416" is read back with the full-range formula, so the 8-bit writers use
// the full-range floating formula of their HQ twin.
AVM_PIXEL_CONVERSION(ARGB_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved) {
  ARGB_8Bit_Interleaved_TO_YUV4444_16Bit_HQ_Interleaved(essence, flag, context);
}

AVM_PIXEL_CONVERSION(ARGB_64Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved) {
  if (Empty(essence)) return;
  const Packed<8> in = Reader<8>(essence, InStrideEven(essence, 0, 8 * Width(essence)));
  To2vuy(essence, Chroma::kEvenPixel, [&](int64_t r, int64_t x, bool needChroma) {
    const uint8_t* p = in.at(r, x);
    return FromF8(p[2], p[4], p[6], needChroma);
  });
}

// Alpha-premultiplied RGBA as the platform's bitmap contexts draw it: the
// premultiplication is undone in single precision before the formula.
AVM_PIXEL_CONVERSION(RGBA_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved) {
  const Packed<4> in = Reader4(essence);
  To2vuy(essence, Chroma::kAverage, [&](int64_t r, int64_t x, bool needChroma) {
    const uint8_t* p = in.at(r, x);
    int red = p[0], green = p[1], blue = p[2];
    if (p[3] != 0) {
      const float f = float(255.0 / p[3]);
      red = int(float(red) * f);
      green = int(float(green) * f);
      blue = int(float(blue) * f);
    }
    const YCbCr c = FromF8(red, green, blue, needChroma);
    return YCbCr{c.y & 255, c.cb & 255, c.cr & 255};
  });
}

AVM_PIXEL_CONVERSION(RGBA_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved) {
  Bytes4To2vuy<0, 1, 2, FromI8>(essence, Chroma::kEvenPixel);
}

AVM_PIXEL_CONVERSION(RGBA_8Bit_Interleaved_TO_YUV422_16Bit_HQ_Interleaved) { Bytes4To216<0, 1, 2>(essence); }

AVM_PIXEL_CONVERSION(RGBA_8Bit_Interleaved_TO_YUV4444_16Bit_HQ_Interleaved) { Bytes4To416<0, 1, 2, 3>(essence); }

AVM_PIXEL_CONVERSION(BGRA_8Bit_Interleaved_To_YUV422_8Bit_Interleaved) {
  Bytes4To2vuy<2, 1, 0, FromI8>(essence, Chroma::kEvenPixel);
}

AVM_PIXEL_CONVERSION(BGRA_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved) { Bytes4To416<2, 1, 0, 3>(essence); }

AVM_PIXEL_CONVERSION(RGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved) {
  if (Empty(essence)) return;
  const Packed<3> in = Reader<3>(essence, InStride(essence, 0, 3 * Width(essence)));
  To2vuy(essence, Chroma::kEvenPixel, [&](int64_t r, int64_t x, bool needChroma) {
    const uint8_t* p = in.at(r, x);
    return FromI8(p[0], p[1], p[2], needChroma);
  });
}

AVM_PIXEL_CONVERSION(RGB_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved) {
  if (Empty(essence)) return;
  const Packed<3> in = Reader<3>(essence, InStride(essence, 0, 3 * Width(essence)));
  To416(essence, [&](int64_t r, int64_t x, uint32_t*) {
    const uint8_t* p = in.at(r, x);
    return WidenF8(p[0], p[1], p[2]);
  });
}

AVM_PIXEL_CONVERSION(RGB_16Bit_555LE_Interleaved_To_YUV422_8Bit_Interleaved) {
  if (Empty(essence)) return;
  const Packed<2> in = Reader<2>(essence, InStrideEven(essence, 0, 2 * Width(essence)));
  To2vuy(essence, Chroma::kEvenPixel, [&](int64_t r, int64_t x, bool needChroma) {
    const uint16_t word = Load16LE(in.at(r, x));
    return FromI8(((word >> 10) & 31) << 3, ((word >> 5) & 31) << 3, (word & 31) << 3, needChroma);
  });
}

AVM_PIXEL_CONVERSION(GBRP_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved) {
  if (Empty(essence)) return;
  const int64_t w = Width(essence);
  const int64_t gs = InStride(essence, 0, 2 * w), bs = InStride(essence, 1, 2 * w), rs = InStride(essence, 2, 2 * w);
  To2vuy(essence, Chroma::kEvenPixel, [&](int64_t r, int64_t x, bool needChroma) {
    const int green = Sample(In(essence, 0) + r * gs, x) >> 2;
    const int blue = Sample(In(essence, 1) + r * bs, x) >> 2;
    const int red = Sample(In(essence, 2) + r * rs, x) >> 2;
    const YCbCr c = FromI8(red, green, blue, needChroma);
    return YCbCr{c.y & 255, c.cb & 255, c.cr & 255};
  });
}

AVM_PIXEL_CONVERSION(RGB_16Bit_Planar_To_YUV422_8Bit_Interleaved) {
  if (Empty(essence)) return;
  const int64_t w = Width(essence);
  const int64_t rs = InStride(essence, 0, 2 * w), gs = InStride(essence, 1, 2 * w), bs = InStride(essence, 2, 2 * w);
  To2vuy(essence, Chroma::kEvenPixel, [&](int64_t r, int64_t x, bool needChroma) {
    return FromI8(In(essence, 0)[r * rs + 2 * x + 1], In(essence, 1)[r * gs + 2 * x + 1],
                  In(essence, 2)[r * bs + 2 * x + 1], needChroma);
  });
}

AVM_PIXEL_CONVERSION(RGB_48Bit_Interleaved_To_YUV4444_16Bit_Interleaved) {
  if (Empty(essence)) return;
  const Packed<6> in = Reader<6>(essence, InStride(essence, 0, 6 * Width(essence)));
  To416(essence, [&](int64_t r, int64_t x, uint32_t*) {
    const uint8_t* p = in.at(r, x);
    return FromF16(Load16BE(p), Load16BE(p + 2), Load16BE(p + 4));
  });
}

AVM_PIXEL_CONVERSION(RGB_48Bit_Planar_To_YUV4444_16Bit_Interleaved) {
  if (Empty(essence)) return;
  const int64_t w = Width(essence);
  const int64_t rs = InStride(essence, 0, 2 * w), gs = InStride(essence, 1, 2 * w), bs = InStride(essence, 2, 2 * w);
  To416(essence, [&](int64_t r, int64_t x, uint32_t*) {
    return FromF16(Sample(In(essence, 0) + r * rs, x), Sample(In(essence, 1) + r * gs, x),
                   Sample(In(essence, 2) + r * bs, x));
  });
}
