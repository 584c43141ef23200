// Cost of handing work to a serial queue: blocks added with async and run in
// order (hops per second), and a sync round trip from another thread.

#include "platform/dispatch/dispatch.h"

#include <benchmark/benchmark.h>

#include <cstdint>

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

}  // namespace

BENCHMARK_MAIN();
