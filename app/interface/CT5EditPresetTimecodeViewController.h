// The Timecode tab of the preset editor: the burnt-in timecode overlay (its
// anchor cell, text colour, background box and text size), the drop-frame choice, the
// default timecode choice and the embedded start-timecode customisation.
#pragma once

#include <array>
#include <cstdint>

#include "app/interface/CT5EditPresetViewController.h"
#include "app/interface/CT5OverlayAnchorViewController.h"
#include "platform/foundation/value.h"

class QAbstractButton;
class QGroupBox;
class QLineEdit;
class QPushButton;
class CT5CustomizeTimecodeViewController;

// False only for a number whose integer value is 16.
bool CT5PresetTimecodeFrameRateIsDefinedTransformer(const platform::Value& value);

// Besides being a tab of the editor, the class is the delegate of an anchor grid, so a cell picked
// there comes back through buttonSelectedAtIndex.
class CT5EditPresetTimecodeViewController : public CT5EditPresetViewController, public CT5OverlayAnchorViewDelegate {
 public:
  explicit CT5EditPresetTimecodeViewController(QWidget* parent = nullptr);

  void setPresetToEdit(std::shared_ptr<CT5Preset> preset) override;
  void viewBeingLoadedIntoSuperView() override;
  void synchronizeInterfaceForLoadedPresetKeyPath(const std::string& keyPath) override;
  // Acts only for anchorGrid_: a pick reported by another grid leaves the preset as it was. A pick
  // from anchorGrid_ moves the timecode anchor and neither of the two watermark anchors.
  void buttonSelectedAtIndex(uint64_t index, CT5OverlayAnchorViewController* controller) override;
  void highlightTimecodeOverlayAnchorImageButtonAtIndex(uint64_t index);

  // The colour goes into the preset as the box colour and also shows behind the digits of the size
  // field.
  void toggleIncludeTimecodeOverlayBoxColor(const QColor& color);
  // The colour well of the digits.
  void timecodeOverlayTextColorChanged(const QColor& color);
  void timecodeOverlayTextSizeChanged();
  // The choice is found from which button sent the change, so a sender outside the drop-frame
  // group changes nothing.
  void timecodeDropFrameObjectChanged(QObject* sender);
  void configureDropFrameIndex(int64_t choice);
  void defaultTimecodeIndexChanged(QObject* sender);
  // A choice outside 0 to 2 checks no button and stays in the preset: a stored 7 is still 7 after
  // the tab has opened.
  void configureDefaultTimecodeIndex(int64_t choice);
  void resetCustomTimecodeValue();
  void controlTextDidEndEditing(QLineEdit* field);
  // A value out of range jumps to the other end instead of being clamped. Hours and frames run
  // from 0 to 99, so 100 shows as 00 and -1 as 99. Minutes and seconds run from 0 to 60 with 60
  // allowed, so 61 shows as 00 and -5 as 60.
  void normalizeCustomTimcodeValueForHourse(int64_t hours, int64_t minutes, int64_t seconds, int64_t frames);

  CT5OverlayAnchorViewController* timecodeOverlayAnchorViewController() const { return anchorGrid_; }
  CT5CustomizeTimecodeViewController* customizeTCViewController() const { return customizeTC_; }
  QLineEdit* textTimecodeFontSize() const { return textTimecodeFontSize_; }
  QPushButton* colorWellTimecodeBoxColor() const { return colorWellTimecodeBoxColor_; }
  QPushButton* colorWellTimecodeTextColor() const { return colorWellTimecodeTextColor_; }
  // Bounds-checked: a choice above 2 throws std::out_of_range.
  QAbstractButton* dropFrameButton(size_t choice) const { return dropFrameButtons_.at(choice); }
  QAbstractButton* defaultTimecodeButton(size_t choice) const { return defaultTimecodeButtons_.at(choice); }
  QGroupBox* boxCustomTimecode() const { return boxCustomTimecode_; }
  // Hours, minutes, seconds, frames.
  QLineEdit* customTimecodeField(size_t index) const { return customFields_.at(index); }

 private:
  CT5OverlayAnchorViewController* anchorGrid_ = nullptr;
  QWidget* viewTimecodeOverlayPositioningContainer_ = nullptr;
  QPushButton* colorWellTimecodeBoxColor_ = nullptr;
  QPushButton* colorWellTimecodeTextColor_ = nullptr;
  QLineEdit* textTimecodeFontSize_ = nullptr;
  // The position in the array is the choice stored in the preset, so the order is fixed: match the
  // video, force drop frame, force non-drop frame.
  std::array<QAbstractButton*, 3> dropFrameButtons_{};
  // In stored order as well: zero, TOD, custom.
  std::array<QAbstractButton*, 3> defaultTimecodeButtons_{};
  QGroupBox* boxCustomTimecode_ = nullptr;
  std::array<QLineEdit*, 4> customFields_{};
  CT5CustomizeTimecodeViewController* customizeTC_ = nullptr;
};
