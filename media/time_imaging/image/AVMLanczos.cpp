// The two Lanczos-3 passes. The results are those of the plain loops (each
// product added in tap order in double precision, divided by the weight sum,
// limited and truncated); only the order of the work over the picture
// changes: intermediate rows are made when the first output row needs them
// and kept in a small ring, and four components are worked on at once.
// Vector lanes hold separate components, so no sum is reordered.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "media/time_imaging/image/AVMLanczos.h"

namespace {

// The taps of weight other than 0 of every output position of one axis, in
// tap order, with their weight sums added up in the same order.
struct PreparedAxis {
  std::vector<uint32_t> begin;  // output i uses entries begin[i] … begin[i + 1] − 1
  std::vector<int64_t> positions;
  std::vector<double> weights;
  std::vector<double> sums;
  int64_t end = 0;  // one past the largest position used
};

PreparedAxis Prepare(const std::vector<AVMLanczosTaps>& taps) {
  PreparedAxis axis;
  axis.begin.reserve(taps.size() + 1);
  axis.sums.reserve(taps.size());
  for (const AVMLanczosTaps& t : taps) {
    axis.begin.push_back(static_cast<uint32_t>(axis.positions.size()));
    double sum = 0;
    for (int k = 0; k < t.count && k < 5; ++k) {
      const double w = t.weights[k];
      if (w == 0.0) continue;
      axis.positions.push_back(t.first + k);
      axis.weights.push_back(w);
      axis.end = std::max(axis.end, t.first + k + 1);
      sum += w;
    }
    axis.sums.push_back(sum);
  }
  axis.begin.push_back(static_cast<uint32_t>(axis.positions.size()));
  return axis;
}

double Maximum(AVMLanczosEncoding encoding) {
  return encoding == AVMLanczosEncoding::kBytes ? AVMLanczosBytes::kMaximum : AVMLanczosLittleEndianWords::kMaximum;
}

// One source row as doubles, four per pixel, for `pixels` pixels.
void LoadRow(AVMLanczosEncoding encoding, const uint8_t* row, int64_t pixels, double* out) {
  const int64_t values = 4 * pixels;
  switch (encoding) {
    case AVMLanczosEncoding::kBytes:
      for (int64_t i = 0; i < values; ++i) out[i] = AVMLanczosBytes::load(row + i);
      break;
    case AVMLanczosEncoding::kLittleEndianWords:
      for (int64_t i = 0; i < values; ++i) out[i] = AVMLanczosLittleEndianWords::load(row + 2 * i);
      break;
    case AVMLanczosEncoding::kBigEndianWords:
      for (int64_t i = 0; i < values; ++i) out[i] = AVMLanczosBigEndianWords::load(row + 2 * i);
      break;
  }
}

void StoreValues(AVMLanczosEncoding encoding, const uint32_t* values, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    switch (encoding) {
      case AVMLanczosEncoding::kBytes:
        AVMLanczosBytes::store(out + i, values[i]);
        break;
      case AVMLanczosEncoding::kLittleEndianWords:
        AVMLanczosLittleEndianWords::store(out + 2 * i, values[i]);
        break;
      case AVMLanczosEncoding::kBigEndianWords:
        AVMLanczosBigEndianWords::store(out + 2 * i, values[i]);
        break;
    }
  }
}

// Portable passes: the same operations one value at a time.
struct Portable {
  static void horizontal(const double* source, const PreparedAxis& columns, double maximum, double* out) {
    for (size_t j = 0; j < columns.sums.size(); ++j) {
      double accumulators[4] = {0, 0, 0, 0};
      for (uint32_t t = columns.begin[j]; t < columns.begin[j + 1]; ++t) {
        const double w = columns.weights[t];
        const double* pixel = source + 4 * columns.positions[t];
        for (int k = 0; k < 4; ++k) accumulators[k] += w * pixel[k];
      }
      for (int k = 0; k < 4; ++k) out[4 * j + k] = AVMLanczosStoreValue(accumulators[k], columns.sums[j], maximum);
    }
  }

  static void vertical(const double* const* rows, const double* weights, size_t taps, double sum, size_t values,
                       double maximum, AVMLanczosEncoding encoding, uint8_t* out) {
    uint32_t block[64];
    for (size_t c = 0; c < values; c += 64) {
      const size_t n = std::min<size_t>(64, values - c);
      for (size_t i = 0; i < n; ++i) {
        double accumulator = 0;
        for (size_t t = 0; t < taps; ++t) accumulator += weights[t] * rows[t][c + i];
        block[i] = AVMLanczosStoreValue(accumulator, sum, maximum);
      }
      StoreValues(encoding, block, n, out + c * (encoding == AVMLanczosEncoding::kBytes ? 1 : 2));
    }
  }
};

// Four output values of one vertical step: products in tap order, then the
// limited, truncated quotient as 32-bit integers.
struct Vertical {
  const double* const* rows;
  size_t taps;
  double w[5];
  double sum, maximum;
  __attribute__((target("avx2")))
  Vertical(const double* const* r, const double* weights, size_t count, double s, double m)
      : rows(r), taps(count), w{}, sum(s), maximum(m) {
    for (size_t t = 0; t < taps; ++t) w[t] = weights[t];
  }
  __attribute__((target("avx2"))) __m128i quotient(size_t c) const {
    __m256d accumulator = _mm256_setzero_pd();
    for (size_t t = 0; t < taps; ++t) {
      accumulator = _mm256_add_pd(accumulator, _mm256_mul_pd(_mm256_set1_pd(w[t]), _mm256_loadu_pd(rows[t] + c)));
    }
    const __m256d value = _mm256_max_pd(
        _mm256_min_pd(_mm256_div_pd(accumulator, _mm256_set1_pd(sum)), _mm256_set1_pd(maximum)), _mm256_setzero_pd());
    return _mm256_cvttpd_epi32(value);
  }
};

// The same passes with four doubles per vector. min and max limit the
// quotient exactly as the comparisons of AVMLanczosStoreValue do, and
// rounding toward zero of a value in 0 … 65535 is its truncation.
struct Wide {
  __attribute__((target("avx2"))) static void horizontal(const double* source, const PreparedAxis& columns,
                                                         double maximum, double* out) {
    const __m256d zero = _mm256_setzero_pd(), limit = _mm256_set1_pd(maximum);
    for (size_t j = 0; j < columns.sums.size(); ++j) {
      const double sum = columns.sums[j];
      if (sum == 0.0) {
        _mm256_storeu_pd(out + 4 * j, zero);
        continue;
      }
      __m256d accumulator = zero;
      for (uint32_t t = columns.begin[j]; t < columns.begin[j + 1]; ++t) {
        const __m256d pixel = _mm256_loadu_pd(source + 4 * columns.positions[t]);
        accumulator = _mm256_add_pd(accumulator, _mm256_mul_pd(_mm256_set1_pd(columns.weights[t]), pixel));
      }
      __m256d value = _mm256_div_pd(accumulator, _mm256_set1_pd(sum));
      value = _mm256_max_pd(_mm256_min_pd(value, limit), zero);
      _mm256_storeu_pd(out + 4 * j, _mm256_round_pd(value, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
    }
  }

  __attribute__((target("avx2"))) static void vertical(const double* const* rows, const double* weights, size_t taps,
                                                       double sum, size_t values, double maximum,
                                                       AVMLanczosEncoding encoding, uint8_t* out) {
    if (sum == 0.0 || taps > 5) {
      Portable::vertical(rows, weights, taps, sum, values, maximum, encoding, out);
      return;
    }
    const Vertical v(rows, weights, taps, sum, maximum);
    size_t c = 0;
    switch (encoding) {
      case AVMLanczosEncoding::kBytes:
        for (; c + 16 <= values; c += 16) {
          const __m128i low = _mm_packus_epi32(v.quotient(c), v.quotient(c + 4));
          const __m128i high = _mm_packus_epi32(v.quotient(c + 8), v.quotient(c + 12));
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_packus_epi16(low, high));
        }
        break;
      case AVMLanczosEncoding::kLittleEndianWords:
      case AVMLanczosEncoding::kBigEndianWords:
        for (; c + 8 <= values; c += 8) {
          __m128i words = _mm_packus_epi32(v.quotient(c), v.quotient(c + 4));
          if (encoding == AVMLanczosEncoding::kBigEndianWords) {
            words = _mm_or_si128(_mm_slli_epi16(words, 8), _mm_srli_epi16(words, 8));
          }
          _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * c), words);
        }
        break;
    }
    if (c < values) {
      const double* rest[5];
      for (size_t t = 0; t < taps; ++t) rest[t] = rows[t] + c;
      Portable::vertical(rest, weights, taps, sum, values - c, maximum, encoding,
                         out + c * (encoding == AVMLanczosEncoding::kBytes ? 1 : 2));
    }
  }
};

template <class Passes>
void Resize(AVMLanczosEncoding encoding, const uint8_t* source, size_t sourceStride, uint64_t sourceHeight,
            uint8_t* output, size_t outputStride, const std::vector<AVMLanczosTaps>& columnTaps,
            const std::vector<AVMLanczosTaps>& rowTaps) {
  const PreparedAxis columns = Prepare(columnTaps);
  const PreparedAxis rows = Prepare(rowTaps);
  const size_t values = 4 * columnTaps.size();
  const double maximum = Maximum(encoding);
  // Five consecutive source rows at most feed one output row, and the rows
  // needed only move down: eight ring slots never drop a row still needed.
  constexpr size_t kSlots = 8;
  std::vector<double> sourceRow(static_cast<size_t>(4 * columns.end) + 4);
  std::vector<double> ring(kSlots * values);
  std::array<int64_t, kSlots> slotRow;
  slotRow.fill(-1);
  auto intermediateRow = [&](int64_t y) -> const double* {
    const size_t slot = static_cast<size_t>(y) % kSlots;
    double* row = ring.data() + slot * values;
    if (slotRow[slot] != y) {
      LoadRow(encoding, source + static_cast<size_t>(y) * sourceStride, columns.end, sourceRow.data());
      Passes::horizontal(sourceRow.data(), columns, maximum, row);
      slotRow[slot] = y;
    }
    return row;
  };
  const size_t bytesPerValue = encoding == AVMLanczosEncoding::kBytes ? 1 : 2;
  for (size_t i = 0; i < rowTaps.size(); ++i) {
    const double* taps[5];
    double weights[5];
    size_t count = 0;
    for (uint32_t t = rows.begin[i]; t < rows.begin[i + 1] && count < 5; ++t) {
      if (rows.positions[t] < 0 || static_cast<uint64_t>(rows.positions[t]) >= sourceHeight) continue;
      taps[count] = intermediateRow(rows.positions[t]);
      weights[count++] = rows.weights[t];
    }
    uint8_t* out = output + i * outputStride;
    if (count == 0) {
      std::memset(out, 0, values * bytesPerValue);
      continue;
    }
    Passes::vertical(taps, weights, count, rows.sums[i], values, maximum, encoding, out);
  }
}

}  // namespace

void AVMLanczosResizePictureWith(bool vectorUnits, AVMLanczosEncoding encoding, const uint8_t* source,
                                 size_t sourceStride, uint64_t sourceHeight, uint8_t* output, size_t outputStride,
                                 const std::vector<AVMLanczosTaps>& columns, const std::vector<AVMLanczosTaps>& rows) {
  if (vectorUnits) {
    Resize<Wide>(encoding, source, sourceStride, sourceHeight, output, outputStride, columns, rows);
  } else {
    Resize<Portable>(encoding, source, sourceStride, sourceHeight, output, outputStride, columns, rows);
  }
}

void AVMLanczosResizePicture(AVMLanczosEncoding encoding, const uint8_t* source, size_t sourceStride,
                             uint64_t sourceHeight, uint8_t* output, size_t outputStride,
                             const std::vector<AVMLanczosTaps>& columns, const std::vector<AVMLanczosTaps>& rows) {
  static const bool vectorUnits = __builtin_cpu_supports("avx2");
  AVMLanczosResizePictureWith(vectorUnits, encoding, source, sourceStride, sourceHeight, output, outputStride, columns,
                              rows);
}
