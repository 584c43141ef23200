// The watch folders' memory: which file each preset has queued, remembered
// across starts, so that a file is converted once — and again only once it
// has changed. A file is known by its path, size and modification time. What
// a search found and a watching preset did not take (its format is not one
// the preset converts) is remembered for the run. A search passes over the
// files every watching preset has decided on as they are now, so they are
// neither analysed again nor given a new poster.
//
// The queued files live in one binary property list beside the database,
// written atomically at every change and read at start; an entry whose file
// is gone is dropped then. The registry is used from several queues: every
// member takes its own lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/control/CT5TranscodeManagerEnvironment.h"

class CT5WatchFolderRegistry {
 public:
  // The name of the store in the application's data folder.
  static constexpr const char* kStoreFileName = "WatchFolderItemsQueued.plist";
  // Queued files remembered per preset; the oldest go first beyond it.
  static constexpr size_t kMaximumFilesPerPreset = 100000;

  struct FileStamp {
    int64_t size = 0;
    int64_t modified = 0;  // nanoseconds since 1970
    bool operator==(const FileStamp&) const = default;
  };
  // The stamp of the file as it is now; nullopt when there is nothing.
  static std::optional<FileStamp> stampOfFile(const std::string& path);

  // Reads the store at `storePath`; an empty path keeps everything in memory.
  explicit CT5WatchFolderRegistry(std::string storePath = {});

  // The preset has queued the file as it is now.
  bool wasQueued(const std::string& presetId, const std::string& path) const;
  // Remembers the files as queued by the preset and writes the store.
  void noteQueued(const std::string& presetId, const std::vector<std::string>& paths);
  // The preset did not take the file as it is now (this run only).
  void noteDeclined(const std::string& presetId, const std::string& path);
  // The files that every one of `presets` that watches them has queued or
  // declined as they are now.
  std::vector<std::string> filesDecidedForEveryWatchingPreset(const CT5TranscodePresetList& presets) const;
  // Preset id → the paths it queued, in the order they were queued.
  std::map<std::string, std::vector<std::string>> queuedPaths() const;

 private:
  struct Decision {
    std::optional<FileStamp> stamp;  // none: there was no file at the path
    uint64_t order = 0;              // when it was noted
  };
  using Decisions = std::map<std::string, std::map<std::string, Decision>>;  // preset id → path → decision
  void load();
  void write() const;  // with mutex_ held
  static bool stillAsDecided(const std::map<std::string, Decision>& decisions, const std::string& path,
                             const std::optional<FileStamp>& now);

  std::string storePath_;
  mutable std::mutex mutex_;
  Decisions queued_;
  Decisions declined_;
  uint64_t nextOrder_ = 1;
};
