// The communication manager's side of the transcode services' reports:
// progress and ends of the tasks this application sent, relayed to the
// transcode manager and to requesting applications.
#include "app/control/CT5AppCommunicationManager.h"

#include <algorithm>

#include "app/control/CT5AppCommunicationManagerInternal.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "tasks/CCSInternalDistributedTask.h"
#include "tasks/CCSServicesCommProtocols.h"

namespace {

using ct5_communication::kNoProcessId;
using ct5_communication::Lower;
using ct5_communication::StringFor;

}  // namespace

// --- reports of transcode services ---

bool CT5AppCommunicationManager::isKnownTask(const std::string& taskId) {
  {
    // This lock ends with its block, so the two mutexes are not held together here.
    std::lock_guard lock(sentTasksMutex_);
    // Sent ids are looked up in the form Lower gives, so a report for "TASKID-x" matches a task
    // sent as "taskId-X"; the external registry below needs the exact spelling.
    if (sentTaskIds_.count(Lower(taskId))) return true;
  }
  std::lock_guard lock(externalAnalysisMutex_);
  return externalAnalysisRegistry_.count(taskId) != 0;
}

// Once the id is erased, isKnownTask turns down later progress and end reports for it, unless the
// external registry also holds it. Erasing an absent id does nothing.
void CT5AppCommunicationManager::forgetTask(const std::string& taskId) {
  std::lock_guard lock(sentTasksMutex_);
  sentTaskIds_.erase(Lower(taskId));
}

// Returns null when no external analysis has this id. The caller shares ownership, so the task
// outlives its removal from the registry.
std::shared_ptr<CCSInternalDistributedTask> CT5AppCommunicationManager::externalTask(const std::string& taskId) {
  std::lock_guard lock(externalAnalysisMutex_);
  auto found = externalAnalysisRegistry_.find(taskId);
  return found == externalAnalysisRegistry_.end() ? nullptr : found->second;
}

// The known-task test runs on the calling thread, the relaying later on incomingQueue_. With 0.3,
// an end report and then 0.4, the 0.3 is still relayed even if its block runs after the end, while
// 0.4 is dropped.
void CT5AppCommunicationManager::updateCompletionPercentageForDistributedMediaFileConversionTaskWithId(
    const std::string& taskId, double updatedPercentage) {
  // Checked as it arrives, so progress received before the end report is relayed.
  if (!isKnownTask(taskId)) {
    platform::Log("Progress for a task this application did not send is ignored: %s", taskId.c_str());
    return;
  }
  auto self = shared_from_this();
  incomingQueue_->async([self, taskId, updatedPercentage] {
    if (auto entry = self->observationEntryForKey(taskId)) {
      // The entry is copied into the block, so the activity queue works on its own snapshot.
      self->activityQueue_->async([self, entry = *entry, updatedPercentage] {
        const auto appId = StringFor(entry, kCT5AppIdKey);
        const auto analysisId = StringFor(entry, kCT5AnalysisIdKey);
        if (appId && analysisId)
          self->informApplicationWithSignature(appId, CCSCompletionPercentageReport{*analysisId, updatedPercentage});
      });
    }
    if (auto task = self->externalTask(taskId)) {
      self->informApplicationWithSignature(
          task->signatureOfRequestingApp(),
          CCSCompletionPercentageReport{task->taskId().value_or(""), updatedPercentage});
      // An external task has no item in the transcode queue, so its progress stops here; a
      // single-file request below goes on to update the queue as well.
      return;
    }
    if (auto request = self->singleFileRequestForTask(taskId)) {
      self->informApplicationWithSignature(
          request->signatureOfRequestingApp(),
          CCSCompletionPercentageReport{request->taskId().value_or(""), updatedPercentage});
    }
    if (self->env_.transcodeQueue)
      self->env_.transcodeQueue->updateTranscodePercentageCompleteForTaskWithId(taskId, updatedPercentage);
  });
}

void CT5AppCommunicationManager::distributedFileConversionTaskWithIDHasComeToAnEnd(
    const std::string& taskId, int64_t conversionStatus, const std::optional<std::string>& convertedFilePath,
    uint64_t daemonProcessId) {
  if (!isKnownTask(taskId)) {
    platform::Log("End report for a task this application did not send is ignored: %s", taskId.c_str());
    return;
  }
  // The report carries the pid in 64 bits; only the low 32 are kept, to compare with the watch
  // list.
  const auto pid = static_cast<int32_t>(daemonProcessId & 0xffffffffu);
  bool watched = false;
  {
    // Whether the pid is watched must be read before observation stops below; the kill at the end
    // is given this earlier answer.
    std::lock_guard lock(pidsMutex_);
    watched = std::find(pidsToWatch_.begin(), pidsToWatch_.end(), pid) != pidsToWatch_.end();
  }
  stopObservingProcessWithId(pid);

  if (auto task = externalTask(taskId)) {
    if (auto conversion = std::dynamic_pointer_cast<CCSInternalDistributedMediaFileConversionTask>(task))
      conversion->setConversionStatus(conversionStatus);
    // The requester is sent kNoProcessId in place of the service's pid.
    informApplicationWithSignature(
        task->signatureOfRequestingApp(),
        CCSTaskWithIdEndReport{task->taskId().value_or(""), conversionStatus, convertedFilePath, kNoProcessId});
    {
      // Erasing the entry makes a repeated end report unknown; the local pointer keeps the task
      // alive until then.
      std::lock_guard lock(externalAnalysisMutex_);
      externalAnalysisRegistry_.erase(taskId);
    }
  } else {
    // A second end report of the same task is not taken again.
    forgetTask(taskId);
    auto self = shared_from_this();
    const auto finish = [self, pid, watched] {
      self->runOnMain([self, pid, watched] {
        self->killWatchedTranscodeService(pid, watched);
        platform::Log("Came to an end 2");
      });
    };
    // Every end report ends its item: only a completion whose file exists
    // goes on to delivery, and anything but a cancel is a failure.
    const bool delivers =
        conversionStatus == kCCSConversionStatusCompleted && convertedFilePath && platform::Exists(*convertedFilePath);
    // The status passed on can differ from the one reported: a completion whose file is missing
    // becomes a failure with a reason, while a cancel keeps its status and has no reason.
    int64_t status = conversionStatus;
    std::string reason;
    if (delivers) {
    } else if (conversionStatus == kCCSConversionStatusCompleted) {
      status = kCCSConversionStatusFailed;
      reason = "The transcode service reported a converted file that does not exist: " +
               convertedFilePath.value_or("(none)");
    } else if (conversionStatus == kCCSConversionStatusFailed) {
      reason = "The transcode service could not convert the sources (see its log lines)";
    } else if (conversionStatus != kCCSConversionStatusCancelled) {
      status = kCCSConversionStatusFailed;
      reason = "The transcode service ended the transcode with status " + std::to_string(conversionStatus);
    }
    // The reason may contain a path, so it is passed as an argument and a percent sign in it is
    // not read as a format.
    if (!reason.empty()) platform::Log("%s", reason.c_str());
    // The queue hears the end, with the corrected status, before any delivery starts.
    if (env_.transcodeQueue) env_.transcodeQueue->transcodedTaskWithIdDidComeToAnEndWithReason(taskId, status, reason);
    const platform::Dictionary entry = observationEntryForKey(taskId).value_or(platform::Dictionary{});
    if (env_.transcodeQueue && delivers) {
      // No list in the entry leaves this unset, which differs from a list without strings, which
      // gives an empty vector.
      std::optional<std::vector<std::string>> outputs;
      if (const auto* list = entry.arrayForKey(kCT5OutputPathsKey)) {
        outputs.emplace();
        for (const auto& item : *list)
          if (item.isString()) outputs->push_back(item.stringValue());
      }
      // The kill follows the delivery; the main queue never waits for it.
      env_.transcodeQueue->transcodeTaskSuccededForTaskWithId(
          taskId, *convertedFilePath, StringFor(entry, kCT5PreferredFileNameKey), outputs, finish);
      // The delivery call now holds finish as its completion; falling through would run it a
      // second time.
      return;
    }
    // With nothing to deliver, or no queue, no completion will come, so finish runs directly.
    finish();
    return;
  }
  runOnMain([self = shared_from_this(), pid, watched] {
    self->killWatchedTranscodeService(pid, watched);
    platform::Log("Came to an end 2");
  });
}
