/*
 * Drives the main window and its free functions against fakes for the transcode queue, the
 * analysis sink and the alert presenter, so each effect can be read from a recorded call or a
 * widget. The pure rules for drops, split layout and popover placement are tested with plain
 * numbers, while the rest builds a real window through the fixture. Building the window also hooks
 * it up to notifications and to the shared interface manager, so a test touches the window before
 * it posts anything. Work that crosses threads is awaited by running the event loop until the
 * expected state shows.
 */
#include "app/interface/CT5MainWindow.h"

#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <thread>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "app/control/CT5FormatAnalysisManager.h"
#include "app/control/CT5Preferences.h"
#include "app/interface/CT5EditPresetSession.h"
#include "app/interface/CT5EditPresetTopLevelViewController.h"
#include "app/interface/CT5InterfaceManager.h"
#include "testing/CT5InterfaceTestSupport.h"
#include "platform/foundation/log.h"
#include "testing/seams/log_capture.h"

namespace {

TEST(CT5DropRuleTest, FileNamesAndUrlsGoToAnalysisAsAddedByTheUser) {
  CT5TestApplication();
  CT5FakeAnalysis analysis;

  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/media/CARD01"), QUrl::fromLocalFile("/media/A001.mov")});
  EXPECT_TRUE(CT5PerformDropRule(CT5DragPasteboardFromMimeData(files), analysis));

  // A web address names no local file, so the sink still gets the drop but without a path list,
  // which is different from an empty list.
  QMimeData webOnly;
  webOnly.setUrls({QUrl("https://example.com/clip.mov")});
  EXPECT_TRUE(CT5PerformDropRule(CT5DragPasteboardFromMimeData(webOnly), analysis));

  // Plain text that merely looks like a path carries no URLs, so the rule answers false and the
  // sink is not called. That is why three drops leave two calls.
  QMimeData text;
  text.setText("/media/CARD01");
  EXPECT_FALSE(CT5PerformDropRule(CT5DragPasteboardFromMimeData(text), analysis));

  ASSERT_EQ(analysis.calls.size(), 2u);
  EXPECT_EQ(analysis.calls[0].discoveryType, 1);
  EXPECT_EQ(analysis.calls[0].paths, (std::vector<std::string>{"/media/CARD01", "/media/A001.mov"}));
  EXPECT_EQ(analysis.calls[1].discoveryType, 1);
  EXPECT_FALSE(analysis.calls[1].paths.has_value());
}

TEST(CT5SplitLayoutTest, CollapsedLeftPaneComesBackAtTheRememberedWidth) {
  // The remembered 240 comes back with a divider of 1, not the 9 passed in: the right pane starts
  // at 240 + 1 = 241 and gets 1000 - 241 = 759.
  const CT5SplitLayout collapsed = CT5ResizeSplitSubviews(1000, 600, 0, 9, 240);
  EXPECT_EQ(collapsed.leftWidth, 240);
  EXPECT_EQ(collapsed.rightX, 241);
  EXPECT_EQ(collapsed.rightWidth, 759);
  EXPECT_EQ(collapsed.height, 600);
  // A collapsed width must not be cached, or the 0 would replace the width that the next restore
  // needs.
  EXPECT_FALSE(collapsed.cacheLeftWidth);

  // An open pane keeps its own 300 and ignores the remembered 240. The full divider counts here:
  // 300 + 9 = 309, and 1000 - 309 = 691 is left over.
  const CT5SplitLayout open = CT5ResizeSplitSubviews(1000, 600, 300, 9, 240);
  EXPECT_EQ(open.leftWidth, 300);
  EXPECT_EQ(open.rightX, 309);
  EXPECT_EQ(open.rightWidth, 691);
  EXPECT_TRUE(open.cacheLeftWidth);
}

// Gives each test its own defaults folder, fresh fakes and a window that is built on first use, so
// a test can store defaults or set up a fake before the window reads them.
class CT5MainWindowTest : public ::testing::Test {
 protected:
  CT5MainWindowTest() {
    // The process id and the test name keep the folders of tests that run side by side apart.
    folder = std::filesystem::temp_directory_path() / ("interface-" + std::to_string(::getpid()) + "-" +
                                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    defaults = std::make_shared<platform::UserDefaults>("Vardelune", folder.string());
    CT5RegisterDefaultCT5Preferences(*defaults);
  }
  ~CT5MainWindowTest() override {
    std::error_code ignored;
    // The overload with an error code reports a failed removal instead of throwing out of the
    // destructor.
    std::filesystem::remove_all(folder, ignored);
  }

  // Later calls return the same window. After `window_.reset()` the next call, also one made
  // through `right()`, builds and shows a new one on the same fakes and defaults.
  CT5MainWindow& window() {
    if (!window_) {
      window_ = std::make_unique<CT5MainWindow>(transcodes, analysis, presenter, defaults);
      window_->show();
    }
    return *window_;
  }
  CT5MainWindowRightPaneViewController& right() { return *window().controller()->rightPaneController(); }

  QApplication& application = CT5TestApplication();
  std::filesystem::path folder;
  std::shared_ptr<platform::UserDefaults> defaults;
  std::shared_ptr<CT5FakeTranscodeQueue> transcodes = std::make_shared<CT5FakeTranscodeQueue>();
  std::shared_ptr<CT5FakeAnalysis> analysis = std::make_shared<CT5FakeAnalysis>();
  std::shared_ptr<CT5FakePresenter> presenter = std::make_shared<CT5FakePresenter>();
  // Declared last and so destroyed first, while the fixture still holds the fakes and the
  // defaults.
  std::unique_ptr<CT5MainWindow> window_;
};

TEST_F(CT5MainWindowTest, BuildsItsPanesAndRegistersThem) {
  auto& manager = CT5InterfaceManager::sharedInstance();
  // The window registers its panes when it is built, before the manager is asked.
  window();
  EXPECT_EQ(manager.mainViewController(), window().controller());
  EXPECT_EQ(manager.leftViewController(), window().controller()->leftPaneController());
  EXPECT_EQ(manager.rightViewController(), &right());
  EXPECT_EQ(right().labelCurrentStatus()->text(), "Idle");
  EXPECT_EQ(right().shownView(), right().viewQueueContainer());
  EXPECT_EQ(window().controller()->leftViewVisibleWidth(), 225);
  // For a height of 800 the divider may move between 250 and 800 - 250 = 550.
  EXPECT_EQ(CT5MainWindowLeftPaneViewController::dividerLimits(800), std::make_pair(250, 550));

  // The editor takes the queue area's place while a preset is edited.
  CT5Preset::registerArchiveClasses();
  auto preset = CT5Preset::presetWithMoniker("ProRes Proxy");
  // Set before the editor opens, because opening is what reads the tab to show.
  preset->setSelectedViewIndex(2);
  manager.openEditInterfaceForPreset(preset);
  // The interface manager's editor, registered by the pane, on that preset
  // and its remembered tab.
  EXPECT_EQ(right().shownView(), right().presetViewController());
  EXPECT_EQ(manager.topLevelPresetEditViewController(), right().presetViewController());
  EXPECT_EQ(right().presetViewController()->presetToEdit(), preset);
  EXPECT_EQ(right().presetViewController()->textPresetTitle()->text(), "ProRes Proxy");
  EXPECT_EQ(right().presetViewController()->activeViewController(),
            right().presetViewController()->viewControllerForPresetViewIndex(2));
  manager.closePresetEditView();
  EXPECT_EQ(right().shownView(), right().viewQueueContainer());
  CT5DrainEvents();
  // The editor outlives the window for the next one.
  CT5EditPresetTopLevelViewController* editor = right().presetViewController();
  window_.reset();
  // These checks have to precede the next `right()`, which builds another window and registers its
  // panes again. Until then the manager answers null for pane and editor, while its session still
  // holds the editor.
  EXPECT_EQ(manager.rightViewController(), nullptr);
  EXPECT_EQ(manager.topLevelPresetEditViewController(), nullptr);
  EXPECT_EQ(manager.presetEditorSession().editor(), editor);
  // This call builds the second window, which must adopt the editor that was kept rather than make
  // its own.
  EXPECT_EQ(right().presetViewController(), editor);
}

TEST_F(CT5MainWindowTest, RememberedWidthIsReadBackWholeAndRestoredAfterACollapse) {
  // Stored before the first `window()` call, since the window takes its width from the defaults
  // when it is built. The fraction is cut off, not rounded: 240.7 gives 240, not 241.
  defaults->setFloat(240.7f, kCT5LeftPaneWidthKey);
  EXPECT_EQ(CT5LeftPaneWidthFromDefaults(*defaults), 240);
  EXPECT_EQ(window().controller()->leftViewVisibleWidth(), 240);

  // Stored as a float on a global queue.
  window().controller()->cacheLeftPaneWidth(300.5);
  // The width in memory changes at once and keeps its fraction; only reading it back from the
  // defaults makes it whole.
  EXPECT_EQ(window().controller()->leftViewVisibleWidth(), 300.5);
  // The write happens on another queue, so it is awaited. Comparing floats for equality works
  // because 300.5 and the 260 below have exact float values.
  EXPECT_TRUE(CT5RunEventsUntil([&] { return defaults->floatForKey(kCT5LeftPaneWidthKey) == 300.5f; }));

  // A resize that finds the left pane collapsed gives it the remembered width.
  auto* split = window().controller()->mainSplitView();
  window().controller()->cacheLeftPaneWidth(260);
  EXPECT_TRUE(CT5RunEventsUntil([&] { return defaults->floatForKey(kCT5LeftPaneWidthKey) == 260.0f; }));
  // Setting the sizes moves the divider without resizing the split itself, so the pane stays at 0
  // until the window grows. The assertion makes sure that the collapse took place, as otherwise
  // the restore below would prove nothing.
  split->setSizes({0, split->width()});
  ASSERT_EQ(split->sizes()[0], 0);
  window().resize(window().width() + 40, window().height());
  ASSERT_TRUE(CT5RunEventsUntil([&] { return split->sizes()[0] == 260; }));
}

TEST_F(CT5MainWindowTest, QueueAreaFollowsTheListNotifications) {
  right();
  // With both lists empty the pane settles on tab 2; one item waiting for configuration moves it
  // to tab 1 further down.
  ASSERT_TRUE(CT5RunEventsUntil([&] { return right().tabView()->currentIndex() == 2; }));
  EXPECT_TRUE(right().hideQueueItems());

  CT5ConfigurationItemSnapshot waiting;
  waiting.moniker = "A001";
  waiting.kind = CT5ConfigurationItemSnapshot::Kind::IndependentFile;
  // Only the three items with status 5 count as completed. Those with 2 and 4 add to the total
  // alone, which gives "Completed 3 / 5".
  transcodes->setLists({{"B001", "ProRes", 5},
                        {"B002", "ProRes", 5},
                        {"B003", "ProRes", 5},
                        {"B004", "ProRes", 2},
                        {"B005", "ProRes", 4}},
                       {waiting});
  // Posted from the manager's queue, as the manager does.
  platform::DispatchQueue::serial("config queue")->async([&] {
    transcodes->post("configListCountChangedNotification");
  });
  ASSERT_TRUE(CT5RunEventsUntil([&] { return right().tabView()->currentIndex() == 1; }));
  EXPECT_FALSE(right().hideQueueItems());
  EXPECT_EQ(right().collectionView()->allTasks().size(), 1u);
  ASSERT_TRUE(CT5RunEventsUntil([&] { return right().labelNumberCompleted()->text() == "Completed 3 / 5"; }));
  EXPECT_EQ(right().completedTranscodes(), 3u);
  EXPECT_EQ(right().tableProcessingQueue()->queueModel()->rowCount(), 5);

  // The count is taken afresh from the lists, so it also falls: emptying them brings back tab 2
  // and "Completed 0 / 0".
  transcodes->setLists({}, {});
  transcodes->post("listEmtpyNotification");
  ASSERT_TRUE(CT5RunEventsUntil([&] { return right().tabView()->currentIndex() == 2; }));
  ASSERT_TRUE(CT5RunEventsUntil([&] { return right().labelNumberCompleted()->text() == "Completed 0 / 0"; }));
}

TEST_F(CT5MainWindowTest, StatusLabelFollowsBothManagers) {
  right();
  // Building the window must have installed an observer on each manager; calling an empty one
  // below would throw.
  ASSERT_TRUE(transcodes->idleObserver && analysis->idleObserver);
  struct Case {
    bool transcodesIdle, analysisIdle;
    const char* text;
  };
  // A busy transcode queue wins over a busy analysis, so with neither idle the text is
  // "Processing". The search text needs an idle queue, and "Idle" needs both.
  for (const Case& c : {Case{true, false, "Searching for video files"}, Case{false, false, "Processing"},
                        Case{false, true, "Processing"}, Case{true, true, "Idle"}}) {
    transcodes->idle = c.transcodesIdle;
    analysis->idle = c.analysisIdle;
    // Only the analysis observer is called, even when the queue's state changed, so the label has
    // to ask both managers each time. The call comes from another thread, hence the wait for the
    // text.
    std::thread([&] { analysis->idleObserver(); }).join();
    EXPECT_TRUE(CT5RunEventsUntil([&] { return right().labelCurrentStatus()->text() == c.text; })) << c.text;
  }
}

// Checks which queue call each table action turns into, and that a removal asked for together with
// a cancel comes after it.
TEST_F(CT5MainWindowTest, TableDelegateForwardsAndRemovesAfterTheCancel) {
  right().cancelTranscodesAtIndexes({0, 2}, true);
  right().cancelTranscodesAtIndexes({1}, false);
  right().cancelTranscodesWithAnyStatusInList({1, 2}, false);
  right().removeTranscodesWithStatusInList({5});
  right().removeTranscodesAtIndexes({3});
  window().controller()->clearQueueButtonPressed();
  {
    // The capture covers this one call, so the matching log line cannot stem from the removals
    // above.
    platform::ScopedLogCapture logs;
    right().removeTranscodes({4});
    EXPECT_TRUE(logs.contains("remove"));
  }
  // Nine calls are due: two for the cancel of [0,2] with its removal, one for [1], one for each of
  // the two statuses, and one each for the removal by status, the removal of [3], the clear button
  // and the removal of [4].
  ASSERT_TRUE(CT5RunEventsUntil([&] { return transcodes->log.calls().size() == 9; }));
  const auto calls = transcodes->log.calls();
  // The removal waits for its cancel; the other calls are made at once.
  auto position = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
  EXPECT_EQ(position("cancelTranscodesAtIndexes [0,2]"), 0);
  EXPECT_GT(position("removeAllTranscodesAtIndexes [0,2]"), position("cancelTranscodesAtIndexes [0,2]"));
  // A missing call would get the end position from `position` and still pass the order check
  // above, so the count proves that the removal really happened, and just once.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "removeAllTranscodesAtIndexes [0,2]"), 1);
  // Row 1 was cancelled with `removeAfterCancel` false, so no removal may follow.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "removeAllTranscodesAtIndexes [1]"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "cancelAllTranscodesWithStatus 1"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "cancelAllTranscodesWithStatus 2"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "removeAllTranscodesWithStatuses [5]"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "removeAllTranscodesAtIndexes [3]"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "removeAllTranscodes"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "removeTranscodes [4]"), 1);
}

TEST_F(CT5MainWindowTest, DropsOnTheGridAndTheDropAreaReachAnalysis) {
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/media/CARD01")});
  // The grid passes on the answer of the drop rule and so refuses plain text, unlike the drop area
  // below.
  EXPECT_TRUE(right().collectionViewAcceptDrop(files));
  QMimeData text;
  text.setText("nothing");
  EXPECT_FALSE(right().collectionViewAcceptDrop(text));

  // The drop area takes every drop, and analyses only file names and URLs.
  EXPECT_TRUE(right().dropFilesHereBackgroundView()->performDragOperation(text));
  EXPECT_TRUE(right().dropFilesHereBackgroundView()->performDragOperation(files));
  // The two text drops leave no trace: call 0 is the grid's and call 1 the drop area's.
  ASSERT_EQ(analysis->calls.size(), 2u);
  EXPECT_EQ(analysis->calls[1].paths, (std::vector<std::string>{"/media/CARD01"}));
}

TEST_F(CT5MainWindowTest, ADropWithNothingConvertibleIsToldInOneAlertNamingTheFiles) {
  right();
  // Posted from a thread of its own, so the alert has to find its way to the main thread and is
  // awaited.
  std::thread([] {
    platform::NotificationCenter::defaultCenter()->postNotificationName(
        kCT5NothingConvertibleFoundNotification, nullptr,
        platform::Dictionary{
            {kCT5NothingConvertibleFoundPathsKey,
             platform::Value(platform::Array{platform::Value("/drop/notes.txt"), platform::Value("/drop/no media")})}});
  }).join();
  ASSERT_TRUE(CT5RunEventsUntil([&] { return !presenter->alerts.empty(); }));
  // One more round of events gives a surplus alert the chance to appear before the count is
  // checked.
  QCoreApplication::processEvents();
  ASSERT_EQ(presenter->alerts.size(), 1u);
  EXPECT_EQ(presenter->alerts[0],
            "Nothing to convert: No movie or image sequence that can be converted was found in what was dropped: "
            "notes.txt, no media.");
}

// What could not be read is named in the same one alert, by its whole path;
// a drop that held media as well gets an alert of its own kind.
TEST_F(CT5MainWindowTest, ItemsThatCouldNotBeReadAreNamedInTheDropsOneAlert) {
  right();
  const auto post = [](const char* name, platform::Dictionary userInfo) {
    std::thread([&] {
      platform::NotificationCenter::defaultCenter()->postNotificationName(name, nullptr, userInfo);
    }).join();
  };
  // The same path stands in both lists, so the alert gives it twice: as the bare name "locked"
  // among what was not convertible, and as the full path among what could not be read. A single
  // path takes the wording "This could not be read".
  post(kCT5NothingConvertibleFoundNotification,
       platform::Dictionary{{kCT5NothingConvertibleFoundPathsKey, platform::Value(platform::Array{"/drop/locked"})},
                            {kCT5UnreadablePathsKey, platform::Value(platform::Array{"/drop/locked"})}});
  ASSERT_TRUE(CT5RunEventsUntil([&] { return presenter->alerts.size() == 1; }));
  EXPECT_EQ(presenter->alerts[0],
            "Nothing to convert: No movie or image sequence that can be converted was found in what was dropped: "
            "locked. This could not be read: /drop/locked.");
  platform::Array many;
  // Twelve paths go past the number that is spelled out: the alert lists the first ten and sums up
  // the rest as 12 - 10 = "2 more".
  for (int index = 1; index <= 12; ++index) many.push_back(platform::Value("/drop/c" + std::to_string(index)));
  post(kCT5UnreadableItemsFoundNotification, platform::Dictionary{{kCT5UnreadablePathsKey, platform::Value(many)}});
  ASSERT_TRUE(CT5RunEventsUntil([&] { return presenter->alerts.size() == 2; }));
  EXPECT_EQ(presenter->alerts[1],
            "Some items could not be read: These could not be read: /drop/c1, /drop/c2, /drop/c3, /drop/c4, "
            "/drop/c5, /drop/c6, /drop/c7, /drop/c8, /drop/c9, /drop/c10 and 2 more. What could be read is queued.");
  QCoreApplication::processEvents();
  EXPECT_EQ(presenter->alerts.size(), 2u);
}

TEST_F(CT5MainWindowTest, ToolBarTipShowsTheButtonsIdentifier) {
  auto* controller = window().controller();
  auto* button = controller->findChild<CT5ToolBarButton*>("Toggle View");
  ASSERT_NE(button, nullptr);
  // The pointer of the offscreen screen may rest on the other button.
  controller->findChild<CT5ToolBarButton*>("Clear Queue")->setDelegate(nullptr);
  // Runs pointer events that are already waiting, so they cannot change the tip after the test's
  // own call.
  CT5DrainEvents();
  controller->mouseEnteredOnButton(button);
  ASSERT_TRUE(CT5RunEventsUntil([&] {
    return controller->textToolBarTip()->isVisible() && controller->textToolBarTip()->text() == "Toggle View";
  }));
  controller->mouseExitedOffButton(button);
  // Hiding takes effect within the call, so no events are run before this check.
  EXPECT_FALSE(controller->textToolBarTip()->isVisible());
}

// A picture of the main window while a preset is edited: the editor fills
// the right pane inset by 5 points, with its title and tab buttons painted
// beside the presets list.
TEST_F(CT5MainWindowTest, PictureWithTheEditorShown) {
  CT5Preset::registerArchiveClasses();
  auto preset = CT5Preset::presetWithMoniker("Editor Picture");
  auto& manager = CT5InterfaceManager::sharedInstance();
  window().resize(1100, 700);
  manager.openEditInterfaceForPreset(preset);
  // The resize and the swap of views settle over several rounds of events, and the geometry below
  // is right only after that.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  CT5EditPresetTopLevelViewController* editor = right().presetViewController();
  ASSERT_TRUE(editor->isVisible());
  EXPECT_EQ(editor->geometry(), QRect(5, 5, right().width() - 10, right().height() - 10));
  EXPECT_FALSE(right().viewQueueContainer()->isVisible());
  EXPECT_TRUE(editor->tabButton(0)->isVisible());
  EXPECT_TRUE(editor->activeViewController()->isVisible());

  const QImage picture = window().grab().toImage();
  ASSERT_FALSE(picture.isNull());
  // The picture is written only when the variable names a folder; without it the test just
  // examines the pixels in memory.
  if (const char* folder = std::getenv("VARDELUNE_SCREENSHOT_DIR"); folder && *folder) {
    EXPECT_TRUE(
        picture.save(QString::fromStdString((std::filesystem::path(folder) / "main-window-editor.png").string())));
  }
  // The editor's part of the picture holds controls, not a blank pane.
  const QRect area(editor->mapTo(&window(), QPoint(0, 0)), editor->size());
  std::set<QRgb> colours;
  int dark = 0;
  // Every second pixel in both directions is enough to tell controls from a blank pane, and costs
  // a quarter of the reads.
  for (int y = area.top(); y < area.bottom(); y += 2) {
    for (int x = area.left(); x < area.right(); x += 2) {
      colours.insert(picture.pixel(x, y));
      dark += qGray(picture.pixel(x, y)) < 100;
    }
  }
  EXPECT_GT(colours.size(), 8u);
  EXPECT_GT(dark, 200) << "text of the title, tabs and controls";
  // The manager is shared by the whole process, so the editor is closed again before the next
  // test.
  manager.closePresetEditView();
  CT5DrainEvents();
}

// The details popover stays on the screen: a row at the screen's left edge
// gets it on its right (it opened at x = -361 before), a tile near the
// bottom gets it above, and a popover larger than the room is pushed in.
TEST(CT5DetailsPopoverOriginTest, StaysOnTheScreen) {
  const QRect screen(0, 0, 1280, 800);
  const QSize size(360, 300);
  struct Case {
    QRect anchor;
    bool besideRow;
    QPoint expected;
  };
  // Rows: 600 - 360 = 240 fits on the left; 1 - 360 is off the screen, so the right side at 1 +
  // 400 = 401 is used; the wide row has room on neither side and is pushed in to 1280 - 360 = 920
  // and 800 - 300 = 500. Tiles: 100 + 120 = 220 lies below; 600 + 120 + 300 passes 800, so it goes
  // above at 600 - 300 = 300; the last fits below, but its x is pushed back from 1200 to 920.
  for (const Case& c :
       {Case{QRect(600, 100, 400, 20), true, QPoint(240, 100)}, Case{QRect(1, 100, 400, 20), true, QPoint(401, 100)},
        Case{QRect(1, 700, 1278, 20), true, QPoint(920, 500)}, Case{QRect(100, 100, 200, 120), false, QPoint(100, 220)},
        Case{QRect(100, 600, 200, 120), false, QPoint(100, 300)},
        Case{QRect(1200, 100, 60, 60), false, QPoint(920, 160)}}) {
    const QPoint origin = CT5DetailsPopoverOrigin(c.anchor, size, screen, c.besideRow);
    EXPECT_EQ(origin, c.expected) << c.anchor.x() << "," << c.anchor.y();
    EXPECT_TRUE(screen.contains(QRect(origin, size))) << c.anchor.x() << "," << c.anchor.y();
  }
}

}  // namespace
