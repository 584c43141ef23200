// Follows file systems being mounted and unmounted: a thread watches the
// kernel's mount table (/proc/self/mountinfo signals every change) and posts
// kDiskArbiterMountsChangedNotification on the default notification centre
// with the mount points that appeared ("mounted") and went ("unmounted").
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace platform {

inline constexpr const char* kDiskArbiterMountsChangedNotification = "DiskArbiterMountsChangedNotification";

class DiskArbiter {
 public:
  // mountTablePath is the table that is read and watched.
  explicit DiskArbiter(std::string mountTablePath = "/proc/self/mountinfo");
  ~DiskArbiter();
  DiskArbiter(const DiskArbiter&) = delete;
  DiskArbiter& operator=(const DiskArbiter&) = delete;

  static std::shared_ptr<DiskArbiter> sharedInstance();

  // Starts the watch thread (once); the current mounts are the baseline.
  void startArbiter();
  void stopArbiter();
  // Reads the table now and posts the changes since the last reading;
  // false when nothing changed.
  bool checkForChanges();
  std::set<std::string> mountPoints() const;

 private:
  std::set<std::string> readMountPoints() const;

  std::string mountTablePath_;
  mutable std::mutex mutex_;
  std::set<std::string> mountPoints_;
  std::atomic<bool> running_{false};
  int stopPipe_[2] = {-1, -1};
  std::thread watcher_;
};

}  // namespace platform
