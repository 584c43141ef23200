/*
 * Shows the presets as a flat list of two groups and carries out the user's actions on them.
 * CT5PresetsListModel keeps the groups as a snapshot of the preset manager's lists and the stored
 * "hidden" settings; after a change in the manager it calls loadOutlineTree to take a new one.
 * CT5PresetsViewController turns that snapshot into rows and cell widgets in reloadData. The model
 * sends no signal when it changes, so a controller action that alters it has to call reloadData
 * afterwards. Notifications are queued to the widget's thread before they touch the model or the
 * view.
 */
#include "app/interface/CT5PresetsViewController.h"
#include "app/interface/CT5SmallViews.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStandardItemModel>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <strings.h>

#include "app/control/CT5Preferences.h"
#include "app/interface/CT5EditPresetViewController.h"

namespace {

// The lengths are compared first because strncasecmp looks at no more than the count it is given:
// without that check "Preset" and "Presets" would agree on their first 6 characters and count as
// equal.
bool EqualIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Needs a non-null preset. The name and the watch marker are copies of the moment, so a later
// change in the preset shows only after a new load or, for the marker, after watchFolderChanged.
CT5PresetRow RowForPreset(const std::shared_ptr<CT5Preset>& preset) {
  return {preset->moniker(), preset, !preset->activeWatchFolders().empty()};
}

// The keys must be the ones loadOutlineTree reads, or a group's state would not survive the next
// load. Any other name gives nullptr, and toggleHidden then changes the flag in memory only.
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

// Builds both groups from scratch, so pointers and references into the old groups are no longer
// valid afterwards. The order is fixed: index 0 holds the standard presets and index 1 the user
// presets, which addNewPreset relies on. The "hidden" flags are read from the defaults, so a flag
// changed only in memory is lost here.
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
  // Stored at once, because the next loadOutlineTree takes the flag from the defaults again.
  if (const char* key = HiddenKeyForGroup(entry.moniker)) defaults_->setBool(entry.hidden, key);
}

void CT5PresetsListModel::addNewPreset() {
  presets_->addNewUserDefinedPreset();
  loadOutlineTree();
  // Opens the user group so that the new preset can be seen. This has to follow the load, which
  // has just read the old flag, and the stored setting is changed too so that the next load does
  // not collapse the group again.
  groups_[1].hidden = false;
  defaults_->setBool(false, kCT5UserDefinedPresetsHidden);
}

void CT5PresetsListModel::copyPresets(const CT5PresetList& presets) {
  // With nothing to copy, neither the manager nor the tree is touched.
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

// Splits the presets into removable and standard ones and skips null entries. With one standard
// preset A and two user presets B and C, B and C are removed and the returned alert names A;
// without a standard preset there is no alert.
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
    // The editor is closed before the removal, so it is not left open on a preset that is going
    // away. It stays open when only standard presets were chosen. The hook may be unset, and
    // calling an empty std::function would throw.
    if (editor_.closePresetEditView) editor_.closePresetEditView();
    presets_->removePresets(removable);
    loadOutlineTree();
  }
  if (standard.empty()) return std::nullopt;
  return standardPresetRemovalAlert(standard);
}

void CT5PresetsListModel::sortPresetsWithSortType(CT5PresetSortType type) {
  presets_->sortPresetsWithSortType(type);
  // The manager sorts its own lists; the tree takes over the new order only by being loaded again.
  loadOutlineTree();
}

void CT5PresetsListModel::importPresets(const std::vector<std::string>& paths) {
  for (const auto& path : paths) presets_->importPresetAtURL(platform::URL::fileURLWithPath(path));
  loadOutlineTree();
}

bool CT5PresetsListModel::dropIsAcceptable(const std::vector<std::string>& paths) {
  return std::any_of(paths.begin(), paths.end(), [](const std::string& path) {
    // extension() keeps the dot, so it is cut off before the comparison: "a.b.TXT" gives ".TXT"
    // and then "TXT". The size test rules out a name without an extension and one that ends in a
    // bare dot.
    const std::string extension = std::filesystem::path(path).extension().string();
    return extension.size() > 1 && EqualIgnoringCase(extension.substr(1), kCT5PresetFileExtension);
  });
}

bool CT5PresetsListModel::acceptDrop(const std::vector<std::string>& paths) {
  bool imported = false;
  // The |= makes every path go through the import even after one has succeeded; a short-circuiting
  // || would stop at the first success. One success among several failures is enough for true.
  for (const auto& path : paths) imported |= presets_->importPresetAtURL(platform::URL::fileURLWithPath(path));
  if (imported) loadOutlineTree();
  return imported;
}

void CT5PresetsListModel::watchFolderChanged(const std::string& presetName) {
  for (auto& group : groups_) {
    for (auto& row : group.children) {
      // Compares with the preset's present name, not the row's copy, so a renamed preset is still
      // found. The search does not stop at the first hit, as both groups may hold a matching name.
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
  // Selecting a preset never opens the editor; it only switches one that is already editing. When
  // several presets are selected, the first is the one handed over.
  if (!editor_.presetIsBeingEdited || !editor_.presetIsBeingEdited() || selected.empty()) return;
  if (editor_.saveCurrentPresetAndLoadNewPreset) editor_.saveCurrentPresetAndLoadNewPreset(selected.front());
}

void CT5PresetsListModel::setPresetActive(const std::shared_ptr<CT5Preset>& preset, bool active) {
  // An unchanged state returns early, which saves writing all presets to disk for nothing.
  if (!preset || preset->active() == active) return;
  preset->setActive(active);
  presets_->writeAllPresetsToDisk();
}

// ---- view ----

namespace {

constexpr int kRowHeight = 24;

// The watch button's image: an eye, blue while watch folders are searched,
// grey otherwise.
QIcon WatchIcon(bool watching) {
  QPixmap picture(32, 32);
  // A new QPixmap has undefined contents, so it is cleared before anything is drawn.
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor colour = watching ? QColor(0x1f, 0x6f, 0xd6) : QColor(0x8a, 0x8a, 0x8a);
  painter.setPen(QPen(colour, 2.5));
  QPainterPath eye;
  // Two quadratic curves join the corners (3,16) and (29,16). The upper one has its control point
  // at y 3 and so peaks halfway there: 0.25*16 + 0.5*3 + 0.25*16 = 9.5. The lower one mirrors it
  // at 22.5.
  eye.moveTo(3, 16);
  eye.quadTo(16, 3, 29, 16);
  eye.quadTo(16, 29, 3, 16);
  painter.drawPath(eye);
  // The brush is set only after the outline is drawn, so the eye stays open and just the pupil is
  // filled.
  painter.setBrush(colour);
  painter.drawEllipse(QPointF(16, 16), 4.5, 4.5);
  return QIcon(picture);
}

QPushButton* SmallButton(const QString& text, const char* name, const QString& tip, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setToolTip(tip);
  // A fixed policy keeps the button at its size hint, leaving the spare width of the bar to the
  // stretch between the buttons.
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return button;
}

}  // namespace

// The model must not be null. The alert runner and the path chooser may be empty, and each use
// tests them first. The widgets and menus are children of this widget, so Qt deletes them with it.
// The final reloadData needs the outline and the model in place.
CT5PresetsViewController::CT5PresetsViewController(std::shared_ptr<CT5PresetsListModel> model, CT5AlertRunner alert,
                                                   PathChooser chooser, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), alert_(std::move(alert)), chooser_(std::move(chooser)) {
  setObjectName("CT5PresetsViewController");
  setAcceptDrops(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  outline_ = new CT5PresetsOutlineView(this);
  outline_->setObjectName("presetsOutlineView");
  outline_->setRowTitlesDrawnByCells(true);
  // The menu getters of this delegate return null until buildMenus has run further down.
  outline_->setPresetsDelegate(this);
  // The outline declines drops so that a drag over it is offered to this widget, whose
  // dragEnterEvent and dropEvent handle the files.
  outline_->setAcceptDrops(false);
  outline_->setUniformRowHeights(true);
  outline_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  outline_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // The filter sees the keys before the outline does, so Space, Return and the delete keys can be
  // taken over from its own key handling.
  outline_->installEventFilter(this);
  layout->addWidget(outline_, 1);

  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(4, 0, 4, 4);
  addButton_ = SmallButton("+", "addPresetsButton", "Add presets", this);
  sortButton_ = SmallButton("Sort", "sortPresetsButton", "Sort the presets", this);
  watchButton_ = SmallButton(QString(), "watchButton", "Start or stop searching the watch folders", this);
  watchButton_->setIconSize(QSize(20, 20));
  bar->addWidget(addButton_);
  bar->addWidget(sortButton_);
  bar->addStretch();
  bar->addWidget(watchButton_);
  layout->addLayout(bar);
  connect(addButton_, &QPushButton::clicked, this, [this] { showAddPresetsPopoverOptions(); });
  connect(sortButton_, &QPushButton::clicked, this, [this] { showSortPresetsPopoverOptions(); });
  connect(watchButton_, &QPushButton::clicked, this, [this] { toggleWatchState(); });

  // The sort popover: a small window beside the sort button with its two
  // choices.
  sortPopover_ = new QFrame(this, Qt::Popup);
  sortPopover_->setObjectName("sortPresetsPopover");
  // The member is a plain QWidget pointer; the cast holds because the object was created as a
  // QFrame just above.
  static_cast<QFrame*>(sortPopover_)->setFrameShape(QFrame::StyledPanel);
  auto* popoverLayout = new QVBoxLayout(sortPopover_);
  sortAlphabeticallyButton_ = new QPushButton("Sort Alphabetically", sortPopover_);
  sortAlphabeticallyButton_->setObjectName("sortPresetsAlphabeticallyButton");
  sortByEnabledButton_ = new QPushButton("Sort by Enabled", sortPopover_);
  sortByEnabledButton_->setObjectName("sortPresetsByEnabledButton");
  for (QPushButton* button : {sortAlphabeticallyButton_, sortByEnabledButton_}) {
    popoverLayout->addWidget(button);
    connect(button, &QPushButton::clicked, this, [this, button] {
      // A click on a button inside a popup does not close it, so it is hidden by hand before the
      // list is sorted and rebuilt.
      sortPopover_->hide();
      sortPresetsOptionButtonPressed(button);
    });
  }
  buildMenus();

  // The connection is to the selection model present now, so it works only as long as the outline
  // keeps that same object.
  connect(outline_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    updateCellTextColours();
    model_->selectionChanged(selectedPresets());
  });
  connect(outline_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
    // A double click on a banner also arrives here; editPresetAtRow ignores rows without a preset.
    if (index.isValid()) editPresetAtRow(index.row());
  });

  auto center = platform::NotificationCenter::defaultCenter();
  // Queues the work to this widget's thread, since widgets may only be touched there. Qt discards
  // queued calls whose receiver has been destroyed, so none of them runs on a deleted controller.
  auto onMain = [this](std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
  };
  center->addObserver(
      this, [this](const platform::Notification& note) { watchFolderChangeNotification(note); },
      kCT5PresetWatchFoldersDidChange, nullptr, onMain);
  center->addObserver(
      this, [this](const platform::Notification& note) { updateWatchFolderImageNotification(&note); },
      kCT5WatchStatusDidChange, nullptr, onMain);
  // A preset renamed in the editor shows its new name in its row.
  center->addObserver(
      this,
      [this](const platform::Notification& note) {
        // A rename needs the whole tree loaded again, not just reloadData, because the rows carry
        // a copy of the name.
        if (note.userInfo.stringForKey(kCT5PresetValueKeyPathKey) == "moniker") loadOutlineTree();
      },
      kCT5PresetValueDidChangeNotification, nullptr, onMain);
  // Sets the icon to the present state without waiting for the first status notification.
  updateWatchFolderImageNotification(nullptr);
  reloadData();
}

// The observers hold a bare pointer to this controller, so they have to be removed before it is
// gone.
CT5PresetsViewController::~CT5PresetsViewController() {
  platform::NotificationCenter::defaultCenter()->removeObserver(this);
}

void CT5PresetsViewController::buildMenus() {
  // The member function pointer is captured by value, because the connection outlives this call
  // and its parameters.
  const auto add = [this](QMenu* menu, const char* title, void (CT5PresetsViewController::*action)()) {
    QAction* item = menu->addAction(title);
    connect(item, &QAction::triggered, this, [this, action] { (this->*action)(); });
  };
  menuAddPresets_ = new QMenu(this);
  menuAddPresets_->setObjectName("menuAddPresets");
  add(menuAddPresets_, "New Preset", &CT5PresetsViewController::addNewPreset);
  add(menuAddPresets_, "Import Presets\u2026", &CT5PresetsViewController::importPresets);

  const auto addSorts = [this](QMenu* menu) {
    menu->addSeparator();
    QAction* alphabetically = menu->addAction("Sort Alphabetically");
    connect(alphabetically, &QAction::triggered, this, [this] { sortPresetsByAlphaNumericAction(); });
    QAction* enabled = menu->addAction("Sort by Enabled");
    connect(enabled, &QAction::triggered, this, [this] { sortPresetByEnabledAction(); });
  };
  menuPresetOptions_ = new QMenu(this);
  menuPresetOptions_->setObjectName("menuPresetOptions");
  connect(menuPresetOptions_, &QMenu::aboutToShow, this, [this] { openPresetOptionsMenu(); });
  add(menuPresetOptions_, "Edit Preset", &CT5PresetsViewController::editSelectedPreset);
  add(menuPresetOptions_, "Copy Presets", &CT5PresetsViewController::copySelectedPresets);
  add(menuPresetOptions_, "Export Presets\u2026", &CT5PresetsViewController::exportSelectedPresets);
  add(menuPresetOptions_, "Remove Presets", &CT5PresetsViewController::removeSelectedPresets);
  menuPresetOptions_->addSeparator();
  add(menuPresetOptions_, "New Preset", &CT5PresetsViewController::addNewPreset);
  add(menuPresetOptions_, "Import Presets\u2026", &CT5PresetsViewController::importPresets);
  addSorts(menuPresetOptions_);

  menuNoPresetsSelected_ = new QMenu(this);
  menuNoPresetsSelected_->setObjectName("menuNoPresetsSelected");
  add(menuNoPresetsSelected_, "New Preset", &CT5PresetsViewController::addNewPreset);
  add(menuNoPresetsSelected_, "Import Presets\u2026", &CT5PresetsViewController::importPresets);
  addSorts(menuNoPresetsSelected_);
}

void CT5PresetsViewController::watchFolderChangeNotification(const platform::Notification& notification) {
  // The object of a watch-folder change is the preset's name as a string.
  if (!notification.object) return;
  // The cast checks nothing at run time: whoever posts this notification has to supply a shared
  // std::string as its object.
  model_->watchFolderChanged(*std::static_pointer_cast<std::string>(notification.object));
  reloadData();
}

void CT5PresetsViewController::updateWatchFolderImageNotification(const platform::Notification*) {
  watchImage_ = model_->watchImageName();
  // The literal must equal the one watchImageName returns for a running analysis; if they
  // differed, the icon would stay grey.
  watchButton_->setIcon(WatchIcon(watchImage_ == "Watch blue-1"));
  watchButton_->setProperty("watchImage", QString::fromStdString(watchImage_));
}

CT5PresetBannerTableCellView* CT5PresetsViewController::bannerCell(size_t group) const {
  // The pointers do not own the cells and are good only until the next reloadData, which replaces
  // them.
  return group < banners_.size() ? banners_[group] : nullptr;
}

CT5PresetEntryTableCellView* CT5PresetsViewController::entryCell(const std::shared_ptr<CT5Preset>& preset) const {
  // A preset in a collapsed group has no row and so no cell, which gives nullptr.
  const int64_t row = outline_->indexForPreset(preset);
  if (row == kCT5NotFound) return nullptr;
  return dynamic_cast<CT5PresetEntryTableCellView*>(outline_->indexWidget(outline_->model()->index(int(row), 0)));
}

QPushButton* CT5PresetsViewController::showHideButton(size_t group) const {
  CT5PresetBannerTableCellView* banner = bannerCell(group);
  return banner ? banner->showHideButton() : nullptr;
}

bool CT5PresetsViewController::groupIsExpanded(size_t group) const {
  const auto& groups = model_->outlineRootDictionaries();
  return group < groups.size() && !groups[group].hidden && !groups[group].children.empty();
}

void CT5PresetsViewController::loadOutlineTree() {
  model_->loadOutlineTree();
  reloadData();
}

// The list is flat: each group's banner row, followed by its preset rows
// while the group is shown. A group's expansion so always follows its
// "hidden" flag, and a group without presets has nothing to expand.
void CT5PresetsViewController::reloadData() {
  // Read before the rows are replaced. The selection is kept as presets, not row numbers, because
  // the numbers can change with the rebuild.
  const CT5PresetList selected = selectedPresets();
  std::vector<CT5OutlineRowObject> rows;
  // Runs parallel to rows, with nullptr marking a banner. The pointers lead into the model's
  // groups, so the tree must not be loaded again before this method has finished with them.
  std::vector<const CT5PresetRow*> presetRows;
  bannerRows_.clear();
  const auto& groups = model_->outlineRootDictionaries();
  // With two standard presets shown and the user group hidden, the rows are banner, preset,
  // preset, banner, and bannerRows_ becomes 0 and 3.
  for (size_t g = 0; g < groups.size(); ++g) {
    bannerRows_.push_back(int(rows.size()));
    rows.push_back({nullptr, true, nullptr, 0});
    presetRows.push_back(nullptr);
    if (!groupIsExpanded(g)) continue;
    for (const CT5PresetRow& row : groups[g].children) {
      rows.push_back({nullptr, true, row.preset, 1});
      presetRows.push_back(&row);
    }
  }
  // The outline deletes the cells of the rows it drops.
  banners_.clear();
  outline_->setRows(rows);
  auto* items = static_cast<QStandardItemModel*>(outline_->model());
  size_t group = 0;
  for (size_t index = 0; index < rows.size(); ++index) {
    items->item(int(index))->setSizeHint(QSize(0, kRowHeight));
    const QModelIndex at = items->index(int(index), 0);
    if (const CT5PresetRow* row = presetRows[index]) {
      // The visible title is drawn by the cell widget, so the item carries the name for assistive
      // technologies.
      items->item(int(index))->setData(QString::fromStdString(row->moniker), Qt::AccessibleTextRole);
      auto* cell = new CT5PresetEntryTableCellView();
      cell->setPreset(row->preset);
      cell->setActiveWatchFolders(row->activeWatchFolders);
      // With this policy Qt leaves the right-click to the cell's parent, so the list's own menu
      // can appear.
      cell->setContextMenuPolicy(Qt::NoContextMenu);
      // The handler keeps its own shared pointer, as the row it came from disappears with the next
      // load. It is connected after setPreset, so filling the cell cannot write presets to disk.
      const std::shared_ptr<CT5Preset> preset = row->preset;
      connect(cell->activeCheckBox(), &QCheckBox::toggled, this,
              [this, preset](bool checked) { model_->setPresetActive(preset, checked); });
      outline_->setIndexWidget(at, cell);
      continue;
    }
    // Banners come in group order and the counter rises only here, so it always names the group of
    // the banner at hand.
    const CT5PresetGroup& entry = groups[group];
    items->item(int(index))->setData(QString::fromStdString(entry.moniker), Qt::AccessibleTextRole);
    auto* banner = new CT5PresetBannerTableCellView();
    banner->setBannerText(entry.moniker);
    banner->textField()->setObjectName("bannerText");
    QFont bold = banner->textField()->font();
    bold.setBold(true);
    banner->textField()->setFont(bold);
    banner->showHideButton()->setText(QString::fromStdString(entry.showHideTitle()));
    // The button is as wide as its longer title, so the group's name keeps
    // the room it needs.
    const QFontMetrics metrics(banner->showHideButton()->font());
    // With text widths of 28 and 34 the button is 34 + 16 = 50 wide under either title, so it does
    // not change size when toggled.
    banner->showHideButton()->setFixedWidth(
        std::max(metrics.horizontalAdvance("Hide"), metrics.horizontalAdvance("Show")) + 16);
    banner->setProperty("group", qulonglong(group));
    CT5ShowHideButton* button = banner->showHideButton();
    connect(button, &QPushButton::clicked, this, [this, button] {
      // The button finds its group through the cell it sits in.
      if (QWidget* cell = button->tableCellView()) showHideButtonPressed(cell->property("group").toULongLong());
    });
    outline_->setIndexWidget(at, banner);
    banners_.push_back(banner);
    ++group;
  }
  // The selection survives a rebuild where its presets still have rows.
  CT5IndexSet keep;
  // Each preset is looked up at its new row: one that sorting moved from row 2 to row 4 is
  // selected at 4. Presets that were removed or are now in a hidden group drop out.
  for (const auto& preset : selected) {
    const int64_t row = outline_->indexForPreset(preset);
    if (row != kCT5NotFound) keep.push_back(uint64_t(row));
  }
  if (!keep.empty()) {
    // Without the blocker, restoring the selection would run the selectionChanged handler, and an
    // open editor would save and reload its preset on every rebuild.
    const QSignalBlocker quiet(outline_->selectionModel());
    outline_->selectRows(keep);
  }
  // Called directly because the cells are new and the blocked signal did not trigger it.
  updateCellTextColours();
}

// Goes through all rows, not just the selected ones, so that a cell that lost the selection
// returns to its normal look.
void CT5PresetsViewController::updateCellTextColours() {
  const CT5IndexSet selected = outline_->selectedRowAndRightClickIndexes();
  const auto* items = outline_->model();
  for (int row = 0; row < items->rowCount(); ++row) {
    const bool isSelected = std::find(selected.begin(), selected.end(), uint64_t(row)) != selected.end();
    QWidget* cell = outline_->indexWidget(items->index(row, 0));
    if (auto* entry = dynamic_cast<CT5PresetEntryTableCellView*>(cell)) {
      entry->setBackgroundStyle(0, isSelected);
    } else if (auto* banner = dynamic_cast<CT5PresetBannerTableCellView*>(cell)) {
      banner->setBackgroundStyle(0, isSelected);
    }
  }
}

CT5PresetList CT5PresetsViewController::selectedPresets() const {
  return outline_->presetsForIndexes(outline_->selectedRowAndRightClickIndexes());
}

void CT5PresetsViewController::selectPreset(const std::shared_ptr<CT5Preset>& preset) {
  const int64_t row = outline_->indexForPreset(preset);
  // A preset without a row, as in a collapsed group, leaves the selection as it was; the group is
  // not opened.
  if (row == kCT5NotFound) return;
  outline_->selectRows({uint64_t(row)});
}

void CT5PresetsViewController::editSelectedPreset() {
  const CT5PresetList presets = selectedPresets();
  if (!presets.empty() && model_->editor().openEditInterfaceForPreset) {
    model_->editor().openEditInterfaceForPreset(presets.front());
  }
}

void CT5PresetsViewController::editPresetAtRow(int64_t row) {
  const auto& rows = outline_->rows();
  if (row < 0 || size_t(row) >= rows.size() || !rows[size_t(row)].preset) return;
  // editSelectedPreset takes its preset from the selection, so the row is selected first.
  outline_->selectRows({uint64_t(row)});
  editSelectedPreset();
}

void CT5PresetsViewController::removeSelectedPresets() {
  removeSelectedPresetsAtIndexes(outline_->selectedRowAndRightClickIndexes());
}

void CT5PresetsViewController::removePresets(const CT5PresetList& presets) {
  // The list is rebuilt before the alert runs, so it already shows the result while the alert is
  // up.
  const auto alert = model_->removePresets(presets);
  reloadData();
  if (alert && alert_) alert_(alert->title, alert->message, {"OK"});
}

void CT5PresetsViewController::removeSelectedPresetsAtIndexes(const CT5IndexSet& rows, bool deleteKey) {
  const CT5PresetList chosen = outline_->presetsForIndexes(rows);
  // Without a prompt the presets are removed at once, and removePresets sorts out the standard
  // ones itself.
  if (!removalPrompt_) {
    removePresets(chosen);
    return;
  }
  // The prompt names only what it is about to delete; the standard presets
  // are told apart first and kept.
  CT5PresetList removable;
  std::vector<std::string> standard;
  for (const auto& preset : chosen) {
    if (model_->presetManager().presetIsPredefined(preset)) {
      standard.push_back(preset->moniker());
    } else {
      removable.push_back(preset);
    }
  }
  // The alert about the standard presets comes before the prompt. With one standard and two user
  // presets chosen, the alert names the one and the prompt receives the two. Nothing is removed on
  // this path; the prompt is handed the list and decides.
  if (!standard.empty() && alert_) {
    const CT5AlertText alert = CT5PresetsListModel::standardPresetRemovalAlert(standard);
    alert_(alert.title, alert.message, {"OK"});
  }
  if (!removable.empty()) removalPrompt_(removable, deleteKey);
}

void CT5PresetsViewController::copySelectedPresets() {
  model_->copyPresets(selectedPresets());
  reloadData();
}

void CT5PresetsViewController::addNewPreset() {
  model_->addNewPreset();
  reloadData();
}

void CT5PresetsViewController::showAddPresetsPopoverOptions() {
  // popup returns at once and does not wait for a choice; the chosen action does the work later.
  // The point is the button's lower left corner in screen coordinates.
  menuAddPresets_->popup(addButton_->mapToGlobal(QPoint(0, addButton_->height())));
}

void CT5PresetsViewController::showSortPresetsPopoverOptions() {
  // The size is settled before the popup is shown. As a window of its own, it is placed in screen
  // coordinates.
  sortPopover_->adjustSize();
  // Beside the sort button's right edge.
  sortPopover_->move(sortButton_->mapToGlobal(QPoint(sortButton_->width(), 0)));
  sortPopover_->show();
}

// The choice is made by comparing the sender with the two popover buttons; any other object leaves
// the order and the rows alone.
void CT5PresetsViewController::sortPresetsOptionButtonPressed(QObject* sender) {
  if (sender == sortAlphabeticallyButton_) {
    model_->sortPresetsWithSortType(kCT5PresetSortByName);
  } else if (sender == sortByEnabledButton_) {
    model_->sortPresetsWithSortType(kCT5PresetSortByEnabled);
  } else {
    return;
  }
  reloadData();
}

void CT5PresetsViewController::sortPresetsByAlphaNumericAction() {
  model_->sortPresetsWithSortType(kCT5PresetSortByName);
  reloadData();
}

void CT5PresetsViewController::sortPresetByEnabledAction() {
  model_->sortPresetsWithSortType(kCT5PresetSortByEnabled);
  reloadData();
}

void CT5PresetsViewController::showHideButtonPressed(size_t group) {
  model_->toggleHidden(group);
  reloadData();
}

void CT5PresetsViewController::exportSelectedPresets() {
  const CT5PresetList presets = selectedPresets();
  if (presets.empty() || !chooser_) return;
  CT5OpenPanelRequest panel;
  panel.message = "Please select an export location";
  panel.title = "Select a folder";
  panel.chooseFolders = true;
  panel.canCreateDirectories = true;
  const auto folder = chooser_(panel);
  // An empty answer means the panel was cancelled. Multiple selection is left off in the request,
  // so only the first path is used.
  if (folder.empty()) return;
  model_->presetManager().exportPresets(presets, platform::URL::fileURLWithPath(folder.front(), true));
}

void CT5PresetsViewController::importPresets() {
  if (!chooser_) return;
  CT5OpenPanelRequest panel;
  panel.message = std::string("Please select a preset file (.") + kCT5PresetFileExtension + ") to import";
  panel.title = "Select a preset file to import";
  panel.allowsMultipleSelection = true;
  panel.allowedFileType = kCT5PresetFileExtension;
  // A cancelled panel gives no paths, so nothing is imported, though the tree and the rows are
  // still refreshed.
  model_->importPresets(chooser_(panel));
  reloadData();
}

void CT5PresetsViewController::toggleWatchState() {
  // Only posts the request. The icon changes when kCT5WatchStatusDidChange comes back, so it shows
  // the actual state and not the wished one.
  platform::NotificationCenter::defaultCenter()->postNotificationName(kCT5RequestWatchFolderToggle);
}

namespace {

// Tests both the key code and the character the key produced, so either is enough. The empty check
// guards text[0], since many keys produce no text.
bool IsDeleteKey(const QKeyEvent& key) {
  const QString text = key.text();
  return key.key() == Qt::Key_Backspace || key.key() == Qt::Key_Delete ||
         (!text.isEmpty() && (text[0] == QChar(0x08) || text[0] == QChar(0x7F) || text[0] == QChar(0xF728)));
}

}  // namespace

bool CT5PresetsViewController::toggleCurrentPresetCheckBox() {
  // Gives false when there is no focused row or it is a banner, so that the caller can pass Space
  // on. Toggling the box emits its signal, which stores the new state through setPresetActive.
  const QModelIndex current = outline_->currentIndex();
  auto* cell = current.isValid()
                   ? dynamic_cast<CT5PresetEntryTableCellView*>(outline_->indexWidget(current.siblingAtColumn(0)))
                   : nullptr;
  if (!cell) return false;
  cell->activeCheckBox()->toggle();
  return true;
}

bool CT5PresetsViewController::eventFilter(QObject* watched, QEvent* event) {
  // The keys reach the list through its outline: the delete keys remove the
  // chosen presets, Space ticks the focused preset's check box.
  if (watched == outline_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (IsDeleteKey(*key)) {
      removeSelectedPresetsAtIndexes(outline_->selectedRowAndRightClickIndexes(), true);
      // Returning true ends the event here, so the outline does not act on the key as well.
      return true;
    }
    // Return on a focused banner is consumed too, but editPresetAtRow does nothing for it.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && outline_->currentIndex().isValid()) {
      editPresetAtRow(outline_->currentIndex().row());
      return true;
    }
    // The toggle is the last condition, so it runs only for Space without modifiers; if it finds
    // no check box, the key goes on to the outline.
    if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier && toggleCurrentPresetCheckBox()) {
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Serves delete keys that reach this widget directly. Those pressed in the outline are consumed by
// eventFilter, so one press does not remove twice.
void CT5PresetsViewController::keyPressEvent(QKeyEvent* event) {
  if (IsDeleteKey(*event)) {
    removeSelectedPresetsAtIndexes(outline_->selectedRowAndRightClickIndexes(), true);
    return;
  }
  QWidget::keyPressEvent(event);
}

void CT5PresetsViewController::dragEnterEvent(QDragEnterEvent* event) {
  if (CT5PresetsListModel::dropIsAcceptable(CT5LocalFilePaths(event->mimeData()))) {
    // Importing reads the files, so the drag is shown as a copy and not as a move.
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

void CT5PresetsViewController::dropEvent(QDropEvent* event) {
  // Here the imports themselves decide, not the file extension as in dragEnterEvent: the drop is
  // accepted only if at least one file was imported.
  if (model_->acceptDrop(CT5LocalFilePaths(event->mimeData()))) {
    reloadData();
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}
