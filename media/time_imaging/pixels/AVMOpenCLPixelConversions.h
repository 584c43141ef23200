// OpenCL implementations of the GPU pixel conversions: Y'CbCr and planar RGB
// pictures to 8-bit ARGB (32) through the kernels of the bundle resource
// "OpenCL/AVMOpenCLPixelConversions.cl".
//
// They are registered in the GPU slots (AVMGPUPixelConversionSlots.h) when
// the program starts, so the GPU functions of AVMPixelConversions.h and the
// converter's GPU choices run them. Flag YES runs on a GPU device (else the
// CPU device), NO on the OpenCL CPU device (else a GPU). Without any OpenCL
// device, or when a kernel is missing or a launch fails, the CPU twin of the
// function runs instead, so the output is always written and always holds
// the same bytes.
#pragma once

#include <cstdint>

#include "media/time_imaging/pixels/AVMPixelConversions.h"

namespace avm_opencl {

AVM_PIXEL_CONVERSION(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU);
AVM_PIXEL_CONVERSION(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU);
AVM_PIXEL_CONVERSION(YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU);
AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU);
AVM_PIXEL_CONVERSION(YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU);
AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU);
AVM_PIXEL_CONVERSION(YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU);
// With flag YES first tries the kernel source built into the program, on the
// first GPU device; then the bundle's kernel on the second GPU device when
// the machine has two or more.
AVM_PIXEL_CONVERSION(RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU);

// Runs the planar RGB conversion through the built-in kernel source on the
// first GPU device (useGPU) or the first CPU device. False, with the output
// left as it was, when any step failed. The context and program are built
// once per process and device kind.
bool ConvertPlanarRGBWithEmbeddedSource(AVMPixelConversionEssence* essence, bool useGPU);

// Whether the machine has an OpenCL device the conversions can use.
bool DeviceAvailable();
// How many conversions have run on an OpenCL device in this process.
uint64_t DeviceRunCount();

}  // namespace avm_opencl

// Puts the functions above into the GPU slots. Runs at program start (the
// library's link options keep this file in every program); calling it again
// changes nothing.
extern "C" void AVMOpenCLRegisterPixelConversions(void);
