/*
 * Checks the colour formulas against fixed integer results and the record maker field by field.
 * Each formula case goes through one helper that takes the function as a pointer, so the 8-bit and
 * 16-bit formulas share the same comparison in both directions. The expected values are exact, so
 * a change from truncation to rounding would fail.
 */
#include "media/time_imaging/pixels/AVMPixelConversionEssence.h"

#include <gtest/gtest.h>

namespace {

// Three channels in the argument order of a formula: red, green, blue or y, cb, cr.
struct Triple {
  int a, b, c;
};

void ExpectFormula(AVMColorFormulaFunction formula, Triple in, Triple expected) {
  // -1 lies outside both output ranges, so a result the formula never writes shows up as a
  // mismatch.
  Triple out{-1, -1, -1};
  formula(in.a, in.b, in.c, &out.a, &out.b, &out.c);
  EXPECT_EQ(out.a, expected.a) << in.a << "," << in.b << "," << in.c;
  EXPECT_EQ(out.b, expected.b) << in.a << "," << in.b << "," << in.c;
  EXPECT_EQ(out.c, expected.c) << in.a << "," << in.b << "," << in.c;
}

TEST(AVMColorFormulaTest, EightBitFloatingBothWays) {
  ExpectFormula(EightBitRGB_ToEightBitYUV_HQ, {255, 255, 255}, {255, 127, 127});
  ExpectFormula(EightBitRGB_ToEightBitYUV_HQ, {0, 0, 0}, {0, 128, 128});
  // Cb comes to about 84.97 and is cut to 84; rounding would give 85.
  ExpectFormula(EightBitRGB_ToEightBitYUV_HQ, {255, 0, 0}, {76, 84, 255});
  ExpectFormula(EightBitYUV_To_EightBitRGB_HQ, {235, 128, 128}, {235, 235, 235});
  // G (−46.6) and B (−226.8) are clamped to 0.
  ExpectFormula(EightBitYUV_To_EightBitRGB_HQ, {0, 0, 255}, {178, 0, 0});
  ExpectFormula(EightBitYUV_To_EightBitRGB_HQ, {255, 255, 255}, {255, 120, 255});
}

TEST(AVMColorFormulaTest, SixteenBitBothWays) {
  // The weighted sum of white falls just below 65535.
  ExpectFormula(SixteenBit_RGB_To_SixteenBit_YUV, {65535, 65535, 65535}, {65534, 32702, 32748});
  ExpectFormula(SixteenBit_RGB_To_SixteenBit_YUV, {0, 0, 0}, {0, 32768, 32768});
  ExpectFormula(SixteenBit_YUV444toSixteenBit_RGB, {65535, 32768, 32768}, {65535, 65535, 65535});
  // Out-of-range results are limited to the 16-bit range instead of wrapping:
  // a red of −45941 is 0, not 19595; one of 111474 is 65535, not 45938.
  ExpectFormula(SixteenBit_YUV444toSixteenBit_RGB, {0, 32768, 0}, {0, 23396, 0});
  ExpectFormula(SixteenBit_YUV444toSixteenBit_RGB, {65535, 65535, 65535}, {65535, 30868, 65535});
}

TEST(AVMColorFormulaTest, Rec709ClampAndEssenceMake) {
  EXPECT_EQ(clampedToRec709(0), 16);
  EXPECT_EQ(clampedToRec709(100), 100);
  EXPECT_EQ(clampedToRec709(300), 235);

  // The planes themselves may be null here, because the maker stores the array addresses and reads
  // nothing through them.
  const void* in[1] = {nullptr};
  uint64_t inSizes[1] = {7};
  void* out[1] = {nullptr};
  AVMPixelConversionEssence essence;
  EXPECT_EQ(
      AVMPixelConversionEssenceMake(&essence, in, inSizes, out, nullptr, 3, 5, kAVMPixelConversionBytesPerPixelUnset),
      &essence);
  EXPECT_EQ(essence.inputPlanes, in);
  EXPECT_EQ(essence.inputLineSizes, inSizes);
  EXPECT_EQ(essence.outputPlanes, out);
  EXPECT_EQ(essence.outputLineSizes, nullptr);
  EXPECT_EQ(essence.imageWidth, 3u);
  EXPECT_EQ(essence.imageHeight, 5u);
  EXPECT_EQ(essence.bytesPerPixel, uint64_t(INT64_MAX));
}

}  // namespace
