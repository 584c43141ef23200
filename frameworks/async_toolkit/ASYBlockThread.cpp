/*
 * Hands blocks to a thread through its run loop, or runs them in place when the caller is already
 * on that thread. The main-thread and delayed forms go through ASYPerformBlock, and what cannot
 * run in place goes on to ASYPerformBlockWaitUntilDone, which does the queueing. A caller that
 * waits shares a completion with the queued closure and is woken when that closure is destroyed.
 */
#include "frameworks/async_toolkit/ASYBlockThread.h"

#include "platform/foundation/log.h"

#include <condition_variable>
#include <mutex>

namespace {

void ReportNotRunning(const std::shared_ptr<platform::Thread>& thread) {
  std::string name = thread->name();
  platform::Log("The run loop of thread %s%s%s is not running; the block waits until it runs", name.empty() ? "" : "\"",
                name.empty() ? "(unnamed)" : name.c_str(), name.empty() ? "" : "\"");
}

void ReportFinished(const std::shared_ptr<platform::Thread>& thread) {
  std::string name = thread->name();
  platform::Log("Thread %s%s%s has ended; the block will never run", name.empty() ? "" : "\"",
                name.empty() ? "(unnamed)" : name.c_str(), name.empty() ? "" : "\"");
}

}  // namespace

void ASYRunBlock(const ASYBlock& block) {
  if (block) block();
}

bool ASYPerformBlock(const std::shared_ptr<platform::Thread>& thread, ASYBlock block) {
  if (thread && thread->isCurrent()) {
    ASYRunBlock(block);
    return true;
  }
  return ASYPerformBlockWaitUntilDone(thread, std::move(block), false);
}

bool ASYPerformBlockWaitUntilDone(const std::shared_ptr<platform::Thread>& thread, ASYBlock block, bool waitUntilDone) {
  if (!thread || !block) {
    platform::Log("ASYPerformBlock needs a thread and a block");
    return false;
  }
  // Queueing and then waiting here would block the very loop that has to run the block.
  if (waitUntilDone && thread->isCurrent()) {
    ASYRunBlock(block);
    return true;
  }
  auto loop = thread->runLoop();
  if (!waitUntilDone) {
    bool running = loop->perform([block = std::move(block)] { ASYRunBlock(block); });
    if (!running) {
      // A false answer from perform covers two cases: isFinished tells a lost block from one that
      // still waits.
      if (loop->isFinished()) {
        ReportFinished(thread);
      } else {
        ReportNotRunning(thread);
      }
    }
    return running;
  }

  // The waiter is released when the block has run, or when the loop drops
  // it because its thread has ended.
  struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  };
  struct Release {
    std::shared_ptr<Completion> completion;
    ~Release() {
      std::lock_guard lock(completion->mutex);
      completion->finished = true;
      completion->done.notify_all();
    }
  };
  auto completion = std::make_shared<Completion>();
  auto ran = std::make_shared<bool>(false);
  // Built in place, since the destructor of a temporary Release would mark the completion finished
  // at once.
  std::shared_ptr<Release> release(new Release{completion});
  bool running = loop->perform([block = std::move(block), release, ran] {
    ASYRunBlock(block);
    *ran = true;
  });
  // The closure must hold the last reference, or the wait below would never end.
  release.reset();
  if (!running) {
    if (loop->isFinished()) {
      ReportFinished(thread);
      return false;
    }
    ReportNotRunning(thread);
  }
  std::unique_lock lock(completion->mutex);
  // The predicate covers a block that finished before the wait began.
  completion->done.wait(lock, [&] { return completion->finished; });
  // Still false when the loop dropped the block unrun. A plain bool is enough: it is written
  // before Release takes the mutex and read after.
  return *ran;
}

bool ASYPerformBlockAfterDelay(const std::shared_ptr<platform::Thread>& thread, ASYBlock block, double delay) {
  if (!thread || !block) {
    platform::Log("ASYPerformBlock needs a thread and a block");
    return false;
  }
  auto here = platform::Thread::current();
  // Scheduled before the loop is checked, so the block still waits when the answer is false.
  here->runLoop()->performAfter(delay, [thread, block = std::move(block)] { ASYPerformBlock(thread, block); });
  if (!here->runLoop()->isRunning()) {
    ReportNotRunning(here);
    return false;
  }
  return true;
}

bool ASYPerformBlockOnMainThread(ASYBlock block) {
  return ASYPerformBlock(platform::Thread::mainThread(), std::move(block));
}

void ASYPerformBlockInBackground(ASYBlock block) {
  platform::Thread::detachNewThread([block = std::move(block)] { ASYRunBlock(block); });
}
