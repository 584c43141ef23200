/*
 * Runs the grid of queued configuration items: a list model turns item snapshots into tiles, and
 * the view handles mouse, keyboard, drop and menu input. Selection rules and menu contents live in
 * two free functions that depend only on their arguments, and the view feeds them hit tiles and
 * counts. Menu entries carry action strings that performAction maps to handlers; these call the
 * source to change the queue and the delegate to show details. A right click stores the row and
 * frame under the cursor, and the details and group-file handlers depend on those values, so
 * contextMenuAtPoint must run before them.
 */
#include "app/interface/CT5MainQueueCollectionView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <algorithm>
#include <map>

#include "app/interface/CT5SmallViews.h"
#include "app/interface/CT5ValueTransformers.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"

// Works out the selection after a press or drag step. Without a drag or modifier the old selection
// is dropped, so {1,3} with a hit on 3 becomes {3}, and a hit on nothing gives an empty set. With
// command, the same hit toggles tile 3 off and leaves {1}; with shift or a drag, a hit on 4 gives
// {1,3,4}.
CT5IndexSet CT5MouseSelection(const CT5IndexSet& current, const CT5IndexSet& hit, bool dragging, bool shift,
                              bool command) {
  CT5IndexSet selection = (dragging || shift || command) ? current : CT5IndexSet{};
  // Collected apart from the selection so that the loop below only ever appends, and the erase
  // happens once at the end.
  CT5IndexSet removals;
  for (uint64_t index : hit) {
    const bool selected = std::find(selection.begin(), selection.end(), index) != selection.end();
    if (command && selected) {
      removals.push_back(index);
    } else if (!selected) {
      selection.push_back(index);
    }
  }
  std::erase_if(selection,
                [&](uint64_t index) { return std::find(removals.begin(), removals.end(), index) != removals.end(); });
  // New hits are appended, so {4} plus a hit on 1 is {4,1} until this sort restores ascending
  // order.
  std::sort(selection.begin(), selection.end());
  return selection;
}

// Chooses between a tile menu, when hit is set, and a background menu, when it is null. The
// selected count shapes the tile menu, while the tile count shapes the background one. Each action
// string must match one that performAction knows, or choosing the entry does nothing.
CT5MenuSpec CT5ConfigurationGridMenu(size_t tileCount, size_t selectedCount, const CT5ConfigurationItemSnapshot* hit) {
  using Item = CT5MenuItemSpec;
  if (hit != nullptr) {
    CT5MenuSpec menu{"Main menu", {}};
    if (selectedCount == 1) {
      menu.items.push_back(Item::item("Details", "showDetailsForSelectedItem:"));
      menu.items.push_back(Item::separatorItem());
      menu.items.push_back(Item::item("Begin", "addSelectionsToProcessingList:"));
      if (hit->kind == CT5ConfigurationItemSnapshot::Kind::Group) {
        // With two files, taking one out already splits the whole group, so a single entry is
        // enough. From three files on, a submenu lists each file, then a separator and the entry
        // for all of them.
        if (hit->files.size() < 3) {
          menu.items.push_back(Item::item("Unmerge All", "extractAllGroupFilesIntoSeperateTranscodeProcesses:"));
        } else {
          std::vector<Item> extract;
          // The extract handler uses the menu position as the index into the group's files, so
          // these entries must stay first and in the order of the files list.
          for (const auto& file : hit->files) {
            extract.push_back(Item::item(file.moniker, "extractSelectedFileFromCurrentGroup:"));
          }
          extract.push_back(Item::separatorItem());
          extract.push_back(Item::item("Unmerge All", "extractAllGroupFilesIntoSeperateTranscodeProcesses:"));
          menu.items.push_back(Item::withSubmenu("Unmerge File", "Extract Menu", std::move(extract)));
        }
      }
    } else if (selectedCount > 1) {
      menu.items.push_back(Item::item("Merge", "mergeSelectedTasksIntoSingleTask:"));
    }
    menu.items.push_back(Item::item("Remove", "removeSelectionsFromQueue:"));
    return menu;
  }
  CT5MenuSpec menu{"Menu", {}};
  // An empty grid has nothing to act on, so the menu comes back without items and contextMenuEvent
  // can test for that before opening a popup.
  if (tileCount == 0) {
    return menu;
  }
  // Selecting all and merging need at least two tiles, so a lone tile gets just the begin entry,
  // which uses the same action as the plural one.
  if (tileCount == 1) {
    menu.items.push_back(Item::item("Begin", "addAllItemsToProcessingList:"));
  } else {
    menu.items.push_back(Item::item("Select All", "selectAllItems:"));
    menu.items.push_back(Item::withSubmenu(
        "Merge", "Merge Menu",
        {Item::item("Related Items", "mergeRelatedItems:"), Item::item("All Items", "mergeAllItems:")}));
    menu.items.push_back(Item::item("Begin All", "addAllItemsToProcessingList:"));
  }
  menu.items.push_back(Item::separatorItem());
  menu.items.push_back(Item::item("Clear", "clearCollectionView:"));
  return menu;
}

// A full model reset, after which views discard their selection and old indexes. Loaded posters
// stay in posters_, so unchanged paths are not read again.
void CT5ConfigurationQueueModel::setItems(std::vector<CT5ConfigurationItemSnapshot> items) {
  beginResetModel();
  items_ = std::move(items);
  endResetModel();
}

int CT5ConfigurationQueueModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(items_.size());
}

QVariant CT5ConfigurationQueueModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || size_t(index.row()) >= items_.size()) {
    return {};
  }
  const CT5ConfigurationItemSnapshot& item = items_[size_t(index.row())];
  const bool group = item.kind == CT5ConfigurationItemSnapshot::Kind::Group;
  switch (role) {
    case Qt::DisplayRole: {
      const std::string format = CT5TranscodeInterfaceFormatDescription(&item);
      // The description goes on a second line; when it is empty the newline is left out too, so
      // the tile has no blank line.
      return QString::fromStdString(format.empty() ? item.moniker : item.moniker + "\n" + format);
    }
    case Qt::DecorationRole: {
      // The item's stored poster; the generic icon while there is none or
      // it cannot be read.
      if (item.posterPath && !item.posterPath->empty()) {
        const QString path = QString::fromStdString(*item.posterPath);
        // A failed load is stored as a null pixmap as well, so an unreadable path is tried once
        // rather than on each repaint. The key is the path alone, so a file rewritten in place
        // keeps showing the picture loaded first.
        auto cached = posters_.find(path);
        if (cached == posters_.end()) cached = posters_.insert(path, QPixmap(path));
        if (!cached->isNull()) return QIcon(*cached);
      }
      return QApplication::style()->standardIcon(group ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    }
    case kShowGroupingIconRole:
      return group;
    default:
      return {};
  }
}

// The flags are added for the invalid index too, which stands for the space between tiles, so
// drops are not limited to existing items.
Qt::ItemFlags CT5ConfigurationQueueModel::flags(const QModelIndex& index) const {
  return QAbstractListModel::flags(index) | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QStringList CT5ConfigurationQueueModel::mimeTypes() const { return {"text/uri-list", "text/plain"}; }

CT5MainQueueCollectionView::CT5MainQueueCollectionView(QWidget* parent)
    : QListView(parent), model_(new CT5ConfigurationQueueModel(this)) {
  setObjectName("collectionView");
  setModel(model_);
  setViewMode(QListView::IconMode);
  setResizeMode(QListView::Adjust);
  setSelectionMode(QAbstractItemView::MultiSelection);
  // Static movement switches drag and drop off in QListView, so the drop settings have to come
  // after this call.
  setMovement(QListView::Static);
  setIconSize(QSize(64, 64));
  setGridSize(QSize(160, 120));
  setWordWrap(true);
  setAcceptDrops(true);
  setDropIndicatorShown(false);
  setDragDropMode(QAbstractItemView::DropOnly);
  setStyleSheet("QListView { background: transparent; }");
}

// Qt gives no order for selected indexes, so the rows are sorted here; callers rely on front()
// being the lowest row.
CT5IndexSet CT5MainQueueCollectionView::selectionIndexes() const {
  CT5IndexSet rows;
  for (const QModelIndex& index : selectionModel()->selectedIndexes()) {
    rows.push_back(uint64_t(index.row()));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Replaces the selection instead of adding to it, so an empty set clears it. Rows past the end are
// skipped: with three items, {1,7} selects row 1 only.
void CT5MainQueueCollectionView::setSelectionIndexes(const CT5IndexSet& indexes) {
  QItemSelection selection;
  for (uint64_t row : indexes) {
    if (row < model_->items().size()) {
      const QModelIndex index = model_->index(int(row));
      selection.select(index, index);
    }
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

CT5IndexSet CT5MainQueueCollectionView::selectedTranscodes() const {
  CT5IndexSet entries;
  for (uint64_t row : selectionIndexes()) {
    if (row < model_->items().size()) {
      entries.push_back(row);
    }
  }
  return entries;
}

CT5IndexSet CT5MainQueueCollectionView::allIndexes() const {
  CT5IndexSet rows;
  for (uint64_t row = 0; row < model_->items().size(); ++row) {
    rows.push_back(row);
  }
  return rows;
}

// Tests the point against each tile's visual rectangle, which is in viewport coordinates and
// follows scrolling. A point in a gap gives an empty set.
CT5IndexSet CT5MainQueueCollectionView::tilesAt(const QPoint& point) const {
  CT5IndexSet hit;
  for (uint64_t row = 0; row < model_->items().size(); ++row) {
    if (visualRect(model_->index(int(row))).contains(point)) {
      hit.push_back(row);
    }
  }
  return hit;
}

// Qt's Control modifier plays the command role here; on macOS Qt reports the Command key under
// that name.
void CT5MainQueueCollectionView::selectQueueItemCorrespondingToMouseLocation(const QPoint& point, bool dragging,
                                                                             Qt::KeyboardModifiers modifiers) {
  setSelectionIndexes(CT5MouseSelection(selectionIndexes(), tilesAt(point), dragging,
                                        modifiers.testFlag(Qt::ShiftModifier),
                                        modifiers.testFlag(Qt::ControlModifier)));
}

void CT5MainQueueCollectionView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QListView::mousePressEvent(event);
    return;
  }
  setFocus();
  if (event->modifiers().testFlag(Qt::ControlModifier)) {
    platform::Log("command key is down");
  } else if (event->modifiers().testFlag(Qt::ShiftModifier)) {
    platform::Log("Shift key is down");
  }
  // The selection must be updated before it is read below, because the details panel follows the
  // new state and not the old one.
  selectQueueItemCorrespondingToMouseLocation(event->position().toPoint(), false, event->modifiers());
  const CT5IndexSet selection = selectedTranscodes();
  if (!selection.empty()) {
    if (delegate_ != nullptr && delegate_->expandedDetailsIsVisible()) {
      // The open details follow the new selection.
      locateSelectedTranscodeAndItsFrame([this](std::optional<uint64_t> entry, std::optional<QRect> frame) {
        if (entry && frame) {
          transcodeWithCursorOnIt_ = entry;
          frameForTaskWithCursorOnIt_ = frame;
          showDetailsForSelectedItem();
        }
      });
    }
  } else if (delegate_ != nullptr) {
    delegate_->closeExpandedDetails();
  }
  // The selection is the grid's own; the list view only takes the press.
  event->accept();
}

// Calls the block exactly once, before returning, with either both values set or both empty. The
// lowest selected row stands for the whole selection.
void CT5MainQueueCollectionView::locateSelectedTranscodeAndItsFrame(
    const std::function<void(std::optional<uint64_t>, std::optional<QRect>)>& block) const {
  const CT5IndexSet selection = selectedTranscodes();
  if (selection.empty()) {
    block(std::nullopt, std::nullopt);
    return;
  }
  block(selection.front(), visualRect(model_->index(int(selection.front()))));
}

void CT5MainQueueCollectionView::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons().testFlag(Qt::LeftButton)) {
    // Passing no modifier makes a drag purely additive. With Control passed on, each move event
    // within one tile would flip it on and off.
    selectQueueItemCorrespondingToMouseLocation(event->position().toPoint(), true, Qt::NoModifier);
  }
  event->accept();
}

// Resets the stored row and frame first, so they are either both set for this click or both empty.
// After a background click the details and group-file handlers therefore have no target and do
// nothing. This can also change the selection, so it is more than a query.
CT5MenuSpec CT5MainQueueCollectionView::contextMenuAtPoint(const QPoint& point) {
  transcodeWithCursorOnIt_.reset();
  frameForTaskWithCursorOnIt_.reset();
  const CT5IndexSet hit = tilesAt(point);
  if (hit.empty()) {
    return CT5ConfigurationGridMenu(model_->items().size(), selectionIndexes().size(), nullptr);
  }
  const uint64_t tile = hit.front();
  // A right click with nothing selected selects the tile, which gives a count of 1 and so the
  // single-item menu. An existing selection is kept, even when the tile is not part of it.
  if (selectionIndexes().empty()) {
    setSelectionIndexes({tile});
  }
  transcodeWithCursorOnIt_ = tile;
  frameForTaskWithCursorOnIt_ = visualRect(model_->index(int(tile)));
  return CT5ConfigurationGridMenu(model_->items().size(), selectionIndexes().size(), &model_->items()[tile]);
}

void CT5MainQueueCollectionView::contextMenuEvent(QContextMenuEvent* event) {
  const CT5MenuSpec spec = contextMenuAtPoint(event->pos());
  if (!spec.empty()) {
    QMenu* menu =
        CT5BuildMenu(spec, this, [this](const std::string& action, int position) { performAction(action, position); });
    // popup returns at once and the chosen action arrives later from the event loop, which is why
    // the clicked row and frame are kept in members.
    menu->popup(event->globalPos());
  }
  event->accept();
}

void CT5MainQueueCollectionView::keyPressEvent(QKeyEvent* event) {
  // Delete with a selection ends here, even without a source. With nothing selected the key goes
  // on to the list view, as does select-all after it has been applied.
  if (CT5KeyEventIsDelete(*event)) {
    const CT5IndexSet selection = selectedTranscodes();
    if (!selection.empty()) {
      if (source_) {
        source_->removeConfigurationInterfaces(selection);
      }
      event->accept();
      return;
    }
  } else if (CT5KeyEventHasCommand(*event) && event->key() == Qt::Key_A) {
    selectAllItems();
  }
  QListView::keyPressEvent(event);
}

// Any drag is accepted on entry without looking at its data; the delegate decides at the drop. The
// copy action tells the drag's origin to keep its data.
void CT5MainQueueCollectionView::dragEnterEvent(QDragEnterEvent* event) {
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void CT5MainQueueCollectionView::dragMoveEvent(QDragMoveEvent* event) {
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

void CT5MainQueueCollectionView::dropEvent(QDropEvent* event) {
  const bool accepted =
      delegate_ != nullptr && event->mimeData() != nullptr && delegate_->collectionViewAcceptDrop(*event->mimeData());
  if (accepted) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

// Returns true when the action string is known, even if the handler then finds nothing to do, and
// false otherwise. The two single-file actions are matched before the table because they need the
// menu position, which the table's handlers do not take.
bool CT5MainQueueCollectionView::performAction(const std::string& action, std::optional<int> position) {
  using Action = void (CT5MainQueueCollectionView::*)();
  static const std::map<std::string, Action> actions = {
      {"showDetailsForSelectedItem:", &CT5MainQueueCollectionView::showDetailsForSelectedItem},
      {"addSelectionsToProcessingList:", &CT5MainQueueCollectionView::addSelectionsToProcessingList},
      {"addAllItemsToProcessingList:", &CT5MainQueueCollectionView::addAllItemsToProcessingList},
      {"selectAllItems:", &CT5MainQueueCollectionView::selectAllItems},
      {"removeSelectionsFromQueue:", &CT5MainQueueCollectionView::removeSelectionsFromQueue},
      {"clearCollectionView:", &CT5MainQueueCollectionView::clearCollectionView},
      {"mergeSelectedTasksIntoSingleTask:", &CT5MainQueueCollectionView::mergeSelectedTasksIntoSingleTask},
      {"mergeAllItems:", &CT5MainQueueCollectionView::mergeAllItems},
      {"mergeRelatedItems:", &CT5MainQueueCollectionView::mergeRelatedItems},
      {"extractAllGroupFilesIntoSeperateTranscodeProcesses:",
       &CT5MainQueueCollectionView::extractAllGroupFilesIntoSeperateTranscodeProcesses},
  };
  if (action == "extractSelectedFileFromCurrentGroup:") {
    extractSelectedFileFromCurrentGroup(position);
    return true;
  }
  if (action == "removeSelectedFileFromCurrentGroup:") {
    removeSelectedFileFromCurrentGroup(position);
    return true;
  }
  auto found = actions.find(action);
  if (found == actions.end()) {
    return false;
  }
  (this->*(found->second))();
  return true;
}

void CT5MainQueueCollectionView::showDetailsForSelectedItem() {
  if (transcodeWithCursorOnIt_ && frameForTaskWithCursorOnIt_ && delegate_ != nullptr) {
    delegate_->showExpandedDetailsForTranscode(*transcodeWithCursorOnIt_, *frameForTaskWithCursorOnIt_, this);
  }
}

void CT5MainQueueCollectionView::addSelectionsToProcessingList() {
  if (!source_) {
    return;
  }
  for (uint64_t entry : selectedTranscodes()) {
    source_->configurationInterfaceIsReadyForProcessing(entry);
  }
}

void CT5MainQueueCollectionView::addAllItemsToProcessingList() {
  if (!source_) {
    return;
  }
  for (uint64_t entry : allIndexes()) {
    source_->configurationInterfaceIsReadyForProcessing(entry);
  }
}

void CT5MainQueueCollectionView::selectAllItems() { setSelectionIndexes(allIndexes()); }

void CT5MainQueueCollectionView::removeSelectionsFromQueue() {
  const CT5IndexSet selection = selectedTranscodes();
  if (source_ && !selection.empty()) {
    source_->removeConfigurationInterfaces(selection);
  }
}

// Sends each row at once, whatever is selected. For an empty grid the source still gets a call,
// with an empty set.
void CT5MainQueueCollectionView::clearCollectionView() {
  if (source_) {
    source_->removeConfigurationInterfaces(allIndexes());
  }
}

// Only an empty selection is refused here; the requirement of at least two items comes from the
// menu, which offers the entry from that count on.
void CT5MainQueueCollectionView::mergeSelectedTasksIntoSingleTask() {
  const CT5IndexSet selection = selectedTranscodes();
  if (source_ && !selection.empty()) {
    source_->createMergeSeriesForListOfConfigurationInterfaces(selection);
  }
}

void CT5MainQueueCollectionView::mergeAllItems() {
  if (source_ && !model_->items().empty()) {
    source_->createMergeSeriesForListOfConfigurationInterfaces(allIndexes());
  }
}

void CT5MainQueueCollectionView::mergeRelatedItems() {
  if (!source_) {
    return;
  }
  // The callback holds a weak pointer to the presenter and not the view, so it can run after the
  // view is gone and does not keep the presenter alive.
  std::weak_ptr<CT5ModalPresenter> presenter = presenter_;
  source_->createMergeSeriesForAllRelatedConfigurationInterfaces([presenter](int64_t merged) {
    if (merged > 0) {
      return;
    }
    // The alert is moved to the main queue because user interface work belongs there, whichever
    // thread reports the result. The presenter is locked only then, so one destroyed in the
    // meantime means no alert.
    platform::DispatchQueue::main()->async([presenter] {
      if (auto alert = presenter.lock()) {
        alert->runAlert(kCT5NoRelatedItemsTitle, kCT5NoRelatedItemsMessage, {"OK"});
      }
    });
  });
}

// Position 1 selects the second file of the group under the cursor. A missing or negative
// position, or no stored row, makes this a no-op.
void CT5MainQueueCollectionView::extractSelectedFileFromCurrentGroup(std::optional<int> menuPosition) {
  if (source_ && menuPosition && *menuPosition >= 0 && transcodeWithCursorOnIt_) {
    source_->removeTranscodeFileInterfacesFromGroupConfigurationInterface(*transcodeWithCursorOnIt_,
                                                                          {uint64_t(*menuPosition)}, true);
  }
}

// Sends the same request as the extract handler, except that the last argument is false.
void CT5MainQueueCollectionView::removeSelectedFileFromCurrentGroup(std::optional<int> menuPosition) {
  if (source_ && menuPosition && *menuPosition >= 0 && transcodeWithCursorOnIt_) {
    source_->removeTranscodeFileInterfacesFromGroupConfigurationInterface(*transcodeWithCursorOnIt_,
                                                                          {uint64_t(*menuPosition)}, false);
  }
}

void CT5MainQueueCollectionView::extractAllGroupFilesIntoSeperateTranscodeProcesses() {
  // The row was stored when the menu opened and setItems may have replaced the items since, so its
  // range is checked again here and its kind just below.
  if (!source_ || !transcodeWithCursorOnIt_ || !frameForTaskWithCursorOnIt_ ||
      *transcodeWithCursorOnIt_ >= model_->items().size()) {
    return;
  }
  const auto& entry = model_->items()[*transcodeWithCursorOnIt_];
  if (entry.kind != CT5ConfigurationItemSnapshot::Kind::Group) {
    return;
  }
  // Lists each file index of the group, so three files give {0,1,2}. The set is built before the
  // source is called, so nothing reads entry once the source may have changed the model.
  CT5IndexSet files;
  for (uint64_t file = 0; file < entry.files.size(); ++file) {
    files.push_back(file);
  }
  source_->removeTranscodeFileInterfacesFromGroupConfigurationInterface(*transcodeWithCursorOnIt_, files, true);
}
