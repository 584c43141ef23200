// How long another program waits for the application's main queue: the
// round trip of a synchronous request (its process id), which the
// application answers on its main queue, measured every 10 ms
//  (i)  while the application is idle, and
//  (ii) while it runs 30 transcodes and 30 analyses that another program
//       asked for at once (each a metadata service, a poster service and a
//       transcode service of its own, through the application's own code).
// The whole application runs in this process with its main queue on the main
// thread and the real services as its children; its settings, database and
// scratch live in a temporary folder. Prints, for both, the median, the 99th
// percentile and the longest wait, and how the longest loaded wait compares
// with the idle median.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/control/AppDelegate.h"
#include "app/control/CT5PresetManager.h"
#include "app/control/CT5Preferences.h"
#include "app/control/CT5TranscodeManager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/proxy.h"
#include "tasks/CCSInternalDistributedServiceProviderTasks.h"
#include "tasks/CCSInternalDistributedTask.h"
#include "tasks/CCSServicesCommProtocols.h"
#include "testing/CT5ApplicationTestSupport.h"
#include "testing/media_fixtures.h"
#include "testing/runtime_fixtures.h"
#include "utilities/ORVApplication.h"

namespace {

namespace fs = std::filesystem;
namespace sel = ccs_selector;

constexpr int kTranscodes = 30;
constexpr int kAnalyses = 30;
constexpr int kMoviesPerAnalysis = 5;

struct Waits {
  std::vector<double> milliseconds;
  double percentile(double share) const {
    if (milliseconds.empty()) return 0;
    std::vector<double> sorted = milliseconds;
    std::sort(sorted.begin(), sorted.end());
    return sorted[std::min(sorted.size() - 1, static_cast<size_t>(share * double(sorted.size())))];
  }
  double longest() const {
    return milliseconds.empty() ? 0 : *std::max_element(milliseconds.begin(), milliseconds.end());
  }
};
Waits gIdle, gLoaded;

// What a requester hears: the ends of what it asked for. Each kind of
// request has a requester of its own, within the share one program may have
// under way.
class Requester {
 public:
  Requester(std::string name, const char* endSelector) : name_(std::move(name)) {
    auto root = std::make_shared<platform::ipc::RootObject>(CCSServicesCommClientSideProtocolInternal());
    for (const auto& message : CCSServicesCommClientSideProtocolInternal().messages())
      root->setHandler(message.selector, [](const platform::Array&) { return platform::Value(); });
    root->setHandler(endSelector, [this](const platform::Array&) {
      ++ended_;
      return platform::Value();
    });
    connection_ = platform::ipc::Connection::registerName(name_, root);
  }
  const std::string& name() const { return name_; }
  int ended() const { return ended_; }

 private:
  std::string name_;
  std::atomic<int> ended_{0};
  std::shared_ptr<platform::ipc::Connection> connection_;
};

struct Scene {
  vardelune_testing::TemporaryFolder folder;
  std::vector<std::string> movies;
  std::vector<std::string> analysisFolders;
  std::string output;
  bool ready = false;
};
Scene& TheScene() {
  static Scene scene;
  return scene;
}

// One round trip every 10 ms until `stop` says so.
Waits MeasureRoundTrips(const std::function<bool()>& stop) {
  Waits waits;
  auto proxy = platform::ipc::Proxy::lookup(CT5Application::sharedInstance()->distributedId(),
                                            CCSServicesCommServerSideProtocolInternal());
  if (!proxy) return waits;
  while (!stop()) {
    const auto start = std::chrono::steady_clock::now();
    proxy->call(sel::kPidOfDistributedApp);
    waits.milliseconds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return waits;
}

void Report(benchmark::State& state, const Waits& waits) {
  state.counters["round_trips"] = double(waits.milliseconds.size());
  state.counters["median_ms"] = waits.percentile(0.5);
  state.counters["p99_ms"] = waits.percentile(0.99);
  state.counters["longest_ms"] = waits.longest();
}

void BM_RoundTripWhileIdle(benchmark::State& state) {
  for (auto _ : state) {
    int count = 0;
    gIdle = MeasureRoundTrips([&] { return ++count > 300; });
  }
  Report(state, gIdle);
}

void BM_RoundTripDuring30TranscodesAnd30Analyses(benchmark::State& state) {
  Scene& scene = TheScene();
  for (auto _ : state) {
    Requester transcodeRequester("MainQueueBenchTranscodes",
                                 sel::kDistributedFileConversionTaskHasComeToAnEndOutputPaths);
    Requester analysisRequester("MainQueueBenchAnalyses", sel::kFileAnalysisTaskHasEndedForTaskWithId);
    auto application = platform::ipc::Proxy::lookup(CT5Application::sharedInstance()->distributedId(),
                                                    CCSServicesCommServerSideProtocolInternal());
    if (!application || !scene.ready) {
      state.SkipWithError("the application or its media is not there");
      return;
    }
    // All 30 at once, as another program may ask.
    application->call(sel::kUpdateSuggestedNumberOfSimultaneousConversions, {platform::Value(uint64_t{kTranscodes})});
    for (int i = 0; i < kTranscodes; ++i) {
      auto request = std::make_shared<CCSInternalDistributedServiceProviderTranscodeTask>();
      request->setTaskId("bench-transcode-" + std::to_string(i));
      request->setSignatureOfRequestingApp(transcodeRequester.name());
      request->setPresetTitle(std::string("Bench H.264"));
      request->setMediaFileGroupings(
          std::vector<platform::Dictionary>{{{"mediaFilePathKey", platform::Value(scene.movies[size_t(i)])}}});
      request->setOutputDirectories(std::vector<std::string>{scene.output});
      application->call(
          sel::kInvokeEncodedDistributedServiceProviderTask,
          {platform::Value(platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(request)))});
    }
    for (int i = 0; i < kAnalyses; ++i) {
      auto task = CCSSInternalDistributedServiceProviderFileAnalysisTask::distributedTaskWithTaskId(
          "bench-analysis-" + std::to_string(i), analysisRequester.name(),
          std::vector<std::string>{scene.analysisFolders[size_t(i)]}, false);
      application->call(
          sel::kInvokeShallowMediaFormatDiscoveryTask,
          {platform::Value(platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(task))), int64_t{600}});
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    gLoaded = MeasureRoundTrips([&] {
      return (transcodeRequester.ended() >= kTranscodes && analysisRequester.ended() >= kAnalyses) ||
             std::chrono::steady_clock::now() >= deadline;
    });
    if (transcodeRequester.ended() < kTranscodes || analysisRequester.ended() < kAnalyses) {
      std::fprintf(stderr, "only %d transcodes and %d analyses ended in time\n", transcodeRequester.ended(),
                   analysisRequester.ended());
    }
  }
  Report(state, gLoaded);
}

BENCHMARK(BM_RoundTripWhileIdle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RoundTripDuring30TranscodesAnd30Analyses)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void MakeMedia(Scene& scene) {
  vardelune_testing::TestMovieOptions movie;
  movie.frameCount = 100;
  const std::string first = scene.folder.file("movies/clip-0.mov");
  fs::create_directories(scene.folder.file("movies"));
  if (!vardelune_testing::WriteTestMovie(first, movie)) return;
  for (int i = 0; i < kTranscodes; ++i) {
    const std::string path = scene.folder.file("movies/clip-" + std::to_string(i) + ".mov");
    if (i > 0) fs::copy_file(first, path);
    scene.movies.push_back(path);
  }
  for (int i = 0; i < kAnalyses; ++i) {
    const std::string folder = scene.folder.file("analysed/card-" + std::to_string(i));
    fs::create_directories(folder);
    for (int j = 0; j < kMoviesPerAnalysis; ++j) fs::copy_file(first, folder + "/take-" + std::to_string(j) + ".mov");
    scene.analysisFolders.push_back(folder);
  }
  scene.output = scene.folder.file("output");
  fs::create_directories(scene.output);
  scene.ready = true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Nothing of the user's: every folder the application and its services use
  // lies in the temporary scene.
  vardelune_testing::PrivateRuntime runtime;
  Scene& scene = TheScene();
  for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    const std::string folder = scene.folder.file(std::string("home/") + variable);
    fs::create_directories(folder);
    setenv(variable, folder.c_str(), 1);
  }
  MakeMedia(scene);

  auto defaults = std::make_shared<platform::UserDefaults>("bench.main-queue", scene.folder.file("settings"));
  Vardelune::AppDelegate::initialize(*defaults);
  defaults->setInteger(kTranscodes, kCT5MaximumConcurrentTranscodesKey);
  auto presets = CT5PresetManager::managerWithDefaults(defaults);
  auto preset = CT5PresetManager::h264Preset();
  preset->setMoniker("Bench H.264");
  presets->copyPresetAndAddToUserDefinedPresets(preset);
  for (const auto& each : presets->userDefinedPresets())
    if (each->moniker() == "Bench H.264") each->setSharePreset(true);
  bool launched = false;
  std::string message;
  auto application = CT5LaunchTestApplication(defaults, presets, scene.folder.file("crash"), &launched, &message);
  if (!launched) {
    std::fprintf(stderr, "the application did not start: %s\n", message.c_str());
    return 1;
  }
  std::thread runs([] {
    benchmark::RunSpecifiedBenchmarks();
    platform::StopMainQueue();
  });
  platform::RunMainQueue();
  runs.join();
  application->applicationWillTerminate();
  std::printf("idle:   median %.1f ms, p99 %.1f ms, longest %.1f ms\n", gIdle.percentile(0.5), gIdle.percentile(0.99),
              gIdle.longest());
  std::printf("loaded: median %.1f ms, p99 %.1f ms, longest %.1f ms (%s 100 ms)\n", gLoaded.percentile(0.5),
              gLoaded.percentile(0.99), gLoaded.longest(), gLoaded.longest() < 100 ? "under" : "over");
  if (gIdle.percentile(0.5) > 0)
    std::printf("the longest loaded wait is %.1f times the idle median\n", gLoaded.longest() / gIdle.percentile(0.5));
  benchmark::Shutdown();
  return 0;
}
