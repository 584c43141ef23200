// The transcode manager's side of a running transcode: a service launched
// for an item and given its task, progress, end reports (also of a service
// that vanished), failures recorded in the log, and cancelling.
#include "app/control/CT5TranscodeManager.h"

#include <strings.h>

#include <climits>

#include "platform/dispatch/callback_answer.h"
#include "platform/foundation/date.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "platform/foundation/not_found.h"
#include "tasks/CCSServicesCommProtocols.h"

void CT5TranscodeManager::beginTranscode(const CT5RunnableTranscodeRef& item) {
  if (!item) return;
  item->setFailureReason(std::nullopt);
  item->setEndDate(std::nullopt);
  if (!configureTranscodeForProcessing(item)) {
    item->updateStatus(kCT5ConversionStatusProcessing);
    failItem(item, "Transcode task could not be assembled (no preset or conversion options)");
    return;
  }
  item->updateStatus(kCT5ConversionStatusProcessing);
  if (!env_.communication) {
    failItem(item, kCT5ServiceNotEstablishedMessage);
    return;
  }
  if (tempFolder_.empty()) {
    failItem(item, "No scratch folder could be made for the transcode");
    return;
  }
  // Checked before converting: a movie that cannot be delivered is not made.
  if (const auto unwritable = unwritableOutputFolderOfItem(item)) {
    failItem(item, "The output folder is not writable: " + *unwritable);
    return;
  }
  auto self = shared_from_this();
  launchQueue_->async([self, item] {
    // One launch at a time, each waited for within a time limit: a launcher
    // that never calls back fails the item instead of holding its slot.
    auto answer = platform::CallbackAnswer<std::shared_ptr<CT5TranscodeServiceProxy>, int64_t>::create(
        [](std::shared_ptr<CT5TranscodeServiceProxy> proxy, int64_t) {
          // Its item has already failed: the late service gets no task.
          if (proxy) {
            platform::Log("A transcode service answered after its time limit; it is told to stop");
            proxy->cancelTask();
          }
        });
    self->env_.communication->launchAndConnectToExternalTranscodingApp(answer->reply());
    const auto launched = answer->wait(self->env_.launchTimeoutSeconds);
    const auto proxy = launched ? std::get<0>(*launched) : nullptr;
    const int64_t pid = launched ? std::get<1>(*launched) : platform::kNSNotFound;
    if (!proxy) {
      self->processingQueue_->async([self, item] { self->failItem(item, kCT5ServiceNotEstablishedMessage); });
      return;
    }
    // Here, not on the main queue: the hand-over waits for the service's
    // answer and makes its folder, which a loaded machine makes slow.
    self->serviceAnswered(item, proxy, pid);
  });
}

void CT5TranscodeManager::serviceAnswered(const CT5RunnableTranscodeRef& item,
                                          const std::shared_ptr<CT5TranscodeServiceProxy>& proxy, int64_t pid) {
  auto task = item->distributedTask();
  if (!task) return;
  if (isAbandoned(item.get()) || item->status() != kCT5ConversionStatusProcessing) {
    // Removed from the queue, or ended by the quit, while its service started.
    env_.communication->endTranscodeServiceWithProcessId(pid);
    auto self = shared_from_this();
    processingQueue_->async([self, item] {
      std::lock_guard lock(self->listsMutex_);
      std::erase(self->abandonedItems_, item);
    });
    return;
  }
  // Watched from its first answer: a service that stops during the
  // hand-over below is ended as silent, which also ends the calls that wait
  // for it, and its item fails.
  env_.communication->beginObservingProcessWithId(pid);
  const std::string taskId = task->taskId().value_or("");
  env_.communication->transcodingAboutToBeginForTranscodeGUIItemWithId(item->transcodeId().value_or(""), taskId);
  std::string folder = uniqueTempFolderForProcessingDaemon();
  if (folder.empty()) {
    proxy->cancelTask();
    auto self = shared_from_this();
    processingQueue_->async(
        [self, item] { self->failItem(item, "No scratch folder could be made for the transcode"); });
    return;
  }
  {
    // The item's output from here to its end: its scratch goes with it.
    std::lock_guard lock(listsMutex_);
    outputs_[item] = std::make_shared<CT5TranscodeOutput>(folder);
  }
  task->setConversionFolder(folder);
  task->setTaskPid(pid);
  auto sent = CCSCopyOfTask(task);
  if (sent) sent->setSignatureOfRequestingApp(env_.communication->broadcastSignature());
  proxy->forceDaemonTemporaryFolderToPath(folder);
  item->setBeginDate(platform::TimeIntervalSinceReferenceDate());
  platform::Data archive =
      sent ? platform::KeyedArchiver::archivedDataWithRootObject(platform::Value(sent)) : platform::Data{};
  if (archive.empty()) {
    proxy->cancelTask();
    auto self = shared_from_this();
    processingQueue_->async([self, item] { self->failItem(item, "Transcode task could not be archived"); });
    return;
  }
  bool counted = false;
  {
    // An item whose service ended during the hand-over has ended already and
    // freed its slot: it is not counted again. Counted under the lock, so its
    // end, which counts it off after the lock, always comes after.
    std::lock_guard lock(listsMutex_);
    counted = item->status() == kCT5ConversionStatusProcessing;
    if (counted) {
      runningItems_.insert(item.get());
      augmentActiveTranscodesByAmount(1);
    }
  }
  if (!counted) {
    proxy->cancelTask();
    removeScratchOfItem(item);
    return;
  }
  proxy->invokeEncodeVideoConversionForTask(archive, platform::kNSNotFound, platform::kNSNotFound);
}

void CT5TranscodeManager::failItem(const CT5RunnableTranscodeRef& item, const std::string& reason) {
  platform::Log(reason);
  bool removed = false;
  {
    // A removed item that failed before its service ran has nothing left to wait for.
    std::lock_guard lock(listsMutex_);
    removed = std::erase(abandonedItems_, item) > 0;
  }
  if (removed) removeUnusedPosters(item->sourceMediaFileDetails());
  const bool fails = item->status() != kCT5ConversionStatusComplete;
  if (fails) {
    // Set before the status is announced, so whoever looks sees why.
    item->setFailureReason(reason);
    item->updateStatus(kCT5ConversionStatusFailed);
  }
  auto task = item->distributedTask();
  if (task) task->setConversionStatus(kCCSConversionStatusFailed);
  if (fails) recordFailure(item, reason);
  removeScratchOfItem(item);
  if (task && env_.communication) env_.communication->transcodeFinishedWithId(task->taskId().value_or(""), 4, {});
  findNextTaskToProcess();
}

std::string CT5TranscodeManager::uniqueTempFolderForProcessingDaemon() {
  return CT5TranscodeOutput::makeScratchFolderInFolder(tempFolder_);
}

void CT5TranscodeManager::updateTranscodePercentageCompleteForTaskWithId(const std::string& taskId,
                                                                         double newPercentage) {
  auto self = shared_from_this();
  processingQueue_->async([self, taskId, newPercentage] {
    CT5RunnableTranscodeRef item;
    if (auto cached = self->percentCompleteLookup_.find(taskId); cached != self->percentCompleteLookup_.end()) {
      item = cached->second;
    } else {
      for (const auto& candidate : self->queuedTranscodes()) {
        auto task = candidate->distributedTask();
        if (task && task->taskId() == taskId) {
          item = candidate;
          self->percentCompleteLookup_[taskId] = item;
          break;
        }
      }
    }
    if (!item) return;
    self->mainQueue_->async([item, newPercentage] { item->setPercentComplete(newPercentage); });
  });
}

void CT5TranscodeManager::transcodedTaskWithIdDidComeToAnEnd(const std::string& taskId, int64_t status) {
  transcodedTaskWithIdDidComeToAnEnd(taskId, status, "");
}

void CT5TranscodeManager::transcodedTaskWithIdDidComeToAnEnd(const std::string& taskId, int64_t status,
                                                             const std::string& reason) {
  transcodedTaskWithIdDidComeToAnEnd(std::optional<std::string>(taskId), platform::kNSNotFound, status, reason);
  if ((status == 3 || status == 4) && env_.communication) {
    env_.communication->transcodeFinishedWithId(taskId, status, {});
  }
}

void CT5TranscodeManager::transcodedTaskWithIdDidComeToAnEnd(const std::optional<std::string>& taskId,
                                                             int64_t processId, int64_t status,
                                                             const std::string& reason) {
  auto self = shared_from_this();
  processingQueue_->async([self, taskId, processId, status, reason] {
    CT5RunnableTranscodeRef item = self->itemForEndReport(taskId, processId);
    if (!item) return;
    if (self->isAbandoned(item.get())) {
      // Its row was removed: whatever the service reports, its transcode
      // ends here, as a cancel, with nothing delivered.
      item->updateStatus(kCT5ConversionStatusCanceled);
      if (auto task = item->distributedTask()) {
        task->setConversionStatus(kCCSConversionStatusCancelled);
        if (self->env_.communication && (!taskId || status == kCT5ConversionStatusComplete))
          self->env_.communication->transcodeFinishedWithId(task->taskId().value_or(""), kCT5ConversionStatusCanceled,
                                                            {});
      }
      self->removeScratchOfItem(item);
      bool wasRunning = false;
      {
        std::lock_guard lock(self->listsMutex_);
        std::erase(self->abandonedItems_, item);
        wasRunning = self->runningItems_.erase(item.get()) > 0;
      }
      if (wasRunning) self->augmentActiveTranscodesByAmount(-1);
      self->removeUnusedPosters(item->sourceMediaFileDetails());
      self->findNextTaskToProcess();
      return;
    }
    bool ends = status == kCT5ConversionStatusCanceled || status == kCT5ConversionStatusFailed;
    if (item->status() != kCT5ConversionStatusComplete && ends) {
      const bool firstEnd = item->status() != status;
      std::string why = reason.empty() ? "The transcode service reported a failure" : reason;
      // The service's own first error, where it left one.
      if (const auto output = self->outputOfItem(item); output && status == kCT5ConversionStatusFailed) {
        if (const auto own = CCSReadServiceFailureReason(output->scratchFolder()))
          why = "The transcode service could not convert the sources: " + *own;
      }
      if (status == kCT5ConversionStatusFailed && firstEnd) item->setFailureReason(why);
      item->updateStatus(status);
      if (auto task = item->distributedTask()) task->setConversionStatus(status);
      if (status == kCT5ConversionStatusFailed && firstEnd) self->recordFailure(item, why);
    }
    // A service that vanished sent no end of its own: another program that
    // asked for this transcode is told here.
    if (!taskId && ends && self->env_.communication) {
      if (auto task = item->distributedTask())
        self->env_.communication->transcodeFinishedWithId(task->taskId().value_or(""), status, {});
    }
    if (ends) self->removeScratchOfItem(item);
    bool wasRunning = false;
    {
      std::lock_guard lock(self->listsMutex_);
      wasRunning = self->runningItems_.erase(item.get()) > 0;
    }
    // Only a service that was counted when it started is counted off.
    if (wasRunning) self->augmentActiveTranscodesByAmount(-1);
    if (ends) self->findNextTaskToProcess();
  });
}

CT5RunnableTranscodeRef CT5TranscodeManager::itemForEndReport(const std::optional<std::string>& taskId,
                                                              int64_t processId) const {
  std::vector<CT5RunnableTranscodeRef> candidates = queuedTranscodes();
  {
    std::lock_guard lock(listsMutex_);
    candidates.insert(candidates.end(), abandonedItems_.begin(), abandonedItems_.end());
  }
  for (const auto& candidate : candidates) {
    auto task = candidate->distributedTask();
    if (!task) continue;
    auto id = task->taskId();
    // Ended items keep their pid, which the system may have given to a
    // new process since: a pid names only an item that is running.
    if ((taskId && id && strcasecmp(id->c_str(), taskId->c_str()) == 0) ||
        (processId != platform::kNSNotFound && processId == task->taskPid() &&
         candidate->status() == kCT5ConversionStatusProcessing)) {
      return candidate;
    }
  }
  return nullptr;
}

void CT5TranscodeManager::observedDaemonDidDie(const platform::Notification& notification) {
  const platform::Value* pid = notification.userInfo.find(kCT5ObservedDaemonProcessIdKey);
  if (!pid || !pid->isInteger()) return;
  const std::string reason = notification.userInfo.stringForKey(kCT5ObservedDaemonProcessReasonKey);
  transcodedTaskWithIdDidComeToAnEnd(std::nullopt, pid->integerValue(), kCT5ConversionStatusFailed,
                                     reason.empty() ? "The transcode service ended before it reported an end" : reason);
}

void CT5TranscodeManager::cancelTranscode(const CT5RunnableTranscodeRef& item) {
  if (!item) return;
  auto task = item->distributedTask();
  if (!task || !env_.communication) return;
  int64_t pid = task->taskPid();
  if (pid == kCCSNoAssignedProcess || pid <= 0 || pid > INT32_MAX) return;
  // Asked here, on the processing queue, not on the main queue: the look-up
  // waits for the service to answer, and a loaded machine answers slowly.
  try {
    if (auto proxy = env_.communication->proxyForProcessingDaemon(static_cast<int32_t>(pid))) proxy->cancelTask();
  } catch (const std::exception&) {
  }
}

void CT5TranscodeManager::cancelTranscodesAtIndexes(std::vector<uint64_t> indexes,
                                                    std::function<void()> completionBlock) {
  auto self = shared_from_this();
  processingQueue_->async([self, indexes = std::move(indexes), completionBlock] {
    for (const auto& item : self->itemsAtIndexes(indexes)) self->cancelTranscode(item);
    if (completionBlock) completionBlock();
  });
}

void CT5TranscodeManager::cancelAllTranscodesWithStatus(int64_t status, std::function<void()> completionBlock) {
  auto self = shared_from_this();
  processingQueue_->async([self, status, completionBlock] {
    for (const auto& item : self->transcodesWithStatus(status)) self->cancelTranscode(item);
    if (completionBlock) completionBlock();
  });
}

void CT5TranscodeManager::cancelTranscodeWithId(const std::optional<std::string>& transcodeId) {
  if (!transcodeId) return;
  auto self = shared_from_this();
  processingQueue_->async([self, transcodeId] {
    for (const auto& item : self->queuedTranscodes()) {
      if (item->transcodeId() == transcodeId) {
        self->cancelTranscode(item);
        break;
      }
    }
  });
}

void CT5TranscodeManager::recordFailure(const CT5RunnableTranscodeRef& item, const std::string& reason) {
  item->setFailureReason(reason);
  if (!item->endDateValue()) item->setEndDate(platform::TimeIntervalSinceReferenceDate());
  auto wrapper = item->presetInterface();
  auto preset = wrapper ? wrapper->preset() : nullptr;
  if (!preset || !env_.logWriter) return;
  auto postPreset = env_.presets ? env_.presets->dunmerrowPostPreset() : nullptr;
  const bool isPost = postPreset && postPreset->moniker() == preset->moniker();
  // No checksums: nothing was delivered, and the sources may be what failed.
  if (isPost || !preset->forgoLogEntries()) env_.logWriter(item, {}, 0, 0);
}
