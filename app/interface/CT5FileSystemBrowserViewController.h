// The file-system browser of the main window's left pane: two roots,
// "Favorites" (folders kept under "favoritesList") and "Devices" (the mounted
// volumes). Folders are read when their row opens and forgotten when it
// closes. The tree and its rules live in CT5FileSystemBrowserModel (no Qt).
#pragma once

#include <QColor>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/user_defaults.h"
#include "platform/system/volumes.h"

class QLabel;
class QMenu;
class QPushButton;

// One row of the browser: a root or a file-system item.
struct CT5BrowserEntry {
  std::string path;
  std::string moniker;
  bool isLeaf = false;
  bool root = false;
  std::string imageName;
  bool expanded = false;
  uint64_t numberOfChildren = 0;
  std::vector<std::shared_ptr<CT5BrowserEntry>> children;
  CT5BrowserEntry* parent = nullptr;
};
using CT5BrowserEntryRef = std::shared_ptr<CT5BrowserEntry>;

// Whether a mount is a device the user sees: a volume under /media,
// /run/media, /mnt or /Volumes, or another block-device mount outside the
// system's own folders. The root file system never is.
bool CT5MountIsUserDevice(const platform::MountEntry& mount);

class CT5FileSystemBrowserModel {
 public:
  using MountSource = std::function<std::vector<platform::MountEntry>()>;
  CT5FileSystemBrowserModel(std::shared_ptr<platform::UserDefaults> defaults, MountSource mounts = nullptr);

  // Favorites first, then Devices.
  const std::vector<CT5BrowserEntryRef>& outlineHierarchy() const noexcept { return roots_; }
  void loadOutlineHierarchy();
  void updateMountedDevices();
  CT5BrowserEntryRef favoritesRootEntry() const;
  CT5BrowserEntryRef devicesRootEntry() const;
  static CT5BrowserEntryRef browserEntryForItemAtPath(const std::string& path, const std::string& displayName,
                                                      bool isDir, bool includeHiddenChildren);

  void addDirectoryPathsToFavorites(const std::vector<std::string>& paths);
  void removeDirectoryPathsFromFavorites(const std::vector<std::string>& paths);

  // Root: records the state. Folder: reads its entries afresh / forgets them.
  void willExpand(CT5BrowserEntry& entry);
  void willCollapse(CT5BrowserEntry& entry);

  // The favourites among the rows that the delete keys remove.
  static std::vector<std::string> favoritePathsAmong(const std::vector<const CT5BrowserEntry*>& rows);
  // The paths a drag out of the browser carries; roots carry none.
  static std::vector<std::string> draggedPaths(const std::vector<const CT5BrowserEntry*>& rows);
  // The existing folders of a drop; a drop is taken when there is one.
  static std::vector<std::string> droppedFolders(const std::vector<std::string>& paths);

 private:
  std::shared_ptr<platform::UserDefaults> defaults_;
  MountSource mounts_;
  std::vector<CT5BrowserEntryRef> roots_;
};

// The Show/Hide text a root row's button takes under the pointer.
std::string CT5RootCellButtonText(const CT5BrowserEntry* entry);
// The background style a cell applies: on a row of the outline, emphasized
// (1) when the row is selected and normal (0) otherwise; off a row, the
// given one.
int64_t CT5BrowserCellBackgroundStyle(int64_t given, std::optional<bool> rowSelected);
// White text on the emphasized style, black at 0.85 opacity on any other.
struct CT5BrowserCellTextColour {
  double white = 0;
  double alpha = 0;
  bool operator==(const CT5BrowserCellTextColour&) const = default;
};
CT5BrowserCellTextColour CT5BrowserCellTextColourForStyle(int64_t style);

class CT5FileSystemBrowserRootTableCellView;
class CT5FileSystemBrowserRootTableCellViewDelegate {
 public:
  virtual ~CT5FileSystemBrowserRootTableCellViewDelegate() = default;
  virtual void expandViewForItem(CT5FileSystemBrowserRootTableCellView* cell) = 0;
  virtual void hideViewForItem(CT5FileSystemBrowserRootTableCellView* cell) = 0;
};

// The cell of a root row: its image and name across the whole row, and a
// Show/Hide button that appears while the pointer is over the cell.
class CT5FileSystemBrowserRootTableCellView : public QWidget {
 public:
  explicit CT5FileSystemBrowserRootTableCellView(QWidget* parent = nullptr);

  void setObjectValue(const CT5BrowserEntry* entry);
  const CT5BrowserEntry* objectValue() const noexcept { return entry_; }
  void setDelegate(CT5FileSystemBrowserRootTableCellViewDelegate* delegate) { delegate_ = delegate; }
  // Whether the cell's row is selected; nothing when it is not on a row.
  void setRowSelection(std::function<std::optional<bool>()> rowSelected) { rowSelected_ = std::move(rowSelected); }

  // Follows the pointer afresh over the cell's current bounds; the button hides.
  void addTrackingAreaToCell();
  void mouseEntered();
  void mouseExited();
  void showHidePressed();
  void setBackgroundStyle(int64_t style);

  bool displayShowHideButton() const noexcept { return displayShowHideButton_; }
  const std::string& buttonText() const noexcept { return buttonText_; }
  QLabel* textField() const noexcept { return text_; }
  QPushButton* showHideButton() const noexcept { return button_; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void setDisplayShowHideButton(bool display);
  void setButtonText(std::string text);

  const CT5BrowserEntry* entry_ = nullptr;
  CT5FileSystemBrowserRootTableCellViewDelegate* delegate_ = nullptr;
  std::function<std::optional<bool>()> rowSelected_;
  bool displayShowHideButton_ = false;
  std::string buttonText_ = "Hide";
  QLabel* image_ = nullptr;
  QLabel* text_ = nullptr;
  QPushButton* button_ = nullptr;
};

class CT5FileSystemBrowserViewController : public QTreeWidget, public CT5FileSystemBrowserRootTableCellViewDelegate {
 public:
  CT5FileSystemBrowserViewController(std::shared_ptr<CT5FileSystemBrowserModel> model,
                                     std::function<std::vector<std::string>()> folderChooser,
                                     QWidget* parent = nullptr);
  ~CT5FileSystemBrowserViewController() override;

  CT5FileSystemBrowserModel& model() { return *model_; }
  void loadOutlineHierarchy();
  void updateMountedDevices();
  void addFavoritesAction();
  // The entry a row shows.
  CT5BrowserEntry* entryForItem(QTreeWidgetItem* item) const;
  QTreeWidgetItem* itemForPath(const std::string& path) const;
  std::vector<const CT5BrowserEntry*> selectedEntries() const;
  QMimeData* mimeDataForSelection() const;
  // A drop: its existing folders become favourites; answers whether there was one.
  bool acceptDroppedPaths(const std::vector<std::string>& paths);
  // The cell of a root row (0 Favorites, 1 Devices); nullptr without one.
  CT5FileSystemBrowserRootTableCellView* rootCell(int root) const;
  // Opens or closes the row of a root cell; a cell not in the outline is ignored.
  void expandViewForItem(CT5FileSystemBrowserRootTableCellView* cell) override;
  void hideViewForItem(CT5FileSystemBrowserRootTableCellView* cell) override;
  // The outline's own menu, wherever a right-click lands.
  QMenu* menuForEvent(const QPoint& position) const;
  // The outline lets the pane behind it show through.
  static QColor backgroundColor();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
  void startDrag(Qt::DropActions actions) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void fill(QTreeWidgetItem* item, const CT5BrowserEntryRef& entry);
  void fillChildren(QTreeWidgetItem* item, CT5BrowserEntry& entry);
  void expandAllRootNodes();
  QTreeWidgetItem* rowOfCell(const CT5FileSystemBrowserRootTableCellView* cell) const;
  // Changes the favourites and rebuilds the outline.
  void changeFavorites(const std::function<void()>& change);
  // Every row's text colour follows whether the row is selected.
  void applyTextColours();

  std::shared_ptr<CT5FileSystemBrowserModel> model_;
  std::function<std::vector<std::string>()> folderChooser_;
  bool rebuilding_ = false;
  QMenu* menu_ = nullptr;
};
