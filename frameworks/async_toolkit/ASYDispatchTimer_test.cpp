/*
 * Tests the timer against the real clock: firing times, starting and stopping, destruction, and
 * intervals that are refused. Handlers run on dispatch queues, so results are passed through a
 * mutex, atomics or semaphores.
 */
#include "frameworks/async_toolkit/ASYDispatchTimer.h"

#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using platform::DispatchSemaphore;

TEST(ASYDispatchTimer, RunsOnTheDefaultGlobalQueueEveryIntervalWithinTheLeeway) {
  std::mutex mutex;
  std::vector<Clock::time_point> firings;
  std::vector<std::string> labels;
  DispatchSemaphore enough;
  ASYDispatchTimer timer(0.5, nullptr, [&] {
    std::lock_guard lock(mutex);
    firings.push_back(Clock::now());
    labels.push_back(platform::DispatchQueue::currentLabel());
    // Signals once, at the third firing, however many follow before the cancel.
    if (firings.size() == 3) enough.signal();
  });
  EXPECT_EQ(timer.dispatchTimer(), nullptr);
  auto start = Clock::now();
  timer.startTimer();
  EXPECT_EQ(timer.invokeQueue(), platform::DispatchQueue::global());
  ASSERT_TRUE(enough.wait(10));
  timer.cancelTimer();
  // A handler may still be running after the cancel, so the vectors are read under the lock.
  std::lock_guard lock(mutex);
  for (size_t n = 0; n < 3; ++n) {
    // The firings are due at 0.5, 1.0 and 1.5 seconds. Each may be 0.1 late, the leeway, and the
    // millisecond below absorbs small clock differences.
    double due = 0.5 * double(n + 1);
    double at = std::chrono::duration<double>(firings[n] - start).count();
    EXPECT_GE(at, due - 0.001) << "firing " << n;
    EXPECT_LE(at, due + 0.1) << "firing " << n;
    EXPECT_EQ(labels[n], "global-default");
  }
}

TEST(ASYDispatchTimer, StartTwiceMakesOneSourceAndRestartMakesANewOne) {
  auto queue = platform::DispatchQueue::serial("timer test");
  std::atomic<int> firings{0};
  DispatchSemaphore fired;
  ASYDispatchTimer timer(0.01, queue, [&] {
    ++firings;
    fired.signal();
  });
  timer.startTimer();
  auto first = timer.dispatchTimer();
  ASSERT_NE(first, nullptr);
  timer.startTimer();
  EXPECT_EQ(timer.dispatchTimer(), first);
  ASSERT_TRUE(fired.wait(10));

  timer.cancelTimer();
  EXPECT_EQ(timer.dispatchTimer(), nullptr);
  EXPECT_TRUE(first->isCancelled());
  timer.cancelTimer();  // stopped: nothing
  // The queue is serial, so this empty block returns only after a handler already under way has
  // ended, and the count can settle.
  queue->sync([] {});
  int settled = firings;
  // Uses up signals left by earlier firings, so that the next wait can only succeed on a new one.
  while (fired.wait(0)) {
  }
  EXPECT_FALSE(fired.wait(0.05));
  EXPECT_EQ(firings, settled);

  timer.startTimer();
  auto second = timer.dispatchTimer();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_TRUE(fired.wait(10));
}

TEST(ASYDispatchTimer, ReleasingARunningTimerCancelsIt) {
  auto queue = platform::DispatchQueue::serial("released timer");
  std::atomic<int> firings{0};
  std::shared_ptr<platform::DispatchTimer> source;
  {
    ASYDispatchTimer timer(0.01, queue, [&] { ++firings; });
    timer.startTimer();
    // Keeps the source alive past the timer, so its state can still be read.
    source = timer.dispatchTimer();
  }
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(source->isCancelled());
}

TEST(ASYDispatchTimer, AnIntervalWithoutANanosecondCountMakesNoSource) {
  // -1 is negative, NaN is not finite, and 1e300 overflows to infinity when multiplied into
  // nanoseconds.
  for (double interval : {-1.0, std::nan(""), 1e300}) {
    SCOPED_TRACE(interval);
    platform::ScopedLogCapture log;
    std::atomic<int> firings{0};
    ASYDispatchTimer timer(interval, nullptr, [&] { ++firings; });
    timer.startTimer();
    EXPECT_EQ(timer.dispatchTimer(), nullptr);
    EXPECT_TRUE(log.contains("cannot use an interval"));
    // A later start tries again.
    timer.setUpdateInterval(10);
    timer.startTimer();
    EXPECT_NE(timer.dispatchTimer(), nullptr);
    // The new interval of 10 seconds is far longer than the test, so the action has not run.
    EXPECT_EQ(firings, 0);
  }
  // Called directly, nothing replaces the missing queue with the global one.
  EXPECT_EQ(CreateDispatchTimer(
                nullptr, [] {}, 1),
            nullptr);
}

}  // namespace
