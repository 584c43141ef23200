/*
 * Converts or copies planar audio samples from one word format to another, one function for each
 * pair of formats. The public functions hand their per-sample arithmetic to ForEachSample or their
 * word size to CopyPlanes; the packed 24-bit writer has its own loop. Floating-point input is
 * scaled by a power of two or by 32767, usually after clamping to [-1, 1], and then cut to an
 * integer. No state is shared and nothing is allocated, so the caller's planes must be large
 * enough for the output words.
 */
#include "media/assets_io/model/AVMAudioSampleWords.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Runs convert on each sample of each plane. A null plane pointer on either side skips that plane
// and leaves its output as it was, while the other planes are still processed.
template <class In, class Out, class Convert>
void ForEachSample(const void* const* input, int32_t samples, void* const* output, int32_t planes, Convert convert) {
  if (samples <= 0 || planes <= 0 || !input || !output) return;
  for (int32_t plane = 0; plane < planes; ++plane) {
    const In* in = static_cast<const In*>(input[plane]);
    Out* out = static_cast<Out*>(output[plane]);
    if (!in || !out) continue;
    for (int32_t i = 0; i < samples; ++i) out[i] = convert(in[i]);
  }
}

void CopyPlanes(const void* const* input, int32_t samples, void* const* output, int32_t planes, size_t bytesPerSample) {
  if (samples <= 0 || planes <= 0 || !input || !output) return;
  for (int32_t plane = 0; plane < planes; ++plane) {
    if (input[plane] && output[plane]) {
      // memmove, so an input and output plane may overlap or be the same memory.
      std::memmove(output[plane], input[plane], size_t(samples) * bytesPerSample);
    }
  }
}

// Truncation toward zero that saturates at the integer's limits; NaN is 0.
template <class Int, class Real>
Int SaturatingTruncate(Real value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // The 16-bit limit fits a float exactly, so for that type upper is 32767 itself.
  constexpr Real upper = Real(std::numeric_limits<Int>::max());  // rounds up to 2^(n-1)
  constexpr Real lower = Real(std::numeric_limits<Int>::min());
  // The comparison includes equality because the rounded limit may not fit: for float to 32 bits
  // upper is 2147483648, one more than the largest integer, and casting it would be undefined.
  if (value >= upper) return std::numeric_limits<Int>::max();
  if (value <= lower) return std::numeric_limits<Int>::min();
  return static_cast<Int>(value);
}

// Clamp to [-1, 1] with the comparison in double, back in 32-bit float.
float ClampUnit(float sample) {
  double value = sample;
  if (value > 1.0) value = 1.0;
  if (value < -1.0) value = -1.0;
  return static_cast<float>(value);
}

// Powers of two are exact in floating point, so scaling by them adds no rounding error.
constexpr float kTwoTo31 = 2147483648.0f;
constexpr double kTwoTo63 = 9223372036854775808.0;

// Returns 64 bits so that full scale needs no saturation: 1.0 gives 2147483648, which a signed
// 32-bit word cannot hold. The callers pick out low bits, and saturating would change those from
// all zeros to all ones.
int64_t ScaledTo31Bits(float sample) {
  const float scaled = ClampUnit(sample) * kTwoTo31;
  return std::isnan(scaled) ? 0 : static_cast<int64_t>(scaled);
}

}  // namespace

bool AVMAudioWordBasicDescriptionsAreEqual(const AVMAudioWordBasicDescription& a,
                                           const AVMAudioWordBasicDescription& b) noexcept {
  // Padding counts: a 24-bit sample in a 32-bit word, {2, 0, 4, 8}, differs from a full 32-bit
  // integer, {2, 0, 4, 0}, in that field alone.
  return a.kind == b.kind && a.reserved == b.reserved && a.bytesPerWord == b.bytesPerWord &&
         a.bitsOfPadding == b.bitsOfPadding;
}

void AVM_Audio_Copy_32BitSignedInteger_Audio(const void* const* input, int32_t samples, void* const* output,
                                             int32_t planes) {
  CopyPlanes(input, samples, output, planes, 4);
}

void AVM_Audio_Copy_16BitSignedInteger_Audio(const void* const* input, int32_t samples, void* const* output,
                                             int32_t planes) {
  CopyPlanes(input, samples, output, planes, 2);
}

void AVM_Audio_Copy_8BitUnsignedInteger_Audio(const void* const* input, int32_t samples, void* const* output,
                                              int32_t planes) {
  CopyPlanes(input, samples, output, planes, 1);
}

void AVM_Audio_64BitDouble_To_64BitSignedInteger(const void* const* input, int32_t samples, void* const* output,
                                                 int32_t planes) {
  ForEachSample<double, int64_t>(input, samples, output, planes, [](double x) {
    if (x > 1.0) x = 1.0;
    if (x < -1.0) x = -1.0;
    // 1.0 scales to 2^63, one beyond the largest value, and saturates; -1.0 lands exactly on the
    // smallest.
    return SaturatingTruncate<int64_t>(x * kTwoTo63);
  });
}

void AVM_Audio_32BitPadded16BitFloat_To_32BitSignedInteger(const void* const* input, int32_t samples,
                                                           void* const* output, int32_t planes) {
  ForEachSample<float, int32_t>(input, samples, output, planes, [](float x) {
    // No clamping of the input: only the top 16 bits of the scaled word count.
    const int32_t word = SaturatingTruncate<int32_t>(x * kTwoTo31);
    const int32_t top = word >> 16;
    // Dividing by 32767 lets the largest top half reach full scale: 1.0 gives 32767, then 2^31,
    // which saturates to 2147483647.
    return SaturatingTruncate<int32_t>(static_cast<float>(top) / 32767.0f * kTwoTo31);
  });
}

void AVM_Audio_32BitFloat_To_32BitSignedInteger(const void* const* input, int32_t samples, void* const* output,
                                                int32_t planes) {
  ForEachSample<float, int32_t>(input, samples, output, planes,
                                [](float x) { return SaturatingTruncate<int32_t>(ClampUnit(x) * kTwoTo31); });
}

void AVM_Audio_32BitFloat_To_16BitSignedInteger(const void* const* input, int32_t samples, void* const* output,
                                                int32_t planes) {
  // The scale is 32767 in both directions, so -1.0 becomes -32767 and -32768 is never produced.
  // 0.5 gives 16383.5, cut to 16383.
  ForEachSample<float, int16_t>(input, samples, output, planes,
                                [](float x) { return SaturatingTruncate<int16_t>(ClampUnit(x) * 32767.0f); });
}

void AVM_Audio_32Bit_Signed_Integer_To_Signed_24Bit_Clamped_32Bit_FloatingPoint(const void* const* input,
                                                                                int32_t samples, void* const* output,
                                                                                int32_t planes) {
  ForEachSample<int32_t, float>(input, samples, output, planes, [](int32_t x) {
    constexpr int32_t m = kAVMAudioMaxSigned24BitValue;
    // Values outside 0...m (negative ones included) keep their low 23 bits, negated.
    const int32_t v = (x >= 0 && x <= m) ? x : -(x & m);
    return static_cast<float>(double(v) / double(m));
  });
}

void AVM_Audio_24Bit_Padded_32Bit_Float_To_Temp(const void* const* input, int32_t samples, void* const* output,
                                                int32_t planes) {
  ForEachSample<float, float>(input, samples, output, planes, [](float x) {
    const int64_t y = ScaledTo31Bits(x);
    // Bits 0 to 22 of the scaled word give the magnitude and bit 23 the sign; higher bits are
    // ignored. 1/1024 scales to 0x200000 and gives about 0.25, while 1/256 scales to 0x800000 and
    // gives negative zero.
    const double magnitude = double(y & 0x7FFFFF) / 8388607.0;
    return static_cast<float>((y & 0x800000) ? -magnitude : magnitude);
  });
}

// Has its own loop because each input float fills four output bytes, which ForEachSample cannot
// express. An output plane therefore needs 4 × samples bytes.
void AVM_Audio_32Bit_Float_To_24Bit_Signed_And_Padded_Integer_As_4xUInt8_32Bit_Word(const void* const* input,
                                                                                    int32_t samples,
                                                                                    void* const* output,
                                                                                    int32_t planes) {
  if (samples <= 0 || planes <= 0 || !input || !output) return;
  for (int32_t plane = 0; plane < planes; ++plane) {
    const float* in = static_cast<const float*>(input[plane]);
    uint8_t* out = static_cast<uint8_t*>(output[plane]);
    if (!in || !out) continue;
    for (int32_t i = 0; i < samples; ++i) {
      // Unsigned, so that the shifts and byte casts below work on the plain two's complement bits
      // of negative samples.
      const uint64_t y = static_cast<uint64_t>(ScaledTo31Bits(in[i]));
      // Lowest byte first on every host: 0x200000 is stored as 00 00 20 00.
      out[4 * i + 0] = uint8_t(y);
      out[4 * i + 1] = uint8_t(y >> 8);
      out[4 * i + 2] = uint8_t(y >> 16);
      out[4 * i + 3] = 0;
    }
  }
}
