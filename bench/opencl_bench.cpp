// The OpenCL pixel conversions at 1920 × 1080 beside their processor twins:
// frames per second of each GPU function with flag YES (a GPU device, else
// the OpenCL CPU device), with flag NO (the OpenCL CPU device) and of the
// processor function that gives the same bytes. The first run of each kernel
// builds it and is left out by a warm-up call.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "media/time_imaging/pixels/AVMOpenCLPixelConversions.h"
#include "media/time_imaging/pixels/AVMPixelConversions.h"

namespace {

// Both sizes divide by four, so the halved and quartered chroma planes in the table below come out
// exact: 1920 / 4 = 480 bytes a line.
constexpr int64_t kWidth = 1920;
constexpr int64_t kHeight = 1080;

// Line size counts bytes, not pixels, so planes with two-byte samples double it; the product of
// the two fields is what Run allocates.
struct PlaneSize {
  int64_t lineSize;
  int64_t rows;
};

// One input layout serves both functions, so they can be timed on equal planes. The output has no
// field here: Run allocates four bytes a pixel for every row, and a conversion to another layout
// would need a change there.
struct Conversion {
  const char* name;
  AVMPixelConversionFunction gpu;
  AVMPixelConversionFunction twin;
  std::vector<PlaneSize> input;
};

// Two bytes a sample at full size: 3840 bytes × 1080 lines = 4,147,200 bytes a plane.
const std::vector<PlaneSize> kDeep444 = {{2 * kWidth, kHeight}, {2 * kWidth, kHeight}, {2 * kWidth, kHeight}};

// Must stand after kDeep444, which its rows copy during static initialisation, and before
// kRegistered, which walks it. The registered lambdas keep references to these elements, so the
// array has to live as long as the program.
const Conversion kConversions[] = {
    {"P410_to_32_2D", avm_opencl::YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
     YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved, kDeep444},
    {"P410_to_32_1D", avm_opencl::YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU,
     YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved, kDeep444},
    {"P412_to_32_2D", avm_opencl::YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
     YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved, kDeep444},
    {"P210_to_32",
     avm_opencl::YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
     YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved,
     {{2 * kWidth, kHeight}, {kWidth, kHeight}, {kWidth, kHeight}}},
    {"p442_to_32",
     avm_opencl::YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
     YUV422_8Bit_Planar_To_ARGB_8Bit_Interleaved,
     {{kWidth, kHeight}, {kWidth / 2, kHeight}, {kWidth / 2, kHeight}}},
    {"y420_to_32",
     avm_opencl::YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU,
     YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved,
     {{kWidth, kHeight}, {kWidth / 2, kHeight / 2}, {kWidth / 2, kHeight / 2}}},
    {"p411_to_32",
     avm_opencl::YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
     YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved,
     {{kWidth, kHeight}, {kWidth / 4, kHeight}, {kWidth / 4, kHeight}}},
    {"r48p_to_32", avm_opencl::RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU,
     RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved, kDeep444},
};

void Run(benchmark::State& state, const Conversion& conversion, AVMPixelConversionFunction function, bool flag) {
  // The fixed seed gives every run of a conversion the same input bytes, whichever function is
  // timed.
  std::mt19937 random(1);
  std::vector<std::vector<uint8_t>> planes;
  std::vector<const void*> inputPlanes;
  std::vector<uint64_t> inputLineSizes;
  for (const PlaneSize& size : conversion.input) {
    planes.emplace_back(size_t(size.lineSize * size.rows));
    for (uint8_t& byte : planes.back()) byte = uint8_t(random());
    // The pointer stays valid when `planes` grows, since moving an inner vector keeps its heap
    // buffer.
    inputPlanes.push_back(planes.back().data());
    inputLineSizes.push_back(uint64_t(size.lineSize));
  }
  std::vector<uint8_t> output(size_t(4 * kWidth * kHeight));
  void* outputPlanes[] = {output.data()};
  const uint64_t outputLineSizes[] = {uint64_t(4 * kWidth)};
  // The essence holds only pointers into the local arrays above, so they must stay alive and
  // unresized until the last call.
  AVMPixelConversionEssence essence{inputPlanes.data(),
                                    inputLineSizes.data(),
                                    outputPlanes,
                                    outputLineSizes,
                                    uint64_t(kWidth),
                                    uint64_t(kHeight),
                                    kAVMPixelConversionBytesPerPixelUnset};
  function(&essence, flag, nullptr);  // builds the program and the kernel
  for (auto _ : state) {
    function(&essence, flag, nullptr);
    benchmark::DoNotOptimize(output.data());
    benchmark::ClobberMemory();
  }
  // A rate counter is divided by the measured time: 200 iterations in 2 s give 100 fps.
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The constant exists for its initialiser, which registers the benchmarks before main starts.
const bool kRegistered = [] {
  for (const Conversion& conversion : kConversions) {
    const std::string name = conversion.name;
    // Wall time is measured because work done on a device or on other threads does not show in the
    // calling thread's processor time.
    benchmark::RegisterBenchmark(
        (name + "/OpenCL_flag_YES").c_str(),
        [&conversion](benchmark::State& state) { Run(state, conversion, conversion.gpu, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        (name + "/OpenCL_flag_NO").c_str(),
        [&conversion](benchmark::State& state) { Run(state, conversion, conversion.gpu, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        (name + "/processor_twin").c_str(),
        [&conversion](benchmark::State& state) { Run(state, conversion, conversion.twin, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
