/*
 * Keeps one replaceable function pointer per GPU conversion and defines the public GPU functions
 * that go through it. Each call looks up its slot and runs either the registered implementation or
 * the CPU twin named beside it.
 */
#include "media/time_imaging/pixels/AVMGPUPixelConversionSlots.h"

#include <atomic>

#include "media/time_imaging/pixels/AVMPixelConversions.h"

namespace {

// Static storage starts as null, meaning empty, before any dynamic initialisation, so an
// implementation registered before main is not wiped later.
std::atomic<AVMPixelConversionFunction> gSlots[size_t(AVMGPUPixelConversion::Count)];

// Runs the registered implementation, or the CPU twin with flag NO.
inline void RunSlot(AVMGPUPixelConversion slot, AVMPixelConversionFunction cpuTwin, AVMPixelConversionEssence* essence,
                    bool flag, const AVMPixelConversionContext& context) {
  // The pointer is loaded once and kept, so a removal by another thread between the test and the
  // call cannot lead to a null call.
  if (AVMPixelConversionFunction gpu = gSlots[size_t(slot)].load(std::memory_order_acquire)) {
    gpu(essence, flag, context);
  } else {
    cpuTwin(essence, false, context);
  }
}

}  // namespace

void AVMSetGPUPixelConversionImplementation(AVMGPUPixelConversion slot, AVMPixelConversionFunction implementation) {
  // Count and anything above it would index past the array.
  if (slot >= AVMGPUPixelConversion::Count) return;
  gSlots[size_t(slot)].store(implementation, std::memory_order_release);
}

AVMPixelConversionFunction AVMGPUPixelConversionImplementation(AVMGPUPixelConversion slot) {
  if (slot >= AVMGPUPixelConversion::Count) return nullptr;
  return gSlots[size_t(slot)].load(std::memory_order_acquire);
}

// The name serves as both the function and its enumerator, so the two must match. The parameters
// essence, flag and context come from AVM_PIXEL_CONVERSION.
#define AVM_GPU_FUNCTION(name, twin) \
  AVM_PIXEL_CONVERSION(name) { RunSlot(AVMGPUPixelConversion::name, twin, essence, flag, context); }

// The 1D and 2D forms of the 10-bit 4:4:4 conversion share one twin.
AVM_GPU_FUNCTION(RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU, RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved)
AVM_GPU_FUNCTION(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU, YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved)
AVM_GPU_FUNCTION(YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU, YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved)
AVM_GPU_FUNCTION(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU, YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved)
AVM_GPU_FUNCTION(YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU, YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved)
AVM_GPU_FUNCTION(YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU, YUV422_8Bit_Planar_To_ARGB_8Bit_Interleaved)
AVM_GPU_FUNCTION(YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU, YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved)
AVM_GPU_FUNCTION(YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU, YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved)
