#include "app/control/CT5AppCommunicationManager.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <limits>
#include <thread>

#include "app/control/CT5Preferences.h"
#include "app/control/CT5TranscodeInterface.h"
#include "app/control/CT5TranscodeManager.h"
#include "platform/dispatch/callback_answer.h"
#include "platform/foundation/date.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "platform/ipc/connection.h"
#include "platform/ipc/proxy.h"
#include "platform/process/process.h"
#include "tasks/ORVMetadataProtocols.h"
#include "tasks/CCSHDFMediaFileDetailOperations.h"
#include "tasks/CCSInternalAppLauncher.h"
#include "tasks/CCSInternalDistributedServiceProviderTasks.h"
#include "tasks/CCSInternalDistributedTask.h"
#include "tasks/CCSNestedRecords.h"
#include "tasks/CCSServicesCommProtocols.h"
#include "utilities/ORVApplication.h"
#include "utilities/ORVPathText.h"

namespace {

// "No process": the largest signed 64-bit value, as it travels.
constexpr uint64_t kNoProcessId = std::numeric_limits<int64_t>::max();
constexpr const char* kMediaFilePathKey = kCCSMediaFilePathKey;
constexpr const char* kAdditionalAudioFilePathsKey = kCCSAdditionaAudioFilePathsKey;
constexpr const char* kInSecondKey = kCCSInSecondKey;
constexpr const char* kDurationKey = kCCSDurationInSecondsKey;
constexpr const char* kMetadataDictionaryKey = kCCSMetadataDictionaryKey;
// Single-file requests waiting for their queue items, all requesters.
constexpr size_t kMaximumWaitingSingleFileRequests = 256;
// How long an observation entry outlives the end of its transcode, so that
// status changes that follow the end still find it.
constexpr double kEndedObservationLifetimeSeconds = 10;

// Every message that reaches the application's connection.
const platform::ipc::Protocol& ApplicationProtocol() {
  static const platform::ipc::Protocol protocol("CT5AppCommunicationManager",
                                                {&CCSServicesCommServerSideProtocolInternal(),
                                                 &CCSServicesCommClientSideProtocolInternal(), &ORVMetadataRecipient()},
                                                {});
  return protocol;
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

bool EqualIgnoringCase(const std::string& a, const std::string& b) { return Lower(a) == Lower(b); }

bool IsAbsolutePath(const std::string& path) { return !path.empty() && path.front() == '/'; }

bool IsReadablePath(const std::string& path) { return platform::Exists(path) && platform::IsAccessible(path, R_OK); }

bool IsWritableFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

std::optional<std::string> StringFor(const platform::Dictionary& dictionary, const char* key) {
  const auto* value = dictionary.find(key);
  if (!value || !value->isString()) return std::nullopt;
  return value->stringValue();
}

platform::Array Strings(const std::vector<std::string>& texts) {
  platform::Array out;
  for (const auto& text : texts) out.emplace_back(text);
  return out;
}

// Sends one message to a requester. false when no connection answers the
// name; a message the connection refuses or cannot carry is logged.
bool SendToRequester(const std::string& signature, const std::string& selector, const platform::Array& arguments) {
  auto proxy = platform::ipc::Proxy::lookup(signature, CCSServicesCommClientSideProtocolInternal());
  if (!proxy) return false;
  std::shared_ptr<platform::Error> error;
  proxy->call(selector, arguments, &error);
  if (error) {
    platform::Log("Could not send %s to %s: %s", selector.c_str(), signature.c_str(),
                  error->localizedDescription().c_str());
  }
  return true;
}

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

// --- life ---

CT5AppCommunicationManager::CT5AppCommunicationManager(CT5AppCommunicationEnvironment environment)
    : env_(std::move(environment)),
      outgoingQueue_(platform::DispatchQueue::serial("outgoing comm queue")),
      incomingQueue_(platform::DispatchQueue::serial("incoming comm queue")),
      observationQueue_(platform::DispatchQueue::serial("daemon observation queue")),
      activityQueue_(platform::DispatchQueue::serial("comm activity queue")),
      timeoutQueue_(platform::DispatchQueue::serial("timeout queue")),
      metadataLauncher_(env_.metadataLookups) {
  if (!env_.mainQueue) env_.mainQueue = platform::DispatchQueue::main();
  if (!env_.notificationCenter) env_.notificationCenter = platform::NotificationCenter::defaultCenter();
  if (!env_.defaults) env_.defaults = platform::UserDefaults::standard();
  if (env_.connectionName.empty()) env_.connectionName = CT5Application::sharedInstance()->distributedId();
  broadcastSignature_ = env_.connectionName;
}

CT5AppCommunicationManager::~CT5AppCommunicationManager() {
  env_.notificationCenter->removeObserver(this);
  std::shared_ptr<platform::ipc::Connection> connection;
  {
    std::lock_guard lock(connectionMutex_);
    connection = std::move(broadcastConnection_);
  }
  if (connection) connection->invalidate();
}

std::shared_ptr<CT5AppCommunicationManager> CT5AppCommunicationManager::create(
    CT5AppCommunicationEnvironment environment) {
  CCSInternalDistributedTask::registerArchivableClasses();
  // The records of other programs name their source file through its detail.
  if (!CCSCurrentMediaFileDetailOperations().filePath) {
    CCSSetHDFMediaFileDetailOperations();
  }
  auto manager = std::shared_ptr<CT5AppCommunicationManager>(new CT5AppCommunicationManager(std::move(environment)));
  if (manager->env_.formatAnalysis) manager->env_.formatAnalysis->setMetadataServiceLauncher(manager);
  manager->startWatchdog();
  return manager;
}

std::shared_ptr<CT5AppCommunicationManager> CT5AppCommunicationManager::sharedInstance(
    CT5AppCommunicationEnvironment environment) {
  static const auto instance = create(std::move(environment));
  return instance;
}

void CT5AppCommunicationManager::runOnMain(std::function<void()> work) { env_.mainQueue->async(std::move(work)); }

// --- registration ---

bool CT5AppCommunicationManager::registerBroadcastConnection(std::string* message) {
  std::shared_ptr<platform::Error> error;
  auto main = env_.mainQueue;
  auto connection =
      platform::ipc::Connection::registerName(env_.connectionName, makeRootObject(), &error,
                                              [main](std::function<void()> work) { main->async(std::move(work)); });
  {
    std::lock_guard lock(connectionMutex_);
    broadcastSignature_ = env_.connectionName;
    broadcastConnection_ = connection;
    if (!observingStatus_) {
      observingStatus_ = true;
      std::weak_ptr<CT5AppCommunicationManager> weak = weak_from_this();
      env_.notificationCenter->addObserver(
          this,
          [weak](const platform::Notification& notification) {
            auto self = weak.lock();
            auto change = std::static_pointer_cast<platform::Dictionary>(notification.object);
            if (self && change) self->relayStatus(*change);
          },
          kCT5TranscodeStatusDidChangeNotification);
    }
  }
  if (connection) return true;
  platform::Log(kCT5RegistrationErrorMessage);
  const std::string text = "The connection \"" + env_.connectionName +
                           "\" could not be registered: another copy of the application is running or the socket "
                           "folder cannot be used (" +
                           (error ? error->domain() : std::string("unknown")) + ")";
  platform::Log(text);
  if (message) *message = text;
  return false;
}

bool CT5AppCommunicationManager::anotherApplicationAnswersConnectionName(const std::string& name,
                                                                         std::string* message) {
  const std::string connection = name.empty() ? CT5Application::sharedInstance()->distributedId() : name;
  if (!platform::ipc::Proxy::lookup(connection, ApplicationProtocol())) return false;
  if (message) *message = "Vardelune is already running for this user";
  return true;
}

void CT5AppCommunicationManager::invalidateBroadcastConnection() {
  std::shared_ptr<platform::ipc::Connection> connection;
  {
    std::lock_guard lock(connectionMutex_);
    connection = broadcastConnection_;
  }
  if (connection) connection->invalidate();
}

std::string CT5AppCommunicationManager::broadcastSignature() {
  std::lock_guard lock(connectionMutex_);
  return broadcastSignature_;
}

std::string CT5AppCommunicationManager::connectionName() { return broadcastSignature(); }

std::shared_ptr<platform::ipc::Connection> CT5AppCommunicationManager::broadcastConnection() {
  std::lock_guard lock(connectionMutex_);
  return broadcastConnection_;
}

std::string CT5AppCommunicationManager::pathToCastoraneDaemonApp() const {
  if (!env_.transcodeServicePath.empty()) return env_.transcodeServicePath;
  return platform::BundleLibexecFolder() + "/ORVTranscodeDaemon";
}

std::string CT5AppCommunicationManager::pathToMetadataDaemonApp() const {
  if (!env_.metadataServicePath.empty()) return env_.metadataServicePath;
  return platform::BundleLibexecFolder() + "/ORVMetadataDaemon";
}

std::shared_ptr<platform::ipc::RootObject> CT5AppCommunicationManager::makeRootObject() {
  // Every message of the three protocols is answered: the requests of other
  // applications, the transcode services' reports and the metadata services'
  // replies, each decoded by its protocol and relayed while the manager lives.
  auto root = std::make_shared<platform::ipc::RootObject>(ApplicationProtocol());
  const std::weak_ptr<CT5AppCommunicationManager> weak = weak_from_this();
  CCSServeServerSide(*root, std::weak_ptr<CCSServicesCommServerSideReceiver>(weak));
  CCSServeClientSide(*root, std::weak_ptr<CCSServicesCommClientSideReceiver>(weak));
  ORVServeMetadataRecipient(*root, std::weak_ptr<ORVMetadataRecipientReceiver>(weak));
  // Its answer is a look-up of the name the requester gives, which waits for
  // that name's process: never on the main queue.
  root->setRunsBesideExecutor(ccs_selector::kConnectCommServerToAppWithBroadcastSignature);
  return root;
}

// --- the receiving ends ---

bool CT5AppCommunicationManager::onConnectCommServer(const CCSConnectCommServerRequest& request) {
  return connectCommServerToAppWithBroadcastSignature(request.broadcastSignature);
}

void CT5AppCommunicationManager::onInvokeEncodedVideoConversion(const CCSInvokeEncodedVideoConversionRequest& request) {
  invokeEncodedVideoConversionTaskForVuduPreset(request.archivedTask);
}

void CT5AppCommunicationManager::onUpdateSuggestedNumberOfSimultaneousConversions(
    const CCSUpdateSuggestedNumberOfSimultaneousConversionsRequest& request) {
  // The settings file is written and flushed to disk: never on the main
  // queue, where the request arrives.
  activityQueue_->async([manager = shared_from_this(), count = request.count] {
    manager->updateSuggestedNumberOfSimultaneousConversions(count);
  });
}

std::optional<std::vector<std::string>> CT5AppCommunicationManager::onRequestSharedPresetTitles(
    const CCSRequestSharedPresetTitlesRequest&) {
  return requestSharedPresetTitles();
}

void CT5AppCommunicationManager::onInvokeShallowMediaFormatDiscovery(
    const CCSInvokeShallowMediaFormatDiscoveryRequest& request) {
  invokeShallowMediaFormatDiscoveryTaskWithEncodedFileAnalysisTask(request.archivedTask, request.timeout);
}

void CT5AppCommunicationManager::onInvokeEncodedDistributedServiceProvider(
    const CCSInvokeEncodedDistributedServiceProviderRequest& request) {
  invokeEncodedDistributedServiceProviderTask(request.archivedTask);
}

void CT5AppCommunicationManager::onCancelTranscodeTaskWithId(const CCSCancelTranscodeTaskWithIdRequest& request) {
  canacelTranscodeTaskWithId(request.taskId);
}

int32_t CT5AppCommunicationManager::onPidOfDistributedApp(const CCSPidOfDistributedAppRequest&) {
  return pidOfDistributedApp();
}

void CT5AppCommunicationManager::onCompletionPercentage(const CCSCompletionPercentageReport& report) {
  updateCompletionPercentageForDistributedMediaFileConversionTaskWithId(report.taskId, report.updatedPercentage);
}

void CT5AppCommunicationManager::onCompletionPercentageForTaskObject(
    const CCSCompletionPercentageForTaskObjectReport& report) {
  platform::Log("Update 2 %f", report.updatedPercentage);
}

void CT5AppCommunicationManager::onTaskStatus(const CCSTaskStatusReport&) { platform::Log("Status Changed"); }

void CT5AppCommunicationManager::onTaskEndWithSignature(const CCSTaskEndWithSignatureReport&) {
  platform::Log("Came to an end 1");
}

void CT5AppCommunicationManager::onTaskWithIdEnd(const CCSTaskWithIdEndReport& report) {
  distributedFileConversionTaskWithIDHasComeToAnEnd(report.taskId, report.conversionStatus, report.convertedFilePath,
                                                    report.daemonProcessId);
}

void CT5AppCommunicationManager::onGroupings(const ORVGroupingsReply& reply) {
  encodedHDInformationFileRegistryGroupings(reply.encodedEntries, reply.groupingParadigm, reply.identifier);
}

void CT5AppCommunicationManager::onRegistry(const ORVRegistryReply& reply) {
  encodedHDInformationRegistry(reply.encodedEntry, reply.path, reply.identifier);
}

void CT5AppCommunicationManager::onTotalAtPath(const ORVTotalAtPathReply&) { platform::Log("Response 3"); }

void CT5AppCommunicationManager::onDiscoveryTotal(const ORVDiscoveryTotalReply& reply) {
  totalDecodableFileSystemPathsFoundForDiscoveryRoutineWithId(reply.discoveryId, reply.numberOfDecodableFiles,
                                                              reply.daemonProcessId);
}

void CT5AppCommunicationManager::onImageCreated(const ORVImageCreatedReply& reply) {
  // A poster that could not be made comes back as nil: that answer ends its
  // service as an image does.
  imageCreatedForVideoFile(reply.videoPath, reply.imagePath.value_or(""));
}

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

// --- reports of transcode services ---

bool CT5AppCommunicationManager::isKnownTask(const std::string& taskId) {
  {
    std::lock_guard lock(sentTasksMutex_);
    if (sentTaskIds_.count(Lower(taskId))) return true;
  }
  std::lock_guard lock(externalAnalysisMutex_);
  return externalAnalysisRegistry_.count(taskId) != 0;
}

void CT5AppCommunicationManager::forgetTask(const std::string& taskId) {
  std::lock_guard lock(sentTasksMutex_);
  sentTaskIds_.erase(Lower(taskId));
}

std::shared_ptr<CCSInternalDistributedTask> CT5AppCommunicationManager::externalTask(const std::string& taskId) {
  std::lock_guard lock(externalAnalysisMutex_);
  auto found = externalAnalysisRegistry_.find(taskId);
  return found == externalAnalysisRegistry_.end() ? nullptr : found->second;
}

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

void CT5AppCommunicationManager::distributedFileConversionTaskWithIDHasComeToAnEnd(
    const std::string& taskId, int64_t conversionStatus, const std::optional<std::string>& convertedFilePath,
    uint64_t daemonProcessId) {
  if (!isKnownTask(taskId)) {
    platform::Log("End report for a task this application did not send is ignored: %s", taskId.c_str());
    return;
  }
  const auto pid = static_cast<int32_t>(daemonProcessId & 0xffffffffu);
  bool watched = false;
  {
    std::lock_guard lock(pidsMutex_);
    watched = std::find(pidsToWatch_.begin(), pidsToWatch_.end(), pid) != pidsToWatch_.end();
  }
  stopObservingProcessWithId(pid);

  if (auto task = externalTask(taskId)) {
    if (auto conversion = std::dynamic_pointer_cast<CCSInternalDistributedMediaFileConversionTask>(task))
      conversion->setConversionStatus(conversionStatus);
    informApplicationWithSignature(
        task->signatureOfRequestingApp(),
        CCSTaskWithIdEndReport{task->taskId().value_or(""), conversionStatus, convertedFilePath, kNoProcessId});
    {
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
    if (!reason.empty()) platform::Log("%s", reason.c_str());
    if (env_.transcodeQueue) env_.transcodeQueue->transcodedTaskWithIdDidComeToAnEndWithReason(taskId, status, reason);
    const platform::Dictionary entry = observationEntryForKey(taskId).value_or(platform::Dictionary{});
    if (env_.transcodeQueue && delivers) {
      std::optional<std::vector<std::string>> outputs;
      if (const auto* list = entry.arrayForKey(kCT5OutputPathsKey)) {
        outputs.emplace();
        for (const auto& item : *list)
          if (item.isString()) outputs->push_back(item.stringValue());
      }
      // The kill follows the delivery; the main queue never waits for it.
      env_.transcodeQueue->transcodeTaskSuccededForTaskWithId(
          taskId, *convertedFilePath, StringFor(entry, kCT5PreferredFileNameKey), outputs, finish);
      return;
    }
    finish();
    return;
  }
  runOnMain([self = shared_from_this(), pid, watched] {
    self->killWatchedTranscodeService(pid, watched);
    platform::Log("Came to an end 2");
  });
}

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

// --- requests of other applications ---

bool CT5AppCommunicationManager::connectCommServerToAppWithBroadcastSignature(const std::string& signature) {
  return !signature.empty() &&
         platform::ipc::Proxy::lookup(signature, CCSServicesCommClientSideProtocolInternal()) != nullptr;
}

void CT5AppCommunicationManager::invokeEncodedVideoConversionTaskForVuduPreset(const platform::Data& data) {
  auto task = platform::KeyedUnarchiver::unarchivedObjectOfClass<CCSInternalDistributedFileTask>(
      "CCSInternalDistributedFileTask", data);
  if (!task || !task->taskSourceFile() || !env_.formatAnalysis) return;
  requesterIsAsking(task->signatureOfRequestingApp());
  auto self = shared_from_this();
  env_.formatAnalysis->analyzeFilePathsForHDMediaFiles(
      {*task->taskSourceFile()}, kCT5DiscoveryTypeUser, [](const std::map<std::string, CT5MediaFileDetailRef>&) {},
      [self, task](const std::optional<std::string>& discoveryId) {
        if (!discoveryId) return;
        std::lock_guard lock(self->externalAnalysisMutex_);
        self->externalAnalysisRegistry_[*discoveryId] = task;
        if (self->singleFileRequestsBySource_.size() >= kMaximumWaitingSingleFileRequests) {
          platform::Log("Too many single-file requests wait for their items; this one is not followed");
          return;
        }
        self->singleFileRequestsBySource_[*task->taskSourceFile()] = task;
      });
}

void CT5AppCommunicationManager::updateSuggestedNumberOfSimultaneousConversions(uint64_t count) {
  const uint64_t stored = std::clamp<uint64_t>(count, 1, 30);
  env_.defaults->setInteger(static_cast<int64_t>(stored), kCT5MaximumConcurrentTranscodesKey);
}

std::vector<std::string> CT5AppCommunicationManager::requestSharedPresetTitles() {
  return env_.presets ? env_.presets->requestSharedPresetTitles() : std::vector<std::string>{};
}

int32_t CT5AppCommunicationManager::pidOfDistributedApp() const { return static_cast<int32_t>(::getpid()); }

CT5AnalysisEntryRef CT5AppCommunicationManager::fileAnalysisDictionaryForFilePaths(
    const platform::Array& paths, const std::optional<std::string>& analysisId,
    const std::optional<std::string>& appSignature) {
  auto entry = std::make_shared<CT5AnalysisEntry>();
  entry->analysisId = analysisId;
  entry->appId = appSignature;
  for (const auto& path : paths) {
    std::string text;
    if (path.isString()) {
      text = path.stringValue();
    } else if (path.isURL()) {
      text = path.urlValue().path();
    } else {
      continue;
    }
    // Never resolved against this application's working folder.
    if (!IsAbsolutePath(text)) {
      platform::Log("A relative path in a request is refused: %s", text.c_str());
      continue;
    }
    entry->fileList[text] = nullptr;
  }
  return entry;
}

void CT5AppCommunicationManager::invokeShallowMediaFormatDiscoveryTaskWithEncodedFileAnalysisTask(
    const platform::Data& data, int64_t timeout) {
  if (data.empty()) return;
  auto task =
      platform::KeyedUnarchiver::unarchivedObjectOfClass<CCSSInternalDistributedServiceProviderFileAnalysisTask>(
          "CCSSInternalDistributedServiceProviderFileAnalysisTask", data);
  if (!task) return;
  requesterIsAsking(task->signatureOfRequestingApp());
  auto self = shared_from_this();
  // A time-out counts from the request's arrival, also while it waits its turn.
  const auto arrival = std::chrono::steady_clock::now();
  const bool taken =
      admitRequest(task->signatureOfRequestingApp(), [self, task, timeout, arrival](std::shared_ptr<void> budget) {
        self->incomingQueue_->async([self, task, timeout, arrival, budget = std::move(budget)] {
          const auto analysisId = task->taskId();
          auto entry = self->fileAnalysisDictionaryForFilePaths(
              Strings(task->filePathsToAnalyze().value_or(std::vector<std::string>{})), analysisId,
              task->signatureOfRequestingApp());
          entry->budget = budget;
          if (timeout < 600 && analysisId) {
            {
              std::lock_guard lock(self->formatAnalysisMutex_);
              self->shallowAnalyses_[*analysisId] = entry;
            }
            const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - arrival).count();
            self->timeoutQueue_->after(std::max(0.0, static_cast<double>(std::max<int64_t>(timeout, 0)) - waited),
                                       [self, id = *analysisId] { self->fileAnalysisTaskDidTimeOut(id); });
          }
          self->analyzeFileAnalysisRegistryEntry(entry);
        });
      });
  if (!taken) {
    // Not the two empty sets of an analysis that found nothing.
    informApplicationWithSignature(task->signatureOfRequestingApp(),
                                   CCSFileAnalysisEndReport{task->taskId(), std::nullopt, std::nullopt});
  }
}

void CT5AppCommunicationManager::fileAnalysisTaskDidTimeOut(const std::string& analysisId) {
  CT5AnalysisEntryRef entry;
  std::optional<std::string> discoveryId;
  {
    std::lock_guard lock(formatAnalysisMutex_);
    auto found = shallowAnalyses_.find(analysisId);
    if (found != shallowAnalyses_.end()) {
      entry = found->second;
      shallowAnalyses_.erase(found);
    }
    for (auto it = externalFormatAnalysisRegistry_.begin(); it != externalFormatAnalysisRegistry_.end(); ++it) {
      if (it->second->analysisId == analysisId) {
        entry = it->second;
        discoveryId = it->first;
        externalFormatAnalysisRegistry_.erase(it);
        break;
      }
    }
  }
  if (entry) {
    // The files the discovery has not reached by now are not known to hold
    // no media: they are left out of the answer, never listed as non-media.
    {
      std::lock_guard lock(entry->mutex);
      if (!entry->completed) entry->unanalysedPathsAreUnknown = true;
    }
    platform::Log("The analysis %s ran out of time; what it had not reached is left out of its answer",
                  analysisId.c_str());
    analysisForTaskRegistryDidComplete(entry);
  }
  // Nobody waits for the rest of that walk.
  if (discoveryId) stopMetadataServiceOfDiscovery(*discoveryId);
}

void CT5AppCommunicationManager::stopMetadataServiceOfDiscovery(const std::string& discoveryId) {
  std::optional<pid_t> toStop;
  {
    std::lock_guard lock(metadataMutex_);
    for (const auto& [pid, service] : metadataServices_) {
      if (!service.openDiscoveries.count(discoveryId)) continue;
      // A service that works for someone else as well goes on. It stays
      // listed: the watchdog then ends its discovery as for any service that
      // went away.
      if (service.openDiscoveries.size() == 1 && service.pendingPosters.empty()) toStop = pid;
      break;
    }
  }
  if (!toStop || !metadataLauncher_.isRunning(*toStop)) return;
  {
    std::lock_guard lock(metadataMutex_);
    stoppedDiscoveries_.insert(discoveryId);
  }
  platform::Log("The metadata service of an answered analysis is stopped: %s", discoveryId.c_str());
  endMetadataService(toStop);
}

void CT5AppCommunicationManager::invokeEncodedDistributedServiceProviderTask(const platform::Data& data) {
  if (data.empty()) return;
  auto task = platform::KeyedUnarchiver::unarchivedObjectOfClass<CCSInternalDistributedServiceProviderTranscodeTask>(
      "CCSInternalDistributedServiceProviderTranscodeTask", data);
  if (!task) return;
  requesterIsAsking(task->signatureOfRequestingApp());
  auto self = shared_from_this();
  const bool taken = admitRequest(task->signatureOfRequestingApp(), [self, task](std::shared_ptr<void> budget) {
    self->incomingQueue_->async([self, task, budget = std::move(budget)] { self->takeTranscodeRequest(task, budget); });
  });
  if (!taken && task->taskId()) {
    const auto signature = task->signatureOfRequestingApp();
    informApplicationWithSignature(signature, CCSTranscodeStatusReport{*task->taskId(), kCT5RequestNotTakenStatus});
    informApplicationWithSignature(signature,
                                   CCSTaskEndWithOutputPathsReport{*task->taskId(), kCT5RequestNotTakenStatus, {}});
  }
}

void CT5AppCommunicationManager::takeTranscodeRequest(
    const std::shared_ptr<CCSInternalDistributedServiceProviderTranscodeTask>& task,
    const std::shared_ptr<void>& budget) {
  const std::string title = task->presetTitle().value_or("");
  const auto signature = task->signatureOfRequestingApp();
  // A preset that is not offered to other programs is, for them, no preset.
  auto preset = preparedPresetWithTitle(title, task->outputDirectories().value_or(std::vector<std::string>{}));
  if (!preset) {
    informApplicationWithSignature(signature, CCSPresetDoesNotExistReport{title});
    return;
  }
  const auto refuse = [&](const std::string& reason) { refuseTranscodeRequest(signature, task->taskId(), reason); };
  // What another program names as a folder or a file name is checked
  // before anything is queued.
  const auto outputs = task->outputDirectories();
  if (outputs) {
    for (const auto& folder : *outputs) {
      if (!IsAbsolutePath(folder) || !IsWritableFolder(folder)) {
        refuse("the output folder " + folder + " is not an absolute path to a folder this user can write to");
        return;
      }
    }
  }
  if ((!outputs || outputs->empty()) && preset->activeOutputPaths().empty()) {
    refuse("it names no output folder and the preset has none");
    return;
  }
  const auto preferred = task->preferredFileName();
  if (preferred && !ORVPathText::IsSafeFileName(*preferred)) {
    refuse("the preferred file name is not a plain file name");
    return;
  }
  const auto groupings = task->mediaFileGroupings().value_or(std::vector<platform::Dictionary>{});
  platform::Array groupValues;
  platform::Array paths;
  for (const auto& grouping : groupings) {
    groupValues.emplace_back(grouping);
    const auto path = StringFor(grouping, kMediaFilePathKey);
    if (!path) continue;
    // Paths of another program are never resolved against this one's
    // working folder, and a source must be there for this user to read.
    if (!IsAbsolutePath(*path) || !IsReadablePath(*path)) {
      refuse("the source " + *path + " is not an absolute path to a file this user can read");
      return;
    }
    paths.emplace_back(*path);
  }
  if (paths.empty()) {
    refuse("it names no source file");
    return;
  }
  platform::Dictionary transcode{{kCT5AppIdKey, signature ? platform::Value(*signature) : platform::Value()},
                                 // The preset's own moniker, so that its queue items, which
                                 // carry it, find their watch items.
                                 {kCT5PresetKey, platform::Value(preset->moniker())},
                                 {kCT5GroupDictionariesKey, platform::Value(groupValues)},
                                 {kCT5GroupRelationshipKey, platform::Value(int64_t{groupings.size() == 1 ? 0 : 2})}};
  if (outputs) transcode.set(kCT5OutputPathsKey, platform::Value(Strings(*outputs)));
  if (preferred) transcode.set(kCT5PreferredFileNameKey, platform::Value(*preferred));
  if (auto id = task->taskId()) transcode.set(kCT5AnalysisIdKey, platform::Value(*id));
  auto entry = fileAnalysisDictionaryForFilePaths(paths, "FileAnalysisId-" + platform::CurrentReferenceSecondsText(),
                                                  broadcastSignature());
  entry->values.set(kCT5TranscodeDictionaryKey, platform::Value(std::move(transcode)));
  entry->budget = budget;
  analyzeFileAnalysisRegistryEntry(entry);
}

void CT5AppCommunicationManager::analyzeFileAnalysisRegistryEntry(const CT5AnalysisEntryRef& entry) {
  if (!entry) return;
  auto self = shared_from_this();
  activityQueue_->async([self, entry] {
    std::vector<std::string> paths;
    {
      std::lock_guard lock(entry->mutex);
      for (const auto& [path, detail] : entry->fileList) paths.push_back(path);
    }
    if (!self->env_.formatAnalysis) {
      self->analysisForTaskRegistryDidComplete(entry);
      return;
    }
    auto hooks = std::make_shared<std::array<std::shared_ptr<platform::CallbackAnswer<>>, 2>>();
    for (auto& hook : *hooks) hook = platform::CallbackAnswer<>::create();
    auto started = std::make_shared<std::atomic<bool>>(false);
    self->env_.formatAnalysis->analyzeFilePathsForHDMediaFiles(
        paths, kCT5DiscoveryTypeOtherApplication,
        [entry, knownArrived = (*hooks)[0]->reply()](const std::map<std::string, CT5MediaFileDetailRef>& known) {
          {
            std::lock_guard lock(entry->mutex);
            for (const auto& [path, detail] : known) {
              auto slot = entry->fileList.find(path);
              if (slot != entry->fileList.end()) slot->second = detail;
            }
          }
          knownArrived();
        },
        [self, entry, idArrived = (*hooks)[1]->reply(), started](const std::optional<std::string>& discoveryId) {
          if (discoveryId) {
            std::lock_guard lock(self->formatAnalysisMutex_);
            self->externalFormatAnalysisRegistry_[*discoveryId] = entry;
            started->store(true);
          }
          idArrived();
        });
    // Both hooks, within a time limit: each waits out what is left of it.
    // The wait lasts as long as a metadata service takes to register, so it
    // runs beside the activity queue, which goes on with the next request.
    platform::DispatchQueue::global()->async([self, entry, hooks, started] {
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::duration<double>(self->env_.hookWaitSeconds);
      for (const auto& hook : *hooks) {
        const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (!hook->wait(std::max(0.0, left))) {
          platform::Log("The analysis of a request did not start in time");
          break;
        }
      }
      if (!started->load())
        self->activityQueue_->async([self, entry] { self->analysisForTaskRegistryDidComplete(entry); });
    });
  });
}

void CT5AppCommunicationManager::analysisForTaskRegistryDidComplete(const CT5AnalysisEntryRef& entry) {
  if (!entry) return;
  std::map<std::string, CT5MediaFileDetailRef> fileList;
  bool unanalysedAreUnknown = false;
  std::optional<std::string> analysisId;
  std::optional<std::string> appId;
  std::optional<platform::Dictionary> transcode;
  {
    std::lock_guard lock(entry->mutex);
    if (entry->completed) return;
    entry->completed = true;
    entry->budget.reset();
    fileList = entry->fileList;
    unanalysedAreUnknown = entry->unanalysedPathsAreUnknown;
    analysisId = entry->analysisId;
    appId = entry->appId;
    if (const platform::Dictionary* stored = entry->values.dictionaryForKey(kCT5TranscodeDictionaryKey)) {
      transcode = *stored;
    }
  }
  if (analysisId) {
    std::lock_guard lock(formatAnalysisMutex_);
    auto found = shallowAnalyses_.find(*analysisId);
    if (found != shallowAnalyses_.end() && found->second == entry) shallowAnalyses_.erase(found);
  }

  if (appId && *appId != broadcastSignature()) {
    platform::Array media;
    platform::Array nonMedia;
    for (const auto& [path, detail] : fileList) {
      // Only what the user may read is described to another program.
      if (!IsReadablePath(path)) continue;
      if (!detail) {
        // A file the services never reached is neither media nor not.
        if (!unanalysedAreUnknown) nonMedia.emplace_back(platform::URL::fileURLWithPath(path));
        continue;
      }
      platform::Dictionary described{{kMediaFilePathKey, platform::Value(path)}};
      if (auto metadata = detail->metadata()) described.set(kMetadataDictionaryKey, platform::Value(*metadata));
      media.emplace_back(std::move(described));
    }
    informApplicationWithSignature(appId, CCSFileAnalysisEndReport{analysisId, std::move(media), std::move(nonMedia)});
    // The posters made for the answer are of no further use: only the
    // metadata travels to the other program.
    if (!transcode && env_.formatAnalysis) {
      CT5MediaFileDetailList details;
      for (const auto& [path, detail] : fileList)
        if (detail) details.push_back(detail);
      env_.formatAnalysis->removePostersOfAnsweredDetails(details);
    }
  }

  if (!transcode) return;
  const auto* groups = transcode->arrayForKey(kCT5GroupDictionariesKey);
  if (!groups || groups->empty()) return;
  const int64_t relationship = transcode->integerForKey(kCT5GroupRelationshipKey, 0);
  CT5MediaFileDetailList details;
  for (const auto& value : *groups) {
    if (!value.isDictionary()) continue;
    const auto& grouping = value.dictionaryValue();
    const auto path = StringFor(grouping, kMediaFilePathKey);
    if (!path) continue;
    auto found = fileList.find(*path);
    if (found == fileList.end() || !found->second) continue;
    auto detail = found->second;
    if (auto information = detail->additionalInformation()) {
      if (const auto* in = grouping.find(kInSecondKey)) information->set(kInSecondKey, *in);
      if (const auto* duration = grouping.find(kDurationKey)) information->set(kDurationKey, *duration);
    }
    const auto* audio = grouping.arrayForKey(kAdditionalAudioFilePathsKey);
    if (audio && !audio->empty()) {
      platform::Array list = detail->externalAudioDictionaries().value_or(platform::Array{});
      for (const auto& item : *audio) {
        if (!item.isString() || !IsAbsolutePath(item.stringValue()) || !platform::IsRegularFile(item.stringValue()))
          continue;
        const bool listed = std::any_of(list.begin(), list.end(), [&](const platform::Value& existing) {
          return existing.isDictionary() &&
                 EqualIgnoringCase(existing.dictionaryValue().stringForKey("path"), item.stringValue());
        });
        if (!listed) list.emplace_back(platform::Dictionary{{"path", item}, {"active", platform::Value(true)}});
      }
      detail->setExternalAudioDictionaries(list);
    }
    details.push_back(detail);
  }
  if (details.empty()) {
    refuseTranscodeRequest(StringFor(*transcode, kCT5AppIdKey), StringFor(*transcode, kCT5AnalysisIdKey),
                           "none of its sources is a media file this application can read");
    return;
  }

  platform::Dictionary base;
  for (const char* key :
       {kCT5PresetKey, kCT5AppIdKey, kCT5PreferredFileNameKey, kCT5OutputPathsKey, kCT5AnalysisIdKey}) {
    if (const auto* value = transcode->find(key); value && !value->isNull()) base.set(key, *value);
  }
  std::vector<platform::Dictionary> watchItems;
  if (relationship != 0) {
    platform::Array all;
    for (const auto& detail : details) all.emplace_back(detail->filePath().value_or(""));
    platform::Dictionary item = base;
    item.set(kCT5WatchMediaFilePathKey, platform::Value(all));
    watchItems.push_back(std::move(item));
  } else {
    for (const auto& detail : details) {
      platform::Dictionary item = base;
      item.set(kCT5WatchMediaFilePathKey,
               platform::Value(platform::Array{platform::Value(detail->filePath().value_or(""))}));
      watchItems.push_back(std::move(item));
    }
  }
  const std::string title = transcode->stringForKey(kCT5PresetKey);
  std::vector<std::string> outputFolders;
  if (const platform::Array* folders = transcode->arrayForKey(kCT5OutputPathsKey)) {
    for (const auto& folder : *folders) {
      if (folder.isString()) outputFolders.push_back(folder.stringValue());
    }
  }
  auto preset = preparedPresetWithTitle(title, outputFolders);
  if (!preset) {
    refuseTranscodeRequest(StringFor(*transcode, kCT5AppIdKey), StringFor(*transcode, kCT5AnalysisIdKey),
                           "its preset " + title + " is no longer shared");
    return;
  }
  {
    std::lock_guard lock(watchItemsMutex_);
    itemsThatWillBeWatched_.insert(itemsThatWillBeWatched_.end(), watchItems.begin(), watchItems.end());
  }
  if (env_.transcodeQueue) {
    env_.transcodeQueue->receiveListOfMediaFileDetailsWithPresets(details, relationship,
                                                                  kCT5DiscoveryTypeOtherApplication, false, {preset});
  }
}

CT5TranscodePresetRef CT5AppCommunicationManager::preparedPresetWithTitle(
    const std::string& title, const std::vector<std::string>& /*forDistriubtedConversionWithOutputFolderPaths*/) {
  auto preset = env_.presets ? env_.presets->presetWithTitle(title) : nullptr;
  return preset && preset->sharePreset() ? preset : nullptr;
}

void CT5AppCommunicationManager::refuseTranscodeRequest(const std::optional<std::string>& signature,
                                                        const std::optional<std::string>& taskId,
                                                        const std::string& reason) {
  platform::Log("Transcode request refused: %s", reason.c_str());
  if (!taskId) return;
  // Failed, and an end without output, as a transcode that failed would say.
  informApplicationWithSignature(signature, CCSTranscodeStatusReport{*taskId, kCCSConversionStatusFailed});
  informApplicationWithSignature(signature, CCSTaskEndWithOutputPathsReport{*taskId, kCCSConversionStatusFailed, {}});
}

void CT5AppCommunicationManager::canacelTranscodeTaskWithId(const std::string& taskId) {
  if (taskId.empty()) return;
  auto self = shared_from_this();
  activityQueue_->async([self, taskId] {
    std::optional<std::string> transcodeId;
    {
      std::lock_guard lock(self->observationMutex_);
      auto found = self->externalTranscodeObservationRegistry_.find(taskId);
      if (found == self->externalTranscodeObservationRegistry_.end()) {
        found = std::find_if(self->externalTranscodeObservationRegistry_.begin(),
                             self->externalTranscodeObservationRegistry_.end(),
                             [&](const auto& item) { return StringFor(item.second, kCT5AnalysisIdKey) == taskId; });
      }
      if (found != self->externalTranscodeObservationRegistry_.end())
        transcodeId = StringFor(found->second, kCT5TranscodeIdKey);
    }
    if (transcodeId && self->env_.transcodeQueue) self->env_.transcodeQueue->cancelTranscodeWithId(*transcodeId);
  });
}

// --- bookkeeping of requested transcodes ---

void CT5AppCommunicationManager::transcodingAboutToBeginForTranscodeGUIItemWithId(const std::string& transcodeId,
                                                                                  const std::string& taskId) {
  if (!taskId.empty()) {
    std::lock_guard lock(sentTasksMutex_);
    sentTaskIds_.insert(Lower(taskId));
  }
  if (transcodeId.empty() || taskId.empty()) return;
  {
    std::lock_guard lock(externalAnalysisMutex_);
    auto single = singleFileRequestsByItem_.find(transcodeId);
    if (single != singleFileRequestsByItem_.end()) {
      auto request = std::move(single->second);
      singleFileRequestsByItem_.erase(single);
      singleFileRequestsByItem_[taskId] = std::move(request);
    }
  }
  std::lock_guard lock(observationMutex_);
  auto found = externalTranscodeObservationRegistry_.find(transcodeId);
  if (found == externalTranscodeObservationRegistry_.end()) return;
  platform::Dictionary entry = std::move(found->second);
  externalTranscodeObservationRegistry_.erase(found);
  entry.set(kCT5TranscodeIdKey, platform::Value(transcodeId));
  externalTranscodeObservationRegistry_[taskId] = std::move(entry);
}

void CT5AppCommunicationManager::makeTranscodeObservationEntryForTranscodeWithId(
    const std::string& transcodeId, const std::vector<std::string>& sourcePaths, const std::string& titleOfPreset) {
  std::optional<platform::Dictionary> chosen;
  {
    std::lock_guard lock(watchItemsMutex_);
    for (auto it = itemsThatWillBeWatched_.begin(); it != itemsThatWillBeWatched_.end(); ++it) {
      if (StringFor(*it, kCT5PresetKey) != titleOfPreset) continue;
      const auto* paths = it->arrayForKey(kCT5WatchMediaFilePathKey);
      if (!paths || paths->size() != sourcePaths.size()) continue;
      const bool allAmong = std::all_of(paths->begin(), paths->end(), [&](const platform::Value& path) {
        return path.isString() &&
               std::find(sourcePaths.begin(), sourcePaths.end(), path.stringValue()) != sourcePaths.end();
      });
      if (!allAmong) continue;
      chosen = *it;
      itemsThatWillBeWatched_.erase(it);
      break;
    }
  }
  if (!chosen) return;
  std::lock_guard lock(observationMutex_);
  externalTranscodeObservationRegistry_[transcodeId] = std::move(*chosen);
}

void CT5AppCommunicationManager::transcodeQueuedForSourcePaths(const std::string& transcodeId,
                                                               const std::vector<std::string>& sourcePaths) {
  std::lock_guard lock(externalAnalysisMutex_);
  for (const auto& path : sourcePaths) {
    auto found = singleFileRequestsBySource_.find(path);
    if (found == singleFileRequestsBySource_.end()) continue;
    // The request's first item answers it; the file's other items are the user's.
    singleFileRequestsByItem_[transcodeId] = std::move(found->second);
    singleFileRequestsBySource_.erase(found);
    return;
  }
}

std::shared_ptr<CCSInternalDistributedTask> CT5AppCommunicationManager::singleFileRequestForTask(
    const std::string& taskId) {
  std::lock_guard lock(externalAnalysisMutex_);
  auto found = singleFileRequestsByItem_.find(taskId);
  return found == singleFileRequestsByItem_.end() ? nullptr : found->second;
}

std::optional<std::vector<std::string>> CT5AppCommunicationManager::outputPathsForTranscodeWithId(
    const std::string& transcodeId) {
  const auto entry = observationEntryForKey(transcodeId);
  const platform::Array* list = entry ? entry->arrayForKey(kCT5OutputPathsKey) : nullptr;
  if (!list) return std::nullopt;
  std::vector<std::string> paths;
  for (const auto& item : *list)
    if (item.isString()) paths.push_back(item.stringValue());
  return paths;
}

void CT5AppCommunicationManager::transcodeFinishedWithId(const std::string& taskId, int64_t status,
                                                         const std::vector<std::string>& outputFilePaths) {
  if (auto request = singleFileRequestForTask(taskId)) {
    {
      std::lock_guard lock(externalAnalysisMutex_);
      singleFileRequestsByItem_.erase(taskId);
    }
    const auto signature = request->signatureOfRequestingApp();
    const std::string requestId = request->taskId().value_or("");
    if (status == kCCSConversionStatusCompleted)
      informApplicationWithSignature(signature, CCSCompletionPercentageReport{requestId, 1.0});
    informApplicationWithSignature(
        signature, CCSTaskWithIdEndReport{
                       requestId, status,
                       outputFilePaths.empty() ? std::nullopt : std::optional<std::string>(outputFilePaths.front()),
                       kNoProcessId});
  }
  std::optional<platform::Dictionary> entry;
  {
    std::lock_guard lock(observationMutex_);
    auto found = externalTranscodeObservationRegistry_.find(taskId);
    if (found == externalTranscodeObservationRegistry_.end()) return;
    // A transcode ends once for its requester.
    if (!endedObservations_.insert(taskId).second) return;
    entry = found->second;
  }
  auto self = shared_from_this();
  std::weak_ptr<CT5AppCommunicationManager> weak = self;
  timeoutQueue_->after(kEndedObservationLifetimeSeconds, [weak, taskId] {
    auto owner = weak.lock();
    if (!owner) return;
    std::lock_guard lock(owner->observationMutex_);
    owner->externalTranscodeObservationRegistry_.erase(taskId);
    owner->endedObservations_.erase(taskId);
  });
  activityQueue_->async([self, entry = *entry, status, outputFilePaths] {
    const auto appId = StringFor(entry, kCT5AppIdKey);
    const auto analysisId = StringFor(entry, kCT5AnalysisIdKey);
    if (!appId || !analysisId) return;
    // A successful end is preceded by 1.0.
    if (status == kCCSConversionStatusCompleted)
      self->informApplicationWithSignature(appId, CCSCompletionPercentageReport{*analysisId, 1.0});
    // No outputs travel as nil.
    self->informApplicationWithSignature(
        appId, CCSTaskEndWithOutputPathsReport{
                   *analysisId, status,
                   outputFilePaths.empty() ? std::nullopt : std::optional<std::vector<std::string>>(outputFilePaths)});
  });
}

void CT5AppCommunicationManager::relayStatus(const platform::Dictionary& change) {
  const auto* status = change.find("status");
  const auto transcodeId = StringFor(change, kCT5TranscodeIdKey);
  if (!status || !status->isInteger() || !transcodeId) return;
  auto self = shared_from_this();
  activityQueue_->async([self, value = status->integerValue(), transcodeId = *transcodeId] {
    std::optional<platform::Dictionary> entry;
    bool neverStarted = false;
    {
      std::lock_guard lock(self->observationMutex_);
      auto& registry = self->externalTranscodeObservationRegistry_;
      auto found = registry.find(transcodeId);
      if (found == registry.end()) {
        found = std::find_if(registry.begin(), registry.end(), [&](const auto& item) {
          return StringFor(item.second, kCT5TranscodeIdKey) == transcodeId;
        });
      }
      if (found != registry.end()) entry = found->second;
      neverStarted = found != registry.end() && found->first == transcodeId;
      if (value == 3 || value == 4 || value == 5) registry.erase(transcodeId);
    }
    if (!entry) return;
    const auto analysisId = StringFor(*entry, kCT5AnalysisIdKey);
    if (!analysisId) return;
    const auto appId = StringFor(*entry, kCT5AppIdKey);
    self->informApplicationWithSignature(appId, CCSTranscodeStatusReport{*analysisId, value});
    // A transcode that ends before it started (its service could not be
    // reached, it was cancelled while waiting) has no end report of its own.
    if (neverStarted && (value == 3 || value == 4)) {
      self->informApplicationWithSignature(appId, CCSTaskEndWithOutputPathsReport{*analysisId, value, {}});
    }
  });
}

std::vector<platform::Dictionary> CT5AppCommunicationManager::itemsThatWillBeWatched() const {
  std::lock_guard lock(watchItemsMutex_);
  return itemsThatWillBeWatched_;
}

std::optional<platform::Dictionary> CT5AppCommunicationManager::observationEntryForKey(const std::string& key) const {
  std::lock_guard lock(observationMutex_);
  auto found = externalTranscodeObservationRegistry_.find(key);
  if (found == externalTranscodeObservationRegistry_.end()) return std::nullopt;
  return found->second;
}

void CT5AppCommunicationManager::informApplicationWithSignature(const std::optional<std::string>& signature,
                                                                const std::string& selector,
                                                                platform::Array arguments) {
  if (!signature || signature->empty()) return;
  // Never from the main queue: a requester that has stopped reading would
  // hold it for the whole look-up.
  auto self = shared_from_this();
  activityQueue_->async([self, signature = *signature, selector, arguments = std::move(arguments)] {
    self->sendToRequester(signature, selector, arguments);
  });
}

void CT5AppCommunicationManager::sendToRequester(const std::string& signature, const std::string& selector,
                                                 const platform::Array& arguments) {
  {
    std::lock_guard lock(requestersMutex_);
    if (droppedRequesters_.count(signature)) return;
  }
  // The look-up waits a bounded time for the requester's answer.
  if (SendToRequester(signature, selector, arguments)) return;
  platform::Log("The requester %s does not answer: it is told nothing more until it asks again", signature.c_str());
  std::lock_guard lock(requestersMutex_);
  droppedRequesters_.insert(signature);
}

bool CT5AppCommunicationManager::admitRequest(const std::optional<std::string>& signature, BudgetedStart start) {
  const std::string name = signature.value_or("");
  {
    std::lock_guard lock(requestersMutex_);
    RequesterBudget& budget = budgets_[name];
    if (budget.underWay >= kMaximumRequestsUnderWay) {
      if (budget.waiting.size() >= kMaximumWaitingRequests) {
        platform::Log("A request of %s is not taken: it has %zu under way and %zu waiting", name.c_str(),
                      budget.underWay, budget.waiting.size());
        return false;
      }
      budget.waiting.push_back(std::move(start));
      return true;
    }
    ++budget.underWay;
  }
  start(budgetShare(name));
  return true;
}

std::shared_ptr<void> CT5AppCommunicationManager::budgetShare(const std::string& requester) {
  std::weak_ptr<CT5AppCommunicationManager> weak = weak_from_this();
  return std::shared_ptr<void>(new char(0), [weak, requester](void* share) {
    delete static_cast<char*>(share);
    auto self = weak.lock();
    if (!self) return;
    BudgetedStart next;
    {
      std::lock_guard lock(self->requestersMutex_);
      auto found = self->budgets_.find(requester);
      if (found == self->budgets_.end()) return;
      if (found->second.waiting.empty()) {
        if (--found->second.underWay == 0) self->budgets_.erase(found);
        return;
      }
      // The share passes to the first request waiting.
      next = std::move(found->second.waiting.front());
      found->second.waiting.pop_front();
    }
    // Given back under the locks of the request that ended: the next one
    // starts from a queue of its own.
    self->incomingQueue_->async([self, requester, next = std::move(next)] { next(self->budgetShare(requester)); });
  });
}

void CT5AppCommunicationManager::requesterIsAsking(const std::optional<std::string>& signature) {
  if (!signature) return;
  std::lock_guard lock(requestersMutex_);
  droppedRequesters_.erase(*signature);
}
