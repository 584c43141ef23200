/*
 * Drives the start and stop handshakes of the long-living thread against real threads and checks
 * them through captured log lines and the thread pointer. One template body runs the full life
 * cycle for both the ASY and the ORV class; the other cases cover stopping from the thread itself,
 * destruction while running, and a loop that ended before stop. The last case turns to the block
 * helpers and asks whether ended threads are mistaken for the current one. Waits on thread exit
 * are bounded to ten seconds.
 */
#include "frameworks/async_toolkit/ASYLongLivingThread.h"

#include "frameworks/async_toolkit/ASYBlockThread.h"
#include "frameworks/async_toolkit/ORVLongLivingThread.h"
#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

std::vector<std::string> ThreadLines(const platform::ScopedLogCapture& log) {
  std::vector<std::string> lines;
  for (const auto& line : log.lines()) {
    // rfind with position 0 tests the prefix only: "thread has started" is kept, "The long-living
    // thread cannot stop itself" is dropped.
    if (line.rfind("thread ", 0) == 0) lines.push_back(line);
  }
  return lines;
}

template <class LongLivingThread>
void StartRunStopAndRestart() {
  LongLivingThread longLiving;
  EXPECT_EQ(longLiving.thread(), nullptr);
  {
    platform::ScopedLogCapture log;
    longLiving.startWithName("worker");
    // This order is fixed: the thread logs while holding the handshake mutex, and the starter logs
    // only after its wait ends.
    EXPECT_EQ(ThreadLines(log), (std::vector<std::string>{"thread has started", "thread should have started"}));
  }
  auto thread = longLiving.thread();
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->name(), "worker");

  bool ranThere = false;
  // Waiting for the block makes it sound to read the plain bool, and the captured locals,
  // afterwards.
  EXPECT_TRUE(ASYPerformBlockWaitUntilDone(
      thread, [&] { ranThere = thread->isCurrent(); }, true));
  EXPECT_TRUE(ranThere);

  {
    platform::ScopedLogCapture log;
    longLiving.start();  // running: nothing happens
    EXPECT_EQ(longLiving.thread(), thread);
    EXPECT_TRUE(ThreadLines(log).empty());
  }
  {
    platform::ScopedLogCapture log;
    longLiving.stop();
    EXPECT_EQ(ThreadLines(log),
              (std::vector<std::string>{"thread about to exit", "thread has stopped", "thread should have stopped"}));
  }
  EXPECT_EQ(longLiving.thread(), nullptr);
  {
    platform::ScopedLogCapture log;
    longLiving.stop();
    EXPECT_EQ(log.count(), 0u);
  }
  longLiving.start();
  ASSERT_NE(longLiving.thread(), nullptr);
  // The old thread is still held here, so its address cannot be reused and differing pointers
  // prove a new thread.
  EXPECT_NE(longLiving.thread(), thread);
  longLiving.stop();
}

TEST(ASYLongLivingThread, StartRunStopAndRestart) { StartRunStopAndRestart<ASYLongLivingThread>(); }

TEST(ORVLongLivingThread, BehavesAsTheToolkitThread) { StartRunStopAndRestart<ORVLongLivingThread>(); }

TEST(ASYLongLivingThread, StopFromItsOwnThreadIsRefusedWithoutDeadlock) {
  ASYLongLivingThread longLiving;
  longLiving.start();
  auto thread = longLiving.thread();
  platform::ScopedLogCapture log;
  ASSERT_TRUE(ASYPerformBlockWaitUntilDone(
      thread, [&] { longLiving.stop(); }, true));
  EXPECT_TRUE(log.contains("cannot stop itself"));
  // The refused stop leaves the thread in place, so the stop from outside below still has
  // something to end.
  EXPECT_EQ(longLiving.thread(), thread);
  longLiving.stop();
  EXPECT_EQ(longLiving.thread(), nullptr);
}

TEST(ASYLongLivingThread, ReleasingARunningThreadStopsIt) {
  platform::ScopedLogCapture log;
  std::shared_ptr<platform::Thread> thread;
  {
    ASYLongLivingThread longLiving;
    longLiving.start();
    // This reference outlives the owner, so the run loop can be queried after the destructor has
    // run.
    thread = longLiving.thread();
  }
  EXPECT_TRUE(log.contains("thread should have stopped"));
  EXPECT_TRUE(thread->runLoop()->isFinished());
}

TEST(ASYLongLivingThread, StopReturnsAfterTheLoopEndedOnItsOwn) {
  auto longLiving = std::make_unique<ASYLongLivingThread>();
  longLiving->start();
  auto thread = longLiving->thread();
  std::promise<void> exited;
  thread->addWillExitObserver([&] { exited.set_value(); });
  // A block on the thread stops its run loop; the thread then ends.
  ASSERT_TRUE(ASYPerformBlock(thread, [] { platform::RunLoop::current()->stop(); }));
  // Only once the exit is seen does stop run, so it meets a loop that has already ended.
  ASSERT_EQ(exited.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto stopping = std::async(std::launch::async, [&] {
    longLiving->stop();
    longLiving.reset();  // the destructor stops it too
  });
  EXPECT_EQ(stopping.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "stop() hangs";
}

TEST(ASYBlockThread, AnEndedThreadIsNotCurrentOnLaterThreads) {
  // Threads that have ended; the system gives their ids (and stacks) to the
  // threads made after them.
  std::vector<std::shared_ptr<platform::Thread>> ended;
  for (int i = 0; i < 20; ++i) {
    auto thread = platform::Thread::create([] {});
    std::promise<void> exited;
    thread->addWillExitObserver([&] { exited.set_value(); });
    thread->start();
    ASSERT_EQ(exited.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Keeping the ended objects gives 20 candidates for each of the 50 later threads, 1000 checks
    // in all.
    ended.push_back(thread);
  }
  platform::ScopedLogCapture log;  // blocks for ended threads are reported
  int current = 0;
  int ranInline = 0;
  for (int i = 0; i < 50; ++i) {
    // Each thread is joined before the next starts, so the plain counters need no lock.
    std::thread([&] {
      for (const auto& thread : ended) {
        if (thread->isCurrent()) ++current;
        bool here = false;
        ASYPerformBlock(thread, [&] { here = true; });
        if (here) ++ranInline;
      }
    }).join();
  }
  EXPECT_EQ(current, 0);
  EXPECT_EQ(ranInline, 0);
}

}  // namespace
