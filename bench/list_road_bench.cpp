// The media-list road end to end: three 1080p25 clips (H.264 + AAC, 2 s
// each) as one task, three groups, into one QuickTime H.264 movie, beside
// the `ffmpeg` command joining the same clips with its concat filter and
// encoding them to H.264 + AAC, the two alternating in the same run. Prints
// our time over the command's (below 1 is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "conversion/AVCMediaConversionOptions.h"
#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "platform/media/media_settings.h"
#include "services/transcode/ORVMediaListConversionRoad.h"
#include "tasks/CCSFileConversionSource.h"
#include "testing/media_fixtures.h"

namespace {

constexpr int kClips = 3;
// Mean seconds per iteration, left by the benchmark for main to print. They stay 0 when the
// benchmark is skipped or stops early.
double ourSeconds = 0, ffmpegSeconds = 0;

vardelune_testing::TemporaryFolder& Folder() {
  static vardelune_testing::TemporaryFolder folder;
  return folder;
}

// Writes the clips at the first call and keeps the list. One failure makes the whole list empty,
// and since it is static, later calls do not try again.
std::vector<std::string> Clips() {
  static std::vector<std::string> clips = [] {
    std::vector<std::string> made;
    for (int i = 0; i < kClips; ++i) {
      vardelune_testing::TestMovieOptions options;
      options.width = 1920;
      options.height = 1080;
      // 50 frames at 25 per second make the 2 s of each clip.
      options.frameCount = 50;
      const std::string path = Folder().file("clip" + std::to_string(i) + ".mov");
      std::string error;
      if (!vardelune_testing::WriteTestMovie(path, options, &error)) {
        std::fprintf(stderr, "could not write a clip: %s\n", error.c_str());
        return std::vector<std::string>{};
      }
      made.push_back(path);
    }
    return made;
  }();
  return clips;
}

// Builds the task, runs it through the road with a minimal host and returns whether the end
// callback reported a finished file. Reading the details of each clip happens in here too, so it
// is part of our measured time.
bool RunRoad(const std::vector<std::string>& clips) {
  const HDFUtilityList utility{HDFAppleAVUtility::sharedInstance()};
  std::vector<CCSFileConversionSourceList> groups;
  for (const auto& clip : clips) {
    // Each clip becomes a group of its own with a single source, which gives the three groups of
    // the task.
    groups.push_back({CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
        HDFMediaFileDetail::mediaFileDetailForFileAtPath(clip, utility, utility, nullptr), nullptr, nullptr)});
  }
  auto video = std::make_shared<AVCVideoConversionOptions>();
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  essence->setVideoCodec(platform::kAVVideoCodecH264);
  video->setOutputEssence(essence);
  auto audio = std::make_shared<AVCAudioConversionOptions>();
  audio->setOutputEssence(AVMFoundationAudioMediaEssence::mediaEssence());
  auto options = AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(
      platform::kAVFileTypeQuickTimeMovie, video, audio, nullptr);
  auto task = CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
      std::string("taskId-bench"), std::string("bench"), groups, std::nullopt, options);

  const std::string folder = Folder().file("service");
  // Stays false unless the end callback sets it, so a road that returns without reporting counts
  // as failed.
  bool succeeded = false;
  ORVListRoadHost host;
  host.applicationTempFolder = [folder] { return std::optional<std::string>(folder); };
  host.setApplicationTempFolder = [](const std::string&) {};
  host.defaultTempFolderPath = [folder] { return folder; };
  // Clears what an earlier iteration left at the path. Both filesystem calls throw on failure, so
  // true is returned only once the folder exists.
  host.createCleanFolderAtPath = [](const std::string& path) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return true;
  };
  host.receivedCancelInstruction = [] { return false; };
  host.updateCompletionPercentageForTask = [](const auto&, double) {};
  // Captures `succeeded` by reference, so the callback has to run before RunRoad returns. Success
  // needs both no error and a file at the reported path.
  host.conversionTasksEndedForTask = [&](const auto&, const std::string& path, const auto& error) {
    succeeded = !error && std::filesystem::exists(path);
  };
  ORVMediaListConversionRoad road;
  road.executeConversionListTask(task, host);
  return succeeded;
}

// Builds the inputs and the filter text together, so the input numbers match the order of `clips`.
// Three clips give "[0:v][0:a][1:v][1:a][2:v][2:a]concat=n=3:v=1:a=1[v][a]": concat expects the
// streams clip by clip, video before audio, and its two results are then mapped into the target.
bool RunFFmpegCommand(const std::vector<std::string>& clips, const std::string& target) {
  std::vector<std::string> arguments;
  std::string filter;
  for (size_t i = 0; i < clips.size(); ++i) {
    arguments.insert(arguments.end(), {"-i", clips[i]});
    filter += "[" + std::to_string(i) + ":v][" + std::to_string(i) + ":a]";
  }
  filter += "concat=n=" + std::to_string(clips.size()) + ":v=1:a=1[v][a]";
  arguments.insert(arguments.end(),
                   {"-filter_complex", filter, "-map", "[v]", "-map", "[a]", "-c:v", "libx264", "-c:a", "aac", target});
  return vardelune_testing::RunFFmpeg(arguments);
}

void BM_ListRoadBesideFFmpegConcat(benchmark::State& state) {
  // Made before the loop, so writing the clips is not timed.
  const auto clips = Clips();
  if (clips.size() != kClips) return state.SkipWithError("no clips");
  double ours = 0, theirs = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    // A failure on either side leaves the function before the means are stored, so main prints no
    // ratio from partial runs.
    if (!RunRoad(clips)) return state.SkipWithError("the road failed");
    ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    start = std::chrono::steady_clock::now();
    if (!RunFFmpegCommand(clips, Folder().file("ffmpeg.mov"))) return state.SkipWithError("ffmpeg failed");
    theirs += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ourSeconds = ours / static_cast<double>(state.iterations());
  ffmpegSeconds = theirs / static_cast<double>(state.iterations());
  state.counters["ours_s"] = ourSeconds;
  state.counters["ffmpeg_s"] = ffmpegSeconds;
}
// Wall-clock time is needed because the command runs in a process of its own, whose work the CPU
// time of this thread would miss. The fixed count of 3 stops the library from choosing its own
// number of these long runs.
BENCHMARK(BM_ListRoadBesideFFmpegConcat)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// Written out instead of BENCHMARK_MAIN so that the classes are registered before a task is run
// and the summary can follow the benchmarks.
int main(int argc, char** argv) {
  ORVMediaListConversionRoad::registerArchivableClasses();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // Zero means that the benchmark was filtered out or did not complete; the test also protects the
  // division.
  if (ffmpegSeconds > 0) {
    std::printf("list road %.3f s, ffmpeg concat + encode %.3f s, ratio %.2f\n", ourSeconds, ffmpegSeconds,
                ourSeconds / ffmpegSeconds);
  }
  benchmark::Shutdown();
  return 0;
}
