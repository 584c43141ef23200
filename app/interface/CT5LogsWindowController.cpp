/*
 * Lists finished transcodes from the database, filters them by date, format or preset, and shows
 * the chosen record's media details. The model turns filter rows into a fetch predicate and keeps
 * filter settings in the user defaults. The window observes the tab setting; a change leads
 * through a filter method to a fetch and a refilled table. Table rows, rows_ and shown_ must stay
 * parallel, since one row number indexes them all. Newly logged records and thumbnails are read on
 * other queues and handed back to the interface's thread.
 */
#include "app/interface/CT5LogsWindowController.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QItemSelection>
#include <QCoreApplication>
#include <QLabel>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/control/AppDelegate.h"
#include "app/control/CT5Preset.h"
#include "app/control/CT5PresetManager.h"
#include "app/interface/CT5ValueTransformers.h"
#include "format_detection/HDFFormatAggregate.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "format_detection/HDFUtility.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/notification_center.h"

using platform::TimeInterval;

// Counts in calendar days rather than in steps of 86400 seconds, so a day of 23 or 25 hours in
// between does not move the result off midnight. With days = 0 it gives today's midnight.
TimeInterval CT5MidnightDaysAgo(TimeInterval now, int64_t days) {
  const time_t seconds = static_cast<time_t>(platform::UnixTimeFromDate(now));
  std::tm local{};
  localtime_r(&seconds, &local);
  // mktime carries a day below 1 into the months before, so the first of a
  // month minus one is the last day of the previous month.
  local.tm_mday -= static_cast<int>(days);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // A negative value lets mktime work out whether daylight saving holds on the target day; the
  // flag copied from today could shift the result by an hour.
  local.tm_isdst = -1;
  return platform::DateFromUnixTime(static_cast<double>(mktime(&local)));
}

// Turns a row of the date table into a range, where no value means no date filter. Today and
// yesterday give two equal ends; they are not stretched to a full day here. For row 2 with
// lastXDays = 7, the range runs from midnight seven days back until now.
std::optional<CT5LogsDateRange> CT5LogsDateRangeForRow(std::optional<int64_t> row, TimeInterval now, int64_t lastXDays,
                                                       std::optional<TimeInterval> rangeStart,
                                                       std::optional<TimeInterval> rangeEnd) {
  if (!row) return std::nullopt;
  switch (*row) {
    case 0:
      return CT5LogsDateRange{now, now};
    case 1: {
      const TimeInterval yesterday = CT5MidnightDaysAgo(now, 1);
      return CT5LogsDateRange{yesterday, yesterday};
    }
    case 2:
      return CT5LogsDateRange{CT5MidnightDaysAgo(now, lastXDays), now};
    case 3:
      // Both ends must be set. With one missing there is no range, and filterByDate then drops the
      // predicate.
      if (!rangeStart || !rangeEnd) return std::nullopt;
      return CT5LogsDateRange{*rangeStart, *rangeEnd};
    default:
      return std::nullopt;
  }
}

// An entry without a utilities array still gives a group, only with no names. Null entries are
// left out. filterByFormat finds a group by its position in this list.
std::vector<CT5LogsFormatGroup> CT5LogsFormatGroupsOfPresets() {
  std::vector<CT5LogsFormatGroup> groups;
  for (const CT5EntryRef& entry : CT5Preset::mediaFormatDictionaries()) {
    if (!entry) continue;
    CT5LogsFormatGroup group;
    group.title = entry->stringForKey(kCT5EntryTitleKey);
    if (const platform::Array* utilities = entry->arrayForKey(kCT5EntryUtilitiesKey)) {
      for (const platform::Value& member : *utilities) {
        // Members of another type are passed over.
        if (auto utility = member.objectAs<HDFUtility>()) group.utilityNames.push_back(utility->name());
      }
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

// Rebuilds a media detail from stored strings. Utilities are recorded by name and looked up again
// in the shared aggregate; a name that finds nothing is left out, and the detail is made with the
// rest. An empty path gives null.
std::shared_ptr<HDFMediaFileDetail> CT5MediaFileDetailOfRecord(const CT5MediaFileDetailRecord& record) {
  if (record.filePath.empty()) return nullptr;
  const auto formats = HDFFormatAggregate::sharedInstance();
  auto utilities = [&formats](const std::vector<std::string>& names) {
    HDFUtilityList list;
    for (const auto& name : names) {
      if (auto utility = formats->utilityWithName(name)) list.push_back(std::move(utility));
    }
    return list;
  };
  auto detail = HDFMediaFileDetail::mediaFileDetailForFileAtPath(
      record.filePath, utilities(record.decoderUtilityNames), utilities(record.hdUtilityNames),
      std::make_shared<platform::Dictionary>(record.metadata));
  if (!record.imageFile.empty()) detail->setImageFile(record.imageFile);
  return detail;
}

namespace {
struct TabImage {
  const char* off;
  const char* on;
};
// Ordered by tab position. The " blue" in each second name matters, as CT5TabImageNamed tells on
// from off by it.
constexpr TabImage kTabImages[] = {{"General-01", "General blue-1"},
                                   {"Video-01", "Video blue-1"},
                                   {"Audio-01", "Audio blue-1"},
                                   {"timecode-01", "timecode blue-1"},
                                   {"Color-01", "Color blue-1"}};
}  // namespace

// Gives the names for the first `count` tabs, at most as many as the table holds. A selection that
// is negative or past the end leaves them all off. For selected = 1 and count = 3 the result is
// "General-01", "Video blue-1", "Audio-01".
std::vector<std::string> CT5TabImageNames(int64_t selected, size_t count) {
  std::vector<std::string> names;
  count = std::min(count, std::size(kTabImages));
  for (size_t i = 0; i < count; ++i) {
    const bool on = selected >= 0 && static_cast<size_t>(selected) == i;
    names.emplace_back(on ? kTabImages[i].on : kTabImages[i].off);
  }
  return names;
}

// Draws the picture rather than loading one: a rounded square, blue or grey, with the name's first
// letter in white. "Video blue-1" gives a blue square with a V; an empty name gives a grey square
// without a letter.
QPixmap CT5TabImageNamed(const std::string& name) {
  QPixmap picture(28, 28);
  // A new pixmap holds undefined pixels, and the rounded square does not cover the corners.
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool on = name.find(" blue") != std::string::npos;
  painter.setPen(Qt::NoPen);
  painter.setBrush(on ? QColor(0x1f, 0x7a, 0xe0) : QColor(0x8c, 0x8c, 0x8c));
  painter.drawRoundedRect(QRectF(1, 1, 26, 26), 5, 5);
  painter.setPen(Qt::white);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(14);
  painter.setFont(font);
  painter.drawText(QRectF(0, 0, 28, 28), Qt::AlignCenter,
                   name.empty() ? QString() : QString(QChar(name.front())).toUpper());
  return picture;
}

// ---- model ----

CT5LogsModel::CT5LogsModel(std::shared_ptr<CT5CoreDataManager> database,
                           std::shared_ptr<platform::UserDefaults> defaults,
                           std::vector<CT5LogsFormatGroup> formatGroups, Clock clock)
    : database_(std::move(database)),
      defaults_(std::move(defaults)),
      formatGroups_(std::move(formatGroups)),
      clock_(clock ? std::move(clock) : Clock(platform::TimeIntervalSinceReferenceDate)) {
  // The range and the day count are copied into fields here, while the tab index is read from the
  // defaults at each call. A value written straight to the defaults therefore does not reach these
  // fields; the setters update both.
  rangeStart_ = defaults_->dateForKey(kCT5LogsDateRangeStartValueKey);
  rangeEnd_ = defaults_->dateForKey(kCT5LogsDateRangeEndValueKey);
  lastXDays_ = defaults_->integerForKey(kCT5LastXDaysDateValueKey);
}

// The order is fixed by CT5LogsDateRangeForRow, which switches on the position. The window's date
// table lists its own titles in the same order.
const std::vector<std::string>& CT5LogsModel::dateFilterOptions() {
  static const std::vector<std::string> options{"Today", "Yesterday", "LastXDays", "Range"};
  return options;
}

// filterByPreset uses a row as an index into this sorted list, so the table has to be filled from
// the sorted copy and not from the caller's order.
void CT5LogsModel::setLoadedPresets(std::vector<std::string> monikers) {
  std::sort(monikers.begin(), monikers.end());
  loadedPresets_ = std::move(monikers);
}

void CT5LogsModel::loadPresets() {
  // Without a source, the presets set earlier stay.
  if (presetSource_) setLoadedPresets(presetSource_());
}

int64_t CT5LogsModel::tabIndex() const { return defaults_->integerForKey(kCT5LogsTabIndexKey); }

// Writing the setting is also what switches the view: the window observes this key and answers
// with loadSelectedFilterView.
void CT5LogsModel::setTabIndex(int64_t tab) { defaults_->setInteger(tab, kCT5LogsTabIndexKey); }

void CT5LogsModel::setLastXDaysValue(int64_t days) {
  lastXDays_ = days;
  defaults_->setInteger(days, kCT5LastXDaysDateValueKey);
}

void CT5LogsModel::setTimeRange(TimeInterval start, TimeInterval end) {
  rangeStart_ = start;
  rangeEnd_ = end;
  defaults_->setDate(start, kCT5LogsDateRangeStartValueKey);
  defaults_->setDate(end, kCT5LogsDateRangeEndValueKey);
}

// Like the other two filter methods, this replaces the predicate outright, so filters do not add
// up. A null predicate puts no condition on the fetch.
void CT5LogsModel::filterByDate(std::optional<int64_t> row) {
  const auto range = CT5LogsDateRangeForRow(row, clock_(), lastXDays_, rangeStart_, rangeEnd_);
  fetchPredicate_ = range ? CT5CoreDataManager::predicateWithDateRange(range->start, range->end) : nullptr;
}

// Joins the utility names of the chosen groups into one predicate. Rows out of range are skipped,
// and if no name is left the predicate is cleared.
void CT5LogsModel::filterByFormat(const std::vector<int64_t>& rows) {
  std::vector<std::string> names;
  for (int64_t row : rows) {
    if (row < 0 || static_cast<size_t>(row) >= formatGroups_.size()) continue;
    const auto& group = formatGroups_[static_cast<size_t>(row)].utilityNames;
    names.insert(names.end(), group.begin(), group.end());
  }
  fetchPredicate_ = names.empty() ? nullptr : CT5CoreDataManager::predicateWithUtilityNames(names);
}

// Rows refer to the presets as last loaded, so the table must be rebuilt whenever they are loaded
// again; the window's loadPresets does both.
void CT5LogsModel::filterByPreset(const std::vector<int64_t>& rows) {
  std::vector<std::string> titles;
  for (int64_t row : rows) {
    if (row >= 0 && static_cast<size_t>(row) < loadedPresets_.size()) {
      titles.push_back(loadedPresets_[static_cast<size_t>(row)]);
    }
  }
  fetchPredicate_ = titles.empty() ? nullptr : CT5CoreDataManager::predicateWithPresetTitles(titles);
}

namespace {
// The fetch orders by start date, which puts records without one at the front; the second sort
// moves them to their listDate. A record with no start and an end of 50 lands between starts of 40
// and 60. As the sort is stable, equal dates keep the fetched order.
std::vector<std::shared_ptr<CT5FinishedTranscode>> FetchRecords(ORVManagedObjectContext& context,
                                                                std::shared_ptr<ORVPredicate> predicate) {
  ORVFetchRequest request = CT5FinishedTranscode::fetchRequest();
  request.predicate = std::move(predicate);
  request.sortDescriptors = {{"startDate", true}};
  std::vector<std::shared_ptr<CT5FinishedTranscode>> found;
  for (const auto& object : context.executeFetchRequest(request)) {
    if (auto record = std::dynamic_pointer_cast<CT5FinishedTranscode>(object)) found.push_back(std::move(record));
  }
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return CT5LogsModel::listDate(*a) < CT5LogsModel::listDate(*b);
  });
  return found;
}
}  // namespace

// An item that failed or was cancelled before it started has no start date;
// it takes its place by its end instead of heading the list.
TimeInterval CT5LogsModel::listDate(const CT5FinishedTranscode& record) {
  return record.startDate() > 0 ? record.startDate() : record.endDate();
}

std::vector<std::shared_ptr<CT5FinishedTranscode>> CT5LogsModel::records() const {
  return FetchRecords(*objectContext(), fetchPredicate_);
}

// The comparison includes endDate itself, so records already listed with that end come back as
// well, and the caller must drop them by id. The predicate is a parameter because the call is made
// on the database's queue, while the interface may set another filter.
std::vector<std::shared_ptr<CT5FinishedTranscode>> CT5LogsModel::recordsEndedSince(
    TimeInterval endDate, const std::shared_ptr<ORVPredicate>& predicate) const {
  return FetchRecords(
      *objectContext(),
      ORVPredicate::andPredicate({predicate, ORVPredicate::compare("endDate", ORVPredicate::Operator::GreaterOrEqual,
                                                                   platform::Value(endDate))}));
}

std::string CT5LogsModel::statusText(const CT5FinishedTranscode& record) {
  return CT5ConversionStatusToInterfaceText(record.status()).value_or("");
}

// A completed record has no reason to show, so the database is not asked. A missing reason also
// gives an empty string.
std::string CT5LogsModel::reasonText(const std::shared_ptr<CT5FinishedTranscode>& record) const {
  if (!record || record->status() == kCT5StatusComplete) return {};
  return database_->failureReasonOfThisRun(record).value_or("");
}

// Having no records outranks having no selection: an empty list gives NoResults even when no
// filter row is chosen. Without a filter table there is nothing to select, so records are shown at
// once.
CT5LogsResultsState CT5LogsModel::resultsState(size_t recordCount, bool filterTableGiven, bool filterRowSelected) {
  if (recordCount == 0) return CT5LogsResultsState::NoResults;
  if (filterTableGiven && !filterRowSelected) return CT5LogsResultsState::NoSelection;
  return CT5LogsResultsState::Results;
}

// Sources come before outputs, each in the order in which the database gives them. The window uses
// positions in this list to pick the entry it shows, starting at 0.
std::vector<CT5LogsDetailEntry> CT5LogsModel::detailEntries(const std::shared_ptr<CT5FinishedTranscode>& record) const {
  std::vector<CT5LogsDetailEntry> entries;
  if (!record) return entries;
  // Makes a callback that carries its title prefix. It leaves the bool pointer alone, so the
  // enumeration runs to the end. It holds `entries` by reference and must not be kept beyond this
  // method.
  auto add = [&entries](const char* prefix) {
    return [&entries, prefix](const CT5MediaFileDetailRecord& record, bool*) {
      auto detail = CT5MediaFileDetailOfRecord(record);
      if (!detail) return;
      auto info = CT5TranscodeMediaInformation::informationForMediaFileDetail(detail);
      entries.push_back({prefix + std::filesystem::path(info->filePath).filename().string(), info->filePath, info});
    };
  };
  database_->enumerateSourceMediaFileDetailsForFinishedTranscode(record, add("Source: "));
  database_->enumerateOutputMediaFileDetailsForFinishedTranscode(record, add("Output: "));
  return entries;
}

// Only the first audio source's tracks are taken. A bad index, an entry without info or a source
// without tracks gives an empty array, so callers need no checks of their own.
platform::Array CT5LogsModel::audioTracksOfEntry(const std::vector<CT5LogsDetailEntry>& entries, int64_t index) {
  if (index < 0 || static_cast<size_t>(index) >= entries.size()) return {};
  const auto& info = entries[static_cast<size_t>(index)].info;
  if (!info || info->audioSourceDictionaries.empty() || !info->audioSourceDictionaries.front()) return {};
  const platform::Array* tracks = info->audioSourceDictionaries.front()->arrayForKey("tracks");
  return tracks ? *tracks : platform::Array{};
}

bool CT5LogsModel::clearLogEntries(const CT5AlertRunner& alert) {
  const int answer = alert(
      "About to Clear Logs",
      "Vardelune is about to permanently clear all logging history.  Are you sure you wish to proceed", {"NO", "YES"});
  // The answer is a position in the button list: 0 is NO and 1 is YES. Whatever is not 1 leaves
  // the history alone.
  if (answer != 1) return false;
  database_->removeAllFinishedTranscodeLogs();
  fetchPredicate_.reset();
  return true;
}

// The rows are positions in `shown`, the list as displayed. That list can hold null placeholders
// for rows added while the window was open, so the window resolves the chosen rows through
// recordAtRow before it calls this.
void CT5LogsModel::removeEntries(const std::vector<std::shared_ptr<CT5FinishedTranscode>>& shown,
                                 const std::vector<int64_t>& rows) {
  std::puts("Remove entries for selection");
  std::vector<std::shared_ptr<CT5FinishedTranscode>> chosen;
  for (int64_t row : rows) {
    if (row >= 0 && static_cast<size_t>(row) < shown.size()) chosen.push_back(shown[static_cast<size_t>(row)]);
  }
  if (!chosen.empty()) database_->removeFinishedTranscodesInList(chosen);
}

// ---- window ----

namespace {
// Walking the rows gives them in ascending order, whatever order they were chosen in.
std::vector<int64_t> SelectedRows(const QListWidget* list) {
  std::vector<int64_t> rows;
  for (int row = 0; row < list->count(); ++row) {
    if (list->item(row)->isSelected()) rows.push_back(row);
  }
  return rows;
}
}  // namespace

CT5LogsWindowController::CT5LogsWindowController(std::shared_ptr<CT5LogsModel> model, CT5AlertRunner alert,
                                                 QWidget* parent)
    : QWidget(parent), model_(std::move(model)), alert_(std::move(alert)) {
  setObjectName("CT5LogsWindowController");
  setWindowTitle("Logs");
  auto* layout = new QVBoxLayout(this);
  // The filter chooser edits the setting; the window follows the setting.
  filterChooser_ = new QComboBox(this);
  filterChooser_->setObjectName("logsFilterChooser");
  filterChooser_->addItems({"All Logs", "By Date", "By Format", "By Preset"});
  // A stored index outside 0 to 3 shows the nearest entry here; the setting itself is not
  // rewritten.
  filterChooser_->setCurrentIndex(static_cast<int>(std::clamp<int64_t>(model_->tabIndex(), 0, 3)));
  layout->addWidget(filterChooser_);
  // The views carry the names the window's layout gives them.
  split_ = new QSplitter(this);
  split_->setObjectName("logsSplitView");
  layout->addWidget(split_);
  filterPane_ = new QStackedWidget(split_);
  filterPane_->setObjectName("leftView");
  // An empty page for the unfiltered tab, whose pane is closed to zero width.
  filterPane_->addWidget(new QWidget(filterPane_));
  dateTable_ = new QListWidget(filterPane_);
  dateTable_->setObjectName("tableDateFilterOptions");
  for (const auto& option : {"Today", "Yesterday", "Last X Days", "Range"}) dateTable_->addItem(option);
  // Needs the four rows above, since it puts controls into rows 2 and 3.
  makeDateFilterCells();
  formatTable_ = new QListWidget(filterPane_);
  formatTable_->setObjectName("tableFormatFilterOptions");
  formatTable_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  for (const auto& group : model_->formatDictionaries()) formatTable_->addItem(QString::fromStdString(group.title));
  presetTable_ = new QListWidget(filterPane_);
  presetTable_->setObjectName("tablePresets");
  presetTable_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  filterPane_->addWidget(dateTable_);
  filterPane_->addWidget(formatTable_);
  filterPane_->addWidget(presetTable_);

  resultsPane_ = new QStackedWidget(split_);
  resultsPane_->setObjectName("rightView");
  // The pages are added in the order of CT5LogsResultsState, because chooseResultsView uses the
  // state's number as a page index. A page put between them would shift the others.
  auto* noResults = new QLabel("No Results", resultsPane_);
  noResults->setObjectName("noResultsView");
  resultsPane_->addWidget(noResults);
  auto* noSelection = new QLabel("No Selection", resultsPane_);
  noSelection->setObjectName("noSelectionView");
  resultsPane_->addWidget(noSelection);
  auto* results = new QSplitter(Qt::Vertical, resultsPane_);
  results->setObjectName("resultsView");
  resultsTable_ = new QTableWidget(0, 5, results);
  resultsTable_->setObjectName("tableFilteredResults");
  resultsTable_->setHorizontalHeaderLabels({"Preset", "Source", "Format", "Status", "Reason"});
  resultsTable_->horizontalHeader()->setStretchLastSection(true);
  resultsTable_->setSelectionBehavior(QAbstractItemView::SelectRows);
  resultsTable_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  resultsTable_->setIconSize(QSize(40, 40));
  // A reason is shown whole: its cell wraps, and its row grows to hold it.
  resultsTable_->setWordWrap(true);
  resultsTable_->installEventFilter(this);
  // Scrolling brings rows into sight whose posters have not been read yet.
  connect(resultsTable_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { scheduleVisibleThumbnails(); });
  // A right-click on a record row says so on the console and opens the
  // rows' menu, which removes the chosen records.
  menuRemoveSelectedLogs_ = new QMenu(this);
  menuRemoveSelectedLogs_->setObjectName("menuRemoveSelectedLogs");
  connect(menuRemoveSelectedLogs_->addAction("Remove Selected Logs"), &QAction::triggered, this,
          [this] { removeSelectedLogEntries(); });
  resultsTable_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(resultsTable_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    const QModelIndex index = resultsTable_->indexAt(at);
    // A click below the last row opens no menu.
    if (!index.isValid()) return;
    if (const auto* cell = entryCellAtRow(index.row())) cell->rightMouseDown();
    menuRemoveSelectedLogs_->popup(resultsTable_->viewport()->mapToGlobal(at));
  });
  detailsContainer_ = new QStackedWidget(results);
  detailsContainer_->setObjectName("logDetailsContainer");
  detailsContainer_->addWidget(new QLabel("No Log Selected", detailsContainer_));
  selectedLogDetailsView_ = makeRecordDetailsView();
  selectedLogDetailsView_->setObjectName("selectedLogDetailsView");
  detailsContainer_->addWidget(selectedLogDetailsView_);
  resultsPane_->addWidget(results);
  // Both panes were created as children of the splitter; adding them here settles their order,
  // with the filter pane first.
  split_->addWidget(filterPane_);
  split_->addWidget(resultsPane_);

  auto* buttons = new QHBoxLayout;
  layout->addLayout(buttons);
  buttons->addStretch(1);
  removeButton_ = new QPushButton("Remove", this);
  removeButton_->setObjectName("removeSelectedLogsButton");
  removeButton_->setToolTip("Remove the chosen records");
  // Nothing is selected yet; the table's selection signal turns the button on.
  removeButton_->setEnabled(false);
  clearButton_ = new QPushButton("Clear Logs\u2026", this);
  clearButton_->setObjectName("clearLogsButton");
  clearButton_->setToolTip("Clear the whole history");
  buttons->addWidget(removeButton_);
  buttons->addWidget(clearButton_);
  connect(removeButton_, &QPushButton::clicked, this, [this] { removeSelectedLogEntries(); });
  connect(clearButton_, &QPushButton::clicked, this, [this] { clearLogEntries(); });

  connect(dateTable_, &QListWidget::itemSelectionChanged, this, [this] { filterByDate(); });
  connect(formatTable_, &QListWidget::itemSelectionChanged, this, [this] { filterByFormat(); });
  connect(presetTable_, &QListWidget::itemSelectionChanged, this, [this] { filterByPreset(); });
  connect(split_, &QSplitter::splitterMoved, this, [this](int position, int) { moveDivider(position); });
  connect(resultsTable_, &QTableWidget::itemSelectionChanged, this, [this] {
    removeButton_->setEnabled(resultsTable_->selectionModel()->hasSelection());
    // On the other pages the details are left alone; loadResultsView loads them once the results
    // page comes up.
    if (state_ == CT5LogsResultsState::Results) loadDetailsForSelectedLog();
  });

  // activated is raised by a user's choice and not by setCurrentIndex, so loadSelectedFilterView
  // can move the chooser without the setting being written back.
  connect(filterChooser_, &QComboBox::activated, this, [this](int index) { model_->setTabIndex(index); });
  tabObserver_ = model_->defaultsObserverHook(kCT5LogsTabIndexKey, [this] { loadSelectedFilterView(); });
  // A transcode that has just finished is listed at once, also while the
  // window is open; the preset filter follows the presets as they are
  // written.
  const auto onThisThread = [this](std::function<void()> work) {
    // A notification may be posted on another thread. The queued call brings the work to the
    // window's thread and runs it after the poster has gone on.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
  };
  auto center = platform::NotificationCenter::defaultCenter();
  center->addObserver(
      this, [this](const platform::Notification&) { finishedTranscodeWasLogged(); },
      Vardelune::kAppDelegateFinishedTranscodeLoggedNotification, nullptr, onThisThread);
  center->addObserver(
      this, [this](const platform::Notification&) { presetsWereWritten(); }, kCT5PresetsWrittenToDiskNotification,
      nullptr, onThisThread);
  // Runs on a concurrent queue, several at a time, so a decoder must not touch the window or its
  // widgets.
  thumbnailDecoder_ = [](const std::string& path, int side) { return CT5LogsRowThumbnailImage(path, side); };
  thumbnailQueue_ = platform::DispatchQueue::concurrent("logs thumbnail queue", platform::DispatchQueuePriority::Low);
  resize(900, 560);
  // The first loading comes last because it reaches widgets built above: the preset table, the tab
  // buttons, the track pages and the results pane.
  loadPresets();
  loadProperMediaInfoImages();
  loadDetailsForSelectedAudioTrack();
  loadSelectedFilterView();
}

// The notifications and the defaults observer call into this object, so both registrations have to
// end with it. Jobs already waiting on other queues test a QPointer instead.
CT5LogsWindowController::~CT5LogsWindowController() {
  platform::NotificationCenter::defaultCenter()->removeObserver(this);
  model_->removeDefaultsObserver(tabObserver_);
}

// Fetches the list at each showing, which is why finishedTranscodeWasLogged can return early while
// the window is hidden. It also schedules the thumbnails again, since loadVisibleThumbnails does
// nothing until the table is visible.
void CT5LogsWindowController::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  staleWhileHidden_ = false;
  // Presets added or removed while the window was away are offered too.
  loadPresets();
  reloadShownResults();
}

// Null stands for the unfiltered tab and for an index outside the known ones. The results are then
// shown without asking for a selection.
QListWidget* CT5LogsWindowController::shownFilterTable() const {
  switch (model_->tabIndex()) {
    case 1:
      return dateTable_;
    case 2:
      return formatTable_;
    case 3:
      return presetTable_;
    default:
      return nullptr;
  }
}

// The records of the filter now chosen, fetched again; the filter's own
// selection is left as it is.
void CT5LogsWindowController::reloadShownResults() { loadAppropriateResultsViewForTable(shownFilterTable()); }

void CT5LogsWindowController::loadPresets() {
  model_->loadPresets();
  rebuildPresetTable();
}

void CT5LogsWindowController::presetsWereWritten() { loadPresets(); }

// The preset rows again, the presets chosen before still chosen where they
// are still there; the filter runs again only when the choice changed.
void CT5LogsWindowController::rebuildPresetTable() {
  // Choices are remembered by name, as rows shift when presets come or go. With A and C chosen and
  // C deleted, one of two names is kept, so the filter runs again for A alone.
  std::set<std::string> chosen;
  for (const QListWidgetItem* item : presetTable_->selectedItems()) chosen.insert(item->text().toStdString());
  std::vector<std::string> kept;
  {
    // Clearing the list and selecting items would otherwise raise itemSelectionChanged and start a
    // fetch at each step.
    const QSignalBlocker quiet(presetTable_);
    presetTable_->clear();
    for (const auto& moniker : model_->loadedPresets()) {
      auto* item = new QListWidgetItem(QString::fromStdString(moniker), presetTable_);
      if (chosen.count(moniker)) {
        item->setSelected(true);
        kept.push_back(moniker);
      }
    }
  }
  // The predicate holds titles and not rows, so an unchanged choice needs no new filter even if
  // the rows have moved. On another tab, the filter runs when the preset tab is opened.
  if (kept.size() != chosen.size() && model_->tabIndex() == 3) filterByPreset();
}

// The date table allows one selected row, so the first is the whole choice. The predicate has to
// be set before the results are loaded, since the fetch uses it; the same holds for the two
// methods below.
void CT5LogsWindowController::filterByDate() {
  const auto rows = SelectedRows(dateTable_);
  model_->filterByDate(rows.empty() ? std::nullopt : std::optional<int64_t>(rows.front()));
  loadAppropriateResultsViewForTable(dateTable_);
}

void CT5LogsWindowController::filterByFormat() {
  model_->filterByFormat(SelectedRows(formatTable_));
  loadAppropriateResultsViewForTable(formatTable_);
}

void CT5LogsWindowController::filterByPreset() {
  model_->filterByPreset(SelectedRows(presetTable_));
  loadAppropriateResultsViewForTable(presetTable_);
}

// Zero for both bounds closes the pane on the unfiltered tab. Every other index allows a width
// from 150 to 250.
std::pair<double, double> CT5LogsWindowController::filterPaneBounds(int64_t tabIndex) {
  if (tabIndex == 0) return {0.0, 0.0};
  return {150.0, 250.0};
}

namespace {
// TimeInterval counts from the reference date and Qt from 1970, so the offset is added here and
// taken off again in LocalMidnight.
QDate LocalDay(TimeInterval date) {
  return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(date + platform::kTimeIntervalBetween1970AndReferenceDate))
      .date();
}
// startOfDay() gives the first moment that exists on that local day, which is later than 00:00
// where a clock change skips midnight.
TimeInterval LocalMidnight(const QDate& day) {
  return static_cast<TimeInterval>(day.startOfDay().toSecsSinceEpoch()) -
         platform::kTimeIntervalBetween1970AndReferenceDate;
}
}  // namespace

void CT5LogsWindowController::makeDateFilterCells() {
  // The rows' own text goes to assistive technologies; the controls draw
  // what the row shows.
  const auto placeCell = [this](int row, QWidget* cell) {
    QListWidgetItem* item = dateTable_->item(row);
    // Must come before the text is cleared, as it is read from the same item.
    item->setData(Qt::AccessibleTextRole, item->text());
    item->setText(QString());
    item->setSizeHint(cell->sizeHint());
    // The list widget takes ownership of the cell, which was created without a parent.
    dateTable_->setItemWidget(item, cell);
  };
  auto* lastDays = new QWidget;
  lastDays->setObjectName("dateFilterCellLastXDays");
  auto* lastLayout = new QHBoxLayout(lastDays);
  lastLayout->setContentsMargins(4, 2, 4, 2);
  lastLayout->addWidget(new QLabel("Last", lastDays));
  lastXDaysField_ = new QSpinBox(lastDays);
  lastXDaysField_->setObjectName("lastXDaysValue");
  lastXDaysField_->setAccessibleName("Number of days");
  lastXDaysField_->setRange(0, 36500);
  // A stored count outside the field's range is shown at the nearest limit. The setting keeps its
  // value until one of the date fields is edited.
  lastXDaysField_->setValue(static_cast<int>(std::clamp<int64_t>(model_->lastXDaysValue(), 0, 36500)));
  lastLayout->addWidget(lastXDaysField_);
  lastLayout->addWidget(new QLabel("days", lastDays));
  lastLayout->addStretch(1);
  placeCell(2, lastDays);

  auto* range = new QWidget;
  range->setObjectName("dateRangeCellView");
  auto* rangeLayout = new QVBoxLayout(range);
  rangeLayout->setContentsMargins(4, 2, 4, 2);
  rangeLayout->addWidget(new QLabel("Range", range));
  auto* days = new QHBoxLayout;
  rangeLayout->addLayout(days);
  const auto dayField = [&](const char* name, const char* accessibleName, const std::optional<TimeInterval>& date) {
    auto* field = new QDateEdit(range);
    field->setObjectName(name);
    field->setAccessibleName(accessibleName);
    field->setCalendarPopup(true);
    field->setDisplayFormat("yyyy-MM-dd");
    // An unset date shows today, but today is not stored until a field changes.
    field->setDate(date ? LocalDay(*date) : QDate::currentDate());
    days->addWidget(field);
    return field;
  };
  rangeStartField_ = dayField("timeRangeStartDate", "Range start", model_->timeRangeStartDate());
  days->addWidget(new QLabel("to", range));
  rangeEndField_ = dayField("timeRangeEndDate", "Range end", model_->timeRangeEndDate());
  placeCell(3, range);

  // Connected only after the fields hold their first values, so filling them neither writes the
  // settings nor starts a fetch.
  connect(lastXDaysField_, &QSpinBox::valueChanged, this, [this] { dateFilterValuesChanged(); });
  connect(rangeStartField_, &QDateEdit::dateChanged, this, [this] { dateFilterValuesChanged(); });
  connect(rangeEndField_, &QDateEdit::dateChanged, this, [this] { dateFilterValuesChanged(); });
}

// Called for an edit of any of the three fields. It compares each value with the model and writes
// only what differs, then runs the filter once.
void CT5LogsWindowController::dateFilterValuesChanged() {
  const int64_t days = lastXDaysField_->value();
  const TimeInterval start = LocalMidnight(rangeStartField_->date());
  const TimeInterval end = LocalMidnight(rangeEndField_->date());
  bool changed = false;
  if (days != model_->lastXDaysValue()) {
    model_->setLastXDaysValue(days);
    changed = true;
  }
  // A stored date may carry a time of day, while the fields give midnight. Comparing days keeps a
  // stored 14:30 from counting as changed when the same day is shown.
  const auto sameDay = [](const std::optional<TimeInterval>& stored, TimeInterval shown) {
    return stored && LocalDay(*stored) == LocalDay(shown);
  };
  // An unset date counts as different, so the first edit of any field stores both ends of the
  // range.
  if (!sameDay(model_->timeRangeStartDate(), start) || !sameDay(model_->timeRangeEndDate(), end)) {
    model_->setTimeRange(start, end);
    changed = true;
  }
  // The defaults observer watches only the tab index, so the filter has to be run again from here.
  if (changed) loadSelectedFilterView();
}

// Limits the position to the current tab's bounds and gives the pane the same limits, so dragging
// stops there too. On a filtered tab, a position of 300 in a splitter 900 wide becomes 250, and
// the sizes are {250, 650}.
void CT5LogsWindowController::moveDivider(double position) {
  const auto [minimum, maximum] = filterPaneBounds(model_->tabIndex());
  dividerPosition_ = std::clamp(position, minimum, maximum);
  filterPane_->setMinimumWidth(static_cast<int>(minimum));
  filterPane_->setMaximumWidth(static_cast<int>(maximum));
  // The splitter may have no useful width before its first layout. With at least 400, the results
  // pane gets 150 or more even when the filter pane is at its widest.
  const int total = std::max(split_->width(), 400);
  split_->setSizes({static_cast<int>(dividerPosition_), total - static_cast<int>(dividerPosition_)});
}

// The common way to bring the view in line with the stored tab. The constructor, the setting's
// observer, edited date fields, and clearing or removing records all end here.
void CT5LogsWindowController::loadSelectedFilterView() {
  const int64_t tab = model_->tabIndex();
  // The chooser shows the filter the setting holds, whoever wrote it.
  if (tab >= 0 && tab < filterChooser_->count()) filterChooser_->setCurrentIndex(static_cast<int>(tab));
  if (tab == 0) {
    model_->clearFilter();
    moveDivider(0.0);
    loadAppropriateResultsViewForTable(nullptr);
    return;
  }
  // A closed pane opens to its last width; an open one keeps its own.
  moveDivider(dividerPosition_ <= 0.0 ? lastExpandedDividerPosition_ : dividerPosition_);
  switch (tab) {
    case 1:
      // The table still holds the selection from its last use, and the filter method builds the
      // predicate from it again. That matters because the other tabs have replaced the predicate
      // since.
      loadView(dateTable_, filterPane_);
      filterByDate();
      break;
    case 2:
      loadView(formatTable_, filterPane_);
      filterByFormat();
      break;
    case 3:
      loadView(presetTable_, filterPane_);
      filterByPreset();
      break;
    default:
      break;
  }
}

// Works with QImage alone, which may be used off the interface's thread, because it runs on the
// thumbnail queue. Each failure gives a null image, and a picture smaller than `side` is not
// enlarged.
QImage CT5LogsRowThumbnailImage(const std::string& path, int side) {
  if (path.empty() || side <= 0) return {};
  // A poster is a regular file: anything else (a folder, a pipe that would
  // block the reader) is no picture.
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  QImageReader reader(QString::fromStdString(path));
  if (!reader.canRead()) return {};
  // Only the scaled picture is decoded where the format allows, so a large
  // poster costs no more than its thumbnail.
  const QSize size = reader.size();
  // Keeps the proportions: 800 by 400 with side = 40 is read as 40 by 20.
  if (size.isValid() && (size.width() > side || size.height() > side)) {
    reader.setScaledSize(size.scaled(side, side, Qt::KeepAspectRatio));
  }
  const QImage image = reader.read();
  if (image.isNull()) return {};
  // Catches a picture whose size the reader could not tell beforehand, or that came out larger
  // than asked; it is scaled after decoding.
  return image.width() > side || image.height() > side
             ? image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
             : image;
}

// Makes a pixmap, so unlike the function above it belongs on the interface's thread.
QPixmap CT5LogsRowThumbnail(const std::string& path, int side) {
  const QImage image = CT5LogsRowThumbnailImage(path, side);
  return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

// Takes only the first source path, format name and thumbnail, as each callback stops its
// enumeration after one call. A record with several sources is therefore listed under its first. A
// null record leaves the cell as it was.
void CT5LogWindowEntriesTableCellView::setObjectValue(const std::shared_ptr<CT5FinishedTranscode>& record,
                                                      CT5CoreDataManager& database) {
  if (!record) return;
  presetMoniker_ = record->preset();
  database.enumerateSourceFilePathsForFinishedTranscode(record, [this](const std::string& path, bool* stop) {
    sourceFileMoniker_ = std::filesystem::path(path).filename().string();
    *stop = true;
  });
  database.enumerateSourceFileFormatNamesForFinishedTranscode(record, [this](const std::string& name, bool* stop) {
    formatName_ = name;
    *stop = true;
  });
  database.enumerateSourceFilePathThumbnailsForFinishedTranscode(record, [this](const std::string& path, bool* stop) {
    thumbnailFilePath_ = path;
    *stop = true;
  });
}

void CT5LogWindowEntriesTableCellView::rightMouseDown() const {
  std::puts("Mouse Down");
  // Output that does not go to a terminal is usually buffered in blocks, so the line is pushed out
  // at once.
  std::fflush(stdout);
}

// The pointer leads into rows_ and is valid only until rows are added or the list is fetched
// again.
const CT5LogWindowEntriesTableCellView* CT5LogsWindowController::entryCellAtRow(int row) const {
  return row >= 0 && size_t(row) < rows_.size() ? &rows_[size_t(row)].cell : nullptr;
}

// What a record's row shows is read from the database once per record.
CT5LogsWindowController::Row CT5LogsWindowController::rowForRecord(
    const std::shared_ptr<CT5FinishedTranscode>& record) {
  // Dates, status and reason are read on every call; only the cell, with its preset, source,
  // format and thumbnail path, comes from the cache.
  Row row;
  row.record = record;
  row.id = record->objectID();
  row.listDate = CT5LogsModel::listDate(*record);
  row.endDate = record->endDate();
  row.status = CT5LogsModel::statusText(*record);
  row.reason = model_->reasonText(record);
  const int64_t id = record->objectID().rowid;
  // An id that is not positive is not used as a key. Such a record's cell is read from the
  // database each time and never cached.
  auto cached = id > 0 ? cells_.find(id) : cells_.end();
  if (cached != cells_.end()) {
    row.cell = cached->second;
  } else {
    row.cell.setObjectValue(record, *model_->database());
    if (id > 0) cells_[id] = row.cell;
  }
  return row;
}

// Fills the five columns of a table row that must already exist. It is used both for a full refill
// and for a single inserted row.
void CT5LogsWindowController::fillRow(int r, const Row& entry) {
  const CT5LogWindowEntriesTableCellView& cell = entry.cell;
  resultsTable_->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(cell.presetMoniker())));
  auto* sourceItem = new QTableWidgetItem(QString::fromStdString(cell.sourceFileMoniker()));
  // The path travels with the item, so thumbnailRead can find the rows for a poster even after
  // rows have been inserted above them.
  sourceItem->setData(kCT5LogsThumbnailPathRole, QString::fromStdString(cell.thumbnailFilePath()));
  // A null pixmap in the map marks a poster that could not be read, and the row then gets no icon.
  if (auto known = thumbnails_.find(cell.thumbnailFilePath()); known != thumbnails_.end() && !known->second.isNull()) {
    sourceItem->setIcon(known->second);
  }
  resultsTable_->setItem(r, 1, sourceItem);
  resultsTable_->setItem(r, 2, new QTableWidgetItem(QString::fromStdString(cell.formatName())));
  resultsTable_->setItem(r, 3, new QTableWidgetItem(QString::fromStdString(entry.status)));
  auto* reasonItem = new QTableWidgetItem(QString::fromStdString(entry.reason));
  reasonItem->setToolTip(reasonItem->text());
  resultsTable_->setItem(r, 4, reasonItem);
  // Only rows with a reason are measured; the others keep the default height.
  if (!reasonItem->text().isEmpty()) resultsTable_->resizeRowToContents(r);
}

void CT5LogsWindowController::loadAppropriateResultsViewForTable(QListWidget* filterTable) {
  // An answer gathered for the previous list carries the old number, and addLoggedRows drops it.
  ++listGeneration_;
  // The records chosen before stay chosen where the new list still holds
  // them (the window shown again, a filter that keeps them).
  std::set<ORVManagedObjectID> chosen;
  // Has to run before rows_ is replaced, since the selection still speaks of the old row numbers.
  // Ids are kept because the new list may place a record on another row.
  for (const QModelIndex& index : resultsTable_->selectionModel()->selectedRows()) {
    if (static_cast<size_t>(index.row()) < rows_.size()) chosen.insert(rows_[static_cast<size_t>(index.row())].id);
  }
  shown_ = model_->records();
  rows_.clear();
  rows_.reserve(shown_.size());
  // From here on, rows_[i], shown_[i] and table row i stand for the same record.
  for (const auto& record : shown_) rows_.push_back(rowForRecord(record));
  {
    // The rows are filled quietly; the chosen record's details follow the
    // results pane's view below.
    const QSignalBlocker quiet(resultsTable_);
    resultsTable_->clearContents();
    resultsTable_->setRowCount(static_cast<int>(rows_.size()));
    QItemSelection keep;
    for (size_t row = 0; row < rows_.size(); ++row) {
      fillRow(static_cast<int>(row), rows_[row]);
      if (chosen.count(rows_[row].id)) {
        keep.select(resultsTable_->model()->index(static_cast<int>(row), 0),
                    resultsTable_->model()->index(static_cast<int>(row), resultsTable_->columnCount() - 1));
      }
    }
    // Selects the kept rows in one call and leaves no other row selected.
    resultsTable_->selectionModel()->select(keep, QItemSelectionModel::ClearAndSelect);
  }
  // The button normally follows the selection signal, which was blocked during the refill.
  removeButton_->setEnabled(resultsTable_->selectionModel()->hasSelection());
  chooseResultsView(filterTable);
  scheduleVisibleThumbnails();
}

// Judges by shown_, so that list must be up to date before the call.
void CT5LogsWindowController::chooseResultsView(QListWidget* filterTable) {
  state_ = CT5LogsModel::resultsState(shown_.size(), filterTable != nullptr,
                                      filterTable && !SelectedRows(filterTable).empty());
  loadResultsView(resultsPane_->widget(static_cast<int>(state_)));
}

void CT5LogsWindowController::loadResultsView(QWidget* view) {
  if (!view) return;
  if (resultsPane_->currentWidget() != view) loadView(view, resultsPane_);
  // Runs even when the results page was already up: the refill may have changed the selected
  // record while the table's signal was blocked.
  if (view == resultsPane_->widget(static_cast<int>(CT5LogsResultsState::Results))) loadDetailsForSelectedLog();
}

// The view must already be a page of the stack; this only raises it.
void CT5LogsWindowController::loadView(QWidget* view, QStackedWidget* intoView) {
  if (view && intoView) intoView->setCurrentWidget(view);
}

// Looks for new records and inserts them into the list as it stands, instead of fetching and
// refilling it. The work goes from this thread to the database's queue and back to addLoggedRows.
void CT5LogsWindowController::finishedTranscodeWasLogged() {
  if (!isVisible()) {
    // Nobody looks: the list is fetched when the window is shown.
    staleWhileHidden_ = true;
    return;
  }
  // Only the records that ended since the last listed one ended can be new.
  // They are read on the database's own queue, behind the write that logged
  // them: this thread never waits for the store while it is being written.
  TimeInterval latestEnd = 0;
  // recordsEndedSince also returns records that ended exactly at latestEnd, and these ids tell the
  // listed ones from the new.
  std::set<int64_t> listed;
  for (const Row& row : rows_) {
    latestEnd = std::max(latestEnd, row.endDate);
    listed.insert(row.id.rowid);
  }
  // The job gets its own copies, because the window may set another filter or refill its rows
  // while the job waits in the queue.
  const auto model = model_;
  const auto predicate = model_->fetchPredicate();
  const uint64_t generation = listGeneration_;
  QPointer<CT5LogsWindowController> guard(this);
  model_->database()->requestQueue()->async(
      [guard, model, predicate, latestEnd, listed = std::move(listed), generation] {
        std::vector<Row> found;
        for (const auto& record : model->recordsEndedSince(latestEnd, predicate)) {
          if (listed.count(record->objectID().rowid)) continue;
          // row.record stays null. Only the values to display and the id are handed over, and
          // recordAtRow looks the record up when it is needed.
          Row row;
          row.id = record->objectID();
          row.listDate = CT5LogsModel::listDate(*record);
          row.endDate = record->endDate();
          row.status = CT5LogsModel::statusText(*record);
          row.reason = model->reasonText(record);
          row.cell.setObjectValue(record, *model->database());
          found.push_back(std::move(row));
        }
        if (found.empty()) return;
        // Posted to the application object, because the window may be gone by now. The guard is
        // tested on the interface's thread, where the window is used.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, found = std::move(found), generation]() mutable {
              if (guard) guard->addLoggedRows(std::move(found), generation);
            },
            Qt::QueuedConnection);
      });
}

// Inserts each row where its listDate belongs, so the list keeps the order that FetchRecords gave
// it. With dates 10, 20, 20 and 30, a new 20 goes to index 3, behind its equals.
void CT5LogsWindowController::addLoggedRows(std::vector<Row> rows, uint64_t generation) {
  // An answer to a list fetched anew since (another filter) is not this one's.
  if (generation != listGeneration_) return;
  bool added = false;
  for (Row& row : rows) {
    // Two notifications close together can both find the same record, and inserting it the first
    // time does not change the generation. The second copy is dropped here.
    const bool known = std::any_of(rows_.begin(), rows_.end(), [&](const Row& other) { return other.id == row.id; });
    if (known) continue;
    if (row.id.rowid > 0) cells_[row.id.rowid] = row.cell;
    const auto at = std::upper_bound(rows_.begin(), rows_.end(), row.listDate,
                                     [](TimeInterval date, const Row& other) { return date < other.listDate; });
    // Taken before the insertion, which invalidates the iterator.
    const int index = static_cast<int>(at - rows_.begin());
    // A null placeholder keeps shown_ in step with rows_; recordAtRow fills it on first use.
    shown_.insert(shown_.begin() + index, nullptr);
    rows_.insert(at, std::move(row));
    resultsTable_->insertRow(index);
    // Reads the entry from rows_, since `row` has been moved from.
    fillRow(index, rows_[size_t(index)]);
    added = true;
  }
  if (!added) return;
  // A first record ends the "no results" view.
  if (state_ == CT5LogsResultsState::NoResults) chooseResultsView(shownFilterTable());
  scheduleVisibleThumbnails();
}

// Rows added by addLoggedRows have no record yet. The first request looks it up by id and keeps it
// in both lists. The result is null for a row past the end or when the lookup gives no finished
// transcode.
std::shared_ptr<CT5FinishedTranscode> CT5LogsWindowController::recordAtRow(size_t row) {
  if (row >= rows_.size()) return nullptr;
  if (!shown_[row]) {
    shown_[row] =
        std::dynamic_pointer_cast<CT5FinishedTranscode>(model_->objectContext()->existingObjectWithID(rows_[row].id));
    rows_[row].record = shown_[row];
  }
  return shown_[row];
}

// Posters are read for the rows in sight, once the events of the moment
// have been handled (a scroll, a resize, a new row).
void CT5LogsWindowController::scheduleVisibleThumbnails() {
  // Requests made before the event loop comes round are merged into one. The flag is cleared
  // before loading, so a request made during it is scheduled anew.
  if (thumbnailsScheduled_) return;
  thumbnailsScheduled_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        thumbnailsScheduled_ = false;
        loadVisibleThumbnails();
      },
      Qt::QueuedConnection);
}

void CT5LogsWindowController::loadVisibleThumbnails() {
  if (!resultsTable_->isVisible() || rows_.empty()) return;
  // rowAt gives -1 where there is no row. At the top that becomes row 0; at the bottom it means
  // the rows end inside the viewport, so the last row is taken.
  const int first = std::max(0, resultsTable_->rowAt(0));
  int last = resultsTable_->rowAt(resultsTable_->viewport()->height() - 1);
  if (last < 0) last = static_cast<int>(rows_.size()) - 1;
  QPointer<CT5LogsWindowController> guard(this);
  for (int row = first; row <= last && size_t(row) < rows_.size(); ++row) {
    const std::string& path = rows_[size_t(row)].cell.thumbnailFilePath();
    // thumbnails_ holds the paths already answered, failures included, and thumbnailsRequested_
    // those still being read. Neither kind is asked for again, so rows that share a poster cause
    // one read.
    if (path.empty() || thumbnails_.count(path) || thumbnailsRequested_.count(path)) continue;
    thumbnailsRequested_.insert(path);
    thumbnailQueue_->async([guard, path, decoder = thumbnailDecoder_] {
      // 40 matches the icon size given to the table. The decoder was copied into the job, so the
      // job does not read the window's member from another thread.
      QImage image = decoder ? decoder(path, 40) : QImage();
      // Back on the interface's thread, where pixmaps are made.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [guard, path, image = std::move(image)] {
            if (guard) guard->thumbnailRead(path, image);
          },
          Qt::QueuedConnection);
    });
  }
}

void CT5LogsWindowController::thumbnailRead(const std::string& path, const QImage& image) {
  thumbnailsRequested_.erase(path);
  const QPixmap picture = image.isNull() ? QPixmap() : QPixmap::fromImage(image);
  // A failure is stored as well, as a null pixmap; without it the same file would be tried at
  // every scroll.
  thumbnails_[path] = picture;
  if (picture.isNull()) return;
  const QString text = QString::fromStdString(path);
  // Rows may have moved since the request, and several may share the poster, so they are matched
  // by the path kept in the item and not by a row number.
  for (int row = 0; row < resultsTable_->rowCount(); ++row) {
    QTableWidgetItem* source = resultsTable_->item(row, 1);
    if (source && source->data(kCT5LogsThumbnailPathRole).toString() == text) source->setIcon(picture);
  }
}

namespace {
// Each field has a key, a title and a pointer to the member that holds its text. The path has a
// null pointer, as it comes from the media information itself and not from its display strings.
constexpr CT5MediaInfoField kGeneralFields[] = {
    {"fileName", "Name", &CT5MediaDisplayStrings::fileName},
    {"filePath", "Path", nullptr},
    {"formatName", "Format", &CT5MediaDisplayStrings::formatName},
    {"fileSize", "Size", &CT5MediaDisplayStrings::fileSize},
    {"duration", "Duration", &CT5MediaDisplayStrings::duration},
    {"startTimecode", "Start Timecode", &CT5MediaDisplayStrings::startTimecode},
    {"dateCreated", "Created", &CT5MediaDisplayStrings::dateCreated},
    {"dateModified", "Modified", &CT5MediaDisplayStrings::dateModified},
};
// These keys must differ from the general ones, because both sets of labels go into fieldLabels_,
// where a lookup by key returns the first match.
constexpr CT5MediaInfoField kVideoFields[] = {
    {"dimensions", "Dimensions", &CT5MediaDisplayStrings::dimensions},
    {"frameRate", "Frame Rate", &CT5MediaDisplayStrings::frameRate},
    {"videoCodec", "Codec", &CT5MediaDisplayStrings::videoCodec},
    {"videoBitRate", "Bit Rate", &CT5MediaDisplayStrings::videoBitRate},
    {"videoColorSpace", "Color Space", &CT5MediaDisplayStrings::videoColorSpace},
    {"pixelFormat", "Pixel Format", &CT5MediaDisplayStrings::pixelFormat},
    {"totalVideoFrames", "Frames", &CT5MediaDisplayStrings::totalVideoFrames},
    {"videoIsDropFrame", "Drop Frame", &CT5MediaDisplayStrings::videoIsDropFrame},
};
// The keys are looked up in a track's dictionary. "duration" is also a general field, but track
// labels are kept in a list of their own, so the two do not meet.
constexpr std::pair<const char*, const char*> kTrackFields[] = {{"channels", "Channels"},
                                                                {"format", "Format"},
                                                                {"bitRate", "Bit Rate"},
                                                                {"sampleRate", "Sample Rate"},
                                                                {"duration", "Duration"}};
}  // namespace

std::span<const CT5MediaInfoField> CT5GeneralMediaInfoFields() { return kGeneralFields; }
std::span<const CT5MediaInfoField> CT5VideoMediaInfoFields() { return kVideoFields; }
std::span<const std::pair<const char*, const char*>> CT5AudioTrackFields() { return kTrackFields; }

// Without media information the text is empty, which lets showLoadedMediaInfo clear the labels
// through the same path that fills them.
std::string CT5MediaInfoFieldText(const CT5TranscodeMediaInformation* info, const CT5MediaInfoField& field) {
  if (!info) return {};
  return field.text ? info->strings.*field.text : info->filePath;
}

namespace {
// An unknown key gives an empty string, just as an empty label does.
std::string LabelText(const std::vector<std::pair<std::string, QLabel*>>& labels, const std::string& key) {
  for (const auto& [name, label] : labels) {
    if (name == key) return label->text().toStdString();
  }
  return {};
}
}  // namespace

// Builds the page once; selecting another record only changes its texts and lists.
// detailsContainer_ must exist by then, as it is the parent, and the caller adds the result to it.
QWidget* CT5LogsWindowController::makeRecordDetailsView() {
  auto* view = new QWidget(detailsContainer_);
  auto* outer = new QVBoxLayout(view);
  outer->setContentsMargins(0, 0, 0, 0);
  // Why the record ended as it did, whole.
  reasonLabel_ = new QLabel(view);
  reasonLabel_->setObjectName("selectedLogReason");
  reasonLabel_->setWordWrap(true);
  reasonLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  outer->addWidget(reasonLabel_);
  auto* layout = new QHBoxLayout();
  outer->addLayout(layout, 1);
  detailsList_ = new QListWidget(view);
  detailsList_->setMaximumWidth(240);
  layout->addWidget(detailsList_);
  auto* right = new QVBoxLayout;
  layout->addLayout(right, 1);
  auto* buttons = new QHBoxLayout;
  right->addLayout(buttons);
  // The titles, the buttons and the pages of mediaInfoTabs_ share one order, as a button's number
  // is the index of the page it opens.
  const char* titles[] = {"General", "Video", "Audio"};
  for (int tab = 0; tab < 3; ++tab) {
    tabButtons_[tab] = new QToolButton(view);
    tabButtons_[tab]->setText(titles[tab]);
    tabButtons_[tab]->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tabButtons_[tab]->setIconSize(QSize(28, 28));
    tabButtons_[tab]->setAutoRaise(true);
    buttons->addWidget(tabButtons_[tab]);
    connect(tabButtons_[tab], &QToolButton::clicked, this, [this, tab] { setIndexOfMediaInfoTabView(tab); });
  }
  buttons->addStretch(1);

  mediaInfoTabs_ = new QStackedWidget(view);
  mediaInfoTabs_->setObjectName("loadedMediaInfoTabView");
  right->addWidget(mediaInfoTabs_, 1);
  // Makes a page with one row per field and records each value label under its key, through which
  // showLoadedMediaInfo later sets the texts.
  auto addFields = [this](const auto& fields) {
    auto* page = new QWidget(mediaInfoTabs_);
    auto* form = new QFormLayout(page);
    for (const CT5MediaInfoField& field : fields) {
      auto* value = new QLabel(page);
      value->setTextInteractionFlags(Qt::TextSelectableByMouse);
      form->addRow(QString(field.label) + ":", value);
      fieldLabels_.emplace_back(field.key, value);
    }
    mediaInfoTabs_->addWidget(page);
  };
  addFields(kGeneralFields);
  addFields(kVideoFields);

  auto* audio = new QWidget(mediaInfoTabs_);
  auto* audioLayout = new QHBoxLayout(audio);
  tracksTable_ = new QListWidget(audio);
  tracksTable_->setObjectName("tableAudioTracks");
  tracksTable_->setMaximumWidth(140);
  audioLayout->addWidget(tracksTable_);
  trackDetails_ = new QStackedWidget(audio);
  trackDetails_->setObjectName("audioTrackDetailsTabView");
  // Page 0 is the empty state and page 1 holds the fields; loadDetailsForSelectedAudioTrack
  // chooses between them by these numbers.
  trackDetails_->addWidget(new QLabel("No Track Selected", trackDetails_));
  auto* trackPage = new QWidget(trackDetails_);
  auto* trackForm = new QFormLayout(trackPage);
  for (const auto& [key, title] : kTrackFields) {
    auto* value = new QLabel(trackPage);
    trackForm->addRow(QString(title) + ":", value);
    trackLabels_.emplace_back(key, value);
  }
  trackDetails_->addWidget(trackPage);
  audioLayout->addWidget(trackDetails_, 1);
  mediaInfoTabs_->addWidget(audio);

  connect(detailsList_, &QListWidget::currentRowChanged, this, [this](int row) {
    // The signal reports -1 when the list has no current row, and then the shown entry stays.
    if (row >= 0) setIndexOfLoadedMediaInfo(row);
  });
  connect(tracksTable_, &QListWidget::itemSelectionChanged, this, [this] { loadDetailsForSelectedAudioTrack(); });
  return view;
}

// With several records selected, the details are those of the first one reported. Without a
// record, the container goes back to its "No Log Selected" page.
void CT5LogsWindowController::loadDetailsForSelectedLog() {
  const auto rows = resultsTable_->selectionModel()->selectedRows();
  const int row = rows.isEmpty() ? -1 : rows.front().row();
  const auto record = row >= 0 ? recordAtRow(static_cast<size_t>(row)) : nullptr;
  if (!record) {
    detailsContainer_->setCurrentIndex(0);
    return;
  }
  const std::string reason = model_->reasonText(record);
  // The text reads as the status, a colon and the reason. Without a reason the label is hidden, so
  // it takes no space above the details.
  reasonLabel_->setText(reason.empty()
                            ? QString()
                            : QString("%1: %2").arg(QString::fromStdString(CT5LogsModel::statusText(*record)),
                                                    QString::fromStdString(reason)));
  reasonLabel_->setVisible(!reason.empty());
  entries_ = model_->detailEntries(record);
  {
    // Emptying and filling the list can move its current row, which would load details in the
    // middle of the change. The call below does that once, when the list is complete.
    const QSignalBlocker block(detailsList_);
    detailsList_->clear();
    for (const auto& entry : entries_) detailsList_->addItem(QString::fromStdString(entry.title));
  }
  // Also called when the record has no entries: index 0 then finds nothing, and the fields and
  // tracks of the record before are cleared.
  setIndexOfLoadedMediaInfo(0);
  detailsContainer_->setCurrentWidget(selectedLogDetailsView_);
}

bool CT5LogsWindowController::showsRecordDetails() const {
  return detailsContainer_->currentWidget() == selectedLogDetailsView_;
}

// The order matters: the track list is built from the entry at the new index, and the track
// details are read from that list. The last step is called directly because reloadAudioTracks
// blocks the signal that would start it.
void CT5LogsWindowController::setIndexOfLoadedMediaInfo(int64_t index) {
  indexOfLoadedMediaInfo_ = index;
  {
    // Moving the current row would call this method again through currentRowChanged.
    const QSignalBlocker block(detailsList_);
    if (index >= 0 && index < detailsList_->count()) detailsList_->setCurrentRow(static_cast<int>(index));
  }
  showLoadedMediaInfo();
  reloadAudioTracks();
  loadDetailsForSelectedAudioTrack();
}

void CT5LogsWindowController::showLoadedMediaInfo() {
  const CT5TranscodeMediaInformation* info =
      indexOfLoadedMediaInfo_ >= 0 && static_cast<size_t>(indexOfLoadedMediaInfo_) < entries_.size()
          ? entries_[static_cast<size_t>(indexOfLoadedMediaInfo_)].info.get()
          : nullptr;
  // Goes through the keys rather than positions, so a label is filled from the field it was made
  // for. A null info empties them all.
  auto fill = [this, info](const auto& fields) {
    for (const CT5MediaInfoField& field : fields) {
      for (auto& [key, label] : fieldLabels_) {
        if (key == field.key) label->setText(QString::fromStdString(CT5MediaInfoFieldText(info, field)));
      }
    }
  };
  fill(kGeneralFields);
  fill(kVideoFields);
}

std::string CT5LogsWindowController::mediaInfoFieldText(const std::string& field) const {
  return LabelText(fieldLabels_, field);
}

// Takes the tracks of the entry now shown. Labels count from one, so row 0 reads "Track 1", while
// tracks_ is still indexed from zero.
void CT5LogsWindowController::reloadAudioTracks() {
  tracks_ = CT5LogsModel::audioTracksOfEntry(entries_, indexOfLoadedMediaInfo_);
  const QSignalBlocker block(tracksTable_);
  tracksTable_->clear();
  for (size_t row = 0; row < tracks_.size(); ++row) {
    tracksTable_->addItem(QString("Track %1").arg(static_cast<qulonglong>(row + 1)));
  }
}

void CT5LogsWindowController::loadDetailsForSelectedAudioTrack() {
  const auto chosen = tracksTable_->selectedItems();
  const int row = chosen.isEmpty() ? -1 : tracksTable_->row(chosen.front());
  // No selection, a row past the tracks or a track that is not a dictionary all lead to the "No
  // Track Selected" page.
  if (row < 0 || static_cast<size_t>(row) >= tracks_.size() || !tracks_[static_cast<size_t>(row)].isDictionary()) {
    selectedTrack_.reset();
    trackDetails_->setCurrentIndex(0);
    return;
  }
  selectedTrack_ = tracks_[static_cast<size_t>(row)].dictionaryValue();
  for (auto& [key, label] : trackLabels_) label->setText(QString::fromStdString(selectedTrack_->stringForKey(key)));
  trackDetails_->setCurrentIndex(1);
}

int CT5LogsWindowController::audioTrackDetailsTabIndex() const { return trackDetails_->currentIndex(); }

std::string CT5LogsWindowController::audioTrackFieldText(const std::string& field) const {
  return LabelText(trackLabels_, field);
}

// An index outside the pages leaves the current page up. The button pictures are made anew each
// time, as being selected is part of the picture.
void CT5LogsWindowController::setIndexOfMediaInfoTabView(int64_t index) {
  indexOfMediaInfoTabView_ = index;
  if (index >= 0 && index < mediaInfoTabs_->count()) mediaInfoTabs_->setCurrentIndex(static_cast<int>(index));
  loadProperMediaInfoImages();
}

void CT5LogsWindowController::loadProperMediaInfoImages() {
  // Asks for three names because this view has three buttons; the image table has more pairs than
  // that.
  tabImageNames_ = CT5TabImageNames(indexOfMediaInfoTabView_, 3);
  for (size_t tab = 0; tab < 3; ++tab) {
    tabButtons_[tab]->setIcon(QIcon(CT5TabImageNamed(tabImageNames_[tab])));
  }
}

// Does nothing unless the user confirms. The cached cells go along with the records they describe,
// and loadSelectedFilterView sets up the filter that the model has dropped.
void CT5LogsWindowController::clearLogEntries() {
  if (!model_->clearLogEntries(alert_)) return;
  cells_.clear();
  loadSelectedFilterView();
  // The history is deleted on the database's queue; once that has run, the
  // list is fetched again, so it no longer shows what is gone.
  QPointer<CT5LogsWindowController> guard(this);
  // Has to be queued after the model's call, so that it runs behind the deletion. The second hop
  // leads to the main queue because the reload touches widgets.
  model_->database()->requestQueue()->async([guard] {
    platform::DispatchQueue::main()->async([guard] {
      if (guard) guard->reloadShownResults();
    });
  });
}

bool CT5LogsWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == resultsTable_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
      removeSelectedLogEntries();
      // Consumes the key, so the table does not act on it as well; other keys go on as usual.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CT5LogsWindowController::removeSelectedLogEntries() {
  std::vector<int64_t> rows;
  for (const auto& index : resultsTable_->selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  // Fills the null placeholders of rows added while the window was open, since removeEntries
  // passes the pointers in shown_ on to the database.
  for (int64_t row : rows) {
    if (row >= 0) recordAtRow(static_cast<size_t>(row));
  }
  // The rows are positions in shown_ as it is now, so the removal must come before the reload that
  // replaces that list.
  model_->removeEntries(shown_, rows);
  loadSelectedFilterView();
}
