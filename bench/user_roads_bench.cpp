// The list roads users wait on, through the real transcode service process,
// beside the `ffmpeg` command doing the same work. The source is a
// camera-like 1080p25 clip made by the `ffmpeg` command (its test pattern
// with moving noise, H.264 at about 9 Mbit/s, AAC stereo, a timecode track
// from 01:00:00:00), VARDELUNE_BENCH_SECONDS long (a comma-separated list of
// seconds, "20,180" unless set). Every road writes ProRes 422 HQ + 16-bit
// PCM with a timecode track into a QuickTime movie:
//  (i)   with a timecode track            vs `-timecode`
//  (ii)  same + burnt-in timecode         vs `drawtext` with a timecode
//  (iii) same + a 33-point .cube LUT      vs `lut3d`
// Our side is a fresh ORVTranscodeDaemon started the way the application
// starts one (its launcher, a forced temporary folder, the archived task),
// timed from the launch to its end message; its processor time and peak
// resident size are read from the process before it is ended. The sides
// alternate, the first of each run taking turns, VARDELUNE_BENCH_RUNS times
// (3 unless set). Each output is checked with `ffprobe` (codec and tag,
// size, frame count, audio, timecode track) and the two sides' pictures are
// compared on every run (PSNR, judged against the road's least value: a run
// below it stops the benchmark). Printed per road and clip length: the
// medians with minimum and maximum of wall time, processor time and peak
// memory for both sides, the ratios of the medians and the median of the
// paired ratios of each run's two sides (ours / ffmpeg, below 1 is better),
// the PSNR and the load average before and after.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "conversion/AVCMediaConversionOptions.h"
#include "conversion/AVCVideoOverlay.h"
#include "conversion/AVCVideoOverlayOptions.h"
#include "format_detection/HDFAppleAVUtility.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "media/assets_io/model/AVMFoundationAudioMediaEssence.h"
#include "media/assets_io/model/AVMFoundationVideoMediaEssence.h"
#include "media/time_imaging/time/AVMTimeCode.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/ipc/connection.h"
#include "platform/media/format_description.h"
#include "platform/media/four_char_code.h"
#include "platform/media/media_settings.h"
#include "bench/bench_figures.h"
#include "bench/bench_processes.h"
#include "platform/process/process.h"
#include "testing/programs/metadata_test_service/fake_application.h"
#include "services/transcode/ORVMediaListConversionRoad.h"
#include "tasks/CCSFileConversionSource.h"
#include "tasks/CCSInternalAppLauncher.h"
#include "tasks/CCSServicesCommProtocols.h"
#include "tasks/ORVMetadataProtocols.h"
#include "testing/lut_fixtures.h"
#include "testing/media_fixtures.h"
#include "testing/runtime_fixtures.h"
#include "utilities/ORVApplication.h"

namespace {

namespace sel = ccs_selector;

enum class Road { timecodeTrack, burntInTimecode, lut };
constexpr int kFramesPerSecond = 25;

std::vector<int> ClipSeconds() {
  const char* set = std::getenv("VARDELUNE_BENCH_SECONDS");
  std::vector<int> seconds;
  std::stringstream list(set ? set : "20,180");
  for (std::string item; std::getline(list, item, ',');) {
    const int value = std::atoi(item.c_str());
    if (value > 0) seconds.push_back(value);
  }
  return seconds.empty() ? std::vector<int>{20} : seconds;
}

int Runs() {
  const char* set = std::getenv("VARDELUNE_BENCH_RUNS");
  const int runs = set ? std::atoi(set) : 0;
  return runs > 0 ? runs : 3;
}

// The service's scratch and runtime folders, private to this run.
vardelune_testing::PrivateRuntime& Runtime() {
  static vardelune_testing::PrivateRuntime runtime;  // removed at exit
  return runtime;
}

vardelune_testing::TemporaryFolder& Folder() {
  static vardelune_testing::TemporaryFolder folder;
  return folder;
}

// A camera-like clip: moving noise over the test pattern makes the coders
// work as on a real picture.
std::string Clip(int seconds) {
  static std::map<int, std::string> made;
  if (auto found = made.find(seconds); found != made.end()) return found->second;
  const std::string file = Folder().file("clip" + std::to_string(seconds) + ".mov");
  const std::string length = std::to_string(seconds);
  Usage unused;
  const bool written =
      InChild("/usr/bin/ffmpeg", {"-v",        "error",
                                  "-nostdin",  "-y",
                                  "-f",        "lavfi",
                                  "-i",        "testsrc2=size=1920x1080:rate=25:duration=" + length,
                                  "-f",        "lavfi",
                                  "-i",        "sine=frequency=440:sample_rate=48000:duration=" + length,
                                  "-vf",       "noise=alls=12:allf=t",
                                  "-c:v",      "libx264",
                                  "-preset",   "veryfast",
                                  "-b:v",      "9M",
                                  "-maxrate",  "10M",
                                  "-bufsize",  "18M",
                                  "-pix_fmt",  "yuv420p",
                                  "-c:a",      "aac",
                                  "-ac",       "2",
                                  "-timecode", "01:00:00:00",
                                  file},
              &unused);
  if (!written) std::fprintf(stderr, "could not write the %d s clip\n", seconds);
  return made[seconds] = written ? file : std::string();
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
  track->timecodeFrameRate = kFramesPerSecond;
  const AVMBCDTimecode start = AVMTimeCode::bcdTimecodeFromHours(1, 0, 0, 0);
  track->bcdStartTimecode = start;
  overlays->setAvTimecodeTrackOverlay(track);
  if (road == Road::burntInTimecode) {
    const platform::Dictionary font{{kCTFontAttributeName, platform::Value("Helvetica")},
                                    {kCTFontSizeAttributeName, platform::Value(48.0)}};
    overlays->setTimecodeOverlay(
        AVCVideoTimecodeImageOverlay::timecodeOverlayWithStartTimecode(start, 0x40019, font, nullptr, 36));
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

// The application's side of the service's connection: progress and the end.
class Application {
 public:
  Application() {
    auto root = std::make_shared<platform::ipc::RootObject>(CCSServicesCommClientSideProtocolInternal());
    root->setHandler(sel::kUpdateCompletionPercentageForTaskWithId,
                     [](const platform::Array&) { return platform::Value(); });
    root->setHandler(sel::kDistributedFileConversionTaskWithIDHasComeToAnEnd, [this](const platform::Array& arguments) {
      std::lock_guard lock(mutex_);
      ends_.push_back({arguments[1].integerValue(), arguments[2].stringValue()});
      changed_.notify_all();
      return platform::Value();
    });
    connection_ = platform::ipc::Connection::registerName(name(), root);
  }
  ~Application() {
    if (connection_) connection_->invalidate();
  }
  static std::string name() { return CT5Application::sharedInstance()->distributedId(); }
  bool registered() const { return connection_ != nullptr; }
  void reset() {
    std::lock_guard lock(mutex_);
    ends_.clear();
  }
  // The status and path of the end message; nullopt on timeout.
  std::optional<std::pair<int64_t, std::string>> waitForEnd(double seconds) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return !ends_.empty(); }))
      return std::nullopt;
    return ends_.front();
  }

 private:
  std::shared_ptr<platform::ipc::Connection> connection_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<int64_t, std::string>> ends_;
};

Application& TheApplication() {
  static auto* application = new Application;
  return *application;
}

// A fresh transcode service started as the application starts one, given
// the road's task of the clip in a folder of its own; its proxy (nullptr
// when it did not answer) and its process id.
std::shared_ptr<platform::ipc::Proxy> StartService(Road road, const std::string& clip, const std::string& taskId,
                                                   int32_t* pid, std::string* folder) {
  static int folders = 0;
  const HDFUtilityList utility{HDFAppleAVUtility::sharedInstance()};
  const std::vector<CCSFileConversionSourceList> groups{
      {CCSFileConversionSource::fileConversionSourceWithMediaFileDetail(
          HDFMediaFileDetail::mediaFileDetailForFileAtPath(clip, utility, utility, nullptr), nullptr, nullptr)}};
  auto task = CCSInternalDistributedMediaListConversionTask::distributedMediaListConversionTaskWithId(
      taskId, Application::name(), groups, std::nullopt, ProResOptions(road, Cube()));
  const platform::Data archived = platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(task));
  *folder = Runtime().scratchBase() + "/CTCommDaemon-" + std::to_string(++folders);
  auto proxy = CCSInternalAppLauncher::launchNewProcessingDaemonApplicationAtPath(
      platform::BundleLibexecFolder() + "/ORVTranscodeDaemon", pid);
  if (!proxy) return nullptr;
  proxy->call(sel::kForceDaemonTemporaryFolderToPath, {*folder});
  proxy->call(sel::kInvokeEncodeVideoConversionForTask, {archived, uint64_t{0}, uint64_t{0}});
  return proxy;
}

// The road through a fresh transcode service; the path of its output, empty
// when it failed.
std::string RunService(Road road, const std::string& clip, int run, Usage* usage) {
  Application& application = TheApplication();
  if (!application.registered()) return {};
  application.reset();
  const auto start = std::chrono::steady_clock::now();
  int32_t pid = 0;
  std::string folder;
  if (!StartService(road, clip, "taskId-bench-" + std::to_string(run), &pid, &folder)) return {};
  const auto end = application.waitForEnd(3600);
  usage->seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto child = CCSInternalAppLauncher::launchedProcessingDaemonWithProcessIdentifier(pid);
  if (child && !ProcessUsage(pid, &usage->cpuSeconds, &usage->peakMB)) usage->cpuSeconds = usage->peakMB = 0;
  // As the application does after the end message.
  if (child) {
    child->sendSignal(SIGKILL);
    child->waitUntilExit(10);
  }
  if (!end || end->first != 5) {
    std::fprintf(stderr, "the service's road ended with status %lld\n",
                 end ? static_cast<long long>(end->first) : -1LL);
    return {};
  }
  return end->second;
}

std::vector<std::string> FFmpegArguments(Road road, const std::string& clip, const std::string& target) {
  std::vector<std::string> arguments{"-v", "error", "-nostdin", "-y", "-i", clip};
  if (road == Road::burntInTimecode) {
    arguments.insert(arguments.end(), {"-vf",
                                       "drawtext=font=DejaVu Sans Mono:fontsize=48:fontcolor=white:"
                                       "timecode='01\\:00\\:00\\:00':rate=25:x=(w-text_w)/2:y=h-text_h-20"});
  } else if (road == Road::lut) {
    arguments.insert(arguments.end(), {"-vf", "lut3d=file=" + Cube()});
  }
  arguments.insert(arguments.end(), {"-c:v", "prores_ks", "-profile:v", "3", "-vtag", "apch", "-pix_fmt", "yuv422p10le",
                                     "-c:a", "pcm_s16le", "-timecode", "01:00:00:00", target});
  return arguments;
}

// ffprobe's flat output of the streams with their packet counts.
std::map<std::string, std::string> Probe(const std::string& path) {
  return vardelune_testing::ProbeFlat(path, {"-count_packets", "-show_streams"});
}

// What a user's output must hold; empty when it does, else what is wrong.
std::string CheckOutput(const std::string& path, int seconds) {
  const auto probe = Probe(path);
  const auto stream = [&](const std::string& type) -> std::string {
    for (int i = 0; i < 8; ++i) {
      const std::string key = "streams.stream." + std::to_string(i) + ".";
      auto it = probe.find(key + "codec_type");
      if (it != probe.end() && it->second == type) return key;
    }
    return {};
  };
  const auto value = [&](const std::string& key) {
    auto it = probe.find(key);
    return it == probe.end() ? std::string() : it->second;
  };
  const std::string video = stream("video"), audio = stream("audio"), data = stream("data");
  if (video.empty()) return "no video";
  if (value(video + "codec_name") != "prores" || value(video + "codec_tag_string") != "apch")
    return "video is " + value(video + "codec_name") + "/" + value(video + "codec_tag_string");
  if (value(video + "width") != "1920" || value(video + "height") != "1080")
    return "size " + value(video + "width") + "x" + value(video + "height");
  const std::string frames = value(video + "nb_read_packets");
  if (frames != std::to_string(seconds * kFramesPerSecond)) return "frames " + frames;
  if (audio.empty() || value(audio + "codec_name") != "pcm_s16le" || value(audio + "channels") != "2")
    return "audio " + value(audio + "codec_name") + " " + value(audio + "channels");
  if (data.empty() || value(data + "codec_tag_string") != "tmcd" || value(data + "tags.timecode") != "01:00:00:00")
    return "timecode track " + value(data + "codec_tag_string") + " " + value(data + "tags.timecode");
  return {};
}

// The average PSNR of two movies' pictures; negative when it was not found.
double PSNR(const std::string& ours, const std::string& theirs) {
  auto result = platform::RunAndCapture(
      "/usr/bin/ffmpeg",
      {"-v", "info", "-nostdin", "-i", ours, "-i", theirs, "-lavfi", "[0:v][1:v]psnr", "-f", "null", "-"}, std::nullopt,
      1800);
  const auto at = result.standardError.rfind("average:");
  if (at == std::string::npos) return -1;
  const std::string text = result.standardError.substr(at + 8, 12);
  return text.rfind("inf", 0) == 0 ? 999 : std::atof(text.c_str());
}

struct Side {
  Figure seconds, cpuSeconds, peakMB;
  void add(const Usage& usage) {
    seconds.values.push_back(usage.seconds);
    cpuSeconds.values.push_back(usage.cpuSeconds);
    peakMB.values.push_back(usage.peakMB);
  }
};

// The least PSNR of our pictures against the command's that a run of the
// road may have: the same coder on the same pictures where only the
// timecode track is added (they are the same pictures: 999 stands for an
// infinite PSNR); the burnt-in timecode is drawn in another font at another
// place; the LUT is applied by other code (28.7 dB on this road's clip).
double PSNRThreshold(Road road) {
  switch (road) {
    case Road::timecodeTrack:
      return 40;
    case Road::burntInTimecode:
      return 25;
    case Road::lut:
      return 25;
  }
  return 0;
}

struct Measured {
  Road road = Road::timecodeTrack;
  int seconds = 0;
  Side ours, ffmpeg;
  // Per run: ours / ffmpeg of one run's two sides.
  Figure wallRatios, cpuRatios, memoryRatios;
  Figure psnr;
  double loadBefore = 0, loadAfter = 0;
};
std::vector<Measured>& Results() {
  static std::vector<Measured> results;
  return results;
}

void BM_RoadBesideFFmpeg(benchmark::State& state, Road road) {
  if (Cube().empty()) return state.SkipWithError("no LUT");
  for (auto _ : state) {
    for (const int seconds : ClipSeconds()) {
      const std::string clip = Clip(seconds);
      if (clip.empty()) return state.SkipWithError("no clip");
      Measured m;
      m.road = road;
      m.seconds = seconds;
      m.loadBefore = LoadAverage();
      for (int run = 0; run < Runs(); ++run) {
        const std::string theirs = Folder().file("ffmpeg.mov");
        std::string ours;
        Usage ourUsage, theirUsage;
        const auto runOurs = [&] {
          ours = RunService(road, clip, run, &ourUsage);
          if (ours.empty()) return false;
          m.ours.add(ourUsage);
          return true;
        };
        const auto runTheirs = [&] {
          if (!InChild("/usr/bin/ffmpeg", FFmpegArguments(road, clip, theirs), &theirUsage)) return false;
          m.ffmpeg.add(theirUsage);
          return true;
        };
        // The sides take turns at going first.
        const bool oursFirst = run % 2 == 0;
        if (!(oursFirst ? runOurs() : runTheirs()) || !(oursFirst ? runTheirs() : runOurs()))
          return state.SkipWithError("a side failed");
        for (const auto& [side, path] : {std::pair{"ours", ours}, std::pair{"ffmpeg", theirs}}) {
          const std::string wrong = CheckOutput(path, seconds);
          if (!wrong.empty()) {
            std::fprintf(stderr, "%s output %s: %s\n", side, path.c_str(), wrong.c_str());
            return state.SkipWithError("an output is not what the road must write");
          }
        }
        // Every run's pictures are judged, not only the first run's.
        const double psnr = PSNR(ours, theirs);
        if (psnr < PSNRThreshold(road)) {
          std::fprintf(stderr, "run %d: PSNR of our pictures against ffmpeg's %.1f dB, below %.0f dB\n", run, psnr,
                       PSNRThreshold(road));
          return state.SkipWithError("our pictures are not what the road must write");
        }
        m.psnr.add(psnr);
        const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
        m.wallRatios.add(ratio(ourUsage.seconds, theirUsage.seconds));
        m.cpuRatios.add(ratio(ourUsage.cpuSeconds, theirUsage.cpuSeconds));
        m.memoryRatios.add(ratio(ourUsage.peakMB, theirUsage.peakMB));
        std::filesystem::remove(ours);
        std::filesystem::remove(theirs);
      }
      m.loadAfter = LoadAverage();
      const std::string suffix = "_" + std::to_string(seconds) + "s";
      state.counters["wall_ratio" + suffix] = m.ours.seconds.median() / m.ffmpeg.seconds.median();
      state.counters["cpu_ratio" + suffix] = m.ours.cpuSeconds.median() / m.ffmpeg.cpuSeconds.median();
      state.counters["memory_ratio" + suffix] = m.ours.peakMB.median() / m.ffmpeg.peakMB.median();
      Results().push_back(m);
    }
  }
}
BENCHMARK_CAPTURE(BM_RoadBesideFFmpeg, timecode_track, Road::timecodeTrack)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RoadBesideFFmpeg, burnt_in_timecode, Road::burntInTimecode)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_RoadBesideFFmpeg, lut_33, Road::lut)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The start of a one-clip road as the application takes it: the clip's
// discovery through a fresh metadata service (with its poster, as the
// application asks), then a fresh transcode service from its launch to the
// first bytes of its output, when the conversion work has begun.
struct StartFigures {
  Figure discovery, serviceStart, total, command;
  Figure serviceRatios, totalRatios;  // each run's, against that run's command
  double loadBefore = 0, loadAfter = 0;
};
StartFigures& Starts() {
  static StartFigures starts;
  return starts;
}

double DiscoveryOfOneClip(const std::string& clip) {
  orv_fakes::FakeApplication application;
  vardelune_testing::TemporaryFolder posters;
  const std::string broadcast = application.name() + "-bench";
  const auto start = std::chrono::steady_clock::now();
  auto process = platform::ChildProcess::launch(platform::BundleLibexecFolder() + "/ORVMetadataDaemon",
                                                {"parent", application.name(), "broadcastName", broadcast});
  auto proxy = process ? platform::ipc::Proxy::lookup(broadcast, ORVMetadataDelegate(), 50) : nullptr;
  if (!proxy) return -1;
  proxy->call(orv_selector::kDiscoverGroupings,
              {platform::Array{platform::Value(clip)}, platform::Value(int64_t{3}), platform::Value("DiscTask-start"),
               platform::Array{}, platform::Array{}, platform::Value(true), platform::Value(posters.path()),
               platform::Value(), platform::Value(), platform::Value(), platform::Value(true)});
  const bool counted = application.waitFor(orv_selector::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine,
                                           std::chrono::seconds(60));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  process->sendSignal(SIGKILL);
  process->waitUntilExit(10);
  return counted ? seconds : -1;
}

// More than a movie's header: a 1080p ProRes 422 HQ picture alone is about
// 1 MB, so a file this large holds the first picture's bytes.
constexpr uintmax_t kFirstPictureBytes = 256 * 1024;

// Whether a file below the folder holds the first picture.
bool HoldsOutput(const std::string& folder) {
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (it->is_regular_file(error) && it->file_size(error) > kFirstPictureBytes) return true;
  }
  return false;
}

// The command's launch to its first picture written, the same way.
double CommandStart(const std::string& clip) {
  vardelune_testing::TemporaryFolder folder;
  const auto start = std::chrono::steady_clock::now();
  auto process = platform::ChildProcess::launch("/usr/bin/ffmpeg",
                                                FFmpegArguments(Road::timecodeTrack, clip, folder.file("theirs.mov")));
  if (!process) return -1;
  double seconds = -1;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    if (HoldsOutput(folder.path())) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  process->sendSignal(SIGKILL);
  process->waitUntilExit(10);
  return seconds;
}

double TranscodeServiceStart(const std::string& clip) {
  TheApplication().reset();
  const auto start = std::chrono::steady_clock::now();
  int32_t pid = 0;
  std::string folder;
  if (!StartService(Road::timecodeTrack, clip, "taskId-start", &pid, &folder)) return -1;
  // Measuring only: the output is looked for every millisecond.
  double seconds = -1;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
    if (HoldsOutput(folder)) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (auto child = CCSInternalAppLauncher::launchedProcessingDaemonWithProcessIdentifier(pid)) {
    child->sendSignal(SIGKILL);
    child->waitUntilExit(10);
  }
  std::filesystem::remove_all(folder);
  return seconds;
}

void BM_OneClipRoadStart(benchmark::State& state) {
  const std::string clip = Clip(ClipSeconds().front());
  if (clip.empty() || !TheApplication().registered()) return state.SkipWithError("no clip or no application");
  StartFigures& f = Starts();
  f.loadBefore = LoadAverage();
  for (auto _ : state) {
    for (int run = 0; run < Runs(); ++run) {
      // The side that goes first takes turns.
      const double commandBefore = run % 2 == 1 ? CommandStart(clip) : 0;
      const double discovery = DiscoveryOfOneClip(clip);
      const double serviceStart = TranscodeServiceStart(clip);
      const double command = run % 2 == 1 ? commandBefore : CommandStart(clip);
      if (discovery < 0 || serviceStart < 0) return state.SkipWithError("a service failed");
      if (command < 0) return state.SkipWithError("the command wrote no picture");
      f.discovery.values.push_back(discovery);
      f.serviceStart.values.push_back(serviceStart);
      f.total.values.push_back(discovery + serviceStart);
      f.command.values.push_back(command);
      f.serviceRatios.values.push_back(serviceStart / command);
      f.totalRatios.values.push_back((discovery + serviceStart) / command);
    }
  }
  f.loadAfter = LoadAverage();
  state.counters["start_s"] = f.total.median();
}
BENCHMARK(BM_OneClipRoadStart)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::string Spread(const Figure& f, const char* unit) {
  char text[96];
  std::snprintf(text, sizeof text, "%.1f %s (%.1f–%.1f)", f.median(), unit, f.min(), f.max());
  return text;
}

// The median of one run's ratios, with the smallest and largest.
std::string RatioSpread(const Figure& f) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f (%.2f–%.2f)", f.median(), f.min(), f.max());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // The private folders first: the application's connection and the
  // services started later are named in them.
  Runtime();
  ORVMediaListConversionRoad::registerArchivableClasses();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const std::map<Road, const char*> names = {{Road::timecodeTrack, "ProRes 422 HQ + PCM + timecode track"},
                                             {Road::burntInTimecode, "  + burnt-in timecode (vs drawtext)"},
                                             {Road::lut, "  + 33-point LUT (vs lut3d)"}};
  for (const auto& m : Results()) {
    std::printf("%-38s %3d s clip, %d runs, load %.1f → %.1f\n", names.at(m.road), m.seconds,
                static_cast<int>(m.ours.seconds.values.size()), m.loadBefore, m.loadAfter);
    std::printf("    wall      ours %s, ffmpeg %s, ratio of medians %.2f, paired ratios %s\n",
                Spread(m.ours.seconds, "s").c_str(), Spread(m.ffmpeg.seconds, "s").c_str(),
                m.ours.seconds.median() / m.ffmpeg.seconds.median(), RatioSpread(m.wallRatios).c_str());
    std::printf("    processor ours %s, ffmpeg %s, ratio of medians %.2f, paired ratios %s\n",
                Spread(m.ours.cpuSeconds, "s").c_str(), Spread(m.ffmpeg.cpuSeconds, "s").c_str(),
                m.ours.cpuSeconds.median() / m.ffmpeg.cpuSeconds.median(), RatioSpread(m.cpuRatios).c_str());
    std::printf("    peak      ours %s, ffmpeg %s, ratio of medians %.2f, paired ratios %s\n",
                Spread(m.ours.peakMB, "MB").c_str(), Spread(m.ffmpeg.peakMB, "MB").c_str(),
                m.ours.peakMB.median() / m.ffmpeg.peakMB.median(), RatioSpread(m.memoryRatios).c_str());
    std::printf("    pictures  PSNR ours against ffmpeg %s on every run (at least %.0f dB)\n",
                Spread(m.psnr, "dB").c_str(), PSNRThreshold(m.road));
  }
  if (const StartFigures& f = Starts(); !f.total.values.empty()) {
    std::printf("One-clip road start, %d runs, load %.1f → %.1f\n", static_cast<int>(f.total.values.size()),
                f.loadBefore, f.loadAfter);
    std::printf(
        "    discovery with its poster %.3f s (%.3f–%.3f), service to its first picture %.3f s (%.3f–%.3f), "
        "together %.3f s\n",
        f.discovery.median(), f.discovery.min(), f.discovery.max(), f.serviceStart.median(), f.serviceStart.min(),
        f.serviceStart.max(), f.total.median());
    std::printf(
        "    the command to its first picture %.3f s (%.3f–%.3f); the service against it %.2f, paired %s; "
        "with the discovery %.2f, paired %s\n",
        f.command.median(), f.command.min(), f.command.max(), f.serviceStart.median() / f.command.median(),
        RatioSpread(f.serviceRatios).c_str(), f.total.median() / f.command.median(),
        RatioSpread(f.totalRatios).c_str());
  }
  benchmark::Shutdown();
  return 0;
}
