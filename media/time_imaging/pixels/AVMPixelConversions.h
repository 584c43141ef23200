// The pixel conversion functions. Every function has the shape
// AVMPixelConversionFunction; the names give the layouts and depths:
//   "2vuy" 4:2:2 8-bit Cb Y0 Cr Y1; "p442" 4:2:2 planar; "y420" 4:2:0 planar;
//   "420v"/"420f" 4:2:0 bi-planar; "p411" 4:1:1 planar; "P210" 4:2:2 10-bit
//   planar LE; "P410"/"P412" 4:4:4 10/12-bit planar LE; "v210" 10-bit 4:2:2
//   packed; "v216" 16-bit 4:2:2; "y416" 16-bit A Y Cb Cr; "p444" 16-bit
//   planar Y Cb Cr A; "v410" 10-bit 4:4:4 in 32-bit words; 32 A R G B bytes;
//   "BGRA"; RGBA; 24 R G B; "24BG"; "b64a" A R G B 16-bit BE; "b48r" R G B
//   16-bit BE; "r48p" planar R G B 16-bit LE; "p30g" planar G B R 10-bit LE;
//   "L555"/"r55p" 5-5-5 words.
//
// Every function honours the input line sizes and, when given, the output
// line sizes; a missing output line-size array (or a line size shorter than a
// row) means packed rows. A zero width or height converts nothing.
#pragma once

#include <cstdint>

#include "media/time_imaging/pixels/AVMPixelConversionEssence.h"

#define AVM_PIXEL_CONVERSION(name)                                                           \
  void name([[maybe_unused]] AVMPixelConversionEssence* essence, [[maybe_unused]] bool flag, \
            [[maybe_unused]] const AVMPixelConversionContext& context)

// --- Y'CbCr to Y'CbCr ---------------------------------------------------------
AVM_PIXEL_CONVERSION(Y420_8Bit_Planar_To_Y422_8Bit_Interleaved_x86_scalar);
AVM_PIXEL_CONVERSION(YUVU420_8Bit_PlanarToYUVU422_8Bit_Interleaved_sse2);
// Placeholders with the conversion shape that write nothing (no GPU kernel,
// no layout behind them); kept so every name of the family links.
AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_To_YUV422_8Bit_Interleaved_2D_GPU);
AVM_PIXEL_CONVERSION(YUV420_Interleaved_To_YUV420_Planar);
// One 4:2:0 row into one "2vuy" row: Cb, Y0, Cr, Y1 for each pair.
void Y420toY422_lastrow(uint8_t* output, const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int64_t pairs);
AVM_PIXEL_CONVERSION(Y422_8Bit_Planar_To_Y422_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(Y422_8Bit_Planar_To_UYUV422_8Bit_Interleaved_SSE2);
AVM_PIXEL_CONVERSION(YUV422_8Bit_Interleaved_To_YUV422_8Bit_Planar);
AVM_PIXEL_CONVERSION(Y422_8Bit_CbY0CrY1_Interleaved_To_Y422_8Bit_Y0CbY1Cr_Interleaved);
AVM_PIXEL_CONVERSION(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar);
AVM_PIXEL_CONVERSION(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_VideoRange);
AVM_PIXEL_CONVERSION(Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar_FullRange);
AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_To_Y420_8Bit_BiPlanar);
AVM_PIXEL_CONVERSION(YUV420_8Bit_BiPlanar_To_YUV420_8Bit_Planar);
AVM_PIXEL_CONVERSION(YUV420_Planar_To_YUV420_Planar);  // flag YES: does nothing
AVM_PIXEL_CONVERSION(Y422_8Bit_Planar_To_Y420_8Bit_Planar);
AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_Alpha_To_V408);
AVM_PIXEL_CONVERSION(Y410_8Bit_Planar_To_Y422_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV411_8Bit_PlanarLE_To_YUV422_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV411_8Bit_PlanarLE_To_YUV422_8Bit_Interleaved_SSE2);
AVM_PIXEL_CONVERSION(YUV411_8Bit_PlanarLE_To_YUV4444_16Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV444_10Bit_PlanarLE_To_UYUV422_8Bit_Interleaved_SSE2);
AVM_PIXEL_CONVERSION(YUV444_12Bit_PlanarLE_To_UYUV422_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV444_12Bit_PlanarLE_To_YUV4444_16Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved_UYVY_SSE2);
AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_YUV444_10Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_YUV4444_16Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_YUV422_10Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_YUV422_16Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV422_8Bit_PlanarLE_To_YUV4444_16Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV422_8Bit_Interleaved_To_YUV4444_16_Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV422_8Bit_Interleaved_To_YUV4444_16Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV422_8Bit_Interleaved_To_YUV422_10Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_To_YUV422_10Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV4444_16Bit_Interleaved_To_YUV422_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV4444_16Bit_Interleaved_To_YUV4444_16Bit_Planar);
AVM_PIXEL_CONVERSION(YUV4444_16Bit_Planar_To_YUV4444_16Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_To_YUV4444_16Bit_Interleaved);

// Solid fills: packed rows from the first pixel of plane 0; the width is
// truncated to an integer, components are stored truncated to 8 or 16 bits.
void FillPixelColorValuesForARGB_8Bit_Image(void* plane, const int32_t* components, double width,
                                            double height);  // A, R, G, B
void FillPixelColorValuesForARGB_16Bit_Image(void* plane, const int32_t* components, double width,
                                             double height);  // A, R, G, B
void FillPixelColorValuesForYUV422_8Bit_Image(void* plane, const int32_t* components, double width,
                                              double height);  // Y, Cb, Cr
void FillPixelColorValuesForYUV422_16Bit_Image(void* plane, const int32_t* components, double width,
                                               double height);  // Y, Cb, Cr
void FillPixelColorValuesForYUV4444_16Bit_Image(void* plane, const int32_t* components, double width,
                                                double height);  // Y, Cb, Cr, A

// --- Y'CbCr to RGB --------------------------------------------------------------
AVM_PIXEL_CONVERSION(YUV422_8Bit_Interleaved_To_ARGB_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV422_8Bit_Interleaved_To_ARGB_64Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV422_8Bit_Interleaved_To_ARGB_32_Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV422_8Bit_Interleaved_To_ARGB_64_Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV422_8Bit_Planar_To_ARGB_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV422_8Bit_Planar_To_ARGB_64Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_To_ARGB_64Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV411_8Bit_PlanarLE_To_ARGB_64Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_ARGB_64Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_MultiCore);
AVM_PIXEL_CONVERSION(YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV4444_16Bit_Interleaved_To_ARGB_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(YUV4444_16Bit_Interleaved_To_ARGB_64Bit_Interleaved);

// --- RGB to Y'CbCr --------------------------------------------------------------
AVM_PIXEL_CONVERSION(ARGB_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved);
AVM_PIXEL_CONVERSION(ARGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(ARGB_8Bit_Interleaved_TO_YUV422_16Bit_HQ_Interleaved);
AVM_PIXEL_CONVERSION(ARGB_8Bit_Interleaved_TO_YUV4444_16Bit_HQ_Interleaved);
AVM_PIXEL_CONVERSION(ARGB_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved);
AVM_PIXEL_CONVERSION(ARGB_64Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved);
AVM_PIXEL_CONVERSION(RGBA_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved);  // premultiplied
AVM_PIXEL_CONVERSION(RGBA_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(RGBA_8Bit_Interleaved_TO_YUV422_16Bit_HQ_Interleaved);
AVM_PIXEL_CONVERSION(RGBA_8Bit_Interleaved_TO_YUV4444_16Bit_HQ_Interleaved);
AVM_PIXEL_CONVERSION(BGRA_8Bit_Interleaved_To_YUV422_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(BGRA_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved);
AVM_PIXEL_CONVERSION(RGB_8Bit_Interleaved_TO_YUV422_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(RGB_8Bit_Interleaved_TO_YUV4444_16Bit_Interleaved);
AVM_PIXEL_CONVERSION(RGB_16Bit_555LE_Interleaved_To_YUV422_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(GBRP_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(RGB_16Bit_Planar_To_YUV422_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(RGB_48Bit_Interleaved_To_YUV4444_16Bit_Interleaved);
AVM_PIXEL_CONVERSION(RGB_48Bit_Planar_To_YUV4444_16Bit_Interleaved);

// --- RGB to RGB -----------------------------------------------------------------
AVM_PIXEL_CONVERSION(RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(RGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved_1D_GPU);  // runs the CPU twin
AVM_PIXEL_CONVERSION(ARGB_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(ARGB_8Bit_Interleaved_TO_RGBA_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(ARGB_8Bit_Interleaved_TO_ARGB_64Bit_Interleaved);
AVM_PIXEL_CONVERSION(RGBA_8Bit_Interleaved_TO_ARGB_16Bit_Interleaved);
AVM_PIXEL_CONVERSION(RGBA_8Bit_Interleaved_TO_ARGB_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(BGRA_8Bit_Interleaved_To_ARGB_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(RGB_8Bit_Interleaved_TO_ARGB_16Bit_Interleaved);
AVM_PIXEL_CONVERSION(RGB555_Interleaved_To_RGB_8Bit_Interleaved);
AVM_PIXEL_CONVERSION(BGR_24Bit_Interleaved_To_RGB_24Bit_Interleaved);
AVM_PIXEL_CONVERSION(RGB_48Bit_Interleaved_To_ARGB_64Bit_Interleaved);
// flag YES hands the work to RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU.
AVM_PIXEL_CONVERSION(RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved);
AVM_PIXEL_CONVERSION(RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved_SSE2);
AVM_PIXEL_CONVERSION(RGB_48Bit_Planar_To_ARGB_32Bit_In_ARGB_64BitSpace_Interleaved);
AVM_PIXEL_CONVERSION(RGB_48Bit_Planar_To_ARGB_48Bit_Interleaved);
AVM_PIXEL_CONVERSION(ARGB_64Bit_Interleaved_To_ARGB_32Bit_Interleaved);
AVM_PIXEL_CONVERSION(ARGB_64Bit_Interleaved_To_RGBA_64Bit_Interleaved);
AVM_PIXEL_CONVERSION(RGB_32Bit_Interleaved_BE_To_RGB_32Bit_BE_Interleaved);
AVM_PIXEL_CONVERSION(RGB_32Bit_Interleaved_SE_To_RGB_32Bit_BE_Interleaved);
AVM_PIXEL_CONVERSION(RGB_Interleaved_To_RGB_Interleaved);              // bytes per pixel from the record
AVM_PIXEL_CONVERSION(RGB_24Bit_Interleaved_To_RGB_24Bit_Interleaved);  // sets bytes per pixel 3
AVM_PIXEL_CONVERSION(RGB_16Bit_Interleaved_To_RGB_16Bit_Interleaved);  // sets bytes per pixel 2
AVM_PIXEL_CONVERSION(RGB_16Bit_LE_Interleaved_To_RGB_16Bit_BE_Interleaved);
AVM_PIXEL_CONVERSION(RGB_Planar_ToARGB_Interleaved);  // writes nothing

// --- GPU functions ----------------------------------------------------------------
// Each runs the implementation registered in its slot (see
// AVMGPUPixelConversionSlots.h) and, while none is registered, its CPU twin.
AVM_PIXEL_CONVERSION(RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU);
AVM_PIXEL_CONVERSION(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU);
AVM_PIXEL_CONVERSION(YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU);
AVM_PIXEL_CONVERSION(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU);
AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU);
AVM_PIXEL_CONVERSION(YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU);
AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU);
AVM_PIXEL_CONVERSION(YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU);
