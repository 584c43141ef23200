#include "app/interface/CT5ExpandedVideoDetailsViewController.h"

#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <algorithm>
#include <cstdio>
#include <strings.h>

#include "app/control/CT5TranscodeManager.h"
#include "app/control/CT5TranscodeMediaInformation.h"
#include "app/interface/CT5CustomizeTimecodeViewController.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "platform/foundation/notification_center.h"

namespace fs = std::filesystem;

std::vector<std::string> CT5ExpandedDetailsRowTitles(const std::vector<std::string>& sourcePaths, bool group,
                                                     const std::vector<std::string>& outputPaths) {
  std::vector<std::string> rows;
  auto name = [](const std::string& path) { return fs::path(path).filename().string(); };
  for (size_t i = 0; i < sourcePaths.size(); ++i) {
    rows.push_back(group ? "Source File " + std::to_string(i + 1) + ": " + name(sourcePaths[i])
                         : "Source File: " + name(sourcePaths[i]));
  }
  for (size_t i = 0; i < outputPaths.size(); ++i) {
    rows.push_back("Transcoded File " + std::to_string(i + 1) + ": " + name(outputPaths[i]));
  }
  return rows;
}

bool CT5ExpandedDetailsAllowEditing(int64_t status) { return status < 2 || status > 5; }

int64_t CT5SelectedLUTIndexForCustomLUT(const std::vector<std::string>& lutPaths,
                                        const std::optional<std::string>& customLUT, int64_t previous) {
  if (!customLUT) return previous;
  int64_t selected = previous;
  for (size_t i = 0; i < lutPaths.size(); ++i) {
    if (lutPaths[i].size() == customLUT->size() && ::strcasecmp(lutPaths[i].c_str(), customLUT->c_str()) == 0) {
      selected = static_cast<int64_t>(i);
    }
  }
  return selected;
}

std::vector<std::string> CT5DroppedAudioFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const auto& path : paths) {
    std::error_code error;
    if (fs::exists(path, error) && !fs::is_directory(path, error)) files.push_back(path);
  }
  return files;
}

namespace {
std::string DetailPath(const CT5MediaFileDetailRef& detail) { return detail ? detail->filePath().value_or("") : ""; }
}  // namespace

CT5ExpandedVideoDetailsViewController::CT5ExpandedVideoDetailsViewController(AudioAnalysis audioAnalysis,
                                                                             QWidget* parent)
    : QWidget(parent), audioAnalysis_(std::move(audioAnalysis)) {
  setObjectName("CT5ExpandedVideoDetailsViewController");
  auto* layout = new QVBoxLayout(this);
  rowList_ = new QListWidget(this);
  members_ = new CT5ExpandedGroupTableView(this);
  timecode_ = new CT5CustomizeTimecodeViewController(this);
  dropNote_ = new QLabel(this);
  dropNote_->setWordWrap(true);
  layout->addWidget(rowList_);
  layout->addWidget(members_);
  layout->addWidget(timecode_);
  layout->addWidget(dropNote_);
  members_->setDataSource({[this] {
                             auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item_);
                             return group ? group->transcodeFileInterfaces() : CT5GroupMemberList{};
                           },
                           [](const CT5GroupMemberRef& member) {
                             CT5GroupMemberRow row;
                             row.moniker = member->moniker().value_or("");
                             if (auto information = member->mediaInformation()) {
                               row.format = information->strings.formatName;
                             }
                             return row;
                           }});
  // The table holds its delegate strongly; this controller outlives it as
  // its parent, so a non-owning handle is enough.
  members_->setCellDelegate(std::shared_ptr<CT5ExpandedGroupTableCellViewDelegate>(this, [](auto*) {}));
  connect(rowList_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) selectRow(static_cast<size_t>(row));
  });
  resize(480, 640);
}

CT5ExpandedVideoDetailsViewController::~CT5ExpandedVideoDetailsViewController() = default;

void CT5ExpandedVideoDetailsViewController::loadExpandedTranscode(const std::shared_ptr<CT5TranscodeInterface>& item) {
  CT5RunnableTranscodeRef resolved = std::dynamic_pointer_cast<CT5RunnableTranscodeInterface>(item);
  if (auto entry = std::dynamic_pointer_cast<CT5TranscodeConfigurationInterface>(item)) {
    resolved = entry->transcodeToConfigure();
  }
  item_ = resolved;
  if (!item_) return;
  updateInterfaceAccessibility();
  rebuild(item);
}

void CT5ExpandedVideoDetailsViewController::updateInterfaceAccessibility() {
  if (!item_) return;
  allowEditing_ = CT5ExpandedDetailsAllowEditing(item_->status());
  timecode_->setAllowEditing(allowEditing_);
  members_->setEnabled(allowEditing_);
}

void CT5ExpandedVideoDetailsViewController::rebuild(const std::shared_ptr<CT5TranscodeInterface>& given) {
  std::vector<std::string> sources, outputs;
  auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item_);
  auto single = std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(item_);
  if (group) {
    for (const auto& member : group->transcodeFileInterfaces())
      sources.push_back(DetailPath(member->mediaFileDetail()));
  } else if (single) {
    sources.push_back(DetailPath(single->mediaFileDetail()));
  }
  for (const auto& output : item_->transcodedMediaFileDetailObjects()) outputs.push_back(DetailPath(output));
  rows_ = CT5ExpandedDetailsRowTitles(sources, group != nullptr, outputs);

  if (group) {
    const auto members = group->transcodeFileInterfaces();
    information_ = members.empty() ? nullptr : members.front()->mediaInformation();
  } else if (single) {
    information_ = single->mediaInformation();
  }
  if (auto file = std::dynamic_pointer_cast<CT5TranscodeFileInterface>(given)) {
    if (auto information = file->mediaInformation()) {
      selectedLUTIndex_ =
          CT5SelectedLUTIndexForCustomLUT(lutPaths_, information->customColorLUTFile, selectedLUTIndex_);
    }
  }
  auto settings = information_
                      ? std::dynamic_pointer_cast<CT5PresetTimecodeInterface>(information_->customTimecodeInterface)
                      : nullptr;
  if (settings) timecode_->setTimecodeInterface(settings);
  members_->setVisible(group != nullptr);
  members_->reloadData();
  const QSignalBlocker block(rowList_);
  rowList_->clear();
  for (const auto& row : rows_) rowList_->addItem(QString::fromStdString(row));
  dropNote_->clear();
}

void CT5ExpandedVideoDetailsViewController::selectRow(size_t row) {
  if (row >= rows_.size() || !item_) return;
  auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item_);
  const std::string prefix = rows_[row].substr(0, rows_[row].find(':'));
  const size_t sourceRows = group ? group->transcodeFileInterfaces().size() : 1;
  if (prefix.find("Source File") != std::string::npos) {
    if (group) {
      const auto members = group->transcodeFileInterfaces();
      if (row < members.size()) information_ = members[row]->mediaInformation();
    } else if (auto single = std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(item_)) {
      information_ = single->mediaInformation();
    }
    return;
  }
  const auto outputs = item_->transcodedMediaFileDetailObjects();
  if (row < sourceRows || row - sourceRows >= outputs.size()) return;
  // An output belongs to no item: its information is a fresh one.
  information_ = CT5TranscodeMediaInformation::informationForMediaFileDetail(outputs[row - sourceRows]);
}

void CT5ExpandedVideoDetailsViewController::selectedLUTDidChange(int64_t index) {
  selectedLUTIndex_ = index;
  if (index >= 0 && static_cast<size_t>(index) < lutPaths_.size() && information_) {
    information_->customColorLUTFile = lutPaths_[static_cast<size_t>(index)];
  }
}

std::optional<std::string> CT5ExpandedVideoDetailsViewController::acceptAudioDrop(
    const std::vector<std::string>& paths) {
  const auto files = CT5DroppedAudioFiles(paths);
  if (files.empty()) return std::nullopt;
  if (audioAnalysis_) audioAnalysis_(files);
  const std::string note = files.size() == 1
                               ? "The audio file was sent for analysis and recorded; it is not attached to this item."
                               : "The audio files were sent for analysis and recorded; they are not attached to "
                                 "this item.";
  dropNote_->setText(QString::fromStdString(note));
  return note;
}

void CT5ExpandedVideoDetailsViewController::showExpandedDetailsForTranscodeTask(const std::shared_ptr<void>&) {
  std::puts("show");
}

std::vector<uint64_t> CT5ExpandedVideoDetailsViewController::memberIndexes(const CT5GroupMemberList& members) const {
  std::vector<uint64_t> indexes;
  auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item_);
  if (!group) return indexes;
  const auto all = group->transcodeFileInterfaces();
  for (const auto& member : members) {
    auto at = std::find(all.begin(), all.end(), member);
    if (at != all.end()) indexes.push_back(static_cast<uint64_t>(at - all.begin()));
  }
  std::sort(indexes.begin(), indexes.end());
  return indexes;
}

void CT5ExpandedVideoDetailsViewController::shiftUpTasksInList(const CT5GroupMemberList& members) {
  const auto indexes = memberIndexes(members);
  if (indexes.empty()) return;
  std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item_)->moveInterfacesAtIndexesCloserToHeadOfList(indexes);
  platform::NotificationCenter::defaultCenter()->postNotificationName(kCT5GroupTranscodeOrderingDidChangeNotification);
}

void CT5ExpandedVideoDetailsViewController::shiftDownTasksInList(const CT5GroupMemberList& members) {
  const auto indexes = memberIndexes(members);
  if (indexes.empty()) return;
  std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item_)->moveInterfacesAtIndexesCloserToTailOfList(indexes);
  platform::NotificationCenter::defaultCenter()->postNotificationName(kCT5GroupTranscodeOrderingDidChangeNotification);
}

void CT5ExpandedVideoDetailsViewController::removeTasksInList(const CT5GroupMemberList& members) {
  auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item_);
  if (!group || members.empty()) return;
  group->removeTranscodeFileInterfaces(members);
  platform::NotificationCenter::defaultCenter()->postNotificationName(kCT5GroupTranscodeOrderingDidChangeNotification);
}
