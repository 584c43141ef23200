// Developing one 2880 × 1620 ARRI raw frame in memory: on one thread and on
// as many threads as the machine has processors (what the decode queues
// ask for), at full size and as a quarter-size proxy. Equal work in one
// process; the frames per second of each run are reported, and the
// threaded runs also report their speed-up over one thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "testing/ari_test_frame.h"
#include "vendor_sdk/arriraw/arri_raw_sdk.h"

namespace {

const std::vector<uint8_t>& Frame() {
  static const std::vector<uint8_t> frame = [] {
    vardelune_testing::AriTestFrameSpec spec;
    spec.width = 2880;
    spec.height = 1620;
    spec.pattern = vardelune_testing::AriTestFrameSpec::Pattern::Ramp;
    return vardelune_testing::BuildAriTestFrame(spec);
  }();
  return frame;
}

// Seconds per development with the threads and proxy factor.
double Develop(int threads, int factor, ArriRaw::RgbImageDataTpl<uint16_t>& image) {
  const auto& frame = Frame();
  ArriRaw::ArriRawImageDecoder decoder;
  ArriRaw::RawImageMetadata metadata;
  decoder.read(metadata, frame.data(), frame.size());
  ArriRaw::ArriRawDecoderSettings settings;
  settings.setFromFileHeader(metadata);
  settings.setProxyMode(factor > 0);
  settings.setProxyFactor(factor);
  decoder.setup(settings);
  decoder.setNumberOfThreads(threads);
  const auto start = std::chrono::steady_clock::now();
  decoder.read(image, frame.data(), frame.size());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DevelopArriRawFrame(benchmark::State& state) {
  const int threads = state.range(0) == 0 ? int(std::max(1u, std::thread::hardware_concurrency())) : 1;
  const int factor = int(state.range(1));
  ArriRaw::RgbImageDataTpl<uint16_t> image;
  double oneThread = 0, chosen = 0;
  for (auto _ : state) {
    chosen += Develop(threads, factor, image);
    benchmark::DoNotOptimize(image.channelData(0));
    if (threads > 1) {
      state.PauseTiming();
      oneThread += Develop(1, factor, image);
      state.ResumeTiming();
    }
  }
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  if (threads > 1 && chosen > 0) state.counters["speedup_over_one_thread"] = oneThread / chosen;
}
// (0: all processors, 1: one thread) × (proxy factor 0, 2)
BENCHMARK(BM_DevelopArriRawFrame)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 2})
    ->Args({0, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
