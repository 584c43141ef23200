// A whole conversion: a 10 s 1080p H.264 clip with PCM audio to ProRes 422
// HQ with a burnt-in timecode, once through the asset converter (platform
// reader, overlay blending, writer, final audio) and once by the `ffmpeg`
// command with its drawtext filter, in the same run; prints frames per
// second of both and their ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "bench/bench_rates.h"
#include "conversion/AVCMediaAssetConverter2.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"
#include "testing/media_fixtures.h"

namespace {

// 10 seconds at 25 frames per second; it has to change together with the length or rate given to
// ffmpeg in Source.
constexpr int kFrames = 250;

// Made on first use and shared by both benchmarks, so the clip and the outputs lie in one folder
// that lasts until the process exits.
vardelune_testing::TemporaryFolder& Folder() {
  static vardelune_testing::TemporaryFolder folder;
  return folder;
}

// Makes the clip on the first call and remembers the path. A failure is remembered too, as an
// empty string, so both benchmarks skip without trying again.
const std::string& Source() {
  static const std::string path = [] {
    const std::string file = Folder().file("clip1080.mov");
    std::string error;
    if (!vardelune_testing::RunFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
                                       "sine=frequency=440:sample_rate=48000", "-t", "10", "-c:v", "libx264", "-preset",
                                       "fast", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", file},
                                      &error)) {
      std::fprintf(stderr, "cannot make the clip: %s\n", error.c_str());
      return std::string();
    }
    return file;
  }();
  return path;
}

// Describes the same job as the ffmpeg command below: ProRes 422 HQ in a QuickTime file with a
// timecode drawn in 48-point type. Change one side and the other has to follow, or the ratio
// compares unequal work.
std::shared_ptr<AVCMediaConversionOptions> Options() {
  auto video = std::make_shared<AVCVideoConversionOptions>();
  video->setVideoCodec(platform::kAVVideoCodecAppleProRes422HQ);
  video->videoCodecCode = platform::FourCharCode("apch");
  // Decoded and converted frames use the same 8-bit 4:2:2 layout.
  video->convertedPixelFormat = platform::FourCharCode("2vuy");
  video->decodedPixelFormat = platform::FourCharCode("2vuy");
  const platform::Dictionary font{{kCTFontAttributeName, platform::Value("Helvetica")},
                                  {kCTFontSizeAttributeName, platform::Value(48.0)}};
  video->setOverlayOptions(AVCVideoOverlayOptions::videoOverlayOptionsWithImageFileOverlay(
      nullptr, nullptr,
      AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(0x01000000, 0x70019, font, nullptr, 9), nullptr));
  auto options = std::make_shared<AVCMediaConversionOptions>();
  options->setConvertedFileType(std::string(platform::kAVFileTypeQuickTimeMovie));
  options->setVideoConversionOptions(video);
  return options;
}

// Turns the run into frames per second: two iterations are 500 frames, so 20 seconds would give
// 25. The rate is taken over wall time because both benchmarks use real time.
void Count(benchmark::State& state) {
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kFrames), benchmark::Counter::kIsRate);
}

void BM_AssetConverterToProResHQ(benchmark::State& state) {
  if (Source().empty()) {
    state.SkipWithError("no source clip");
    return;
  }
  const std::string scratch = Folder().file("scratch");
  std::filesystem::create_directories(scratch);
  const std::string output = Folder().file("engine.mov");
  for (auto _ : state) {
    // A new converter is made for each pass, so its set-up is part of the measured time, just as
    // starting a process is for ffmpeg. Each pass writes to the same output path.
    auto converter = AVCMediaAssetConverter2::mediaAssetConverterForMultiMediaVolumeAtURL(
        platform::URL::fileURLWithPath(Source()), platform::URL::fileURLWithPath(output), Options(), nullptr,
        std::nullopt, scratch);
    if (!converter) {
      state.SkipWithError("no converter");
      return;
    }
    std::shared_ptr<platform::Error> result;
    // The handler stores its error in a local variable that is read on the next line, so the loop
    // counts on the handler having run by the time this call returns. A null error means success.
    converter->asynchronuslyConvertMediaAssetWithCompletionHandler(
        [&](const std::shared_ptr<platform::Error>& error) { result = error; });
    if (result) {
      state.SkipWithError(result->localizedDescription().c_str());
      return;
    }
  }
  Count(state);
}
// Two iterations are fixed because a whole conversion is long. Wall time is used since the work
// need not happen on the calling thread.
BENCHMARK(BM_AssetConverterToProResHQ)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_FFmpegDrawtextToProResHQ(benchmark::State& state) {
  if (Source().empty()) {
    state.SkipWithError("no source clip");
    return;
  }
  const std::string output = Folder().file("ffmpeg.mov");
  for (auto _ : state) {
    std::string error;
    // Profile 3 of prores_ks is HQ. The colons inside the timecode are escaped because a bare
    // colon separates drawtext's options. The y expression keeps the text 40 pixels above the
    // bottom edge.
    if (!vardelune_testing::RunFFmpeg({"-i", Source(), "-vf",
                                       "drawtext=font=Sans:fontsize=48:fontcolor=white:x=40:y=h-th-40:"
                                       "timecode='01\\:00\\:00\\:00':rate=25",
                                       "-c:v", "prores_ks", "-profile:v", "3", "-c:a", "pcm_s16le", output},
                                      &error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  Count(state);
}
BENCHMARK(BM_FFmpegDrawtextToProResHQ)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

// Replaces the library's standard main so that results pass through RateReporter and the two rates
// can be compared once both benchmarks have ended.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& rates = Rates();
  // Matches by prefix because the library appends settings such as the iteration count to a
  // benchmark's name. Gives 0 when no name matches.
  auto find = [&](const char* prefix) {
    for (const auto& [name, rate] : rates) {
      if (name.rfind(prefix, 0) == 0) return rate;
    }
    return 0.0;
  };
  const double engine = find("BM_AssetConverterToProResHQ"), command = find("BM_FFmpegDrawtextToProResHQ");
  // Prints nothing unless both rates are there, for instance when a filter picked one benchmark,
  // which also avoids dividing by zero. A ratio above 1 means the converter was faster: 60 against
  // 40 fps gives 1.50.
  if (engine > 0 && command > 0) {
    std::printf("asset converter %.1f fps, ffmpeg drawtext %.1f fps, ratio %.2f\n", engine, command, engine / command);
  }
  benchmark::Shutdown();
  return 0;
}
