/*
 * Keeps, for each path that can be looked at, its last seen state and the time a search first saw
 * that state. standsStill compares a fresh look at each path with that sighting and answers for
 * the group: one restless file holds back all, yet the others are still noted, so their waiting
 * time starts too.
 */
#include "app/control/CT5WatchFolderFileStability.h"

#include <sys/stat.h>

#include "platform/foundation/log.h"

std::optional<CT5WatchFolderFileStability::State> CT5WatchFolderFileStability::stateOf(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  return State{static_cast<int64_t>(info.st_size),
               static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

bool CT5WatchFolderFileStability::standsStill(const std::vector<std::string>& paths, double intervalSeconds,
                                              double now) {
  std::lock_guard lock(mutex_);
  bool still = true;
  for (const auto& path : paths) {
    const auto state = stateOf(path);
    if (!state) continue;
    auto found = sightings_.find(path);
    const bool seenSo = found != sightings_.end() && found->second.state == *state;
    if (!seenSo) {
      // New, or changed since the last search: watched from now.
      const bool isNew = found == sightings_.end();
      found = sightings_.insert_or_assign(path, Sighting{*state, now}).first;
      if (now - double(state->modifiedNanoseconds) / 1e9 >= intervalSeconds) continue;
      platform::Log(isNew ? "%s is new: it is taken once it has stood still for a search interval"
                          : "%s is still being written: it waits until it stands still",
                    path.c_str());
      still = false;
      continue;
    }
    const double untouched = now - double(state->modifiedNanoseconds) / 1e9;
    // Either measure is enough. With an interval of 20, a file whose clock runs 60 s ahead gives
    // untouched = -40 at time 20, but a sighting since 0 gives 20 - 0, so it is taken.
    if (now - found->second.since < intervalSeconds && untouched < intervalSeconds) still = false;
  }
  return still;
}
