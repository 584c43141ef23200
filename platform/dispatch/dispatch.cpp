#include "platform/dispatch/dispatch.h"

#include "platform/dispatch/dispatch_internal.h"
#include "platform/foundation/log.h"

#include <pthread.h>
#include <time.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace platform {

using Clock = std::chrono::steady_clock;

namespace {

// A serial queue's thread waits this long for more work before it ends.
constexpr auto kSerialThreadLinger = std::chrono::milliseconds(250);

// What the calling thread is doing for the queues: the queue whose block it
// runs, and the serial queues it holds. A thread waiting in sync() lends its
// held queues to the block it waits for, so a chain of sync calls that comes
// back to one of them is seen.
struct ThreadQueueState {
  const DispatchQueue* current = nullptr;
  std::vector<const DispatchQueue*> held;
};
thread_local ThreadQueueState tlsQueues;

bool Holds(const DispatchQueue* queue) {
  const auto& held = tlsQueues.held;
  return std::find(held.begin(), held.end(), queue) != held.end();
}

}  // namespace

namespace detail {

Clock::time_point DeadlineAfter(double seconds) {
  if (!(seconds > 0)) return Clock::now();  // also NaN
  if (seconds > 1e9) return Clock::time_point::max();
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void RunBlockCatching(const DispatchBlock& block, const std::string& where) {
  try {
    block();
  } catch (const std::exception& exception) {
    Log("A block on %s ended with an exception: %s", where.c_str(), exception.what());
  } catch (...) {
    Log("A block on %s ended with an exception", where.c_str());
  }
}

Scheduler& Scheduler::shared() {
  // Never destroyed: detached threads may still use it while the process exits.
  static Scheduler* scheduler = new Scheduler;
  return *scheduler;
}

Scheduler::Scheduler() {
  std::thread([this] { loop(); }).detach();
}

uint64_t Scheduler::add(Clock::time_point when, DispatchBlock fire) {
  std::lock_guard lock(mutex_);
  uint64_t id = nextId_++;
  auto position = entries_.emplace(when, Entry{id, std::move(fire)});
  byId_.emplace(id, position);
  if (position == entries_.begin()) wake_.notify_one();
  return id;
}

void Scheduler::remove(uint64_t id) {
  std::lock_guard lock(mutex_);
  auto found = byId_.find(id);
  if (found == byId_.end()) return;
  entries_.erase(found->second);
  byId_.erase(found);
}

void Scheduler::loop() {
  pthread_setname_np(pthread_self(), "dispatch-timers");
  std::unique_lock lock(mutex_);
  for (;;) {
    if (entries_.empty()) {
      wake_.wait(lock);
      continue;
    }
    auto first = entries_.begin();
    if (first->first > Clock::now()) {
      Clock::time_point when = first->first;  // the entry may go while we wait
      wake_.wait_until(lock, when);
      continue;
    }
    DispatchBlock fire = std::move(first->second.fire);
    byId_.erase(first->second.id);
    entries_.erase(first);
    lock.unlock();
    RunBlockCatching(fire, "the timer thread");
    fire = nullptr;
    lock.lock();
  }
}

}  // namespace detail

struct detail::Task {
  DispatchBlock block;
  std::shared_ptr<DispatchQueue> queue;  // pending blocks keep their queue alive
  std::shared_ptr<DispatchGroup> group;
  std::vector<const DispatchQueue*> lentHeld;  // from a thread waiting in sync()
};

namespace {

using detail::Task;

// Runs a block of the queue; an exception it throws is logged. The text
// naming the queue is made only then.
void RunQueueBlock(const DispatchBlock& block, const DispatchQueue* queue) {
  try {
    block();
  } catch (const std::exception& exception) {
    Log("A block on queue \"%s\" ended with an exception: %s", queue->label().c_str(), exception.what());
  } catch (...) {
    Log("A block on queue \"%s\" ended with an exception", queue->label().c_str());
  }
}

void RunTask(Task& task) {
  const DispatchQueue* queue = task.queue.get();
  ThreadQueueState saved = std::move(tlsQueues);
  tlsQueues.current = queue;
  tlsQueues.held = std::move(task.lentHeld);
  if (queue->isSerial()) tlsQueues.held.push_back(queue);
  RunQueueBlock(task.block, queue);
  tlsQueues = std::move(saved);
  task.block = nullptr;
  if (task.group) task.group->leave();
}

}  // namespace

namespace {

// The worker threads behind the global and concurrent queues: one per core,
// each with a deque of its own per priority. A block submitted from a worker
// goes to that worker's deques, one from another thread to the deques of
// the worker that thread was given, so producers on different threads do
// not meet on one lock. A worker takes the highest priority that has work,
// from its own deques first and else from the front of another worker's
// (work stealing), so blocks of one producer start in the order they came.
// A worker that runs out of work spins for a moment before it sleeps, and a
// submit wakes a sleeping worker only when none is spinning and none is
// already on its way, so a steady stream of blocks costs no wake-up per
// block; a worker that takes a block while more wait wakes the next one, so
// all cores join in. When work waits, no worker is idle and the workers
// together used less processor time than the cores could give (they are
// blocked, e.g. a block waiting for a group whose blocks are still queued),
// an extra worker is added; it ends again once it has had nothing to do for
// a while.
class WorkerPool {
 public:
  static WorkerPool& shared() {
    static WorkerPool* pool = new WorkerPool;  // never destroyed, see Scheduler
    return *pool;
  }

  void submit(DispatchQueuePriority priority, Task&& task) {
    const size_t p = static_cast<size_t>(priority);
    // Counted before the task is in its deque, so a worker that sees the
    // count looks until it finds the task.
    waiting_[p].value.fetch_add(1);
    Shard& shard = *shards_[ShardOfThisThread()];
    {
      std::lock_guard lock(shard.mutex);
      shard.tasks[p].push_back(std::move(task));
    }
    wakeIfNeeded();
  }

 private:
  static constexpr auto kStallCheck = std::chrono::milliseconds(50);
  static constexpr auto kExtraWorkerLinger = std::chrono::seconds(2);
  static constexpr unsigned kMaximumExtraWorkers = 128;
  // How long a worker out of work looks for more before it sleeps, and how
  // many do so at once.
  static constexpr auto kSpin = std::chrono::microseconds(50);
  static constexpr unsigned kMaximumSpinners = 2;
  static constexpr size_t kNoShard = SIZE_MAX;

  // Held only to push or pop one task: waiters spin instead of sleeping.
  class SpinLock {
   public:
    void lock() {
      int spins = 0;
      while (locked_.exchange(true, std::memory_order_acquire)) {
        while (locked_.load(std::memory_order_relaxed)) {
          // A holder that lost its processor is given it back.
          if (++spins % 1024 == 0) {
            std::this_thread::yield();
          } else {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
          }
        }
      }
    }
    bool try_lock() {
      return !locked_.load(std::memory_order_relaxed) && !locked_.exchange(true, std::memory_order_acquire);
    }
    void unlock() { locked_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> locked_{false};
  };

  struct alignas(64) Shard {
    SpinLock mutex;
    std::array<std::deque<Task>, 4> tasks;  // by priority
  };
  struct alignas(64) Counter {
    std::atomic<int64_t> value{0};
  };

  // Tasks queued, all priorities.
  int64_t pending() const {
    return waiting_[0].value.load() + waiting_[1].value.load() + waiting_[2].value.load() + waiting_[3].value.load();
  }

  static size_t& ThreadShard() {
    thread_local size_t shard = kNoShard;
    return shard;
  }

  size_t ShardOfThisThread() {
    size_t& shard = ThreadShard();
    if (shard == kNoShard) shard = nextShard_.fetch_add(1, std::memory_order_relaxed) % shards_.size();
    return shard;
  }

  WorkerPool() : cores_(std::max(2u, std::thread::hardware_concurrency())) {
    for (unsigned i = 0; i < cores_; ++i) shards_.push_back(std::make_unique<Shard>());
    std::lock_guard lock(mutex_);
    for (unsigned i = 0; i < cores_; ++i) {
      ++workers_;
      std::thread([this, i] { work(i, false); }).detach();
    }
    std::thread([this] { watch(); }).detach();
  }

  // Wakes a sleeping worker for work that waits, unless one is spinning or
  // already on its way; wakes the watcher when no worker is idle.
  void wakeIfNeeded() {
    if (pending() > 0 && spinning_.load() == 0 && sleeping_.load() > waking_.load()) {
      std::lock_guard lock(mutex_);
      if (sleeping_.load() > waking_.load()) {
        waking_.fetch_add(1);
        wake_.notify_one();
      }
    }
    if (idle_.load() == 0 && watcherWaiting_.load() && pending() > 0) {
      std::lock_guard lock(mutex_);
      stalled_.notify_one();
    }
  }

  // The next task by priority: from the worker's own deques, else from the
  // front of another's.
  // The next task by priority: from the worker's own deques, else from the
  // front of another's. Deques another thread holds are passed over on the
  // first round.
  bool take(size_t home, Task& task) {
    const size_t count = shards_.size();
    for (size_t p = 0; p < 4; ++p) {
      if (waiting_[p].value.load() <= 0) continue;
      for (int round = 0; round < 2; ++round) {
        for (size_t k = 0; k < count; ++k) {
          Shard& shard = *shards_[(home + k) % count];
          std::unique_lock lock(shard.mutex, std::defer_lock);
          if (round == 0 && k > 0) {
            if (!lock.try_lock()) continue;
          } else {
            lock.lock();
          }
          auto& tasks = shard.tasks[p];
          if (tasks.empty()) continue;
          task = std::move(tasks.front());
          tasks.pop_front();
          lock.unlock();
          taken(p);
          return true;
        }
      }
    }
    return false;
  }

  void taken(size_t priority) { waiting_[priority].value.fetch_sub(1); }

  // Looks for work for a moment without sleeping. Answers whether work is
  // there.
  bool spin() {
    if (spinning_.fetch_add(1) >= kMaximumSpinners) {
      spinning_.fetch_sub(1);
      return pending() > 0;
    }
    const auto until = Clock::now() + kSpin;
    while (pending() == 0 && Clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    spinning_.fetch_sub(1);
    return pending() > 0;
  }

  // Sleeps until work waits; false when an extra worker had nothing to do
  // for its linger time and ends.
  bool sleep(bool extra) {
    std::unique_lock lock(mutex_);
    sleeping_.fetch_add(1);
    const auto lingerUntil = Clock::now() + kExtraWorkerLinger;
    bool keep = true;
    while (pending() == 0) {
      bool timedOut = false;
      if (extra) {
        timedOut = wake_.wait_until(lock, lingerUntil) == std::cv_status::timeout;
      } else {
        wake_.wait(lock);
      }
      // Every return from the wait stands for a wake that was sent, also
      // when another worker took the work meanwhile.
      if (waking_.load() > 0) waking_.fetch_sub(1);
      if (timedOut && pending() == 0) {
        keep = false;
        break;
      }
    }
    sleeping_.fetch_sub(1);
    return keep;
  }

  void work(size_t home, bool extra) {
    pthread_setname_np(pthread_self(), extra ? "dispatch-extra" : "dispatch-worker");
    if (!extra) ThreadShard() = home;
    {
      clockid_t clock;
      std::lock_guard lock(mutex_);
      if (pthread_getcpuclockid(pthread_self(), &clock) == 0) workerClocks_[std::this_thread::get_id()] = clock;
    }
    for (;;) {
      Task task;
      if (take(home, task)) {
        wakeIfNeeded();
        RunTask(task);
        continue;
      }
      idle_.fetch_add(1);
      if (!spin() && !sleep(extra)) {
        idle_.fetch_sub(1);
        std::lock_guard lock(mutex_);
        --workers_;
        --extraWorkers_;
        workerClocks_.erase(std::this_thread::get_id());
        return;
      }
      idle_.fetch_sub(1);
    }
  }

  // With the lock held: processor seconds the workers have used.
  double workerProcessorSeconds() const {
    double total = 0;
    for (const auto& [id, clock] : workerClocks_) {
      timespec used{};
      if (clock_gettime(clock, &used) == 0) total += double(used.tv_sec) + used.tv_nsec * 1e-9;
    }
    return total;
  }

  void watch() {
    pthread_setname_np(pthread_self(), "dispatch-watch");
    std::unique_lock lock(mutex_);
    for (;;) {
      watcherWaiting_.store(true);
      stalled_.wait(lock, [&] { return pending() > 0 && idle_.load() == 0; });
      watcherWaiting_.store(false);
      double usedBefore = workerProcessorSeconds();
      auto start = Clock::now();
      auto deadline = start + kStallCheck;
      // Nobody notifies this one: the check waits its whole time.
      while (Clock::now() < deadline) checkTimer_.wait_until(lock, deadline);
      if (pending() == 0 || idle_.load() > 0 || extraWorkers_ >= kMaximumExtraWorkers) continue;
      double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      double runningWorkers = (workerProcessorSeconds() - usedBefore) / elapsed;
      if (runningWorkers < double(cores_) - 0.5) {
        ++workers_;
        ++extraWorkers_;
        const size_t home = nextShard_.fetch_add(1, std::memory_order_relaxed) % shards_.size();
        std::thread([this, home] { work(home, true); }).detach();
      }
    }
  }

  const unsigned cores_;
  std::vector<std::unique_ptr<Shard>> shards_;  // one per core
  std::array<Counter, 4> waiting_;              // tasks queued, by priority
  alignas(64) std::atomic<unsigned> idle_{0};   // workers not running a block: looking, spinning or sleeping
  std::atomic<unsigned> spinning_{0};           // looking for work without sleeping
  std::atomic<unsigned> sleeping_{0};           // in the wait
  std::atomic<unsigned> waking_{0};             // sleepers woken and not yet out of the wait
  std::atomic<bool> watcherWaiting_{false};
  std::atomic<size_t> nextShard_{0};

  std::mutex mutex_;  // guards the sleepers' wait, the worker counts and clocks
  std::condition_variable wake_;
  std::condition_variable stalled_;
  std::condition_variable checkTimer_;
  unsigned workers_ = 0;
  unsigned extraWorkers_ = 0;
  std::unordered_map<std::thread::id, clockid_t> workerClocks_;
};

}  // namespace

namespace {

// The pending blocks of a serial queue. It outlives the queue object while
// the queue's thread lingers.
struct SerialState {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> tasks;
  bool threadAlive = false;  // the queue's thread exists (running or lingering)
  bool running = false;      // a block of the queue runs (on its thread or in sync)
  // Main queue only.
  int runDepth = 0;
  bool stopRequested = false;
  std::function<void()> wakeupHook;
};

std::shared_ptr<SerialState> MainState() {
  static auto* state = new std::shared_ptr<SerialState>(std::make_shared<SerialState>());
  return *state;
}

}  // namespace

struct DispatchQueue::Impl {
  DispatchQueuePriority priority;
  bool isMain;
  std::shared_ptr<SerialState> shared;
};

namespace {

// The thread of a serial queue: runs its blocks while there are any, then
// lingers briefly for more before it ends.
void DrainSerial(std::shared_ptr<SerialState> shared, std::string label) {
  if (!label.empty()) pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
  std::unique_lock lock(shared->mutex);
  for (;;) {
    bool ready =
        shared->wake.wait_for(lock, kSerialThreadLinger, [&] { return !shared->tasks.empty() && !shared->running; });
    if (!ready) {
      if (shared->tasks.empty()) {
        shared->threadAlive = false;
        return;
      }
      continue;  // a sync caller runs a block; ours wait for it
    }
    Task task = std::move(shared->tasks.front());
    shared->tasks.pop_front();
    shared->running = true;
    lock.unlock();
    RunTask(task);
    task = Task{};  // the queue may go away here, its shared state stays
    lock.lock();
    shared->running = false;
  }
}

// With the state's lock held (released on return): makes sure the queue's
// thread exists to run the pending blocks.
void WakeSerialThread(const std::shared_ptr<SerialState>& shared, const std::string& label,
                      std::unique_lock<std::mutex>& lock) {
  if (shared->threadAlive) {
    lock.unlock();
    shared->wake.notify_one();
    return;
  }
  shared->threadAlive = true;
  lock.unlock();
  std::thread(DrainSerial, shared, label).detach();
}

}  // namespace

DispatchQueue::DispatchQueue(std::string label, bool serial, DispatchQueuePriority priority, bool isMain)
    : label_(std::move(label)), serial_(serial), impl_(std::make_unique<Impl>()) {
  impl_->priority = priority;
  impl_->isMain = isMain;
  impl_->shared = isMain ? MainState() : std::make_shared<SerialState>();
}

DispatchQueue::~DispatchQueue() = default;

std::shared_ptr<DispatchQueue> DispatchQueue::serial(const std::string& label) {
  return std::shared_ptr<DispatchQueue>(new DispatchQueue(label, true, DispatchQueuePriority::Default, false));
}

std::shared_ptr<DispatchQueue> DispatchQueue::concurrent(const std::string& label, DispatchQueuePriority priority) {
  return std::shared_ptr<DispatchQueue>(new DispatchQueue(label, false, priority, false));
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
  static auto* queue =
      new std::shared_ptr<DispatchQueue>(new DispatchQueue("main", true, DispatchQueuePriority::High, true));
  return *queue;
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(DispatchQueuePriority priority) {
  static auto* queues = new std::array<std::shared_ptr<DispatchQueue>, 4>{
      concurrent("global-high", DispatchQueuePriority::High),
      concurrent("global-default", DispatchQueuePriority::Default),
      concurrent("global-low", DispatchQueuePriority::Low),
      concurrent("global-background", DispatchQueuePriority::Background)};
  return (*queues)[static_cast<size_t>(priority)];
}

std::string DispatchQueue::currentLabel() { return tlsQueues.current ? tlsQueues.current->label() : std::string(); }

bool DispatchQueue::isCurrent() const { return tlsQueues.current == this || (serial_ && Holds(this)); }

void DispatchQueue::async(DispatchBlock block) {
  if (!block) return;
  enqueue(std::move(block), nullptr);
}

void DispatchQueue::enqueue(DispatchBlock block, std::shared_ptr<DispatchGroup> group) {
  Task task{std::move(block), shared_from_this(), std::move(group), {}};
  enqueueTask(std::move(task));
}

void DispatchQueue::enqueueTask(Task&& task) {
  if (!serial_) {
    WorkerPool::shared().submit(impl_->priority, std::move(task));
    return;
  }
  auto& shared = *impl_->shared;
  std::unique_lock lock(shared.mutex);
  shared.tasks.push_back(std::move(task));
  if (impl_->isMain) {
    auto hook = shared.wakeupHook;
    lock.unlock();
    shared.wake.notify_all();
    if (hook) hook();
    return;
  }
  WakeSerialThread(impl_->shared, label_, lock);
}

bool DispatchQueue::sync(DispatchBlock block) {
  if (!block) return true;
  bool waitsForItself = serial_ && (Holds(this) || (impl_->isMain && IsMainThread()));
  if (waitsForItself || !serial_) {
    if (waitsForItself) {
      Log("sync onto the serial queue \"%s\" from the thread that holds it would wait for "
          "itself; the block runs in place",
          label_.c_str());
    }
    const DispatchQueue* saved = tlsQueues.current;
    tlsQueues.current = this;
    RunQueueBlock(block, this);
    tlsQueues.current = saved;
    return !waitsForItself;
  }

  // An idle serial queue runs the block on the calling thread, as its
  // thread would: nothing else of the queue runs meanwhile.
  if (!impl_->isMain) {
    auto& shared = impl_->shared;
    std::unique_lock lock(shared->mutex);
    if (!shared->running && shared->tasks.empty()) {
      shared->running = true;
      lock.unlock();
      ThreadQueueState saved = tlsQueues;
      tlsQueues.current = this;
      tlsQueues.held.push_back(this);
      RunQueueBlock(block, this);
      tlsQueues = std::move(saved);
      lock.lock();
      shared->running = false;
      if (!shared->tasks.empty()) {
        WakeSerialThread(shared, label_, lock);
      } else if (shared->threadAlive) {
        lock.unlock();
        shared->wake.notify_one();
      }
      return true;
    }
  }

  struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  };
  auto completion = std::make_shared<Completion>();
  // The waiter is released when the block has run or has been dropped.
  struct Release {
    explicit Release(std::shared_ptr<Completion> waiting) : completion(std::move(waiting)) {}
    std::shared_ptr<Completion> completion;
    ~Release() {
      std::lock_guard lock(completion->mutex);
      completion->finished = true;
      completion->done.notify_all();
    }
  };
  auto release = std::make_shared<Release>(completion);
  Task task{[block = std::move(block), release]() mutable {
              auto keep = std::move(release);
              block();
            },
            shared_from_this(), nullptr, tlsQueues.held};
  release.reset();
  enqueueTask(std::move(task));
  std::unique_lock lock(completion->mutex);
  completion->done.wait(lock, [&] { return completion->finished; });
  return true;
}

void DispatchQueue::after(double seconds, DispatchBlock block) {
  if (!block) return;
  auto queue = shared_from_this();
  detail::Scheduler::shared().add(detail::DeadlineAfter(seconds),
                                  [queue, block = std::move(block)]() mutable { queue->async(std::move(block)); });
}

void RunMainQueue() {
  auto shared = MainState();
  std::unique_lock lock(shared->mutex);
  if (shared->stopRequested) {
    shared->stopRequested = false;
    return;
  }
  ++shared->runDepth;
  for (;;) {
    shared->wake.wait(lock, [&] { return shared->stopRequested || !shared->tasks.empty(); });
    if (shared->stopRequested) {
      shared->stopRequested = false;
      break;
    }
    Task task = std::move(shared->tasks.front());
    shared->tasks.pop_front();
    lock.unlock();
    RunTask(task);
    task = Task{};
    lock.lock();
  }
  --shared->runDepth;
}

void StopMainQueue() {
  auto shared = MainState();
  std::lock_guard lock(shared->mutex);
  shared->stopRequested = true;
  shared->wake.notify_all();
}

size_t DrainMainQueue() {
  auto shared = MainState();
  std::unique_lock lock(shared->mutex);
  size_t pending = shared->tasks.size();
  size_t ran = 0;
  while (ran < pending && !shared->tasks.empty()) {
    Task task = std::move(shared->tasks.front());
    shared->tasks.pop_front();
    lock.unlock();
    RunTask(task);
    task = Task{};
    ++ran;
    lock.lock();
  }
  return ran;
}

void SetMainQueueWakeupHook(std::function<void()> hook) {
  auto shared = MainState();
  std::lock_guard lock(shared->mutex);
  shared->wakeupHook = std::move(hook);
}

bool IsMainQueueDriven() {
  auto shared = MainState();
  std::lock_guard lock(shared->mutex);
  return shared->runDepth > 0 || shared->wakeupHook != nullptr;
}

bool IsMainThread() { return static_cast<pid_t>(syscall(SYS_gettid)) == getpid(); }

// Groups.

// The count is atomic, so entering and leaving a group that does not become
// empty costs no lock; the lock is taken when it becomes empty and by waiters
// and notifications.
struct DispatchGroup::Impl {
  std::mutex mutex;
  std::condition_variable empty;
  std::atomic<int64_t> count{0};
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchBlock>> notifications;
};

DispatchGroup::DispatchGroup() : impl_(std::make_unique<Impl>()) {}
DispatchGroup::~DispatchGroup() = default;

std::shared_ptr<DispatchGroup> DispatchGroup::create() { return std::make_shared<DispatchGroup>(); }

void DispatchGroup::enter() { impl_->count.fetch_add(1); }

void DispatchGroup::leave() {
  int64_t count = impl_->count.load();
  do {
    if (count == 0) {
      Log("Dispatch group left more often than entered; the leave is ignored");
      return;
    }
  } while (!impl_->count.compare_exchange_weak(count, count - 1));
  if (count > 1) return;
  std::vector<std::pair<std::shared_ptr<DispatchQueue>, DispatchBlock>> ready;
  {
    std::lock_guard lock(impl_->mutex);
    // Entered again meanwhile: the notifications wait for that leave.
    if (impl_->count.load() == 0) ready.swap(impl_->notifications);
    impl_->empty.notify_all();
  }
  for (auto& [queue, block] : ready) queue->async(std::move(block));
}

void DispatchGroup::notify(const std::shared_ptr<DispatchQueue>& queue, DispatchBlock block) {
  if (!queue || !block) {
    Log("Dispatch group notification without a queue or a block is ignored");
    return;
  }
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->count.load() > 0) {
      impl_->notifications.emplace_back(queue, std::move(block));
      return;
    }
  }
  queue->async(std::move(block));
}

bool DispatchGroup::wait(double timeoutSeconds) {
  std::unique_lock lock(impl_->mutex);
  auto isEmpty = [&] { return impl_->count.load() == 0; };
  if (timeoutSeconds == kDispatchForever) {
    impl_->empty.wait(lock, isEmpty);
    return true;
  }
  return impl_->empty.wait_until(lock, detail::DeadlineAfter(timeoutSeconds), isEmpty);
}

void DispatchGroup::async(const std::shared_ptr<DispatchQueue>& queue, DispatchBlock block) {
  if (!queue || !block) {
    Log("Dispatch group work without a queue or a block is ignored");
    return;
  }
  enter();
  queue->enqueue(std::move(block), shared_from_this());
}

// Semaphores.

struct DispatchSemaphore::Impl {
  std::mutex mutex;
  std::condition_variable available;
  int64_t value = 0;
  int64_t waiters = 0;
};

DispatchSemaphore::DispatchSemaphore(int64_t value) : impl_(std::make_unique<Impl>()) { impl_->value = value; }
DispatchSemaphore::~DispatchSemaphore() = default;

bool DispatchSemaphore::signal() {
  std::lock_guard lock(impl_->mutex);
  ++impl_->value;
  impl_->available.notify_one();
  return impl_->waiters > 0;
}

bool DispatchSemaphore::wait(double timeoutSeconds) {
  std::unique_lock lock(impl_->mutex);
  auto isAvailable = [&] { return impl_->value > 0; };
  ++impl_->waiters;
  bool got = true;
  if (timeoutSeconds == kDispatchForever) {
    impl_->available.wait(lock, isAvailable);
  } else {
    got = impl_->available.wait_until(lock, detail::DeadlineAfter(timeoutSeconds), isAvailable);
  }
  --impl_->waiters;
  if (got) --impl_->value;
  return got;
}

// Timers.

namespace {

// Timer intervals and times from now are counted at most this far (about a
// hundred years): beyond it the steady clock's signed nanoseconds would
// overflow and a far-off time would come out in the past.
constexpr uint64_t kMaximumTimerNanoseconds = uint64_t{100} * 366 * 24 * 3600 * 1'000'000'000;

}  // namespace

DispatchTime DispatchTimeFromNow(int64_t nanoseconds) {
  constexpr auto limit = static_cast<int64_t>(kMaximumTimerNanoseconds);
  return Clock::now() + std::chrono::nanoseconds(std::clamp<int64_t>(nanoseconds, -limit, limit));
}

struct DispatchTimer::Impl {
  std::shared_ptr<DispatchQueue> queue;
  mutable std::mutex mutex;
  DispatchBlock handler;
  DispatchBlock cancelHandler;
  DispatchTime nextFire;
  uint64_t interval = 0;
  uint64_t leeway = 0;
  bool configured = false;
  bool resumed = false;
  bool cancelled = false;
  bool handlerPending = false;
  uint64_t generation = 0;  // a firing of an older setting does nothing
  uint64_t schedulerEntry = 0;
  std::shared_ptr<DispatchTimer> keepAlive;
};

DispatchTimer::DispatchTimer(std::shared_ptr<DispatchQueue> queue) : impl_(std::make_unique<Impl>()) {
  impl_->queue = std::move(queue);
}

DispatchTimer::~DispatchTimer() {
  if (impl_->schedulerEntry) detail::Scheduler::shared().remove(impl_->schedulerEntry);
}

std::shared_ptr<DispatchTimer> DispatchTimer::create(std::shared_ptr<DispatchQueue> queue) {
  if (!queue) return nullptr;
  return std::make_shared<DispatchTimer>(std::move(queue));
}

void DispatchTimer::setTimer(DispatchTime start, uint64_t intervalNanoseconds, uint64_t leewayNanoseconds) {
  std::lock_guard lock(impl_->mutex);
  const auto latest = Clock::now() + std::chrono::nanoseconds(kMaximumTimerNanoseconds);
  impl_->nextFire = std::min(start, latest);
  impl_->interval = std::min(intervalNanoseconds, kMaximumTimerNanoseconds);
  impl_->leeway = leewayNanoseconds;
  impl_->configured = true;
  arm();
}

void DispatchTimer::setEventHandler(DispatchBlock handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

void DispatchTimer::setCancelHandler(DispatchBlock handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->cancelHandler = std::move(handler);
}

void DispatchTimer::resume() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->resumed || impl_->cancelled) return;
  impl_->resumed = true;
  impl_->keepAlive = shared_from_this();
  arm();
}

// With the lock held.
void DispatchTimer::arm() {
  if (!impl_->resumed || impl_->cancelled || !impl_->configured) return;
  auto& scheduler = detail::Scheduler::shared();
  if (impl_->schedulerEntry) scheduler.remove(impl_->schedulerEntry);
  uint64_t generation = ++impl_->generation;
  std::weak_ptr<DispatchTimer> weak = weak_from_this();
  impl_->schedulerEntry = scheduler.add(impl_->nextFire, [weak, generation] {
    if (auto timer = weak.lock()) timer->fire(generation);
  });
}

void DispatchTimer::fire(uint64_t generation) {
  bool deliver = false;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->cancelled || generation != impl_->generation) return;
    impl_->schedulerEntry = 0;
    if (!impl_->handlerPending && impl_->handler) {
      impl_->handlerPending = true;
      deliver = true;
    }
    if (impl_->interval > 0) {
      auto interval = std::chrono::nanoseconds(impl_->interval);
      impl_->nextFire += interval;
      auto now = Clock::now();
      if (impl_->nextFire <= now) {  // missed firings merge into one
        auto missed = (now - impl_->nextFire) / interval + 1;
        impl_->nextFire += missed * interval;
      }
      std::weak_ptr<DispatchTimer> weak = weak_from_this();
      impl_->schedulerEntry = detail::Scheduler::shared().add(impl_->nextFire, [weak, generation] {
        if (auto timer = weak.lock()) timer->fire(generation);
      });
    }
  }
  if (!deliver) return;
  auto self = shared_from_this();
  impl_->queue->async([self] {
    DispatchBlock handler;
    {
      std::lock_guard lock(self->impl_->mutex);
      self->impl_->handlerPending = false;
      if (self->impl_->cancelled) return;
      handler = self->impl_->handler;
    }
    if (handler) handler();
  });
}

void DispatchTimer::cancel() {
  DispatchBlock cancelHandler;
  std::shared_ptr<DispatchTimer> keepAlive;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->cancelled) return;
    impl_->cancelled = true;
    ++impl_->generation;
    if (impl_->schedulerEntry) detail::Scheduler::shared().remove(impl_->schedulerEntry);
    impl_->schedulerEntry = 0;
    cancelHandler = std::move(impl_->cancelHandler);
    impl_->cancelHandler = nullptr;
    keepAlive = std::move(impl_->keepAlive);
  }
  if (cancelHandler) impl_->queue->async(std::move(cancelHandler));
  // keepAlive may hold the last reference: nothing of this object is used after.
}

bool DispatchTimer::isCancelled() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->cancelled;
}

uint64_t DispatchTimer::leewayNanoseconds() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->leeway;
}

}  // namespace platform
