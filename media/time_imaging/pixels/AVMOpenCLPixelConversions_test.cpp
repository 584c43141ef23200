#include "media/time_imaging/pixels/AVMOpenCLPixelConversions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

#include "media/time_imaging/pixels/AVMGPUPixelConversionSlots.h"
#include "media/time_imaging/pixels/AVMOpenCLRuntime.h"
#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "media/time_imaging/pixels/AVMPixelConverter.h"
#include "testing/pixel_test_planes.h"
#include "platform/process/process.h"

using namespace avm_pixels_test;

namespace {
// Set by the one test after which the leak checker's own tracer crashes while
// it stops the OpenCL CPU runtime's threads at exit (each test runs in its
// own process, so no other test loses the check).
std::atomic<bool> skipLeakCheckAtExit{false};
}  // namespace

// The leak checker's hook: answered at exit.
extern "C" int __lsan_is_turned_off() { return skipLeakCheckAtExit.load() ? 1 : 0; }

namespace {

// Set by the tests that run this program again without a working OpenCL:
// "no-platform" (no OpenCL platform at all) or "no-kernels" (the bundle's
// kernel source does not build).
constexpr const char* kModeVariable = "VARDELUNE_TEST_OPENCL_MODE";
std::string Mode() {
  const char* mode = std::getenv(kModeVariable);
  return mode != nullptr ? mode : "";
}
bool OpenCLHidden() { return !Mode().empty(); }
bool NoPlatform() { return Mode() == "no-platform"; }

int64_t Half(int64_t v) { return (v + 1) / 2; }
int64_t Quarter(int64_t v) { return (v + 3) / 4; }

struct Format {
  const char* name;
  AVMPixelConversionFunction gpu;
  AVMPixelConversionFunction twin;
  bool twinIsPlanarRGB;  // the twin's own flag YES would come back to the GPU function
  int64_t (*rowBytes)(int plane, int64_t width);
  int64_t (*rows)(int plane, int64_t height);
};

void PrintTo(const Format& format, std::ostream* os) { *os << format.name; }

int64_t Rows(int, int64_t h) { return h; }
int64_t Deep444(int, int64_t w) { return 2 * w; }

const Format kFormats[] = {
    {"P410_2D", avm_opencl::YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
     YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved, false, Deep444, Rows},
    {"P410_1D", avm_opencl::YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU,
     YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved, false, Deep444, Rows},
    {"P412_2D", avm_opencl::YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
     YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved, false, Deep444, Rows},
    {"P210", avm_opencl::YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
     YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved, false,
     [](int p, int64_t w) { return p == 0 ? 2 * w : 2 * Half(w); }, Rows},
    {"p442", avm_opencl::YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
     YUV422_8Bit_Planar_To_ARGB_8Bit_Interleaved, false, [](int p, int64_t w) { return p == 0 ? w : Half(w); }, Rows},
    {"y420", avm_opencl::YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU,
     YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved, false, [](int p, int64_t w) { return p == 0 ? w : Half(w); },
     [](int p, int64_t h) { return p == 0 ? h : Half(h); }},
    {"p411", avm_opencl::YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
     YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved, false, [](int p, int64_t w) { return p == 0 ? w : Quarter(w); },
     Rows},
    {"r48p", avm_opencl::RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU, RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved,
     true, Deep444, Rows},
};

// Random planes of the format, each row `padding` bytes longer than its
// samples (the planes may have different paddings).
std::vector<Plane> RandomInput(const Format& format, int64_t width, int64_t height, int64_t padding, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Plane> planes;
  for (int p = 0; p < 3; ++p) {
    Plane plane = InputPlane(format.rowBytes(p, width) + padding + 2 * p, format.rows(p, height));
    for (uint8_t& byte : plane.bytes) byte = uint8_t(random());
    planes.push_back(std::move(plane));
  }
  return planes;
}

// Whether a call of the format's GPU function should run on a device. Without
// the bundle's kernels only the built-in planar RGB source runs, on a GPU.
bool RunsOnDevice(const Format& format, bool flag) {
  return !OpenCLHidden() || (!NoPlatform() && format.twinIsPlanarRGB && flag && avm_opencl::GPUDeviceCount() > 0);
}

struct Size {
  int64_t width, height, padding, outputPadding;
};

// 1080p packed and with the line sizes of a 4096-byte luma row for 10-bit
// 4:4:4; odd widths and heights with odd paddings; narrower than a chroma
// group (one partial group).
const Size kSizes[] = {
    {1920, 1080, 0, 0}, {1920, 1080, 4096 - 2 * 1920, 64}, {37, 13, 5, 12}, {5, 3, 3, 0}, {3, 1, 0, 4},
};

// Converts with both functions and expects the whole outputs, unwritten
// bytes and guards included, to be equal.
void ExpectSameAsTwin(const Format& format, const Size& size, bool flag, bool outputLineSizes) {
  SCOPED_TRACE(testing::Message() << format.name << " " << size.width << "x" << size.height << " padding "
                                  << size.padding << " flag " << flag << " output line sizes " << outputLineSizes);
  std::vector<Plane> input =
      RandomInput(format, size.width, size.height, size.padding, uint32_t(size.width * 131 + size.height));
  std::vector<Plane> gpuOut{OutputPlane(4 * size.width + size.outputPadding, size.height)};
  std::vector<Plane> twinOut{OutputPlane(4 * size.width + size.outputPadding, size.height)};
  const uint64_t runsBefore = avm_opencl::DeviceRunCount();
  Convert(format.gpu, input, gpuOut, size.width, size.height, outputLineSizes, flag);
  const uint64_t runs = avm_opencl::DeviceRunCount() - runsBefore;
  Convert(format.twin, input, twinOut, size.width, size.height, outputLineSizes, false);
  EXPECT_TRUE(gpuOut[0].bytes == twinOut[0].bytes);
  // The device did the work unless OpenCL is hidden or there is nothing to
  // write.
  const bool writesSomething = gpuOut[0].bytes != OutputPlane(4 * size.width + size.outputPadding, size.height).bytes;
  EXPECT_EQ(runs, RunsOnDevice(format, flag) && writesSomething ? 1u : 0u);
}

class AVMOpenCLPixelConversionsTest : public testing::TestWithParam<Format> {};

TEST_P(AVMOpenCLPixelConversionsTest, GivesTheBytesOfItsProcessorTwin) {
  EXPECT_EQ(avm_opencl::DeviceAvailable(), !NoPlatform());
  for (const Size& size : kSizes) {
    for (bool flag : {true, false}) {
      ExpectSameAsTwin(GetParam(), size, flag, true);
    }
    ExpectSameAsTwin(GetParam(), size, true, false);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, AVMOpenCLPixelConversionsTest, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

TEST(AVMOpenCLPixelConversions, RegisteredForTheGPUFunctions) {
  struct Expected {
    AVMGPUPixelConversion slot;
    AVMPixelConversionFunction implementation;
  };
  const Expected expected[] = {
      {AVMGPUPixelConversion::RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU,
       avm_opencl::RGB_16Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU},
      {AVMGPUPixelConversion::YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
       avm_opencl::YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU},
      {AVMGPUPixelConversion::YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
       avm_opencl::YUV444_12Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU},
      {AVMGPUPixelConversion::YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU,
       avm_opencl::YUV444_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_1D_GPU},
      {AVMGPUPixelConversion::YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
       avm_opencl::YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU},
      {AVMGPUPixelConversion::YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
       avm_opencl::YUV422_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU},
      {AVMGPUPixelConversion::YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU,
       avm_opencl::YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_2D_GPU},
      {AVMGPUPixelConversion::YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU,
       avm_opencl::YUV411_8Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU},
  };
  for (const Expected& e : expected) {
    EXPECT_EQ(AVMGPUPixelConversionImplementation(e.slot), e.implementation) << size_t(e.slot);
  }
}

// Through the public GPU function and the planar RGB twin's own hand-over.
TEST(AVMOpenCLPixelConversions, PublicFunctionsRunTheDevice) {
  const uint64_t before = avm_opencl::DeviceRunCount();
  std::vector<Plane> in{InputPlane(4, 1, Words16LE({64, 940})), InputPlane(2, 1, Words16LE({512})),
                        InputPlane(2, 1, Words16LE({512}))};
  std::vector<Plane> out{OutputPlane(8, 1)};
  Convert(YUV422_10Bit_PlanarLE_To_ARGB_8Bit_Interleaved_2D_GPU, in, out, 2, 1);
  // The pair's words for black and for white, in that order.
  EXPECT_EQ(LE32(out[0].row(0)), 0x000000FFu);
  EXPECT_EQ(LE32(out[0].row(0) + 4), 0xFFFFFFFFu);

  std::vector<Plane> rgb{InputPlane(2, 1, Words16LE({0x12FF})), InputPlane(2, 1, Words16LE({0x3400})),
                         InputPlane(2, 1, Words16LE({0xAB01}))};
  std::vector<Plane> argb{OutputPlane(4, 1)};
  Convert(RGB_48Bit_Planar_To_ARGB_32Bit_Interleaved, rgb, argb, 1, 1, true, true);
  EXPECT_EQ(Bytes(argb[0].row(0), 4), (std::vector<uint8_t>{255, 0x12, 0x34, 0xAB}));
  if (!OpenCLHidden()) {
    EXPECT_EQ(avm_opencl::DeviceRunCount() - before, 2u);
  }
}

// The converter's GPU choices reach the device and give their twins' bytes.
TEST(AVMOpenCLPixelConversions, ConverterGPUChoicesRunOnTheDevice) {
  const struct {
    AVMPixelFormat input;
    size_t format;  // index in kFormats
  } cases[] = {{kAVMPixelFormat_P410, 0}, {kAVMPixelFormat_P210, 3}, {kAVMPixelFormat_p442, 4},
               {kAVMPixelFormat_y420, 5}, {kAVMPixelFormat_p411, 6}, {kAVMPixelFormat_r48p, 7}};
  for (const auto& c : cases) {
    const Format& format = kFormats[c.format];
    SCOPED_TRACE(format.name);
    const auto converter = AVMPixelConverter::pixelConverterWithInputPixelFormat(c.input, kAVMPixelFormat_32ARGB);
    ASSERT_NE(converter->conversionMethod(), nullptr);
    std::vector<Plane> input = RandomInput(format, 12, 5, 2, 3);
    std::vector<Plane> gpuOut{OutputPlane(48, 5)}, twinOut{OutputPlane(48, 5)};
    const uint64_t before = avm_opencl::DeviceRunCount();
    Convert(converter->conversionMethod(), input, gpuOut, 12, 5, false, true);
    EXPECT_EQ(avm_opencl::DeviceRunCount() - before, RunsOnDevice(format, true) ? 1u : 0u);
    Convert(format.twin, input, twinOut, 12, 5, false, false);
    EXPECT_TRUE(gpuOut[0].bytes == twinOut[0].bytes);
  }
}

// Without OpenCL the built-in source reports failure and leaves the output.
TEST(AVMOpenCLPixelConversions, EmbeddedSourceGivesTheBytesOfTheTwin) {
  skipLeakCheckAtExit = true;
  const Format& rgb = kFormats[7];
  for (const Size& size : {kSizes[1], kSizes[2]}) {
    std::vector<Plane> input = RandomInput(rgb, size.width, size.height, size.padding, 7);
    std::vector<Plane> gpuOut{OutputPlane(4 * size.width + size.outputPadding, size.height)};
    std::vector<Plane> twinOut{OutputPlane(4 * size.width + size.outputPadding, size.height)};
    std::vector<const void*> planes;
    std::vector<uint64_t> lineSizes;
    for (Plane& p : input) {
      planes.push_back(p.data());
      lineSizes.push_back(uint64_t(p.stride));
    }
    void* outPlanes[] = {gpuOut[0].data()};
    const uint64_t outLineSizes[] = {uint64_t(gpuOut[0].stride)};
    AVMPixelConversionEssence essence{planes.data(),
                                      lineSizes.data(),
                                      outPlanes,
                                      outLineSizes,
                                      uint64_t(size.width),
                                      uint64_t(size.height),
                                      kAVMPixelConversionBytesPerPixelUnset};
    const bool converted = avm_opencl::ConvertPlanarRGBWithEmbeddedSource(&essence, false);
    if (NoPlatform()) {
      EXPECT_FALSE(converted);
      EXPECT_TRUE(gpuOut[0].bytes == twinOut[0].bytes) << "output changed";
      continue;
    }
    ASSERT_TRUE(converted);
    Convert(rgb.twin, input, twinOut, size.width, size.height, true, false);
    EXPECT_TRUE(gpuOut[0].bytes == twinOut[0].bytes) << size.width << "x" << size.height;
  }
}

// Calls from several threads at once each get their own picture.
TEST(AVMOpenCLPixelConversions, ConcurrentCallsKeepTheirOwnResults) {
  const Format& format = kFormats[5];  // y420
  constexpr int kThreads = 4;
  std::vector<std::vector<Plane>> inputs, gpuOuts, twinOuts;
  for (int t = 0; t < kThreads; ++t) {
    inputs.push_back(RandomInput(format, 64, 31, 8, uint32_t(100 + t)));
    gpuOuts.push_back({OutputPlane(256, 31)});
    twinOuts.push_back({OutputPlane(256, 31)});
    Convert(format.twin, inputs[t], twinOuts[t], 64, 31, true, false);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int repeat = 0; repeat < 5; ++repeat) Convert(format.gpu, inputs[t], gpuOuts[t], 64, 31, true, t % 2 == 0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(gpuOuts[t][0].bytes == twinOuts[t][0].bytes) << "thread " << t;
}

// This test program again, with `mode` and extra environment; started from
// `executable` (by default this one).
platform::ProcessResult RunAgain(const std::string& mode, const platform::ProcessEnvironment& extra,
                                 std::string executable = {}) {
  if (executable.empty()) executable = std::filesystem::read_symlink("/proc/self/exe").string();
  platform::ProcessEnvironment environment;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    const size_t equals = entry.find('=');
    if (equals != std::string::npos) environment[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  for (const auto& [name, value] : extra) environment[name] = value;
  environment[kModeVariable] = mode;
  return platform::RunAndCapture(executable, {"--gtest_filter=*OpenCLPixelConversions*"}, environment, 240);
}

void ExpectPassed(const platform::ProcessResult& result) {
  ASSERT_TRUE(result.launched);
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.terminationStatus, 0) << result.standardOutput << result.standardError;
  EXPECT_NE(result.standardOutput.find("[  PASSED  ]"), std::string::npos);
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class TemporaryFolder {
 public:
  TemporaryFolder() {
    char folderTemplate[] = "/tmp/vardelune-opencl-test-XXXXXX";
    if (mkdtemp(folderTemplate) != nullptr) path_ = folderTemplate;
  }
  ~TemporaryFolder() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The same tests with no OpenCL platform at all: every function runs its
// processor twin, and the log says so once.
TEST(AVMOpenCLPixelConversions, WithoutOpenCLEveryFunctionRunsItsTwin) {
  if (OpenCLHidden()) GTEST_SKIP() << "already a run without OpenCL";
  TemporaryFolder emptyVendors;
  ASSERT_FALSE(emptyVendors.path().empty());
  const platform::ProcessResult result = RunAgain("no-platform", {{"OCL_ICD_VENDORS", emptyVendors.path()}});
  ExpectPassed(result);
  EXPECT_EQ(Occurrences(result.standardError, "No OpenCL platform found"), 1u) << result.standardError;
}

// A bundle whose kernel source does not build: the build log is printed, the
// kernels are missing, and every function still writes its twin's bytes.
TEST(AVMOpenCLPixelConversions, WithoutKernelsEveryFunctionRunsItsTwin) {
  if (OpenCLHidden()) GTEST_SKIP() << "already a run without OpenCL";
  TemporaryFolder bundle;
  ASSERT_FALSE(bundle.path().empty());
  const std::filesystem::path root = bundle.path();
  std::filesystem::create_directories(root / "tests");
  std::filesystem::create_directories(root / "share/vardelune/OpenCL");
  const std::filesystem::path executable = root / "tests" / "pixels_tests";
  std::filesystem::copy_file(std::filesystem::read_symlink("/proc/self/exe"), executable);
  {
    std::ofstream source(root / "share/vardelune/OpenCL/AVMOpenCLPixelConversions.cl");
    source << "__kernel void broken( {\n";
  }
  const platform::ProcessResult result = RunAgain("no-kernels", {}, executable.string());
  ExpectPassed(result);
  EXPECT_EQ(Occurrences(result.standardError, "Error: Failed to build program executable!"), 1u)
      << result.standardError;
  EXPECT_NE(
      result.standardError.find("kernel YUV420_8Bit_Planar_To_ARGB_8Bit_Interleaved_CL_2D does not exist for device"),
      std::string::npos);
}

}  // namespace
