// The communication manager's side of the metadata services' replies: the
// archived registries handed to the format analysis, the ends of discoveries
// and posters, each service ended once nothing more is asked of it.
#include "app/control/CT5AppCommunicationManager.h"

#include "app/control/CT5AppCommunicationManagerInternal.h"
#include "platform/dispatch/callback_answer.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"

namespace {

using ct5_communication::kNoProcessId;

}  // namespace

// --- replies of metadata services ---

void CT5AppCommunicationManager::encodedHDInformationFileRegistryGroupings(const platform::Data& data,
                                                                           int64_t groupingParadigm,
                                                                           const std::string& identifier) {
  noteReplyOfDiscovery(identifier);
  auto self = shared_from_this();
  incomingQueue_->async([self, data, groupingParadigm, identifier] {
    platform::Log("Comm manager");
    const platform::Value list = platform::KeyedUnarchiver::unarchivedObjectOfClasses({"NSArray"}, data);
    if (!list.isArray() || list.arrayValue().empty() || !self->env_.formatAnalysis) return;
    CT5AnalysisEntryRef entry;
    {
      std::lock_guard lock(self->formatAnalysisMutex_);
      auto found = self->externalFormatAnalysisRegistry_.find(identifier);
      if (found != self->externalFormatAnalysisRegistry_.end()) entry = found->second;
    }
    if (!entry) {
      self->env_.formatAnalysis->asynchronuslyProcessMetadataRegistryList(list.arrayValue(), groupingParadigm,
                                                                          identifier, nullptr);
      return;
    }
    auto done = platform::CallbackAnswer<>::create();
    self->env_.formatAnalysis->asynchronuslyProcessMetadataRegistryList(
        list.arrayValue(), groupingParadigm, identifier,
        [entry, done = done->reply()](const CT5MediaFileDetailList& details) {
          {
            std::lock_guard lock(entry->mutex);
            for (const auto& detail : details) {
              const auto path = detail->filePath();
              if (!path) continue;
              auto slot = entry->fileList.find(*path);
              if (slot != entry->fileList.end() && !slot->second) slot->second = detail;
            }
          }
          done();
        });
    // The end of the same discovery must find the list complete.
    if (!done->wait(self->env_.hookWaitSeconds)) platform::Log("Analysed details came too late for their request");
  });
}

void CT5AppCommunicationManager::encodedHDInformationRegistry(const platform::Data& data, const std::string& path,
                                                              const std::string& identifier) {
  noteReplyOfDiscovery(identifier);
  auto self = shared_from_this();
  incomingQueue_->async([self, data, path, identifier] {
    platform::Log("Response 2");
    const platform::Value registry = platform::KeyedUnarchiver::unarchivedObjectOfClasses({"NSDictionary"}, data);
    if (!registry.isDictionary() || !self->env_.formatAnalysis) return;
    self->env_.formatAnalysis->processMetadataRegistryForFileSystemPath(path, registry.dictionaryValue(), identifier);
  });
}

void CT5AppCommunicationManager::endDiscovery(const std::string& discoveryId, std::optional<pid_t> pidToKill,
                                              bool reachedEveryPath) {
  CT5AnalysisEntryRef entry;
  {
    std::lock_guard lock(formatAnalysisMutex_);
    auto found = externalFormatAnalysisRegistry_.find(discoveryId);
    if (found != externalFormatAnalysisRegistry_.end()) {
      entry = found->second;
      externalFormatAnalysisRegistry_.erase(found);
    }
  }
  if (entry) analysisForTaskRegistryDidComplete(entry);
  {
    // A single-file request now waits for its queue item by its source.
    std::lock_guard lock(externalAnalysisMutex_);
    externalAnalysisRegistry_.erase(discoveryId);
  }
  // The service is ended before the analysis hears of the end, so an idle
  // analysis never has a service of its own left.
  std::vector<std::pair<pid_t, std::shared_ptr<void>>> toKill;
  {
    std::lock_guard lock(metadataMutex_);
    // The service that walked for this discovery ends with it (also when its
    // total named no process, or another), once nothing else is asked of it;
    // only ever a service this application launched.
    for (auto it = metadataServices_.begin(); it != metadataServices_.end();) {
      auto& service = it->second;
      const bool walked = service.openDiscoveries.erase(discoveryId) > 0;
      const bool named = pidToKill && it->first == *pidToKill;
      if ((walked || named) && service.openDiscoveries.empty() && service.pendingPosters.empty()) {
        toKill.emplace_back(it->first, std::move(service.slot));
        it = metadataServices_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& [pid, slot] : toKill) endMetadataService(pid, std::move(slot));
  if (env_.formatAnalysis) env_.formatAnalysis->analysisTaskWithIdHasComeToAnEnd(discoveryId, reachedEveryPath);
}

void CT5AppCommunicationManager::totalDecodableFileSystemPathsFoundForDiscoveryRoutineWithId(
    const std::string& discoveryId, uint64_t, uint64_t daemonProcessId) {
  auto self = shared_from_this();
  incomingQueue_->async([self, discoveryId, daemonProcessId] {
    std::optional<pid_t> pid;
    if (daemonProcessId == kNoProcessId) {
      platform::Log("Could not eliminate Daemon");
    } else {
      pid = static_cast<pid_t>(daemonProcessId & 0xffffffffu);
    }
    self->endDiscovery(discoveryId, pid);
    platform::Log("Repsonse 4");
  });
}

void CT5AppCommunicationManager::imageCreatedForVideoFile(const std::string& videoPath, const std::string& imagePath) {
  auto self = shared_from_this();
  incomingQueue_->async([self, videoPath, imagePath] {
    if (self->env_.transcodeQueue) self->env_.transcodeQueue->imageFileCreatedForHDVideoFile(videoPath, imagePath);
    self->posterAnswered(std::nullopt, videoPath, false);
  });
}

void CT5AppCommunicationManager::posterAnswered(std::optional<pid_t> servicePid, const std::string& videoPath,
                                                bool timedOut) {
  // A poster service has answered (or given up on) its one request: once
  // nothing else is asked of it, it is ended.
  std::optional<pid_t> toKill;
  std::shared_ptr<void> slot;
  {
    std::lock_guard lock(metadataMutex_);
    for (auto it = metadataServices_.begin(); it != metadataServices_.end(); ++it) {
      if (servicePid && it->first != *servicePid) continue;
      if (!it->second.pendingPosters.erase(videoPath)) continue;
      if (timedOut) {
        platform::Log("No poster of %s came from metadata service %d within %.0f s; the service is ended",
                      videoPath.c_str(), static_cast<int>(it->first), env_.posterAnswerSeconds);
      }
      if (it->second.pendingPosters.empty() && it->second.openDiscoveries.empty()) {
        toKill = it->first;
        slot = std::move(it->second.slot);
        metadataServices_.erase(it);
      }
      break;
    }
  }
  endMetadataService(toKill, std::move(slot));
}
