// A batch of clips through the running application beside the command
// doing the same work: a folder of 1, 10, 50 and 200 clips (the counts in
// VARDELUNE_BENCH_BATCHES, comma-separated) is opened through the
// application's File › Open (its open panel answering with the folder) with
// the standard ProRes 422 preset active, and timed from the open to the last
// item's Complete; the command is `parallel -j <processors> ffmpeg …`
// writing what the preset writes (ProRes 422 `apcn`, 10-bit 4:2:2, with the
// sound coded again as AAC) from
// the same clips. The clips are 360p25 H.264 + AAC of
// VARDELUNE_BENCH_CLIP_SECONDS seconds (2 unless set) made by the `ffmpeg`
// command, one file linked under each clip's name.
//
// Each batch of ours runs in a process of its own (the application starts
// once per process), with its settings, database, scratch and connections in
// a private folder, at most one transcode per processor (its default). Its
// processor time is that of the whole process with every service it
// started, reaped before it ends; the command's that of `parallel` and every
// `ffmpeg` it ran. The sides take turns at going first, VARDELUNE_BENCH_RUNS
// times (3 unless set). Printed per batch: the medians with minimum and
// maximum of both sides' wall and processor time, processor seconds a clip,
// the ratios of the medians and the median of the paired ratios, the load
// average before and after, and what one output of each side holds.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/control/AppDelegate.h"
#include "app/control/CT5FormatAnalysisManager.h"
#include "app/control/CT5Preset.h"
#include "app/control/CT5PresetManager.h"
#include "app/control/CT5TranscodeManager.h"
#include "bench/bench_figures.h"
#include "bench/bench_processes.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"
#include "platform/process/process.h"
#include "testing/CT5ApplicationTestSupport.h"
#include "testing/media_fixtures.h"
#include "testing/runtime_fixtures.h"

namespace {

namespace fs = std::filesystem;

int Runs() { return PositiveSetting("VARDELUNE_BENCH_RUNS", 3); }
int ClipSeconds() { return PositiveSetting("VARDELUNE_BENCH_CLIP_SECONDS", 2); }
std::vector<int> Batches() {
  const char* set = std::getenv("VARDELUNE_BENCH_BATCHES");
  std::vector<int> batches;
  std::stringstream list(set ? set : "1,10,50,200");
  for (std::string item; std::getline(list, item, ',');) {
    if (const int value = std::atoi(item.c_str()); value > 0) batches.push_back(value);
  }
  return batches.empty() ? std::vector<int>{1} : batches;
}
std::string Processors() { return std::to_string(std::max(1u, std::thread::hardware_concurrency())); }

// ---- one batch through the application, in a process of its own

// Opens the folder through File › Open and waits until every item has
// ended; writes "<seconds> <complete items>" to `figures`. 0 when every item
// ended Complete with its file in the output folder.
int OneBatch(const std::string& clips, const std::string& output, size_t count, const std::string& figures) {
  vardelune_testing::TemporaryFolder home;
  for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    const std::string folder = home.file(variable);
    fs::create_directories(folder);
    setenv(variable, folder.c_str(), 1);
  }
  vardelune_testing::PrivateRuntime runtime;
  auto defaults = std::make_shared<platform::UserDefaults>("bench.batch", home.file("settings"));
  Vardelune::AppDelegate::initialize(*defaults);
  auto presets = CT5PresetManager::managerWithDefaults(defaults);
  auto preset = CT5PresetManager::proRes422Preset();
  preset->setMoniker("Bench ProRes 422");
  presets->copyPresetAndAddToUserDefinedPresets(preset);
  for (const auto& each : presets->userDefinedPresets()) {
    if (each->moniker() != "Bench ProRes 422") continue;
    each->setOutputLocationDictionaries({});
    each->addListOfPathsToOutputLocations({output});
    each->setActive(true);
  }
  Vardelune::AppDelegateEnvironment environment;
  environment.defaults = defaults;
  environment.presetManager = presets;
  environment.crashReportsFolder = home.file("crash");
  // The open panel answers with the folder, as a user chooses it.
  environment.interface.runOpenPanel = [clips](const std::string&, const std::string&) {
    return std::optional<std::vector<std::string>>(std::vector<std::string>{clips});
  };
  auto application = Vardelune::AppDelegate::create(environment);
  application->awakeFromNib();
  std::string message;
  if (!application->applicationDidFinishLaunching(&message)) {
    std::fprintf(stderr, "the application did not start: %s\n", message.c_str());
    return 2;
  }
  auto changed = std::make_shared<platform::DispatchSemaphore>(0);
  int token = 0;
  platform::NotificationCenter::defaultCenter()->addObserver(
      &token, [changed](const platform::Notification&) { changed->signal(); },
      kCT5TranscodeStatusDidChangeNotification);
  double seconds = -1;
  size_t complete = 0;
  std::thread user([&] {
    struct StopAtEnd {
      ~StopAtEnd() { platform::StopMainQueue(); }
    } stop;
    const auto start = std::chrono::steady_clock::now();
    platform::DispatchQueue::main()->async([application] { application->addPathsToTranscode(); });
    const auto manager = application->transcodeManager();
    const auto analysis = application->formatAnalysisManager();
    const auto deadline = start + std::chrono::minutes(30);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto items = manager->queuedTranscodes();
      const bool allEnded = std::all_of(items.begin(), items.end(), [](const auto& item) {
        const int64_t status = item->status();
        return status == 3 || status == 4 || status == 5;
      });
      if (analysis->isIdle() && items.size() >= count && allEnded) {
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        complete =
            size_t(std::count_if(items.begin(), items.end(), [](const auto& item) { return item->status() == 5; }));
        break;
      }
      // Woken by every status change; the analysis ends without one.
      changed->wait(0.05);
    }
  });
  platform::RunMainQueue();
  user.join();
  platform::NotificationCenter::defaultCenter()->removeObserver(&token);
  application->applicationWillTerminate();
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(output)) files += entry.is_regular_file();
  std::ofstream(figures) << seconds << ' ' << complete << '\n';
  return seconds >= 0 && complete == count && files == count ? 0 : 1;
}

// ---- the benchmark

vardelune_testing::TemporaryFolder& Folder() {
  static vardelune_testing::TemporaryFolder folder;
  return folder;
}

// The batch's folder of clips, made once.
std::string Clips(int count) {
  static std::map<int, std::string> made;
  if (auto found = made.find(count); found != made.end()) return found->second;
  const std::string clip = Folder().file("clip.mov");
  if (!fs::exists(clip)) {
    const std::string length = std::to_string(ClipSeconds());
    Usage unused;
    if (!InChild("/usr/bin/ffmpeg", {"-v",       "error",
                                     "-nostdin", "-y",
                                     "-f",       "lavfi",
                                     "-i",       "testsrc2=size=640x360:rate=25:duration=" + length,
                                     "-f",       "lavfi",
                                     "-i",       "sine=frequency=440:sample_rate=48000:duration=" + length,
                                     "-vf",      "noise=alls=12:allf=t",
                                     "-c:v",     "libx264",
                                     "-preset",  "veryfast",
                                     "-b:v",     "2M",
                                     "-pix_fmt", "yuv420p",
                                     "-c:a",     "aac",
                                     "-ac",      "2",
                                     clip},
                 &unused))
      return made[count] = std::string();
  }
  const std::string folder = Folder().file("batch-" + std::to_string(count));
  fs::create_directories(folder);
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "C%04d.mov", i);
    std::error_code error;
    fs::create_hard_link(clip, folder + "/" + name, error);
    if (error) fs::copy_file(clip, folder + "/" + name, error);
    if (error) return made[count] = std::string();
  }
  return made[count] = folder;
}

std::string FreshFolder(const std::string& name) {
  const std::string folder = Folder().file(name);
  std::error_code error;
  fs::remove_all(folder, error);
  fs::create_directories(folder);
  return folder;
}

std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

bool OursOnce(const std::string& clips, int count, Usage* usage, std::string* output) {
  *output = FreshFolder("ours");
  const std::string figures = Folder().file("figures.txt");
  fs::remove(figures);
  if (!InChild(SelfPath(), {"--batch", clips, *output, std::to_string(count), figures}, usage, /*quiet=*/true)) {
    std::fprintf(stderr, "the application's batch of %d failed\n", count);
    return false;
  }
  double seconds = -1;
  std::ifstream(figures) >> seconds;
  if (seconds < 0) return false;
  usage->seconds = seconds;
  return true;
}

bool TheirsOnce(const std::string& clips, Usage* usage, std::string* output) {
  *output = FreshFolder("theirs");
  std::vector<std::string> arguments{"--will-cite",
                                     "-j",
                                     Processors(),
                                     "/usr/bin/ffmpeg",
                                     "-v",
                                     "error",
                                     "-nostdin",
                                     "-y",
                                     "-i",
                                     "{}",
                                     "-c:v",
                                     "prores_ks",
                                     "-profile:v",
                                     "2",
                                     "-vtag",
                                     "apcn",
                                     "-pix_fmt",
                                     "yuv422p10le",
                                     "-c:a",
                                     "aac",
                                     "-ar",
                                     "48000",
                                     "-ac",
                                     "2",
                                     *output + "/{/.}.mov",
                                     ":::"};
  for (const auto& entry : fs::directory_iterator(clips)) arguments.push_back(entry.path().string());
  return InChild("/usr/bin/parallel", arguments, usage, /*quiet=*/true);
}

// What one output holds, for the reader to see that both sides write the same.
std::string Holds(const std::string& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string text;
    for (const auto& stream : vardelune_testing::ProbeStreams(entry.path().string(), false)) {
      text += (text.empty() ? "" : ", ") + stream.type + " " + stream.codec;
      if (stream.type == "video") text += " " + std::to_string(stream.width) + "x" + std::to_string(stream.height);
    }
    return text;
  }
  return "nothing";
}

struct Measured {
  int count = 0;
  Figure oursSeconds, oursCpu, theirSeconds, theirCpu, wallRatios, cpuRatios;
  std::string oursHold, theirHold;
  double loadBefore = 0, loadAfter = 0;
};
std::vector<Measured>& Results() {
  static std::vector<Measured> results;
  return results;
}

void BM_BatchBesideParallelFFmpeg(benchmark::State& state) {
  for (auto _ : state) {
    for (const int count : Batches()) {
      const std::string clips = Clips(count);
      if (clips.empty()) return state.SkipWithError("no clips");
      Measured m;
      m.count = count;
      m.loadBefore = LoadAverage();
      for (int run = 0; run < Runs(); ++run) {
        Usage ours, theirs;
        std::string oursOut, theirOut;
        const bool oursFirst = run % 2 == 0;
        const auto runOurs = [&] { return OursOnce(clips, count, &ours, &oursOut); };
        const auto runTheirs = [&] { return TheirsOnce(clips, &theirs, &theirOut); };
        if (!(oursFirst ? runOurs() : runTheirs()) || !(oursFirst ? runTheirs() : runOurs()))
          return state.SkipWithError("a side failed");
        m.oursSeconds.add(ours.seconds);
        m.oursCpu.add(ours.cpuSeconds);
        m.theirSeconds.add(theirs.seconds);
        m.theirCpu.add(theirs.cpuSeconds);
        m.wallRatios.add(theirs.seconds > 0 ? ours.seconds / theirs.seconds : 0);
        m.cpuRatios.add(theirs.cpuSeconds > 0 ? ours.cpuSeconds / theirs.cpuSeconds : 0);
        if (run == 0) {
          m.oursHold = Holds(oursOut);
          m.theirHold = Holds(theirOut);
        }
      }
      m.loadAfter = LoadAverage();
      const std::string suffix = "_" + std::to_string(count);
      state.counters["wall_ratio" + suffix] = m.oursSeconds.median() / m.theirSeconds.median();
      state.counters["cpu_ratio" + suffix] = m.oursCpu.median() / m.theirCpu.median();
      Results().push_back(m);
    }
  }
}
BENCHMARK(BM_BatchBesideParallelFFmpeg)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

std::string Spread(const Figure& f, const char* unit) {
  char text[96];
  std::snprintf(text, sizeof text, "%.2f %s (%.2f–%.2f)", f.median(), unit, f.min(), f.max());
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--batch")
    return OneBatch(argv[2], argv[3], size_t(std::atoi(argv[4])), argv[5]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("%d s clips of 360p25, %s processors\n", ClipSeconds(), Processors().c_str());
  for (const auto& m : Results()) {
    std::printf("%4d clips, %d runs, load %.1f → %.1f\n", m.count, int(m.oursSeconds.values.size()), m.loadBefore,
                m.loadAfter);
    std::printf("    wall      ours %s, parallel ffmpeg %s, ratio of medians %.2f, paired ratios %s\n",
                Spread(m.oursSeconds, "s").c_str(), Spread(m.theirSeconds, "s").c_str(),
                m.oursSeconds.median() / m.theirSeconds.median(), Spread(m.wallRatios, "").c_str());
    std::printf("    processor ours %s, parallel ffmpeg %s, ratio of medians %.2f, paired ratios %s\n",
                Spread(m.oursCpu, "s").c_str(), Spread(m.theirCpu, "s").c_str(),
                m.oursCpu.median() / m.theirCpu.median(), Spread(m.cpuRatios, "").c_str());
    std::printf("    a clip    ours %.2f CPU-s, parallel ffmpeg %.2f CPU-s\n", m.oursCpu.median() / m.count,
                m.theirCpu.median() / m.count);
    std::printf("    outputs   ours: %s; parallel ffmpeg: %s\n", m.oursHold.c_str(), m.theirHold.c_str());
  }
  benchmark::Shutdown();
  return 0;
}
