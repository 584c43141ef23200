/*
 * Tells whether a file in a watch folder still is what a preset already decided on, by comparing
 * its stamp now with the stamp noted then. noteQueued and noteDeclined fill two maps by preset and
 * path, which the asking methods read. Only the queued map goes to disk through write() and comes
 * back through load() in the constructor. One mutex guards both maps and the running order number;
 * the stamps that noting and asking need are taken outside it, so a slow disk does not hold up
 * other callers.
 */
#include "app/control/CT5WatchFolderRegistry.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/foundation/file_placement.h"
#include "platform/foundation/log.h"
#include "platform/foundation/property_list.h"

namespace {

constexpr int64_t kStoreVersion = 1;
// A store larger than this is not read: it cannot have been written here.
constexpr uintmax_t kMaximumStoreBytes = 256u * 1024u * 1024u;

}  // namespace

std::optional<CT5WatchFolderRegistry::FileStamp> CT5WatchFolderRegistry::stampOfFile(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  // Seconds and nanoseconds go into one number: 1.8e9 s become 1.8e18, well inside the 9.2e18 an
  // int64_t can hold.
  return FileStamp{static_cast<int64_t>(info.st_size),
                   static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

CT5WatchFolderRegistry::CT5WatchFolderRegistry(std::string storePath) : storePath_(std::move(storePath)) { load(); }

bool CT5WatchFolderRegistry::stillAsDecided(const std::map<std::string, Decision>& decisions, const std::string& path,
                                            const std::optional<FileStamp>& now) {
  auto found = decisions.find(path);
  // Both stamps may be empty, and two empty ones are equal: a path noted while no file was there
  // counts as decided until a file appears at it.
  return found != decisions.end() && found->second.stamp == now;
}

bool CT5WatchFolderRegistry::wasQueued(const std::string& presetId, const std::string& path) const {
  const auto now = stampOfFile(path);
  std::lock_guard lock(mutex_);
  auto preset = queued_.find(presetId);
  return preset != queued_.end() && stillAsDecided(preset->second, path, now);
}

void CT5WatchFolderRegistry::noteQueued(const std::string& presetId, const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, std::optional<FileStamp>>> stamped;
  for (const auto& path : paths) stamped.emplace_back(path, stampOfFile(path));
  std::lock_guard lock(mutex_);
  auto& files = queued_[presetId];
  // Queuing a file again replaces its stamp and gives it a new number, which moves it to the end
  // of the order and makes it the last to be trimmed.
  for (const auto& [path, stamp] : stamped) files[path] = {stamp, nextOrder_++};
  if (files.size() > kMaximumFilesPerPreset) {
    std::vector<std::pair<uint64_t, std::string>> byAge;
    for (const auto& [path, decision] : files) byAge.emplace_back(decision.order, path);
    std::sort(byAge.begin(), byAge.end());
    // Drops the lowest order numbers first. With 100002 entries the condition holds for index 0
    // and 1 only, so two go. The sum on the left avoids an unsigned subtraction that could wrap.
    for (size_t index = 0; index + kMaximumFilesPerPreset < byAge.size(); ++index) files.erase(byAge[index].second);
  }
  auto declined = declined_.find(presetId);
  if (declined != declined_.end()) {
    // A preset that has now queued the file has overruled its earlier refusal of it.
    for (const auto& [path, stamp] : stamped) declined->second.erase(path);
  }
  write();
}

void CT5WatchFolderRegistry::noteDeclined(const std::string& presetId, const std::string& path) {
  const auto stamp = stampOfFile(path);
  std::lock_guard lock(mutex_);
  declined_[presetId][path] = {stamp, nextOrder_++};
}

std::vector<std::string> CT5WatchFolderRegistry::filesDecidedForEveryWatchingPreset(
    const CT5TranscodePresetList& presets) const {
  Decisions queued;
  Decisions declined;
  {
    // Works on copies, so that neither the look at each candidate on disk nor the calls into the
    // presets run with the mutex held.
    std::lock_guard lock(mutex_);
    queued = queued_;
    declined = declined_;
  }
  std::set<std::string> candidates;
  for (const auto* decisions : {&queued, &declined}) {
    for (const auto& [preset, files] : *decisions) {
      for (const auto& [path, decision] : files) candidates.insert(path);
    }
  }
  std::vector<std::string> decided;
  for (const auto& path : candidates) {
    const auto now = stampOfFile(path);
    if (!now) continue;  // nothing to search for
    bool watched = false;
    bool everyPreset = true;
    for (const auto& preset : presets) {
      // Empty preset pointers are skipped, and so are presets that do not watch this path: their
      // missing decision must not keep the file in the search.
      if (!preset || preset->activeWatchFoldersContainingMediaFilePath(path).empty()) continue;
      watched = true;
      const std::string id = preset->presetId();
      const auto inQueued = queued.find(id);
      const auto inDeclined = declined.find(id);
      // One decision of either kind is enough per preset. If preset-1 queued a file and preset-2
      // declined it, the file is passed over; if preset-2 has decided nothing, the file stays in
      // the search.
      if (!(inQueued != queued.end() && stillAsDecided(inQueued->second, path, now)) &&
          !(inDeclined != declined.end() && stillAsDecided(inDeclined->second, path, now))) {
        everyPreset = false;
        break;
      }
    }
    if (watched && everyPreset) decided.push_back(path);
  }
  return decided;
}

std::map<std::string, std::vector<std::string>> CT5WatchFolderRegistry::queuedPaths() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, std::vector<std::string>> paths;
  for (const auto& [preset, files] : queued_) {
    std::vector<std::pair<uint64_t, std::string>> byOrder;
    for (const auto& [path, decision] : files) byOrder.emplace_back(decision.order, path);
    // The map is sorted by path, so the queue order has to be rebuilt from the order numbers.
    std::sort(byOrder.begin(), byOrder.end());
    auto& list = paths[preset];
    for (const auto& [order, path] : byOrder) list.push_back(path);
  }
  return paths;
}

void CT5WatchFolderRegistry::load() {
  if (storePath_.empty()) return;
  std::error_code error;
  const auto size = std::filesystem::file_size(storePath_, error);
  if (error) return;  // nothing remembered yet
  // Checked before the read below, which takes the whole file into memory.
  if (size > kMaximumStoreBytes) {
    platform::Log("The watch-folder store %s is too large to be read; it starts afresh", storePath_.c_str());
    return;
  }
  std::ifstream in(storePath_, std::ios::binary);
  platform::Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string reason;
  const platform::Value root = platform::ValueWithBinaryPropertyList(bytes, &reason);
  const platform::Dictionary* top = root.ifDictionary();
  const platform::Dictionary* presets = top ? top->dictionaryForKey("presets") : nullptr;
  // A missing version reads as 0 and is refused like any other foreign version.
  if (!top || top->integerForKey("version", 0) != kStoreVersion || !presets) {
    platform::Log("The watch-folder store %s cannot be read (%s); it starts afresh", storePath_.c_str(),
                  reason.empty() ? "not a store of this version" : reason.c_str());
    return;
  }
  std::lock_guard lock(mutex_);
  for (const auto& [presetId, list] : *presets) {
    const platform::Array* files = list.ifArray();
    if (!files) continue;
    for (const auto& item : *files) {
      const platform::Dictionary* file = item.ifDictionary();
      if (!file) continue;
      const std::string path = file->stringForKey("path");
      const platform::Value* size = file->find("size");
      const platform::Value* modified = file->find("modified");
      if (path.empty() || !size || !size->isInteger() || !modified || !modified->isInteger()) continue;
      // A file that is gone cannot be converted again.
      if (!stampOfFile(path)) continue;
      // Keeps the stamp from the store, not the one just taken, so that a file changed between two
      // runs is seen as new. Numbers are given afresh in list order, and write() lists by order,
      // so the queue order survives a restart.
      queued_[presetId][path] = {FileStamp{size->integerValue(), modified->integerValue()}, nextOrder_++};
    }
  }
}

void CT5WatchFolderRegistry::write() const {
  if (storePath_.empty()) return;
  platform::Dictionary presets;
  for (const auto& [presetId, files] : queued_) {
    std::vector<std::pair<uint64_t, std::string>> byOrder;
    for (const auto& [path, decision] : files) byOrder.emplace_back(decision.order, path);
    std::sort(byOrder.begin(), byOrder.end());
    platform::Array list;
    for (const auto& [order, path] : byOrder) {
      // A file that is gone is not worth remembering.
      const auto& stamp = files.at(path).stamp;
      // Such an entry stays in memory for this run and is only left out of the store.
      if (!stamp) continue;
      list.emplace_back(platform::Dictionary{{"path", platform::Value(path)},
                                             {"size", platform::Value(stamp->size)},
                                             {"modified", platform::Value(stamp->modified)}});
    }
    presets.set(presetId, platform::Value(std::move(list)));
  }
  const platform::Data bytes = platform::BinaryPropertyListWithValue(platform::Value(platform::Dictionary{
      {"version", platform::Value(kStoreVersion)}, {"presets", platform::Value(std::move(presets))}}));
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(storePath_).parent_path(), ignored);
  // The whole queued map is written each time, readable and writable by the owner only. After a
  // failure the map in memory still holds, and the next noteQueued writes everything again.
  if (!platform::WriteFileIntoPlace(storePath_, bytes.data(), bytes.size(), 0600)) {
    platform::Log("The watch-folder store %s could not be written", storePath_.c_str());
  }
}
