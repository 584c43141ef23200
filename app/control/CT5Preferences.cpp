/*
 * Builds the registered defaults of the application and answers a few questions from the stored
 * settings. Registration takes the full dictionary from defaultPreferences, which draws on the
 * helpers for ignored extensions and browser favorites, and then prunes the colour LUT list. The
 * folder helpers read the environment and the user's folder settings on each call, so their
 * results follow the current state of the machine. The poster size and the processing rule read
 * the same keys that are registered here.
 */
#include "app/control/CT5Preferences.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/control/CT5PresetManager.h"
#include "format_detection/HDFUtility.h"
#include "platform/foundation/date.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/system/volumes.h"
#include "utilities/ORVPathText.h"

namespace {

// getenv gives null for an unset variable, and a std::string must not be built from null, so an
// unset HOME becomes an empty string.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  return home ? std::string(home) : std::string();
}

using ORVPathText::LastPathComponent;

}  // namespace

platform::Array CT5Preferences::invalidFileExtensionDictionaries() {
  platform::Array entries;
  for (const std::string& extension : HDFormat::knownFileExtensionsMisconstruedAsVideoFiles()) {
    std::string lower = extension;
    // Lower case serves the comparison only; the entry keeps the extension's own spelling. The
    // unsigned char parameter matters because tolower is undefined for negative values.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (lower == "r3d") continue;
    entries.emplace_back(platform::Dictionary{{kCT5PreferencesInvalidExtensionKey, extension}});
  }
  return entries;
}

platform::Dictionary CT5Preferences::fileBrowserFavoritesEntryWithDisplayName(const std::string& name,
                                                                              const std::string& path) {
  return {{"path", path}, {"moniker", name}};
}

platform::Dictionary CT5Preferences::bootDriveFavoritesEntry() {
  // The volume that holds the home folder, named by its mount point (the
  // device's name for the root file system).
  std::string name = "/";
  // A home on a volume mounted at /data gives the name "data". If the mount point is "/", which
  // has no last component to show, a device such as /dev/sda2 gives "sda2". When no mount is found
  // the name stays "/".
  if (const auto mount = platform::MountHoldingPath(HomeFolder().empty() ? "/" : HomeFolder())) {
    name = mount->mountPoint == "/" ? LastPathComponent(mount->device) : LastPathComponent(mount->mountPoint);
    if (name.empty()) name = "/";
  }
  return fileBrowserFavoritesEntryWithDisplayName(name, "/");
}

std::string CT5Preferences::videosFolder() {
  const std::string home = HomeFolder();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty XDG_CONFIG_HOME counts as unset, and the .config folder in the home is used.
  const std::string settings = (config && *config ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
  std::ifstream in(settings);
  std::string line;
  while (std::getline(in, line)) {
    const std::string prefix = "XDG_VIDEOS_DIR=\"";
    // The prefix test comes first and also rejects empty lines, on which back() would be
    // undefined.
    if (line.rfind(prefix, 0) != 0 || line.back() != '"') continue;
    std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    // With the home at /home/user, "$HOME/Films" loses its first five characters and becomes
    // "/home/user/Films".
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    // Relative paths and the home folder itself are passed over, and reading goes on. The first
    // line that qualifies wins.
    if (!value.empty() && value.front() == '/' && value != home) return value;
  }
  // The XDG default when the user's folders are not configured.
  return home + "/Videos";
}

platform::Array CT5Preferences::defaultFileBrowserFavorites() {
  platform::Array favorites{bootDriveFavoritesEntry()};
  const std::string home = HomeFolder();
  for (const std::string& folder : {home, videosFolder()}) {
    // videosFolder returns a path without checking that it exists, so the check is made here.
    if (platform::Exists(folder))
      favorites.emplace_back(fileBrowserFavoritesEntryWithDisplayName(LastPathComponent(folder), folder));
  }
  return favorites;
}

platform::Dictionary CT5Preferences::defaultPreferences() {
  const platform::TimeInterval now = platform::TimeIntervalSinceReferenceDate();
  // hardware_concurrency may return 0 when the count is unknown; the floor of 1 keeps the default
  // number of concurrent transcodes usable.
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  platform::Dictionary defaults;
  defaults.set(kCT5PredefinedPresetsDataKey, CT5PresetManager::defaultPresetListArchive(true));
  defaults.set(kCT5UserDefinedPresetsDataKey, CT5PresetManager::defaultPresetListArchive(false));
  defaults.set(kCT5SelectedQueueViewIndex, int64_t(0));
  defaults.set(kCT5SelectedQueueViewTypeIndex, int64_t(0));
  defaults.set(kCT5PredefinedPresetsHidden, false);
  defaults.set(kCT5UserDefinedPresetsHidden, false);
  defaults.set("leftPaneWidth", int32_t(225));
  defaults.set(kVDNFileExtensionsToIgnore, invalidFileExtensionDictionaries());
  defaults.set(kCT5MaximumConcurrentTranscodesKey, uint64_t(processors));
  defaults.set(kCT5CropAnchorIndex, int32_t(4));
  defaults.set("colorLUTDictionaries", platform::Array{});
  defaults.set("mainQueuePosterWidth", int32_t(200));
  defaults.set("mainQueuePosterHeight", int32_t(113));
  // With index 2, the processing rule at the end of this file answers true for every discovery
  // type until the setting is changed.
  defaults.set("automaticProcessingSelectionIndex", int32_t(2));
  defaults.set("secondsBetweenWatchFolderSearches", int32_t(20));
  defaults.set("mergeVolumesPref", false);
  defaults.set("mergeSpanPref", true);
  defaults.set("outputMergeOnlyPref", true);
  defaults.set("favoritesList", defaultFileBrowserFavorites());
  defaults.set("favoritesIsExpanded", true);
  defaults.set("devicesIsExpanded", true);
  defaults.set("preferencesTabIndex", int32_t(1));
  defaults.set("logsTabIndex", int32_t(0));
  defaults.set("lastXDaysDateValue", int32_t(10));
  // Both ends of the range use the single time read above, so they start out exactly equal.
  defaults.set("logsDateRangeStartValue", platform::Value::date(now));
  defaults.set("logsDateRangeEndValue", platform::Value::date(now));
  defaults.set("sortPresetsAlphabetically", true);
  defaults.set("sortPresetsByEnabled", false);
  defaults.set("cachedCoreDataVersion", int32_t(-1));
  defaults.set("progressiveClearCompletedItems", false);
  defaults.set("progressiveClearCompletedItemsValue", int32_t(50));
  return defaults;
}

// Registration comes first, so a user without a LUT list gets the empty default, and nothing is
// then written.
void CT5RegisterDefaultCT5Preferences(platform::UserDefaults& defaults) {
  defaults.registerDefaults(CT5Preferences::defaultPreferences());
  const platform::Array entries = defaults.arrayForKey("colorLUTDictionaries");
  platform::Array kept;
  for (const auto& entry : entries) {
    const platform::Dictionary* dictionary = entry.ifDictionary();
    const platform::Value* path = dictionary ? dictionary->find("path") : nullptr;
    // An entry stays only if it is a dictionary whose "path" is a string naming an existing file;
    // malformed entries go the same way as missing files. The order of the tests guards each
    // pointer before its use.
    if (path && path->isString() && platform::Exists(path->stringValue())) kept.push_back(entry);
  }
  // The kept entries are a subset in the same order, so comparing sizes is enough to detect a
  // change: three entries with one file gone give 2 against 3, and the list is rewritten.
  if (kept.size() != entries.size()) defaults.setArray(kept, "colorLUTDictionaries");
}

// With the registered defaults this gives 200 by 113.
platform::Size CT5MainQueuePosterDimensions(const platform::UserDefaults& defaults) {
  return platform::SizeMake(defaults.floatForKey("mainQueuePosterWidth"),
                            defaults.floatForKey("mainQueuePosterHeight"));
}

bool CT5BypassConfigurationForMediaFilesDiscoveredWithType(const platform::UserDefaults& defaults,
                                                           int64_t discoveryType) {
  // Read as an object so that a value that is not a number can be told apart and answered with
  // false.
  const platform::Value value = defaults.objectForKey("automaticProcessingSelectionIndex");
  if (!value.isNumber()) return false;
  const int64_t index = value.integerValue();
  // Index 2 is true for any type. Index 1 is true for type 2 and false for type 1. Other indexes,
  // such as 0, are false throughout.
  return index == 2 || (index == 1 && discoveryType == 2);
}
