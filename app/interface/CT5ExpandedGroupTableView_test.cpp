/*
 * Tests the group member table from two sides: the plain functions that work out menu states and
 * position text, and a live widget driven through its context menu and the Escape key. The widget
 * test shares one fake delegate between both ends of the table: its member list feeds the data
 * source, and the menu actions change that same list. New rows after a menu action therefore show
 * that the table called the delegate first and then reloaded itself.
 */
#include "app/interface/CT5ExpandedGroupTableView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <algorithm>

namespace {

// Created on first use, because widgets need an application object. The arguments are static since
// QApplication keeps references to them for its whole life.
QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "Vardelune";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

// Keeps the group's order and applies the operations as the popover does.
class GroupDelegate : public CT5ExpandedGroupTableCellViewDelegate {
 public:
  // The data source reads this list on each call, so a change made by an operation below shows at
  // the next reload.
  CT5GroupMemberList members;
  std::vector<std::string> calls;
  void showExpandedDetailsForTranscodeTask(const std::shared_ptr<void>&) override { calls.push_back("show"); }
  // Moves the members one by one in list order, and the head stays put. With A001, A002, A003 and
  // the list A002, A003, the first swap gives A002, A001, A003 and the second A002, A003, A001.
  // Every listed member must be in the group.
  void shiftUpTasksInList(const CT5GroupMemberList& list) override {
    calls.push_back("up " + std::to_string(list.size()));
    for (const auto& member : list) {
      auto at = std::find(members.begin(), members.end(), member);
      if (at != members.begin()) std::iter_swap(at, at - 1);
    }
  }
  void shiftDownTasksInList(const CT5GroupMemberList& list) override {
    calls.push_back("down " + std::to_string(list.size()));
  }
  void removeTasksInList(const CT5GroupMemberList& list) override {
    calls.push_back("remove " + std::to_string(list.size()));
    for (const auto& member : list) members.erase(std::find(members.begin(), members.end(), member));
  }
};

std::vector<bool> Enabled(QMenu& menu) {
  std::vector<bool> enabled;
  for (QAction* action : menu.actions()) enabled.push_back(action->isEnabled());
  return enabled;
}

// Moving up needs row 0 unselected and moving down needs the last row unselected. Removal needs at
// least two members left: 3 rows less 1 passes, 3 less 2 does not.
TEST(GroupMemberTable, MenuStatesFollowTheSelection) {
  struct Case {
    size_t rows;
    std::vector<size_t> selected;
    bool up, down, remove;
  } cases[] = {
      {3, {0}, false, true, true}, {3, {1, 2}, true, false, false}, {2, {1}, true, false, false},
      {3, {1}, true, true, true},  {4, {0, 3}, false, false, true},
  };
  for (const auto& c : cases) {
    const auto state = CT5GroupMemberMenuStateFor(c.rows, c.selected);
    EXPECT_EQ(state.moveUp, c.up) << c.rows << " rows";
    EXPECT_EQ(state.moveDown, c.down) << c.rows << " rows";
    EXPECT_EQ(state.remove, c.remove) << c.rows << " rows";
  }
  EXPECT_EQ(CT5GroupMemberPositionText(0, 3), "1 of 3");
}

TEST(GroupMemberTable, RightClicksExtendTheSelectionAndTheMenuActsOnEveryChosenRow) {
  TestApplication();
  auto delegate = std::make_shared<GroupDelegate>();
  for (const char* name : {"A001", "A002", "A003"}) {
    delegate->members.push_back(CT5TranscodeFileInterface::transcodeFileInterfaceWithMoniker(name, nullptr));
  }
  CT5ExpandedGroupTableView table;
  table.setDataSource({[delegate] { return delegate->members; },
                       [](const CT5GroupMemberRef& member) {
                         return CT5GroupMemberRow{member->moniker().value_or(""), "ProRes", "Preset"};
                       }});
  table.moveSelectionsUp();  // no delegate, no selection: nothing
  table.setCellDelegate(delegate);
  table.reloadData();
  EXPECT_EQ(table.item(2, 1)->text().toStdString(), "3 of 3");

  table.selectRow(2);
  // Row 2 is already selected, so the click on row 1 extends the selection to both. Row 2 is the
  // last of three, which rules out moving down.
  auto menu = table.contextMenuForRow(1);
  EXPECT_EQ(table.selectedRowNumbers(), (std::vector<size_t>{1, 2}));
  EXPECT_EQ(Enabled(*menu), (std::vector<bool>{true, false, false}));
  menu->actions()[0]->trigger();
  EXPECT_EQ(delegate->calls, std::vector<std::string>{"up 2"});
  EXPECT_EQ(table.item(0, 0)->text().toStdString(), "A002");
  EXPECT_EQ(table.item(1, 0)->text().toStdString(), "A003");

  // Escape clears the selection; the menu then acts on the clicked row only.
  table.selectRow(0);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(&table, &escape);
  EXPECT_TRUE(table.selectedRowNumbers().empty());
  menu = table.contextMenuForRow(0);
  EXPECT_EQ(Enabled(*menu), (std::vector<bool>{false, true, true}));
  menu->actions()[2]->trigger();
  EXPECT_EQ(delegate->calls.back(), "remove 1");
  EXPECT_EQ(table.rowCount(), 2);
  // Two members remain, and removing one would leave a single member, so the action is disabled.
  menu = table.contextMenuForRow(0);
  EXPECT_FALSE(menu->actions()[2]->isEnabled());
}

}  // namespace
