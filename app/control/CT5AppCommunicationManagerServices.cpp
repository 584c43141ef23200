// The communication manager's services: transcode and metadata services
// launched (metadata services within their bound), watched, and ended; the
// watchdog that finds the vanished and the silent ones.
#include "app/control/CT5AppCommunicationManager.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

#include "app/control/CT5AppCommunicationManagerInternal.h"
#include "app/control/CT5TranscodeManager.h"
#include "platform/foundation/log.h"
#include "platform/ipc/proxy.h"
#include "tasks/CCSInternalAppLauncher.h"
#include "tasks/CCSServicesCommProtocols.h"

namespace {

using ct5_communication::kNoProcessId;

// A transcode service's root proxy as the transcode manager speaks to it.
class TranscodeServiceProxy : public CT5TranscodeServiceProxy {
 public:
  explicit TranscodeServiceProxy(std::shared_ptr<platform::ipc::Proxy> proxy) : proxy_(std::move(proxy)) {}
  bool forceDaemonTemporaryFolderToPath(const std::string& path) override {
    return platform::ipc::Send(*proxy_, CCSForceDaemonTemporaryFolderRequest{path});
  }
  // The largest signed 64-bit value, "the whole", travels as that unsigned value.
  void invokeEncodeVideoConversionForTask(const platform::Data& archivedTask, int64_t startAtSecond,
                                          int64_t durationInSeconds) override {
    platform::ipc::Send(*proxy_,
                        CCSInvokeEncodeVideoConversionForTaskRequest{archivedTask, static_cast<uint64_t>(startAtSecond),
                                                                     static_cast<uint64_t>(durationInSeconds)});
  }
  void cancelTask() override { platform::ipc::Send(*proxy_, CCSCancelTaskRequest{}); }

 private:
  std::shared_ptr<platform::ipc::Proxy> proxy_;
};

}  // namespace

// --- services ---

void CT5AppCommunicationManager::launchAndConnectToExternalTranscodingApp(LaunchCompletion completion) {
  if (!completion) return;
  auto self = shared_from_this();
  // The launcher looks the service up for up to about 2 s: never on the main thread.
  platform::DispatchQueue::global()->async([self, completion = std::move(completion)] {
    int32_t pid = -1;
    auto proxy =
        CCSInternalAppLauncher::launchNewProcessingDaemonApplicationAtPath(self->pathToCastoraneDaemonApp(), &pid);
    std::shared_ptr<CT5TranscodeServiceProxy> service =
        proxy ? std::make_shared<TranscodeServiceProxy>(std::move(proxy)) : nullptr;
    const int64_t reported = pid > 0 ? int64_t{pid} : static_cast<int64_t>(kNoProcessId);
    self->runOnMain([completion, service, reported] { completion(service, reported); });
  });
}

std::shared_ptr<CT5TranscodeServiceProxy> CT5AppCommunicationManager::proxyForProcessingDaemon(int32_t pid) {
  auto proxy = platform::ipc::Proxy::lookup(
      CCSInternalAppLauncher::communicationSignatureForProcessingDaemonWithProcessIdentifier(pid),
      CCSServicesCommDaemonProtocolInternal());
  return proxy ? std::make_shared<TranscodeServiceProxy>(std::move(proxy)) : nullptr;
}

void CT5AppCommunicationManager::createConnectionToExternalMetadataApplication(
    std::function<void(std::shared_ptr<CT5MetadataServiceProxy>)> completion) {
  if (!completion) return;
  createConnectionToExternalMetadataApplicationWithCompletionHandler(
      [completion = std::move(completion)](std::shared_ptr<CT5MetadataDiscoveryProxy> proxy) { completion(proxy); });
}

void CT5AppCommunicationManager::createConnectionToExternalMetadataApplicationWithCompletionHandler(
    std::function<void(std::shared_ptr<CT5MetadataDiscoveryProxy>)> completion) {
  if (!completion) return;
  auto self = shared_from_this();
  // One of a bounded number of services at a time, whoever asks for it; the
  // others wait their turn in order.
  takeMetadataServiceSlot([self, completion = std::move(completion)](std::shared_ptr<void> slot) mutable {
    platform::DispatchQueue::global()->async(
        [self, completion = std::move(completion), slot = std::move(slot)]() mutable {
          self->launchMetadataService(std::move(slot), completion);
        });
  });
}

void CT5AppCommunicationManager::takeMetadataServiceSlot(std::function<void(std::shared_ptr<void> slot)> start) {
  size_t waiting = 0;
  {
    std::lock_guard lock(slotsMutex_);
    if (!servicesEnded_ && metadataSlotsInUse_ >= maximumMetadataServices()) {
      waitingForSlots_.push_back(std::move(start));
      waiting = waitingForSlots_.size();
    } else if (!servicesEnded_) {
      ++metadataSlotsInUse_;
    }
  }
  if (waiting != 0) {
    platform::Log("%zu metadata services run, the most at once; a new one waits its turn (%zu waiting)",
                  maximumMetadataServices(), waiting);
    return;
  }
  start(servicesEnded() ? nullptr : metadataServiceSlot());
}

size_t CT5AppCommunicationManager::maximumMetadataServices() const {
  if (env_.maximumMetadataServices != 0) return env_.maximumMetadataServices;
  const unsigned processors = std::thread::hardware_concurrency();
  return processors == 0 ? 1 : processors;
}

bool CT5AppCommunicationManager::servicesEnded() const {
  std::lock_guard lock(slotsMutex_);
  return servicesEnded_;
}

std::shared_ptr<void> CT5AppCommunicationManager::metadataServiceSlot() {
  std::weak_ptr<CT5AppCommunicationManager> weak = weak_from_this();
  return std::shared_ptr<void>(new char(0), [weak](void* slot) {
    delete static_cast<char*>(slot);
    auto self = weak.lock();
    if (!self) return;
    std::function<void(std::shared_ptr<void>)> next;
    {
      std::lock_guard lock(self->slotsMutex_);
      if (self->waitingForSlots_.empty() || self->servicesEnded_) {
        if (self->metadataSlotsInUse_ > 0) --self->metadataSlotsInUse_;
        return;
      }
      next = std::move(self->waitingForSlots_.front());
      self->waitingForSlots_.pop_front();
    }
    // Given back under the locks of whoever let the service go: the next
    // launch starts from a queue of its own.
    platform::DispatchQueue::global()->async([self, next = std::move(next)] { next(self->metadataServiceSlot()); });
  });
}

void CT5AppCommunicationManager::launchMetadataService(
    std::shared_ptr<void> slot, const std::function<void(std::shared_ptr<CT5MetadataDiscoveryProxy>)>& completion) {
  auto self = shared_from_this();
  if (!slot) {
    // The application quits: nothing more is started.
    runOnMain([completion] { completion(nullptr); });
    return;
  }
  // Listed as soon as it runs, so the watchdog sees it while it starts;
  // the service holds its slot while it is listed.
  auto launched =
      metadataLauncher_.launchForParent(pathToMetadataDaemonApp(), connectionName(), [self, &slot](pid_t pid) {
        std::lock_guard lock(self->metadataMutex_);
        self->metadataServices_[pid].slot = std::move(slot);
      });
  const pid_t pid = launched.pid;
  auto proxy = std::move(launched.proxy);
  if (!proxy && pid != 0) {
    // The child was ended: nothing of it is left to watch.
    std::lock_guard lock(self->metadataMutex_);
    self->metadataServices_.erase(pid);
  }
  std::shared_ptr<CT5MetadataDiscoveryProxy> service;
  if (proxy) {
    std::weak_ptr<CT5AppCommunicationManager> weak = self;
    CT5MetadataServiceConnection::Observer observer;
    observer.discoverySent = [weak](pid_t servicePid, const std::string& id) {
      auto owner = weak.lock();
      if (!owner) return;
      {
        std::lock_guard lock(owner->metadataMutex_);
        auto found = owner->metadataServices_.find(servicePid);
        if (found != owner->metadataServices_.end()) {
          found->second.openDiscoveries.insert(id);
          found->second.lastSign = std::chrono::steady_clock::now();
          return;
        }
      }
      // The service ended between its registration and its request.
      owner->incomingQueue_->async([owner, id] { owner->discoveryLostItsService(id); });
    };
    observer.posterRequested = [weak](pid_t servicePid, const std::string& path) {
      auto owner = weak.lock();
      if (!owner) return;
      {
        std::lock_guard lock(owner->metadataMutex_);
        auto found = owner->metadataServices_.find(servicePid);
        if (found == owner->metadataServices_.end()) return;
        found->second.pendingPosters.insert(path);
        found->second.lastSign = std::chrono::steady_clock::now();
      }
      // A poster that never comes must not keep its service for ever.
      owner->timeoutQueue_->after(owner->env_.posterAnswerSeconds, [weak, servicePid, path] {
        if (auto late = weak.lock()) late->posterAnswered(servicePid, path, true);
      });
    };
    // A request the service never read is never answered: the service is
    // ended, and the watchdog's next pass goes on with its discovery as for
    // any service that went away.
    observer.discoveryNotDelivered = [weak](pid_t servicePid, const std::string& id) {
      auto owner = weak.lock();
      if (!owner) return;
      platform::Log("The request of %s did not reach metadata service %d; the service is ended", id.c_str(),
                    static_cast<int>(servicePid));
      owner->endMetadataService(servicePid);
    };
    observer.posterNotDelivered = [weak](pid_t servicePid, const std::string& path) {
      if (auto owner = weak.lock()) owner->posterAnswered(servicePid, path, true);
    };
    observer.dismissed = [weak](pid_t servicePid) {
      if (auto owner = weak.lock()) owner->endIdleMetadataService(servicePid);
    };
    service = std::make_shared<CT5MetadataServiceConnection>(std::move(proxy), pid, std::move(observer));
  }
  self->runOnMain([completion, service] { completion(service); });
}

void CT5AppCommunicationManager::endMetadataService(std::optional<pid_t> pid, std::shared_ptr<void> slot) {
  // Only a live child the launcher started; its socket goes once it is
  // reaped, and its place goes to the next service then.
  if (pid) metadataLauncher_.end(*pid, [slot = std::move(slot)] {});
}

void CT5AppCommunicationManager::beginObservingProcessWithId(int64_t pid) {
  std::lock_guard lock(pidsMutex_);
  pidsToWatch_.push_back(static_cast<int32_t>(pid));
  transcodeSigns_[static_cast<int32_t>(pid)] = std::chrono::steady_clock::now();
}

void CT5AppCommunicationManager::stopObservingProcessWithId(int64_t pid) {
  std::lock_guard lock(pidsMutex_);
  const auto id = static_cast<int32_t>(pid);
  pidsToWatch_.erase(std::remove(pidsToWatch_.begin(), pidsToWatch_.end(), id), pidsToWatch_.end());
  transcodeSigns_.erase(id);
}

std::vector<int32_t> CT5AppCommunicationManager::pidsToWatch() const {
  std::lock_guard lock(pidsMutex_);
  return pidsToWatch_;
}

std::vector<pid_t> CT5AppCommunicationManager::launchedMetadataServices() const {
  std::lock_guard lock(metadataMutex_);
  std::vector<pid_t> pids;
  for (const auto& [pid, service] : metadataServices_) pids.push_back(pid);
  return pids;
}

void CT5AppCommunicationManager::endTranscodeServiceWithProcessId(int64_t pid) {
  if (pid <= 0 || pid > INT32_MAX) return;
  stopObservingProcessWithId(pid);
  killWatchedTranscodeService(static_cast<int32_t>(pid), true);
}

void CT5AppCommunicationManager::endServicesAndConnection() {
  std::deque<std::function<void(std::shared_ptr<void>)>> waiting;
  {
    std::lock_guard lock(slotsMutex_);
    servicesEnded_ = true;
    waiting.swap(waitingForSlots_);
  }
  // Launches still waiting hear that no service comes.
  for (auto& start : waiting) start(nullptr);
  {
    std::lock_guard lock(metadataMutex_);
    metadataServices_.clear();
  }
  {
    std::lock_guard lock(pidsMutex_);
    pidsToWatch_.clear();
  }
  CCSInternalAppLauncher::launchedProcessingDaemons().endAll();
  metadataLauncher_.endAll();
  invalidateBroadcastConnection();
}

void CT5AppCommunicationManager::killWatchedTranscodeService(int32_t pid, bool wasWatched) {
  if (!wasWatched) return;
  // Reaped at once, off the main queue, so the ended service does not stay
  // behind as a zombie; the socket it could not remove goes with it.
  CCSInternalAppLauncher::launchedProcessingDaemons().end(pid);
}

// --- watchdog ---

void CT5AppCommunicationManager::startWatchdog() {
  std::weak_ptr<CT5AppCommunicationManager> weak = weak_from_this();
  const double interval = env_.watchdogIntervalSeconds;
  auto queue = observationQueue_;
  // Each pass schedules the next; the loop ends with the manager.
  auto pass = std::make_shared<std::function<void()>>();
  *pass = [weak, interval, queue, passWeak = std::weak_ptr<std::function<void()>>(pass)] {
    auto self = weak.lock();
    if (!self) return;
    self->watchdogPass();
    self.reset();
    if (auto next = passWeak.lock()) queue->after(interval, [next] { (*next)(); });
  };
  // The loop keeps its own closure alive through the queued block only.
  queue->async([pass] { (*pass)(); });
}

void CT5AppCommunicationManager::watchdogPass() {
  if (env_.logsWatchdogPasses) platform::Log("Watchdog pass");
  // Announce what the previous pass found, from this queue.
  for (int32_t pid : vanished_) {
    env_.notificationCenter->postNotificationName(
        kCT5ObservedDaemonProcessNoLongerExistsNotification, std::make_shared<int64_t>(pid),
        platform::Dictionary{{kCT5ObservedDaemonProcessIdKey, platform::Value(int64_t{pid})}});
  }
  std::vector<int32_t> snapshot;
  {
    std::lock_guard lock(pidsMutex_);
    for (int32_t pid : vanished_)
      pidsToWatch_.erase(std::remove(pidsToWatch_.begin(), pidsToWatch_.end(), pid), pidsToWatch_.end());
    vanished_.clear();
    snapshot = pidsToWatch_;
  }
  auto& transcodeServices = CCSInternalAppLauncher::launchedProcessingDaemons();
  for (int32_t pid : snapshot) {
    // The child handle: a dead child is gone even before it is reaped, and a
    // reused pid is never taken for our service.
    if (!transcodeServices.isRunning(pid)) vanished_.push_back(pid);
  }
  // Services that ended on their own, watched or not, are reaped.
  transcodeServices.reapEnded();
  endSilentServices();
  // Metadata services that ended before their total end their discoveries
  // as the total would, so the analysis does not stay busy.
  std::vector<std::string> orphaned;
  {
    std::lock_guard lock(metadataMutex_);
    for (auto it = metadataServices_.begin(); it != metadataServices_.end();) {
      if (metadataLauncher_.isRunning(it->first)) {
        ++it;
        continue;
      }
      orphaned.insert(orphaned.end(), it->second.openDiscoveries.begin(), it->second.openDiscoveries.end());
      endMetadataService(it->first);
      it = metadataServices_.erase(it);
    }
  }
  if (orphaned.empty()) return;
  auto self = shared_from_this();
  incomingQueue_->async([self, orphaned] {
    for (const auto& id : orphaned) {
      platform::Log("Metadata service ended before its total: %s", id.c_str());
      self->discoveryLostItsService(id);
    }
  });
}

void CT5AppCommunicationManager::endSilentServices() {
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration span) { return std::chrono::duration<double>(span).count(); };
  auto& transcodeServices = CCSInternalAppLauncher::launchedProcessingDaemons();
  // Transcode services: looked up once quiet, ended once silent too long.
  std::vector<std::pair<int32_t, Clock::time_point>> watched;
  {
    std::lock_guard lock(pidsMutex_);
    for (int32_t pid : pidsToWatch_) {
      auto [sign, added] = transcodeSigns_.try_emplace(pid, Clock::now());
      watched.emplace_back(pid, sign->second);
    }
  }
  std::vector<int32_t> silent;
  for (auto [pid, sign] : watched) {
    if (!transcodeServices.isRunning(pid)) continue;  // the vanished are announced as such
    if (seconds(Clock::now() - sign) >= env_.serviceQuietSeconds && transcodeServices.answers(pid)) {
      std::lock_guard lock(pidsMutex_);
      if (transcodeSigns_.count(pid)) transcodeSigns_[pid] = Clock::now();
      continue;
    }
    if (seconds(Clock::now() - sign) >= env_.transcodeServiceSilenceSeconds) silent.push_back(pid);
  }
  for (int32_t pid : silent) {
    char reason[160];
    std::snprintf(reason, sizeof reason, "The transcode service %d gave no sign of life for %.0f s and was ended",
                  static_cast<int>(pid), env_.transcodeServiceSilenceSeconds);
    platform::Log("%s", reason);
    stopObservingProcessWithId(pid);
    transcodeServices.end(pid);
    env_.notificationCenter->postNotificationName(
        kCT5ObservedDaemonProcessNoLongerExistsNotification, std::make_shared<int64_t>(pid),
        platform::Dictionary{{kCT5ObservedDaemonProcessIdKey, platform::Value(int64_t{pid})},
                             {kCT5ObservedDaemonProcessReasonKey, platform::Value(std::string(reason))}});
  }

  // Metadata services asked for work: the same, but a silent one is only
  // ended; the next pass finds it gone and its discoveries go on with a new
  // service.
  std::vector<pid_t> quiet;
  {
    std::lock_guard lock(metadataMutex_);
    for (const auto& [pid, service] : metadataServices_) {
      const bool busy = !service.openDiscoveries.empty() || !service.pendingPosters.empty();
      if (busy && seconds(Clock::now() - service.lastSign) >= env_.serviceQuietSeconds) quiet.push_back(pid);
    }
  }
  std::vector<pid_t> silentServices;
  for (pid_t pid : quiet) {
    const bool answered = metadataLauncher_.isRunning(pid) && metadataLauncher_.answers(pid);
    std::lock_guard lock(metadataMutex_);
    auto found = metadataServices_.find(pid);
    if (found == metadataServices_.end()) continue;
    if (answered) {
      found->second.lastSign = Clock::now();
    } else if (seconds(Clock::now() - found->second.lastSign) >= env_.metadataServiceSilenceSeconds) {
      silentServices.push_back(pid);
    }
  }
  for (pid_t pid : silentServices) {
    platform::Log("The metadata service %d gave no sign of life for %.0f s and was ended", static_cast<int>(pid),
                  env_.metadataServiceSilenceSeconds);
    endMetadataService(pid);
  }
  // A service that nothing is asked of (a request that was never made)
  // would otherwise watch this application until it quits.
  std::vector<pid_t> idle;
  {
    std::lock_guard lock(metadataMutex_);
    for (const auto& [pid, service] : metadataServices_) {
      if (service.openDiscoveries.empty() && service.pendingPosters.empty() &&
          seconds(Clock::now() - service.lastSign) >= kCT5IdleMetadataServiceSeconds) {
        idle.push_back(pid);
      }
    }
  }
  for (pid_t pid : idle) endIdleMetadataService(pid);
}

void CT5AppCommunicationManager::endIdleMetadataService(pid_t pid) {
  std::shared_ptr<void> slot;
  {
    std::lock_guard lock(metadataMutex_);
    auto found = metadataServices_.find(pid);
    if (found == metadataServices_.end() || !found->second.openDiscoveries.empty() ||
        !found->second.pendingPosters.empty()) {
      return;
    }
    slot = std::move(found->second.slot);
    metadataServices_.erase(found);
  }
  platform::Log("Metadata service %d is not needed; it is ended", static_cast<int>(pid));
  endMetadataService(pid, std::move(slot));
}

void CT5AppCommunicationManager::noteReplyOfDiscovery(const std::string& discoveryId) {
  std::lock_guard lock(metadataMutex_);
  for (auto& [pid, service] : metadataServices_) {
    if (service.openDiscoveries.count(discoveryId)) {
      service.lastSign = std::chrono::steady_clock::now();
      return;
    }
  }
}

void CT5AppCommunicationManager::discoveryLostItsService(const std::string& discoveryId) {
  bool stoppedHere = false;
  {
    std::lock_guard lock(metadataMutex_);
    stoppedHere = stoppedDiscoveries_.erase(discoveryId) > 0;
  }
  // The files the service had not reached are asked of a new one, once; an
  // analysis this application stopped itself is over.
  if (stoppedHere || !env_.formatAnalysis) {
    endDiscovery(discoveryId, std::nullopt);
    return;
  }
  std::weak_ptr<CT5AppCommunicationManager> weak = weak_from_this();
  env_.formatAnalysis->retryDiscoveryWithId(discoveryId, [weak, discoveryId](const std::optional<std::string>& newId) {
    auto self = weak.lock();
    if (!self) return;
    if (newId) {
      // Moved before the new service is asked, so its replies find them.
      {
        std::lock_guard lock(self->formatAnalysisMutex_);
        auto found = self->externalFormatAnalysisRegistry_.find(discoveryId);
        if (found != self->externalFormatAnalysisRegistry_.end()) {
          self->externalFormatAnalysisRegistry_[*newId] = found->second;
          self->externalFormatAnalysisRegistry_.erase(found);
        }
      }
      std::lock_guard lock(self->externalAnalysisMutex_);
      auto found = self->externalAnalysisRegistry_.find(discoveryId);
      if (found != self->externalAnalysisRegistry_.end()) {
        self->externalAnalysisRegistry_[*newId] = found->second;
        self->externalAnalysisRegistry_.erase(found);
      }
      return;
    }
    // Asked twice and lost twice: what was not analysed is not known, and
    // never answered as no media.
    CT5AnalysisEntryRef entry;
    {
      std::lock_guard lock(self->formatAnalysisMutex_);
      auto found = self->externalFormatAnalysisRegistry_.find(discoveryId);
      if (found != self->externalFormatAnalysisRegistry_.end()) entry = found->second;
    }
    if (entry) {
      std::lock_guard lock(entry->mutex);
      entry->unanalysedPathsAreUnknown = true;
    }
    self->incomingQueue_->async([self, discoveryId] { self->endDiscovery(discoveryId, std::nullopt, false); });
  });
}
