#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

using DispatchBlock = std::function<void()>;

// Waits given in seconds; this one waits without end.
inline constexpr double kDispatchForever = std::numeric_limits<double>::infinity();

enum class DispatchQueuePriority { High, Default, Low, Background };

class DispatchGroup;
namespace detail {
struct Task;
}

// A queue of blocks. A serial queue runs one block at a time in the order
// they were added, on a thread of its own that lives while the queue has
// work. A concurrent queue hands its blocks to the shared pool of worker
// threads (one per processor core, plus extra ones while workers are
// blocked with work waiting) at the queue's priority.
//
// The main queue is serial and runs on the main thread, driven either by
// RunMainQueue() (the services) or by DrainMainQueue() from another event
// loop that installs a wake-up hook (the application).
class DispatchQueue : public std::enable_shared_from_this<DispatchQueue> {
 public:
  static std::shared_ptr<DispatchQueue> serial(const std::string& label);
  static std::shared_ptr<DispatchQueue> concurrent(const std::string& label,
                                                   DispatchQueuePriority priority = DispatchQueuePriority::Default);
  static std::shared_ptr<DispatchQueue> main();
  static std::shared_ptr<DispatchQueue> global(DispatchQueuePriority priority = DispatchQueuePriority::Default);

  // The label of the queue whose block runs on the calling thread; "" when
  // the thread is not running a queue's block.
  static std::string currentLabel();
  // True when the calling thread runs a block of this queue (for a serial
  // queue also inside a sync call made from one of its blocks).
  bool isCurrent() const;

  const std::string& label() const noexcept { return label_; }
  bool isSerial() const noexcept { return serial_; }

  void async(DispatchBlock block);
  // Runs the block as a block of the queue and returns once it has run (on
  // the calling thread when the queue is idle, as no other block of the
  // queue can run meanwhile). A sync onto a
  // serial queue that the calling thread already holds (directly or through
  // a chain of sync calls), or onto the main queue from the main thread,
  // would wait for itself: it is logged and the block runs in place at once;
  // the call then answers false.
  bool sync(DispatchBlock block);
  // Adds the block to the queue after the delay.
  void after(double seconds, DispatchBlock block);

  virtual ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  struct Impl;

 private:
  friend class DispatchGroup;
  DispatchQueue(std::string label, bool serial, DispatchQueuePriority priority, bool isMain);

  void enqueue(DispatchBlock block, std::shared_ptr<DispatchGroup> group);
  void enqueueTask(detail::Task&& task);

  std::string label_;
  bool serial_;
  std::unique_ptr<Impl> impl_;
};

// Driving the main queue.
// Runs main-queue blocks on the calling thread until StopMainQueue(). A stop
// asked for while the loop is not running makes the next run return at once.
void RunMainQueue();
void StopMainQueue();
// Runs the main-queue blocks that are pending now (not those they add) on
// the calling thread; answers how many ran.
size_t DrainMainQueue();
// Called (from any thread) each time a block is added to the main queue, so
// another event loop can schedule DrainMainQueue(). nullptr removes it.
void SetMainQueueWakeupHook(std::function<void()> hook);
// True while RunMainQueue() runs or a wake-up hook is installed: blocks
// added to the main queue will be run.
bool IsMainQueueDriven();
// The process's initial thread.
bool IsMainThread();

// A count of outstanding work with completion callbacks.
class DispatchGroup : public std::enable_shared_from_this<DispatchGroup> {
 public:
  static std::shared_ptr<DispatchGroup> create();

  void enter();
  // A leave without a matching enter is logged and ignored.
  void leave();
  // Adds the block to the queue once the group is empty (at once when it
  // is empty now).
  void notify(const std::shared_ptr<DispatchQueue>& queue, DispatchBlock block);
  // Waits until the group is empty; false on timeout.
  bool wait(double timeoutSeconds = kDispatchForever);
  // enter(), then the block on the queue, then leave().
  void async(const std::shared_ptr<DispatchQueue>& queue, DispatchBlock block);

  struct Impl;
  DispatchGroup();
  ~DispatchGroup();

 private:
  std::unique_ptr<Impl> impl_;
};

class DispatchSemaphore {
 public:
  explicit DispatchSemaphore(int64_t value = 0);
  ~DispatchSemaphore();
  // Answers true when a waiter was woken.
  bool signal();
  // false on timeout.
  bool wait(double timeoutSeconds = kDispatchForever);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

using DispatchTime = std::chrono::steady_clock::time_point;
// Now plus the given nanoseconds (negative values lie in the past).
DispatchTime DispatchTimeFromNow(int64_t nanoseconds);

// A repeating timer source. Made suspended; setTimer, setEventHandler, then
// resume() starts it. Each firing adds the event handler to the queue; when
// the previous firing's handler has not run yet the firings merge. Firings
// come at start + n × interval, never before their time and normally well
// within the leeway after it. An interval of 0 fires once; intervals and
// start times beyond about a hundred years are taken as a hundred years. A
// resumed timer keeps itself alive until cancel().
class DispatchTimer : public std::enable_shared_from_this<DispatchTimer> {
 public:
  // nullptr without a queue.
  static std::shared_ptr<DispatchTimer> create(std::shared_ptr<DispatchQueue> queue);

  void setTimer(DispatchTime start, uint64_t intervalNanoseconds, uint64_t leewayNanoseconds);
  void setEventHandler(DispatchBlock handler);
  // Runs on the queue once after cancel().
  void setCancelHandler(DispatchBlock handler);
  void resume();
  // No handler runs after cancel() has returned, except one already running.
  void cancel();
  bool isCancelled() const;
  uint64_t leewayNanoseconds() const;

  struct Impl;
  explicit DispatchTimer(std::shared_ptr<DispatchQueue> queue);
  ~DispatchTimer();

 private:
  void arm();
  void fire(uint64_t generation);
  std::unique_ptr<Impl> impl_;
};

// Runs a block once per token, thread-safe; later callers wait until the
// first call has finished.
class DispatchOnce {
 public:
  void run(const DispatchBlock& block) { std::call_once(flag_, block); }

 private:
  std::once_flag flag_;
};

}  // namespace platform
