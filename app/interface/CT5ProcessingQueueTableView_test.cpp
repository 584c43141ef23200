/*
 * Checks the processing queue table from three sides: the menu computed from row statuses and a
 * selection count, the routing of action names to the delegate or the transcode source, and the
 * text, tips and colours of rows. The menu and colour tests call free functions, while the table
 * tests share a fixture whose three rows have statuses 1, 4 and 5. Both receivers are fakes that
 * log each call as a line of text, so a test compares whole call lists, order included.
 */
#include "app/interface/CT5ProcessingQueueTableView.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QMenu>

#include "testing/CT5InterfaceTestSupport.h"
#include "app/interface/CT5ValueTransformers.h"

namespace {

// Each menu is flattened to one line of text: "-" is a separator, and an entry followed by ">"
// opens a submenu whose entries stand in brackets.
TEST(CT5ProcessingQueueMenuTest, MenuFollowsTheStatusesOfAllRowsAndTheSelectionSize) {
  struct Case {
    const char* name;
    std::vector<int64_t> statuses;
    // Only the number of selected rows goes in, so the menu cannot depend on which rows they are.
    size_t selected;
    const char* outline;
  };
  // A submenu gets a separator and All only when it has more than one kind to offer. Statuses {1,
  // 2} give Waiting, In-Progress, "-" and All, while {1, 1} gives Waiting alone. Statuses 3 and 4
  // form one kind, and 0 and 6 add no entries.
  const Case cases[] = {
      {"empty table", {}, 0, ""},
      {"all ready, nothing selected", {1, 1}, 0, "Cancel > Cancel [Waiting Items], Clear"},
      {"ready and processing, nothing selected",
       {1, 2},
       0,
       "Cancel > Cancel [Waiting Items, In-Progress Items, -, All], Clear"},
      {"failed and complete, nothing selected",
       {4, 5},
       0,
       "Reprocess > Reprocess [Canceled/Failed Items, Completed Items, -, All], "
       "Remove > Remove [Canceled/Failed Items, Completed Items, -, All], Clear"},
      {"only complete, nothing selected",
       {5},
       0,
       "Reprocess > Reprocess [Completed Items], Remove > Remove [Completed Items], Clear"},
      {"two selected of failed and complete",
       {4, 5},
       2,
       "Remove, Reprocess Items > Reprocess Items [Canceled/Failed, Completed, -, All]"},
      {"one selected while another row is ready", {1, 5}, 1, "Details, -, Begin, Cancel, Remove, Reprocess"},
      {"one selected processing", {2}, 1, "Details, -, Cancel, Remove"},
      {"canceled rows count as ended early", {3, 3}, 2, "Remove, Reprocess Items > Reprocess Items [Canceled/Failed]"},
      {"unknown statuses are not counted", {0, 6}, 1, "Details, -"},
      {"unknown statuses, nothing selected", {0, 6}, 0, "Clear"},
  };
  for (const auto& c : cases) {
    const CT5MenuSpec menu = CT5ProcessingQueueMenu(c.statuses, c.selected);
    EXPECT_EQ(CT5MenuOutline(menu), c.outline) << c.name;
    EXPECT_EQ(menu.title, "Main menu");
  }
}

TEST(CT5ProcessingQueueMenuTest, ItemsCarryTheTablesActions) {
  const CT5MenuSpec menu = CT5ProcessingQueueMenu({4, 5}, 0);
  // The lines below index into the items, so a wrong count has to stop the test here.
  ASSERT_EQ(menu.items.size(), 3u);
  EXPECT_EQ(menu.items[0].action, "");
  EXPECT_EQ(menu.items[0].submenu[0].action, "reprocessAllPrematurelyEndedItems:");
  // The separator takes index 2, which puts All at index 3.
  EXPECT_EQ(menu.items[1].submenu[3].action, "removeAllEndedItems:");
  EXPECT_EQ(menu.items[2].action, "cancelAndRemoveAllItems:");
}

// Logs each call under its own verb, so that similar requests stay distinct: "remove" for row
// indexes, "removeItems" for the items of rows, "removeStatuses" for a status list. The flag of
// the cancel calls becomes the last word, as in "cancel [0,2] keep".
class RecordingDelegate : public CT5ProcessingQueueTableViewDelegate {
 public:
  CT5CallLog log;
  void showExpandedDetailsForTranscodeAtIndex(uint64_t row, const QRect&, QWidget*) override {
    log.add("details " + std::to_string(row));
  }
  void cancelTranscodesAtIndexes(const CT5IndexSet& indexes, bool remove) override {
    log.add("cancel " + CT5IndexText(indexes) + (remove ? " remove" : " keep"));
  }
  void cancelTranscodesWithAnyStatusInList(const std::vector<int64_t>& statuses, bool remove) override {
    log.add("cancelStatuses " + CT5StatusListText(statuses) + (remove ? " remove" : " keep"));
  }
  void removeTranscodesWithStatusInList(const std::vector<int64_t>& statuses) override {
    log.add("removeStatuses " + CT5StatusListText(statuses));
  }
  void removeTranscodesAtIndexes(const CT5IndexSet& indexes) override { log.add("remove " + CT5IndexText(indexes)); }
  void removeTranscodes(const CT5IndexSet& rows) override { log.add("removeItems " + CT5IndexText(rows)); }
};

class CT5ProcessingQueueTableViewTest : public ::testing::Test {
 protected:
  // Leaves the table without a delegate; a test that needs one attaches it itself.
  void SetUp() override {
    table.queueModel()->setItems({{"A001", "ProRes", 1}, {"A002", "ProRes", 4}, {"A003", "H.264", 5}});
    table.setTranscodeSource(source);
  }
  // Must stay above the table: members are initialised in order of declaration, and a QWidget
  // cannot be created before the application object exists.
  QApplication& application = CT5TestApplication();
  CT5ProcessingQueueTableView table;
  std::shared_ptr<CT5FakeTranscodeQueue> source = std::make_shared<CT5FakeTranscodeQueue>();
  RecordingDelegate delegate;
};

TEST_F(CT5ProcessingQueueTableViewTest, RowsShowNamePresetAndStatusText) {
  auto* model = table.queueModel();
  ASSERT_EQ(model->rowCount(), 3);
  EXPECT_EQ(model->data(model->index(0, 0)).toString(), "A001");
  EXPECT_EQ(model->data(model->index(2, 1)).toString(), "H.264");
  EXPECT_EQ(model->data(model->index(1, 2)).toString(), "Failed");
  // The completed row has an icon in the status column; the failed row returns an invalid
  // QVariant, which a view draws as no icon.
  EXPECT_TRUE(model->data(model->index(2, 2), Qt::DecorationRole).isValid());
  EXPECT_FALSE(model->data(model->index(1, 2), Qt::DecorationRole).isValid());
  // A failed row says why; others have no tip.
  CT5QueueItemSnapshot failed{"A004", "ProRes", 4, "The output folder is not writable: /out"};
  // The second item has a message although its status is 5, so this shows that the tip depends on
  // the status and not on a message being present. The new list replaces the old one, which makes
  // A004 row 0.
  model->setItems({failed, {"A005", "ProRes", 5, "stale"}});
  EXPECT_EQ(model->data(model->index(0, 2), Qt::ToolTipRole).toString(),
            "Failed: The output folder is not writable: /out");
  EXPECT_FALSE(model->data(model->index(1, 0), Qt::ToolTipRole).isValid());
}

TEST_F(CT5ProcessingQueueTableViewTest, ActionsGoToTheDelegateOrTheManager) {
  // Without a delegate the delegate's actions do nothing.
  table.performAction("cancelAndRemoveAllItems:");
  // The point is that the call above returns normally with a null delegate; the recorder is not
  // attached yet.
  EXPECT_TRUE(delegate.log.calls().empty());

  table.setProcessingQueueTableViewDelegate(&delegate);
  table.selectRow(0);
  // Adds row 2 to the selection. A second selectRow could replace row 0, depending on the
  // selection mode. Rows 0 and 2 leave a gap, so a selected-rows action cannot be mistaken for one
  // on all rows.
  table.selectionModel()->select(table.queueModel()->index(2, 0),
                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
  for (const char* action :
       {"cancelSelectedItems:", "removeSelectedItems:", "cancelAllPendingItems:", "cancelAllProcessingItems:",
        "cancelAllItems:", "cancelAndRemoveAllItems:", "removeAllCompletedItems:", "removePrematurelyEndedItems:",
        "removeAllEndedItems:", "forceProcessingOfSelectedWaitingItems:", "reprocessSelectedFinishedItems:",
        "reprocessSelectedSuccessfulItems:", "reprocessSelectedPrematurelyEndedItems:", "reprocessAllFinishedItems:",
        "reprocessAllSuccessfulItems:", "reprocessAllPrematurelyEndedItems:", "dummyMethod:"}) {
    EXPECT_TRUE(table.performAction(action)) << action;
  }
  // An unknown name is refused, and it adds no call to the lists compared below.
  EXPECT_FALSE(table.performAction("noSuchAction:"));
  // Removing the selected items arrives as a cancel with the remove flag, not as a remove call.
  // Waiting and processing items are addressed by status, but cancel-and-remove-all names every
  // row. The order within a status list counts too, as in [5,3,4].
  EXPECT_EQ(delegate.log.calls(), (std::vector<std::string>{
                                      "cancel [0,2] keep",
                                      "cancel [0,2] remove",
                                      "cancelStatuses [1] keep",
                                      "cancelStatuses [2] keep",
                                      "cancelStatuses [1,2] keep",
                                      "cancel [0,1,2] remove",
                                      "removeStatuses [5]",
                                      "removeStatuses [3,4]",
                                      "removeStatuses [5,3,4]",
                                  }));
  // The table does not filter the rows by status: row 0 is ready and still appears in the
  // reprocess requests. The dummy action was accepted above but shows up in neither log.
  EXPECT_EQ(source->log.calls(), (std::vector<std::string>{
                                     "forceProcessing [0,2] waiting",
                                     "reprocessFinished [0,2]",
                                     "reprocessSuccessful [0,2]",
                                     "reprocessPrematurelyFinished [0,2]",
                                     "reprocessFinished [0,1,2]",
                                     "reprocessSuccessful [0,1,2]",
                                     "reprocessPrematurelyFinished [0,1,2]",
                                 }));
}

TEST_F(CT5ProcessingQueueTableViewTest, DetailsNeedOneSelectedRowAndEscapeClearsTheSelection) {
  table.setProcessingQueueTableViewDelegate(&delegate);
  table.showDetailsForSelectedItem();
  // With nothing selected there is no row to describe, so the delegate is not called.
  EXPECT_TRUE(delegate.log.calls().empty());
  table.selectRow(1);
  table.showDetailsForSelectedItem();
  EXPECT_EQ(delegate.log.calls(), (std::vector<std::string>{"details 1"}));
  // The selected row has failed, yet Begin and Cancel are offered because row 0 is ready: the
  // statuses of all rows decide.
  EXPECT_EQ(CT5MenuOutline(table.contextMenu()), "Details, -, Begin, Cancel, Remove, Reprocess");

  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // Sending the event reaches the protected key handler through the normal Qt dispatch.
  QCoreApplication::sendEvent(&table, &escape);
  EXPECT_TRUE(table.selectedRowIndexes().empty());
}

TEST_F(CT5ProcessingQueueTableViewTest, BuiltMenuSendsTheChosenAction) {
  table.setProcessingQueueTableViewDelegate(&delegate);
  std::vector<std::string> chosen;
  QWidget parent;
  QMenu* menu =
      CT5BuildMenu(table.contextMenu(), &parent, [&](const std::string& action, int) { chosen.push_back(action); });
  EXPECT_EQ(menu->title(), "Main menu");
  const QList<QAction*> actions = menu->actions();
  // Statuses 1, 4 and 5 with no selection give Cancel, Reprocess, Remove and Clear.
  ASSERT_EQ(actions.size(), 4);
  EXPECT_EQ(actions[0]->menu()->objectName(), "Cancel");
  EXPECT_EQ(actions[3]->text(), "Clear");
  // The callback runs before trigger() returns, so no event loop is needed. It only records the
  // name; nothing here passes it on to the table.
  actions[3]->trigger();
  EXPECT_EQ(chosen, (std::vector<std::string>{"cancelAndRemoveAllItems:"}));
}

TEST(CT5ProcessingQueueRowColoursTest, SelectedRowsAreLight) {
  const auto selected = CT5ProcessingQueueRowColoursForBackgroundStyle(1);
  EXPECT_EQ(selected.moniker, QColor(Qt::white));
  // QColor stores channels as integers, so a fraction is compared with a tolerance.
  EXPECT_NEAR(selected.presetAndStatus.redF(), 0.85, 0.01);
  const auto normal = CT5ProcessingQueueRowColoursForBackgroundStyle(0);
  EXPECT_NEAR(normal.moniker.alphaF(), 0.85, 0.01);
  // The normal name colour is black softened by its alpha, not a grey.
  EXPECT_EQ(normal.moniker.red(), 0);
  EXPECT_NEAR(normal.presetAndStatus.redF(), 0.4, 0.01);
}

}  // namespace
