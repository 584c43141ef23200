// The overlay set renders its images once, when it is fitted, and per frame
// only blends cached pictures. This compares, in one process, blending a
// fitted set of text and burnt-in timecode into 1080p frames with fitting a
// fresh copy of the set for every frame (what rendering per frame would
// cost), and prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "bench/bench_rates.h"
#include "conversion/AVCVideoOverlayOptions.h"

namespace {

std::shared_ptr<AVCVideoOverlayOptions> OverlaySet() {
  const platform::Dictionary font{{kCTFontAttributeName, platform::Value("Helvetica")},
                                  {kCTFontSizeAttributeName, platform::Value(48.0)}};
  return AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(
      nullptr,
      AVCVideoTextualImageOverlay::textualOverlayWithText("Dailies - not for distribution", font, nullptr, 9, false),
      AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(0x01000000, 0x40019, font, nullptr, 36), nullptr);
}

platform::PixelBufferRef Frame() {
  auto frame = platform::PixelBuffer::create(1920, 1080, kAVMImageFormat_32ARGB);
  frame->lockBaseAddress(0);
  std::memset(frame->baseAddressOfPlane(0), 0x40, frame->bytesPerRowOfPlane(0) * frame->height());
  frame->unlockBaseAddress(0);
  return frame;
}

void Count(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BlendFittedSet(benchmark::State& state) {
  auto set = OverlaySet();
  set->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMImageFormat_32ARGB, {1920, 1080}, {1920, 1080});
  auto frame = Frame();
  for (auto _ : state) set->blendAllOverlaysIntoPixelBuffer(frame, kAVMImageFormat_32ARGB);
  Count(state);
}
BENCHMARK(BM_BlendFittedSet)->Unit(benchmark::kMicrosecond);

void BM_FitAndBlendEveryFrame(benchmark::State& state) {
  const auto original = OverlaySet();
  auto frame = Frame();
  for (auto _ : state) {
    auto set = original->copy();
    set->configureOverlayOptionsBasedOnPixelBufferWithFormat(kAVMImageFormat_32ARGB, {1920, 1080}, {1920, 1080});
    set->blendAllOverlaysIntoPixelBuffer(frame, kAVMImageFormat_32ARGB);
  }
  Count(state);
}
BENCHMARK(BM_FitAndBlendEveryFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& rates = Rates();
  const auto cached = rates.find("BM_BlendFittedSet"), rendered = rates.find("BM_FitAndBlendEveryFrame");
  if (cached != rates.end() && rendered != rates.end() && rendered->second > 0) {
    std::printf("cached overlays %.1f fps, rendered per frame %.1f fps, ratio %.1f\n", cached->second, rendered->second,
                cached->second / rendered->second);
  }
  benchmark::Shutdown();
  return 0;
}
