// Grouping discovery end to end, the way the application asks for it: the
// real ORVMetadataDaemon is started, asked for the groupings of one dropped
// folder (deep search) by a fake application and timed until its final
// count, beside `ffprobe` over the same movie files, run one after the
// other and `processor count` at a time (as `xargs -P` runs it). Two
// folders: a generated 200-clip XDCAM EX card, and a plain folder of 50
// QuickTime movies (1080p25 H.264 + AAC + timecode, 2 s each), the latter
// also with posters as the application asks for them. The sides alternate,
// VARDELUNE_BENCH_RUNS times (5 unless set); each figure is printed as the
// median with its minimum and maximum, with the load average before and
// after, and each service run is checked to have found every clip.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bench/bench_figures.h"
#include "platform/process/process.h"
#include "tasks/ORVMetadataProtocols.h"
#include "testing/programs/metadata_test_service/fake_application.h"
#include "testing/card_tree_fixtures.h"
#include "testing/media_fixtures.h"

namespace {

constexpr int kCardClips = 200;
constexpr int kMovies = 50;

int Runs() {
  const char* set = std::getenv("VARDELUNE_BENCH_RUNS");
  const int runs = set ? std::atoi(set) : 0;
  return runs > 0 ? runs : 5;
}

struct Tree {
  vardelune_testing::TemporaryFolder folder;
  std::string root;                // the folder the user drops
  std::vector<std::string> paths;  // its movie files
  std::string list;                // the movie files, one a line, for xargs
  int expected = 0;                // entries the service must find
};

void WriteList(Tree& tree) {
  tree.list = tree.folder.file("movies.txt");
  std::ofstream out(tree.list);
  for (const auto& path : tree.paths) out << path << '\n';
}

Tree& Card() {
  static Tree* tree = [] {
    auto* made = new Tree;
    std::vector<vardelune_testing::CardClip> clips;
    for (int i = 0; i < kCardClips; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%03d_0001_01", i);
      clips.push_back({"CARD", name});
    }
    std::string error;
    made->root = made->folder.path() + "/cards";
    if (!vardelune_testing::WriteXDCAMEXCardTree(made->root, clips, &made->paths, &error)) {
      std::fprintf(stderr, "card not written: %s\n", error.c_str());
    }
    made->expected = kCardClips;
    WriteList(*made);
    return made;
  }();
  return *tree;
}

Tree& Movies() {
  static Tree* tree = [] {
    auto* made = new Tree;
    made->root = made->folder.path() + "/movies";
    std::filesystem::create_directories(made->root);
    vardelune_testing::TestMovieOptions options;
    options.width = 1920;
    options.height = 1080;
    options.frameCount = 50;
    for (int i = 0; i < kMovies; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "A%03d_C001.mov", i);
      made->paths.push_back(made->root + "/" + name);
      std::string error;
      if (!vardelune_testing::WriteTestMovie(made->paths.back(), options, &error)) {
        std::fprintf(stderr, "movie not written: %s\n", error.c_str());
      }
    }
    made->expected = kMovies;
    WriteList(*made);
    return made;
  }();
  return *tree;
}

// One discovery through a fresh service; negative when it failed or found
// fewer entries than the tree holds.
double DiscoveryThroughTheService(const Tree& tree, bool posters) {
  const std::string daemon = platform::BundleLibexecFolder() + "/ORVMetadataDaemon";
  vardelune_testing::TemporaryFolder posterFolder;
  orv_fakes::FakeApplication application;
  const std::string broadcast = application.name() + "-bench";
  const auto start = std::chrono::steady_clock::now();
  auto process = platform::ChildProcess::launch(daemon, {"parent", application.name(), "broadcastName", broadcast});
  auto proxy = process ? platform::ipc::Proxy::lookup(broadcast, ORVMetadataDelegate(), 100) : nullptr;
  if (!proxy) return -1;
  if (std::getenv("VARDELUNE_BENCH_DEBUG"))
    std::fprintf(stderr, "service answered after %.3f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  proxy->call(orv_selector::kDiscoverGroupings,
              {platform::Array{platform::Value(tree.root)}, platform::Value(int64_t{3}),
               platform::Value("DiscTask-bench"), platform::Array{}, platform::Array{}, platform::Value(posters),
               platform::Value(posters ? posterFolder.path() : std::string()), platform::Value(), platform::Value(),
               platform::Value(), platform::Value(true)});
  const bool counted = application.waitFor(orv_selector::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine,
                                           std::chrono::seconds(600));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  process->sendSignal(SIGKILL);
  process->waitUntilExit(10);
  if (!counted) return -1;
  const auto replies = application.replies();
  const auto found = static_cast<int>(replies.back().arguments[1].unsignedIntegerValue());
  if (found < tree.expected) {
    std::fprintf(stderr, "the service found %d of %d clips\n", found, tree.expected);
    return -1;
  }
  return seconds;
}

double FFprobeOneAfterTheOther(const Tree& tree) {
  const auto start = std::chrono::steady_clock::now();
  for (const auto& path : tree.paths) {
    benchmark::DoNotOptimize(
        platform::RunAndCapture("/usr/bin/ffprobe", {"-v", "error", "-show_format", "-show_streams", path}));
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double FFprobeSideBySide(const Tree& tree) {
  const std::string processors = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  const auto start = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(
      platform::RunAndCapture("/usr/bin/xargs", {"-a", tree.list, "-d", "\n", "-P", processors, "-n", "1",
                                                 "/usr/bin/ffprobe", "-v", "error", "-show_format", "-show_streams"}));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Comparison {
  const char* name;
  Tree& (*tree)();
  bool posters;
  Figure service, sequential, parallel;
  double loadBefore = 0, loadAfter = 0;
  bool failed = false;
};

std::vector<Comparison>& Comparisons() {
  static std::vector<Comparison> comparisons{
      {"XDCAM EX card, 200 clips", &Card, false, {}, {}, {}},
      {"folder of 50 movies", &Movies, false, {}, {}, {}},
      {"folder of 50 movies, posters", &Movies, true, {}, {}, {}},
  };
  return comparisons;
}

void BM_DiscoveryBesideFFprobe(benchmark::State& state, size_t which) {
  Comparison& c = Comparisons()[which];
  const Tree& tree = c.tree();
  if (tree.paths.empty()) return state.SkipWithError("no tree");
  c.loadBefore = LoadAverage();
  for (auto _ : state) {
    for (int run = 0; run < Runs(); ++run) {
      const double service = DiscoveryThroughTheService(tree, c.posters);
      if (service < 0) {
        c.failed = true;
        return state.SkipWithError("the service failed");
      }
      c.service.add(service);
      c.parallel.add(FFprobeSideBySide(tree));
      c.sequential.add(FFprobeOneAfterTheOther(tree));
    }
  }
  c.loadAfter = LoadAverage();
  state.counters["service_s"] = c.service.median();
  state.counters["ffprobe_parallel_s"] = c.parallel.median();
  state.counters["ratio_to_parallel"] = c.parallel.median() > 0 ? c.service.median() / c.parallel.median() : 0;
}
BENCHMARK_CAPTURE(BM_DiscoveryBesideFFprobe, xdcam_ex_card, size_t{0})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DiscoveryBesideFFprobe, folder_of_movies, size_t{1})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_DiscoveryBesideFFprobe, folder_of_movies_posters, size_t{2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& c : Comparisons()) {
    if (c.service.values.empty() || c.failed) continue;
    std::printf(
        "%-30s service %.2f s (%.2f–%.2f), ffprobe side by side %.2f s (%.2f–%.2f), one after the other %.2f s "
        "(%.2f–%.2f); ratio to side by side %.2f, to one after the other %.2f; load %.1f → %.1f\n",
        c.name, c.service.median(), c.service.min(), c.service.max(), c.parallel.median(), c.parallel.min(),
        c.parallel.max(), c.sequential.median(), c.sequential.min(), c.sequential.max(),
        c.service.median() / c.parallel.median(), c.service.median() / c.sequential.median(), c.loadBefore,
        c.loadAfter);
  }
  benchmark::Shutdown();
  return 0;
}
