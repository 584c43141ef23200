/*
 * Shows the members of a group as table rows and lets the user move or remove the selected ones
 * from a context menu. reloadData takes the member list from the callbacks in source_ and keeps it
 * in shown_, which row numbers index until the next reload. An action turns the selected rows into
 * members, hands them to the delegate and reloads, which also clears the selection.
 */
#include "app/interface/CT5ExpandedGroupTableView.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <algorithm>
#include <set>

CT5GroupMemberMenuState CT5GroupMemberMenuStateFor(size_t rowCount, const std::vector<size_t>& selectedRows) {
  // The set merges repeated rows, so the member count below is not thrown off by duplicates.
  const std::set<size_t> selected(selectedRows.begin(), selectedRows.end());
  CT5GroupMemberMenuState state;
  state.moveUp = !selected.count(0);
  // Zero rows are tested first, because rowCount - 1 would wrap around to a huge unsigned number.
  state.moveDown = rowCount == 0 || !selected.count(rowCount - 1);
  // A group keeps at least two members.
  state.remove = rowCount >= selected.size() + 2;
  return state;
}

// Rows count from 0 and the text from 1: row 0 of 3 reads "1 of 3".
std::string CT5GroupMemberPositionText(size_t row, size_t rowCount) {
  return std::to_string(row + 1) + " of " + std::to_string(rowCount);
}

CT5ExpandedGroupTableView::CT5ExpandedGroupTableView(QWidget* parent) : QTableWidget(0, 4, parent) {
  setObjectName("CT5ExpandedGroupTableView");
  setHorizontalHeaderLabels({"Name", "Position", "Format", "Preset"});
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->hide();
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

void CT5ExpandedGroupTableView::reloadData() {
  shown_ = source_.members ? source_.members() : CT5GroupMemberList{};
  // Old row numbers could point at other members after the reload, so no selection is carried
  // over.
  clearSelection();
  setRowCount(static_cast<int>(shown_.size()));
  for (size_t row = 0; row < shown_.size(); ++row) {
    const CT5GroupMemberRow text = source_.rowForMember ? source_.rowForMember(shown_[row]) : CT5GroupMemberRow{};
    const int r = static_cast<int>(row);
    // The table takes ownership of each item and deletes the one it replaces.
    setItem(r, 0, new QTableWidgetItem(QString::fromStdString(text.moniker)));
    setItem(r, 1, new QTableWidgetItem(QString::fromStdString(CT5GroupMemberPositionText(row, shown_.size()))));
    setItem(r, 2, new QTableWidgetItem(QString::fromStdString(text.format)));
    setItem(r, 3, new QTableWidgetItem(QString::fromStdString(text.preset)));
  }
}

std::vector<size_t> CT5ExpandedGroupTableView::selectedRowNumbers() const {
  std::vector<size_t> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) rows.push_back(static_cast<size_t>(index.row()));
  // Qt promises no order for selected rows; sorting hands members to the delegate from top to
  // bottom.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Shared path of the three actions. Null members are left out, and with no delegate or nobody
// chosen it ends without a reload, so the selection stays.
void CT5ExpandedGroupTableView::withChosenMembers(
    const std::function<void(CT5ExpandedGroupTableCellViewDelegate&, const CT5GroupMemberList&)>& conclude) {
  CT5GroupMemberList members;
  for (size_t row : selectedRowNumbers()) {
    if (row < shown_.size() && shown_[row]) members.push_back(shown_[row]);
  }
  if (!delegate_ || members.empty()) return;
  conclude(*delegate_, members);
  reloadData();
}

void CT5ExpandedGroupTableView::moveSelectionsUp() {
  withChosenMembers([](auto& delegate, const auto& members) { delegate.shiftUpTasksInList(members); });
}

void CT5ExpandedGroupTableView::moveSelectionsDown() {
  withChosenMembers([](auto& delegate, const auto& members) { delegate.shiftDownTasksInList(members); });
}

void CT5ExpandedGroupTableView::removeSelections() {
  withChosenMembers([](auto& delegate, const auto& members) { delegate.removeTasksInList(members); });
}

// The caller owns the menu. Its entries are enabled for the selection at this moment, so the
// clicked row has to be added first.
std::unique_ptr<QMenu> CT5ExpandedGroupTableView::contextMenuForRow(int row) {
  // A right-click extends the selection, it never replaces it.
  if (row >= 0 && row < rowCount()) {
    selectionModel()->select(model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  const CT5GroupMemberMenuState state =
      CT5GroupMemberMenuStateFor(static_cast<size_t>(rowCount()), selectedRowNumbers());
  auto menu = std::make_unique<QMenu>("Menu");
  menu->addAction("Move Up", this, [this] { moveSelectionsUp(); })->setEnabled(state.moveUp);
  menu->addAction("Move Down", this, [this] { moveSelectionsDown(); })->setEnabled(state.moveDown);
  menu->addAction("Remove", this, [this] { removeSelections(); })->setEnabled(state.remove);
  return menu;
}

void CT5ExpandedGroupTableView::contextMenuEvent(QContextMenuEvent* event) {
  const int row = rowAt(event->pos().y());
  if (row < 0) return;  // a click on no row shows no menu
  auto menu = contextMenuForRow(row);
  // exec returns only once the menu is closed, so the local pointer keeps it alive long enough.
  menu->exec(event->globalPos());
}

void CT5ExpandedGroupTableView::keyPressEvent(QKeyEvent* event) {
  // Escape clears the selection and still reaches the base class.
  if (event->key() == Qt::Key_Escape) clearSelection();
  QTableWidget::keyPressEvent(event);
}
