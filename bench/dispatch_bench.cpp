// Cost of handing work to a serial queue: blocks added with async and run in
// order (hops per second), and a sync round trip from another thread. Then
// the same small blocks from eight producer threads on a serial queue, a
// concurrent queue and through a group, with blocks per second of each
// printed beside the serial queue's.

#include "platform/dispatch/dispatch.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

void SerialQueueAsyncHops(benchmark::State& state) {
  auto queue = platform::DispatchQueue::serial("bench async");
  uint64_t ran = 0;
  for (auto _ : state) {
    queue->async([&ran] { ++ran; });
  }
  queue->sync([] {});
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(static_cast<int64_t>(ran));
}
BENCHMARK(SerialQueueAsyncHops)->UseRealTime();

// One block hops from queue to queue; each iteration is one hop.
void PingPongHops(benchmark::State& state) {
  auto ping = platform::DispatchQueue::serial("bench ping");
  auto pong = platform::DispatchQueue::serial("bench pong");
  const int64_t hops = state.range(0);
  for (auto _ : state) {
    platform::DispatchSemaphore done;
    std::function<void(int64_t)> hop = [&](int64_t left) {
      if (left == 0) {
        done.signal();
        return;
      }
      auto& next = (left % 2) ? ping : pong;
      next->async([&hop, left] { hop(left - 1); });
    };
    hop(hops);
    done.wait();
  }
  state.SetItemsProcessed(state.iterations() * hops);
}
BENCHMARK(PingPongHops)->Arg(1000)->UseRealTime();

void SerialQueueSyncRoundTrip(benchmark::State& state) {
  auto queue = platform::DispatchQueue::serial("bench sync");
  uint64_t ran = 0;
  for (auto _ : state) {
    queue->sync([&ran] { ++ran; });
  }
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SerialQueueSyncRoundTrip)->UseRealTime();

// A sync while the queue is busy with blocks of another thread: the caller
// waits for the queue's thread to run it.
void SerialQueueSyncBehindAsync(benchmark::State& state) {
  auto queue = platform::DispatchQueue::serial("bench busy sync");
  uint64_t ran = 0;
  for (auto _ : state) {
    queue->async([&ran] { ++ran; });
    queue->sync([&ran] { ++ran; });
  }
  benchmark::DoNotOptimize(ran);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(SerialQueueSyncBehindAsync)->UseRealTime();

constexpr int kProducers = 8;
constexpr int64_t kBlocksPerRound = 200000;

// Seconds for `kProducers` threads to add kBlocksPerRound blocks with `add`
// until the last of them has run.
template <class Add>
double ProducerRound(Add add) {
  std::atomic<int64_t> ran{0};
  platform::DispatchSemaphore done;
  auto block = [&] {
    if (ran.fetch_add(1, std::memory_order_relaxed) + 1 == kBlocksPerRound) done.signal();
  };
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&] {
      for (int64_t i = 0; i < kBlocksPerRound / kProducers; ++i) add(block);
    });
  }
  for (auto& producer : producers) producer.join();
  done.wait();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double SerialRound() {
  auto queue = platform::DispatchQueue::serial("bench serial producers");
  return ProducerRound([&](const platform::DispatchBlock& block) { queue->async(block); });
}

double ConcurrentRound() {
  auto queue = platform::DispatchQueue::concurrent("bench concurrent producers");
  return ProducerRound([&](const platform::DispatchBlock& block) { queue->async(block); });
}

double GroupRound() {
  auto queue = platform::DispatchQueue::concurrent("bench group producers");
  auto group = platform::DispatchGroup::create();
  const double seconds = ProducerRound([&](const platform::DispatchBlock& block) { group->async(queue, block); });
  group->wait(60);
  return seconds;
}

// Each iteration runs the serial round and the other one: equal work in one
// process, and the ratio beside it.
template <double (*Round)()>
void EightProducers(benchmark::State& state) {
  double serialSeconds = 0;
  double seconds = 0;
  for (auto _ : state) {
    serialSeconds += SerialRound();
    seconds += Round();
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["blocks_per_s"] = kBlocksPerRound * rounds / seconds;
  state.counters["serial_blocks_per_s"] = kBlocksPerRound * rounds / serialSeconds;
  state.counters["vs_serial"] = serialSeconds / seconds;
}
BENCHMARK(EightProducers<ConcurrentRound>)
    ->Name("ConcurrentQueueEightProducers")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(EightProducers<GroupRound>)->Name("GroupEightProducers")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
