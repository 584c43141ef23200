// The Color Correction tab of the preset editor: whether the outputs go
// through a colour look-up table and which entry of the LUT library. The
// preset keeps the chosen file's path; a LUT that left the library is
// dropped from the preset.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/interface/CT5EditPresetViewController.h"
#include "app/interface/CT5LoadColorLUTWindowController.h"

class QCheckBox;
class QComboBox;

// "3D LUT" for 1, "1D LUT" for any other number, "" for none.
std::string CT5ColorCorrectionDimensionsToDisplayValueTransformer(const std::optional<uint64_t>& dimensions);

class CT5EditPresetColorCorrectionViewController : public CT5EditPresetViewController {
 public:
  using LibrarySource = std::function<std::vector<CT5ColorLUTRecord>()>;
  // The library's records come from the source; the standard settings'
  // library when none is given.
  explicit CT5EditPresetColorCorrectionViewController(QWidget* parent = nullptr, LibrarySource source = nullptr);
  ~CT5EditPresetColorCorrectionViewController() override;

  void setLibrarySource(LibrarySource source) { source_ = std::move(source); }
  void viewBeingLoadedIntoSuperView() override;
  void lutFilePathsWereRemoved(const std::vector<std::string>& paths);
  void syncrhonizeLUTInterface();
  void selectColorLUTAtIndex(int64_t index);
  void useColorLUTDidChange();
  void selectedLUTDidChange();
  void openColorLUTWindow();
  void activateLUTCorrespondingToDictionary(const CT5EntryRef& entry);
  uint64_t numberOfActiveLUTDictionaries() const;

  // The library entries as arranged in the menu.
  const std::vector<CT5ColorLUTRecord>& arrangedObjects() const { return arranged_; }
  QComboBox* popupLuts() const { return popupLuts_; }
  QCheckBox* useColorLUTSwitch() const { return useColorLUT_; }

 private:
  void reloadLibrary();

  LibrarySource source_;
  std::vector<CT5ColorLUTRecord> arranged_;
  QComboBox* popupLuts_ = nullptr;
  QCheckBox* useColorLUT_ = nullptr;
  bool reloading_ = false;
};
