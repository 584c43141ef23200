/*
 * Finds media in files and folders through external metadata services and hands the results to the
 * transcode queue. A request first takes what the database knows, then sends the remaining paths
 * to a service under a fresh discovery id. Replies bring that id back, become file details and are
 * routed by the discovery's type, until the end call removes the id. Discovery work runs on one
 * serial queue, while a mutex guards the task maps and the counter for other threads. A discovery
 * must be registered before its request goes out, since replies look it up.
 */
#include "app/control/CT5FormatAnalysisManager.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "app/control/CT5Preferences.h"
#include "app/control/CT5PresetManager.h"
#include "app/control/CT5TranscodeManager.h"
#include "format_detection/HDFUtility.h"
#include "platform/dispatch/callback_answer.h"
#include "platform/foundation/date.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "platform/system/file_tree.h"

namespace {

// Launches of a metadata service one analysis tries before it fails.
constexpr int kMetadataServiceAttempts = 2;

// The length test comes first, so a text shorter than the prefix never matches. Case is ignored:
// "/media/a.mov" begins with "/Media".
bool BeginsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && ::strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

// A null pointer, a value that is not an array and an array without utilities give the same empty
// list; items of another class are dropped.
HDFUtilityList UtilitiesOf(const platform::Value* value) {
  HDFUtilityList utilities;
  if (!value || !value->isArray()) return utilities;
  for (const auto& item : value->arrayValue()) {
    if (auto utility = item.objectAs<HDFUtility>()) utilities.push_back(std::move(utility));
  }
  return utilities;
}

// Tells which discoveries keep the manager busy and ask for posters. Checks of delivered outputs,
// searches for external audio and an unset type (0) do neither. The same test must guard both the
// increment and the decrement of the counter, or the idle state would drift.
bool Counted(int64_t type) {
  return type != 0 && type != kCT5DiscoveryTypeDeliveredOutput && type != kCT5DiscoveryTypeExternalAudio;
}

// The transcode manager behind the analysis' interface.
class ManagerQueueOperations : public CT5TranscodeQueueOperations {
 public:
  // Holds the manager strongly and calls it without a null test, so it must never be built around
  // null; the factory function below sees to that.
  explicit ManagerQueueOperations(std::shared_ptr<CT5TranscodeManager> manager) : manager_(std::move(manager)) {}
  std::string imageFolder() override { return manager_->imageFolder(); }
  void receiveListOfMediaFileDetails(CT5MediaFileDetailList details, int64_t grouping, int64_t discoveryType,
                                     bool mergeIsOrganic) override {
    manager_->receiveListOfMediaFileDetails(std::move(details), grouping, discoveryType, mergeIsOrganic);
  }
  // The interface has a name of its own for this form, while the manager overloads
  // receiveListOfMediaFileDetails; the same goes for the ending with a reason.
  void receiveListOfMediaFileDetailsWithPresets(CT5MediaFileDetailList details, int64_t grouping, int64_t discoveryType,
                                                bool mergeIsOrganic, CT5TranscodePresetList presets) override {
    manager_->receiveListOfMediaFileDetails(std::move(details), grouping, discoveryType, mergeIsOrganic,
                                            std::move(presets));
  }
  void receiveMediaFileDetail(const CT5MediaFileDetailRef& detail, int64_t discoveryType) override {
    manager_->receiveMediaFileDetail(detail, discoveryType);
  }
  void analysisOfTranscodeFileHasCompletedWithMediaFileDetail(const CT5MediaFileDetailRef& detail) override {
    manager_->analysisOfTranscodeFileHasCompletedWithMediaFileDetail(detail);
  }
  void updateTranscodePercentageCompleteForTaskWithId(const std::string& taskId, double fraction) override {
    manager_->updateTranscodePercentageCompleteForTaskWithId(taskId, fraction);
  }
  void transcodedTaskWithIdDidComeToAnEnd(const std::string& taskId, int64_t status) override {
    manager_->transcodedTaskWithIdDidComeToAnEnd(taskId, status);
  }
  void transcodedTaskWithIdDidComeToAnEndWithReason(const std::string& taskId, int64_t status,
                                                    const std::string& reason) override {
    manager_->transcodedTaskWithIdDidComeToAnEnd(taskId, status, reason);
  }
  void transcodeTaskSuccededForTaskWithId(const std::string& taskId, const std::string& transcodedFilePath,
                                          const std::optional<std::string>& preferredFileName,
                                          const std::optional<std::vector<std::string>>& forceToOutputPaths,
                                          std::function<void()> completionHandler) override {
    manager_->transcodeTaskSuccededForTaskWithId(taskId, transcodedFilePath, preferredFileName, forceToOutputPaths,
                                                 std::move(completionHandler));
  }
  void imageFileCreatedForHDVideoFile(const std::string& videoPath, const std::string& imagePath) override {
    manager_->imageFileCreatedForHDVideoFile(videoPath, imagePath);
  }
  void cancelTranscodeWithId(const std::string& transcodeId) override { manager_->cancelTranscodeWithId(transcodeId); }
  std::vector<std::string> watchFolderFilesToPassOver() override { return manager_->watchFolderFilesToPassOver(); }

 private:
  std::shared_ptr<CT5TranscodeManager> manager_;
};

// Puts the preset manager behind the narrow interface that the analysis uses to ask whether a
// watch search is still fresh and to report its end.
class PresetManagerWatchFolders : public CT5WatchFolderOperations {
 public:
  explicit PresetManagerWatchFolders(std::shared_ptr<CT5PresetManager> manager) : manager_(std::move(manager)) {}
  bool watchTaskBeginningAtDateIsStillFresh(std::optional<double> date) override {
    return manager_->watchTaskBeginningAtDateIsStillFresh(date);
  }
  void analysisForWatchFolderPathsHasEnded(const std::vector<std::string>& paths,
                                           std::optional<double> dateAnalysisBegan) override {
    manager_->analysisForWatchFolderPathsHasEnded(paths, dateAnalysisBegan);
  }

 private:
  std::shared_ptr<CT5PresetManager> manager_;
};

}  // namespace

std::shared_ptr<CT5TranscodeQueueOperations> CT5TranscodeQueueOperationsForManager(
    std::shared_ptr<CT5TranscodeManager> manager) {
  // A null manager gives a null interface, so callers can test the interface alone before they use
  // it.
  return manager ? std::make_shared<ManagerQueueOperations>(std::move(manager)) : nullptr;
}

// Can be called at any time, also while another thread forwards a call; that call finishes on the
// target it already fetched.
void CT5DeferredTranscodeQueue::setTarget(std::shared_ptr<CT5TranscodeQueueOperations> target) {
  std::lock_guard lock(mutex_);
  target_ = std::move(target);
}

// Returns a shared_ptr copy, so the forwarding methods call the target after the lock is released.
// The target stays alive during the call and may itself call setTarget without a deadlock.
std::shared_ptr<CT5TranscodeQueueOperations> CT5DeferredTranscodeQueue::target() {
  std::lock_guard lock(mutex_);
  return target_;
}

std::string CT5DeferredTranscodeQueue::imageFolder() {
  auto t = target();
  // Without a target the folder is empty, which removePostersOfAnsweredDetails takes as a reason
  // to remove nothing.
  return t ? t->imageFolder() : std::string();
}

void CT5DeferredTranscodeQueue::receiveListOfMediaFileDetails(CT5MediaFileDetailList details, int64_t grouping,
                                                              int64_t discoveryType, bool mergeIsOrganic) {
  // Details that arrive before a target is set are dropped, not stored for later delivery.
  if (auto t = target()) t->receiveListOfMediaFileDetails(std::move(details), grouping, discoveryType, mergeIsOrganic);
}

void CT5DeferredTranscodeQueue::receiveListOfMediaFileDetailsWithPresets(CT5MediaFileDetailList details,
                                                                         int64_t grouping, int64_t discoveryType,
                                                                         bool mergeIsOrganic,
                                                                         CT5TranscodePresetList presets) {
  if (auto t = target()) {
    t->receiveListOfMediaFileDetailsWithPresets(std::move(details), grouping, discoveryType, mergeIsOrganic,
                                                std::move(presets));
  }
}

void CT5DeferredTranscodeQueue::receiveMediaFileDetail(const CT5MediaFileDetailRef& detail, int64_t discoveryType) {
  if (auto t = target()) t->receiveMediaFileDetail(detail, discoveryType);
}

void CT5DeferredTranscodeQueue::analysisOfTranscodeFileHasCompletedWithMediaFileDetail(
    const CT5MediaFileDetailRef& detail) {
  if (auto t = target()) t->analysisOfTranscodeFileHasCompletedWithMediaFileDetail(detail);
}

void CT5DeferredTranscodeQueue::updateTranscodePercentageCompleteForTaskWithId(const std::string& taskId,
                                                                               double fraction) {
  if (auto t = target()) t->updateTranscodePercentageCompleteForTaskWithId(taskId, fraction);
}

void CT5DeferredTranscodeQueue::transcodedTaskWithIdDidComeToAnEnd(const std::string& taskId, int64_t status) {
  if (auto t = target()) t->transcodedTaskWithIdDidComeToAnEnd(taskId, status);
}

void CT5DeferredTranscodeQueue::transcodedTaskWithIdDidComeToAnEndWithReason(const std::string& taskId, int64_t status,
                                                                             const std::string& reason) {
  if (auto t = target()) t->transcodedTaskWithIdDidComeToAnEndWithReason(taskId, status, reason);
}

void CT5DeferredTranscodeQueue::transcodeTaskSuccededForTaskWithId(
    const std::string& taskId, const std::string& transcodedFilePath,
    const std::optional<std::string>& preferredFileName,
    const std::optional<std::vector<std::string>>& forceToOutputPaths, std::function<void()> completionHandler) {
  if (auto t = target()) {
    t->transcodeTaskSuccededForTaskWithId(taskId, transcodedFilePath, preferredFileName, forceToOutputPaths,
                                          std::move(completionHandler));
  } else if (completionHandler) {
    // Without a target the handler still runs, so a caller that waits for it before it goes on is
    // not left hanging.
    completionHandler();
  }
}

void CT5DeferredTranscodeQueue::imageFileCreatedForHDVideoFile(const std::string& videoPath,
                                                               const std::string& imagePath) {
  if (auto t = target()) t->imageFileCreatedForHDVideoFile(videoPath, imagePath);
}

void CT5DeferredTranscodeQueue::cancelTranscodeWithId(const std::string& transcodeId) {
  if (auto t = target()) t->cancelTranscodeWithId(transcodeId);
}

std::vector<std::string> CT5DeferredTranscodeQueue::watchFolderFilesToPassOver() {
  auto t = target();
  // No target means no files to pass over, so a search made then leaves out nothing on this
  // account.
  return t ? t->watchFolderFilesToPassOver() : std::vector<std::string>{};
}

std::shared_ptr<CT5WatchFolderOperations> CT5WatchFolderOperationsForPresetManager(
    std::shared_ptr<CT5PresetManager> manager) {
  return manager ? std::make_shared<PresetManagerWatchFolders>(std::move(manager)) : nullptr;
}

// --- life ---

CT5FormatAnalysisManager::CT5FormatAnalysisManager(CT5FormatAnalysisEnvironment environment)
    : env_(std::move(environment)), discoveryQueue_(platform::DispatchQueue::serial("discovery queue")) {
  // ignoredExtensions and sendGroupingRequest use the defaults without a null test, so they must
  // be set from here on.
  if (!env_.defaults) env_.defaults = platform::UserDefaults::standard();
}

// The methods that queue work call shared_from_this, so an instance must be owned by a shared_ptr
// before any of them is used.
std::shared_ptr<CT5FormatAnalysisManager> CT5FormatAnalysisManager::create(CT5FormatAnalysisEnvironment environment) {
  return std::shared_ptr<CT5FormatAnalysisManager>(new CT5FormatAnalysisManager(std::move(environment)));
}

std::shared_ptr<CT5FormatAnalysisManager> CT5FormatAnalysisManager::sharedInstance(
    CT5FormatAnalysisEnvironment environment) {
  // Initialised once: the environment of the first call is used, and the one given to a later call
  // has no effect.
  static const auto instance = create(std::move(environment));
  return instance;
}

// Held weakly, so the manager does not keep the launcher alive; its owner must do so for as long
// as analyses should start.
void CT5FormatAnalysisManager::setMetadataServiceLauncher(std::weak_ptr<CT5MetadataServiceLauncher> launcher) {
  std::lock_guard lock(mutex_);
  launcher_ = std::move(launcher);
}

// Null when no launcher was set or the one set is gone. The caller holds the returned pointer for
// the whole start of a service.
std::shared_ptr<CT5MetadataServiceLauncher> CT5FormatAnalysisManager::launcher() const {
  std::lock_guard lock(mutex_);
  return launcher_.lock();
}

uint64_t CT5FormatAnalysisManager::activeAnalysisOperations() const {
  std::lock_guard lock(mutex_);
  return activeAnalysisOperations_;
}

// The observer hears of later changes alone and is not told the present state when it is set. An
// empty function turns the notices off.
void CT5FormatAnalysisManager::setIsIdleObserver(std::function<void(bool)> observer) {
  std::lock_guard lock(mutex_);
  isIdleObserver_ = std::move(observer);
}

std::vector<std::string> CT5FormatAnalysisManager::activeDiscoveryIds() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, info] : activeFormatDiscoveryTasks_) ids.push_back(id);
  return ids;
}

// Changes the counter and the idle flag together under the lock, then tells the observer if the
// flag flipped. Going from 0 to 1 reports false, from 1 to 2 reports nothing, and from 1 back to 0
// reports true.
void CT5FormatAnalysisManager::changeCount(int64_t delta) {
  std::function<void(bool)> observer;
  bool idle = false;
  bool changed = false;
  {
    std::lock_guard lock(mutex_);
    // The counter is unsigned, so taking 1 from 0 would wrap to a huge value and the manager would
    // never look idle again.
    if (delta < 0 && activeAnalysisOperations_ == 0) return;
    // The sum is made in signed arithmetic so that a delta of -1 subtracts: 2 + (-1) = 1.
    activeAnalysisOperations_ = static_cast<uint64_t>(static_cast<int64_t>(activeAnalysisOperations_) + delta);
    idle = activeAnalysisOperations_ == 0;
    changed = isIdle_.exchange(idle) != idle;
    observer = isIdleObserver_;
  }
  // Called after the lock is released, on the calling thread, so that the observer may use the
  // manager's locking methods.
  if (changed && observer) observer(idle);
}

// Makes ids from the clock that differ within this process and grow with time. The state is static
// because the manager instances share one id sequence.
std::string CT5FormatAnalysisManager::newDiscoveryId() {
  static std::mutex mutex;
  static double lastSeconds = 0;
  static std::string lastText;
  std::lock_guard lock(mutex);
  // Later than every id made before, even when the clock has not moved on.
  double seconds = std::max(platform::TimeIntervalSinceReferenceDate(), lastSeconds + 0.000001);
  std::string text = platform::ReferenceSecondsText(seconds);
  // Two different times can still give the same text once rounded, so the time moves on by a
  // microsecond until the text changes. If the last time was 100.000005 and the clock says
  // 100.000002, the search starts at 100.000006.
  while (text == lastText) {
    seconds += 0.000001;
    text = platform::ReferenceSecondsText(seconds);
  }
  lastSeconds = seconds;
  lastText = text;
  return "DiscTask-" + text;
}

// Reads the preferences at each request, so a changed list takes effect with the next discovery.
std::vector<std::string> CT5FormatAnalysisManager::ignoredExtensions() const {
  std::vector<std::string> extensions;
  for (const auto& entry : env_.defaults->arrayForKey(kVDNFileExtensionsToIgnore)) {
    // Entries of another shape, and those without a text under the extension key, are left out
    // without failing the request.
    if (!entry.isDictionary()) continue;
    const auto* extension = entry.dictionaryValue().find(kCT5PreferencesInvalidExtensionKey);
    if (extension && extension->isString()) extensions.push_back(extension->stringValue());
  }
  return extensions;
}

// --- analysis of paths ---

void CT5FormatAnalysisManager::analyzeFilePathsForHDMediaFiles(const std::vector<std::string>& paths,
                                                               int64_t discoveryType) {
  // The hooks hold the manager weakly: if it is gone by the time they run, they do nothing.
  auto weak = weak_from_this();
  // Taken before the work is queued, so a search that never reaches a service is reported with the
  // time it was asked for.
  const double began = platform::TimeIntervalSinceReferenceDate();
  analyzeFilePathsForHDMediaFiles(
      paths, discoveryType,
      [weak, discoveryType](const std::map<std::string, CT5MediaFileDetailRef>& known) {
        if (auto self = weak.lock()) self->queueKnownDetails(known, discoveryType);
      },
      [weak, paths, discoveryType, began](const std::optional<std::string>& discoveryId) {
        auto self = weak.lock();
        if (!self) return;
        if (!discoveryId) {
          // A search that sent nothing to a service (none could be started,
          // or nothing was left to ask) has ended all the same: the next
          // search of the watch folders comes at the next interval.
          if (discoveryType == kCT5DiscoveryTypeWatchFolder && !paths.empty() && self->env_.watchFolders) {
            // An empty path list does not come here, as there was no search to end.
            platform::Log("The watch-folder search sent nothing to a metadata service; the next search is scheduled");
            self->env_.watchFolders->analysisForWatchFolderPathsHasEnded(paths, began);
          }
          return;
        }
        // The moment the id became known counts as the beginning of the discovery. It is read here
        // and not in the queued block, which may run later.
        const double now = platform::TimeIntervalSinceReferenceDate();
        // This hook runs before the request is sent, and replies are queued on the same serial
        // queue. The stamp is therefore stored before the first reply asks whether the watch
        // search is fresh.
        self->discoveryQueue_->async([self, id = *discoveryId, now] {
          std::lock_guard lock(self->mutex_);
          // Only while the task runs: a time stamp never outlives its task.
          if (self->activeFormatDiscoveryTasks_.count(id)) self->discoveryTasksTimeStampRegistry_[id] = now;
        });
      });
}

// Queues details the database already had. It tries to rebuild the merge and span groups learned
// from earlier analyses, then queues what is left file by file.
void CT5FormatAnalysisManager::queueKnownDetails(const std::map<std::string, CT5MediaFileDetailRef>& known,
                                                 int64_t discoveryType) {
  if (known.empty() || !env_.transcodeQueue) return;
  auto& queue = *env_.transcodeQueue;
  // A single file cannot form a group, so the group lists are not consulted.
  if (known.size() == 1) {
    queue.receiveListOfMediaFileDetails({known.begin()->second}, kCT5GroupingIndependent, discoveryType, true);
    return;
  }
  // Holds the paths not yet queued. Each path leaves the set when a group takes it, so no file is
  // queued twice.
  std::set<std::string> remaining;
  for (const auto& [path, detail] : known) remaining.insert(path);
  const auto queueGroups = [&](const std::vector<std::vector<std::string>>& groups, int64_t grouping) {
    for (const auto& group : groups) {
      // A group is rebuilt only when each of its members is among the known files and still free.
      // all_of is true for an empty group, which is why emptiness is tested as well.
      const bool allThere =
          std::all_of(group.begin(), group.end(), [&](const std::string& path) { return remaining.count(path) != 0; });
      if (!allThere || group.empty()) continue;
      CT5MediaFileDetailList details;
      for (const auto& path : group) {
        details.push_back(known.at(path));
        remaining.erase(path);
      }
      queue.receiveListOfMediaFileDetails(std::move(details), grouping, discoveryType, true);
    }
  };
  // Merge groups go first and win a shared file. With a, b and c known, a merge group [a, b] and a
  // span group [b, c], the merge group is queued, the span group fails because b is taken, and c
  // is queued alone.
  queueGroups(knownOrderedGroupsConformingToGroupingParadigm(kCT5GroupingMerge), kCT5GroupingMerge);
  queueGroups(knownOrderedGroupsConformingToGroupingParadigm(kCT5GroupingSpan), kCT5GroupingSpan);
  for (const auto& [path, detail] : known) {
    if (remaining.count(path))
      queue.receiveListOfMediaFileDetails({detail}, kCT5GroupingIndependent, discoveryType, false);
  }
}

// The general form, which queues its work and returns at once. The known-details hook runs first,
// with an empty map if nothing was known. The id hook then gets the discovery's id, or nullopt
// when no request was sent. Both run on the discovery queue, so a slow hook delays later work.
void CT5FormatAnalysisManager::analyzeFilePathsForHDMediaFiles(const std::vector<std::string>& paths,
                                                               int64_t discoveryType,
                                                               KnownDetailsHook existingMediaFileDetailsBlock,
                                                               DiscoveryIdHook correspondingAnalysisTaskIdBlock) {
  auto self = shared_from_this();
  discoveryQueue_->async([self, paths, discoveryType, knownHook = std::move(existingMediaFileDetailsBlock),
                          idHook = std::move(correspondingAnalysisTaskIdBlock)] {
    std::map<std::string, CT5MediaFileDetailRef> known;
    // A delivered output or an external audio file is looked at afresh, not answered from an
    // earlier record.
    const bool consultDatabase =
        discoveryType != kCT5DiscoveryTypeDeliveredOutput && discoveryType != kCT5DiscoveryTypeExternalAudio;
    if (consultDatabase && self->env_.database && !paths.empty()) {
      // A bounded wait: a database that never answers leaves every path unknown.
      using Details = std::map<std::string, CT5MediaFileDetailRef>;
      // This blocks the serial discovery queue until the reply or the time limit. The database
      // must therefore reply from elsewhere; a reply that had to pass through this queue could not
      // arrive in time.
      const auto answer =
          platform::WaitForCallback<Details>(self->env_.databaseWaitSeconds, [&](std::function<void(Details)> reply) {
            self->env_.database->asynchronuslyRetrieveMediaFileDetailsForFilePaths(paths, std::move(reply));
          });
      if (answer) {
        for (const auto& [path, detail] : std::get<0>(*answer)) {
          // Null details and paths that were not asked for are ignored, so they cannot hide a path
          // from the search.
          if (detail && std::find(paths.begin(), paths.end(), path) != paths.end()) known[path] = detail;
        }
      }
    }
    // Splits the request while keeping its order. For paths a, b, c with b known, a and c go to
    // the service and b goes to the list of files to pass over.
    std::vector<std::string> remaining;
    std::vector<std::string> knownPaths;
    for (const auto& path : paths) {
      if (known.count(path)) {
        knownPaths.push_back(path);
      } else {
        remaining.push_back(path);
      }
    }
    if (knownHook) knownHook(known);
    // Also reached with an empty request: nothing needs a service, and nullopt tells the caller
    // that no discovery began.
    if (remaining.empty()) {
      if (idHook) idHook(std::nullopt);
      return;
    }
    // Turned into a strong pointer here, so the launcher stays alive through the attempts that
    // follow.
    auto launcher = self->launcher();
    if (!launcher) {
      platform::Log("No metadata service can be started");
      if (idHook) idHook(std::nullopt);
      return;
    }
    self->connectToMetadataService(
        launcher, kMetadataServiceAttempts,
        [self, paths, remaining, knownPaths, discoveryType, idHook](std::shared_ptr<CT5MetadataDiscoveryProxy> proxy) {
          if (!proxy) {
            // Nothing was registered or counted, so the manager stays idle;
            // the requester learns of the failure through its hook.
            platform::Log("No metadata service answered; the paths were not analysed");
            if (idHook) idHook(std::nullopt);
            return;
          }
          self->sendDiscovery(proxy, paths, remaining, knownPaths, discoveryType, idHook);
        });
  });
}

// Gets a proxy and passes it to the completion on the discovery queue, or passes null once the
// attempts are used up. With 2 attempts, a first failure starts another service with 1 left, and a
// second failure is final.
void CT5FormatAnalysisManager::connectToMetadataService(const std::shared_ptr<CT5MetadataServiceLauncher>& launcher,
                                                        int attempts, ServiceCompletion completion) {
  auto self = shared_from_this();
  launcher->createConnectionToExternalMetadataApplicationWithCompletionHandler(
      [self, launcher, attempts, completion](std::shared_ptr<CT5MetadataDiscoveryProxy> proxy) {
        if (!proxy && attempts > 1) {
          platform::Log("A metadata service did not answer; starting another");
          self->connectToMetadataService(launcher, attempts - 1, completion);
          return;
        }
        // The launcher answers on the main queue; the request is made and
        // sent on the discovery queue (it looks at every path it sends).
        if (self->discoveryQueue_->isCurrent()) {
          completion(std::move(proxy));
          return;
        }
        // The lambda is mutable because a captured proxy is const otherwise and could not be moved
        // on.
        self->discoveryQueue_->async(
            [completion, proxy = std::move(proxy)]() mutable { completion(std::move(proxy)); });
      });
}

// Registers the discovery, counts it, announces its id and then sends the request. The order
// matters: a reply for an id that is not registered would lose its type and be treated as the
// user's own.
void CT5FormatAnalysisManager::sendDiscovery(const std::shared_ptr<CT5MetadataDiscoveryProxy>& proxy,
                                             const std::vector<std::string>& paths,
                                             const std::vector<std::string>& remaining,
                                             const std::vector<std::string>& known, int64_t discoveryType,
                                             const DiscoveryIdHook& idHook) {
  const std::string id = newDiscoveryId();
  TaskInfo info;
  info.type = discoveryType;
  info.paths = paths;
  // Known files count as found media, so the user is not told that nothing was convertible when
  // the database had already answered for some of the paths.
  info.foundMedia = !known.empty();
  // Kept apart from paths, which also holds the known files: a retry and the report of unanalysed
  // items need what was really sent.
  info.requested = remaining;
  info.known = known;
  // Folders are remembered as roots so that files found below them can be marked with the folder
  // they came from.
  for (const auto& path : remaining) {
    if (platform::IsFolder(path)) info.roots.push_back(path);
  }
  {
    std::lock_guard lock(mutex_);
    // Stores a copy, so the local info can be used after the lock is released without a race with
    // the replies.
    activeFormatDiscoveryTasks_[id] = info;
  }
  // Comes after the registration, so an observer told that the manager is busy already finds the
  // discovery among the active ids.
  if (Counted(discoveryType)) changeCount(1);
  if (idHook) idHook(id);
  sendGroupingRequest(proxy, id, info);
}

// Shared by the first request and a retry. It builds the request from the task's current state, so
// a retry passes over the files that were already reported.
void CT5FormatAnalysisManager::sendGroupingRequest(const std::shared_ptr<CT5MetadataDiscoveryProxy>& proxy,
                                                   const std::string& id, const TaskInfo& info) {
  const bool posters = Counted(info.type);
  std::optional<platform::Dictionary> size;
  // A size goes along only when both dimensions are non-zero; otherwise the service gets none.
  const platform::Size dimensions = CT5MainQueuePosterDimensions(*env_.defaults);
  if (dimensions.width != 0 && dimensions.height != 0) {
    size = platform::Dictionary{{"width", dimensions.width}, {"height", dimensions.height}};
  }
  const std::string imageFolder = env_.transcodeQueue ? env_.transcodeQueue->imageFolder() : std::string();
  // What the discovery already knows or reported, and a watch folder's
  // files that were dealt with, are not analysed again (no search makes them
  // a new poster).
  std::vector<std::string> passOver = info.known;
  passOver.insert(passOver.end(), info.reported.begin(), info.reported.end());
  // Asked for at the time of sending, so a retry gets the present list and not the one of the
  // first request.
  if (info.type == kCT5DiscoveryTypeWatchFolder && env_.transcodeQueue) {
    const auto decided = env_.transcodeQueue->watchFolderFilesToPassOver();
    passOver.insert(passOver.end(), decided.begin(), decided.end());
  }
  // Sends the requested paths and not the full list, as the database has already answered for the
  // others.
  proxy->asynchronuslyDiscoverDecodableMediaFileGroupingsForFileSystemPaths(
      info.requested, info.type == kCT5DiscoveryTypeOtherApplication ? 0 : 3, id, ignoredExtensions(), passOver,
      posters, imageFolder, size, true);
}

// Continues a discovery with a new service after its first one ended early. The task moves to a
// new id with its reported files, and the hook gets that id, or nullopt if there is no retry. The
// counter stays as it is, because it is still the same piece of work.
void CT5FormatAnalysisManager::retryDiscoveryWithId(const std::string& discoveryId, DiscoveryIdHook newIdHook) {
  auto self = shared_from_this();
  discoveryQueue_->async([self, discoveryId, newIdHook] {
    const auto info = self->taskInfo(discoveryId);
    auto launcher = self->launcher();
    // The per-file registry of sound files is not asked again.
    if (!info || info->retried || info->type == kCT5DiscoveryTypeExternalAudio || !launcher) {
      // Refused when the id is unknown, the task was retried before or no launcher is left. The
      // task stays registered, so the caller must still end it.
      if (newIdHook) newIdHook(std::nullopt);
      return;
    }
    self->connectToMetadataService(launcher, kMetadataServiceAttempts,
                                   [self, discoveryId, newIdHook](std::shared_ptr<CT5MetadataDiscoveryProxy> proxy) {
                                     std::optional<TaskInfo> moved;
                                     const std::string id = newDiscoveryId();
                                     // The task is looked up again because it may have ended or
                                     // been retried while the service was starting. Checking and
                                     // moving under one lock keeps a second retry from taking it
                                     // too.
                                     if (proxy) {
                                       std::lock_guard lock(self->mutex_);
                                       auto found = self->activeFormatDiscoveryTasks_.find(discoveryId);
                                       if (found != self->activeFormatDiscoveryTasks_.end() && !found->second.retried) {
                                         moved = std::move(found->second);
                                         // The mark travels with the task to its new id, so a
                                         // discovery is retried at most once.
                                         moved->retried = true;
                                         self->activeFormatDiscoveryTasks_.erase(found);
                                         // The old id is removed and the new one added under the
                                         // same lock, so no other thread sees the task missing or
                                         // listed twice.
                                         self->activeFormatDiscoveryTasks_[id] = *moved;
                                         // The stamp keeps its original time under the new id, so
                                         // a watch search is judged by when it first began and not
                                         // by the retry.
                                         auto stamp = self->discoveryTasksTimeStampRegistry_.find(discoveryId);
                                         if (stamp != self->discoveryTasksTimeStampRegistry_.end()) {
                                           self->discoveryTasksTimeStampRegistry_[id] = stamp->second;
                                           self->discoveryTasksTimeStampRegistry_.erase(stamp);
                                         }
                                       }
                                     }
                                     if (!moved) {
                                       platform::Log("The discovery %s is not asked again", discoveryId.c_str());
                                       // A service was started for a task that no longer needs it;
                                       // it is dismissed, as no request will be sent to it.
                                       if (proxy) proxy->dismiss();
                                       if (newIdHook) newIdHook(std::nullopt);
                                       return;
                                     }
                                     platform::Log(
                                         "The metadata service of %s ended early; a new service goes on with it as %s",
                                         discoveryId.c_str(), id.c_str());
                                     // The caller learns the new id before the request is sent, so
                                     // it can recognise the replies and the end.
                                     if (newIdHook) newIdHook(id);
                                     self->sendGroupingRequest(proxy, id, *moved);
                                   });
  });
}

// Asks for a registry per file and not for groupings. It skips the database lookup, does not count
// as activity and has no hook, so a failure shows in the log alone.
void CT5FormatAnalysisManager::analyzeFilePathsForAudioContent(const std::vector<std::string>& paths) {
  auto self = shared_from_this();
  discoveryQueue_->async([self, paths] {
    auto launcher = self->launcher();
    // Without a launcher or without paths nothing is registered, so no end call is needed.
    if (!launcher || paths.empty()) return;
    self->connectToMetadataService(
        launcher, kMetadataServiceAttempts, [self, paths](std::shared_ptr<CT5MetadataDiscoveryProxy> proxy) {
          if (!proxy) {
            platform::Log("No metadata service answered; the audio of the paths was not analysed");
            return;
          }
          const auto extensions = self->ignoredExtensions();
          const std::string id = newDiscoveryId();
          {
            // Registered before the request so that replies find the external-audio type, which
            // keeps their details out of the transcode queue. Roots and requested paths stay empty
            // for this type.
            std::lock_guard lock(self->mutex_);
            TaskInfo info;
            info.type = kCT5DiscoveryTypeExternalAudio;
            info.paths = paths;
            self->activeFormatDiscoveryTasks_[id] = std::move(info);
          }
          const std::string imageFolder =
              self->env_.transcodeQueue ? self->env_.transcodeQueue->imageFolder() : std::string();
          proxy->asynchronuslyCreateDecodableFileRegistryForFileSystemPaths(paths, id, extensions, false, imageFolder,
                                                                            {});
        });
  });
}

// --- groups ---

std::vector<std::vector<std::string>> CT5FormatAnalysisManager::knownOrderedGroupsConformingToGroupingParadigm(
    int64_t grouping) {
  // Answers a copy made under the list's own mutex, so callers can walk through it while new
  // groups are added. The order of the files within a group is kept.
  if (grouping == kCT5GroupingSpan) {
    std::lock_guard lock(spanMutex_);
    return knownSpanGroups_;
  }
  if (grouping == kCT5GroupingMerge) {
    std::lock_guard lock(mergeMutex_);
    return knownMergeGroups_;
  }
  // Other groupings have no remembered groups.
  return {};
}

// The same groups as sets, for callers that compare members without regard to order; a path
// repeated in a group appears once.
std::vector<std::set<std::string>> CT5FormatAnalysisManager::knownGroupsOfFilePathsConformingToGroupingParadigm(
    int64_t grouping) {
  std::vector<std::set<std::string>> groups;
  for (const auto& group : knownOrderedGroupsConformingToGroupingParadigm(grouping))
    groups.emplace_back(group.begin(), group.end());
  return groups;
}

// --- replies ---

CT5MediaFileDetailRef CT5FormatAnalysisManager::detailForRegistry(const platform::Dictionary& registry,
                                                                  const std::optional<std::string>& givenPath) {
  // A file without any decoder cannot be used, so it gives no detail and no database entry, and it
  // does not count as found media.
  const HDFUtilityList decoders = UtilitiesOf(registry.find(kCT5RegistryDecodersKey));
  if (decoders.empty()) return nullptr;
  std::string path;
  // A path from the caller takes precedence and the registry's own path is not read. Without one,
  // the registry must hold a path that is not empty.
  if (givenPath) {
    path = *givenPath;
  } else {
    const auto* value = registry.find(kCT5RegistryFilePathKey);
    if (!value || !value->isString() || value->stringValue().empty()) return nullptr;
    path = value->stringValue();
  }
  const auto* metadata = registry.dictionaryForKey(kCT5RegistryMetadataKey);
  // Missing metadata becomes an empty dictionary, so the detail gets a valid pointer in either
  // case.
  auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(
      path, decoders, UtilitiesOf(registry.find(kCT5RegistryHDUtilitiesKey)),
      metadata ? std::make_shared<platform::Dictionary>(*metadata) : std::make_shared<platform::Dictionary>());
  const auto* image = registry.find(kCT5RegistryImageFileKey);
  // Set before the database entry is asked for, so the detail handed over already has its poster.
  if (image && image->isString()) detail->setImageFile(image->stringValue());
  // Building a detail has this side effect: each successful call also asks the database to create
  // an entry for the file.
  if (env_.database) env_.database->createDatabaseEntryForMediaFileDetail(detail);
  return detail;
}

// Keeps the order of the list and leaves out items that give no detail, so positions in the result
// need not match those in the registry list.
CT5MediaFileDetailList CT5FormatAnalysisManager::mediaFileDetailsForItemsInMetadataRegistryList(
    const platform::Array& registryList) {
  CT5MediaFileDetailList details;
  for (const auto& item : registryList) {
    if (!item.isDictionary()) continue;
    if (auto detail = detailForRegistry(item.dictionaryValue(), std::nullopt)) details.push_back(std::move(detail));
  }
  return details;
}

void CT5FormatAnalysisManager::asynchronuslyCreateMediaFileDetailsForMetadataRegistryList(
    const platform::Array& registryList, std::function<void(const CT5MediaFileDetailList&)> completionHandler) {
  // Without a handler the work is skipped as a whole, including the database entries it would
  // create.
  if (!completionHandler) return;
  auto self = shared_from_this();
  // The handler runs on the discovery queue. The list is captured by value because the caller's
  // array may be gone by then.
  discoveryQueue_->async([self, registryList, completionHandler = std::move(completionHandler)] {
    completionHandler(self->mediaFileDetailsForItemsInMetadataRegistryList(registryList));
  });
}

// Answers a copy, so the caller can read it without the lock. Changes to the copy do not reach the
// registry, which is why noteReported and noteFoundMedia look the task up themselves.
std::optional<CT5FormatAnalysisManager::TaskInfo> CT5FormatAnalysisManager::taskInfo(
    const std::string& discoveryId) const {
  std::lock_guard lock(mutex_);
  auto found = activeFormatDiscoveryTasks_.find(discoveryId);
  if (found == activeFormatDiscoveryTasks_.end()) return std::nullopt;
  return found->second;
}

// nullopt when the discovery has no stamp, either because none was stored yet or because the
// discovery has ended.
std::optional<double> CT5FormatAnalysisManager::timeStamp(const std::string& discoveryId) const {
  std::lock_guard lock(mutex_);
  auto found = discoveryTasksTimeStampRegistry_.find(discoveryId);
  if (found == discoveryTasksTimeStampRegistry_.end()) return std::nullopt;
  return found->second;
}

// Handles one group of files reported by a service: it builds the details, tells the hook,
// remembers the group, updates the task and then routes the details by discovery type. The list
// goes to the queue as one group, so its members stay together.
void CT5FormatAnalysisManager::asynchronuslyProcessMetadataRegistryList(const platform::Array& registryList,
                                                                        int64_t grouping,
                                                                        const std::string& metadataTaskId,
                                                                        DetailsFoundHook detailsFound) {
  auto self = shared_from_this();
  discoveryQueue_->async([self, registryList, grouping, metadataTaskId, detailsFound = std::move(detailsFound)] {
    if (registryList.empty()) {
      // The hook is called for an empty list too, so a caller that counts answers gets one for
      // each call.
      if (detailsFound) detailsFound({});
      return;
    }
    CT5MediaFileDetailList details = self->mediaFileDetailsForItemsInMetadataRegistryList(registryList);
    // Comes before the routing, so the hook gets the details even when a later step drops them, as
    // for another application or a stale watch search.
    if (detailsFound) detailsFound(details);

    // A group needs at least two usable files. If a pair arrives and one of them has no decoder,
    // nothing is remembered.
    if (details.size() >= 2 && (grouping == kCT5GroupingSpan || grouping == kCT5GroupingMerge)) {
      std::vector<std::string> group;
      for (const auto& detail : details) group.push_back(detail->filePath().value_or(""));
      const std::set<std::string> members(group.begin(), group.end());
      // Each grouping has its own mutex and list, and both lines must choose the same pair.
      auto& mutex = grouping == kCT5GroupingSpan ? self->spanMutex_ : self->mergeMutex_;
      auto& groups = grouping == kCT5GroupingSpan ? self->knownSpanGroups_ : self->knownMergeGroups_;
      std::lock_guard lock(mutex);
      // Compares members without regard to order: with [a, b] known, [b, a] is not added again,
      // while [a, b, c] differs in size and is added. The order of the first report is the one
      // kept.
      const bool alreadyKnown = std::any_of(groups.begin(), groups.end(), [&](const std::vector<std::string>& known) {
        return known.size() == group.size() &&
               std::all_of(known.begin(), known.end(), [&](const std::string& path) { return members.count(path); });
      });
      if (!alreadyKnown) groups.push_back(group);
    }

    if (!details.empty()) self->noteFoundMedia(metadataTaskId);
    // A retry passes over these files, and the final report leaves them out of the unanalysed
    // ones.
    self->noteReported(metadataTaskId, details);
    const auto info = self->taskInfo(metadataTaskId);
    // An unknown id or an unset type is treated as a request of the user.
    const int64_t type = info && info->type != 0 ? info->type : kCT5DiscoveryTypeUser;
    CT5MediaFileDetailList collected;
    for (const auto& detail : details) {
      if (info) {
        const std::string path = detail->filePath().value_or("");
        for (const auto& root : info->roots) {
          // The first matching root wins, in the order in which the folders were given. A file
          // that was given directly matches no root unless it lies below a given folder.
          if (BeginsWithIgnoringCase(path, root)) {
            auto information = detail->additionalInformation();
            // The detail may have no dictionary yet; a new one must be attached to it, or the root
            // would be written to a local object and lost.
            if (!information) {
              information = std::make_shared<platform::Dictionary>();
              detail->setAdditionalInformation(information);
            }
            information->set(kCT5DiscoveryRootKey, platform::Value(root));
            break;
          }
        }
      }
      // The root has been marked by now, but audio details go no further than the hook and the
      // database.
      if (type == kCT5DiscoveryTypeExternalAudio) continue;
      // A delivered output completes a transcode that already exists, so it is reported file by
      // file and never queued as new input.
      if (type == kCT5DiscoveryTypeDeliveredOutput) {
        if (self->env_.transcodeQueue)
          self->env_.transcodeQueue->analysisOfTranscodeFileHasCompletedWithMediaFileDetail(detail);
        continue;
      }
      collected.push_back(detail);
    }
    if (collected.empty() || !self->env_.transcodeQueue) return;
    if (type == kCT5DiscoveryTypeWatchFolder) {
      // Results of a watch search that is no longer fresh are dropped here, as are those without a
      // watch-folder interface to ask.
      if (!self->env_.watchFolders ||
          !self->env_.watchFolders->watchTaskBeginningAtDateIsStillFresh(self->timeStamp(metadataTaskId))) {
        return;
      }
    }
    if (type == kCT5DiscoveryTypeOtherApplication) return;  // the caller's hook has them
    self->env_.transcodeQueue->receiveListOfMediaFileDetails(std::move(collected), grouping, type, true);
  });
}

// The counterpart for a registry that describes a single file, whose path comes from the caller.
// There is no group to remember and no hook to call.
void CT5FormatAnalysisManager::processMetadataRegistryForFileSystemPath(const std::string& path,
                                                                        const platform::Dictionary& metadataRegistry,
                                                                        const std::string& metadataTaskId) {
  auto self = shared_from_this();
  discoveryQueue_->async([self, path, metadataRegistry, metadataTaskId] {
    auto detail = self->detailForRegistry(metadataRegistry, path);
    if (!detail) return;
    // Noted before any routing, so the file counts as found and reported even if no queue is there
    // to receive it.
    self->noteFoundMedia(metadataTaskId);
    self->noteReported(metadataTaskId, {detail});
    const auto info = self->taskInfo(metadataTaskId);
    const int64_t type = info && info->type != 0 ? info->type : kCT5DiscoveryTypeUser;
    auto queue = self->env_.transcodeQueue;
    if (!queue) return;
    switch (type) {
      case kCT5DiscoveryTypeWatchFolder:
        // The freshness test is made for each file, so a search that turns stale halfway stops
        // delivering from that point on.
        if (self->env_.watchFolders &&
            self->env_.watchFolders->watchTaskBeginningAtDateIsStillFresh(self->timeStamp(metadataTaskId))) {
          queue->receiveMediaFileDetail(detail, type);
        }
        break;
      // The detail and its database entry have been made by now; nothing is queued for this type.
      case kCT5DiscoveryTypeExternalAudio:
        break;
      case kCT5DiscoveryTypeDeliveredOutput:
        queue->analysisOfTranscodeFileHasCompletedWithMediaFileDetail(detail);
        break;
      default:
        queue->receiveMediaFileDetail(detail, type);
    }
  });
}

// Closes a discovery. Because it is queued on the serial queue, replies that were queued earlier
// are handled first and still find their task. The flag tells whether the service got through all
// it was given, which decides what the user is told.
void CT5FormatAnalysisManager::analysisTaskWithIdHasComeToAnEnd(const std::string& discoveryId, bool reachedEveryPath) {
  auto self = shared_from_this();
  discoveryQueue_->async([self, discoveryId, reachedEveryPath] {
    std::optional<TaskInfo> info;
    std::optional<double> stamp;
    {
      std::lock_guard lock(self->mutex_);
      auto found = self->activeFormatDiscoveryTasks_.find(discoveryId);
      // A second end for the same id stops here, so the counter is lowered once and no notice is
      // repeated.
      if (found == self->activeFormatDiscoveryTasks_.end()) return;
      // Copied before the erase, which destroys the entry; the rest of the work needs the copy
      // without the lock.
      info = found->second;
      self->activeFormatDiscoveryTasks_.erase(found);
      auto stampFound = self->discoveryTasksTimeStampRegistry_.find(discoveryId);
      if (stampFound != self->discoveryTasksTimeStampRegistry_.end()) {
        stamp = stampFound->second;
        self->discoveryTasksTimeStampRegistry_.erase(stampFound);
      }
    }
    // Reported whether or not anything was found, so that the next search can be scheduled.
    if (info->type == kCT5DiscoveryTypeWatchFolder && !info->paths.empty() && self->env_.watchFolders) {
      self->env_.watchFolders->analysisForWatchFolderPathsHasEnded(info->paths, stamp);
    }
    // Uses the same test as the increment in sendDiscovery. Audio searches and output checks never
    // raised the counter and must not lower it.
    if (Counted(info->type)) self->changeCount(-1);
    // The notices below are for the user's own requests; other types end without one.
    if (info->type != kCT5DiscoveryTypeUser) return;
    // What the user gave is told once: nothing convertible in it, or items
    // in it that could not be read (the service passes over those silently).
    platform::Array unreadable;
    // Looks at the original paths, known files included, and not just at what was sent to the
    // service.
    for (const auto& path : platform::UnreadableItemsUnder(info->paths)) unreadable.push_back(platform::Value(path));
    if (!unreadable.empty()) platform::Log("%zu items of what was dropped could not be read", unreadable.size());
    if (!reachedEveryPath) {
      // The services ended before they reached the end: what they did not
      // report (every folder, and the files not reported) was not analysed.
      size_t unanalysed = 0;
      for (const auto& path : info->requested) {
        // Reported paths are files, so a requested folder stays in the list even if some of its
        // files were reported. With /a.mov, /b.mov and the folder /c requested and /a.mov
        // reported, /b.mov and /c are added.
        if (info->reported.count(path)) continue;
        unreadable.push_back(platform::Value(path));
        ++unanalysed;
      }
      platform::Log("The metadata services ended before their end: %zu of the dropped items were not analysed in full",
                    unanalysed);
      // After an early end it is not known whether the rest was convertible, so the user hears of
      // unreadable items and never that nothing was found.
      if (!unreadable.empty()) {
        platform::NotificationCenter::defaultCenter()->postNotificationName(
            kCT5UnreadableItemsFoundNotification, nullptr,
            platform::Dictionary{{kCT5UnreadablePathsKey, platform::Value(unreadable)}});
      }
      return;
    }
    // One notice carries both lists, so the user is not told twice when nothing was found and some
    // items were unreadable as well.
    if (!info->foundMedia) {
      platform::Array paths;
      for (const auto& path : info->paths) paths.push_back(platform::Value(path));
      platform::Log("Nothing convertible was found in what was dropped");
      platform::NotificationCenter::defaultCenter()->postNotificationName(
          kCT5NothingConvertibleFoundNotification, nullptr,
          platform::Dictionary{{kCT5NothingConvertibleFoundPathsKey, platform::Value(paths)},
                               {kCT5UnreadablePathsKey, platform::Value(unreadable)}});
    } else if (!unreadable.empty()) {
      // Media was found, so the unreadable items are the sole news; without any, the discovery
      // ends quietly.
      platform::NotificationCenter::defaultCenter()->postNotificationName(
          kCT5UnreadableItemsFoundNotification, nullptr,
          platform::Dictionary{{kCT5UnreadablePathsKey, platform::Value(unreadable)}});
    }
  });
}

// Deletes the posters that services made for details which were answered to a caller. Paths are
// collected first and removed later in one go.
void CT5FormatAnalysisManager::removePostersOfAnsweredDetails(const CT5MediaFileDetailList& details) {
  if (!env_.transcodeQueue) return;
  const std::string folder = env_.transcodeQueue->imageFolder();
  // With no folder known, it cannot be told which posters are the services' own, so none is
  // removed.
  if (folder.empty()) return;
  std::vector<std::string> posters;
  for (const auto& detail : details) {
    // Null details and details without an image are passed over.
    const auto image = detail ? detail->imageFile() : std::nullopt;
    // Only what the services wrote into the image folder: a poster the
    // database keeps is its own.
    if (image && platform::IsStrictlyInside(*image, folder)) posters.push_back(*image);
  }
  if (posters.empty()) return;
  // Captures the paths by value, since the block may run after this method has returned.
  auto remove = [posters] {
    size_t removed = 0;
    // unlink answers 0 on success, so the comparison adds 1 for each file removed; a file that is
    // already gone is just not counted.
    for (const auto& poster : posters) removed += ::unlink(poster.c_str()) == 0;
    platform::Log("Removed %zu posters of an answered analysis", removed);
  };
  if (env_.database) {
    // Writes already waiting in the database go first, so a poster is not deleted ahead of an
    // entry that was queued with it.
    env_.database->afterPendingWrites(std::move(remove));
  } else {
    remove();
  }
}

// Adds to the live task and not to a copy. Paths are kept as a set, so a file reported twice
// counts once, and an id that has ended is ignored.
void CT5FormatAnalysisManager::noteReported(const std::string& discoveryId, const CT5MediaFileDetailList& details) {
  std::lock_guard lock(mutex_);
  auto found = activeFormatDiscoveryTasks_.find(discoveryId);
  if (found == activeFormatDiscoveryTasks_.end()) return;
  for (const auto& detail : details) {
    if (const auto path = detail->filePath()) found->second.reported.insert(*path);
  }
}

// The flag is set and never cleared, so one usable file anywhere in the discovery is enough to
// hold back the notice that nothing was convertible.
void CT5FormatAnalysisManager::noteFoundMedia(const std::string& discoveryId) {
  std::lock_guard lock(mutex_);
  auto found = activeFormatDiscoveryTasks_.find(discoveryId);
  if (found != activeFormatDiscoveryTasks_.end()) found->second.foundMedia = true;
}
