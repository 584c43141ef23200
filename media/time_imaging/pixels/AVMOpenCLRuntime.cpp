/*
 * Finds the machine's usable OpenCL devices once per process and prepares each one on first use: a
 * context, a program built from the bundle's kernel source, then one kernel object per Kernel
 * value. Callers get a Device from GPUDevice or CPUDevice, and its context(), program() and
 * hasKernel() all go through the same one-time build. A failed step ends that build and it is not
 * tried again, so callers need to check hasKernel() before relying on a kernel.
 */
#include "media/time_imaging/pixels/AVMOpenCLRuntime.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "platform/foundation/log.h"
#include "platform/process/process.h"

namespace avm_opencl {

namespace {

// Indexed by the Kernel value, so the order must follow that enum. Each name must also match a
// kernel function in the source, or clCreateKernel fails for that entry.
constexpr const char* kKernelNames[] = {
    "YUV444_10Bit_Planar_To_ARGB_8Bit_Interleaved_CL_1D", "YUV444_10Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D",
    "YUV422_10Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D", "YUV422_8Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D",
    "YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D",  "YUV411_8Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D",
    "RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D",    "RGB_8Bit_Interleaved_To_ARGB_8Bit_Interleaved_CL_1D",
    "YUV444_12Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D",
};
// Catches a missing or extra name, but not two names in the wrong order.
static_assert(std::size(kKernelNames) == size_t(Kernel::Count));

// A device the conversions can use: available, with a compiler (the program
// is built from source) and little-endian like the 16-bit samples.
bool Usable(cl_device_id device) {
  cl_bool available = CL_FALSE, compiler = CL_FALSE, little = CL_FALSE;
  return clGetDeviceInfo(device, CL_DEVICE_AVAILABLE, sizeof available, &available, nullptr) == CL_SUCCESS &&
         clGetDeviceInfo(device, CL_DEVICE_COMPILER_AVAILABLE, sizeof compiler, &compiler, nullptr) == CL_SUCCESS &&
         clGetDeviceInfo(device, CL_DEVICE_ENDIAN_LITTLE, sizeof little, &little, nullptr) == CL_SUCCESS && available &&
         compiler && little;
}

std::vector<cl_device_id> DevicesOfType(cl_platform_id platform, cl_device_type type) {
  cl_uint count = 0;
  // The first call only asks for the count. A platform without devices of this type reports an
  // error instead of zero, so both cases give an empty list.
  if (clGetDeviceIDs(platform, type, 0, nullptr, &count) != CL_SUCCESS || count == 0) return {};
  std::vector<cl_device_id> devices(count);
  if (clGetDeviceIDs(platform, type, count, devices.data(), nullptr) != CL_SUCCESS) return {};
  return devices;
}

struct Devices {
  std::vector<std::unique_ptr<Device>> gpus;
  std::unique_ptr<Device> cpu;
};

// Found once and kept until the process ends.
Devices& TheDevices() {
  // Concurrent first callers wait for this initializer, which runs once. The object is never
  // deleted, so Device pointers handed out stay valid until the process ends.
  static Devices* devices = [] {
    auto* found = new Devices;
    cl_uint platformCount = 0;
    std::vector<cl_platform_id> platforms;
    if (clGetPlatformIDs(0, nullptr, &platformCount) == CL_SUCCESS && platformCount > 0) {
      platforms.resize(platformCount);
      // Clearing the list keeps unfilled platform ids out of the loop below.
      if (clGetPlatformIDs(platformCount, platforms.data(), nullptr) != CL_SUCCESS) platforms.clear();
    }
    for (cl_platform_id platform : platforms) {
      for (cl_device_id gpu : DevicesOfType(platform, CL_DEVICE_TYPE_GPU)) {
        // GPUs of all platforms share one list, in platform order, so indexes 0 and 1 may belong
        // to different platforms.
        if (Usable(gpu)) found->gpus.push_back(std::make_unique<Device>(gpu));
      }
      // Only the first usable CPU device is kept, whichever platform offers it.
      if (!found->cpu) {
        for (cl_device_id cpu : DevicesOfType(platform, CL_DEVICE_TYPE_CPU)) {
          if (Usable(cpu)) {
            found->cpu = std::make_unique<Device>(cpu);
            break;
          }
        }
      }
    }
    if (platforms.empty()) {
      platform::Log("No OpenCL platform found: the GPU pixel conversions run on the processor");
    } else if (found->gpus.empty() && !found->cpu) {
      platform::Log("No usable OpenCL device found: the GPU pixel conversions run on the processor");
    }
    return found;
  }();
  return *devices;
}

}  // namespace

const char* KernelName(Kernel kernel) { return kernel < Kernel::Count ? kKernelNames[size_t(kernel)] : ""; }

Device* GPUDevice(size_t index) {
  Devices& devices = TheDevices();
  // An index past the end gives null: with one GPU, index 1 has no device.
  return index < devices.gpus.size() ? devices.gpus[index].get() : nullptr;
}

size_t GPUDeviceCount() { return TheDevices().gpus.size(); }

Device* CPUDevice() { return TheDevices().cpu.get(); }

bool HasAnyDevice() {
  Devices& devices = TheDevices();
  return !devices.gpus.empty() || devices.cpu != nullptr;
}

std::string ReadKernelSource() {
  const std::string path = platform::BundleShareFolder() + "/" + kKernelSourceResource;
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  if (file) text << file.rdbuf();
  // An empty file sets the failure state on text, not on file, so the text has to be checked too.
  if (!file || text.str().empty()) {
    platform::Log("OpenCL kernel source %s could not be read", path.c_str());
    return {};
  }
  return text.str();
}

cl_program BuildProgram(cl_context context, cl_device_id device, const char* source) {
  cl_int status = CL_SUCCESS;
  ProgramHandle program(clCreateProgramWithSource(context, 1, &source, nullptr, &status));
  if (status != CL_SUCCESS || !program) return nullptr;
  if (clBuildProgram(program.get(), 1, &device, nullptr, nullptr, nullptr) != CL_SUCCESS) {
    platform::Log("Error: Failed to build program executable!");
    char buildLog[2048];
    size_t length = 0;
    // Fails when the log is larger than the buffer. A 5000-byte log, for example, goes to the else
    // branch, is read whole and is cut to 2048 bytes.
    if (clGetProgramBuildInfo(program.get(), device, CL_PROGRAM_BUILD_LOG, sizeof buildLog, buildLog, &length) ==
        CL_SUCCESS) {
      platform::Log(std::string(buildLog, std::min(length, sizeof buildLog)));
    } else {
      // The whole log does not fit: read it and keep the first 2048 bytes.
      if (clGetProgramBuildInfo(program.get(), device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &length) == CL_SUCCESS &&
          length > 0) {
        std::string whole(length, '\0');
        if (clGetProgramBuildInfo(program.get(), device, CL_PROGRAM_BUILD_LOG, length, whole.data(), nullptr) ==
            CL_SUCCESS) {
          platform::Log(whole.substr(0, sizeof buildLog));
        }
      }
    }
    return nullptr;
  }
  cl_program built = program.get();
  // This extra reference outlives the local handle and belongs to the caller.
  clRetainProgram(built);
  return built;
}

void Device::build() {
  cl_int status = CL_SUCCESS;
  context_ = clCreateContext(nullptr, 1, &id_, nullptr, nullptr, &status);
  if (status != CL_SUCCESS) {
    context_ = nullptr;
    platform::Log("OpenCL context could not be created (error %d)", int(status));
    return;
  }
  const std::string source = ReadKernelSource();
  if (source.empty()) return;
  program_ = BuildProgram(context_, id_, source.c_str());
  if (program_ == nullptr) return;
  for (size_t k = 0; k < size_t(Kernel::Count); ++k) {
    cl_kernel kernel = clCreateKernel(program_, kKernelNames[k], &status);
    // A kernel that cannot be created is stored as null, so the others remain usable.
    kernels_[k] = status == CL_SUCCESS ? kernel : nullptr;
  }
}

cl_context Device::context() {
  // Threads arriving during the build block until it finishes, so they never see a half-built
  // device.
  std::call_once(once_, [this] { build(); });
  return context_;
}

cl_program Device::program() {
  std::call_once(once_, [this] { build(); });
  return program_;
}

bool Device::hasKernel(Kernel kernel) {
  std::call_once(once_, [this] { build(); });
  // The range check comes first, so Kernel::Count answers false without reading past the array.
  return kernel < Kernel::Count && kernels_[size_t(kernel)] != nullptr;
}

}  // namespace avm_opencl
