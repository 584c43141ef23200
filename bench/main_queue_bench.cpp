// How long users and other programs wait for the application's main queue,
// through the running application (its own main function, its windows
// offscreen, its real managers and services as children), with a history of
// 500 finished transcodes, each with its TIFF poster, and the logs window
// open on them:
//  - the round trip of a synchronous request from another program (its
//    process id), which the application answers on its main queue, every
//    10 ms;
//  - the open panel's delay: from File › Add Files and Folders… (Ctrl+O)
//    until the panel is on screen, every second (the panel is then closed;
//    a first panel, whose making loads the panel's own resources, is not
//    counted);
// (i) while the application is idle, and (ii) while it runs 30 transcodes
// and 30 analyses that another program asked for at once (each a metadata
// service, a poster service and a transcode service of its own).
// Its settings, database and scratch live in a temporary folder. Prints, for
// both, the median, the 99th percentile and the longest wait of each, and
// the machine's load average before and after.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/control/AppDelegate.h"
#include "app/control/CT5CoreDataManager.h"
#include "app/control/CT5PresetManager.h"
#include "app/control/CT5Preferences.h"
#include "app/control/CT5TranscodeManager.h"
#include "app/interface/CT5ApplicationEntry.h"
#include "app/interface/CT5LogsWindowController.h"
#include "app/interface/CT5MainWindow.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/user_defaults.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/proxy.h"
#include "tasks/CCSInternalDistributedServiceProviderTasks.h"
#include "tasks/CCSInternalDistributedTask.h"
#include "tasks/CCSServicesCommProtocols.h"
#include "testing/media_fixtures.h"
#include "testing/runtime_fixtures.h"
#include "utilities/ORVApplication.h"

namespace {

namespace fs = std::filesystem;
namespace sel = ccs_selector;

constexpr int kTranscodes = 30;
constexpr int kAnalyses = 30;
constexpr int kMoviesPerAnalysis = 5;
constexpr int kHistoryRecords = 500;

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
Waits gIdle, gLoaded, gIdlePanel, gLoadedPanel;
std::string gLoadBefore, gLoadAfter;

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The main window and its menu item, on the interface's thread.
QAction* MenuItem(const QString& menuTitle, const QString& itemTitle) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = dynamic_cast<CT5MainWindow*>(widget);
    if (!window) continue;
    for (QAction* menu : window->menuBar()->actions()) {
      if (menu->text() != menuTitle || !menu->menu()) continue;
      for (QAction* item : menu->menu()->actions()) {
        if (item->text() == itemTitle) return item;
      }
    }
  }
  return nullptr;
}

// Sees each open panel appear, notes when, and closes it.
class PanelWatcher : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* panel = qobject_cast<QFileDialog*>(watched);
    if (panel && event->type() == QEvent::Show) {
      {
        std::lock_guard lock(mutex_);
        shownAt_ = std::chrono::steady_clock::now();
        ++shown_;
      }
      changed_.notify_all();
      QTimer::singleShot(0, panel, &QDialog::reject);
    } else if (panel && event->type() == QEvent::Hide) {
      {
        std::lock_guard lock(mutex_);
        ++closed_;
      }
      changed_.notify_all();
    }
    return QObject::eventFilter(watched, event);
  }
  // Asks for the panel from another thread as the menu item does and waits
  // for it; the delay in milliseconds, or nothing when it did not come.
  std::optional<double> measure() {
    uint64_t before = 0;
    {
      std::lock_guard lock(mutex_);
      before = shown_;
    }
    const auto asked = std::chrono::steady_clock::now();
    QMetaObject::invokeMethod(
        qApp,
        [] {
          if (QAction* open = MenuItem("File", "Add Files and Folders\u2026")) open->trigger();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return shown_ > before; })) return std::nullopt;
    const double delay = std::chrono::duration<double, std::milli>(shownAt_ - asked).count();
    // The next panel is asked for once this one has gone.
    changed_.wait_for(lock, std::chrono::seconds(60), [&] { return closed_ >= shown_; });
    return delay;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::chrono::steady_clock::time_point shownAt_;
  uint64_t shown_ = 0;
  uint64_t closed_ = 0;
};
PanelWatcher* gPanels = nullptr;

// Open-panel delays every second until `stop` says so (and at least once).
Waits MeasurePanels(const std::function<bool()>& stop) {
  Waits waits;
  do {
    if (const auto delay = gPanels->measure()) waits.milliseconds.push_back(*delay);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  } while (!stop());
  return waits;
}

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

void Report(benchmark::State& state, const Waits& waits, const Waits& panels) {
  state.counters["round_trips"] = double(waits.milliseconds.size());
  state.counters["median_ms"] = waits.percentile(0.5);
  state.counters["p99_ms"] = waits.percentile(0.99);
  state.counters["longest_ms"] = waits.longest();
  state.counters["panels"] = double(panels.milliseconds.size());
  state.counters["panel_median_ms"] = panels.percentile(0.5);
  state.counters["panel_p99_ms"] = panels.percentile(0.99);
}

void BM_RoundTripWhileIdle(benchmark::State& state) {
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread panels([&] { gIdlePanel = MeasurePanels([&] { return done.load(); }); });
    int count = 0;
    gIdle = MeasureRoundTrips([&] { return ++count > 300; });
    done = true;
    panels.join();
  }
  Report(state, gIdle, gIdlePanel);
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
    const auto over = [&] {
      return (transcodeRequester.ended() >= kTranscodes && analysisRequester.ended() >= kAnalyses) ||
             std::chrono::steady_clock::now() >= deadline;
    };
    std::thread panels([&] { gLoadedPanel = MeasurePanels(over); });
    gLoaded = MeasureRoundTrips(over);
    panels.join();
    if (transcodeRequester.ended() < kTranscodes || analysisRequester.ended() < kAnalyses) {
      std::fprintf(stderr, "only %d transcodes and %d analyses ended in time\n", transcodeRequester.ended(),
                   analysisRequester.ended());
    }
  }
  Report(state, gLoaded, gLoadedPanel);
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

// The history: finished transcodes of earlier days, each with a TIFF poster
// of its own, as the metadata service writes them.
bool SeedHistory(Scene& scene) {
  const std::string posters = scene.folder.file("posters");
  fs::create_directories(posters);
  QImage poster(320, 180, QImage::Format_RGB32);
  for (int y = 0; y < poster.height(); ++y)
    for (int x = 0; x < poster.width(); ++x) poster.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
  const std::string first = posters + "/poster-0.tiff";
  if (!poster.save(QString::fromStdString(first), "TIFF")) return false;
  auto database = ORVCoreDataManager::sharedInstance<CT5CoreDataManager>();
  auto context = database ? database->contextForCurrentThread() : nullptr;
  if (!context) return false;
  const double day = 24 * 3600;
  const double start = platform::TimeIntervalSinceReferenceDate() - 30 * day;
  for (int i = 0; i < kHistoryRecords; ++i) {
    const std::string path = posters + "/poster-" + std::to_string(i) + ".tiff";
    if (i > 0) fs::copy_file(first, path, fs::copy_options::overwrite_existing);
    auto record = std::dynamic_pointer_cast<CT5FinishedTranscode>(
        context->insertNewObjectForEntityForName(CT5FinishedTranscode::kEntityName));
    record->setPreset(i % 2 ? "H.264" : "ProRes 422");
    record->setStatus(5);
    record->setStartDate(start + i * 3600);
    record->setEndDate(start + i * 3600 + 60);
    auto file = std::dynamic_pointer_cast<CT5File>(context->insertNewObjectForEntityForName(CT5File::kEntityName));
    file->setFilePath("/Volumes/Card/Clip" + std::to_string(i) + ".mov");
    file->setThumbnailPath(path);
    auto entry = std::dynamic_pointer_cast<CT5TranscodeSourceFileEntry>(
        context->insertNewObjectForEntityForName(CT5TranscodeSourceFileEntry::kEntityName));
    entry->setFile(file);
    entry->setTranscode(record);
  }
  return context->save();
}

// On the interface's thread once the application runs: the shared preset,
// the history and the logs window, then the measurements on a thread of
// their own; the application quits when they are done.
void StartWithTheEventLoop() {
  QTimer::singleShot(0, [] {
    Scene& scene = TheScene();
    auto presets = CT5PresetManager::sharedInstance();
    auto preset = CT5PresetManager::h264Preset();
    preset->setMoniker("Bench H.264");
    presets->copyPresetAndAddToUserDefinedPresets(preset);
    for (const auto& each : presets->userDefinedPresets())
      if (each->moniker() == "Bench H.264") each->setSharePreset(true);
    if (!SeedHistory(scene)) {
      std::fprintf(stderr, "the history could not be written\n");
      scene.ready = false;
    }
    if (QAction* logs = MenuItem("Window", "Logs")) logs->trigger();
    gPanels = new PanelWatcher();
    qApp->installEventFilter(gPanels);
    std::thread([] {
      // The first panel of the process loads its icons and fonts.
      gPanels->measure();
      gLoadBefore = LoadAverage();
      benchmark::RunSpecifiedBenchmarks();
      gLoadAfter = LoadAverage();
      QMetaObject::invokeMethod(
          qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
    }).detach();
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Nothing of the user's: every folder the application and its services use
  // lies in the temporary scene; its windows are drawn offscreen.
  vardelune_testing::PrivateRuntime runtime;
  Scene& scene = TheScene();
  for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
    const std::string folder = scene.folder.file(std::string("home/") + variable);
    fs::create_directories(folder);
    setenv(variable, folder.c_str(), 1);
  }
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  unsetenv("VARDELUNE_SCREENSHOT");
  MakeMedia(scene);

  qAddPreRoutine(StartWithTheEventLoop);
  static char name[] = "Vardelune";
  static char* arguments[] = {name, nullptr};
  int count = 1;
  const int status = CT5ApplicationMain(count, arguments);
  std::printf("history: %d records with TIFF posters, the logs window open; load %s before, %s after\n",
              kHistoryRecords, gLoadBefore.c_str(), gLoadAfter.c_str());
  std::printf(
      "idle:   round trip median %.1f ms, p99 %.1f ms, longest %.1f ms; open panel median %.1f ms, p99 %.1f ms\n",
      gIdle.percentile(0.5), gIdle.percentile(0.99), gIdle.longest(), gIdlePanel.percentile(0.5),
      gIdlePanel.percentile(0.99));
  std::printf(
      "loaded: round trip median %.1f ms, p99 %.1f ms (%s 100 ms), longest %.1f ms; open panel median %.1f ms, p99 "
      "%.1f ms (%s 100 ms), %zu panels\n",
      gLoaded.percentile(0.5), gLoaded.percentile(0.99), gLoaded.percentile(0.99) < 100 ? "under" : "over",
      gLoaded.longest(), gLoadedPanel.percentile(0.5), gLoadedPanel.percentile(0.99),
      gLoadedPanel.percentile(0.99) < 100 ? "under" : "over", gLoadedPanel.milliseconds.size());
  if (gIdle.percentile(0.5) > 0)
    std::printf("the longest loaded wait is %.1f times the idle median\n", gLoaded.longest() / gIdle.percentile(0.5));
  benchmark::Shutdown();
  return status;
}
