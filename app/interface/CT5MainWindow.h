// The main window: a horizontal split with the file-system browser above the
// presets list on the left and the queue area (configuration grid or drop
// area, processing table, status and completed labels) on the right, where
// the preset editor takes the queue area's place while a preset is edited.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QSplitter>
#include <QStackedWidget>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/control/CT5Preset.h"
#include "app/interface/CT5InterfaceServices.h"
#include "app/interface/CT5MainQueueCollectionView.h"
#include "app/interface/CT5ProcessingQueueTableView.h"
#include "app/interface/CT5SmallViews.h"
#include "platform/foundation/user_defaults.h"

class QMimeData;
class CT5PresetsOutlineView;
class CT5EditPresetTopLevelViewController;
class CT5ExpandedVideoDetailsViewController;

inline constexpr const char* kCT5LeftPaneWidthKey = "leftPaneWidth";

// Where the details popover of an item goes, in screen coordinates: beside
// its table row (left of it, else right) or below its grid tile (else above),
// and never off the screen's available area.
QPoint CT5DetailsPopoverOrigin(const QRect& anchor, const QSize& size, const QRect& screen, bool besideRow);

// What a drag carries, in the two kinds the drop rule reads: the file names
// (local files) and URLs of any kind.
struct CT5DragPasteboard {
  std::optional<std::vector<std::string>> fileNames;
  bool hasURLs = false;
};
CT5DragPasteboard CT5DragPasteboardFromMimeData(const QMimeData& data);
// The drop rule of the grid and the drop area: a drag with file names or
// URLs goes to analysis as added by the user (with no list when it carried
// URLs only); answers whether it went to analysis.
bool CT5PerformDropRule(const CT5DragPasteboard& pasteboard, CT5FormatAnalysisSink& analysis);

// The left pane's width as remembered: written as a float, read back whole.
double CT5LeftPaneWidthFromDefaults(const platform::UserDefaults& defaults);

// The main split's layout after a resize: the left pane keeps its width
// (the remembered one when it had collapsed to 0, with a 1-point divider)
// and the right pane takes the rest.
struct CT5SplitLayout {
  double leftWidth = 0;
  double rightX = 0;
  double rightWidth = 0;
  double height = 0;
  // The current width is to be remembered (it was not collapsed).
  bool cacheLeftWidth = false;
};
CT5SplitLayout CT5ResizeSplitSubviews(double splitWidth, double splitHeight, double currentLeftWidth,
                                      double dividerThickness, double rememberedLeftWidth);

// The presets list as the interface manager drives it.
class CT5PresetsListController {
 public:
  virtual ~CT5PresetsListController() = default;
  virtual void selectPreset(const std::shared_ptr<CT5Preset>& preset) = 0;
  virtual void deselectAll() = 0;
};

// The drop area of the queue.
class CT5MainWindowDropHereContainerView : public QWidget {
 public:
  explicit CT5MainWindowDropHereContainerView(QWidget* parent = nullptr);
  void setAnalysisSink(std::shared_ptr<CT5FormatAnalysisSink> analysis) { analysis_ = std::move(analysis); }
  // A drop: the drop rule; every drop is taken (answers true).
  bool performDragOperation(const QMimeData& data);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  std::shared_ptr<CT5FormatAnalysisSink> analysis_;
};

// A picture that accepts drops; a dropped image never replaces it.
class CT5DropFilesHereImageView : public QLabel {
 public:
  explicit CT5DropFilesHereImageView(QWidget* parent = nullptr);
  void setAnalysisSink(std::shared_ptr<CT5FormatAnalysisSink> analysis) { analysis_ = std::move(analysis); }
  // Ignored while the view is not editable.
  void setImage(const QPixmap& image);
  bool performDragOperation(const QMimeData& data);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  bool editable_ = false;
  std::shared_ptr<CT5FormatAnalysisSink> analysis_;
};

class CT5MainWindowPaneViewController : public QWidget {
 public:
  using QWidget::QWidget;
};

class CT5MainWindowLeftPaneViewController : public CT5MainWindowPaneViewController {
 public:
  explicit CT5MainWindowLeftPaneViewController(QWidget* parent = nullptr);
  ~CT5MainWindowLeftPaneViewController() override;
  CT5PresetsListController* presetsViewController() const { return presetsViewController_; }
  void setPresetsViewController(CT5PresetsListController* controller) { presetsViewController_ = controller; }
  QWidget* topView() const { return topView_; }
  QWidget* bottomView() const { return bottomView_; }
  QSplitter* splitView() const { return split_; }
  // Puts the application's presets list into the bottom half in place of
  // what is there, and lets the interface manager drive it.
  void setPresetsListView(QWidget* view, CT5PresetsListController* controller);
  // Puts the application's file-system browser into the top half.
  void setFileSystemBrowserView(QWidget* view);
  QWidget* fileSystemViewController() const { return fileSystemViewController_; }
  // The divider between browser and presets list stays 250 points from
  // either end.
  static std::pair<int, int> dividerLimits(int windowHeight) { return {250, windowHeight - 250}; }

 private:
  QSplitter* split_;
  QWidget* topView_;
  QWidget* bottomView_;
  CT5PresetsListController* presetsViewController_ = nullptr;
  QWidget* fileSystemViewController_ = nullptr;
};

class CT5MainWindowRightPaneViewController : public CT5MainWindowPaneViewController,
                                             public CT5MainQueueCollectionViewDelegate,
                                             public CT5ProcessingQueueTableViewDelegate {
 public:
  CT5MainWindowRightPaneViewController(std::shared_ptr<CT5TranscodeQueueSource> transcodes,
                                       std::shared_ptr<CT5FormatAnalysisSink> analysis,
                                       std::shared_ptr<CT5ModalPresenter> presenter, QWidget* parent = nullptr);
  ~CT5MainWindowRightPaneViewController() override;

  QWidget* viewQueueContainer() const { return viewQueueContainer_; }
  QStackedWidget* tabView() const { return tabView_; }
  QLabel* labelNumberCompleted() const { return labelNumberCompleted_; }
  QLabel* labelCurrentStatus() const { return labelCurrentStatus_; }
  CT5MainQueueCollectionView* collectionView() const { return collectionView_; }
  CT5ProcessingQueueTableView* tableProcessingQueue() const { return tableProcessingQueue_; }
  // The preset editor of the interface manager, shown in the pane while a
  // preset is edited.
  CT5EditPresetTopLevelViewController* presetViewController() const { return presetViewController_; }
  CT5ExpandedVideoDetailsViewController* expandedDetailsViewController() const {
    return expandedDetailsViewController_;
  }
  // The colour LUT library's file paths, which the details popover offers.
  void setColorLUTPathSource(std::function<std::vector<std::string>()> source) { colorLUTPaths_ = std::move(source); }
  CT5MainWindowDropHereContainerView* dropFilesHereBackgroundView() const { return dropFilesHereBackgroundView_; }
  const std::vector<CT5QueueItemSnapshot>& queuedTranscodeTasks() const {
    return tableProcessingQueue_->queueModel()->items();
  }
  const std::vector<CT5ConfigurationItemSnapshot>& transcodesToConfigure() const { return collectionView_->allTasks(); }
  uint64_t completedTranscodes() const { return completedTranscodes_->load(); }
  bool hideQueueItems() const { return hideQueueItems_; }
  // The view currently shown in the pane.
  QWidget* shownView() const { return shownView_; }

  void showView(QWidget* view);
  void loadQueueView();
  void loadEditPresetViewForPreset(const std::shared_ptr<CT5Preset>& preset);
  void updateInterfaceForNumberOfEnqueuedTasks();
  void updateCompletedTranscodeLabel();
  void transcodeTaskDidCompleteNotificationReceived() { updateCompletedTranscodeLabel(); }
  // Tells the user that nothing convertible was found among the named files,
  // and what could not be read (full paths), in one alert.
  void nothingConvertibleWasFound(const std::vector<std::string>& names,
                                  const std::vector<std::string>& unreadable = {});
  // Tells the user what of a drop that held media could not be read.
  void itemsCouldNotBeRead(const std::vector<std::string>& unreadable);
  // The status label from the two managers' isIdle.
  void updateCurrentStatusLabel();

  void toggleSelectedView() { updateInterfaceForNumberOfEnqueuedTasks(); }
  void closePreviewPopover() { closeExpandedDetails(); }
  void beginAllItemsInConfigurationQueue();
  void clearConfigurationQueue();

  // Expanded details for the grid and the table.
  bool expandedDetailsIsVisible() override;
  void closeExpandedDetails() override;
  void showExpandedDetailsForTranscode(uint64_t entry, const QRect& frame, QWidget* sender) override;
  bool collectionViewAcceptDrop(const QMimeData& data) override;
  void showExpandedDetailsForTranscodeAtIndex(uint64_t row, const QRect& frame, QWidget* sender) override;
  void cancelTranscodesAtIndexes(const CT5IndexSet& indexes, bool removeAfterCancel) override;
  void cancelTranscodesWithAnyStatusInList(const std::vector<int64_t>& statuses, bool removeAfterCancel) override;
  void removeTranscodesWithStatusInList(const std::vector<int64_t>& statuses) override;
  void removeTranscodesAtIndexes(const CT5IndexSet& indexes) override;
  void removeTranscodes(const CT5IndexSet& rows) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void establishInitialInterface();
  void showDetails(const std::shared_ptr<CT5TranscodeInterface>& item, const QRect& frame, QWidget* sender, bool table);

  std::shared_ptr<CT5TranscodeQueueSource> transcodes_;
  std::shared_ptr<CT5FormatAnalysisSink> analysis_;
  std::shared_ptr<CT5ModalPresenter> presenter_;
  // Shared with the count handler, which runs on the manager's queue.
  std::shared_ptr<std::atomic<uint64_t>> completedTranscodes_;
  bool hideQueueItems_ = true;

  QWidget* viewQueueContainer_;
  QStackedWidget* tabView_;
  QLabel* labelNumberCompleted_;
  QLabel* labelCurrentStatus_;
  CT5MainQueueCollectionView* collectionView_;
  CT5ProcessingQueueTableView* tableProcessingQueue_;
  CT5EditPresetTopLevelViewController* presetViewController_;
  CT5ExpandedVideoDetailsViewController* expandedDetailsViewController_;
  std::function<std::vector<std::string>()> colorLUTPaths_;
  CT5MainWindowDropHereContainerView* dropFilesHereBackgroundView_;
  QWidget* configurationButtons_;
  QWidget* shownView_ = nullptr;
};

// The main split: after each resize the left pane keeps its width, or takes
// the remembered one back when it had collapsed; `onResize` applies that.
class CT5MainSplitView : public QSplitter {
 public:
  using QSplitter::QSplitter;
  std::function<void()> onResize;

 protected:
  void resizeEvent(QResizeEvent* event) override;
};

class CT5MainWindowViewController : public QWidget, public CT5ToolBarButtonDelegate {
 public:
  CT5MainWindowViewController(std::shared_ptr<CT5TranscodeQueueSource> transcodes,
                              std::shared_ptr<CT5FormatAnalysisSink> analysis,
                              std::shared_ptr<CT5ModalPresenter> presenter,
                              std::shared_ptr<platform::UserDefaults> defaults, QWidget* parent = nullptr);
  ~CT5MainWindowViewController() override;

  CT5MainSplitView* mainSplitView() const { return mainSplitView_; }
  CT5MainWindowLeftPaneViewController* leftPaneController() const { return leftPaneController_; }
  CT5MainWindowRightPaneViewController* rightPaneController() const { return rightPaneController_; }
  QLabel* textToolBarTip() const { return textToolBarTip_; }
  double leftViewVisibleWidth() const { return leftViewVisibleWidth_; }

  // Remembers the width and stores it on a global queue.
  void cacheLeftPaneWidth(double width);
  void clearQueueButtonPressed();
  void toggleSelectedViewType();
  void mouseEnteredOnButton(CT5ToolBarButton* button) override;
  void mouseExitedOffButton(CT5ToolBarButton* button) override;
  // Applies the split rule to the split's current state.
  void splitViewResizeSubviews();

 private:
  std::shared_ptr<CT5TranscodeQueueSource> transcodes_;
  std::shared_ptr<platform::UserDefaults> defaults_;
  double leftViewVisibleWidth_ = 0;
  // The split has been laid out at the remembered width once.
  bool splitPlaced_ = false;
  CT5MainSplitView* mainSplitView_;
  CT5MainWindowLeftPaneViewController* leftPaneController_;
  CT5MainWindowRightPaneViewController* rightPaneController_;
  QLabel* textToolBarTip_;
};

// The top-level window; closing it quits the application.
class CT5MainWindow : public QMainWindow {
 public:
  CT5MainWindow(std::shared_ptr<CT5TranscodeQueueSource> transcodes, std::shared_ptr<CT5FormatAnalysisSink> analysis,
                std::shared_ptr<CT5ModalPresenter> presenter, std::shared_ptr<platform::UserDefaults> defaults);
  CT5MainWindowViewController* controller() const { return controller_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  CT5MainWindowViewController* controller_;
};
