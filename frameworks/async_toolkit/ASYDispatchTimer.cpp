/*
 * Runs an action repeatedly through a dispatch timer source that is made on start and cancelled on
 * stop or destruction. A non-null source is what marks the timer as started. Starting and
 * cancelling hold objectLock_ for the whole step and reach the fields through accessors that
 * briefly take propertyMutex_, so the locks nest in that order only.
 */
#include "frameworks/async_toolkit/ASYDispatchTimer.h"

#include "platform/foundation/log.h"

#include <cmath>
#include <cstdint>

namespace {
constexpr uint64_t kTimerLeewayNanoseconds = 100'000'000;
}  // namespace

std::shared_ptr<platform::DispatchTimer> CreateDispatchTimer(const std::shared_ptr<platform::DispatchQueue>& queue,
                                                             platform::DispatchBlock action, double interval) {
  auto timer = platform::DispatchTimer::create(queue);
  if (!timer) return nullptr;
  double nanoseconds = interval * 1'000'000'000.0;
  // A negative or unmeasurable interval has no nanosecond count.
  if (!std::isfinite(nanoseconds) || nanoseconds < 0 || nanoseconds >= 9.2e18) {
    platform::Log("A dispatch timer cannot use an interval of %g seconds", interval);
    return nullptr;
  }
  timer->setTimer(platform::DispatchTimeFromNow(static_cast<int64_t>(nanoseconds)), static_cast<uint64_t>(nanoseconds),
                  kTimerLeewayNanoseconds);
  timer->setEventHandler(std::move(action));
  // Resumed last, when the schedule and the handler are both in place.
  timer->resume();
  return timer;
}

ASYDispatchTimer::ASYDispatchTimer(double updateInterval, std::shared_ptr<platform::DispatchQueue> queue,
                                   platform::DispatchBlock actionBlock)
    : updateInterval_(updateInterval), invokeQueue_(std::move(queue)), dispatchBlock_(std::move(actionBlock)) {}

ASYDispatchTimer::~ASYDispatchTimer() { cancelTimer(); }

void ASYDispatchTimer::startTimer() {
  if (dispatchTimer()) return;
  std::lock_guard lock(objectLock_);
  // Another thread may have started the timer between the first check and the lock; without this
  // second look its source would be overwritten while still running.
  if (dispatchTimer()) return;
  // The default is stored, so invokeQueue reports it from now on.
  if (!invokeQueue()) setInvokeQueue(platform::DispatchQueue::global());
  // Interval, queue and action are read here once; later changes to them apply from the next
  // start. A nullptr result leaves the timer stopped.
  setDispatchTimer(CreateDispatchTimer(invokeQueue(), dispatchBlock(), updateInterval()));
}

void ASYDispatchTimer::cancelTimer() {
  if (!dispatchTimer()) return;
  std::lock_guard lock(objectLock_);
  // Read again under the lock, since another thread may have cancelled meanwhile.
  auto timer = dispatchTimer();
  if (!timer) return;
  timer->cancel();
  setDispatchTimer(nullptr);
}

double ASYDispatchTimer::updateInterval() const {
  std::lock_guard lock(propertyMutex_);
  return updateInterval_;
}

void ASYDispatchTimer::setUpdateInterval(double interval) {
  std::lock_guard lock(propertyMutex_);
  updateInterval_ = interval;
}

std::shared_ptr<platform::DispatchQueue> ASYDispatchTimer::invokeQueue() const {
  std::lock_guard lock(propertyMutex_);
  return invokeQueue_;
}

void ASYDispatchTimer::setInvokeQueue(std::shared_ptr<platform::DispatchQueue> queue) {
  std::lock_guard lock(propertyMutex_);
  invokeQueue_ = std::move(queue);
}

platform::DispatchBlock ASYDispatchTimer::dispatchBlock() const {
  std::lock_guard lock(propertyMutex_);
  return dispatchBlock_;
}

void ASYDispatchTimer::setDispatchBlock(platform::DispatchBlock block) {
  std::lock_guard lock(propertyMutex_);
  dispatchBlock_ = std::move(block);
}

std::shared_ptr<platform::DispatchTimer> ASYDispatchTimer::dispatchTimer() const {
  std::lock_guard lock(propertyMutex_);
  return dispatchTimer_;
}

void ASYDispatchTimer::setDispatchTimer(std::shared_ptr<platform::DispatchTimer> timer) {
  std::lock_guard lock(propertyMutex_);
  dispatchTimer_ = std::move(timer);
}
