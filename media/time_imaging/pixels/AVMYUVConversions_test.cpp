/*
 * Checks pixel format conversions and colour fills against values worked out by hand on small
 * planes. A typical test builds input planes with chosen line sizes, runs a function through
 * Convert and compares selected bytes, where kUnwritten marks output that must stay untouched.
 * Several tests feed one conversion's output into another to check a round trip or a two-step
 * path. The fills are called directly on byte vectors, and the last test calls the functions from
 * the method name table directly with empty sizes. The tests share no state, so they can run in
 * any order.
 */
#include <gtest/gtest.h>

#include "media/time_imaging/pixels/AVMPixelConversionLists.h"
#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "testing/pixel_test_planes.h"

namespace {

using namespace avm_pixels_test;
using V = std::vector<uint8_t>;

// Five rows make two pairs that share a chroma row and a single row that has chroma row 2 to
// itself.
TEST(AVMYUVConversionsTest, Y420To2vuyRepeatsChromaRowsAndWritesAnOddLastRowAlone) {
  const int64_t w = 4, h = 5;
  // The luma and Cb lines are one byte longer than their samples, so stepping by the width instead
  // of the line size would pick up wrong bytes from the second row on.
  std::vector<Plane> in = {InputPlane(5, h), InputPlane(3, 3), InputPlane(2, 3)};
  for (int64_t r = 0; r < h; ++r)
    for (int64_t x = 0; x < w; ++x) in[0].row(r)[x] = uint8_t(10 * r + x);
  for (int64_t k = 0; k < 3; ++k) {
    in[1].row(k)[0] = uint8_t(100 + k), in[1].row(k)[1] = uint8_t(110 + k);
    in[2].row(k)[0] = uint8_t(200 + k), in[2].row(k)[1] = uint8_t(210 + k);
  }
  // The scalar and the vector function must both meet the same hand-made expectation, which a
  // comparison of one with the other could not show.
  for (auto function :
       {&Y420_8Bit_Planar_To_Y422_8Bit_Interleaved_x86_scalar, &YUVU420_8Bit_PlanarToYUVU422_8Bit_Interleaved_sse2}) {
    std::vector<Plane> out = {OutputPlane(12, h)};
    Convert(function, in, out, w, h);
    for (int64_t r = 0; r < h; ++r) {
      // Row 3 gives k = 1 and expects 101 30 201 31 111 32 211 33. The picture fills 8 of the 12
      // bytes in a line and the other 4 must keep the marker.
      const uint8_t k = uint8_t(r / 2);
      const V expected = {uint8_t(100 + k), uint8_t(10 * r),     uint8_t(200 + k), uint8_t(10 * r + 1),
                          uint8_t(110 + k), uint8_t(10 * r + 2), uint8_t(210 + k), uint8_t(10 * r + 3),
                          kUnwritten,       kUnwritten,          kUnwritten,       kUnwritten};
      EXPECT_EQ(Bytes(out[0].row(r), 12), expected) << "row " << r;
    }
  }
}

TEST(AVMYUVConversionsTest, To420BiPlanarTakesEvenRowsChromaAndIgnoresTheRange) {
  const int64_t w = 6, h = 3;  // one group of four pixels per row and one pair
  std::vector<Plane> in = {InputPlane(12, h)};
  // Each byte names its place, 16 times the row plus the column. Luma sits at the odd columns, so
  // row 1 yields 17, 19 and so on up to 27.
  for (int64_t r = 0; r < h; ++r)
    for (int64_t i = 0; i < 12; ++i) in[0].row(r)[i] = uint8_t(16 * r + i);
  std::vector<V> results;
  for (auto function :
       {&Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar, &Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_VideoRange,
        &Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_FullRange}) {
    // Three rows need two chroma rows, the second belonging to the unpaired last row. Both lines
    // are 8 bytes long for 6 bytes of samples, so the seventh byte shows whether a row was
    // overrun.
    std::vector<Plane> out = {OutputPlane(8, h), OutputPlane(8, 2)};
    Convert(function, in, out, w, h);
    EXPECT_EQ(Bytes(out[0].row(1), 7), (V{17, 19, 21, 23, 25, 27, kUnwritten}));
    EXPECT_EQ(Bytes(out[1].row(0), 7), (V{0, 2, 4, 6, 8, 10, kUnwritten}));
    EXPECT_EQ(Bytes(out[1].row(1), 4), (V{32, 34, 36, 38}));  // from row 2, not row 1
    // Luma and chroma buffers are joined whole, so the two comparisons after the loop also cover
    // the padding.
    results.push_back(out[0].bytes);
    results.back().insert(results.back().end(), out[1].bytes.begin(), out[1].bytes.end());
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

TEST(AVMYUVConversionsTest, To420BiPlanarAndBackHonourOutputLineSizes) {
  const int64_t w = 4, h = 3;
  std::vector<Plane> in = {InputPlane(8, h, V(24, 7)), InputPlane(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}),
                           InputPlane(4, 2, {11, 12, 13, 14, 15, 16, 17, 18})};
  // Output lines of 5 and 6 bytes are longer than the 4 written, so a function that packed its
  // rows would put row 1 in the wrong place.
  std::vector<Plane> biPlanar = {OutputPlane(5, h), OutputPlane(6, 2)};
  Convert(&YUV420_8Bit_Planar_To_Y420_8Bit_BiPlanar, in, biPlanar, w, h);
  EXPECT_EQ(Bytes(biPlanar[0].row(2), 5), (V{7, 7, 7, 7, kUnwritten}));
  // Chroma row 1 interleaves 5, 6 from the Cb plane with 15, 16 from the Cr plane, giving the
  // pairs 5 15 and 6 16.
  EXPECT_EQ(Bytes(biPlanar[1].row(1), 6), (V{5, 15, 6, 16, kUnwritten, kUnwritten}));

  std::vector<Plane> back = {InputPlane(5, h, biPlanar[0].bytes), InputPlane(6, 2)};
  std::memcpy(back[0].data(), biPlanar[0].data(), 15);
  // Twelve bytes are two whole lines of 6, padding included, so the line size given to the second
  // conversion still matches the data.
  std::memcpy(back[1].data(), biPlanar[1].data(), 12);
  std::vector<Plane> planar = {OutputPlane(4, h), OutputPlane(3, 2), OutputPlane(3, 2)};
  Convert(&YUV420_8Bit_BiPlanar_To_YUV420_8Bit_Planar, back, planar, w, h);
  EXPECT_EQ(Bytes(planar[0].row(2), 4), (V{7, 7, 7, 7}));
  EXPECT_EQ(Bytes(planar[1].row(1), 3), (V{5, 6, kUnwritten}));
  EXPECT_EQ(Bytes(planar[2].row(1), 3), (V{15, 16, kUnwritten}));
}

TEST(AVMYUVConversionsTest, To10BitPacksSixPixelsInFourWords) {
  // 255 becomes 1020; a group runs Cb0 Y0 Cr0 | Y1 Cb1 Y2 | Cr1 Y3 Cb2 | Y4 Cr2 Y5.
  const int64_t w = 6;
  // Numbering the samples 1 to 11 after the first makes any swap visible, and 255 shows that the
  // top value becomes 1020 rather than 1023.
  std::vector<Plane> in = {InputPlane(12, 1, {255, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})};
  std::vector<Plane> out = {OutputPlane(16, 1)};
  Convert(&YUV422_8Bit_Interleaved_To_YUV422_10Bit_Interleaved, in, out, w, 1);
  const uint8_t* p = out[0].data();
  // Each word holds three values at bits 0, 10 and 20. Here they are 255, 1 and 2, each times
  // four: 1020, 4 and 8.
  EXPECT_EQ(LE32(p), 1020u | (1u << 2) << 10 | (2u << 2) << 20);
  EXPECT_EQ(LE32(p + 4), (3u << 2) | (4u << 2) << 10 | (5u << 2) << 20);
  EXPECT_EQ(LE32(p + 12), (9u << 2) | (10u << 2) << 10 | (11u << 2) << 20);

  // 1920 pixels make 320 groups (5120 bytes); the rest of the line is left.
  std::vector<Plane> hd = {InputPlane(3840, 2)};
  // The line has 16 bytes beyond the 5120 that the picture needs.
  std::vector<Plane> hdOut = {OutputPlane(5136, 2)};
  Convert(&YUV422_8Bit_Interleaved_To_YUV422_10Bit_Interleaved, hd, hdOut, 1920, 2);
  // The window starts 4 bytes before the end of the picture, so it sees the last written word,
  // zero for zero input, and the first word of the padding.
  EXPECT_EQ(Bytes(hdOut[0].row(1) + 5116, 8), (V{0, 0, 0, 0, kUnwritten, kUnwritten, kUnwritten, kUnwritten}));

  // A width of 7 reads only the row: the last group repeats the last pixel.
  std::vector<Plane> odd = {InputPlane(14, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14})};
  // Seven pixels need two groups of six, hence 32 bytes per line.
  std::vector<Plane> oddOut = {OutputPlane(32, 2)};
  Convert(&YUV422_8Bit_Interleaved_To_YUV422_10Bit_Interleaved, odd, oddOut, 7, 2);
  const uint8_t* last = oddOut[0].data() + 16;
  // Pixel 6 has Cb 13 and Y 14, but the 14-byte row ends before its Cr. The neutral 128 takes that
  // place and is stored as 512.
  EXPECT_EQ(LE32(last), (13u << 2) | (14u << 2) << 10 | (128u << 2) << 20);
  // The next word goes on with Y1, Cb1 and Y2, all taken from pixel 6 again.
  EXPECT_EQ(LE32(last + 4), (14u << 2) | (13u << 2) << 10 | (14u << 2) << 20);
}

TEST(AVMYUVConversionsTest, P210ToV210FillsTheOutputLineWithinTheInputRows) {
  // Output line 3456 bytes (1280 pixels padded to 1296): 216 groups, reading
  // up to sample 1295 of rows that hold 1296 samples.
  const int64_t w = 1280;
  std::vector<Plane> in = {InputPlane(2592, 1), InputPlane(1296, 1), InputPlane(1296, 1)};
  for (int64_t x = 0; x < 1296; ++x) {
    // The sample is its own index modulo 1024, with the low byte first and the top two bits in the
    // second byte.
    in[0].data()[2 * x] = uint8_t(x), in[0].data()[2 * x + 1] = uint8_t((x >> 8) & 3);
  }
  for (int64_t x = 0; x < 648; ++x) in[1].data()[2 * x] = in[2].data()[2 * x] = 7;
  std::vector<Plane> out = {OutputPlane(3456, 1)};
  Convert(&YUV422_10Bit_PlanarLE_To_YUV422_10Bit_Interleaved, in, out, w, 1);
  // Group 215 is the last of the line and covers samples 1290 to 1295, well past the picture width
  // of 1280. It is filled because the output line has room for it and the input rows hold the
  // samples.
  const uint8_t* group = out[0].data() + 215 * 16;
  // The last luma value of a group sits at bit 20 of its fourth word. Sample 1295 was stored as
  // 1295 − 1024 = 271.
  EXPECT_EQ((LE32(group + 12) >> 20) & 0x3FF, 1295u & 0x3FF);  // sample 1295
  // Ten-bit input needs no scaling, so the 7 arrives unchanged.
  EXPECT_EQ(LE32(group) & 0x3FF, 7u);

  // Rows holding only the picture: the groups past it repeat the last sample.
  std::vector<Plane> tight = {InputPlane(2560, 2), InputPlane(1280, 2), InputPlane(1280, 2)};
  // Setting the low byte alone makes the last sample, 1279, hold 255.
  for (int64_t x = 0; x < 1280; ++x) tight[0].data()[2 * x] = uint8_t(x);
  std::vector<Plane> tightOut = {OutputPlane(3456, 2)};
  Convert(&YUV422_10Bit_PlanarLE_To_YUV422_10Bit_Interleaved, tight, tightOut, w, 2);
  // The output line still has 216 groups but the input row ends at sample 1279, so the last value
  // of group 215 must be that sample's 255.
  EXPECT_EQ((LE32(tightOut[0].data() + 215 * 16 + 12) >> 20) & 0x3FF, uint32_t(1279 & 0xFF));

  // Output line 5120: 320 groups.
  std::vector<Plane> hd = {InputPlane(3840, 1), InputPlane(1920, 1), InputPlane(1920, 1)};
  std::vector<Plane> hdOut = {OutputPlane(5120, 1)};
  Convert(&YUV422_10Bit_PlanarLE_To_YUV422_10Bit_Interleaved, hd, hdOut, 1920, 1);
  // The top byte of the final word shows that the last group was written, even though the input is
  // all zero.
  EXPECT_NE(hdOut[0].data()[5119], kUnwritten);
}

TEST(AVMYUVConversionsTest, DeepPlanarTo2vuyReducesAndAveragesChroma) {
  // "P410": chroma 1023 and 0 average to (255 + 0) >> 1; 3 and 3 give 0.
  std::vector<Plane> p410 = {InputPlane(8, 1, Words16LE({64, 1023, 940, 4})),
                             InputPlane(8, 1, Words16LE({1023, 0, 3, 3})),
                             InputPlane(8, 1, Words16LE({512, 512, 4, 8}))};
  std::vector<Plane> out = {OutputPlane(8, 1)};
  Convert(&YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved, p410, out, 4, 1);
  // Luma drops two bits: 64, 1023, 940 and 4 become 16, 255, 235 and 1. In the second pair Cr 4
  // and 8 reduce to 1 and 2, whose average rounds down to 1.
  EXPECT_EQ(Bytes(out[0].data(), 8), (V{127, 16, 128, 255, 0, 235, 1, 1}));

  std::vector<Plane> p412 = {InputPlane(4, 1, Words16LE({4095, 16})), InputPlane(4, 1, Words16LE({4095, 0})),
                             InputPlane(4, 1, Words16LE({2048, 2048}))};
  std::vector<Plane> out12 = {OutputPlane(4, 1)};
  Convert(&YUV444_12Bit_PlanarLE_To_UYUV422_8Bit_Interleaved, p412, out12, 2, 1);
  // Twelve-bit samples drop four bits: luma 4095 and 16 become 255 and 1. Cb averages 255 and 0 to
  // 127, and Cr stays 128.
  EXPECT_EQ(Bytes(out12[0].data(), 4), (V{127, 255, 128, 1}));

  std::vector<Plane> p210 = {InputPlane(4, 1, Words16LE({1023, 64})), InputPlane(2, 1, Words16LE({512})),
                             InputPlane(2, 1, Words16LE({4}))};
  std::vector<Plane> out10 = {OutputPlane(4, 1)};
  Convert(&YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved, p210, out10, 2, 1);
  // This source has one chroma sample per pair already, so 512 and 4 are reduced to 128 and 1
  // without averaging.
  EXPECT_EQ(Bytes(out10[0].data(), 4), (V{128, 255, 1, 16}));
}

TEST(AVMYUVConversionsTest, DepthsWidenTo16BitY416AsTheLayoutDefines) {
  // 10-bit 1023 → 65487, 512 → 32768; 12-bit 4095 → 65535.
  std::vector<Plane> p210 = {InputPlane(4, 1, Words16LE({1023, 512})), InputPlane(2, 1, Words16LE({512})),
                             InputPlane(2, 1, Words16LE({1023}))};
  std::vector<Plane> out = {OutputPlane(16, 1)};
  Convert(&YUV422_10Bit_PlanarLE_To_YUV4444_16Bit_Interleaved, p210, out, 2, 1);
  const uint8_t* p = out[0].data();
  EXPECT_EQ((V{uint8_t(LE16(p) >> 8), 0}), (V{255, 0}));
  // A pixel is four words in the order alpha, Y, Cb, Cr. A plain shift by 6 would turn 1023 into
  // 65472, so 65487 tells this widening from a shift.
  EXPECT_EQ(LE16(p + 2), 65487);
  EXPECT_EQ(LE16(p + 4), 32768);
  EXPECT_EQ(LE16(p + 6), 65487);
  // Byte 10 is the Y of the second pixel, after that pixel's alpha at byte 8.
  EXPECT_EQ(LE16(p + 10), 32768);

  std::vector<Plane> p412 = {InputPlane(2, 1, Words16LE({4095})), InputPlane(2, 1, Words16LE({0})),
                             InputPlane(2, 1, Words16LE({2048}))};
  std::vector<Plane> out12 = {OutputPlane(8, 1)};
  Convert(&YUV444_12Bit_PlanarLE_To_YUV4444_16Bit_Interleaved, p412, out12, 1, 1);
  EXPECT_EQ(LE16(out12[0].data()), 65535);
  // The 12-bit maximum reaches the full 16-bit maximum, while the 10-bit one above stops at 65487.
  EXPECT_EQ(LE16(out12[0].data() + 2), 65535);
  EXPECT_EQ(LE16(out12[0].data() + 6), 32768);

  // "v216" words are the 10-bit values shifted left by 6.
  std::vector<Plane> out216 = {OutputPlane(8, 1)};
  Convert(&YUV422_10Bit_PlanarLE_To_YUV422_16Bit_Interleaved, p210, out216, 2, 1);
  // The same p210 planes go in, but this layout starts with Cb and has no alpha. Luma 1023 becomes
  // 65472 here, not the 65487 expected above.
  EXPECT_EQ(LE16(out216[0].data()), 512 << 6);
  EXPECT_EQ(LE16(out216[0].data() + 2), uint16_t(1023 << 6));

  // 8-bit sources × 257.
  std::vector<Plane> vuy = {InputPlane(4, 1, {10, 20, 30, 40})};
  // The two functions have nearly the same name and must give the same bytes.
  for (auto function : {&YUV422_8Bit_Interleaved_To_YUV4444_16Bit_Interleaved,
                        &YUV422_8Bit_Interleaved_To_YUV4444_16_Bit_Interleaved}) {
    std::vector<Plane> wide = {OutputPlane(16, 1)};
    Convert(function, vuy, wide, 2, 1);
    // Multiplying by 257 repeats the byte, so 20 becomes 20 20. Both pixels carry the pair's Cb 10
    // and Cr 30, and alpha is full.
    EXPECT_EQ(Bytes(wide[0].data(), 16), (V{255, 255, 20, 20, 10, 10, 30, 30, 255, 255, 40, 40, 10, 10, 30, 30}));
  }
}

TEST(AVMYUVConversionsTest, P210ToV410WritesTenBitWordsPerPixel) {
  std::vector<Plane> in = {InputPlane(6, 1, Words16LE({100, 200, 300})), InputPlane(4, 1, Words16LE({512, 600})),
                           InputPlane(4, 1, Words16LE({1023, 0}))};
  std::vector<Plane> out = {OutputPlane(12, 1)};
  Convert(&YUV422_10Bit_PlanarLE_To_YUV444_10Bit_Interleaved, in, out, 3, 1);
  // Cb starts at bit 2, Y at bit 12 and Cr at bit 22, which leaves the lowest two bits zero.
  EXPECT_EQ(LE32(out[0].data()), (512u << 2) | (100u << 12) | (1023u << 22));
  EXPECT_EQ(LE32(out[0].data() + 4), (512u << 2) | (200u << 12) | (1023u << 22));
  // The third pixel has no partner and takes the second chroma sample, Cb 600 and Cr 0. The zero
  // Cr adds no term to the sum.
  EXPECT_EQ(LE32(out[0].data() + 8), (600u << 2) | (300u << 12));
}

TEST(AVMYUVConversionsTest, P411To2vuyWritesEveryPixelIntoFullRows) {
  const int64_t w = 1442;  // 360 groups and a last pair with chroma of its own
  std::vector<Plane> in = {InputPlane(w, 2, V(2 * w, 50)), InputPlane(361, 2, V(722, 60)),
                           InputPlane(361, 2, V(722, 70))};
  std::vector<Plane> out = {OutputPlane(2 * w, 2)};
  Convert(&YUV411_8Bit_PlanarLE_To_YUV422_8Bit_Interleaved, in, out, w, 2, false);
  // Byte 2872 is 12 bytes before the end of the row: the last two pairs' worth of the final full
  // group take 8 bytes, and the leftover pair takes the 4 that a loop over whole groups would
  // miss.
  EXPECT_EQ(Bytes(out[0].row(1) + 2872, 12), (V{60, 50, 70, 50, 60, 50, 70, 50, 60, 50, 70, 50}));
  EXPECT_EQ(Bytes(out[0].row(1), 4), (V{60, 50, 70, 50}));  // rows 2884 bytes apart
}

TEST(AVMYUVConversionsTest, PlanarCopyWithFlagYesLeavesTheOutput) {
  std::vector<Plane> in = {InputPlane(2, 2, {1, 2, 3, 4}), InputPlane(1, 1, {5}), InputPlane(1, 1, {6})};
  std::vector<Plane> out = {OutputPlane(3, 2), OutputPlane(2, 1), OutputPlane(2, 1)};
  // This call must come first, since both calls share the output planes and the second one fills
  // them. They differ just in the last argument.
  Convert(&YUV420_Planar_To_YUV420_Planar, in, out, 2, 2, true, true);
  EXPECT_EQ(out[0].data()[0], kUnwritten);
  Convert(&YUV420_Planar_To_YUV420_Planar, in, out, 2, 2, true, false);
  // The output line is 3 bytes for a width of 2, so the copy has to go row by row and leave the
  // third byte of each.
  EXPECT_EQ(Bytes(out[0].data(), 6), (V{1, 2, kUnwritten, 3, 4, kUnwritten}));
  EXPECT_EQ(out[2].data()[0], 6);
}

TEST(AVMYUVConversionsTest, PlaceholdersWriteNothing) {
  for (AVMPixelConversionFunction placeholder :
       {&YUV420_8Bit_Planar_To_YUV422_8Bit_Interleaved_2D_GPU, &YUV420_Interleaved_To_YUV420_Planar,
        &RGB_Planar_ToARGB_Interleaved}) {
    std::vector<Plane> in = {InputPlane(4, 2, V(8, 9)), InputPlane(2, 1, V(2, 5)), InputPlane(2, 1, V(2, 6))};
    std::vector<Plane> out = {OutputPlane(8, 2), OutputPlane(8, 2), OutputPlane(8, 2)};
    Convert(placeholder, in, out, 4, 2, false);
    // Sixteen bytes are the whole plane, two lines of 8.
    for (const Plane& plane : out) EXPECT_EQ(Bytes(plane.data(), 16), V(16, kUnwritten));
    // Doing nothing does not keep a function out of the name lookup.
    EXPECT_NE(AVMPixelConversionFunctionName(placeholder), nullptr);
  }
}

TEST(AVMYUVConversionsTest, Y416To2vuyAndPlanarRoundTrip) {
  std::vector<Plane> in = {
      InputPlane(16, 1, Words16LE({0xFFFF, 0x1234, 0x5678, 0x9ABC, 0x0102, 0xEE00, 0x0304, 0x0506}))};
  std::vector<Plane> vuy = {OutputPlane(4, 1)};
  Convert(&YUV4444_16Bit_Interleaved_To_YUV422_8Bit_Interleaved, in, vuy, 2, 1);
  // Each word keeps its high byte. Chroma comes from the first pixel alone: Cb 0x5678 gives 0x56,
  // where an average with the second pixel's 0x0304 would give 0x2C.
  EXPECT_EQ(Bytes(vuy[0].data(), 4), (V{0x56, 0x12, 0x9A, 0xEE}));

  // The planar form puts alpha last although it comes first in the interleaved pixel. Its line is
  // 6 bytes for 4 bytes of samples, unlike the other three.
  std::vector<Plane> planar = {OutputPlane(4, 1), OutputPlane(4, 1), OutputPlane(4, 1), OutputPlane(6, 1)};
  Convert(&YUV4444_16Bit_Interleaved_To_YUV4444_16Bit_Planar, in, planar, 2, 1);
  EXPECT_EQ(LE16(planar[3].data()), 0xFFFF);
  EXPECT_EQ(LE16(planar[0].data() + 2), 0xEE00);
  std::vector<Plane> back = {InputPlane(4, 1, Bytes(planar[0].data(), 4)), InputPlane(4, 1, Bytes(planar[1].data(), 4)),
                             InputPlane(4, 1, Bytes(planar[2].data(), 4)),
                             InputPlane(6, 1, Bytes(planar[3].data(), 6))};
  std::vector<Plane> interleaved = {OutputPlane(16, 1)};
  Convert(&YUV4444_16Bit_Planar_To_YUV4444_16Bit_Interleaved, back, interleaved, 2, 1);
  // All four words of both pixels must return bit for bit, so neither direction may round.
  EXPECT_EQ(Bytes(interleaved[0].data(), 16), Bytes(in[0].data(), 16));
}

TEST(AVMYUVConversionsTest, FillsPaintEveryPixel) {
  std::vector<uint8_t> plane(16, kUnwritten);
  const int32_t black[3] = {0, 128, 128};
  // The width of 4.9 counts as 4 pixels, and two rows of 8 bytes fill the buffer exactly. The
  // colour is given as Y, Cb, Cr but written as Cb Y Cr Y.
  FillPixelColorValuesForYUV422_8Bit_Image(plane.data(), black, 4.9, 2);
  EXPECT_EQ(Bytes(plane.data(), 16), (V{128, 0, 128, 0, 128, 0, 128, 0, 128, 0, 128, 0, 128, 0, 128, 0}));

  std::vector<uint8_t> argb(9, kUnwritten);
  const int32_t colour[4] = {255, 1, 2, 0x1FF};
  FillPixelColorValuesForARGB_8Bit_Image(argb.data(), colour, 2, 1);
  // Of 0x1FF the low byte is kept, which gives 255. The ninth byte lies past the two pixels and
  // must stay unwritten.
  EXPECT_EQ(argb, (V{255, 1, 2, 255, 255, 1, 2, 255, kUnwritten}));
  std::vector<uint8_t> wide(8);
  FillPixelColorValuesForARGB_16Bit_Image(wide.data(), colour, 1, 1);
  // Components go in unscaled with the high byte first, so 255 becomes 0 255 and 0x1FF becomes 1
  // 255.
  EXPECT_EQ(wide, (V{0, 255, 0, 1, 0, 2, 1, 255}));
  const int32_t yuva[4] = {0x1000, 0x2000, 0x3000, 0xFFFF};
  std::vector<uint8_t> y416(8);
  FillPixelColorValuesForYUV4444_16Bit_Image(y416.data(), yuva, 1, 1);
  // Alpha is last in the colour array but first in the pixel, and the words here are
  // little-endian.
  EXPECT_EQ(y416, Words16LE({0xFFFF, 0x1000, 0x2000, 0x3000}));
  std::vector<uint8_t> v216(8);
  FillPixelColorValuesForYUV422_16Bit_Image(v216.data(), yuva, 2, 1);
  // Two pixels share one Cb and one Cr, so Y appears twice and the alpha entry is not used.
  EXPECT_EQ(v216, Words16LE({0x2000, 0x1000, 0x3000, 0x1000}));
  // Nothing for empty or nonsensical sizes.
  FillPixelColorValuesForYUV422_8Bit_Image(nullptr, black, 4, 2);
  FillPixelColorValuesForYUV422_8Bit_Image(plane.data(), black, 0, 2);
  // No comparison follows the three calls, so returning normally is what they check.
  FillPixelColorValuesForYUV422_8Bit_Image(plane.data(), black, -3, 2);
}

TEST(AVMYUVConversionsTest, RepackingMembers) {
  // "2vuy" to "yuvs" over the whole line, padding included.
  std::vector<Plane> vuy = {InputPlane(8, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})};
  std::vector<Plane> yuvs = {OutputPlane(8, 2)};
  Convert(&Y422_8Bit_CbY0CrY1_Interleaved_To_Y422_8Bit_Y0CbY1Cr_Interleaved, vuy, yuvs, 2, 2);
  // A width of 2 covers 4 bytes, yet all 8 bytes of the line are swapped in pairs.
  EXPECT_EQ(Bytes(yuvs[0].row(1), 8), (V{10, 9, 12, 11, 14, 13, 16, 15}));

  // "2vuy" to "p442" and back.
  std::vector<Plane> planar = {OutputPlane(4, 2), OutputPlane(2, 2), OutputPlane(2, 2)};
  Convert(&YUV422_8Bit_Interleaved_To_YUV422_8Bit_Planar, vuy, planar, 4, 2);
  // The second input row is 9 to 16. Its even values are luma, and the odd ones alternate between
  // Cb 9, 13 and Cr 11, 15.
  EXPECT_EQ(Bytes(planar[0].row(1), 4), (V{10, 12, 14, 16}));
  EXPECT_EQ(Bytes(planar[1].row(1), 2), (V{9, 13}));
  EXPECT_EQ(Bytes(planar[2].row(1), 2), (V{11, 15}));
  std::vector<Plane> back = {InputPlane(4, 2, Bytes(planar[0].data(), 8)), InputPlane(2, 2, Bytes(planar[1].data(), 4)),
                             InputPlane(2, 2, Bytes(planar[2].data(), 4))};
  std::vector<Plane> again = {OutputPlane(8, 2)};
  Convert(&Y422_8Bit_Planar_To_Y422_8Bit_Interleaved, back, again, 4, 2);
  EXPECT_EQ(Bytes(again[0].data(), 16), Bytes(vuy[0].data(), 16));

  // 4:2:0 with alpha to Cb Y Cr A; chroma rows advance after odd rows.
  std::vector<Plane> alpha = {InputPlane(2, 3, {1, 2, 3, 4, 5, 6}), InputPlane(1, 2, {10, 11}),
                              InputPlane(1, 2, {20, 21}), InputPlane(2, 3, {30, 31, 32, 33, 34, 35})};
  std::vector<Plane> v408 = {OutputPlane(8, 3)};
  Convert(&YUV420_8Bit_Planar_Alpha_To_V408, alpha, v408, 2, 3);
  // Row 1 still uses chroma row 0, and the single sample 10 and 20 serves both pixels. Alpha comes
  // from its own full-size plane.
  EXPECT_EQ(Bytes(v408[0].row(1), 8), (V{10, 3, 20, 32, 10, 4, 20, 33}));
  EXPECT_EQ(Bytes(v408[0].row(2), 4), (V{11, 5, 21, 34}));

  // 4:1:0 to "2vuy": one chroma sample per four pixels and four rows.
  std::vector<Plane> y410 = {InputPlane(4, 5, V(20, 50)), InputPlane(1, 2, {1, 2}), InputPlane(1, 2, {3, 4})};
  std::vector<Plane> out410 = {OutputPlane(8, 5)};
  Convert(&Y410_8Bit_Planar_To_Y422_8Bit_Interleaved, y410, out410, 4, 5);
  EXPECT_EQ(Bytes(out410[0].row(3), 8), (V{1, 50, 3, 50, 1, 50, 3, 50}));
  // Row 4 is the first of a new group of four rows, so it moves on to chroma row 1 even though the
  // picture ends there.
  EXPECT_EQ(Bytes(out410[0].row(4), 4), (V{2, 50, 4, 50}));

  // The diagnostic 4:2:2 to 4:2:0 repack writes luma only.
  std::vector<Plane> luma = {InputPlane(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}), InputPlane(2, 2), InputPlane(2, 2)};
  std::vector<Plane> out420 = {OutputPlane(4, 2), OutputPlane(2, 1), OutputPlane(2, 1)};
  Convert(&Y422_8Bit_Planar_To_Y420_8Bit_Planar, luma, out420, 4, 2);
  // The row is no copy of input row 1, which holds 5 to 8. The 4 and the 8 are the last samples of
  // input rows 0 and 1.
  EXPECT_EQ(Bytes(out420[0].row(1), 4), (V{4, 4, 8, 8}));
  EXPECT_EQ(out420[1].data()[0], kUnwritten);
}

TEST(AVMYUVConversionsTest, EightBitSourcesToY416) {
  // "p411": the group's chroma for all four pixels.
  std::vector<Plane> p411 = {InputPlane(4, 1, {1, 2, 3, 4}), InputPlane(1, 1, {100}), InputPlane(1, 1, {200})};
  std::vector<Plane> out = {OutputPlane(32, 1)};
  Convert(&YUV411_8Bit_PlanarLE_To_YUV4444_16Bit_Interleaved, p411, out, 4, 1);
  // A pixel takes 8 bytes, so byte 24 starts the fourth and last pixel of the group.
  EXPECT_EQ(Bytes(out[0].data() + 24, 8), (V{255, 255, 4, 4, 100, 100, 200, 200}));

  std::vector<Plane> p442 = {InputPlane(2, 1, {1, 2}), InputPlane(1, 1, {100}), InputPlane(1, 1, {200})};
  std::vector<Plane> out442 = {OutputPlane(16, 1)};
  Convert(&YUV422_8Bit_PlanarLE_To_YUV4444_16Bit_Interleaved, p442, out442, 2, 1);
  EXPECT_EQ(Bytes(out442[0].data() + 8, 8), (V{255, 255, 2, 2, 100, 100, 200, 200}));

  // "y420" with an odd height: the last row takes chroma row 1.
  std::vector<Plane> y420 = {InputPlane(2, 3, {1, 2, 3, 4, 5, 6}), InputPlane(1, 2, {10, 11}),
                             InputPlane(1, 2, {20, 21})};
  std::vector<Plane> out420 = {OutputPlane(16, 3)};
  Convert(&YUV420_8Bit_Planar_To_YUV4444_16Bit_Interleaved, y420, out420, 2, 3);
  EXPECT_EQ(Bytes(out420[0].row(1), 8), (V{255, 255, 3, 3, 10, 10, 20, 20}));
  // Pixel 1 of row 2 has luma 6. Row 2 / 2 = 1 selects chroma 11 and 21.
  EXPECT_EQ(Bytes(out420[0].row(2) + 8, 8), (V{255, 255, 6, 6, 11, 11, 21, 21}));
}

TEST(AVMYUVConversionsTest, Y420ToV210GoesThrough2vuy) {
  const int64_t w = 6, h = 3;
  std::vector<Plane> y420 = {InputPlane(w, h), InputPlane(3, 2), InputPlane(3, 2)};
  for (int64_t i = 0; i < w * h; ++i) y420[0].bytes[size_t(i)] = uint8_t(i);
  for (int64_t i = 0; i < 6; ++i)
    y420[1].bytes[size_t(i)] = uint8_t(100 + i), y420[2].bytes[size_t(i)] = uint8_t(200 + i);
  std::vector<Plane> direct = {OutputPlane(16, h)};
  // The direct path is compared with the two explicit steps below, so a change in either step that
  // the direct path does not follow will show up here.
  Convert(&YUV420_8Bit_Planar_To_YUV422_10Bit_Interleaved, y420, direct, w, h);

  std::vector<Plane> vuy = {OutputPlane(2 * w, h)};
  Convert(&Y420_8Bit_Planar_To_Y422_8Bit_Interleaved_x86_scalar, y420, vuy, w, h);
  std::vector<Plane> staged = {InputPlane(2 * w, h, Bytes(vuy[0].data(), size_t(2 * w * h)))};
  std::vector<Plane> twoSteps = {OutputPlane(16, h)};
  Convert(&YUV422_8Bit_Interleaved_To_YUV422_10Bit_Interleaved, staged, twoSteps, w, h);
  EXPECT_EQ(direct[0].bytes, twoSteps[0].bytes);
  // Comparing the two paths would miss a mistake made in both, so one value is checked by hand:
  // row 2 starts with Cb sample 3, which is 103, stored as 412.
  EXPECT_EQ(LE32(direct[0].row(2)) & 0x3FF, uint32_t(103 << 2));  // chroma row 1
}

// The last pixel of an odd width must carry its own samples through the
// temporary "2vuy" picture, Cr included: the result equals "2vuy" to "v210"
// of the same picture in whole pairs, built here sample by sample.
TEST(AVMYUVConversionsTest, Y420ToV210AtOddSizesEqualsTheSame2vuyPicture) {
  // Both sizes are odd in width and height. The small one ends in a new group with one pixel, the
  // large one in the fifth pixel of a group.
  for (auto [w, h] : {std::pair<int64_t, int64_t>{7, 5}, {1919, 1079}}) {
    const int64_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::vector<Plane> y420 = {InputPlane(w, h), InputPlane(cw, ch), InputPlane(cw, ch)};
    for (size_t i = 0; i < y420[0].bytes.size(); ++i) y420[0].bytes[i] = uint8_t(16 + i * 7 % 220);
    for (size_t i = 0; i < y420[1].bytes.size(); ++i) {
      // Different steps for Cb and Cr make a swap of the two planes visible, and neither pattern
      // exceeds 229, so no value wraps.
      y420[1].bytes[i] = uint8_t(40 + i * 3 % 180);
      y420[2].bytes[i] = uint8_t(60 + i * 5 % 170);
    }
    const int64_t outLine = (w + 5) / 6 * 16;
    std::vector<Plane> direct = {OutputPlane(outLine, h)};
    Convert(&YUV420_8Bit_Planar_To_YUV422_10Bit_Interleaved, y420, direct, w, h);

    // The row has room for whole pairs: 16 bytes at width 7, where 7 pixels alone would need 14.
    std::vector<Plane> vuy = {InputPlane(cw * 4, h)};
    for (int64_t r = 0; r < h; ++r) {
      for (int64_t x = 0; x < w; ++x) {
        // Even pixels carry Cb and odd ones Cr, both taken from the pair's sample x / 2.
        vuy[0].row(r)[2 * x] = y420[(x & 1) ? 2 : 1].row(r / 2)[x / 2];
        vuy[0].row(r)[2 * x + 1] = y420[0].row(r)[x];
      }
      // This slot exists because both widths are odd. With an even width, index 2 * w would
      // already lie outside the row.
      vuy[0].row(r)[2 * w] = y420[2].row(r / 2)[w / 2];  // the last pixel's own Cr
      vuy[0].row(r)[2 * w + 1] = y420[0].row(r)[w - 1];
    }
    std::vector<Plane> viaTwoVuy = {OutputPlane(outLine, h)};
    // The width stays odd while the line holds the extra slot, so the last pixel's Cr is there to
    // be read, unlike in the 14-byte rows tested earlier.
    Convert(&YUV422_8Bit_Interleaved_To_YUV422_10Bit_Interleaved, vuy, viaTwoVuy, w, h);
    ASSERT_EQ(direct[0].bytes, viaTwoVuy[0].bytes) << "width " << w;

    // The last pixel's own Y and its pair's Cb, at their places in the last
    // group (values in the group's order Cb0 Y0 Cr0 Y1 …, three per word).
    const int64_t last = w - 1, group = last / 6, k = last % 6;
    // Width 7 gives group 1 and k = 0, width 1919 gives group 319 and k = 4. For k = 4 the luma
    // index is 9, word 3 at bit 0, and the Cb index is 8, word 2 at bit 20.
    auto value = [&](int64_t r, int64_t index) {
      return LE32(direct[0].row(r) + 16 * group + 4 * (index / 3)) >> (10 * (index % 3)) & 0x3FF;
    };
    for (int64_t r = 0; r < h; ++r) {
      ASSERT_EQ(value(r, 2 * k + 1), uint32_t(y420[0].row(r)[last]) << 2) << "row " << r;
      // Index 2 * k is a Cb place because k is even whenever the width is odd. For an odd k it
      // would hold Cr.
      ASSERT_EQ(value(r, 2 * k), uint32_t(y420[1].row(r / 2)[last / 2]) << 2) << "row " << r;
    }
  }
}

// Every conversion function leaves every plane untouched for a zero or
// negative width or height.
TEST(AVMYUVConversionsTest, EmptyImagesConvertNothing) {
  // Four planes are supplied whatever the function needs, so one setup serves the whole table.
  std::vector<std::vector<uint8_t>> inBytes(4, std::vector<uint8_t>(256, 0x5A));
  std::vector<std::vector<uint8_t>> outBytes(4, std::vector<uint8_t>(256, kUnwritten));
  const void* inPlanes[4] = {inBytes[0].data(), inBytes[1].data(), inBytes[2].data(), inBytes[3].data()};
  void* outPlanes[4] = {outBytes[0].data(), outBytes[1].data(), outBytes[2].data(), outBytes[3].data()};
  const uint64_t sizes[4] = {16, 16, 16, 16};
  for (const AVMPixelConversionMethodName& entry : AVMPixelConversionMethodNames()) {
    // The sizes are unsigned, so −1 arrives as 2^64 − 1. A function that tested it for zero
    // without reading it as signed would take it for a huge picture.
    for (auto [w, h] : {std::pair<uint64_t, uint64_t>{0, 4}, {4, 0}, {0, 0}, {uint64_t(-1), 4}, {4, uint64_t(-3)}}) {
      AVMPixelConversionEssence essence{inPlanes, sizes, outPlanes, sizes, w, h, 2};
      entry.function(&essence, false, nullptr);
      entry.function(&essence, true, nullptr);
      for (int i = 0; i < 4; ++i) {
        // The check comes after both flag values have run, so a failure names the function and
        // plane but not which of the two calls wrote.
        ASSERT_EQ(outBytes[size_t(i)], std::vector<uint8_t>(256, kUnwritten)) << entry.name << " plane " << i;
        ASSERT_EQ(inBytes[size_t(i)], std::vector<uint8_t>(256, 0x5A)) << entry.name << " input plane " << i;
      }
    }
  }
}

}  // namespace
