// The settings of the application that have registered defaults, and the
// three operations the application adds to its user defaults: registering
// those defaults (once per process, before the interface loads), the poster
// size of the main queue, and the automatic-processing rule. Registered
// defaults are answered for every key the user has not set and are never
// written, except the pruned colour LUT list.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/foundation/geometry.h"
#include "platform/foundation/user_defaults.h"
#include "platform/foundation/value.h"

inline constexpr const char* kCT5PredefinedPresetsDataKey = "kCT5PredefinedPresetsDataKey";
inline constexpr const char* kCT5UserDefinedPresetsDataKey = "kCT5UserDefinedPresetsDataKey";
inline constexpr const char* kCT5SelectedQueueViewIndex = "kCT5SelectedQueueViewIndex";
inline constexpr const char* kCT5SelectedQueueViewTypeIndex = "kCT5SelectedQueueViewTypeIndex";
inline constexpr const char* kCT5PredefinedPresetsHidden = "kCT5PredefinedPresetsHidden";
inline constexpr const char* kCT5UserDefinedPresetsHidden = "kCT5UserDefinedPresetsHidden";
inline constexpr const char* kVDNFileExtensionsToIgnore = "kVDNFileExtensionsToIgnore";
inline constexpr const char* kCT5MaximumConcurrentTranscodesKey = "kCT5MaximumConcurrentTranscodesKey";
inline constexpr const char* kCT5CropAnchorIndex = "kCT5CropAnchorIndex";
inline constexpr const char* kCT5PreferencesInvalidExtensionKey = "kCT5PreferencesInvalidExtensionKey";

class CT5Preferences {
 public:
  // Every registered default, in registration order, built anew each call.
  static platform::Dictionary defaultPreferences();
  // The extensions discovery ignores by default, without "r3d".
  static platform::Array invalidFileExtensionDictionaries();
  // The boot volume, the home folder and its videos folder when it exists.
  static platform::Array defaultFileBrowserFavorites();
  // {"path": "/", "moniker": the name of the volume holding the home folder}.
  static platform::Dictionary bootDriveFavoritesEntry();
  static platform::Dictionary fileBrowserFavoritesEntryWithDisplayName(const std::string& name,
                                                                       const std::string& path);
  // The user's videos folder: XDG_VIDEOS_DIR of the user's folder settings,
  // else "Movies" in the home folder.
  static std::string videosFolder();
};

// Registers the defaults, then drops colour LUT entries whose file is gone
// (the list is rewritten only when an entry was dropped).
void CT5RegisterDefaultCT5Preferences(platform::UserDefaults& defaults);
// "mainQueuePosterWidth" × "mainQueuePosterHeight", read as floats.
platform::Size CT5MainQueuePosterDimensions(const platform::UserDefaults& defaults);
// Whether newly analysed files of the discovery type go straight to processing.
bool CT5BypassConfigurationForMediaFilesDiscoveredWithType(const platform::UserDefaults& defaults,
                                                           int64_t discoveryType);
