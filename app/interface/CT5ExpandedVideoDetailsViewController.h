// The expanded details of one queued item: its source files and finished
// outputs, and the per-file overrides the user may change before it starts
// (start timecode, colour LUT, audio sources), with the member table of a
// group. The rules that decide rows, editing and choices are free functions
// and the controller's own operations, so tests drive them without a window.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/control/CT5TranscodeInterface.h"
#include "app/interface/CT5ExpandedGroupTableView.h"

class QLabel;
class QListWidget;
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

class CT5ExpandedVideoDetailsViewController : public QWidget, public CT5ExpandedGroupTableCellViewDelegate {
 public:
  // Hands dropped audio files to the format analysis (audio content).
  using AudioAnalysis = std::function<void(const std::vector<std::string>& paths)>;
  CT5ExpandedVideoDetailsViewController(AudioAnalysis audioAnalysis, QWidget* parent = nullptr);
  ~CT5ExpandedVideoDetailsViewController() override;

  // A waiting configuration entry stands for the item it configures.
  void loadExpandedTranscode(const std::shared_ptr<CT5TranscodeInterface>& item);
  const CT5RunnableTranscodeRef& expandedTranscode() const noexcept { return item_; }
  // Follows the item's status: call after it changes.
  void updateInterfaceAccessibility();
  bool allowEditing() const noexcept { return allowEditing_; }
  const std::vector<std::string>& mediaFileRows() const noexcept { return rows_; }
  // Shows the media information of a row: a member's, the item's, or a
  // fresh one for an output (which changes nothing).
  void selectRow(size_t row);
  const std::shared_ptr<CT5TranscodeMediaInformation>& expandedMediaFileInformation() const noexcept {
    return information_;
  }
  void setColorLUTPaths(std::vector<std::string> paths) { lutPaths_ = std::move(paths); }
  int64_t selectedLUTIndex() const noexcept { return selectedLUTIndex_; }
  void selectedLUTDidChange(int64_t index);
  // Answers the note shown for a drop: audio goes to analysis and is only
  // recorded; nothing is attached to the item here.
  std::optional<std::string> acceptAudioDrop(const std::vector<std::string>& paths);

  CT5CustomizeTimecodeViewController& timecodeEditor() { return *timecode_; }
  CT5ExpandedGroupTableView& memberTable() { return *members_; }

  // Member operations of a group; other items ignore them.
  void showExpandedDetailsForTranscodeTask(const std::shared_ptr<void>& task) override;
  void shiftUpTasksInList(const CT5GroupMemberList& members) override;
  void shiftDownTasksInList(const CT5GroupMemberList& members) override;
  void removeTasksInList(const CT5GroupMemberList& members) override;

 private:
  void rebuild(const std::shared_ptr<CT5TranscodeInterface>& given);
  std::vector<uint64_t> memberIndexes(const CT5GroupMemberList& members) const;

  AudioAnalysis audioAnalysis_;
  CT5RunnableTranscodeRef item_;
  std::shared_ptr<CT5TranscodeMediaInformation> information_;
  std::vector<std::string> rows_;
  std::vector<std::string> lutPaths_;
  int64_t selectedLUTIndex_ = 0;
  bool allowEditing_ = true;
  QListWidget* rowList_ = nullptr;
  QLabel* dropNote_ = nullptr;
  CT5CustomizeTimecodeViewController* timecode_ = nullptr;
  CT5ExpandedGroupTableView* members_ = nullptr;
};
