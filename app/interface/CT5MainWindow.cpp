/*
 * Builds the main window: a splitter with files over presets on the left, and a right pane showing
 * either the queue area or the preset editor. Dropped files pass through
 * CT5DragPasteboardFromMimeData and CT5PerformDropRule to the analysis sink. Queue state comes
 * back as snapshots from the transcode source, which updateInterfaceForNumberOfEnqueuedTasks
 * copies into the grid and table models. Notification and idle callbacks move to the main queue
 * and hold a QPointer, so a late one finds the pane gone instead of touching it. The panes and
 * their controller register with CT5InterfaceManager when built and withdraw when destroyed.
 */
#include "app/interface/CT5MainWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <filesystem>

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/control/CT5FormatAnalysisManager.h"
#include "app/control/CT5TranscodeInterface.h"
#include "app/interface/CT5EditPresetSession.h"
#include "app/interface/CT5ExpandedVideoDetailsViewController.h"
#include "app/interface/CT5InterfaceManager.h"
#include "app/interface/CT5LoadColorLUTWindowController.h"
#include "app/interface/CT5PresetsOutlineView.h"
#include "app/interface/CT5ValueTransformers.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"

// fileNames is filled only when at least one URL is a local file. A dropped web link therefore
// gives hasURLs true with fileNames unset, a state CT5PerformDropRule has to tell apart from no
// URLs at all.
CT5DragPasteboard CT5DragPasteboardFromMimeData(const QMimeData& data) {
  CT5DragPasteboard pasteboard;
  pasteboard.hasURLs = data.hasUrls();
  std::vector<std::string> names;
  for (const QUrl& url : data.urls()) {
    if (url.isLocalFile()) {
      names.push_back(url.toLocalFile().toStdString());
    }
  }
  if (!names.empty()) {
    pasteboard.fileNames = std::move(names);
  }
  return pasteboard;
}

// Refuses only when there are neither names nor URLs. True means that the drop was handed to the
// analysis, not that it held anything convertible; that outcome arrives later as a notification,
// which the right pane turns into an alert.
bool CT5PerformDropRule(const CT5DragPasteboard& pasteboard, CT5FormatAnalysisSink& analysis) {
  if (!pasteboard.fileNames && !pasteboard.hasURLs) {
    return false;
  }
  analysis.analyzeFilePathsForHDMediaFiles(pasteboard.fileNames, kCT5DiscoveryTypeAddedByUser);
  return true;
}

// cacheLeftPaneWidth writes this key as a float. The widths it is given come from QSplitter sizes,
// which are integers, so reading the value back as an integer fits them.
double CT5LeftPaneWidthFromDefaults(const platform::UserDefaults& defaults) {
  return double(defaults.integerForKey(kCT5LeftPaneWidthKey));
}

// Works out the split without touching any widget, so the caller decides whether to cache or apply
// it. A split 1000 wide with a left pane of 250 and a divider of 5 gives rightX 255 and rightWidth
// 745, with cacheLeftWidth set.
CT5SplitLayout CT5ResizeSplitSubviews(double splitWidth, double splitHeight, double currentLeftWidth,
                                      double dividerThickness, double rememberedLeftWidth) {
  CT5SplitLayout layout;
  double divider = dividerThickness;
  // A width of 0 means the left pane is collapsed. It gets the remembered width back with a
  // divider of 1: remembered 225 in a split of 1000 gives rightX 226 and rightWidth 774.
  // cacheLeftWidth is not set here, so the caller applies the sizes instead of storing them.
  if (currentLeftWidth == 0) {
    layout.leftWidth = rememberedLeftWidth;
    divider = 1;
  } else {
    layout.leftWidth = currentLeftWidth;
    layout.cacheLeftWidth = true;
  }
  layout.height = splitHeight;
  layout.rightX = layout.leftWidth + divider;
  // This goes negative when the split is narrower than the left pane plus divider;
  // splitViewResizeSubviews raises it to 0 before use.
  layout.rightWidth = splitWidth - layout.leftWidth - divider;
  return layout;
}

// --- drop views ---

CT5MainWindowDropHereContainerView::CT5MainWindowDropHereContainerView(QWidget* parent) : QWidget(parent) {
  setObjectName("dropFilesHereBackgroundView");
  setAcceptDrops(true);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel("Drop files and folders here", this);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label);
}

// Accepts whatever is dragged in without looking at the data; the decision falls at the drop, in
// CT5PerformDropRule.
void CT5MainWindowDropHereContainerView::dragEnterEvent(QDragEnterEvent* event) {
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

// Reports true whatever the rule decides, and also when there is no sink and the data is ignored.
bool CT5MainWindowDropHereContainerView::performDragOperation(const QMimeData& data) {
  if (analysis_) {
    CT5PerformDropRule(CT5DragPasteboardFromMimeData(data), *analysis_);
  }
  return true;
}

void CT5MainWindowDropHereContainerView::dropEvent(QDropEvent* event) {
  if (event->mimeData() != nullptr) {
    performDragOperation(*event->mimeData());
  }
  // Copy tells the drag source that its files stay where they are; a move could lead the source to
  // remove its originals.
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

// Takes drops itself, so one that lands on the icon is handled here and not by the surrounding
// container. Both follow the same drop rule.
CT5DropFilesHereImageView::CT5DropFilesHereImageView(QWidget* parent) : QLabel(parent) {
  setAcceptDrops(true);
  setAlignment(Qt::AlignCenter);
  // Calls QLabel directly because setImage would ignore the icon when editable_ is false.
  QLabel::setPixmap(QApplication::style()->standardIcon(QStyle::SP_DialogOpenButton).pixmap(64, 64));
}

void CT5DropFilesHereImageView::setImage(const QPixmap& image) {
  if (editable_) {
    QLabel::setPixmap(image);
  }
}

void CT5DropFilesHereImageView::dragEnterEvent(QDragEnterEvent* event) {
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

bool CT5DropFilesHereImageView::performDragOperation(const QMimeData& data) {
  if (analysis_) {
    CT5PerformDropRule(CT5DragPasteboardFromMimeData(data), *analysis_);
  }
  return true;
}

void CT5DropFilesHereImageView::dropEvent(QDropEvent* event) {
  if (event->mimeData() != nullptr) {
    performDragOperation(*event->mimeData());
  }
  event->setDropAction(Qt::CopyAction);
  event->accept();
}

// --- left pane ---

CT5MainWindowLeftPaneViewController::CT5MainWindowLeftPaneViewController(QWidget* parent)
    : CT5MainWindowPaneViewController(parent) {
  setObjectName("CT5MainWindowLeftPaneView");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  split_ = new QSplitter(Qt::Vertical, this);
  topView_ = new QWidget(split_);
  bottomView_ = new QWidget(split_);
  layout->addWidget(split_);
  // The divider stays 250 points from either end of the pane.
  topView_->setMinimumHeight(dividerLimits(0).first);
  bottomView_->setMinimumHeight(dividerLimits(0).first);

  // The file-system browser and the presets list fill the two halves.
  auto* browser = new QLabel("Files", topView_);
  // The widgets added here are the first contents, which setFileSystemBrowserView and
  // setPresetsListView swap out later. Each half needs a layout from the start, because
  // ReplaceContents works through half->layout() without checking it for null.
  browser->setObjectName("CT5FileSystemBrowserViewController");
  browser->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  (new QVBoxLayout(topView_))->addWidget(browser);
  auto* presets = new CT5PresetsOutlineView(bottomView_);
  presets->setObjectName("CT5PresetsViewController");
  (new QVBoxLayout(bottomView_))->addWidget(presets);

  CT5InterfaceManager::sharedInstance().setLeftViewController(this);
}

namespace {

// Makes the view the only content of the half.
void ReplaceContents(QWidget* half, QWidget* view) {
  // The half must already have a layout, and the view must not be the one it holds now, since the
  // old contents are scheduled for deletion before the new view is added. A null view just empties
  // the half.
  QLayout* layout = half->layout();
  // takeAt removes the item and moves the rest down, so index 0 is asked for until it returns
  // null.
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* old = item->widget()) {
      // A layout item does not own its widget, so the two are released separately. The widget
      // waits for the event loop, because it may still be handling the event that led to this
      // replacement.
      old->deleteLater();
    }
    delete item;
  }
  if (view != nullptr) {
    view->setParent(half);
    layout->addWidget(view);
  }
}

}  // namespace

void CT5MainWindowLeftPaneViewController::setPresetsListView(QWidget* view, CT5PresetsListController* controller) {
  ReplaceContents(bottomView_, view);
  presetsViewController_ = controller;
}

void CT5MainWindowLeftPaneViewController::setFileSystemBrowserView(QWidget* view) {
  ReplaceContents(topView_, view);
  fileSystemViewController_ = view;
}

CT5MainWindowLeftPaneViewController::~CT5MainWindowLeftPaneViewController() {
  auto& manager = CT5InterfaceManager::sharedInstance();
  // Clears the registration only if it still points here, so a pane registered later is not wiped
  // out by the end of an older one.
  if (manager.leftViewController() == this) {
    manager.setLeftViewController(nullptr);
  }
}

// --- right pane ---

namespace {

// Builds a new library over the given settings on each call, so this function itself caches no
// list between two openings of the details.
std::vector<std::string> ColorLUTPathsOfLibrary(const std::shared_ptr<platform::UserDefaults>& defaults) {
  std::vector<std::string> paths;
  for (const CT5ColorLUTRecord& record : CT5ColorLUTLibrary(defaults, nullptr).records()) {
    paths.push_back(record.path);
  }
  return paths;
}

}  // namespace

// The build order matters: establishInitialInterface runs last because it fills both queue models,
// shows the queue container and subscribes to notifications, so the widgets it uses must exist by
// then.
CT5MainWindowRightPaneViewController::CT5MainWindowRightPaneViewController(
    std::shared_ptr<CT5TranscodeQueueSource> transcodes, std::shared_ptr<CT5FormatAnalysisSink> analysis,
    std::shared_ptr<CT5ModalPresenter> presenter, QWidget* parent)
    : CT5MainWindowPaneViewController(parent),
      transcodes_(std::move(transcodes)),
      analysis_(std::move(analysis)),
      presenter_(std::move(presenter)),
      completedTranscodes_(std::make_shared<std::atomic<uint64_t>>(0)) {
  setObjectName("CT5MainWindowRightPaneView");
  hideQueueItems_ = true;

  // The editor shell and the details popover. The interface manager makes
  // the editor once for the process; the pane shows it and registers it.
  auto& manager = CT5InterfaceManager::sharedInstance();
  presetViewController_ = manager.presetEditorSession().editor();
  presetViewController_->setParent(this);
  // The explicit hide keeps Qt from showing the editor together with its new parent; it stays out
  // of sight until showView brings it up.
  presetViewController_->hide();
  manager.setTopLevelPresetEditViewController(presetViewController_);

  // The details popover holds the sink weakly and so does not keep it alive. Once the sink is
  // gone, paths passed to the callback are dropped.
  std::weak_ptr<CT5FormatAnalysisSink> audioSink = analysis_;
  expandedDetailsViewController_ = new CT5ExpandedVideoDetailsViewController(
      [audioSink](const std::vector<std::string>& paths) {
        if (auto sink = audioSink.lock()) {
          sink->analyzeFilePathsForAudioContent(paths);
        }
      },
      this);
  // Qt::Popup makes this a top-level window in spite of its parent, which is why showDetails
  // positions it in screen coordinates.
  expandedDetailsViewController_->setWindowFlags(Qt::Popup);
  expandedDetailsViewController_->setObjectName("CT5ExpandedVideoDetailsViewController");
  // The default source reads the standard settings. The window controller replaces it through
  // setColorLUTPathSource when it was given settings of its own.
  colorLUTPaths_ = [] { return ColorLUTPathsOfLibrary(platform::UserDefaults::standard()); };

  completedTranscodes_->store(0);

  // The queue area.
  viewQueueContainer_ = new QWidget(this);
  viewQueueContainer_->setObjectName("viewQueueContainer");
  auto* queueLayout = new QVBoxLayout(viewQueueContainer_);
  tabView_ = new QStackedWidget(viewQueueContainer_);
  tabView_->setObjectName("tabView");
  // This empty page must stay at index 0: updateInterfaceForNumberOfEnqueuedTasks selects pages by
  // number, 1 for the grid and 2 for the drop area.
  tabView_->addWidget(new QWidget(tabView_));
  auto* gridPage = new QWidget(tabView_);
  auto* gridLayout = new QVBoxLayout(gridPage);
  collectionView_ = new CT5MainQueueCollectionView(gridPage);
  // The pane is the delegate of both the grid and the table, so their requests for details,
  // cancelling and removal end in its methods, which work on the same transcode source the two
  // views are given.
  collectionView_->setMainQueueCollectionViewDelegate(this);
  collectionView_->setTranscodeSource(transcodes_);
  collectionView_->setModalPresenter(presenter_);
  configurationButtons_ = new QWidget(gridPage);
  auto* buttonsLayout = new QHBoxLayout(configurationButtons_);
  auto* beginAll = new QPushButton("Begin All", configurationButtons_);
  auto* clear = new QPushButton("Clear", configurationButtons_);
  buttonsLayout->addStretch();
  buttonsLayout->addWidget(clear);
  buttonsLayout->addWidget(beginAll);
  QObject::connect(beginAll, &QPushButton::clicked, this, [this] { beginAllItemsInConfigurationQueue(); });
  QObject::connect(clear, &QPushButton::clicked, this, [this] { clearConfigurationQueue(); });
  gridLayout->addWidget(collectionView_);
  gridLayout->addWidget(configurationButtons_);
  tabView_->addWidget(gridPage);
  dropFilesHereBackgroundView_ = new CT5MainWindowDropHereContainerView(tabView_);
  dropFilesHereBackgroundView_->setAnalysisSink(analysis_);
  // The image sits inside the drop page but accepts drops separately, so it needs the sink as
  // well.
  auto* dropImage = new CT5DropFilesHereImageView(dropFilesHereBackgroundView_);
  dropImage->setAnalysisSink(analysis_);
  dropFilesHereBackgroundView_->layout()->addWidget(dropImage);
  tabView_->addWidget(dropFilesHereBackgroundView_);

  tableProcessingQueue_ = new CT5ProcessingQueueTableView(viewQueueContainer_);
  tableProcessingQueue_->setProcessingQueueTableViewDelegate(this);
  tableProcessingQueue_->setTranscodeSource(transcodes_);

  auto* labels = new QHBoxLayout();
  labelCurrentStatus_ = new QLabel(viewQueueContainer_);
  labelCurrentStatus_->setObjectName("labelCurrentStatus");
  labelNumberCompleted_ = new QLabel(viewQueueContainer_);
  labelNumberCompleted_->setObjectName("labelNumberCompleted");
  labels->addWidget(labelCurrentStatus_);
  labels->addStretch();
  labels->addWidget(labelNumberCompleted_);

  auto* queueSplit = new QSplitter(Qt::Vertical, viewQueueContainer_);
  queueSplit->addWidget(tabView_);
  queueSplit->addWidget(tableProcessingQueue_);
  queueLayout->addWidget(queueSplit);
  queueLayout->addLayout(labels);

  labelCurrentStatus_->setText("Idle");
  labelCurrentStatus_->adjustSize();

  CT5InterfaceManager::sharedInstance().setRightViewController(this);
  establishInitialInterface();
}

CT5MainWindowRightPaneViewController::~CT5MainWindowRightPaneViewController() {
  // The transcode source, the analysis sink and the notification center can outlive the pane, so
  // its callbacks are withdrawn from all three. Blocks already waiting on the main queue still
  // run, but find their QPointer null and do nothing.
  platform::NotificationCenter::defaultCenter()->removeObserver(this);
  if (transcodes_) {
    transcodes_->setIsIdleObserver(nullptr);
  }
  if (analysis_) {
    analysis_->setIsIdleObserver(nullptr);
  }
  auto& manager = CT5InterfaceManager::sharedInstance();
  if (manager.rightViewController() == this) {
    manager.setRightViewController(nullptr);
  }
  // The editor belongs to the interface manager and outlives the pane.
  if (manager.topLevelPresetEditViewController() == presetViewController_) {
    manager.setTopLevelPresetEditViewController(nullptr);
  }
  // Qt deletes the children of a destroyed widget, so the shared editor is detached first. The
  // parent check leaves it alone if another pane has taken it over in the meantime.
  if (presetViewController_ != nullptr && presetViewController_->parent() == this) {
    presetViewController_->hide();
    presetViewController_->setParent(nullptr);
  }
}

// Fills the models, shows the queue, then subscribes to what changes them later. It is meant to
// run once per pane, as a second run would register the observers again.
void CT5MainWindowRightPaneViewController::establishInitialInterface() {
  if (transcodes_) {
    // Set directly so that the rows are there at once; the refresh requested below reaches the
    // models only when the main queue runs its block.
    tableProcessingQueue_->queueModel()->setItems(transcodes_->queuedTranscodes());
    collectionView_->queueModel()->setItems(transcodes_->itemsToConfigure());
  }
  loadQueueView();
  updateInterfaceForNumberOfEnqueuedTasks();

  auto center = platform::NotificationCenter::defaultCenter();
  const std::shared_ptr<void> manager = transcodes_ ? transcodes_->notificationObject() : nullptr;
  // The callbacks copy this pointer wherever they are called, but test it only inside the
  // main-queue block.
  QPointer<CT5MainWindowRightPaneViewController> self(this);
  auto refresh = [self](const platform::Notification&) {
    // Delivered on the poster's queue; the refresh itself moves to the main queue.
    platform::DispatchQueue::main()->async([self] {
      if (self) {
        self->updateInterfaceForNumberOfEnqueuedTasks();
      }
    });
  };
  // These notifications are tied to the object of this pane's own transcode source; without a
  // source there is nothing to subscribe to.
  if (manager) {
    // Names are matched as strings, so they must equal the posted ones letter for letter.
    for (const char* name : {"configListCountChangedNotification", "listEmtpyNotification", "listNotEmptyNotification",
                             "listCountChangedNotification"}) {
      center->addObserver(this, refresh, name, manager);
    }
    center->addObserver(
        this,
        [self](const platform::Notification&) {
          platform::DispatchQueue::main()->async([self] {
            if (self) {
              self->transcodeTaskDidCompleteNotificationReceived();
            }
          });
        },
        "transcodeCompletedNotification", manager);
  }
  center->addObserver(this, refresh, kCT5QueueRepChangedNotification,
                      CT5InterfaceManager::sharedInstance().notificationObject());
  // The rows show each item's status as it is now: a status change of any
  // queue item (posted on the manager's queue) refreshes them.
  center->addObserver(this, refresh, "transcodeStatusDidChange");

  // One callback serves both sources, because the label depends on the two idle states together
  // and reads both afresh each time.
  auto statusChanged = [self] {
    platform::DispatchQueue::main()->async([self] {
      if (self) {
        self->updateCurrentStatusLabel();
      }
    });
  };
  if (transcodes_) {
    transcodes_->setIsIdleObserver(statusChanged);
  }
  if (analysis_) {
    analysis_->setIsIdleObserver(statusChanged);
  }
  // A drop that held nothing convertible, or items that could not be read,
  // is told in one alert per drop.
  const auto strings = [](const platform::Dictionary& userInfo, const char* key, bool namesOnly) {
    std::vector<std::string> texts;
    if (const platform::Array* paths = userInfo.arrayForKey(key)) {
      for (const auto& path : *paths) {
        if (path.isString()) {
          texts.push_back(namesOnly ? std::filesystem::path(path.stringValue()).filename().string()
                                    : path.stringValue());
        }
      }
    }
    return texts;
  };
  center->addObserver(
      this,
      [self, strings](const platform::Notification& notification) {
        // The texts are copied out before the hop to the main queue, so the block does not depend
        // on the notification still existing.
        auto names = strings(notification.userInfo, kCT5NothingConvertibleFoundPathsKey, true);
        auto unreadable = strings(notification.userInfo, kCT5UnreadablePathsKey, false);
        platform::DispatchQueue::main()->async([self, names, unreadable] {
          if (self) {
            self->nothingConvertibleWasFound(names, unreadable);
          }
        });
      },
      kCT5NothingConvertibleFoundNotification);
  center->addObserver(
      this,
      [self, strings](const platform::Notification& notification) {
        // This one carries unreadable items alone. The handler above already includes them in its
        // message, which is how a drop stays at one alert.
        auto unreadable = strings(notification.userInfo, kCT5UnreadablePathsKey, false);
        platform::DispatchQueue::main()->async([self, unreadable] {
          if (self) {
            self->itemsCouldNotBeRead(unreadable);
          }
        });
      },
      kCT5UnreadableItemsFoundNotification);
}

namespace {

// "a, b and 3 more": a long list is cut after its first items.
std::string ListOfNames(const std::vector<std::string>& names, size_t shown) {
  std::string list;
  for (size_t index = 0; index < names.size() && index < shown; ++index) {
    list += (list.empty() ? "" : ", ") + names[index];
  }
  // A list that fits is joined by commas alone, so two names give "a, b". With twelve names and
  // shown at 10, ten are listed, followed by " and 2 more".
  if (names.size() > shown) {
    list += " and " + std::to_string(names.size() - shown) + " more";
  }
  return list;
}

// Keeps the alert readable when a large folder fails: further paths are counted, not listed.
constexpr size_t kUnreadableItemsShown = 10;

std::string UnreadableSentence(const std::vector<std::string>& unreadable) {
  return std::string(unreadable.size() == 1 ? "This could not be read: " : "These could not be read: ") +
         ListOfNames(unreadable, kUnreadableItemsShown) + ".";
}

}  // namespace

void CT5MainWindowRightPaneViewController::nothingConvertibleWasFound(const std::vector<std::string>& names,
                                                                      const std::vector<std::string>& unreadable) {
  if (!presenter_) {
    return;
  }
  std::string list;
  for (const auto& name : names) {
    list += (list.empty() ? "" : ", ") + name;
  }
  // The sentence ends either directly or with the names: one name "a.txt" gives "... what was
  // dropped: a.txt.", and no names give "... what was dropped.". Unreadable items follow as a
  // sentence of their own.
  std::string message = "No movie or image sequence that can be converted was found in what was dropped" +
                        (list.empty() ? std::string(".") : ": " + list + ".");
  if (!unreadable.empty()) {
    message += " " + UnreadableSentence(unreadable);
  }
  presenter_->runAlert("Nothing to convert", message, {"OK"});
}

void CT5MainWindowRightPaneViewController::itemsCouldNotBeRead(const std::vector<std::string>& unreadable) {
  if (presenter_ && !unreadable.empty()) {
    presenter_->runAlert("Some items could not be read",
                         UnreadableSentence(unreadable) + " What could be read is queued.", {"OK"});
  }
}

// Shows one of the two full-size views and hides the other. Null and the view already shown are
// ignored, so repeated calls cost nothing.
void CT5MainWindowRightPaneViewController::showView(QWidget* view) {
  if (view == nullptr || shownView_ == view) {
    return;
  }
  // The cast gives both entries the same type, which the braced list needs for its element type to
  // be deduced.
  for (QWidget* child : {viewQueueContainer_, static_cast<QWidget*>(presetViewController_)}) {
    if (child != view) {
      child->hide();
    }
  }
  // Remembered because resizeEvent has to place the same view again.
  shownView_ = view;
  // A margin of 5 on each side: a pane of 800 by 600 gives a view of 790 by 590 at (5, 5).
  view->setGeometry(5, 5, width() - 10, height() - 10);
  view->show();
}

void CT5MainWindowRightPaneViewController::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The pane places its view by hand and not through a layout, so without this the view would keep
  // its old size when the window or the divider moves.
  if (shownView_ != nullptr) {
    shownView_->setGeometry(5, 5, width() - 10, height() - 10);
  }
}

void CT5MainWindowRightPaneViewController::loadQueueView() { showView(viewQueueContainer_); }

void CT5MainWindowRightPaneViewController::loadEditPresetViewForPreset(const std::shared_ptr<CT5Preset>& preset) {
  // The preset is loaded before the view is shown, so the editor does not appear with the previous
  // one.
  CT5OpenPresetEditorForPreset(*presetViewController_, preset);
  showView(presetViewController_);
}

// Brings the whole queue area in line with the source. The work is deferred even for callers on
// the main queue, so nothing has changed yet when this returns. The snapshots are taken inside the
// block, so a refresh that had to wait still shows the state at the time it runs.
void CT5MainWindowRightPaneViewController::updateInterfaceForNumberOfEnqueuedTasks() {
  QPointer<CT5MainWindowRightPaneViewController> self(this);
  platform::DispatchQueue::main()->async([self] {
    if (!self) {
      return;
    }
    std::vector<CT5ConfigurationItemSnapshot> waiting;
    std::vector<CT5QueueItemSnapshot> queued;
    if (self->transcodes_) {
      waiting = self->transcodes_->itemsToConfigure();
      queued = self->transcodes_->queuedTranscodes();
    }
    // Read before waiting is moved into the model below, after which its contents can no longer be
    // relied on. No waiting items select the drop page and hide the buttons; three waiting items
    // select the grid and show them.
    self->hideQueueItems_ = waiting.empty();
    self->tabView_->setCurrentIndex(waiting.empty() ? 2 : 1);
    self->configurationButtons_->setVisible(!self->hideQueueItems_);
    self->collectionView_->queueModel()->setItems(std::move(waiting));
    self->tableProcessingQueue_->queueModel()->setItems(std::move(queued));
    self->updateCompletedTranscodeLabel();
  });
}

void CT5MainWindowRightPaneViewController::updateCompletedTranscodeLabel() {
  if (!transcodes_) {
    return;
  }
  QPointer<CT5MainWindowRightPaneViewController> self(this);
  // The reply may come after the pane is gone, so it shares ownership of the counter instead of
  // reaching through the pane. The atomic lets the replying thread store while the main thread
  // reads.
  auto completed = completedTranscodes_;
  transcodes_->asynchronuslyRequestACountOfQueuedTranscodesMatchingStatus(
      kCT5StatusComplete, [self, completed](uint64_t count) {
        completed->store(count);
        platform::DispatchQueue::main()->async([self, completed] {
          if (!self) {
            return;
          }
          // The total is read when the label is set and not when the count was requested, so it
          // reflects the queue at that later moment.
          self->labelNumberCompleted_->setText(QString::fromStdString(
              CT5CompletedTranscodesText(completed->load(), self->queuedTranscodeTasks().size())));
          self->labelNumberCompleted_->adjustSize();
        });
      });
}

void CT5MainWindowRightPaneViewController::updateCurrentStatusLabel() {
  // A missing source counts as idle, so it cannot hold the label in a busy state.
  const bool transcodesIdle = !transcodes_ || transcodes_->isIdle();
  const bool analysisIdle = !analysis_ || analysis_->isIdle();
  labelCurrentStatus_->setText(QString::fromStdString(CT5CurrentStatusText(transcodesIdle, analysisIdle)));
  labelCurrentStatus_->adjustSize();
}

void CT5MainWindowRightPaneViewController::beginAllItemsInConfigurationQueue() {
  if (!transcodes_) {
    return;
  }
  for (uint64_t entry = 0; entry < transcodesToConfigure().size(); ++entry) {
    transcodes_->configurationInterfaceIsReadyForProcessing(entry);
  }
}

void CT5MainWindowRightPaneViewController::clearConfigurationQueue() {
  if (!transcodes_) {
    return;
  }
  // The indexes are gathered first and removed in a single call, so none of them shifts while the
  // list is being built.
  CT5IndexSet entries;
  for (uint64_t entry = 0; entry < transcodesToConfigure().size(); ++entry) {
    entries.push_back(entry);
  }
  transcodes_->removeConfigurationInterfaces(entries);
}

bool CT5MainWindowRightPaneViewController::expandedDetailsIsVisible() {
  return expandedDetailsViewController_->isVisible();
}

void CT5MainWindowRightPaneViewController::closeExpandedDetails() { expandedDetailsViewController_->closePopover(); }

// Loads the item before sizing the popover, because adjustSize works from the contents and
// CT5DetailsPopoverOrigin needs the final size to choose a side. The LUT paths are fetched anew
// for each opening.
void CT5MainWindowRightPaneViewController::showDetails(const std::shared_ptr<CT5TranscodeInterface>& item,
                                                       const QRect& frame, QWidget* sender, bool table) {
  if (!item) {
    return;
  }
  CT5ExpandedVideoDetailsViewController* details = expandedDetailsViewController_;
  details->setColorLUTPaths(colorLUTPaths_ ? colorLUTPaths_() : std::vector<std::string>{});
  details->loadExpandedTranscode(item);
  details->adjustSize();
  // The frame is in the sender's coordinates and has to be mapped to the screen for a top-level
  // popover. Without a sender it is taken as screen coordinates already.
  const QRect anchor = sender != nullptr ? QRect(sender->mapToGlobal(frame.topLeft()), frame.size()) : frame;
  // Prefers the sender's screen, so that with several monitors the popover opens on the one the
  // user is looking at.
  QScreen* screen =
      sender != nullptr && sender->screen() != nullptr ? sender->screen() : QGuiApplication::primaryScreen();
  const QRect available = screen != nullptr ? screen->availableGeometry() : QRect();
  details->move(CT5DetailsPopoverOrigin(anchor, details->size(), available, table));
  details->show();
}

// Returns the top-left corner in screen coordinates. QRect's right() and bottom() are the last
// pixel inside, one less than left plus width or top plus height, which explains each + 1 here.
QPoint CT5DetailsPopoverOrigin(const QRect& anchor, const QSize& size, const QRect& screen, bool besideRow) {
  // Beside the row for the table (its minimum-x edge, else its other edge
  // when there is no room), below the tile for the grid (else above it).
  QPoint origin =
      besideRow ? QPoint(anchor.left() - size.width(), anchor.top()) : QPoint(anchor.left(), anchor.bottom() + 1);
  // An empty rectangle means no screen was found; the preferred side is then used without fitting.
  if (screen.isEmpty()) return origin;
  // An anchor at x 100 with width 200 and a popover 300 wide gives x -200. On a screen starting at
  // 0 that is outside, so the popover moves to the other side, at x 300.
  if (besideRow && origin.x() < screen.left()) origin.setX(anchor.right() + 1);
  // An anchor from y 901 to 1000 with a popover 400 high puts it at 1001. On a screen 1080 high
  // starting at 0, 1401 is too far down, so it goes above the anchor, at y 501.
  if (!besideRow && origin.y() + size.height() > screen.bottom() + 1) origin.setY(anchor.top() - size.height());
  // Whatever the anchor, the whole popover stays on the screen.
  origin.setX(std::clamp(origin.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - size.width())));
  // std::clamp requires its lower bound not to exceed the upper. For a popover larger than the
  // screen the inner max makes both equal, so it is pinned to the top or left edge and runs over
  // at the far side.
  origin.setY(std::clamp(origin.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.height())));
  return origin;
}

void CT5MainWindowRightPaneViewController::showExpandedDetailsForTranscode(uint64_t entry, const QRect& frame,
                                                                           QWidget* sender) {
  // The entry counts in the list of items waiting for configuration, not in the processing queue,
  // and one past the end is ignored.
  if (transcodes_ && entry < transcodesToConfigure().size()) {
    showDetails(transcodes_->configurationEntryAt(entry), frame, sender, sender == tableProcessingQueue_);
  }
}

// Unlike the drop views, this passes on the rule's answer, so the grid learns when a drop was
// refused or there is no sink.
bool CT5MainWindowRightPaneViewController::collectionViewAcceptDrop(const QMimeData& data) {
  return analysis_ && CT5PerformDropRule(CT5DragPasteboardFromMimeData(data), *analysis_);
}

void CT5MainWindowRightPaneViewController::showExpandedDetailsForTranscodeAtIndex(uint64_t row, const QRect& frame,
                                                                                  QWidget* sender) {
  QPointer<CT5MainWindowRightPaneViewController> self(this);
  QPointer<QWidget> from(sender);
  platform::DispatchQueue::main()->async([self, row, frame, from] {
    // The row is checked here and not before the hop, because the queue may have become shorter
    // while the block waited. The sender can also have vanished; showDetails accepts null for it.
    if (self && self->transcodes_ && row < self->queuedTranscodeTasks().size()) {
      self->showDetails(self->transcodes_->queuedTranscodeAtRow(row), frame, from.data(),
                        from.data() == self->tableProcessingQueue_);
    }
  });
}

void CT5MainWindowRightPaneViewController::cancelTranscodesAtIndexes(const CT5IndexSet& indexes,
                                                                     bool removeAfterCancel) {
  if (!transcodes_) {
    return;
  }
  // The source is held weakly because it receives this callback itself; a strong reference could
  // make it keep itself alive.
  std::weak_ptr<CT5TranscodeQueueSource> source = transcodes_;
  transcodes_->cancelTranscodesAtIndexes(indexes, [source, indexes, removeAfterCancel] {
    // Removal waits for the cancel to report back, so items are not taken out while still being
    // stopped. Without removeAfterCancel they stay in the list.
    if (auto manager = source.lock(); manager && removeAfterCancel) {
      manager->removeAllTranscodesAtIndexes(indexes);
    }
  });
}

void CT5MainWindowRightPaneViewController::cancelTranscodesWithAnyStatusInList(const std::vector<int64_t>& statuses,
                                                                               bool) {
  if (!transcodes_) {
    return;
  }
  // One request per status, each with an empty completion, so nothing here waits for the
  // cancelling to finish.
  for (int64_t status : statuses) {
    transcodes_->cancelAllTranscodesWithStatus(status, [] {});
  }
}

void CT5MainWindowRightPaneViewController::removeTranscodesWithStatusInList(const std::vector<int64_t>& statuses) {
  if (transcodes_) {
    transcodes_->removeAllTranscodesWithStatuses(statuses);
  }
}

void CT5MainWindowRightPaneViewController::removeTranscodesAtIndexes(const CT5IndexSet& indexes) {
  if (transcodes_) {
    transcodes_->removeAllTranscodesAtIndexes(indexes);
  }
}

// --- main window controller ---

CT5MainWindowViewController::CT5MainWindowViewController(std::shared_ptr<CT5TranscodeQueueSource> transcodes,
                                                         std::shared_ptr<CT5FormatAnalysisSink> analysis,
                                                         std::shared_ptr<CT5ModalPresenter> presenter,
                                                         std::shared_ptr<platform::UserDefaults> defaults,
                                                         QWidget* parent)
    : QWidget(parent), transcodes_(transcodes), defaults_(std::move(defaults)) {
  setObjectName("CT5MainWindowViewController");
  CT5InterfaceManager::sharedInstance().setMainViewController(this);
  // Must be known before the splitter gets its first sizes. Without settings it is 225, the
  // minimum width of the left pane.
  leftViewVisibleWidth_ = defaults_ ? CT5LeftPaneWidthFromDefaults(*defaults_) : 225;

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* toolbar = new QHBoxLayout();
  auto* clearQueue = new CT5ToolBarButton("Clear Queue", this);
  clearQueue->setObjectName("Clear Queue");
  auto* toggleView = new CT5ToolBarButton("Toggle View", this);
  toggleView->setObjectName("Toggle View");
  for (CT5ToolBarButton* button : {clearQueue, toggleView}) {
    button->setDelegate(this);
    toolbar->addWidget(button);
  }
  toolbar->addStretch();
  QObject::connect(clearQueue, &QPushButton::clicked, this, [this] { clearQueueButtonPressed(); });
  QObject::connect(toggleView, &QPushButton::clicked, this, [this] { toggleSelectedViewType(); });
  layout->addLayout(toolbar);

  mainSplitView_ = new CT5MainSplitView(Qt::Horizontal, this);
  mainSplitView_->setObjectName("mainSplitView");
  // Lets the divider be dragged until a pane disappears despite its minimum width. That is where
  // the left width of 0 comes from that CT5ResizeSplitSubviews treats as a separate case.
  mainSplitView_->setChildrenCollapsible(true);
  leftPaneController_ = new CT5MainWindowLeftPaneViewController(mainSplitView_);
  // The parameter can be moved from because transcodes_ was initialized with a copy of it, which
  // the Clear Queue button uses.
  rightPaneController_ = new CT5MainWindowRightPaneViewController(std::move(transcodes), std::move(analysis),
                                                                  std::move(presenter), mainSplitView_);
  // The lambda captures the settings and not the controller, so it stays valid for as long as the
  // pane keeps it.
  if (std::shared_ptr<platform::UserDefaults> settings = defaults_) {
    rightPaneController_->setColorLUTPathSource([settings] { return ColorLUTPathsOfLibrary(settings); });
  }
  // The divider stays between 225 and 325 points from the left edge.
  leftPaneController_->setMinimumWidth(225);
  leftPaneController_->setMaximumWidth(325);
  mainSplitView_->addWidget(leftPaneController_);
  mainSplitView_->addWidget(rightPaneController_);
  // With stretch 0 against 1, extra width goes to the right pane and the left one keeps its size
  // when the window grows.
  mainSplitView_->setStretchFactor(0, 0);
  mainSplitView_->setStretchFactor(1, 1);
  // Starting values only; splitViewResizeSubviews places the divider properly once the window is
  // visible and its real width is known.
  mainSplitView_->setSizes({int(leftViewVisibleWidth_), 800});
  mainSplitView_->onResize = [this] { splitViewResizeSubviews(); };
  // Covers the user's drags, which do not resize the splitter itself and so never reach onResize.
  QObject::connect(mainSplitView_, &QSplitter::splitterMoved, this, [this] {
    const QList<int> sizes = mainSplitView_->sizes();
    if (!sizes.isEmpty()) {
      cacheLeftPaneWidth(sizes.front());
    }
  });
  layout->addWidget(mainSplitView_);

  // As a tool tip window it is positioned in screen coordinates and can extend beyond the main
  // window.
  textToolBarTip_ = new QLabel(this, Qt::ToolTip);
  textToolBarTip_->setObjectName("textToolBarTip");
}

CT5MainWindowViewController::~CT5MainWindowViewController() {
  auto& manager = CT5InterfaceManager::sharedInstance();
  if (manager.mainViewController() == this) {
    manager.setMainViewController(nullptr);
  }
}

// The field changes at once, so the next layout sees the new width, while the settings are written
// in the background to keep dragging and resizing smooth. The block captures the settings and not
// the controller, which may be gone by then.
void CT5MainWindowViewController::cacheLeftPaneWidth(double width) {
  leftViewVisibleWidth_ = width;
  std::shared_ptr<platform::UserDefaults> defaults = defaults_;
  if (!defaults) {
    return;
  }
  platform::DispatchQueue::global()->async(
      [defaults, width] { defaults->setFloat(float(width), kCT5LeftPaneWidthKey); });
}

void CT5MainWindowViewController::clearQueueButtonPressed() {
  if (transcodes_) {
    transcodes_->removeAllTranscodes();
  }
}

void CT5MainWindowViewController::toggleSelectedViewType() {
  // Nothing is switched here: the interface manager is told, and the right pane listens for its
  // kCT5QueueRepChangedNotification.
  CT5InterfaceManager::sharedInstance().selectedQueueRepresentationDidChange();
}

void CT5MainWindowViewController::mouseEnteredOnButton(CT5ToolBarButton* button) {
  QPointer<CT5ToolBarButton> target(button);
  QPointer<CT5MainWindowViewController> self(this);
  platform::DispatchQueue::main()->async([self, target] {
    if (!self || !target) {
      return;
    }
    // The object name doubles as the tip's text, so renaming a button's object also changes what
    // the user reads.
    self->textToolBarTip_->setText(target->objectName());
    self->textToolBarTip_->adjustSize();
    // The point (0, height) is the button's lower left corner, so the tip hangs directly below it.
    self->textToolBarTip_->move(target->mapToGlobal(QPoint(0, target->height())));
    self->textToolBarTip_->show();
  });
}

void CT5MainWindowViewController::mouseExitedOffButton(CT5ToolBarButton*) { textToolBarTip_->hide(); }

void CT5MainSplitView::resizeEvent(QResizeEvent* event) {
  // The base class lays out the panes first, so sizes() is up to date when the callback reads it.
  // onResize is empty until the controller sets it.
  QSplitter::resizeEvent(event);
  if (onResize) {
    onResize();
  }
}

// Called after each resize of the splitter. The first usable call places the divider at the
// remembered width; later calls either store the current left width or reopen a collapsed pane.
void CT5MainWindowViewController::splitViewResizeSubviews() {
  const QList<int> sizes = mainSplitView_->sizes();
  // Before the window is shown the sizes are provisional, and caching them would overwrite the
  // remembered width.
  if (sizes.size() < 2 || !mainSplitView_->isVisible()) {
    return;
  }
  if (!splitPlaced_) {
    // The first layout of the window places the left pane at the width
    // remembered from the settings.
    if (mainSplitView_->width() <= leftViewVisibleWidth_) {
      return;
    }
    splitPlaced_ = true;
    // A splitter 1100 wide with 250 remembered and a handle of 5 leaves 845 for the right pane.
    // The max guards against a negative size when only the handle does not fit.
    mainSplitView_->setSizes(
        {int(leftViewVisibleWidth_),
         std::max(0, mainSplitView_->width() - int(leftViewVisibleWidth_) - mainSplitView_->handleWidth())});
    return;
  }
  const CT5SplitLayout layout = CT5ResizeSplitSubviews(mainSplitView_->width(), mainSplitView_->height(), sizes[0],
                                                       mainSplitView_->handleWidth(), leftViewVisibleWidth_);
  // A visible pane keeps the width Qt gave it and that becomes the remembered one. A collapsed
  // pane must not be cached here, or its 0 would replace the width it should return to.
  if (layout.cacheLeftWidth) {
    cacheLeftPaneWidth(layout.leftWidth);
  } else {
    mainSplitView_->setSizes({int(layout.leftWidth), int(std::max(0.0, layout.rightWidth))});
  }
}

CT5MainWindow::CT5MainWindow(std::shared_ptr<CT5TranscodeQueueSource> transcodes,
                             std::shared_ptr<CT5FormatAnalysisSink> analysis,
                             std::shared_ptr<CT5ModalPresenter> presenter,
                             std::shared_ptr<platform::UserDefaults> defaults) {
  setObjectName("CT5MainWindow");
  setWindowTitle("Vardelune");
  controller_ = new CT5MainWindowViewController(std::move(transcodes), std::move(analysis), std::move(presenter),
                                                std::move(defaults), this);
  setCentralWidget(controller_);
  // The window is not visible yet, so this resize does not place the divider; that happens when
  // the shown window is laid out.
  resize(1100, 700);
}

void CT5MainWindow::closeEvent(QCloseEvent* event) {
  // Told first, while the window and its panes still exist.
  CT5InterfaceManager::sharedInstance().windowWillClose();
  QMainWindow::closeEvent(event);
  // Quits only when the close went through; an ignored close event leaves the application running.
  if (event->isAccepted()) {
    QApplication::quit();
  }
}

void CT5MainWindowRightPaneViewController::removeTranscodes(const CT5IndexSet& rows) {
  if (transcodes_) {
    transcodes_->removeTranscodes(rows);
  }
  // Logged even when there is no source and nothing was removed.
  platform::Log("remove");
}
