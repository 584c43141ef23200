/*
 * Builds the tab's controls and moves edits between them and the edited preset. Changes to the
 * folder lists go into the preset first, and setPresetToEdit() with that same preset then redraws
 * everything. Table and list rows are matched to the preset's entries by position alone, so both
 * sides must keep the same order and length. While reloading_ is set, the item handlers ignore the
 * changes caused by refilling. Changes to watch folders are announced by a notification carrying
 * the preset's moniker.
 */
#include "app/interface/CT5EditPresetGeneralViewController.h"

#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>
#include <filesystem>

#include "app/interface/CT5InterfaceServices.h"
#include "app/interface/CT5PresetsViewController.h"
#include "platform/foundation/notification_center.h"

using platform::Value;

// Hands the tables' delete key to the tab. The tab owns this object through tableDelegate_, so the
// pointer back is a plain one; a shared pointer would form a cycle.
class CT5EditPresetGeneralViewController::TableDelegate : public CT5TableViewDelegate {
 public:
  explicit TableDelegate(CT5EditPresetGeneralViewController* tab) : tab_(tab) {}
  void deleteKeyPressedOnSelectedRows(const CT5IndexSet& rows, CT5TableView* table) override {
    tab_->deleteKeyPressedOnSelectedRows(rows, table);
  }

 private:
  CT5EditPresetGeneralViewController* tab_;
};

namespace {

CT5TableView* NewFolderTable(QWidget* parent, QStandardItemModel* model, const char* name) {
  auto* table = new CT5TableView(parent);
  table->setObjectName(name);
  table->setModel(model);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table->horizontalHeader()->setStretchLastSection(true);
  table->verticalHeader()->hide();
  table->setAcceptDrops(true);
  // Drag events of a scrolling view arrive at its viewport, where the tab's event filter sits, so
  // the viewport has to accept drops too.
  table->viewport()->setAcceptDrops(true);
  table->setMinimumHeight(110);
  return table;
}

void FillFolderModel(QStandardItemModel* model, const CT5EntryList& entries) {
  // clear() removes the header labels as well, so they are set again after it.
  model->clear();
  model->setHorizontalHeaderLabels({"Active", "Folder"});
  // A null entry still gets a row, unchecked and without a path. Skipping it would shift the rows
  // below, and a tick or removal would then hit the wrong entry.
  for (const CT5EntryRef& entry : entries) {
    auto* active = new QStandardItem();
    active->setCheckable(true);
    active->setCheckState(entry && entry->boolForKey(kCT5EntryActiveKey) ? Qt::Checked : Qt::Unchecked);
    active->setEditable(false);
    auto* path = new QStandardItem(QString::fromStdString(entry ? entry->stringForKey(kCT5EntryPathKey) : ""));
    path->setEditable(false);
    model->appendRow({active, path});
  }
}

}  // namespace

CT5EditPresetGeneralViewController::CT5EditPresetGeneralViewController(QWidget* parent)
    : CT5EditPresetViewController(parent), tableDelegate_(std::make_shared<TableDelegate>(this)) {
  setObjectName("CT5EditPresetGeneralView");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  containerScrollView_ = new QScrollArea(this);
  containerScrollView_->setWidgetResizable(true);
  outer->addWidget(containerScrollView_);
  auto* content = new QWidget();
  containerScrollView_->setWidget(content);
  auto* layout = new QVBoxLayout(content);

  // Table and model are passed as references to the member pointers, which this helper fills in.
  // It runs once for each of the two lists; the button callbacks are copied into their connections
  // and so outlast it.
  auto addFolderGroup = [&](const char* title, CT5TableView*& table, QStandardItemModel*& model, const char* name,
                            std::function<void()> browse, std::function<void()> remove, std::function<void()> show) {
    auto* box = new QGroupBox(title, content);
    auto* boxLayout = new QVBoxLayout(box);
    model = new QStandardItemModel(this);
    table = NewFolderTable(box, model, name);
    table->setTableDelegate(tableDelegate_);
    // The table member is already assigned at this point; eventFilter() compares the watched
    // object with that table's viewport.
    table->viewport()->installEventFilter(this);
    boxLayout->addWidget(table);
    auto* buttons = new QHBoxLayout();
    auto* add = new QPushButton("Add\u2026", box);
    auto* drop = new QPushButton("Remove", box);
    auto* reveal = new QPushButton("Show", box);
    for (auto* button : {add, drop, reveal}) buttons->addWidget(button);
    buttons->addStretch();
    boxLayout->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, browse);
    connect(drop, &QPushButton::clicked, this, remove);
    connect(reveal, &QPushButton::clicked, this, show);
    layout->addWidget(box);
    return box;
  };
  QGroupBox* outputs = addFolderGroup(
      "Output Locations", tableOutputLocations_, outputModel_, "tableOutputLocations",
      [this] { browseForOutputLocationToAdd(); }, [this] { removeSelectedOutputDestinations(); },
      [this] { openSelectedOutputDirectoryInFinder(); });
  maintainVolumeStructure_ =
      addPresetSwitch(outputs, "Keep the volume's folder structure", &CT5Preset::outputPathMaintainsVolumeStructure,
                      &CT5Preset::setOutputPathMaintainsVolumeStructure);
  maintainWatchFolderStructure_ =
      addPresetSwitch(outputs, "Keep the watch folder's structure", &CT5Preset::outputPathMaintainsWatchFolderStructure,
                      &CT5Preset::setOutputPathMaintainsWatchFolderStructure);
  outputs->layout()->addWidget(maintainVolumeStructure_);
  outputs->layout()->addWidget(maintainWatchFolderStructure_);
  addFolderGroup(
      "Watch Folders", tableWatchFolders_, watchModel_, "tableWatchFolders", [this] { browseForWatchFolderToAdd(); },
      [this] { removeSelectedWatchFolders(); }, [this] { openSelectedWatchFolderInFinder(); });

  // An active switch of a row writes the entry it shows.
  auto activeSwitch = [this](QStandardItemModel* model, bool watch) {
    // itemChanged covers both columns, but only column 0 holds a tick. The row picks the entry,
    // and the list is fetched anew at each change because additions and removals replace it.
    connect(model, &QStandardItemModel::itemChanged, this, [this, model, watch](QStandardItem* item) {
      auto preset = presetToEdit();
      if (reloading_ || !preset || item->column() != 0) return;
      const CT5EntryList entries = watch ? preset->watchFolderDictionaries() : preset->outputLocationDictionaries();
      const size_t row = size_t(item->row());
      // A row of -1, given for an item outside the model, becomes a huge size_t and fails this
      // test as well.
      if (row >= entries.size() || !entries[row]) return;
      entries[row]->set(kCT5EntryActiveKey, Value(item->checkState() == Qt::Checked));
      (void)model;
      // Only watch folders are announced; ticking an output location just changes its entry.
      if (watch) watchFolderActiveStatusDidChange();
    });
  };
  activeSwitch(outputModel_, false);
  activeSwitch(watchModel_, true);

  auto* formats = new QGroupBox("Media Formats", content);
  auto* formatsLayout = new QVBoxLayout(formats);
  limitTranscodeFormats_ = addPresetSwitch(formats, "Convert only the formats ticked below",
                                           &CT5Preset::limitTranscodeFormats, &CT5Preset::setLimitTranscodeFormats);
  formatsLayout->addWidget(limitTranscodeFormats_);
  mediaFormats_ = new QListWidget(formats);
  mediaFormats_->setObjectName("mediaFormats");
  mediaFormats_->setMinimumHeight(120);
  formatsLayout->addWidget(mediaFormats_);
  connect(mediaFormats_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
    auto preset = presetToEdit();
    if (reloading_ || !preset) return;
    const CT5EntryList entries = preset->formatsToTranscodeDictionaries();
    // row() gives -1 for an item that is not in the list; as a size_t it fails the bounds test
    // below.
    const size_t row = size_t(mediaFormats_->row(item));
    if (row < entries.size() && entries[row]) {
      entries[row]->set(kCT5EntryActiveKey, Value(item->checkState() == Qt::Checked));
    }
  });
  auto* formatButtons = new QHBoxLayout();
  auto* all = new QPushButton("Select All", formats);
  auto* none = new QPushButton("Clear All", formats);
  formatButtons->addWidget(all);
  formatButtons->addWidget(none);
  formatButtons->addStretch();
  formatsLayout->addLayout(formatButtons);
  connect(all, &QPushButton::clicked, this, [this] { selectAllMediaFormats(); });
  connect(none, &QPushButton::clicked, this, [this] { clearAllSelectedMediaFormats(); });
  layout->addWidget(formats);

  auto* series = new QGroupBox("Span and Merge Series", content);
  auto* seriesLayout = new QVBoxLayout(series);
  searchForSpanPartners_ =
      addPresetSwitch(series, "Look for span series", &CT5Preset::searchForSpanPartners,
                      &CT5Preset::setSearchForSpanPartners, [this] { mergeOrSpanOptionDidChange(); });
  searchForMergePartners_ =
      addPresetSwitch(series, "Look for merge series", &CT5Preset::searchForMergePartners,
                      &CT5Preset::setSearchForMergePartners, [this] { mergeOrSpanOptionDidChange(); });
  mergeMaintainsComponentTimecodes_ =
      addPresetSwitch(series, "Keep each clip's timecode", &CT5Preset::mergeMaintainsComponentTimecodes,
                      &CT5Preset::setMergeMaintainsComponentTimecodes);
  outputMergedOrSpannedFileOnly_ =
      addPresetSwitch(series, "Write the joined file only", &CT5Preset::outputMergedOrSpannedFileOnly,
                      &CT5Preset::setOutputMergedOrSpannedFileOnly);
  for (QCheckBox* box : {searchForSpanPartners_, searchForMergePartners_, mergeMaintainsComponentTimecodes_,
                         outputMergedOrSpannedFileOnly_}) {
    seriesLayout->addWidget(box);
  }
  layout->addWidget(series);
  forgoLogEntries_ =
      addPresetSwitch(content, "Keep no log entries", &CT5Preset::forgoLogEntries, &CT5Preset::setForgoLogEntries);
  layout->addWidget(forgoLogEntries_);
  // Other programs on this machine may ask the application to convert with
  // the presets offered here.
  sharePreset_ = addPresetSwitch(content, "Offer this preset to other programs", &CT5Preset::sharePreset,
                                 &CT5Preset::setSharePreset);
  sharePreset_->setObjectName("sharePreset");
  layout->addWidget(sharePreset_);
  layout->addStretch();
  // Comes last because it uses the two merge switches built above. No preset is set yet, so both
  // start disabled.
  updateEnabledStatusForMergeOptions();
}

CT5EditPresetGeneralViewController::~CT5EditPresetGeneralViewController() {
  // The tables are child widgets, deleted only in the QWidget destructor after this class's part
  // is gone. The filter is taken off while the tab is still whole.
  for (CT5TableView* table : {tableOutputLocations_, tableWatchFolders_}) {
    table->viewport()->removeEventFilter(this);
  }
}

// Also serves as the general refresh: methods here pass the current preset again after changing
// its lists. The base class must store the preset first, because the reload reads it back through
// presetToEdit().
void CT5EditPresetGeneralViewController::setPresetToEdit(std::shared_ptr<CT5Preset> preset) {
  CT5EditPresetViewController::setPresetToEdit(std::move(preset));
  reloadFromPreset();
  onMainQueueLater([this] { updateEnabledStatusForMergeOptions(); });
}

void CT5EditPresetGeneralViewController::reloadFromPreset() {
  // Items of the media list are already in it when their tick is set, so itemChanged fires during
  // the refill. Without the flag those signals would write to the preset being shown.
  reloading_ = true;
  const auto preset = presetToEdit();
  // Without a preset both tables are emptied, so no rows of the previous one stay behind.
  FillFolderModel(outputModel_, preset ? preset->outputLocationDictionaries() : CT5EntryList{});
  FillFolderModel(watchModel_, preset ? preset->watchFolderDictionaries() : CT5EntryList{});
  mediaFormats_->clear();
  if (preset) {
    for (const CT5EntryRef& entry : preset->formatsToTranscodeDictionaries()) {
      auto* item = new QListWidgetItem(QString::fromStdString(entry ? entry->stringForKey(kCT5EntryTitleKey) : ""),
                                       mediaFormats_);
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(entry && entry->boolForKey(kCT5EntryActiveKey) ? Qt::Checked : Qt::Unchecked);
    }
  }
  reloadPresetSwitches();
  reloading_ = false;
}

void CT5EditPresetGeneralViewController::viewBeingLoadedIntoSuperView() {
  containerScrollView_->verticalScrollBar()->setValue(0);
}

void CT5EditPresetGeneralViewController::updateEnabledStatusForMergeOptions() {
  const auto preset = presetToEdit();
  // One of the two searches is enough to enable the dependent switches. Disabling them leaves
  // their values in the preset unchanged.
  mergeOptionsEnabled_ = preset && (preset->searchForSpanPartners() || preset->searchForMergePartners());
  mergeMaintainsComponentTimecodes_->setEnabled(mergeOptionsEnabled_);
  outputMergedOrSpannedFileOnly_->setEnabled(mergeOptionsEnabled_);
}

void CT5EditPresetGeneralViewController::mergeOrSpanOptionDidChange() {
  // The update is deferred, so it reads the preset as it stands when the queued work runs, not at
  // the moment of the click.
  onMainQueueLater([this] { updateEnabledStatusForMergeOptions(); });
}

std::vector<std::string> CT5EditPresetGeneralViewController::pathsSelectedAfterBrowsing() {
  const auto presenter = services() ? services()->presenter : nullptr;
  // Without a presenter no dialog is built, and callers get the same empty list as after a cancel.
  if (!presenter) return {};
  QFileDialog panel(this, "Select a folder");
  panel.setLabelText(QFileDialog::Accept, "Choose");
  // The panel's message heads the dialog, where a native panel shows it.
  panel.setLabelText(QFileDialog::LookIn, "Please select a folder");
  panel.setFileMode(QFileDialog::Directory);
  // Qt's own dialog is required: the loop below looks for its item views among the child widgets,
  // which a native panel does not have. Directory mode by itself allows one folder only, hence the
  // changed selection mode.
  panel.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog);
  // Several folders at once.
  for (QAbstractItemView* view : panel.findChildren<QAbstractItemView*>()) {
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  }
  if (presenter->runModal(panel) != QDialog::Accepted) return {};
  std::vector<std::string> paths;
  for (const QString& path : panel.selectedFiles()) paths.push_back(path.toStdString());
  return paths;
}

void CT5EditPresetGeneralViewController::browseForOutputLocationToAdd() {
  const auto paths = pathsSelectedAfterBrowsing();
  // The preset is fetched after the dialog has closed, so the folders go to the one being edited
  // then. A cancelled dialog passes on an empty list.
  if (auto preset = presetToEdit()) {
    preset->addListOfPathsToOutputLocations(paths);
    setPresetToEdit(preset);
  }
}

void CT5EditPresetGeneralViewController::browseForWatchFolderToAdd() {
  const auto paths = pathsSelectedAfterBrowsing();
  if (auto preset = presetToEdit()) {
    preset->addWatchFolders(paths);
    setPresetToEdit(preset);
  }
  // Posted after the folders were added, so an observer that reads the preset finds them there.
  postWatchFoldersDidChange();
}

void CT5EditPresetGeneralViewController::removeSelectedOutputDestinations() {
  deleteKeyPressedOnSelectedRows(tableOutputLocations_->selectedRowIndexes(), tableOutputLocations_);
}

void CT5EditPresetGeneralViewController::removeSelectedWatchFolders() {
  deleteKeyPressedOnSelectedRows(tableWatchFolders_->selectedRowIndexes(), tableWatchFolders_);
}

// Shared by the delete key and the Remove buttons; the table pointer decides which list is
// changed. An unknown table changes nothing and skips the redraw.
void CT5EditPresetGeneralViewController::deleteKeyPressedOnSelectedRows(const CT5IndexSet& rows, CT5TableView* table) {
  auto preset = presetToEdit();
  if (rows.empty() || !preset) return;
  // Builds a new list instead of erasing in place, so the indexes keep referring to the original
  // positions: rows 0 and 2 of A, B, C, D leave B, D. Repeated or too large indexes do no harm.
  auto without = [&rows](const CT5EntryList& entries) {
    CT5EntryList kept;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (std::find(rows.begin(), rows.end(), i) == rows.end()) kept.push_back(entries[i]);
    }
    return kept;
  };
  if (table == tableOutputLocations_) {
    preset->setOutputLocationDictionaries(without(preset->outputLocationDictionaries()));
  } else if (table == tableWatchFolders_) {
    preset->setWatchFolderDictionaries(without(preset->watchFolderDictionaries()));
    postWatchFoldersDidChange();
  } else {
    return;
  }
  // Redraws from the shortened list; until then the table's rows no longer match the preset's
  // entries.
  setPresetToEdit(preset);
}

void CT5EditPresetGeneralViewController::openSelectedOutputDirectoryInFinder() {
  const auto rows = tableOutputLocations_->selectedRowIndexes();
  const auto preset = presetToEdit();
  if (rows.empty() || !preset) return;
  const CT5EntryList entries = preset->outputLocationDictionaries();
  // With several rows selected, only the front one is opened. The bounds test covers a selection
  // that no longer fits the preset's list.
  if (rows.front() < entries.size()) openPathForDictionaryInFinder(entries[rows.front()]);
}

void CT5EditPresetGeneralViewController::openSelectedWatchFolderInFinder() {
  const auto rows = tableWatchFolders_->selectedRowIndexes();
  const auto preset = presetToEdit();
  if (rows.empty() || !preset) return;
  const CT5EntryList entries = preset->watchFolderDictionaries();
  if (rows.front() < entries.size()) openPathForDictionaryInFinder(entries[rows.front()]);
}

void CT5EditPresetGeneralViewController::openPathForDictionaryInFinder(const CT5EntryRef& entry) {
  if (!entry || !entry->contains(kCT5EntryPathKey)) return;
  const std::string path = entry->stringForKey(kCT5EntryPathKey);
  if (path.empty()) return;
  std::error_code error;
  // A missing folder is created along with its parents, so there is something to reveal. The
  // error_code overloads report failure without throwing, and the path is passed on to revealPath
  // even if creation failed.
  if (!std::filesystem::exists(path, error)) std::filesystem::create_directories(path, error);
  if (services() && services()->revealPath) services()->revealPath(path);
}

void CT5EditPresetGeneralViewController::selectAllMediaFormats() {
  if (auto preset = presetToEdit()) preset->updateSelectionStatusForAllActiveFormats(true);
  // The call above changes the preset only; the ticks on screen follow from this reload.
  reloadFromPreset();
}

void CT5EditPresetGeneralViewController::clearAllSelectedMediaFormats() {
  if (auto preset = presetToEdit()) preset->updateSelectionStatusForAllActiveFormats(false);
  reloadFromPreset();
}

void CT5EditPresetGeneralViewController::watchFolderActiveStatusDidChange() { postWatchFoldersDidChange(); }

void CT5EditPresetGeneralViewController::postWatchFoldersDidChange() {
  const auto preset = presetToEdit();
  // The object is a shared string with the moniker, or null when no preset is being edited, so
  // observers have to allow for both.
  platform::NotificationCenter::defaultCenter()->postNotificationName(
      kCT5PresetWatchFoldersDidChange, preset ? std::make_shared<std::string>(preset->moniker()) : nullptr);
}

// Answers true only if the preset reports that it added something. Otherwise the tables are not
// redrawn and eventFilter() ignores the drop.
bool CT5EditPresetGeneralViewController::acceptDrop(const QMimeData& data, CT5TableView* table) {
  auto preset = presetToEdit();
  if (!preset || !data.hasUrls()) return false;
  // Only local files carry names; a drag of other URLs brings no paths.
  const std::vector<std::string> paths = CT5LocalFilePaths(&data);
  bool added = false;
  if (table == tableWatchFolders_) {
    added = preset->addWatchFolders(paths);
  } else if (table == tableOutputLocations_) {
    added = preset->addListOfPathsToOutputLocations(paths);
  } else {
    return false;
  }
  if (added) setPresetToEdit(preset);
  return added;
}

bool CT5EditPresetGeneralViewController::eventFilter(QObject* watched, QEvent* event) {
  // Maps the viewport back to its table, since acceptDrop() tells the lists apart by table
  // pointer. Other objects go to the base class.
  CT5TableView* table = watched == tableOutputLocations_->viewport() ? tableOutputLocations_
                        : watched == tableWatchFolders_->viewport()  ? tableWatchFolders_
                                                                     : nullptr;
  if (!table) return CT5EditPresetViewController::eventFilter(watched, event);
  if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
    // QDragEnterEvent derives from QDragMoveEvent, so this cast fits both event types. The drag's
    // content is not examined until the drop.
    auto* drag = static_cast<QDragMoveEvent*>(event);
    // The action is fixed to copy, so that a source offering a move is not told that its folders
    // were moved away.
    drag->setDropAction(Qt::CopyAction);
    drag->accept();
    return true;
  }
  if (event->type() == QEvent::Drop) {
    auto* drop = static_cast<QDropEvent*>(event);
    if (drop->mimeData() && acceptDrop(*drop->mimeData(), table)) {
      drop->setDropAction(Qt::CopyAction);
      drop->accept();
    } else {
      drop->ignore();
    }
    // The event ends here even when the drop was ignored; passing it on would let the table's own
    // drop handling run as well.
    return true;
  }
  return CT5EditPresetViewController::eventFilter(watched, event);
}
