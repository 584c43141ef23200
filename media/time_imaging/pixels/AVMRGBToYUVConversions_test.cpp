#include <gtest/gtest.h>

#include <random>

#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "media/time_imaging/pixels/AVMPixelTestPlanes.h"

namespace {

using namespace avm_pixels_test;
using V = std::vector<uint8_t>;

// The formulas, written out here independently.
V ReferenceI8(int r, int g, int b) {
  return {uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16),
          uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128),
          uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128)};
}
V ReferenceF8(int r, int g, int b) {
  return {uint8_t(int(0.299 * r + 0.587 * g + 0.114 * b)), uint8_t(int(-0.169 * r - 0.331 * g + 0.499 * b + 128)),
          uint8_t(int(0.499 * r - 0.418 * g - 0.0813 * b + 128))};
}

TEST(AVMRGBToYUVConversionsTest, ListedValuesOfTheArgbMembers) {
  std::vector<Plane> white = {InputPlane(8, 1, {255, 255, 255, 255, 255, 255, 255, 255})};
  std::vector<Plane> out = {OutputPlane(4, 1)};
  Convert(&ARGB_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved, white, out, 2, 1);
  EXPECT_EQ(Bytes(out[0].data(), 4), (V{127, 255, 127, 255}));
  Convert(&ARGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved, white, out, 2, 1);
  EXPECT_EQ(Bytes(out[0].data(), 4), (V{128, 235, 128, 235}));

  // A red and a blue pixel take the chroma of the red one.
  std::vector<Plane> redBlue = {InputPlane(8, 1, {255, 255, 0, 0, 255, 0, 0, 255})};
  Convert(&ARGB_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved, redBlue, out, 2, 1);
  EXPECT_EQ(Bytes(out[0].data(), 4), (V{84, 76, 255, 29}));

  std::vector<Plane> wide = {OutputPlane(8, 1)};
  Convert(&ARGB_8Bit_Interleaved_TO_YUV422_16Bit_HQ_Interleaved, redBlue, wide, 2, 1);
  EXPECT_EQ(Bytes(wide[0].data(), 8), Words16LE({84 * 257, 76 * 257, 255 * 257, 29 * 257}));
}

TEST(AVMRGBToYUVConversionsTest, ArgbHQFollowsTheFloatingFormulaAtEveryWidth) {
  std::mt19937 random(13);
  for (int64_t w = 1; w <= 9; ++w) {
    const int64_t h = 3;
    std::vector<Plane> in = {InputPlane(4 * w, h)};
    for (uint8_t& b : in[0].bytes) b = uint8_t(random());
    std::vector<Plane> out = {OutputPlane(2 * w, h)};
    Convert(&ARGB_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved, in, out, w, h);
    // Pixels pair up over the whole image as one run.
    for (int64_t n = 0; n + 1 < w * h; n += 2) {
      const uint8_t* a = in[0].data() + 4 * n;
      const uint8_t* b = a + 4;
      const V first = ReferenceF8(a[1], a[2], a[3]), second = ReferenceF8(b[1], b[2], b[3]);
      EXPECT_EQ(Bytes(out[0].data() + 2 * n, 4), (V{first[1], first[0], first[2], second[0]})) << w << " " << n;
    }
  }
}

TEST(AVMRGBToYUVConversionsTest, PremultipliedRgbaIsUndoneAndChromaAveraged) {
  // (64, 0, 0, 128): red becomes trunc(64 × 1.9921875) = 127 first.
  std::vector<Plane> in = {InputPlane(8, 1, {64, 0, 0, 128, 9, 8, 7, 0})};
  std::vector<Plane> out = {OutputPlane(4, 1)};
  Convert(&RGBA_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved, in, out, 2, 1);
  const V first = ReferenceF8(127, 0, 0), second = ReferenceF8(9, 8, 7);  // alpha 0 keeps its values
  EXPECT_EQ(Bytes(out[0].data(), 4),
            (V{uint8_t((first[1] + second[1]) >> 1), first[0], uint8_t((first[2] + second[2]) >> 1), second[0]}));

  std::vector<Plane> redBlue = {InputPlane(8, 1, {255, 0, 0, 255, 0, 0, 255, 255})};
  Convert(&RGBA_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved, redBlue, out, 2, 1);
  EXPECT_EQ(out[0].data()[0], 169);
  EXPECT_EQ(out[0].data()[2], 181);
}

TEST(AVMRGBToYUVConversionsTest, PairsRunOnAcrossRowEnds) {
  // Width 3: pixel 3 (the first of row 1) completes the pair begun by pixel 2.
  std::vector<Plane> in = {InputPlane(12, 2)};
  for (int i = 0; i < 6; ++i) {
    uint8_t* p = in[0].data() + 4 * i;
    p[0] = uint8_t(40 * i), p[1] = uint8_t(20 * i), p[2] = uint8_t(10 * i), p[3] = 255;  // B, G, R, A
  }
  std::vector<Plane> out = {OutputPlane(8, 2)};  // rows padded by two bytes
  Convert(&BGRA_8Bit_Interleaved_To_YUV422_8Bit_Interleaved, in, out, 3, 2);
  const V p2 = ReferenceI8(20, 40, 80), p3 = ReferenceI8(30, 60, 120);
  EXPECT_EQ(Bytes(out[0].row(0) + 4, 4), (V{p2[1], p2[0], kUnwritten, kUnwritten}));
  EXPECT_EQ(Bytes(out[0].row(1), 2), (V{p2[2], p3[0]}));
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
  Convert(&RGB_16Bit_555LE_Interleaved_To_YUV422_8Bit_Interleaved, words, out, 2, 1);
  EXPECT_EQ(Bytes(out[0].data(), 4), (V{128, 229, 128, 16}));

  // "p30g": planes G, B, R of 10-bit samples.
  std::vector<Plane> gbr = {InputPlane(4, 1, Words16LE({1020, 0})), InputPlane(4, 1, Words16LE({1020, 0})),
                            InputPlane(4, 1, Words16LE({1020, 1020}))};
  Convert(&GBRP_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved, gbr, out, 2, 1);
  EXPECT_EQ(Bytes(out[0].data(), 4), (V{128, 235, 128, ReferenceI8(255, 0, 0)[0]}));

  std::vector<Plane> planar = {InputPlane(4, 1, Words16LE({0xFF00, 0x0000})),
                               InputPlane(4, 1, Words16LE({0xFF00, 0x00FF})),
                               InputPlane(4, 1, Words16LE({0xFF00, 0x0000}))};
  Convert(&RGB_16Bit_Planar_To_YUV422_8Bit_Interleaved, planar, out, 2, 1);
  EXPECT_EQ(Bytes(out[0].data(), 4), (V{128, 235, 128, 16}));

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
