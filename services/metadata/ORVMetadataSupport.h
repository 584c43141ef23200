// Small helpers the metadata service's steps share: bounded waits for the
// format utilities' completions, path tests and tree listings.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/dispatch.h"

namespace orv_metadata {

// A value handed over once from a completion that may run on any thread, and
// may run late: the waiter keeps only a shared pointer, so a completion that
// arrives after the wait gave up touches nothing freed.
template <class T>
class Handover {
 public:
  static std::shared_ptr<Handover> make() { return std::make_shared<Handover>(); }
  // The first call counts; later ones are ignored.
  void set(T value) {
    std::lock_guard lock(mutex_);
    if (value_) return;
    value_ = std::move(value);
    changed_.notify_all();
  }
  // nullopt when nothing arrived in time.
  std::optional<T> wait(double seconds) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return value_.has_value(); });
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> value_;
};

// Independent pieces of work, numbered 0 … count − 1, done side by side on
// the shared workers, at most `width` at a time, started in their order;
// the caller takes each result by its number. A piece no worker has started
// yet is done by the caller itself, so taking the results in order never
// waits behind work queued after them. What is not started when the object
// goes is never done, and the object waits (a bounded time) for the pieces
// still running, so the work may use what its owner holds.
template <class T>
class SideBySide {
 public:
  SideBySide(size_t count, std::function<T(size_t)> work, size_t width = ProcessorCount())
      : state_(std::make_shared<State>()) {
    state_->work = std::move(work);
    state_->phases.assign(count, Phase::Waiting);
    state_->results.resize(count);
    const size_t workers = std::min(width, count);
    auto queue = platform::DispatchQueue::global();
    for (size_t i = 0; i < workers; ++i) {
      queue->async([state = state_] { RunWorker(*state); });
    }
  }
  ~SideBySide() {
    std::unique_lock lock(state_->mutex);
    state_->cancelled = true;
    state_->done.wait_for(lock, kRunningPiecesWait, [&] { return state_->running == 0; });
  }
  SideBySide(const SideBySide&) = delete;
  SideBySide& operator=(const SideBySide&) = delete;

  // Piece `index` is no longer wanted: when no worker has started it, it is
  // never done, and taking it answers nullopt at once.
  void drop(size_t index) {
    std::lock_guard lock(state_->mutex);
    if (index < state_->phases.size() && state_->phases[index] == Phase::Waiting)
      state_->phases[index] = Phase::Dropped;
  }

  // The result of piece `index` when a worker has begun it (waiting up to
  // `seconds` for it to finish); a piece no worker has begun is dropped and
  // answers nullopt, for the caller to do what it needs itself.
  std::optional<T> takeIfBegun(size_t index, double seconds) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (index >= state.phases.size()) return std::nullopt;
    if (state.phases[index] == Phase::Waiting) state.phases[index] = Phase::Dropped;
    if (state.phases[index] == Phase::Dropped) return std::nullopt;
    state.done.wait_for(lock, std::chrono::duration<double>(seconds),
                        [&] { return state.phases[index] == Phase::Done; });
    if (state.phases[index] != Phase::Done) return std::nullopt;
    return std::move(state.results[index]);
  }

  // The result of piece `index`; nullopt when a worker did not finish it
  // within `seconds`.
  std::optional<T> take(size_t index, double seconds) {
    State& state = *state_;
    std::unique_lock lock(state.mutex);
    if (index >= state.phases.size() || state.phases[index] == Phase::Dropped) return std::nullopt;
    if (state.phases[index] == Phase::Waiting) {
      state.phases[index] = Phase::Running;
      lock.unlock();
      T result = state.work(index);
      lock.lock();
      state.phases[index] = Phase::Done;
      return result;
    }
    state.done.wait_for(lock, std::chrono::duration<double>(seconds),
                        [&] { return state.phases[index] == Phase::Done; });
    if (state.phases[index] != Phase::Done) return std::nullopt;
    return std::move(state.results[index]);
  }

  static size_t ProcessorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

 private:
  // Each piece bounds its own waits; this is the bound beyond them.
  static constexpr std::chrono::seconds kRunningPiecesWait{120};
  enum class Phase { Waiting, Running, Done, Dropped };
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::function<T(size_t)> work;
    std::vector<Phase> phases;
    std::vector<std::optional<T>> results;
    size_t next = 0;
    size_t running = 0;  // pieces on the workers
    bool cancelled = false;
  };

  static void RunWorker(State& state) {
    std::unique_lock lock(state.mutex);
    for (;;) {
      while (state.next < state.phases.size() && state.phases[state.next] != Phase::Waiting) ++state.next;
      if (state.cancelled || state.next == state.phases.size()) return;
      const size_t index = state.next;
      state.phases[index] = Phase::Running;
      ++state.running;
      lock.unlock();
      T result = state.work(index);
      lock.lock();
      state.results[index] = std::move(result);
      state.phases[index] = Phase::Done;
      --state.running;
      state.done.notify_all();
    }
  }

  std::shared_ptr<State> state_;
};

std::string LowerAscii(std::string text);
bool EqualsIgnoringCase(const std::string& a, const std::string& b);
// The path equals the folder or lies below it, comparing whole components
// and ignoring ASCII case: /a/bc is not below /a/b.
bool PathIsAtOrBelow(const std::string& path, const std::string& folder);
// The folder part of a path; "." when it has none.
std::string ParentPath(const std::string& path);
std::string StemOfLastComponent(const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& relative);

bool CreateFolderWithIntermediates(const std::string& path);

// Every path below the folder, relative to it, each folder's names in byte
// order, depth first; symbolic links are listed but never entered. nullopt
// when the folder cannot be listed. At most `budget` paths are listed (with a
// log line when the tree holds more).
inline constexpr size_t kListingBudget = 1'000'000;
std::optional<std::vector<std::string>> SubpathsOfFolder(const std::string& folder, size_t budget = kListingBudget);

// Stable sort by length, shortest first.
void SortByLength(std::vector<std::string>& paths);

// "%f" of the seconds since the reference date.
std::string ReferenceSecondsNow();

}  // namespace orv_metadata
