// The file-system browser of the main window's left pane: two roots,
// "Favorites" (folders kept under "favoritesList") and "Devices" (the mounted
// volumes). Folders are read when their row opens and forgotten when it
// closes. The tree and its rules live in CT5FileSystemBrowserModel (no Qt).
#pragma once

#include <QTreeWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/user_defaults.h"
#include "platform/system/volumes.h"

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

class CT5FileSystemBrowserViewController : public QTreeWidget {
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

 protected:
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

  std::shared_ptr<CT5FileSystemBrowserModel> model_;
  std::function<std::vector<std::string>()> folderChooser_;
  bool rebuilding_ = false;
};
