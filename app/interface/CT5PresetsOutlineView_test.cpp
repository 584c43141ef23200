/*
 * Checks row mapping, cell geometry, text colour and menu choice, first through the free functions
 * and then through real widgets. The tests of the free functions need no application object; those
 * that build widgets use a fixture that obtains one first. Presets are compared as objects
 * throughout, so the tests keep the shared pointers they put into rows.
 */
#include "app/interface/CT5PresetsOutlineView.h"

#include <gtest/gtest.h>

#include "app/interface/CT5InterfaceManager.h"
#include "testing/CT5InterfaceTestSupport.h"

namespace {

// Every lookup below depends on holding on to the returned pointer, since presets match by
// identity.
std::shared_ptr<CT5Preset> Preset(const std::string& name) { return CT5Preset::presetWithMoniker(name); }

// A group row represents the group's dictionary, which holds no preset.
CT5OutlineRowObject Group(const std::string&) {
  CT5OutlineRowObject row;
  row.isDictionary = true;
  return row;
}

// Sets no tree node, so CT5OutlineCellFrame leaves the frame of such a row alone despite its level
// of 1.
CT5OutlineRowObject PresetRow(const std::shared_ptr<CT5Preset>& preset) {
  CT5OutlineRowObject row;
  row.isDictionary = true;
  row.preset = preset;
  row.level = 1;
  return row;
}

TEST(CT5OutlineTreeNodeTest, NodesWithAndWithoutChildren) {
  auto leaf = CT5MainWindowOutlineTreeNode::treeNodeWithMoniker("Presets", std::nullopt, std::nullopt);
  EXPECT_TRUE(leaf->isLeaf());
  EXPECT_EQ(leaf->numberOfChildren(), 0u);
  // The same leaf is given twice and counts twice: children are not made unique.
  auto parent = CT5MainWindowOutlineTreeNode::treeNodeWithMoniker("All", "BannerCell", {{leaf, leaf}});
  EXPECT_FALSE(parent->isLeaf());
  EXPECT_EQ(parent->numberOfChildren(), 2u);
  EXPECT_EQ(parent->cellIdentifier, std::optional<std::string>("BannerCell"));
  EXPECT_EQ(CT5PresetBannerTableCellView::cellIdentifier(), std::optional<std::string>("BannerCell"));
  EXPECT_EQ(CT5PresetEntryTableCellView::cellIdentifier(), std::optional<std::string>("PresetEntryCell"));
  EXPECT_FALSE(CT5ShowHideTableCellView::cellIdentifier().has_value());
}

TEST(CT5OutlineCellFrameTest, GroupCellsSpanTheWidthAndOthersStartFurtherIn) {
  const QRect platform(20, 40, 100, 18);
  CT5OutlineRowObject banner;
  banner.treeNode = CT5MainWindowOutlineTreeNode::treeNodeWithMoniker("Mine", "BannerCell", std::nullopt);
  EXPECT_EQ(CT5OutlineCellFrame(platform, banner, 300, 16), QRect(0, 40, 300, 18));
  CT5OutlineRowObject entry;
  entry.treeNode = CT5MainWindowOutlineTreeNode::treeNodeWithMoniker("A", "PresetEntryCell", std::nullopt);
  entry.level = 2;
  // Left edge 20 + 15 = 35; width 300 less the offset 2 * 16 + 15 = 47, so 253.
  EXPECT_EQ(CT5OutlineCellFrame(platform, entry, 300, 16), QRect(35, 40, 300 - 47, 18));
  EXPECT_EQ(CT5OutlineCellFrame(platform, PresetRow(Preset("x")), 300, 16), platform);
}

TEST(CT5CellTextStyleTest, RowSelectionDecidesTheColour) {
  EXPECT_EQ(CT5CellTextStyleForBackgroundStyle(0, true).style, 1);
  EXPECT_EQ(CT5CellTextStyleForBackgroundStyle(0, true).textColour, QColor(Qt::white));
  EXPECT_EQ(CT5CellTextStyleForBackgroundStyle(1, false).style, 0);
  EXPECT_EQ(CT5CellTextStyleForBackgroundStyle(1, std::nullopt).style, 1);
  // Style 3 stands for any value other than 1: with no row to override it, it is kept and gets the
  // dark colour. The alpha is compared loosely because QColor stores it as an integer.
  const QColor normal = CT5CellTextStyleForBackgroundStyle(3, std::nullopt).textColour;
  EXPECT_EQ(normal.red(), 0);
  EXPECT_NEAR(normal.alphaF(), 0.85, 0.01);
}

// The four calls cover a missing presets delegate, an empty selection, groups alone and a mix,
// where a single preset cell decides.
TEST(CT5PresetsOutlineMenuChoiceTest, MenuDependsOnTheSelectionOnly) {
  EXPECT_EQ(CT5PresetsOutlineMenuChoice(false, {true}), CT5PresetsOutlineMenu::None);
  EXPECT_EQ(CT5PresetsOutlineMenuChoice(true, {}), CT5PresetsOutlineMenu::NoPresetsSelected);
  EXPECT_EQ(CT5PresetsOutlineMenuChoice(true, {false, false}), CT5PresetsOutlineMenu::NoPresetsSelected);
  EXPECT_EQ(CT5PresetsOutlineMenuChoice(true, {false, true}), CT5PresetsOutlineMenu::PresetOptions);
}

// Members are built in order, so the application exists before the outline; Qt does not allow a
// widget without one.
class CT5MainWindowOutlineViewTest : public ::testing::Test {
 protected:
  QApplication& application = CT5TestApplication();
  CT5MainWindowOutlineView outline;
  std::shared_ptr<CT5Preset> first = Preset("First"), second = Preset("Second");
};

TEST_F(CT5MainWindowOutlineViewTest, RowsMapToPresets) {
  outline.setRows({Group("Predefined"), Group("Mine")});
  EXPECT_EQ(outline.indexForPreset(first), kCT5NotFound);
  outline.setRows({});
  EXPECT_EQ(outline.indexForPreset(first), kCT5NotFound);

  // The first preset sits at rows 1 and 4, so the lookup below also shows that the earliest row is
  // the one reported.
  outline.setRows({Group("Predefined"), PresetRow(first), Group("Mine"), PresetRow(second), PresetRow(first)});
  EXPECT_EQ(outline.indexForPreset(first), 1);
  EXPECT_EQ(outline.indexForPreset(second), 3);
  EXPECT_EQ(outline.indexForPreset(Preset("First")), kCT5NotFound);  // identity, not name
  // Sorted, the set is 0, 1, 2, 3, 9: rows 0 and 2 are groups and 9 lies past the end, which
  // leaves rows 1 and 3.
  EXPECT_EQ(outline.presetsForIndexes({3, 0, 2, 1, 9}), (std::vector<std::shared_ptr<CT5Preset>>{first, second}));
  EXPECT_TRUE(outline.frameOfOutlineCellAtRow(1).isNull());
}

TEST_F(CT5MainWindowOutlineViewTest, MenuOnlyForASelectedPresetRow) {
  QMenu augment;
  outline.setMenuAugmentPreset(&augment);
  outline.setRows({Group("Mine"), PresetRow(first), PresetRow(second)});
  // Row 1 holds a preset, but nothing is selected yet, so there is no menu.
  EXPECT_EQ(outline.menuForRow(1), nullptr);
  outline.selectRows({1});
  EXPECT_EQ(outline.selectedRowAndRightClickIndexes(), (CT5IndexSet{1}));
  EXPECT_EQ(outline.menuForRow(1), &augment);
  EXPECT_EQ(outline.menuForRow(2), nullptr);
  EXPECT_EQ(outline.menuForRow(0), nullptr);
  EXPECT_EQ(outline.menuForRow(-1), nullptr);
}

// Hands out two distinct menus, so that a test can tell from the address which one was asked for.
class FakePresetsList : public CT5PresetsOutlineDelegate {
 public:
  QMenu none, options;
  QMenu* menuNoPresetsSelected() override { return &none; }
  QMenu* menuPresetOptions() override { return &options; }
};

TEST_F(CT5MainWindowOutlineViewTest, PresetsOutlineAsksItsListForTheMenu) {
  CT5PresetsOutlineView presets;
  presets.setRows({Group("Mine"), PresetRow(first)});
  // No delegate is set yet, so the choice is None.
  EXPECT_EQ(presets.menuForRow(1), nullptr);
  FakePresetsList list;
  presets.setPresetsDelegate(&list);
  presets.selectRows({0});
  // Asks about the preset row while the group row is selected: the selection wins over the
  // argument.
  EXPECT_EQ(presets.menuForRow(1), &list.none);
  auto* cell = new CT5PresetEntryTableCellView();
  cell->setPreset(first);
  // The view takes ownership of the cell. Until this call row 1 has no cell and would not count as
  // a preset row.
  presets.setIndexWidget(presets.model()->index(1, 0), cell);
  presets.selectRows({0, 1});
  // The reverse case: the group row is asked about, but the selection now includes row 1 with its
  // preset cell.
  EXPECT_EQ(presets.menuForRow(0), &list.options);
  EXPECT_EQ(presets.backgroundColor(), QColor(Qt::transparent));
}

TEST_F(CT5MainWindowOutlineViewTest, CellsCarryTheirButtonAndPreset) {
  CT5PresetBannerTableCellView banner;
  EXPECT_EQ(banner.showHideButton()->tableCellView(), &banner);
  EXPECT_FALSE(banner.displayShowHideButton());
  EXPECT_FALSE(banner.mouseOver());
  banner.setBannerText("Predefined Presets");
  // The text is set before the style so that the check below can show that recolouring leaves it
  // unchanged.
  banner.showHideButton()->setText("Hide");
  banner.setBackgroundStyle(0, true);
  EXPECT_EQ(banner.textField()->palette().color(QPalette::WindowText), QColor(Qt::white));
  EXPECT_EQ(banner.showHideButton()->text(), "Hide");

  auto& manager = CT5InterfaceManager::sharedInstance();
  CT5PresetEntryTableCellView entry;
  entry.setPreset(first);
  entry.editPreset();
  EXPECT_EQ(manager.loadedPreset(), first);
  // The manager is a shared instance that outlives this test, so the editor opened here is closed
  // again before the test ends.
  manager.closePresetEditView();
  CT5DrainEvents();
}

}  // namespace
