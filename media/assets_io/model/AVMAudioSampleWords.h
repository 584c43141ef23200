// Planar audio sample words: descriptions of a sample word and its channel
// structure, and plain functions that copy or convert every sample of every
// plane from one word format to another.
#pragma once

#include <cstdint>

// Word kinds.
inline constexpr uint64_t kAVMAudioWordFloatingPoint = 1;
inline constexpr uint64_t kAVMAudioWordSignedInteger = 2;

struct AVMAudioWordBasicDescription {
  uint64_t kind = 0;      // 1 floating point, 2 signed integer
  uint64_t reserved = 0;  // 0 in every description the system defines
  uint64_t bytesPerWord = 0;
  uint64_t bitsOfPadding = 0;  // 8 for a 24-bit sample carried in a 32-bit word
};

struct AVMAudioChannelDescription {
  uint64_t channels = 0;
  bool nonInterleaved = false;  // planar
};

struct AVMAudioStructureDescription {
  AVMAudioWordBasicDescription word;
  AVMAudioChannelDescription channels;
  uint64_t reserved = 0;
};

bool AVMAudioWordBasicDescriptionsAreEqual(const AVMAudioWordBasicDescription& a,
                                           const AVMAudioWordBasicDescription& b) noexcept;

inline constexpr uint64_t kAVMLimitlessNumberOfChannels = 0xFFFFFFFFull;
inline constexpr uint64_t kAVMAudioInvalidFlag = 1;
inline constexpr int32_t kAVMAudioMaxSigned24BitValue = 8388607;
inline constexpr uint32_t kAVMAudioMaxUnsigned24BitValue = 16777215;

// Every conversion has this shape: for each plane below planeCount and each
// sample below samplesPerPlane, output[plane][sample] is computed from
// input[plane][sample]. Nothing happens when either count is 0 or negative.
// The caller owns the memory and sizes the output planes for the output word.
// Float to integer conversions truncate toward zero and saturate at the
// limits of the output type; NaN converts to 0.
using AVMAudioConversionMethod = void (*)(const void* const* input, int32_t samplesPerPlane, void* const* output,
                                          int32_t planeCount);

void AVM_Audio_Copy_32BitSignedInteger_Audio(const void* const* input, int32_t samplesPerPlane, void* const* output,
                                             int32_t planeCount);
void AVM_Audio_Copy_16BitSignedInteger_Audio(const void* const* input, int32_t samplesPerPlane, void* const* output,
                                             int32_t planeCount);
void AVM_Audio_Copy_8BitUnsignedInteger_Audio(const void* const* input, int32_t samplesPerPlane, void* const* output,
                                              int32_t planeCount);
void AVM_Audio_64BitDouble_To_64BitSignedInteger(const void* const* input, int32_t samplesPerPlane, void* const* output,
                                                 int32_t planeCount);
void AVM_Audio_32BitPadded16BitFloat_To_32BitSignedInteger(const void* const* input, int32_t samplesPerPlane,
                                                           void* const* output, int32_t planeCount);
void AVM_Audio_32BitFloat_To_32BitSignedInteger(const void* const* input, int32_t samplesPerPlane, void* const* output,
                                                int32_t planeCount);
void AVM_Audio_32BitFloat_To_16BitSignedInteger(const void* const* input, int32_t samplesPerPlane, void* const* output,
                                                int32_t planeCount);
void AVM_Audio_32Bit_Signed_Integer_To_Signed_24Bit_Clamped_32Bit_FloatingPoint(const void* const* input,
                                                                                int32_t samplesPerPlane,
                                                                                void* const* output,
                                                                                int32_t planeCount);
void AVM_Audio_24Bit_Padded_32Bit_Float_To_Temp(const void* const* input, int32_t samplesPerPlane, void* const* output,
                                                int32_t planeCount);
void AVM_Audio_32Bit_Float_To_24Bit_Signed_And_Padded_Integer_As_4xUInt8_32Bit_Word(const void* const* input,
                                                                                    int32_t samplesPerPlane,
                                                                                    void* const* output,
                                                                                    int32_t planeCount);
