// The member table of a merge or span group in the expanded details
// popover: one row per member in group order, reordered one place at a time
// or removed through a context menu. The popover is the data source and the
// delegate; the table hands it the chosen members.
#pragma once

#include <QTableWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/control/CT5TranscodeInterface.h"

class QMenu;

using CT5GroupMemberRef = std::shared_ptr<CT5TranscodeFileInterface>;
using CT5GroupMemberList = std::vector<CT5GroupMemberRef>;

class CT5ExpandedGroupTableCellViewDelegate {
 public:
  virtual ~CT5ExpandedGroupTableCellViewDelegate() = default;
  virtual void showExpandedDetailsForTranscodeTask(const std::shared_ptr<void>& task) = 0;
  virtual void shiftUpTasksInList(const CT5GroupMemberList& members) = 0;
  virtual void shiftDownTasksInList(const CT5GroupMemberList& members) = 0;
  virtual void removeTasksInList(const CT5GroupMemberList& members) = 0;
};

// What one member row shows.
struct CT5GroupMemberRow {
  std::string moniker;
  std::string format;
  std::string preset;
};

// "Move Up", "Move Down", "Remove": whether each is enabled for a table of
// `rowCount` rows with those rows selected.
struct CT5GroupMemberMenuState {
  bool moveUp = false;
  bool moveDown = false;
  bool remove = false;
};
CT5GroupMemberMenuState CT5GroupMemberMenuStateFor(size_t rowCount, const std::vector<size_t>& selectedRows);
// "%ld of %ld" with the 1-based row.
std::string CT5GroupMemberPositionText(size_t row, size_t rowCount);

class CT5ExpandedGroupTableView : public QTableWidget {
 public:
  // The source of the rows: the members in group order and what each shows.
  struct DataSource {
    std::function<CT5GroupMemberList()> members;
    std::function<CT5GroupMemberRow(const CT5GroupMemberRef&)> rowForMember;
  };
  explicit CT5ExpandedGroupTableView(QWidget* parent = nullptr);

  void setDataSource(DataSource source) { source_ = std::move(source); }
  // Held strongly, as the cells hold it.
  void setCellDelegate(std::shared_ptr<CT5ExpandedGroupTableCellViewDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  void reloadData();

  void moveSelectionsUp();
  void moveSelectionsDown();
  void removeSelections();
  // Adds the row to the selection and builds the context menu for it.
  std::unique_ptr<QMenu> contextMenuForRow(int row);
  std::vector<size_t> selectedRowNumbers() const;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void withChosenMembers(
      const std::function<void(CT5ExpandedGroupTableCellViewDelegate&, const CT5GroupMemberList&)>& conclude);

  DataSource source_;
  std::shared_ptr<CT5ExpandedGroupTableCellViewDelegate> delegate_;
  CT5GroupMemberList shown_;
};
