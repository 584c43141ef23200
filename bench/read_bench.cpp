// Reading 250 frames (10 s) of a 1080p H.264 movie to '2vuy' pictures:
// through the platform reader output (decoder and the system's pixel
// converter), beside libavcodec decoding the same file in this process:
// alone, with libswscale's bicubic conversion (what the ffmpeg command
// uses) and with its fastest, unscaled one. The ratio is printed at the end
// (below 1 means the reader output is faster).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/read/AVMFoundationMediaReaderOutput.h"
#include "media/assets_io/read/AVMFoundationMediaURLReader.h"
#include "testing/media_fixtures.h"

namespace {

// This number is both the length asked of the test movie and the count that each benchmark insists
// on, so changing it here moves both together. A pass that yields any other count is skipped with
// an error instead of giving a time for a different amount of work.
constexpr int kFrames = 250;

// One movie for the whole run.
const std::string& MoviePath() {
  // The folder comes before the path because the path's initializer calls it. Both are static, so
  // the movie is encoded on the first call only and later benchmarks get the same file.
  static vardelune_testing::TemporaryFolder folder;
  static const std::string path = [] {
    std::string file = folder.file("hd.mov");
    vardelune_testing::TestMovieOptions options;
    options.width = 1920;
    options.height = 1080;
    options.frameCount = kFrames;
    options.audioEncoder.clear();
    std::string error;
    if (!vardelune_testing::WriteTestMovie(file, options, &error)) {
      std::fprintf(stderr, "could not write the movie: %s\n", error.c_str());
      // An empty path is the mark of failure that every benchmark tests before its loop. The
      // initializer does not run again, so one failed write makes all of them skip.
      file.clear();
    }
    return file;
  }();
  return path;
}

// Each iteration opens a new reader and pulls it to the end, so the cost of opening the movie is
// part of the time, as it is for the helper that is given only a path.
void BM_PlatformReaderOutputTo2vuy(benchmark::State& state) {
  const std::string& path = MoviePath();
  if (path.empty()) return state.SkipWithError("no movie");
  for (auto _ : state) {
    auto reader =
        AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(platform::URL::fileURLWithPath(path));
    if (!reader) return state.SkipWithError("movie not readable");
    auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
    essence->setPixelFormat(platform::FourCharCode("2vuy"));
    const platform::Dictionary options{
        {kAVMOutputEssenceKey, platform::Value(std::static_pointer_cast<AVMMediaEssence>(essence))}};
    auto outputs = reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, &options);
    // The output has to be added to the reader before the first picture is pulled from it.
    if (outputs.empty() || !reader->addOutput(outputs[0])) return state.SkipWithError("no video output");
    int frames = 0;
    // The first null buffer ends the loop. Each picture's reference is dropped before the next
    // pull, so this loop holds one at a time.
    while (auto buffer = outputs[0]->nextMediaBuffer()) {
      benchmark::DoNotOptimize(buffer);
      ++frames;
    }
    // A null buffer alone does not tell a complete read from one cut short; the count does.
    if (frames != kFrames) return state.SkipWithError("wrong frame count");
  }
  // With 3 iterations this is 3 × 250 = 750 items, so the reported rate is in frames per second.
  state.SetItemsProcessed(state.iterations() * kFrames);
}
// Real time is used because work done on other threads would be missing from the main thread's
// processor time.
BENCHMARK(BM_PlatformReaderOutputTo2vuy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LibavcodecAndSwscaleTo2vuy(benchmark::State& state) {
  const std::string& path = MoviePath();
  if (path.empty()) return state.SkipWithError("no movie");
  for (auto _ : state)
    if (vardelune_testing::DecodeTo2vuyDirectly(path) != kFrames) return state.SkipWithError("wrong frame count");
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_LibavcodecAndSwscaleTo2vuy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Only the conversion asked for differs from the benchmark above, so the gap between the two times
// is the price of the slower scaling.
void BM_LibavcodecAndFastestSwscaleTo2vuy(benchmark::State& state) {
  const std::string& path = MoviePath();
  if (path.empty()) return state.SkipWithError("no movie");
  for (auto _ : state)
    if (vardelune_testing::DecodeTo2vuyDirectly(path, vardelune_testing::DirectConversion::Fastest) != kFrames)
      return state.SkipWithError("wrong frame count");
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_LibavcodecAndFastestSwscaleTo2vuy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// No conversion is asked for here, so the ratio against this one sets decoding plus conversion
// against decoding alone.
void BM_LibavcodecDecodeOnly(benchmark::State& state) {
  const std::string& path = MoviePath();
  if (path.empty()) return state.SkipWithError("no movie");
  for (auto _ : state)
    if (vardelune_testing::DecodeTo2vuyDirectly(path, vardelune_testing::DirectConversion::None) != kFrames)
      return state.SkipWithError("wrong frame count");
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_LibavcodecDecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The bare function name is the key, without the iteration and real-time suffixes of the full
    // name, so Finalize can look it up. Renaming a benchmark means changing its string there too.
    // The times are in each benchmark's own unit, and the ratios hold because all four use
    // milliseconds.
    for (const auto& run : runs)
      if (!run.error_occurred) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Looking up a benchmark that was filtered out or failed gives 0, and the tests below then
    // leave out its ratio. With 600 ms here and 800 ms for the converted road, 0.75 is printed.
    const double ours = times_["BM_PlatformReaderOutputTo2vuy"];
    const double converted = times_["BM_LibavcodecAndSwscaleTo2vuy"], decoded = times_["BM_LibavcodecDecodeOnly"];
    if (ours > 0 && converted > 0)
      std::printf("read %d frames of 1080p H.264 to 2vuy: reader output / libavcodec + libswscale = %.2f\n", kFrames,
                  ours / converted);
    if (const double fastest = times_["BM_LibavcodecAndFastestSwscaleTo2vuy"]; ours > 0 && fastest > 0)
      std::printf("read %d frames of 1080p H.264 to 2vuy: reader output / libavcodec + unscaled libswscale = %.2f\n",
                  kFrames, ours / fastest);
    if (ours > 0 && decoded > 0)
      std::printf("read %d frames of 1080p H.264 to 2vuy: reader output / libavcodec decoding alone = %.2f\n", kFrames,
                  ours / decoded);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

// The usual main macro would not pass this reporter, and without it the times are not collected
// and no ratio is printed.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
