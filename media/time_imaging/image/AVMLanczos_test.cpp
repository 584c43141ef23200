/*
 * Checks that AVMLanczosResizePictureWith writes exactly the bytes of a plain two-pass resize kept
 * here. For each geometry and sample encoding, ExpectSameAsReference fills a padded source,
 * derives one list of taps per axis and hands the same taps to both resizes, so a difference can
 * only come from the passes. The tested function runs once with vector units and once without.
 */
#include "media/time_imaging/image/AVMLanczos.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The resize as first written (a whole intermediate picture, one value at a
// time): the output of the faster passes must stay identical to it.
template <class Encoding>
void ReferenceResize(const uint8_t* source, size_t sourceStride, uint64_t sourceHeight, uint8_t* output,
                     size_t outputStride, const std::vector<AVMLanczosTaps>& columns,
                     const std::vector<AVMLanczosTaps>& rows) {
  const size_t outputWidth = columns.size();
  const size_t pixelBytes = 4 * Encoding::kBytes;
  // One row per source row, because columns are resized first. The values are whole numbers, so
  // the rounding between the two passes is part of the expected output; keeping doubles here would
  // change the result.
  std::vector<uint32_t> intermediate(outputWidth * 4 * sourceHeight);
  for (uint64_t y = 0; y < sourceHeight; ++y) {
    const uint8_t* row = source + y * sourceStride;
    uint32_t* out = intermediate.data() + y * outputWidth * 4;
    for (size_t j = 0; j < outputWidth; ++j) {
      const AVMLanczosTaps& taps = columns[j];
      double accumulators[4] = {0, 0, 0, 0};
      double sum = 0;
      for (int t = 0; t < taps.count; ++t) {
        const double w = taps.weights[t];
        // A zero weight would change neither the accumulators nor the sum, so its pixel is not
        // read at all.
        if (w == 0.0) continue;
        const uint8_t* pixel = row + static_cast<size_t>(taps.first + t) * pixelBytes;
        for (int k = 0; k < 4; ++k) accumulators[k] += w * Encoding::load(pixel + k * Encoding::kBytes);
        sum += w;
      }
      for (int k = 0; k < 4; ++k) out[j * 4 + k] = AVMLanczosStoreValue(accumulators[k], sum, Encoding::kMaximum);
    }
  }
  std::vector<double> accumulators(outputWidth * 4);
  for (size_t i = 0; i < rows.size(); ++i) {
    const AVMLanczosTaps& taps = rows[i];
    std::fill(accumulators.begin(), accumulators.end(), 0.0);
    double sum = 0;
    for (int t = 0; t < taps.count; ++t) {
      const double w = taps.weights[t];
      if (w == 0.0) continue;
      const uint32_t* in = intermediate.data() + static_cast<size_t>(taps.first + t) * outputWidth * 4;
      // Going a whole row at a time still adds each sample's taps in tap order. That order
      // matters: floating-point addition is not associative, and another order could change the
      // last bit.
      for (size_t c = 0; c < outputWidth * 4; ++c) accumulators[c] += w * in[c];
      sum += w;
    }
    uint8_t* out = output + i * outputStride;
    for (size_t c = 0; c < outputWidth * 4; ++c) {
      Encoding::store(out + c * Encoding::kBytes, AVMLanczosStoreValue(accumulators[c], sum, Encoding::kMaximum));
    }
  }
}

template <class Encoding>
void ExpectSameAsReference(uint64_t width, uint64_t height, uint64_t outWidth, uint64_t outHeight, bool smooth) {
  const size_t pixelBytes = 4 * Encoding::kBytes;
  const size_t stride = width * pixelBytes + 24;  // padded rows
  std::vector<uint8_t> source(stride * height);
  // The seed depends only on the widths, so a failing case gets the same noise on every run.
  std::mt19937 random(unsigned(width * 31 + outWidth));
  for (size_t y = 0; y < height; ++y) {
    // With byte samples the smooth pattern makes pixel 0 of row 0 all 255 and pixel 1 (bytes 4 to
    // 7) 250, 250, 4, 250. The padding bytes stay zero.
    for (size_t i = 0; i < width * pixelBytes; ++i) {
      // Noise, or gradients whose values sit near the limits, so both the
      // clamping and the ordinary quotients are exercised.
      source[y * stride + i] = smooth ? uint8_t((i / pixelBytes + y) % 7 == 0 ? 255
                                                : i % 3                       ? 250
                                                                              : 4)
                                      : uint8_t(random());
    }
  }
  // The last argument is source pixels per output pixel: 1.5 for 1920 to 1280, below 1 when
  // enlarging.
  const auto columns = AVMLanczosTapsForAxis(width, outWidth, double(width) / double(outWidth));
  const auto rows = AVMLanczosTapsForAxis(height, outHeight, double(height) / double(outHeight));
  const size_t outStride = outWidth * pixelBytes + 8;
  // Both outputs start with the same filler, and the comparison covers the 8 padding bytes of each
  // row, so a pass that writes past its row fails too.
  std::vector<uint8_t> expected(outStride * outHeight, 0xEE);
  ReferenceResize<Encoding>(source.data(), stride, height, expected.data(), outStride, columns, rows);
  for (bool vectorUnits : {true, false}) {
    if (vectorUnits && !__builtin_cpu_supports("avx2")) continue;
    std::vector<uint8_t> actual(outStride * outHeight, 0xEE);
    AVMLanczosResizePictureWith(vectorUnits, Encoding::kEncoding, source.data(), stride, height, actual.data(),
                                outStride, columns, rows);
    // A failed assertion leaves only this helper; the test goes on with the next encoding or
    // geometry.
    ASSERT_EQ(actual, expected) << width << "x" << height << " to " << outWidth << "x" << outHeight
                                << (vectorUnits ? " vector" : " portable");
  }
}

TEST(AVMLanczos, FastPassesGiveTheReferenceOutputBitForBit) {
  // Mostly reductions, with one enlargement (10x10 to 17x13), two unchanged sizes and small odd
  // widths. 1920x1080 to 720x486 scales the axes differently, by about 2.67 and 2.22.
  const struct {
    uint64_t width, height, outWidth, outHeight;
  } geometries[] = {{1920, 1080, 1280, 720}, {1920, 1080, 720, 486}, {90, 50, 60, 33}, {7, 5, 3, 2},
                    {10, 10, 17, 13},        {1, 1, 1, 1},           {5, 3, 5, 3},     {33, 17, 31, 16}};
  for (const auto& g : geometries) {
    for (bool smooth : {false, true}) {
      ExpectSameAsReference<AVMLanczosBytes>(g.width, g.height, g.outWidth, g.outHeight, smooth);
      ExpectSameAsReference<AVMLanczosLittleEndianWords>(g.width, g.height, g.outWidth, g.outHeight, smooth);
      ExpectSameAsReference<AVMLanczosBigEndianWords>(g.width, g.height, g.outWidth, g.outHeight, smooth);
    }
  }
}

}  // namespace
