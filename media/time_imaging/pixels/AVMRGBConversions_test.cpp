/*
 * Runs the RGB to RGB conversions on images of one or two pixels and compares the output bytes
 * with values worked out by hand. Most cases go through Convert, which takes the function, the
 * planes on both sides and the image size; the last block builds the essence record itself because
 * it has to look at bytesPerPixel between calls. Rows are padded where strides matter, so that a
 * wrong row distance or a write past the last pixel shows up in the comparison.
 */
#include <gtest/gtest.h>

#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "testing/pixel_test_planes.h"

namespace {

using namespace avm_pixels_test;
using V = std::vector<uint8_t>;

TEST(AVMRGBConversionsTest, InterleavedReorderingAndWidening) {
  // One pixel in and one pixel out. The sizes of the two vectors also serve as the bytes per
  // pixel, so each must hold exactly one whole pixel.
  struct Case {
    const char* name;
    AVMPixelConversionFunction function;
    V input;
    V expected;
  };
  const Case cases[] = {
      {"24 to 32", &RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved, {10, 20, 30}, {255, 10, 20, 30}},
      {"24 to 32 gpu", &RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved_1D_GPU, {10, 20, 30}, {255, 10, 20, 30}},
      {"BGRA to 32", &BGRA_8Bit_Interleaved_To_ARGB_8Bit_Interleaved, {30, 20, 10, 255}, {255, 10, 20, 30}},
      {"RGBA to 32", &RGBA_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved, {10, 20, 30, 40}, {40, 10, 20, 30}},
      {"32 to RGBA", &ARGB_8Bit_Interleaved_TO_RGBA_8Bit_Interleaved, {40, 10, 20, 30}, {10, 20, 30, 40}},
      {"RGBA to b64a",
       &RGBA_8Bit_Interleaved_TO_ARGB_16Bit_Interleaved,
       {10, 20, 30, 255},
       Words16BE({65535, 2570, 5140, 7710})},
      {"32 to b64a",
       &ARGB_8Bit_Interleaved_TO_ARGB_64Bit_Interleaved,
       {255, 10, 20, 30},
       Words16BE({65535, 2570, 5140, 7710})},
      {"24 to b64a",
       &RGB_8Bit_Interleaved_TO_ARGB_16Bit_Interleaved,
       {10, 20, 30},
       Words16BE({65535, 2570, 5140, 7710})},
      {"r55p to 32", &RGB555_Interleaved_To_RGB_8Bit_Interleaved, Words16LE({0x7C00}), {255, 248, 0, 0}},
      {"b64a to rgba64be", &ARGB_64Bit_Interleaved_To_RGBA_64Bit_Interleaved,
       Words16BE({0xFFFF, 0x8000, 0x00FF, 0x1234}), Words16BE({0x8000, 0x00FF, 0x1234, 0xFFFF})},
      {"b64a to 32",
       &ARGB_64Bit_Interleaved_To_ARGB_32Bit_Interleaved,
       Words16BE({0xFFFF, 0x8000, 0x00FF, 0x1234}),
       {255, 128, 0, 18}},
      {"24BG to 24", &BGR_24Bit_Interleaved_To_RGB_24Bit_Interleaved, {1, 2, 3}, {3, 2, 1}},
      {"b48r to b64a",
       &RGB_48Bit_Interleaved_To_ARGB_64Bit_Interleaved,
       {1, 2, 3, 4, 5, 6},
       {255, 255, 1, 2, 3, 4, 5, 6}},
      {"byte swap 32", &RGB_32Bit_Interleaved_SE_To_RGB_32Bit_BE_Interleaved, {1, 2, 3, 4}, {4, 3, 2, 1}},
      {"byte swap 16", &RGB_16Bit_LE_Interleaved_To_RGB_16Bit_BE_Interleaved, {1, 2}, {2, 1}},
      {"copy 32", &RGB_32Bit_Interleaved_BE_To_RGB_32Bit_BE_Interleaved, {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    // Two pixels per row, two rows, padded rows on both sides.
    const int64_t inPixel = int64_t(c.input.size()), outPixel = int64_t(c.expected.size());
    // Six extra bytes per row make the stride differ from the packed row. The number is even, so
    // the "r55p" case, whose line size is rounded down to even, keeps its full stride of 10.
    std::vector<Plane> in = {InputPlane(2 * inPixel + 6, 2)};
    for (int r = 0; r < 2; ++r)
      for (int x = 0; x < 2; ++x) std::memcpy(in[0].row(r) + x * inPixel, c.input.data(), size_t(inPixel));
    std::vector<Plane> out = {OutputPlane(2 * outPixel + 3, 2)};
    Convert(c.function, in, out, 2, 2);
    for (int r = 0; r < 2; ++r) {
      // The expected row is the pixel twice, then three bytes that still hold kUnwritten: the
      // conversion may not touch the output's padding.
      V expectedRow = c.expected;
      expectedRow.insert(expectedRow.end(), c.expected.begin(), c.expected.end());
      expectedRow.insert(expectedRow.end(), 3, kUnwritten);
      EXPECT_EQ(Bytes(out[0].row(r), size_t(2 * outPixel + 3)), expectedRow) << c.name << " row " << r;
    }
  }
}

TEST(AVMRGBConversionsTest, PlanarSixteenBitSources) {
  std::vector<Plane> in = {InputPlane(2, 1, Words16LE({0xABCD})), InputPlane(2, 1, Words16LE({0x1234})),
                           InputPlane(2, 1, Words16LE({0xFFFF}))};
  for (bool flag : {false, true}) {  // YES goes through the GPU slot, here its CPU twin
    std::vector<Plane> out = {OutputPlane(4, 1)};
    // The same bytes are expected for both flag values. Samples are little-endian words, so the
    // high byte kept from 0xABCD is the second one in memory.
    Convert(&RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved, in, out, 1, 1, true, flag);
    EXPECT_EQ(Bytes(out[0].data(), 4), (V{255, 0xAB, 0x12, 0xFF}));
  }
  std::vector<Plane> space = {OutputPlane(8, 1)};
  Convert(&RGB_48Bit_Planar_To_ARGB_32Bit_In_ARGB_64BitSpace_Interleaved, in, space, 1, 1);
  EXPECT_EQ(Bytes(space[0].data(), 8), Words16LE({65535, 0xAB, 0x12, 0xFF}));

  // Shifted right by 4 the samples are 0xFFF, 0x000 and 0x123. With alpha 0xFFF in front, the
  // twelve hex digits FFF FFF 000 123 are cut into the words 0xFFFF, 0xFF00 and 0x0123.
  std::vector<Plane> twelve = {InputPlane(2, 1, Words16LE({0xFFF0})), InputPlane(2, 1, Words16LE({0x0000})),
                               InputPlane(2, 1, Words16LE({0x1230}))};
  std::vector<Plane> packed = {OutputPlane(6, 1)};
  Convert(&RGB_48Bit_Planar_To_ARGB_48Bit_Interleaved, twelve, packed, 1, 1);
  EXPECT_EQ(Bytes(packed[0].data(), 6), Words16LE({0xFFFF, 0xFF00, 0x0123}));
}

TEST(AVMRGBConversionsTest, RowCopies) {
  // Without output line sizes, 32 to 32 keeps the input's line size.
  std::vector<Plane> in = {InputPlane(12, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 9, 9, 9, 10, 11, 12, 13, 14, 15, 16, 17})};
  std::vector<Plane> out = {OutputPlane(12, 2)};
  // The final false leaves out the output line sizes, so the output takes over the stride of 12
  // and the image is copied as one block of 12 + 8 = 20 bytes.
  Convert(&ARGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved, in, out, 2, 2, false);
  EXPECT_EQ(Bytes(out[0].row(1), 8), (V{10, 11, 12, 13, 14, 15, 16, 17}));
  // Here the output has its own line size of 8. The strides differ, so the copy goes row by row
  // and the input's padding is left out.
  std::vector<Plane> tight = {OutputPlane(8, 2)};
  Convert(&ARGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved, in, tight, 2, 2);
  EXPECT_EQ(Bytes(tight[0].row(1), 8), (V{10, 11, 12, 13, 14, 15, 16, 17}));

  // "b48r" with an input line size of 0: rows 6 × width bytes apart.
  std::vector<Plane> b48r = {InputPlane(6, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})};
  // A line size of 0 is smaller than the 6 bytes a row needs, so the packed distance is used and
  // the second row starts at byte 7. Taken literally, 0 would convert the first row twice.
  b48r[0].stride = 0;
  std::vector<Plane> b64a = {OutputPlane(8, 2)};
  Convert(&RGB_48Bit_Interleaved_To_ARGB_64Bit_Interleaved, b48r, b64a, 1, 2);
  EXPECT_EQ(Bytes(b64a[0].row(1), 8), (V{255, 255, 7, 8, 9, 10, 11, 12}));

  // The copier takes its bytes per pixel from the record; the 24- and 16-bit
  // copiers set it there.
  std::vector<Plane> rgb = {InputPlane(6, 1, {1, 2, 3, 4, 5, 6})};
  std::vector<Plane> copy = {OutputPlane(6, 1)};
  const void* inPlanes[1] = {rgb[0].data()};
  void* outPlanes[1] = {copy[0].data()};
  const uint64_t sizes[1] = {6};
  // Width 2 and height 1 with line sizes of 6 bytes: a full row at 3 bytes per pixel. The same
  // record is passed to all three calls below, so their order matters.
  AVMPixelConversionEssence essence{inPlanes, sizes, outPlanes, sizes, 2, 1, kAVMPixelConversionBytesPerPixelUnset};
  RGB_Interleaved_To_RGB_Interleaved(&essence, false, nullptr);
  EXPECT_EQ(copy[0].data()[0], kUnwritten);  // unset: nothing copied
  RGB_24Bit_Interleaved_To_RGB_24Bit_Interleaved(&essence, false, nullptr);
  EXPECT_EQ(essence.bytesPerPixel, 3u);
  EXPECT_EQ(Bytes(copy[0].data(), 6), (V{1, 2, 3, 4, 5, 6}));
  // Copies only 2 × 2 = 4 bytes, which the output already holds from the 24-bit copy. What this
  // call shows is that the 3 left in the record is replaced by 2.
  RGB_16Bit_Interleaved_To_RGB_16Bit_Interleaved(&essence, false, nullptr);
  EXPECT_EQ(essence.bytesPerPixel, 2u);
  EXPECT_TRUE(copy[0].guardsIntact());
}

}  // namespace
