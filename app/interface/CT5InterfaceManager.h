// The one process-wide object of the interface. It owns the preview, colour
// LUT library, preferences and logs windows, knows the main window, its two
// panes and the preset editor (each registers itself as it is built), keeps
// the preset open in the editor, relays overlay-anchor changes between the
// editor's tabs and the preview window, and announces queue-view changes.
// Main thread only.
#pragma once

#include <QWidget>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "app/control/CT5Preset.h"
#include "app/interface/CT5InterfaceServices.h"

class CT5MainWindowViewController;
class CT5MainWindowLeftPaneViewController;
class CT5MainWindowRightPaneViewController;
class CT5PreferencesWindowController;
class CT5EditPresetSession;
class CT5EditPresetTopLevelViewController;
class CT5EditPresetPreviewWindowController;

// Notification posted (object: the interface manager) when the selected
// queue representation changes.
inline constexpr const char* kCT5QueueRepChangedNotification = "queueRepChanged";

// A window that the interface manager owns for the whole process.
class CT5ManagedWindowController : public QWidget {
 public:
  CT5ManagedWindowController(const std::string& interfaceFileName, const std::string& title);
  const std::string& interfaceFileName() const { return interfaceFileName_; }
  // Sets up the window the first time it is asked for; answers the window.
  QWidget* window();
  bool windowLoaded() const { return windowLoaded_; }

 protected:
  virtual void windowDidLoad() {}

 private:
  std::string interfaceFileName_;
  bool windowLoaded_ = false;
};

class CT5InterfaceManager {
 public:
  // The shared instance, made (with its windows) on first use. Needs the
  // QApplication.
  static CT5InterfaceManager& sharedInstance();
  // How many times the windows were built in this process (once).
  static int buildCount();

  static std::string interfaceDescriptionForNumberOfAudioChannels(int64_t count);

  void setPresetStore(std::shared_ptr<CT5PresetStore> store);
  std::shared_ptr<CT5PresetStore> presetStore() const;

  // Registration by the views as they load.
  void setMainViewController(CT5MainWindowViewController* controller) { mainViewController_ = controller; }
  CT5MainWindowViewController* mainViewController() const { return mainViewController_; }
  void setLeftViewController(CT5MainWindowLeftPaneViewController* controller) { leftViewController_ = controller; }
  CT5MainWindowLeftPaneViewController* leftViewController() const { return leftViewController_; }
  void setRightViewController(CT5MainWindowRightPaneViewController* controller) { rightViewController_ = controller; }
  CT5MainWindowRightPaneViewController* rightViewController() const { return rightViewController_; }
  void setTopLevelPresetEditViewController(CT5EditPresetTopLevelViewController* shell) {
    topLevelPresetEditViewController_ = shell;
  }
  CT5EditPresetTopLevelViewController* topLevelPresetEditViewController() const {
    return topLevelPresetEditViewController_;
  }

  // The preset editor and its preview window, made once with the windows:
  // the right pane takes the editor in, the preview is the manager's own.
  CT5EditPresetSession& presetEditorSession() const { return *presetEditorSession_; }
  CT5EditPresetPreviewWindowController* previewWindowController() const;
  // The presenter of the editor's open panels.
  void setModalPresenter(std::shared_ptr<CT5ModalPresenter> presenter);
  CT5ManagedWindowController* loadColorLUTWindowController() const { return loadColorLUTWindowController_.get(); }
  CT5PreferencesWindowController* preferencesWindowController() const { return preferencesWindowController_.get(); }
  CT5ManagedWindowController* logsWindowController() const { return logsWindowController_.get(); }

  std::shared_ptr<CT5Preset> loadedPreset() const;
  bool presetIsBeingEdited() const { return loadedPreset() != nullptr; }

  void openEditInterfaceForPreset(const std::shared_ptr<CT5Preset>& preset);
  // Writes every preset, then opens the other preset, on the main queue; only
  // when a different preset is open now.
  void saveCurrentPresetAndLoadNewPreset(const std::shared_ptr<CT5Preset>& preset);
  void closePresetEditView();
  void openPreviewWindowForPreset(const std::shared_ptr<CT5Preset>& preset);
  // The relay: the sender is the preview window controller or the
  // registered editor's Watermark or Timecode tab, compared by identity.
  void overlayPositioningElementDidChange(const void* sender);
  void openColorLUTWindow();
  void selectedQueueRepresentationDidChange();
  void windowWillClose();
  void test();

  // A process-wide object to post notifications with.
  const std::shared_ptr<void>& notificationObject() const { return notificationObject_; }

 private:
  CT5InterfaceManager();
  void buildInterfaceItems();

  mutable std::mutex mutex_;
  std::shared_ptr<CT5Preset> loadedPreset_;
  std::shared_ptr<CT5PresetStore> presetStore_;
  std::shared_ptr<void> notificationObject_;

  CT5MainWindowViewController* mainViewController_ = nullptr;
  CT5MainWindowLeftPaneViewController* leftViewController_ = nullptr;
  CT5MainWindowRightPaneViewController* rightViewController_ = nullptr;
  CT5EditPresetTopLevelViewController* topLevelPresetEditViewController_ = nullptr;

  std::unique_ptr<CT5EditPresetSession> presetEditorSession_;
  std::unique_ptr<CT5ManagedWindowController> loadColorLUTWindowController_;
  std::unique_ptr<CT5PreferencesWindowController> preferencesWindowController_;
  std::unique_ptr<CT5ManagedWindowController> logsWindowController_;
};
