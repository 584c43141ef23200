// Format discovery over a folder of 500 short generated clips: the decodable
// file registry plus the first-match search and the metadata of each clip,
// beside `ffprobe` run over the same files in the same process run. Prints
// the ratio of the two times.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "format_detection/HDFFormatAggregate.h"
#include "format_detection/HDFUtilityRegistry.h"
#include "platform/process/process.h"
#include "testing/media_fixtures.h"

namespace {

constexpr int kClips = 500;

// The members are declared below the constructor but are initialised before its body runs, so the
// folder exists when the first clip path is asked for.
struct Folder {
  Folder() {
    vardelune_testing::TestMovieOptions options;
    options.frameCount = 3;
    options.width = 64;
    options.height = 36;
    options.timecode = "";
    for (int i = 0; i < kClips; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "clip%03d.mov", i);
      paths.push_back(folder.file(name));
      vardelune_testing::WriteTestMovie(paths.back(), options);
    }
  }
  vardelune_testing::TemporaryFolder folder;
  std::vector<std::string> paths;
};

// The clips are written on the first call and shared by both benchmarks, so the two read the same
// files.
Folder& Clips() {
  static Folder clips;
  return clips;
}

// Zero means that a benchmark did not run, for example when a command-line filter left it out.
double gDiscoverySeconds = 0, gProbeSeconds = 0;

void BM_Discovery(benchmark::State& state) {
  HDFRegisterFormatUtilities();
  const auto aggregate = HDFFormatAggregate::sharedInstance();
  // Asking for the path here makes the clips before the clock starts.
  const std::string root = Clips().folder.path();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const auto registry = aggregate->decodableFileRegistryForFileSystemPaths({root});
    for (const auto& [path, decoders] : registry) {
      // The promise turns the callback's answer into a value the loop can wait for. Each clip
      // needs a new one, since a promise can be set only once. If the callback never came, get()
      // would block forever.
      std::promise<HDFUtilityRef> found;
      aggregate->discoverFirstMatchingFormatUtilityForItemAtURL(
          platform::URL::fileURLWithPath(path), aggregate->orderedUtilitiesByFormatDiscoverySpeed(),
          [&](const HDFUtilityRef& utility, const platform::URL&, uint64_t) { found.set_value(utility); });
      // A null utility means no match; the metadata step is then skipped.
      if (const auto utility = found.get_future().get()) {
        benchmark::DoNotOptimize(
            utility->metadataDictionaryForFileAtURL(platform::URL::fileURLWithPath(path), nullptr));
      }
    }
    // Assigned, not summed, so it holds the last iteration; with Iterations(1) that is the whole
    // run.
    gDiscoverySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["clips"] = double(registry.size());
  }
}
BENCHMARK(BM_Discovery)->Unit(benchmark::kMillisecond)->Iterations(1);

// ffprobe is started anew for each clip, so the measured time includes 500 process starts.
void BM_FFprobe(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& path : Clips().paths) {
      benchmark::DoNotOptimize(
          platform::RunAndCapture("/usr/bin/ffprobe", {"-v", "error", "-show_format", "-show_streams", path}));
    }
    gProbeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
}
BENCHMARK(BM_FFprobe)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Both times must be above zero, which also keeps the division valid. A ratio below 1 means
  // discovery was faster: 2 s against 10 s prints 0.20.
  if (gDiscoverySeconds > 0 && gProbeSeconds > 0) {
    std::printf("discovery of %d clips: %.2f s, ffprobe %.2f s, ratio %.2f\n", kClips, gDiscoverySeconds, gProbeSeconds,
                gDiscoverySeconds / gProbeSeconds);
  }
  benchmark::Shutdown();
  return 0;
}
