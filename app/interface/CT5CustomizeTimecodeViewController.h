// Edits one set of timecode settings: where the start timecode comes from,
// a custom start timecode typed as hours, minutes, seconds and frames, and
// the frame rate the timecode counts in. Every choice is written straight
// into the settings it was given. The registries and the writing rules are
// free functions so that they can be driven without a view.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/control/CT5PresetTimecodeInterface.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;

// Source value → menu position.
const std::map<int64_t, int64_t>& CT5TimecodeSourceIndexRegistry();
// Output type (1, 4, 8, 16) or rate in thousandths of a frame per second
// (output type 32) → menu position. Positions 2 and 11 have no key.
const std::map<int64_t, int64_t>& CT5TimecodeFrameRateTypeIndexRegistry();

// Hours and frames: 0–99 stay, above 99 → 0, negative → 99. Minutes and
// seconds: 0–60 stay (60 on purpose), above 60 → 0, negative → 60.
std::array<int64_t, 4> CT5NormalizeCustomTimecode(int64_t hours, int64_t minutes, int64_t seconds, int64_t frames);
// At least two digits.
std::string CT5TimecodeFieldText(int64_t value);
// The decimal digits of the text, in order.
std::string CT5DigitsOnly(const std::string& text);

struct CT5FrameRateMenuResult {
  bool showCustomFrameRateGUIItems = false;
  std::optional<std::string> customTimecodeFPSText;  // set when it changes
};
// Writes the choice at a frame-rate menu position into the settings.
CT5FrameRateMenuResult CT5ApplyTimecodeFrameRatePosition(CT5PresetTimecodeInterface* settings, int64_t position);
// The menu position the settings stand for.
int64_t CT5TimecodeFrameRatePositionForSettings(const CT5PresetTimecodeInterface& settings);

class CT5CustomizeTimecodeViewController : public QWidget {
 public:
  explicit CT5CustomizeTimecodeViewController(QWidget* parent = nullptr);

  void setTimecodeInterface(std::shared_ptr<CT5PresetTimecodeInterface> settings);
  const std::shared_ptr<CT5PresetTimecodeInterface>& timecodeInterface() const noexcept { return settings_; }
  void setAllowEditing(bool allow);
  bool allowEditing() const noexcept { return allowEditing_; }

  void selectedStartTimecodeOptionChanged(int64_t index);
  void selectedStartTimecodeFrameRateOptionChanged(int64_t index);
  void resetCustomTimecodeValue();
  void normalizeCustomTimcodeValueForHours(int64_t hours, int64_t minutes, int64_t seconds, int64_t frames);

  int64_t selectedTimecodeIndex() const noexcept { return selectedTimecodeIndex_; }
  int64_t selectedTCFrameRateTypeIndex() const noexcept { return selectedFrameRateIndex_; }
  bool showCustomFrameRateGUIItems() const noexcept { return showCustomFrameRate_; }
  const std::string& customTimecodeFPSText() const noexcept { return customFPSText_; }
  bool customTimecodeBoxShown() const noexcept { return customBoxShown_; }
  // Hours, minutes, seconds, frames, then the frames-per-second field.
  QLineEdit* field(size_t index) const { return fields_.at(index); }

 private:
  void configureSourceItems();
  void configureFrameRateItems();
  void refreshControls();
  void fieldEdited(size_t index);
  void fieldEditingEnded(size_t index);

  std::shared_ptr<CT5PresetTimecodeInterface> settings_;
  bool allowEditing_ = true;
  int64_t selectedTimecodeIndex_ = 0;
  int64_t selectedFrameRateIndex_ = 0;
  bool showCustomFrameRate_ = false;
  bool customBoxShown_ = false;
  std::string customFPSText_ = "30";
  bool updating_ = false;
  QComboBox* sourceMenu_ = nullptr;
  QComboBox* frameRateMenu_ = nullptr;
  QGroupBox* boxCustomTimecode_ = nullptr;
  QLabel* labelCustomTimecode_ = nullptr;
  QLabel* labelCustomFPS_ = nullptr;
  std::array<QLineEdit*, 5> fields_{};
};
