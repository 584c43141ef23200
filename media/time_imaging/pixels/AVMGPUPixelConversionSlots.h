// Slots for the GPU implementations of the GPU conversion functions. The
// OpenCL layer registers its implementation of each function here; while a
// slot is empty the GPU function runs its CPU twin, so the converter's GPU
// choices work (on the CPU) without any GPU code.
#pragma once

#include <cstddef>

#include "media/time_imaging/pixels/AVMPixelConversionEssence.h"

enum class AVMGPUPixelConversion : size_t {
  RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU,
  YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
  YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
  YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU,
  YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
  YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
  YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU,
  YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
  Count,
};

// Registers (or, with nullptr, removes) the implementation of one GPU
// function. The implementation receives the caller's record, flag and context
// unchanged. Safe to call from any thread.
void AVMSetGPUPixelConversionImplementation(AVMGPUPixelConversion slot, AVMPixelConversionFunction implementation);
AVMPixelConversionFunction AVMGPUPixelConversionImplementation(AVMGPUPixelConversion slot);
