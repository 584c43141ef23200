// Inserting and querying 100,000 finished-transcode log entries in the
// application database, in a store under a temporary folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/control/CT5CoreDataManager.h"

namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 100000;

// The constructor body points the manager class at the temporary folder before it creates the
// manager, so the order of those two steps matters.
struct Store {
  fs::path folder;
  std::shared_ptr<CT5CoreDataManager> manager;

  Store() {
    char pattern[] = "/tmp/vardelune-database-bench.XXXXXX";
    folder = ::mkdtemp(pattern);
    ORVCoreDataManager::setLocationToUse((folder / "store").string(), true);
    manager = ORVCoreDataManager::create<CT5CoreDataManager>(
        std::make_shared<platform::UserDefaults>("Vardelune", (folder / "config").string()));
  }
  ~Store() {
    // The manager is released before its folder is deleted. Left to member destruction, it would
    // go only after this body, with its files already removed.
    manager.reset();
    fs::remove_all(folder);
  }
  // Presets cycle through 50 titles, so "Preset 7" falls on entries 7, 57, 107 and so on. Entries
  // start 60 seconds apart and end 30 seconds later; entry 14400 starts at 864000, day 10. One
  // save after the loop covers the whole batch.
  void insert(int count) {
    auto context = manager->contextForCurrentThread();
    for (int i = 0; i < count; ++i) {
      auto transcode = std::dynamic_pointer_cast<CT5FinishedTranscode>(
          context->insertNewObjectForEntityForName(CT5FinishedTranscode::kEntityName));
      transcode->setPreset("Preset " + std::to_string(i % 50));
      transcode->setStatus(5);
      transcode->setStartDate(i * 60.0);
      transcode->setEndDate(i * 60.0 + 30);
    }
    context->save();
  }
};

void BM_InsertLogEntries(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto store = std::make_unique<Store>();
    state.ResumeTiming();
    store->insert(kEntries);
    state.PauseTiming();
    // Destroyed here, while timing is paused; left to the end of the loop body, the cleanup would
    // run after timing resumes and be counted.
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_InsertLogEntries)->Unit(benchmark::kMillisecond)->Iterations(3);

// The store is filled once, before the timed loop. The argument picks the query: 0 by preset
// title, otherwise by date range.
void BM_QueryLogEntries(benchmark::State& state) {
  Store store;
  store.insert(kEntries);
  auto context = store.manager->contextForCurrentThread();
  int64_t found = 0;
  for (auto _ : state) {
    ORVFetchRequest request = CT5FinishedTranscode::fetchRequest();
    if (state.range(0) == 0) {
      // One preset of 50: 2,000 entries.
      request.predicate = CT5CoreDataManager::predicateWithPresetTitles({"Preset 7"});
    } else {
      // A week of entries one minute apart: about 10,000.
      request.predicate = CT5CoreDataManager::predicateWithDateRange(86400.0 * 10, 86400.0 * 16);
    }
    found = static_cast<int64_t>(context->executeFetchRequest(request).size());
    benchmark::DoNotOptimize(found);
  }
  state.counters["entries"] = static_cast<double>(found);
}
BENCHMARK(BM_QueryLogEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
