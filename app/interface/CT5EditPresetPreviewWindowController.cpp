/*
 * Draws a scaled-down picture area with a preset's watermark image, watermark text and timecode on
 * it, and lets the user move them or edit the text. setPresetToEdit stores the preset and queues a
 * block that subscribes to its changes and lays everything out; after that observeValueForKeyPath
 * refreshes only what a changed value touches. The layout depends on order: the area's height
 * comes first, then a label's text and font size, then its position, because each step reads the
 * one before. An anchor choice runs from an overlay's menu through the shared popover to
 * buttonSelectedAtIndex, which writes it to the preset.
 */
#include "app/interface/CT5EditPresetPreviewWindowController.h"

#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <filesystem>

#include "app/interface/CT5EditPresetWatermarkViewController.h"
#include "media/time_imaging/image/AVMImage.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/log.h"
#include "platform/foundation/notification_center.h"

namespace {

// The picture's width is fixed; only its height follows the preset's proportions.
constexpr int kPictureWidth = 640;
// Counted in preview pixels and not scaled with the output size.
constexpr int kOverlayPadding = 10;

// Overlay text sizes are in output pixels; the picture area is smaller.
int PointSizeForPreview(uint64_t outputSize, uint64_t outputHeight, int areaHeight) {
  // Without an output height there is no ratio to scale by, so a fixed size is used.
  if (outputHeight == 0) return 12;
  // Size 48 on a 1080-high output shown in a 360-high area gives 48 * 360 / 1080 = 16. Size 12
  // would give 4 and is raised to 6, so small text stays readable.
  const double scaled = double(outputSize) * double(areaHeight) / double(outputHeight);
  return std::clamp(int(scaled), 6, 96);
}

}  // namespace

// Dimension type 0 takes the size from the scale factor, any other type from the explicit width
// and height. One side below 1 discards both, so a valid width is never paired with a default
// height.
std::pair<uint64_t, uint64_t> CT5PreviewDimensionsForPreset(const CT5Preset& preset) {
  if (preset.dimensionType() != 0) {
    const int64_t width = preset.expressedDimensionsWidth(), height = preset.expressedDimensionsHeight();
    if (width < 1 || height < 1) return {1920, 1080};
    return {uint64_t(width), uint64_t(height)};
  }
  const int64_t factor = preset.dimensionsScaleFactor();
  if (factor < 1 || factor == INT64_MAX) return {1920, 1080};
  // Integer division drops the remainder: factor 2 gives 960 × 540, factor 7 gives 274 × 154.
  return {uint64_t(1920 / factor), uint64_t(1080 / factor)};
}

// Both rectangles start at 0,0, so the result is in the picture area's own coordinates. Only the
// origin is taken from the anchor rule, cut to whole pixels; the overlay keeps its size.
QRect CT5PreviewOverlayFrame(const QSize& area, const QSize& overlay, int64_t anchorType) {
  const platform::Rect frame = AVMImage::properlyPositionedOverlayFrame(
      platform::RectMake(0, 0, overlay.width(), overlay.height()),
      platform::RectMake(0, 0, area.width(), area.height()), anchorType, kOverlayPadding);
  return QRect(int(frame.origin.x), int(frame.origin.y), overlay.width(), overlay.height());
}

// A custom text is returned as it is, even when empty; the fixed words stand in only while the
// custom text is switched off.
std::string CT5PreviewWatermarkText(const CT5Preset& preset) {
  return preset.useCustomOverlayText() ? preset.customOverlayText() : "File Name";
}

// A null services argument is replaced by a default object, so services_ can be used without a
// null check; only its callbacks need testing.
CT5EditPresetPreviewWindowController::CT5EditPresetPreviewWindowController(
    std::shared_ptr<CT5PresetEditorServices> services, QWidget* parent)
    : QWidget(parent, Qt::Window),
      services_(services ? std::move(services) : std::make_shared<CT5PresetEditorServices>()) {
  setObjectName("CT5EditPresetPreviewWindow");
  setWindowTitle("Preview");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  pictureArea_ = new QWidget(this);
  pictureArea_->setObjectName("previewPicture");
  pictureArea_->setAutoFillBackground(true);
  QPalette palette = pictureArea_->palette();
  palette.setColor(QPalette::Window, QColor(40, 40, 44));
  pictureArea_->setPalette(palette);
  pictureArea_->setFixedSize(kPictureWidth, 360);
  // Clicks on the area reach mouseDownAt through eventFilter, as do those on the text label, which
  // has the same filter installed below.
  pictureArea_->installEventFilter(this);
  layout->addWidget(pictureArea_);
  sizeLabel_ = new QLabel(this);
  sizeLabel_->setAlignment(Qt::AlignCenter);
  layout->addWidget(sizeLabel_);

  previewWatermarkImageView_ = new CT5WatermarkImageView(pictureArea_);
  // The fixed size lets the image be placed without measuring it first, unlike the two labels.
  previewWatermarkImageView_->setFixedSize(120, 68);
  previewWatermarkImageView_->setText("Watermark");
  labelPreviewWatermarkText_ = new QLineEdit(pictureArea_);
  labelPreviewWatermarkText_->setObjectName("labelPreviewWatermarkText");
  // Stays read-only until a double-click in mouseDownAt unlocks it; controlTextDidEndEditing locks
  // it again.
  labelPreviewWatermarkText_->setReadOnly(true);
  labelPreviewWatermarkText_->setFrame(false);
  labelPreviewWatermarkText_->installEventFilter(this);
  labelPreviewTimecodeOverlay_ = new QLabel("00:00:00:00", pictureArea_);
  labelPreviewTimecodeOverlay_->setObjectName("labelPreviewTimecodeOverlay");
  for (QWidget* view :
       {static_cast<QWidget*>(previewWatermarkImageView_), static_cast<QWidget*>(labelPreviewWatermarkText_),
        static_cast<QWidget*>(labelPreviewTimecodeOverlay_)}) {
    // With this policy the views emit customContextMenuRequested and show no menu of their own,
    // such as the line edit's standard one.
    view->setContextMenuPolicy(Qt::CustomContextMenu);
  }
  // Builds a separate menu and action for each overlay. The action passes itself on, and
  // showAlignmentOptions finds the overlay by looking up which menu contains it.
  auto menuFor = [this](QWidget* view) {
    auto* menu = new QMenu(this);
    QAction* action = menu->addAction("Alignment\u2026");
    connect(action, &QAction::triggered, this, [this, action] { showAlignmentOptions(action); });
    // The signal's point is relative to the view, while popup expects screen coordinates.
    connect(view, &QWidget::customContextMenuRequested, this,
            [menu, view](const QPoint& point) { menu->popup(view->mapToGlobal(point)); });
    return menu;
  };
  watermarkImageMenu_ = menuFor(previewWatermarkImageView_);
  watermarkTextMenu_ = menuFor(labelPreviewWatermarkText_);
  timecodeOverlayMenu_ = menuFor(labelPreviewTimecodeOverlay_);
  // Typing in the label: the field editor's change, then the control's.
  connect(labelPreviewWatermarkText_, &QLineEdit::textEdited, this, [this] {
    // textEdited is emitted for typing but not for setText, so refreshWatermarkText doesn't end up
    // here.
    textDidChange();
    controlTextDidChange();
  });
  connect(labelPreviewWatermarkText_, &QLineEdit::editingFinished, this, [this] { controlTextDidEndEditing(); });

  // The alignment popover holds a centred anchor grid.
  popover_ = new QFrame(this, Qt::Popup);
  popover_->setObjectName("popoverAlignmentSelection");
  popover_->setFixedSize(120, 120);
  anchorGrid_ = new CT5OverlayAnchorViewController();
  // The grid reports a chosen cell back through buttonSelectedAtIndex.
  anchorGrid_->setDelegate(this);
  anchorGrid_->addAnchorViewToSuperView(popover_, 18);

  platform::NotificationCenter::defaultCenter()->addObserver(
      this, [this](const platform::Notification&) { updateLabelsToAppropriateSize(); },
      kCT5TextSizeUpdatedNotification);
  adjustSize();
}

CT5EditPresetPreviewWindowController::~CT5EditPresetPreviewWindowController() {
  // The registered handlers capture this, so all of them must be removed before the window goes
  // away.
  platform::NotificationCenter::defaultCenter()->removeObserver(this);
}

// setPresetToEdit only queues the layout, so show() can run before the new preset's overlays are
// in place.
void CT5EditPresetPreviewWindowController::openPreviewWindowForPreset(const std::shared_ptr<CT5Preset>& preset) {
  setPresetToEdit(preset);
  if (QWidget* focused = focusWidget()) focused->clearFocus();
  show();
  raise();
}

// Drops only the value observer tied to the current preset; the text-size observer from the
// constructor stays registered.
void CT5EditPresetPreviewWindowController::removeObservations() {
  if (preset_) {
    platform::NotificationCenter::defaultCenter()->removeObserver(this, kCT5PresetValueDidChangeNotification, preset_);
  }
}

void CT5EditPresetPreviewWindowController::setPresetToEdit(std::shared_ptr<CT5Preset> preset) {
  // removeObservations works on preset_, so it has to run before the member is replaced.
  if (preset) removeObservations();
  preset_ = std::move(preset);
  // The window may be destroyed before the queued block runs. The guard is null by then, and the
  // block returns without touching any member.
  QPointer<QWidget> guard(this);
  platform::DispatchQueue::main()->async([this, guard] {
    // The block reads preset_ when it runs, not the argument of the call. After two quick calls
    // both blocks therefore lay out the latest preset.
    if (!guard || !preset_) return;
    const auto [width, height] = CT5PreviewDimensionsForPreset(*preset_);
    // Setting the same preset twice observes it once.
    removeObservations();
    platform::NotificationCenter::defaultCenter()->addObserver(
        this,
        [this](const platform::Notification& note) {
          // Drops a change announced by an object other than the preset now shown.
          if (note.object != preset_) return;
          observeValueForKeyPath(note.userInfo.stringForKey(kCT5PresetValueKeyPathKey));
        },
        kCT5PresetValueDidChangeNotification, preset_);
    // Stored before the labels are sized below, since sizeToFit scales the font by previewHeight_.
    previewWidth_ = width;
    previewHeight_ = height;
    // The picture area keeps the output's aspect ratio.
    const int areaHeight = std::clamp(int(double(kPictureWidth) * double(height) / double(width)), 90, 640);
    // 1920 × 1080 gives 640 * 1080 / 1920 = 360. An upright 1080 × 1920 would need 1137 and is
    // held at 640, so beyond the limits of 90 and 640 the proportions are no longer exact. The
    // area must have its height before anything is sized or placed in it.
    pictureArea_->setFixedSize(kPictureWidth, areaHeight);
    sizeLabel_->setText(QString("%1 \u00D7 %2").arg(width).arg(height));
    adjustSize();
    const platform::URL image = preset_->watermarkImageURL();
    const QPixmap picture(QString::fromStdString(image.path()));
    // A path that yields no picture gives a null pixmap, which is not put into the view. A loaded
    // one is fitted into the view's fixed box with its proportions kept.
    if (!picture.isNull()) {
      previewWatermarkImageView_->setPixmap(
          picture.scaled(previewWatermarkImageView_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    previewWatermarkImageView_->setVisible(preset_->overlayWatermarkImage());
    labelPreviewWatermarkText_->setVisible(preset_->overlayWatermarkText());
    labelPreviewTimecodeOverlay_->setVisible(preset_->overlayATimecodeSequence());
    properlyPositionView(previewWatermarkImageView_,
                         CT5Preset::anchorTypeForIndex(preset_->watermarkImageAnchorIndex()));
    // The text is set before sizing because the label's width is measured from it, and sizing
    // comes before placing because the anchor rule needs the final size.
    refreshWatermarkText();
    refreshTextBackground();
    sizeToFit(labelPreviewWatermarkText_);
    properlyPositionView(labelPreviewWatermarkText_,
                         CT5Preset::anchorTypeForIndex(preset_->watermarkTextAnchorIndex()));
    refreshTimecodeBackground();
    sizeToFit(labelPreviewTimecodeOverlay_);
    properlyPositionView(labelPreviewTimecodeOverlay_,
                         CT5Preset::anchorTypeForIndex(preset_->timecodeOverlayAnchorIndex()));
  });
}

void CT5EditPresetPreviewWindowController::refreshWatermarkText() {
  if (preset_) labelPreviewWatermarkText_->setText(QString::fromStdString(CT5PreviewWatermarkText(*preset_)));
}

void CT5EditPresetPreviewWindowController::refreshTextBackground() {
  if (!preset_) return;
  const bool draw = preset_->includeOverlayTextBackgroundColor();
  // Starts from the colour the label already carries, so with the background or the overlay
  // switched off that colour is passed on again and the preset's is not read.
  QColor color = labelPreviewWatermarkText_->property("backgroundColor").value<QColor>();
  if (draw && preset_->overlayWatermarkText())
    color = CT5QColorFromArchivableColor(preset_->overlayTextBackgroundColor());
  CT5ShowBackgroundColor(labelPreviewWatermarkText_, draw, color);
}

void CT5EditPresetPreviewWindowController::refreshTimecodeBackground() {
  if (!preset_) return;
  const bool draw = preset_->includeTimecodeOverlayBackgroundColor();
  QColor color = labelPreviewTimecodeOverlay_->property("backgroundColor").value<QColor>();
  // The preset's colour is read only while the timecode is shown, which is why switching the
  // timecode on also has to refresh the background.
  if (draw && preset_->overlayATimecodeSequence()) {
    color = CT5QColorFromArchivableColor(preset_->timecodeOverlayBackgroundColor());
  }
  CT5ShowBackgroundColor(labelPreviewTimecodeOverlay_, draw, color);
}

// Applies colour and font from the preset, then fits the widget to its content. Whatever isn't the
// watermark text label is treated as the timecode. Without a preset the look stays and only the
// size is adjusted. The widget isn't moved, so a caller that changes its size has to place it
// afterwards.
void CT5EditPresetPreviewWindowController::sizeToFit(QWidget* label) {
  if (preset_) {
    // The overlay's own text colour.
    const QColor ink = CT5QColorFromArchivableColor(
        label == labelPreviewWatermarkText_ ? preset_->overlayTextColor() : preset_->timecodeOverlayTextColor());
    QPalette palette = label->palette();
    // A QLabel draws its text with WindowText and a QLineEdit with Text, so both roles are set and
    // one routine serves both labels. An invalid colour falls back to white.
    palette.setColor(QPalette::WindowText, ink.isValid() ? ink : QColor(Qt::white));
    palette.setColor(QPalette::Text, ink.isValid() ? ink : QColor(Qt::white));
    // A line edit fills itself with Base; making it transparent lets the picture show through when
    // no background is drawn.
    if (!label->property("drawsBackground").toBool()) palette.setColor(QPalette::Base, Qt::transparent);
    label->setPalette(palette);
    const bool text = label == labelPreviewWatermarkText_;
    QFont font = label->font();
    font.setPointSize(PointSizeForPreview(text ? preset_->overlayTextFontSize() : preset_->timecodeOverlayTextSize(),
                                          previewHeight_, pictureArea_->height()));
    label->setFont(font);
  }
  if (label == labelPreviewWatermarkText_) {
    // A line edit's size hint doesn't follow its text, so the size is measured here with some room
    // around it: text 80 wide and 20 high gives a label of 92 × 26.
    const QFontMetrics metrics(labelPreviewWatermarkText_->font());
    labelPreviewWatermarkText_->resize(metrics.horizontalAdvance(labelPreviewWatermarkText_->text()) + 12,
                                       metrics.height() + 6);
  } else {
    // A QLabel's size hint already follows its text and font.
    label->resize(label->sizeHint());
  }
}

// Refreshes only the overlay a key path belongs to; a key path not listed here changes nothing.
// Where the size may change, the label is placed again, because one anchored to the right or
// bottom would otherwise grow past its margin.
void CT5EditPresetPreviewWindowController::observeValueForKeyPath(const std::string& keyPath) {
  if (!preset_) return;
  auto placeText = [this] {
    properlyPositionView(labelPreviewWatermarkText_,
                         CT5Preset::anchorTypeForIndex(preset_->watermarkTextAnchorIndex()));
  };
  if (keyPath == "useCustomOverlayText" || keyPath == "customOverlayText") {
    refreshWatermarkText();
    sizeToFit(labelPreviewWatermarkText_);
    placeText();
  } else if (keyPath == "overlayTextFontSize") {
    sizeToFit(labelPreviewWatermarkText_);
    placeText();
  } else if (keyPath == "includeOverlayTextBackgroundColor" || keyPath == "overlayTextBackgroundColor") {
    refreshTextBackground();
    // A background changes neither text nor font, so the label keeps its size and needs no new
    // position.
    sizeToFit(labelPreviewWatermarkText_);
  } else if (keyPath == "timecodeOverlayTextSize") {
    sizeToFit(labelPreviewTimecodeOverlay_);
    properlyPositionView(labelPreviewTimecodeOverlay_,
                         CT5Preset::anchorTypeForIndex(preset_->timecodeOverlayAnchorIndex()));
  } else if (keyPath == "includeTimecodeOverlayBackgroundColor" || keyPath == "timecodeOverlayBackgroundColor" ||
             keyPath == "timecodeOverlayTextColor" || keyPath == "overlayATimecodeSequence") {
    // Drawn as the output draws it: the digits in their colour, a box only
    // when one is chosen.
    labelPreviewTimecodeOverlay_->setVisible(preset_->overlayATimecodeSequence());
    refreshTimecodeBackground();
    sizeToFit(labelPreviewTimecodeOverlay_);
    properlyPositionView(labelPreviewTimecodeOverlay_,
                         CT5Preset::anchorTypeForIndex(preset_->timecodeOverlayAnchorIndex()));
  } else if (keyPath == "overlayWatermarkText") {
    labelPreviewWatermarkText_->setVisible(preset_->overlayWatermarkText());
    refreshTextBackground();
    sizeToFit(labelPreviewWatermarkText_);
    placeText();
  } else if (keyPath == "overlayWatermarkImage") {
    // The image view has a fixed size and keeps its frame while hidden, so switching its
    // visibility is enough.
    previewWatermarkImageView_->setVisible(preset_->overlayWatermarkImage());
  }
}

// The frame is in the picture area's coordinates, so the view has to be a direct child of that
// area. Its current size is kept, which means it must be sized before this call.
void CT5EditPresetPreviewWindowController::properlyPositionView(QWidget* view, int64_t anchorType) {
  if (!view) return;
  view->setGeometry(CT5PreviewOverlayFrame(pictureArea_->size(), view->size(), anchorType));
}

// The position comes from the index stored in the preset, while the argument only picks the grid
// button to highlight. The preset therefore has to be updated before this call.
void CT5EditPresetPreviewWindowController::positionWatermarkImageViewBasedOnPositioningIndex(uint64_t index) {
  if (!preset_) return;
  properlyPositionView(previewWatermarkImageView_, CT5Preset::anchorTypeForIndex(preset_->watermarkImageAnchorIndex()));
  // The three overlays share one grid, so it is touched only while it is open for this view.
  if (popover_->isVisible() && viewBeingRepositioned_ == previewWatermarkImageView_) {
    anchorGrid_->highlightButtonAtIndex(index);
  }
}

// Works like the image version: placed from the preset, with the argument used for the highlight
// alone.
void CT5EditPresetPreviewWindowController::positionWatermarkTextViewBasedOnPositioningIndex(uint64_t index) {
  if (!preset_) return;
  properlyPositionView(labelPreviewWatermarkText_, CT5Preset::anchorTypeForIndex(preset_->watermarkTextAnchorIndex()));
  if (popover_->isVisible() && viewBeingRepositioned_ == labelPreviewWatermarkText_) {
    anchorGrid_->highlightButtonAtIndex(index);
  }
}

void CT5EditPresetPreviewWindowController::positionTimecodeOverlayTextViewBasedOnPositioningIndex(uint64_t index) {
  if (!preset_) return;
  properlyPositionView(labelPreviewTimecodeOverlay_,
                       CT5Preset::anchorTypeForIndex(preset_->timecodeOverlayAnchorIndex()));
  if (popover_->isVisible() && viewBeingRepositioned_ == labelPreviewTimecodeOverlay_) {
    anchorGrid_->highlightButtonAtIndex(index);
  }
}

// Returns 0 also without a preset or for a view that is no overlay, so a caller can't tell these
// cases from a stored 0.
uint64_t CT5EditPresetPreviewWindowController::presetIndexForView(const QWidget* view) const {
  if (!preset_) return 0;
  if (view == previewWatermarkImageView_) return preset_->watermarkImageAnchorIndex();
  if (view == labelPreviewWatermarkText_) return preset_->watermarkTextAnchorIndex();
  if (view == labelPreviewTimecodeOverlay_) return preset_->timecodeOverlayAnchorIndex();
  return 0;
}

// The writing counterpart of presetIndexForView; a further overlay would need a branch in both.
// Views that are no overlay are ignored.
void CT5EditPresetPreviewWindowController::updatePresetIndexForView(const QWidget* view, uint64_t index) {
  if (!preset_) return;
  if (view == previewWatermarkImageView_) {
    preset_->setWatermarkImageAnchorIndex(index);
  } else if (view == labelPreviewWatermarkText_) {
    preset_->setWatermarkTextAnchorIndex(index);
  } else if (view == labelPreviewTimecodeOverlay_) {
    preset_->setTimecodeOverlayAnchorIndex(index);
  }
}

void CT5EditPresetPreviewWindowController::showAlignmentOptions(QAction* sender) {
  if (!sender) return;
  for (auto [menu, view] : {std::pair<QMenu*, QWidget*>{watermarkImageMenu_, previewWatermarkImageView_},
                            {watermarkTextMenu_, labelPreviewWatermarkText_},
                            {timecodeOverlayMenu_, labelPreviewTimecodeOverlay_}}) {
    // Each menu was given its own action, so at most one of them contains the sender.
    if (menu->actions().contains(sender)) {
      openAlignmentPopoverForViewNeedingAlignment(view);
      return;
    }
  }
}

void CT5EditPresetPreviewWindowController::openAlignmentPopoverForViewNeedingAlignment(QWidget* view) {
  // The grid's callback names no view, so the target is remembered here before the popover opens.
  // The QPointer turns null if the view is destroyed.
  viewBeingRepositioned_ = view;
  anchorGrid_->highlightButtonAtIndex(presetIndexForView(view));
  // Beside the view's right-hand edge.
  popover_->move(view->mapToGlobal(QPoint(view->width(), 0)));
  popover_->show();
}

// Stores the index first, then moves the view at once without waiting for a change notification.
// The popover stays open, so another cell can be tried right away.
void CT5EditPresetPreviewWindowController::buttonSelectedAtIndex(uint64_t index, CT5OverlayAnchorViewController*) {
  if (viewBeingRepositioned_) {
    updatePresetIndexForView(viewBeingRepositioned_, index);
    properlyPositionView(viewBeingRepositioned_, CT5Preset::anchorTypeForIndex(index));
  }
  // Called even when no view was being positioned. The callback is optional, and the window passes
  // itself as the sender.
  if (services_->overlayPositioningElementDidChange) services_->overlayPositioningElementDidChange(this);
}

void CT5EditPresetPreviewWindowController::updateLabelsToAppropriateSize() {
  QPointer<QWidget> guard(this);
  // Sizes are read from the preset when the block runs, so a value set between the notification
  // and the block still counts. The guard covers a window closed in the meantime.
  platform::DispatchQueue::main()->async([this, guard] {
    if (!guard) return;
    sizeToFit(labelPreviewWatermarkText_);
    sizeToFit(labelPreviewTimecodeOverlay_);
  });
}

void CT5EditPresetPreviewWindowController::mouseDownAt(const QPoint& location, int clickCount) {
  if (clickCount == 2) {
    if (preset_ && labelPreviewWatermarkText_->geometry().contains(location) && preset_->overlayWatermarkText() &&
        preset_->useCustomOverlayText()) {
      labelPreviewWatermarkText_->setReadOnly(false);
      labelPreviewWatermarkText_->setFocus();
      controlTextDidBeginEditing();
    }
    return;
  }
  // Any single click in the window closes the popover.
  if (popover_->isVisible()) popover_->hide();
}

void CT5EditPresetPreviewWindowController::controlTextDidBeginEditing() {
  // Marks an edit begun by a double-click, so that controlTextDidEndEditing knows there is text to
  // store.
  textBeingEdited_ = true;
  platform::Log("editing");
}

// Typing is only logged; the preset gets the text when the edit ends.
void CT5EditPresetPreviewWindowController::textDidChange() { platform::Log("Did change"); }

void CT5EditPresetPreviewWindowController::controlTextDidChange() { platform::Log("changearoo"); }

void CT5EditPresetPreviewWindowController::controlTextDidEndEditing() {
  if (textBeingEdited_ && preset_) {
    sizeToFit(labelPreviewWatermarkText_);
    properlyPositionView(labelPreviewWatermarkText_,
                         CT5Preset::anchorTypeForIndex(preset_->watermarkTextAnchorIndex()));
    preset_->setCustomOverlayText(labelPreviewWatermarkText_->text().toStdString());
  }
  // Runs whether or not anything was stored, so the label is locked again after every end of
  // editing.
  labelPreviewWatermarkText_->setReadOnly(true);
  textBeingEdited_ = false;
  platform::Log("ended");
}

bool CT5EditPresetPreviewWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == pictureArea_ || watched == labelPreviewWatermarkText_) {
    if (event->type() == QEvent::MouseButtonDblClick || event->type() == QEvent::MouseButtonPress) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // Clicks on the label arrive in its own coordinates. With the label at 10,300, a click at
      // 5,4 inside it becomes 15,304 in the picture area.
      const QPoint location = static_cast<QWidget*>(watched)->mapTo(pictureArea_, mouse->position().toPoint());
      // Runs before the read-only state is tested below. A double-click that has just unlocked the
      // label is therefore passed on to the line edit, which handles it as usual.
      mouseDownAt(location, event->type() == QEvent::MouseButtonDblClick ? 2 : 1);
      // A read-only label passes clicks to the area; an edit keeps them.
      return watched == labelPreviewWatermarkText_ && labelPreviewWatermarkText_->isReadOnly();
    }
  }
  return QWidget::eventFilter(watched, event);
}
