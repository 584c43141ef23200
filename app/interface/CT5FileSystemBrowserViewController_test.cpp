/*
 * Exercises the file browser at three levels: the free functions that classify mounts and choose
 * text styles, the model that holds the Favorites and Devices roots, and the tree widget with its
 * root cells. The fixture builds a real folder tree and a private settings store, and each of its
 * tests puts a model over them, most with a browser on top. Mounts come from a list the test
 * controls, so no result depends on the disks of the machine. Changes are made through the widget
 * or the model and then read back from the other side or from the stored favorites list. Where the
 * outline updates through the event loop, the tests run events until the expected state appears.
 */
#include "app/interface/CT5FileSystemBrowserViewController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QMenu>
#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QMimeData>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "testing/CT5InterfaceTestSupport.h"
#include "platform/foundation/notification_center.h"
#include "platform/system/disk_arbitration.h"

namespace fs = std::filesystem;
using platform::Value;

namespace {

// Reads one level only, in the model's order, so comparisons against it check sorting as well as
// content.
std::vector<std::string> Monikers(const CT5BrowserEntry& entry) {
  std::vector<std::string> names;
  for (const auto& child : entry.children) names.push_back(child->moniker);
  return names;
}

// Gives each test its own tree, named after the process and the test, so parallel runs do not
// collide. The settings path lies inside that tree, so removing the tree in TearDown also drops
// the stored favorites and no test sees another's list.
class FileSystemBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CT5TestApplication();
    root_ = fs::temp_directory_path() / ("browser-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so an earlier run that ended before TearDown may have left a folder
    // of the same name.
    fs::remove_all(root_);
    fs::create_directories(root_ / "Footage" / "Day 1");
    // With this folder and .DS_Store, Footage has four entries on disk but only two visible ones,
    // "Day 1" and "clip.mov". The counts of 2 further down rest on that difference.
    fs::create_directories(root_ / "Footage" / ".cache");
    std::ofstream(root_ / "Footage" / "clip.mov") << "x";
    std::ofstream(root_ / "Footage" / ".DS_Store") << "x";
    fs::create_directories(root_ / "Hidden Only" / ".git");
    // The dot makes this folder look as if it had an extension: as a favorite it is listed as
    // "Projects", as a device under its full name.
    fs::create_directories(root_ / "Projects.v2");
    defaults_ = std::make_shared<platform::UserDefaults>("Vardelune", (root_ / "settings").string());
    defaults_->registerDefaults({{"favoritesList", Value(platform::Array{})},
                                 {"favoritesIsExpanded", Value(true)},
                                 {"devicesIsExpanded", Value(true)}});
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string at(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::vector<platform::MountEntry> mounts_;
  // The returned function reads mounts_ at the time of the call, so a test can change the list
  // later and have a rebuild pick it up. It captures the fixture and must not outlive it.
  CT5FileSystemBrowserModel::MountSource mountSource() {
    return [this] { return mounts_; };
  }
};

// Both the mount point and the file system type decide. An ext4 disk counts under /run/media but
// not at /srv/archive, and /media itself is refused when a tmpfs is mounted there.
TEST(FileSystemBrowserDevices, UserDevicesAreVolumesNotSystemMounts) {
  struct Case {
    platform::MountEntry mount;
    bool device;
  } cases[] = {
      {{"/dev/sda2", "/", "ext4"}, false},
      {{"/dev/sdb1", "/media/ana/CARD", "exfat"}, true},
      {{"/dev/sdc1", "/run/media/ana/SSD", "ext4"}, true},
      {{"server:/share", "/mnt/share", "nfs"}, true},
      {{"/dev/sdd1", "/Volumes/RAID", "hfsplus"}, true},
      {{"/dev/sde1", "/srv/archive", "ext4"}, false},
      {{"/dev/sda1", "/boot/efi", "vfat"}, false},
      {{"tmpfs", "/run/user/1000", "tmpfs"}, false},
      {{"proc", "/proc", "proc"}, false},
      {{"/dev/sdf1", "/data", "xfs"}, true},
      {{"tmpfs", "/media", "tmpfs"}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(CT5MountIsUserDevice(c.mount), c.device) << c.mount.mountPoint;
}

TEST_F(FileSystemBrowserTest, FavoritesStartWithTheBootVolumeAndKeepTheirOrder) {
  CT5FileSystemBrowserModel model(defaults_, mountSource());
  ASSERT_EQ(model.outlineHierarchy().size(), 2u);
  EXPECT_EQ(model.outlineHierarchy()[0]->moniker, "Favorites");
  EXPECT_EQ(model.outlineHierarchy()[1]->moniker, "Devices");
  ASSERT_EQ(model.outlineHierarchy()[0]->children.size(), 1u);
  EXPECT_EQ(model.outlineHierarchy()[0]->children[0]->path, "/");

  model.addDirectoryPathsToFavorites({at("Footage"), at("Projects.v2")});
  EXPECT_EQ(Monikers(*model.outlineHierarchy()[0]), (std::vector<std::string>{"Footage", "Projects"}));
  EXPECT_EQ(defaults_->arrayForKey("favoritesList").size(), 2u);
  // Adding a path that is already stored must leave the list at two entries rather than make a
  // duplicate row.
  model.addDirectoryPathsToFavorites({at("Footage")});
  EXPECT_EQ(defaults_->arrayForKey("favoritesList").size(), 2u);
  // Counts leave hidden entries out.
  EXPECT_EQ(model.outlineHierarchy()[0]->children[0]->numberOfChildren, 2u);

  // The second path was never a favorite. It must be ignored without disturbing the removal of the
  // first.
  model.removeDirectoryPathsFromFavorites({at("Footage"), "/elsewhere"});
  EXPECT_EQ(Monikers(*model.outlineHierarchy()[0]), std::vector<std::string>{"Projects"});
}

// Follows one outline through opening, closing, a full rebuild and a mount change. The stored
// Devices flag starts as false to show that building the outline opens that root regardless.
TEST_F(FileSystemBrowserTest, FoldersOpenLazilyAndARebuildExpandsBothRoots) {
  defaults_->setBool(false, "devicesIsExpanded");
  mounts_ = {{"/dev/sda2", "/", "ext4"}, {"/dev/sdb1", at("Footage"), "exfat"}};
  auto model = std::make_shared<CT5FileSystemBrowserModel>(defaults_, [this] {
    auto mounts = mounts_;
    // The temporary tree stands in for a volume folder.
    for (auto& mount : mounts) {
      // The prefix makes the mount pass as a user device, while "/" stays as it is and is filtered
      // out, which leaves one device row. It also keeps the device's path different from the
      // favorite's, so looking up Footage by path finds the favorite.
      if (mount.mountPoint != "/") mount.mountPoint = "/media/" + mount.mountPoint;
    }
    return mounts;
  });
  model->addDirectoryPathsToFavorites({at("Footage"), at("Hidden Only")});
  CT5FileSystemBrowserViewController browser(model, nullptr);
  ASSERT_TRUE(CT5RunEventsUntil([&] { return browser.topLevelItem(1)->isExpanded(); }));
  EXPECT_TRUE(browser.topLevelItem(0)->isExpanded());
  EXPECT_TRUE(model->outlineHierarchy()[1]->expanded);
  EXPECT_EQ(browser.topLevelItem(1)->childCount(), 1);

  QTreeWidgetItem* footage = browser.itemForPath(at("Footage"));
  ASSERT_NE(footage, nullptr);
  EXPECT_EQ(footage->childCount(), 0);  // nothing read before it opens
  footage->setExpanded(true);
  EXPECT_EQ(Monikers(*browser.entryForItem(footage)), (std::vector<std::string>{"Day 1", "clip.mov"}));
  EXPECT_EQ(footage->childCount(), 2);
  // Closing discards the child rows, so the next opening reads the disk again. That is how "Day
  // 2", created in between, turns up and the count goes from two to three.
  footage->setExpanded(false);
  EXPECT_EQ(footage->childCount(), 0);
  fs::create_directories(root_ / "Footage" / "Day 2");
  footage->setExpanded(true);
  EXPECT_EQ(footage->childCount(), 3);
  QTreeWidgetItem* hidden = browser.itemForPath(at("Hidden Only"));
  // The folder contains just .git, so it counts as empty and opening it adds no rows.
  EXPECT_EQ(browser.entryForItem(hidden)->numberOfChildren, 0u);
  hidden->setExpanded(true);
  EXPECT_EQ(hidden->childCount(), 0);

  // A rebuild drops loaded folders and opens both roots again.
  browser.topLevelItem(0)->setExpanded(false);
  EXPECT_FALSE(model->outlineHierarchy()[0]->expanded);
  browser.loadOutlineHierarchy();
  // The row is looked up again because the pointer taken earlier belongs to the outline before the
  // rebuild.
  EXPECT_EQ(browser.itemForPath(at("Footage"))->childCount(), 0);
  ASSERT_TRUE(CT5RunEventsUntil([&] { return browser.topLevelItem(0)->isExpanded(); }));
  EXPECT_TRUE(browser.topLevelItem(1)->isExpanded());

  // Mount changes rebuild the Devices root only.
  mounts_.push_back({"/dev/sdc1", at("Projects.v2"), "ext4"});
  // The new mount has to be in mounts_ before this is posted, since the rebuild it triggers reads
  // the list through the mount source.
  platform::NotificationCenter::defaultCenter()->postNotificationName(platform::kDiskArbiterMountsChangedNotification);
  ASSERT_TRUE(CT5RunEventsUntil([&] { return browser.topLevelItem(1)->childCount() == 2; }));
  EXPECT_EQ(browser.topLevelItem(1)->child(1)->text(0).toStdString(), "Projects.v2");
}

// Selects rows of different kinds and checks that just the top-level favorites react to Delete,
// that roots are left out of drags and that only folders are taken from a drop.
TEST_F(FileSystemBrowserTest, DeleteKeysDragsAndDropsTouchOnlyFavorites) {
  mounts_ = {{"/dev/sdb1", "/media/user/CARD", "exfat"}};
  auto model = std::make_shared<CT5FileSystemBrowserModel>(defaults_, mountSource());
  model->addDirectoryPathsToFavorites({at("Footage")});
  CT5FileSystemBrowserViewController browser(model, nullptr);
  QTreeWidgetItem* footage = browser.itemForPath(at("Footage"));
  // Loads the folder's rows. Without this there would be no row for clip.mov to select below.
  footage->setExpanded(true);

  // Sends the key straight to the browser, so the test needs neither a shown window nor keyboard
  // focus.
  auto pressDelete = [&] {
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(QChar(0x7F)));
    QCoreApplication::sendEvent(&browser, &key);
  };
  // A device row and a row inside a favourite are not favourites.
  browser.clearSelection();
  browser.topLevelItem(1)->child(0)->setSelected(true);
  browser.itemForPath(at("Footage/clip.mov"))->setSelected(true);
  pressDelete();
  EXPECT_EQ(defaults_->arrayForKey("favoritesList").size(), 1u);

  // Drags carry paths, never the roots.
  browser.clearSelection();
  browser.topLevelItem(0)->setSelected(true);
  EXPECT_EQ(browser.mimeDataForSelection(), nullptr);
  // The Favorites root is still selected at this point. The single URL expected below shows that a
  // root in a mixed selection is skipped rather than blocking the drag.
  browser.itemForPath(at("Footage"))->setSelected(true);
  // The caller owns the returned data, hence the unique_ptr.
  std::unique_ptr<QMimeData> mime(browser.mimeDataForSelection());
  ASSERT_NE(mime, nullptr);
  ASSERT_EQ(mime->urls().size(), 1);
  EXPECT_EQ(mime->urls()[0].toLocalFile().toStdString(), at("Footage"));

  browser.clearSelection();
  browser.itemForPath(at("Footage"))->setSelected(true);
  pressDelete();
  EXPECT_TRUE(defaults_->arrayForKey("favoritesList").empty());

  // Checks the drag-enter answer against the model's own folder filter, then hands the paths over
  // directly instead of sending a drop event. The event only points to the mime data, which
  // therefore has to live until the event has been handled.
  auto drop = [&](const std::vector<std::string>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const auto& path : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(browser.viewport(), &enter);
    EXPECT_EQ(enter.isAccepted(), !CT5FileSystemBrowserModel::droppedFolders(paths).empty());
    return browser.acceptDroppedPaths(paths);
  };
  EXPECT_FALSE(drop({at("Footage/clip.mov")}));
  // A mixed drop succeeds if it holds at least one folder. The file is left out, so the list ends
  // with one entry.
  EXPECT_TRUE(drop({at("Footage/clip.mov"), at("Projects.v2")}));
  const auto list = defaults_->arrayForKey("favoritesList");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].dictionaryValue().stringForKey("path"), at("Projects.v2"));
}

TEST_F(FileSystemBrowserTest, TheMenuIsTheSameEverywhereAndAddsFavoritesOverAClearBackground) {
  int asked = 0;
  auto model = std::make_shared<CT5FileSystemBrowserModel>(defaults_, mountSource());
  // Stands in for the folder chooser: it counts how often it is asked and answers with a fixed
  // folder.
  CT5FileSystemBrowserViewController browser(model, [&] {
    ++asked;
    return std::vector<std::string>{at("Footage")};
  });
  QMenu* menu = browser.menuForEvent(QPoint(2, 2));
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(browser.menuForEvent(QPoint(5, 500)), menu) << "off the rows too";
  ASSERT_EQ(menu->actions().size(), 1);
  menu->actions().front()->trigger();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Monikers(*model->favoritesRootEntry()), std::vector<std::string>{"Footage"});
  EXPECT_EQ(CT5FileSystemBrowserViewController::backgroundColor().alpha(), 0);
  EXPECT_EQ(browser.palette().color(QPalette::Base).alpha(), 0);
  EXPECT_FALSE(browser.viewport()->autoFillBackground());
}

// A known row selection overrides the given style: selected gives 1, not selected gives 0, so {1,
// false} becomes 0 and {2, true} becomes 1. Without one the given style passes through unchanged.
TEST(FileSystemBrowserCells, TextColourFollowsTheRowsSelection) {
  struct Case {
    int64_t given;
    std::optional<bool> rowSelected;
    int64_t applied;
  } cases[] = {{1, std::nullopt, 1}, {0, true, 1}, {1, false, 0}, {2, std::nullopt, 2}, {2, true, 1}};
  for (const auto& c : cases) EXPECT_EQ(CT5BrowserCellBackgroundStyle(c.given, c.rowSelected), c.applied) << c.given;
  // The pair is white level and opacity. Of the styles tried, 1 alone gives opaque white, while 0
  // and 2 both give black at 0.85.
  EXPECT_EQ(CT5BrowserCellTextColourForStyle(1), (CT5BrowserCellTextColour{1.0, 1.0}));
  EXPECT_EQ(CT5BrowserCellTextColourForStyle(0), (CT5BrowserCellTextColour{0.0, 0.85}));
  EXPECT_EQ(CT5BrowserCellTextColourForStyle(2), (CT5BrowserCellTextColour{0.0, 0.85}));
}

// Drives a root cell by events and by direct calls, and checks that the button's text, the row and
// the model's flag stay in step.
TEST_F(FileSystemBrowserTest, RootCellsShowTheirButtonUnderThePointerAndOpenTheirRow) {
  auto model = std::make_shared<CT5FileSystemBrowserModel>(defaults_, mountSource());
  model->addDirectoryPathsToFavorites({at("Footage")});
  CT5FileSystemBrowserViewController browser(model, nullptr);
  browser.resize(300, 300);
  browser.show();
  ASSERT_TRUE(CT5RunEventsUntil([&] { return browser.topLevelItem(0)->isExpanded(); }));
  CT5FileSystemBrowserRootTableCellView* cell = browser.rootCell(0);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->textField()->text().toStdString(), "Favorites");
  EXPECT_EQ(browser.rootCell(1)->textField()->text().toStdString(), "Devices");
  // The roots start at the left edge, with no disclosure triangle.
  EXPECT_EQ(browser.visualItemRect(browser.topLevelItem(0)).x(), 0);
  // The pointer may rest over the shown window; take it away first.
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(cell, &leave);
  EXPECT_FALSE(cell->displayShowHideButton());
  EXPECT_FALSE(cell->showHideButton()->isVisibleTo(cell));

  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QCoreApplication::sendEvent(cell, &enter);
  EXPECT_TRUE(cell->displayShowHideButton());
  EXPECT_TRUE(cell->showHideButton()->isVisibleTo(cell));
  // The text names what a click will do, so an open row reads "Hide" and a closed one "Show".
  EXPECT_EQ(cell->buttonText(), "Hide");
  cell->showHideButton()->click();
  EXPECT_FALSE(browser.topLevelItem(0)->isExpanded());
  EXPECT_FALSE(model->outlineHierarchy()[0]->expanded);
  EXPECT_EQ(cell->buttonText(), "Show");
  QCoreApplication::sendEvent(cell, &leave);
  EXPECT_FALSE(cell->displayShowHideButton());
  cell->mouseEntered();
  EXPECT_EQ(cell->buttonText(), "Show");
  cell->showHidePressed();
  EXPECT_TRUE(browser.topLevelItem(0)->isExpanded());
  EXPECT_EQ(cell->buttonText(), "Hide");
  // Setting up tracking again also resets the hover state: the button goes away although no leave
  // event was sent.
  cell->addTrackingAreaToCell();
  EXPECT_FALSE(cell->displayShowHideButton());

  // A cell outside the outline, or without a delegate, changes nothing.
  CT5FileSystemBrowserRootTableCellView stray;
  browser.hideViewForItem(&stray);
  EXPECT_TRUE(browser.topLevelItem(0)->isExpanded());
  stray.showHidePressed();
  EXPECT_EQ(stray.buttonText(), "Hide");

  // White text on a selected row, black at 85 % otherwise.
  auto textColour = [&] { return cell->textField()->palette().color(QPalette::WindowText); };
  EXPECT_EQ(textColour(), QColor::fromRgbF(0, 0, 0, 0.85f));
  browser.topLevelItem(0)->setSelected(true);
  EXPECT_EQ(textColour(), QColor(Qt::white));
  QTreeWidgetItem* footage = browser.itemForPath(at("Footage"));
  EXPECT_EQ(footage->foreground(0).color(), QColor::fromRgbF(0, 0, 0, 0.85f));
  browser.clearSelection();
  footage->setSelected(true);
  EXPECT_EQ(textColour(), QColor::fromRgbF(0, 0, 0, 0.85f));
  EXPECT_EQ(footage->foreground(0).color(), QColor(Qt::white));
}

}  // namespace
