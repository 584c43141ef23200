#include "media/time_imaging/pixels/AVMOpenCLPixelConversions.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/time_imaging/pixels/AVMGPUPixelConversionSlots.h"
#include "media/time_imaging/pixels/AVMOpenCLRuntime.h"
#include "media/time_imaging/pixels/AVMPixelRows.h"
#include "platform/foundation/log.h"

using namespace avm_pixels;

namespace avm_opencl {

namespace {

std::atomic<uint64_t> gDeviceRuns{0};

// One input plane as the kernel reads it. The device copy has rows
// `devicePitch` apart; `rowBytes` of each host row are copied, so the last row
// is never read beyond the samples the conversion uses.
struct PlaneCopy {
  const uint8_t* host = nullptr;
  int64_t hostPitch = 0;
  int64_t devicePitch = 0;
  int64_t rowBytes = 0;
  int64_t rows = 0;
};

struct Launch {
  Kernel kernel = Kernel::Count;
  std::vector<PlaneCopy> planes;
  std::vector<int32_t> scalars;
  cl_uint dimensions = 2;
  size_t globalSize[2] = {0, 0};
  // The output: the device writes packed rows of width words; `outRowBytes`
  // of each are copied to rows `outPitch` apart (the words the processor
  // conversion would write, nothing more).
  uint8_t* out = nullptr;
  int64_t outPitch = 0;
  int64_t outRowBytes = 0;
  int64_t width = 0;
  int64_t height = 0;
};

// Runs one kernel over the launch's range on the device. False (with a log
// line naming the failing step where it is the kernel's) when any step
// failed; the caller then converts on the processor.
bool RunOnDevice(Device* device, const Launch& launch) {
  const char* name = KernelName(launch.kernel);
  cl_context context = device->context();
  if (context == nullptr) return false;
  cl_program program = device->program();
  if (program == nullptr || !device->hasKernel(launch.kernel)) {
    platform::Log("kernel %s does not exist for device", name);
    return false;
  }
  cl_int status = CL_SUCCESS;
  // Declared first so that it is released last: its release waits for every
  // queued copy, so none outlives the call.
  QueueHandle queue(clCreateCommandQueue(context, device->id(), 0, &status));
  if (status != CL_SUCCESS || !queue) {
    platform::Log("OpenCL command queue for %s could not be created (error %d)", name, int(status));
    return false;
  }

  std::vector<MemoryHandle> planes(launch.planes.size());
  for (size_t i = 0; i < launch.planes.size(); ++i) {
    const PlaneCopy& plane = launch.planes[i];
    planes[i].reset(
        clCreateBuffer(context, CL_MEM_READ_ONLY, size_t(plane.rows * plane.devicePitch), nullptr, &status));
    if (status != CL_SUCCESS || !planes[i]) {
      platform::Log("OpenCL buffer for %s could not be allocated (error %d)", name, int(status));
      return false;
    }
    const size_t origin[3] = {0, 0, 0};
    const size_t region[3] = {size_t(plane.rowBytes), size_t(plane.rows), 1};
    status = clEnqueueWriteBufferRect(queue.get(), planes[i].get(), CL_FALSE, origin, origin, region,
                                      size_t(plane.devicePitch), 0, size_t(plane.hostPitch), 0, plane.host, 0, nullptr,
                                      nullptr);
    if (status != CL_SUCCESS) {
      platform::Log("OpenCL copy to the device for %s failed (error %d)", name, int(status));
      return false;
    }
  }
  const int64_t devicePitch = 4 * launch.width;
  MemoryHandle output(
      clCreateBuffer(context, CL_MEM_WRITE_ONLY, size_t(devicePitch * launch.height), nullptr, &status));
  if (status != CL_SUCCESS || !output) {
    platform::Log("OpenCL buffer for %s could not be allocated (error %d)", name, int(status));
    return false;
  }
  std::vector<MemoryHandle> scalars(launch.scalars.size());
  for (size_t i = 0; i < launch.scalars.size(); ++i) {
    int32_t value = launch.scalars[i];
    scalars[i].reset(clCreateBuffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, sizeof value, &value, &status));
    if (status != CL_SUCCESS || !scalars[i]) {
      platform::Log("OpenCL buffer for %s could not be allocated (error %d)", name, int(status));
      return false;
    }
  }

  // A kernel object per call: argument values belong to the kernel object,
  // so concurrent calls must not share one.
  KernelHandle kernel(clCreateKernel(program, name, &status));
  if (status != CL_SUCCESS || !kernel) {
    platform::Log("kernel %s does not exist for device", name);
    return false;
  }
  cl_uint index = 0;
  bool argumentsSet = true;
  for (const MemoryHandle& plane : planes) {
    cl_mem memory = plane.get();
    argumentsSet = argumentsSet && clSetKernelArg(kernel.get(), index++, sizeof memory, &memory) == CL_SUCCESS;
  }
  cl_mem outputMemory = output.get();
  argumentsSet =
      argumentsSet && clSetKernelArg(kernel.get(), index++, sizeof outputMemory, &outputMemory) == CL_SUCCESS;
  for (const MemoryHandle& scalar : scalars) {
    cl_mem memory = scalar.get();
    argumentsSet = argumentsSet && clSetKernelArg(kernel.get(), index++, sizeof memory, &memory) == CL_SUCCESS;
  }
  if (!argumentsSet) {
    platform::Log("setting argument for %s failed", name);
    return false;
  }
  if (clEnqueueNDRangeKernel(queue.get(), kernel.get(), launch.dimensions, nullptr, launch.globalSize, nullptr, 0,
                             nullptr, nullptr) != CL_SUCCESS) {
    platform::Log("Executing %s failed", name);
    return false;
  }
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {size_t(launch.outRowBytes), size_t(launch.height), 1};
  if (clEnqueueReadBufferRect(queue.get(), output.get(), CL_TRUE, origin, origin, region, size_t(devicePitch), 0,
                              size_t(launch.outPitch), 0, launch.out, 0, nullptr, nullptr) != CL_SUCCESS) {
    platform::Log("Executing %s failed", name);
    return false;
  }
  gDeviceRuns.fetch_add(1, std::memory_order_relaxed);
  return true;
}

// Flag YES: a GPU device, else the CPU device. NO: the CPU device, else a
// GPU. nullptr without any device.
Device* DeviceForFlag(bool flag, size_t gpuIndex = 0) {
  Device* gpu = GPUDevice(gpuIndex);
  if (gpu == nullptr) gpu = GPUDevice(0);
  Device* cpu = CPUDevice();
  if (flag) return gpu != nullptr ? gpu : cpu;
  return cpu != nullptr ? cpu : gpu;
}

// The kernels take widths and paddings as 32-bit integers and compute row
// offsets with them: larger rows are converted on the processor.
bool FitsTheKernels(const Launch& launch) {
  if (4 * launch.width > INT32_MAX) return false;
  for (const PlaneCopy& plane : launch.planes) {
    if (plane.devicePitch > INT32_MAX) return false;
  }
  return true;
}

void RunOrConvertOnProcessor(AVMPixelConversionEssence* essence, bool flag, const AVMPixelConversionContext& context,
                             const Launch& launch, AVMPixelConversionFunction cpuTwin, size_t gpuIndex = 0) {
  Device* device = FitsTheKernels(launch) ? DeviceForFlag(flag, gpuIndex) : nullptr;
  if (device == nullptr || !RunOnDevice(device, launch)) cpuTwin(essence, false, context);
}

// Shapes of the inputs, with the row distances the processor conversions use
// (a line size shorter than a row means packed rows).
Launch OutputLaunch(const AVMPixelConversionEssence* e, Kernel kernel, int64_t pixelsPerRow) {
  Launch launch;
  launch.kernel = kernel;
  launch.width = Width(e);
  launch.height = Height(e);
  launch.out = Out(e, 0);
  launch.outPitch = OutStride(e, 0, 4 * launch.width);
  launch.outRowBytes = 4 * pixelsPerRow;
  return launch;
}

// Three planes of 16-bit samples, one per pixel. The device copies share the
// luma row distance: the kernels take one padding for all three planes.
Launch YUV444DeepLaunch(const AVMPixelConversionEssence* e, Kernel kernel) {
  Launch launch = OutputLaunch(e, kernel, Width(e));
  const int64_t w = launch.width, h = launch.height;
  const int64_t lumaPitch = InStrideEven(e, 0, 2 * w);
  for (int p = 0; p < 3; ++p) launch.planes.push_back({In(e, p), InStrideEven(e, p, 2 * w), lumaPitch, 2 * w, h});
  launch.scalars = {int32_t(w), int32_t(lumaPitch - 2 * w)};
  return launch;
}

// Planar Y'CbCr with one chroma sample per `unit` pixels; `chromaRows` rows
// of chroma; `sampleBytes` 1 or 2. Cr is copied with Cb's row distance: the
// kernels take one chroma padding.
Launch SubsampledLaunch(const AVMPixelConversionEssence* e, Kernel kernel, int64_t unit, int64_t sampleBytes,
                        int64_t chromaRows) {
  const int64_t w = Width(e), chromaWidth = (w + unit - 1) / unit;
  Launch launch = OutputLaunch(e, kernel, w);
  const bool deep = sampleBytes == 2;
  const int64_t lumaPitch = deep ? InStrideEven(e, 0, 2 * w) : InStride(e, 0, w);
  const int64_t cbPitch = deep ? InStrideEven(e, 1, 2 * chromaWidth) : InStride(e, 1, chromaWidth);
  const int64_t crPitch = deep ? InStrideEven(e, 2, 2 * chromaWidth) : InStride(e, 2, chromaWidth);
  launch.planes = {
      {In(e, 0), lumaPitch, lumaPitch, sampleBytes * w, launch.height},
      {In(e, 1), cbPitch, cbPitch, sampleBytes * chromaWidth, chromaRows},
      {In(e, 2), crPitch, cbPitch, sampleBytes * chromaWidth, chromaRows},
  };
  // Paddings in bytes, such that a kernel's row of w (or ⌈w / unit⌉)
  // samples plus its padding is the row distance. One work item per chroma
  // sample: the last of a row holds the pixels left of a partial unit.
  launch.scalars = {int32_t(w), int32_t(lumaPitch - sampleBytes * w), int32_t(cbPitch - sampleBytes * chromaWidth)};
  launch.globalSize[0] = size_t(chromaWidth);
  launch.globalSize[1] = size_t(launch.height);
  return launch;
}

void ConvertSubsampled(AVMPixelConversionEssence* e, bool flag, const AVMPixelConversionContext& context, Kernel kernel,
                       int64_t unit, int64_t sampleBytes, bool halfHeightChroma, AVMPixelConversionFunction cpuTwin) {
  if (Empty(e)) return;
  const int64_t chromaRows = halfHeightChroma ? (Height(e) + 1) / 2 : Height(e);
  RunOrConvertOnProcessor(e, flag, context, SubsampledLaunch(e, kernel, unit, sampleBytes, chromaRows), cpuTwin);
}

void ConvertYUV444Deep(AVMPixelConversionEssence* e, bool flag, const AVMPixelConversionContext& context, Kernel kernel,
                       bool oneItemPerRow, AVMPixelConversionFunction cpuTwin) {
  if (Empty(e)) return;
  Launch launch = YUV444DeepLaunch(e, kernel);
  if (oneItemPerRow) {
    launch.dimensions = 1;
    launch.globalSize[0] = size_t(launch.height);
  } else {
    launch.globalSize[0] = size_t(launch.width);
    launch.globalSize[1] = size_t(launch.height);
  }
  RunOrConvertOnProcessor(e, flag, context, launch, cpuTwin);
}

// Planar RGB: the kernel reads packed planes, so every plane is copied to
// the device with rows of exactly width samples.
Launch PlanarRGBLaunch(const AVMPixelConversionEssence* e) {
  Launch launch = OutputLaunch(e, Kernel::RGB_16Bit_Planar_2D, Width(e));
  const int64_t w = launch.width, h = launch.height;
  for (int p = 0; p < 3; ++p) launch.planes.push_back({In(e, p), InStride(e, p, 2 * w), 2 * w, 2 * w, h});
  launch.scalars = {int32_t(w)};
  launch.globalSize[0] = size_t(w);
  launch.globalSize[1] = size_t(h);
  return launch;
}

// The planar RGB kernel as a text constant of the program, built without the
// bundle's resource.
constexpr const char* kEmbeddedSource = R"CL(
__kernel void local_RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D(
    __global const ushort* rPlane, __global const ushort* gPlane, __global const ushort* bPlane,
    __global uint* output, __global const int* width) {
  const size_t i = get_global_id(1) * (size_t)width[0] + get_global_id(0);
  output[i] = 255u | ((uint)(rPlane[i] >> 8) << 8) | ((uint)(gPlane[i] >> 8) << 16) |
              ((uint)(bPlane[i] >> 8) << 24);
}
)CL";
constexpr const char* kEmbeddedKernelName = "local_RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D";

// The context and program of the built-in source on one device, made once.
struct EmbeddedProgram {
  std::once_flag once;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_program program = nullptr;
};

EmbeddedProgram* EmbeddedProgramFor(bool useGPU) {
  static EmbeddedProgram programs[2];
  EmbeddedProgram& entry = programs[useGPU ? 0 : 1];
  std::call_once(entry.once, [&entry, useGPU] {
    Device* device = useGPU ? GPUDevice(0) : CPUDevice();
    if (device == nullptr) return;
    cl_int status = CL_SUCCESS;
    cl_device_id id = device->id();
    ContextHandle context(clCreateContext(nullptr, 1, &id, nullptr, nullptr, &status));
    if (status != CL_SUCCESS || !context) return;
    cl_program program = BuildProgram(context.get(), id, kEmbeddedSource);
    if (program == nullptr) return;
    entry.device = id;
    entry.context = context.get();
    clRetainContext(entry.context);
    entry.program = program;
  });
  return entry.program != nullptr ? &entry : nullptr;
}

}  // namespace

bool ConvertPlanarRGBWithEmbeddedSource(AVMPixelConversionEssence* essence, bool useGPU) {
  if (Empty(essence)) return true;
  const Launch launch = PlanarRGBLaunch(essence);
  if (!FitsTheKernels(launch)) return false;
  EmbeddedProgram* embedded = EmbeddedProgramFor(useGPU);
  if (embedded == nullptr) return false;
  cl_int status = CL_SUCCESS;
  QueueHandle queue(clCreateCommandQueue(embedded->context, embedded->device, 0, &status));
  if (status != CL_SUCCESS || !queue) return false;
  KernelHandle kernel(clCreateKernel(embedded->program, kEmbeddedKernelName, &status));
  if (status != CL_SUCCESS || !kernel) return false;

  std::array<MemoryHandle, 3> planes;
  const size_t origin[3] = {0, 0, 0};
  for (size_t i = 0; i < 3; ++i) {
    const PlaneCopy& plane = launch.planes[i];
    planes[i].reset(
        clCreateBuffer(embedded->context, CL_MEM_READ_ONLY, size_t(plane.rows * plane.devicePitch), nullptr, &status));
    if (status != CL_SUCCESS || !planes[i]) return false;
    const size_t region[3] = {size_t(plane.rowBytes), size_t(plane.rows), 1};
    if (clEnqueueWriteBufferRect(queue.get(), planes[i].get(), CL_TRUE, origin, origin, region,
                                 size_t(plane.devicePitch), 0, size_t(plane.hostPitch), 0, plane.host, 0, nullptr,
                                 nullptr) != CL_SUCCESS) {
      return false;
    }
  }
  int32_t widthValue = launch.scalars[0];
  MemoryHandle width(clCreateBuffer(embedded->context, CL_MEM_READ_ONLY, sizeof widthValue, nullptr, &status));
  if (status != CL_SUCCESS || !width) return false;
  if (clEnqueueWriteBuffer(queue.get(), width.get(), CL_TRUE, 0, sizeof widthValue, &widthValue, 0, nullptr, nullptr) !=
      CL_SUCCESS) {
    return false;
  }
  const int64_t devicePitch = 4 * launch.width;
  MemoryHandle output(
      clCreateBuffer(embedded->context, CL_MEM_WRITE_ONLY, size_t(devicePitch * launch.height), nullptr, &status));
  if (status != CL_SUCCESS || !output) return false;

  const cl_mem arguments[5] = {planes[0].get(), planes[1].get(), planes[2].get(), output.get(), width.get()};
  for (cl_uint i = 0; i < 5; ++i) {
    if (clSetKernelArg(kernel.get(), i, sizeof(cl_mem), &arguments[i]) != CL_SUCCESS) return false;
  }
  if (clEnqueueNDRangeKernel(queue.get(), kernel.get(), 2, nullptr, launch.globalSize, nullptr, 0, nullptr, nullptr) !=
          CL_SUCCESS ||
      clFinish(queue.get()) != CL_SUCCESS) {
    return false;
  }
  const size_t region[3] = {size_t(launch.outRowBytes), size_t(launch.height), 1};
  if (clEnqueueReadBufferRect(queue.get(), output.get(), CL_TRUE, origin, origin, region, size_t(devicePitch), 0,
                              size_t(launch.outPitch), 0, launch.out, 0, nullptr, nullptr) != CL_SUCCESS) {
    return false;
  }
  gDeviceRuns.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool DeviceAvailable() { return HasAnyDevice(); }

uint64_t DeviceRunCount() { return gDeviceRuns.load(std::memory_order_relaxed); }

AVM_PIXEL_CONVERSION(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU) {
  ConvertYUV444Deep(essence, flag, context, Kernel::YUV444_10Bit_2D, false,
                    ::YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved);
}

AVM_PIXEL_CONVERSION(YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU) {
  ConvertYUV444Deep(essence, flag, context, Kernel::YUV444_10Bit_1D, true,
                    ::YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved);
}

AVM_PIXEL_CONVERSION(YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU) {
  ConvertYUV444Deep(essence, flag, context, Kernel::YUV444_12Bit_2D, false,
                    ::YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved);
}

AVM_PIXEL_CONVERSION(YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU) {
  ConvertSubsampled(essence, flag, context, Kernel::YUV422_10Bit_2D, 2, 2, false,
                    ::YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved);
}

AVM_PIXEL_CONVERSION(YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU) {
  ConvertSubsampled(essence, flag, context, Kernel::YUV422_8Bit_2D, 2, 1, false,
                    ::YUV422_8Bit_Planar_To_ARGB_8Bit_Interleaved);
}

AVM_PIXEL_CONVERSION(YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU) {
  ConvertSubsampled(essence, flag, context, Kernel::YUV420_8Bit_2D, 2, 1, true,
                    ::YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved);
}

AVM_PIXEL_CONVERSION(YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU) {
  ConvertSubsampled(essence, flag, context, Kernel::YUV411_8Bit_2D, 4, 1, false,
                    ::YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved);
}

AVM_PIXEL_CONVERSION(RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU) {
  if (Empty(essence)) return;
  if (flag && ConvertPlanarRGBWithEmbeddedSource(essence, true)) return;
  // The second GPU when there are two or more; the twin with flag NO does
  // the work itself rather than coming back here.
  RunOrConvertOnProcessor(essence, flag, context, PlanarRGBLaunch(essence),
                          ::RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved, GPUDeviceCount() >= 2 ? 1 : 0);
}

}  // namespace avm_opencl

extern "C" void AVMOpenCLRegisterPixelConversions(void) {
  using Slot = AVMGPUPixelConversion;
  AVMSetGPUPixelConversionImplementation(Slot::RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU,
                                         avm_opencl::RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU);
  AVMSetGPUPixelConversionImplementation(Slot::YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
                                         avm_opencl::YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU);
  AVMSetGPUPixelConversionImplementation(Slot::YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
                                         avm_opencl::YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU);
  AVMSetGPUPixelConversionImplementation(Slot::YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU,
                                         avm_opencl::YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU);
  AVMSetGPUPixelConversionImplementation(Slot::YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
                                         avm_opencl::YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU);
  AVMSetGPUPixelConversionImplementation(Slot::YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
                                         avm_opencl::YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU);
  AVMSetGPUPixelConversionImplementation(Slot::YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU,
                                         avm_opencl::YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU);
  AVMSetGPUPixelConversionImplementation(Slot::YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
                                         avm_opencl::YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU);
}

namespace {
// Registered before main, in every program that links the pixels library.
[[maybe_unused]] const bool kRegistered = (AVMOpenCLRegisterPixelConversions(), true);
}  // namespace
