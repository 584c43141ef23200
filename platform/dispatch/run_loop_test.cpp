/*
 * Checks run loops and thread objects on real threads. A helper starts a thread that publishes its
 * loop and holds back from running it, so tests can post blocks before or during the run. The exit
 * observer's signal marks the point where the loop is closed and its results can be checked.
 */
#include "platform/dispatch/run_loop.h"

#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace platform {
namespace {

// A thread that hands out its run loop, then waits to be told to run it.
struct LoopThread {
  std::shared_ptr<Thread> thread;
  std::shared_ptr<RunLoop> loop;
  DispatchSemaphore ready, mayRun, exited;

  LoopThread() {
    thread = Thread::create([this] {
      loop = RunLoop::current();
      ready.signal();
      mayRun.wait();
      loop->run();
    });
    // Added before start(), as a thread that has begun to exit takes no more observers.
    thread->addWillExitObserver([this] { exited.signal(); });
    thread->start();
    // Returns only once the thread has stored its loop, so tests can read that member without a
    // lock.
    ready.wait();
  }
};

TEST(RunLoop, BlocksWaitUntilTheLoopRunsAndStopEndsIt) {
  LoopThread worker;
  std::atomic<bool> ran{false};
  bool onWorker = false;
  EXPECT_FALSE(worker.loop->isRunning());
  // False means not running yet; the block is kept and runs later, as ran shows below.
  EXPECT_FALSE(worker.loop->perform([&] {
    onWorker = worker.thread->isCurrent();
    ran = true;
  }));
  EXPECT_FALSE(worker.exited.wait(0.05));
  EXPECT_FALSE(ran);

  DispatchSemaphore stopped;
  // Queued behind the first block, so that one runs before the loop stops.
  worker.loop->perform([&] { RunLoop::current()->stop(); });
  worker.mayRun.signal();
  ASSERT_TRUE(worker.exited.wait(10));
  EXPECT_TRUE(ran);
  EXPECT_TRUE(onWorker);
  EXPECT_TRUE(worker.loop->isFinished());
  // False again, but now the thread has ended and the block is dropped.
  EXPECT_FALSE(worker.loop->perform([] {}));
}

TEST(RunLoop, PerformAfterRunsOnTheLoopOnceTheDelayHasPassed) {
  LoopThread worker;
  worker.mayRun.signal();
  DispatchSemaphore done;
  bool onWorker = false;
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  worker.loop->performAfter(0.05, [&] {
    onWorker = worker.thread->isCurrent();
    elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    done.signal();
  });
  ASSERT_TRUE(done.wait(10));
  EXPECT_TRUE(onWorker);
  EXPECT_GE(elapsed, 0.05);
  worker.loop->perform([] { RunLoop::current()->stop(); });
  EXPECT_TRUE(worker.exited.wait(10));
}

TEST(RunLoop, ThreadEndingWithPendingBlocksSaysSo) {
  ScopedLogCapture log;
  DispatchSemaphore exited;
  DispatchSemaphore posted;
  auto thread = Thread::create([&] { posted.wait(); });
  thread->addWillExitObserver([&] { exited.signal(); });
  thread->start();
  // Posted while the body still waits, so the block is surely pending when the thread ends without
  // having run its loop.
  thread->runLoop()->perform([] {});
  posted.signal();
  ASSERT_TRUE(exited.wait(10));
  // The loop reports dropped blocks before the exit observers run, so the message is there once
  // exited is signalled.
  EXPECT_TRUE(log.contains("never ran"));
}

TEST(Thread, MainThreadAndCurrentThreadObjects) {
  EXPECT_TRUE(Thread::current()->isMainThread());
  EXPECT_EQ(Thread::current(), Thread::mainThread());
  EXPECT_TRUE(RunLoop::current()->isMain());
  std::shared_ptr<Thread> seen;
  // A plain std::thread gets its object on first asking; seen keeps that object alive after the
  // thread has ended.
  std::thread([&] { seen = Thread::current(); }).join();
  ASSERT_NE(seen, nullptr);
  EXPECT_FALSE(seen->isMainThread());
  EXPECT_FALSE(seen->isCurrent());
  EXPECT_FALSE(Thread::create([] {})->isCurrent());
}

}  // namespace
}  // namespace platform
