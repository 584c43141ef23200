/*
 * Checks the grid at three levels: the free functions that compute a selection and a context menu,
 * the model's tile data, and a shown widget driven by key events, mouse events and action names.
 * The widget tests share one fixture holding a single file, a group of three and another single
 * file, and they judge each action by the calls logged in a fake queue, a fake presenter and a
 * recording delegate. Those logs are not cleared within a test, so each expected list covers
 * everything the test has done so far. Entries are identified by their row, which is why the logs
 * show 0, 1 and 2.
 */
#include "app/interface/CT5MainQueueCollectionView.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QKeyEvent>
#include <QStyle>
#include <QTemporaryDir>
#include <QMimeData>

#include "testing/CT5InterfaceTestSupport.h"

namespace {

using Kind = CT5ConfigurationItemSnapshot::Kind;

// Builds an entry whose files all have the same "XDCAM EX" format string. The file order matters,
// because the group actions address files by their index in this list.
CT5ConfigurationItemSnapshot Entry(const std::string& name, Kind kind, std::vector<std::string> files) {
  CT5ConfigurationItemSnapshot entry;
  entry.moniker = name;
  entry.kind = kind;
  for (auto& file : files) {
    entry.files.push_back({file, std::string("XDCAM EX")});
  }
  return entry;
}

TEST(CT5MouseSelectionTest, ClickShiftCommandAndDrag) {
  struct Case {
    const char* name;
    CT5IndexSet current, hit;
    bool dragging, shift, command;
    CT5IndexSet expected;
  };
  // Each row reads current, hit, dragging, shift, command, expected. The same start, {0, 2} with
  // tile 2 hit, gives {0} with Command but stays {0, 2} while dragging, so a drag must not be
  // treated as a toggle.
  const Case cases[] = {
      {"plain click selects the tile alone", {0, 2}, {1}, false, false, false, {1}},
      {"plain click beside the tiles selects nothing", {0, 2}, {}, false, false, false, {}},
      {"shift adds", {0}, {2}, false, true, false, {0, 2}},
      {"command toggles a selected tile off", {0, 2}, {2}, false, false, true, {0}},
      {"command toggles an unselected tile on", {0}, {3}, false, false, true, {0, 3}},
      {"dragging adds and never removes", {0, 2}, {2}, true, false, false, {0, 2}},
      {"dragging over a new tile adds it", {0}, {1}, true, false, false, {0, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CT5MouseSelection(c.current, c.hit, c.dragging, c.shift, c.command), c.expected) << c.name;
  }
}

TEST(CT5ConfigurationGridMenuTest, MenusByHitSelectionAndGroupSize) {
  const auto single = Entry("A001", Kind::IndependentFile, {"A001"});
  const auto pair = Entry("Span", Kind::Group, {"A001", "A002"});
  const auto triple = Entry("Span", Kind::Group, {"A001", "A002", "A003"});
  struct Case {
    const char* name;
    size_t tiles, selected;
    const CT5ConfigurationItemSnapshot* hit;
    const char* outline;
  };
  // The hit entry's kind and file count shape the menu only while one tile is selected: with two
  // selected, the group of three yields just the merge and remove items. With no hit, the tile
  // count decides instead, and one tile alone gets neither Select All nor Merge.
  const Case cases[] = {
      {"one file selected", 2, 1, &single, "Details, -, Begin, Remove"},
      {"group of two", 2, 1, &pair, "Details, -, Begin, Unmerge All, Remove"},
      {"group of three", 2, 1, &triple,
       "Details, -, Begin, Unmerge File > Extract Menu [A001, A002, A003, -, Unmerge All], Remove"},
      {"several selected", 3, 2, &triple, "Merge, Remove"},
      {"beside the tiles, one tile", 1, 0, nullptr, "Begin, -, Clear"},
      {"beside the tiles, several", 3, 1, nullptr,
       "Select All, Merge > Merge Menu [Related Items, All Items], Begin All, -, Clear"},
      {"empty grid", 0, 0, nullptr, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CT5MenuOutline(CT5ConfigurationGridMenu(c.tiles, c.selected, c.hit)), c.outline) << c.name;
  }
  // The title tells the two menus apart: "Main menu" when a tile is hit, "Menu" when the click
  // lands beside the tiles.
  EXPECT_EQ(CT5ConfigurationGridMenu(2, 1, &single).title, "Main menu");
  EXPECT_EQ(CT5ConfigurationGridMenu(2, 0, nullptr).title, "Menu");
  // Separators take up an index: Details is 0, the separator 1, Begin 2, so Unmerge All is item 3.
  EXPECT_EQ(CT5ConfigurationGridMenu(2, 1, &pair).items[3].action,
            "extractAllGroupFilesIntoSeperateTranscodeProcesses:");
}

// Records the details calls in order and lets a test decide whether the details count as visible.
// It refuses drops, so no drop reaches analysis through it.
class GridDelegate : public CT5MainQueueCollectionViewDelegate {
 public:
  CT5CallLog log;
  bool detailsVisible = false;
  void showExpandedDetailsForTranscode(uint64_t entry, const QRect&, QWidget*) override {
    log.add("details " + std::to_string(entry));
  }
  bool expandedDetailsIsVisible() override { return detailsVisible; }
  void closeExpandedDetails() override { log.add("close details"); }
  bool collectionViewAcceptDrop(const QMimeData&) override { return false; }
};

class CT5MainQueueCollectionViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    grid.setTranscodeSource(source);
    grid.setModalPresenter(presenter);
    grid.setMainQueueCollectionViewDelegate(&delegate);
    grid.queueModel()->setItems({Entry("A001", Kind::IndependentFile, {"A001"}),
                                 Entry("Span", Kind::Group, {"B001", "B002", "B003"}),
                                 Entry("C001", Kind::IndependentFile, {"C001"})});
    grid.resize(600, 300);
    grid.show();
    // Tile positions exist only after the view has laid itself out. Until then the rectangle is
    // empty and its centre is (0, 0), a null point; waiting for the last row ensures that the
    // earlier tiles can be clicked too.
    ASSERT_TRUE(CT5RunEventsUntil([&] { return !tileCentre(2).isNull(); }));
  }
  QPoint tileCentre(int row) const { return grid.visualRect(grid.queueModel()->index(row)).center(); }

  // Declared before the grid because members are constructed in order and a widget needs the
  // application to exist first.
  QApplication& application = CT5TestApplication();
  CT5MainQueueCollectionView grid;
  std::shared_ptr<CT5FakeTranscodeQueue> source = std::make_shared<CT5FakeTranscodeQueue>();
  std::shared_ptr<CT5FakePresenter> presenter = std::make_shared<CT5FakePresenter>();
  GridDelegate delegate;
};

TEST_F(CT5MainQueueCollectionViewTest, RightClickOnAnUnselectedTileKeepsTheSelectionButNamesThatTile) {
  grid.setSelectionIndexes({0, 2});
  // Two tiles stay selected, so the menu is the one for several tiles, although the pointer is on
  // tile 1, which is outside the selection.
  const CT5MenuSpec menu = grid.contextMenuAtPoint(tileCentre(1));
  EXPECT_EQ(grid.selectionIndexes(), (CT5IndexSet{0, 2}));
  EXPECT_EQ(CT5MenuOutline(menu), "Merge, Remove");
  EXPECT_EQ(grid.transcodeWithCursorOnIt(), std::optional<uint64_t>(1));

  // With nothing selected the tile under the pointer is selected alone.
  grid.setSelectionIndexes({});
  EXPECT_EQ(CT5MenuOutline(grid.contextMenuAtPoint(tileCentre(1))),
            "Details, -, Begin, Unmerge File > Extract Menu [B001, B002, B003, -, Unmerge All], Remove");
  EXPECT_EQ(grid.selectionIndexes(), (CT5IndexSet{1}));

  // The extract item's position in its menu is the file's index in the group.
  grid.performAction("extractSelectedFileFromCurrentGroup:", 2);
  // Position 0 is the first file, B001. The two group actions differ in the flag they pass on:
  // extracting keeps the file as an independent entry, removing drops it. The grid's snapshot
  // still lists three files afterwards, so unmerging all sends [0,1,2].
  grid.performAction("removeSelectedFileFromCurrentGroup:", 0);
  grid.performAction("extractAllGroupFilesIntoSeperateTranscodeProcesses:");
  grid.performAction("showDetailsForSelectedItem:");
  EXPECT_EQ(source->log.calls(),
            (std::vector<std::string>{"removeFromGroup 1 [2] independent", "removeFromGroup 1 [0] dropped",
                                      "removeFromGroup 1 [0,1,2] independent"}));
  EXPECT_EQ(delegate.log.calls(), (std::vector<std::string>{"details 1"}));

  // A right-click beside the tiles forgets the tile.
  grid.contextMenuAtPoint(QPoint(590, 290));
  EXPECT_FALSE(grid.transcodeWithCursorOnIt().has_value());
}

TEST_F(CT5MainQueueCollectionViewTest, DeleteRemovesTheSelectionAndCommandASelectsAll) {
  // With nothing selected, Delete must not reach the queue at all, not even with an empty index
  // list.
  QKeyEvent unselectedDelete(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  QCoreApplication::sendEvent(&grid, &unselectedDelete);
  EXPECT_TRUE(source->log.calls().empty());

  // Qt reports the Command key as ControlModifier on macOS, so this is Command-A there.
  QKeyEvent selectAll(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "a");
  QCoreApplication::sendEvent(&grid, &selectAll);
  EXPECT_EQ(grid.selectionIndexes(), (CT5IndexSet{0, 1, 2}));

  QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
  QCoreApplication::sendEvent(&grid, &backspace);
  EXPECT_TRUE(backspace.isAccepted());
  EXPECT_EQ(source->log.calls(), (std::vector<std::string>{"removeConfigurationInterfaces [0,1,2]"}));
}

TEST_F(CT5MainQueueCollectionViewTest, ClicksSelectByTheGridsRuleAndDetailsFollow) {
  auto click = [&](int row, Qt::KeyboardModifiers modifiers) {
    // A negative row stands for a click beside the tiles. The point lies near the bottom right
    // corner of the 600 by 300 grid, so it depends on the size set in the fixture and on the tiles
    // not reaching that far.
    const QPoint point = row < 0 ? QPoint(590, 290) : tileCentre(row);
    QMouseEvent press(QEvent::MouseButtonPress, point, grid.viewport()->mapToGlobal(point), Qt::LeftButton,
                      Qt::LeftButton, modifiers);
    // Mouse events go to the viewport, since a scroll area receives them through it; key events
    // are sent to the grid itself.
    QCoreApplication::sendEvent(grid.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, point, grid.viewport()->mapToGlobal(point), Qt::LeftButton,
                        Qt::NoButton, modifiers);
    QCoreApplication::sendEvent(grid.viewport(), &release);
  };
  click(0, Qt::NoModifier);
  EXPECT_EQ(grid.selectionIndexes(), (CT5IndexSet{0}));
  click(2, Qt::ShiftModifier);
  EXPECT_EQ(grid.selectionIndexes(), (CT5IndexSet{0, 2}));
  click(0, Qt::ControlModifier);
  EXPECT_EQ(grid.selectionIndexes(), (CT5IndexSet{2}));
  // The earlier clicks logged nothing because the details were hidden. Once visible, they follow
  // the selection: tile 1 shows its details, and an emptied selection closes them.
  delegate.detailsVisible = true;
  click(1, Qt::NoModifier);
  click(-1, Qt::NoModifier);
  EXPECT_TRUE(grid.selectionIndexes().empty());
  EXPECT_EQ(delegate.log.calls(), (std::vector<std::string>{"details 1", "close details"}));
}

TEST_F(CT5MainQueueCollectionViewTest, ListActionsGoToTheManager) {
  grid.setSelectionIndexes({0, 2});
  for (const char* action :
       {"addSelectionsToProcessingList:", "mergeSelectedTasksIntoSingleTask:", "removeSelectionsFromQueue:",
        "addAllItemsToProcessingList:", "mergeAllItems:", "clearCollectionView:"}) {
    EXPECT_TRUE(grid.performAction(action)) << action;
  }
  // Begin is sent once per entry in index order, while merge and remove pass the whole index set
  // in one call. Clearing is a removal of all indexes, so it has no call of its own.
  EXPECT_EQ(
      source->log.calls(),
      (std::vector<std::string>{"ready 0", "ready 2", "merge [0,2]", "removeConfigurationInterfaces [0,2]", "ready 0",
                                "ready 1", "ready 2", "merge [0,1,2]", "removeConfigurationInterfaces [0,1,2]"}));
}

TEST_F(CT5MainQueueCollectionViewTest, MergingRelatedItemsWithoutAnyShowsTheAlertOnce) {
  grid.performAction("mergeRelatedItems:");
  ASSERT_TRUE(CT5RunEventsUntil([&] { return !presenter->alerts.empty(); }));
  // Draining the remaining events gives a second alert the chance to appear before the count is
  // checked.
  CT5DrainEvents();
  ASSERT_EQ(presenter->alerts.size(), 1u);
  EXPECT_EQ(presenter->alerts[0],
            "No Related Items: No related items could be found.  To force items together, select the items you "
            "wish to merge, right-click, and select \"Merge\".");

  // With related series found, the second request must add no alert, so the count stays at the one
  // from the first request.
  source->relatedMergeSeries = 2;
  grid.performAction("mergeRelatedItems:");
  CT5RunEventsUntil([&] { return source->log.calls().size() == 2; });
  CT5DrainEvents();
  EXPECT_EQ(presenter->alerts.size(), 1u);
}

TEST_F(CT5MainQueueCollectionViewTest, GroupTilesCarryTheGroupingIcon) {
  auto* model = grid.queueModel();
  EXPECT_FALSE(model->data(model->index(0), CT5ConfigurationQueueModel::kShowGroupingIconRole).toBool());
  EXPECT_TRUE(model->data(model->index(1), CT5ConfigurationQueueModel::kShowGroupingIconRole).toBool());
  // The three files share one format, and the tile names it once below the entry's name.
  EXPECT_EQ(model->data(model->index(1)).toString(), "Span\nXDCAM EX");
}

// A tile shows the item's stored poster (a TIFF file, as the metadata
// service writes them); without one, or when it cannot be read, the generic
// icon.
TEST(CT5ConfigurationQueueModelTest, TilesShowTheStoredPoster) {
  // Pixmaps and icons need a running application, and this test has no fixture to provide it.
  CT5TestApplication();
  QTemporaryDir folder;
  const QString poster = folder.filePath("poster.tiff");
  QImage picture(32, 18, QImage::Format_RGB32);
  picture.fill(QColor(200, 30, 40));
  ASSERT_TRUE(picture.save(poster, "TIFF")) << "Qt's TIFF plugin is installed (scripts/bootstrap)";

  CT5ConfigurationQueueModel model;
  CT5ConfigurationItemSnapshot withPoster{"A001", CT5ConfigurationItemSnapshot::Kind::IndependentFile, {}, {}};
  withPoster.posterPath = poster.toStdString();
  CT5ConfigurationItemSnapshot unreadable = withPoster;
  // Nothing is ever written at this path, so loading fails although the entry does name a poster.
  unreadable.posterPath = folder.filePath("missing.tiff").toStdString();
  CT5ConfigurationItemSnapshot without{"A002", CT5ConfigurationItemSnapshot::Kind::IndependentFile, {}, {}};
  model.setItems({withPoster, unreadable, without});

  const QIcon shown = model.data(model.index(0), Qt::DecorationRole).value<QIcon>();
  const QImage drawn = shown.pixmap(QSize(32, 18)).toImage();
  ASSERT_FALSE(drawn.isNull());
  // The centre is taken from the size actually drawn, which can exceed 32 by 18 on a high-density
  // display. The picture has one flat colour, so scaling does not change the pixel.
  EXPECT_EQ(QColor(drawn.pixel(drawn.width() / 2, drawn.height() / 2)), QColor(200, 30, 40));
  const QIcon generic = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  for (int row : {1, 2}) {
    const QIcon icon = model.data(model.index(row), Qt::DecorationRole).value<QIcon>();
    // Icons have no equality operator, so both are rendered at the same size and their pixels
    // compared.
    EXPECT_EQ(icon.pixmap(QSize(32, 32)).toImage(), generic.pixmap(QSize(32, 32)).toImage()) << row;
  }
}

}  // namespace
