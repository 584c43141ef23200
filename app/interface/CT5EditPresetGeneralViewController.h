// The General tab of the preset editor: where the outputs go, which folders
// are watched, which media formats the preset converts and how span and
// merge series are treated. The two folder lists take dropped folders and
// report the delete keys.
#pragma once

#include <QStringList>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/interface/CT5EditPresetViewController.h"
#include "app/interface/CT5SmallViews.h"

class QCheckBox;
class QListWidget;
class QMimeData;
class QScrollArea;
class QStandardItemModel;

class CT5EditPresetGeneralViewController : public CT5EditPresetViewController {
 public:
  explicit CT5EditPresetGeneralViewController(QWidget* parent = nullptr);
  ~CT5EditPresetGeneralViewController() override;

  void setPresetToEdit(std::shared_ptr<CT5Preset> preset) override;
  void viewBeingLoadedIntoSuperView() override;

  bool mergeOptionsEnabled() const { return mergeOptionsEnabled_; }
  void updateEnabledStatusForMergeOptions();
  void mergeOrSpanOptionDidChange();

  // The folders chosen in the open panel; empty when it was cancelled.
  std::vector<std::string> pathsSelectedAfterBrowsing();
  void browseForOutputLocationToAdd();
  void browseForWatchFolderToAdd();
  void removeSelectedOutputDestinations();
  void removeSelectedWatchFolders();
  void deleteKeyPressedOnSelectedRows(const CT5IndexSet& rows, CT5TableView* table);
  void openSelectedOutputDirectoryInFinder();
  void openSelectedWatchFolderInFinder();
  void openPathForDictionaryInFinder(const CT5EntryRef& entry);
  void selectAllMediaFormats();
  void clearAllSelectedMediaFormats();
  void watchFolderActiveStatusDidChange();
  // A drop of the pasteboard on one of the two lists; answers whether it
  // was taken.
  bool acceptDrop(const QMimeData& data, CT5TableView* table);

  QScrollArea* containerScrollView() const { return containerScrollView_; }
  CT5TableView* tableOutputLocations() const { return tableOutputLocations_; }
  QCheckBox* sharePresetSwitch() const { return sharePreset_; }
  CT5TableView* tableWatchFolders() const { return tableWatchFolders_; }
  QListWidget* mediaFormatsList() const { return mediaFormats_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class TableDelegate;
  void reloadFromPreset();
  void postWatchFoldersDidChange();

  bool mergeOptionsEnabled_ = false;
  bool reloading_ = false;
  std::shared_ptr<TableDelegate> tableDelegate_;
  QScrollArea* containerScrollView_ = nullptr;
  CT5TableView* tableOutputLocations_ = nullptr;
  CT5TableView* tableWatchFolders_ = nullptr;
  QStandardItemModel* outputModel_ = nullptr;
  QStandardItemModel* watchModel_ = nullptr;
  QListWidget* mediaFormats_ = nullptr;
  QCheckBox* limitTranscodeFormats_ = nullptr;
  QCheckBox* searchForSpanPartners_ = nullptr;
  QCheckBox* searchForMergePartners_ = nullptr;
  QCheckBox* mergeMaintainsComponentTimecodes_ = nullptr;
  QCheckBox* outputMergedOrSpannedFileOnly_ = nullptr;
  QCheckBox* maintainVolumeStructure_ = nullptr;
  QCheckBox* maintainWatchFolderStructure_ = nullptr;
  QCheckBox* forgoLogEntries_ = nullptr;
  QCheckBox* sharePreset_ = nullptr;
};
