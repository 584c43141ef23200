/*
 * Exercises the notification centre both on the posting thread and through an executor. The
 * executor comes from a small serial queue that runs closures in order on its own thread. Tests
 * hold the queue, post and remove while it is blocked, then release and drain it, so that the
 * order of events is fixed instead of left to timing.
 */
#include "platform/foundation/notification_center.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

namespace platform {
namespace {

// A serial queue on its own thread, standing in for a dispatch queue.
class TestQueue {
 public:
  TestQueue() : thread_([this] { run(); }) {}
  // The thread leaves its loop only once the work list is empty, so closures queued earlier still
  // run before the join returns. A queue that was held must have been released by then, or the
  // join would wait forever.
  ~TestQueue() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  NotificationCenter::Executor executor() {
    // The returned closure points at this queue, which must outlive every centre registration that
    // may still use it.
    return [this](std::function<void()> work) {
      std::lock_guard<std::mutex> lock(mutex_);
      work_.push_back(std::move(work));
      wake_.notify_all();
    };
  }
  std::thread::id id() const { return thread_.get_id(); }
  // Blocks the queue until release() so that work piles up behind it.
  void hold() {
    executor()([this] {
      std::unique_lock<std::mutex> lock(holdMutex_);
      holdWake_.wait(lock, [this] { return released_; });
    });
  }
  void release() {
    {
      std::lock_guard<std::mutex> lock(holdMutex_);
      released_ = true;
    }
    holdWake_.notify_all();
  }
  // Waits until everything queued so far has run.
  bool drain() {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    executor()([&] {
      // Notifying with the lock held keeps the waiter from returning, and so from destroying `cv`,
      // before the notification is finished.
      std::lock_guard<std::mutex> lock(m);
      done = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> work;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
        // The wait ends with an empty list only when stopping; while work remains, it is run even
        // after `stopping_` is set.
        if (work_.empty()) return;
        work = std::move(work_.front());
        work_.pop_front();
      }
      // Run without the lock, so that the work may itself queue more work.
      work();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> work_;
  bool stopping_ = false;
  std::mutex holdMutex_;
  std::condition_variable holdWake_;
  bool released_ = false;
  // Declared last: the thread starts in the constructor and at once uses the mutex, condition and
  // list above, which must already exist.
  std::thread thread_;
};

TEST(NotificationCenterTest, DeliversByNameAndObjectOnThePostingThread) {
  NotificationCenter center;
  auto poster = std::make_shared<int>(1);
  auto otherPoster = std::make_shared<int>(2);
  std::vector<std::string> seen;
  center.addObserverForName("transcodeStatusDidChange", nullptr, nullptr, [&](const Notification& n) {
    EXPECT_EQ(n.userInfo.integerForKey("status"), 5);
    seen.push_back("any:" + n.name);
  });
  center.addObserverForName("transcodeStatusDidChange", poster, nullptr,
                            [&](const Notification&) { seen.push_back("poster"); });
  center.addObserverForName("", nullptr, nullptr, [&](const Notification& n) { seen.push_back("all:" + n.name); });

  center.postNotificationName("transcodeStatusDidChange", otherPoster, {{"status", Value(5)}});
  center.postNotificationName("transcodeStatusDidChange", poster, {{"status", Value(5)}});
  center.postNotificationName("somethingElse");
  // Within one post the blocks run in order of registration. The first post has another poster and
  // skips the second block, the second reaches all three, and the third matches only the empty
  // name.
  EXPECT_EQ(seen, (std::vector<std::string>{"any:transcodeStatusDidChange", "all:transcodeStatusDidChange",
                                            "any:transcodeStatusDidChange", "poster", "all:transcodeStatusDidChange",
                                            "all:somethingElse"}));
}

TEST(NotificationCenterTest, DeliversThroughTheGivenQueue) {
  NotificationCenter center;
  TestQueue queue;
  std::thread::id deliveredOn;
  std::string name;
  center.addObserverForName("observedDaemonProcessNoLongerExists", nullptr, queue.executor(),
                            [&](const Notification& n) {
                              deliveredOn = std::this_thread::get_id();
                              name = n.name;
                            });
  center.postNotificationName("observedDaemonProcessNoLongerExists");
  // Besides waiting for the delivery, the drain makes the queue thread's writes to the two locals
  // visible here.
  ASSERT_TRUE(queue.drain());
  EXPECT_EQ(deliveredOn, queue.id());
  EXPECT_EQ(name, "observedDaemonProcessNoLongerExists");
}

TEST(NotificationCenterTest, NoDeliveryAfterRemoval) {
  NotificationCenter center;
  TestQueue queue;
  int calls = 0;
  const auto token = center.addObserverForName("n", nullptr, queue.executor(), [&](const Notification&) { ++calls; });
  // Serves both as the counter and, through its address, as the observer identity.
  int owned = 0;
  center.addObserver(
      &owned, [&](const Notification&) { ++owned; }, "n");
  center.addObserver(
      &owned, [&](const Notification&) { ++owned; }, "m");

  // Posted while the queue is busy, removed before the queue gets to it.
  queue.hold();
  center.postNotificationName("n");
  center.removeObserver(token);
  queue.release();
  ASSERT_TRUE(queue.drain());
  // The first block's closure was already queued, but removal cleared its active flag before the
  // queue ran it. The second block has no queue, so it ran during the post, although the queue was
  // held.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(owned, 1);

  // Takes away only the "n" registration: of the next two posts just "m" arrives, which raises the
  // count from 1 to 2.
  center.removeObserver(&owned, "n");
  center.postNotificationName("n");
  center.postNotificationName("m");
  EXPECT_EQ(owned, 2);
  center.removeObserver(&owned);
  center.postNotificationName("m");
  EXPECT_EQ(owned, 2);
}

TEST(NotificationCenterTest, ObserverMayRemoveItselfWhileCalled) {
  NotificationCenter center;
  int calls = 0;
  NotificationCenter::ObserverToken token = 0;
  // The token is captured by reference because it is assigned only after the block has been built
  // and registered.
  token = center.addObserverForName("n", nullptr, nullptr, [&](const Notification&) {
    ++calls;
    center.removeObserver(token);
  });
  center.postNotificationName("n");
  center.postNotificationName("n");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace platform
