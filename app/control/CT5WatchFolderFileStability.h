// Which files found in a watch folder may be taken: a file still being
// written (copied from a card, saved by another program) must not be
// converted part-written. A file is taken once its size and modification
// time have stood still for a whole search interval, seen so on two searches
// that far apart; and a taken file that has changed since (its conversion
// failed because it grew or shrank) is offered again, to be taken once it
// stands still anew. Paths that cannot be looked at (gone, or never on this
// disk) are left to the conversion to judge. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CT5WatchFolderFileStability {
 public:
  // Whether every path has stood still for `intervalSeconds` by `now`
  // (seconds on any steady scale); each path's sighting is noted, and the
  // state of the paths that are taken is kept.
  bool standsStill(const std::vector<std::string>& paths, double intervalSeconds, double now);
  // The taken paths whose size or modification time differ from when they
  // were taken; each must then stand still again, from `now`.
  std::vector<std::string> changedSinceTaken(const std::vector<std::string>& paths, double now);

 private:
  struct State {
    int64_t size = 0;
    int64_t modifiedNanoseconds = 0;
    bool operator==(const State&) const = default;
  };
  struct Sighting {
    State state;
    double since = 0;  // when the file was first seen in this state
  };
  static std::optional<State> stateOf(const std::string& path);

  std::mutex mutex_;
  std::map<std::string, Sighting> sightings_;
  std::map<std::string, State> taken_;
};
