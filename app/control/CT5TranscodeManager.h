// The application's one owner of transcode work. It keeps the configuration
// list (entries waiting for the user to start them) and the processing list
// (queue items that wait, run or have finished), starts waiting items while
// fewer than `kCT5MaximumConcurrentTranscodesKey` are Processing, builds each
// item's distributed task, launches its transcode service through the
// communication manager, takes progress and end reports, delivers finished
// outputs into the preset's folders and turns analysed media into items.
//
// The configuration list changes only on "config queue", the processing
// list, the lookup cache and the scheduling only on "processing queue";
// services are launched one after another on "app launch queue". The lists
// handed out are snapshots.
//
// One class, one file per step: CT5TranscodeManager.cpp (making, the lists,
// scheduling), …Task.cpp (task assembly), …Launch.cpp (launch, progress,
// end reports, cancel), …Delivery.cpp, …Intake.cpp and …Groups.cpp (merge
// and span groups).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/control/CT5TranscodeInterface.h"
#include "app/control/CT5TranscodeManagerEnvironment.h"
#include "app/control/CT5TranscodeOutput.h"
#include "app/control/CT5WatchFolderFileStability.h"
#include "app/control/CT5WatchFolderRegistry.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"

inline constexpr const char* kCT5ListCountChangedNotification = "listCountChangedNotification";
inline constexpr const char* kCT5ListNotEmptyNotification = "listNotEmptyNotification";
inline constexpr const char* kCT5ListEmptyNotification = "listEmtpyNotification";  // spelled so
inline constexpr const char* kCT5ConfigListCountChangedNotification = "configListCountChangedNotification";
inline constexpr const char* kCT5TranscodeCompletedNotification = "transcodeCompletedNotification";
inline constexpr const char* kCT5GroupTranscodeOrderingDidChangeNotification =
    "groupTranscodeOrderingDidChangeNotification";
// Posted by the communication manager's watchdog; the user information
// holds the vanished service's process id under "processIdentifier".
inline constexpr const char* kCT5ObservedDaemonProcessNoLongerExistsNotification =
    "observedDaemonProcessNoLongerExists";
inline constexpr const char* kCT5ObservedDaemonProcessIdKey = "processIdentifier";
// Why the service is gone, when the watchdog ended it itself.
inline constexpr const char* kCT5ObservedDaemonProcessReasonKey = "reason";
inline constexpr const char* kCT5ServiceNotEstablishedMessage = "comm with daemon couldn not be established";

// Grouping of an analysed list.
enum : int64_t { kCT5GroupingIndependent = 0, kCT5GroupingSpan = 1, kCT5GroupingMerge = 2 };

// One group of sources per file item: its detail and its per-file settings.
struct CT5TranscodeSourceFile {
  CT5MediaFileDetailRef mediaFileDetail;
  std::shared_ptr<CT5TranscodeMediaInformation> mediaInformation;
};

class CT5TranscodeManager : public std::enable_shared_from_this<CT5TranscodeManager> {
 public:
  // The process's manager, made on first use with `environment` (later
  // arguments are ignored).
  static std::shared_ptr<CT5TranscodeManager> sharedInstance(CT5TranscodeManagerEnvironment environment = {});
  // A manager of its own (tests): empty lists, its queues, a fresh
  // temporary folder, registered for its notifications.
  static std::shared_ptr<CT5TranscodeManager> create(CT5TranscodeManagerEnvironment environment);
  ~CT5TranscodeManager();
  CT5TranscodeManager(const CT5TranscodeManager&) = delete;
  CT5TranscodeManager& operator=(const CT5TranscodeManager&) = delete;

  // --- lists (snapshots) and state ---
  std::vector<CT5RunnableTranscodeRef> queuedTranscodes() const;
  std::vector<CT5TranscodeConfigurationRef> itemsToConfigure() const;
  uint64_t enqueuedTranscodes() const { return enqueuedTranscodes_; }
  uint64_t activeTranscodes() const { return activeTranscodes_; }
  bool isIdle() const { return isIdle_; }
  // Called on the main queue with every change of `isIdle`.
  void setIsIdleObserver(std::function<void(bool)> observer);
  const std::string& tempFolder() const { return tempFolder_; }
  const std::string& imageFolder() const { return imageFolder_; }
  CT5MediaFileDetailList fileDetailsWaitingForAnImage() const;
  // Preset id → the files it queued from its watch folders (also in earlier runs).
  std::map<std::string, std::vector<std::string>> watchFolderItemsProcessedRegistry() const;
  // The files in watch folders that every active preset watching them has
  // already taken or turned down as they are now: a search passes over them.
  std::vector<std::string> watchFolderFilesToPassOver() const;
  const std::shared_ptr<platform::DispatchQueue>& configurationQueue() const { return configurationQueue_; }
  const std::shared_ptr<platform::DispatchQueue>& processingQueue() const { return processingQueue_; }
  const std::shared_ptr<platform::DispatchQueue>& externalCommunicationAppLaunchQueue() const { return launchQueue_; }
  const std::shared_ptr<platform::DispatchQueue>& mainQueue() const { return mainQueue_; }

  // Empties and recreates the temporary folders (synchronous).
  void clearAndConfigureTempDirectory();
  // The application quits (synchronous, within `seconds`): every item that
  // is still waiting or converting becomes Canceled with the reason and is
  // recorded in the log, so the logs show what the quit interrupted; the
  // scratch of its service is removed.
  void cancelUnfinishedItemsBecauseTheApplicationQuits(double seconds = 10);
  // Removes the transcode temporary folder with its posters and scratch;
  // once the services are gone, at quit.
  void removeTemporaryFolders();

  // --- scheduling and list operations ---
  // Synchronous; on the processing queue only.
  std::vector<CT5RunnableTranscodeRef> transcodesWithStatus(int64_t status) const;
  uint64_t countOfCurrentlyProcessingTasks() const;
  void asynchronuslyRequestACountOfQueuedTranscodesMatchingStatus(int64_t status,
                                                                  std::function<void(uint64_t)> completionHandler);
  void asynchronuslyLocateTranscodeWithId(const std::string& taskId,
                                          std::function<void(CT5RunnableTranscodeRef)> completionHandler);
  void findNextTaskToProcess();
  // Index sets are positions in the processing list; those beyond its end
  // are skipped.
  void forceProcessingOfPendingTranscodesAtIndexes(std::vector<uint64_t> indexes, bool restartCompletedItems);
  void reprocessFinishedItemsAtIndexes(std::vector<uint64_t> indexes, std::vector<int64_t> statuses);
  void reprocessFinishedItemsAtIndexes(std::vector<uint64_t> indexes);
  void reprocessSuccessfulItemsAtIndexes(std::vector<uint64_t> indexes);
  void reprocessPrematurelyFinishedItemsAtIndexes(std::vector<uint64_t> indexes);
  void removeTranscodes(std::vector<CT5RunnableTranscodeRef> items);
  void removeAllTranscodesAtIndexes(std::vector<uint64_t> indexes);
  void removeAllTranscodesWithStatuses(std::vector<int64_t> statuses);
  // Removing an item that is Processing cancels it as cancelTranscode does:
  // its service is told to stop (or ended, when it has only just started),
  // and its end report, which finds it although it is no longer listed,
  // removes its scratch and frees its slot.
  void removeAllTranscodes();
  void removeConfigurationInterfaces(std::vector<CT5TranscodeConfigurationRef> entries);
  // On the main queue.
  void augmentActiveTranscodesByAmount(int64_t amount);

  // --- task assembly ---
  // Builds the item's task; false (nothing set) when the item has no preset
  // or the preset gives no conversion options.
  bool configureTranscodeForProcessing(const CT5RunnableTranscodeRef& item,
                                       const std::optional<std::string>& taskId = std::nullopt,
                                       const CCSConversionOptionsObject& conversionOptions = nullptr);
  using SourceGroupsBlock =
      std::function<void(const std::vector<CCSFileConversionSourceList>& groups, const platform::Dictionary& registry)>;
  void constructTranscodeGroupsAndAudioOmissionRegistryForListOfTranscodeFileInterfaces(
      const std::vector<CT5TranscodeSourceFile>& files, const CT5TranscodePresetRef& preset,
      const SourceGroupsBlock& block) const;
  // A new 32-digit id; ids made in one process never repeat.
  static std::string randomTaskId();
  static std::string md5ValueForStrings(const std::vector<std::string>& strings);

  // --- launch, progress, end reports, cancel ---
  void beginTranscode(const CT5RunnableTranscodeRef& item);
  std::string uniqueTempFolderForProcessingDaemon();
  void updateTranscodePercentageCompleteForTaskWithId(const std::string& taskId, double newPercentage);
  void transcodedTaskWithIdDidComeToAnEnd(const std::string& taskId, int64_t status);
  // A failed end carries the reason the item's row shows and its log keeps.
  void transcodedTaskWithIdDidComeToAnEnd(const std::string& taskId, int64_t status, const std::string& reason);
  // By task id, or by process id for an item that is Processing.
  void transcodedTaskWithIdDidComeToAnEnd(const std::optional<std::string>& taskId, int64_t processId, int64_t status,
                                          const std::string& reason = "");
  void observedDaemonDidDie(const platform::Notification& notification);

  void cancelTranscode(const CT5RunnableTranscodeRef& item);
  void cancelTranscodesAtIndexes(std::vector<uint64_t> indexes, std::function<void()> completionBlock);
  void cancelAllTranscodesWithStatus(int64_t status, std::function<void()> completionBlock);
  void cancelTranscodeWithId(const std::optional<std::string>& transcodeId);

  // --- delivery ---
  // The handler runs once, on the processing queue, after scheduling.
  void transcodeTaskSuccededForTaskWithId(const std::string& taskId, const std::string& transcodedFilePath,
                                          const std::optional<std::string>& preferredFileName,
                                          const std::optional<std::vector<std::string>>& forceToOutputPaths,
                                          std::function<void()> completionHandler);
  void analysisOfTranscodeFileHasCompletedWithMediaFileDetail(const CT5MediaFileDetailRef& detail);
  static std::string uniqueOutputNameForFilePath(const std::string& path);

  // --- intake ---
  void receiveMediaFileDetail(const CT5MediaFileDetailRef& detail, int64_t discoveryType);
  void receiveListOfMediaFileDetails(CT5MediaFileDetailList details, int64_t grouping, int64_t discoveryType,
                                     bool mergeIsOrganic);
  void receiveListOfMediaFileDetails(CT5MediaFileDetailList details, int64_t grouping, int64_t discoveryType,
                                     bool mergeIsOrganic, CT5TranscodePresetList presets);
  void receiveListOfMediaFileDetails(CT5MediaFileDetailList details, int64_t grouping, int64_t discoveryType,
                                     bool allowNilQueueImage, CT5TranscodePresetList presets, bool mergeIsForced);
  // The handler runs once: true when the item's copies were queued.
  void addConfiguredTranscodeTaskToProcessingQueue(const CT5RunnableTranscodeRef& item, int64_t discoveryType,
                                                   CT5TranscodePresetList presets,
                                                   std::function<void(bool queued)> completionHandler);
  void configurationInterfaceIsReadyForProcessing(const CT5TranscodeConfigurationRef& entry);
  void imageFileCreatedForHDVideoFile(const std::string& videoPath, const std::optional<std::string>& imagePath);

  // --- merge and span groups ---
  using ConfigurationBlock = std::function<void(const CT5RunnableTranscodeRef& item, bool* stop)>;
  using ControllerBlock =
      std::function<void(const CT5RunnableTranscodeRef& item, const CT5TranscodePresetRef& preset, bool* stop)>;
  void createConfigurationInterfacesForGroupTranscode(const CT5GroupTranscodeRef& group, int64_t grouping,
                                                      const ConfigurationBlock& block);
  void createTranscodeControllersForGroupTranscode(const CT5GroupTranscodeRef& group,
                                                   const CT5TranscodePresetList& presets, int64_t grouping,
                                                   const ControllerBlock& block);
  void createMergeSeriesForAllRelatedConfigurationInterfacesWithCompletionHandler(
      std::function<void(uint64_t count)> completionHandler);
  void createMergeSeriesForListOfConfigurationInterfaces(std::vector<CT5TranscodeConfigurationRef> entries);
  void removeTranscodeFileInterfacesFromGroupConfigurationInterface(const CT5TranscodeConfigurationRef& entry,
                                                                    std::vector<uint64_t> indexesToRemove,
                                                                    bool createIndependentTranscodesForRemovedItems);
  void orderOfGroupInterfacedidChange();

 private:
  explicit CT5TranscodeManager(CT5TranscodeManagerEnvironment environment);
  void start();
  void post(const std::string& name);
  bool setting(const char* key) const;

  // --- the lists (CT5TranscodeManager.cpp) ---
  std::vector<CT5RunnableTranscodeRef> itemsAtIndexes(std::vector<uint64_t> indexes) const;
  // Processing queue: the removed items leave the list; `count` lowers
  // `enqueuedTranscodes`; the running ones are cancelled and kept until
  // their end.
  void takeOutOfProcessingList(const std::vector<CT5RunnableTranscodeRef>& removed, uint64_t count);
  bool isAbandoned(const CT5RunnableTranscodeInterface* item) const;
  // Processing queue: cache entries of items no longer listed are dropped.
  void forgetRemovedItems();
  // Removes the posters of the details from the poster folder once no item
  // or entry of the lists (or waiting for a poster) shows them any more.
  void removeUnusedPosters(const CT5MediaFileDetailList& details);
  // The output of the item's running transcode, nullptr when none.
  std::shared_ptr<CT5TranscodeOutput> outputOfItem(const CT5RunnableTranscodeRef& item) const;
  // Removes the folder the item's service converted in, once the item ends:
  // the item's output is then done with.
  void removeScratchOfItem(const CT5RunnableTranscodeRef& item);

  // --- launch and end reports (CT5TranscodeManagerLaunch.cpp) ---
  void serviceAnswered(const CT5RunnableTranscodeRef& item, const std::shared_ptr<CT5TranscodeServiceProxy>& proxy,
                       int64_t pid);
  // Processing queue: the item becomes Failed (unless Complete), with a log
  // line; its slot is freed and a requester is told.
  void failItem(const CT5RunnableTranscodeRef& item, const std::string& reason);
  // Keeps the reason on the item and records the transcode that ended
  // without output (failed, or cancelled by the quit) in the log.
  void recordFailure(const CT5RunnableTranscodeRef& item, const std::string& reason);
  // The item an end report names: by task id, or by process id for an item
  // that is Processing; listed or abandoned.
  CT5RunnableTranscodeRef itemForEndReport(const std::optional<std::string>& taskId, int64_t processId) const;

  // --- delivery (CT5TranscodeManagerDelivery.cpp) ---
  // The first output folder of the item that cannot be written, if any.
  std::optional<std::string> unwritableOutputFolderOfItem(const CT5RunnableTranscodeRef& item);
  // Delivery in its steps: where the file goes, its placing through the
  // item's output, then the outcome recorded, logged and reported.
  void deliver(const CT5RunnableTranscodeRef& item, const std::string& taskId, const std::string& transcodedFilePath,
               const std::optional<std::string>& preferredFileName,
               const std::optional<std::vector<std::string>>& forceToOutputPaths);
  void recordDelivery(const CT5RunnableTranscodeRef& item, const std::string& taskId, const CT5TranscodePreset& preset,
                      const CT5Delivery& delivery);

  // --- intake (CT5TranscodeManagerIntake.cpp) ---
  struct IntakeRequest {
    CT5MediaFileDetailList details;
    int64_t grouping = 0;
    int64_t discoveryType = 0;
    bool allowNilQueueImage = false;
    CT5TranscodePresetList presets;
    bool forced = false;
    bool notedAsRecent = false;  // the user's files are in the recent documents
  };
  struct PosterWait {
    uint64_t id = 0;
    IntakeRequest request;
  };
  // Intake in its steps: the request admitted (files dropped, independent
  // files split, files without a format or still being written passed
  // over), held until its poster came, given its presets, then queued or
  // listed for configuration.
  void intake(IntakeRequest request);
  // False when the request ends here (split into single requests, or
  // passed over with its posters released).
  bool admitIntake(IntakeRequest& request);
  // True when the request waits for its first file's poster and comes back
  // once the poster came or its time limit passed.
  bool waitForPosterOfIntake(const IntakeRequest& request);
  // The presets the request is converted by; nothing when it is a watch
  // folder's file that no preset wants (or watch folders are off).
  std::optional<CT5TranscodePresetList> presetsOfIntake(const IntakeRequest& request);
  void queueIntake(const IntakeRequest& request, const CT5TranscodePresetList& chosen);
  void requestPoster(const CT5MediaFileDetailRef& detail);
  void releasePosterWait(uint64_t id);
  // The files' per-file timecode settings start from the preset layer's defaults.
  void giveDefaultTimecodeSettings(const CT5RunnableTranscodeRef& item);
  void appendConfigurationEntry(const CT5RunnableTranscodeRef& item, const CT5TranscodePresetList& presets);
  void appendToProcessingList(const CT5RunnableTranscodeRef& item);

  CT5TranscodeManagerEnvironment env_;
  std::shared_ptr<platform::DispatchQueue> configurationQueue_;
  std::shared_ptr<platform::DispatchQueue> processingQueue_;
  std::shared_ptr<platform::DispatchQueue> launchQueue_;
  std::shared_ptr<platform::DispatchQueue> communicationReceiptQueue_;
  std::shared_ptr<platform::DispatchQueue> mainQueue_;
  std::string tempFolder_;
  std::string imageFolder_;

  mutable std::mutex listsMutex_;
  std::vector<CT5RunnableTranscodeRef> queuedTranscodes_;
  std::vector<CT5TranscodeConfigurationRef> itemsToConfigure_;
  std::map<std::string, CT5RunnableTranscodeRef> percentCompleteLookup_;  // processing queue
  std::shared_ptr<CT5WatchFolderRegistry> watchFolders_;
  CT5WatchFolderFileStability watchFolderFiles_;
  std::vector<PosterWait> posterWaits_;  // under listsMutex_
  uint64_t nextPosterWaitId_ = 1;
  std::set<const CT5RunnableTranscodeInterface*> runningItems_;  // under listsMutex_
  // Items removed from the processing list while Processing, until their
  // service has ended (under listsMutex_).
  std::vector<CT5RunnableTranscodeRef> abandonedItems_;
  // The output of each item whose service answered, until the item ends
  // (under listsMutex_).
  std::map<CT5RunnableTranscodeRef, std::shared_ptr<CT5TranscodeOutput>> outputs_;

  std::atomic<uint64_t> enqueuedTranscodes_{0};
  std::atomic<uint64_t> activeTranscodes_{0};
  std::atomic<bool> isIdle_{true};
  std::mutex observerMutex_;
  std::function<void(bool)> isIdleObserver_;
};
