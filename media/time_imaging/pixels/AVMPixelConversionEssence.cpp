/*
 * Fills the conversion record and exposes the colour formulas as ordinary functions. The four
 * formula functions hold no arithmetic of their own: each passes its arguments on unchanged to
 * avm_pixels, so a change to the formulas there shows here at once.
 */
#include "media/time_imaging/pixels/AVMPixelConversionEssence.h"

#include "media/time_imaging/pixels/AVMPixelRows.h"

// Overwrites all seven fields, so a reused record keeps nothing from the last call. essence must
// not be null; it is returned so that the call can stand as an argument.
AVMPixelConversionEssence* AVMPixelConversionEssenceMake(AVMPixelConversionEssence* essence,
                                                         const void* const* inputPlanes, const uint64_t* inputLineSizes,
                                                         void* const* outputPlanes, const uint64_t* outputLineSizes,
                                                         uint64_t imageWidth, uint64_t imageHeight,
                                                         uint64_t bytesPerPixel) {
  essence->inputPlanes = inputPlanes;
  essence->inputLineSizes = inputLineSizes;
  essence->outputPlanes = outputPlanes;
  essence->outputLineSizes = outputLineSizes;
  essence->imageWidth = imageWidth;
  essence->imageHeight = imageHeight;
  essence->bytesPerPixel = bytesPerPixel;
  return essence;
}

void EightBitRGB_ToEightBitYUV_HQ(int red, int green, int blue, int* y, int* cb, int* cr) {
  avm_pixels::F8(red, green, blue, y, cb, cr);
}

void EightBitYUV_To_EightBitRGB_HQ(int y, int cb, int cr, int* red, int* green, int* blue) {
  avm_pixels::F8Inverse(y, cb, cr, red, green, blue);
}

void SixteenBit_YUV444toSixteenBit_RGB(int y, int cb, int cr, int* red, int* green, int* blue) {
  avm_pixels::F16Inverse(y, cb, cr, red, green, blue);
}

void SixteenBit_RGB_To_SixteenBit_YUV(int red, int green, int blue, int* y, int* cb, int* cr) {
  avm_pixels::F16(red, green, blue, y, cb, cr);
}

// Values inside the range pass unchanged; 0 gives 16 and 300 gives 235.
int clampedToRec709(int value) { return value < 16 ? 16 : (value > 235 ? 235 : value); }
