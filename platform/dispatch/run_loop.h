#pragma once

#include "platform/dispatch/dispatch.h"

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The loop of one thread that runs blocks handed to it from anywhere. It runs
// them only while its thread is inside run(); blocks handed to it at other
// times wait. The main thread's run loop is the main queue: its blocks run
// where the main queue is driven (RunMainQueue() or DrainMainQueue()).
class RunLoop : public std::enable_shared_from_this<RunLoop> {
 public:
  // The run loop of the calling thread / of the main thread.
  static std::shared_ptr<RunLoop> current();
  static std::shared_ptr<RunLoop> main();

  // Adds the block to the loop. Answers true when the loop is running now;
  // false when it is not (the block waits until it runs) or when its thread
  // has ended (the block is dropped and never runs).
  bool perform(DispatchBlock block);
  // Performs the block on this loop once the delay has passed.
  void performAfter(double seconds, DispatchBlock block);

  // Runs blocks until stop(). Must be called on the loop's own thread.
  void run();
  // Makes the innermost run() return after its current block; nothing when
  // the loop is not running.
  void stop();

  bool isRunning() const;
  // The loop's thread has ended.
  bool isFinished() const;
  bool isMain() const noexcept { return isMain_; }

  struct Impl;
  RunLoop(bool isMain);
  ~RunLoop();

 private:
  friend class Thread;
  void finish();
  bool isMain_;
  std::unique_ptr<Impl> impl_;
};

// A thread with a run loop. Threads made elsewhere (the main thread, worker
// threads) get their object the first time they ask for current().
class Thread : public std::enable_shared_from_this<Thread> {
 public:
  static std::shared_ptr<Thread> current();
  static std::shared_ptr<Thread> mainThread();
  // A thread that will run the body once started.
  static std::shared_ptr<Thread> create(DispatchBlock body);
  // Creates and starts a thread running the body.
  static void detachNewThread(DispatchBlock body);

  // Starts the thread; false when it was started before.
  bool start();
  void setName(const std::string& name);
  std::string name() const;

  std::shared_ptr<RunLoop> runLoop() const { return runLoop_; }
  bool isMainThread() const noexcept { return isMain_; }
  bool isCurrent() const;
  bool isFinished() const;

  // The observer runs on this thread as it exits, after its body; answers a
  // handle for removal, or 0 (and keeps nothing) when the thread has already
  // begun to exit.
  uint64_t addWillExitObserver(DispatchBlock observer);
  void removeWillExitObserver(uint64_t handle);

  struct Impl;
  Thread(DispatchBlock body, bool isMain);
  ~Thread();

 private:
  friend struct ThreadHolder;
  void exitSequence();

  bool isMain_;
  std::shared_ptr<RunLoop> runLoop_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
