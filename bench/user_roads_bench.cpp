// The list roads users wait on, through the service's own list-road code,
// beside the `ffmpeg` command doing the same work, the two alternating in the
// same run. The source is a 1080p25 H.264 + AAC clip with a timecode track
// (VARDELUNE_BENCH_SECONDS long, 20 s unless set); every road writes ProRes
// 422 HQ + 16-bit PCM into a QuickTime movie:
//  (i)   with a timecode track            vs `-timecode`
//  (ii)  same + burnt-in timecode         vs `drawtext` with a timecode
//  (iii) same + a 33-point .cube LUT      vs `lut3d`
// Each side runs in a fresh process of its own (the road in this program
// started again), so that its peak resident memory is its own; the parent
// runs no list road itself. Prints, per road, both times, their ratio (ours / ffmpeg,
// below 1 is faster) and both peaks.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "conversion/AVCMediaConversionOptions.h"
#include "conversion/AVCVideoOverlay.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "platform/media/format_description.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"
#include "services/transcode/AppDelegate.h"
#include "services/transcode/ORVConversionTranscodeEngine.h"
#include "services/transcode/ORVMediaListConversionRoad.h"
#include "tasks/CCSFileConversionSource.h"
#include "testing/lut_fixtures.h"
#include "testing/media_fixtures.h"

namespace {

enum class Road { timecodeTrack, burntInTimecode, lut };

struct Measured {
  double ourSeconds = 0, ffmpegSeconds = 0;
  double ourCPUSeconds = 0, ffmpegCPUSeconds = 0;  // user + system
  long ourPeakKB = 0, ffmpegPeakKB = 0;
};
std::map<Road, Measured>& Results() {
  static std::map<Road, Measured> results;
  return results;
}

int ClipSeconds() {
  const char* set = std::getenv("VARDELUNE_BENCH_SECONDS");
  const int seconds = set ? std::atoi(set) : 0;
  return seconds > 0 ? seconds : 20;
}

vardelune_testing::TemporaryFolder& Folder() {
  static vardelune_testing::TemporaryFolder folder;
  return folder;
}

const std::string& Clip() {
  static const std::string path = [] {
    vardelune_testing::TestMovieOptions options;
    options.width = 1920;
    options.height = 1080;
    options.frameCount = 25 * ClipSeconds();
    const std::string file = Folder().file("clip.mov");
    std::string error;
    if (!vardelune_testing::WriteTestMovie(file, options, &error)) {
      std::fprintf(stderr, "could not write the clip: %s\n", error.c_str());
      return std::string();
    }
    return file;
  }();
  return path;
}

const std::string& Cube() {
  static const std::string path = [] {
    const std::string file = Folder().file("look.cube");
    vardelune_testing::CubeLUTTextOptions options;
    options.face = 33;
    // A gentle warm look: every channel moves, none clips.
    const auto look = [](double r, double g, double b) -> std::array<double, 3> {
      return {0.05 + 0.9 * r, 0.02 + 0.9 * g * 0.98 + 0.05 * r, 0.9 * b};
    };
    return vardelune_testing::WriteTextFile(file, vardelune_testing::CubeLUTText(options, look)) ? file : std::string();
  }();
  return path;
}

std::shared_ptr<AVCMediaConversionOptions> ProResOptions(Road road, const std::string& cube) {
  auto video = std::make_shared<AVCVideoConversionOptions>();
  auto essence = AVMFoundationVideoMediaEssence::mediaEssence();
  // The application's ProRes 422 HQ preset: the ProRes 422 family, HQ type.
  essence->setVideoCodec(platform::kAVVideoCodecAppleProRes422);
  essence->setVideoCodecType(platform::FourCharCode("apch"));
  video->setOutputEssence(essence);
  auto overlays = std::make_shared<AVCVideoOverlayOptions>();
  auto track = std::make_shared<AVCTimecodeTrackOverlay>();
  track->timecodeFrameRate = 25;
  track->bcdStartTimecode = 0x01000000;
  overlays->setAvTimecodeTrackOverlay(track);
  if (road == Road::burntInTimecode) {
    const platform::Dictionary font{{kCTFontAttributeName, platform::Value("Helvetica")},
                                    {kCTFontSizeAttributeName, platform::Value(48.0)}};
    overlays->setTimecodeOverlay(
        AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(0x01000000, 0x40019, font, nullptr, 36));
  }
  video->setOverlayOptions(overlays);
  if (road == Road::lut) video->setColorCorrectionFileURL(platform::URL::fileURLWithPath(cube));

  auto audio = std::make_shared<AVCAudioConversionOptions>();
  auto pcm = AVMFoundationAudioMediaEssence::mediaEssence();
  platform::AudioStreamBasicDescription description;
  description.mSampleRate = 48000;
  description.mFormatID = platform::kAudioFormatLinearPCM;
  description.mFormatFlags = platform::kAudioFormatFlagIsSignedInteger | platform::kAudioFormatFlagIsPacked;
  description.mChannelsPerFrame = 2;
  description.mBitsPerChannel = 16;
  description.mBytesPerFrame = 4;
  description.mFramesPerPacket = 1;
  description.mBytesPerPacket = 4;
  pcm->setStreamDescription(description);
  audio->setOutputEssence(pcm);
  return AVCMediaConversionOptions::mediaConversionOptionsWithOutputFileType(platform::kAVFileTypeQuickTimeMovie, video,
                                                                             audio, nullptr);
}

// The list road as the service runs it, with the service's own LUT loading;
// true when the movie was written.
bool RunRoad(Road road, const std::string& clip, const std::string& cube, const std::string& folder) {
  ORVMediaListConversionRoad::registerArchivableClasses();
  ORVMediaListConversionRoad::returnFreedPictureMemoryToTheSystem();  // as the service's main does
  const HDFUtilityList utility{HDFAppleAVUtility::sharedInstance()};
  const std::vector<CCSFileConversionSourceList> groups{
      {CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
          HDFMediaFileDetail::mediaFileDetailForFileAtPath(clip, utility, utility, nullptr), nullptr, nullptr)}};
  auto task = CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
      std::string("taskId-bench"), std::string("bench"), groups, std::nullopt, ProResOptions(road, cube));
  bool succeeded = false;
  AppDelegate service(std::make_shared<ORVConversionTranscodeEngine>(), nullptr);
  ORVListRoadHost host = ORVMediaListConversionRoad::hostForService(service);
  host.applicationTempFolder = [folder] { return std::optional<std::string>(folder); };
  host.setApplicationTempFolder = [](const std::string&) {};
  host.defaultTempFolderPath = [folder] { return folder; };
  host.createCleanFolderAtPath = [](const std::string& path) {
    std::filesystem::remove_all(path);
    return std::filesystem::create_directories(path);
  };
  host.receivedCancelInstruction = [] { return false; };
  host.updateCompletionPercentageForTask = [](const auto&, double) {};
  host.conversionTasksEndedForTask = [&](const auto&, const std::string& path, const auto& error) {
    succeeded = !error && std::filesystem::exists(path);
  };
  host.primaryUtilityForURL = nullptr;
  ORVMediaListConversionRoad list;
  list.executeConversionListTask(task, host);
  return succeeded;
}

std::vector<std::string> FFmpegArguments(Road road, const std::string& target) {
  std::vector<std::string> arguments{"-v", "error", "-nostdin", "-y", "-i", Clip()};
  if (road == Road::burntInTimecode) {
    arguments.insert(arguments.end(), {"-vf",
                                       "drawtext=font=DejaVu Sans Mono:fontsize=48:fontcolor=white:"
                                       "timecode='01\\:00\\:00\\:00':rate=25:x=(w-text_w)/2:y=h-text_h-20"});
  } else if (road == Road::lut) {
    arguments.insert(arguments.end(), {"-vf", "lut3d=file=" + Cube()});
  }
  arguments.insert(arguments.end(), {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le", "-c:a",
                                     "pcm_s16le", "-timecode", "01:00:00:00", target});
  return arguments;
}

// Runs a program in a child process of its own: its wall time, processor
// time and peak resident size, false when it failed.
bool InChild(const std::string& program, const std::vector<std::string>& arguments, double* seconds, double* cpuSeconds,
             long* peakKB) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return false;
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *peakKB = usage.ru_maxrss;
  const auto toSeconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * t.tv_usec; };
  *cpuSeconds = toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// This program again, started afresh to run one road as a service process
// would: nothing of the parent's heap (the clip's encoder) is counted.
const char* const kRoadArgument = "--run-road";
std::string ThisProgram() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

void BM_RoadBesideFFmpeg(benchmark::State& state, Road road) {
  if (Clip().empty() || Cube().empty()) return state.SkipWithError("no clip or no LUT");
  Measured& m = Results()[road];
  m = {};

  for (auto _ : state) {
    double seconds = 0, cpu = 0;
    long peak = 0;
    const std::string folder = Folder().file("service");
    if (!InChild(ThisProgram(), {kRoadArgument, std::to_string(static_cast<int>(road)), Clip(), Cube(), folder},
                 &seconds, &cpu, &peak))
      return state.SkipWithError("the road failed");
    m.ourSeconds += seconds;
    m.ourCPUSeconds += cpu;
    m.ourPeakKB = std::max(m.ourPeakKB, peak);
    if (!InChild("/usr/bin/ffmpeg", FFmpegArguments(road, Folder().file("ffmpeg.mov")), &seconds, &cpu, &peak))
      return state.SkipWithError("ffmpeg failed");
    m.ffmpegSeconds += seconds;
    m.ffmpegCPUSeconds += cpu;
    m.ffmpegPeakKB = std::max(m.ffmpegPeakKB, peak);
  }
  const auto runs = static_cast<double>(state.iterations());
  m.ourSeconds /= runs;
  m.ffmpegSeconds /= runs;
  m.ourCPUSeconds /= runs;
  m.ffmpegCPUSeconds /= runs;
  state.counters["ours_s"] = m.ourSeconds;
  state.counters["ffmpeg_s"] = m.ffmpegSeconds;
  state.counters["ratio"] = m.ffmpegSeconds > 0 ? m.ourSeconds / m.ffmpegSeconds : 0;
  state.counters["ours_MB"] = static_cast<double>(m.ourPeakKB) / 1024;
  state.counters["ffmpeg_MB"] = static_cast<double>(m.ffmpegPeakKB) / 1024;
}
BENCHMARK_CAPTURE(BM_RoadBesideFFmpeg, timecode_track, Road::timecodeTrack)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RoadBesideFFmpeg, burnt_in_timecode, Road::burntInTimecode)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RoadBesideFFmpeg, lut_33, Road::lut)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], kRoadArgument) == 0)
    return RunRoad(static_cast<Road>(std::atoi(argv[2])), argv[3], argv[4], argv[5]) ? 0 : 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const std::pair<Road, const char*> names[] = {{Road::timecodeTrack, "ProRes 422 HQ + PCM + timecode track"},
                                                {Road::burntInTimecode, "  + burnt-in timecode (vs drawtext)"},
                                                {Road::lut, "  + 33-point LUT (vs lut3d)"}};
  for (const auto& [road, name] : names) {
    const auto found = Results().find(road);
    if (found == Results().end() || found->second.ffmpegSeconds <= 0) continue;
    const Measured& m = found->second;
    std::printf(
        "%-40s ours %.2f s, ffmpeg %.2f s, ratio %.2f; processor time ours %.1f s, ffmpeg %.1f s; "
        "peak memory ours %ld MB, ffmpeg %ld MB, ratio %.2f\n",
        name, m.ourSeconds, m.ffmpegSeconds, m.ourSeconds / m.ffmpegSeconds, m.ourCPUSeconds, m.ffmpegCPUSeconds,
        m.ourPeakKB / 1024, m.ffmpegPeakKB / 1024,
        m.ffmpegPeakKB > 0 ? static_cast<double>(m.ourPeakKB) / static_cast<double>(m.ffmpegPeakKB) : 0);
  }
  benchmark::Shutdown();
  return 0;
}
