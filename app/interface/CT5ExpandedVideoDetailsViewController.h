// The expanded details of one queued item: its source files and finished
// outputs, and the per-file overrides the user may change before it starts
// (start timecode, colour LUT, audio sources), with the member table of a
// group. The rules that decide rows, editing and choices are free functions
// and the controller's own operations, so tests drive them without a window.
#pragma once

#include <QTreeWidget>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/control/CT5TranscodeInterface.h"
#include "app/interface/CT5ExpandedGroupTableView.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QStackedWidget;
class QTimer;
class QToolButton;
class CT5CustomizeTimecodeViewController;

// The rows of an item: "Source File: name" for a single file, "Source File
// N: name" for each group member, then "Transcoded File N: name".
std::vector<std::string> CT5ExpandedDetailsRowTitles(const std::vector<std::string>& sourcePaths, bool group,
                                                     const std::vector<std::string>& outputPaths);
// Overrides may change only while the item waits: not from status 2 on.
bool CT5ExpandedDetailsAllowEditing(int64_t status);
// The LUT entry whose path matches the custom LUT, case ignored (the last
// match wins); `previous` when none does.
int64_t CT5SelectedLUTIndexForCustomLUT(const std::vector<std::string>& lutPaths,
                                        const std::optional<std::string>& customLUT, int64_t previous);
// The existing files (not folders) of an audio drop.
std::vector<std::string> CT5DroppedAudioFiles(const std::vector<std::string>& paths);

// A row of the audio-source outlines: an audio source of the shown media
// information, or one of its tracks.
struct CT5AudioSourceItem {
  size_t source = 0;
  std::optional<size_t> track;
  bool operator==(const CT5AudioSourceItem&) const = default;
};
// The tracks of a source; none for a track or an item outside the lists.
size_t CT5AudioSourceTrackCount(const CT5AudioSourceList& sources, size_t source);
// The dictionary a row stands for, to read and write its "inUse"; nullptr
// outside the lists.
platform::Dictionary* CT5AudioSourceItemDictionary(const CT5AudioSourceList& sources, const CT5AudioSourceItem& item);
// A source shows its "fileName", a track "Track N" with its "trackNum".
std::string CT5AudioSourceItemText(const CT5AudioSourceList& sources, const CT5AudioSourceItem& item);
// The track whose details show for a selection of the outline: with exactly
// one row chosen, a source's first track or the chosen track; else none.
std::optional<platform::Dictionary> CT5AudioTrackForSelection(const CT5AudioSourceList& sources,
                                                              const std::vector<CT5AudioSourceItem>& selected);

// An outline of audio sources and their tracks. Escape clears the selection
// before the key goes on; it takes part in no drag and drop.
class CT5AudioSourceOutlineView : public QTreeWidget {
 public:
  explicit CT5AudioSourceOutlineView(QWidget* parent = nullptr);
  static CT5AudioSourceItem itemOfRow(const QTreeWidgetItem* row);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A popover that carries the task whose details it shows; nothing it does
// depends on the task.
class CT5TranscodeTaskDetailsPopover : public QWidget {
 public:
  explicit CT5TranscodeTaskDetailsPopover(QWidget* parent = nullptr);
  const std::shared_ptr<void>& loadedTask() const noexcept { return loadedTask_; }
  void setLoadedTask(std::shared_ptr<void> task) { loadedTask_ = std::move(task); }
  void temp() {}

 private:
  std::shared_ptr<void> loadedTask_;
};

class CT5ExpandedVideoDetailsViewController : public QWidget, public CT5ExpandedGroupTableCellViewDelegate {
 public:
  // Hands dropped audio files to the format analysis (audio content).
  using AudioAnalysis = std::function<void(const std::vector<std::string>& paths)>;
  // Opens a folder in the desktop's file manager.
  // Shows the file in the file manager (CT5ShowInFileManager unless replaced).
  using Revealer = std::function<void(const std::string& file)>;
  CT5ExpandedVideoDetailsViewController(AudioAnalysis audioAnalysis, QWidget* parent = nullptr);
  ~CT5ExpandedVideoDetailsViewController() override;

  // Replaces the file manager opening (tests record it instead).
  void setRevealer(Revealer revealer) { revealer_ = std::move(revealer); }
  // Opens the folder holding the shown file, when that file exists.
  void showLoadedFileDetailInFinder();

  // Calls showExpandedDetails while the details are hidden, else
  // hideExpandedDetails.
  void toggleExpandedInfo();
  bool expandedDetailsHidden() const noexcept { return expandedDetailsHidden_; }
  void setExpandedDetailsHidden(bool hidden) { expandedDetailsHidden_ = hidden; }
  // Hooks for showing and hiding the extended details; this layout shows
  // everything at once, so they do nothing here.
  virtual void showExpandedDetails() {}
  virtual void hideExpandedDetails() {}

  // A waiting configuration entry stands for the item it configures. While
  // an item is loaded the popover follows its status and its outputs.
  void loadExpandedTranscode(const std::shared_ptr<CT5TranscodeInterface>& item);
  // Unloads the item and hides the popover.
  void closePopover();
  const CT5RunnableTranscodeRef& expandedTranscode() const noexcept { return item_; }
  // Applies the editing rule with the item's current status.
  void updateInterfaceAccessibility();
  // The loaded records announce status changes but not new outputs, so the
  // popover also looks at them on a timer; this is that look: a changed
  // status applies the editing rule, changed outputs rebuild the rows.
  void observeLoadedItem();
  bool observesLoadedItem() const;
  bool allowEditing() const noexcept { return allowEditing_; }
  const std::vector<std::string>& mediaFileRows() const noexcept { return rows_; }
  // Shows the media information of a row: a member's, the item's, or a
  // fresh one for an output (which changes nothing).
  void selectRow(size_t row);
  const std::shared_ptr<CT5TranscodeMediaInformation>& expandedMediaFileInformation() const noexcept {
    return information_;
  }
  void setColorLUTPaths(std::vector<std::string> paths);
  int64_t selectedLUTIndex() const noexcept { return selectedLUTIndex_; }
  void selectedLUTDidChange(int64_t index);
  // Answers the note shown for a drop: audio goes to analysis and is only
  // recorded; nothing is attached to the item here.
  std::optional<std::string> acceptAudioDrop(const std::vector<std::string>& paths);

  CT5CustomizeTimecodeViewController& timecodeEditor() { return *timecode_; }
  CT5ExpandedGroupTableView& memberTable() { return *members_; }

  // 0 General, 1 Video, 2 Audio, 3 Timecode, 4 Color.
  int64_t tabIndex() const noexcept { return tabIndex_; }
  void setTabIndex(int64_t index);
  const std::vector<std::string>& tabImageNames() const noexcept { return tabImageNames_; }
  // Whether the group layout (member table) or the single-file layout shows.
  bool showsGroupLayout() const;

  // The audio-source outlines of the group and single-file layouts.
  CT5AudioSourceOutlineView& groupOutlineView() { return *groupOutline_; }
  CT5AudioSourceOutlineView& singleFileAudioOutlineView() { return *singleOutline_; }
  const std::optional<platform::Dictionary>& selectedTrack() const noexcept { return selectedTrack_; }
  int64_t trackDetailsTabIndex() const noexcept { return selectedTrack_ ? 1 : 0; }
  // "selectedSampleRate" and the other texts of the chosen track's details.
  std::string selectedTrackText(const std::string& key) const;

  // Member operations of a group; other items ignore them.
  void showExpandedDetailsForTranscodeTask(const std::shared_ptr<void>& task) override;
  void shiftUpTasksInList(const CT5GroupMemberList& members) override;
  void shiftDownTasksInList(const CT5GroupMemberList& members) override;
  void removeTasksInList(const CT5GroupMemberList& members) override;

 private:
  void rebuild(const std::shared_ptr<CT5TranscodeInterface>& given);
  std::vector<uint64_t> memberIndexes(const CT5GroupMemberList& members) const;
  void stopObserving();
  std::shared_ptr<CT5TranscodeInterface> transcodeToLoad() const;
  void showInformation();
  void reloadOutlines();
  void fillOutline(CT5AudioSourceOutlineView& outline);
  void outlineSelectionChanged(CT5AudioSourceOutlineView& outline);
  void inUseChanged(CT5AudioSourceOutlineView& outline, QTreeWidgetItem* row);
  void updateImagesForSelectedTab();

  AudioAnalysis audioAnalysis_;
  Revealer revealer_;
  bool expandedDetailsHidden_ = false;
  CT5RunnableTranscodeRef item_;
  std::shared_ptr<CT5TranscodeMediaInformation> information_;
  std::vector<std::string> rows_;
  std::vector<std::string> lutPaths_;
  int64_t selectedLUTIndex_ = 0;
  bool allowEditing_ = true;
  int64_t tabIndex_ = 0;
  std::vector<std::string> tabImageNames_;
  std::optional<platform::Dictionary> selectedTrack_;
  // What the observation last saw of the loaded item.
  bool observing_ = false;
  int64_t observedStatus_ = 0;
  CT5MediaFileDetailList observedOutputs_;
  QTimer* watch_ = nullptr;

  QListWidget* rowList_ = nullptr;
  QLabel* dropNote_ = nullptr;
  // Why a failed item failed; hidden otherwise.
  QLabel* failureNote_ = nullptr;
  QToolButton* tabButtons_[5] = {};
  QStackedWidget* tabs_ = nullptr;
  QStackedWidget* viewContainer_ = nullptr;
  QWidget* viewSingleMediaFile_ = nullptr;
  QWidget* viewMultipleMediaFiles_ = nullptr;
  CT5AudioSourceOutlineView* groupOutline_ = nullptr;
  CT5AudioSourceOutlineView* singleOutline_ = nullptr;
  QStackedWidget* trackDetails_ = nullptr;
  std::vector<std::pair<std::string, QLabel*>> fieldLabels_;
  std::vector<std::pair<std::string, QLabel*>> trackLabels_;
  QListWidget* tableAudioSources_ = nullptr;
  QCheckBox* timecodeMatchesPreset_ = nullptr;
  QCheckBox* colorMatchesPreset_ = nullptr;
  QCheckBox* activeColorCorrection_ = nullptr;
  QCheckBox* audioTrackOmission_ = nullptr;
  QComboBox* lutChooser_ = nullptr;
  CT5CustomizeTimecodeViewController* timecode_ = nullptr;
  CT5ExpandedGroupTableView* members_ = nullptr;
};
