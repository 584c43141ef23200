// The owner of all presets of the application: the predefined ("standard")
// list and the user's list, stored as keyed archives in the settings store,
// reconciled with the seven built-in presets at start; unique names and
// identifiers, sorting, adding, copying, removing, export and import of
// ".vardelunePreset" files, the problem check of the active presets, and the
// polling of the active presets' watch folders.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/control/CT5Preset.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/date.h"
#include "platform/foundation/url.h"
#include "platform/foundation/user_defaults.h"

using CT5PresetList = std::vector<std::shared_ptr<CT5Preset>>;

using CT5PresetSortType = int64_t;
inline constexpr CT5PresetSortType kCT5PresetSortByName = 0;
inline constexpr CT5PresetSortType kCT5PresetSortByEnabled = 1;

// Checks of the problem check.
using CT5PresetProblemMask = uint64_t;
inline constexpr CT5PresetProblemMask kCT5PresetProblemOutputFolders = 0x1;
inline constexpr CT5PresetProblemMask kCT5PresetProblemNoActivePreset = 0x2;
inline constexpr CT5PresetProblemMask kCT5PresetProblemNoWatchFolder = 0x4;
inline constexpr CT5PresetProblemMask kCT5PresetProblemWatchFoldersExist = 0x8;

inline constexpr const char* kCT5PresetFileExtension = "vardelunePreset";
inline constexpr const char* kCT5PresetsWrittenToDiskNotification = "presetsWrittenToDiskNotification";
inline constexpr const char* kCT5SecondsBetweenWatchFolderSearchesKey = "secondsBetweenWatchFolderSearches";
inline constexpr int64_t kCT5WatchFolderDiscoveryType = 2;

// One problem found by the problem check: its text and its solution.
struct CT5PresetProblem {
  std::string problem;
  std::string solution;
  friend bool operator==(const CT5PresetProblem&, const CT5PresetProblem&) = default;
};

class CT5PresetManager : public std::enable_shared_from_this<CT5PresetManager> {
 public:
  // The manager of the process over the standard settings store, loaded on
  // first use.
  static std::shared_ptr<CT5PresetManager> sharedInstance();
  // A manager over the given store, loaded at once (tools and tests).
  static std::shared_ptr<CT5PresetManager> managerWithDefaults(std::shared_ptr<platform::UserDefaults> defaults);
  // The registered defaults of the two stored lists: one placeholder preset
  // "Preset" without a codec for the predefined list, an empty user list.
  static platform::Data defaultPresetListArchive(bool predefined);

  ~CT5PresetManager();

  // --- lists (copies of the lists; the presets themselves are shared) ---
  CT5PresetList standardPresets() const;
  CT5PresetList userDefinedPresets() const;
  CT5PresetList allPresets() const;
  // nullopt when there are no presets at all.
  std::optional<CT5PresetList> activePresets() const;
  void enumeratePresets(const std::function<void(const std::shared_ptr<CT5Preset>&, bool* stop)>& block) const;
  static void enumeratePresetsWithArray(
      const CT5PresetList& presets, const std::function<void(const std::shared_ptr<CT5Preset>&, bool* stop)>& block);
  bool presetIsPredefined(const std::shared_ptr<CT5Preset>& preset) const;
  std::string uniqeNameForDesiredPresetMoniker(const std::string& moniker) const;
  void assignUniquePresetIdentifierToPresetsInList(const CT5PresetList& presets);
  void addNewUserDefinedPreset();
  void copyPresetAndAddToUserDefinedPresets(const std::shared_ptr<CT5Preset>& preset);
  void copyListOfPresetsAndAddToUserDefinedPresets(const CT5PresetList& presets);
  void removePresets(const CT5PresetList& presets);

  CT5PresetSortType sortType() const;
  bool currentSortIsAscending() const;
  void sortPresetsWithSortType(CT5PresetSortType type);
  void sortListBasedOnCurrentSortType(CT5PresetList& list) const;
  void sortListBasedOnCurrentSortType(CT5PresetList& list, bool ascending) const;

  void writeStandardPresetsToDisk();
  void writeUserDefinedPresetsToDisk();
  void writeAllPresetsToDisk();

  // Files named after the monikers, made safe as file names ("/", "\" and
  // NUL become "_", each ".." becomes "__", an empty name "Preset"); an
  // existing file is never overwritten ("Name-1", "Name-2", … instead).
  void exportPresets(const CT5PresetList& presets, const platform::URL& directory);
  // The file name stem of an exported preset.
  static std::string presetFileNameForMoniker(const std::string& moniker);
  // The file is outside input: only a CT5Preset archive is accepted, and its
  // folders, watermark image and LUT are dropped before it is added.
  bool importPresetAtURL(const platform::URL& url);

  // YES when the active presets pass the checks of the mask. With `inform`,
  // problems are shown through the alert presenter on the main queue; for
  // files that are then not queued, checks that fail within a moment of
  // each other (the files of one addition) share one alert, which names
  // the files of them all.
  bool managedPresetsAreFreeOfProblems(CT5PresetProblemMask mask, bool inform,
                                       const std::vector<std::string>& filesNotQueued = {});
  // How long the alert waits for the other files of the same addition.
  static constexpr double kProblemAlertGatheringSeconds = 0.5;
  // The problems and the presets at fault, in the order found.
  std::vector<CT5PresetProblem> problemsOfManagedPresets(CT5PresetProblemMask mask,
                                                         CT5PresetList* presetsAtFault) const;
  // Title and message of the alert for the problems.
  static std::pair<std::string, std::string> problemAlertText(const std::vector<CT5PresetProblem>& problems);
  // Shows the alert (main queue) and, once it is dismissed, opens the preset
  // at fault (may be nullptr) in the editor. Set by the interface.
  using ProblemPresenter = std::function<void(const std::string& title, const std::string& message,
                                              const std::shared_ptr<CT5Preset>& firstPresetAtFault)>;
  void setProblemPresenter(ProblemPresenter presenter);

  // --- built-in presets ---
  static std::shared_ptr<CT5Preset> h264Preset();
  static std::shared_ptr<CT5Preset> iPhone6Thru7();
  static std::shared_ptr<CT5Preset> iPad2_And_3Preset();
  static std::shared_ptr<CT5Preset> iPad1Preset();
  static std::shared_ptr<CT5Preset> fourKToProRes4444Preset();
  static std::shared_ptr<CT5Preset> proRes422Preset();
  static std::shared_ptr<CT5Preset> dunmerrowPostPreset();
  static CT5PresetList builtInPresets();

  // --- watch folders ---
  void commandCommencmentOfWatchFolderObservation();
  void ceaseWatchFolderObservation();
  void analyzeActiveWatchFolders();
  // The discovery of a scan begun at `dateAnalysisBegan` has ended.
  void analysisForWatchFolderPathsHasEnded(const std::vector<std::string>& paths,
                                           std::optional<platform::TimeInterval> dateAnalysisBegan);
  bool watchTaskBeginningAtDateIsStillFresh(std::optional<platform::TimeInterval> date) const;
  int64_t numberOfActiveWatchFolders() const;
  bool activeWatchFolderAnalysis() const;
  std::optional<platform::TimeInterval> dateStartWatchingCommandReceived() const;
  // Where a scan hands its folders: the format analysis manager's
  // analyzeFilePathsForHDMediaFiles with discovery type 2. Set at start-up.
  using WatchFolderAnalysisHandler = std::function<void(const std::vector<std::string>& paths, int64_t discoveryType)>;
  void setWatchFolderAnalysisHandler(WatchFolderAnalysisHandler handler);
  // Called on the corral queue each time activeWatchFolderAnalysis changes.
  void addWatchStateObserver(std::function<void(bool active)> observer);
  // Of the scanned folders, those no other kept folder holds (by whole path
  // components), shortest first.
  static std::vector<std::string> prunedWatchFolderPaths(std::vector<std::string> paths);
  std::shared_ptr<platform::DispatchQueue> watchFolderCorral() const { return watchFolderCorral_; }
  std::shared_ptr<platform::DispatchQueue> delayQueue() const { return delayQueue_; }

  explicit CT5PresetManager(std::shared_ptr<platform::UserDefaults> defaults);

 private:
  void load();
  void writeList(const CT5PresetList& list, const char* key);
  void addCopiesLocked(const CT5PresetList& presets);
  void assignIdentifiersLocked(const CT5PresetList& presets);
  std::string uniqueNameLocked(const std::string& moniker) const;
  void sortLocked(CT5PresetList& list, CT5PresetSortType type, bool ascending) const;
  void scan();
  void setWatchingOnCorral(bool active);

  const std::shared_ptr<platform::UserDefaults> defaults_;

  mutable std::mutex mutex_;  // lists, sort state, hooks
  CT5PresetList standardPresets_;
  CT5PresetList userDefinedPresets_;
  CT5PresetSortType sortType_ = kCT5PresetSortByName;
  bool currentSortIsAscending_ = true;
  ProblemPresenter problemPresenter_;
  // The alert being gathered: its problems, first preset at fault and the
  // files not queued so far; shown once the gathering time has passed.
  struct PendingProblemAlert {
    std::vector<CT5PresetProblem> problems;
    std::shared_ptr<CT5Preset> firstPresetAtFault;
    std::vector<std::string> filesNotQueued;
  };
  std::optional<PendingProblemAlert> pendingProblemAlert_;
  WatchFolderAnalysisHandler watchFolderAnalysisHandler_;
  std::vector<std::function<void(bool)>> watchStateObservers_;

  // Watch state: written on the corral queue only.
  mutable std::mutex watchMutex_;
  bool activeWatchFolderAnalysis_ = false;
  std::optional<platform::TimeInterval> dateStartWatchingCommandReceived_;
  // Counts the periods of watching: a wake-up scheduled in one period does
  // nothing in a later one, so a stop and restart never runs two chains.
  uint64_t watchPeriod_ = 0;
  std::shared_ptr<platform::DispatchQueue> watchFolderCorral_;
  std::shared_ptr<platform::DispatchQueue> delayQueue_;
};
