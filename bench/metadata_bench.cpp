// Grouping discovery of a generated 200-clip XDCAM EX card end to end: the
// real ORVMetadataDaemon is started, asked for the card's groupings (deep
// search, no posters) by a fake application and timed until its final count,
// beside `ffprobe` run over the same clip files in the same process run.
// Prints the ratio of the two times.

#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdio>

#include "platform/process/process.h"
#include "tasks/ORVMetadataProtocols.h"
#include "testing/programs/metadata_test_service/fake_application.h"
#include "testing/card_tree_fixtures.h"
#include "testing/media_fixtures.h"

namespace {

constexpr int kClips = 200;

struct Card {
  Card() {
    std::vector<vardelune_testing::CardClip> clips;
    for (int i = 0; i < kClips; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%03d_0001_01", i);
      clips.push_back({"CARD", name});
    }
    std::string error;
    if (!vardelune_testing::WriteXDCAMEXCardTree(folder.path(), clips, &paths, &error)) {
      std::fprintf(stderr, "card not written: %s\n", error.c_str());
    }
  }
  vardelune_testing::TemporaryFolder folder;
  std::vector<std::string> paths;
};

Card& TheCard() {
  static Card card;
  return card;
}

double gDiscoverySeconds = 0, gProbeSeconds = 0;

void BM_CardDiscoveryThroughTheService(benchmark::State& state) {
  const std::string daemon = platform::BundleLibexecFolder() + "/ORVMetadataDaemon";
  const std::string root = TheCard().folder.path();
  for (auto _ : state) {
    orv_fakes::FakeApplication application;
    const std::string broadcast = application.name() + "-bench";
    const auto start = std::chrono::steady_clock::now();
    auto process = platform::ChildProcess::launch(daemon, {"parent", application.name(), "broadcastName", broadcast});
    auto proxy = process ? platform::ipc::Proxy::lookup(broadcast, ORVMetadataDelegate(), 100) : nullptr;
    if (!proxy) {
      state.SkipWithError("the service did not start");
      break;
    }
    proxy->call(orv_selector::kDiscoverGroupings,
                {platform::Array{platform::Value(root)}, platform::Value(int64_t{3}), platform::Value("DiscTask-bench"),
                 platform::Array{}, platform::Array{}, platform::Value(false), platform::Value(""), platform::Value(),
                 platform::Value(), platform::Value(), platform::Value(true)});
    if (!application.waitFor(orv_selector::kTotalDecodableFileSystemPathsFoundForDiscoveryRoutine,
                             std::chrono::seconds(600))) {
      state.SkipWithError("no final count");
    }
    gDiscoverySeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto replies = application.replies();
    state.counters["entries"] = replies.empty() ? 0.0 : double(replies.back().arguments[1].unsignedIntegerValue());
    process->sendSignal(SIGKILL);
    process->waitUntilExit(10);
  }
}
BENCHMARK(BM_CardDiscoveryThroughTheService)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FFprobe(benchmark::State& state) {
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& path : TheCard().paths) {
      benchmark::DoNotOptimize(
          platform::RunAndCapture("/usr/bin/ffprobe", {"-v", "error", "-show_format", "-show_streams", path}));
    }
    gProbeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
}
BENCHMARK(BM_FFprobe)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (gDiscoverySeconds > 0 && gProbeSeconds > 0) {
    std::printf("card discovery of %d clips through the service: %.2f s, ffprobe %.2f s, ratio %.2f\n", kClips,
                gDiscoverySeconds, gProbeSeconds, gDiscoverySeconds / gProbeSeconds);
  }
  benchmark::Shutdown();
  return 0;
}
