/*
 * Shows favourite folders and mounted volumes as a two-root outline, and saves changes to the
 * favourites that come from the menu, a drop or the delete keys. The model builds a tree of shared
 * entries, and the rows keep raw pointers to them, so rows have to be cleared or refilled whenever
 * the model replaces entries. Opening or closing a row goes from the tree's signal to the model,
 * which reads or drops the children, and then back into rows. While rows are being replaced,
 * rebuilding_ silences those signal handlers. A root cell's button reaches the same signals
 * through its delegate.
 */
#include "app/interface/CT5FileSystemBrowserViewController.h"
#include "app/interface/CT5SmallViews.h"

#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStyle>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <set>
#include <strings.h>

#include "app/control/CT5Preferences.h"
#include "platform/foundation/notification_center.h"
#include "platform/system/disk_arbitration.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

// Keys in the user defaults. The list holds dictionaries read through "path" and "moniker"; the
// other two are flags giving a root's initial expanded state.
constexpr const char* kFavoritesListKey = "favoritesList";
constexpr const char* kFavoritesIsExpandedKey = "favoritesIsExpanded";
constexpr const char* kDevicesIsExpandedKey = "devicesIsExpanded";

// Where desktops mount removable and network volumes.
constexpr const char* kVolumeFolders[] = {"/media/", "/run/media/", "/mnt/", "/Volumes/"};
// System folders whose mounts are not the user's devices.
constexpr const char* kSystemFolders[] = {"/boot", "/efi", "/snap", "/proc", "/sys", "/dev",
                                          "/run",  "/var", "/usr",  "/tmp",  "/opt", "/srv"};

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// The added slash keeps the match on whole path components: "/var/lib" is in "/var", but
// "/variety" is not.
bool InFolder(const std::string& path, const std::string& folder) {
  return path == folder || StartsWith(path, folder + "/");
}

// Counts direct children without descending. A folder that cannot be opened counts as 0, and an
// error midway returns the count reached so far, so callers get a number and no error.
uint64_t CountVisibleEntries(const std::string& folder, bool includeHidden) {
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return 0;
  uint64_t count = 0;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (includeHidden || it->path().filename().string().rfind('.', 0) != 0) ++count;
  }
  return count;
}

}  // namespace

// The order of the tests matters. Volume folders come first, so "/run/media/me/disk" is accepted
// although "/run" is a system folder, and a network share under "/mnt/" is accepted although its
// device is not under "/dev/". For other mount points the device test comes next, then the system
// folders are ruled out.
bool CT5MountIsUserDevice(const platform::MountEntry& mount) {
  const std::string& point = mount.mountPoint;
  if (point.empty() || point == "/") return false;
  for (const char* folder : kVolumeFolders) {
    // The size test demands a name after the prefix, so a mount point of just "/media/" does not
    // match here.
    if (StartsWith(point, folder) && point.size() > std::string(folder).size()) return true;
  }
  if (!StartsWith(mount.device, "/dev/")) return false;
  for (const char* folder : kSystemFolders) {
    if (InFolder(point, folder)) return false;
  }
  return true;
}

// Without a mount source the model asks the platform for the mounted file systems; passing one
// replaces that list. The hierarchy is loaded here, so both roots exist as soon as the model does.
CT5FileSystemBrowserModel::CT5FileSystemBrowserModel(std::shared_ptr<platform::UserDefaults> defaults,
                                                     MountSource mounts)
    : defaults_(std::move(defaults)),
      mounts_(mounts ? std::move(mounts) : MountSource([] { return platform::MountedFileSystems(); })) {
  loadOutlineHierarchy();
}

CT5BrowserEntryRef CT5FileSystemBrowserModel::browserEntryForItemAtPath(const std::string& path,
                                                                        const std::string& displayName, bool isDir,
                                                                        bool includeHiddenChildren) {
  auto entry = std::make_shared<CT5BrowserEntry>();
  entry->path = path;
  entry->moniker = !displayName.empty() ? displayName : fs::path(path).filename().string();
  // A path such as "/" or one ending in a slash has an empty filename, so the whole path becomes
  // the name and the row is not blank.
  if (entry->moniker.empty()) entry->moniker = path;
  entry->isLeaf = !isDir;
  // This reads the folder once just for the count, which later decides whether the row can be
  // opened. The children themselves stay unread until willExpand.
  if (isDir) entry->numberOfChildren = CountVisibleEntries(path, includeHiddenChildren);
  return entry;
}

CT5BrowserEntryRef CT5FileSystemBrowserModel::favoritesRootEntry() const {
  auto root = std::make_shared<CT5BrowserEntry>();
  root->moniker = "Favorites";
  root->root = true;
  root->imageName = "Favorites";
  root->expanded = defaults_->boolForKey(kFavoritesIsExpandedKey);
  platform::Array favorites = defaults_->arrayForKey(kFavoritesListKey);
  // The boot drive entry stands in for an empty list. It is only shown, not written back to the
  // defaults.
  if (favorites.empty()) favorites = {Value(CT5Preferences::bootDriveFavoritesEntry())};
  for (const Value& favorite : favorites) {
    const platform::Dictionary* dictionary = favorite.ifDictionary();
    if (!dictionary || dictionary->stringForKey("path").empty()) continue;
    auto entry =
        browserEntryForItemAtPath(dictionary->stringForKey("path"), dictionary->stringForKey("moniker"), true, false);
    // The parent link is a raw pointer because the root owns its children; a shared pointer back
    // would make a cycle that is not freed. The link holds only while the root lives.
    entry->parent = root.get();
    root->children.push_back(std::move(entry));
  }
  root->numberOfChildren = root->children.size();
  return root;
}

CT5BrowserEntryRef CT5FileSystemBrowserModel::devicesRootEntry() const {
  auto root = std::make_shared<CT5BrowserEntry>();
  root->moniker = "Devices";
  root->root = true;
  root->imageName = "devices5-1";
  root->expanded = defaults_->boolForKey(kDevicesIsExpandedKey);
  std::set<std::string> seen;
  for (const auto& mount : mounts_()) {
    // insert() reports false for a mount point already seen, so when two mounts share one, the
    // first listed makes the row.
    if (!CT5MountIsUserDevice(mount) || !seen.insert(mount.mountPoint).second) continue;
    auto entry = browserEntryForItemAtPath(mount.mountPoint, "", true, false);
    entry->parent = root.get();
    root->children.push_back(std::move(entry));
  }
  root->numberOfChildren = root->children.size();
  return root;
}

void CT5FileSystemBrowserModel::loadOutlineHierarchy() { roots_ = {favoritesRootEntry(), devicesRootEntry()}; }

// Swaps the children of the existing Devices root and keeps the root object, since its row and
// cell point at it and it carries the expanded state.
void CT5FileSystemBrowserModel::updateMountedDevices() {
  if (roots_.size() < 2) return;
  auto devices = devicesRootEntry();
  // The children were built under a temporary root that dies when this method returns, so their
  // parent links must move to the lasting one.
  for (auto& child : devices->children) child->parent = roots_[1].get();
  roots_[1]->children = std::move(devices->children);
  roots_[1]->numberOfChildren = devices->numberOfChildren;
}

// Appends the folders that are not stored yet, saves the list and rebuilds both roots. The rebuild
// replaces the old entries, so pointers to them must be gone before the call; the view's
// changeFavorites sees to that.
void CT5FileSystemBrowserModel::addDirectoryPathsToFavorites(const std::vector<std::string>& paths) {
  platform::Array list = defaults_->arrayForKey(kFavoritesListKey);
  std::set<std::string> stored;
  for (const Value& favorite : list) {
    if (const platform::Dictionary* dictionary = favorite.ifDictionary())
      stored.insert(dictionary->stringForKey("path"));
  }
  for (const auto& path : paths) {
    if (stored.count(path)) continue;
    // The display name is the stem, which drops the last extension: "/data/photos.2020" is stored
    // under the name "photos".
    list.push_back(
        Value(CT5Preferences::fileBrowserFavoritesEntryWithDisplayName(fs::path(path).stem().string(), path)));
  }
  defaults_->setArray(list, kFavoritesListKey);
  defaults_->synchronize();
  loadOutlineHierarchy();
}

// Writes back the list without the given paths. Items that are not dictionaries or lack a path are
// dropped as well. If nothing is kept, the rebuild shows the boot drive entry again.
void CT5FileSystemBrowserModel::removeDirectoryPathsFromFavorites(const std::vector<std::string>& paths) {
  const std::set<std::string> removed(paths.begin(), paths.end());
  platform::Array kept;
  for (const Value& favorite : defaults_->arrayForKey(kFavoritesListKey)) {
    const platform::Dictionary* dictionary = favorite.ifDictionary();
    if (!dictionary || !dictionary->find("path")) continue;
    if (!removed.count(dictionary->stringForKey("path"))) kept.push_back(favorite);
  }
  defaults_->setArray(kept, kFavoritesListKey);
  defaults_->synchronize();
  loadOutlineHierarchy();
}

// A root's children are already loaded, so only its flag changes. A folder is listed again at each
// opening, which picks up changes on disk. An unreadable folder ends up with no children and a
// count of 0.
void CT5FileSystemBrowserModel::willExpand(CT5BrowserEntry& entry) {
  if (entry.root) {
    entry.expanded = true;
    return;
  }
  std::vector<CT5BrowserEntryRef> children;
  std::error_code error;
  fs::directory_iterator it(entry.path, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind('.', 0) == 0) continue;
    const std::string path = (fs::path(entry.path) / name).string();
    std::error_code statError;
    // status() follows links, so a link to a folder becomes a row that can open, and a link whose
    // target is gone is skipped.
    const auto status = fs::status(path, statError);
    if (statError || !fs::exists(status)) continue;  // vanished since the listing
    auto child = browserEntryForItemAtPath(path, "", fs::is_directory(status), false);
    child->parent = &entry;
    children.push_back(std::move(child));
  }
  entry.numberOfChildren = children.size();
  // Replacing the list releases the former children, so the caller has to refill the rows beneath
  // this entry straight after.
  entry.children = std::move(children);
}

void CT5FileSystemBrowserModel::willCollapse(CT5BrowserEntry& entry) {
  if (entry.root) {
    entry.expanded = false;
    return;
  }
  // numberOfChildren keeps its value, so the closed folder still counts as one that can be opened.
  entry.children.clear();
}

// Takes only direct children of the Favorites root. A subfolder opened beneath a favourite has
// that favourite as its parent, so it is left out, as are devices and the roots. The results are
// copies and outlive the entries.
std::vector<std::string> CT5FileSystemBrowserModel::favoritePathsAmong(
    const std::vector<const CT5BrowserEntry*>& rows) {
  std::vector<std::string> paths;
  for (const CT5BrowserEntry* row : rows) {
    const CT5BrowserEntry* parent = row ? row->parent : nullptr;
    if (parent && parent->root && ::strcasecmp(parent->imageName.c_str(), "favorites") == 0 && !row->path.empty()) {
      paths.push_back(row->path);
    }
  }
  return paths;
}

std::vector<std::string> CT5FileSystemBrowserModel::draggedPaths(const std::vector<const CT5BrowserEntry*>& rows) {
  std::vector<std::string> paths;
  for (const CT5BrowserEntry* row : rows) {
    if (row && !row->root && !row->path.empty()) paths.push_back(row->path);
  }
  return paths;
}

std::vector<std::string> CT5FileSystemBrowserModel::droppedFolders(const std::vector<std::string>& paths) {
  std::vector<std::string> folders;
  for (const auto& path : paths) {
    std::error_code error;
    // With an error code, is_directory answers false for a missing or unreadable path instead of
    // throwing, so such paths and plain files are simply left out.
    if (fs::is_directory(path, error)) folders.push_back(path);
  }
  return folders;
}

std::string CT5RootCellButtonText(const CT5BrowserEntry* entry) { return entry && entry->expanded ? "Hide" : "Show"; }

int64_t CT5BrowserCellBackgroundStyle(int64_t given, std::optional<bool> rowSelected) {
  if (!rowSelected) return given;
  return *rowSelected ? 1 : 0;
}

CT5BrowserCellTextColour CT5BrowserCellTextColourForStyle(int64_t style) {
  if (style == 1) return {1.0, 1.0};
  return {0.0, 0.85};
}

// ---- view ----

namespace {
// Item data role under which a row keeps the address of its entry. The address owns nothing; the
// model's tree keeps the entry alive.
constexpr int kEntryRole = Qt::UserRole + 1;

QColor TextColour(int64_t style) {
  const CT5BrowserCellTextColour colour = CT5BrowserCellTextColourForStyle(style);
  return QColor::fromRgbF(static_cast<float>(colour.white), static_cast<float>(colour.white),
                          static_cast<float>(colour.white), static_cast<float>(colour.alpha));
}

// The two root names must match the imageName values the model sets, case included. Other rows get
// the system's icon for their path, from a provider made on first use and then shared.
QIcon ImageForEntry(const CT5BrowserEntry& entry, const QStyle* style) {
  if (entry.imageName == "Favorites") return style->standardIcon(QStyle::SP_DirHomeIcon);
  if (entry.imageName == "devices5-1") return style->standardIcon(QStyle::SP_DriveHDIcon);
  if (entry.path.empty()) return {};
  static const QFileIconProvider provider;
  return provider.icon(QFileInfo(QString::fromStdString(entry.path)));
}
}  // namespace

CT5FileSystemBrowserRootTableCellView::CT5FileSystemBrowserRootTableCellView(QWidget* parent) : QWidget(parent) {
  setObjectName("rootTableCell");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 0, 4, 0);
  image_ = new QLabel(this);
  text_ = new QLabel(this);
  QFont bold = text_->font();
  bold.setBold(true);
  text_->setFont(bold);
  button_ = new QPushButton(QString::fromStdString(buttonText_), this);
  button_->setFlat(true);
  // Without focus the button leaves the keyboard with the outline when clicked.
  button_->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(image_);
  // The stretch of 1 gives spare width to the name and so pushes the button to the right edge.
  layout->addWidget(text_, 1);
  layout->addWidget(button_);
  connect(button_, &QPushButton::clicked, this, [this] { showHidePressed(); });
  setDisplayShowHideButton(false);
}

// Keeps the pointer, not a copy, so the entry must outlive its use by the cell. A null entry
// clears the text and the image.
void CT5FileSystemBrowserRootTableCellView::setObjectValue(const CT5BrowserEntry* entry) {
  entry_ = entry;
  text_->setText(entry ? QString::fromStdString(entry->moniker) : QString());
  const QIcon icon = entry ? ImageForEntry(*entry, style()) : QIcon();
  image_->setPixmap(icon.pixmap(16, 16));
}

void CT5FileSystemBrowserRootTableCellView::addTrackingAreaToCell() {
  // Qt follows the pointer over the whole widget, whatever its size now.
  setAttribute(Qt::WA_Hover, true);
  setMouseTracking(true);
  setDisplayShowHideButton(false);
}

void CT5FileSystemBrowserRootTableCellView::mouseEntered() {
  // The row can also open or close without the button, so the text is taken afresh from the entry
  // before the button appears.
  if (entry_) setButtonText(CT5RootCellButtonText(entry_));
  setDisplayShowHideButton(true);
}

void CT5FileSystemBrowserRootTableCellView::mouseExited() { setDisplayShowHideButton(false); }

// The button's text decides the action. With "Hide" showing, a click collapses the row through the
// delegate, the tree's signal sets the entry's expanded flag to false, and the text becomes "Show"
// for the next click.
void CT5FileSystemBrowserRootTableCellView::showHidePressed() {
  if (!delegate_) return;
  if (::strcasecmp(buttonText_.c_str(), "hide") == 0) {
    delegate_->hideViewForItem(this);
    setButtonText("Show");
  } else {
    delegate_->expandViewForItem(this);
    setButtonText("Hide");
  }
}

// The given style counts only when no row selection is known. For a cell in the outline, a
// selected row turns a given 0 into 1, so the name and the button become white.
void CT5FileSystemBrowserRootTableCellView::setBackgroundStyle(int64_t style) {
  const int64_t applied = CT5BrowserCellBackgroundStyle(style, rowSelected_ ? rowSelected_() : std::nullopt);
  QPalette palette = text_->palette();
  palette.setColor(QPalette::WindowText, TextColour(applied));
  text_->setPalette(palette);
  button_->setPalette(palette);
}

void CT5FileSystemBrowserRootTableCellView::enterEvent(QEnterEvent* event) {
  mouseEntered();
  QWidget::enterEvent(event);
}

void CT5FileSystemBrowserRootTableCellView::leaveEvent(QEvent* event) {
  mouseExited();
  QWidget::leaveEvent(event);
}

void CT5FileSystemBrowserRootTableCellView::setDisplayShowHideButton(bool display) {
  displayShowHideButton_ = display;
  // The button keeps its place so the name does not move under the pointer.
  QSizePolicy policy = button_->sizePolicy();
  policy.setRetainSizeWhenHidden(true);
  button_->setSizePolicy(policy);
  button_->setVisible(display);
}

void CT5FileSystemBrowserRootTableCellView::setButtonText(std::string text) {
  buttonText_ = std::move(text);
  button_->setText(QString::fromStdString(buttonText_));
}

CT5FileSystemBrowserViewController::CT5FileSystemBrowserViewController(
    std::shared_ptr<CT5FileSystemBrowserModel> model, std::function<std::vector<std::string>()> folderChooser,
    QWidget* parent)
    : QTreeWidget(parent), model_(std::move(model)), folderChooser_(std::move(folderChooser)) {
  setObjectName("CT5FileSystemBrowserViewController");
  setHeaderHidden(true);
  setColumnCount(1);
  // The roots show no disclosure triangle and span the row from its left
  // edge; they open and close through their Show/Hide buttons.
  setRootIsDecorated(false);
  header()->setStretchLastSection(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragEnabled(true);
  setAcceptDrops(true);
  setDropIndicatorShown(false);
  // A clear background: the rows draw over the pane behind the outline.
  setFrameShape(QFrame::NoFrame);
  QPalette clear = palette();
  for (QPalette::ColorRole role : {QPalette::Base, QPalette::Window}) clear.setColor(role, backgroundColor());
  setPalette(clear);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  menu_ = new QMenu(this);
  menu_->addAction("Add Folder to Favorites…", this, [this] { addFavoritesAction(); });
  // The model must read the folder before the rows are filled from it. Roots skip the filling
  // because their rows exist already. The guard ignores signals sent while rows are being
  // replaced.
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    CT5BrowserEntry* entry = entryForItem(item);
    if (rebuilding_ || !entry) return;
    model_->willExpand(*entry);
    if (!entry->root) fillChildren(item, *entry);
  });
  // willCollapse empties the folder's children, and the fill then deletes the rows that pointed at
  // them; nothing may read those rows in between.
  connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
    CT5BrowserEntry* entry = entryForItem(item);
    if (rebuilding_ || !entry) return;
    model_->willCollapse(*entry);
    if (!entry->root) fillChildren(item, *entry);
  });
  connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { applyTextColours(); });
  connect(header(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
    if (column != 0) return;
    for (int root = 0; root < topLevelItemCount(); ++root) {
      if (auto* cell = rootCell(root)) cell->addTrackingAreaToCell();
    }
  });
  // The last argument posts the work to this view's event loop, so the outline changes on the
  // view's own thread whichever thread announces the mounts.
  platform::NotificationCenter::defaultCenter()->addObserver(
      this, [this](const platform::Notification&) { updateMountedDevices(); },
      platform::kDiskArbiterMountsChangedNotification, nullptr,
      [this](std::function<void()> work) { QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection); });
  loadOutlineHierarchy();
}

CT5FileSystemBrowserViewController::~CT5FileSystemBrowserViewController() {
  // The observer's callback captures this view, so it has to be removed before the view is gone.
  platform::NotificationCenter::defaultCenter()->removeObserver(this);
}

// A missing item, or one with no address stored yet, gives nullptr, which callers must expect.
CT5BrowserEntry* CT5FileSystemBrowserViewController::entryForItem(QTreeWidgetItem* item) const {
  return item ? reinterpret_cast<CT5BrowserEntry*>(item->data(0, kEntryRole).value<quintptr>()) : nullptr;
}

void CT5FileSystemBrowserViewController::fill(QTreeWidgetItem* item, const CT5BrowserEntryRef& entry) {
  // A root's name shows in its cell; other rows show theirs in the item.
  if (!entry->root) {
    item->setText(0, QString::fromStdString(entry->moniker));
    item->setIcon(0, ImageForEntry(*entry, style()));
    item->setForeground(0, TextColour(0));
  }
  item->setData(0, kEntryRole, QVariant::fromValue(reinterpret_cast<quintptr>(entry.get())));
  item->setToolTip(0, QString::fromStdString(entry->path));
  // A root can open even when empty. A folder needs at least one counted entry, so one holding
  // nothing but dot files gets no indicator.
  const bool expandable = !entry->isLeaf && (entry->root || entry->numberOfChildren > 0);
  item->setChildIndicatorPolicy(expandable ? QTreeWidgetItem::ShowIndicator
                                           : QTreeWidgetItem::DontShowIndicatorWhenChildless);
  if (entry->root) item->setFlags(item->flags() & ~Qt::ItemIsDragEnabled);
}

// Deletes the rows under the item and makes new ones from the entry's children, one level deep.
// The new rows start closed, whatever was open before.
void CT5FileSystemBrowserViewController::fillChildren(QTreeWidgetItem* item, CT5BrowserEntry& entry) {
  // The earlier value is restored at the end because loadOutlineHierarchy calls this with the flag
  // already set; clearing it here would let signals through halfway in its rebuild.
  const bool wasRebuilding = rebuilding_;
  rebuilding_ = true;
  qDeleteAll(item->takeChildren());
  for (const auto& child : entry.children) {
    auto* childItem = new QTreeWidgetItem(item);
    fill(childItem, child);
  }
  rebuilding_ = wasRebuilding;
}

void CT5FileSystemBrowserViewController::loadOutlineHierarchy() {
  rebuilding_ = true;
  // Rows go before the model reloads, since the reload frees the entries they point at.
  clear();
  model_->loadOutlineHierarchy();
  for (const auto& root : model_->outlineHierarchy()) {
    auto* item = new QTreeWidgetItem(this);
    fill(item, root);
    fillChildren(item, *root);
    item->setFirstColumnSpanned(true);
    auto* cell = new CT5FileSystemBrowserRootTableCellView(this);
    cell->setObjectValue(root.get());
    cell->setDelegate(this);
    cell->setRowSelection([item] { return std::optional<bool>(item->isSelected()); });
    cell->addTrackingAreaToCell();
    cell->setBackgroundStyle(0);
    // The tree takes ownership of the cell here, and clearing the outline later removes it along
    // with its row.
    setItemWidget(item, 0, cell);
  }
  // The flag must be down before the queued expansion runs, or the expand handler would return
  // early and the model would not record the roots as open.
  rebuilding_ = false;
  // Both roots open again once the outline holds the new tree.
  QMetaObject::invokeMethod(
      this, [this] { expandAllRootNodes(); }, Qt::QueuedConnection);
}

CT5FileSystemBrowserRootTableCellView* CT5FileSystemBrowserViewController::rootCell(int root) const {
  QTreeWidgetItem* item = root >= 0 && root < topLevelItemCount() ? topLevelItem(root) : nullptr;
  return item ? dynamic_cast<CT5FileSystemBrowserRootTableCellView*>(itemWidget(item, 0)) : nullptr;
}

// Finds the row by comparing cell pointers, so a cell left from an earlier outline matches nothing
// and its request has no effect.
QTreeWidgetItem* CT5FileSystemBrowserViewController::rowOfCell(
    const CT5FileSystemBrowserRootTableCellView* cell) const {
  for (int root = 0; root < topLevelItemCount(); ++root) {
    if (rootCell(root) == cell) return topLevelItem(root);
  }
  return nullptr;
}

void CT5FileSystemBrowserViewController::expandViewForItem(CT5FileSystemBrowserRootTableCellView* cell) {
  if (QTreeWidgetItem* row = rowOfCell(cell)) row->setExpanded(true);
}

void CT5FileSystemBrowserViewController::hideViewForItem(CT5FileSystemBrowserRootTableCellView* cell) {
  if (QTreeWidgetItem* row = rowOfCell(cell)) row->setExpanded(false);
}

QMenu* CT5FileSystemBrowserViewController::menuForEvent(const QPoint&) const { return menu_; }

QColor CT5FileSystemBrowserViewController::backgroundColor() { return QColor(Qt::transparent); }

void CT5FileSystemBrowserViewController::contextMenuEvent(QContextMenuEvent* event) {
  if (QMenu* menu = menuForEvent(event->pos())) menu->popup(event->globalPos());
  event->accept();
}

void CT5FileSystemBrowserViewController::changeFavorites(const std::function<void()>& change) {
  // The model drops the entries the rows point at, so the rows go first.
  rebuilding_ = true;
  clear();
  // The change saves the list and reloads the model; the call after it then makes the new rows and
  // lowers the flag raised above.
  change();
  loadOutlineHierarchy();
}

// Root items carry no text, so they are passed over in the first loop, and their cells are
// recoloured in the second. Each cell works out its own style from the selection, which is why 0
// is enough.
void CT5FileSystemBrowserViewController::applyTextColours() {
  if (rebuilding_) return;
  for (QTreeWidgetItemIterator it(this); *it; ++it) {
    if (const CT5BrowserEntry* entry = entryForItem(*it); entry && entry->root) continue;
    (*it)->setForeground(0, TextColour(CT5BrowserCellBackgroundStyle(0, (*it)->isSelected())));
  }
  for (int root = 0; root < topLevelItemCount(); ++root) {
    if (auto* cell = rootCell(root)) cell->setBackgroundStyle(0);
  }
}

void CT5FileSystemBrowserViewController::expandAllRootNodes() {
  for (int i = 0; i < topLevelItemCount(); ++i) topLevelItem(i)->setExpanded(true);
}

// Only the rows under Devices are rebuilt. The root item and its cell stay, so Devices stays open
// or closed as it was and Favorites is untouched, but folders opened beneath a device close.
void CT5FileSystemBrowserViewController::updateMountedDevices() {
  model_->updateMountedDevices();
  if (model_->outlineHierarchy().size() < 2 || topLevelItemCount() < 2) return;
  fillChildren(topLevelItem(1), *model_->outlineHierarchy()[1]);
}

void CT5FileSystemBrowserViewController::addFavoritesAction() {
  if (!folderChooser_) return;
  const auto paths = folderChooser_();
  // An empty choice returns before the rebuild, which would close the folders the user has open.
  if (paths.empty()) return;
  changeFavorites([&] { model_->addDirectoryPathsToFavorites(paths); });
}

// Searches only rows that exist now, so a path inside a closed folder is not found. When a path is
// both a favourite and a device, the favourite's row comes first and is returned.
QTreeWidgetItem* CT5FileSystemBrowserViewController::itemForPath(const std::string& path) const {
  for (QTreeWidgetItemIterator it(const_cast<CT5FileSystemBrowserViewController*>(this)); *it; ++it) {
    const CT5BrowserEntry* entry = entryForItem(*it);
    if (entry && !entry->root && entry->path == path) return *it;
  }
  return nullptr;
}

std::vector<const CT5BrowserEntry*> CT5FileSystemBrowserViewController::selectedEntries() const {
  std::vector<const CT5BrowserEntry*> entries;
  for (QTreeWidgetItem* item : selectedItems()) {
    if (const CT5BrowserEntry* entry = entryForItem(item)) entries.push_back(entry);
  }
  return entries;
}

QMimeData* CT5FileSystemBrowserViewController::mimeData(const QList<QTreeWidgetItem*>& items) const {
  std::vector<const CT5BrowserEntry*> entries;
  for (QTreeWidgetItem* item : items) entries.push_back(entryForItem(item));
  const auto paths = CT5FileSystemBrowserModel::draggedPaths(entries);
  // Returning nullptr keeps Qt from starting a drag, which is what happens when the rows hold no
  // path. Otherwise the caller owns the returned object.
  if (paths.empty()) return nullptr;
  auto* mime = new QMimeData;
  QList<QUrl> urls;
  for (const auto& path : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
  mime->setUrls(urls);
  return mime;
}

QMimeData* CT5FileSystemBrowserViewController::mimeDataForSelection() const { return mimeData(selectedItems()); }

void CT5FileSystemBrowserViewController::startDrag(Qt::DropActions actions) {
  // The base call returns after the drag has ended, so the selection stays in place while the
  // dragged paths are read from it.
  QTreeWidget::startDrag(actions);
  clearSelection();  // whatever became of the drag
}

void CT5FileSystemBrowserViewController::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  const bool deleteKey =
      event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete ||
      (!text.isEmpty() && (text[0] == QChar(0x08) || text[0] == QChar(0x7F) || text[0] == QChar(0xF728)));
  if (deleteKey) {
    // In a mixed selection only the favourites are removed. With none selected, the key goes on to
    // the tree's usual handling.
    const auto paths = CT5FileSystemBrowserModel::favoritePathsAmong(selectedEntries());
    if (!paths.empty()) {
      // The paths are copied strings, so they stay valid when the rebuild frees the selected
      // entries.
      changeFavorites([&] { model_->removeDirectoryPathsFromFavorites(paths); });
      event->accept();
      return;
    }
  }
  QTreeWidget::keyPressEvent(event);
}

void CT5FileSystemBrowserViewController::dragEnterEvent(QDragEnterEvent* event) {
  if (!CT5FileSystemBrowserModel::droppedFolders(CT5LocalFilePaths(event->mimeData())).empty()) {
    // A copy action tells the drag's source to keep its folder, since the drop only records the
    // path.
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

// Repeats the test from dragEnterEvent for each move. The base handler is not called, because it
// would judge by the row under the pointer, while a drop here counts anywhere in the outline.
void CT5FileSystemBrowserViewController::dragMoveEvent(QDragMoveEvent* event) {
  if (!CT5FileSystemBrowserModel::droppedFolders(CT5LocalFilePaths(event->mimeData())).empty()) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}

// Files among the paths are ignored as long as one folder is present. The answer is true even when
// the folders were favourites already, in which case the list gains nothing.
bool CT5FileSystemBrowserViewController::acceptDroppedPaths(const std::vector<std::string>& paths) {
  const auto folders = CT5FileSystemBrowserModel::droppedFolders(paths);
  if (folders.empty()) return false;
  changeFavorites([&] { model_->addDirectoryPathsToFavorites(folders); });
  return true;
}

void CT5FileSystemBrowserViewController::dropEvent(QDropEvent* event) {
  if (acceptDroppedPaths(CT5LocalFilePaths(event->mimeData()))) {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  } else {
    event->ignore();
  }
}
