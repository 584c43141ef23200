/*
 * Compares the Y'CbCr to ARGB conversions with scalar reference formulas and with values worked
 * out by hand. A test fills input planes, passes them with a conversion function to Convert, and
 * then checks the output rows against ReferenceI8, ReferenceF16, an exact floating-point colour or
 * listed bytes. The random generators have fixed seeds, so a failure comes back with the same
 * samples. Several widths are chosen to send a row through both the multi-pixel vector steps and
 * the single-pixel remainder, which must give the same results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "testing/pixel_test_planes.h"

namespace {

using namespace avm_pixels_test;
using V = std::vector<uint8_t>;

int Clamp(int v, int high) { return v < 0 ? 0 : (v > high ? high : v); }

// The integer video-range inverse written with Y directly (constant −4640).
V ReferenceI8(int y, int cb, int cr) {
  // −4640 folds the luma offset and the rounding half into one constant: −16 · 298 + 128. With
  // neutral chroma, Y 16 gives (4768 − 4640) >> 8 = 0 and Y 235 gives (70030 − 4640) >> 8 = 255.
  // The clamp must follow the shift, since saturated colours leave 0..255 on both sides.
  const int d = cb - 128, e = cr - 128;
  return {255, uint8_t(Clamp((298 * y + 409 * e - 4640) >> 8, 255)),
          uint8_t(Clamp((298 * y - 100 * d - 208 * e - 4640) >> 8, 255)),
          uint8_t(Clamp((298 * y + 516 * d - 4640) >> 8, 255))};
}

// The 16-bit floating inverse, limited to 0..65535.
int Round(double v) { return v >= 0 ? int(std::floor(v + 0.5)) : -int(std::floor(-v + 0.5)); }
// The green terms are added in the same order as in the vector code. Double addition is not
// associative, so another grouping could move a value across a rounding boundary and break the
// exact comparison.
void ReferenceF16(int y, int cb, int cr, int* r, int* g, int* b) {
  *r = Clamp(Round(1.402 * (cr - 32768) + y), 65535);
  *g = Clamp(Round((-0.344 * (cb - 32768) + y) + (-0.714 * (cr - 32768))), 65535);
  *b = Clamp(Round(1.772 * (cb - 32768) + y), 65535);
}

// One pair in the byte order Cb, Y0, Cr, Y1 with neutral chroma, so red, green and blue are equal
// and only the luma scaling shows: 235 and 16 become white and black in video range.
TEST(AVMYUVToRGBConversionsTest, ListedValuesOf2vuy) {
  std::vector<Plane> in = {InputPlane(4, 1, {128, 235, 128, 16})};
  std::vector<Plane> out = {OutputPlane(8, 1)};
  Convert(&YUV422_8Bit_Interleaved_To_ARGB_8Bit_Interleaved, in, out, 2, 1);
  EXPECT_EQ(Bytes(out[0].data(), 8), (V{255, 255, 255, 255, 255, 0, 0, 0}));
  // Full range: Y is not offset.
  Convert(&YUV422_8Bit_Interleaved_To_ARGB_32_Bit_Interleaved, in, out, 2, 1);
  EXPECT_EQ(Bytes(out[0].data(), 8), (V{255, 235, 235, 235, 255, 16, 16, 16}));
  std::vector<Plane> wide = {OutputPlane(16, 1)};
  Convert(&YUV422_8Bit_Interleaved_To_ARGB_64_Bit_Interleaved, in, wide, 2, 1);
  // Wide output repeats each byte in both halves of its word: 235 becomes 235 · 257, stored as
  // 235, 235.
  EXPECT_EQ(Bytes(wide[0].data(), 8), (V{255, 255, 235, 235, 235, 235, 235, 235}));
  Convert(&YUV422_8Bit_Interleaved_To_ARGB_64Bit_Interleaved, in, wide, 2, 1);
  EXPECT_EQ(Bytes(wide[0].data() + 8, 8), (V{255, 255, 0, 0, 0, 0, 0, 0}));
}

// Each integer member against the reference formula over random samples,
// with padded rows on both sides.
TEST(AVMYUVToRGBConversionsTest, IntegerMembersFollowTheFormula) {
  std::mt19937 random(7);
  // Width 1 has no whole 4:2:2 or 4:1:1 unit, 9 is one eight-pixel step plus a pixel, and 35 is
  // four steps plus three pixels. In 4:2:2 those three are one scalar pair and an odd last pixel.
  for (const int64_t w : {1, 9, 35}) {
    // An odd height gives the last 4:2:0 row a chroma row that no other row shares.
    const int64_t h = 3;
    struct Member {
      const char* name;
      AVMPixelConversionFunction function;
      int unit;        // pixels per chroma sample
      int chromaRows;  // rows per chroma row
      int shift;       // depth reduction of 16-bit samples, or -1 for bytes
      bool wide;
    };
    const Member members[] = {
        {"p442", &YUV422_8Bit_Planar_To_ARGB_8Bit_Interleaved, 2, 1, -1, false},
        {"p442 wide", &YUV422_8Bit_Planar_To_ARGB_64Bit_Interleaved, 2, 1, -1, true},
        {"y420", &YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved, 2, 2, -1, false},
        {"y420 wide", &YUV420_8Bit_Planar_To_ARGB_64Bit_Interleaved, 2, 2, -1, true},
        {"p411", &YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved, 4, 1, -1, false},
        {"P210", &YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved, 2, 1, 2, false},
        {"P410", &YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved, 1, 1, 2, false},
        {"P410 multi", &YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_MultiCore, 1, 1, 2, false},
        {"P412", &YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved, 1, 1, 4, false},
    };
    for (const Member& m : members) {
      const int sampleBytes = m.shift < 0 ? 1 : 2;
      // Both chroma sizes round up, so incomplete units keep a sample: 35 pixels at four per
      // sample need 9.
      const int64_t cw = (w + m.unit - 1) / m.unit, ch = (h + m.chromaRows - 1) / m.chromaRows;
      // The three planes are padded by different amounts, so a row addressed with another plane's
      // stride reads the wrong samples. The padding is even, which keeps 16-bit samples on even
      // offsets.
      std::vector<Plane> in = {InputPlane(w * sampleBytes + 6, h), InputPlane(cw * sampleBytes + 4, ch),
                               InputPlane(cw * sampleBytes + 2, ch)};
      // Largest sample of the depth: 255 for bytes, 1023 for shift 2, and (1023 << 2) | 3 = 4095
      // for shift 4. After the shift all three end at 255.
      const int maximum = m.shift < 0 ? 255 : (1023 << (m.shift - 2)) | 3;
      for (Plane& p : in) {
        for (int64_t i = 0; i < p.stride * p.rows; i += sampleBytes) {
          const int v = int(random() % (maximum + 1));
          p.bytes[size_t(i)] = uint8_t(v);
          if (sampleBytes == 2) p.bytes[size_t(i + 1)] = uint8_t(v >> 8);
        }
      }
      // Deep samples lose their low bits by truncation, as in the converters; rounding here would
      // differ by one for many values.
      auto sample = [&](Plane& p, int64_t row, int64_t x) {
        const uint8_t* s = p.row(row) + sampleBytes * x;
        return m.shift < 0 ? int(s[0]) : int(LE16(s)) >> m.shift;
      };
      const int64_t pixelBytes = m.wide ? 8 : 4;
      std::vector<Plane> out = {OutputPlane(pixelBytes * w + 8, h)};
      Convert(m.function, in, out, w, h);
      for (int64_t r = 0; r < h; ++r) {
        for (int64_t x = 0; x < w; ++x) {
          // Pixels of an incomplete chroma unit take that unit's sample.
          const uint8_t* got = out[0].row(r) + pixelBytes * x;
          const V expected = ReferenceI8(sample(in[0], r, x), sample(in[1], r / m.chromaRows, x / m.unit),
                                         sample(in[2], r / m.chromaRows, x / m.unit));
          // Takes the high byte of each big-endian word, which makes wide output comparable with
          // the 8-bit reference.
          const V actual = m.wide ? V{got[0], got[2], got[4], got[6]} : Bytes(got, 4);
          ASSERT_EQ(actual, expected) << m.name << " width " << w << " row " << r << " x " << x;
          if (m.wide) {
            EXPECT_EQ(got[1], got[0]) << "words hold the byte in both halves";
          }
        }
      }
    }
  }
}

// "P210" to "b64a" keeps the 10-bit precision: within two 16-bit codes of
// the exact video-range BT.601 colour (computed here in floating point), and
// neighbouring luma values give different words.
TEST(AVMYUVToRGBConversionsTest, P210ToB64aKeepsTenBitPrecision) {
  std::mt19937 random(5);
  const int64_t w = 64, h = 2;
  std::vector<Plane> in = {InputPlane(2 * w, h), InputPlane(w, h), InputPlane(w, h)};
  // Writes one little-endian sample; the index counts samples, not bytes, and runs on from row to
  // row because these planes are requested without padding.
  auto put = [](Plane& p, int64_t i, int v) {
    p.bytes[size_t(2 * i)] = uint8_t(v), p.bytes[size_t(2 * i + 1)] = uint8_t(v >> 8);
  };
  // Luma covers 64..940 and chroma 64..960, the nominal 10-bit video range with both ends
  // included.
  for (int64_t i = 0; i < w * h; ++i) put(in[0], i, 64 + int(random() % 877));
  for (int64_t i = 0; i < w * h / 2; ++i)
    put(in[1], i, 64 + int(random() % 897)), put(in[2], i, 64 + int(random() % 897));
  put(in[0], 0, 500), put(in[0], 1, 501), put(in[1], 0, 512), put(in[2], 0, 512);  // one grey pair, one step apart
  std::vector<Plane> out = {OutputPlane(8 * w, h)};
  Convert(&YUV422_10Bit_PlanarLE_To_ARGB_64Bit_Interleaved, in, out, w, h);
  for (int64_t r = 0; r < h; ++r) {
    for (int64_t x = 0; x < w; ++x) {
      const double y = (LE16(in[0].row(r) + 2 * x) - 64) / 876.0;
      // x / 2 * 2 is a byte offset: pixels 4 and 5 both read byte 4, which is chroma sample 2.
      const double cb = (LE16(in[1].row(r) + x / 2 * 2) - 512) / 896.0;
      const double cr = (LE16(in[2].row(r) + x / 2 * 2) - 512) / 896.0;
      const double rgb[3] = {y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb};
      const uint8_t* got = out[0].row(r) + 8 * x;
      EXPECT_EQ(BE16(got), 65535);
      for (int c = 0; c < 3; ++c) {
        // Random chroma often gives colours outside the RGB cube, so the exact value is limited
        // just as the converter limits its own.
        const double exact = std::clamp(rgb[c], 0.0, 1.0) * 65535.0;
        // Two codes leave room for the rounded 12-bit weights and the final rounding, yet stay far
        // below one 10-bit luma step of about 75 codes.
        EXPECT_NEAR(BE16(got + 2 + 2 * c), exact, 2.0) << "row " << r << " x " << x << " component " << c;
      }
    }
  }
  // Bytes 2 and 10 are the reds of pixels 0 and 1. Cutting to 8 bits first would merge them, as
  // 500 >> 2 and 501 >> 2 are both 125.
  EXPECT_NE(BE16(out[0].row(0) + 2), BE16(out[0].row(0) + 10)) << "luma 500 and 501 give one red";
}

TEST(AVMYUVToRGBConversionsTest, InterleavedMembersFollowTheFormulaAtEveryWidth) {
  std::mt19937 random(5);
  // Widths 1 to 40 cover every remainder of the eight-pixel step, after zero to five whole steps.
  for (int64_t w = 1; w <= 40; ++w) {
    std::vector<Plane> in = {InputPlane(2 * w + 4, 2)};
    for (uint8_t& b : in[0].bytes) b = uint8_t(random());
    std::vector<Plane> out = {OutputPlane(4 * w, 2)}, wide = {OutputPlane(8 * w, 2)};
    Convert(&YUV422_8Bit_Interleaved_To_ARGB_8Bit_Interleaved, in, out, w, 2);
    Convert(&YUV422_8Bit_Interleaved_To_ARGB_64Bit_Interleaved, in, wide, w, 2);
    for (int64_t r = 0; r < 2; ++r) {
      // Stops at the last whole pair. The final pixel of an odd width gets its chroma by a
      // different rule, which PackedOutputRowsAreFullRows checks.
      for (int64_t x = 0; x < w / 2 * 2; ++x) {
        const uint8_t* p = in[0].row(r) + 4 * (x / 2);
        const V expected = ReferenceI8(p[1 + 2 * (x % 2)], p[0], p[2]);
        ASSERT_EQ(Bytes(out[0].row(r) + 4 * x, 4), expected) << "width " << w << " x " << x;
        const uint8_t* w16 = wide[0].row(r) + 8 * x;
        ASSERT_EQ((V{w16[1], w16[3], w16[5], w16[7]}), expected);
      }
    }
  }
}

// Dropping two bits turns 64, 940 and 512 into 16, 235 and 128, the 8-bit codes for black, white
// and neutral chroma.
TEST(AVMYUVToRGBConversionsTest, ListedValuesOfP410) {
  std::vector<Plane> in = {InputPlane(4, 1, Words16LE({64, 940})), InputPlane(4, 1, Words16LE({512, 512})),
                           InputPlane(4, 1, Words16LE({512, 512}))};
  std::vector<Plane> out = {OutputPlane(8, 1)};
  Convert(&YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved, in, out, 2, 1);
  EXPECT_EQ(Bytes(out[0].data(), 8), (V{255, 0, 0, 0, 255, 255, 255, 255}));
}

TEST(AVMYUVToRGBConversionsTest, Y416ReadersClampOutOfRangeColours) {
  // (A 65535, Y 0, Cb 32768, Cr 0): red −45941 is clamped to 0 rather than
  // wrapping round to 19595 (high byte 76).
  std::vector<Plane> in = {InputPlane(16, 1, Words16LE({65535, 0, 32768, 0, 0x1234, 65535, 32768, 32768}))};
  std::vector<Plane> out = {OutputPlane(8, 1)};
  Convert(&YUV4444_16Bit_Interleaved_To_ARGB_8Bit_Interleaved, in, out, 2, 1);
  // Green of the first pixel is 0.714 · 32768 = 23396, whose high byte is 91. Alpha 0x1234 keeps
  // just its high byte here, while the 64-bit output below keeps the whole word.
  EXPECT_EQ(Bytes(out[0].data(), 8), (V{255, 0, 91, 0, 0x12, 255, 255, 255}));

  std::vector<Plane> wide = {OutputPlane(16, 1)};
  Convert(&YUV4444_16Bit_Interleaved_To_ARGB_64Bit_Interleaved, in, wide, 2, 1);
  EXPECT_EQ(Bytes(wide[0].data() + 8, 8), Words16BE({0x1234, 65535, 65535, 65535}));

  std::mt19937 random(3);
  // An odd width makes each row end in the scalar path after 32 two-pixel steps, so both paths are
  // held to the same reference.
  const int64_t w = 65, h = 4;
  std::vector<Plane> noise = {InputPlane(8 * w, h)};
  for (uint8_t& b : noise[0].bytes) b = uint8_t(random());
  std::vector<Plane> noiseOut = {OutputPlane(8 * w, h)};
  Convert(&YUV4444_16Bit_Interleaved_To_ARGB_64Bit_Interleaved, noise, noiseOut, w, h);
  for (int64_t i = 0; i < w * h; ++i) {
    const uint8_t* p = noise[0].data() + 8 * i;
    int r, g, b;
    ReferenceF16(LE16(p + 2), LE16(p + 4), LE16(p + 6), &r, &g, &b);
    EXPECT_EQ(Bytes(noiseOut[0].data() + 8 * i, 8), Words16BE({LE16(p), uint16_t(r), uint16_t(g), uint16_t(b)}));
  }
}

TEST(AVMYUVToRGBConversionsTest, P411ToWideUsesTheSixteenBitFormula) {
  std::vector<Plane> in = {InputPlane(5, 1, {16, 100, 200, 235, 9}), InputPlane(2, 1, {90, 1}),
                           InputPlane(2, 1, {240, 1})};
  std::vector<Plane> out = {OutputPlane(40, 1)};
  Convert(&YUV411_8Bit_PlanarLE_To_ARGB_64Bit_Interleaved, in, out, 5, 1);
  // The fifth pixel takes the chroma of its own, incomplete group.
  for (int x = 0; x < 5; ++x) {
    int r, g, b;
    // Multiplying by 257 spreads 0..255 over 0..65535. Pixel 0 has Y 4112 and Cr 61680, so its red
    // is 1.402 · 28912 + 4112, rounded to 44647.
    ReferenceF16(in[0].data()[x] * 257, in[1].data()[x / 4] * 257, in[2].data()[x / 4] * 257, &r, &g, &b);
    EXPECT_EQ(Bytes(out[0].data() + 8 * x, 8), Words16BE({65535, uint16_t(r), uint16_t(g), uint16_t(b)})) << x;
  }
}

TEST(AVMYUVToRGBConversionsTest, PackedOutputRowsAreFullRows) {
  // "y420" with height 3: row 2 uses chroma row 1; nothing past row 2.
  std::vector<Plane> in = {InputPlane(2, 3, {16, 16, 16, 16, 235, 235}), InputPlane(1, 2, {128, 128}),
                           InputPlane(1, 2, {128, 255})};
  std::vector<Plane> out = {OutputPlane(8, 3)};
  Convert(&YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved, in, out, 2, 3, false);
  // Cr 255 exists only in chroma row 1 and pulls green down to 152; chroma row 0 would have given
  // plain white.
  EXPECT_EQ(Bytes(out[0].row(2), 4), ReferenceI8(235, 128, 255));
  // Row 1 still shares chroma row 0. With the Cr of chroma row 1 its red would be 203 instead of
  // 0.
  EXPECT_EQ(Bytes(out[0].row(1), 4), (V{255, 0, 0, 0}));

  // An odd width writes the last pixel of each row, and the next row still
  // starts at 4 × width. A packed input row of 2 × width bytes ends before
  // the last pixel's Cr, which is then the previous pair's.
  std::vector<Plane> vuy = {InputPlane(6, 2, {128, 16, 128, 16, 0, 0, 128, 235, 128, 235, 90, 70})};
  std::vector<Plane> rgb = {OutputPlane(12, 2)};
  Convert(&YUV422_8Bit_Interleaved_To_ARGB_8Bit_Interleaved, vuy, rgb, 3, 2, false);
  V expected = {255, 255, 255, 255, 255, 255, 255, 255};
  // Cb 90 and Y 70 are the last two bytes of the row and Cr 128 comes from the pair before, giving
  // 63, 78 and a blue clamped from −14 to 0.
  const V last = ReferenceI8(70, 90, 128);
  expected.insert(expected.end(), last.begin(), last.end());
  EXPECT_EQ(Bytes(rgb[0].row(1), 12), expected);
}

}  // namespace
