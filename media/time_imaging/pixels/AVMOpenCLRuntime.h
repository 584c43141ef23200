// The OpenCL devices, contexts and the kernel program of the GPU pixel
// conversions. Internal to this folder.
//
// Devices are found once per process: every GPU device of every platform,
// and the first CPU device. Each device gets its own context, and the kernel
// program is built for it from the bundle's kernel source on first use. The
// program and its kernel lookups stay until the process ends.
#pragma once

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <array>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace avm_opencl {

// The kernels of the program, in the order in which they are looked up.
enum class Kernel : size_t {
  YUV444_10Bit_1D,
  YUV444_10Bit_2D,
  YUV422_10Bit_2D,
  YUV422_8Bit_2D,
  YUV420_8Bit_2D,
  YUV411_8Bit_2D,
  RGB_16Bit_Planar_2D,
  RGB_8Bit_Interleaved_1D,
  YUV444_12Bit_2D,
  Count,
};
const char* KernelName(Kernel kernel);

// Bundle-relative location of the kernel source.
inline constexpr const char* kKernelSourceResource = "OpenCL/AVMOpenCLPixelConversions.cl";

class Device {
 public:
  explicit Device(cl_device_id id) : id_(id) {}
  cl_device_id id() const { return id_; }
  // Builds the program on first use (once, whatever the thread). nullptr
  // when the context or program could not be made.
  cl_context context();
  cl_program program();
  // Whether the built program has the kernel for this device.
  bool hasKernel(Kernel kernel);

 private:
  void build();
  cl_device_id id_;
  std::once_flag once_;
  cl_context context_ = nullptr;
  cl_program program_ = nullptr;
  std::array<cl_kernel, size_t(Kernel::Count)> kernels_{};
};

// nullptr when the machine has no such device. The first call finds the
// devices and, when there is no OpenCL platform or no device at all, says
// once in the log that the conversions run on the processor.
Device* GPUDevice(size_t index);
size_t GPUDeviceCount();
Device* CPUDevice();
bool HasAnyDevice();

// The kernel source text, or empty (and a log line) when it cannot be read.
std::string ReadKernelSource();

// Builds `source` for one device; on failure logs "Error: Failed to build
// program executable!" and up to 2048 bytes of the build log, and answers
// nullptr.
cl_program BuildProgram(cl_context context, cl_device_id device, const char* source);

// Owners of OpenCL objects that release them however the scope ends.
template <class T, cl_int (*Release)(T)>
class Handle {
 public:
  Handle() = default;
  explicit Handle(T object) : object_(object) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  void reset(T object = nullptr) {
    if (object_ != nullptr) Release(object_);
    object_ = object;
  }
  T get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T object_ = nullptr;
};
using MemoryHandle = Handle<cl_mem, clReleaseMemObject>;
using KernelHandle = Handle<cl_kernel, clReleaseKernel>;
using ProgramHandle = Handle<cl_program, clReleaseProgram>;
using ContextHandle = Handle<cl_context, clReleaseContext>;

// A command queue that waits for its work before it is released, so no
// queued copy outlives the host memory it reads or writes.
class QueueHandle {
 public:
  QueueHandle() = default;
  explicit QueueHandle(cl_command_queue queue) : queue_(queue) {}
  ~QueueHandle() {
    if (queue_ != nullptr) {
      clFinish(queue_);
      clReleaseCommandQueue(queue_);
    }
  }
  QueueHandle(const QueueHandle&) = delete;
  QueueHandle& operator=(const QueueHandle&) = delete;
  cl_command_queue get() const { return queue_; }
  explicit operator bool() const { return queue_ != nullptr; }

 private:
  cl_command_queue queue_ = nullptr;
};

}  // namespace avm_opencl
