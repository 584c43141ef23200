/*
 * Checks the logs model and window against a real database kept in a temporary folder that each
 * fixture test makes and deletes. Records are saved straight into the store by seed(), or handed
 * to the database's logging call as finished items. A test usually stores its records first, then
 * builds a model with a fixed clock and a window over it, and reads the table cells back. Filters
 * are switched by writing the tab setting, which the window observes, so the settings object is
 * shared by test, model and window. Work that passes through the database's queue or a worker has
 * to be let through with drain() or RunUntil() before its result is checked.
 */
#include "app/interface/CT5LogsWindowController.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateEdit>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>

#include "format_detection/HDFMetadataKeys.h"
#include "app/control/AppDelegate.h"
#include "app/control/CT5PresetManager.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"

namespace fs = std::filesystem;
using platform::TimeInterval;

namespace {

// Qt allows one application object in a process, so the first call makes it and later calls return
// the same one. A test calls this before it builds any widget. QApplication keeps references to
// argc and argv for its whole life, which is why they are static rather than locals.
QApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "Vardelune";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return *application;
}

// Runs Qt's events and the main queue until the condition holds (5 s at most).
bool RunUntil(const std::function<bool()>& condition, double seconds = 5) {
  // The steady clock keeps the time limit right even if the system time is changed during the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is checked before any event runs, so one that already holds returns at once. A
  // condition that is never true turns the call into a fixed wait, which some tests use to show
  // that nothing more happens.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Both loops need turns: Qt's events carry painting and timers, while results sent back from
    // other threads arrive as blocks on the main queue. The 10 is a limit in milliseconds on one
    // pass of events, so the condition is looked at often.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    platform::DrainMainQueue();
  }
  return true;
}

// Builds a moment from local wall-clock time, as the date filters count local calendar days. The
// month is given from 1 and the hour is noon unless stated.
TimeInterval LocalDate(int year, int month, int day, int hour = 12, int minute = 0) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  // A negative value makes mktime work out whether summer time applies on that date; a fixed 0
  // would shift summer dates by an hour in zones that have it.
  local.tm_isdst = -1;
  return platform::DateFromUnixTime(static_cast<double>(mktime(&local)));
}

// Gives each test its own store, settings and database. Windows and models are locals of the test
// body, so they are gone before TearDown releases the database.
class LogsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name keep tests that run at the same time out of each
    // other's store.
    folder_ = fs::temp_directory_path() / ("logs-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that was cut short may have left a folder under the same name, and its records would
    // be counted by the test.
    fs::remove_all(folder_);
    // The location is set on the class, not on an object, so it has to be in place before create()
    // below makes the database.
    ORVCoreDataManager::setLocationToUse((folder_ / "store").string(), true);
    defaults_ = std::make_shared<platform::UserDefaults>("Vardelune", (folder_ / "config").string());
    // Registered values are fallbacks that hold until something is written, so every test begins
    // on tab 0 with 10 days.
    defaults_->registerDefaults({{kCT5LogsTabIndexKey, platform::Value(int64_t{0})},
                                 {kCT5LastXDaysDateValueKey, platform::Value(int64_t{10})}});
    database_ = ORVCoreDataManager::create<CT5CoreDataManager>(defaults_);
    drain();
  }
  void TearDown() override {
    // The fixture lets go of the database before the files under it are deleted.
    database_.reset();
    fs::remove_all(folder_);
  }
  // Puts a block at the end of the request queue and waits for it, so work queued earlier has had
  // its turn. A failed assertion here leaves only drain(), and the test body goes on.
  void drain() {
    // The block shares ownership of the semaphore, so it can still signal a live object if the
    // wait has already timed out.
    auto done = std::make_shared<platform::DispatchSemaphore>(0);
    database_->requestQueue()->async([done] { done->signal(); });
    ASSERT_TRUE(done->wait(30));
  }
  // Saves one finished record with a source file entry for each path, through the calling thread's
  // context and without the logging queue. The file is tied to the record by an entry object that
  // points at both.
  void seed(const std::string& preset, TimeInterval start, TimeInterval end, const std::string& format,
            const std::vector<std::string>& sources = {"/media/clip.mov"},
            const std::optional<std::string>& thumbnail = std::nullopt) {
    auto context = database_->contextForCurrentThread();
    auto record = std::dynamic_pointer_cast<CT5FinishedTranscode>(
        context->insertNewObjectForEntityForName("CT5FinishedTranscode"));
    record->setPreset(preset);
    // Status 5 is the one the Status column shows as "Complete".
    record->setStatus(5);
    record->setStartDate(start);
    record->setEndDate(end);
    for (const auto& path : sources) {
      auto file = std::dynamic_pointer_cast<CT5File>(context->insertNewObjectForEntityForName("CT5File"));
      // The running number makes each path different, so "/media/a.mov" is stored as, say,
      // "/media/a.mov1". Tests that read seeded names therefore compare only the beginning.
      file->setFilePath(path + std::to_string(++serial_));
      file->setRepresentiveFormat(format);
      file->setThumbnailPath(thumbnail);
      auto entry = std::dynamic_pointer_cast<CT5TranscodeSourceFileEntry>(
          context->insertNewObjectForEntityForName("CT5TranscodeSourceFileEntry"));
      entry->setFile(file);
      entry->setTranscode(record);
    }
    ASSERT_TRUE(context->save());
  }
  // The clock always answers `now`, so "today" does not depend on when the test runs. "Group B"
  // holds two names so that a record can match through the second one, and the presets are given
  // out of order to show that the model sorts them.
  std::shared_ptr<CT5LogsModel> model(TimeInterval now) {
    auto logs = std::make_shared<CT5LogsModel>(
        database_, defaults_,
        std::vector<CT5LogsFormatGroup>{{"Group A", {"UtilityA"}}, {"Group B", {"UtilityB", "UtilityZ"}}},
        [now] { return now; });
    logs->setLoadedPresets({"Zeta", "Alpha", "Beta"});
    return logs;
  }
  // The preset names in the order of the records, which lets one comparison check both what is
  // listed and how it is sorted.
  static std::vector<std::string> presets(const std::vector<std::shared_ptr<CT5FinishedTranscode>>& records) {
    std::vector<std::string> names;
    for (const auto& record : records) names.push_back(record->preset());
    return names;
  }

  fs::path folder_;
  // Counts the files seeded so far in this test, not the records.
  int serial_ = 0;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<CT5CoreDataManager> database_;
};

TEST(LogsDates, MidnightDaysAgoFollowsTheCalendar) {
  // Taking 1 from day 1 gives day 0 of March, which the calendar turns into the last day of
  // February: the 28th in 2026 and, below, the 29th in the leap year 2024.
  EXPECT_EQ(CT5MidnightDaysAgo(LocalDate(2026, 3, 1, 9), 1), LocalDate(2026, 2, 28, 0));
  EXPECT_EQ(CT5MidnightDaysAgo(LocalDate(2024, 3, 1, 9), 1), LocalDate(2024, 2, 29, 0));
  // Day 5 less 10 is day -5 of January 2027, which is 26 December 2026, so both month and year
  // roll back.
  EXPECT_EQ(CT5MidnightDaysAgo(LocalDate(2027, 1, 5, 23, 59), 10), LocalDate(2026, 12, 26, 0));
  // A moment that is already midnight stays as it is for 0 days.
  EXPECT_EQ(CT5MidnightDaysAgo(LocalDate(2026, 6, 15, 0), 0), LocalDate(2026, 6, 15, 0));
  // Both range dates are present here, with the value 0, so the empty answer comes from the
  // missing row. The next two checks cover a missing range start and a row past the last one.
  EXPECT_FALSE(CT5LogsDateRangeForRow(std::nullopt, 0, 10, 0, 0));
  EXPECT_FALSE(CT5LogsDateRangeForRow(3, 0, 10, std::nullopt, 5.0));
  EXPECT_FALSE(CT5LogsDateRangeForRow(4, 0, 10, 1.0, 5.0));
}

TEST_F(LogsWindowTest, DateFiltersListTheRightCalendarDays) {
  seed("Feb27", LocalDate(2026, 2, 27, 23, 30), LocalDate(2026, 2, 27, 23, 50), "UtilityA");
  seed("Feb28", LocalDate(2026, 2, 28, 0, 10), LocalDate(2026, 2, 28, 23, 0), "UtilityA");
  // This record starts on one day and ends on the next. Neither the filter for yesterday nor the
  // one for today lists it below, because both its start and its end must lie in the filtered
  // days.
  seed("Feb28IntoMar1", LocalDate(2026, 2, 28, 23, 0), LocalDate(2026, 3, 1, 0, 30), "UtilityA");
  seed("Mar1", LocalDate(2026, 3, 1, 8), LocalDate(2026, 3, 1, 8, 30), "UtilityA");
  auto logs = model(LocalDate(2026, 3, 1, 10));

  logs->filterByDate(1);
  EXPECT_EQ(presets(logs->records()), std::vector<std::string>{"Feb28"});
  logs->filterByDate(0);
  EXPECT_EQ(presets(logs->records()), std::vector<std::string>{"Mar1"});
  // No chosen row means no date limit, so the record that crosses midnight is listed again.
  logs->filterByDate(std::nullopt);
  EXPECT_EQ(logs->records().size(), 4u);

  // A range of one day lists that day.
  logs->setTimeRange(LocalDate(2026, 2, 27, 15), LocalDate(2026, 2, 27, 9));
  // The range starts at 15:00 and ends at 09:00 of the same day, yet the record from 23:30 to
  // 23:50 is found: only the calendar days of the two dates count.
  logs->filterByDate(3);
  EXPECT_EQ(presets(logs->records()), std::vector<std::string>{"Feb27"});
  // The setting keeps the time of day as given, so the dates are widened to whole days when
  // filtering and not when they are stored.
  EXPECT_EQ(defaults_->dateForKey(kCT5LogsDateRangeStartValueKey), LocalDate(2026, 2, 27, 15));
}

TEST_F(LogsWindowTest, LastTenDaysCoversElevenCalendarDays) {
  const TimeInterval now = LocalDate(2026, 12, 26, 18);
  // It ends within the ten days, at 00:30 on the 16th, but starts one minute before the first
  // midnight, and the start decides that it is left out.
  seed("ElevenDaysAgo", LocalDate(2026, 12, 15, 23, 59), LocalDate(2026, 12, 16, 0, 30), "UtilityA");
  seed("TenDaysAgo", LocalDate(2026, 12, 16, 0, 1), LocalDate(2026, 12, 16, 1), "UtilityA");
  seed("Today", LocalDate(2026, 12, 26, 17), LocalDate(2026, 12, 26, 17, 30), "UtilityA");
  auto logs = model(now);
  EXPECT_EQ(logs->lastXDaysValue(), 10);
  // Ten days before 26 December is midnight on the 16th. The 16th to the 26th, today included,
  // makes eleven calendar days.
  logs->filterByDate(2);
  EXPECT_EQ(presets(logs->records()), (std::vector<std::string>{"TenDaysAgo", "Today"}));

  logs->setLastXDaysValue(11);
  EXPECT_EQ(defaults_->integerForKey(kCT5LastXDaysDateValueKey), 11);
  // The filter is applied again so that its predicate is built from the new count. Eleven days
  // reach back to midnight on the 15th, which takes in the record of 23:59.
  logs->filterByDate(2);
  EXPECT_EQ(logs->records().size(), 3u);
}

// A list fetched again keeps the chosen record chosen, with its details,
// where the list still holds it.
TEST_F(LogsWindowTest, TheChosenRecordStaysChosenWhenTheListIsFetchedAgain) {
  TestApplication();
  seed("Alpha", 100, 200, "UtilityA");
  seed("Beta", 300, 400, "UtilityZ");
  seed("Zeta", 500, 600, "UtilityZ");
  CT5LogsWindowController window(model(1000), [](auto&&...) { return 0; });
  // Reads the chosen rows by preset name, because a record's row number changes when the filter
  // does.
  const auto chosen = [&] {
    std::vector<std::string> names;
    for (const QModelIndex& index : window.resultsTable()->selectionModel()->selectedRows()) {
      names.push_back(window.resultsTable()->item(index.row(), 0)->text().toStdString());
    }
    return names;
  };
  // Rows follow the start times 100, 300 and 500, so row 1 is "Beta".
  window.resultsTable()->selectRow(1);
  ASSERT_TRUE(window.showsRecordDetails());
  window.show();
  ASSERT_TRUE(RunUntil([&] { return window.isVisible(); }));
  EXPECT_EQ(chosen(), std::vector<std::string>{"Beta"});
  EXPECT_TRUE(window.showsRecordDetails());

  // A filter that keeps it keeps it chosen; one that drops it chooses none.
  defaults_->setInteger(2, kCT5LogsTabIndexKey);
  // Row 1 is "Group B", whose second name matches both "Beta" and "Zeta". "Beta" moves from row 1
  // to row 0, so the choice has to follow the record and not the row number.
  window.formatTable()->item(1)->setSelected(true);
  EXPECT_EQ(window.resultsTable()->rowCount(), 2);
  EXPECT_EQ(chosen(), std::vector<std::string>{"Beta"});
  EXPECT_TRUE(window.showsRecordDetails());
  // The old group is cleared first, so that "Group A" alone filters and "Alpha" is the only record
  // left.
  window.formatTable()->clearSelection();
  window.formatTable()->item(0)->setSelected(true);
  EXPECT_EQ(window.resultsTable()->rowCount(), 1);
  EXPECT_TRUE(chosen().empty());
  EXPECT_FALSE(window.showsRecordDetails());
}

// The date rows' own controls edit the number of days and the range: each
// edit is stored and the list follows at once.
TEST_F(LogsWindowTest, TheDateRowsControlsEditTheDaysAndTheRange) {
  TestApplication();
  seed("ElevenDaysAgo", LocalDate(2026, 12, 15, 10), LocalDate(2026, 12, 15, 11), "UtilityA");
  seed("TenDaysAgo", LocalDate(2026, 12, 16, 0, 1), LocalDate(2026, 12, 16, 1), "UtilityA");
  seed("Today", LocalDate(2026, 12, 26, 17), LocalDate(2026, 12, 26, 17, 30), "UtilityA");
  auto logs = model(LocalDate(2026, 12, 26, 18));
  CT5LogsWindowController window(logs, [](auto&&...) { return 0; });
  const auto listed = [&] {
    std::vector<std::string> names;
    for (int row = 0; row < window.resultsTable()->rowCount(); ++row) {
      names.push_back(window.resultsTable()->item(row, 0)->text().toStdString());
    }
    return names;
  };
  // Tab 1 is the date filter. The setting's observer runs inside this call, so the checks that
  // follow need no event loop.
  defaults_->setInteger(1, kCT5LogsTabIndexKey);
  ASSERT_EQ(window.lastXDaysField()->value(), 10);
  // Rows 2 and 3 are drawn by cell widgets, so the row's name is read from its accessible text.
  EXPECT_EQ(window.dateTable()->item(2)->data(Qt::AccessibleTextRole).toString(), "Last X Days");
  EXPECT_EQ(window.dateTable()->itemWidget(window.dateTable()->item(2))->objectName(), "dateFilterCellLastXDays");
  EXPECT_EQ(window.dateTable()->itemWidget(window.dateTable()->item(3))->objectName(), "dateRangeCellView");

  window.dateTable()->item(2)->setSelected(true);
  EXPECT_EQ(listed(), (std::vector<std::string>{"TenDaysAgo", "Today"}));
  // Setting the value has the same effect as typing it: the model, the setting and the list are
  // all updated before the call returns.
  window.lastXDaysField()->setValue(11);
  EXPECT_EQ(defaults_->integerForKey(kCT5LastXDaysDateValueKey), 11);
  EXPECT_EQ(listed(), (std::vector<std::string>{"ElevenDaysAgo", "TenDaysAgo", "Today"}));
  // Zero days starts the period at midnight today, so only today's record remains.
  window.lastXDaysField()->setValue(0);
  EXPECT_EQ(listed(), std::vector<std::string>{"Today"});

  // Row 2 is given up first, so that the range is the only date filter chosen.
  window.dateTable()->clearSelection();
  window.dateTable()->item(3)->setSelected(true);
  window.rangeStartField()->setDate(QDate(2026, 12, 15));
  window.rangeEndField()->setDate(QDate(2026, 12, 16));
  // The end field holds only a date, yet the record that ends at 01:00 on the 16th is listed: the
  // last day counts whole.
  EXPECT_EQ(listed(), (std::vector<std::string>{"ElevenDaysAgo", "TenDaysAgo"}));
  window.rangeStartField()->setDate(QDate(2026, 12, 16));
  EXPECT_EQ(listed(), std::vector<std::string>{"TenDaysAgo"});
  // Start and end are both stored as midnight of the 16th. A range whose two values are equal
  // still covers that day.
  EXPECT_EQ(defaults_->dateForKey(kCT5LogsDateRangeStartValueKey), LocalDate(2026, 12, 16, 0));
  EXPECT_EQ(defaults_->dateForKey(kCT5LogsDateRangeEndValueKey), LocalDate(2026, 12, 16, 0));

  // A window opened later shows what was stored.
  CT5LogsWindowController again(model(LocalDate(2026, 12, 26, 18)), [](auto&&...) { return 0; });
  // This window has a model of its own and shares only the database and settings with the first,
  // so the 0 days and the date below were read back from the settings.
  EXPECT_EQ(again.lastXDaysField()->value(), 0);
  EXPECT_EQ(again.rangeStartField()->date(), QDate(2026, 12, 16));
}

TEST_F(LogsWindowTest, FormatAndPresetFiltersAndTheResultsPane) {
  TestApplication();
  seed("Alpha", 100, 200, "UtilityA");
  seed("Beta", 300, 400, "UtilityZ");
  // "Other" belongs to no format group, so no row of the format filter can list this record.
  seed("Zeta", 500, 600, "Other");
  auto logs = model(1000);
  EXPECT_EQ(logs->loadedPresets(), (std::vector<std::string>{"Alpha", "Beta", "Zeta"}));
  CT5LogsWindowController window(logs, [](auto&&...) { return 0; });
  // The view the results pane and the filter pane show, by name.
  const auto shown = [&](const char* pane) {
    // The panes are found by object name. A missing pane or an empty stack reads as "?", which
    // fails the comparison instead of crashing the test.
    auto* stack = window.findChild<QStackedWidget*>(pane);
    return stack && stack->currentWidget() ? stack->currentWidget()->objectName().toStdString() : std::string("?");
  };

  // Tab 0 closes the filter pane and lists everything.
  EXPECT_EQ(window.filterPaneWidth(), 0);
  EXPECT_EQ(window.resultsTable()->rowCount(), 3);
  EXPECT_EQ(window.resultsState(), CT5LogsResultsState::Results);
  EXPECT_EQ(shown("rightView"), "resultsView");

  defaults_->setInteger(2, kCT5LogsTabIndexKey);
  // 235 is the divider position the window begins with for an open pane, and it lies within the
  // bounds of 150 to 250.
  EXPECT_EQ(window.filterPaneWidth(), 235);
  EXPECT_EQ(shown("leftView"), "tableFormatFilterOptions");
  EXPECT_EQ(window.findChild<QComboBox*>("logsFilterChooser")->currentText(), "By Format");
  // With no format chosen, the table still holds all three records, but the pane shows the
  // no-selection view in its place.
  EXPECT_EQ(window.resultsTable()->rowCount(), 3);
  EXPECT_EQ(window.resultsState(), CT5LogsResultsState::NoSelection);
  EXPECT_EQ(shown("rightView"), "noSelectionView");
  // "Beta" has the format "UtilityZ", the second name of "Group B", so a group matches by any of
  // its names.
  window.formatTable()->item(1)->setSelected(true);
  EXPECT_EQ(window.resultsTable()->rowCount(), 1);
  EXPECT_EQ(window.resultsTable()->item(0, 0)->text().toStdString(), "Beta");
  EXPECT_EQ(window.resultsState(), CT5LogsResultsState::Results);
  EXPECT_EQ(shown("rightView"), "resultsView");
  // There are two groups, so neither row exists. Rows that name no group leave no predicate, which
  // lists everything, rather than a predicate that matches nothing.
  logs->filterByFormat({5, -1});
  EXPECT_EQ(logs->fetchPredicate(), nullptr);

  defaults_->setInteger(3, kCT5LogsTabIndexKey);
  // Preset rows add up: "Alpha" and "Zeta" chosen together list two records.
  window.presetTable()->item(0)->setSelected(true);
  window.presetTable()->item(2)->setSelected(true);
  EXPECT_EQ(window.resultsTable()->rowCount(), 2);
  window.presetTable()->clearSelection();
  window.presetTable()->item(1)->setSelected(true);
  EXPECT_EQ(window.resultsTable()->rowCount(), 1);

  EXPECT_EQ(CT5LogsWindowController::filterPaneBounds(0), std::make_pair(0.0, 0.0));
  EXPECT_EQ(CT5LogsWindowController::filterPaneBounds(2), std::make_pair(150.0, 250.0));
  // An empty list comes first: it answers NoResults even when a filter row is chosen.
  EXPECT_EQ(CT5LogsModel::resultsState(0, true, true), CT5LogsResultsState::NoResults);
}

TEST_F(LogsWindowTest, RecordRowsShowTheStoredPosterAndNothingForAMissingOrDamagedOne) {
  TestApplication();
  fs::create_directories(folder_ / "thumbs");
  const fs::path poster = folder_ / "thumbs" / "poster.png";
  QImage picture(320, 180, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString(poster.string())));
  const fs::path damaged = folder_ / "thumbs" / "damaged.png";
  // The file has the right ending and starts like a PNG, so only decoding it can show that it is
  // no picture.
  std::ofstream(damaged) << "\x89PNG not really";
  seed("Alpha", 100, 200, "UtilityA", {"/media/a.mov"}, poster.string());
  seed("Beta", 300, 400, "UtilityA", {"/media/b.mov"}, damaged.string());
  seed("Gamma", 500, 600, "UtilityA", {"/media/c.mov"}, (folder_ / "thumbs" / "gone.png").string());
  seed("Delta", 700, 800, "UtilityA", {"/media/d.mov"});
  seed("Epsilon", 900, 950, "UtilityA", {"/media/e.mov"}, (folder_ / "thumbs").string());  // a folder
  CT5LogsWindowController window(model(1000), [](auto&&...) { return 0; });
  // Posters are read only for rows in sight, so the window has to be shown before an icon can
  // arrive.
  window.show();
  QTableWidget* table = window.resultsTable();
  ASSERT_EQ(table->rowCount(), 5);
  ASSERT_TRUE(RunUntil([&] { return !table->item(0, 1)->icon().isNull(); }));
  // Rows 1 to 4 are the damaged file, the missing file, the record without a poster and the path
  // of a folder.
  for (int row = 1; row < 5; ++row) EXPECT_TRUE(table->item(row, 1)->icon().isNull()) << row;
  EXPECT_EQ(table->item(0, 1)->data(kCT5LogsThumbnailPathRole).toString().toStdString(), poster.string());
  EXPECT_EQ(window.entryCellAtRow(0)->thumbnailFilePath(), poster.string());
  EXPECT_EQ(window.entryCellAtRow(0)->sourceFileMoniker().rfind("a.mov", 0), 0u);
  EXPECT_EQ(window.entryCellAtRow(0)->presetMoniker(), "Alpha");
  // A row beyond the list answers nullptr, so callers have to check before they use the cell.
  EXPECT_EQ(window.entryCellAtRow(9), nullptr);
  const QPixmap thumbnail = CT5LogsRowThumbnail(poster.string());
  EXPECT_EQ(thumbnail.width(), 40);  // scaled to fit, the aspect kept
  // 320 by 180 scaled to a width of 40 gives a height of 22.5, which comes out as 22.
  EXPECT_EQ(thumbnail.height(), 22);
  EXPECT_TRUE(CT5LogsRowThumbnail("").isNull());
  EXPECT_TRUE(CT5LogsRowThumbnail(folder_.string()).isNull());
}

// The posters of a long history are read on a worker, for the rows in
// sight only, and each once; scrolling reads the rows that come into sight.
TEST_F(LogsWindowTest, PostersAreReadOffTheInterfaceThreadForTheRowsInSightOnly) {
  TestApplication();
  fs::create_directories(folder_ / "thumbs");
  QImage picture(64, 36, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  for (int i = 0; i < 200; ++i) {
    const fs::path poster = folder_ / "thumbs" / ("p" + std::to_string(i) + ".png");
    ASSERT_TRUE(picture.save(QString::fromStdString(poster.string())));
    // Each record starts one second after the one before, so row i holds poster i.
    seed("Record", 100 + i, 150 + i, "UtilityA", {"/media/clip.mov"}, poster.string());
  }
  CT5LogsWindowController window(model(1000), [](auto&&...) { return 0; });
  std::mutex mutex;
  std::vector<std::string> read;
  bool onInterfaceThread = false;
  // The decoder is replaced before the window is shown, so that every read is recorded. It then
  // does the real reading, and the icons appear as usual.
  window.setThumbnailDecoder([&](const std::string& path, int side) {
    // The decoder runs on a worker while the test reads the same variables, so both sides take the
    // mutex.
    std::lock_guard lock(mutex);
    read.push_back(path);
    onInterfaceThread = onInterfaceThread || platform::IsMainThread();
    return CT5LogsRowThumbnailImage(path, side);
  });
  // The size settles how many of the 200 rows are in sight.
  window.resize(900, 560);
  window.show();
  QTableWidget* table = window.resultsTable();
  ASSERT_EQ(table->rowCount(), 200);
  EXPECT_TRUE(table->item(0, 1)->icon().isNull()) << "nothing is read while the rows are filled";
  ASSERT_TRUE(RunUntil([&] { return !table->item(0, 1)->icon().isNull(); }));
  // The last pixel line of the viewport lies in the last visible row. rowAt answers -1 where there
  // is no row, which the next check catches.
  const int lastInSight = table->rowAt(table->viewport()->height() - 1);
  ASSERT_GT(lastInSight, 0);
  ASSERT_TRUE(RunUntil([&] { return !table->item(lastInSight, 1)->icon().isNull(); }));
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(onInterfaceThread);
    // Rows 0 to lastInSight are lastInSight + 1 posters, and each is read at most once.
    EXPECT_LE(read.size(), size_t(lastInSight + 1));
    EXPECT_LT(read.size(), 100u);
  }
  EXPECT_TRUE(table->item(199, 1)->icon().isNull());
  table->scrollToBottom();
  ASSERT_TRUE(RunUntil([&] { return !table->item(199, 1)->icon().isNull(); }));
  std::lock_guard lock(mutex);
  // A set drops duplicates, so equal sizes mean that scrolling read no poster a second time.
  EXPECT_EQ(std::set<std::string>(read.begin(), read.end()).size(), read.size()) << "each poster once";
}

TEST_F(LogsWindowTest, RecordDetailsListSourcesThenOutputs) {
  TestApplication();
  seed("Alpha", 100, 200, "UtilityA", {"/media/a.mov", "/media/b.mov"});
  auto logs = model(1000);
  const auto records = logs->records();
  ASSERT_EQ(records.size(), 1u);
  const auto entries = logs->detailEntries(records[0]);
  ASSERT_EQ(entries.size(), 2u);
  // Only the beginning is compared, because seed() adds its running number to the file name.
  // Entries keep the order in which the sources were given.
  EXPECT_EQ(entries[0].title.rfind("Source: a.mov", 0), 0u);
  EXPECT_EQ(entries[1].title.rfind("Source: b.mov", 0), 0u);
}

TEST_F(LogsWindowTest, AnOpenRecordShowsEachFileWithItsTabsAndAudioTracks) {
  TestApplication();
  {
    // Written out here because seed() stores neither metadata nor output files. The paths get no
    // number, so file names can be compared whole.
    auto context = database_->contextForCurrentThread();
    auto record = std::dynamic_pointer_cast<CT5FinishedTranscode>(
        context->insertNewObjectForEntityForName("CT5FinishedTranscode"));
    record->setPreset("Alpha");
    record->setStartDate(100);
    record->setEndDate(200);
    auto track = [](int64_t channels, double rate) {
      return platform::Value(platform::Dictionary{{kHDFMediaMetadataNumberOfAudioChannels, platform::Value(channels)},
                                                  {kHDFMediaMetadataAudioSampleRate, platform::Value(rate)}});
    };
    // The audio tracks sit in a dictionary under their numbers as text, "1" and "2", with one mono
    // and one stereo track.
    const platform::Dictionary withAudio{
        {kHDFMediaMetadataVideoFormatName, platform::Value(std::string("Apple ProRes 422"))},
        {kHDFMediaMetadataAudioInfoDictionary,
         platform::Value(platform::Dictionary{{"1", track(1, 48000)}, {"2", track(2, 44100)}})}};
    auto addFile = [&](const std::string& path, const platform::Dictionary& metadata, bool source) {
      auto file = std::dynamic_pointer_cast<CT5File>(context->insertNewObjectForEntityForName("CT5File"));
      file->setFilePath(path);
      file->setMetadata(metadata);
      // Source and output entries share a base class, so the entity's name alone decides on which
      // side of the record the file is listed.
      auto entry = std::dynamic_pointer_cast<CT5TranscodeFileEntry>(context->insertNewObjectForEntityForName(
          source ? "CT5TranscodeSourceFileEntry" : "CT5TranscodeOutputFileEntry"));
      entry->setFile(file);
      entry->setTranscode(record);
    };
    addFile("/media/a.mov", withAudio, true);
    addFile("/media/b.mov", {}, true);
    addFile("/out/a.mp4", {}, false);
    ASSERT_TRUE(context->save());
  }
  CT5LogsWindowController window(model(1000), [](auto&&...) { return 0; });
  EXPECT_FALSE(window.showsRecordDetails());
  EXPECT_EQ(window.tabImageNames(), (std::vector<std::string>{"General blue-1", "Video-01", "Audio-01"}));
  EXPECT_EQ(window.audioTrackDetailsTabIndex(), 0);

  window.resultsTable()->selectRow(0);
  ASSERT_TRUE(window.showsRecordDetails());
  // This is a reference to the window's own list, so it follows the open record and is used only
  // while this record stays chosen.
  const auto& entries = window.loadedMediaInformationDictionaries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].title, "Source: a.mov");
  EXPECT_EQ(entries[1].title, "Source: b.mov");
  EXPECT_EQ(entries[2].title, "Output: a.mp4");
  EXPECT_EQ(window.indexOfLoadedMediaInfo(), 0);
  EXPECT_EQ(window.detailsList()->currentRow(), 0);
  EXPECT_EQ(window.mediaInfoFieldText("fileName"), "a.mov");
  EXPECT_EQ(window.mediaInfoFieldText("filePath"), "/media/a.mov");
  EXPECT_EQ(window.mediaInfoFieldText("videoCodec"), "Apple ProRes 422");

  // The first source's tracks; a chosen track shows its details.
  ASSERT_EQ(window.audioTracksTable()->count(), 2);
  EXPECT_EQ(window.audioTracksTable()->item(1)->text().toStdString(), "Track 2");
  // The tracks are listed, but none is chosen until the user picks one.
  EXPECT_FALSE(window.selectedAudioTrackDic());
  window.audioTracksTable()->item(1)->setSelected(true);
  ASSERT_TRUE(window.selectedAudioTrackDic());
  // The stored track has no "trackNum"; the value is the key under which the track was filed,
  // added when the tracks were listed.
  EXPECT_EQ(window.selectedAudioTrackDic()->stringForKey("trackNum"), "2");
  EXPECT_EQ(window.audioTrackDetailsTabIndex(), 1);
  EXPECT_EQ(window.audioTrackFieldText("channels"), "Stereo (L/R)");
  // 44100 Hz is divided by 1000 and shown with two decimals.
  EXPECT_EQ(window.audioTrackFieldText("sampleRate"), "44.10 kHz");

  // An entry without audio empties the tracks and closes their details.
  window.detailsList()->setCurrentRow(2);
  EXPECT_EQ(window.indexOfLoadedMediaInfo(), 2);
  EXPECT_EQ(window.mediaInfoFieldText("fileName"), "a.mp4");
  EXPECT_EQ(window.audioTracksTable()->count(), 0);
  EXPECT_FALSE(window.selectedAudioTrackDic());
  EXPECT_EQ(window.audioTrackDetailsTabIndex(), 0);
  // There are three entries, so index 9 names none and the answer is an empty list.
  EXPECT_TRUE(CT5LogsModel::audioTracksOfEntry(entries, 9).empty());

  window.selectAudioMediaInfoView();
  EXPECT_EQ(window.tabImageNames(), (std::vector<std::string>{"General-01", "Video-01", "Audio blue-1"}));
  window.resultsTable()->clearSelection();
  EXPECT_FALSE(window.showsRecordDetails());
  // Index 7 lies outside the three tabs, so no name turns blue.
  EXPECT_EQ(CT5TabImageNames(7, 3), (std::vector<std::string>{"General-01", "Video-01", "Audio-01"}));
  EXPECT_EQ(CT5TabImageNames(4, 5).back(), "Color blue-1");
  // The timecode image is spelled with a small letter here, unlike the others, and the name has to
  // match exactly.
  EXPECT_EQ(CT5TabImageNames(3, 5)[3], "timecode blue-1");
}

TEST_F(LogsWindowTest, ClearingAsksFirstAndRemovingTakesTheChosenRows) {
  TestApplication();
  seed("Alpha", 100, 200, "UtilityA");
  seed("Beta", 300, 400, "UtilityA");
  seed("Zeta", 500, 600, "UtilityA");
  auto logs = model(1000);
  std::string title, message;
  std::vector<std::string> buttons;
  // The alert's answer is an index into its buttons: 0 is "NO" and 1 is "YES".
  int answer = 0;
  CT5LogsWindowController window(logs,
                                 [&](const std::string& t, const std::string& m, const std::vector<std::string>& b) {
                                   title = t;
                                   message = m;
                                   buttons = b;
                                   return answer;
                                 });

  // Row 1 is "Beta", the middle one, so a removal that took the wrong neighbour would show.
  window.resultsTable()->selectRow(1);
  window.removeSelectedLogEntries();
  EXPECT_EQ(presets(logs->records()), (std::vector<std::string>{"Alpha", "Zeta"}));
  // Only two records are left, so row 7 is skipped and nothing is removed.
  logs->removeEntries(logs->records(), {7});
  EXPECT_EQ(logs->records().size(), 2u);

  window.clearLogEntries();
  EXPECT_EQ(title, "About to Clear Logs");
  EXPECT_EQ(message, "Vardelune is about to permanently clear all logging history.  Are you sure you wish to proceed");
  EXPECT_EQ(buttons, (std::vector<std::string>{"NO", "YES"}));
  // The queue is let through after "NO" as well, so a clearing queued in spite of the answer would
  // be noticed.
  drain();
  EXPECT_EQ(logs->records().size(), 2u);
  answer = 1;
  window.clearLogEntries();
  drain();
  EXPECT_TRUE(logs->records().empty());
}

// A finished item as the transcode manager hands it to the database.
class FinishedItem : public CT5TranscodeController {
 public:
  // The reason is optional: left out, the item ends without one, as a successful conversion does.
  FinishedItem(std::string preset, int64_t status, TimeInterval begin, TimeInterval end,
               std::optional<std::string> reason = std::nullopt)
      : preset_(std::move(preset)), status_(status), begin_(begin), end_(end), reason_(std::move(reason)) {}
  std::string presetMoniker() const override { return preset_; }
  int64_t conversionStatus() const override { return status_; }
  TimeInterval beginDate() const override { return begin_; }
  TimeInterval endDate() const override { return end_; }
  // The source path is made from the preset name, which gives each item a file of its own.
  std::vector<CT5MediaFileDetailRecord> allAssociatedSourceMediaFileDetails() const override {
    CT5MediaFileDetailRecord source;
    source.filePath = "/media/" + preset_ + ".mov";
    return {source};
  }
  std::vector<CT5MediaFileDetailRecord> transcodedMediaFileDetails() const override { return {}; }
  std::optional<std::string> failureReason() const override { return reason_; }

 private:
  std::string preset_;
  int64_t status_;
  TimeInterval begin_, end_;
  std::optional<std::string> reason_;
};

// Each record shows its end status; a failure of this run shows its reason,
// and a record that never started takes its place by its end.
TEST_F(LogsWindowTest, RecordsShowTheirStatusAndThisRunsFailureReasonInTheirOrder) {
  TestApplication();
  struct Logged {
    const char* preset;
    int64_t status;
    TimeInterval begin, end;
    std::optional<std::string> reason;
  };
  // A begin of 0 stands for an item that never started. The items are not in list order: "Never
  // started" is logged third but belongs second.
  const Logged logged[] = {
      {"Done", 5, 100, 200, std::nullopt},
      {"Full disk", 4, 300, 400, "No space left on the output disk"},
      {"Never started", 4, 0, 250, "The output folder cannot be written"},
      {"Stopped", 3, 500, 600, std::nullopt},
      {"Quit", 3, 650, 660, "The application quit during the conversion"},
  };
  for (const Logged& item : logged) {
    database_->createLogEntryForTranscodeTask(
        std::make_shared<FinishedItem>(item.preset, item.status, item.begin, item.end, item.reason));
  }
  seed("Earlier run", 700, 800, "UtilityA");  // status 5, no reason kept
  // The items are logged through the queue, so they must be stored before the window fetches its
  // list.
  drain();
  CT5LogsWindowController window(model(1000), [](auto&&...) { return 0; });
  QTableWidget* table = window.resultsTable();
  ASSERT_EQ(table->columnCount(), 5);
  EXPECT_EQ(table->horizontalHeaderItem(3)->text(), "Status");
  EXPECT_EQ(table->horizontalHeaderItem(4)->text(), "Reason");
  struct Row {
    const char* preset;
    const char* status;
    const char* reason;
  };
  // The places come from the dates 100, 250, 300, 500, 650 and 700. The 250 is the end of the item
  // that never started, which puts it between "Done" and "Full disk".
  const Row expected[] = {{"Done", "Complete", ""},
                          {"Never started", "Failed", "The output folder cannot be written"},
                          {"Full disk", "Failed", "No space left on the output disk"},
                          {"Stopped", "Canceled", ""},
                          {"Quit", "Canceled", "The application quit during the conversion"},
                          {"Earlier run", "Complete", ""}};
  ASSERT_EQ(table->rowCount(), int(std::size(expected)));
  for (int row = 0; row < table->rowCount(); ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(table->item(row, 0)->text(), expected[row].preset);
    EXPECT_EQ(table->item(row, 3)->text(), expected[row].status);
    EXPECT_EQ(table->item(row, 4)->text(), expected[row].reason);
    // The tooltip repeats the reason in full, since a narrow column may cut the text off.
    EXPECT_EQ(table->item(row, 4)->toolTip(), expected[row].reason);
  }
  // The details of a chosen record say why it ended so, whole.
  table->selectRow(4);
  ASSERT_TRUE(window.showsRecordDetails());
  // The label joins status and reason with a colon. A record without a reason leaves it empty,
  // status included, as row 0 shows below.
  EXPECT_EQ(window.selectedLogReasonLabel()->text(), "Canceled: The application quit during the conversion");
  EXPECT_TRUE(window.selectedLogReasonLabel()->wordWrap());
  table->selectRow(0);
  EXPECT_TRUE(window.selectedLogReasonLabel()->text().isEmpty());
}

// While the window is shown, a transcode just logged adds its own row in
// its place and leaves the other rows as they were; a record the filter
// leaves out adds none.
TEST_F(LogsWindowTest, ALoggedTranscodeAddsItsRowAlone) {
  TestApplication();
  seed("Alpha", 100, 200, "UtilityA");
  seed("Gamma", 500, 600, "UtilityA");
  auto logs = model(1000);
  CT5LogsWindowController window(logs, [](auto&&...) { return 0; });
  window.show();
  QTableWidget* table = window.resultsTable();
  ASSERT_EQ(table->rowCount(), 2);
  // The item pointers are kept to tell an added row from a refilled table, which would hold new
  // items with the same text.
  QTableWidgetItem* alpha = table->item(0, 0);
  QTableWidgetItem* gamma = table->item(1, 0);
  // Logs an item and posts the notification from the completion callback, so the window hears of a
  // record only once it has been written.
  auto logged = [&](const char* preset, TimeInterval begin, TimeInterval end) {
    database_->createLogEntryForTranscodeTask(std::make_shared<FinishedItem>(preset, 5, begin, end), {}, 0, 0, [] {
      platform::NotificationCenter::defaultCenter()->postNotificationName(
          Vardelune::kAppDelegateFinishedTranscodeLoggedNotification);
    });
    drain();
  };
  // Started between the two, ended after both.
  logged("Beta", 300, 700);
  // The window reads the new record on the database's queue and adds the row back on this thread,
  // so the row comes some time after drain().
  ASSERT_TRUE(RunUntil([&] { return table->rowCount() == 3; }));
  EXPECT_EQ(table->item(0, 0), alpha) << "the rows listed stay as they were";
  EXPECT_EQ(table->item(2, 0), gamma);
  // Its place follows its start, 300, between 100 and 500, although it ended last of the three.
  EXPECT_EQ(table->item(1, 0)->text(), "Beta");
  EXPECT_EQ(table->item(1, 3)->text(), "Complete");

  // With the preset filter on Alpha, a Delta record is not listed.
  defaults_->setInteger(3, kCT5LogsTabIndexKey);
  window.presetTable()->item(0)->setSelected(true);
  ASSERT_EQ(table->rowCount(), 1);
  logged("Delta", 800, 900);
  // "Delta" is logged first, so by the time this second "Alpha" appears, the record that the
  // filter leaves out has had its chance to be added.
  logged("Alpha", 950, 990);
  ASSERT_TRUE(RunUntil([&] { return table->rowCount() == 2; }));
  // The condition never holds, so this simply runs both loops for 0.2 s to let a late, unwanted
  // row turn up.
  RunUntil([] { return false; }, 0.2);
  EXPECT_EQ(table->rowCount(), 2);
  EXPECT_EQ(table->item(1, 0)->text(), "Alpha");

  // Hidden, the window adds nothing; shown again, it lists everything.
  defaults_->setInteger(0, kCT5LogsTabIndexKey);
  window.hide();
  logged("Epsilon", 1000, 1100);
  RunUntil([] { return false; }, 0.2);
  window.show();
  // Six records in all: the two seeded ones, then "Beta", "Delta", the second "Alpha" and
  // "Epsilon", which was logged while the window was hidden.
  EXPECT_EQ(table->rowCount(), 6);
}

// The preset filter lists the presets the application has, and follows
// them whenever they are written.
TEST_F(LogsWindowTest, ThePresetFilterListsThePresetsAndFollowsThem) {
  TestApplication();
  auto logs = model(1000);
  std::vector<std::string> presets = {"H.264", "ProRes 422", "Dailies"};
  // The source reads the test's variable by reference, so assigning a new list below changes what
  // the next load gets.
  logs->setPresetSource([&presets] { return presets; });
  CT5LogsWindowController window(logs, [](auto&&...) { return 0; });
  auto shown = [&] {
    std::vector<std::string> names;
    for (int row = 0; row < window.presetTable()->count(); ++row)
      names.push_back(window.presetTable()->item(row)->text().toStdString());
    return names;
  };
  EXPECT_EQ(shown(), (std::vector<std::string>{"Dailies", "H.264", "ProRes 422"}));
  // Row 1 of the sorted list is "H.264".
  window.presetTable()->item(1)->setSelected(true);
  // "Dailies" goes and "Proxies" comes, which moves "H.264" from row 1 to row 0. The choice can
  // survive only if it is kept by name.
  presets = {"H.264", "ProRes 422", "Proxies"};
  platform::NotificationCenter::defaultCenter()->postNotificationName(kCT5PresetsWrittenToDiskNotification);
  ASSERT_TRUE(RunUntil([&] {
    return shown() == std::vector<std::string>{"H.264", "ProRes 422", "Proxies"};
  })) << ::testing::PrintToString(shown());
  ASSERT_EQ(window.presetTable()->selectedItems().size(), 1);
  EXPECT_EQ(window.presetTable()->selectedItems().front()->text(), "H.264") << "the choice is kept";
}

// The window's own controls remove records: its Remove button, the delete
// key and the rows' menu (opened by a right-click, which says "Mouse Down"),
// and its Clear Logs… button after the alert.
TEST_F(LogsWindowTest, ButtonsKeysAndTheRowMenuRemoveAndClearRecords) {
  TestApplication();
  // The counter is read before seed() raises it by one, so the records start at 100, 101, 102 and
  // 103 and are listed in the order of their names here.
  for (const char* preset : {"Alpha", "Beta", "Gamma", "Delta"}) seed(preset, 100 + serial_, 200 + serial_, "UtilityA");
  auto logs = model(1000);
  int answer = 0;
  std::vector<std::string> titles;
  CT5LogsWindowController window(logs,
                                 [&](const std::string& title, const std::string&, const std::vector<std::string>&) {
                                   titles.push_back(title);
                                   return answer;
                                 });
  window.show();
  QTableWidget* table = window.resultsTable();
  EXPECT_FALSE(window.removeSelectedLogsButton()->isEnabled()) << "nothing chosen";
  table->selectRow(0);
  ASSERT_TRUE(window.removeSelectedLogsButton()->isEnabled());
  // A real click is sent instead of calling the removal directly, which also checks that the
  // button is connected.
  QTest::mouseClick(window.removeSelectedLogsButton(), Qt::LeftButton);
  EXPECT_EQ(presets(logs->records()), (std::vector<std::string>{"Beta", "Gamma", "Delta"}));

  // The list has moved up after the removal, so row 0 is now "Beta".
  table->selectRow(0);
  QTest::keyClick(table, Qt::Key_Delete);
  EXPECT_EQ(presets(logs->records()), (std::vector<std::string>{"Gamma", "Delta"}));

  // A right-click on the second row: the console line, then the menu.
  const QPoint onRow = table->visualItemRect(table->item(1, 0)).center();
  // The output is captured around both events, since the console line belongs to the press and has
  // to come before the menu.
  testing::internal::CaptureStdout();
  // The press also chooses the row under it, so the menu removes "Delta" without a separate
  // selection.
  QTest::mousePress(table->viewport(), Qt::RightButton, {}, onRow);
  // A simulated press does not bring a context-menu event with it, so the test sends one for the
  // same point.
  QContextMenuEvent click(QContextMenuEvent::Mouse, onRow, table->viewport()->mapToGlobal(onRow));
  QCoreApplication::sendEvent(table->viewport(), &click);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("Mouse Down\n"), std::string::npos) << console;
  QMenu* menu = window.menuRemoveSelectedLogs();
  ASSERT_TRUE(RunUntil([&] { return menu->isVisible(); }));
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions().front()->text(), "Remove Selected Logs");
  // The action is triggered directly and the menu closed by hand, because no click on the menu
  // takes place.
  menu->actions().front()->trigger();
  menu->close();
  EXPECT_EQ(presets(logs->records()), (std::vector<std::string>{"Gamma"}));

  QTest::mouseClick(window.clearLogsButton(), Qt::LeftButton);
  drain();
  // Events and main-queue blocks are run after the drain, so a list change caused by "NO" would
  // show before the count is checked.
  QCoreApplication::processEvents();
  platform::DrainMainQueue();
  EXPECT_EQ(table->rowCount(), 1) << "NO keeps the history";
  answer = 1;
  QTest::mouseClick(window.clearLogsButton(), Qt::LeftButton);
  drain();
  EXPECT_TRUE(RunUntil([&] { return table->rowCount() == 0; })) << "the list follows the cleared history";
  // The question is asked anew for each click, whatever the earlier answer was.
  EXPECT_EQ(titles, (std::vector<std::string>{"About to Clear Logs", "About to Clear Logs"}));
}

}  // namespace
