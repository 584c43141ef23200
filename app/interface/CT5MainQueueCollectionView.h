// The configuration queue grid: one tile per entry of the transcode
// manager's configuration list, the grid's own mouse selection rule, its
// context menus and the actions that begin, merge, unmerge and remove
// entries through the transcode manager.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QPixmap>
#include <QListView>
#include <QRect>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/interface/CT5InterfaceServices.h"
#include "app/interface/CT5MenuSpec.h"

class QMimeData;

class CT5MainQueueCollectionViewDelegate {
 public:
  virtual ~CT5MainQueueCollectionViewDelegate() = default;
  virtual void showExpandedDetailsForTranscode(uint64_t entry, const QRect& frame, QWidget* sender) = 0;
  virtual bool expandedDetailsIsVisible() = 0;
  virtual void closeExpandedDetails() = 0;
  // The drop rule; true when the paths went to analysis.
  virtual bool collectionViewAcceptDrop(const QMimeData& data) = 0;
};

// The selection after a click (or a drag) on the tiles `hit` (those whose
// frame holds the point): dragging, Shift and Command keep the selection,
// Command toggles the tiles hit, the others are added.
CT5IndexSet CT5MouseSelection(const CT5IndexSet& current, const CT5IndexSet& hit, bool dragging, bool shift,
                              bool command);

// The context menu for a grid of `tileCount` tiles with `selectedCount`
// selected, right-clicked on the entry `hit` (nothing when no tile is hit).
CT5MenuSpec CT5ConfigurationGridMenu(size_t tileCount, size_t selectedCount, const CT5ConfigurationItemSnapshot* hit);

// The tiles' model over a snapshot of the configuration list.
class CT5ConfigurationQueueModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  // Role of a tile's grouping-icon flag (a bool).
  static constexpr int kShowGroupingIconRole = Qt::UserRole + 1;

  void setItems(std::vector<CT5ConfigurationItemSnapshot> items);
  const std::vector<CT5ConfigurationItemSnapshot>& items() const { return items_; }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  Qt::DropActions supportedDropActions() const override { return Qt::CopyAction; }
  bool canDropMimeData(const QMimeData*, Qt::DropAction, int, int, const QModelIndex&) const override { return true; }

 private:
  std::vector<CT5ConfigurationItemSnapshot> items_;
  // Posters read once per path.
  mutable QHash<QString, QPixmap> posters_;
};

class CT5MainQueueCollectionView : public QListView {
 public:
  explicit CT5MainQueueCollectionView(QWidget* parent = nullptr);

  void setMainQueueCollectionViewDelegate(CT5MainQueueCollectionViewDelegate* delegate) { delegate_ = delegate; }
  CT5MainQueueCollectionViewDelegate* mainQueueCollecionViewDelegate() const { return delegate_; }
  void setTranscodeSource(std::shared_ptr<CT5TranscodeQueueSource> source) { source_ = std::move(source); }
  void setModalPresenter(std::shared_ptr<CT5ModalPresenter> presenter) { presenter_ = std::move(presenter); }
  CT5ConfigurationQueueModel* queueModel() const { return model_; }

  const std::vector<CT5ConfigurationItemSnapshot>& allTasks() const { return model_->items(); }
  CT5IndexSet selectionIndexes() const;
  void setSelectionIndexes(const CT5IndexSet& indexes);
  // The entries of the selected tiles, by index, in index order.
  CT5IndexSet selectedTranscodes() const;

  std::optional<uint64_t> transcodeWithCursorOnIt() const { return transcodeWithCursorOnIt_; }
  std::optional<QRect> frameForTaskWithCursorOnIt() const { return frameForTaskWithCursorOnIt_; }

  // The selection rule at a point of the grid.
  void selectQueueItemCorrespondingToMouseLocation(const QPoint& point, bool dragging, Qt::KeyboardModifiers modifiers);
  // Calls the block once: the first selected tile's entry and frame, or
  // nothing and nothing.
  void locateSelectedTranscodeAndItsFrame(
      const std::function<void(std::optional<uint64_t>, std::optional<QRect>)>& block) const;
  // Right-click at a point: updates the selection and the entry under the
  // pointer, answers the menu to show (empty for an empty grid).
  CT5MenuSpec contextMenuAtPoint(const QPoint& point);
  // Runs an action by name; `position` is the item's place in its own menu.
  bool performAction(const std::string& action, std::optional<int> position = std::nullopt);

  void showDetailsForSelectedItem();
  void addSelectionsToProcessingList();
  void addAllItemsToProcessingList();
  void selectAllItems();
  void removeSelectionsFromQueue();
  void clearCollectionView();
  void mergeSelectedTasksIntoSingleTask();
  void mergeAllItems();
  void mergeRelatedItems();
  void extractSelectedFileFromCurrentGroup(std::optional<int> menuPosition);
  void removeSelectedFileFromCurrentGroup(std::optional<int> menuPosition);
  void extractAllGroupFilesIntoSeperateTranscodeProcesses();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  CT5IndexSet tilesAt(const QPoint& point) const;
  CT5IndexSet allIndexes() const;

  CT5ConfigurationQueueModel* model_;
  CT5MainQueueCollectionViewDelegate* delegate_ = nullptr;
  std::shared_ptr<CT5TranscodeQueueSource> source_;
  std::shared_ptr<CT5ModalPresenter> presenter_;
  std::optional<uint64_t> transcodeWithCursorOnIt_;
  std::optional<QRect> frameForTaskWithCursorOnIt_;
};

inline constexpr const char* kCT5NoRelatedItemsTitle = "No Related Items";
inline constexpr const char* kCT5NoRelatedItemsMessage =
    "No related items could be found.  To force items together, select the items you wish to merge, right-click, "
    "and select \"Merge\".";
