// The processing queue table: one row per item of the transcode manager's
// processing list (name, preset, status), a context menu built from the
// statuses present, and the queue operations it offers, sent to its
// delegate (the main window's right pane) or to the transcode manager.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QRect>
#include <QTableView>
#include <memory>
#include <string>
#include <vector>

#include "app/interface/CT5InterfaceServices.h"
#include "app/interface/CT5MenuSpec.h"

class CT5ProcessingQueueTableView;

class CT5ProcessingQueueTableViewDelegate {
 public:
  virtual ~CT5ProcessingQueueTableViewDelegate() = default;
  virtual void showExpandedDetailsForTranscodeAtIndex(uint64_t row, const QRect& frame, QWidget* sender) = 0;
  virtual void cancelTranscodesAtIndexes(const CT5IndexSet& indexes, bool removeAfterCancel) = 0;
  virtual void cancelTranscodesWithAnyStatusInList(const std::vector<int64_t>& statuses, bool removeAfterCancel) = 0;
  virtual void removeTranscodesWithStatusInList(const std::vector<int64_t>& statuses) = 0;
  virtual void removeTranscodesAtIndexes(const CT5IndexSet& indexes) = 0;
  // The items of those rows.
  virtual void removeTranscodes(const CT5IndexSet& rows) = 0;
};

// The context menu for a table whose rows have the given statuses (every
// row, selected or not) and whose selection has `selectedCount` rows.
CT5MenuSpec CT5ProcessingQueueMenu(const std::vector<int64_t>& rowStatuses, size_t selectedCount);

// Text colours of a row's three labels for a background style (1 the
// emphasised style of a selected row): the name, then preset and status.
struct CT5ProcessingQueueRowColours {
  QColor moniker;
  QColor presetAndStatus;
};
CT5ProcessingQueueRowColours CT5ProcessingQueueRowColoursForBackgroundStyle(int64_t style);

// Name, preset and status of each item of a snapshot of the processing list.
class CT5ProcessingQueueModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;
  void setItems(std::vector<CT5QueueItemSnapshot> items);
  const std::vector<CT5QueueItemSnapshot>& items() const { return items_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  std::vector<CT5QueueItemSnapshot> items_;
};

class CT5ProcessingQueueTableView : public QTableView {
 public:
  explicit CT5ProcessingQueueTableView(QWidget* parent = nullptr);

  void setProcessingQueueTableViewDelegate(CT5ProcessingQueueTableViewDelegate* delegate) { delegate_ = delegate; }
  CT5ProcessingQueueTableViewDelegate* processingQueueTableViewDelegate() const { return delegate_; }
  void setTranscodeSource(std::shared_ptr<CT5TranscodeQueueSource> source) { source_ = std::move(source); }
  CT5ProcessingQueueModel* queueModel() const { return model_; }

  CT5IndexSet selectedRowIndexes() const;
  // The menu a right-click would show now.
  CT5MenuSpec contextMenu() const;
  // Runs one of the table's actions by its name; false for an unknown name.
  bool performAction(const std::string& action);

  void showDetailsForSelectedItem();
  void cancelSelectedItems();
  void removeSelectedItems();
  void cancelAllPendingItems();
  void cancelAllProcessingItems();
  void cancelAllItems();
  void cancelAndRemoveAllItems();
  void removeAllCompletedItems();
  void removePrematurelyEndedItems();
  void removeAllEndedItems();
  void forceProcessingOfSelectedWaitingItems();
  void reprocessSelectedFinishedItems();
  void reprocessSelectedSuccessfulItems();
  void reprocessSelectedPrematurelyEndedItems();
  void reprocessAllFinishedItems();
  void reprocessAllSuccessfulItems();
  void reprocessAllPrematurelyEndedItems();
  void dummyMethod() {}

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  CT5IndexSet allRows() const;

  CT5ProcessingQueueModel* model_;
  CT5ProcessingQueueTableViewDelegate* delegate_ = nullptr;
  std::shared_ptr<CT5TranscodeQueueSource> source_;
};
