// Y'CbCr to Y'CbCr conversions: repacking between planar and interleaved
// layouts, chroma sampling changes, bit-depth changes, and the solid fills.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "media/time_imaging/pixels/AVMPixelRows.h"

using namespace avm_pixels;

namespace {

// Row distance rounded down to a multiple of `multiple`, never below packed.
int64_t OutStrideRounded(const AVMPixelConversionEssence* e, int plane, int64_t packedRow, int64_t multiple) {
  // With no output line sizes given, rows are taken to lie directly one after another, at the
  // packed length.
  if (e->outputLineSizes == nullptr) return packedRow;
  // Dividing and then multiplying rounds down: a line size of 130 with a multiple of 4 gives 128.
  // If that is less than packedRow, the packed length wins, so a row always has room for its own
  // pixels.
  const int64_t size = int64_t(e->outputLineSizes[plane]) / multiple * multiple;
  return size >= packedRow ? size : packedRow;
}

// Lays one pixel out as four little-endian 16-bit words in the order A, Y, Cb, Cr, 8 bytes in all.
// Callers pass values already scaled to 16 bits; nothing is scaled here.
inline void StoreY416(uint8_t* p, uint32_t a, uint32_t y, uint32_t cb, uint32_t cr) {
  Store16LE(p, a);
  Store16LE(p + 2, y);
  Store16LE(p + 4, cb);
  Store16LE(p + 6, cr);
}

// 10-bit values into the 16-bit words of "y416": 1023 becomes 65487.
inline uint32_t TenToSixteenY416(uint32_t v) { return ((v << 6) | (v & 15)) & 0xFFFF; }
// The low four bits are repeated at the bottom, not the high ones: 1 becomes 17 and 4095 becomes
// 65535. The final mask drops whatever a sample above 12 bits would push past bit 15.
inline uint32_t TwelveToSixteenY416(uint32_t v) { return ((v << 4) | (v & 15)) & 0xFFFF; }

// Packs a into bits 0-9, b into bits 10-19 and c into bits 20-29, leaving the top two bits zero.
// Each sample is masked first, so stray bits above the tenth cannot spill into its neighbour.
inline uint32_t V210Word(uint32_t a, uint32_t b, uint32_t c) {
  return (a & 0x3FF) | ((b & 0x3FF) << 10) | ((c & 0x3FF) << 20);
}

// Writes one "v210" group from six luma and three Cb, Cr values.
inline void StoreV210Group(uint8_t* out, const uint32_t* y, const uint32_t* cb, const uint32_t* cr) {
  // The twelve samples run Cb, Y, Cr, Y without a break across the four words. Three samples fit
  // in a word, so the place of chroma within it differs from word to word, and the four lines
  // cannot share one pattern.
  Store32LE(out, V210Word(cb[0], y[0], cr[0]));
  Store32LE(out + 4, V210Word(y[1], cb[1], y[2]));
  Store32LE(out + 8, V210Word(cr[1], y[3], cb[2]));
  Store32LE(out + 12, V210Word(y[4], cr[2], y[5]));
}

// A row of w pixels of 8-bit planar 4:2:2 or 4:2:0 into "y416": each pair's
// chroma for both of its pixels, and for the last pixel of an odd width.
inline void Planar8RowToY416(uint8_t* out, const uint8_t* y, const uint8_t* u, const uint8_t* v, int64_t w) {
  // Multiplying by 257 repeats the byte in both halves of the word, so 0 stays 0, 128 becomes
  // 32896 and 255 becomes 65535. With w = 5 the last pixel reads u[2], so the chroma rows must
  // hold (w + 1) / 2 samples. Alpha is written fully opaque.
  for (int64_t x = 0; x < w; ++x) StoreY416(out + 8 * x, 65535, y[x] * 257u, u[x / 2] * 257u, v[x / 2] * 257u);
}

// Copies rowBytes of each row. One memcpy does the whole plane only when both strides equal
// rowBytes; otherwise rows are copied singly and the output's padding bytes keep their old
// contents. The two planes must not overlap, as memcpy does not allow it.
void RowCopy(const uint8_t* in, int64_t inStride, uint8_t* out, int64_t outStride, int64_t rowBytes, int64_t rows) {
  if (inStride == outStride && inStride == rowBytes) {
    std::memcpy(out, in, size_t(rowBytes * rows));
    return;
  }
  for (int64_t r = 0; r < rows; ++r) std::memcpy(out + r * outStride, in + r * inStride, size_t(rowBytes));
}

}  // namespace

// Interleaves one row as Cb, Y0, Cr, Y1, reading two luma bytes and one byte of each chroma per
// pair and writing 4 * pairs bytes. A count of zero writes nothing, which the SSE2 row code relies
// on when its blocks have used up the row. It sits outside the unnamed namespace because that
// other source file calls it.
void Y420toY422_lastrow(uint8_t* output, const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int64_t pairs) {
  for (int64_t j = 0; j < pairs; ++j) {
    output[4 * j] = cb[j];
    output[4 * j + 1] = luma[2 * j];
    output[4 * j + 2] = cr[j];
    output[4 * j + 3] = luma[2 * j + 1];
  }
}

AVM_PIXEL_CONVERSION(Y420_8Bit_Planar_To_Y422_8Bit_Interleaved_x86_scalar) {
  Planar420To2vuy(essence, [](uint8_t* o0, uint8_t* o1, const uint8_t* y0, const uint8_t* y1, const uint8_t* u,
                              const uint8_t* v, int64_t pairs) {
    // Both output rows take the same Cb and Cr, so chroma is repeated downwards rather than
    // interpolated; only the luma differs between o0 and o1.
    for (int64_t j = 0; j < pairs; ++j) {
      o0[4 * j] = o1[4 * j] = u[j];
      o0[4 * j + 1] = y0[2 * j];
      o1[4 * j + 1] = y1[2 * j];
      o0[4 * j + 2] = o1[4 * j + 2] = v[j];
      o0[4 * j + 3] = y0[2 * j + 1];
      o1[4 * j + 3] = y1[2 * j + 1];
    }
  });
}

// The row function is a template argument, so the scalar and SSE2 versions share Planar422To2vuy
// and differ only in how one row is interleaved.
AVM_PIXEL_CONVERSION(Y422_8Bit_Planar_To_Y422_8Bit_Interleaved) { Planar422To2vuy<Y420toY422_lastrow>(essence); }

AVM_PIXEL_CONVERSION(YUV422_8Bit_Interleaved_To_YUV422_8Bit_Planar) {
  const int64_t w = Width(essence), pairs = w / 2;
  const Strides<3> outStrides = {OutStride(essence, 0, w), OutStride(essence, 1, pairs), OutStride(essence, 2, pairs)};
  EachRow(essence, Strides<1>{InStride(essence, 0, 2 * w)}, outStrides,
          [=](const uint8_t* in, uint8_t* y, uint8_t* cb, uint8_t* cr) {
            // Each 4-byte group Cb, Y0, Cr, Y1 gives two luma bytes and one byte to each chroma
            // plane. Samples are moved unchanged, the reverse of Y420toY422_lastrow.
            for (int64_t j = 0; j < pairs; ++j) {
              cb[j] = in[4 * j];
              y[2 * j] = in[4 * j + 1];
              cr[j] = in[4 * j + 2];
              y[2 * j + 1] = in[4 * j + 3];
            }
          });
}

// Reorders the whole line, padding included, as the caller's planes hold it.
AVM_PIXEL_CONVERSION(Y422_8Bit_CbY0CrY1_Interleaved_To_Y422_8Bit_Y0CbY1Cr_Interleaved) {
  const int64_t w = Width(essence);
  const int64_t is = InStride(essence, 0, 2 * w);
  // Without output line sizes the output takes the input's stride instead of the packed one, so
  // padding has the same place in both pictures.
  const int64_t os = essence->outputLineSizes ? OutStride(essence, 0, 2 * w) : is;
  // Taking the smaller stride keeps the loop inside both lines: strides of 64 and 48 give 12
  // groups, or 48 bytes.
  const int64_t groups = std::min(is, os) / 4;
  EachRow(essence, Strides<1>{is}, Strides<1>{os}, [=](const uint8_t* in, uint8_t* out) {
    for (int64_t g = 0; g < groups; ++g) {
      // All four bytes are read before any is written, so the swap still works when input and
      // output are the same buffer with equal strides.
      const uint8_t cb = in[4 * g], y0 = in[4 * g + 1], cr = in[4 * g + 2], y1 = in[4 * g + 3];
      out[4 * g] = y0;
      out[4 * g + 1] = cb;
      out[4 * g + 2] = y1;
      out[4 * g + 3] = cr;
    }
  });
}

// Chroma rows come from the even rows; the last pixel of an odd width has a
// chroma pair of its own.
AVM_PIXEL_CONVERSION(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar) {
  if (Empty(essence)) return;
  const int64_t w = Width(essence), h = Height(essence), groups = w / 4;
  const int64_t is = InStride(essence, 0, 2 * w);
  // The chroma row counts whole pairs: a width of 5 needs three pairs, hence 6 bytes, one more
  // than the luma row.
  const int64_t ys = OutStride(essence, 0, w), cs = OutStride(essence, 1, 2 * ((w + 1) / 2));
  for (int64_t r = 0; r < h; ++r) {
    const uint8_t* in = In(essence, 0) + r * is;
    uint8_t* y = Out(essence, 0) + r * ys;
    // On odd rows c is null and the chroma stores below are skipped, so their chroma is dropped,
    // not averaged in. Row 4 writes chroma row 2, and a height of 5 gives three chroma rows, from
    // rows 0, 2 and 4.
    uint8_t* c = (r & 1) ? nullptr : Out(essence, 1) + (r / 2) * cs;
    // Four pixels a step: 8 input bytes give four luma bytes from the odd positions and two Cb, Cr
    // pairs from the even ones.
    for (int64_t g = 0; g < groups; ++g) {
      const uint8_t* p = in + 8 * g;
      y[4 * g] = p[1];
      y[4 * g + 1] = p[3];
      y[4 * g + 2] = p[5];
      y[4 * g + 3] = p[7];
      if (c) {
        c[4 * g] = p[0];
        c[4 * g + 1] = p[2];
        c[4 * g + 2] = p[4];
        c[4 * g + 3] = p[6];
      }
    }
    // Takes the pair left over from the groups of four. With w = 7 it runs once, at x = 4, and
    // leaves pixel 6 to the odd-width code. As x is even and a pair has two chroma bytes, x
    // indexes both planes.
    for (int64_t x = 4 * groups; x < w - (w & 1); x += 2) {
      y[x] = in[2 * x + 1];
      y[x + 1] = in[2 * x + 3];
      if (c) {
        c[x] = in[2 * x];
        c[x + 1] = in[2 * x + 2];
      }
    }
    // The last pixel of an odd width stores its Cb and Cr at c[w - 1] and c[w]. For w = 7 these
    // are bytes 6 and 7, the end of an 8-byte chroma row.
    if (w & 1) {
      uint32_t cb, luma, cr;
      Last2vuyPixel(in, w, is, &cb, &luma, &cr);
      y[w - 1] = uint8_t(luma);
      if (c) {
        c[w - 1] = uint8_t(cb);
        c[w] = uint8_t(cr);
      }
    }
  }
}

// The range is carried by the output format, not applied to the samples.
AVM_PIXEL_CONVERSION(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_VideoRange) {
  Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar(essence, flag, context);
}
// Gives the same bytes as the VideoRange entry.
AVM_PIXEL_CONVERSION(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_FullRange) {
  Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar(essence, flag, context);
}

AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_To_Y420_8Bit_BiPlanar) {
  if (Empty(essence)) return;
  // Chroma sizes round up, so an odd last column or row keeps its chroma: a 5 by 5 picture has 3
  // by 3 chroma samples.
  const int64_t w = Width(essence), h = Height(essence), cw = (w + 1) / 2;
  // Cb and Cr have separate strides because the two planes may be padded differently, even though
  // they are equally wide.
  const int64_t ys = InStride(essence, 0, w), cbs = InStride(essence, 1, cw), crs = InStride(essence, 2, cw);
  const int64_t oys = OutStride(essence, 0, w), ocs = OutStride(essence, 1, 2 * cw);
  RowCopy(In(essence, 0), ys, Out(essence, 0), oys, w, h);
  for (int64_t k = 0; k < (h + 1) / 2; ++k) {
    const uint8_t* u = In(essence, 1) + k * cbs;
    const uint8_t* v = In(essence, 2) + k * crs;
    uint8_t* c = Out(essence, 1) + k * ocs;
    // Cb goes to the even byte and Cr to the odd one. YUV420_8Bit_BiPlanar_To_YUV420_8Bit_Planar
    // undoes this, so the order must stay the same in both.
    for (int64_t j = 0; j < cw; ++j) {
      c[2 * j] = u[j];
      c[2 * j + 1] = v[j];
    }
  }
}

AVM_PIXEL_CONVERSION(YUV420_8Bit_BiPlanar_To_YUV420_8Bit_Planar) {
  if (Empty(essence)) return;
  const int64_t w = Width(essence), h = Height(essence), cw = (w + 1) / 2;
  // The interleaved chroma row is 2 * cw bytes, not w: for w = 5 that is 6 bytes, which split into
  // three Cb and three Cr.
  const int64_t ys = InStride(essence, 0, w), cs = InStride(essence, 1, 2 * cw);
  const int64_t oys = OutStride(essence, 0, w), ocbs = OutStride(essence, 1, cw), ocrs = OutStride(essence, 2, cw);
  RowCopy(In(essence, 0), ys, Out(essence, 0), oys, w, h);
  for (int64_t k = 0; k < (h + 1) / 2; ++k) {
    const uint8_t* c = In(essence, 1) + k * cs;
    uint8_t* u = Out(essence, 1) + k * ocbs;
    uint8_t* v = Out(essence, 2) + k * ocrs;
    for (int64_t j = 0; j < cw; ++j) {
      u[j] = c[2 * j];
      v[j] = c[2 * j + 1];
    }
  }
}

AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_To_YUV422_8Bit_Interleaved_2D_GPU) {}

AVM_PIXEL_CONVERSION(YUV420_Interleaved_To_YUV420_Planar) {}

AVM_PIXEL_CONVERSION(YUV420_Planar_To_YUV420_Planar) {
  // A set flag makes the call return before anything is written, so the output planes keep their
  // contents.
  if (flag || Empty(essence)) return;
  const int64_t w = Width(essence), h = Height(essence), cw = (w + 1) / 2, ch = (h + 1) / 2;
  RowCopy(In(essence, 0), InStride(essence, 0, w), Out(essence, 0), OutStride(essence, 0, w), w, h);
  // Each plane is copied with its own input and output stride, so the samples stay the same while
  // the padding may change.
  for (int plane = 1; plane <= 2; ++plane) {
    RowCopy(In(essence, plane), InStride(essence, plane, cw), Out(essence, plane), OutStride(essence, plane, cw), cw,
            ch);
  }
}

// Diagnostic repack kept as its callers use it: only the luma plane is
// written, from bytes of the packed luma copy; the chroma planes are left.
AVM_PIXEL_CONVERSION(Y422_8Bit_Planar_To_Y420_8Bit_Planar) {
  if (Empty(essence)) return;
  const int64_t w = Width(essence), h = Height(essence);
  uint8_t* buffer = static_cast<uint8_t*>(std::malloc(size_t(w * h)));
  // If the allocation fails the function returns with the output untouched; there is no error
  // result to report it.
  if (buffer == nullptr) return;
  // The copy removes the padding between luma rows. This matters below, where an index runs from
  // the first row of a span straight on into the second.
  RowCopy(In(essence, 0), InStride(essence, 0, w), buffer, w, w, h);
  const int64_t os = OutStride(essence, 0, w);
  // Rows are handled two at a time, and both output rows of a span get the same bytes. An odd last
  // row is not written.
  for (int64_t k = 0; k < h / 2; ++k) {
    const uint8_t* span = buffer + 2 * k * w;
    uint8_t* o0 = Out(essence, 0) + 2 * k * os;
    uint8_t* o1 = o0 + os;
    for (int64_t c = 0; c < w; c += 2) {
      // Picks every fourth byte of the two-row span. With w = 8 the values for c = 0, 2, 4, 6 come
      // from bytes 3, 7, 11 and 15: the first two lie in the upper row, the others in the lower.
      // With w = 5 the span has 10 bytes, so c = 4 asks for byte 11 and the loop ends there.
      const int64_t index = 4 * (c / 2) + 3;
      if (index >= 2 * w) break;  // beyond the two rows of the span
      o0[c] = o1[c] = span[index];
      if (c + 1 < w) o0[c + 1] = o1[c + 1] = span[index];
    }
  }
  std::free(buffer);
}

AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_Alpha_To_V408) {
  const int64_t w = Width(essence);
  const Strides<4> inStrides = {InStride(essence, 0, w), InStride(essence, 1, (w + 1) / 2),
                                InStride(essence, 2, (w + 1) / 2), InStride(essence, 3, w)};
  EachRow<2>(essence, inStrides, Strides<1>{OutStride(essence, 0, 4 * w)},
             [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a, uint8_t* out) {
               // Pixels are stored as Cb, Y, Cr, A. Chroma is repeated sideways through x / 2, so
               // pixels 4 and 5 both use sample 2, while alpha has a sample for each pixel and is
               // passed on unscaled.
               for (int64_t x = 0; x < w; ++x) {
                 out[4 * x] = u[x / 2];
                 out[4 * x + 1] = y[x];
                 out[4 * x + 2] = v[x / 2];
                 out[4 * x + 3] = a[x];
               }
             });
}

AVM_PIXEL_CONVERSION(Y410_8Bit_Planar_To_Y422_8Bit_Interleaved) {
  // A chroma sample covers four pixels, so the default chroma row is a quarter of the width
  // rounded up: 10 pixels need 3 samples.
  const int64_t w = Width(essence), pairs = w / 2;
  EachRow<4>(essence, InStrides(essence, w, (w + 3) / 4), Strides<1>{OutStride(essence, 0, 2 * w)},
             [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
               // Here j counts pairs, and two pairs share a chroma sample, hence j / 2: pairs 2
               // and 3, which are pixels 4 to 7, both read sample 1.
               for (int64_t j = 0; j < pairs; ++j) {
                 out[4 * j] = u[j / 2];
                 out[4 * j + 1] = y[2 * j];
                 out[4 * j + 2] = v[j / 2];
                 out[4 * j + 3] = y[2 * j + 1];
               }
             });
}

AVM_PIXEL_CONVERSION(YUV411_8Bit_PlanarLE_To_YUV422_8Bit_Interleaved) {
  const int64_t w = Width(essence), groups = w / 4, pairs = w / 2;
  const int64_t os = OutStride(essence, 0, 2 * w);
  EachRow(essence, InStrides(essence, w, (w + 3) / 4), Strides<1>{os},
          [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
            // Each group of four pixels is two output pairs with the same Cb and Cr, so one chroma
            // sample is stored twice and the four luma bytes fill the odd positions.
            for (int64_t g = 0; g < groups; ++g) {
              uint8_t* o = out + 8 * g;
              const uint8_t* l = y + 4 * g;
              o[0] = o[4] = u[g];
              o[2] = o[6] = v[g];
              o[1] = l[0];
              o[3] = l[1];
              o[5] = l[2];
              o[7] = l[3];
            }
            // Runs at most once, when two or three pixels are left after the groups. With w = 7 it
            // handles pixels 4 and 5 as pair 2, using chroma sample 1.
            for (int64_t j = 2 * groups; j < pairs; ++j) {
              out[4 * j] = u[j / 2];
              out[4 * j + 1] = y[2 * j];
              out[4 * j + 2] = v[j / 2];
              out[4 * j + 3] = y[2 * j + 1];
            }
            // pairs / 2 is the sample that covers the last pixel. For w = 5 it is 1, the second of
            // the (5 + 3) / 4 = 2 samples in the row.
            if (w & 1) StoreLast2vuyPair(out, w, os, u[pairs / 2], y[w - 1], v[pairs / 2]);
          });
}

// Has no vector path of its own: the scalar loop is what it runs.
AVM_PIXEL_CONVERSION(YUV411_8Bit_PlanarLE_To_YUV422_8Bit_Interleaved_SSE2) {
  // The flag is not passed on; the scalar routine receives false whatever the caller gave.
  YUV411_8Bit_PlanarLE_To_YUV422_8Bit_Interleaved(essence, false, context);
}

AVM_PIXEL_CONVERSION(YUV411_8Bit_PlanarLE_To_YUV4444_16Bit_Interleaved) {
  const int64_t w = Width(essence);
  EachRow(essence, InStrides(essence, w, (w + 3) / 4), Strides<1>{OutStride(essence, 0, 8 * w)},
          [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
            for (int64_t x = 0; x < w; ++x) {
              // Chroma is repeated over four pixels without interpolation, so pixels 0 to 3 use
              // sample 0 and pixel 4 starts on sample 1. Scaling by 257 takes 8-bit values to the
              // full 16-bit range.
              StoreY416(out + 8 * x, 65535, y[x] * 257u, u[x / 4] * 257u, v[x / 4] * 257u);
            }
          });
}

namespace {
// 4:4:4 planar 10- or 12-bit to "2vuy": chroma of a pair averaged after the
// depth reduction.
template <int Shift>
void Planar444ToY422(AVMPixelConversionEssence* essence) {
  const int64_t w = Width(essence), pairs = w / 2;
  const int64_t os = OutStride(essence, 0, 2 * w);
  // The chroma rows have the same default length as luma, 2 * w bytes, since each pixel has its
  // own two-byte Cb and Cr. Two neighbours become one only inside the pair helper.
  EachRow(essence, InStrides(essence, 2 * w, 2 * w), Strides<1>{os},
          [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
            for (int64_t j = 0; j < pairs; ++j) Planar444PairTo2vuy<Shift>(out, y, u, v, j);
            if (w & 1) Planar444LastTo2vuy<Shift>(out, w, os, y, u, v);
          });
}
}  // namespace

// Shift is the number of bits dropped to reach 8: 10 - 8 = 2, so 1023 becomes 255.
AVM_PIXEL_CONVERSION(YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved) { Planar444ToY422<2>(essence); }
// With 12-bit samples four bits are dropped, and 4095 becomes 255.
AVM_PIXEL_CONVERSION(YUV444_12Bit_PlanarLE_To_UYUV422_8Bit_Interleaved) { Planar444ToY422<4>(essence); }

AVM_PIXEL_CONVERSION(YUV444_12Bit_PlanarLE_To_YUV4444_16Bit_Interleaved) {
  const int64_t w = Width(essence);
  EachRow(essence, InStrides(essence, 2 * w, 2 * w), Strides<1>{OutStride(essence, 0, 8 * w)},
          [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
            // Input and output both have chroma for each pixel, so x indexes all three planes and
            // nothing is averaged or repeated. Alpha is set to opaque.
            for (int64_t x = 0; x < w; ++x) {
              StoreY416(out + 8 * x, 65535, TwelveToSixteenY416(Sample(y, x)), TwelveToSixteenY416(Sample(u, x)),
                        TwelveToSixteenY416(Sample(v, x)));
            }
          });
}

AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved) {
  const int64_t w = Width(essence), pairs = w / 2;
  const int64_t os = OutStride(essence, 0, 2 * w);
  // Strides are in bytes and samples take two, so a width of 5 gives chroma rows of 6 bytes; the
  // third sample belongs to the odd last pixel.
  EachRow(essence, InStrides(essence, 2 * w, 2 * ((w + 1) / 2)), Strides<1>{os},
          [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
            for (int64_t j = 0; j < pairs; ++j) Planar422DeepPairTo2vuy(out, y, u, v, j);
            if (w & 1) Planar422DeepLastTo2vuy(out, w, os, y, u, v);
          });
}

// "v410": one 32-bit little-endian word per pixel, Cb in bits 2-11, Y in bits
// 12-21, Cr in bits 22-31; each pixel takes its pair's chroma.
AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_YUV444_10Bit_Interleaved) {
  const int64_t w = Width(essence);
  // The output stride is brought to a multiple of 4 so that each row begins on a whole 32-bit word
  // of the plane.
  EachRow(essence, InStridesEven(essence, 2 * w, 2 * ((w + 1) / 2)), Strides<1>{OutStrideRounded(essence, 0, 4 * w, 4)},
          [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
            for (int64_t x = 0; x < w; ++x) {
              // The unsigned mask keeps the arithmetic unsigned, which the shift by 22 needs
              // because it can reach the top bit. Cb 512, Y 64 and Cr 512 give 0x800, 0x40000 and
              // 0x80000000, together the word 0x80040800.
              const uint32_t word = ((Sample(u, x / 2) & 0x3FFu) << 2) | ((Sample(y, x) & 0x3FFu) << 12) |
                                    ((Sample(v, x / 2) & 0x3FFu) << 22);
              Store32LE(out + 4 * x, word);
            }
          });
}

AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_YUV4444_16Bit_Interleaved) {
  const int64_t w = Width(essence), pairs = w / 2;
  EachRow(essence, InStridesEven(essence, 2 * w, 2 * ((w + 1) / 2)), Strides<1>{OutStrideRounded(essence, 0, 8 * w, 8)},
          [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
            for (int64_t j = 0; j < pairs; ++j) {
              // Chroma is widened once and stored with both pixels of the pair; only the luma
              // changes between the two stores.
              const uint32_t cb = TenToSixteenY416(Sample(u, j)), cr = TenToSixteenY416(Sample(v, j));
              StoreY416(out + 16 * j, 65535, TenToSixteenY416(Sample(y, 2 * j)), cb, cr);
              StoreY416(out + 16 * j + 8, 65535, TenToSixteenY416(Sample(y, 2 * j + 1)), cb, cr);
            }
            // The odd last pixel has a chroma sample of its own at index pairs. It goes to byte 16
            // * pairs, which equals 8 * (w - 1), right after the last whole pair.
            if (w & 1) {
              StoreY416(out + 16 * pairs, 65535, TenToSixteenY416(Sample(y, w - 1)), TenToSixteenY416(Sample(u, pairs)),
                        TenToSixteenY416(Sample(v, pairs)));
            }
          });
}

// Fills whole "v210" output lines. Samples beyond what an input row holds
// repeat the row's last sample, so nothing is read outside the planes.
AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_YUV422_10Bit_Interleaved) {
  const int64_t w = Width(essence);
  const Strides<3> inStrides = InStridesEven(essence, 2 * w, 2 * ((w + 1) / 2));
  // Six pixels take 16 bytes, and a part group counts as a whole one: a width of 1920 gives 320
  // groups and at least 5120 bytes a row.
  const int64_t os = OutStrideRounded(essence, 0, (w + 5) / 6 * 16, 4);
  // The group count comes from the stride, not the width, so padding after the picture is filled
  // too. If the stride is not a multiple of 16, the few bytes after the last whole group are left
  // alone.
  const int64_t groups = os / 16;
  // The readable samples are also counted from the strides, so samples in the input's padding are
  // used as they are before any repeating begins. Cb and Cr share the shorter of their two
  // lengths.
  const int64_t lumaSamples = inStrides[0] / 2, chromaSamples = std::min(inStrides[1], inStrides[2]) / 2;
  // The groups that can be read without clamping. A row holding 10 luma and 5 chroma samples, with
  // room for two output groups, gives min(2, 1, 1) = 1.
  const int64_t whole = std::min({groups, lumaSamples / 6, chromaSamples / 3});
  EachRow(essence, inStrides, Strides<1>{os}, [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
    for (int64_t g = 0; g < whole; ++g) {
      // One group uses six luma samples, 12 bytes, and three samples of each chroma, 6 bytes. The
      // order of the stores must match StoreV210Group, which writes the remaining groups of the
      // same row.
      const uint8_t* ly = y + 12 * g;
      const uint8_t* lu = u + 6 * g;
      const uint8_t* lv = v + 6 * g;
      uint8_t* o = out + 16 * g;
      Store32LE(o, V210Word(Sample(lu, 0), Sample(ly, 0), Sample(lv, 0)));
      Store32LE(o + 4, V210Word(Sample(ly, 1), Sample(lu, 1), Sample(ly, 2)));
      Store32LE(o + 8, V210Word(Sample(lv, 1), Sample(ly, 3), Sample(lu, 2)));
      Store32LE(o + 12, V210Word(Sample(ly, 4), Sample(lv, 2), Sample(ly, 5)));
    }
    // Indexes are held at the last sample of the row. With 10 luma and 5 chroma samples, group 1
    // takes luma 6, 7, 8, 9, 9, 9 and chroma 3, 4, 4.
    for (int64_t g = whole; g < groups; ++g) {
      uint32_t ly[6], lu[3], lv[3];
      for (int i = 0; i < 6; ++i) ly[i] = Sample(y, std::min<int64_t>(6 * g + i, lumaSamples - 1));
      for (int i = 0; i < 3; ++i) {
        const int64_t x = std::min<int64_t>(3 * g + i, chromaSamples - 1);
        lu[i] = Sample(u, x);
        lv[i] = Sample(v, x);
      }
      StoreV210Group(out + 16 * g, ly, lu, lv);
    }
  });
}

// The last pixel of an odd width is a pair of its own, its luma repeated,
// cut to the bytes the row's stride has room for.
AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_YUV422_16Bit_Interleaved) {
  const int64_t w = Width(essence), pairs = w / 2;
  const int64_t os = OutStrideRounded(essence, 0, 4 * w, 4);
  EachRow(essence, InStridesEven(essence, 2 * w, 2 * ((w + 1) / 2)), Strides<1>{os},
          [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) {
            for (int64_t j = 0; j < pairs; ++j) {
              // The shift puts the 10 bits at the top of the word and leaves the low six zero, so
              // 1023 becomes 65472. No low bits are repeated here, unlike the y416 conversions.
              Store16LE(out + 8 * j, uint32_t(Sample(u, j)) << 6);
              Store16LE(out + 8 * j + 2, uint32_t(Sample(y, 2 * j)) << 6);
              Store16LE(out + 8 * j + 4, uint32_t(Sample(v, j)) << 6);
              Store16LE(out + 8 * j + 6, uint32_t(Sample(y, 2 * j + 1)) << 6);
            }
            if (w & 1) {
              // The pair is built on the stack because the row may have room for only half of it.
              uint8_t pair[8];
              Store16LE(pair, uint32_t(Sample(u, pairs)) << 6);
              Store16LE(pair + 2, uint32_t(Sample(y, w - 1)) << 6);
              Store16LE(pair + 4, uint32_t(Sample(v, pairs)) << 6);
              Store16LE(pair + 6, uint32_t(Sample(y, w - 1)) << 6);
              // The stride is at least 4 * w, so at least 4 bytes remain. With w = 5 and a stride
              // of 20, 16 bytes are used and only Cb and Y are copied; a stride of 24 takes all 8.
              std::memcpy(out + 8 * pairs, pair, size_t(std::min<int64_t>(8, os - 8 * pairs)));
            }
          });
}

AVM_PIXEL_CONVERSION(YUV422_8Bit_PlanarLE_To_YUV4444_16Bit_Interleaved) {
  const int64_t w = Width(essence);
  // Samples are single bytes here, so the chroma row is (w + 1) / 2 bytes, just what
  // Planar8RowToY416 reads for an odd width.
  EachRow(
      essence, InStrides(essence, w, (w + 1) / 2), Strides<1>{OutStrideRounded(essence, 0, 8 * w, 8)},
      [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) { Planar8RowToY416(out, y, u, v, w); });
}

AVM_PIXEL_CONVERSION(YUV422_8Bit_Interleaved_To_YUV4444_16_Bit_Interleaved) {
  const int64_t w = Width(essence), pairs = w / 2;
  const int64_t is = InStride(essence, 0, 2 * w);
  EachRow(essence, Strides<1>{is}, Strides<1>{OutStride(essence, 0, 8 * w)}, [=](const uint8_t* in, uint8_t* out) {
    for (int64_t j = 0; j < pairs; ++j) {
      // Input bytes run Cb, Y0, Cr, Y1, so chroma sits at offsets 0 and 2 of each group and goes
      // to both pixels.
      const uint32_t cb = in[4 * j] * 257u, cr = in[4 * j + 2] * 257u;
      StoreY416(out + 16 * j, 65535, in[4 * j + 1] * 257u, cb, cr);
      StoreY416(out + 16 * j + 8, 65535, in[4 * j + 3] * 257u, cb, cr);
    }
    // The pair loop stops before an odd last pixel, which is fetched separately and stored with
    // its own chroma at byte 16 * pairs.
    if (w & 1) {
      uint32_t cb, y, cr;
      Last2vuyPixel(in, w, is, &cb, &y, &cr);
      StoreY416(out + 16 * pairs, 65535, y * 257u, cb * 257u, cr * 257u);
    }
  });
}

AVM_PIXEL_CONVERSION(YUV422_8Bit_Interleaved_To_YUV4444_16Bit_Interleaved) {
  YUV422_8Bit_Interleaved_To_YUV4444_16_Bit_Interleaved(essence, flag, context);
}

// ⌈width/6⌉ groups per row. A last group that runs past the row repeats the
// row's last luma and chroma values instead of reading past the row.
AVM_PIXEL_CONVERSION(YUV422_8Bit_Interleaved_To_YUV422_10Bit_Interleaved) {
  const int64_t w = Width(essence), groups = (w + 5) / 6;
  const int64_t is = InStride(essence, 0, 2 * w);
  const int64_t os = OutStrideRounded(essence, 0, groups * 16, 4);
  // An odd width may have its last pair stored whole in the padding, so the limit is a whole
  // number of pairs, cut down to the stride. For w = 7 a stride of 16 makes all 16 bytes readable,
  // a stride of 14 only 14.
  const int64_t available = std::min(is, (w + 1) / 2 * 4);  // readable bytes of a row
  // Six pixels are 12 input bytes. For w = 7 with 14 readable bytes, one group is read directly
  // and the second goes through the padded path.
  const int64_t whole = std::min(groups, available / 12);
  EachRow(essence, Strides<1>{is}, Strides<1>{os}, [=](const uint8_t* in, uint8_t* out) {
    for (int64_t g = 0; g < whole; ++g) {
      const uint8_t* p = in + 12 * g;
      uint8_t* o = out + 16 * g;
      // The input bytes already stand in v210 order, so three at a time go straight into a word.
      // The shifts are the field positions 0, 10 and 20 plus 2, the extra 2 widening 8 bits to 10:
      // 255 becomes 1020.
      Store32LE(o, uint32_t(p[0]) << 2 | uint32_t(p[1]) << 12 | uint32_t(p[2]) << 22);
      Store32LE(o + 4, uint32_t(p[3]) << 2 | uint32_t(p[4]) << 12 | uint32_t(p[5]) << 22);
      Store32LE(o + 8, uint32_t(p[6]) << 2 | uint32_t(p[7]) << 12 | uint32_t(p[8]) << 22);
      Store32LE(o + 12, uint32_t(p[9]) << 2 | uint32_t(p[10]) << 12 | uint32_t(p[11]) << 22);
    }
    for (int64_t g = whole; g < groups; ++g) {
      const uint8_t* p = in + 12 * g;
      uint8_t bytes[12];
      // Fills the missing bytes from earlier ones, so the order of i matters. For w = 7 and 14
      // readable bytes, group 1 has a real Cb and Y; byte 2 becomes 128, byte 3 copies byte 1,
      // byte 4 copies byte 0 and byte 6 copies byte 2. A stride of at least 2 * w means bytes 0
      // and 1 are real, so i - 2 never goes below zero.
      for (int i = 0; i < 12; ++i) {
        if (12 * g + i < available) {
          bytes[i] = p[i];
        } else if (i & 1) {
          bytes[i] = bytes[i - 2];  // luma: the previous pixel's
        } else if (i >= 4) {
          bytes[i] = bytes[i - 4];  // chroma: the previous pair's
        } else {
          bytes[i] = 128;  // a lone first pixel has no Cr of its own
        }
      }
      const uint32_t cb[3] = {uint32_t(bytes[0]) << 2, uint32_t(bytes[4]) << 2, uint32_t(bytes[8]) << 2};
      const uint32_t cr[3] = {uint32_t(bytes[2]) << 2, uint32_t(bytes[6]) << 2, uint32_t(bytes[10]) << 2};
      const uint32_t y[6] = {uint32_t(bytes[1]) << 2, uint32_t(bytes[3]) << 2, uint32_t(bytes[5]) << 2,
                             uint32_t(bytes[7]) << 2, uint32_t(bytes[9]) << 2, uint32_t(bytes[11]) << 2};
      StoreV210Group(out + 16 * g, y, cb, cr);
    }
  });
}

AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_To_YUV422_10Bit_Interleaved) {
  // Works in two stages through an 8-bit Cb, Y, Cr, Y picture held in a temporary buffer, so the
  // chroma repeat and the 10-bit packing are each done by an existing conversion.
  if (Empty(essence)) return;
  const int64_t w = Width(essence), h = Height(essence);
  // Whole pairs: the last pixel of an odd width has a pair of its own.
  const uint64_t tempLine = uint64_t((w + 1) / 2 * 4);
  uint8_t* temp = static_cast<uint8_t*>(std::calloc(size_t(h), size_t(tempLine)));
  // On a failed allocation the output is left as it was.
  if (temp == nullptr) return;
  void* tempPlanes[1] = {temp};
  const void* tempInput[1] = {temp};
  // A shallow copy: the input planes remain the caller's, and only the output is pointed at the
  // buffer. It refers to locals of this function, so it must not outlive the call.
  AVMPixelConversionEssence stage1 = *essence;
  stage1.outputPlanes = tempPlanes;
  stage1.outputLineSizes = &tempLine;
  stage1.bytesPerPixel = 2;
  YUVU420_8Bit_PlanarToYUVU422_8Bit_Interleaved_sse2(&stage1, false, context);
  if (w & 1) {
    // Stage 1 writes whole pairs only; the last pixel of an odd width gets
    // its own Cb, Y and Cr, as a "2vuy" picture of that width holds them, so
    // stage 2 reads real samples there and not the zeroed buffer.
    const Strides<3> is = InStrides(essence, w, (w + 1) / 2);
    for (int64_t r = 0; r < h; ++r) {
      // The last pair starts at byte 2 * (w - 1); for w = 5 that is byte 8 of a 12-byte line.
      uint8_t* last = temp + r * int64_t(tempLine) + 2 * (w - 1);
      // Using r / 2 gives two rows the same chroma row. The luma is stored in both places of the
      // pair, so the missing neighbour repeats the last pixel.
      last[0] = In(essence, 1)[(r / 2) * is[1] + (w - 1) / 2];
      last[1] = last[3] = In(essence, 0)[r * is[0] + w - 1];
      last[2] = In(essence, 2)[(r / 2) * is[2] + (w - 1) / 2];
    }
  }
  // Copied from the caller's description again, not from stage1, so the output plane and line
  // sizes are the real destination's.
  AVMPixelConversionEssence stage2 = *essence;
  stage2.inputPlanes = tempInput;
  stage2.inputLineSizes = &tempLine;
  stage2.bytesPerPixel = kAVMPixelConversionBytesPerPixelUnset;
  YUV422_8Bit_Interleaved_To_YUV422_10Bit_Interleaved(&stage2, false, context);
  // The buffer is stage 2's input, so it can be released only after that call has returned.
  std::free(temp);
}

AVM_PIXEL_CONVERSION(YUV4444_16Bit_Interleaved_To_YUV422_8Bit_Interleaved) {
  const int64_t w = Width(essence), pairs = w / 2;
  const int64_t os = OutStride(essence, 0, 2 * w);
  EachRow(essence, Strides<1>{InStrideEven(essence, 0, 8 * w)}, Strides<1>{os}, [=](const uint8_t* in, uint8_t* out) {
    for (int64_t j = 0; j < pairs; ++j) {
      // Each word is little-endian, so the odd offsets are the high bytes and taking them cuts 16
      // bits to 8 without rounding. p[3] and p[11] are the two lumas; chroma comes from the first
      // pixel of the pair alone, and alpha is dropped.
      const uint8_t* p = in + 16 * j;
      out[4 * j] = p[5];
      out[4 * j + 1] = p[3];
      out[4 * j + 2] = p[7];
      out[4 * j + 3] = p[11];
    }
    if (w & 1) {
      const uint8_t* p = in + 16 * pairs;
      StoreLast2vuyPair(out, w, os, p[5], p[3], p[7]);
    }
  });
}

AVM_PIXEL_CONVERSION(YUV4444_16Bit_Interleaved_To_YUV4444_16Bit_Planar) {
  const int64_t w = Width(essence);
  Strides<4> outStrides;
  // Rounding to 2 keeps each row start on a sample boundary of the 16-bit plane.
  for (int plane = 0; plane < 4; ++plane) outStrides[plane] = OutStrideRounded(essence, plane, 2 * w, 2);
  EachRow(essence, Strides<1>{InStrideEven(essence, 0, 8 * w)}, outStrides,
          [=](const uint8_t* in, uint8_t* y, uint8_t* u, uint8_t* v, uint8_t* a) {
            for (int64_t x = 0; x < w; ++x) {
              const uint8_t* p = in + 8 * x;
              // Alpha comes first in the packed pixel but last among the planes. Copying two bytes
              // at a time keeps the byte order as it is and needs no alignment.
              std::memcpy(a + 2 * x, p, 2);
              std::memcpy(y + 2 * x, p + 2, 2);
              std::memcpy(u + 2 * x, p + 4, 2);
              std::memcpy(v + 2 * x, p + 6, 2);
            }
          });
}

AVM_PIXEL_CONVERSION(YUV4444_16Bit_Planar_To_YUV4444_16Bit_Interleaved) {
  const int64_t w = Width(essence);
  Strides<4> inStrides;
  // All four planes are full size with two-byte samples, so they share one default row length.
  for (int plane = 0; plane < 4; ++plane) inStrides[plane] = InStride(essence, plane, 2 * w);
  EachRow(essence, inStrides, Strides<1>{OutStride(essence, 0, 8 * w)},
          [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* a, uint8_t* out) {
            for (int64_t x = 0; x < w; ++x) {
              uint8_t* p = out + 8 * x;
              // Mirrors YUV4444_16Bit_Interleaved_To_YUV4444_16Bit_Planar: the same offsets with
              // the copies reversed, so the two must be changed together.
              std::memcpy(p, a + 2 * x, 2);
              std::memcpy(p + 2, y + 2 * x, 2);
              std::memcpy(p + 4, u + 2 * x, 2);
              std::memcpy(p + 6, v + 2 * x, 2);
            }
          });
}

AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_To_YUV4444_16Bit_Interleaved) {
  const int64_t w = Width(essence);
  // The lambda handles one luma row and repeats chroma only sideways; moving between chroma rows
  // is left to EachRow<2>.
  EachRow<2>(
      essence, InStrides(essence, w, (w + 1) / 2), Strides<1>{OutStride(essence, 0, 8 * w)},
      [=](const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out) { Planar8RowToY416(out, y, u, v, w); });
}

// --- solid fills -------------------------------------------------------------------

namespace {
bool FillSize(double width, double height, int64_t* w, int64_t* h) {
  // Written as negated comparisons so that NaN is refused as well. Sizes below 1 or above the
  // largest 32-bit signed integer also fail, and then w and h are not set. Accepted sizes lose
  // their fraction: 639.9 becomes 639.
  if (!(width >= 1) || !(height >= 1) || width > 2147483647.0 || height > 2147483647.0) return false;
  *w = int64_t(width);
  *h = int64_t(height);
  return true;
}

// Packed rows of w pixels, each row holding w / PixelsPerUnit copies of the
// N-byte `unit` (a last odd pixel of a row is left as it is).
template <int PixelsPerUnit, size_t N>
void FillUnits(void* plane, const uint8_t (&unit)[N], int64_t w, int64_t h) {
  uint8_t* p = static_cast<uint8_t*>(plane);
  // The product is formed before the division so that an odd width keeps its half unit in the row
  // length. A 4-byte pair with w = 5 gives rows of 10 bytes and 2 units, so 8 bytes are written
  // and the next row starts at byte 10.
  const int64_t rowBytes = int64_t(N) * w / PixelsPerUnit, units = w / PixelsPerUnit;
  for (int64_t r = 0; r < h; ++r) {
    for (int64_t j = 0; j < units; ++j) std::memcpy(p + r * rowBytes + int64_t(N) * j, unit, N);
  }
}
}  // namespace

void FillPixelColorValuesForARGB_8Bit_Image(void* plane, const int32_t* c, double width, double height) {
  int64_t w, h;
  if (plane == nullptr || !FillSize(width, height, &w, &h)) return;
  // The four components are stored in the order given, each cut to its low 8 bits rather than
  // clamped, so 256 would become 0.
  const uint8_t pixel[4] = {uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2]), uint8_t(c[3])};
  FillUnits<1>(plane, pixel, w, h);
}

void FillPixelColorValuesForARGB_16Bit_Image(void* plane, const int32_t* c, double width, double height) {
  int64_t w, h;
  if (plane == nullptr || !FillSize(width, height, &w, &h)) return;
  uint8_t pixel[8];
  // These words are big-endian, whereas the 16-bit Y'CbCr fills below store little-endian.
  for (int i = 0; i < 4; ++i) Store16BE(pixel + 2 * i, uint32_t(c[i]));
  FillUnits<1>(plane, pixel, w, h);
}

void FillPixelColorValuesForYUV422_8Bit_Image(void* plane, const int32_t* c, double width, double height) {
  int64_t w, h;
  if (plane == nullptr || !FillSize(width, height, &w, &h)) return;
  // The caller's order is Y, Cb, Cr, while memory holds Cb, Y, Cr, Y, so c[0] appears twice. A
  // fourth value is not read.
  const uint8_t pair[4] = {uint8_t(c[1]), uint8_t(c[0]), uint8_t(c[2]), uint8_t(c[0])};
  FillUnits<2>(plane, pair, w, h);
}

void FillPixelColorValuesForYUV422_16Bit_Image(void* plane, const int32_t* c, double width, double height) {
  int64_t w, h;
  if (plane == nullptr || !FillSize(width, height, &w, &h)) return;
  uint8_t pair[8];
  // The same pair layout in 16-bit words. Values are not shifted up, so the caller must give them
  // at 16-bit scale.
  Store16LE(pair, uint32_t(c[1]));
  Store16LE(pair + 2, uint32_t(c[0]));
  Store16LE(pair + 4, uint32_t(c[2]));
  Store16LE(pair + 6, uint32_t(c[0]));
  FillUnits<2>(plane, pair, w, h);
}

void FillPixelColorValuesForYUV4444_16Bit_Image(void* plane, const int32_t* c, double width, double height) {
  int64_t w, h;
  if (plane == nullptr || !FillSize(width, height, &w, &h)) return;
  uint8_t pixel[8];
  // The colour arrives as Y, Cb, Cr, alpha, but StoreY416 takes alpha first, hence c[3] in front.
  StoreY416(pixel, uint32_t(c[3]), uint32_t(c[0]), uint32_t(c[1]), uint32_t(c[2]));
  FillUnits<1>(plane, pixel, w, h);
}
