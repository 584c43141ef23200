// The logs window: the history of finished transcodes that the application
// database keeps, listed whole or filtered by date, source format or preset.
// The filtering and removal logic lives in CT5LogsModel (no Qt), which the
// window drives from its lists.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/control/CT5CoreDataManager.h"
#include "app/control/CT5TranscodeMediaInformation.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/date.h"
#include "platform/foundation/user_defaults.h"

class QListWidget;
class QMenu;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTableWidget;
class QLabel;
class QToolButton;
class QSpinBox;
class QComboBox;
class QDateEdit;

// Settings of the window.
inline constexpr const char* kCT5LogsTabIndexKey = "logsTabIndex";
inline constexpr const char* kCT5LastXDaysDateValueKey = "lastXDaysDateValue";
inline constexpr const char* kCT5LogsDateRangeStartValueKey = "logsDateRangeStartValue";
inline constexpr const char* kCT5LogsDateRangeEndValueKey = "logsDateRangeEndValue";

// Runs a modal alert; answers the index of the button chosen. Injected so
// that tests never block on a panel.
using CT5AlertRunner =
    std::function<int(const std::string& title, const std::string& message, const std::vector<std::string>& buttons)>;

// The moment the current calendar makes from today's year, month and day
// with `days` taken from the day: midnight `days` days before `now`.
platform::TimeInterval CT5MidnightDaysAgo(platform::TimeInterval now, int64_t days);

struct CT5LogsDateRange {
  platform::TimeInterval start = 0;
  platform::TimeInterval end = 0;
};
// The dates of a row of the date filter: 0 today, 1 yesterday, 2 the last
// `lastXDays` days, 3 the range; nothing for no row or a missing date.
std::optional<CT5LogsDateRange> CT5LogsDateRangeForRow(std::optional<int64_t> row, platform::TimeInterval now,
                                                       int64_t lastXDays,
                                                       std::optional<platform::TimeInterval> rangeStart,
                                                       std::optional<platform::TimeInterval> rangeEnd);

// One format group offered by the format filter.
struct CT5LogsFormatGroup {
  std::string title;
  std::vector<std::string> utilityNames;
};
// The format groups of presets, with the names of their format utilities.
std::vector<CT5LogsFormatGroup> CT5LogsFormatGroupsOfPresets();

enum class CT5LogsResultsState { NoResults, NoSelection, Results };

// What the window shows of one record: "Source: name" or "Output: name",
// with the media information of that file.
struct CT5LogsDetailEntry {
  std::string title;
  std::string filePath;
  std::shared_ptr<CT5TranscodeMediaInformation> info;
};

// The media file detail the database's record of a file describes: its
// path, the utilities it names that this build knows, its metadata and
// poster; nullptr for a record without a path.
std::shared_ptr<HDFMediaFileDetail> CT5MediaFileDetailOfRecord(const CT5MediaFileDetailRecord& record);

// The names of the tab-button images, in tab order: the tab at `selected`
// takes its "blue" image, the others their plain one (an index outside the
// tabs leaves them all plain). `count` is 3 for the logs window's General,
// Video and Audio tabs and 5 for the details popover's, which add Timecode
// and Color.
std::vector<std::string> CT5TabImageNames(int64_t selected, size_t count);
// A field of the General or Video tab of a media information: its key, its
// label and the display text it shows (none: the file path).
struct CT5MediaInfoField {
  const char* key;
  const char* label;
  std::string CT5MediaDisplayStrings::*text;
};
std::span<const CT5MediaInfoField> CT5GeneralMediaInfoFields();
std::span<const CT5MediaInfoField> CT5VideoMediaInfoFields();
// "" without an information.
std::string CT5MediaInfoFieldText(const CT5TranscodeMediaInformation* info, const CT5MediaInfoField& field);
// The display texts of an audio track dictionary: key and label.
std::span<const std::pair<const char*, const char*>> CT5AudioTrackFields();

// A drawn picture for an image name: a blue tile for the selected ("blue")
// names, a grey one otherwise, with the tab's initial.
QPixmap CT5TabImageNamed(const std::string& name);
// The picture a record row shows from a stored poster, scaled down to fit
// `side` pixels while it is read; a null image for no path or a file that
// is missing, not a regular file or not a readable image. Safe on any
// thread.
QImage CT5LogsRowThumbnailImage(const std::string& path, int side = 40);
// The same as a pixmap (the interface's thread only).
QPixmap CT5LogsRowThumbnail(const std::string& path, int side = 40);
// The role under which a record row's Source cell keeps the poster's path.
inline constexpr int kCT5LogsThumbnailPathRole = Qt::UserRole + 1;

// What a record row shows of its record: the preset, the first source's
// file name, format and poster, each from the database's enumeration for
// the record, which stops at the first value given.
class CT5LogWindowEntriesTableCellView {
 public:
  // A record without such a value leaves the text as it was.
  void setObjectValue(const std::shared_ptr<CT5FinishedTranscode>& record, CT5CoreDataManager& database);
  const std::string& presetMoniker() const noexcept { return presetMoniker_; }
  const std::string& sourceFileMoniker() const noexcept { return sourceFileMoniker_; }
  const std::string& formatName() const noexcept { return formatName_; }
  const std::string& thumbnailFilePath() const noexcept { return thumbnailFilePath_; }
  // A right-click on the row: the console line "Mouse Down", before the
  // row's menu opens.
  void rightMouseDown() const;

 private:
  std::string presetMoniker_;
  std::string sourceFileMoniker_;
  std::string formatName_;
  std::string thumbnailFilePath_;
};

class CT5LogsModel {
 public:
  using Clock = std::function<platform::TimeInterval()>;
  // The monikers of the standard presets, then of the user's.
  using PresetSource = std::function<std::vector<std::string>()>;
  CT5LogsModel(std::shared_ptr<CT5CoreDataManager> database, std::shared_ptr<platform::UserDefaults> defaults,
               std::vector<CT5LogsFormatGroup> formatGroups, Clock clock = nullptr);

  static const std::vector<std::string>& dateFilterOptions();
  const std::shared_ptr<CT5CoreDataManager>& database() const noexcept { return database_; }
  // The database's context of the calling thread, through which the records
  // are fetched.
  std::shared_ptr<ORVManagedObjectContext> objectContext() const { return database_->contextForCurrentThread(); }
  // Calls `changed` after every change of the setting `key`.
  platform::UserDefaults::ObserverToken defaultsObserverHook(const std::string& key, std::function<void()> changed) {
    return defaults_->addObserverForKey(key, [changed = std::move(changed)](const platform::Value&) { changed(); });
  }
  void removeDefaultsObserver(platform::UserDefaults::ObserverToken token) { defaults_->removeObserver(token); }

  // The presets offered by the preset filter, sorted by moniker.
  void setLoadedPresets(std::vector<std::string> monikers);
  // Where loadPresets takes the presets from.
  void setPresetSource(PresetSource source) { presetSource_ = std::move(source); }
  // The presets of the source, sorted by moniker, become the loaded ones.
  void loadPresets();
  const std::vector<std::string>& loadedPresets() const noexcept { return loadedPresets_; }
  const std::vector<CT5LogsFormatGroup>& formatDictionaries() const noexcept { return formatGroups_; }

  int64_t tabIndex() const;
  // What the filter chooser writes; the window follows the setting.
  void setTabIndex(int64_t tab);
  int64_t lastXDaysValue() const noexcept { return lastXDays_; }
  void setLastXDaysValue(int64_t days);
  std::optional<platform::TimeInterval> timeRangeStartDate() const noexcept { return rangeStart_; }
  std::optional<platform::TimeInterval> timeRangeEndDate() const noexcept { return rangeEnd_; }
  void setTimeRange(platform::TimeInterval start, platform::TimeInterval end);

  // The filters; each sets the fetch predicate.
  void filterByDate(std::optional<int64_t> row);
  void filterByFormat(const std::vector<int64_t>& rows);
  void filterByPreset(const std::vector<int64_t>& rows);
  void clearFilter() { fetchPredicate_.reset(); }
  const std::shared_ptr<ORVPredicate>& fetchPredicate() const noexcept { return fetchPredicate_; }

  // The records that pass the filter, oldest first: by their start, or by
  // their end for a record that never started.
  std::vector<std::shared_ptr<CT5FinishedTranscode>> records() const;
  // The records that pass `predicate` and ended at `endDate` or later, in
  // the calling thread's context (any thread).
  std::vector<std::shared_ptr<CT5FinishedTranscode>> recordsEndedSince(
      platform::TimeInterval endDate, const std::shared_ptr<ORVPredicate>& predicate) const;
  // Where a record takes its place in the list: its start, or its end when
  // it never started.
  static platform::TimeInterval listDate(const CT5FinishedTranscode& record);
  // What the Status and Reason columns show of a record: its end status,
  // and why it ended so when it failed or was cancelled in this run (""
  // otherwise).
  static std::string statusText(const CT5FinishedTranscode& record);
  std::string reasonText(const std::shared_ptr<CT5FinishedTranscode>& record) const;
  static CT5LogsResultsState resultsState(size_t recordCount, bool filterTableGiven, bool filterRowSelected);

  // Sources then outputs of a record.
  std::vector<CT5LogsDetailEntry> detailEntries(const std::shared_ptr<CT5FinishedTranscode>& record) const;
  // The tracks of the first audio source of the entry at `index`; none for
  // an entry that does not exist or has no audio.
  static platform::Array audioTracksOfEntry(const std::vector<CT5LogsDetailEntry>& entries, int64_t index);

  // Clears the whole history after the alert's "YES"; answers whether it did.
  bool clearLogEntries(const CT5AlertRunner& alert);
  // Removes the records at those rows of `shown`; rows beyond it are skipped.
  void removeEntries(const std::vector<std::shared_ptr<CT5FinishedTranscode>>& shown, const std::vector<int64_t>& rows);

 private:
  std::shared_ptr<CT5CoreDataManager> database_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  std::vector<CT5LogsFormatGroup> formatGroups_;
  Clock clock_;
  PresetSource presetSource_;
  std::vector<std::string> loadedPresets_;
  int64_t lastXDays_ = 10;
  std::optional<platform::TimeInterval> rangeStart_;
  std::optional<platform::TimeInterval> rangeEnd_;
  std::shared_ptr<ORVPredicate> fetchPredicate_;
};

class CT5LogsWindowController : public QWidget {
 public:
  // Reads a row's poster (any thread); CT5LogsRowThumbnailImage by default.
  using ThumbnailDecoder = std::function<QImage(const std::string& path, int side)>;
  CT5LogsWindowController(std::shared_ptr<CT5LogsModel> model, CT5AlertRunner alert, QWidget* parent = nullptr);
  ~CT5LogsWindowController() override;

  CT5LogsModel& model() { return *model_; }
  // Follows "logsTabIndex": closes or opens the filter pane and runs its filter.
  void loadSelectedFilterView();
  // The presets of the preset filter, again from the model's source; also
  // on "presetsWrittenToDiskNotification" (presetsWereWritten).
  void loadPresets();
  void presetsWereWritten();
  // The filters of the three filter tables, each followed by the results
  // pane's state for its table.
  void filterByDate();
  void filterByFormat();
  void filterByPreset();
  // Fetches the records of the filter, fills the record list and chooses
  // the results pane's view: no results, no selection in the filter table
  // given (none for tab 0), or the results.
  void loadAppropriateResultsViewForTable(QListWidget* filterTable);
  // Places the view in the results pane when it is not there yet; for the
  // results, the chosen record's details load.
  void loadResultsView(QWidget* view);
  // The view becomes the only content of the container, filling it.
  void loadView(QWidget* view, QStackedWidget* intoView);
  // A transcode that has just been logged: while the window is shown, its
  // row alone is added (when it passes the filter); otherwise the list is
  // fetched again when the window is next shown.
  void finishedTranscodeWasLogged();
  // The posters of the rows in sight are read on a worker, never on this
  // thread, and each once.
  void setThumbnailDecoder(ThumbnailDecoder decoder) { thumbnailDecoder_ = std::move(decoder); }
  // The row's cell: what it shows of its record.
  const CT5LogWindowEntriesTableCellView* entryCellAtRow(int row) const;
  // The details' reason of the chosen record ("" when it has none).
  QLabel* selectedLogReasonLabel() const noexcept { return reasonLabel_; }
  void clearLogEntries();
  void removeSelectedLogEntries();
  CT5LogsResultsState resultsState() const noexcept { return state_; }
  // The filter pane's width bounds: 150–250 while a filter is shown, 0 on tab 0.
  static std::pair<double, double> filterPaneBounds(int64_t tabIndex);
  // The divider's position: the width of the filter pane.
  int filterPaneWidth() const noexcept { return static_cast<int>(dividerPosition_); }

  // The date filter's rows; rows 2 and 3 hold the controls that edit the
  // number of days and the range, which are stored and filter at once.
  QListWidget* dateTable() const noexcept { return dateTable_; }
  QSpinBox* lastXDaysField() const noexcept { return lastXDaysField_; }
  QDateEdit* rangeStartField() const noexcept { return rangeStartField_; }
  QDateEdit* rangeEndField() const noexcept { return rangeEndField_; }
  QListWidget* formatTable() const noexcept { return formatTable_; }
  QListWidget* presetTable() const noexcept { return presetTable_; }
  // Columns: Preset, Source, Format, Status, Reason.
  QTableWidget* resultsTable() const noexcept { return resultsTable_; }
  // The record rows' context menu, and the buttons that remove the chosen
  // records and clear the history. The delete keys on the list remove too.
  QMenu* menuRemoveSelectedLogs() const noexcept { return menuRemoveSelectedLogs_; }
  QPushButton* removeSelectedLogsButton() const noexcept { return removeButton_; }
  QPushButton* clearLogsButton() const noexcept { return clearButton_; }
  QListWidget* detailsList() const noexcept { return detailsList_; }

  // The open record: its entries, the one shown, its tab and its tracks.
  const std::vector<CT5LogsDetailEntry>& loadedMediaInformationDictionaries() const noexcept { return entries_; }
  bool showsRecordDetails() const;
  int64_t indexOfLoadedMediaInfo() const noexcept { return indexOfLoadedMediaInfo_; }
  void setIndexOfLoadedMediaInfo(int64_t index);
  int64_t indexOfMediaInfoTabView() const noexcept { return indexOfMediaInfoTabView_; }
  void selectGeneralMediaInfoView() { setIndexOfMediaInfoTabView(0); }
  void selectVideoMediaInfoView() { setIndexOfMediaInfoTabView(1); }
  void selectAudioMediaInfoView() { setIndexOfMediaInfoTabView(2); }
  // The three tab-button image names now shown.
  const std::vector<std::string>& tabImageNames() const noexcept { return tabImageNames_; }
  // The text a field of the General or Video tab shows ("fileName",
  // "formatName", "dimensions", ...); empty for an unknown field.
  std::string mediaInfoFieldText(const std::string& field) const;
  QListWidget* audioTracksTable() const noexcept { return tracksTable_; }
  const platform::Array& loadedAudioTracksDictionaries() const noexcept { return tracks_; }
  const std::optional<platform::Dictionary>& selectedAudioTrackDic() const noexcept { return selectedTrack_; }
  int audioTrackDetailsTabIndex() const;
  // The text a field of the track details shows ("channels", "format", ...).
  std::string audioTrackFieldText(const std::string& field) const;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // One record row.
  // One record row: what it shows, and its record in this thread's context
  // (nullptr for a row read on the database's queue until it is needed).
  struct Row {
    std::shared_ptr<CT5FinishedTranscode> record;
    ORVManagedObjectID id;
    CT5LogWindowEntriesTableCellView cell;
    std::string status, reason;
    platform::TimeInterval listDate = 0, endDate = 0;
  };
  // The rows of the records logged since the last one listed, read on the
  // database's queue; answers of an earlier list are dropped.
  void addLoggedRows(std::vector<Row> rows, uint64_t listGeneration);
  std::shared_ptr<CT5FinishedTranscode> recordAtRow(size_t row);
  QListWidget* shownFilterTable() const;
  void reloadShownResults();
  Row rowForRecord(const std::shared_ptr<CT5FinishedTranscode>& record);
  void fillRow(int row, const Row& entry);
  void chooseResultsView(QListWidget* filterTable);
  void rebuildPresetTable();
  void scheduleVisibleThumbnails();
  void loadVisibleThumbnails();
  void thumbnailRead(const std::string& path, const QImage& image);
  void loadDetailsForSelectedLog();
  void showLoadedMediaInfo();
  void reloadAudioTracks();
  void loadDetailsForSelectedAudioTrack();
  void setIndexOfMediaInfoTabView(int64_t index);
  void loadProperMediaInfoImages();
  QWidget* makeRecordDetailsView();
  void makeDateFilterCells();
  // The day count or the range was edited: stored, and the filter follows.
  void dateFilterValuesChanged();

  std::shared_ptr<CT5LogsModel> model_;
  CT5AlertRunner alert_;
  std::vector<std::shared_ptr<CT5FinishedTranscode>> shown_;
  std::vector<Row> rows_;  // beside shown_, in its order
  // What the rows of records already listed show, by record: records do
  // not change once written.
  std::map<int64_t, CT5LogWindowEntriesTableCellView> cells_;
  ThumbnailDecoder thumbnailDecoder_;
  std::shared_ptr<platform::DispatchQueue> thumbnailQueue_;
  // Posters read (a null pixmap for one that cannot be), and being read.
  std::map<std::string, QPixmap> thumbnails_;
  std::set<std::string> thumbnailsRequested_;
  bool thumbnailsScheduled_ = false;
  bool staleWhileHidden_ = false;
  uint64_t listGeneration_ = 0;  // a new one with every fetch of the whole list
  QLabel* reasonLabel_ = nullptr;
  CT5LogsResultsState state_ = CT5LogsResultsState::NoResults;
  double lastExpandedDividerPosition_ = 235.0;
  double dividerPosition_ = 0.0;
  void moveDivider(double position);
  platform::UserDefaults::ObserverToken tabObserver_ = 0;
  QComboBox* filterChooser_ = nullptr;
  QSplitter* split_ = nullptr;
  QStackedWidget* filterPane_ = nullptr;
  QStackedWidget* resultsPane_ = nullptr;
  QListWidget* dateTable_ = nullptr;
  QSpinBox* lastXDaysField_ = nullptr;
  QDateEdit* rangeStartField_ = nullptr;
  QDateEdit* rangeEndField_ = nullptr;
  QListWidget* formatTable_ = nullptr;
  QListWidget* presetTable_ = nullptr;
  QTableWidget* resultsTable_ = nullptr;
  QMenu* menuRemoveSelectedLogs_ = nullptr;
  QPushButton* removeButton_ = nullptr;
  QPushButton* clearButton_ = nullptr;
  QListWidget* detailsList_ = nullptr;

  std::vector<CT5LogsDetailEntry> entries_;
  int64_t indexOfLoadedMediaInfo_ = 0;
  int64_t indexOfMediaInfoTabView_ = 0;
  std::vector<std::string> tabImageNames_;
  platform::Array tracks_;
  std::optional<platform::Dictionary> selectedTrack_;
  QStackedWidget* detailsContainer_ = nullptr;
  QWidget* selectedLogDetailsView_ = nullptr;
  QStackedWidget* mediaInfoTabs_ = nullptr;
  QToolButton* tabButtons_[3] = {nullptr, nullptr, nullptr};
  std::vector<std::pair<std::string, QLabel*>> fieldLabels_;
  QListWidget* tracksTable_ = nullptr;
  QStackedWidget* trackDetails_ = nullptr;
  std::vector<std::pair<std::string, QLabel*>> trackLabels_;
};
