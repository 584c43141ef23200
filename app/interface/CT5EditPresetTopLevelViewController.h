// The preset editor: the preset's title, six tab buttons (General, Video,
// Audio, Timecode, Watermark, Color Correction), the container that shows
// one tab, and the close and preview buttons. Every tab edits the same
// preset; the tab shown last is remembered in the preset.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "app/interface/CT5EditPresetViewController.h"

class QLineEdit;
class QPushButton;
class CT5EditPresetGeneralViewController;
class CT5EditPresetVideoViewController;
class CT5EditPresetAudioViewController;
class CT5EditPresetTimecodeViewController;
class CT5EditPresetWatermarkViewController;
class CT5EditPresetColorCorrectionViewController;

inline constexpr size_t kCT5PresetEditorTabCount = 6;
using CT5PresetEditorTabImages = std::array<std::string, kCT5PresetEditorTabCount>;

// The selected and unselected image names of the tab buttons, in tab order.
const CT5PresetEditorTabImages& CT5OrderedOnImageNames();
const CT5PresetEditorTabImages& CT5OrderedOffImageNames();
// The unselected names with the one of `selectedIndex` selected (none for an
// index outside the tabs).
CT5PresetEditorTabImages CT5PresetEditorTabImagesForIndex(uint64_t selectedIndex);

class CT5EditPresetTopLevelViewController : public CT5EditPresetViewController {
 public:
  explicit CT5EditPresetTopLevelViewController(std::shared_ptr<CT5PresetEditorServices> services = nullptr,
                                               QWidget* parent = nullptr);

  void setPresetToEdit(std::shared_ptr<CT5Preset> preset) override;
  void loadLastViewedSubViewForPreset(const std::shared_ptr<CT5Preset>& preset);
  void loadPresetEditViewForController(CT5EditPresetViewController* controller);
  // The General tab for any index other than 1 to 5.
  CT5EditPresetViewController* viewControllerForPresetViewIndex(uint64_t index) const;
  // 0 for the General tab and for anything that is not a tab.
  uint64_t indexForViewController(const CT5EditPresetViewController* controller) const;
  void enumerateIndexesForViewControllers(
      const std::function<void(uint64_t, CT5EditPresetViewController*, bool* stop)>& block) const;

  void generalEditViewButtonPressed() { loadPresetEditViewForController(tabs_[0]); }
  void videoEditViewButtonPressed() { loadPresetEditViewForController(tabs_[1]); }
  void audioEditViewButtonPressed() { loadPresetEditViewForController(tabs_[2]); }
  void timecodeViewButtonPressed() { loadPresetEditViewForController(tabs_[3]); }
  void watermarkViewButtonPressed() { loadPresetEditViewForController(tabs_[4]); }
  void colorCorrectionViewButtonPressed() { loadPresetEditViewForController(tabs_[5]); }
  void closeButtonPressed();
  void showPreview();
  // Ending the title edit: the title goes into the preset, the field gives
  // up the focus and one Return key press is posted to the editor.
  void controlTextDidEndEditing(QLineEdit* field);

  CT5EditPresetGeneralViewController* generalViewController() const;
  CT5EditPresetVideoViewController* videoViewController() const;
  CT5EditPresetAudioViewController* audioViewController() const;
  CT5EditPresetTimecodeViewController* timecodeViewController() const;
  CT5EditPresetWatermarkViewController* watermarkViewController() const;
  CT5EditPresetColorCorrectionViewController* colorCorrectionViewController() const;
  CT5EditPresetViewController* activeViewController() const { return activeViewController_; }
  QWidget* activeViewContainer() const { return activeViewContainer_; }
  QLineEdit* textPresetTitle() const { return textPresetTitle_; }
  QPushButton* tabButton(size_t index) const { return tabButtons_.at(index); }
  // generalViewImage … colorViewImage.
  const CT5PresetEditorTabImages& tabImages() const { return tabImages_; }
  // How many times a tab was placed in the container.
  uint64_t tabLoadCount() const { return tabLoadCount_; }
  uint64_t syntheticReturnCount() const { return syntheticReturnCount_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void rebuildTabImages();

  std::array<CT5EditPresetViewController*, kCT5PresetEditorTabCount> tabs_{};
  std::array<QPushButton*, kCT5PresetEditorTabCount> tabButtons_{};
  CT5EditPresetViewController* activeViewController_ = nullptr;
  QWidget* activeViewContainer_ = nullptr;
  QWidget* tabHolder_ = nullptr;
  QLineEdit* textPresetTitle_ = nullptr;
  CT5PresetEditorTabImages tabImages_;
  uint64_t tabLoadCount_ = 0;
  uint64_t syntheticReturnCount_ = 0;
  bool endingEdit_ = false;
};

// Opens the editor on a preset: hands the preset to every tab and shows the
// tab the preset was last left on.
void CT5OpenPresetEditorForPreset(CT5EditPresetTopLevelViewController& editor,
                                  const std::shared_ptr<CT5Preset>& preset);
