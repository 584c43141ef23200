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

#include "app/interface/CT5InterfaceServices.h"

class CT5MainWindowViewController;
class CT5MainWindowLeftPaneViewController;
class CT5MainWindowRightPaneViewController;
class CT5PreferencesWindowController;

// Notification posted (object: the interface manager) when the selected
// queue representation changes.
inline constexpr const char* kCT5QueueRepChangedNotification = "queueRepChanged";

// A tab of the preset editor that places overlays (watermark or timecode).
class CT5OverlayAnchorTab {
 public:
  virtual ~CT5OverlayAnchorTab() = default;
  virtual CT5InterfacePresetRef presetToEdit() const = 0;
  // The watermark tab highlights both of its anchor grids; the timecode tab
  // only the first.
  virtual void highlightImageAnchorAtIndex(int64_t index) = 0;
  virtual void highlightTextAnchorAtIndex(int64_t index) = 0;
};

// The preset editor shell as the relay sees it.
class CT5PresetEditorShell {
 public:
  virtual ~CT5PresetEditorShell() = default;
  virtual CT5OverlayAnchorTab* watermarkViewController() = 0;
  virtual CT5OverlayAnchorTab* timecodeViewController() = 0;
};

// The preview window's controller: a window that places the overlays.
class CT5PreviewWindowController : public QWidget {
 public:
  CT5PreviewWindowController();
  virtual void setPresetToEdit(CT5InterfacePresetRef preset);
  CT5InterfacePresetRef presetToEdit() const { return preset_; }
  virtual void positionWatermarkImageViewBasedOnPositioningIndex(int64_t index);
  virtual void positionWatermarkTextViewBasedOnPositioningIndex(int64_t index);
  virtual void positionTimecodeOverlayTextViewBasedOnPositioningIndex(int64_t index);
  // The anchor cells the overlays were last placed at (-1: not placed yet).
  int64_t watermarkImagePosition() const { return watermarkImagePosition_; }
  int64_t watermarkTextPosition() const { return watermarkTextPosition_; }
  int64_t timecodeOverlayPosition() const { return timecodeOverlayPosition_; }

 private:
  CT5InterfacePresetRef preset_;
  int64_t watermarkImagePosition_ = -1;
  int64_t watermarkTextPosition_ = -1;
  int64_t timecodeOverlayPosition_ = -1;
};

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
  void setTopLevelPresetEditViewController(CT5PresetEditorShell* shell) { topLevelPresetEditViewController_ = shell; }
  CT5PresetEditorShell* topLevelPresetEditViewController() const { return topLevelPresetEditViewController_; }

  CT5PreviewWindowController* previewWindowController() const { return previewWindowController_.get(); }
  CT5ManagedWindowController* loadColorLUTWindowController() const { return loadColorLUTWindowController_.get(); }
  CT5PreferencesWindowController* preferencesWindowController() const { return preferencesWindowController_.get(); }
  CT5ManagedWindowController* logsWindowController() const { return logsWindowController_.get(); }

  CT5InterfacePresetRef loadedPreset() const;
  bool presetIsBeingEdited() const { return loadedPreset() != nullptr; }

  void openEditInterfaceForPreset(const CT5InterfacePresetRef& preset);
  // Writes every preset, then opens the other preset, on the main queue; only
  // when a different preset is open now.
  void saveCurrentPresetAndLoadNewPreset(const CT5InterfacePresetRef& preset);
  void closePresetEditView();
  void openPreviewWindowForPreset(const CT5InterfacePresetRef& preset);
  // The relay: the sender is the preview window controller or one of the
  // editor shell's two overlay tabs, compared by identity.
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
  CT5InterfacePresetRef loadedPreset_;
  std::shared_ptr<CT5PresetStore> presetStore_;
  std::shared_ptr<void> notificationObject_;

  CT5MainWindowViewController* mainViewController_ = nullptr;
  CT5MainWindowLeftPaneViewController* leftViewController_ = nullptr;
  CT5MainWindowRightPaneViewController* rightViewController_ = nullptr;
  CT5PresetEditorShell* topLevelPresetEditViewController_ = nullptr;

  std::unique_ptr<CT5PreviewWindowController> previewWindowController_;
  std::unique_ptr<CT5ManagedWindowController> loadColorLUTWindowController_;
  std::unique_ptr<CT5PreferencesWindowController> preferencesWindowController_;
  std::unique_ptr<CT5ManagedWindowController> logsWindowController_;
};
