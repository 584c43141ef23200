#pragma once

#include "platform/dispatch/dispatch.h"

#include <memory>
#include <mutex>

// A repeating timer source on the queue, running the action every interval
// seconds, first one interval from now, with a leeway of 0.1 second. nullptr
// when the source cannot be made (no queue, or an interval that is negative,
// not a number or too large to count in nanoseconds).
std::shared_ptr<platform::DispatchTimer> CreateDispatchTimer(const std::shared_ptr<platform::DispatchQueue>& queue,
                                                             platform::DispatchBlock action, double interval);

// Runs an action repeatedly on a queue while started. Properties are atomic;
// startTimer and cancelTimer may be called from any thread and make or
// cancel at most one source each.
class ASYDispatchTimer {
 public:
  // The queue may be nullptr: the default-priority global queue is used.
  // The timer is not started.
  ASYDispatchTimer(double updateInterval, std::shared_ptr<platform::DispatchQueue> queue,
                   platform::DispatchBlock actionBlock);
  virtual ~ASYDispatchTimer();
  ASYDispatchTimer(const ASYDispatchTimer&) = delete;
  ASYDispatchTimer& operator=(const ASYDispatchTimer&) = delete;

  // Nothing while a source runs; when the source cannot be made the timer
  // stays stopped and a later call tries again.
  void startTimer();
  // Nothing while stopped; a later startTimer makes a new source.
  void cancelTimer();

  double updateInterval() const;
  void setUpdateInterval(double interval);
  std::shared_ptr<platform::DispatchQueue> invokeQueue() const;
  void setInvokeQueue(std::shared_ptr<platform::DispatchQueue> queue);
  platform::DispatchBlock dispatchBlock() const;
  void setDispatchBlock(platform::DispatchBlock block);
  std::shared_ptr<platform::DispatchTimer> dispatchTimer() const;
  void setDispatchTimer(std::shared_ptr<platform::DispatchTimer> timer);

 private:
  mutable std::mutex propertyMutex_;  // the atomic properties
  std::mutex objectLock_;             // start and cancel
  double updateInterval_;
  std::shared_ptr<platform::DispatchQueue> invokeQueue_;
  platform::DispatchBlock dispatchBlock_;
  std::shared_ptr<platform::DispatchTimer> dispatchTimer_;
};
