// The preview window of a preset: where the watermark image, the text
// watermark and the burnt-in timecode land on the picture, each placed on
// the preset's anchor cell with the rule the conversion uses, and kept in
// step with the editor. An overlay's contextual menu opens an alignment
// popover with an anchor grid; a double-click edits the custom text in place.
#pragma once

#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "app/interface/CT5EditPresetViewController.h"
#include "app/interface/CT5OverlayAnchorViewController.h"

class QLabel;
class QLineEdit;
class CT5WatermarkImageView;

// The nominal output size of the preset: its explicit size (1920 × 1080
// when either side is below 1), or 1920 × 1080 divided by its scale factor
// (the full size for a factor below 1 or the largest one).
std::pair<uint64_t, uint64_t> CT5PreviewDimensionsForPreset(const CT5Preset& preset);
// Where an overlay of that size goes inside the picture area: the shared
// anchor rule with edge padding 10.
QRect CT5PreviewOverlayFrame(const QSize& area, const QSize& overlay, int64_t anchorType);
// "File Name" unless the preset burns its custom text.
std::string CT5PreviewWatermarkText(const CT5Preset& preset);

class CT5EditPresetPreviewWindowController : public QWidget, public CT5OverlayAnchorViewDelegate {
 public:
  explicit CT5EditPresetPreviewWindowController(std::shared_ptr<CT5PresetEditorServices> services = nullptr,
                                                QWidget* parent = nullptr);
  ~CT5EditPresetPreviewWindowController() override;

  // Sets the preset, clears the focus and brings the window to the front.
  void openPreviewWindowForPreset(const std::shared_ptr<CT5Preset>& preset);
  void setPresetToEdit(std::shared_ptr<CT5Preset> preset);
  std::shared_ptr<CT5Preset> presetToEdit() const { return preset_; }
  void removeObservations();
  // A value of the current preset changed (the tabs announce them).
  void observeValueForKeyPath(const std::string& keyPath);

  void properlyPositionView(QWidget* view, int64_t anchorType);
  void positionWatermarkImageViewBasedOnPositioningIndex(uint64_t index);
  void positionWatermarkTextViewBasedOnPositioningIndex(uint64_t index);
  void positionTimecodeOverlayTextViewBasedOnPositioningIndex(uint64_t index);
  uint64_t presetIndexForView(const QWidget* view) const;
  void updatePresetIndexForView(const QWidget* view, uint64_t index);
  void showAlignmentOptions(QAction* sender);
  void openAlignmentPopoverForViewNeedingAlignment(QWidget* view);
  void buttonSelectedAtIndex(uint64_t index, CT5OverlayAnchorViewController* controller) override;
  void updateLabelsToAppropriateSize();
  // A click in the picture area (its coordinates) with its click count.
  void mouseDownAt(const QPoint& location, int clickCount);
  void controlTextDidBeginEditing();
  void textDidChange();
  void controlTextDidChange();
  void controlTextDidEndEditing();

  CT5WatermarkImageView* previewWatermarkImageView() const { return previewWatermarkImageView_; }
  QLineEdit* labelPreviewWatermarkText() const { return labelPreviewWatermarkText_; }
  QLabel* labelPreviewTimecodeOverlay() const { return labelPreviewTimecodeOverlay_; }
  QWidget* pictureArea() const { return pictureArea_; }
  QWidget* popoverAlignmentSelection() const { return popover_; }
  CT5OverlayAnchorViewController* overlayAnchorController() const { return anchorGrid_; }
  QMenu* watermarkImageMenu() const { return watermarkImageMenu_; }
  QMenu* watermarkTextMenu() const { return watermarkTextMenu_; }
  QMenu* timecodeOverlayMenu() const { return timecodeOverlayMenu_; }
  QWidget* viewBeingRepositioned() const { return viewBeingRepositioned_; }
  bool textBeingEdited() const { return textBeingEdited_; }
  uint64_t previewWidth() const { return previewWidth_; }
  uint64_t previewHeight() const { return previewHeight_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refreshWatermarkText();
  void refreshTextBackground();
  void refreshTimecodeBackground();
  void sizeToFit(QWidget* label);

  std::shared_ptr<CT5PresetEditorServices> services_;
  std::shared_ptr<CT5Preset> preset_;
  QWidget* pictureArea_ = nullptr;
  QLabel* sizeLabel_ = nullptr;
  CT5WatermarkImageView* previewWatermarkImageView_ = nullptr;
  QLineEdit* labelPreviewWatermarkText_ = nullptr;
  QLabel* labelPreviewTimecodeOverlay_ = nullptr;
  QWidget* popover_ = nullptr;
  CT5OverlayAnchorViewController* anchorGrid_ = nullptr;
  QMenu* watermarkImageMenu_ = nullptr;
  QMenu* watermarkTextMenu_ = nullptr;
  QMenu* timecodeOverlayMenu_ = nullptr;
  QPointer<QWidget> viewBeingRepositioned_;
  bool textBeingEdited_ = false;
  uint64_t previewWidth_ = 1920;
  uint64_t previewHeight_ = 1080;
};
