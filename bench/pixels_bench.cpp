// Pixel conversions at 1920 × 1080 on the main roads: frames per second of our
// function, of libswscale doing the same conversion where it has one, and of
// a plain copy of the output size (the memory-bandwidth limit).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "media/time_imaging/pixels/AVMPixelConversions.h"
#include "platform/media/ffmpeg_support.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Bytes a line, padding not included, and the number of lines, which is halved for 4:2:0 chroma
// planes.
struct PlaneSize {
  int64_t lineSize;
  int64_t rows;
};

// The two libswscale formats go together: both are set or both are AV_PIX_FMT_NONE, and
// RegisterRoads looks at the input one alone.
struct Road {
  const char* name;
  AVMPixelConversionFunction function;
  std::vector<PlaneSize> input;
  std::vector<PlaneSize> output;
  AVPixelFormat swsInput;  // AV_PIX_FMT_NONE where libswscale has no such conversion
  AVPixelFormat swsOutput;
};

// Counted in samples, which are bytes for 8-bit planes; the table doubles them for two-byte
// samples and multiplies them for interleaved pixels.
const int64_t kLuma = kWidth, kHalf = kWidth / 2, kRows = kHeight, kHalfRows = kHeight / 2;

// v210 packs 6 pixels into 16 bytes, so a line takes 1920 / 6 × 16 = 5120 bytes; the integer
// division is exact only for widths that are multiples of 6. In the 420v output, the second plane
// has full-length lines but half the rows, because Cb and Cr alternate in it.
const Road kRoads[] = {
    {"2vuy_to_v210",
     &YUV422_8Bit_Interleaved_To_YUV422_10Bit_Interleaved,
     {{2 * kLuma, kRows}},
     {{kWidth / 6 * 16, kRows}},
     AV_PIX_FMT_NONE,
     AV_PIX_FMT_NONE},
    {"P210_to_v210",
     &YUV422_10Bit_PlanarLE_To_YUV422_10Bit_Interleaved,
     {{2 * kLuma, kRows}, {2 * kHalf, kRows}, {2 * kHalf, kRows}},
     {{kWidth / 6 * 16, kRows}},
     AV_PIX_FMT_NONE,
     AV_PIX_FMT_NONE},
    {"y420_to_v210",
     &YUV420_8Bit_Planar_To_YUV422_10Bit_Interleaved,
     {{kLuma, kRows}, {kHalf, kHalfRows}, {kHalf, kHalfRows}},
     {{kWidth / 6 * 16, kRows}},
     AV_PIX_FMT_NONE,
     AV_PIX_FMT_NONE},
    {"y420_to_2vuy",
     &YUVU420_8Bit_PlanarToYUVU422_8Bit_Interleaved_sse2,
     {{kLuma, kRows}, {kHalf, kHalfRows}, {kHalf, kHalfRows}},
     {{2 * kLuma, kRows}},
     AV_PIX_FMT_YUV420P,
     AV_PIX_FMT_UYVY422},
    {"2vuy_to_420v",
     &Y422_8Bit_Interleaved_To_Y420_8Bit_BiPlanar,
     {{2 * kLuma, kRows}},
     {{kLuma, kRows}, {kLuma, kHalfRows}},
     AV_PIX_FMT_UYVY422,
     AV_PIX_FMT_NV12},
    {"P210_to_2vuy",
     &YUV422_10Bit_PlanarLE_To_YUV422_8Bit_Interleaved_UYVY_SSE2,
     {{2 * kLuma, kRows}, {2 * kHalf, kRows}, {2 * kHalf, kRows}},
     {{2 * kLuma, kRows}},
     AV_PIX_FMT_YUV422P10LE,
     AV_PIX_FMT_UYVY422},
    {"2vuy_to_32",
     &YUV422_8Bit_Interleaved_To_ARGB_8Bit_Interleaved,
     {{2 * kLuma, kRows}},
     {{4 * kLuma, kRows}},
     AV_PIX_FMT_UYVY422,
     AV_PIX_FMT_ARGB},
    {"32_to_2vuy",
     &ARGB_8Bit_Interleaved_TO_YUV422_8Bit_HQ_Interleaved,
     {{4 * kLuma, kRows}},
     {{2 * kLuma, kRows}},
     AV_PIX_FMT_ARGB,
     AV_PIX_FMT_UYVY422},
    {"y416_to_b64a",
     &YUV4444_16Bit_Interleaved_To_ARGB_64Bit_Interleaved,
     {{8 * kLuma, kRows}},
     {{8 * kLuma, kRows}},
     AV_PIX_FMT_AYUV64LE,
     AV_PIX_FMT_RGBA64BE},
};

// Owns the planes of one picture and offers their line sizes in the two integer types that the
// conversion functions and libswscale take. The plane pointers lead into `storage`, so a copied
// object would still point at the buffers of the first one.
struct Frames {
  std::vector<std::vector<uint8_t>> storage;
  std::vector<uint8_t*> planes;
  std::vector<uint64_t> lineSizes;
  std::vector<int> swsLineSizes;
  explicit Frames(const std::vector<PlaneSize>& sizes, bool randomFill) {
    std::mt19937 random(1);
    for (const PlaneSize& size : sizes) {
      // The 64 spare bytes keep a wide load or store that runs slightly past the last line inside
      // the buffer. They are left out of the line sizes and of bytes().
      storage.emplace_back(size_t(size.lineSize * size.rows + 64));
      if (randomFill) {
        for (uint8_t& byte : storage.back()) byte = uint8_t(random());
      }
      // Later growth of `storage` moves the inner vectors but not their heap buffers, so the
      // pointers collected so far stay valid.
      planes.push_back(storage.back().data());
      lineSizes.push_back(uint64_t(size.lineSize));
      swsLineSizes.push_back(int(size.lineSize));
    }
  }
  // Picture bytes without the spare ones: the 420v output gives 1920 × 1080 + 1920 × 540 =
  // 3,110,400.
  int64_t bytes() const {
    int64_t total = 0;
    for (const auto& s : storage) total += int64_t(s.size()) - 64;
    return total;
  }
};

// The total iterations become a rate when the library divides them by the measured time, which is
// processor time here, as no road asks for real time.
void SetFramesPerSecond(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void Ours(benchmark::State& state, const Road* road) {
  Frames in(road->input, true), out(road->output, false);
  // The essence takes arrays of void pointers, and an array of byte pointers does not convert to
  // one, so the pointers are copied. Both vectors must outlive the loop.
  std::vector<const void*> inPlanes(in.planes.begin(), in.planes.end());
  std::vector<void*> outPlanes(out.planes.begin(), out.planes.end());
  AVMPixelConversionEssence essence{inPlanes.data(),
                                    in.lineSizes.data(),
                                    outPlanes.data(),
                                    out.lineSizes.data(),
                                    kWidth,
                                    kHeight,
                                    kAVMPixelConversionBytesPerPixelUnset};
  for (auto _ : state) {
    road->function(&essence, true, nullptr);
    benchmark::DoNotOptimize(out.planes[0]);
    benchmark::ClobberMemory();
  }
  SetFramesPerSecond(state);
}

void Swscale(benchmark::State& state, const Road* road) {
  // Input and output have the same size, so the context converts the format without resizing. It
  // is made once, outside the timed loop, to keep its setup out of the figure.
  const platform::ffmpeg::SwsContextPtr context(sws_getContext(kWidth, kHeight, road->swsInput, kWidth, kHeight,
                                                               road->swsOutput, SWS_POINT, nullptr, nullptr, nullptr));
  if (context == nullptr) {
    state.SkipWithError("libswscale has no such conversion");
    return;
  }
  // The fixed seed in Frames gives libswscale the same input bytes as Ours gets for this road.
  Frames in(road->input, true), out(road->output, false);
  for (auto _ : state) {
    // Slice start 0 and height kHeight hand over the whole picture in one call.
    sws_scale(context.get(), in.planes.data(), in.swsLineSizes.data(), 0, kHeight, out.planes.data(),
              out.swsLineSizes.data());
    benchmark::DoNotOptimize(out.planes[0]);
    benchmark::ClobberMemory();
  }
  SetFramesPerSecond(state);
}

void Copy(benchmark::State& state, const Road* road) {
  Frames in(road->output, true), out(road->output, false);
  // The limit depends on the road's output alone: 5,529,600 bytes for v210 and 4,147,200 for 2vuy,
  // copied as one block whatever the number of planes.
  const size_t bytes = size_t(in.bytes());
  std::vector<uint8_t> source(bytes, 1), destination(bytes);
  for (auto _ : state) {
    std::memcpy(destination.data(), source.data(), bytes);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  SetFramesPerSecond(state);
}

// Registered from main, not from a static initialiser.
void RegisterRoads() {
  for (const Road& road : kRoads) {
    // The address handed over is that of the element in kRoads, since the loop variable is a
    // reference; a by-value loop variable would leave the benchmarks with a dangling pointer.
    benchmark::RegisterBenchmark((std::string(road.name) + "/ours").c_str(), Ours, &road)
        ->Unit(benchmark::kMillisecond);
    if (road.swsInput != AV_PIX_FMT_NONE) {
      benchmark::RegisterBenchmark((std::string(road.name) + "/swscale").c_str(), Swscale, &road)
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark((std::string(road.name) + "/memcpy").c_str(), Copy, &road)
        ->Unit(benchmark::kMillisecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterRoads();
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows from argv, so whatever is left, such as a
  // mistyped option, ends the program with 1 before anything is timed.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
