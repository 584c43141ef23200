// RGB to RGB: component reordering, depth changes, planar to interleaved,
// byte-order swaps and row copies. Opaque alpha where the input has none.
#include <algorithm>
#include <cstring>

#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "media/time_imaging/pixels/AVMPixelRows.h"

using namespace avm_pixels;

namespace {

// Runs `pixel(in, out)` for every pixel, with `InBytes` and `OutBytes` per
// pixel of plane 0 on each side.
template <int InBytes, int OutBytes, class PixelFn>
void EachPixel(AVMPixelConversionEssence* e, PixelFn pixel) {
  // A line size below the packed row, 0 included, is replaced by the packed row. With 3 bytes in,
  // 4 bytes out and a width of 2, those rows are 6 and 8 bytes. A width of 0 or less gives useless
  // strides here, but EachRow returns before using them.
  const int64_t w = Width(e);
  EachPackedPixel<InBytes, OutBytes>(e, InStride(e, 0, InBytes * w), OutStride(e, 0, OutBytes * w), pixel);
}

// Rows of three planes of 16-bit little-endian samples.
template <int OutBytes, class PixelFn>
void EachPlanarPixel(AVMPixelConversionEssence* e, PixelFn pixel) {
  const int64_t w = Width(e);
  // Both row lengths are 2 × w because all three planes have full width, and EachRow's default of
  // one image row per chroma row makes planes 1 and 2 advance like plane 0. The planes have to be
  // in the order R, G, B.
  EachRow(e, InStrides(e, 2 * w, 2 * w), Strides<1>{OutStride(e, 0, OutBytes * w)},
          [=](const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* out) {
            for (int64_t x = 0; x < w; ++x) pixel(r + 2 * x, g + 2 * x, b + 2 * x, out + OutBytes * x);
          });
}

// Writing a byte twice multiplies it by 257, so 0 stays 0, 10 becomes 2570 and 255 becomes 65535,
// the full 16-bit range. Both halves are equal, so the words read the same in either byte order.
inline void Widen(uint8_t* out, uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
  out[0] = out[1] = a;
  out[2] = out[3] = r;
  out[4] = out[5] = g;
  out[6] = out[7] = b;
}

void CopyRows(AVMPixelConversionEssence* e, int64_t rowBytes) {
  // Only rowBytes are written per row, which leaves the output's padding as it was. The conversion
  // to size_t never sees a negative count, since EachRow skips empty images.
  EachRow(e, Strides<1>{InStride(e, 0, rowBytes)}, Strides<1>{OutStride(e, 0, rowBytes)},
          [=](const uint8_t* in, uint8_t* out) { std::memmove(out, in, size_t(rowBytes)); });
}

}  // namespace

AVM_PIXEL_CONVERSION(RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved) {
  // The output pixel is larger than the input pixel, so the two sides can't share a buffer: the
  // fourth byte of pixel 0 would overwrite the red of pixel 1 before it is read.
  EachPixel<3, 4>(essence, [](const uint8_t* in, uint8_t* out) {
    out[0] = 255;
    out[1] = in[0];
    out[2] = in[1];
    out[3] = in[2];
  });
}

AVM_PIXEL_CONVERSION(RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved_1D_GPU) {
  RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved(essence, false, context);
}

// A plain copy. Without output line sizes the output rows have the input's
// line size and the whole block is copied at once.
AVM_PIXEL_CONVERSION(ARGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved) {
  // Has to come before the block copy: with a height of 0 the size below could turn negative and
  // become a huge size_t.
  if (Empty(essence)) return;
  const int64_t w = Width(essence), h = Height(essence);
  const int64_t is = InStride(essence, 0, 4 * w);
  const int64_t os = essence->outputLineSizes ? OutStride(essence, 0, 4 * w) : is;
  if (is == os) {
    // The last row counts only its pixels, because a buffer may end without the final padding.
    // Width 2, height 2 and a stride of 12 copy 12 + 8 = 20 bytes. Padding between rows is copied
    // along.
    std::memmove(Out(essence, 0), In(essence, 0), size_t((h - 1) * is + 4 * w));
    return;
  }
  CopyRows(essence, 4 * w);
}

AVM_PIXEL_CONVERSION(ARGB_8Bit_Interleaved_TO_RGBA_8Bit_Interleaved) {
  EachPixel<4, 4>(essence, [](const uint8_t* in, uint8_t* out) {
    // All four bytes are read before the first is written, so the pixel comes out right even if in
    // and out are the same address.
    const uint8_t a = in[0], r = in[1], g = in[2], b = in[3];
    out[0] = r;
    out[1] = g;
    out[2] = b;
    out[3] = a;
  });
}

AVM_PIXEL_CONVERSION(ARGB_8Bit_Interleaved_TO_ARGB_64Bit_Interleaved) {
  EachPixel<4, 8>(essence, [](const uint8_t* in, uint8_t* out) { Widen(out, in[0], in[1], in[2], in[3]); });
}

AVM_PIXEL_CONVERSION(RGBA_8Bit_Interleaved_TO_ARGB_16Bit_Interleaved) {
  EachPixel<4, 8>(essence, [](const uint8_t* in, uint8_t* out) { Widen(out, in[3], in[0], in[1], in[2]); });
}

AVM_PIXEL_CONVERSION(RGBA_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved) {
  EachPixel<4, 4>(essence, [](const uint8_t* in, uint8_t* out) {
    const uint8_t r = in[0], g = in[1], b = in[2], a = in[3];
    out[0] = a;
    out[1] = r;
    out[2] = g;
    out[3] = b;
  });
}

AVM_PIXEL_CONVERSION(BGRA_8Bit_Interleaved_To_ARGB_8Bit_Interleaved) {
  EachPixel<4, 4>(essence, [](const uint8_t* in, uint8_t* out) {
    const uint8_t b = in[0], g = in[1], r = in[2], a = in[3];
    out[0] = a;
    out[1] = r;
    out[2] = g;
    out[3] = b;
  });
}

AVM_PIXEL_CONVERSION(RGB_8Bit_Interleaved_TO_ARGB_16Bit_Interleaved) {
  EachPixel<3, 8>(essence, [](const uint8_t* in, uint8_t* out) { Widen(out, 255, in[0], in[1], in[2]); });
}

AVM_PIXEL_CONVERSION(RGB555_Interleaved_To_RGB_8Bit_Interleaved) {
  const int64_t w = Width(essence);
  // The input stride is rounded down to an even number so that rows start on whole 16-bit words:
  // at width 2, a line size of 7 is used as 6.
  EachPackedPixel<2, 4>(essence, InStrideEven(essence, 0, 2 * w), OutStride(essence, 0, 4 * w),
                        [](const uint8_t* in, uint8_t* out) {
                          const uint16_t word = Load16LE(in);
                          out[0] = 255;
                          // The five bits move to the top of the byte and the low three stay 0, so
                          // the largest value is 248, not 255. Bit 15 of the word is ignored.
                          out[1] = uint8_t(((word >> 10) & 31) << 3);
                          out[2] = uint8_t(((word >> 5) & 31) << 3);
                          out[3] = uint8_t((word & 31) << 3);
                        });
}

AVM_PIXEL_CONVERSION(BGR_24Bit_Interleaved_To_RGB_24Bit_Interleaved) {
  EachPixel<3, 3>(essence, [](const uint8_t* in, uint8_t* out) {
    const uint8_t b = in[0], g = in[1], r = in[2];
    out[0] = r;
    out[1] = g;
    out[2] = b;
  });
}

AVM_PIXEL_CONVERSION(RGB_48Bit_Interleaved_To_ARGB_64Bit_Interleaved) {
  EachPixel<6, 8>(essence, [](const uint8_t* in, uint8_t* out) {
    // Only the alpha word is made here; the colour words are copied byte for byte and keep the
    // input's byte order.
    out[0] = out[1] = 0xFF;
    std::memcpy(out + 2, in, 6);
  });
}

AVM_PIXEL_CONVERSION(RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved) {
  // The flag selects the GPU slot, which takes over the whole image. The loop below keeps only the
  // high byte of each sample, so 0xABCD becomes 0xAB without rounding.
  if (flag) {
    RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU(essence, true, context);
    return;
  }
  EachPlanarPixel<4>(essence, [](const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* out) {
    PlanarRGB16PixelToARGB8(out, r, g, b);
  });
}

// Four 16-bit little-endian words per pixel holding 8-bit values.
AVM_PIXEL_CONVERSION(RGB_48Bit_Planar_To_ARGB_32Bit_In_ARGB_64BitSpace_Interleaved) {
  EachPlanarPixel<8>(essence, [](const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* out) {
    // Alpha fills the whole 16-bit word while the colours stay within 0..255: a red sample of
    // 0xABCD is stored as 0x00AB.
    Store16LE(out, 65535);
    Store16LE(out + 2, r[1]);
    Store16LE(out + 4, g[1]);
    Store16LE(out + 6, b[1]);
  });
}

// 48 bits per pixel: A = 4095 and R, G, B as 12-bit values, written as three
// little-endian words, most significant first.
AVM_PIXEL_CONVERSION(RGB_48Bit_Planar_To_ARGB_48Bit_Interleaved) {
  EachPlanarPixel<6>(essence, [](const uint8_t* r, const uint8_t* g, const uint8_t* b, uint8_t* out) {
    // The low four bits of each sample are dropped. Samples 0xABC0, 0x1230 and 0x4560 become
    // 0xABC, 0x123 and 0x456, and the words written are 0xFFFA, 0xBC12 and 0x3456.
    const uint32_t red = Load16LE(r) >> 4, green = Load16LE(g) >> 4, blue = Load16LE(b) >> 4;
    Store16LE(out, (4095u << 4) | (red >> 8));
    Store16LE(out + 2, ((red & 0xFF) << 8) | (green >> 4));
    Store16LE(out + 4, ((green & 0xF) << 12) | blue);
  });
}

AVM_PIXEL_CONVERSION(ARGB_64Bit_Interleaved_To_ARGB_32Bit_Interleaved) {
  EachPixel<8, 4>(essence, [](const uint8_t* in, uint8_t* out) {
    // The words are big-endian, so the even offsets hold the high bytes. The low bytes are cut off
    // without rounding: 0x00FF becomes 0.
    out[0] = in[0];
    out[1] = in[2];
    out[2] = in[4];
    out[3] = in[6];
  });
}

// "b64a" to R G B A 16-bit big-endian (FFmpeg's rgba64be): the alpha word
// moves behind the colour words, every word keeps its bytes.
AVM_PIXEL_CONVERSION(ARGB_64Bit_Interleaved_To_RGBA_64Bit_Interleaved) {
  EachPixel<8, 8>(essence, [](const uint8_t* in, uint8_t* out) {
    // memcpy forbids overlap, so this needs separate input and output buffers, unlike the
    // reorderings that read the pixel into locals first.
    std::memcpy(out, in + 2, 6);
    std::memcpy(out + 6, in, 2);
  });
}

AVM_PIXEL_CONVERSION(RGB_32Bit_Interleaved_BE_To_RGB_32Bit_BE_Interleaved) {
  if (Empty(essence)) return;
  CopyRows(essence, 4 * Width(essence));
}

AVM_PIXEL_CONVERSION(RGB_32Bit_Interleaved_SE_To_RGB_32Bit_BE_Interleaved) {
  EachPixel<4, 4>(essence, [](const uint8_t* in, uint8_t* out) {
    // The names stand for byte positions, not colours: the four bytes are reversed whatever they
    // hold.
    const uint8_t a = in[0], b = in[1], c = in[2], d = in[3];
    out[0] = d;
    out[1] = c;
    out[2] = b;
    out[3] = a;
  });
}

AVM_PIXEL_CONVERSION(RGB_Interleaved_To_RGB_Interleaved) {
  // No layout has more than 16 bytes per pixel; an unset value copies nothing.
  if (Empty(essence) || essence->bytesPerPixel == 0 || essence->bytesPerPixel > 16) return;
  CopyRows(essence, int64_t(essence->bytesPerPixel) * Width(essence));
}

AVM_PIXEL_CONVERSION(RGB_24Bit_Interleaved_To_RGB_24Bit_Interleaved) {
  // The value stays in the caller's record after the call, so a later
  // RGB_Interleaved_To_RGB_Interleaved on the same record copies 3 bytes per pixel too.
  essence->bytesPerPixel = 3;
  RGB_Interleaved_To_RGB_Interleaved(essence, flag, context);
}

AVM_PIXEL_CONVERSION(RGB_16Bit_Interleaved_To_RGB_16Bit_Interleaved) {
  essence->bytesPerPixel = 2;
  RGB_Interleaved_To_RGB_Interleaved(essence, flag, context);
}

AVM_PIXEL_CONVERSION(RGB_16Bit_LE_Interleaved_To_RGB_16Bit_BE_Interleaved) {
  EachPixel<2, 2>(essence, [](const uint8_t* in, uint8_t* out) {
    const uint8_t low = in[0], high = in[1];
    out[0] = high;
    out[1] = low;
  });
}

AVM_PIXEL_CONVERSION(RGB_Planar_ToARGB_Interleaved) {}
