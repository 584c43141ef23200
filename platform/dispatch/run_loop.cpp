/*
 * Runs blocks on a chosen thread and gives each thread an object with a loop of its own. The main
 * loop hands its blocks to the main dispatch queue, while other loops keep them in a deque under a
 * mutex and sleep on a condition variable until a block or a stop arrives. A thread finds its own
 * object through a thread-local holder, filled by start() or by the first call of current(). When
 * a thread ends, its loop is closed first, then the exit observers run, and only then is the
 * thread marked finished.
 */
#include "platform/dispatch/run_loop.h"

#include "platform/dispatch/dispatch_internal.h"
#include "platform/foundation/log.h"

#include <pthread.h>

#include <deque>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

struct RunLoop::Impl {
  mutable std::mutex mutex;
  std::condition_variable wake;
  std::deque<DispatchBlock> blocks;
  // Counts nested run() calls, since a block may itself call run() on the same loop.
  int runDepth = 0;
  // Cleared by the run() that acts on it, so one stop ends one level of nesting.
  bool stopRequested = false;
  bool finished = false;
};

RunLoop::RunLoop(bool isMain) : isMain_(isMain), impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
RunLoop::~RunLoop() = default;

std::shared_ptr<RunLoop> RunLoop::current() { return Thread::current()->runLoop(); }

std::shared_ptr<RunLoop> RunLoop::main() { return Thread::mainThread()->runLoop(); }

bool RunLoop::perform(DispatchBlock block) {
  if (!block) return isRunning();
  if (isMain_) {
    DispatchQueue::main()->async(std::move(block));
    // The block is queued in either case; the answer tells only whether something drives the main
    // queue at present.
    return IsMainQueueDriven();
  }
  std::unique_lock lock(impl_->mutex);
  if (impl_->finished) {
    lock.unlock();
    block = nullptr;  // drop outside the lock: its captures may perform again
    return false;
  }
  impl_->blocks.push_back(std::move(block));
  impl_->wake.notify_all();
  return impl_->runDepth > 0;
}

void RunLoop::performAfter(double seconds, DispatchBlock block) {
  if (!block) return;
  // A weak reference, so a long delay does not keep the loop alive; if the loop is gone by then,
  // the block is dropped unrun.
  std::weak_ptr<RunLoop> weak = weak_from_this();
  detail::Scheduler::shared().add(detail::DeadlineAfter(seconds), [weak, block = std::move(block)]() mutable {
    if (auto loop = weak.lock()) loop->perform(std::move(block));
  });
}

void RunLoop::run() {
  if (isMain_) {
    if (!IsMainThread()) {
      Log("The main run loop runs only on the main thread");
      return;
    }
    RunMainQueue();
    return;
  }
  if (Thread::current()->runLoop().get() != this) {
    Log("A run loop runs only on its own thread");
    return;
  }
  std::unique_lock lock(impl_->mutex);
  ++impl_->runDepth;
  for (;;) {
    impl_->wake.wait(lock, [&] { return impl_->stopRequested || !impl_->blocks.empty(); });
    // Looked at before the blocks, so a stop leaves those still queued for a later run().
    if (impl_->stopRequested) {
      impl_->stopRequested = false;
      break;
    }
    DispatchBlock block = std::move(impl_->blocks.front());
    impl_->blocks.pop_front();
    // The block runs without the lock because it may call perform(), stop() or run() on this loop,
    // and the mutex is not recursive.
    lock.unlock();
    detail::RunBlockCatching(block, "a thread's run loop");
    // Destroyed before the lock is taken again, as the destructors of its captures may also call
    // into this loop.
    block = nullptr;
    lock.lock();
  }
  --impl_->runDepth;
}

void RunLoop::stop() {
  if (isMain_) {
    if (IsMainQueueDriven()) StopMainQueue();
    return;
  }
  std::lock_guard lock(impl_->mutex);
  // Without this check, the flag would stay set and end the next run() before it ran a block.
  if (impl_->runDepth == 0) return;
  impl_->stopRequested = true;
  impl_->wake.notify_all();
}

bool RunLoop::isRunning() const {
  if (isMain_) return IsMainQueueDriven();
  std::lock_guard lock(impl_->mutex);
  return impl_->runDepth > 0;
}

bool RunLoop::isFinished() const {
  if (isMain_) return false;
  std::lock_guard lock(impl_->mutex);
  return impl_->finished;
}

void RunLoop::finish() {
  // Takes the blocks out so that they are destroyed after the lock is released; a capture's
  // destructor may call perform() again.
  std::deque<DispatchBlock> dropped;
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the lock that perform() checks it with, so no block can slip into the deque after
    // it was emptied.
    impl_->finished = true;
    dropped.swap(impl_->blocks);
  }
  if (!dropped.empty()) {
    Log("A thread ended with %zu block(s) that its run loop never ran", dropped.size());
  }
}

// Threads.

struct Thread::Impl {
  mutable std::mutex mutex;
  DispatchBlock body;
  std::string name;
  bool started = false;
  bool exiting = false;  // the exit observers have been taken to run
  bool finished = false;
  // Starts at 1 because 0 is the answer for a refused observer.
  uint64_t nextObserver = 1;
  std::vector<std::pair<uint64_t, DispatchBlock>> exitObservers;
};

// The calling thread's object; for threads made elsewhere it runs the exit
// sequence when the thread ends.
struct ThreadHolder {
  std::shared_ptr<Thread> thread;
  bool foreign = false;
  // Runs at the end of a thread not started through start(). Threads that were started so run the
  // sequence themselves and clear the holder, so it does not happen twice.
  ~ThreadHolder() {
    if (thread && foreign) thread->exitSequence();
  }
};

namespace {
thread_local ThreadHolder tlsThread;
}  // namespace

// The loop exists from construction, so others can hand it blocks before the thread starts.
Thread::Thread(DispatchBlock body, bool isMain)
    : isMain_(isMain), runLoop_(std::make_shared<RunLoop>(isMain)), impl_(std::make_unique<Impl>()) {
  impl_->body = std::move(body);
}

Thread::~Thread() = default;

std::shared_ptr<Thread> Thread::mainThread() {
  // The shared pointer is itself on the heap and never deleted, so the main thread's object stays
  // usable during static destruction.
  static auto* thread = [] {
    auto made = new std::shared_ptr<Thread>(std::make_shared<Thread>(nullptr, true));
    (*made)->impl_->started = true;
    (*made)->impl_->name = "main";
    return made;
  }();
  return *thread;
}

std::shared_ptr<Thread> Thread::current() {
  if (IsMainThread()) return mainThread();
  if (!tlsThread.thread) {
    tlsThread.thread = std::make_shared<Thread>(nullptr, false);
    // Its thread already runs, so a later start() on this object must answer false.
    tlsThread.thread->impl_->started = true;
    tlsThread.foreign = true;
  }
  return tlsThread.thread;
}

std::shared_ptr<Thread> Thread::create(DispatchBlock body) { return std::make_shared<Thread>(std::move(body), false); }

void Thread::detachNewThread(DispatchBlock body) { create(std::move(body))->start(); }

bool Thread::start() {
  std::string name;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->started) return false;
    impl_->started = true;
    name = impl_->name;
  }
  // The new thread holds a reference to its object, so the caller may drop its own right away, as
  // detachNewThread() does.
  auto self = shared_from_this();
  std::thread([self, name] {
    // Set before the body runs; otherwise current() would make a second object for this thread.
    tlsThread.thread = self;
    tlsThread.foreign = false;
    // Linux allows 15 characters plus the terminator and refuses longer names: "background-loader"
    // becomes "background-load".
    if (!name.empty()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    DispatchBlock body;
    {
      std::lock_guard lock(self->impl_->mutex);
      body = std::move(self->impl_->body);
    }
    if (body) detail::RunBlockCatching(body, "thread \"" + name + "\"");
    // Releases the body's captures before the exit observers run.
    body = nullptr;
    self->exitSequence();
    tlsThread.thread.reset();
  }).detach();
  return true;
}

void Thread::exitSequence() {
  // Closed before the observers run, so a block that an observer hands to this loop is refused,
  // not left waiting.
  runLoop_->finish();
  std::vector<std::pair<uint64_t, DispatchBlock>> observers;
  {
    std::lock_guard lock(impl_->mutex);
    // Set together with the swap under one lock: an observer is either added in time and runs, or
    // addWillExitObserver() answers 0.
    impl_->exiting = true;
    observers.swap(impl_->exitObservers);
  }
  // Run without the lock, so observers can call this object's methods; isFinished() still answers
  // false meanwhile.
  for (auto& observer : observers) detail::RunBlockCatching(observer.second, "a thread's exit");
  std::lock_guard lock(impl_->mutex);
  impl_->finished = true;
}

void Thread::setName(const std::string& name) {
  std::lock_guard lock(impl_->mutex);
  impl_->name = name;
  // Only the thread itself passes its name to the system here; a name given before the start is
  // applied by start().
  if (tlsThread.thread.get() == this) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  }
}

std::string Thread::name() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->name;
}

bool Thread::isCurrent() const {
  if (isMain_) return IsMainThread();
  // The calling thread's own object, never its id: ids of ended threads are
  // given to new ones. The object stays alive while its thread runs, so its
  // address is not reused while it can be the answer.
  return tlsThread.thread.get() == this;
}

bool Thread::isFinished() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->finished;
}

uint64_t Thread::addWillExitObserver(DispatchBlock observer) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->exiting) return 0;
  uint64_t handle = impl_->nextObserver++;
  impl_->exitObservers.emplace_back(handle, std::move(observer));
  return handle;
}

// Has no effect once exitSequence() has taken the list: the observer then still runs.
void Thread::removeWillExitObserver(uint64_t handle) {
  std::lock_guard lock(impl_->mutex);
  std::erase_if(impl_->exitObservers, [&](const auto& entry) { return entry.first == handle; });
}

}  // namespace platform
