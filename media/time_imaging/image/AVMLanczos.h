// The Lanczos-3 kernel and the two resize passes shared by AVMImage's own
// resize and AVMImageResampler. Four components per pixel (A, R, G, B or
// A, Y', Cb, Cr), resized independently; accumulators and weight sums in
// double precision.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// sinc(t) = sin(t) ÷ t, with the series 1 + t² · (t² ÷ 120 − 1/6) near 0. The
// bound and the factor 1/6 are single-precision constants widened to double.
inline double AVMLanczosSinc(double t) {
  constexpr double kBound = static_cast<double>(0.01f);
  constexpr double kSixth = static_cast<double>(1.0f / 6.0f);
  if (t > -kBound && t < kBound) return 1.0 + t * t * (t * t / 120.0 - kSixth);
  return std::sin(t) / t;
}

// L(x) = sinc(πx) · sinc(πx ÷ 3) for x < 3, else 0; weights whose magnitude is
// below 1.25e-5 (single precision) count as exactly 0.
inline double AVMLanczos3Weight(double x) {
  if (x >= 3.0) return 0.0;
  constexpr double kPi = 3.141592653589793;
  const double weight = AVMLanczosSinc(kPi * x) * AVMLanczosSinc(kPi * x / 3.0);
  if (std::fabs(weight) < static_cast<double>(1.25e-5f)) return 0.0;
  return weight;
}

// The taps of one output sample: source positions first … first + count − 1
// (at most five) with their weights.
struct AVMLanczosTaps {
  int64_t first = 0;
  int count = 0;
  double weights[5] = {0, 0, 0, 0, 0};
};

// Taps of every output position of one axis. The centre of output i is
// i × ratio with no half-pixel offset (output 0 sits on source 0); taps are
// ⌊centre⌋ − 2 … ⌊centre⌋ + 2, skipping positions outside the source.
inline std::vector<AVMLanczosTaps> AVMLanczosTapsForAxis(uint64_t sourceSize, uint64_t outputSize, double ratio) {
  std::vector<AVMLanczosTaps> taps(outputSize);
  for (uint64_t i = 0; i < outputSize; ++i) {
    const double centre = static_cast<double>(i) * ratio;
    const int64_t n = static_cast<int64_t>(centre);
    AVMLanczosTaps& t = taps[i];
    t.first = -1;
    for (int64_t p = n - 2; p <= n + 2; ++p) {
      if (p < 0 || p >= static_cast<int64_t>(sourceSize)) continue;
      if (t.first < 0) t.first = p;
      t.weights[t.count++] = AVMLanczos3Weight(centre - static_cast<double>(p));
    }
    if (t.first < 0) t.first = 0;
  }
  return taps;
}

// Sample encodings of the three resizable layouts.
enum class AVMLanczosEncoding { kBytes, kLittleEndianWords, kBigEndianWords };

struct AVMLanczosBytes {
  using Value = uint8_t;
  static constexpr AVMLanczosEncoding kEncoding = AVMLanczosEncoding::kBytes;
  static constexpr double kMaximum = 255.0;
  static constexpr size_t kBytes = 1;
  static uint32_t load(const uint8_t* p) { return p[0]; }
  static void store(uint8_t* p, uint32_t v) { p[0] = static_cast<uint8_t>(v); }
};
struct AVMLanczosLittleEndianWords {
  using Value = uint16_t;
  static constexpr AVMLanczosEncoding kEncoding = AVMLanczosEncoding::kLittleEndianWords;
  static constexpr double kMaximum = 65535.0;
  static constexpr size_t kBytes = 2;
  static uint32_t load(const uint8_t* p) { return static_cast<uint32_t>(p[0] | (p[1] << 8)); }
  static void store(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
};
struct AVMLanczosBigEndianWords {
  using Value = uint16_t;
  static constexpr AVMLanczosEncoding kEncoding = AVMLanczosEncoding::kBigEndianWords;
  static constexpr double kMaximum = 65535.0;
  static constexpr size_t kBytes = 2;
  static uint32_t load(const uint8_t* p) { return static_cast<uint32_t>((p[0] << 8) | p[1]); }
  static void store(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v & 0xFF);
  }
};

// accumulator ÷ sum, limited to 0 … maximum, truncated toward zero.
inline uint32_t AVMLanczosStoreValue(double accumulator, double sum, double maximum) {
  if (sum == 0.0) return 0;
  double value = accumulator / sum;
  if (value > maximum) value = maximum;
  if (!(value >= 0.0)) value = 0.0;
  return static_cast<uint32_t>(value);
}

// Resizes a picture of four components per pixel: a horizontal pass gives
// intermediate rows of output width (each value stored as the truncated
// integer), then a vertical pass gives the output. For every output value
// the products weight × sample are added up in tap order, taps of weight 0
// adding nothing, and the result is AVMLanczosStoreValue of the sum and the
// weight sum. Strides are in bytes. The intermediate rows are made as the
// output rows need them, in a few cached rows, and the inner loops run four
// components at a time.
void AVMLanczosResizePicture(AVMLanczosEncoding encoding, const uint8_t* source, size_t sourceStride,
                             uint64_t sourceHeight, uint8_t* output, size_t outputStride,
                             const std::vector<AVMLanczosTaps>& columns, const std::vector<AVMLanczosTaps>& rows);

// The same with the vector form chosen by the caller: the portable form runs
// where the processor lacks the vector units (tests run both).
void AVMLanczosResizePictureWith(bool vectorUnits, AVMLanczosEncoding encoding, const uint8_t* source,
                                 size_t sourceStride, uint64_t sourceHeight, uint8_t* output, size_t outputStride,
                                 const std::vector<AVMLanczosTaps>& columns, const std::vector<AVMLanczosTaps>& rows);

template <class Encoding>
void AVMLanczosResize(const uint8_t* source, size_t sourceStride, uint64_t sourceHeight, uint8_t* output,
                      size_t outputStride, const std::vector<AVMLanczosTaps>& columns,
                      const std::vector<AVMLanczosTaps>& rows) {
  AVMLanczosResizePicture(Encoding::kEncoding, source, sourceStride, sourceHeight, output, outputStride, columns, rows);
}
