/*
 * Keeps the application's video presets in two lists, built-in and user-defined, and drives the
 * watch-folder scans that depend on them. Loading merges the stored lists with the built-ins made
 * in code. Later additions, copies, imports and removals change the user list under mutex_ and
 * write it to the user defaults once the lock is released. The problem check looks at active
 * presets and gathers its alerts for the main queue. Watching runs as a chain on a serial queue: a
 * scan hands folders to a handler, the reported end of that analysis schedules a delayed new scan,
 * and a period counter under watchMutex_ cuts off chains left from an earlier start.
 */
#include "app/control/CT5PresetManager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <strings.h>
#include <utility>

#include "app/control/CT5Preferences.h"
#include "app/control/CT5PresetMediaEncodingOptions.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/file_placement.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/media/export_session.h"
#include "platform/media/media_settings.h"

namespace {

using platform::Array;
using platform::Value;

// A preset file is a few kilobytes; anything far larger is not one.
constexpr off_t kMaximumPresetFileBytes = 16 * 1024 * 1024;

// Case-insensitive order of the platform's localized comparison, for the
// names users give their presets.
int CompareNames(const std::string& a, const std::string& b) {
  // Names that differ only in case fall back to a byte comparison, so "Proxy" and "proxy" still
  // have a fixed order and only identical names compare as equal.
  const int folded = ::strcasecmp(a.c_str(), b.c_str());
  return folded != 0 ? folded : a.compare(b);
}

platform::Data ArchiveOfList(const CT5PresetList& list) {
  Array array;
  for (const auto& preset : list) array.push_back(Value(preset));
  return platform::KeyedArchiver::archivedDataWithRootObject(Value(std::move(array)));
}

// The presets of a stored list; nullopt when the data is not a list archive.
std::optional<CT5PresetList> ListOfArchive(const platform::Data& data) {
  // The root must be an array. An archived empty list gives an empty result rather than nullopt,
  // and load relies on that difference to keep aside only data it could not read.
  const Value root = platform::KeyedUnarchiver::unarchivedObjectOfClasses({"NSArray"}, data);
  if (!root.isArray()) return std::nullopt;
  CT5PresetList list;
  for (const Value& member : root.arrayValue()) {
    // Members of another class are skipped, so one foreign entry does not cost the user the rest
    // of the list.
    if (auto preset = member.objectAs<CT5Preset>()) list.push_back(std::move(preset));
  }
  return list;
}

// %f prints six decimals: 12.5 seconds gives "Preset-12.500000". Two calls within the same
// microsecond give the same text, which is why assignIdentifiersLocked checks the result and tries
// again.
std::string IdentifierText(platform::TimeInterval seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "Preset-%f", seconds);
  return text;
}

// Common base of the H.264 built-ins. IPhoneSettings starts from it and then overrides
// acceleration, frame size and profile, so a change here reaches those presets too.
CT5FixedOptionsSettings H264Settings() {
  CT5FixedOptionsSettings settings;
  settings.videoCodec = platform::kAVVideoCodecH264;
  settings.videoCodecCode = CT5FourCharCode("avc1");
  settings.convertedPixelFormat = settings.decodedPixelFormat = CT5FourCharCode("2vuy");
  settings.gpuAcceleration = true;
  settings.halfStepConversion = true;
  settings.audio = CT5FixedOptionsSettings::Audio{CT5FourCharCode("aac "), 48000, 96000, 2};
  return settings;
}

std::shared_ptr<CT5Preset> BuiltIn(const char* moniker, const char* presetId, const char* codecId,
                                   const CT5FixedOptionsSettings& settings, uint64_t restrictToFrameRate = 0) {
  auto preset = CT5Preset::predefinedPresetWithMoniker(moniker, CT5Preset::fixedConversionOptions(settings), codecId,
                                                       restrictToFrameRate);
  // The identifier is a constant in code, not one made from the clock, because load matches stored
  // presets to built-ins by it. Changing one makes a stored copy look unknown, and load then moves
  // it to the user's list and adds the built-in anew.
  preset->setPresetId(std::string(presetId));
  return preset;
}

// A null profile leaves the default videoProfile of the settings in place.
CT5FixedOptionsSettings IPhoneSettings(const char* profile, uint64_t width, uint64_t height) {
  CT5FixedOptionsSettings settings = H264Settings();
  settings.gpuAcceleration = false;
  settings.desiredWidth = width;
  settings.desiredHeight = height;
  if (profile) settings.videoProfile = profile;
  return settings;
}

}  // namespace

// --- creation and loading ---

CT5PresetManager::CT5PresetManager(std::shared_ptr<platform::UserDefaults> defaults)
    : defaults_(std::move(defaults)),
      watchFolderCorral_(platform::DispatchQueue::serial("watch folder corral")),
      delayQueue_(platform::DispatchQueue::serial("delay queue")) {}

CT5PresetManager::~CT5PresetManager() = default;

std::shared_ptr<CT5PresetManager> CT5PresetManager::sharedInstance() {
  // A static local is initialized once even when several threads arrive together, so the stored
  // lists are loaded a single time for the shared manager.
  static const std::shared_ptr<CT5PresetManager> instance = managerWithDefaults(platform::UserDefaults::standard());
  return instance;
}

std::shared_ptr<CT5PresetManager> CT5PresetManager::managerWithDefaults(
    std::shared_ptr<platform::UserDefaults> defaults) {
  // The archive classes must be registered before load, which unarchives presets.
  CT5Preset::registerArchiveClasses();
  // Loading is a separate step after make_shared. The watch and alert code calls weak_from_this,
  // which needs the manager to be owned by a shared_ptr.
  auto manager = std::make_shared<CT5PresetManager>(std::move(defaults));
  manager->load();
  return manager;
}

// Archive of a default list: empty for user presets, one placeholder for predefined ones. The
// placeholder has no codec, so load drops it and fills the list from the built-ins.
platform::Data CT5PresetManager::defaultPresetListArchive(bool predefined) {
  CT5Preset::registerArchiveClasses();
  if (!predefined) return ArchiveOfList({});
  auto placeholder = std::make_shared<CT5Preset>();  // "Preset", inactive, no codec
  return ArchiveOfList({placeholder});
}

// Fills both lists from the defaults. Stored presets without a codec are dropped, stored versions
// of built-ins win over the ones from code, missing built-ins are appended, and stored predefined
// presets that are no longer built in move to the user's list.
void CT5PresetManager::load() {
  // A list that cannot be read is kept aside under a second key before the
  // manager goes on without it, so that a later write loses nothing.
  auto read = [&](const char* key) -> std::optional<CT5PresetList> {
    const platform::Data data = defaults_->dataForKey(key);
    // No data under the key is the normal first start, not an error, so nothing is logged or kept
    // aside.
    if (data.empty()) return std::nullopt;
    auto list = ListOfArchive(data);
    if (!list) {
      platform::Log("The stored preset list %s cannot be read; it is kept as %s-unreadable", key, key);
      defaults_->setData(data, std::string(key) + "-unreadable");
    }
    return list;
  };
  // A missing or unreadable predefined list counts as an empty one, so the
  // built-in presets are there at every start.
  const CT5PresetList storedStandard = read(kCT5PredefinedPresetsDataKey).value_or(CT5PresetList{});
  const std::optional<CT5PresetList> storedUser = read(kCT5UserDefinedPresetsDataKey);

  // A unique_lock because it has to be released before the writes at the end: they fetch the lists
  // through getters that lock mutex_ themselves.
  std::unique_lock lock(mutex_);
  const CT5PresetList builtIns = builtInPresets();
  CT5PresetList toMove;
  for (const auto& stored : storedStandard) {
    if (!stored->selectedVideoCodecId()) continue;
    standardPresets_.push_back(stored);
    const auto id = stored->presetId();
    // A stored preset without an identifier matches no built-in and is therefore moved to the
    // user's list.
    const bool known = std::any_of(builtIns.begin(), builtIns.end(),
                                   [&](const auto& builtIn) { return id && builtIn->presetId() == id; });
    if (!known) toMove.push_back(stored);
  }
  for (const auto& builtIn : builtIns) {
    // Only built-ins whose identifier is not stored yet are added, so the user's stored state of a
    // built-in, such as its active flag, is not replaced by the version from code.
    const bool stored = std::any_of(standardPresets_.begin(), standardPresets_.end(),
                                    [&](const auto& preset) { return preset->presetId() == builtIn->presetId(); });
    if (!stored) standardPresets_.push_back(builtIn);
  }
  if (storedUser) {
    for (const auto& preset : *storedUser) {
      if (preset->selectedVideoCodecId()) userDefinedPresets_.push_back(preset);
    }
  }
  if (!toMove.empty()) {
    for (const auto& preset : toMove) {
      // The originals leave the standard list before the copies are made. Otherwise a preset
      // "Clip" would find its own name taken and arrive in the user's list as "Clip-2".
      standardPresets_.erase(std::find(standardPresets_.begin(), standardPresets_.end(), preset));
    }
    addCopiesLocked(toMove);
  }
  // Sorting by name wins when both defaults are set; with neither, sortType_ keeps its initial
  // value.
  if (defaults_->boolForKey("sortPresetsAlphabetically")) {
    sortType_ = kCT5PresetSortByName;
  } else if (defaults_->boolForKey("sortPresetsByEnabled")) {
    sortType_ = kCT5PresetSortByEnabled;
  }
  sortLocked(standardPresets_, sortType_, true);
  sortLocked(userDefinedPresets_, sortType_, true);
  // Every loaded user preset gets a new identifier in place of its stored one, so these
  // identifiers do not last from one start to the next and must not be kept as lasting references.
  assignIdentifiersLocked(userDefinedPresets_);
  lock.unlock();
  if (!toMove.empty()) {
    // The copies are stored before the originals leave the predefined list. An interruption
    // between the two writes leaves a preset in both lists rather than in neither.
    writeUserDefinedPresetsToDisk();
    // The moved presets leave the stored predefined list as well, so a start
    // that ends without writing all presets does not move them a second time.
    writeStandardPresetsToDisk();
  }
}

// --- built-in presets ---

std::shared_ptr<CT5Preset> CT5PresetManager::h264Preset() {
  return BuiltIn("H.264", "H264Preset000001", kCT5H264Id, H264Settings());
}

std::shared_ptr<CT5Preset> CT5PresetManager::iPhone6Thru7() {
  auto preset =
      BuiltIn("iPhone 6+", "iPhone6Thru700001", kCT5H264Id, IPhoneSettings("H264_High_4_2", 1920, 1080), 0x4001E);
  // Set on the preset itself, after BuiltIn, because it is not part of the fixed options settings.
  // A user's copy goes through removePredefinedRestrictions in addCopiesLocked.
  preset->setRestrictFrameDimensions(true);
  return preset;
}

std::shared_ptr<CT5Preset> CT5PresetManager::iPad2_And_3Preset() {
  auto preset =
      BuiltIn("iPad 2 & 3", "iPad3Preset00003", kCT5H264Id, IPhoneSettings("H264_High_4_1", 1920, 1080), 0x4001E);
  preset->setRestrictFrameDimensions(true);
  return preset;
}

std::shared_ptr<CT5Preset> CT5PresetManager::iPad1Preset() {
  auto preset = BuiltIn("iPad 1", "iPad1Preset00001", kCT5H264Id, IPhoneSettings("H264_High_4_1", 1280, 720), 0x4001E);
  preset->setRestrictFrameDimensions(true);
  return preset;
}

std::shared_ptr<CT5Preset> CT5PresetManager::fourKToProRes4444Preset() {
  // Starts from default settings instead of H264Settings, so audio and half-step conversion keep
  // their defaults here.
  CT5FixedOptionsSettings settings;
  settings.videoCodec = platform::kAVVideoCodecAppleProRes4444;
  settings.videoCodecCode = CT5FourCharCode("ap4h");
  settings.convertedPixelFormat = settings.decodedPixelFormat = CT5FourCharCode("y416");
  settings.gpuAcceleration = true;
  settings.maintainBitDepth = true;
  settings.desiredOutputBitDepth = 16;
  settings.desiredWidth = 1920;
  settings.desiredHeight = 1080;
  return BuiltIn("4K to ProRes4444", "4KTo4444_00001", kCT5ProRes4444Id, settings);
}

std::shared_ptr<CT5Preset> CT5PresetManager::proRes422Preset() {
  CT5FixedOptionsSettings settings;
  settings.videoCodec = platform::kAVVideoCodecAppleProRes422;
  settings.videoCodecCode = CT5FourCharCode("apcn");
  settings.convertedPixelFormat = settings.decodedPixelFormat = CT5FourCharCode("2vuy");
  settings.gpuAcceleration = true;
  return BuiltIn("ProRes 422", "ProRes4220000001", kCT5ProRes422Id, settings);
}

std::shared_ptr<CT5Preset> CT5PresetManager::dunmerrowPostPreset() {
  // The null profile means that only the frame size and the acceleration differ from the H.264
  // base settings.
  auto preset = BuiltIn("Dunmerrow Post", "DWPPreset0000002", kCT5H264Id, IPhoneSettings(nullptr, 640, 480), 0x4001E);
  preset->setLogSourceChecksumTypes(2);
  return preset;
}

// Makes new objects on each call. To ask whether a managed preset is a built-in, use
// presetIsPredefined on the managed object, since these results never compare equal to it by
// pointer.
CT5PresetList CT5PresetManager::builtInPresets() {
  return {h264Preset(),      iPhone6Thru7(),       iPad2_And_3Preset(), iPad1Preset(), fourKToProRes4444Preset(),
          proRes422Preset(), dunmerrowPostPreset()};
}

// --- lists ---

CT5PresetList CT5PresetManager::standardPresets() const {
  std::lock_guard lock(mutex_);
  // The list is copied but the presets in it are shared: changing the returned list does not
  // affect the manager, while changing a preset does.
  return standardPresets_;
}

CT5PresetList CT5PresetManager::userDefinedPresets() const {
  std::lock_guard lock(mutex_);
  return userDefinedPresets_;
}

// Both lists are copied under one lock, so a preset moving between states is not seen halfway.
// Standard presets come first.
CT5PresetList CT5PresetManager::allPresets() const {
  std::lock_guard lock(mutex_);
  CT5PresetList all = standardPresets_;
  all.insert(all.end(), userDefinedPresets_.begin(), userDefinedPresets_.end());
  return all;
}

// Returns nullopt when there are no presets at all and an empty list when there are some but none
// is active. Callers here treat the two alike through value_or.
std::optional<CT5PresetList> CT5PresetManager::activePresets() const {
  const CT5PresetList all = allPresets();
  if (all.empty()) return std::nullopt;
  CT5PresetList active;
  std::copy_if(all.begin(), all.end(), std::back_inserter(active), [](const auto& p) { return p->active(); });
  return active;
}

void CT5PresetManager::enumeratePresets(
    const std::function<void(const std::shared_ptr<CT5Preset>&, bool* stop)>& block) const {
  // Works on a snapshot taken before the first call, so the block runs without mutex_ and may add
  // or remove presets without disturbing the loop.
  enumeratePresetsWithArray(allPresets(), block);
}

void CT5PresetManager::enumeratePresetsWithArray(
    const CT5PresetList& presets, const std::function<void(const std::shared_ptr<CT5Preset>&, bool* stop)>& block) {
  if (!block) return;
  bool stop = false;
  for (const auto& preset : presets) {
    block(preset, &stop);
    // The flag is read after the block returns, so the preset that sets it has already been
    // handled.
    if (stop) break;
  }
}

bool CT5PresetManager::presetIsPredefined(const std::shared_ptr<CT5Preset>& preset) const {
  if (!preset) return false;
  std::lock_guard lock(mutex_);
  // Compares pointers, not contents or identifiers: a copy of a built-in preset is not predefined.
  return std::find(standardPresets_.begin(), standardPresets_.end(), preset) != standardPresets_.end();
}

std::string CT5PresetManager::uniqeNameForDesiredPresetMoniker(const std::string& moniker) const {
  std::lock_guard lock(mutex_);
  return uniqueNameLocked(moniker);
}

// The caller holds mutex_. Names are compared exactly, including case, across both lists. With
// "Preset" and "Preset-2" taken, the counter passes 2 and returns "Preset-3". The suffix goes onto
// the whole given name, so a taken "Clip-2" becomes "Clip-2-2".
std::string CT5PresetManager::uniqueNameLocked(const std::string& moniker) const {
  auto taken = [&](const std::string& name) {
    auto named = [&](const auto& preset) { return preset->moniker() == name; };
    return std::any_of(standardPresets_.begin(), standardPresets_.end(), named) ||
           std::any_of(userDefinedPresets_.begin(), userDefinedPresets_.end(), named);
  };
  if (!taken(moniker)) return moniker;
  for (uint64_t counter = 2;; ++counter) {
    std::string name = moniker + "-" + std::to_string(counter);
    if (!taken(name)) return name;
  }
}

void CT5PresetManager::assignUniquePresetIdentifierToPresetsInList(const CT5PresetList& presets) {
  std::lock_guard lock(mutex_);
  assignIdentifiersLocked(presets);
}

// Replaces the identifier of each given preset, even one that already has one. The caller holds
// mutex_, and the given list must not contain null.
void CT5PresetManager::assignIdentifiersLocked(const CT5PresetList& presets) {
  std::vector<std::string> taken;
  // The given presets are included because they may not be in either list yet. Their old
  // identifiers count as taken as well, so none is handed out again in this call.
  for (const CT5PresetList* list : {&std::as_const(standardPresets_), &std::as_const(userDefinedPresets_), &presets}) {
    for (const auto& preset : *list) {
      if (auto id = preset->presetId()) taken.push_back(*id);
    }
  }
  for (const auto& preset : presets) {
    std::string id;
    // The loop ends when the clock has moved on far enough to change the sixth decimal. Presets
    // handled in quick succession may go round it several times.
    do {
      id = IdentifierText(platform::TimeIntervalSinceReferenceDate());
    } while (std::find(taken.begin(), taken.end(), id) != taken.end());
    preset->setPresetId(id);
    taken.push_back(id);
  }
}

void CT5PresetManager::addNewUserDefinedPreset() {
  {
    std::lock_guard lock(mutex_);
    // The name is chosen before the preset joins the list; afterwards it would find itself and be
    // given a counter.
    auto preset = CT5Preset::presetWithMoniker(uniqueNameLocked("Preset"));
    assignIdentifiersLocked({preset});
    userDefinedPresets_.push_back(preset);
    sortLocked(userDefinedPresets_, sortType_, true);
  }
  writeUserDefinedPresetsToDisk();
}

void CT5PresetManager::copyPresetAndAddToUserDefinedPresets(const std::shared_ptr<CT5Preset>& preset) {
  // A null preset returns without writing anything.
  if (preset) copyListOfPresetsAndAddToUserDefinedPresets({preset});
}

void CT5PresetManager::copyListOfPresetsAndAddToUserDefinedPresets(const CT5PresetList& presets) {
  {
    std::lock_guard lock(mutex_);
    addCopiesLocked(presets);
  }
  // Written after the block has released mutex_, because the write reads the list through a getter
  // that locks it again.
  writeUserDefinedPresetsToDisk();
}

// The caller holds mutex_ and writes the list afterwards. The originals are left untouched.
void CT5PresetManager::addCopiesLocked(const CT5PresetList& presets) {
  for (const auto& preset : presets) {
    if (!preset) continue;
    auto copy = preset->copy();
    // Each copy joins the list before the next is named, so two presets called "Proxy" in one call
    // get different names: with "Proxy" already managed, they become "Proxy-2" and "Proxy-3".
    copy->setMoniker(uniqueNameLocked(preset->moniker()));
    copy->removePredefinedRestrictions();
    assignIdentifiersLocked({copy});
    userDefinedPresets_.push_back(copy);
  }
  sortLocked(userDefinedPresets_, sortType_, true);
}

void CT5PresetManager::removePresets(const CT5PresetList& presets) {
  {
    std::lock_guard lock(mutex_);
    // Matches by pointer and looks only at the user's list, so built-in presets in the argument
    // are ignored and stay.
    std::erase_if(userDefinedPresets_, [&](const auto& preset) {
      return std::find(presets.begin(), presets.end(), preset) != presets.end();
    });
  }
  writeUserDefinedPresetsToDisk();
}

// --- sorting ---

CT5PresetSortType CT5PresetManager::sortType() const {
  std::lock_guard lock(mutex_);
  return sortType_;
}

bool CT5PresetManager::currentSortIsAscending() const {
  std::lock_guard lock(mutex_);
  return currentSortIsAscending_;
}

// The caller holds mutex_. Sort types other than name and enabled leave the order as it is.
void CT5PresetManager::sortLocked(CT5PresetList& list, CT5PresetSortType type, bool ascending) const {
  if (type == kCT5PresetSortByName) {
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
      const int order = CompareNames(a->moniker(), b->moniker());
      // Descending swaps the test instead of negating it. Equal names must give false both ways,
      // as std::stable_sort requires a strict ordering.
      return ascending ? order < 0 : order > 0;
    });
  } else if (type == kCT5PresetSortByEnabled) {
    // Ascending puts enabled presets first; names are always A to Z.
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) {
      if (a->active() != b->active()) return ascending ? a->active() : b->active();
      return CompareNames(a->moniker(), b->moniker()) < 0;
    });
  }
}

// Choosing the current type again reverses the direction; choosing another one starts ascending.
// Picking "by name" twice from another type gives A to Z, then Z to A. Only the order in memory
// changes here; nothing is written.
void CT5PresetManager::sortPresetsWithSortType(CT5PresetSortType type) {
  std::lock_guard lock(mutex_);
  if (type == sortType_) {
    currentSortIsAscending_ = !currentSortIsAscending_;
  } else {
    sortType_ = type;
    currentSortIsAscending_ = true;
  }
  sortLocked(standardPresets_, sortType_, currentSortIsAscending_);
  sortLocked(userDefinedPresets_, sortType_, currentSortIsAscending_);
}

void CT5PresetManager::sortListBasedOnCurrentSortType(CT5PresetList& list) const {
  sortListBasedOnCurrentSortType(list, true);
}

// Sorts a list owned by the caller. The lock protects the manager's sort type, not that list, and
// the manager's own direction is not used.
void CT5PresetManager::sortListBasedOnCurrentSortType(CT5PresetList& list, bool ascending) const {
  std::lock_guard lock(mutex_);
  sortLocked(list, sortType_, ascending);
}

// --- storage ---

void CT5PresetManager::writeList(const CT5PresetList& list, const char* key) {
  // Replaces the whole stored list under the key. It takes a copied list and needs no lock, so
  // archiving does not hold up other users of the presets.
  defaults_->setData(ArchiveOfList(list), key);
  defaults_->synchronize();
}

void CT5PresetManager::writeStandardPresetsToDisk() { writeList(standardPresets(), kCT5PredefinedPresetsDataKey); }

void CT5PresetManager::writeUserDefinedPresetsToDisk() {
  writeList(userDefinedPresets(), kCT5UserDefinedPresetsDataKey);
}

void CT5PresetManager::writeAllPresetsToDisk() {
  writeStandardPresetsToDisk();
  writeUserDefinedPresetsToDisk();
  // Posted once, after both lists are stored. The single-list writers do not post it, so observers
  // do not hear of an added or removed preset through this notification.
  platform::NotificationCenter::defaultCenter()->postNotificationName(kCT5PresetsWrittenToDiskNotification);
}

// --- export and import ---

std::string CT5PresetManager::presetFileNameForMoniker(const std::string& moniker) {
  std::string name;
  // Makes a name that stays within the export folder. Separators and null bytes become "_", and
  // each pair of dots becomes "__", while a single dot stays: "a/b" gives "a_b", "v1.2" is
  // unchanged and "..." gives "__.".
  for (size_t i = 0; i < moniker.size(); ++i) {
    const char c = moniker[i];
    if (c == '/' || c == '\\' || c == '\0') {
      name.push_back('_');
    } else if (c == '.' && i + 1 < moniker.size() && moniker[i + 1] == '.') {
      name.append("__");
      ++i;
    } else {
      name.push_back(c);
    }
  }
  // Room for "-<counter>.vardelunePreset" within a file name's 255 bytes,
  // cut at a character boundary.
  constexpr size_t kMaximumStemBytes = 200;
  if (name.size() > kMaximumStemBytes) {
    // name[cut] is the first byte to be dropped. If it is a UTF-8 continuation byte, the cut moves
    // back to the character's first byte: a three-byte character at bytes 199 to 201 moves the cut
    // from 200 to 199 and is dropped whole.
    size_t cut = kMaximumStemBytes;
    while (cut > 0 && (uint8_t(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  // Only an empty moniker gives an empty name here, and a file still needs a stem.
  return name.empty() ? std::string("Preset") : name;
}

// Writes one file per preset. A preset that cannot be archived or written is passed over and the
// others are still exported.
void CT5PresetManager::exportPresets(const CT5PresetList& presets, const platform::URL& directory) {
  if (!directory.isValid()) return;
  for (const auto& preset : presets) {
    if (!preset) continue;
    // Local resources are removed from a copy, so the managed preset keeps its own.
    auto copy = preset->copy();
    copy->removeLocalResources();
    const platform::Data archive = platform::KeyedArchiver::archivedDataWithRootObject(Value(copy));
    if (archive.empty()) continue;
    const std::string stem = presetFileNameForMoniker(copy->moniker());
    // Attempt 0 gives the plain name and later ones add their number, such as "Proxy-2" plus the
    // extension for attempt 2. Exclusive creation keeps an existing file from being overwritten.
    auto name = [&](int attempt) {
      return attempt == 0 ? stem + "." + kCT5PresetFileExtension
                          : stem + "-" + std::to_string(attempt) + "." + kCT5PresetFileExtension;
    };
    if (!platform::WriteNewFileExclusively(directory.path(), name, archive.data(), archive.size())) {
      platform::Log("Preset \"%s\" could not be exported", copy->moniker().c_str());
    }
  }
}

// Returns true only when a preset was added to the user's list. The cheap checks of type,
// extension and size come before the file is read.
bool CT5PresetManager::importPresetAtURL(const platform::URL& url) {
  const std::string& path = url.path();
  struct stat info {};
  // stat follows symbolic links, so a link to a regular file is accepted, while folders and
  // devices are refused.
  if (!url.isValid() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (::strcasecmp(url.pathExtension().c_str(), kCT5PresetFileExtension) != 0) return false;
  // Checked before reading, because the whole file is loaded into memory. A file of exactly 16 MiB
  // still passes.
  if (info.st_size > kMaximumPresetFileBytes) {
    platform::Log("Preset file %s is too large to be a preset", path.c_str());
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  const platform::Data data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that could not be opened has its fail bit set by the constructor and is refused here.
  if (!file.good() && !file.eof()) return false;
  CT5Preset::registerArchiveClasses();
  const auto preset = platform::KeyedUnarchiver::unarchivedObjectOfClass<CT5Preset>("CT5Preset", data);
  if (!preset) return false;
  // A preset is known to the user by its name. The identifier cannot be
  // asked for: exported presets carry none, and the copy gets a new one.
  if (preset->moniker().find_first_not_of(" \t\r\n") == std::string::npos) {
    platform::Log("Preset file %s holds a preset without a name; it is not imported", path.c_str());
    return false;
  }
  // Folders, the watermark image and the LUT of another computer are not
  // taken over: the user chooses this computer's own.
  preset->removeLocalResources();
  // The import goes the same way as a copy inside the application, so a name already in use gets a
  // counter, and the list is sorted and written.
  copyPresetAndAddToUserDefinedPresets(preset);
  return true;
}

// --- problem check ---

std::vector<CT5PresetProblem> CT5PresetManager::problemsOfManagedPresets(CT5PresetProblemMask mask,
                                                                         CT5PresetList* presetsAtFault) const {
  std::vector<CT5PresetProblem> problems;
  CT5PresetList atFault;
  // Problems are merged by their text and presets by pointer, each kept in the order found. The
  // first preset at fault is the one later handed to the presenter.
  auto add = [&](std::string problem, std::string solution, const std::shared_ptr<CT5Preset>& preset) {
    const bool known =
        std::any_of(problems.begin(), problems.end(), [&](const auto& p) { return p.problem == problem; });
    if (!known) problems.push_back({std::move(problem), std::move(solution)});
    if (preset && std::find(atFault.begin(), atFault.end(), preset) == atFault.end()) atFault.push_back(preset);
  };
  const CT5PresetList active = activePresets().value_or(CT5PresetList{});
  // Without an active preset the folder checks have nothing to examine and are skipped, so a mask
  // lacking kCT5PresetProblemNoActivePreset then reports no problem.
  if ((mask & kCT5PresetProblemNoActivePreset) && active.empty()) {
    add("No preset selected", "Activate at least one preset", nullptr);
  } else if (!active.empty()) {
    if (mask & kCT5PresetProblemOutputFolders) {
      for (const auto& preset : active) {
        const std::string name = preset->moniker();
        const auto paths = preset->activeOutputPaths();
        if (paths.empty()) {
          add("No active output folders selected in preset \"" + name + "\"",
              "Please specify at least one active output path in preset \"" + name + "\" or deactivate the preset",
              preset);
        }
        for (const std::string& path : paths) {
          if (!platform::IsFolder(path)) {
            add("Non-existent output folder in \"" + name + "\" at path " + path,
                "Please create the path or remove it from \"" + name + "\"", preset);
          }
        }
      }
    }
    if ((mask & kCT5PresetProblemNoWatchFolder) && numberOfActiveWatchFolders() < 1) {
      // No single preset is to blame for a missing watch folder, so none is added to the presets
      // at fault.
      add("No items to process",
          "Please specify at least one watch folder in an active preset or drag and drop items into the queue",
          nullptr);
    }
    if (mask & kCT5PresetProblemWatchFoldersExist) {
      for (const auto& preset : active) {
        const std::string name = preset->moniker();
        for (const std::string& path : preset->activeWatchFolders()) {
          if (!platform::IsFolder(path)) {
            add("Non-existent watch folder in \"" + name + "\" at path " + path,
                "Please create the path or remove it from \"" + name + "\"", preset);
          }
        }
      }
    }
  }
  // The output list is replaced, not extended, and callers that do not need it may pass null.
  if (presetsAtFault) *presetsAtFault = std::move(atFault);
  return problems;
}

std::pair<std::string, std::string> CT5PresetManager::problemAlertText(const std::vector<CT5PresetProblem>& problems) {
  const bool one = problems.size() == 1;
  std::string message = std::string("The following ") + (one ? "problem" : "problems") +
                        " must be fixed before processing can begin:\n\n";
  for (const auto& problem : problems) {
    message += "Problem:\t" + problem.problem + "\n";
    message += "Solution:\t" + problem.solution + "\n\n";
  }
  return {one ? "Problem with a Preset" : "Preset Problems Exist", message};
}

void CT5PresetManager::setProblemPresenter(ProblemPresenter presenter) {
  std::lock_guard lock(mutex_);
  problemPresenter_ = std::move(presenter);
}

// Returns true only when the masked checks find nothing. With inform set, a problem is also shown:
// at once when no files are named, otherwise in one alert that collects the files refused over a
// short time. In both cases the caller gets false without waiting for the user.
bool CT5PresetManager::managedPresetsAreFreeOfProblems(CT5PresetProblemMask mask, bool inform,
                                                       const std::vector<std::string>& filesNotQueued) {
  CT5PresetList atFault;
  auto problems = problemsOfManagedPresets(mask, &atFault);
  if (problems.empty()) return true;
  if (!inform) return false;
  if (filesNotQueued.empty()) {
    ProblemPresenter presenter;
    {
      std::lock_guard lock(mutex_);
      // Copied under the lock and called later without it, so the presenter may call back into the
      // manager.
      presenter = problemPresenter_;
    }
    if (!presenter) return false;
    const auto [title, message] = problemAlertText(problems);
    const std::shared_ptr<CT5Preset> first = atFault.empty() ? nullptr : atFault.front();
    platform::DispatchQueue::main()->async(
        [presenter, title = title, message = message, first] { presenter(title, message, first); });
    return false;
  }
  bool gathering = false;
  {
    std::lock_guard lock(mutex_);
    if (!problemPresenter_) return false;
    // A pending alert means a timer is already running. Later calls add only their files; the
    // problems shown are those of the first call. Calls for a.mov, b.mov and a.mov again during
    // the wait give one alert naming the two files.
    if (pendingProblemAlert_) {
      gathering = true;
    } else {
      pendingProblemAlert_ = PendingProblemAlert{std::move(problems), atFault.empty() ? nullptr : atFault.front(), {}};
    }
    for (const auto& file : filesNotQueued) {
      auto& files = pendingProblemAlert_->filesNotQueued;
      if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
    }
  }
  // Only the call that created the pending alert goes on to start the timer, so there is one alert
  // per gathering period.
  if (gathering) return false;
  std::weak_ptr<CT5PresetManager> weak = weak_from_this();
  platform::DispatchQueue::main()->after(kProblemAlertGatheringSeconds, [weak] {
    const auto self = weak.lock();
    if (!self) return;
    ProblemPresenter presenter;
    std::optional<PendingProblemAlert> alert;
    {
      std::lock_guard lock(self->mutex_);
      presenter = self->problemPresenter_;
      // Taking the alert out under the lock also ends the gathering: a call arriving from now on
      // starts a new alert with its own timer.
      alert.swap(self->pendingProblemAlert_);
    }
    if (!presenter || !alert) return;
    auto [title, message] = problemAlertText(alert->problems);
    if (!alert->filesNotQueued.empty()) {
      const bool one = alert->filesNotQueued.size() == 1;
      message += one ? "The following file was not queued:\n\n" : "The following files were not queued:\n\n";
      for (const auto& file : alert->filesNotQueued) message += file + "\n";
    }
    presenter(title, message, alert->firstPresetAtFault);
  });
  return false;
}

// --- watch folders ---

int64_t CT5PresetManager::numberOfActiveWatchFolders() const {
  int64_t count = 0;
  for (const auto& preset : activePresets().value_or(CT5PresetList{})) {
    // A folder used by two active presets counts twice. That is enough for the check for at least
    // one; scan removes such duplicates itself.
    count += int64_t(preset->activeWatchFolders().size());
  }
  return count;
}

bool CT5PresetManager::activeWatchFolderAnalysis() const {
  // The watching state has its own mutex, apart from the one for the presets and handlers. No
  // method here holds both at once, so no locking order between them is needed.
  std::lock_guard lock(watchMutex_);
  return activeWatchFolderAnalysis_;
}

std::optional<platform::TimeInterval> CT5PresetManager::dateStartWatchingCommandReceived() const {
  std::lock_guard lock(watchMutex_);
  return dateStartWatchingCommandReceived_;
}

void CT5PresetManager::setWatchFolderAnalysisHandler(WatchFolderAnalysisHandler handler) {
  std::lock_guard lock(mutex_);
  watchFolderAnalysisHandler_ = std::move(handler);
}

void CT5PresetManager::addWatchStateObserver(std::function<void(bool active)> observer) {
  if (!observer) return;
  std::lock_guard lock(mutex_);
  watchStateObservers_.push_back(std::move(observer));
}

// Runs on watchFolderCorral_, whose serial order keeps starts and stops from overlapping.
void CT5PresetManager::setWatchingOnCorral(bool active) {
  bool changed = false;
  {
    std::lock_guard lock(watchMutex_);
    changed = activeWatchFolderAnalysis_ != active;
    activeWatchFolderAnalysis_ = active;
    if (active) {
      dateStartWatchingCommandReceived_ = platform::TimeIntervalSinceReferenceDate();
    } else {
      dateStartWatchingCommandReceived_.reset();
    }
    // Counts up even when the state stays the same. Starting again while already watching thus
    // makes a waiting delayed scan outdated, so two chains do not run side by side.
    ++watchPeriod_;
  }
  if (!changed) return;
  std::vector<std::function<void(bool)>> observers;
  {
    std::lock_guard lock(mutex_);
    // The observers are copied and then called without a lock, so they may query the manager. They
    // run on the corral queue and hear only of real changes.
    observers = watchStateObservers_;
  }
  for (const auto& observer : observers) observer(active);
}

void CT5PresetManager::commandCommencmentOfWatchFolderObservation() {
  if (!managedPresetsAreFreeOfProblems(kCT5PresetProblemOutputFolders | kCT5PresetProblemNoActivePreset |
                                           kCT5PresetProblemNoWatchFolder | kCT5PresetProblemWatchFoldersExist,
                                       true)) {
    return;
  }
  // Queued work holds a weak reference, so a waiting block does not keep the manager alive.
  std::weak_ptr<CT5PresetManager> weak = weak_from_this();
  watchFolderCorral_->async([weak] {
    if (auto self = weak.lock()) {
      // The start time is recorded before the scan, so that a discovery begun by this scan carries
      // a date no earlier than it and counts as fresh.
      self->setWatchingOnCorral(true);
      self->scan();
    }
  });
}

// The stop waits its turn behind work already on the queue. A delayed scan still waiting
// afterwards finds the watching off and the period changed, and ends.
void CT5PresetManager::ceaseWatchFolderObservation() {
  std::weak_ptr<CT5PresetManager> weak = weak_from_this();
  watchFolderCorral_->async([weak] {
    if (auto self = weak.lock()) self->setWatchingOnCorral(false);
  });
}

// Queues one scan without touching the watching state. The delayed chain uses it to get from
// delayQueue_ back to the corral.
void CT5PresetManager::analyzeActiveWatchFolders() {
  std::weak_ptr<CT5PresetManager> weak = weak_from_this();
  watchFolderCorral_->async([weak] {
    if (auto self = weak.lock()) self->scan();
  });
}

std::vector<std::string> CT5PresetManager::prunedWatchFolderPaths(std::vector<std::string> paths) {
  // Shorter paths come first because a parent's path is shorter than that of anything inside it.
  // Each path then needs checking only against those kept: /A/B, /AB and /A are sorted to /A, /AB,
  // /A/B, and /A and /AB remain.
  std::stable_sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
  std::vector<std::string> kept;
  for (const std::string& path : paths) {
    // /A holds /A/B but not /AB: folders are compared by whole components.
    const bool held = std::any_of(kept.begin(), kept.end(), [&](const std::string& folder) {
      return CT5PathIsWithinFolder(path, folder, false);
    });
    if (!held) kept.push_back(path);
  }
  return kept;
}

void CT5PresetManager::scan() {
  std::vector<std::string> paths;
  for (const auto& preset : activePresets().value_or(CT5PresetList{})) {
    for (const std::string& folder : preset->activeWatchFolders()) {
      if (std::find(paths.begin(), paths.end(), folder) == paths.end()) paths.push_back(folder);
    }
  }
  // No folder: no discovery, so nothing further is scheduled either.
  if (paths.empty()) return;
  WatchFolderAnalysisHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = watchFolderAnalysisHandler_;
  }
  // Called on the corral queue without a lock. The next scan is scheduled only once
  // analysisForWatchFolderPathsHasEnded is called for this one.
  if (handler) handler(prunedWatchFolderPaths(std::move(paths)), kCT5WatchFolderDiscoveryType);
}

// Continues the chain of scans: waits the configured number of seconds after an analysis has
// ended, then queues the next scan. The wait starts at the end, so a long analysis does not
// overlap the following one.
void CT5PresetManager::analysisForWatchFolderPathsHasEnded(const std::vector<std::string>&,
                                                           std::optional<platform::TimeInterval> dateAnalysisBegan) {
  std::weak_ptr<CT5PresetManager> weak = weak_from_this();
  watchFolderCorral_->async([weak, dateAnalysisBegan] {
    auto self = weak.lock();
    if (!self) return;
    // The end of a discovery begun before the latest start (or while off)
    // schedules nothing: the current period has its own chain of scans.
    if (dateAnalysisBegan && !self->watchTaskBeginningAtDateIsStillFresh(dateAnalysisBegan)) return;
    uint64_t period = 0;
    {
      std::lock_guard lock(self->watchMutex_);
      // Remembers the period in which the delay began. If watching stops and starts again during
      // the wait, the counter goes from, say, 3 to 5, and the delayed block holding 3 gives up
      // although watching is on.
      period = self->watchPeriod_;
    }
    const double seconds =
        double(std::max<int64_t>(0, self->defaults_->integerForKey(kCT5SecondsBetweenWatchFolderSearchesKey)));
    self->delayQueue_->after(seconds, [weak, period] {
      auto manager = weak.lock();
      if (!manager) return;
      {
        std::lock_guard lock(manager->watchMutex_);
        if (!manager->activeWatchFolderAnalysis_ || manager->watchPeriod_ != period) return;
      }
      manager->analyzeActiveWatchFolders();
    });
    platform::Log("See");
  });
}

// A discovery is fresh if watching is on and it began at or after the latest start: with a start
// at 100, one begun at 90 is stale and one begun at 100 or 120 is fresh. Without a date it counts
// as fresh, even while watching is off.
bool CT5PresetManager::watchTaskBeginningAtDateIsStillFresh(std::optional<platform::TimeInterval> date) const {
  if (!date) return true;
  std::lock_guard lock(watchMutex_);
  return activeWatchFolderAnalysis_ && dateStartWatchingCommandReceived_ && *dateStartWatchingCommandReceived_ <= *date;
}
