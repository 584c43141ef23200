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
  std::vector<std::pair<std::string, State>> seen;
  for (const auto& path : paths) {
    const auto state = stateOf(path);
    if (!state) continue;
    seen.emplace_back(path, *state);
    auto found = sightings_.find(path);
    if (found == sightings_.end() || !(found->second.state == *state)) {
      // New, or changed since the last search: it is watched from now.
      platform::Log(found == sightings_.end() ? "%s is new: it is taken once it has stood still for a search interval"
                                              : "%s is still being written: it waits until it stands still",
                    path.c_str());
      sightings_[path] = {*state, now};
      still = false;
      continue;
    }
    if (now - found->second.since < intervalSeconds) still = false;
  }
  if (still) {
    for (const auto& [path, state] : seen) taken_[path] = state;
  }
  return still;
}

std::vector<std::string> CT5WatchFolderFileStability::changedSinceTaken(const std::vector<std::string>& paths,
                                                                        double now) {
  std::lock_guard lock(mutex_);
  std::vector<std::string> changed;
  for (const auto& path : paths) {
    const auto found = taken_.find(path);
    if (found == taken_.end()) continue;
    const auto state = stateOf(path);
    if (!state || *state == found->second) continue;
    changed.push_back(path);
    taken_.erase(found);
    sightings_[path] = {*state, now};
  }
  return changed;
}
