/*
 * Runs the RGB to Y'CbCr writers on small pictures and compares the bytes they leave in the output
 * planes with expected ones. Input planes are built by hand, at random or from a solid colour, and
 * go through Convert together with the writer's function pointer, the output planes, the width and
 * the height. Expected bytes come from literals, from the two reference formulas below, or, for
 * odd widths, from the same writer's own two-pixel picture. The output planes are often reused by
 * the next Convert, so the checks for one call must come before the following call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "testing/pixel_test_planes.h"

namespace {

using namespace avm_pixels_test;
using V = std::vector<uint8_t>;

// The formulas, written out here independently.
V ReferenceI8(int r, int g, int b) {
  // The result is ordered Y, Cb, Cr, while "2vuy" stores chroma first, so the tests pick entries
  // as [1], [0], [2]. The shift rounds negative sums down: for red (255, 0, 0) the Cb sum is
  // -9562, which shifts to -38 and gives 90, and the whole result is {82, 90, 240}.
  return {uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
          uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
          uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
}
// Same Y, Cb, Cr order as ReferenceI8, but truncating instead of rounding: red gives 76.245,
// 84.905 and 255.245, hence {76, 84, 255}. For 8-bit inputs the largest value is 255.245, so the
// narrowing to a byte does not wrap.
V ReferenceF8(int r, int g, int b) {
  return {uint8_t(int(0.299 * r + 0.587 * g + 0.114 * b)), uint8_t(int(-0.169 * r - 0.331 * g + 0.499 * b + 128)),
          uint8_t(int(0.499 * r - 0.418 * g - 0.0813 * b + 128))};
}

TEST(AVMRGBToYUVConversionsTest, ListedValuesOfTheArgbMembers) {
  std::vector<Plane> white = {InputPlane(8, 1, {255, 255, 255, 255, 255, 255, 255, 255})};
  std::vector<Plane> out = {OutputPlane(4, 1)};
  // White is not neutral here because the chroma coefficients do not quite cancel: Cb is 128 -
  // 0.255 and Cr is 128 - 0.0765, and both truncate to 127.
  Convert(&ARGB_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved, white, out, 2, 1);
  EXPECT_EQ(Bytes(out[0].data(), 4), (V{127, 255, 127, 255}));
  // The integer coefficients do cancel for grey, so chroma is exactly 128, and luma ends at ((220
  // * 255 + 128) >> 8) + 16 = 235.
  Convert(&ARGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved, white, out, 2, 1);
  EXPECT_EQ(Bytes(out[0].data(), 4), (V{128, 235, 128, 235}));

  // A red and a blue pixel take the chroma of the red one.
  std::vector<Plane> redBlue = {InputPlane(8, 1, {255, 255, 0, 0, 255, 0, 0, 255})};
  // Blue's own chroma would be 255 and 107, so the expected 84 and 255 show that the second pixel
  // adds nothing but its luma, 0.114 * 255 = 29.07, cut to 29.
  Convert(&ARGB_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved, redBlue, out, 2, 1);
  EXPECT_EQ(Bytes(out[0].data(), 4), (V{84, 76, 255, 29}));

  std::vector<Plane> wide = {OutputPlane(8, 1)};
  // Multiplying by 257 repeats a byte in both halves of the word, for example 84 * 257 = 0x5454,
  // which is how the "v216" writer widens its 8-bit results.
  Convert(&ARGB_8Bit_Interleaved_TO_YUV422_16Bit_HQ_Interleaved, redBlue, wide, 2, 1);
  EXPECT_EQ(Bytes(wide[0].data(), 8), Words16LE({84 * 257, 76 * 257, 255 * 257, 29 * 257}));
}

TEST(AVMRGBToYUVConversionsTest, ArgbHQFollowsTheFloatingFormulaAtEveryWidth) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(13);
  // Width 1 has no pair and runs just the single-pixel tail, even widths run just the SSE2 pair
  // code, and the odd widths from 3 up run both.
  for (int64_t w = 1; w <= 9; ++w) {
    const int64_t h = 3;
    std::vector<Plane> in = {InputPlane(4 * w, h)};
    // Alpha bytes are random too; the expected values ignore them, so a writer that let alpha into
    // the result would fail.
    for (uint8_t& b : in[0].bytes) b = uint8_t(random());
    std::vector<Plane> out = {OutputPlane(2 * w, h)};
    Convert(&ARGB_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved, in, out, w, h);
    // Pixels pair up within each row; an odd row's last pixel holds its own
    // Cb and Y.
    for (int64_t r = 0; r < h; ++r) {
      for (int64_t x = 0; x < w; x += 2) {
        const uint8_t* a = in[0].row(r) + 4 * x;
        const V first = ReferenceF8(a[1], a[2], a[3]);
        if (x + 1 == w) {
          EXPECT_EQ(Bytes(out[0].row(r) + 2 * x, 2), (V{first[1], first[0]})) << w << " " << r;
          continue;
        }
        const V second = ReferenceF8(a[5], a[6], a[7]);
        // The match must be exact although the pair code computes in SSE2 lanes and the reference
        // in scalar code. Since both truncate, even a tiny difference near a whole number could
        // change a byte.
        EXPECT_EQ(Bytes(out[0].row(r) + 2 * x, 4), (V{first[1], first[0], first[2], second[0]})) << w << " " << r;
      }
    }
  }
}

TEST(AVMRGBToYUVConversionsTest, PremultipliedRgbaIsUndoneAndChromaAveraged) {
  // (64, 0, 0, 128): red becomes trunc(64 × 1.9921875) = 127 first.
  std::vector<Plane> in = {InputPlane(8, 1, {64, 0, 0, 128, 9, 8, 7, 0})};
  std::vector<Plane> out = {OutputPlane(4, 1)};
  Convert(&RGBA_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved, in, out, 2, 1);
  // The second pixel has alpha 0, so the division by alpha is skipped for it. The references are
  // {37, 106, 191} and {8, 127, 128}, which average to Cb 233 >> 1 = 116 and Cr 319 >> 1 = 159.
  const V first = ReferenceF8(127, 0, 0), second = ReferenceF8(9, 8, 7);  // alpha 0 keeps its values
  EXPECT_EQ(Bytes(out[0].data(), 4),
            (V{uint8_t((first[1] + second[1]) >> 1), first[0], uint8_t((first[2] + second[2]) >> 1), second[0]}));

  std::vector<Plane> redBlue = {InputPlane(8, 1, {255, 0, 0, 255, 0, 0, 255, 255})};
  Convert(&RGBA_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved, redBlue, out, 2, 1);
  // Alpha 255 gives a factor of 1, so the colours stay as they are. Red has Cb 84 and Cr 255, blue
  // has Cb 255 and Cr 107: 339 >> 1 = 169 and 362 >> 1 = 181.
  EXPECT_EQ(out[0].data()[0], 169);
  EXPECT_EQ(out[0].data()[2], 181);
}

TEST(AVMRGBToYUVConversionsTest, PairsStayWithinRows) {
  // Width 3: pixel 2 ends row 0 as a pair of its own (Cb, Y, and in the
  // padding Cr, Y) and pixel 3 starts row 1 with Cb.
  std::vector<Plane> in = {InputPlane(12, 2)};
  // Pixel i is R 10i, G 20i, B 40i, so no two pixels are alike and a pair formed across the row
  // end would show. Indexing by 4 * i relies on the rows lying 12 bytes apart, which makes pixel 3
  // the first of row 1.
  for (int i = 0; i < 6; ++i) {
    uint8_t* p = in[0].data() + 4 * i;
    p[0] = uint8_t(40 * i), p[1] = uint8_t(20 * i), p[2] = uint8_t(10 * i), p[3] = 255;  // B, G, R, A
  }
  // Eight bytes is 2 * (3 + 1), the smallest row in which the writer also stores the last pixel's
  // Cr and repeated Y.
  std::vector<Plane> out = {OutputPlane(8, 2)};  // rows padded by two bytes
  Convert(&BGRA_8Bit_Interleaved_To_YUV422_8Bit_Interleaved, in, out, 3, 2);
  const V p2 = ReferenceI8(20, 40, 80), p3 = ReferenceI8(30, 60, 120), p4 = ReferenceI8(40, 80, 160);
  // Pixel 2 starts at byte 4 and appears with its luma twice: 148, 49, 116, 49.
  EXPECT_EQ(Bytes(out[0].row(0) + 4, 4), (V{p2[1], p2[0], p2[2], p2[0]}));
  // Pixel 4 contributes its luma alone, as the second half of the pair that pixel 3 opens.
  EXPECT_EQ(Bytes(out[0].row(1), 4), (V{p3[1], p3[0], p3[2], p4[0]}));
}

// Solid colours through every RGB writer at odd widths: each row must start
// with Cb, so every row holds the bytes of a two-pixel picture of the same
// colour, and reading the "2vuy" back gives that picture's colour everywhere.
TEST(AVMRGBToYUVConversionsTest, OddWidthsKeepEveryRowStartingWithCb) {
  struct Colour {
    int r, g, b;
  };
  // One pixel of each input plane for a colour.
  using Units = std::vector<V>;
  auto word16LE = [](int v) { return V{uint8_t(v), uint8_t(v >> 8)}; };
  struct Writer {
    const char* name;
    AVMPixelConversionFunction function;
    int outBytes;  // per pixel: 2 for "2vuy", 4 for "v216"
    // Returns one byte vector per input plane, in the plane order the writer reads.
    std::function<Units(Colour)> units;
  };
  const Writer writers[] = {
      {"32 HQ", &ARGB_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved, 2,
       [](Colour c) {
         return Units{{255, uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)}};
       }},
      {"32", &ARGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved, 2,
       [](Colour c) {
         return Units{{255, uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)}};
       }},
      {"BGRA", &BGRA_8Bit_Interleaved_To_YUV422_8Bit_Interleaved, 2,
       [](Colour c) {
         return Units{{uint8_t(c.b), uint8_t(c.g), uint8_t(c.r), 255}};
       }},
      {"24", &RGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved, 2,
       [](Colour c) {
         return Units{{uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)}};
       }},
      {"RGBA HQ", &RGBA_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved, 2,
       [](Colour c) {
         return Units{{uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255}};
       }},
      {"RGBA", &RGBA_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved, 2,
       [](Colour c) {
         return Units{{uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255}};
       }},
      {"b64a", &ARGB_64Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved, 2,
       [](Colour c) {
         // Repeating each byte makes the high and low halves equal, so the high byte the writer
         // takes is the 8-bit colour itself.
         return Units{{255, 255, uint8_t(c.r), uint8_t(c.r), uint8_t(c.g), uint8_t(c.g), uint8_t(c.b), uint8_t(c.b)}};
       }},
      {"r48p", &RGB_16Bit_Planar_To_YUV422_8Bit_Interleaved, 2,
       [&](Colour c) {
         return Units{word16LE(c.r * 257), word16LE(c.g * 257), word16LE(c.b * 257)};
       }},
      {"p30g", &GBRP_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved, 2,
       [&](Colour c) {
         // Planes are in the order G, B, R. Shifting left by two makes a 10-bit sample that the
         // writer's >> 2 turns back into the same value, for example 255 to 1020 to 255.
         return Units{word16LE(c.g << 2), word16LE(c.b << 2), word16LE(c.r << 2)};
       }},
      {"L555", &RGB_16Bit_555LE_Interleaved_To_YUV422_8Bit_Interleaved, 2,
       [&](Colour c) { return Units{word16LE((c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3))}; }},
      {"32 v216", &ARGB_8Bit_Interleaved_TO_YUV422_16Bit_HQ_Interleaved, 4,
       [](Colour c) {
         return Units{{255, uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)}};
       }},
      {"RGBA v216", &RGBA_8Bit_Interleaved_TO_YUV422_16Bit_HQ_Interleaved, 4,
       [](Colour c) {
         return Units{{uint8_t(c.r), uint8_t(c.g), uint8_t(c.b), 255}};
       }},
  };
  auto solid = [](const Units& units, int64_t w, int64_t h) {
    std::vector<Plane> planes;
    for (const V& unit : units) {
      Plane p = InputPlane(int64_t(unit.size()) * w, h);
      // The pattern runs on across row ends, which stays aligned because a row is a whole number
      // of units long.
      for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = unit[i % unit.size()];
      planes.push_back(std::move(p));
    }
    return planes;
  };
  for (const Colour colour : {Colour{255, 0, 0}, Colour{200, 120, 40}}) {
    for (const Writer& writer : writers) {
      std::vector<Plane> pairIn = solid(writer.units(colour), 2, 1);
      std::vector<Plane> pairOut = {OutputPlane(2 * writer.outBytes, 1)};
      // The writer's own pair serves as the expectation, so one check fits both formulas and the
      // 555 source, which cuts 255 to 248. With both pixels the same colour, averaged chroma
      // equals the first pixel's, so the averaging writer needs no special case.
      Convert(writer.function, pairIn, pairOut, 2, 1);
      const V pair = Bytes(pairOut[0].data(), size_t(2 * writer.outBytes));
      std::vector<Plane> pairBack = {OutputPlane(8, 1)};
      if (writer.outBytes == 2) Convert(&YUV422_8Bit_Interleaved_To_ARGB_8Bit_Interleaved, pairOut, pairBack, 2, 1);

      // Both widths are odd; 1919 gives 959 pairs and one single pixel per row.
      for (auto [w, h] : {std::pair<int64_t, int64_t>{7, 5}, {1919, 4}}) {
        std::vector<Plane> in = solid(writer.units(colour), w, h);
        std::vector<Plane> out = {OutputPlane(writer.outBytes * w, h)};
        Convert(writer.function, in, out, w, h);
        const size_t unit = size_t(writer.outBytes);
        for (int64_t r = 0; r < h; ++r) {
          for (int64_t x = 0; x + 1 < w; x += 2) {
            ASSERT_EQ(Bytes(out[0].row(r) + unit * x, 2 * unit), pair) << writer.name << " width " << w << " row " << r;
          }
          // The last pixel holds the pair's Cb and Y.
          ASSERT_EQ(Bytes(out[0].row(r) + unit * (w - 1), unit), V(pair.begin(), pair.begin() + unit)) << writer.name;
        }
        if (writer.outBytes != 2) continue;
        std::vector<Plane> back = {OutputPlane(4 * w, h)};
        Convert(&YUV422_8Bit_Interleaved_To_ARGB_8Bit_Interleaved, out, back, w, h);
        for (int64_t r = 0; r < h; ++r) {
          // Rounding the width down to even leaves out the last pixel, whose row is asked to hold
          // just its Cb and Y and so lacks a Cr of its own.
          for (int64_t x = 0; x < w / 2 * 2; ++x) {
            ASSERT_EQ(Bytes(back[0].row(r) + 4 * x, 4), Bytes(pairBack[0].data(), 4))
                << writer.name << " width " << w << " row " << r << " x " << x;
          }
        }
      }
    }
  }
}

TEST(AVMRGBToYUVConversionsTest, EightBitSourcesFollowTheIntegerFormula) {
  std::mt19937 random(11);
  struct Member {
    const char* name;
    AVMPixelConversionFunction function;
    int bytesPerPixel;
    int r, g, b;  // byte offsets
  };
  const Member members[] = {
      {"32", &ARGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved, 4, 1, 2, 3},
      {"RGBA", &RGBA_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved, 4, 0, 1, 2},
      {"BGRA", &BGRA_8Bit_Interleaved_To_YUV422_8Bit_Interleaved, 4, 2, 1, 0},
      {"24", &RGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved, 3, 0, 1, 2},
  };
  const int64_t w = 4, h = 3;
  for (const Member& m : members) {
    // The three extra bytes per row make the stride differ from the pixel bytes, so a writer that
    // took rows as tightly packed would read the wrong pixels from row 1 on.
    std::vector<Plane> in = {InputPlane(m.bytesPerPixel * w + 3, h)};
    for (uint8_t& b : in[0].bytes) b = uint8_t(random());
    std::vector<Plane> out = {OutputPlane(2 * w, h)};
    Convert(m.function, in, out, w, h);
    for (int64_t r = 0; r < h; ++r) {
      for (int64_t j = 0; j < w / 2; ++j) {
        const uint8_t* a = in[0].row(r) + m.bytesPerPixel * 2 * j;
        const uint8_t* b = a + m.bytesPerPixel;
        const V first = ReferenceI8(a[m.r], a[m.g], a[m.b]), second = ReferenceI8(b[m.r], b[m.g], b[m.b]);
        EXPECT_EQ(Bytes(out[0].row(r) + 4 * j, 4), (V{first[1], first[0], first[2], second[0]})) << m.name;
      }
    }
  }
}

TEST(AVMRGBToYUVConversionsTest, WordAndPlanarSources) {
  std::vector<Plane> words = {InputPlane(4, 1, Words16LE({0x7FFF, 0x8000}))};
  std::vector<Plane> out = {OutputPlane(4, 1)};
  // 0x7FFF has 31 in each field, which widens to 248 and gives luma 229 rather than 235, as the
  // low three bits stay zero. 0x8000 sets just the unused top bit and must come out black, luma
  // 16.
  Convert(&RGB_16Bit_555LE_Interleaved_To_YUV422_8Bit_Interleaved, words, out, 2, 1);
  EXPECT_EQ(Bytes(out[0].data(), 4), (V{128, 229, 128, 16}));

  // "p30g": planes G, B, R of 10-bit samples.
  std::vector<Plane> gbr = {InputPlane(4, 1, Words16LE({1020, 0})), InputPlane(4, 1, Words16LE({1020, 0})),
                            InputPlane(4, 1, Words16LE({1020, 1020}))};
  // The first pixel is 1020 in all three planes, so it is white. The second is nonzero in the
  // third plane alone and must give red's luma, 82, which fails if the plane order is mixed up.
  Convert(&GBRP_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved, gbr, out, 2, 1);
  EXPECT_EQ(Bytes(out[0].data(), 4), (V{128, 235, 128, ReferenceI8(255, 0, 0)[0]}));

  std::vector<Plane> planar = {InputPlane(4, 1, Words16LE({0xFF00, 0x0000})),
                               InputPlane(4, 1, Words16LE({0xFF00, 0x00FF})),
                               InputPlane(4, 1, Words16LE({0xFF00, 0x0000}))};
  // The high byte of each word is what counts: 0xFF00 reads as 255, while green's 0x00FF reads as
  // 0 and leaves the second pixel black.
  Convert(&RGB_16Bit_Planar_To_YUV422_8Bit_Interleaved, planar, out, 2, 1);
  EXPECT_EQ(Bytes(out[0].data(), 4), (V{128, 235, 128, 16}));

  // Words are A, R, G, B, high byte first. The first pixel reduces to (0x80, 0x00, 0x12); the
  // second has a blue of 255 in 16 bits, whose high byte is 0, so its luma is 0.
  std::vector<Plane> wide = {InputPlane(16, 1, Words16BE({65535, 0x8000, 0x00FF, 0x1234, 65535, 0, 0, 255}))};
  Convert(&ARGB_64Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved, wide, out, 2, 1);
  const V first = ReferenceF8(0x80, 0x00, 0x12);
  EXPECT_EQ(Bytes(out[0].data(), 4), (V{first[1], first[0], first[2], 0}));
}

TEST(AVMRGBToYUVConversionsTest, Y416Writers) {
  // 16-bit sources with the 16-bit formula: white gives Y 65534.
  std::vector<Plane> b48r = {InputPlane(0, 1)};
  b48r[0] = InputPlane(6, 1, V(6, 0xFF));
  std::vector<Plane> out = {OutputPlane(8, 1)};
  Convert(&RGB_48Bit_Interleaved_To_YUV4444_16Bit_Interleaved, b48r, out, 1, 1);
  // Word order is A, Y, Cb, Cr. The source has no alpha, so the writer's default of 65535 is
  // stored.
  EXPECT_EQ(Bytes(out[0].data(), 8), Words16LE({65535, 65534, 32702, 32748}));
  std::vector<Plane> r48p = {InputPlane(2, 1, V(2, 0xFF)), InputPlane(2, 1, V(2, 0xFF)), InputPlane(2, 1, V(2, 0xFF))};
  Convert(&RGB_48Bit_Planar_To_YUV4444_16Bit_Interleaved, r48p, out, 1, 1);
  EXPECT_EQ(Bytes(out[0].data(), 8), Words16LE({65535, 65534, 32702, 32748}));

  // 8-bit sources: alpha × 257, then the floating 8-bit formula widened.
  struct Member {
    AVMPixelConversionFunction function;
    V pixel;
    uint16_t alpha;
  };
  // Each entry is the same pure red in a different byte layout, so one expected result serves them
  // all. Alpha 0x80 widens to 0x80 * 257 = 0x8080, and the three-byte source gets full alpha.
  const Member members[] = {
      {&ARGB_8Bit_Interleaved_TO_YUV4444_16Bit_HQ_Interleaved, {0x80, 255, 0, 0}, 0x8080},
      {&ARGB_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved, {0x80, 255, 0, 0}, 0x8080},
      {&RGBA_8Bit_Interleaved_TO_YUV4444_16Bit_HQ_Interleaved, {255, 0, 0, 0x80}, 0x8080},
      {&BGRA_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved, {0, 0, 255, 0x80}, 0x8080},
      {&RGB_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved, {255, 0, 0}, 65535},
  };
  for (const Member& m : members) {
    std::vector<Plane> in = {InputPlane(int64_t(m.pixel.size()), 1, m.pixel)};
    Convert(m.function, in, out, 1, 1);
    EXPECT_EQ(Bytes(out[0].data(), 8), Words16LE({m.alpha, 76 * 257, 84 * 257, 255 * 257}));
  }
}

}  // namespace
