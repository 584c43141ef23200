/*
 * Ties the preset editor and the preview window together through one shared services object. Its
 * callbacks are filled in first, then both widgets are built on it; an anchor pick in either one
 * comes back through the relay, which updates the other from the preset. The callbacks hold a bare
 * pointer to the session, so the destructor clears them before it deletes anything.
 */
#include "app/interface/CT5EditPresetSession.h"

#include <QDesktopServices>
#include <QUrl>

#include "app/interface/CT5InterfaceServices.h"

#include "app/interface/CT5EditPresetTimecodeViewController.h"
#include "app/interface/CT5EditPresetWatermarkViewController.h"

void CT5RelayOverlayPositioningChange(const void* sender, CT5EditPresetTopLevelViewController* editor,
                                      CT5EditPresetPreviewWindowController* preview) {
  if (!sender || !editor) return;
  // The tabs are compared through their CT5EditPresetViewController base, since the address of a
  // base part may differ from that of the whole object.
  CT5EditPresetWatermarkViewController* watermark = editor->watermarkViewController();
  CT5EditPresetTimecodeViewController* timecode = editor->timecodeViewController();
  if (preview && sender == preview) {
    const auto preset = watermark->presetToEdit();
    if (!preset) return;
    // The cells are read back from the preset, so the sender must have stored its pick before it
    // calls the relay.
    watermark->highlightWatermarkImageButtonAtIndex(preset->watermarkImageAnchorIndex());
    watermark->highlightWatermarkTextButtonAtIndex(preset->watermarkTextAnchorIndex());
    timecode->highlightTimecodeOverlayAnchorImageButtonAtIndex(preset->timecodeOverlayAnchorIndex());
  } else if (sender == static_cast<const CT5EditPresetViewController*>(watermark)) {
    if (const auto preset = watermark->presetToEdit(); preset && preview) {
      preview->positionWatermarkImageViewBasedOnPositioningIndex(preset->watermarkImageAnchorIndex());
      preview->positionWatermarkTextViewBasedOnPositioningIndex(preset->watermarkTextAnchorIndex());
    }
  } else if (sender == static_cast<const CT5EditPresetViewController*>(timecode)) {
    if (const auto preset = timecode->presetToEdit(); preset && preview) {
      preview->positionTimecodeOverlayTextViewBasedOnPositioningIndex(preset->timecodeOverlayAnchorIndex());
    }
  }
}

CT5EditPresetSession::CT5EditPresetSession(std::shared_ptr<CT5PresetEditorServices> services)
    : services_(services ? std::move(services) : std::make_shared<CT5PresetEditorServices>()) {
  if (!services_->presenter) services_->presenter = CT5MakeApplicationModalPresenter();
  if (!services_->revealPath) {
    services_->revealPath = [](const std::string& path) {
      QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
    };
  }
  services_->openPreviewWindowForPreset = [this](const std::shared_ptr<CT5Preset>& preset) {
    openPreviewWindowForPreset(preset);
  };
  services_->overlayPositioningElementDidChange = [this](const void* sender) {
    // Both pointers are read at the time of the call; while the editor is still being built its
    // pointer is null and the relay returns at once.
    CT5RelayOverlayPositioningChange(sender, editor_, preview_);
  };
  editor_ = new CT5EditPresetTopLevelViewController(services_);
  preview_ = new CT5EditPresetPreviewWindowController(services_);
}

CT5EditPresetSession::~CT5EditPresetSession() {
  // The services outlive the session in the tabs; they must not call back.
  services_->openPreviewWindowForPreset = nullptr;
  services_->overlayPositioningElementDidChange = nullptr;
  delete preview_;
  // An editor with a parent is deleted by that parent, as Qt does for child widgets; deleting it
  // here would take it out of its pane.
  if (editor_ && !editor_->parent()) delete editor_;
}

void CT5EditPresetSession::openEditInterfaceForPreset(const std::shared_ptr<CT5Preset>& preset) {
  // The pointer turns null by itself if a parent has already destroyed the editor, and the call
  // then does nothing.
  if (editor_) CT5OpenPresetEditorForPreset(*editor_, preset);
}

void CT5EditPresetSession::openPreviewWindowForPreset(const std::shared_ptr<CT5Preset>& preset) {
  if (preview_) preview_->openPreviewWindowForPreset(preset);
}
