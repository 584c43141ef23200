/*
 * Runs the details popover for one transcode item, either a single file or a group. Loading an
 * item resolves it, starts observing it and rebuilds the row list, which in turn picks the media
 * information shown by the tabs and outlines. Choosing another row swaps that shared information
 * object, and the check boxes, LUT chooser and in-use switches write straight into it. For that
 * reason, refreshes of the switches run with signals blocked, or they would be written back as
 * edits. The member table calls back here to reorder or remove members, and each change is then
 * announced through the notification centre.
 */
#include "app/interface/CT5ExpandedVideoDetailsViewController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <strings.h>

#include "app/control/CT5TranscodeManager.h"
#include "app/control/CT5TranscodeMediaInformation.h"
#include "app/interface/CT5CustomizeTimecodeViewController.h"
#include "app/interface/CT5LogsWindowController.h"
#include "app/interface/CT5SmallViews.h"
#include "format_detection/HDFMediaFileDetail.h"
#include "platform/foundation/notification_center.h"

namespace fs = std::filesystem;

// Source rows come first and output rows after them, in list order; selectRow relies on this to
// turn a row number into an index. A group of a.mov and b.mov with output c.mov gives "Source File
// 1: a.mov", "Source File 2: b.mov" and "Transcoded File 1: c.mov". An empty path still yields a
// row, so the numbering holds.
std::vector<std::string> CT5ExpandedDetailsRowTitles(const std::vector<std::string>& sourcePaths, bool group,
                                                     const std::vector<std::string>& outputPaths) {
  std::vector<std::string> rows;
  auto name = [](const std::string& path) { return fs::path(path).filename().string(); };
  for (size_t i = 0; i < sourcePaths.size(); ++i) {
    rows.push_back(group ? "Source File " + std::to_string(i + 1) + ": " + name(sourcePaths[i])
                         : "Source File: " + name(sourcePaths[i]));
  }
  for (size_t i = 0; i < outputPaths.size(); ++i) {
    rows.push_back("Transcoded File " + std::to_string(i + 1) + ": " + name(outputPaths[i]));
  }
  return rows;
}

// Editing is locked for statuses 2 to 5 inclusive: 1 and 6 allow it, 2 and 5 do not.
bool CT5ExpandedDetailsAllowEditing(int64_t status) { return status < 2 || status > 5; }

// Finds the custom LUT in the list without regard to letter case. No custom LUT or no match keeps
// the previous index, and of several matches the last one wins, as the loop runs to the end. With
// "/l/a.cube" and "/l/b.cube" listed, "/L/B.CUBE" gives 1.
int64_t CT5SelectedLUTIndexForCustomLUT(const std::vector<std::string>& lutPaths,
                                        const std::optional<std::string>& customLUT, int64_t previous) {
  if (!customLUT) return previous;
  int64_t selected = previous;
  for (size_t i = 0; i < lutPaths.size(); ++i) {
    if (lutPaths[i].size() == customLUT->size() && ::strcasecmp(lutPaths[i].c_str(), customLUT->c_str()) == 0) {
      selected = static_cast<int64_t>(i);
    }
  }
  return selected;
}

// Keeps existing paths that are not directories, in the order given. The overloads with an error
// code do not throw, so a path whose existence cannot be determined is left out instead of ending
// the drop with an exception.
std::vector<std::string> CT5DroppedAudioFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  for (const auto& path : paths) {
    std::error_code error;
    if (fs::exists(path, error) && !fs::is_directory(path, error)) files.push_back(path);
  }
  return files;
}

namespace {
// Gives the track array inside the source's own dictionary, not a copy, so the pointer must not
// outlive that source. It is null for an index past the end, a null source, or a "tracks" entry
// that is absent or not an array.
platform::Array* TracksOf(const CT5AudioSourceList& sources, size_t source) {
  if (source >= sources.size() || !sources[source]) return nullptr;
  platform::Value* tracks = sources[source]->find("tracks");
  return tracks ? tracks->ifArray() : nullptr;
}
}  // namespace

// A source without a usable track array counts as having no tracks, so callers can loop without a
// check of their own.
size_t CT5AudioSourceTrackCount(const CT5AudioSourceList& sources, size_t source) {
  const platform::Array* tracks = TracksOf(sources, source);
  return tracks ? tracks->size() : 0;
}

// Resolves an outline item to the live dictionary: the source's own when the item names no track,
// otherwise the track's. inUseChanged writes through this pointer, so it has to lead into the
// stored data. Either index being out of range gives null.
platform::Dictionary* CT5AudioSourceItemDictionary(const CT5AudioSourceList& sources, const CT5AudioSourceItem& item) {
  if (item.source >= sources.size() || !sources[item.source]) return nullptr;
  if (!item.track) return sources[item.source].get();
  platform::Array* tracks = TracksOf(sources, item.source);
  if (!tracks || *item.track >= tracks->size()) return nullptr;
  return (*tracks)[*item.track].ifDictionary();
}

std::string CT5AudioSourceItemText(const CT5AudioSourceList& sources, const CT5AudioSourceItem& item) {
  const platform::Dictionary* dictionary = CT5AudioSourceItemDictionary(sources, item);
  if (!dictionary) return {};
  if (!item.track) return dictionary->stringForKey("fileName");
  const std::string number = dictionary->stringForKey("trackNum");
  // Going through a number drops leading zeros, so "02" reads "Track 2". Text that does not start
  // with a number reads "Track 0".
  return "Track " + std::to_string(std::atoi(number.c_str()));
}

// Gives a track only when exactly one row is selected. A source row stands for its first track, so
// source 1 without a track index gives track 0 of source 1, or nothing if that source has no
// tracks. The result is held by value, so it does not depend on the source list staying in place.
std::optional<platform::Dictionary> CT5AudioTrackForSelection(const CT5AudioSourceList& sources,
                                                              const std::vector<CT5AudioSourceItem>& selected) {
  if (selected.size() != 1) return std::nullopt;
  CT5AudioSourceItem item = selected.front();
  if (!item.track) {
    if (CT5AudioSourceTrackCount(sources, item.source) == 0) return std::nullopt;
    item.track = 0;
  }
  const platform::Dictionary* track = CT5AudioSourceItemDictionary(sources, item);
  if (!track) return std::nullopt;
  return *track;
}

namespace {
constexpr int kSourceRole = Qt::UserRole + 1;
constexpr int kTrackRole = Qt::UserRole + 2;  // track index + 1; 0 for a source row

// A missing detail or path becomes an empty string, so the file keeps its place in the row list.
std::string DetailPath(const CT5MediaFileDetailRef& detail) { return detail ? detail->filePath().value_or("") : ""; }

// The drop table of the Audio tab: files dropped here go to audio analysis.
class AudioSourcesDropTable : public QListWidget {
 public:
  AudioSourcesDropTable(std::function<bool(const std::vector<std::string>&)> accept, QWidget* parent)
      : QListWidget(parent), accept_(std::move(accept)) {
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
  }

 protected:
  // Any drop is offered as a copy; what it holds decides on release.
  void dragEnterEvent(QDragEnterEvent* event) override {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    event->setDropAction(Qt::CopyAction);
    event->accept();
  }
  void dropEvent(QDropEvent* event) override {
    // This call both decides and acts, since accepting the files also sends them to analysis; it
    // must run just once per drop. The base handler is not called, so the list widget does not
    // insert the dropped data as items of its own.
    if (accept_ && accept_(CT5LocalFilePaths(event->mimeData()))) {
      event->setDropAction(Qt::CopyAction);
      event->accept();
    } else {
      event->ignore();
    }
  }

 private:
  std::function<bool(const std::vector<std::string>&)> accept_;
};
}  // namespace

// Several rows can be selected, though track details show for a single one only. Dragging and
// dropping are both off: rows keep their place, and audio files go to the drop table instead.
CT5AudioSourceOutlineView::CT5AudioSourceOutlineView(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setDragDropMode(QAbstractItemView::NoDragDrop);
  setAcceptDrops(false);
  setDragEnabled(false);
}

// Reads back the position that fillOutline stored on the row. The track is stored one higher, so a
// stored 3 means track 2 and a stored 0 means the source itself. A null row gives a default item.
CT5AudioSourceItem CT5AudioSourceOutlineView::itemOfRow(const QTreeWidgetItem* row) {
  CT5AudioSourceItem item;
  if (!row) return item;
  item.source = row->data(0, kSourceRole).toULongLong();
  const qulonglong track = row->data(0, kTrackRole).toULongLong();
  if (track > 0) item.track = static_cast<size_t>(track - 1);
  return item;
}

void CT5AudioSourceOutlineView::keyPressEvent(QKeyEvent* event) {
  // Clearing the selection fires the selection handler, which takes the page back to "No Track
  // Selected". The base class still receives the key afterwards.
  if (event->key() == Qt::Key_Escape) clearSelection();
  QTreeWidget::keyPressEvent(event);
}

// The popup flag makes this a window of its own even with a parent, and one that closes on a click
// outside it.
CT5TranscodeTaskDetailsPopover::CT5TranscodeTaskDetailsPopover(QWidget* parent) : QWidget(parent, Qt::Popup) {}

// Builds the widgets first, then connects them, and last sets the empty state. The handlers use
// members from all over the window, so they are connected only once those exist. No item is loaded
// yet, so showInformation fills in its defaults for null information.
CT5ExpandedVideoDetailsViewController::CT5ExpandedVideoDetailsViewController(AudioAnalysis audioAnalysis,
                                                                             QWidget* parent)
    : QWidget(parent),
      audioAnalysis_(std::move(audioAnalysis)),
      revealer_([](const std::string& file) { CT5ShowInFileManager(file); }) {
  setObjectName("CT5ExpandedVideoDetailsViewController");
  auto* layout = new QHBoxLayout(this);

  // The container on the left shows the group layout (members and their
  // audio) or the single-file layout (the file's audio).
  viewContainer_ = new QStackedWidget(this);
  viewContainer_->setMinimumWidth(230);
  viewSingleMediaFile_ = new QWidget(viewContainer_);
  {
    auto* single = new QVBoxLayout(viewSingleMediaFile_);
    single->setContentsMargins(0, 0, 0, 0);
    single->addWidget(new QLabel("Audio Sources", viewSingleMediaFile_));
    singleOutline_ = new CT5AudioSourceOutlineView(viewSingleMediaFile_);
    single->addWidget(singleOutline_);
  }
  viewMultipleMediaFiles_ = new QWidget(viewContainer_);
  {
    auto* group = new QVBoxLayout(viewMultipleMediaFiles_);
    group->setContentsMargins(0, 0, 0, 0);
    group->addWidget(new QLabel("Members", viewMultipleMediaFiles_));
    members_ = new CT5ExpandedGroupTableView(viewMultipleMediaFiles_);
    group->addWidget(members_, 2);
    group->addWidget(new QLabel("Audio Sources", viewMultipleMediaFiles_));
    groupOutline_ = new CT5AudioSourceOutlineView(viewMultipleMediaFiles_);
    group->addWidget(groupOutline_, 1);
  }
  viewContainer_->addWidget(viewSingleMediaFile_);
  viewContainer_->addWidget(viewMultipleMediaFiles_);
  layout->addWidget(viewContainer_);

  auto* right = new QVBoxLayout;
  layout->addLayout(right, 1);
  auto* buttons = new QHBoxLayout;
  right->addLayout(buttons);
  failureNote_ = new QLabel(this);
  failureNote_->setObjectName("failureNote");
  failureNote_->setWordWrap(true);
  failureNote_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  failureNote_->hide();
  right->addWidget(failureNote_);
  // The order here must match the order in which the pages are added to the stack below, because
  // each button passes its own number to setTabIndex as the page index.
  const char* titles[] = {"General", "Video", "Audio", "Timecode", "Color"};
  for (int tab = 0; tab < 5; ++tab) {
    tabButtons_[tab] = new QToolButton(this);
    tabButtons_[tab]->setText(titles[tab]);
    tabButtons_[tab]->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    tabButtons_[tab]->setIconSize(QSize(28, 28));
    tabButtons_[tab]->setAutoRaise(true);
    buttons->addWidget(tabButtons_[tab]);
    connect(tabButtons_[tab], &QToolButton::clicked, this, [this, tab] { setTabIndex(tab); });
  }
  buttons->addStretch(1);
  tabs_ = new QStackedWidget(this);
  right->addWidget(tabs_, 1);

  // Adds one labelled row per field and records the value label under the field's key.
  // showInformation later finds the label by that key, so a new field in the list needs no further
  // wiring here.
  auto addFields = [this](QWidget* page, QFormLayout* form, std::span<const CT5MediaInfoField> fields) {
    for (const CT5MediaInfoField& field : fields) {
      auto* value = new QLabel(page);
      value->setTextInteractionFlags(Qt::TextSelectableByMouse);
      form->addRow(QString(field.label) + ":", value);
      fieldLabels_.emplace_back(field.key, value);
    }
  };
  {
    auto* general = new QWidget(tabs_);
    auto* column = new QVBoxLayout(general);
    rowList_ = new QListWidget(general);
    rowList_->setMaximumHeight(110);
    column->addWidget(rowList_);
    auto* form = new QFormLayout;
    column->addLayout(form);
    addFields(general, form, CT5GeneralMediaInfoFields());
    auto* reveal = new QPushButton("Show in Folder", general);
    connect(reveal, &QPushButton::clicked, this, [this] { showLoadedFileDetailInFinder(); });
    column->addWidget(reveal, 0, Qt::AlignLeft);
    column->addStretch(1);
    tabs_->addWidget(general);
  }
  {
    auto* video = new QWidget(tabs_);
    auto* form = new QFormLayout(video);
    addFields(video, form, CT5VideoMediaInfoFields());
    tabs_->addWidget(video);
  }
  {
    auto* audio = new QWidget(tabs_);
    auto* column = new QVBoxLayout(audio);
    audioTrackOmission_ = new QCheckBox("Leave out the sources and tracks switched off", audio);
    column->addWidget(audioTrackOmission_);
    trackDetails_ = new QStackedWidget(audio);
    // Page 0 is this note and page 1 the track fields. outlineSelectionChanged and reloadOutlines
    // switch between them by number, so the order matters.
    trackDetails_->addWidget(new QLabel("No Track Selected", trackDetails_));
    auto* trackPage = new QWidget(trackDetails_);
    auto* trackForm = new QFormLayout(trackPage);
    for (const auto& [key, title] : CT5AudioTrackFields()) {
      auto* value = new QLabel(trackPage);
      trackForm->addRow(QString(title) + ":", value);
      trackLabels_.emplace_back(key, value);
    }
    trackDetails_->addWidget(trackPage);
    column->addWidget(trackDetails_);
    column->addWidget(new QLabel("Drop audio files here to analyse them:", audio));
    // The drop counts as accepted when acceptAudioDrop returns a note. An empty result makes the
    // table ignore the drop.
    tableAudioSources_ = new AudioSourcesDropTable(
        [this](const std::vector<std::string>& paths) { return acceptAudioDrop(paths).has_value(); }, audio);
    tableAudioSources_->setMaximumHeight(60);
    column->addWidget(tableAudioSources_);
    dropNote_ = new QLabel(audio);
    dropNote_->setWordWrap(true);
    column->addWidget(dropNote_);
    column->addStretch(1);
    tabs_->addWidget(audio);
  }
  {
    auto* timecode = new QWidget(tabs_);
    auto* column = new QVBoxLayout(timecode);
    timecodeMatchesPreset_ = new QCheckBox("Start timecode as the preset sets it", timecode);
    column->addWidget(timecodeMatchesPreset_);
    timecode_ = new CT5CustomizeTimecodeViewController(timecode);
    column->addWidget(timecode_);
    column->addStretch(1);
    tabs_->addWidget(timecode);
  }
  {
    auto* color = new QWidget(tabs_);
    auto* column = new QVBoxLayout(color);
    colorMatchesPreset_ = new QCheckBox("Color correction as the preset sets it", color);
    activeColorCorrection_ = new QCheckBox("Apply a color LUT", color);
    // The chooser stays empty until setColorLUTPaths supplies the list.
    lutChooser_ = new QComboBox(color);
    column->addWidget(colorMatchesPreset_);
    column->addWidget(activeColorCorrection_);
    column->addWidget(lutChooser_);
    column->addStretch(1);
    tabs_->addWidget(color);
  }

  // The source looks at item_ on each call, so it can be set before anything is loaded and follows
  // later loads by itself. Without a group it gives no members and the table is empty. A member
  // without media information gets a row with a blank format.
  members_->setDataSource({[this] {
                             auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item_);
                             return group ? group->transcodeFileInterfaces() : CT5GroupMemberList{};
                           },
                           [](const CT5GroupMemberRef& member) {
                             CT5GroupMemberRow row;
                             row.moniker = member->moniker().value_or("");
                             if (auto information = member->mediaInformation()) {
                               row.format = information->strings.formatName;
                             }
                             return row;
                           }});
  // The table holds its delegate strongly; this controller outlives it as
  // its parent, so a non-owning handle is enough.
  members_->setCellDelegate(std::shared_ptr<CT5ExpandedGroupTableCellViewDelegate>(this, [](auto*) {}));
  // Members take up the first rows of the row list in the same order, so a member's row number
  // serves there unchanged. Making it current runs selectRow, which switches the shown
  // information. If that row is already current no signal comes, and the explicit reload still
  // refreshes the outlines.
  connect(members_, &QTableWidget::itemSelectionChanged, this, [this] {
    if (!std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item_)) return;
    std::puts("selection did change");
    const auto rows = members_->selectedRowNumbers();
    if (rows.empty() || rows.front() > rows_.size()) return;
    rowList_->setCurrentRow(static_cast<int>(rows.front()));
    reloadOutlines();
  });
  // The list reports -1 when it has no current row, which must not be cast to an unsigned index.
  connect(rowList_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (row >= 0) selectRow(static_cast<size_t>(row));
  });
  // Both outlines share the same handlers, and each connection passes its own outline along so
  // that the handler knows which one the user touched. The itemChanged signal also fires for
  // changes made in code, so code that fills or alters rows has to block the outline's signals.
  for (CT5AudioSourceOutlineView* outline : {singleOutline_, groupOutline_}) {
    connect(outline, &QTreeWidget::itemSelectionChanged, this, [this, outline] { outlineSelectionChanged(*outline); });
    connect(outline, &QTreeWidget::itemChanged, this,
            [this, outline](QTreeWidgetItem* row, int) { inUseChanged(*outline, row); });
    connect(outline, &QTreeWidget::itemExpanded, this, [](QTreeWidgetItem*) { std::puts("will expand"); });
  }
  // These four switches store their value in whichever information object is shown at that moment.
  // showInformation sets the same boxes with signals blocked, so moving to another row does not
  // write here.
  connect(timecodeMatchesPreset_, &QCheckBox::toggled, this, [this](bool on) {
    if (information_) information_->timecodeMatchesPreset = on;
  });
  connect(colorMatchesPreset_, &QCheckBox::toggled, this, [this](bool on) {
    if (information_) information_->colorCorrectionMatchesPreset = on;
  });
  connect(activeColorCorrection_, &QCheckBox::toggled, this, [this](bool on) {
    if (information_) information_->customActiveColorCorrection = on;
  });
  connect(audioTrackOmission_, &QCheckBox::toggled, this, [this](bool on) {
    if (information_) information_->customAudioTrackOmission = on;
  });
  // This signal comes only from a choice by the user, not from setting the index in code.
  connect(lutChooser_, &QComboBox::activated, this, [this](int index) { selectedLUTDidChange(index); });

  // The list of outputs is compared at each tick too, so a new output shows up within about a
  // second even without a status notification. The timer runs only while an item is observed.
  watch_ = new QTimer(this);
  watch_->setInterval(1000);
  connect(watch_, &QTimer::timeout, this, [this] { observeLoadedItem(); });

  tabs_->setCurrentIndex(0);
  updateImagesForSelectedTab();
  hideExpandedDetails();
  showInformation();
  resize(760, 560);
}

// Does nothing without information, a path or a revealer, or when the file is no longer on disk.
// The existence check takes an error code so that a failing lookup counts as absent and does not
// throw.
void CT5ExpandedVideoDetailsViewController::showLoadedFileDetailInFinder() {
  if (!information_ || information_->filePath.empty() || !revealer_) return;
  std::error_code error;
  const std::filesystem::path file(information_->filePath);
  if (!std::filesystem::exists(file, error)) return;
  revealer_(file.string());
}

void CT5ExpandedVideoDetailsViewController::toggleExpandedInfo() {
  if (expandedDetailsHidden_) {
    showExpandedDetails();
  } else {
    hideExpandedDetails();
  }
}

// The notification centre holds a callback that captures this object, so it must be removed before
// the object is gone.
CT5ExpandedVideoDetailsViewController::~CT5ExpandedVideoDetailsViewController() { stopObserving(); }

// Replaces the shown item. The old observation ends first, because the observer is registered
// under this object's address and must not be added twice. A list entry is resolved to the
// transcode it configures, which takes precedence over the entry itself. Null, or an item that
// cannot be resolved, leaves nothing loaded and nothing observed.
void CT5ExpandedVideoDetailsViewController::loadExpandedTranscode(const std::shared_ptr<CT5TranscodeInterface>& item) {
  stopObserving();
  CT5RunnableTranscodeRef resolved = std::dynamic_pointer_cast<CT5RunnableTranscodeInterface>(item);
  if (auto entry = std::dynamic_pointer_cast<CT5TranscodeConfigurationInterface>(item)) {
    resolved = entry->transcodeToConfigure();
  }
  item_ = resolved;
  if (!item_) return;
  updateInterfaceAccessibility();
  // Status changes are announced on the default centre from the manager's
  // queue; they are looked at on this thread.
  observing_ = true;
  // Taking the current status as the starting point keeps the first check from treating it as a
  // change; the controls were already set for it just above.
  observedStatus_ = item_->status();
  // The last argument forwards each delivery as a queued call on this object, so it runs later
  // from the event loop of this object's thread. Qt drops such a call if the object has been
  // destroyed by then.
  platform::NotificationCenter::defaultCenter()->addObserver(
      this, [this](const platform::Notification&) { observeLoadedItem(); }, kCT5TranscodeStatusDidChangeNotification,
      nullptr,
      [this](std::function<void()> work) { QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection); });
  watch_->start();
  // The item is passed as it was given, not as resolved, because rebuild takes the LUT choice from
  // it when it is a file.
  rebuild(item);
}

// Loading null stops the timer and the notifications and gives up this view's hold on the item
// before the window hides.
void CT5ExpandedVideoDetailsViewController::closePopover() {
  loadExpandedTranscode(nullptr);
  hide();
}

// Can be called repeatedly: the flag makes the second call return at once. It is cleared first,
// which also turns away calls that are already queued.
void CT5ExpandedVideoDetailsViewController::stopObserving() {
  if (!observing_) return;
  observing_ = false;
  platform::NotificationCenter::defaultCenter()->removeObserver(this);
  if (watch_) watch_->stop();
}

bool CT5ExpandedVideoDetailsViewController::observesLoadedItem() const { return observing_; }

void CT5ExpandedVideoDetailsViewController::observeLoadedItem() {
  // A queued notification can still arrive after observation has stopped, so both conditions are
  // checked again here.
  if (!observing_ || !item_) return;
  const int64_t status = item_->status();
  if (status != observedStatus_) {
    observedStatus_ = status;
    updateInterfaceAccessibility();
  }
  // rebuild stores the new output list, so the next tick finds it equal and does nothing. Without
  // that the whole view would be rebuilt every second.
  if (item_->transcodedMediaFileDetailObjects() != observedOutputs_) rebuild(transcodeToLoad());
}

// Picks the member whose LUT choice a rebuild should take over: the first selected one, or member
// 0 when nothing is selected or the row is past the end. With 3 members, row 3 falls back to 0. An
// item that is not a group, or an empty group, gives null, and rebuild then leaves the LUT
// selection alone.
std::shared_ptr<CT5TranscodeInterface> CT5ExpandedVideoDetailsViewController::transcodeToLoad() const {
  auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item_);
  if (!group) return nullptr;
  const auto members = group->transcodeFileInterfaces();
  if (members.empty()) return nullptr;
  const auto rows = members_->selectedRowNumbers();
  const size_t row = rows.empty() || rows.front() >= members.size() ? 0 : rows.front();
  return members[row];
}

// Brings the failure note and the editable state in line with the item's status. The result is
// kept in allowEditing_, because fillOutline creates rows later and needs the same answer for
// their check boxes.
void CT5ExpandedVideoDetailsViewController::updateInterfaceAccessibility() {
  if (!item_) return;
  // The reason is read only in the failed state, so the note disappears when the item leaves that
  // state.
  const auto reason = item_->status() == kCT5ConversionStatusFailed ? item_->failureReason() : std::nullopt;
  failureNote_->setText(reason ? QString::fromStdString("Failed: " + *reason) : QString());
  failureNote_->setVisible(reason.has_value());
  allowEditing_ = CT5ExpandedDetailsAllowEditing(item_->status());
  timecode_->setAllowEditing(allowEditing_);
  members_->setEnabled(allowEditing_);
  for (QWidget* control :
       std::initializer_list<QWidget*>{timecodeMatchesPreset_, colorMatchesPreset_, activeColorCorrection_, lutChooser_,
                                       audioTrackOmission_, tableAudioSources_}) {
    control->setEnabled(allowEditing_);
  }
  // The in-use switches of the outlines follow the same rule.
  for (CT5AudioSourceOutlineView* outline : {singleOutline_, groupOutline_}) {
    // Changing an item's flags emits itemChanged, which would run inUseChanged for each row
    // although no switch was touched.
    const QSignalBlocker block(outline);
    for (QTreeWidgetItemIterator it(outline); *it; ++it) {
      (*it)->setFlags(allowEditing_ ? (*it)->flags() | Qt::ItemIsUserCheckable
                                    : (*it)->flags() & ~Qt::ItemIsUserCheckable);
    }
  }
}

// Derives everything on screen from item_, which must not be null. The information object is
// chosen before the widgets are refreshed, since showInformation and reloadOutlines read it. The
// argument affects only the LUT selection and may be null.
void CT5ExpandedVideoDetailsViewController::rebuild(const std::shared_ptr<CT5TranscodeInterface>& given) {
  std::vector<std::string> sources, outputs;
  auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item_);
  auto single = std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(item_);
  if (group) {
    for (const auto& member : group->transcodeFileInterfaces())
      sources.push_back(DetailPath(member->mediaFileDetail()));
  } else if (single) {
    sources.push_back(DetailPath(single->mediaFileDetail()));
  }
  // Remembered so that observeLoadedItem can tell when the outputs have changed since this build.
  observedOutputs_ = item_->transcodedMediaFileDetailObjects();
  for (const auto& output : observedOutputs_) outputs.push_back(DetailPath(output));
  rows_ = CT5ExpandedDetailsRowTitles(sources, group != nullptr, outputs);

  viewContainer_->setCurrentWidget(group ? viewMultipleMediaFiles_ : viewSingleMediaFile_);
  // A group starts with its first member's information until another row is chosen. An empty group
  // has none, which blanks the fields and empties the outlines.
  if (group) {
    const auto members = group->transcodeFileInterfaces();
    information_ = members.empty() ? nullptr : members.front()->mediaInformation();
  } else if (single) {
    information_ = single->mediaInformation();
  }
  // Matches the file's own LUT against the known list and moves the chooser to it. The index may
  // be negative or beyond the list when no LUTs are loaded, so the range is checked before it
  // reaches the chooser.
  if (auto file = std::dynamic_pointer_cast<CT5TranscodeFileInterface>(given)) {
    if (auto information = file->mediaInformation()) {
      selectedLUTIndex_ =
          CT5SelectedLUTIndexForCustomLUT(lutPaths_, information->customColorLUTFile, selectedLUTIndex_);
      if (selectedLUTIndex_ >= 0 && selectedLUTIndex_ < lutChooser_->count()) {
        const QSignalBlocker block(lutChooser_);
        lutChooser_->setCurrentIndex(static_cast<int>(selectedLUTIndex_));
      }
    }
  }
  auto settings = information_
                      ? std::dynamic_pointer_cast<CT5PresetTimecodeInterface>(information_->customTimecodeInterface)
                      : nullptr;
  if (settings) timecode_->setTimecodeInterface(settings);
  updateImagesForSelectedTab();
  members_->reloadData();
  {
    // Clearing and refilling would otherwise report current-row changes and run selectRow while
    // the list is only partly built.
    const QSignalBlocker block(rowList_);
    rowList_->clear();
    for (const auto& row : rows_) rowList_->addItem(QString::fromStdString(row));
    // The first row is the one whose information now shows.
    if (!rows_.empty()) rowList_->setCurrentRow(0);
  }
  // The note speaks of a drop made on what was shown before, so it does not carry over.
  dropNote_->clear();
  // A rebuild also opens the details if they were collapsed, both on loading an item and when its
  // outputs change.
  showExpandedDetails();
  showInformation();
  reloadOutlines();
}

// Switches the shown information to that of the chosen row. The item may have changed since the
// rows were built, so indexes are checked against its current lists as well as against rows_.
void CT5ExpandedVideoDetailsViewController::selectRow(size_t row) {
  if (row >= rows_.size() || !item_) return;
  auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item_);
  // Only the text before the first colon tells the kind of row. An output named "Source File.mov"
  // would otherwise be taken for a source, as its full title is "Transcoded File 1: Source
  // File.mov".
  const std::string prefix = rows_[row].substr(0, rows_[row].find(':'));
  const size_t sourceRows = group ? group->transcodeFileInterfaces().size() : 1;
  if (prefix.find("Source File") != std::string::npos) {
    if (group) {
      const auto members = group->transcodeFileInterfaces();
      if (row < members.size()) information_ = members[row]->mediaInformation();
    } else if (auto single = std::dynamic_pointer_cast<CT5IndependentFileTranscodeInterface>(item_)) {
      information_ = single->mediaInformation();
    }
  } else {
    const auto outputs = item_->transcodedMediaFileDetailObjects();
    // Output rows follow the source rows, so the output index is the row less the number of
    // sources. In a group of 3, row 4 is output 1. Anything outside the current outputs leaves the
    // display as it is.
    if (row < sourceRows || row - sourceRows >= outputs.size()) return;
    // An output belongs to no item: its information is a fresh one.
    information_ = CT5TranscodeMediaInformation::informationForMediaFileDetail(outputs[row - sourceRows]);
  }
  showInformation();
  reloadOutlines();
}

// Copies the current information into the field labels and check boxes. It works with no
// information too: the two boxes for following the preset are then on, and the boxes for the LUT
// and for leaving out tracks are off.
void CT5ExpandedVideoDetailsViewController::showInformation() {
  const CT5TranscodeMediaInformation* info = information_.get();
  for (auto fields : {CT5GeneralMediaInfoFields(), CT5VideoMediaInfoFields()}) {
    for (const CT5MediaInfoField& field : fields) {
      for (auto& [key, label] : fieldLabels_) {
        if (key == field.key) label->setText(QString::fromStdString(CT5MediaInfoFieldText(info, field)));
      }
    }
  }
  // With signals blocked, setting a box does not run its toggled handler, which would store the
  // value as if the user had chosen it.
  auto set = [](QCheckBox* box, bool on) {
    const QSignalBlocker block(box);
    box->setChecked(on);
  };
  set(timecodeMatchesPreset_, info ? info->timecodeMatchesPreset : true);
  set(colorMatchesPreset_, info ? info->colorCorrectionMatchesPreset : true);
  set(activeColorCorrection_, info ? info->customActiveColorCorrection : false);
  set(audioTrackOmission_, info ? info->customAudioTrackOmission : false);
}

// Fills both outlines although only one is visible, so that inUseChanged finds the same rows in
// each. Refilling drops the selection, but with signals blocked no handler hears of it, so the
// selected track and its page are reset here by hand.
void CT5ExpandedVideoDetailsViewController::reloadOutlines() {
  fillOutline(*singleOutline_);
  fillOutline(*groupOutline_);
  if (selectedTrack_) {
    selectedTrack_.reset();
    trackDetails_->setCurrentIndex(0);
  }
}

// Builds one top row per audio source with its tracks as children, each carrying its position for
// itemOfRow. Source 0 with two tracks gives stored pairs 0,0 for the source and 0,1 and 0,2 for
// the tracks. Signals stay blocked throughout, as setting text, data or check state would each
// count as a change by the user.
void CT5ExpandedVideoDetailsViewController::fillOutline(CT5AudioSourceOutlineView& outline) {
  const QSignalBlocker block(&outline);
  outline.clear();
  if (!information_) return;
  const CT5AudioSourceList& sources = information_->audioSourceDictionaries;
  auto make = [this, &sources](QTreeWidgetItem* row, const CT5AudioSourceItem& item) {
    row->setText(0, QString::fromStdString(CT5AudioSourceItemText(sources, item)));
    row->setData(0, kSourceRole, static_cast<qulonglong>(item.source));
    // Shifted up by one so that 0 is free to mark a source row.
    row->setData(0, kTrackRole, static_cast<qulonglong>(item.track ? *item.track + 1 : 0));
    const platform::Dictionary* dictionary = CT5AudioSourceItemDictionary(sources, item);
    row->setFlags(allowEditing_ ? row->flags() | Qt::ItemIsUserCheckable : row->flags() & ~Qt::ItemIsUserCheckable);
    row->setCheckState(0, dictionary && dictionary->boolForKey("inUse") ? Qt::Checked : Qt::Unchecked);
  };
  for (size_t source = 0; source < sources.size(); ++source) {
    auto* row = new QTreeWidgetItem(&outline);
    make(row, {source, std::nullopt});
    for (size_t track = 0; track < CT5AudioSourceTrackCount(sources, source); ++track) {
      make(new QTreeWidgetItem(row), {source, track});
    }
    row->setExpanded(true);
  }
}

// Shows the details of the selected track, or the note when the selection does not come down to
// one track. With two rows selected, for instance, the labels are emptied and page 0 returns.
void CT5ExpandedVideoDetailsViewController::outlineSelectionChanged(CT5AudioSourceOutlineView& outline) {
  std::vector<CT5AudioSourceItem> selected;
  for (const QTreeWidgetItem* row : outline.selectedItems())
    selected.push_back(CT5AudioSourceOutlineView::itemOfRow(row));
  selectedTrack_ =
      information_ ? CT5AudioTrackForSelection(information_->audioSourceDictionaries, selected) : std::nullopt;
  for (auto& [key, label] : trackLabels_) {
    label->setText(selectedTrack_ ? QString::fromStdString(selectedTrack_->stringForKey(key)) : QString());
  }
  trackDetails_->setCurrentIndex(selectedTrack_ ? 1 : 0);
  std::puts("did change");
}

// Translates an outside name into the key used in the track dictionary, so "selectedBitRate" reads
// "bitRate". An unknown name, or no selected track, gives an empty string.
std::string CT5ExpandedVideoDetailsViewController::selectedTrackText(const std::string& key) const {
  static const std::pair<const char*, const char*> kNames[] = {{"selectedSampleRate", "sampleRate"},
                                                               {"selectedChannels", "channels"},
                                                               {"selectedBitRate", "bitRate"},
                                                               {"selectedFormat", "format"},
                                                               {"selectedDuration", "duration"}};
  if (!selectedTrack_) return {};
  for (const auto& [name, trackKey] : kNames) {
    if (key == name) return selectedTrack_->stringForKey(trackKey);
  }
  return {};
}

// Stores a changed switch in the dictionary the row stands for, so it takes effect in the shown
// information at once. Only that one entry changes: switching a source leaves the switches of its
// tracks as they are. A row that no longer resolves to a dictionary is ignored.
void CT5ExpandedVideoDetailsViewController::inUseChanged(CT5AudioSourceOutlineView& outline, QTreeWidgetItem* row) {
  if (!information_ || !row) return;
  const CT5AudioSourceItem item = CT5AudioSourceOutlineView::itemOfRow(row);
  platform::Dictionary* dictionary = CT5AudioSourceItemDictionary(information_->audioSourceDictionaries, item);
  if (!dictionary) return;
  const bool inUse = row->checkState(0) == Qt::Checked;
  dictionary->set("inUse", platform::Value(inUse));
  // Both outlines show the same switches.
  CT5AudioSourceOutlineView* other = &outline == singleOutline_ ? groupOutline_ : singleOutline_;
  // Without this, setting the matching row would call inUseChanged for the other outline, which
  // would store the value again and turn back to this one.
  const QSignalBlocker block(other);
  for (QTreeWidgetItemIterator it(other); *it; ++it) {
    if (CT5AudioSourceOutlineView::itemOfRow(*it) == item) (*it)->setCheckState(0, inUse ? Qt::Checked : Qt::Unchecked);
  }
}

// The index is kept even when it names no page; the visible page then stays the same. The icons
// are derived from the stored index, so they are updated after it.
void CT5ExpandedVideoDetailsViewController::setTabIndex(int64_t index) {
  tabIndex_ = index;
  if (index >= 0 && index < tabs_->count()) tabs_->setCurrentIndex(static_cast<int>(index));
  updateImagesForSelectedTab();
}

// Works out the names for all five tabs together, since a change of tab affects both the one left
// and the one entered. Must run after each change of tabIndex_.
void CT5ExpandedVideoDetailsViewController::updateImagesForSelectedTab() {
  tabImageNames_ = CT5TabImageNames(tabIndex_, 5);
  for (size_t tab = 0; tab < 5; ++tab) tabButtons_[tab]->setIcon(QIcon(CT5TabImageNamed(tabImageNames_[tab])));
}

bool CT5ExpandedVideoDetailsViewController::showsGroupLayout() const {
  return viewContainer_->currentWidget() == viewMultipleMediaFiles_;
}

// Replaces the LUT list, showing file names while each entry keeps its full path as data. The
// selection is carried over by index, not by path, and is applied only if the new list is long
// enough.
void CT5ExpandedVideoDetailsViewController::setColorLUTPaths(std::vector<std::string> paths) {
  lutPaths_ = std::move(paths);
  const QSignalBlocker block(lutChooser_);
  lutChooser_->clear();
  for (const auto& path : lutPaths_) {
    lutChooser_->addItem(QString::fromStdString(fs::path(path).filename().string()), QString::fromStdString(path));
  }
  if (selectedLUTIndex_ >= 0 && selectedLUTIndex_ < lutChooser_->count()) {
    lutChooser_->setCurrentIndex(static_cast<int>(selectedLUTIndex_));
  }
}

// Records the chosen LUT and stores its path in the shown information. The chooser is moved only
// if it does not already show the index, which is the case when the call did not come from the
// user. A negative index, or one past the list, is remembered but leaves the stored path
// unchanged.
void CT5ExpandedVideoDetailsViewController::selectedLUTDidChange(int64_t index) {
  selectedLUTIndex_ = index;
  if (index >= 0 && index < lutChooser_->count() && lutChooser_->currentIndex() != index) {
    const QSignalBlocker block(lutChooser_);
    lutChooser_->setCurrentIndex(static_cast<int>(index));
  }
  if (index >= 0 && static_cast<size_t>(index) < lutPaths_.size() && information_) {
    information_->customColorLUTFile = lutPaths_[static_cast<size_t>(index)];
  }
}

// Sends the usable files to analysis and returns the note that is also shown under the drop table.
// When no path is an existing file it returns nothing, the earlier note stays and the drop is
// refused. The shown information is not touched.
std::optional<std::string> CT5ExpandedVideoDetailsViewController::acceptAudioDrop(
    const std::vector<std::string>& paths) {
  const auto files = CT5DroppedAudioFiles(paths);
  if (files.empty()) return std::nullopt;
  if (audioAnalysis_) audioAnalysis_(files);
  const std::string note = files.size() == 1
                               ? "The audio file was sent for analysis and recorded; it is not attached to this item."
                               : "The audio files were sent for analysis and recorded; they are not attached to "
                                 "this item.";
  dropNote_->setText(QString::fromStdString(note));
  return note;
}

void CT5ExpandedVideoDetailsViewController::showExpandedDetailsForTranscodeTask(const std::shared_ptr<void>&) {
  std::puts("show");
}

// Turns members into their positions in the group's current order, sorted ascending whatever order
// they came in. In a group of A, B, C the list C, A gives 0, 2. Members no longer in the group are
// left out, and without a group the result is empty.
std::vector<uint64_t> CT5ExpandedVideoDetailsViewController::memberIndexes(const CT5GroupMemberList& members) const {
  std::vector<uint64_t> indexes;
  auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item_);
  if (!group) return indexes;
  const auto all = group->transcodeFileInterfaces();
  for (const auto& member : members) {
    auto at = std::find(all.begin(), all.end(), member);
    if (at != all.end()) indexes.push_back(static_cast<uint64_t>(at - all.begin()));
  }
  std::sort(indexes.begin(), indexes.end());
  return indexes;
}

// Indexes are found only when the item is a group, so past the empty check the cast below cannot
// give null. The notification follows the move so that observers read the new order.
void CT5ExpandedVideoDetailsViewController::shiftUpTasksInList(const CT5GroupMemberList& members) {
  const auto indexes = memberIndexes(members);
  if (indexes.empty()) return;
  std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item_)->moveInterfacesAtIndexesCloserToHeadOfList(indexes);
  platform::NotificationCenter::defaultCenter()->postNotificationName(kCT5GroupTranscodeOrderingDidChangeNotification);
}

// Works like shiftUpTasksInList but towards the tail, passing the same ascending indexes and
// relying on the same empty check.
void CT5ExpandedVideoDetailsViewController::shiftDownTasksInList(const CT5GroupMemberList& members) {
  const auto indexes = memberIndexes(members);
  if (indexes.empty()) return;
  std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item_)->moveInterfacesAtIndexesCloserToTailOfList(indexes);
  platform::NotificationCenter::defaultCenter()->postNotificationName(kCT5GroupTranscodeOrderingDidChangeNotification);
}

// Hands over the members themselves, not their positions, so it checks for a group directly. A
// removal shifts the members behind it, so it is announced as a change of order too.
void CT5ExpandedVideoDetailsViewController::removeTasksInList(const CT5GroupMemberList& members) {
  auto group = std::dynamic_pointer_cast<CT5GroupTranscodeInterface>(item_);
  if (!group || members.empty()) return;
  group->removeTranscodeFileInterfaces(members);
  platform::NotificationCenter::defaultCenter()->postNotificationName(kCT5GroupTranscodeOrderingDidChangeNotification);
}
