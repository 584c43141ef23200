/*
 * Exercises the ASY block helpers and their ORV counterparts on the calling thread, a parked
 * thread, a long-living thread, the main thread and background threads. Semaphores order the steps
 * between threads, and a log capture checks what is reported when a loop is not running. Several
 * tests run or stop the main queue themselves, so they rely on the test body being on the main
 * thread.
 */
#include "frameworks/async_toolkit/ASYBlockThread.h"

#include "frameworks/async_toolkit/ASYLongLivingThread.h"
#include "frameworks/async_toolkit/ORVBlockThread.h"
#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using platform::DispatchSemaphore;
using platform::Thread;

TEST(ASYBlockThread, BlockAimedAtTheCallingThreadRunsBeforeReturning) {
  using Perform = std::function<bool(const std::shared_ptr<Thread>&, ASYBlock)>;
  // The two main-thread entries ignore the thread they are given; they run in place only because
  // the test itself is on the main thread.
  const std::pair<const char*, Perform> cases[] = {
      {"ASYPerformBlock", ASYPerformBlock},
      {"ORVPerformBlock", ORVPerformBlock},
      {"ASYPerformBlockWaitUntilDone",
       [](auto& thread, ASYBlock block) { return ASYPerformBlockWaitUntilDone(thread, std::move(block), true); }},
      {"on the main thread", [](auto&, ASYBlock block) { return ASYPerformBlockOnMainThread(std::move(block)); }},
      {"ORV on the main thread", [](auto&, ASYBlock block) { return ORVPerformBlockOnMainThread(std::move(block)); }},
  };
  for (const auto& [name, perform] : cases) {
    SCOPED_TRACE(name);
    bool ran = false;
    EXPECT_TRUE(perform(Thread::current(), [&] { ran = true; }));
    EXPECT_TRUE(ran);
  }
  int calls = 0;
  ASYRunBlock([&] { ++calls; });
  ORVRunBlock([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(ASYBlockThread, BlockForAThreadWhoseLoopDoesNotRunWaitsAndIsReported) {
  DispatchSemaphore haveLoop, mayRun, ran, exited;
  auto thread = Thread::create([&] {
    haveLoop.signal();
    // Parks the thread before its loop runs, so the block below is sure to meet a loop that is not
    // running.
    mayRun.wait();
    platform::RunLoop::current()->run();
  });
  thread->addWillExitObserver([&] { exited.signal(); });
  thread->setName("idle");
  thread->start();
  ASSERT_TRUE(haveLoop.wait(10));

  platform::ScopedLogCapture log;
  EXPECT_FALSE(ASYPerformBlock(thread, [&] { ran.signal(); }));
  EXPECT_TRUE(log.contains("is not running"));
  EXPECT_FALSE(ran.wait(0.05));

  mayRun.signal();
  // The block that was answered with false was kept, and runs once the loop does.
  EXPECT_TRUE(ran.wait(10));
  // The loop is stopped from inside one of its own blocks; run then returns and the thread goes on
  // to exit.
  ASYPerformBlock(thread, [] { platform::RunLoop::current()->stop(); });
  ASSERT_TRUE(exited.wait(10));

  log.clear();
  // Must come back with false instead of waiting for a block that nobody will run.
  EXPECT_FALSE(ASYPerformBlockWaitUntilDone(
      thread, [] {}, true));
  EXPECT_TRUE(log.contains("has ended"));
}

TEST(ASYBlockThread, WaitUntilDoneRunsOnTheTargetThread) {
  ASYLongLivingThread longLiving;
  longLiving.start();
  auto target = longLiving.thread();
  std::atomic<bool> onTarget{false};
  // Waiting also keeps the captured locals valid until the block has used them.
  EXPECT_TRUE(ORVPerformBlockWaitUntilDone(
      target, [&] { onTarget = target->isCurrent(); }, true));
  EXPECT_TRUE(onTarget);

  DispatchSemaphore ran;
  EXPECT_TRUE(ASYPerformBlock(target, [&] { ran.signal(); }));
  EXPECT_TRUE(ran.wait(10));
  longLiving.stop();
}

TEST(ASYBlockThread, DelayIsCountedOnTheCallingThreadsLoop) {
  ASYLongLivingThread longLiving;
  longLiving.start();
  auto target = longLiving.thread();
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  bool onTarget = false;
  platform::ScopedLogCapture log;
  // Called on the main thread, whose loop (the main queue) is not running yet.
  EXPECT_FALSE(ASYPerformBlockAfterDelay(
      target,
      [&] {
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        onTarget = target->isCurrent();
        // Posted after both results are written, so RunMainQueue returns only when they can be
        // read. That is why elapsed and onTarget need not be atomic.
        platform::DispatchQueue::main()->async([] { platform::StopMainQueue(); });
      },
      0.05));
  EXPECT_TRUE(log.contains("is not running"));
  platform::RunMainQueue();
  EXPECT_TRUE(onTarget);
  EXPECT_GE(elapsed, 0.05);
  longLiving.stop();
}

TEST(ASYBlockThread, MainThreadAndBackgroundBlocks) {
  std::atomic<bool> inBackground{false};
  DispatchSemaphore backgroundRan;
  ASYPerformBlockInBackground([&] {
    inBackground = !platform::IsMainThread();
    // From a background thread the block is queued to the main thread.
    ASYPerformBlockOnMainThread([] { platform::StopMainQueue(); });
    backgroundRan.signal();
  });
  // The block signals last, so by now the stop block is already in the main queue and the flag is
  // set.
  ASSERT_TRUE(backgroundRan.wait(10));
  EXPECT_TRUE(inBackground);
  platform::RunMainQueue();  // returns only once the queued block ran

  DispatchSemaphore orvRan;
  ORVPerformBlockInBackground([&] { orvRan.signal(); });
  EXPECT_TRUE(orvRan.wait(10));
}

}  // namespace
