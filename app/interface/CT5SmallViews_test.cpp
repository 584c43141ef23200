/*
 * Drives the small widgets with hand-made key, mouse and pointer events and checks what their
 * delegates receive. Recording delegates collect the reports, and most events go through sendEvent
 * because the handlers are protected. The file-manager test replaces both ways of showing a file
 * with lambdas, so it needs neither a session bus nor a desktop.
 */
#include "app/interface/CT5SmallViews.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "testing/CT5InterfaceTestSupport.h"

namespace {

class RecordingTableDelegate : public CT5TableViewDelegate {
 public:
  std::vector<CT5IndexSet> reports;
  void deleteKeyPressedOnSelectedRows(const CT5IndexSet& rows, CT5TableView*) override { reports.push_back(rows); }
};

class CT5SmallViewsTest : public ::testing::Test {
 protected:
  // Widgets cannot be created before the application object exists.
  void SetUp() override { CT5TestApplication(); }
};

TEST_F(CT5SmallViewsTest, DeleteKeysAreTheThreeCharactersAndQtsTwoKeys) {
  for (char32_t c : {char32_t(0x0008), char32_t(0x007F), char32_t(0xF728)}) {
    EXPECT_TRUE(CT5IsDeleteCharacter(c));
  }
  EXPECT_FALSE(CT5IsDeleteCharacter(U'a'));
  EXPECT_TRUE(CT5KeyEventIsDelete(QKeyEvent(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier)));
  EXPECT_TRUE(CT5KeyEventIsDelete(QKeyEvent(QEvent::KeyPress, Qt::Key_Delete, Qt::ShiftModifier)));
  // The letter fails both checks, the one on the key code and the one on the text.
  EXPECT_FALSE(CT5KeyEventIsDelete(QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a")));
  EXPECT_TRUE(CT5KeyEventHasCommand(QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier, "a")));
}

TEST_F(CT5SmallViewsTest, TableReportsDeleteKeysWithSelectedRowsOnlyToItsDelegate) {
  QStandardItemModel model(4, 1);
  CT5TableView table;
  table.setModel(&model);
  table.setSelectionBehavior(QAbstractItemView::SelectRows);
  // In this mode a second selectRow adds to the selection. The rows are picked as 3, then 1, so
  // the expected {1, 3} also proves the sorting.
  table.setSelectionMode(QAbstractItemView::MultiSelection);
  table.selectRow(3);
  table.selectRow(1);

  // Without a delegate the key reaches the plain table.
  QKeyEvent plain(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  // A new key event starts out accepted, so it is cleared first; otherwise the check below could
  // not tell whether the table consumed it.
  plain.ignore();
  QCoreApplication::sendEvent(&table, &plain);
  EXPECT_FALSE(plain.isAccepted());

  // The table holds only a weak pointer, so this variable keeps the delegate alive.
  auto delegate = std::make_shared<RecordingTableDelegate>();
  table.setTableDelegate(delegate);
  QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
  QCoreApplication::sendEvent(&table, &backspace);
  EXPECT_TRUE(backspace.isAccepted());
  QKeyEvent letter(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x");
  QCoreApplication::sendEvent(&table, &letter);
  // One report, from Backspace: the earlier Delete came before the delegate was set, and the
  // letter is not a delete key.
  ASSERT_EQ(delegate->reports.size(), 1u);
  EXPECT_EQ(delegate->reports[0], (CT5IndexSet{1, 3}));
}

TEST_F(CT5SmallViewsTest, ClickViewEndsTextEditingBeforeTheClick) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* field = new QLineEdit(&window);
  auto* clickView = new CT5ClickView(&window);
  clickView->setMinimumSize(50, 50);
  layout->addWidget(field);
  layout->addWidget(clickView);
  window.show();
  QApplication::setActiveWindow(&window);
  field->setFocus();
  // Focus arrives through the event loop once the window is active. Without this wait the final
  // check could pass on a field that never had focus.
  ASSERT_TRUE(CT5RunEventsUntil([&] { return field->hasFocus(); }));
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), clickView->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(clickView, &press);
  EXPECT_FALSE(field->hasFocus());
}

class RecordingButtonDelegate : public CT5ToolBarButtonDelegate {
 public:
  std::vector<std::string> events;
  void mouseEnteredOnButton(CT5ToolBarButton* button) override {
    events.push_back("entered " + button->objectName().toStdString());
  }
  void mouseExitedOffButton(CT5ToolBarButton* button) override {
    events.push_back("exited " + button->objectName().toStdString());
  }
};

TEST_F(CT5SmallViewsTest, ToolBarButtonReportsThePointerAndCellBaseHasNoIdentifier) {
  CT5ToolBarButton button("Clear");
  // The name differs from the label "Clear", so the reports show which of the two identifies the
  // button.
  button.setObjectName("Clear Queue");
  QEnterEvent enterWithoutDelegate(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  // Entering without a delegate must simply do nothing; the recorder's list later starts with the
  // second enter.
  QCoreApplication::sendEvent(&button, &enterWithoutDelegate);
  RecordingButtonDelegate delegate;
  button.setDelegate(&delegate);
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  QCoreApplication::sendEvent(&button, &enter);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&button, &leave);
  EXPECT_EQ(delegate.events, (std::vector<std::string>{"entered Clear Queue", "exited Clear Queue"}));
  EXPECT_FALSE(CT5TableCellView::cellIdentifier().has_value());
  EXPECT_TRUE(CT5FlippedView().isFlipped());
}

TEST_F(CT5SmallViewsTest, ShowHideButtonCarriesItsCellUntilTheCellGoes) {
  CT5ShowHideButton button;
  EXPECT_EQ(button.tableCellView(), nullptr);
  // The cell has no parent, so the test owns it and can delete it while the button still points to
  // it.
  auto* cell = new QWidget();
  button.setTableCellView(cell);
  EXPECT_EQ(button.tableCellView(), cell);
  delete cell;
  EXPECT_EQ(button.tableCellView(), nullptr);
}

// A file is shown selected where the file manager's bus interface answers,
// otherwise its folder opens.
TEST(CT5ShowInFileManagerTest, SelectsTheFileWhereTheFileManagerAnswersElseOpensItsFolder) {
  // The first pass answers true and must leave the folder unopened; the second answers false and
  // must fall back to it.
  for (const bool answers : {true, false}) {
    std::vector<std::string> shown, opened;
    CT5FileManagerAccess access;
    access.showItems = [&](const std::string& uri) {
      shown.push_back(uri);
      return answers;
    };
    access.openFolder = [&](const std::string& folder) { opened.push_back(folder); };
    CT5ShowInFileManager("/footage/Day 1/A001.mov", access);
    // The request to show the file is made in both passes, with the space encoded as %20.
    EXPECT_EQ(shown, std::vector<std::string>{"file:///footage/Day%201/A001.mov"});
    // The folder is passed as a plain path, with its space unencoded.
    EXPECT_EQ(opened, answers ? std::vector<std::string>{} : std::vector<std::string>{"/footage/Day 1"});
  }
}

}  // namespace
