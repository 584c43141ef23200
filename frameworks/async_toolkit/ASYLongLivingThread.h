#pragma once

#include "platform/dispatch/run_loop.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// A thread that keeps its run loop running until it is stopped, for work
// handed to it with the block helpers. start and stop block the caller until
// the thread has set up its loop / begun to exit; they must not be called
// concurrently on one object. It can be started again after a stop.
class ASYLongLivingThread {
 public:
  ASYLongLivingThread() = default;
  virtual ~ASYLongLivingThread();
  ASYLongLivingThread(const ASYLongLivingThread&) = delete;
  ASYLongLivingThread& operator=(const ASYLongLivingThread&) = delete;

  // The running thread; nullptr while not started.
  std::shared_ptr<platform::Thread> thread() const;

  void start();
  // Nothing when a thread exists.
  void startWithName(const std::optional<std::string>& name);
  // Nothing when no thread exists. Called from the long-living thread itself
  // it would wait for its own exit: that is refused with a log line.
  void stop();

 private:
  void threadProc();
  void _stop();
  void _signal();

  mutable std::mutex threadMutex_;
  std::shared_ptr<platform::Thread> thread_;
  // The start and stop handshakes.
  std::mutex condition_;
  std::condition_variable signalled_;
  bool signal_ = false;
};
