#include "frameworks/async_toolkit/ASYLongLivingThread.h"

#include "platform/foundation/log.h"

ASYLongLivingThread::~ASYLongLivingThread() {
  auto running = thread();
  if (running && running->isCurrent()) {
    // Released on its own thread: the loop ends after the current block
    // without a handshake; the thread touches nothing of this object after.
    platform::Log("The long-living thread was released on itself; its run loop ends without waiting");
    _stop();
    return;
  }
  stop();
}

std::shared_ptr<platform::Thread> ASYLongLivingThread::thread() const {
  std::lock_guard lock(threadMutex_);
  return thread_;
}

void ASYLongLivingThread::start() { startWithName(std::nullopt); }

void ASYLongLivingThread::startWithName(const std::optional<std::string>& name) {
  if (thread()) return;
  auto newThread = platform::Thread::create([this] { threadProc(); });
  if (name) newThread->setName(*name);
  {
    std::lock_guard lock(threadMutex_);
    thread_ = newThread;
  }
  // The lock is held from before the thread starts until the wait, so the
  // thread's signal cannot come first.
  std::unique_lock lock(condition_);
  signal_ = false;
  newThread->start();
  signalled_.wait(lock, [&] { return signal_; });
  lock.unlock();
  platform::Log("thread should have started");
}

void ASYLongLivingThread::stop() {
  auto running = thread();
  if (!running) return;
  if (running->isCurrent()) {
    platform::Log("The long-living thread cannot stop itself: stop it from another thread");
    return;
  }
  std::unique_lock lock(condition_);
  signal_ = false;
  lock.unlock();
  // 0: the run loop ended on its own (a block stopped it) and the thread is
  // already leaving; there is nothing to wait for.
  const uint64_t observer = running->addWillExitObserver([this] { _signal(); });
  if (observer != 0) {
    running->runLoop()->perform([this] { _stop(); });
    lock.lock();
    signalled_.wait(lock, [&] { return signal_; });
    lock.unlock();
  }
  {
    std::lock_guard threadLock(threadMutex_);
    thread_.reset();
  }
  if (observer != 0) running->removeWillExitObserver(observer);
  platform::Log("thread should have stopped");
}

void ASYLongLivingThread::threadProc() {
  // The run loop runs until _stop: it does not return while it has no work.
  // The start signal is its first block, so the starter returns with the
  // loop already running and blocks handed over at once are not reported as
  // waiting for a loop that does not run.
  auto loop = platform::RunLoop::current();
  loop->perform([this] {
    std::lock_guard lock(condition_);
    signal_ = true;
    signalled_.notify_all();
    platform::Log("thread has started");
  });
  loop->run();
  platform::Log("thread about to exit");
}

void ASYLongLivingThread::_stop() { platform::RunLoop::current()->stop(); }

void ASYLongLivingThread::_signal() {
  std::lock_guard lock(condition_);
  signal_ = true;
  signalled_.notify_all();
  platform::Log("thread has stopped");
}
