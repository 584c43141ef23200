/*
 * Exercises queues, the main queue, groups, semaphores, timers and the once guard through their
 * public calls, with real threads and real time. Blocks record what they saw in locals captured by
 * reference, and a semaphore, a group wait or a sync on the same queue then makes those locals
 * ready to read. Waits that should succeed have generous limits, so a hang shows up as a failed
 * check. Waits that should fail are kept to a few hundredths of a second. The main queue tests
 * rely on the test body running on the main thread.
 */
#include "platform/dispatch/dispatch.h"

#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Eight producers post 2000 numbered blocks each, 16000 in all. Order is promised per producer,
// not between producers, so each one has its own slot in lastSeen.
TEST(DispatchQueue, SerialQueueKeepsOrderAndExclusionUnderLoad) {
  auto queue = DispatchQueue::serial("order queue");
  constexpr int kThreads = 8;
  constexpr int kBlocksPerThread = 2000;
  // Starts at -1 so that block 0 passes the same "previous is i - 1" check as the others. The ints
  // are plain because the queue's exclusion is what protects them.
  std::vector<int> lastSeen(kThreads, -1);
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<bool> outOfOrder{false};
  std::atomic<bool> wrongLabel{false};
  auto group = DispatchGroup::create();

  std::vector<std::thread> producers;
  for (int t = 0; t < kThreads; ++t) {
    producers.emplace_back([&, t] {
      for (int i = 0; i < kBlocksPerThread; ++i) {
        group->async(queue, [&, t, i] {
          // The counter is 0 before the add when no other block is running; any other value means
          // two blocks of the serial queue overlapped.
          if (running.fetch_add(1) != 0) overlapped = true;
          if (lastSeen[t] != i - 1) outOfOrder = true;
          lastSeen[t] = i;
          if (DispatchQueue::currentLabel() != "order queue") wrongLabel = true;
          running.fetch_sub(1);
        });
      }
    });
  }
  // Joined before the group wait: while producers still run, the group could be empty for a moment
  // and the wait would end too early.
  for (auto& producer : producers) producer.join();
  ASSERT_TRUE(group->wait(30));
  EXPECT_FALSE(overlapped);
  EXPECT_FALSE(outOfOrder);
  EXPECT_FALSE(wrongLabel);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(lastSeen[t], kBlocksPerThread - 1);
  EXPECT_EQ(DispatchQueue::currentLabel(), "");
}

TEST(DispatchQueue, SyncFromAnotherQueueRunsOnTheTargetAndWaits) {
  auto outer = DispatchQueue::serial("outer");
  auto inner = DispatchQueue::serial("inner");
  std::string labelInside;
  bool innerSawOuterHeld = false;
  bool answered = false;
  int value = 0;
  // All captured locals are plain variables, which works because both syncs return only after
  // their blocks have run.
  outer->sync([&] {
    answered = inner->sync([&] {
      labelInside = DispatchQueue::currentLabel();
      // The outer queue still counts as current inside the inner block, as its own block is
      // waiting further up the chain of syncs. The deadlock check tested below needs this
      // knowledge.
      innerSawOuterHeld = outer->isCurrent();
      value = 42;
    });
  });
  EXPECT_TRUE(answered);
  EXPECT_EQ(value, 42);
  EXPECT_EQ(labelInside, "inner");
  EXPECT_TRUE(innerSawOuterHeld);
}

// Block 1 holds the queue while 2 is already pending, so a sync from another thread must come
// after both, whether it arrives before or after the release.
TEST(DispatchQueue, SyncWaitsForTheBlockThatRunsAndKeepsOrder) {
  auto queue = DispatchQueue::serial("busy");
  DispatchSemaphore started, release;
  std::vector<int> order;
  queue->async([&] {
    started.signal();
    release.wait(10);
    order.push_back(1);
  });
  queue->async([&] { order.push_back(2); });
  // Makes sure block 1 occupies the queue before the other thread tries its sync.
  ASSERT_TRUE(started.wait(10));
  std::thread caller([&] { queue->sync([&] { order.push_back(3); }); });
  release.signal();
  caller.join();
  queue->sync([&] { order.push_back(4); });  // idle now: runs on this thread
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

// A sync onto a queue that the caller already holds must answer false, log the fact and still run
// the block, in place of waiting forever.
TEST(DispatchQueue, SyncOntoAHeldSerialQueueIsDetectedAndRunsInPlace) {
  auto first = DispatchQueue::serial("first");
  auto second = DispatchQueue::serial("second");
  struct Case {
    const char* name;
    std::function<bool(bool&)> attempt;  // answers what the refused sync answered
  };
  // Each attempt presets its answer to true where it goes through a variable, so a false can come
  // only from the refused sync itself.
  const Case cases[] = {
      {"directly",
       [&](bool& ran) {
         bool answer = true;
         first->sync([&] { answer = first->sync([&] { ran = true; }); });
         return answer;
       }},
      {"through a chain of syncs",
       [&](bool& ran) {
         bool answer = true;
         first->sync([&] { second->sync([&] { answer = first->sync([&] { ran = true; }); }); });
         return answer;
       }},
      {"from an async block",
       [&](bool& ran) {
         std::atomic<bool> answer{true};
         DispatchSemaphore done;
         first->async([&] {
           answer = first->sync([&] { ran = true; });
           done.signal();
         });
         // The async block refers to locals of this lambda, so the attempt must not return before
         // the block has signalled.
         EXPECT_TRUE(done.wait(10));
         return answer.load();
       }},
      {"main queue from the main thread", [&](bool& ran) { return DispatchQueue::main()->sync([&] { ran = true; }); }},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    // A fresh capture for each case, so that a message logged by an earlier case cannot satisfy
    // this one.
    ScopedLogCapture log;
    bool ran = false;
    EXPECT_FALSE(testCase.attempt(ran));
    EXPECT_TRUE(ran);
    EXPECT_TRUE(log.contains("would wait for itself"));
  }
}

TEST(DispatchQueue, ConcurrentQueueRunsBlocksAtTheSameTime) {
  auto queue = DispatchQueue::concurrent("concurrent");
  DispatchSemaphore firstStarted, secondStarted;
  std::atomic<bool> bothMet{true};
  auto group = DispatchGroup::create();
  // Each block waits for the other: this finishes only when both run at once.
  group->async(queue, [&] {
    firstStarted.signal();
    // The 10 second limit is shorter than the group's 20, so if the blocks never meet they still
    // end and the failure is reported through bothMet.
    if (!secondStarted.wait(10)) bothMet = false;
  });
  group->async(queue, [&] {
    secondStarted.signal();
    if (!firstStarted.wait(10)) bothMet = false;
  });
  ASSERT_TRUE(group->wait(20));
  EXPECT_TRUE(bothMet);
}

TEST(DispatchQueue, BlocksWaitingOnLaterBlocksDoNotStarveTheGlobalQueue) {
  // More blocks than workers wait for one block queued after them all.
  const int waiting = static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) + 2;
  auto queue = DispatchQueue::global();
  DispatchSemaphore released;
  auto group = DispatchGroup::create();
  std::atomic<int> timedOut{0};
  for (int i = 0; i < waiting; ++i) {
    group->async(queue, [&] {
      if (!released.wait(20)) ++timedOut;
      // Passes the signal on: the single release frees one waiter, which frees the next, until all
      // have gone through.
      released.signal();
    });
  }
  group->async(queue, [&] { released.signal(); });
  ASSERT_TRUE(group->wait(30));
  EXPECT_EQ(timedOut, 0);
}

TEST(DispatchQueue, AfterRunsNoSoonerThanTheDelay) {
  auto queue = DispatchQueue::serial("after");
  DispatchSemaphore done;
  auto start = Clock::now();
  double elapsed = 0;
  queue->after(0.1, [&] {
    elapsed = SecondsSince(start);
    done.signal();
  });
  ASSERT_TRUE(done.wait(10));
  // Checked only from below, since a busy machine may run the block later than asked. The
  // semaphore makes the plain double ready to read here.
  EXPECT_GE(elapsed, 0.1);
}

// The only named handle to the queue goes out of scope right after the post, and the block must
// still run with the queue's label.
TEST(DispatchQueue, BlocksKeepTheirQueueAlive) {
  DispatchSemaphore done;
  std::string label;
  {
    auto queue = DispatchQueue::serial("short lived");
    queue->async([&] {
      label = DispatchQueue::currentLabel();
      done.signal();
    });
  }
  ASSERT_TRUE(done.wait(10));
  EXPECT_EQ(label, "short lived");
}

TEST(DispatchQueue, ExceptionInABlockIsLoggedAndTheQueueGoesOn) {
  ScopedLogCapture log;
  auto queue = DispatchQueue::serial("throwing");
  queue->async([] { throw std::runtime_error("boom"); });
  bool ranAfter = false;
  // Doubles as a barrier: on a serial queue it runs after the throwing block, so the message has
  // been logged by the time it returns.
  queue->sync([&] { ranAfter = true; });
  EXPECT_TRUE(ranAfter);
  EXPECT_TRUE(log.contains("boom"));
}

TEST(MainQueue, DrainRunsPendingBlocksOnTheCallingThreadAndWakesTheHook) {
  std::atomic<int> wakeups{0};
  // With a hook installed the main queue counts as driven, even though RunMainQueue() is not
  // running.
  SetMainQueueWakeupHook([&] { ++wakeups; });
  EXPECT_TRUE(IsMainQueueDriven());
  bool onMain = false;
  std::string label;
  // Posted from another thread, so that onMain shows the block ran where the queue was drained and
  // not where it was posted.
  std::thread([&] {
    DispatchQueue::main()->async([&] {
      onMain = IsMainThread();
      label = DispatchQueue::currentLabel();
    });
  }).join();
  EXPECT_EQ(wakeups, 1);
  // The drain answers how many blocks it ran: one here, and none at the end of the test when
  // nothing is pending.
  EXPECT_EQ(DrainMainQueue(), 1u);
  EXPECT_TRUE(onMain);
  EXPECT_EQ(label, "main");
  SetMainQueueWakeupHook(nullptr);
  EXPECT_FALSE(IsMainQueueDriven());
  EXPECT_EQ(DrainMainQueue(), 0u);
}

TEST(MainQueue, RunUntilStoppedAndSyncFromAnotherThread) {
  int value = 0;
  std::thread helper([&] {
    // Blocks the helper until the main loop has run the block. The stop is posted only afterwards,
    // so the loop cannot end before value is set.
    DispatchQueue::main()->sync([&] { value = 7; });
    DispatchQueue::main()->async([] { StopMainQueue(); });
  });
  RunMainQueue();
  helper.join();
  EXPECT_EQ(value, 7);

  // A stop asked for before the loop runs is not lost.
  StopMainQueue();
  // Returns at once thanks to the remembered stop; if that were lost, the test would hang here.
  RunMainQueue();
}

TEST(DispatchGroup, NotifyWaitAndTimeout) {
  auto group = DispatchGroup::create();
  auto queue = DispatchQueue::serial("group notify");
  // A group that nobody has entered is already done, so even a zero wait succeeds.
  EXPECT_TRUE(group->wait(0));

  group->enter();
  group->enter();
  DispatchSemaphore notified;
  std::atomic<int> notifications{0};
  group->notify(queue, [&] {
    ++notifications;
    notified.signal();
  });
  auto start = Clock::now();
  EXPECT_FALSE(group->wait(0.05));
  EXPECT_GE(SecondsSince(start), 0.05);
  group->leave();
  // One of the two enters is still open, so the notification has to hold back until the second
  // leave.
  EXPECT_FALSE(notified.wait(0.05));
  group->leave();
  EXPECT_TRUE(group->wait(1));
  ASSERT_TRUE(notified.wait(10));
  EXPECT_EQ(notifications, 1);

  // An empty group notifies at once.
  group->notify(queue, [&] { notified.signal(); });
  EXPECT_TRUE(notified.wait(10));

  ScopedLogCapture log;
  group->leave();
  EXPECT_TRUE(log.contains("left more often than entered"));
  // The surplus leave must not take the count below zero: the group still counts as empty and a
  // wait succeeds.
  EXPECT_TRUE(group->wait(0));
}

// Traces the count: 1 falls to 0 with the first wait, the second times out without taking
// anything, the signal brings it back to 1 and the last wait takes that.
TEST(DispatchSemaphore, CountsSignalsAndTimesOut) {
  DispatchSemaphore semaphore(1);
  EXPECT_TRUE(semaphore.wait(0));
  EXPECT_FALSE(semaphore.wait(0.02));
  EXPECT_FALSE(semaphore.signal());  // nobody waits
  EXPECT_TRUE(semaphore.wait(0));
}

// Firing n is measured against start plus n times 60 ms, so 0, 60, 120, 180 and 240 ms, and may be
// up to 100 ms late. Measuring from the start and not from the previous firing also catches
// lateness that adds up.
TEST(DispatchTimer, FiresEveryIntervalWithinItsLeeway) {
  auto queue = DispatchQueue::serial("timer queue");
  auto timer = DispatchTimer::create(queue);
  ASSERT_NE(timer, nullptr);
  constexpr uint64_t kInterval = 60'000'000;
  constexpr uint64_t kLeeway = 100'000'000;
  constexpr int kFirings = 5;
  std::vector<Clock::time_point> firings;
  DispatchSemaphore enough;
  auto start = DispatchTimeFromNow(kInterval);
  timer->setTimer(start, kInterval, kLeeway);
  timer->setEventHandler([&] {
    firings.push_back(Clock::now());
    // Compares with ==, so later firings add no further signals.
    if (firings.size() == kFirings) enough.signal();
  });
  timer->resume();
  ASSERT_TRUE(enough.wait(10));
  timer->cancel();
  // An empty sync lets a firing that is already queued finish first, since the vector is read
  // below without a lock.
  queue->sync([] {});
  ASSERT_GE(firings.size(), size_t(kFirings));
  for (int n = 0; n < kFirings; ++n) {
    auto due = start + std::chrono::nanoseconds(kInterval * n);
    auto late = std::chrono::duration_cast<std::chrono::nanoseconds>(firings[n] - due).count();
    EXPECT_GE(late, 0) << "firing " << n;
    EXPECT_LE(late, int64_t(kLeeway)) << "firing " << n;
  }
  EXPECT_EQ(timer->leewayNanoseconds(), kLeeway);
}

TEST(DispatchTimer, HugeIntervalsFireOnceInsteadOfWithoutEnd) {
  auto queue = DispatchQueue::serial("huge interval queue");
  // Both values exceed a signed 64-bit count. Converted carelessly, 2^63 turns into the lowest
  // negative number and UINT64_MAX into -1, which would put every next firing in the past.
  for (uint64_t interval : {uint64_t{1} << 63, UINT64_MAX}) {
    auto timer = DispatchTimer::create(queue);
    std::atomic<int> firings{0};
    DispatchSemaphore fired;
    timer->setTimer(DispatchTimeFromNow(0), interval, 0);
    timer->setEventHandler([&] {
      ++firings;
      fired.signal();
    });
    timer->resume();
    ASSERT_TRUE(fired.wait(10));
    // A one-shot marker 50 ms later: a timer firing without end would have
    // run many more times by then.
    auto marker = DispatchTimer::create(queue);
    DispatchSemaphore marked;
    marker->setTimer(DispatchTimeFromNow(50'000'000), 0, 0);
    marker->setEventHandler([&] { marked.signal(); });
    marker->resume();
    ASSERT_TRUE(marked.wait(10));
    EXPECT_EQ(firings.load(), 1) << interval;
    timer->cancel();
    marker->cancel();
    // The handlers refer to locals of this round, so the queue is emptied before they go out of
    // scope.
    queue->sync([] {});
  }
  // A start time too far ahead to count is not taken for one in the past.
  auto timer = DispatchTimer::create(queue);
  std::atomic<int> firings{0};
  // Adding INT64_MAX nanoseconds to the present would overflow, and a wrapped result would look
  // overdue and fire at once.
  timer->setTimer(DispatchTimeFromNow(INT64_MAX), 0, 0);
  timer->setEventHandler([&] { ++firings; });
  timer->resume();
  auto marker = DispatchTimer::create(queue);
  DispatchSemaphore marked;
  marker->setTimer(DispatchTimeFromNow(50'000'000), 0, 0);
  marker->setEventHandler([&] { marked.signal(); });
  marker->resume();
  ASSERT_TRUE(marked.wait(10));
  EXPECT_EQ(firings.load(), 0);
  timer->cancel();
  marker->cancel();
  queue->sync([] {});
}

TEST(DispatchTimer, CancelStopsFiringsAndRunsTheCancelHandler) {
  auto queue = DispatchQueue::serial("cancel queue");
  auto timer = DispatchTimer::create(queue);
  std::atomic<int> firings{0};
  DispatchSemaphore fired, cancelled;
  timer->setTimer(DispatchTimeFromNow(0), 5'000'000, 0);
  timer->setEventHandler([&] {
    ++firings;
    fired.signal();
  });
  timer->setCancelHandler([&] { cancelled.signal(); });
  timer->resume();
  ASSERT_TRUE(fired.wait(10));
  timer->cancel();
  EXPECT_TRUE(timer->isCancelled());
  // The cancel handler queues behind any firing already queued, and those
  // see the cancel: from here on the count stays.
  ASSERT_TRUE(cancelled.wait(10));
  // Read only after the cancel handler has run, when no firing can still be under way on the
  // serial queue.
  int settled = firings;
  // Uses up the signals left by earlier firings, so that the wait below could succeed only through
  // a new one.
  while (fired.wait(0)) {
  }
  EXPECT_FALSE(fired.wait(0.05));
  EXPECT_EQ(firings, settled);
}

TEST(DispatchTimer, ZeroIntervalFiresOnceAndNoQueueGivesNoTimer) {
  EXPECT_EQ(DispatchTimer::create(nullptr), nullptr);
  auto queue = DispatchQueue::serial("one shot");
  auto timer = DispatchTimer::create(queue);
  std::atomic<int> firings{0};
  DispatchSemaphore fired;
  timer->setTimer(DispatchTimeFromNow(0), 0, 0);
  timer->setEventHandler([&] {
    ++firings;
    fired.signal();
  });
  timer->resume();
  ASSERT_TRUE(fired.wait(10));
  // An interval of 0 means a single firing, not a repeat without pause, so no second signal may
  // come.
  EXPECT_FALSE(fired.wait(0.05));
  EXPECT_EQ(firings, 1);
  timer->cancel();
}

// Eight threads race for the same guard; the counter is atomic so that a second run would be
// counted reliably.
TEST(DispatchOnce, RunsOnceForManyCallers) {
  DispatchOnce once;
  std::atomic<int> calls{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) callers.emplace_back([&] { once.run([&] { ++calls; }); });
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform
