// Small helpers the metadata service's steps share: bounded waits for the
// format utilities' completions, path tests and tree listings.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
