/*
 * Pins the exact results of the sample word conversions, then the lookups in AVMAudioConversions
 * that connect those functions with word descriptions. The conversion tests feed a few chosen
 * values through ConvertPlane, which wraps one vector as a single plane; the copy test builds its
 * own two planes to cover the counts. The values sit at full scale, beyond it and at bit
 * boundaries, where truncation, saturation and masking show.
 */
#include "media/assets_io/model/AVMAudioSampleWords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/assets_io/model/AVMAudioConversions.h"

namespace {

// Converts one plane of samples with a conversion function.
template <class In, class Out>
std::vector<Out> ConvertPlane(AVMAudioConversionMethod method, const std::vector<In>& samples,
                              size_t outWordsPerSample = 1) {
  // The conversion functions write without knowing the size of the output, so it is set here; a
  // function that writes several words for each sample needs outWordsPerSample to match.
  std::vector<Out> out(samples.size() * outWordsPerSample);
  const void* in[] = {samples.data()};
  void* outPlanes[] = {out.data()};
  // The planes travel as void pointers, so the compiler cannot check In and Out against the
  // function: the caller has to name the word types it really reads and writes.
  method(in, int32_t(samples.size()), outPlanes, 1);
  return out;
}

}  // namespace

// Covers truncation (0.5 gives 16383.5, then 16383), clamping of 1.5 and -2.0, and the symmetric
// range that ends at -32767.
TEST(AVMAudioSampleWords, FloatToSixteenBit) {
  EXPECT_EQ(
      (ConvertPlane<float, int16_t>(AVM_Audio_32BitFloat_To_16BitSignedInteger, {0.5f, 1.5f, -1.0f, 0.0f, -2.0f})),
      (std::vector<int16_t>{16383, 32767, -32767, 0, -32767}));
}

TEST(AVMAudioSampleWords, FloatToThirtyTwoBitSaturatesFullScale) {
  EXPECT_EQ((ConvertPlane<float, int32_t>(AVM_Audio_32BitFloat_To_32BitSignedInteger, {1.0f, -1.0f, 0.5f, 3.0f})),
            (std::vector<int32_t>{2147483647, -2147483647 - 1, 1073741824, 2147483647}));
}

TEST(AVMAudioSampleWords, DoubleToSixtyFourBit) {
  // 0.5 × 2^63 is 2^62 exactly; 1.0 would be 2^63 and saturates one below it.
  EXPECT_EQ((ConvertPlane<double, int64_t>(AVM_Audio_64BitDouble_To_64BitSignedInteger, {1.0, 0.5, -1.0})),
            (std::vector<int64_t>{9223372036854775807LL, 4611686018427387904LL, -9223372036854775807LL - 1}));
}

TEST(AVMAudioSampleWords, TwentyFourBitInThirtyTwoToFloat) {
  const auto out = ConvertPlane<int32_t, float>(
      AVM_Audio_32Bit_Signed_Integer_To_Signed_24Bit_Clamped_32Bit_FloatingPoint, {8388607, 0, 8388608, 8388609, -1});
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 0.0f);
  // 8388608 is just above the 24-bit maximum and its low 23 bits are 0, so the result drops from
  // 1.0 to 0.
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_FLOAT_EQ(out[3], float(-1.0 / 8388607.0));
  // All low 23 bits of -1 are set, so it comes out as negative full scale and not as a tiny
  // negative number.
  EXPECT_EQ(out[4], -1.0f);
}

TEST(AVMAudioSampleWords, PaddedSixteenBitKeepsTheTopHalf) {
  // 0.5 × 2^31 = 2^30; its top 16 bits are 16384; 16384 / 32767 × 2^31.
  const auto out =
      ConvertPlane<float, int32_t>(AVM_Audio_32BitPadded16BitFloat_To_32BitSignedInteger, {0.5f, 1.0f, 0.0f});
  // Repeats the function's own float operations in the same order, so an exact comparison holds
  // despite rounding.
  EXPECT_EQ(out[0], int32_t(16384.0f / 32767.0f * 2147483648.0f));
  EXPECT_EQ(out[1], 2147483647);
  EXPECT_EQ(out[2], 0);
}

TEST(AVMAudioSampleWords, FloatToPackedTwentyFourBitBytes) {
  // 0.5 × 2^31 = 0x40000000: low three bytes 0; -1.0 gives 0x...80000000 → 0.
  // 2^-10 × 2^31 = 0x200000.
  const auto out = ConvertPlane<float, uint8_t>(
      AVM_Audio_32Bit_Float_To_24Bit_Signed_And_Padded_Integer_As_4xUInt8_32Bit_Word, {0.5f, 1.0f / 1024.0f}, 4);
  // Four bytes for each sample: 0.5 has bits only above the low three bytes and so gives zeros,
  // while 1/1024 leaves 0x20 in the third byte.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0, 0, 0, 0x00, 0x00, 0x20, 0}));
  const auto temp =
      ConvertPlane<float, float>(AVM_Audio_24Bit_Padded_32Bit_Float_To_Temp, {1.0f / 1024.0f, 1.0f / 256.0f});
  EXPECT_FLOAT_EQ(temp[0], float(0x200000 / 8388607.0));
  // Positive and negative zero compare equal, so this checks the magnitude but not the sign of the
  // result.
  EXPECT_FLOAT_EQ(temp[1], -0.0f);  // 0x800000: only bit 23 set
}

TEST(AVMAudioSampleWords, CopiesEveryPlaneAndNothingForZeroCounts) {
  // The outputs start out filled with 9, a value found in neither input, so any write shows.
  std::vector<int16_t> a{1, 2, 3}, b{4, 5, 6}, outA(3, 9), outB(3, 9);
  const void* in[] = {a.data(), b.data()};
  void* out[] = {outA.data(), outB.data()};
  AVM_Audio_Copy_16BitSignedInteger_Audio(in, 3, out, 0);
  EXPECT_EQ(outA, (std::vector<int16_t>{9, 9, 9}));
  // A negative sample count has to be caught before it is turned into an unsigned byte count,
  // where it would become huge.
  AVM_Audio_Copy_16BitSignedInteger_Audio(in, -1, out, 2);
  EXPECT_EQ(outB, (std::vector<int16_t>{9, 9, 9}));
  AVM_Audio_Copy_16BitSignedInteger_Audio(in, 3, out, 2);
  EXPECT_EQ(outA, a);
  EXPECT_EQ(outB, b);
}

TEST(AVMAudioConversions, MethodLookupByWordStructure) {
  const AVMAudioWordBasicDescription float32{1, 0, 4, 0}, int16{2, 0, 2, 0};
  const platform::Dictionary found =
      AVMAudioConversions::audioConversionMethodsForAudioStreamsWithStructure(float32, int16);
  ASSERT_TRUE(found.arrayForKey(kAVMNormalMethodsKey) && found.arrayForKey(kAVMAcceleratedMethodsKey));
  EXPECT_TRUE(found.arrayForKey(kAVMAcceleratedMethodsKey)->empty());
  ASSERT_EQ(found.arrayForKey(kAVMNormalMethodsKey)->size(), 1u);
  // Compares function addresses, so the boxed method must be this very function and not merely one
  // with equal results.
  EXPECT_EQ(AVMUnboxedAudioConversionMethod(found.arrayForKey(kAVMNormalMethodsKey)->front()),
            &AVM_Audio_32BitFloat_To_16BitSignedInteger);

  // No conversion is listed for equal words. Both keys must still hold arrays, empty ones, so
  // callers can tell "no method" without checking for missing keys.
  const platform::Dictionary none =
      AVMAudioConversions::audioConversionMethodsForAudioStreamsWithStructure(float32, float32);
  ASSERT_TRUE(none.arrayForKey(kAVMNormalMethodsKey) && none.arrayForKey(kAVMAcceleratedMethodsKey));
  EXPECT_TRUE(none.arrayForKey(kAVMNormalMethodsKey)->empty());
  EXPECT_TRUE(none.arrayForKey(kAVMAcceleratedMethodsKey)->empty());

  // The lookup in the other direction, from a function to its words. The input is expected with 8
  // bits of padding, so it is a 24-bit sample in a 32-bit word although the function takes plain
  // 32-bit integers.
  const auto entry = AVMAudioConversions::inputAndOutputWordDescriptionsForConversionMethod(
      &AVM_Audio_32Bit_Signed_Integer_To_Signed_24Bit_Clamped_32Bit_FloatingPoint);
  ASSERT_TRUE(entry);
  const auto input = AVMUnboxedAudioWordDescription(entry->objectForKey(kAVMAudioConversionInputKey));
  ASSERT_TRUE(input);
  EXPECT_TRUE(AVMAudioWordBasicDescriptionsAreEqual(*input, AVMAudioWordBasicDescription{2, 0, 4, 8}));
  // The copy function has no entry, so the lookup gives an empty result.
  EXPECT_FALSE(
      AVMAudioConversions::inputAndOutputWordDescriptionsForConversionMethod(&AVM_Audio_Copy_16BitSignedInteger_Audio));
  EXPECT_EQ(AVMAudioConversions::wordStructureDictionariesForAllAudioConversionMethods().size(), 2u);
}

TEST(AVMAudioConversions, CanonicalDescriptionAndValueRanges) {
  const auto canonical = AVMAudioConversions::canonicalCoreAudioAdvancedAudioStreamDescription();
  EXPECT_EQ(canonical.streamDescription.mFormatFlags, 41u);
  EXPECT_EQ(canonical.streamDescription.mSampleRate, 48000);
  EXPECT_TRUE(canonical.structure.channels.nonInterleaved);
  EXPECT_EQ(AVMAudioConversions::emptyAudioStreamDescription(), platform::AudioStreamBasicDescription{});

  const double pairs[] = {8000, 48000, 96000, 96000, 1.5, 2.5};
  // Each entry is a pair of doubles, low value then high value, 16 bytes in all. The 51 bytes here
  // hold three whole entries, and the last 3 bytes must not produce a fourth.
  platform::Data bytes(sizeof pairs + 3);  // a trailing partial entry is ignored
  std::memcpy(bytes.data(), pairs, sizeof pairs);
  const platform::Array ranges = AVMAudioValueRangesFromPropertyBytes(bytes);
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0].dictionaryValue().floatForKey(kAVMHighValueKey), 48000.0f);
  EXPECT_EQ(ranges[2].dictionaryValue().floatForKey(kAVMLowValueKey), 1.5f);
}
