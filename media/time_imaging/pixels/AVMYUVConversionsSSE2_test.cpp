// The vector variants must write exactly the bytes of their scalar twins.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "media/time_imaging/pixels/AVMPixelConversions.h"

namespace {

// Each fraction rounds up on its own, so odd sizes keep a sample for the leftover pixels: the
// shape {1, 2, 2} at 7 × 3 gives 4 bytes per row and 2 rows.
struct PlaneShape {
  int64_t bytesPerPixelNumerator;  // row bytes = ceil(width × numerator / denominator)
  int64_t bytesPerPixelDenominator;
  int64_t rowsDivisor;  // rows = ceil(height / divisor)
};

// Compare walks input in plane order, so the shapes must stand in the order in which both
// functions read their planes.
struct Twin {
  const char* name;
  AVMPixelConversionFunction vector;
  AVMPixelConversionFunction scalar;
  std::vector<PlaneShape> input;
  int64_t outputBytesPerPixel;
};

int64_t RowBytes(const PlaneShape& s, int64_t w) {
  return (w * s.bytesPerPixelNumerator + s.bytesPerPixelDenominator - 1) / s.bytesPerPixelDenominator;
}
int64_t Rows(const PlaneShape& s, int64_t h) { return (h + s.rowsDivisor - 1) / s.rowsDivisor; }
int64_t RoundUp16(int64_t v) { return (v + 15) / 16 * 16; }

const Twin kTwins[] = {
    {"y420",
     &YUVU420_8Bit_PlanarToYUVU422_8Bit_Interleaved_sse2,
     &Y420_8Bit_Planar_To_Y422_8Bit_Interleaved_x86_scalar,
     {{1, 1, 1}, {1, 2, 2}, {1, 2, 2}},
     2},
    {"p442",
     &Y422_8Bit_Planar_To_UYUV422_8Bit_Interleaved_SSE2,
     &Y422_8Bit_Planar_To_Y422_8Bit_Interleaved,
     {{1, 1, 1}, {1, 2, 1}, {1, 2, 1}},
     2},
    {"P410",
     &YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved_SSE2,
     &YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved,
     {{2, 1, 1}, {2, 1, 1}, {2, 1, 1}},
     2},
    {"P210",
     &YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved_UYVY_SSE2,
     &YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved,
     {{2, 1, 1}, {1, 1, 1}, {1, 1, 1}},
     2},
    {"p411",
     &YUV411_8Bit_PlanarLE_To_YUV422_8Bit_Interleaved_SSE2,
     &YUV411_8Bit_PlanarLE_To_YUV422_8Bit_Interleaved,
     {{1, 1, 1}, {1, 4, 1}, {1, 4, 1}},
     2},
    {"r48p",
     &RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved_SSE2,
     &RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved,
     {{2, 1, 1}, {2, 1, 1}, {2, 1, 1}},
     4},
};

// Runs both functions on one random image and compares the whole output
// buffers, padding and guard bytes included.
void Compare(const Twin& twin, int64_t width, int64_t height, int64_t misalign, bool lineSizesOf16,
             std::mt19937& random) {
  // Growing storage moves the inner vectors without moving their heap buffers, so the pointers
  // already kept in planes stay valid.
  std::vector<std::vector<uint8_t>> storage;
  std::vector<const void*> planes;
  std::vector<uint64_t> lineSizes;
  for (size_t p = 0; p < twin.input.size(); ++p) {
    const PlaneShape& shape = twin.input[p];
    int64_t stride = RowBytes(shape, width);
    // The luma plane of "p442" takes the vector path only when packed.
    const bool packedLuma = twin.vector == &Y422_8Bit_Planar_To_UYUV422_8Bit_Interleaved_SSE2 && p == 0;
    // Odd planes get 16 bytes more than even ones, so the line sizes of neighbouring planes
    // differ. At width 5 the first chroma plane of "y420" has 3 bytes per row and a line size of
    // 16 + 16 = 32.
    if (lineSizesOf16) {
      stride = packedLuma ? stride : RoundUp16(stride) + 16 * (p % 2);
    } else {
      stride += 8;  // a multiple of 8 but not of 16 when the row is
    }
    // The misalign bytes are added once, in front of the first row, so the buffer ends exactly
    // where the last line does.
    storage.emplace_back(size_t(stride * Rows(shape, height) + misalign));
    for (uint8_t& byte : storage.back()) byte = uint8_t(random());
    planes.push_back(storage.back().data() + misalign);
    lineSizes.push_back(uint64_t(stride));
  }
  // At least 16 bytes of padding follow each output row. Of the 64 extra bytes 32 lie before the
  // picture, which leaves at least 26 behind it when misalign is 6.
  const int64_t outStride = RoundUp16(twin.outputBytesPerPixel * width) + 16;
  const size_t outSize = size_t(outStride * height + 64);
  std::vector<uint8_t> expected(outSize, 0x5A), actual(outSize, 0x5A);
  const uint64_t outLineSizes[1] = {uint64_t(outStride)};
  void* expectedPlanes[1] = {expected.data() + 32 + misalign};
  void* actualPlanes[1] = {actual.data() + 32 + misalign};
  AVMPixelConversionEssence essence{planes.data(),
                                    lineSizes.data(),
                                    expectedPlanes,
                                    outLineSizes,
                                    uint64_t(width),
                                    uint64_t(height),
                                    kAVMPixelConversionBytesPerPixelUnset};
  twin.scalar(&essence, false, nullptr);
  // Swapping just the output pointer keeps the input bytes, sizes and line sizes the same for both
  // runs.
  essence.outputPlanes = actualPlanes;
  twin.vector(&essence, true, nullptr);
  // A failed ASSERT returns from Compare alone, which is why the test asks HasFatalFailure after
  // each call.
  ASSERT_EQ(expected, actual) << twin.name << " width " << width << " height " << height << " misalign " << misalign
                              << (lineSizesOf16 ? " vector path" : " fallback");
}

// The fixed seed repeats the same images in each run. A width up to 70 takes 3 × 3 + 1 comparisons
// and a larger one 3 + 1, so a twin gets 70 × 10 + 3 × 4 = 712.
TEST(AVMPixelConversionSSE2Test, VectorVariantsMatchTheirScalarTwins) {
  std::mt19937 random(20261221);
  std::vector<int64_t> widths;
  for (int64_t w = 1; w <= 70; ++w) widths.push_back(w);
  widths.insert(widths.end(), {720, 1920, 1922});
  for (const Twin& twin : kTwins) {
    for (int64_t width : widths) {
      for (int64_t misalign : {0, 1, 6}) {
        for (int64_t height : {1, 3, 4}) {
          if (width > 70 && height != 3) continue;
          Compare(twin, width, height, misalign, true, random);
          if (HasFatalFailure()) return;
        }
      }
      Compare(twin, width, 3, 2, false, random);
      if (HasFatalFailure()) return;
    }
  }
}

}  // namespace
