/*
 * Keeps a set of mount points and reports how it differs from a fresh reading of the mount table.
 * startArbiter takes the baseline and starts a thread that sleeps in poll on the table and on a
 * pipe; each wake-up leads to checkForChanges, which callers may also use directly. The mutex
 * guards the set, and stopArbiter writes to the pipe to end the wait.
 */
#include "platform/system/disk_arbitration.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "platform/foundation/notification_center.h"

namespace platform {

namespace {

// The fifth field of a mountinfo line is the mount point, with octal escapes.
std::string MountPointOfLine(const std::string& line) {
  std::istringstream fields(line);
  std::string field;
  // Each pass overwrites field, so after five passes it holds the fifth one.
  for (int i = 0; i < 5 && (fields >> field); ++i) {
  }
  std::string decoded;
  for (size_t i = 0; i < field.size(); ++i) {
    // A backslash and three octal digits stand for one byte: "CARD\040A" becomes "CARD A", as
    // octal 40 is 32, a space. Any other backslash is kept as it is.
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
        decoded.push_back(char(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    decoded.push_back(field[i]);
  }
  return decoded;
}

Array ArrayOf(const std::set<std::string>& points) {
  Array values;
  for (const auto& point : points) values.emplace_back(point);
  return values;
}

}  // namespace

DiskArbiter::DiskArbiter(std::string mountTablePath) : mountTablePath_(std::move(mountTablePath)) {}

// The thread uses this object, so it has to be joined before the members go.
DiskArbiter::~DiskArbiter() { stopArbiter(); }

// The shared arbiter is not started here; that is left to the caller.
std::shared_ptr<DiskArbiter> DiskArbiter::sharedInstance() {
  static const std::shared_ptr<DiskArbiter> arbiter = std::make_shared<DiskArbiter>();
  return arbiter;
}

// File systems stacked on one mount point give a single entry, so adding or removing one of
// several there is no change. A table that cannot be opened reads as empty.
std::set<std::string> DiskArbiter::readMountPoints() const {
  std::set<std::string> points;
  std::ifstream table(mountTablePath_);
  std::string line;
  while (std::getline(table, line)) {
    const std::string point = MountPointOfLine(line);
    if (!point.empty()) points.insert(point);
  }
  return points;
}

std::set<std::string> DiskArbiter::mountPoints() const {
  std::lock_guard lock(mutex_);
  return mountPoints_;
}

bool DiskArbiter::checkForChanges() {
  const std::set<std::string> now = readMountPoints();
  std::set<std::string> mounted, unmounted;
  {
    std::lock_guard lock(mutex_);
    for (const auto& point : now) {
      if (!mountPoints_.count(point)) mounted.insert(point);
    }
    for (const auto& point : mountPoints_) {
      if (!now.count(point)) unmounted.insert(point);
    }
    // Comparing and replacing under one lock means that two threads checking at once do not both
    // report the same step from old set to new.
    mountPoints_ = now;
  }
  if (mounted.empty() && unmounted.empty()) return false;
  // Posted after the lock is released, so an observer may call mountPoints() without a deadlock.
  NotificationCenter::defaultCenter()->postNotificationName(
      kDiskArbiterMountsChangedNotification, nullptr,
      Dictionary{{"mounted", ArrayOf(mounted)}, {"unmounted", ArrayOf(unmounted)}});
  return true;
}

void DiskArbiter::startArbiter() {
  if (running_.exchange(true)) return;
  {
    std::lock_guard lock(mutex_);
    // Stored without a notification; only later differences are posted.
    mountPoints_ = readMountPoints();
  }
  if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
    running_ = false;
    return;
  }
  watcher_ = std::thread([this] {
    // Used for polling alone: checkForChanges reads the table through a stream of its own.
    const int table = open(mountTablePath_.c_str(), O_RDONLY | O_CLOEXEC);
    while (running_) {
      // The mount table signals a change as an exceptional condition; a
      // table that cannot be polled is read again every two seconds.
      pollfd fds[2] = {{table, POLLPRI, 0}, {stopPipe_[0], POLLIN, 0}};
      // poll ignores a negative descriptor, so without a table just the pipe and the timeout can
      // end the wait.
      const int ready = poll(fds, 2, table >= 0 ? -1 : 2000);
      if (fds[1].revents) break;
      if (ready >= 0) checkForChanges();
      if (table >= 0 && (fds[0].revents & (POLLPRI | POLLERR))) lseek(table, 0, SEEK_SET);
    }
    if (table >= 0) close(table);
  });
}

void DiskArbiter::stopArbiter() {
  // Makes a repeated stop, or one without a start, do nothing.
  if (!running_.exchange(false)) return;
  if (stopPipe_[1] >= 0) {
    const char byte = 1;
    (void)!write(stopPipe_[1], &byte, 1);
  }
  // Joined before the pipe is closed, or the thread could poll a descriptor number that has been
  // reused. The watch thread cannot join itself, so it must not make this call.
  if (watcher_.joinable()) watcher_.join();
  for (int& fd : stopPipe_) {
    if (fd >= 0) close(fd);
    // Leaves the arbiter ready for another start.
    fd = -1;
  }
}

}  // namespace platform
