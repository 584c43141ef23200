#include "app/interface/CT5PresetsViewController.h"
#include "app/interface/CT5SmallViews.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <strings.h>

#include "app/control/CT5Preferences.h"

namespace {

bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

CT5PresetRow RowForPreset(const std::shared_ptr<CT5Preset>& preset) {
  return {preset->moniker(), preset, !preset->activeWatchFolders().empty()};
}

const char* HiddenKeyForGroup(const std::string& moniker) {
  if (moniker == kCT5StandardPresetsGroupMoniker) return kCT5PredefinedPresetsHidden;
  if (moniker == kCT5UserPresetsGroupMoniker) return kCT5UserDefinedPresetsHidden;
  return nullptr;
}

}  // namespace

CT5PresetsListModel::CT5PresetsListModel(std::shared_ptr<CT5PresetManager> presets,
                                         std::shared_ptr<platform::UserDefaults> defaults, CT5PresetEditorHost editor)
    : presets_(std::move(presets)), defaults_(std::move(defaults)), editor_(std::move(editor)) {
  loadOutlineTree();
}

void CT5PresetsListModel::loadOutlineTree() {
  CT5PresetGroup standard{kCT5StandardPresetsGroupMoniker, {}, defaults_->boolForKey(kCT5PredefinedPresetsHidden)};
  for (const auto& preset : presets_->standardPresets()) standard.children.push_back(RowForPreset(preset));
  CT5PresetGroup user{kCT5UserPresetsGroupMoniker, {}, defaults_->boolForKey(kCT5UserDefinedPresetsHidden)};
  for (const auto& preset : presets_->userDefinedPresets()) user.children.push_back(RowForPreset(preset));
  groups_ = {std::move(standard), std::move(user)};
}

void CT5PresetsListModel::toggleHidden(size_t group) {
  if (group >= groups_.size()) return;
  CT5PresetGroup& entry = groups_[group];
  entry.hidden = !entry.hidden;
  if (const char* key = HiddenKeyForGroup(entry.moniker)) defaults_->setBool(entry.hidden, key);
}

void CT5PresetsListModel::addNewPreset() {
  presets_->addNewUserDefinedPreset();
  loadOutlineTree();
  groups_[1].hidden = false;
  defaults_->setBool(false, kCT5UserDefinedPresetsHidden);
}

void CT5PresetsListModel::copyPresets(const CT5PresetList& presets) {
  if (presets.empty()) return;
  presets_->copyListOfPresetsAndAddToUserDefinedPresets(presets);
  loadOutlineTree();
}

CT5AlertText CT5PresetsListModel::standardPresetRemovalAlert(const std::vector<std::string>& monikers) {
  const std::string plural = monikers.size() > 1 ? "s" : "";
  CT5AlertText alert{"Removal of Standard Preset" + plural,
                     "The following preset" + plural + " is application-defined and cannot be removed:\n\n"};
  for (const auto& moniker : monikers) alert.message += moniker + "\n";
  return alert;
}

std::optional<CT5AlertText> CT5PresetsListModel::removePresets(const CT5PresetList& presets) {
  CT5PresetList removable;
  std::vector<std::string> standard;
  for (const auto& preset : presets) {
    if (!preset) continue;
    if (presets_->presetIsPredefined(preset)) {
      standard.push_back(preset->moniker());
    } else {
      removable.push_back(preset);
    }
  }
  if (!removable.empty()) {
    if (editor_.closePresetEditView) editor_.closePresetEditView();
    presets_->removePresets(removable);
    loadOutlineTree();
  }
  if (standard.empty()) return std::nullopt;
  return standardPresetRemovalAlert(standard);
}

void CT5PresetsListModel::sortPresetsWithSortType(CT5PresetSortType type) {
  presets_->sortPresetsWithSortType(type);
  loadOutlineTree();
}

void CT5PresetsListModel::importPresets(const std::vector<std::string>& paths) {
  for (const auto& path : paths) presets_->importPresetAtURL(platform::URL::fileURLWithPath(path));
  loadOutlineTree();
}

bool CT5PresetsListModel::dropIsAcceptable(const std::vector<std::string>& paths) {
  return std::any_of(paths.begin(), paths.end(), [](const std::string& path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    return extension.size() > 1 && EqualIgnoringCase(extension.substr(1), kCT5PresetFileExtension);
  });
}

bool CT5PresetsListModel::acceptDrop(const std::vector<std::string>& paths) {
  bool imported = false;
  for (const auto& path : paths) imported |= presets_->importPresetAtURL(platform::URL::fileURLWithPath(path));
  if (imported) loadOutlineTree();
  return imported;
}

void CT5PresetsListModel::watchFolderChanged(const std::string& presetName) {
  for (auto& group : groups_) {
    for (auto& row : group.children) {
      if (row.preset && EqualIgnoringCase(row.preset->moniker(), presetName)) {
        row.activeWatchFolders = !row.preset->activeWatchFolders().empty();
      }
    }
  }
}

std::string CT5PresetsListModel::watchImageName() const {
  return presets_->activeWatchFolderAnalysis() ? "Watch blue-1" : "Watch gray-1";
}

void CT5PresetsListModel::selectionChanged(const CT5PresetList& selected) {
  if (!editor_.presetIsBeingEdited || !editor_.presetIsBeingEdited() || selected.empty()) return;
  if (editor_.saveCurrentPresetAndLoadNewPreset) editor_.saveCurrentPresetAndLoadNewPreset(selected.front());
}

// ---- view ----

namespace {
constexpr int kRowRole = Qt::UserRole + 1;  // group index * 1,000,000 + child index + 1; 0 for a group row
}

CT5PresetsViewController::CT5PresetsViewController(std::shared_ptr<CT5PresetsListModel> model, CT5AlertRunner alert,
                                                   PathChooser chooser, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), alert_(std::move(alert)), chooser_(std::move(chooser)) {
  setObjectName("CT5PresetsViewController");
  setAcceptDrops(true);
  auto* layout = new QVBoxLayout(this);
  outline_ = new QTreeWidget(this);
  outline_->setHeaderHidden(true);
  outline_->setColumnCount(2);
  outline_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  outline_->setAcceptDrops(false);
  outline_->header()->setStretchLastSection(false);
  outline_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  layout->addWidget(outline_);
  connect(outline_, &QTreeWidget::itemSelectionChanged, this, [this] { model_->selectionChanged(selectedPresets()); });
  connect(outline_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    const auto presets = selectedPresets();
    if (item && !presets.empty() && model_->editor().openEditInterfaceForPreset) {
      model_->editor().openEditInterfaceForPreset(presets.front());
    }
  });

  auto center = platform::NotificationCenter::defaultCenter();
  auto onMain = [this](std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
  };
  // The object of a watch-folder change is the preset's name as a string.
  center->addObserver(
      this,
      [this](const platform::Notification& note) {
        if (!note.object) return;
        model_->watchFolderChanged(*std::static_pointer_cast<std::string>(note.object));
        reloadData();
      },
      kCT5PresetWatchFoldersDidChange, nullptr, onMain);
  center->addObserver(
      this, [this](const platform::Notification&) { watchImage_ = model_->watchImageName(); }, kCT5WatchStatusDidChange,
      nullptr, onMain);
  watchImage_ = model_->watchImageName();
  reloadData();
}

CT5PresetsViewController::~CT5PresetsViewController() {
  platform::NotificationCenter::defaultCenter()->removeObserver(this);
}

QPushButton* CT5PresetsViewController::showHideButton(size_t group) const {
  return group < buttons_.size() ? buttons_[group] : nullptr;
}

void CT5PresetsViewController::loadOutlineTree() {
  model_->loadOutlineTree();
  reloadData();
}

void CT5PresetsViewController::reloadData() {
  outline_->clear();
  buttons_.clear();
  const auto& groups = model_->outlineRootDictionaries();
  for (size_t g = 0; g < groups.size(); ++g) {
    const CT5PresetGroup& group = groups[g];
    auto* groupItem = new QTreeWidgetItem(outline_, {QString::fromStdString(group.moniker)});
    groupItem->setData(0, kRowRole, 0);
    for (size_t c = 0; c < group.children.size(); ++c) {
      const CT5PresetRow& row = group.children[c];
      const QString marker = row.activeWatchFolders ? QStringLiteral("\u25C9 ") : QString();
      auto* item = new QTreeWidgetItem(groupItem, {marker + QString::fromStdString(row.moniker)});
      item->setData(0, kRowRole, static_cast<qlonglong>(g * 1000000 + c + 1));
    }
    auto* button = new QPushButton(QString::fromStdString(group.showHideTitle()), outline_);
    button->setFlat(true);
    connect(button, &QPushButton::clicked, this, [this, g] { showHideButtonPressed(g); });
    outline_->setItemWidget(groupItem, 1, button);
    buttons_.push_back(button);
    // A group with presets follows its "hidden" flag; an empty one is left alone.
    if (!group.children.empty()) groupItem->setExpanded(!group.hidden);
  }
}

CT5PresetList CT5PresetsViewController::selectedPresets() const {
  CT5PresetList presets;
  const auto& groups = model_->outlineRootDictionaries();
  std::vector<std::pair<size_t, size_t>> rows;
  for (QTreeWidgetItem* item : outline_->selectedItems()) {
    const qlonglong code = item->data(0, kRowRole).toLongLong();
    if (code <= 0) continue;
    rows.emplace_back(static_cast<size_t>(code / 1000000), static_cast<size_t>(code % 1000000 - 1));
  }
  std::sort(rows.begin(), rows.end());
  for (const auto& [g, c] : rows) {
    if (g < groups.size() && c < groups[g].children.size()) presets.push_back(groups[g].children[c].preset);
  }
  return presets;
}

void CT5PresetsViewController::selectPreset(const std::shared_ptr<CT5Preset>& preset) {
  const auto& groups = model_->outlineRootDictionaries();
  for (size_t g = 0; g < groups.size(); ++g) {
    for (size_t c = 0; c < groups[g].children.size(); ++c) {
      if (groups[g].children[c].preset == preset) {
        outline_->clearSelection();
        outline_->topLevelItem(static_cast<int>(g))->child(static_cast<int>(c))->setSelected(true);
        return;
      }
    }
  }
}

void CT5PresetsViewController::removeSelectedPresets() {
  const auto alert = model_->removePresets(selectedPresets());
  reloadData();
  if (alert && alert_) alert_(alert->title, alert->message, {"OK"});
}

void CT5PresetsViewController::copySelectedPresets() {
  model_->copyPresets(selectedPresets());
  reloadData();
}

void CT5PresetsViewController::addNewPreset() {
  model_->addNewPreset();
  reloadData();
}

void CT5PresetsViewController::showHideButtonPressed(size_t group) {
  model_->toggleHidden(group);
  reloadData();
}

void CT5PresetsViewController::exportSelectedPresets() {
  const CT5PresetList presets = selectedPresets();
  if (presets.empty() || !chooser_) return;
  const auto folder = chooser_(true);
  if (folder.empty()) return;
  model_->presetManager().exportPresets(presets, platform::URL::fileURLWithPath(folder.front()));
}

void CT5PresetsViewController::importPresets() {
  if (!chooser_) return;
  model_->importPresets(chooser_(false));
  reloadData();
}

void CT5PresetsViewController::toggleWatchState() {
  platform::NotificationCenter::defaultCenter()->postNotificationName(kCT5RequestWatchFolderToggle);
}

void CT5PresetsViewController::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  const bool deleteKey =
      event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete ||
      (!text.isEmpty() && (text[0] == QChar(0x08) || text[0] == QChar(0x7F) || text[0] == QChar(0xF728)));
  if (deleteKey) {
    removeSelectedPresets();
    return;
  }
  QWidget::keyPressEvent(event);
}

void CT5PresetsViewController::dragEnterEvent(QDragEnterEvent* event) {
  if (CT5PresetsListModel::dropIsAcceptable(CT5LocalFilePaths(event->mimeData()))) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void CT5PresetsViewController::dropEvent(QDropEvent* event) {
  if (model_->acceptDrop(CT5LocalFilePaths(event->mimeData()))) {
    reloadData();
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}
