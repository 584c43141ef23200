/*
 * Drives the anchor grid through direct calls and real clicks and compares the checked states of
 * its buttons with a pattern that has one cell lit. A recording delegate keeps the reported
 * indexes in order, so the tests see both what was lit and what was told. The second test covers
 * the mapping from cells to anchor values and the placement in a container.
 */
#include "app/interface/CT5OverlayAnchorViewController.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "app/control/CT5Preset.h"
#include "testing/CT5InterfaceTestSupport.h"

namespace {

struct RecordingDelegate : CT5OverlayAnchorViewDelegate {
  std::vector<uint64_t> cells;
  void buttonSelectedAtIndex(uint64_t index, CT5OverlayAnchorViewController*) override { cells.push_back(index); }
};

std::vector<bool> States(const CT5OverlayAnchorViewController& grid) {
  std::vector<bool> states;
  for (QPushButton* button : grid.anchorButtonList()) states.push_back(button->isChecked());
  return states;
}

std::vector<bool> Only(size_t cell) {
  std::vector<bool> states(9, false);
  states[cell] = true;
  return states;
}

TEST(OverlayAnchorGrid, HighlightsOneCellAndTellsTheDelegateOnlyWhenAsked) {
  CT5TestApplication();
  CT5OverlayAnchorViewController grid;
  RecordingDelegate delegate;
  grid.setDelegate(&delegate);
  ASSERT_EQ(grid.anchorButtonList().size(), 9u);
  grid.highlightButtonAtIndex(2);
  EXPECT_EQ(States(grid), Only(2));
  grid.highlightButtonAtIndex(9);
  EXPECT_EQ(States(grid), Only(4)) << "a cell out of range is the centre";
  // The overload with one argument passes false for callDelegate, so neither call above was
  // reported.
  EXPECT_TRUE(delegate.cells.empty());
  grid.highlightButtonAtIndex(12, true);
  EXPECT_EQ(delegate.cells, (std::vector<uint64_t>{12})) << "the delegate gets the cell unchanged";

  grid.anchorButtonList()[6]->click();
  grid.anchorButtonList()[6]->click();
  EXPECT_EQ(States(grid), Only(6)) << "pressing the lit button keeps it lit";
  EXPECT_EQ(delegate.cells, (std::vector<uint64_t>{12, 6, 6}));
  QObject stranger;
  grid.anchorButtonPressed(&stranger);
  EXPECT_EQ(States(grid), Only(4));
  EXPECT_EQ(delegate.cells.back(), kCT5AnchorButtonNotFound);
}

TEST(OverlayAnchorGrid, CellsMapToTheAnchorBitsAndGridsCentreInTheirContainer) {
  CT5TestApplication();
  // Each value is a row part (8, 16 or 32) plus a column part (1, 2 or 4): cell 5, row 1 and
  // column 2, gives 16 + 4 = 20.
  const int64_t bits[] = {9, 10, 12, 17, 18, 20, 33, 34, 36};
  for (uint64_t cell = 0; cell < 9; ++cell) EXPECT_EQ(int64_t(CT5Preset::anchorTypeForIndex(cell)), bits[cell]);
  EXPECT_EQ(int64_t(CT5Preset::anchorTypeForIndex(9)), 18);
  // Declared before the grid so that the grid is destroyed first and leaves its parent. In the
  // other order the container would delete a child that lives on the stack.
  QWidget container;
  container.resize(200, 100);
  CT5OverlayAnchorViewController grid;
  // This size does not last: addAnchorViewToSuperView calls adjustSize, and three 24 pixel buttons
  // with two 2 pixel gaps make 76 by 76.
  grid.resize(80, 60);
  grid.addAnchorViewToSuperView(&container, 18);
  EXPECT_EQ(grid.parentWidget(), &container);
  EXPECT_EQ(grid.geometry().center(), QRect(0, 0, 200, 100).center());
}

}  // namespace
