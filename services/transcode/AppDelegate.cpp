/*
 * Runs the transcode service process: it registers a connection under a name derived from its
 * process id, takes conversion requests, and reports progress and results to the application named
 * in each task. Requests arrive on the main queue; file conversions are prepared there, while list
 * conversions are decoded on a global queue and handed to the list road. Reports go through the
 * serial communication queue, so they leave in the order they were made. A separate queue watches
 * the parent applications. The process ends through terminate(), which cleans up on the main queue
 * and then stops it.
 */
#include "services/transcode/AppDelegate.h"
#include "services/transcode/ORVListConversionTimes.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "format_detection/HDFUtilityRegistry.h"
#include "platform/foundation/date.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/keyed_archive.h"
#include "platform/foundation/log.h"
#include "platform/system/temporary_folder.h"
#include "tasks/CCSHDFMediaFileDetailOperations.h"
#include "tasks/CCSInternalAppLauncher.h"
#include "tasks/CCSServicesCommProtocols.h"
#include "utilities/ORVApplication.h"
#include "utilities/ORVPathText.h"

namespace fs = std::filesystem;

namespace {

using ORVPathText::IsSafeFileName;
using ORVPathText::LastPathComponent;

// The folder is strictly inside the private base, once every link of the
// part that exists is resolved and no ".." is left.
bool IsInsidePrivateBase(const std::string& path) {
  const auto base = platform::TranscodeScratchBase();
  // Relative paths are turned away, since they would depend on the current folder.
  if (!base || path.empty() || path.front() != '/') return false;
  std::error_code error;
  // The base has to exist, as canonical fails otherwise; its own links are resolved so that both
  // sides compare in the same form.
  const fs::path canonicalBase = fs::canonical(*base, error);
  if (error) return false;
  // The path need not exist yet: links are resolved in the part that does, and the rest is only
  // normalized as text.
  const fs::path resolved = fs::weakly_canonical(fs::path(path), error);
  if (error) return false;
  for (const auto& part : resolved)
    if (part == "..") return false;
  auto baseIt = canonicalBase.begin();
  auto pathIt = resolved.begin();
  // Whole components are compared, so with the base /t/base the path /t/base2/x fails at base2,
  // which a plain text prefix test would let pass.
  for (; baseIt != canonicalBase.end(); ++baseIt, ++pathIt) {
    if (pathIt == resolved.end() || *pathIt != *baseIt) return false;
  }
  // Something must be left after the base: /t/base/x passes, /t/base itself does not. The empty
  // test covers the component a trailing slash can leave.
  return pathIt != resolved.end() && !pathIt->empty();
}

std::optional<std::string> TaskId(const CCSInternalDistributedTask& task) { return task.taskId(); }

}  // namespace

// Lets a task's first report pass, then one that has grown by at least 2 percent, or by 1 from 95
// on. After 10, 11 is held back and 12 passes; after 94, 95 passes. Equal or falling values are
// held back.
bool ORVProgressThrottlePasses(std::map<std::string, uint64_t>& registry, const std::string& taskId, double fraction) {
  const double scaled = fraction * 100.0;
  // The cast cuts off decimals, and the product may lie just under a whole number: 0.29 gives 28.
  // Negative, NaN and infinite values count as 0 and never reach the cast.
  const uint64_t percent = scaled > 0 && std::isfinite(scaled) ? static_cast<uint64_t>(scaled) : 0;
  const auto found = registry.find(taskId);
  if (found != registry.end()) {
    const uint64_t last = found->second;
    if (percent <= last || (percent - last < 2 && percent < 95)) return false;
  }
  // Held-back values are not recorded, so slow progress adds up against the last one that passed.
  registry[taskId] = percent;
  return true;
}

// The same directory and process id give the same path each time; applicationWillTerminate relies
// on this to recognize the service's own folder. With /t/base and 412 the folder is named
// REDizeVivore-base412.
std::string ORVDefaultTempFolderPath(const std::string& temporaryDirectory, int64_t processId) {
  return ORVPathText::Joined(temporaryDirectory,
                             "REDizeVivore-" + LastPathComponent(temporaryDirectory) + std::to_string(processId));
}

void ORVUnavailableListConversionRoad::new_executeConversionListTask(
    const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task, AppDelegate& service) {
  platform::Log("List conversion is not available in this build of the service");
  // The task is ended at once, with an error and no output file, so the requester gets an end
  // report and does not wait for a conversion.
  service.conversionTasksEndedForTask(task, "", platform::Error::errorWithDomain(kORVTranscodeServiceErrorDomain, 1));
}

AppDelegate::AppDelegate(std::shared_ptr<ORVTranscodeEngine> engine, std::shared_ptr<ORVListConversionRoad> listRoad)
    : engine_(engine ? std::move(engine) : std::make_shared<ORVUnconnectedTranscodeEngine>()),
      listRoad_(listRoad ? std::move(listRoad) : std::make_shared<ORVUnavailableListConversionRoad>()) {}

AppDelegate::~AppDelegate() = default;

// Has to run before the first request is decoded; ORVTranscodeDaemonMain calls it before it
// creates the delegate.
void AppDelegate::registerArchivableClasses(ORVTranscodeEngine& engine) {
  HDFRegisterFormatUtilities();
  CCSInternalDistributedTask::registerArchivableClasses();
  CCSSetHDFMediaFileDetailOperations();
  engine.registerArchivableClasses();
}

// --- process frame ---

void AppDelegate::applicationDidFinishLaunching() {
  {
    std::lock_guard lock(mutex_);
    conversionRegistry_.clear();
    applicationTempFolder_.reset();
    connectionSignature_.reset();
    percentCompleteRegistry_.clear();
  }
  killMessageIssued_ = false;
  registeredConnection_.reset();
  // The queues must exist before the connection is registered below, because a request may use
  // them as soon as it is handled.
  parentSearchQueue_ = platform::DispatchQueue::serial("orphanQueue");
  processingQueue_ = platform::DispatchQueue::serial("proc queue");
  communicationQueue_ = platform::DispatchQueue::serial("comm queue");
  writersRegistryMutex_ = std::make_unique<platform::DispatchSemaphore>(1);
  runningBCDTimecode_ = kInvalidBCDTimecode;
  receivedCancelInstruction_ = false;
  const auto signature =
      CCSInternalAppLauncher::communicationSignatureForProcessingDaemonWithProcessIdentifier(getpid());
  // On false, terminate() has already been called, so no parent watch is started.
  if (!vendCommunicationServicesUsingSignature(signature)) return;
  ensureParentAppIsAlive();
}

// Runs on the main queue from the block terminate() posts, before the connection is invalidated.
void AppDelegate::applicationWillTerminate() {
  const auto folder = applicationTempFolder();
  // A folder the application handed over stays: the application takes the
  // converted file from it and removes it once the transcode has ended,
  // also when this service is gone. Only the service's own folder goes here.
  if (!folder || folder->empty() || *folder != defaultTempFolderPath() || !IsInsidePrivateBase(*folder)) return;
  std::error_code error;
  fs::remove_all(*folder, error);  // never follows links; errors ignored
}

void AppDelegate::terminate() {
  // Can be called from the main queue, the parent watch or a conversion's queue; the exchange lets
  // the first call through and makes later ones do nothing.
  if (terminating_.exchange(true)) return;
  { std::lock_guard lock(watchMutex_); }
  // The mutex was taken and released just before this, so the watch loop is either already waiting
  // or has yet to test the flag. Without that, the wake could fall between its test and its wait
  // and be lost for a whole interval.
  watchWake_.notify_all();
  auto self = shared_from_this();
  // Posted and not done here, so a request already running on the main queue finishes first.
  // Stopping the queue comes last: it lets RunMainQueue return in ORVTranscodeDaemonMain.
  platform::DispatchQueue::main()->async([self] {
    self->applicationWillTerminate();
    if (self->registeredConnection_) self->registeredConnection_->invalidate();
    platform::StopMainQueue();
  });
}

bool AppDelegate::vendCommunicationServicesUsingSignature(const std::string& signature) {
  // Looked up before registering, so that a second process does not take over a name that is
  // already answered.
  if (platform::ipc::Proxy::lookup(signature, CCSServicesCommDaemonProtocolInternal())) {
    platform::Log("Another process already answers %s; ending", signature.c_str());
    terminate();
    return false;
  }
  // Creates the root object, which registerName is given right after; in the other order the
  // connection would have nothing to serve.
  installHandlers();
  // Calls run on the main thread, where the connection was registered.
  auto connection = platform::ipc::Connection::registerName(
      signature, rootObject_, nullptr,
      [](std::function<void()> work) { platform::DispatchQueue::main()->async(std::move(work)); });
  std::lock_guard lock(mutex_);
  registeredConnection_ = connection;
  connectionSignature_ = signature;
  return true;
}

void AppDelegate::ensureParentAppIsAlive() {
  auto self = shared_from_this();
  // The loop occupies this serial queue until the service ends, so other work posted to it would
  // not get its turn. The captured pointer keeps the delegate alive meanwhile.
  parentSearchQueue_->async([self] { self->parentWatchLoop(); });
}

void AppDelegate::parentWatchLoop() {
  struct Parent {
    std::string name;
    const platform::ipc::Protocol& protocol;
    std::shared_ptr<platform::ipc::Proxy> proxy;
  };
  // The companion server first, then the application; both are only watched.
  Parent parents[] = {
      {TVQCommApplication::sharedInstance()->servicesConnectionKey(), CCSServicesCommServerSideProtocolInternal(),
       nullptr},
      {CT5Application::sharedInstance()->distributedId(), CCSServicesCommClientSideProtocolInternal(), nullptr},
  };
  // Set at the end of one pass and acted on in the next: after a kill message the service goes on
  // for up to one more interval before it ends.
  bool killSeen = false;
  while (!terminating_) {
    bool answered = false;
    // The first parent that answers ends the search, so the application is looked up only while
    // the companion server does not answer.
    for (auto& parent : parents) {
      // A proxy stays valid while its peer keeps the connection; a broken
      // one is looked up afresh.
      if (!parent.proxy || !parent.proxy->isValid())
        parent.proxy = platform::ipc::Proxy::lookup(parent.name, parent.protocol);
      if (parent.proxy) {
        answered = true;
        break;
      }
    }
    if (!answered || killSeen) {
      platform::Log(answered ? "Kill message seen; ending" : "No parent application answers; ending");
      terminate();
      return;
    }
    if (killMessageIssued_) killSeen = true;
    if (logsParentWatchPasses_) platform::Log(killSeen ? "Parent watch pass: kill flag seen" : "Parent watch pass");
    std::unique_lock lock(watchMutex_);
    // A timeout simply starts the next pass; terminate() cuts the wait short.
    watchWake_.wait_for(lock, parentWatchInterval_, [this] { return terminating_.load(); });
  }
}

// An empty text means there is no private base; callers test for it and do not build a path on it.
std::string AppDelegate::temporaryDirectory() {
  const auto base = platform::TranscodeScratchBase();
  if (!base) platform::Log("No private temporary folder can be had");
  return base.value_or("");
}

// Computed afresh and not read from the stored folder, which the application may have replaced. An
// empty result equals no stored folder that has a name, so nothing is removed at the end in that
// case.
std::string AppDelegate::defaultTempFolderPath() const {
  const auto directory = temporaryDirectory();
  if (directory.empty()) return "";
  return ORVDefaultTempFolderPath(directory, getpid());
}

// Only builds a name and creates nothing. It reads the stored folder without choosing a default,
// so serviceFolder() or a forced folder has to come first. A source clip.mkv gives clip- followed
// by the current reference seconds.
std::string AppDelegate::tempFolderPathForMediaFile(const std::string& sourcePath) const {
  const std::string stem = fs::path(sourcePath).stem().string();
  return ORVPathText::Joined(applicationTempFolder().value_or(""),
                             stem + "-" + platform::CurrentReferenceSecondsText());
}

bool AppDelegate::isInsidePrivateBase(const std::string& path) { return IsInsidePrivateBase(path); }

// True means the path was accepted, not that the folder now exists: a failure to create it is only
// logged. Whatever the folder held is deleted, so callers must not pass one that is still in use.
bool AppDelegate::createCleanFolderAtPath(const std::string& path) const {
  if (path.empty()) return false;
  // A task or a peer names the folder: only the service's own are emptied.
  if (!IsInsidePrivateBase(path)) {
    platform::Log("Refusing to empty a folder outside the private base: %s", path.c_str());
    return false;
  }
  std::error_code error;
  fs::remove_all(path, error);  // a link is removed, never followed; errors ignored
  error.clear();
  fs::create_directories(path, error);
  if (error) platform::Log("%s", error.message().c_str());
  return true;
}

// Hands out a copy made under the lock, because the communication queue reads the folder while a
// request on the main queue may replace it.
std::optional<std::string> AppDelegate::applicationTempFolder() const {
  std::lock_guard lock(mutex_);
  return applicationTempFolder_;
}

void AppDelegate::setApplicationTempFolder(std::optional<std::string> folder) {
  std::lock_guard lock(mutex_);
  applicationTempFolder_ = std::move(folder);
}

std::optional<std::string> AppDelegate::connectionSignature() const {
  std::lock_guard lock(mutex_);
  return connectionSignature_;
}

// Chooses the default folder on first use and keeps it, unless the application has forced another
// one before. If there is no private base, the empty text is stored, which counts as unset, so the
// next call tries again.
std::string AppDelegate::serviceFolder() {
  std::lock_guard lock(mutex_);
  if (!applicationTempFolder_ || applicationTempFolder_->empty()) {
    // The mutex is held here, so the path is built from helpers that do not take it;
    // defaultTempFolderPath() would do as well, but applicationTempFolder() takes the lock itself.
    const auto directory = temporaryDirectory();
    applicationTempFolder_ = directory.empty() ? "" : ORVDefaultTempFolderPath(directory, getpid());
  }
  return *applicationTempFolder_;
}

void AppDelegate::logAlert(const std::string& title, const std::string& message) const {
  // The service is headless: an alert becomes its text in the log.
  platform::Log("%s %s", title.c_str(), message.c_str());
}

// --- remote interface ---

void AppDelegate::installHandlers() {
  // The handlers are installed once; a further call keeps the existing root object.
  if (rootObject_) return;
  rootObject_ = std::make_shared<platform::ipc::RootObject>(CCSServicesCommDaemonProtocolInternal());
  // Each request is decoded by its typed message; those of the server side
  // past the merges (the requests of other applications) are not answered.
  using platform::ipc::Serve;
  auto& root = *rootObject_;
  // The delegate owns the root object, so handlers holding a shared pointer to the delegate would
  // keep both alive forever.
  const std::weak_ptr<AppDelegate> weak = weak_from_this();
  Serve<CCSConnectCommServerRequest>(root, [](CCSConnectCommServerRequest) { return false; });
  Serve<CCSInvokeEncodedVideoVolumeDiscoveryRequest>(root, [](CCSInvokeEncodedVideoVolumeDiscoveryRequest) {});
  // Only nil can arrive for the live task object: it is handed on as the
  // absent task, which converts nothing.
  Serve<CCSInvokeVideoConversionRequest>(root, weak, [](AppDelegate& self, CCSInvokeVideoConversionRequest) {
    self.invokeVideoConversionTaskForVuduPreset(nullptr);
  });
  Serve<CCSInvokeEncodedVideoConversionRequest>(
      root, weak, [](AppDelegate& self, CCSInvokeEncodedVideoConversionRequest request) {
        self.invokeEncodedVideoConversionTaskForVuduPreset(request.archivedTask);
      });
  // Served exactly like the plain encoded request: just the archived task is taken from the
  // message.
  Serve<CCSInvokeEncodedVideoConversionStartAtSecondRequest>(
      root, weak, [](AppDelegate& self, CCSInvokeEncodedVideoConversionStartAtSecondRequest request) {
        self.invokeEncodedVideoConversionTaskForVuduPreset(request.archivedTask);
      });
  Serve<CCSInvokeEncodeVideoConversionForTaskRequest>(
      root, weak, [](AppDelegate& self, CCSInvokeEncodeVideoConversionForTaskRequest request) {
        self.invokeEncodeVideoConversionForTask(request.archivedTask);
      });
  Serve<CCSCancelTaskRequest>(root, weak, [](AppDelegate& self, CCSCancelTaskRequest) { self.cancelTask(); });
  Serve<CCSNonNativeMergeFilesRequest>(root, weak, [](AppDelegate& self, CCSNonNativeMergeFilesRequest request) {
    return self.nonNativeMergeFilesInList(request.inputs, request.outputFile, request.tempFolder);
  });
  Serve<CCSMergeFilesRequest>(root, weak, [](AppDelegate& self, CCSMergeFilesRequest request) {
    return self.mergeFilesInList(request.inputs, request.outputFile);
  });
  Serve<CCSUpdateSuggestedNumberOfSimultaneousConversionsRequest>(
      root, [](CCSUpdateSuggestedNumberOfSimultaneousConversionsRequest) {});
  // Answered with an empty optional, that is, with no list at all and not with an empty list.
  Serve<CCSRequestSharedPresetTitlesRequest>(
      root, [](CCSRequestSharedPresetTitlesRequest) { return std::optional<std::vector<std::string>>(); });
  Serve<CCSForceDaemonTemporaryFolderRequest>(root, weak,
                                              [](AppDelegate& self, CCSForceDaemonTemporaryFolderRequest request) {
                                                return self.forceDaemonTemporaryFolderToPath(request.path);
                                              });
  Serve<CCSIssueKillMessageRequest>(root, weak,
                                    [](AppDelegate& self, CCSIssueKillMessageRequest) { self.issueKillMessage(); });
}

bool AppDelegate::forceDaemonTemporaryFolderToPath(const std::string& path) {
  // The folder is emptied by the roads: only one inside the private base
  // may become the service folder.
  if (!IsInsidePrivateBase(path)) {
    platform::Log("Refusing temporary folder outside the private base: %s", path.c_str());
    return false;
  }
  // Replaces the default as well: serviceFolder() returns this path from now on, and
  // applicationWillTerminate leaves it in place unless it equals the default.
  setApplicationTempFolder(path);
  if (!platform::ExistsNoFollow(path)) {
    std::error_code error;
    fs::create_directories(path, error);
  }
  // The creation error is not looked at; whether something exists at the path now is the whole
  // answer.
  return platform::ExistsNoFollow(path);
}

// Only sets a flag. It stops nothing here; conversionTasksEndedForTask reads it when the list
// conversion ends and reports the task as cancelled.
void AppDelegate::cancelTask() { receivedCancelInstruction_ = true; }

// Only sets a flag, which parentWatchLoop picks up on its next pass.
void AppDelegate::issueKillMessage() { killMessageIssued_ = true; }

void AppDelegate::invokeEncodeVideoConversionForTask(const platform::Data& data) {
  auto self = shared_from_this();
  // Kept off the main queue, where requests are handled, so that a cancel or kill message can
  // still come in while the task is being decoded and handed over.
  platform::DispatchQueue::global(platform::DispatchQueuePriority::High)->async([self, data] {
    std::shared_ptr<platform::Error> error;
    auto task = platform::KeyedUnarchiver::unarchivedObjectOfClass<CCSInternalDistributedMediaListConversionTask>(
        "CCSInternalDistributedMediaListConversionTask", data, &error);
    if (!task) {
      // The requester and the task id are inside the data: no report can
      // be addressed. Ending the service lets the application's watch end
      // the item.
      platform::Log("Undecodable media list conversion task; ending");
      self->terminate();
      return;
    }
    self->listRoad_->new_executeConversionListTask(task, *self);
  });
}

void AppDelegate::invokeVideoConversionTaskForVuduPreset(
    const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task) {
  auto self = shared_from_this();
  platform::DispatchQueue::main()->async([self, task] {
    // Without a task, or without a connection to its requester, nobody could be told of the
    // result, so nothing is converted.
    if (!task || !self->connectionForTask(*task)) return;
    const auto converted = task->convertedFilePath();
    const std::string name = converted ? LastPathComponent(*converted) : std::string();
    // The name comes from the requester and becomes part of a path, so it must pass as a plain
    // file name first.
    if (name.empty() || !IsSafeFileName(name)) {
      if (!name.empty()) platform::Log("Refusing output file name %s", name.c_str());
      return;
    }
    auto options = self->engine_->vuduConversionOptions();
    if (!options) {
      platform::Log("The legacy conversion options cannot be made here");
      return;
    }
    // Only the last component of the requested path is used: /x/out.mp4 becomes out.mp4 in the
    // service folder, wherever /x is.
    task->setConvertedFilePath(ORVPathText::Joined(self->serviceFolder(), name));
    task->setConversionOptions(options);
    // The alert is modal; the service shows its text and goes on as when
    // it is dismissed.
    self->logAlert("About To Convert", "");
    self->findHDUtilityForAndExecuteConversionTask(task);
  });
}

// Decodes the task on the main queue, settles the output's name and starts the conversion. Unlike
// an undecodable task, which ends the service, one whose requester cannot be reached or whose name
// is refused is just dropped.
void AppDelegate::invokeEncodedVideoConversionTaskForVuduPreset(const platform::Data& data) {
  auto self = shared_from_this();
  platform::DispatchQueue::main()->async([self, data] {
    std::shared_ptr<platform::Error> error;
    auto task = platform::KeyedUnarchiver::unarchivedObjectOfClass<CCSInternalDistributedMediaFileConversionTask>(
        "CCSInternalDistributedMediaFileConversionTask", data, &error);
    if (!task) {
      platform::Log("Undecodable media file conversion task; ending");
      self->terminate();
      return;
    }
    if (!self->connectionForTask(*task)) return;
    std::optional<std::string> name;
    // A path given by the task wins. Otherwise the name is the source's stem plus the extension
    // the engine gives for the output type: /v/clip.mkv with mp4 becomes clip.mp4. If either is
    // missing, there is no name and the task stops below.
    if (const auto converted = task->convertedFilePath(); converted && !converted->empty()) {
      name = LastPathComponent(*converted);
    } else if (const auto source = task->taskSourceFile()) {
      const auto type = self->engine_->convertedFileType(task->conversionOptions());
      const auto extension = type ? self->engine_->fileExtensionForOutputFileType(*type, std::nullopt) : std::nullopt;
      if (extension && IsSafeFileName(*extension)) name = fs::path(*source).stem().string() + "." + *extension;
    }
    if (!name || !IsSafeFileName(*name)) {
      if (name) platform::Log("Refusing output file name %s", name->c_str());
      return;
    }
    task->setConvertedFilePath(ORVPathText::Joined(self->serviceFolder(), *name));
    self->findHDUtilityForAndExecuteConversionTask(task);
  });
}

// --- reports ---

std::shared_ptr<platform::ipc::Proxy> AppDelegate::connectionForTask(const CCSInternalDistributedTask& task) const {
  const auto signature = task.signatureOfRequestingApp();
  if (!signature || signature->empty()) return nullptr;
  // Looked up anew for each report, so a requester that has gone gives null, which the callers
  // take as nobody to send to.
  return platform::ipc::Proxy::lookup(*signature, CCSServicesCommClientSideProtocolInternal());
}

// Finds the task by the converter's address, which is compared but never dereferenced. The
// returned pointer keeps the task alive even if its registry entry goes afterwards.
std::shared_ptr<CCSInternalDistributedMediaFileConversionTask> AppDelegate::taskForConverter(
    const ORVTranscodeAssetConverter* converter) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : conversionRegistry_)
    if (entry.converter.get() == converter) return entry.task;
  return nullptr;
}

void AppDelegate::updateCompletionPercentageForTask(
    const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task, double percentComplete) {
  auto self = shared_from_this();
  // Never more than the whole, whatever a reader delivered past its length.
  const double fraction = ORVClampedFraction(percentComplete);
  // Whether the task was over when the report was made: the road reports
  // its last 1.0 just before it marks the task ended, and that report must
  // not be taken for one that came late.
  const bool over = task && task->conversionTaskIsOver();
  communicationQueue_->async([self, task, fraction, over] {
    if (!task) return;
    // The percent registry is used on this serial queue without a lock. The throttle comes before
    // the test for an ended task, so a late report is still recorded though not sent. Tasks
    // without an id share the empty key.
    if (!ORVProgressThrottlePasses(self->percentCompleteRegistry_, TaskId(*task).value_or(""), fraction)) return;
    if (over) return;
    if (auto proxy = self->connectionForTask(*task))
      platform::ipc::Send(*proxy, CCSCompletionPercentageReport{TaskId(*task).value_or(""), fraction});
  });
}

// Queued behind the progress reports made earlier, so the end report is sent after them.
void AppDelegate::conversionTasksEndedForTask(
    const std::shared_ptr<CCSInternalDistributedMediaListConversionTask>& task, const std::string& outputFile,
    const std::shared_ptr<platform::Error>& conversionError) {
  auto self = shared_from_this();
  communicationQueue_->async([self, task, outputFile, conversionError] {
    if (!task) return;
    // Failed unless shown otherwise. A cancel instruction outranks a finished file, and completion
    // needs both no error and an output that exists.
    int64_t status = kCCSConversionStatusFailed;
    if (self->receivedCancelInstruction_) {
      status = kCCSConversionStatusCancelled;
    } else if (!conversionError && !outputFile.empty() && platform::ExistsNoFollow(outputFile)) {
      status = kCCSConversionStatusCompleted;
    }
    task->setConversionStatus(status);
    task->setConversionError(conversionError);
    // Comes before the end report, so the reason has been handed to the folder by the time the
    // application hears of the failure.
    if (status == kCCSConversionStatusFailed) self->leaveFailureReason(conversionError);
    if (auto proxy = self->connectionForTask(*task))
      platform::ipc::Send(*proxy, CCSTaskWithIdEndReport{TaskId(*task).value_or(""), status, outputFile,
                                                         static_cast<uint64_t>(getpid())});
  });
}

void AppDelegate::leaveFailureReason(const std::shared_ptr<platform::Error>& conversionError) {
  if (!conversionError) return;
  // The list road's failures carry their text as the domain; other errors
  // their description.
  std::string reason = conversionError->userInfo().stringForKey(platform::kLocalizedDescriptionKey);
  // The service's own domain is left out because it names where the error arose and tells no
  // reason.
  if (reason.empty() && conversionError->domain() != kORVTranscodeServiceErrorDomain)
    reason = conversionError->domain();
  // With no folder chosen or forced yet there is no place for the reason, and it is dropped.
  if (const auto folder = applicationTempFolder(); folder && !reason.empty())
    CCSWriteServiceFailureReason(*folder, reason);
}

// Takes the raw converter pointer to the communication queue, where it is dereferenced only after
// its registry entry was found. The converter therefore has to stay alive until this block has
// run.
void AppDelegate::updateCompletionPercentageForConverter(ORVTranscodeAssetConverter* converter, float percentComplete) {
  auto self = shared_from_this();
  communicationQueue_->async([self, converter, percentComplete] {
    auto task = self->taskForConverter(converter);
    if (!task) return;
    // A converter's progress counts by its task's weight: half done with a weight of 0.4 gives
    // 0.2, which the throttle records as 20 percent.
    const double weighted = ORVClampedFraction(static_cast<double>(percentComplete) * task->taskWeight());
    if (!ORVProgressThrottlePasses(self->percentCompleteRegistry_, TaskId(*task).value_or(""), weighted)) return;
    // Tested when the block runs, not when the report was made as in the list version, so a report
    // overtaken by the task's end is not sent.
    if (task->conversionTaskIsOver()) return;
    auto proxy = self->connectionForTask(*task);
    if (!proxy) return;
    const std::string description = converter ? converter->description() : "(null)";
    // The log line gets copies, so it needs neither the converter nor the task when the main queue
    // reaches it.
    platform::DispatchQueue::main()->async(
        [description, weighted] { platform::Log("Obj:%s\tPercent complete:%f", description.c_str(), weighted); });
    platform::ipc::Send(*proxy, CCSCompletionPercentageReport{TaskId(*task).value_or(""), weighted});
  });
}

void AppDelegate::conversionTasksEndedForConverter(ORVTranscodeAssetConverter* converter,
                                                   const std::shared_ptr<platform::Error>& conversionError) {
  // The task is looked up now, on the caller's thread, so the registry entry may go before the
  // queued report runs.
  conversionTasksEndedForConverterWithTask(converter, taskForConverter(converter), conversionError);
}

void AppDelegate::conversionTasksEndedForConverterWithTask(
    ORVTranscodeAssetConverter*, const std::shared_ptr<CCSInternalDistributedMediaFileConversionTask>& task,
    const std::shared_ptr<platform::Error>& conversionError) {
  auto self = shared_from_this();
  communicationQueue_->async([self, task, conversionError] {
    if (task) {
      const auto output = task->convertedFilePath().value_or("");
      // Completed only when the output is there and nothing failed.
      const int64_t status = !conversionError && !output.empty() && platform::ExistsNoFollow(output)
                                 ? kCCSConversionStatusCompleted
                                 : kCCSConversionStatusFailed;
      task->setConversionStatus(status);
      // A failure without an error, such as a missing output, gets one with code 2, so a failed
      // task always carries an error and a completed one none.
      task->setConversionError(conversionError ? conversionError
                               : status == kCCSConversionStatusFailed
                                   ? platform::Error::errorWithDomain(kORVTranscodeServiceErrorDomain, 2)
                                   : nullptr);
      // Passes the original error, not the one made above: when there was none, no reason is left.
      if (status == kCCSConversionStatusFailed) self->leaveFailureReason(conversionError);
      if (auto proxy = self->connectionForTask(*task)) {
        platform::ipc::Send(*proxy, CCSTaskWithIdEndReport{TaskId(*task).value_or(""), status, output,
                                                           static_cast<uint64_t>(getpid())});
        return;
      }
    }
    // Reached when there is no task or its requester cannot be reached, whatever the status; the
    // log is then the only place the outcome shows.
    const auto message = task ? task->convertedFilePath().value_or("(null)") : std::string("(null)");
    platform::DispatchQueue::main()->async([self, message] { self->logAlert("Problem!", message); });
  });
}

// --- the process ---

int ORVTranscodeDaemonMain(std::shared_ptr<ORVTranscodeEngine> engine, std::shared_ptr<ORVListConversionRoad> listRoad,
                           std::optional<double> parentWatchSeconds) {
  // Also defaulted here, and not just in the constructor, because registerArchivableClasses uses
  // the engine before the delegate exists.
  if (!engine) engine = std::make_shared<ORVUnconnectedTranscodeEngine>();
  AppDelegate::registerArchivableClasses(*engine);
  auto delegate = std::make_shared<AppDelegate>(engine, std::move(listRoad));
  // A given interval also switches on a log line for each watch pass that goes on.
  if (parentWatchSeconds) {
    delegate->setParentWatchInterval(*parentWatchSeconds);
    delegate->setLogsParentWatchPasses(true);
  }
  // Queued before the main queue runs, so launching is the first thing this function gives it to
  // do. RunMainQueue then holds this thread until terminate() stops the queue.
  platform::DispatchQueue::main()->async([delegate] { delegate->applicationDidFinishLaunching(); });
  platform::RunMainQueue();
  // Other queues may still be busy: end without running static destructors
  // under their feet.
  std::fflush(nullptr);
  // _exit does not flush stdio buffers, so the flush above has to come first or the last output
  // could be lost.
  _exit(0);
}
