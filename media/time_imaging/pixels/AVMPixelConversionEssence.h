// The record every pixel conversion function reads, the one shape of those
// functions, and the colour formulas they are built from.
#pragma once

#include <cstdint>
#include <memory>

// What to convert. Owns nothing: the caller keeps planes and arrays alive for
// the duration of the call.
struct AVMPixelConversionEssence {
  const void* const* inputPlanes = nullptr;  // plane 0 first
  const uint64_t* inputLineSizes = nullptr;  // bytes per row of each input plane
  void* const* outputPlanes = nullptr;
  // Bytes per row of each output plane. May be null: the output is then
  // packed (width × the layout's bytes per pixel per row).
  const uint64_t* outputLineSizes = nullptr;
  uint64_t imageWidth = 0;
  uint64_t imageHeight = 0;
  uint64_t bytesPerPixel = 0;  // read by the row copier only; otherwise unset
};

// The largest signed 64-bit value: bytes per pixel not set.
inline constexpr uint64_t kAVMPixelConversionBytesPerPixelUnset = INT64_MAX;

// flag: for GPU functions YES runs on the GPU device and NO on the CPU
// device; other meanings are given per function; ignored by most. context
// is held for the duration of the call and not otherwise used.
using AVMPixelConversionContext = std::shared_ptr<void>;
using AVMPixelConversionFunction = void (*)(AVMPixelConversionEssence* essence, bool flag,
                                            const AVMPixelConversionContext& context);

AVMPixelConversionEssence* AVMPixelConversionEssenceMake(AVMPixelConversionEssence* essence,
                                                         const void* const* inputPlanes, const uint64_t* inputLineSizes,
                                                         void* const* outputPlanes, const uint64_t* outputLineSizes,
                                                         uint64_t imageWidth, uint64_t imageHeight,
                                                         uint64_t bytesPerPixel);

// Formula functions. The 8-bit ones work in double precision in a fixed
// order of operations and truncate; the inverse clamps to 0..255. The 16-bit
// ones use the offset 32768 and are limited to 0..65535.
void EightBitRGB_ToEightBitYUV_HQ(int red, int green, int blue, int* y, int* cb, int* cr);
void EightBitYUV_To_EightBitRGB_HQ(int y, int cb, int cr, int* red, int* green, int* blue);
void SixteenBit_YUV444toSixteenBit_RGB(int y, int cb, int cr, int* red, int* green, int* blue);
void SixteenBit_RGB_To_SixteenBit_YUV(int red, int green, int blue, int* y, int* cb, int* cr);
int clampedToRec709(int value);

using AVMColorFormulaFunction = void (*)(int, int, int, int*, int*, int*);
