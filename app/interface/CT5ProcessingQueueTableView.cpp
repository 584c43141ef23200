/*
 * Shows the transcode queue as a three-column table and turns menu choices into requests to
 * others; the table changes no queue item itself. Snapshots enter through the model's setItems. A
 * context menu event reduces them to statuses and a selection count, builds a menu from these, and
 * sends the chosen action name to performAction, which looks up the method to run. Those methods
 * pass row numbers or statuses to the delegate for details, cancelling and removing, or to the
 * source for starting and reprocessing, and do nothing if that receiver is unset. The action names
 * tie menu and table together, so both must spell them alike.
 */
#include "app/interface/CT5ProcessingQueueTableView.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <map>

#include "app/interface/CT5ValueTransformers.h"

// Builds one of two menus: with a selection the entries act on the selected items, without one
// they act on the whole queue. The statuses come from the rows passed in, and selectedCount picks
// the form. For one waiting and one completed row with nothing selected, the result is Cancel with
// Waiting Items, Reprocess and Remove each with Completed Items, and Clear.
CT5MenuSpec CT5ProcessingQueueMenu(const std::vector<int64_t>& rowStatuses, size_t selectedCount) {
  uint64_t waiting = 0, inProgress = 0, endedEarly = 0, completed = 0;
  for (int64_t status : rowStatuses) {
    // Each comparison adds 0 or 1. Canceled and failed share one count because the menu treats
    // them alike, and a status that matches none of the tests is not counted.
    waiting += status == kCT5StatusReadyToProcess;
    inProgress += status == kCT5StatusProcessing;
    endedEarly += status == kCT5StatusCanceled || status == kCT5StatusFailed;
    completed += status == kCT5StatusComplete;
  }
  using Item = CT5MenuItemSpec;
  CT5MenuSpec menu{"Main menu", {}};
  auto& items = menu.items;
  if (selectedCount > 0) {
    // Details concern a single item, so the entry is left out for a larger selection.
    if (selectedCount == 1) {
      items.push_back(Item::item("Details", "showDetailsForSelectedItem:"));
      items.push_back(Item::separatorItem());
    }
    if (waiting > 0) {
      items.push_back(Item::item("Begin", "forceProcessingOfSelectedWaitingItems:"));
    }
    if (waiting + inProgress > 0) {
      items.push_back(Item::item("Cancel", "cancelSelectedItems:"));
    }
    if (waiting + inProgress + endedEarly + completed > 0) {
      items.push_back(Item::item("Remove", "removeSelectedItems:"));
    }
    if (endedEarly + completed > 0) {
      // A single item needs no choice by outcome, so it gets a plain entry; two or more get a
      // submenu that can separate failures from successes.
      if (selectedCount < 2) {
        items.push_back(Item::item("Reprocess", "reprocessSelectedFinishedItems:"));
      } else {
        std::vector<Item> reprocess;
        if (endedEarly > 0) {
          reprocess.push_back(Item::item("Canceled/Failed", "reprocessSelectedPrematurelyEndedItems:"));
        }
        if (completed > 0) {
          reprocess.push_back(Item::item("Completed", "reprocessSelectedSuccessfulItems:"));
        }
        // All appears only when both kinds exist; with one kind it would do the same as the entry
        // above it.
        if (endedEarly > 0 && completed > 0) {
          reprocess.push_back(Item::separatorItem());
          reprocess.push_back(Item::item("All", "reprocessSelectedFinishedItems:"));
        }
        // The submenu cannot be empty, since the enclosing test guarantees at least one ended item
        // of either kind.
        items.push_back(Item::withSubmenu("Reprocess Items", "Reprocess Items", std::move(reprocess)));
      }
    }
  } else if (!rowStatuses.empty()) {
    if (waiting + inProgress > 0) {
      std::vector<Item> cancel;
      if (waiting > 0) {
        cancel.push_back(Item::item("Waiting Items", "cancelAllPendingItems:"));
      }
      if (inProgress > 0) {
        cancel.push_back(Item::item("In-Progress Items", "cancelAllProcessingItems:"));
      }
      if (waiting > 0 && inProgress > 0) {
        cancel.push_back(Item::separatorItem());
        cancel.push_back(Item::item("All", "cancelAllItems:"));
      }
      items.push_back(Item::withSubmenu("Cancel", "Cancel", std::move(cancel)));
    }
    if (endedEarly + completed > 0) {
      // Both lists are filled side by side so that Reprocess and Remove offer the same groups.
      // Only ended items are listed here; waiting and running ones are handled by Cancel.
      std::vector<Item> reprocess, remove;
      if (endedEarly > 0) {
        reprocess.push_back(Item::item("Canceled/Failed Items", "reprocessAllPrematurelyEndedItems:"));
        remove.push_back(Item::item("Canceled/Failed Items", "removePrematurelyEndedItems:"));
      }
      if (completed > 0) {
        reprocess.push_back(Item::item("Completed Items", "reprocessAllSuccessfulItems:"));
        remove.push_back(Item::item("Completed Items", "removeAllCompletedItems:"));
      }
      if (endedEarly > 0 && completed > 0) {
        reprocess.push_back(Item::separatorItem());
        reprocess.push_back(Item::item("All", "reprocessAllFinishedItems:"));
        remove.push_back(Item::separatorItem());
        remove.push_back(Item::item("All", "removeAllEndedItems:"));
      }
      items.push_back(Item::withSubmenu("Reprocess", "Reprocess", std::move(reprocess)));
      items.push_back(Item::withSubmenu("Remove", "Remove", std::move(remove)));
    }
    // Clear depends only on the queue having rows, whatever their statuses.
    items.push_back(Item::item("Clear", "cancelAndRemoveAllItems:"));
  }
  // An empty queue with no selection leaves the menu without items, and the table then shows none.
  return menu;
}

// Style 1 is what the row delegate passes for a selected row and gives light text; any other value
// gives dark text. The first colour is for the name column and the second for preset and status.
CT5ProcessingQueueRowColours CT5ProcessingQueueRowColoursForBackgroundStyle(int64_t style) {
  if (style == 1) {
    return {QColor::fromRgbF(1, 1, 1, 1), QColor::fromRgbF(0.85f, 0.85f, 0.85f, 1)};
  }
  return {QColor::fromRgbF(0, 0, 0, 0.85f), QColor::fromRgbF(0.4f, 0.4f, 0.4f, 1)};
}

namespace {

// Colours each cell by the row's background style, as the table's cells do.
class RowColourDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    // The base class fills in the option from the model first; setting the colours before this
    // call would let it overwrite them.
    QStyledItemDelegate::initStyleOption(option, index);
    const bool selected = option->state.testFlag(QStyle::State_Selected);
    const auto colours = CT5ProcessingQueueRowColoursForBackgroundStyle(selected ? 1 : 0);
    const QColor colour = index.column() == 0 ? colours.moniker : colours.presetAndStatus;
    // Qt styles draw unselected text with Text and selected text with HighlightedText, so both
    // roles get the colour and the row's own choice holds in either state.
    option->palette.setColor(QPalette::Text, colour);
    option->palette.setColor(QPalette::HighlightedText, colour);
  }
};

}  // namespace

// The items are exchanged between the two reset calls, so views never see a row count that
// disagrees with the data. A reset also makes the view's selection model drop the selection, so a
// caller that wants to keep it must restore it afterwards.
void CT5ProcessingQueueModel::setItems(std::vector<CT5QueueItemSnapshot> items) {
  beginResetModel();
  items_ = std::move(items);
  endResetModel();
}

int CT5ProcessingQueueModel::rowCount(const QModelIndex& parent) const {
  // A valid parent would be a cell, and cells have no children in a flat table, so both counts are
  // zero for it.
  return parent.isValid() ? 0 : int(items_.size());
}

int CT5ProcessingQueueModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant CT5ProcessingQueueModel::data(const QModelIndex& index, int role) const {
  // An index kept from before a shorter list arrived can point past the end; it gets an empty
  // value instead of an invalid read.
  if (!index.isValid() || size_t(index.row()) >= items_.size()) {
    return {};
  }
  const CT5QueueItemSnapshot& item = items_[size_t(index.row())];
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case 0:
        return QString::fromStdString(item.moniker);
      case 1:
        return QString::fromStdString(item.presetMoniker);
      case 2:
        // A status without interface text leaves the cell blank.
        return QString::fromStdString(CT5ConversionStatusToInterfaceText(item.status).value_or(""));
      default:
        return {};
    }
  }
  // The column is not tested, so the reason shows wherever the pointer rests on a failed row. A
  // reason of "disk full" reads "Failed: disk full"; without a reason there is no tooltip.
  if (role == Qt::ToolTipRole && item.status == kCT5StatusFailed && item.failureReason) {
    return QString::fromStdString("Failed: " + *item.failureReason);
  }
  if (role == Qt::DecorationRole && index.column() == 2 && CT5TranscodeStatusShowsCheckMark(item.status)) {
    return QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
  }
  return {};
}

QVariant CT5ProcessingQueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
    return {};
  }
  static const char* const titles[] = {"Name", "Preset", "Status"};
  // The range test comes before the array is read, so an out-of-range section gets an empty
  // header.
  return section >= 0 && section < 3 ? QVariant(titles[section]) : QVariant();
}

CT5ProcessingQueueTableView::CT5ProcessingQueueTableView(QWidget* parent)
    : QTableView(parent), model_(new CT5ProcessingQueueModel(this)) {
  setObjectName("tableProcessingQueue");
  // setModel also creates the selection model that selectedRowIndexes relies on, so it belongs in
  // the constructor.
  setModel(model_);
  // Selecting whole rows matters beyond looks: selectedRows reports only rows in which every
  // column is selected.
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->hide();
  // A view does not take ownership of its item delegate, so the table is made its parent to have
  // it deleted along with the table.
  setItemDelegate(new RowColourDelegate(this));
  setStyleSheet("QTableView { background: transparent; }");
}

// Qt does not promise the selected rows in table order, so they are sorted: picking row 4 and then
// row 1 gives {1, 4}. The details action depends on this to take the topmost row from the front.
CT5IndexSet CT5ProcessingQueueTableView::selectedRowIndexes() const {
  CT5IndexSet rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) {
    rows.push_back(uint64_t(index.row()));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Gives 0 up to the item count less one for the snapshot now in the model, and an empty set for an
// empty queue.
CT5IndexSet CT5ProcessingQueueTableView::allRows() const {
  CT5IndexSet rows;
  for (uint64_t row = 0; row < model_->items().size(); ++row) {
    rows.push_back(row);
  }
  return rows;
}

// Statuses are gathered from all rows, while the selection contributes only its size.
CT5MenuSpec CT5ProcessingQueueTableView::contextMenu() const {
  std::vector<int64_t> statuses;
  for (const auto& item : model_->items()) {
    statuses.push_back(item.status);
  }
  return CT5ProcessingQueueMenu(statuses, selectedRowIndexes().size());
}

void CT5ProcessingQueueTableView::contextMenuEvent(QContextMenuEvent* event) {
  const CT5MenuSpec spec = contextMenu();
  if (!spec.empty()) {
    QMenu* menu = CT5BuildMenu(spec, this, [this](const std::string& action, int) { performAction(action); });
    // popup returns at once, so the menu has to outlive this call and the action runs later. The
    // action methods read the selection when they run, not when the menu was opened.
    menu->popup(event->globalPos());
  }
  QTableView::contextMenuEvent(event);
}

void CT5ProcessingQueueTableView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Escape drops the selection and is accepted, so it does not travel on to a parent widget.
    // Without a selection the context menu offers its whole-queue form.
    clearSelection();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

// True means the name was known and its method was called, not that anything changed: the method
// may still find its receiver unset. An unknown name returns false and has no effect.
bool CT5ProcessingQueueTableView::performAction(const std::string& action) {
  using Action = void (CT5ProcessingQueueTableView::*)();
  // The table is static, so it is built on the first call only. It holds member pointers, not
  // bound objects, and can therefore serve every instance of the view.
  static const std::map<std::string, Action> actions = {
      {"showDetailsForSelectedItem:", &CT5ProcessingQueueTableView::showDetailsForSelectedItem},
      {"cancelSelectedItems:", &CT5ProcessingQueueTableView::cancelSelectedItems},
      {"removeSelectedItems:", &CT5ProcessingQueueTableView::removeSelectedItems},
      {"cancelAllPendingItems:", &CT5ProcessingQueueTableView::cancelAllPendingItems},
      {"cancelAllProcessingItems:", &CT5ProcessingQueueTableView::cancelAllProcessingItems},
      {"cancelAllItems:", &CT5ProcessingQueueTableView::cancelAllItems},
      {"cancelAndRemoveAllItems:", &CT5ProcessingQueueTableView::cancelAndRemoveAllItems},
      {"removeAllCompletedItems:", &CT5ProcessingQueueTableView::removeAllCompletedItems},
      {"removePrematurelyEndedItems:", &CT5ProcessingQueueTableView::removePrematurelyEndedItems},
      {"removeAllEndedItems:", &CT5ProcessingQueueTableView::removeAllEndedItems},
      {"forceProcessingOfSelectedWaitingItems:", &CT5ProcessingQueueTableView::forceProcessingOfSelectedWaitingItems},
      {"reprocessSelectedFinishedItems:", &CT5ProcessingQueueTableView::reprocessSelectedFinishedItems},
      {"reprocessSelectedSuccessfulItems:", &CT5ProcessingQueueTableView::reprocessSelectedSuccessfulItems},
      {"reprocessSelectedPrematurelyEndedItems:", &CT5ProcessingQueueTableView::reprocessSelectedPrematurelyEndedItems},
      {"reprocessAllFinishedItems:", &CT5ProcessingQueueTableView::reprocessAllFinishedItems},
      {"reprocessAllSuccessfulItems:", &CT5ProcessingQueueTableView::reprocessAllSuccessfulItems},
      {"reprocessAllPrematurelyEndedItems:", &CT5ProcessingQueueTableView::reprocessAllPrematurelyEndedItems},
      {"dummyMethod:", &CT5ProcessingQueueTableView::dummyMethod},
  };
  auto found = actions.find(action);
  if (found == actions.end()) {
    return false;
  }
  (this->*(found->second))();
  return true;
}

void CT5ProcessingQueueTableView::showDetailsForSelectedItem() {
  const CT5IndexSet rows = selectedRowIndexes();
  // The row is also checked against the current items, because it is used to build a model index
  // just below.
  if (delegate_ == nullptr || rows.empty() || rows.front() >= model_->items().size()) {
    return;
  }
  const int row = int(rows.front());
  // Only the topmost selected row is used. The rectangle is that of its name cell, in the
  // coordinates of the view's viewport, and the table goes along with it as the third argument.
  delegate_->showExpandedDetailsForTranscodeAtIndex(rows.front(), visualRect(model_->index(row, 0)), this);
}

void CT5ProcessingQueueTableView::cancelSelectedItems() {
  if (delegate_ != nullptr) {
    // The last argument separates this from removeSelectedItems, which makes the same call with
    // true. The selection is passed whole, without sorting out items that have already ended.
    delegate_->cancelTranscodesAtIndexes(selectedRowIndexes(), false);
  }
}

void CT5ProcessingQueueTableView::removeSelectedItems() {
  if (delegate_ != nullptr) {
    delegate_->cancelTranscodesAtIndexes(selectedRowIndexes(), true);
  }
}

void CT5ProcessingQueueTableView::cancelAllPendingItems() {
  if (delegate_ != nullptr) {
    // Names a status instead of rows, so the selection and the model's snapshot play no part in
    // what is cancelled.
    delegate_->cancelTranscodesWithAnyStatusInList({kCT5StatusReadyToProcess}, false);
  }
}

void CT5ProcessingQueueTableView::cancelAllProcessingItems() {
  if (delegate_ != nullptr) {
    delegate_->cancelTranscodesWithAnyStatusInList({kCT5StatusProcessing}, false);
  }
}

void CT5ProcessingQueueTableView::cancelAllItems() {
  if (delegate_ != nullptr) {
    delegate_->cancelTranscodesWithAnyStatusInList({kCT5StatusReadyToProcess, kCT5StatusProcessing}, false);
  }
}

void CT5ProcessingQueueTableView::cancelAndRemoveAllItems() {
  if (delegate_ != nullptr) {
    // Covers every row of the current snapshot, whether waiting, running or ended, and asks for
    // removal as well as cancelling.
    delegate_->cancelTranscodesAtIndexes(allRows(), true);
  }
}

void CT5ProcessingQueueTableView::removeAllCompletedItems() {
  if (delegate_ != nullptr) {
    // Removal by status has a call of its own with no cancel flag, as it is used here for ended
    // items only.
    delegate_->removeTranscodesWithStatusInList({kCT5StatusComplete});
  }
}

void CT5ProcessingQueueTableView::removePrematurelyEndedItems() {
  if (delegate_ != nullptr) {
    delegate_->removeTranscodesWithStatusInList({kCT5StatusCanceled, kCT5StatusFailed});
  }
}

void CT5ProcessingQueueTableView::removeAllEndedItems() {
  if (delegate_ != nullptr) {
    // Combines the lists of the two methods above, so waiting and running items stay in the queue.
    delegate_->removeTranscodesWithStatusInList({kCT5StatusComplete, kCT5StatusCanceled, kCT5StatusFailed});
  }
}

void CT5ProcessingQueueTableView::forceProcessingOfSelectedWaitingItems() {
  if (source_) {
    // Starting and reprocessing go to the source, not the delegate, so one group of actions can
    // work while the other has no receiver.
    source_->forceProcessingOfPendingTranscodesAtIndexes(selectedRowIndexes(), false);
  }
}

void CT5ProcessingQueueTableView::reprocessSelectedFinishedItems() {
  if (source_) {
    // The three methods for selected items pass the same row numbers and differ only in the source
    // method called; no status is checked here.
    source_->reprocessFinishedItemsAtIndexes(selectedRowIndexes());
  }
}

void CT5ProcessingQueueTableView::reprocessSelectedSuccessfulItems() {
  if (source_) {
    source_->reprocessSuccessfulItemsAtIndexes(selectedRowIndexes());
  }
}

void CT5ProcessingQueueTableView::reprocessSelectedPrematurelyEndedItems() {
  if (source_) {
    source_->reprocessPrematurelyFinishedItemsAtIndexes(selectedRowIndexes());
  }
}

void CT5ProcessingQueueTableView::reprocessAllFinishedItems() {
  if (source_) {
    // The methods for the whole queue reuse the source calls of the selected forms and swap in all
    // rows, so a change to one of those calls affects both menus.
    source_->reprocessFinishedItemsAtIndexes(allRows());
  }
}

void CT5ProcessingQueueTableView::reprocessAllSuccessfulItems() {
  if (source_) {
    source_->reprocessSuccessfulItemsAtIndexes(allRows());
  }
}

void CT5ProcessingQueueTableView::reprocessAllPrematurelyEndedItems() {
  if (source_) {
    // Waiting, running and completed rows are in this set too, since the table does no filtering
    // by status before the call.
    source_->reprocessPrematurelyFinishedItemsAtIndexes(allRows());
  }
}
