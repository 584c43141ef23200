// A 33-point cube LUT applied to a 1920 × 1080 8-bit ARGB frame: frames per
// second of our cubic transformer (the banded transform on all processors,
// reached through the format dispatch the list road calls, and the per-pixel
// correction on one) beside
// FFmpeg's lut3d filter with trilinear interpolation on the same frame and
// the same LUT file, on all processors and on one. Rates are of wall-clock
// time (the banded transform and lut3d work on several threads); the ratios
// are printed at the end.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "bench/bench_rates.h"
#include "colour/CCFCubicColorTransformer.h"
#include "testing/lut_fixtures.h"
#include "testing/media_fixtures.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// Frames per second of each benchmark, for the ratios.
void Record(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// One LUT file and one frame for every benchmark.
struct Shared {
  vardelune_testing::TemporaryFolder folder;
  std::string lutPath = folder.file("look.cube");
  std::shared_ptr<CCFColorTransformer> transformer;
  std::vector<uint8_t> frame;  // ARGB, rows of kWidth × 4 bytes

  Shared() {
    vardelune_testing::CubeLUTTextOptions options;
    options.face = 33;
    // A gentle look: contrast on red, a lift on blue, green swapped in a little.
    vardelune_testing::WriteTextFile(
        lutPath, vardelune_testing::CubeLUTText(options, [](double r, double g, double b) -> std::array<double, 3> {
          return {0.5 + 0.5 * std::tanh(3 * (r - 0.5)) / std::tanh(1.5), 0.8 * g + 0.2 * r, 0.1 + 0.9 * std::sqrt(b)};
        }));
    CCFColorTransformer::asynchronuslyBuildColorTransformerFromColorLUTFileAtURL(
        platform::URL::fileURLWithPath(lutPath),
        [this](std::shared_ptr<CCFColorTransformer> built) { transformer = std::move(built); });
    frame.resize(size_t(kWidth) * kHeight * 4);
    std::mt19937 random(42);
    for (uint8_t& byte : frame) byte = uint8_t(random());
  }
};

Shared& Fixture() {
  static Shared shared;
  return shared;
}

platform::PixelBufferRef FrameBuffer() {
  auto buffer = platform::PixelBuffer::create(kWidth, kHeight, platform::kPixelFormatType_32ARGB);
  buffer->lockBaseAddress(0);
  for (int y = 0; y < kHeight; ++y) {
    std::memcpy(static_cast<uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow(),
                Fixture().frame.data() + size_t(y) * kWidth * 4, size_t(kWidth) * 4);
  }
  buffer->unlockBaseAddress(0);
  return buffer;
}

// Each iteration corrects a fresh copy of the frame, so that every
// benchmark sees the same pixels; the copy is outside the timing.
void OursBanded(benchmark::State& state) {
  const auto transformer = Fixture().transformer;
  if (!std::dynamic_pointer_cast<CCFCubicColorTransformer>(transformer)) {
    state.SkipWithError("the LUT did not give a cubic transformer");
    return;
  }
  const auto buffer = FrameBuffer();
  for (auto _ : state) {
    state.PauseTiming();
    buffer->lockBaseAddress(0);
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(static_cast<uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow(),
                  Fixture().frame.data() + size_t(y) * kWidth * 4, size_t(kWidth) * 4);
    }
    buffer->unlockBaseAddress(0);
    state.ResumeTiming();
    transformer->transformColorsInPixelBuffer(buffer, platform::kPixelFormatType_32ARGB);
    benchmark::ClobberMemory();
  }
  Record(state);
}

void OursPerPixel(benchmark::State& state) {
  const auto transformer = Fixture().transformer;
  if (!transformer) {
    state.SkipWithError("no transformer");
    return;
  }
  const auto buffer = FrameBuffer();
  for (auto _ : state) {
    state.PauseTiming();
    buffer->lockBaseAddress(0);
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(static_cast<uint8_t*>(buffer->baseAddress()) + y * buffer->bytesPerRow(),
                  Fixture().frame.data() + size_t(y) * kWidth * 4, size_t(kWidth) * 4);
    }
    buffer->unlockBaseAddress(0);
    state.ResumeTiming();
    transformer->transformColorsInARGB32PixelBuffer(buffer);
    benchmark::ClobberMemory();
  }
  Record(state);
}

// FFmpeg's lut3d over the same file: buffer source → lut3d → buffer sink.
void FFmpegLut3d(benchmark::State& state, int threads) {
  AVFilterGraph* graph = avfilter_graph_alloc();
  graph->nb_threads = threads;
  AVFilterContext* source = nullptr;
  AVFilterContext* lut = nullptr;
  AVFilterContext* sink = nullptr;
  char arguments[256];
  std::snprintf(arguments, sizeof arguments, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1", kWidth,
                kHeight, int(AV_PIX_FMT_ARGB));
  const std::string lutArguments = "file=" + Fixture().lutPath + ":interp=trilinear";
  bool ready =
      avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", arguments, nullptr, graph) >= 0 &&
      avfilter_graph_create_filter(&lut, avfilter_get_by_name("lut3d"), "lut", lutArguments.c_str(), nullptr, graph) >=
          0 &&
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) >= 0 &&
      avfilter_link(source, 0, lut, 0) >= 0 && avfilter_link(lut, 0, sink, 0) >= 0 &&
      avfilter_graph_config(graph, nullptr) >= 0;
  AVFrame* input = av_frame_alloc();
  AVFrame* output = av_frame_alloc();
  input->format = AV_PIX_FMT_ARGB;
  input->width = kWidth;
  input->height = kHeight;
  ready = ready && av_frame_get_buffer(input, 64) >= 0;
  if (!ready) {
    state.SkipWithError("the lut3d filter graph could not be made");
  } else {
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(input->data[0] + y * input->linesize[0], Fixture().frame.data() + size_t(y) * kWidth * 4,
                  size_t(kWidth) * 4);
    }
    int64_t pts = 0;
    for (auto _ : state) {
      input->pts = pts++;
      if (av_buffersrc_add_frame_flags(source, input, AV_BUFFERSRC_FLAG_KEEP_REF) < 0 ||
          av_buffersink_get_frame(sink, output) < 0) {
        state.SkipWithError("lut3d failed on a frame");
        break;
      }
      av_frame_unref(output);
    }
    Record(state);
  }
  av_frame_free(&input);
  av_frame_free(&output);
  avfilter_graph_free(&graph);
}

const int kProcessors = int(std::max(1u, std::thread::hardware_concurrency()));

int Register() {
  benchmark::RegisterBenchmark("cube33_argb_1080p/ours_banded", OursBanded)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("cube33_argb_1080p/lut3d_trilinear", FFmpegLut3d, kProcessors)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("cube33_argb_1080p/ours_per_pixel_one_thread", OursPerPixel)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("cube33_argb_1080p/lut3d_trilinear_one_thread", FFmpegLut3d, 1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  return 0;
}
const int kRegistered = Register();

void PrintRatio(const char* what, const std::string& ours, const std::string& theirs) {
  const auto& rates = Rates();
  const auto a = rates.find(ours), b = rates.find(theirs);
  if (a != rates.end() && b != rates.end() && b->second > 0) {
    std::printf("%s: ours %.1f fps, lut3d %.1f fps, ratio %.2f\n", what, a->second, b->second, a->second / b->second);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatio("all processors", "cube33_argb_1080p/ours_banded", "cube33_argb_1080p/lut3d_trilinear");
  PrintRatio("one thread", "cube33_argb_1080p/ours_per_pixel_one_thread",
             "cube33_argb_1080p/lut3d_trilinear_one_thread");
  benchmark::Shutdown();
  return 0;
}
