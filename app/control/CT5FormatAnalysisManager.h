// Turns file-system paths into media file details for the queue: what the
// application database already knows is taken from there, the rest goes to
// a newly started metadata service; the service's replies (brought by the
// communication manager) become details handed to the transcode manager
// with their grouping and discovery type. It keeps the running discovery
// tasks and the span and merge groups the services reported, and is busy
// (`isIdle` false) while a counted discovery runs. Its work runs on
// "discovery queue"; the launch handler runs on the main queue.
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

#include "app/control/CT5MetadataServiceConnection.h"
#include "app/control/CT5TranscodeInterface.h"
#include "app/control/CT5TranscodeManagerEnvironment.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/user_defaults.h"
#include "platform/foundation/value.h"

class CT5TranscodeManager;
class CT5PresetManager;

// Discovery types of analysed files.
enum : int64_t {
  kCT5DiscoveryTypeUser = 1,
  kCT5DiscoveryTypeWatchFolder = 2,
  kCT5DiscoveryTypeDeliveredOutput = 4,
  kCT5DiscoveryTypeExternalAudio = 8,
  kCT5DiscoveryTypeOtherApplication = 16,
};

// Registry dictionary keys of a metadata service's reply.
inline constexpr const char* kCT5RegistryFilePathKey = "filePath";
inline constexpr const char* kCT5RegistryDecodersKey = "decoders";
inline constexpr const char* kCT5RegistryHDUtilitiesKey = "hdUtilities";
inline constexpr const char* kCT5RegistryMetadataKey = "metadata";
inline constexpr const char* kCT5RegistryImageFileKey = "imageFile";
// Written into a detail's additional information.
inline constexpr const char* kCT5DiscoveryRootKey = "discoveryRoot";
// Posted on the default centre, once, when what the user dropped or added
// held nothing convertible; "paths" lists what was given.
inline constexpr const char* kCT5NothingConvertibleFoundNotification = "CT5NothingConvertibleFoundNotification";
inline constexpr const char* kCT5NothingConvertibleFoundPathsKey = "paths";
// Both notifications name what could not be read at or under what was given
// (when anything) under this key.
inline constexpr const char* kCT5UnreadablePathsKey = "unreadablePaths";
// Posted on the default centre, once, when media was found in what the user
// dropped or added but some of it could not be read.
inline constexpr const char* kCT5UnreadableItemsFoundNotification = "CT5UnreadableItemsFoundNotification";

// What the analysis and the communication manager ask of the transcode
// manager.
class CT5TranscodeQueueOperations {
 public:
  virtual ~CT5TranscodeQueueOperations() = default;
  virtual std::string imageFolder() = 0;
  virtual void receiveListOfMediaFileDetails(CT5MediaFileDetailList details, int64_t grouping, int64_t discoveryType,
                                             bool mergeIsOrganic) = 0;
  virtual void receiveListOfMediaFileDetailsWithPresets(CT5MediaFileDetailList details, int64_t grouping,
                                                        int64_t discoveryType, bool mergeIsOrganic,
                                                        CT5TranscodePresetList presets) = 0;
  virtual void receiveMediaFileDetail(const CT5MediaFileDetailRef& detail, int64_t discoveryType) = 0;
  virtual void analysisOfTranscodeFileHasCompletedWithMediaFileDetail(const CT5MediaFileDetailRef& detail) = 0;
  virtual void updateTranscodePercentageCompleteForTaskWithId(const std::string& taskId, double fraction) = 0;
  virtual void transcodedTaskWithIdDidComeToAnEnd(const std::string& taskId, int64_t status) = 0;
  // A failed end with the reason the item keeps.
  virtual void transcodedTaskWithIdDidComeToAnEndWithReason(const std::string& taskId, int64_t status,
                                                            const std::string&) {
    transcodedTaskWithIdDidComeToAnEnd(taskId, status);
  }
  // The handler runs exactly once.
  virtual void transcodeTaskSuccededForTaskWithId(const std::string& taskId, const std::string& transcodedFilePath,
                                                  const std::optional<std::string>& preferredFileName,
                                                  const std::optional<std::vector<std::string>>& forceToOutputPaths,
                                                  std::function<void()> completionHandler) = 0;
  virtual void imageFileCreatedForHDVideoFile(const std::string& videoPath, const std::string& imagePath) = 0;
  virtual void cancelTranscodeWithId(const std::string& transcodeId) = 0;
  // Files in watch folders that a search passes over: every preset watching
  // them has decided on them as they are now.
  virtual std::vector<std::string> watchFolderFilesToPassOver() { return {}; }
};
// The transcode manager itself behind that interface.
std::shared_ptr<CT5TranscodeQueueOperations> CT5TranscodeQueueOperationsForManager(
    std::shared_ptr<CT5TranscodeManager> manager);

// The transcode manager behind the analysis' and the communication manager's
// interface. They are made before it (it needs them), so the manager is
// handed in once it exists; until then nothing is queued and every handler
// is still called once.
class CT5DeferredTranscodeQueue : public CT5TranscodeQueueOperations {
 public:
  void setTarget(std::shared_ptr<CT5TranscodeQueueOperations> target);
  std::string imageFolder() override;
  void receiveListOfMediaFileDetails(CT5MediaFileDetailList details, int64_t grouping, int64_t discoveryType,
                                     bool mergeIsOrganic) override;
  void receiveListOfMediaFileDetailsWithPresets(CT5MediaFileDetailList details, int64_t grouping, int64_t discoveryType,
                                                bool mergeIsOrganic, CT5TranscodePresetList presets) override;
  void receiveMediaFileDetail(const CT5MediaFileDetailRef& detail, int64_t discoveryType) override;
  void analysisOfTranscodeFileHasCompletedWithMediaFileDetail(const CT5MediaFileDetailRef& detail) override;
  void updateTranscodePercentageCompleteForTaskWithId(const std::string& taskId, double fraction) override;
  void transcodedTaskWithIdDidComeToAnEnd(const std::string& taskId, int64_t status) override;
  void transcodedTaskWithIdDidComeToAnEndWithReason(const std::string& taskId, int64_t status,
                                                    const std::string& reason) override;
  void transcodeTaskSuccededForTaskWithId(const std::string& taskId, const std::string& transcodedFilePath,
                                          const std::optional<std::string>& preferredFileName,
                                          const std::optional<std::vector<std::string>>& forceToOutputPaths,
                                          std::function<void()> completionHandler) override;
  void imageFileCreatedForHDVideoFile(const std::string& videoPath, const std::string& imagePath) override;
  void cancelTranscodeWithId(const std::string& transcodeId) override;
  std::vector<std::string> watchFolderFilesToPassOver() override;

 private:
  std::shared_ptr<CT5TranscodeQueueOperations> target();
  std::mutex mutex_;
  std::shared_ptr<CT5TranscodeQueueOperations> target_;
};

// The application database as the analysis uses it.
class CT5MediaFileDetailStore {
 public:
  virtual ~CT5MediaFileDetailStore() = default;
  // The handler runs once, on any queue, with the details known by path.
  virtual void asynchronuslyRetrieveMediaFileDetailsForFilePaths(
      const std::vector<std::string>& paths,
      std::function<void(std::map<std::string, CT5MediaFileDetailRef>)> completionHandler) = 0;
  virtual void createDatabaseEntryForMediaFileDetail(const CT5MediaFileDetailRef& detail) = 0;
  // Runs the block once the entries asked for so far are written (the
  // database takes its copy of their posters then).
  virtual void afterPendingWrites(std::function<void()> block) { block(); }
};

// The preset manager's watch-folder state.
class CT5WatchFolderOperations {
 public:
  virtual ~CT5WatchFolderOperations() = default;
  virtual bool watchTaskBeginningAtDateIsStillFresh(std::optional<double> date) = 0;
  virtual void analysisForWatchFolderPathsHasEnded(const std::vector<std::string>& paths,
                                                   std::optional<double> dateAnalysisBegan) = 0;
};
std::shared_ptr<CT5WatchFolderOperations> CT5WatchFolderOperationsForPresetManager(
    std::shared_ptr<CT5PresetManager> manager);

struct CT5FormatAnalysisEnvironment {
  std::shared_ptr<platform::UserDefaults> defaults;  // standard() when null
  std::shared_ptr<CT5TranscodeQueueOperations> transcodeQueue;
  std::shared_ptr<CT5MediaFileDetailStore> database;  // nothing is known without one
  std::shared_ptr<CT5WatchFolderOperations> watchFolders;
  // How long the discovery queue waits for the database's answer.
  double databaseWaitSeconds = 30;
};

class CT5FormatAnalysisManager : public CT5TranscodeFormatAnalysis,
                                 public std::enable_shared_from_this<CT5FormatAnalysisManager> {
 public:
  static std::shared_ptr<CT5FormatAnalysisManager> sharedInstance(CT5FormatAnalysisEnvironment environment = {});
  // A manager of its own (tests).
  static std::shared_ptr<CT5FormatAnalysisManager> create(CT5FormatAnalysisEnvironment environment);

  // Services are started through this launcher (the communication manager).
  void setMetadataServiceLauncher(std::weak_ptr<CT5MetadataServiceLauncher> launcher);

  bool isIdle() const { return isIdle_; }
  uint64_t activeAnalysisOperations() const;
  // Called, on the thread that changed the count, with every change of `isIdle`.
  void setIsIdleObserver(std::function<void(bool)> observer);
  const std::shared_ptr<platform::DispatchQueue>& discoveryQueue() const { return discoveryQueue_; }
  std::vector<std::string> activeDiscoveryIds() const;

  using KnownDetailsHook = std::function<void(const std::map<std::string, CT5MediaFileDetailRef>& known)>;
  using DiscoveryIdHook = std::function<void(const std::optional<std::string>& discoveryId)>;
  using DetailsFoundHook = std::function<void(const CT5MediaFileDetailList& details)>;

  void analyzeFilePathsForHDMediaFiles(const std::vector<std::string>& paths, int64_t discoveryType) override;
  // The general form. Each hook that is given runs exactly once, on the
  // discovery queue: the second with the discovery's id, or none when
  // nothing went to a service (also when no service could be started).
  void analyzeFilePathsForHDMediaFiles(const std::vector<std::string>& paths, int64_t discoveryType,
                                       KnownDetailsHook existingMediaFileDetailsBlock,
                                       DiscoveryIdHook correspondingAnalysisTaskIdBlock);
  void analyzeFilePathsForAudioContent(const std::vector<std::string>& paths);
  std::vector<std::set<std::string>> knownGroupsOfFilePathsConformingToGroupingParadigm(int64_t grouping) override;
  // The known groups in the order the service gave their members.
  std::vector<std::vector<std::string>> knownOrderedGroupsConformingToGroupingParadigm(int64_t grouping);

  // Replies, queued on the discovery queue. `detailsFound` runs exactly once
  // when given, also for an empty list.
  void asynchronuslyProcessMetadataRegistryList(const platform::Array& registryList, int64_t grouping,
                                                const std::string& metadataTaskId, DetailsFoundHook detailsFound);
  void processMetadataRegistryForFileSystemPath(const std::string& path, const platform::Dictionary& metadataRegistry,
                                                const std::string& metadataTaskId);
  // `reachedEveryPath` is false when the discovery's services ended before
  // their total: what the user gave that they did not report is then named
  // as not analysed, never taken for holding nothing convertible.
  void analysisTaskWithIdHasComeToAnEnd(const std::string& discoveryId, bool reachedEveryPath = true);
  // The discovery's service ended before its total. Once per discovery, what
  // it was asked is asked again of a new service, leaving out what it has
  // already reported: the discovery goes on under a new id, which the hook
  // gets before the request is sent (nullopt when it was not asked again:
  // a second loss, an unknown id, or no service). The old id is then over
  // without an end of its own.
  void retryDiscoveryWithId(const std::string& discoveryId, DiscoveryIdHook newIdHook);
  // Details of the dictionaries that name decoders, each with its database entry.
  CT5MediaFileDetailList mediaFileDetailsForItemsInMetadataRegistryList(const platform::Array& registryList);
  void asynchronuslyCreateMediaFileDetailsForMetadataRegistryList(
      const platform::Array& registryList, std::function<void(const CT5MediaFileDetailList&)> completionHandler);

  // The posters the services made for these details (in the transcode
  // manager's image folder), once nothing needs them: those of an analysis
  // answered to another program go when it is answered.
  void removePostersOfAnsweredDetails(const CT5MediaFileDetailList& details);

  // "DiscTask-" and the seconds since the reference date, never repeated.
  static std::string newDiscoveryId();

 private:
  struct TaskInfo {
    int64_t type = 0;
    std::vector<std::string> paths;
    std::vector<std::string> roots;
    bool foundMedia = false;  // a detail was known or found for the paths
    // What the service was asked: the paths, and the known files it leaves out.
    std::vector<std::string> requested;
    std::vector<std::string> known;
    std::set<std::string> reported;  // paths of the details it has sent
    bool retried = false;
  };
  explicit CT5FormatAnalysisManager(CT5FormatAnalysisEnvironment environment);
  void sendDiscovery(const std::shared_ptr<CT5MetadataDiscoveryProxy>& proxy, const std::vector<std::string>& paths,
                     const std::vector<std::string>& remaining, const std::vector<std::string>& known,
                     int64_t discoveryType, const DiscoveryIdHook& idHook);
  void queueKnownDetails(const std::map<std::string, CT5MediaFileDetailRef>& known, int64_t discoveryType);
  std::optional<TaskInfo> taskInfo(const std::string& discoveryId) const;
  void noteFoundMedia(const std::string& discoveryId);
  void noteReported(const std::string& discoveryId, const CT5MediaFileDetailList& details);
  void sendGroupingRequest(const std::shared_ptr<CT5MetadataDiscoveryProxy>& proxy, const std::string& id,
                           const TaskInfo& info);
  std::optional<double> timeStamp(const std::string& discoveryId) const;
  void changeCount(int64_t delta);
  std::vector<std::string> ignoredExtensions() const;
  CT5MediaFileDetailRef detailForRegistry(const platform::Dictionary& registry, const std::optional<std::string>& path);
  std::shared_ptr<CT5MetadataServiceLauncher> launcher() const;
  // Asks the launcher for a metadata service, once more when a launch gives
  // none (a service that was ended before it registered); the completion
  // then runs with nullptr.
  using ServiceCompletion = std::function<void(std::shared_ptr<CT5MetadataDiscoveryProxy>)>;
  void connectToMetadataService(const std::shared_ptr<CT5MetadataServiceLauncher>& launcher, int attempts,
                                ServiceCompletion completion);

  CT5FormatAnalysisEnvironment env_;
  std::shared_ptr<platform::DispatchQueue> discoveryQueue_;

  mutable std::mutex mutex_;  // tasks, time stamps, count, launcher, observer
  std::map<std::string, TaskInfo> activeFormatDiscoveryTasks_;
  std::map<std::string, double> discoveryTasksTimeStampRegistry_;
  uint64_t activeAnalysisOperations_ = 0;
  std::atomic<bool> isIdle_{true};
  std::function<void(bool)> isIdleObserver_;
  std::weak_ptr<CT5MetadataServiceLauncher> launcher_;

  std::mutex spanMutex_;
  std::vector<std::vector<std::string>> knownSpanGroups_;
  std::mutex mergeMutex_;
  std::vector<std::vector<std::string>> knownMergeGroups_;
};
