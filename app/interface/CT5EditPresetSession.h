// The preset editor and its preview window as one unit for the interface
// manager: it makes both, relays overlay anchor changes between the
// editor's Watermark and Timecode tabs and the preview window, and opens
// the editor on a preset.
#pragma once

#include <QPointer>
#include <memory>

#include "app/interface/CT5EditPresetPreviewWindowController.h"
#include "app/interface/CT5EditPresetTopLevelViewController.h"

// The relay: a change from the preview re-highlights the three cells in the
// tabs; one from the Watermark tab re-places the two watermark views, one
// from the Timecode tab the timecode label.
void CT5RelayOverlayPositioningChange(const void* sender, CT5EditPresetTopLevelViewController* editor,
                                      CT5EditPresetPreviewWindowController* preview);

class CT5EditPresetSession {
 public:
  // The session fills the services' preview and relay entries, and the
  // application's panels and file-manager reveal where none are given; the
  // caller gives closing the editor and opening the LUT window.
  explicit CT5EditPresetSession(std::shared_ptr<CT5PresetEditorServices> services = nullptr);
  ~CT5EditPresetSession();
  CT5EditPresetSession(const CT5EditPresetSession&) = delete;
  CT5EditPresetSession& operator=(const CT5EditPresetSession&) = delete;

  // The editor's view; the main window's right-hand pane may take it in.
  CT5EditPresetTopLevelViewController* editor() const { return editor_; }
  CT5EditPresetPreviewWindowController* preview() const { return preview_; }
  const std::shared_ptr<CT5PresetEditorServices>& services() const { return services_; }

  void openEditInterfaceForPreset(const std::shared_ptr<CT5Preset>& preset);
  void openPreviewWindowForPreset(const std::shared_ptr<CT5Preset>& preset);

 private:
  std::shared_ptr<CT5PresetEditorServices> services_;
  QPointer<CT5EditPresetTopLevelViewController> editor_;
  QPointer<CT5EditPresetPreviewWindowController> preview_;
};
