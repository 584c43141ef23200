/*
 * Builds the interface's long-lived windows and the preset editor's session once, then passes
 * requests between the editor, the preview, the main window's panes and the preset store. The
 * editor reaches the manager through callbacks placed in the session's services; the manager
 * reaches the panes through pointers they register, and skips a pane that is not there yet. The
 * open preset and the store sit behind one mutex, which is released before any pane or store is
 * called. Saves are queued on the main dispatch queue, so they run after the call that asked for
 * them has returned.
 */
#include "app/interface/CT5InterfaceManager.h"

#include <QLabel>
#include <QVBoxLayout>

#include "app/interface/CT5EditPresetSession.h"
#include "app/interface/CT5MainWindow.h"
#include "app/interface/CT5PreferencesWindowController.h"
#include "app/interface/CT5ValueTransformers.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"

namespace {
std::atomic<int> gBuildCount{0};
}

CT5ManagedWindowController::CT5ManagedWindowController(const std::string& interfaceFileName, const std::string& title)
    : interfaceFileName_(interfaceFileName) {
  setObjectName(QString::fromStdString(interfaceFileName));
  setWindowTitle(QString::fromStdString(title));
}

// The flag is set before windowDidLoad() runs, so a nested call to window() from there does not
// start the set-up again. The hook is called here because a virtual call in the base constructor
// would not reach a subclass's override.
QWidget* CT5ManagedWindowController::window() {
  if (!windowLoaded_) {
    windowLoaded_ = true;
    windowDidLoad();
  }
  return this;
}

// The instance is never deleted, so its widgets are not destroyed during static teardown, when the
// QApplication may be gone. Code run by buildInterfaceItems() must not call sharedInstance(),
// because the static is still being initialised.
CT5InterfaceManager& CT5InterfaceManager::sharedInstance() {
  // Made on first use; the windows are built once, right after.
  static CT5InterfaceManager* instance = [] {
    auto* manager = new CT5InterfaceManager();
    manager->buildInterfaceItems();
    return manager;
  }();
  return *instance;
}

int CT5InterfaceManager::buildCount() { return gBuildCount.load(); }

// Observers match this object by identity; the number in it carries no meaning.
CT5InterfaceManager::CT5InterfaceManager() : notificationObject_(std::make_shared<int>(0)) {}

std::string CT5InterfaceManager::interfaceDescriptionForNumberOfAudioChannels(int64_t count) {
  return CT5InterfaceDescriptionForNumberOfAudioChannels(count);
}

void CT5InterfaceManager::buildInterfaceItems() {
  ++gBuildCount;
  // The editor's close, preview, relay and LUT-window requests come here.
  presetEditorSession_ = std::make_unique<CT5EditPresetSession>();
  const std::shared_ptr<CT5PresetEditorServices>& services = presetEditorSession_->services();
  // These callbacks hold a bare `this`, which stays valid because the manager lives until the
  // process ends.
  services->closePresetEditView = [this] { closePresetEditView(); };
  services->openPreviewWindowForPreset = [this](const std::shared_ptr<CT5Preset>& preset) {
    openPreviewWindowForPreset(preset);
  };
  services->overlayPositioningElementDidChange = [this](const void* sender) {
    overlayPositioningElementDidChange(sender);
  };
  services->openColorLUTWindow = [this] { openColorLUTWindow(); };
  loadColorLUTWindowController_ =
      std::make_unique<CT5ManagedWindowController>("CT5LoadColorLUTWindowController", "Color LUT Library");
  preferencesWindowController_ = std::make_unique<CT5PreferencesWindowController>();
  logsWindowController_ = std::make_unique<CT5ManagedWindowController>("CT5LogsWindowController", "Logs");
  // Their set-up runs at start-up; the preview window's on first use.
  preferencesWindowController_->window();
  loadColorLUTWindowController_->window();
  logsWindowController_->window();
}

void CT5InterfaceManager::setPresetStore(std::shared_ptr<CT5PresetStore> store) {
  std::lock_guard lock(mutex_);
  presetStore_ = std::move(store);
}

// Returns a shared copy, so a store in use stays alive even if setPresetStore() replaces it
// meanwhile.
std::shared_ptr<CT5PresetStore> CT5InterfaceManager::presetStore() const {
  std::lock_guard lock(mutex_);
  return presetStore_;
}

CT5EditPresetPreviewWindowController* CT5InterfaceManager::previewWindowController() const {
  return presetEditorSession_->preview();
}

void CT5InterfaceManager::setModalPresenter(std::shared_ptr<CT5ModalPresenter> presenter) {
  if (presenter) {
    presetEditorSession_->services()->presenter = std::move(presenter);
  }
}

std::shared_ptr<CT5Preset> CT5InterfaceManager::loadedPreset() const {
  std::lock_guard lock(mutex_);
  return loadedPreset_;
}

// The preset is recorded first, in its own lock scope, so a pane that asks for loadedPreset() gets
// the new one and does not deadlock on the mutex.
void CT5InterfaceManager::openEditInterfaceForPreset(const std::shared_ptr<CT5Preset>& preset) {
  {
    std::lock_guard lock(mutex_);
    loadedPreset_ = preset;
  }
  if (leftViewController_ != nullptr) {
    if (auto* presets = leftViewController_->presetsViewController()) {
      presets->selectPreset(preset);
    }
  }
  if (rightViewController_ != nullptr) {
    rightViewController_->loadEditPresetViewForPreset(preset);
  }
}

// Presets are compared by pointer, not by content. With A open, a call with B queues one block
// that writes while A is still loaded and then opens B; a call with A or null does nothing.
void CT5InterfaceManager::saveCurrentPresetAndLoadNewPreset(const std::shared_ptr<CT5Preset>& preset) {
  const std::shared_ptr<CT5Preset> loaded = loadedPreset();
  if (preset == nullptr || loaded == nullptr || loaded == preset) {
    return;
  }
  platform::DispatchQueue::main()->async([this, preset] {
    // The store is looked up when the block runs. Without one the write is skipped, but the new
    // preset still opens.
    if (auto store = presetStore()) {
      store->writeAllPresetsToDisk();
    }
    openEditInterfaceForPreset(preset);
  });
}

// The preset is cleared before this returns, while the write waits in the queue and so finds no
// preset loaded. The write is queued even if nothing was open.
void CT5InterfaceManager::closePresetEditView() {
  if (leftViewController_ != nullptr) {
    if (auto* presets = leftViewController_->presetsViewController()) {
      presets->deselectAll();
    }
  }
  {
    std::lock_guard lock(mutex_);
    loadedPreset_ = nullptr;
  }
  if (rightViewController_ != nullptr) {
    rightViewController_->loadQueueView();
  }
  platform::DispatchQueue::main()->async([this] {
    if (auto store = presetStore()) {
      store->writeAllPresetsToDisk();
    }
  });
}

void CT5InterfaceManager::openPreviewWindowForPreset(const std::shared_ptr<CT5Preset>& preset) {
  if (CT5EditPresetPreviewWindowController* preview = previewWindowController()) {
    preview->openPreviewWindowForPreset(preset);
  }
}

void CT5InterfaceManager::overlayPositioningElementDidChange(const void* sender) {
  CT5RelayOverlayPositioningChange(sender, topLevelPresetEditViewController_, previewWindowController());
}

void CT5InterfaceManager::openColorLUTWindow() {
  loadColorLUTWindowController_->window()->show();
  loadColorLUTWindowController_->raise();
}

// The posted object is the shared token, not the manager itself, so an observer that filters by
// object must pass notificationObject().
void CT5InterfaceManager::selectedQueueRepresentationDidChange() {
  platform::NotificationCenter::defaultCenter()->postNotificationName(kCT5QueueRepChangedNotification,
                                                                      notificationObject_);
}

void CT5InterfaceManager::windowWillClose() { platform::Log("Closing"); }

// Stops the store's watch folder observation; with no store set it does nothing.
void CT5InterfaceManager::test() {
  if (auto store = presetStore()) {
    store->ceaseWatchFolderObservation();
  }
}
