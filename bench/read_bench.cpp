// Reading a 10-second 1080p H.264 movie: through the platform reader output
// to '2vuy' pictures, beside libavcodec decoding the same file on its own.
// Each reports the frames it delivered per second of wall time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/assets_io/model/AVMMediaKeys.h"
#include "media/assets_io/read/AVMFoundationMediaReaderOutput.h"
#include "media/assets_io/read/AVMFoundationMediaURLReader.h"
#include "testing/media_fixtures.h"

namespace {

// One movie for the whole run.
const std::string& MoviePath() {
  static vardelune_testing::TemporaryFolder folder;
  static const std::string path = [] {
    std::string file = folder.file("hd.mov");
    vardelune_testing::TestMovieOptions options;
    options.width = 1920;
    options.height = 1080;
    options.frameCount = 250;  // 10 s at 25 fps
    options.audioEncoder.clear();
    std::string error;
    if (!vardelune_testing::WriteTestMovie(file, options, &error)) {
      std::fprintf(stderr, "could not write the movie: %s\n", error.c_str());
      file.clear();
    }
    return file;
  }();
  return path;
}

void BM_PlatformReaderOutputTo2vuy(benchmark::State& state) {
  const std::string& path = MoviePath();
  if (path.empty()) {
    state.SkipWithError("no movie");
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    auto reader =
        AVMFoundationMediaURLReader::mediaFileReaderWithMediaVolumeAtURL(platform::URL::fileURLWithPath(path));
    if (!reader) {
      state.SkipWithError("movie not readable");
      return;
    }
    auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
    essence->setPixelFormat(platform::FourCharCode("2vuy"));
    const platform::Dictionary options{
        {kAVMOutputEssenceKey, platform::Value(std::static_pointer_cast<AVMMediaEssence>(essence))}};
    auto outputs = reader->unattachedReaderOutputForMediaType(platform::kAVMediaTypeVideo, &options);
    if (outputs.empty() || !reader->addOutput(outputs[0])) {
      state.SkipWithError("no video output");
      return;
    }
    while (auto buffer = outputs[0]->nextMediaBuffer()) {
      benchmark::DoNotOptimize(buffer);
      ++frames;
    }
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlatformReaderOutputTo2vuy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// libavcodec alone, pictures kept in the decoder's 4:2:0 layout.
void BM_LibavcodecDecodeOnly(benchmark::State& state) {
  const std::string& path = MoviePath();
  if (path.empty()) {
    state.SkipWithError("no movie");
    return;
  }
  int64_t frames = 0;
  for (auto _ : state) {
    const auto pictures = vardelune_testing::DecodeVideoDirectly(path);
    frames += static_cast<int64_t>(pictures.size());
    benchmark::DoNotOptimize(pictures.data());
  }
  state.counters["fps"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LibavcodecDecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
