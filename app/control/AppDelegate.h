// The application delegate of Vardelune: it brings the process up in a fixed
// order (codecs and default settings; the database and the watch image; the
// number of simultaneous conversions, the transcode folder, the interface
// state, the crash reporter, the disk arbiter and last the two inter-process
// connections), writes the presets when the application ends, and routes the
// main menu's commands to the managers. All media, preset and service work is
// the managers'; what needs the windows goes through the interface hooks.
//
// The services have an AppDelegate of their own each; the application's lives
// in the namespace named after the application.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/control/CT5PresetManager.h"
#include "app/control/CT5TranscodeManagerEnvironment.h"
#include "platform/foundation/user_defaults.h"

class CT5AppCommunicationManager;
class CT5Castorane4Bridge;
class CT5CoreDataManager;
class CT5FormatAnalysisManager;
class CT5TranscodeManager;
class ORVManagedObjectContext;

namespace Vardelune {

// The lines the start-up writes, one per step, in the order of the steps.
inline constexpr const char* kAppDelegateCodecsRegistered = "Codecs registered";
// Posted (no object) on the thread that wrote it, once a finished transcode
// is in the application database: the logs window lists it then.
inline constexpr const char* kAppDelegateFinishedTranscodeLoggedNotification = "finishedTranscodeLoggedNotification";
inline constexpr const char* kAppDelegateDefaultsRegistered = "Default settings registered";
inline constexpr const char* kAppDelegateDatabaseOpened = "Application database opened";
inline constexpr const char* kAppDelegateDatabaseNotOpened =
    "Application database could not be opened; nothing is recorded this session";
inline constexpr const char* kAppDelegateObservingWatchState = "Observing the watch-folder state";
inline constexpr const char* kAppDelegateConversionsSet = "Simultaneous conversions: %llu";
inline constexpr const char* kAppDelegateTempFolderReady = "Transcode folder ready: %s";
inline constexpr const char* kAppDelegateInterfaceStateEstablished = "Interface state established";
inline constexpr const char* kAppDelegateCrashReporterStarted = "Crash reporter started: reports go to %s";
inline constexpr const char* kAppDelegateDiskArbiterStarted = "Disk arbiter started";
inline constexpr const char* kAppDelegateConnectionRegistered = "Application connection registered as %s";
inline constexpr const char* kAppDelegateBridgeConfigured = "Proxy-retrieval connection requested";
inline constexpr const char* kAppDelegateStaleSocketsRemoved = "Removed %zu sockets that no process serves";
// How long the quit waits for the records it asked the database for.
inline constexpr double kTerminationWriteSeconds = 30;

// The identifier the crash reports carry.
inline constexpr const char* kAppDelegateCrashReporterIdentifier = "e8d05a61f4c29b7730de1c68ab5f9402";
inline constexpr const char* kAppDelegateManualResource = "Vardelune-Manual_final_v1.1";
inline constexpr const char* kAppDelegateAcknowledgementsResource = "FFmpeg-LAME-Acknowledgements";
// The answers to frequent questions, a document beside the manual.
inline constexpr const char* kAppDelegateFAQResource = "Vardelune-FAQ";
// The setting that may hold the address of an FAQ page opened in its place.
inline constexpr const char* kAppDelegateFAQAddressKey = "faqPageAddress";
inline constexpr const char* kWatchBlueImage = "Watch blue-1";
inline constexpr const char* kWatchGrayImage = "Watch gray-1";
inline constexpr const char* kWatchStatusDidChangeNotification = "watchStatusDidChange";
inline constexpr const char* kRequestWatchFolderToggleNotification = "requestwatchFolderToggle";
inline constexpr int64_t kDeletePresetsPromptType = 1;

// The confirmation prompt for deleting presets, as the delegate drives it.
class PresetDeletePrompt {
 public:
  virtual ~PresetDeletePrompt() = default;
  virtual bool userSpecifiedNotToAskAgainForPromptType(int64_t type) = 0;
  virtual void prepareForModalSessionForPromptType(int64_t type, const std::string& message) = 0;
  // Runs the prompt modally; answers the code it ended with.
  virtual int64_t runModal() = 0;
  virtual bool responseTranslatesToCanceled(int64_t response, int64_t type) = 0;
};

// The presets shown in the delegate's presets table (its array controller).
class PresetArrayController {
 public:
  virtual ~PresetArrayController() = default;
  virtual CT5PresetList arrangedObjects() = 0;
  virtual void addObject(const std::shared_ptr<CT5Preset>& preset) = 0;
  virtual void removeObjectsAtArrangedObjectIndexes(const std::vector<uint64_t>& indexes) = 0;
};
// Over the preset manager: every preset, predefined first; an added preset
// joins the user's presets and a removal leaves the predefined ones alone.
std::shared_ptr<PresetArrayController> PresetArrayControllerForPresetManager(std::shared_ptr<CT5PresetManager> manager);

// What the delegate asks of the windows. Every hook may be empty.
struct AppDelegateInterface {
  std::function<void()> openPreferences;
  std::function<void()> toggleLogs;
  std::function<void()> openColorLUTWindow;
  // Runs the open panel; the chosen paths, nothing when the user cancelled.
  std::function<std::optional<std::vector<std::string>>(const std::string& message, const std::string& title)>
      runOpenPanel;
  // Opens a file with the user's default application.
  std::function<void(const std::string& path)> openFile;
  std::function<void(const std::string& address)> openAddress;
  // Makes the delete prompt from its interface file and loads its window.
  std::function<std::shared_ptr<PresetDeletePrompt>()> makePromptWindowController;
  // Shows an alert; answers once it is dismissed.
  std::function<void(const std::string& title, const std::string& message)> showAlert;
  // Opens the preset editor on a preset.
  std::function<void(const std::shared_ptr<CT5Preset>&)> openPresetEditor;
  std::function<void()> terminate;
};

struct AppDelegateEnvironment {
  std::shared_ptr<platform::UserDefaults> defaults;  // standard() when null
  // The preset manager's shared instance when null.
  std::shared_ptr<CT5PresetManager> presetManager;
  // The presets table's controller; over the preset manager when null.
  std::shared_ptr<PresetArrayController> presetsController;
  // Where opened files and chosen paths go; the format analysis manager made
  // at launch when null.
  std::shared_ptr<CT5TranscodeFormatAnalysis> formatAnalysis;
  AppDelegateInterface interface;
  // The application's connection name (tests); its distributed id when empty.
  std::string connectionName;
  // The folder of the bundle's resources; the bundle's share folder when empty.
  std::string resourcesFolder;
  // Where crash reports are written; "CrashReports" in the application's
  // data folder when empty.
  std::string crashReportsFolder;
};

class AppDelegate : public std::enable_shared_from_this<AppDelegate> {
 public:
  static std::shared_ptr<AppDelegate> create(AppDelegateEnvironment environment = {});
  ~AppDelegate();

  // --- start-up and shut-down ---
  // Once per process: codecs, then the default settings.
  static void initialize(platform::UserDefaults& defaults);
  // Whether another copy of the application runs for this user (it answers
  // the application's connection). Start-up must then stop before it
  // touches the database or the transcode folder the other copy works in.
  bool anotherCopyIsRunning(std::string* message = nullptr) const;
  // The database, the watch image and its observer.
  void awakeFromNib();
  // The launch steps; false, before any of them, when another copy runs,
  // and false when the application's connection cannot be registered
  // (start-up must stop; `message` says why).
  bool applicationDidFinishLaunching(std::string* message = nullptr);
  // Writes the presets; items still waiting or converting end Canceled and
  // are recorded, the services are ended and the sockets, scratch and
  // posters removed.
  void applicationWillTerminate();
  // Terminates when the closing window is the main window.
  void windowWillClose(const void* closingWindow);
  // YES in every case; an existing path goes to analysis as added by the user.
  bool applicationOpenFile(const std::string& path);

  // --- menu actions ---
  void openPreferences();
  void toggleLogs();
  void openColorLUTWindow();
  void openHelp();
  void openFFmpegAcknowledgments();
  void openFAQ();
  void addPathsToTranscode();
  void addNewPreset() { addNewGenericPreset(); }
  void toggleWatchState();
  void beginTranscodeRoutines();
  void stopTranscodeRoutines();

  // --- presets table ---
  void addNewGenericPreset();
  // "Preset", else "Preset 2", "Preset 3"… — the first no preset bears.
  static std::string genericPresetName(const std::vector<std::string>& monikers);
  // The prompt's text for the presets to delete.
  static std::string deletionMessage(const std::vector<std::string>& monikers);
  void removePresetsAtIndexes(const std::vector<uint64_t>& indexes);
  void deleteKeyPressedOnSelectedRows(const std::vector<uint64_t>& indexes, const void* tableView);

  // --- state ---
  const void* window() const { return window_; }
  void setWindow(const void* window) { window_ = window; }
  const void* tablePresets() const { return tablePresets_; }
  void setTablePresets(const void* table) { tablePresets_ = table; }
  std::string watchImage() const;
  std::string tempFolder() const;
  uint64_t maximumConcurrentConversions() const { return maximumConcurrentConversions_; }
  std::shared_ptr<ORVManagedObjectContext> managedObjectContext() const { return managedObjectContext_; }
  std::shared_ptr<PresetDeletePrompt> promptWindowController() const { return promptWindowController_; }
  const std::shared_ptr<PresetArrayController>& controllerPredefinedPresets() const { return presetsController_; }
  const std::shared_ptr<CT5PresetManager>& presetManager() const { return presetManager_; }
  // The managers made at launch (nullptr before).
  std::shared_ptr<CT5TranscodeManager> transcodeManager() const { return transcodeManager_; }
  std::shared_ptr<CT5FormatAnalysisManager> formatAnalysisManager() const { return formatAnalysisManager_; }
  std::shared_ptr<CT5CoreDataManager> database() const { return database_; }

  void updateWatchFolderImage();
  // The watch-toggle observer, the delete prompt and the presenter of
  // preset problems (a launch step).
  void establishIntitalInterfaceState();

 private:
  explicit AppDelegate(AppDelegateEnvironment environment);
  void usePresetManager(std::shared_ptr<CT5PresetManager> manager);
  void clearAndConfigureTempDirectory();
  void openResource(const std::string& name, const std::string& type);
  void analyze(const std::vector<std::string>& paths);

  AppDelegateEnvironment env_;
  std::shared_ptr<PresetArrayController> presetsController_;
  std::shared_ptr<CT5PresetManager> presetManager_;
  std::shared_ptr<CT5CoreDataManager> database_;
  std::shared_ptr<ORVManagedObjectContext> managedObjectContext_;
  std::shared_ptr<CT5TranscodeManager> transcodeManager_;
  std::shared_ptr<CT5FormatAnalysisManager> formatAnalysisManager_;
  std::shared_ptr<CT5AppCommunicationManager> communicationManager_;
  std::shared_ptr<CT5Castorane4Bridge> bridge_;
  std::shared_ptr<PresetDeletePrompt> promptWindowController_;
  const void* window_ = nullptr;
  const void* tablePresets_ = nullptr;
  uint64_t maximumConcurrentConversions_ = 0;
  mutable std::mutex mutex_;  // watch image, temporary folder
  std::string watchImage_;
  std::string tempFolder_;
};

}  // namespace Vardelune
