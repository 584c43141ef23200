// Which files found in a watch folder may be taken: a file still being
// written (copied from a card, saved by another program) must not be
// converted part-written. A file is taken once its size and modification
// time have stood still for a whole search interval: its modification time
// lies an interval in the past, or a search that long ago found it as it is
// now (which holds also where the file's clock and ours differ). Paths that
// cannot be looked at (gone, or never on this disk) are left to the
// conversion to judge. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CT5WatchFolderFileStability {
 public:
  // Whether every path has stood still for `intervalSeconds` at `now`
  // (seconds since 1970); each path's sighting is noted.
  bool standsStill(const std::vector<std::string>& paths, double intervalSeconds, double now);

 private:
  struct State {
    int64_t size = 0;
    int64_t modifiedNanoseconds = 0;  // since 1970
    bool operator==(const State&) const = default;
  };
  struct Sighting {
    State state;
    double since = 0;  // when a search first found the file in this state
  };
  static std::optional<State> stateOf(const std::string& path);

  std::mutex mutex_;
  std::map<std::string, Sighting> sightings_;
};
