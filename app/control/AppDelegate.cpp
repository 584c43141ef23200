/*
 * Builds the application's managers in dependency order, routes window and menu commands to them,
 * and winds them down at quit. awakeFromNib supplies the database and preset manager that every
 * later launch step uses, and applicationDidFinishLaunching runs it if nobody has. Opened, chosen
 * and watched paths go to the analysis, whose results enter the transcode queue. Callbacks given
 * to longer-lived managers hold weak pointers and hop to the main queue before touching the
 * delegate. Only the watch image and the temporary folder are guarded by mutex_; the other members
 * are used without a lock.
 */
#include "app/control/AppDelegate.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "app/control/CT5AppCommunicationManager.h"
#include "app/control/CT5Castorane4Bridge.h"
#include "app/control/CT5CoreDataManager.h"
#include "app/control/CT5FormatAnalysisManager.h"
#include "app/control/CT5MediaFileDetailStoreAdapter.h"
#include "app/control/CT5Preferences.h"
#include "app/control/CT5TranscodeManager.h"
#include "app/control/CT5TranscodePresetAdapter.h"
#include "ffmpeg_access/FFMBase.h"
#include "platform/dispatch/callback_answer.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/file_checks.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"
#include "platform/ipc/connection.h"
#include "platform/process/process.h"
#include "platform/store/store_location.h"
#include "platform/system/crash_reporter.h"
#include "platform/system/disk_arbitration.h"

namespace Vardelune {

namespace {

// Keeps no list of its own: each call asks the manager again, so an index refers to the manager's
// list at the moment of that call.
class PresetManagerArrayController : public PresetArrayController {
 public:
  explicit PresetManagerArrayController(std::shared_ptr<CT5PresetManager> manager) : manager_(std::move(manager)) {}
  CT5PresetList arrangedObjects() override { return manager_->allPresets(); }
  void addObject(const std::shared_ptr<CT5Preset>& preset) override {
    // The manager keeps the user's presets sorted and stored; the new
    // preset's name is already unique, so its copy keeps it.
    if (preset) manager_->copyListOfPresetsAndAddToUserDefinedPresets({preset});
  }
  void removeObjectsAtArrangedObjectIndexes(const std::vector<uint64_t>& indexes) override {
    // One snapshot serves all the indexes. With five presets, indexes {1, 7} select the second
    // preset, and 7 is dropped as out of range.
    const CT5PresetList arranged = arrangedObjects();
    CT5PresetList chosen;
    for (uint64_t index : indexes) {
      if (index < arranged.size()) chosen.push_back(arranged[index]);
    }
    // The presets are collected first and removed in one call, so taking one out cannot shift the
    // position of the next.
    manager_->removePresets(chosen);
  }

 private:
  std::shared_ptr<CT5PresetManager> manager_;
};

// hardware_concurrency() may answer 0 when the count is unknown; 1 is then used, so the result is
// at least 1.
uint64_t ProcessorCount() {
  const unsigned count = std::thread::hardware_concurrency();
  return count == 0 ? 1 : count;
}

}  // namespace

// A null manager gives a null controller, which the table methods below test for before they do
// anything.
std::shared_ptr<PresetArrayController> PresetArrayControllerForPresetManager(
    std::shared_ptr<CT5PresetManager> manager) {
  return manager ? std::make_shared<PresetManagerArrayController>(std::move(manager)) : nullptr;
}

// Fills the empty fields of the environment. A missing preset manager is left null here, and the
// shared one is requested only in awakeFromNib.
AppDelegate::AppDelegate(AppDelegateEnvironment environment) : env_(std::move(environment)) {
  if (!env_.defaults) env_.defaults = platform::UserDefaults::standard();
  if (env_.resourcesFolder.empty()) env_.resourcesFolder = platform::BundleShareFolder();
  if (env_.crashReportsFolder.empty()) env_.crashReportsFolder = platform::ApplicationSupportFolder() + "/CrashReports";
  if (env_.presetManager) usePresetManager(env_.presetManager);
}

// Sets the manager and its table controller together so that they stay a pair. A controller given
// in the environment takes precedence, and otherwise one is built over the manager just stored.
void AppDelegate::usePresetManager(std::shared_ptr<CT5PresetManager> manager) {
  presetManager_ = std::move(manager);
  presetsController_ =
      env_.presetsController ? env_.presetsController : PresetArrayControllerForPresetManager(presetManager_);
}

std::shared_ptr<AppDelegate> AppDelegate::create(AppDelegateEnvironment environment) {
  // The constructor is private, so std::make_shared cannot reach it. The object must be owned by a
  // shared_ptr because the start-up methods call weak_from_this(), which would otherwise give an
  // empty pointer and silently disable their callbacks.
  return std::shared_ptr<AppDelegate>(new AppDelegate(std::move(environment)));
}

// The toggle observer was registered with this as its key, so it is removed under the same key
// before the address can be reused.
AppDelegate::~AppDelegate() { platform::NotificationCenter::defaultCenter()->removeObserver(this); }

// --- start-up ---

void AppDelegate::initialize(platform::UserDefaults& defaults) {
  // The flag is shared by the whole process: only the first call's defaults object receives the
  // registered settings, and later calls return without looking at theirs.
  static std::once_flag once;
  std::call_once(once, [&defaults] {
    FFMBase::initialize();
    platform::Log(kAppDelegateCodecsRegistered);
    CT5RegisterDefaultCT5Preferences(defaults);
    platform::Log(kAppDelegateDefaultsRegistered);
  });
}

void AppDelegate::awakeFromNib() {
  // The application's own database class must be the first to ask for the
  // shared store manager: the first request decides its class.
  database_ = std::static_pointer_cast<CT5CoreDataManager>(ORVCoreDataManager::sharedInstance<CT5CoreDataManager>());
  managedObjectContext_ = database_->contextForCurrentThread();
  // A database without a store is logged and does not stop the launch.
  platform::Log(managedObjectContext_ && managedObjectContext_->hasStore() ? kAppDelegateDatabaseOpened
                                                                           : kAppDelegateDatabaseNotOpened);

  // A manager from the environment was already installed by the constructor and is kept.
  if (!presetManager_) usePresetManager(CT5PresetManager::sharedInstance());
  // Sets the first image directly, since the observer added below only reacts to later changes.
  updateWatchFolderImage();
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // The reported value is ignored and the state is read again on the main queue, so several queued
  // updates all end on the manager's current state. Each run of this method adds another observer.
  presetManager_->addWatchStateObserver([weak](bool) {
    platform::DispatchQueue::main()->async([weak] {
      if (auto self = weak.lock()) self->updateWatchFolderImage();
    });
  });
  platform::Log(kAppDelegateObservingWatchState);
}

bool AppDelegate::anotherCopyIsRunning(std::string* message) const {
  return CT5AppCommunicationManager::anotherApplicationAnswersConnectionName(env_.connectionName, message);
}

bool AppDelegate::applicationDidFinishLaunching(std::string* message) {
  // A second copy would empty the transcode folder of the first one's
  // running conversions before its own registration failed.
  if (anotherCopyIsRunning(message)) return false;
  // What processes that were killed or crashed left in the socket folder.
  if (const size_t removed = platform::ipc::RemoveStaleRegisteredNames())
    platform::Log(kAppDelegateStaleSocketsRemoved, removed);
  // A set database_ is the sign that awakeFromNib has run. Running it again would register a
  // second watch observer.
  if (!database_) awakeFromNib();
  maximumConcurrentConversions_ = ProcessorCount();
  platform::Log(kAppDelegateConversionsSet, static_cast<unsigned long long>(maximumConcurrentConversions_));

  // Creates communicationManager_, which the registration below dereferences without a check, so
  // this step has to come first.
  clearAndConfigureTempDirectory();
  establishIntitalInterfaceState();

  auto reporter = platform::CrashReporter::sharedManager();
  reporter->configureWithIdentifier(kAppDelegateCrashReporterIdentifier, env_.crashReportsFolder);
  // A reporter that cannot start is only logged; the launch goes on without it.
  if (reporter->startManager()) {
    platform::Log(kAppDelegateCrashReporterStarted, reporter->reportsFolder().c_str());
  } else {
    platform::Log("The crash reporter could not use %s", reporter->reportsFolder().c_str());
  }

  platform::DiskArbiter::sharedInstance()->startArbiter();
  platform::Log(kAppDelegateDiskArbiterStarted);

  std::string failure;
  // The reason goes to a local string first because message may be null. On failure bridge_ stays
  // null while the managers already exist, a half-started state that applicationWillTerminate
  // copes with by testing each pointer.
  if (!communicationManager_->registerBroadcastConnection(&failure)) {
    if (message) *message = failure;
    return false;
  }
  platform::Log(kAppDelegateConnectionRegistered, communicationManager_->broadcastSignature().c_str());

  CT5Castorane4BridgeEnvironment bridge;
  bridge.presets = std::make_shared<CT5TranscodePresetOperationsAdapter>(presetManager_);
  // The bridge is a shared instance, so its callback must not keep the database alive. Once the
  // database is gone, the enumeration simply calls the block for no path.
  std::weak_ptr<CT5CoreDataManager> database = database_;
  bridge.enumerateOutputFilePaths = [database](const std::string& sourcePath, const std::string& presetTitle,
                                               const platform::Dictionary& registry,
                                               const CT5Castorane4BridgeEnvironment::PathBlock& block) {
    if (auto store = database.lock()) {
      store->enumerateOutputFilePathsForSourceFileAtPath(sourcePath, presetTitle, registry, block);
    }
  };
  bridge_ = CT5Castorane4Bridge::sharedInstance(std::move(bridge));
  bridge_->configureBroadcastConnection();
  platform::Log(kAppDelegateBridgeConfigured);
  return true;
}

// The managers need each other: analysis and communication want a transcode queue, while the
// transcode manager wants both of them. The deferred queue breaks the circle by standing in for
// the manager until its target is set near the end.
void AppDelegate::clearAndConfigureTempDirectory() {
  // The analysis and the communication manager are made first: the
  // transcode manager is made with both, and they reach it once it exists.
  auto queue = std::make_shared<CT5DeferredTranscodeQueue>();
  auto presetOperations = std::make_shared<CT5TranscodePresetOperationsAdapter>(presetManager_);

  CT5FormatAnalysisEnvironment analysis;
  analysis.defaults = env_.defaults;
  analysis.transcodeQueue = queue;
  analysis.database = std::make_shared<CT5MediaFileDetailStoreAdapter>(database_);
  analysis.watchFolders = CT5WatchFolderOperationsForPresetManager(presetManager_);
  formatAnalysisManager_ = CT5FormatAnalysisManager::sharedInstance(std::move(analysis));

  CT5AppCommunicationEnvironment communication;
  communication.defaults = env_.defaults;
  communication.transcodeQueue = queue;
  communication.formatAnalysis = formatAnalysisManager_;
  communication.presets = std::make_shared<CT5SharedPresetLookupAdapter>(presetManager_);
  // The same name that anotherCopyIsRunning probes, so the check and the later registration
  // concern one connection.
  communication.connectionName = env_.connectionName;
  communicationManager_ = CT5AppCommunicationManager::sharedInstance(std::move(communication));

  CT5TranscodeManagerEnvironment transcodes;
  transcodes.defaults = env_.defaults;
  transcodes.presets = presetOperations;
  transcodes.communication = communicationManager_;
  transcodes.formatAnalysis = formatAnalysisManager_;
  // What was converted from the watch folders is remembered beside the database.
  transcodes.watchFolderStorePath = platform::ApplicationSupportFolder() + "/" + CT5WatchFolderRegistry::kStoreFileName;
  // Held weakly for the same reason as in the bridge: a transcode that finishes after the database
  // is gone writes no log entry.
  std::weak_ptr<CT5CoreDataManager> database = database_;
  transcodes.logWriter = [database](const std::shared_ptr<CT5TranscodeController>& item,
                                    const std::vector<std::string>& delivered, int64_t sourceChecksumType,
                                    int64_t outputChecksumType) {
    if (auto store = database.lock()) {
      // Posted once the record is saved, so the logs window that reloads on
      // it finds the record.
      store->createLogEntryForTranscodeTask(item, delivered, sourceChecksumType, outputChecksumType, [] {
        platform::NotificationCenter::defaultCenter()->postNotificationName(
            kAppDelegateFinishedTranscodeLoggedNotification);
      });
    }
  };
  transcodeManager_ = CT5TranscodeManager::sharedInstance(std::move(transcodes));
  // From here on, what analysis and communication put in the queue reaches the real manager. It
  // has to follow the line that creates that manager.
  queue->setTarget(CT5TranscodeQueueOperationsForManager(transcodeManager_));

  // Watch-folder scans hand their folders to the analysis.
  std::weak_ptr<CT5FormatAnalysisManager> weakAnalysis = formatAnalysisManager_;
  presetManager_->setWatchFolderAnalysisHandler(
      [weakAnalysis](const std::vector<std::string>& paths, int64_t discoveryType) {
        if (auto manager = weakAnalysis.lock()) manager->analyzeFilePathsForHDMediaFiles(paths, discoveryType);
      });

  {
    // The lock ends with this block because tempFolder(), called in the log line below, takes the
    // same non-recursive mutex and would deadlock inside it.
    std::lock_guard lock(mutex_);
    tempFolder_ = transcodeManager_->tempFolder();
  }
  platform::Log(kAppDelegateTempFolderReady, tempFolder().c_str());
}

void AppDelegate::establishIntitalInterfaceState() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // Dispatching again even from the main thread lets the post return to the presets list before
  // the watch state changes.
  platform::NotificationCenter::defaultCenter()->addObserver(
      this,
      [weak](const platform::Notification&) {
        // Posted by the presets list on the main thread.
        platform::DispatchQueue::main()->async([weak] {
          if (auto self = weak.lock()) self->toggleWatchState();
        });
      },
      kRequestWatchFolderToggleNotification);
  // Without this hook the prompt stays null, and removePresetsAtIndexes then deletes without
  // asking.
  if (env_.interface.makePromptWindowController) promptWindowController_ = env_.interface.makePromptWindowController();

  // Problems of the active presets are shown to the user, and the first
  // preset at fault opens in the editor once the alert is dismissed.
  AppDelegateInterface interface = env_.interface;
  // The hooks are captured by value, so the presenter stored in the preset manager neither refers
  // to the delegate nor prolongs its life.
  presetManager_->setProblemPresenter([interface](const std::string& title, const std::string& message,
                                                  const std::shared_ptr<CT5Preset>& firstPresetAtFault) {
    platform::DispatchQueue::main()->async([interface, title, message, firstPresetAtFault] {
      if (interface.showAlert) interface.showAlert(title, message);
      if (firstPresetAtFault && interface.openPresetEditor) interface.openPresetEditor(firstPresetAtFault);
    });
  });
  platform::Log(kAppDelegateInterfaceStateEstablished);
}

// --- shut-down and documents ---

void AppDelegate::applicationWillTerminate() {
  // The presets are written first, ahead of the steps that may wait. Every pointer is tested
  // because the quit can follow a launch that stopped early.
  if (presetManager_) presetManager_->writeAllPresetsToDisk();
  // Nothing is left behind: what the quit interrupts is recorded, the
  // services end and their sockets go, then the scratch and the posters.
  if (transcodeManager_) transcodeManager_->cancelUnfinishedItemsBecauseTheApplicationQuits();
  if (communicationManager_) communicationManager_->endServicesAndConnection();
  if (bridge_) {
    if (auto connection = bridge_->broadcastConnection()) connection->invalidate();
  }
  if (transcodeManager_) transcodeManager_->removeTemporaryFolders();
  if (database_) {
    // The records just asked for are written before the process ends, and
    // so are those kept back while the database could not be written.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kTerminationWriteSeconds);
    auto written = platform::CallbackAnswer<>::create();
    // The reply is queued behind the records requested earlier, so its arrival shows that they
    // have been dealt with.
    database_->requestQueue()->async(written->reply());
    // After a timeout the kept entries are not attempted, since the whole allowance has been
    // spent.
    if (!written->wait(kTerminationWriteSeconds)) {
      platform::Log("The application database was not written in time");
    } else if (database_->keptLogEntryCount() != 0) {
      database_->writeKeptLogEntriesBeforeQuitting(
          std::max(0.0, std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count()));
    }
  }
}

void AppDelegate::windowWillClose(const void* closingWindow) {
  // The pointers are compared for identity and never dereferenced. The null test matters because
  // window_ starts as null, and a null argument would otherwise match it and end the application.
  if (closingWindow != nullptr && closingWindow == window_ && env_.interface.terminate) env_.interface.terminate();
}

bool AppDelegate::applicationOpenFile(const std::string& path) {
  if (platform::Exists(path)) {
    analyze({path});
  } else {
    platform::Log("Nothing to open at %s", path.c_str());
  }
  return true;
}

// An analysis given in the environment wins over the one made at launch. Before launch, with
// neither present, the paths are dropped.
void AppDelegate::analyze(const std::vector<std::string>& paths) {
  if (env_.formatAnalysis) {
    env_.formatAnalysis->analyzeFilePathsForHDMediaFiles(paths, kCT5DiscoveryTypeUser);
  } else if (formatAnalysisManager_) {
    formatAnalysisManager_->analyzeFilePathsForHDMediaFiles(paths, kCT5DiscoveryTypeUser);
  }
}

// --- menu actions ---

void AppDelegate::openPreferences() {
  if (env_.interface.openPreferences) env_.interface.openPreferences();
}

void AppDelegate::toggleLogs() {
  if (env_.interface.toggleLogs) env_.interface.toggleLogs();
}

void AppDelegate::openColorLUTWindow() {
  if (env_.interface.openColorLUTWindow) env_.interface.openColorLUTWindow();
}

void AppDelegate::openResource(const std::string& name, const std::string& type) {
  // For example, the folder "/share" with "Vardelune-FAQ" and "pdf" gives
  // "/share/Vardelune-FAQ.pdf". A document that does not exist is passed over without a message.
  const std::string path = env_.resourcesFolder + "/" + name + "." + type;
  if (platform::Exists(path) && env_.interface.openFile) env_.interface.openFile(path);
}

void AppDelegate::openHelp() { openResource(kAppDelegateManualResource, "pdf"); }

void AppDelegate::openFFmpegAcknowledgments() { openResource(kAppDelegateAcknowledgementsResource, "pdf"); }

void AppDelegate::openFAQ() {
  // The FAQ ships with the application; an address in the settings names a
  // page to open instead.
  const std::string address = env_.defaults->stringForKey(kAppDelegateFAQAddressKey);
  if (address.empty()) {
    openResource(kAppDelegateFAQResource, "pdf");
  } else if (env_.interface.openAddress) {
    env_.interface.openAddress(address);
  }
}

void AppDelegate::addPathsToTranscode() {
  if (!env_.interface.runOpenPanel) return;
  const auto chosen = env_.interface.runOpenPanel("Please select items to transcode", "Select files or folders");
  // A cancelled panel gives no value and an empty selection gives an empty list; both start
  // nothing.
  if (chosen && !chosen->empty()) analyze(*chosen);
}

void AppDelegate::toggleWatchState() {
  if (!presetManager_) return;
  // The manager's state decides, not a flag kept here, so the toggle stays right when observation
  // was started or stopped elsewhere. The image follows through the watch-state observer.
  if (presetManager_->activeWatchFolderAnalysis()) {
    stopTranscodeRoutines();
  } else {
    beginTranscodeRoutines();
  }
}

void AppDelegate::beginTranscodeRoutines() {
  if (transcodeManager_) transcodeManager_->findNextTaskToProcess();
  if (presetManager_) presetManager_->commandCommencmentOfWatchFolderObservation();
}

// Ends only the observation of the folders. The transcode manager is not called, so items already
// queued are left to it.
void AppDelegate::stopTranscodeRoutines() {
  if (presetManager_) presetManager_->ceaseWatchFolderObservation();
}

// --- presets table ---

std::string AppDelegate::genericPresetName(const std::vector<std::string>& monikers) {
  const std::set<std::string> taken(monikers.begin(), monikers.end());
  std::string name = "Preset";
  // Numbering starts at 2 and takes the first gap: "Preset" and "Preset 3" give "Preset 2". Names
  // are compared exactly, so "preset" does not occupy "Preset".
  for (int number = 2; taken.count(name) != 0; ++number) name = "Preset " + std::to_string(number);
  return name;
}

void AppDelegate::addNewGenericPreset() {
  if (!presetsController_) return;
  std::vector<std::string> monikers;
  // The names come from the whole table, predefined presets included, so the new name is unique
  // among everything listed.
  for (const auto& preset : presetsController_->arrangedObjects()) {
    if (preset) monikers.push_back(preset->moniker());
  }
  presetsController_->addObject(CT5Preset::presetWithMoniker(genericPresetName(monikers)));
  env_.defaults->synchronize();
}

std::string AppDelegate::deletionMessage(const std::vector<std::string>& monikers) {
  std::string message = "The following preset";
  // One name gives "preset"; any other count gives "presets".
  message += monikers.size() == 1 ? "" : "s";
  message += " will be deleted:\n\n";
  for (const auto& moniker : monikers) message += moniker + "\n";
  message += "\nAre you sure you want to delete?";
  return message;
}

void AppDelegate::removePresetsAtIndexes(const std::vector<uint64_t>& indexes) {
  if (!presetsController_) return;
  const CT5PresetList arranged = presetsController_->arrangedObjects();
  std::vector<std::string> monikers;
  for (uint64_t index : indexes) {
    // The names serve the prompt and show whether any index hits a preset; the deletion itself
    // works from the indexes.
    if (index < arranged.size() && arranged[index]) monikers.push_back(arranged[index]->moniker());
  }
  if (monikers.empty()) return;

  std::weak_ptr<AppDelegate> weak = weak_from_this();
  // Shared by the direct and the confirmed path. It always queues the removal on the main queue,
  // so after a prompt the removal runs once the modal block has returned.
  auto deletion = [weak, indexes] {
    platform::DispatchQueue::main()->async([weak, indexes] {
      auto self = weak.lock();
      if (!self || !self->presetsController_) return;
      self->presetsController_->removeObjectsAtArrangedObjectIndexes(indexes);
      self->env_.defaults->synchronize();
    });
  };
  auto prompt = promptWindowController_;
  if (!prompt || prompt->userSpecifiedNotToAskAgainForPromptType(kDeletePresetsPromptType)) {
    deletion();
    return;
  }
  const std::string message = deletionMessage(monikers);
  // The prompt runs later on the main queue, so this method returns before the user has answered.
  // The captured pointer keeps the prompt alive until then.
  platform::DispatchQueue::main()->async([prompt, message, deletion] {
    prompt->prepareForModalSessionForPromptType(kDeletePresetsPromptType, message);
    const int64_t response = prompt->runModal();
    if (!prompt->responseTranslatesToCanceled(response, kDeletePresetsPromptType)) deletion();
  });
}

void AppDelegate::deleteKeyPressedOnSelectedRows(const std::vector<uint64_t>& indexes, const void* tableView) {
  // Key presses from other tables are ignored. As with the main window, the null test keeps a null
  // table from matching one that was never set.
  if (!indexes.empty() && tableView != nullptr && tableView == tablePresets_) removePresetsAtIndexes(indexes);
}

// --- watch image ---

void AppDelegate::updateWatchFolderImage() {
  // The manager is asked before the lock is taken, so mutex_ is never held during a call into it.
  const bool watching = presetManager_ && presetManager_->activeWatchFolderAnalysis();
  {
    std::lock_guard lock(mutex_);
    watchImage_ = watching ? kWatchBlueImage : kWatchGrayImage;
  }
  // Posted after the lock is released, because an observer that calls watchImage() during the post
  // would otherwise block on the same mutex.
  platform::NotificationCenter::defaultCenter()->postNotificationName(kWatchStatusDidChangeNotification);
}

// Returns a copy made under the lock, so the caller's string is unaffected by a later update from
// another thread.
std::string AppDelegate::watchImage() const {
  std::lock_guard lock(mutex_);
  return watchImage_;
}

std::string AppDelegate::tempFolder() const {
  std::lock_guard lock(mutex_);
  return tempFolder_;
}

}  // namespace Vardelune
